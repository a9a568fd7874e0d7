/*
 * Presents the data set to Qt's views as a flat, read-only table. Cell values are fetched through
 * the grid's columns on each request; only the row and column counts are stored, and they change
 * in reset alone.
 */
#include "platform/grid/DBGridEhModel.h"

#include "platform/data/TADODataSet.h"
#include "platform/grid/DBGridEh.h"

namespace kt {

TDBGridEhModel::TDBGridEhModel(TDBGridEh *grid) : QAbstractTableModel(grid), m_grid(grid) {}

int TDBGridEhModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TDBGridEhModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_cols;
}

QVariant TDBGridEhModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    TColumnEh *c = m_grid->Columns()->Items(index.column());
    if (!c)
        return {};
    const int recNo = index.row() + 1;
    switch (role) {
    case Qt::DisplayRole:
        // A check box column gives no text and other columns give no check state, so a cell offers
        // one or the other.
        return c->Checkboxes() ? QVariant() : QVariant(c->DisplayText(recNo));
    case Qt::CheckStateRole:
        return c->Checkboxes() ? QVariant(int(c->CheckboxState(recNo))) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant(int(c->Alignment() | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant TDBGridEhModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    TColumnEh *c = m_grid->Columns()->Items(section);
    return c ? QVariant(c->Title()->Caption()) : QVariant();
}

Qt::ItemFlags TDBGridEhModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TDBGridEhModel::reset()
{
    beginResetModel();
    TADODataSet *ds = m_grid->DataSet();
    // A missing or closed data set gives no rows, but the columns stay, so the titles can still be
    // shown.
    m_rows = (ds && ds->Active()) ? ds->RecordCount() : 0;
    m_cols = m_grid->Columns()->Count();
    // Done before endResetModel, which makes the views read the model again.
    for (int i = 0; i < m_cols; ++i)
        m_grid->Columns()->Items(i)->resetFieldIndex();
    endResetModel();
}

}  // namespace kt
