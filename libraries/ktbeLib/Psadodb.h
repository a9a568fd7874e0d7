#pragma once
// TpsADOData: a record-set helper that finds records by a fixed list of key
// fields. The caller binds a Recordset, names its key fields once and then
// locates records by NodeID: one value for a single key field, or an array
// of the values in key-field order. Locate uses the recordset's hash index,
// O(1) amortised per call after an O(n) build on first use.
//
// Search types: 1 (loExact) matches every key field exactly, text
// case-sensitively, as NodeIDs compare; 0 (loPartial) matches text fields
// case-insensitively by their beginning (a scan, O(n)).
//
// Not supported: editing through the helper, key fields that change while
// the helper holds the recordset (the index follows the recordset).

#include "ktbeLib_export.h"
#include "platform/core/Variant.h"
#include "platform/data/Recordset.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kt {

class TField;

class KTBELIB_EXPORT TpsADOData : public QObject {
    Q_OBJECT
public:
    enum SearchType { loPartial = 0, loExact = 1 };

    explicit TpsADOData(QObject *owner = nullptr);
    static TpsADOData *Create(QObject *owner) { return new TpsADOData(owner); }

    // Key field names, separated by "," (";" too); blanks around names are
    // ignored.
    void SetIndexFields(const QString &fields);
    QStringList IndexFields() const { return m_indexFields; }

    void SetRecordset(const RecordsetPtr &rs) { m_rs = rs; }
    RecordsetPtr Recordset() const { return m_rs; }

    // Makes current the first record (in the recordset's order) whose key
    // fields equal the key and answers true; false (cursor unchanged) when
    // there is none, no recordset, no key fields, a key field the recordset
    // lacks, or a key whose element count differs from the key fields'.
    bool Locate(const Variant &key, int searchType = loExact);

    // A field's value as a Variant: Null for a NULL, Empty at BOF/EOF, for
    // a bad field or a null recordset.
    static Variant GetFieldValue(const kt::Recordset &rs, int field);
    static Variant GetFieldValue(const kt::Recordset &rs, const QString &fieldName);
    static Variant GetFieldValue(const RecordsetPtr &rs, const QString &fieldName);
    static Variant GetFieldValue(const TField *field);

private:
    QStringList m_indexFields;
    RecordsetPtr m_rs;
};

}  // namespace kt
