/*
 * Shows the frozen columns in a table view that hands its input on to the grid. Presses and double
 * clicks get Qt's own handling first and then reach the grid in grid coordinates, while wheel and
 * context menu events go straight to it.
 */
#include "platform/grid/DBGridEhFrozenView.h"

#include "platform/grid/DBGridEh.h"
#include "platform/grid/DBGridEhHeader.h"

#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QWheelEvent>

namespace kt {

TDBGridEhFrozenView::TDBGridEhFrozenView(TDBGridEh *grid) : QTableView(grid), m_grid(grid)
{
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The cell painter draws the grid lines itself.
    setShowGrid(false);
    setWordWrap(false);
    setHorizontalHeader(new TDBGridEhHeader(grid, this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
}

void TDBGridEhFrozenView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    // Must follow the base call, which paints the cells.
    m_grid->endPaint();
}

void TDBGridEhFrozenView::mousePressEvent(QMouseEvent *event)
{
    QTableView::mousePressEvent(event);
    m_grid->setFocus(Qt::MouseFocusReason);
    if (!m_inDoubleClick)
        m_grid->handleMousePress(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

void TDBGridEhFrozenView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt's handler may call mousePressEvent again. With the flag set, that call still takes the
    // focus but reports no second press to the grid.
    m_inDoubleClick = true;
    QTableView::mouseDoubleClickEvent(event);
    m_inDoubleClick = false;
    m_grid->handleDoubleClick(event, viewport()->mapTo(m_grid, event->position().toPoint()));
}

void TDBGridEhFrozenView::contextMenuEvent(QContextMenuEvent *event)
{
    m_grid->showPopupMenu(event->globalPos());
    event->accept();
}

void TDBGridEhFrozenView::wheelEvent(QWheelEvent *event)
{
    // The base class is not called, so the wheel does not scroll this view directly.
    QCoreApplication::sendEvent(m_grid->viewport(), event);
}

}  // namespace kt
