#pragma once
// The view of the grid's frozen columns (a part of TDBGridEh, not used on
// its own). It has no scroll bars and no focus of its own; the grid keeps
// its geometry, widths and vertical position in step with its own.

#include <QTableView>

namespace kt {

class TDBGridEh;

// The frozen columns: a view laid over the left part of the grid, sharing
// its model, selection model and cell painter. It never takes the focus;
// its mouse input is handled as the grid's.
class TDBGridEhFrozenView : public QTableView {
public:
    explicit TDBGridEhFrozenView(TDBGridEh *grid);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    TDBGridEh *m_grid;
    // While Qt's double-click handling runs, the press it may replay is
    // not a second OnMouseDown.
    bool m_inDoubleClick = false;
};

}  // namespace kt
