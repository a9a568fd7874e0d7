/*
 * Turns a key into a cursor move: field names are resolved to indexes, the key is matched against
 * their count, and the recordset's find supplies the position to move to. SetIndexFields and
 * SetRecordset must both have been called before Locate can succeed. The static GetFieldValue
 * overloads are independent of that state.
 */
#include "libraries/ktbeLib/Psadodb.h"

#include "platform/data/TADODataSet.h"

#include <QRegularExpression>

namespace kt {

TpsADOData::TpsADOData(QObject *owner) : QObject(owner) {}

void TpsADOData::SetIndexFields(const QString &fields)
{
    static const QRegularExpression sep(QStringLiteral("[,;]"));
    // Each call replaces the earlier list; "A, B;;C" gives A, B and C.
    m_indexFields.clear();
    for (const QString &f : fields.split(sep, Qt::SkipEmptyParts)) {
        const QString name = f.trimmed();
        if (!name.isEmpty())
            m_indexFields.append(name);
    }
}

bool TpsADOData::Locate(const Variant &key, int searchType)
{
    if (!m_rs || m_indexFields.isEmpty())
        return false;
    QList<int> fields;
    fields.reserve(m_indexFields.size());
    for (const QString &name : m_indexFields) {
        const int i = m_rs->fieldIndex(name);
        if (i < 0)
            return false;
        fields.append(i);
    }
    QList<Variant> values;
    // A single key field takes a plain value or an array of one; several fields need an array of
    // exactly that many.
    if (fields.size() == 1 && !key.isArray()) {
        values.append(key);
    } else {
        if (!key.isArray() || key.count() != fields.size())
            return false;
        values = key.elements();
    }
    // Any searchType other than loExact searches partially.
    const bool exact = searchType == loExact;
    const int pos = m_rs->find(fields, values, !exact, !exact);
    if (pos <= 0)
        return false;
    return m_rs->setAbsolutePosition(pos);
}

Variant TpsADOData::GetFieldValue(const kt::Recordset &rs, int field)
{
    // The range test also catches the negative index an unknown name gives.
    if (field < 0 || field >= rs.fieldCount() || rs.bof() || rs.eof())
        return Variant();
    if (rs.isNull(field))
        return Variant::null();
    return rs.value(field);
}

Variant TpsADOData::GetFieldValue(const kt::Recordset &rs, const QString &fieldName)
{
    return GetFieldValue(rs, rs.fieldIndex(fieldName));
}

Variant TpsADOData::GetFieldValue(const RecordsetPtr &rs, const QString &fieldName)
{
    return rs ? GetFieldValue(*rs, fieldName) : Variant();
}

Variant TpsADOData::GetFieldValue(const TField *field)
{
    return field ? field->Value() : Variant();
}

}  // namespace kt
