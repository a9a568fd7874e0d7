#pragma once
// The grid's cell painter (a part of TDBGridEh, not used on its own). It
// paints; it makes no editors (the grid does not edit cells).

#include <QAbstractItemDelegate>

namespace kt {

class TDBGridEh;

// Paints one data cell: default look, OnGetCellParams, default drawing,
// OnDrawColumnCell (DBGridEh.h describes the order).
class TDBGridEhDelegate : public QAbstractItemDelegate {
public:
    explicit TDBGridEhDelegate(TDBGridEh *grid);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    TDBGridEh *m_grid;
};

}  // namespace kt
