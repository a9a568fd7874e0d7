/*
 * Paints the title row and the indicator column and passes their mouse input to the grid. Both
 * read what they show from the grid at paint time (columns, title font, current index) and keep no
 * copy of it. The title header lets Qt handle a click before the grid sees it; the indicator skips
 * Qt's handling and moves the current row itself.
 */
#include "platform/grid/DBGridEhHeader.h"

#include "platform/grid/DBGridEh.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>

namespace kt {

// The parent may be the grid or a view inside it, such as the frozen view. The grid must stay
// among the ancestors, because the mouse handlers map positions up to it with mapTo.
TDBGridEhHeader::TDBGridEhHeader(TDBGridEh *grid, QWidget *parent) : QHeaderView(Qt::Horizontal, parent), m_grid(grid)
{
    setSectionsClickable(true);
    setSectionsMovable(false);
    setHighlightSections(false);
    setStretchLastSection(false);
    setMinimumSectionSize(0);
}

QSize TDBGridEhHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    // The height follows the title font: a font 13 pixels high gives a header of 19.
    s.setHeight(QFontMetrics(m_grid->TitleFont()).height() + 6);
    return s;
}

void TDBGridEhHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    TColumnEh *c = m_grid->Columns()->Items(logicalIndex);
    if (!c || !rect.isValid())
        return;
    painter->save();
    const QColor face = palette().color(QPalette::Button);
    if (m_grid->Flat() || !(m_grid->OptionsEh() & dghFixed3D)) {
        painter->fillRect(rect, face);
        painter->setPen(palette().color(QPalette::Mid));
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    } else {
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logicalIndex;
        // The style draws only the raised section here. The caption follows below, in the title's
        // own font and alignment and clear of the sort marker.
        opt.text.clear();
        opt.state |= QStyle::State_Raised;
        style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    }
    QRect textRect = rect.adjusted(3, 1, -3, -1);
    const TSortMarkerEh marker = c->Title()->SortMarker();
    if (marker != smNoneEh) {
        const int size = 7;
        // The marker is 7 wide and 4 high, near the right edge. For a section 100 by 20 at the
        // origin, right is 99 and the centre is at 9, so the marker spans 88 to 94 across and 6 to
        // 9 down, and the text ends at 86.
        const QRect mark(rect.right() - size - 4, rect.center().y() - size / 2, size, size / 2 + 1);
        textRect.setRight(mark.left() - 2);
        QPolygon tri;
        if (marker == smUpEh)
            tri << QPoint(mark.left(), mark.bottom()) << QPoint(mark.right(), mark.bottom())
                << QPoint(mark.center().x(), mark.top());
        else
            tri << QPoint(mark.left(), mark.top()) << QPoint(mark.right(), mark.top())
                << QPoint(mark.center().x(), mark.bottom());
        painter->setPen(palette().color(QPalette::Dark));
        painter->setBrush(palette().color(QPalette::Dark));
        painter->drawPolygon(tri);
    }
    painter->setFont(m_grid->TitleFont());
    painter->setPen(palette().color(QPalette::ButtonText));
    // Keeps a long caption from running into the marker or the next section.
    painter->setClipRect(textRect, Qt::IntersectClip);
    painter->drawText(textRect, int(c->Title()->Alignment() | Qt::AlignVCenter | Qt::TextSingleLine),
                      c->Title()->Caption());
    painter->restore();
}

void TDBGridEhHeader::mousePressEvent(QMouseEvent *event)
{
    QHeaderView::mousePressEvent(event);
    m_grid->handleMousePress(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

void TDBGridEhHeader::mouseDoubleClickEvent(QMouseEvent *event)
{
    QHeaderView::mouseDoubleClickEvent(event);
    m_grid->handleDoubleClick(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

// ---- indicator ----

TDBGridEhIndicator::TDBGridEhIndicator(TDBGridEh *grid) : QHeaderView(Qt::Vertical, grid), m_grid(grid)
{
    setSectionsClickable(false);
    setHighlightSections(false);
    setMinimumSectionSize(1);
    setSectionResizeMode(QHeaderView::Fixed);
}

void TDBGridEhIndicator::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->save();
    painter->fillRect(rect, palette().color(QPalette::Button));
    painter->setPen(palette().color(QPalette::Mid));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    // With no current cell the row is -1, which matches no section, so no arrow is drawn.
    if (logicalIndex == m_grid->currentIndex().row()) {
        const int cy = rect.center().y();
        // For a section 12 wide and 18 high at the origin, cx is 5 and cy is 8: the arrow runs
        // from x 3 to its tip at x 7, and from y 4 to 12.
        const int cx = rect.left() + rect.width() / 2 - 1;
        QPolygon tri;
        tri << QPoint(cx - 2, cy - 4) << QPoint(cx + 2, cy) << QPoint(cx - 2, cy + 4);
        painter->setPen(palette().color(QPalette::ButtonText));
        painter->setBrush(palette().color(QPalette::ButtonText));
        painter->drawPolygon(tri);
    }
    painter->restore();
}

void TDBGridEhIndicator::mousePressEvent(QMouseEvent *event)
{
    // A click on the indicator moves to its row, as in the class library.
    const int row = logicalIndexAt(event->position().toPoint());
    // Below the last row logicalIndexAt gives -1. The current cell then stays, but the grid still
    // gets the press.
    if (row >= 0 && m_grid->model()) {
        // Keeps the current column, or takes column 0 when there is no current cell.
        const int col = qMax(0, m_grid->currentIndex().column());
        m_grid->setCurrentIndex(m_grid->model()->index(row, col));
    }
    m_grid->handleMousePress(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

void TDBGridEhIndicator::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_grid->handleDoubleClick(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

}  // namespace kt
