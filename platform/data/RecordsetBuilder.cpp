/*
 * Builds a recordset by writing straight into its row store. Each row starts with addRow, which
 * records the row id the setters then write to, so a setter needs an addRow before it. finish
 * hands the recordset over and clears the store pointer, after which addRow and the setters must
 * not be called.
 */
#include "platform/data/RecordsetBuilder.h"

#include "platform/data/RowStore.h"

namespace kt {

RecordsetBuilder::RecordsetBuilder(const QList<FieldInfo> &fields) : m_rs(Recordset::create())
{
    for (const FieldInfo &f : fields)
        m_rs->addField(f);
    m_store = &RecordsetAccess::store(*m_rs);
}

void RecordsetBuilder::reserve(int rows)
{
    if (m_store && rows > 0)
        m_store->reserve(quint32(rows));
}

void RecordsetBuilder::addRow()
{
    m_row = m_store->appendNullRow();
}

void RecordsetBuilder::setInt(int field, qint64 value)
{
    // Looked up on each call, because an earlier setVariant may have switched the column to
    // Variant storage.
    const Column &c = m_store->cols[size_t(field)];
    if (c.storage == Column::Storage::Num && c.kind == Variant::Kind::Integer)
        m_store->setNum(m_row, field, quint64(value));
    else
        m_store->setVariant(m_row, field, Variant(value));
}

void RecordsetBuilder::setUtf8(int field, const char *text, size_t bytes)
{
    const Column &c = m_store->cols[size_t(field)];
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String &&
        m_store->setTextUtf8(m_row, field, text, bytes))
        return;
    m_store->setVariant(m_row, field, Variant(QString::fromUtf8(text, qsizetype(bytes))));
}

void RecordsetBuilder::setValue(int field, const Variant &value)
{
    // An empty or null value leaves the cell as it is, which is NULL after addRow.
    if (!value.isEmptyOrNull())
        m_store->setVariant(m_row, field, value);
}

int RecordsetBuilder::rowCount() const
{
    return m_store ? int(m_store->rowCount) : 0;
}

RecordsetPtr RecordsetBuilder::finish()
{
    RecordsetPtr rs = std::move(m_rs);
    m_store = nullptr;
    if (rs)
        rs->moveFirst();
    return rs;
}

}  // namespace kt
