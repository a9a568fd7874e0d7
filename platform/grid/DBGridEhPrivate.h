#pragma once
// The parts of TDBGridEh that are not its interface: the model over the
// data set, the cell painter, the title header, the indicator column and
// the view of the frozen columns.

#include "platform/grid/DBGridEh.h"

#include <QAbstractItemDelegate>
#include <QAbstractTableModel>
#include <QHeaderView>

namespace kt {

// Rows are the data set's records by number (row r is record r + 1),
// columns the grid's columns in order. The counts are cached between
// resets, so the view sees a consistent size even when the data set was
// changed behind its back (through a clone) and only reset later. Every
// call is O(1): cells are read by record number.
class TDBGridEhModel : public QAbstractTableModel {
public:
    explicit TDBGridEhModel(TDBGridEh *grid);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void reset();

private:
    TDBGridEh *m_grid;
    int m_rows = 0;
    int m_cols = 0;
};

// Paints one data cell: default look, OnGetCellParams, default drawing,
// OnDrawColumnCell (DBGridEh.h describes the order).
class TDBGridEhDelegate : public QAbstractItemDelegate {
public:
    explicit TDBGridEhDelegate(TDBGridEh *grid) : QAbstractItemDelegate(grid), m_grid(grid) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    TDBGridEh *m_grid;
};

// The title row: captions with the title alignment and font, sort markers,
// clicks raised as title (button) clicks.
class TDBGridEhHeader : public QHeaderView {
public:
    explicit TDBGridEhHeader(TDBGridEh *grid, QWidget *parent);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    TDBGridEh *m_grid;
};

// The indicator column: a fixed narrow vertical header marking the
// current row. Its size hint is constant, so nothing walks the rows.
class TDBGridEhIndicator : public QHeaderView {
public:
    enum { IndicatorWidth = 12 };
    explicit TDBGridEhIndicator(TDBGridEh *grid);
    QSize sizeHint() const override { return QSize(IndicatorWidth, 0); }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    TDBGridEh *m_grid;
};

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
};

}  // namespace kt
