/*
 * Provides the drawing calls and cell geometry used for grid cells. TCanvas keeps a brush colour,
 * font and font colour between calls and applies them to whatever painter is attached; with none
 * attached, its drawing calls do nothing.
 */
#include "platform/grid/GridCanvas.h"

#include <QPainter>
#include <QPainterPath>

namespace kt {

Qt::Alignment horizontalPart(Qt::Alignment a)
{
    // Right is tested first, so it wins if both bits are set.
    if (a & Qt::AlignRight)
        return Qt::AlignRight;
    if (a & Qt::AlignHCenter)
        return Qt::AlignHCenter;
    return Qt::AlignLeft;
}

QRect checkBoxRect(const QRect &cell)
{
    const int w = cell.right() + 1 - cell.left();
    const int h = cell.bottom() + 1 - cell.top();
    // Here right and bottom lie one past the box. A cell 20 wide at 0 gives left 4 and right 17,
    // so the box covers pixels 4 to 16.
    int left = cell.left() + w / 2 - 6, right = left + 13;
    int top = cell.top() + h / 2 - 6, bottom = top + 13;
    // In a cell 9 wide the centring would start at -2, outside the cell, so the box takes pixels 0
    // to 8 instead.
    if (w < 13) {
        left = cell.left();
        right = cell.right() + 1;
    }
    if (h < 13) {
        top = cell.top();
        bottom = cell.bottom() + 1;
    }
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void TCanvas::FillRect(const QRect &rect)
{
    if (m_painter)
        m_painter->fillRect(rect, m_brushColor);
}

void TCanvas::TextRect(const QRect &rect, const QString &text, int flags)
{
    if (!m_painter)
        return;
    m_painter->save();
    m_painter->setClipRect(rect, Qt::IntersectClip);
    m_painter->setFont(m_font);
    m_painter->setPen(m_fontColor);
    m_painter->drawText(rect, flags, text);
    m_painter->restore();
}

void TCanvas::DrawCheckBox(const QRect &box, Qt::CheckState state, bool enabled, bool flat)
{
    if (!m_painter || box.isEmpty())
        return;
    QPainter *p = m_painter;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    const QColor frame = enabled ? QColor(64, 64, 64) : QColor(160, 160, 160);
    const QColor face = enabled ? QColor(255, 255, 255) : QColor(224, 224, 224);
    const QColor mark = enabled ? (state == Qt::PartiallyChecked ? QColor(128, 128, 128) : QColor(0, 0, 0))
                                : QColor(160, 160, 160);
    p->fillRect(box, face);
    p->setPen(frame);
    // The outline falls one pixel beyond the given size, hence the -1.
    p->drawRect(box.adjusted(0, 0, -1, -1));
    if (!flat && box.width() > 4 && box.height() > 4) {
        // The sunken inner edge of a 3-D box.
        p->setPen(QColor(128, 128, 128));
        p->drawLine(box.left() + 1, box.top() + 1, box.right() - 1, box.top() + 1);
        p->drawLine(box.left() + 1, box.top() + 1, box.left() + 1, box.bottom() - 1);
    }
    if (state != Qt::Unchecked) {
        // A 13 x 13 box at the origin leaves 2.5 to 10.5 each way, so the tick runs from (2.5,
        // 6.5) through (5.7, 10.5) to (10.5, 2.5). A grayed box gets the same tick in a lighter
        // colour.
        const QRectF r = QRectF(box).adjusted(2.5, 2.5, -2.5, -2.5);
        QPainterPath path;
        path.moveTo(r.left(), r.top() + r.height() * 0.5);
        path.lineTo(r.left() + r.width() * 0.4, r.bottom());
        path.lineTo(r.right(), r.top());
        p->setRenderHint(QPainter::Antialiasing, true);
        p->setPen(QPen(mark, 2));
        p->drawPath(path);
    }
    p->restore();
}

}  // namespace kt
