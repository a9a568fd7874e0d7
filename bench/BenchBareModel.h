#pragma once
// The anchor of the grid and selection benchmarks: a QAbstractTableModel
// over a recordset's rows and columns that does nothing else (texts read by
// position on demand, no cache, no roles besides the display). A bare
// QTableView over it is what "as fast as Qt" means for binding, painting
// and selecting.

#include "platform/data/Recordset.h"

#include <QAbstractTableModel>

namespace bench {

class BareModel : public QAbstractTableModel {
public:
    explicit BareModel(kt::RecordsetPtr rs) : m_rs(std::move(rs)) {}
    int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : m_rs->recordCount(); }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : m_rs->fieldCount(); }
    QVariant data(const QModelIndex &i, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return m_rs->textAt(i.row() + 1, i.column());
    }

private:
    kt::RecordsetPtr m_rs;
};

}  // namespace bench
