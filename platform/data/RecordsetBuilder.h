#pragma once
// RecordsetBuilder: fills a new recordset row by row, writing each value
// straight into its column: integers as 8-byte payloads, UTF-8 text
// decoded once into the column's UTF-16 arena. For producers that read
// values from a database driver (the server's SELECT), where a Variant per
// value (a fresh QString, converted again into the column) would cost more
// than the read itself.
//
// A value that does not fit its column the direct way (text into an
// integer field, text that is not valid UTF-8, an integer into a text
// field) goes through Variant conversion as Recordset::appendRow does, so
// nothing is lost: invalid UTF-8 is decoded with replacement characters,
// as QString::fromUtf8 does.
//
// Not supported: changing the fields once built, building into a
// recordset that has views or rows already (the builder owns a fresh one
// until finish()).

#include "ktdata_export.h"
#include "platform/core/Variant.h"
#include "platform/data/Recordset.h"

#include <QList>

#include <cstddef>

namespace kt {

struct RowStore;

class KTDATA_EXPORT RecordsetBuilder {
public:
    explicit RecordsetBuilder(const QList<FieldInfo> &fields);
    RecordsetBuilder(const RecordsetBuilder &) = delete;
    RecordsetBuilder &operator=(const RecordsetBuilder &) = delete;

    void reserve(int rows);
    // Appends a row of NULLs; the setters below fill it.
    void addRow();
    void setInt(int field, qint64 value);
    void setUtf8(int field, const char *text, size_t bytes);
    void setValue(int field, const Variant &value);
    int rowCount() const;
    // The recordset, on its first row. The builder is empty afterwards.
    RecordsetPtr finish();

private:
    RecordsetPtr m_rs;
    RowStore *m_store = nullptr;
    quint32 m_row = 0;
};

}  // namespace kt
