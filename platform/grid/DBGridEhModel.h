#pragma once
// The grid's model over the data set (a part of TDBGridEh, not used on
// its own): one row per record, one column per grid column. It keeps no
// cells; it does not edit, sort or filter (the data set does those).

#include <QAbstractTableModel>

namespace kt {

class TDBGridEh;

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

}  // namespace kt
