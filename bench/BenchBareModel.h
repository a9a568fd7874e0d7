#pragma once
// The anchor of the grid and selection benchmarks: a QAbstractTableModel
// over a recordset's rows and columns that does nothing else. It reads the
// store's columns itself (row r of the model is row id r, texts made from
// the Latin-1 or UTF-16 the store keeps, numbers printed), so that nothing of the
// recordset's view (its order, cursor or caches) is in the anchor's time.
// A bare QTableView over it is what "as fast as Qt" means for binding,
// painting and selecting. Rows the store has deleted are shown all the
// same: the benchmarks give it fresh recordsets.

#include "platform/data/Recordset.h"
#include "platform/data/RecordsetInternal.h"

#include <QAbstractTableModel>

namespace bench {

class BareModel : public QAbstractTableModel {
public:
    explicit BareModel(kt::RecordsetPtr rs) : m_rs(std::move(rs)), m_st(kt::RecordsetAccess::store(*m_rs)) {}
    int rowCount(const QModelIndex &p) const override { return p.isValid() ? 0 : int(m_st.rowCount); }
    int columnCount(const QModelIndex &p) const override { return p.isValid() ? 0 : int(m_st.cols.size()); }
    QVariant data(const QModelIndex &i, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        const kt::Column &c = m_st.cols[size_t(i.column())];
        const size_t r = size_t(i.row());
        switch (c.storage) {
        case kt::Column::Storage::Text:
            if (c.textIsNull(quint32(r)))
                return QString();
            return c.textString(quint32(r));
        case kt::Column::Storage::Num:
            if (c.nulls[r])
                return QString();
            return c.kind == kt::Variant::Kind::Double ? QString::number(kt::RowStore::doubleOf(c.num[r]))
                                                       : QString::number(qint64(c.num[r]));
        case kt::Column::Storage::Var:
            break;
        }
        return c.var[r].toString();
    }

private:
    kt::RecordsetPtr m_rs;
    const kt::RowStore &m_st;
};

}  // namespace bench
