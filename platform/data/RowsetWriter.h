#pragma once
// RowsetWriter: writes ADO's persisted XML (urn:schemas-microsoft-com:rowset)
// as a stream, row by row, into one growing buffer, without a DOM and without
// a Recordset. rowset::write() uses it for recordsets; a server can feed it
// straight from a statement.
//
// Use:
//   RowsetWriter w(fields, expectedRows);   // the fields, in their order
//   for each row:
//       w.beginRow();
//       one add...() per field, in field order (addNull() for NULL);
//       w.endRow();                           // fields not given are NULL
//   QByteArray xml = w.finish();              // the whole document
//
// The document is byte for byte what the DOM writer (rowset::writeDom)
// makes of the same values, except for the control characters written raw
// (below), which pugixml writes as references and cuts at U+0000: the namespace declarations, the schema (every number with
// its rs:dbtype, dt:maxLength of a text field without a declared size is its
// longest value in UTF-16 units), then the rows in rs:data, one z:row per
// row, a value as an attribute named by the field's XML name, NULL as a
// missing attribute; UTF-8 without BOM or declaration, attribute values in
// single quotes, tab indentation.
//
// Every attribute value (schema and rows) goes through one escaping routine:
// & < and ' become &amp; &lt; &apos;; TAB, LF and CR become &#09; &#10;
// &#13;, so that no reader normalises them to spaces; every other
// character is written raw in UTF-8, the other control characters and
// U+0000 included, as ADO writes them (so that an ADO client reads them
// back; a strict XML 1.0 parser refuses them, and accepts everything else
// this writer makes). A text holding U+FFFE or U+FFFF, which no XML
// document can hold in any form, is refused: error() names its row and
// field and finish() answers an empty array. A lone surrogate in UTF-16 text is written as '?', as
// QString::toUtf8() does; UTF-8 text that is not valid gets U+FFFD for each
// bad byte, as QString::fromUtf8() does.
//
// Costs: O(total output) time; memory is the output buffer, reserved from
// expectedRows, plus a few hundred bytes per field. The schema is written
// last into room kept at the front of the buffer, so finish() does not copy
// the rows.
//
// Not supported: pending changes (rs:insert, rs:update, rs:delete),
// hierarchical rowsets, writing to a device while rows arrive. Calls out of
// order (a value outside a row, more values than fields, anything after
// finish()) are ignored and reported by ok() as false.

#include "ktdata_export.h"
#include "platform/core/Variant.h"
#include "platform/data/Recordset.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <memory>

namespace kt::rowset {

class KTDATA_EXPORT RowsetWriter {
public:
    explicit RowsetWriter(const QList<FieldInfo> &fields, qsizetype expectedRows = 0);
    ~RowsetWriter();
    RowsetWriter(const RowsetWriter &) = delete;
    RowsetWriter &operator=(const RowsetWriter &) = delete;

    int fieldCount() const;
    qsizetype rowCount() const;
    // False once a call came out of order or a value was refused (see above).
    bool ok() const;
    // The value refused ("row 3, field \"NAME\": ..."), empty when none was.
    QString error() const;

    void beginRow();
    // One of these per field, in field order.
    void addNull();
    void addText(QStringView text);
    void addTextUtf8(const char *utf8, size_t size);
    // The same text given in Latin-1 (as a row store keeps it).
    void addTextLatin1(const char *latin1, size_t size);
    void addBoolean(bool v);
    void addInteger(qint64 v);
    void addUnsigned(quint64 v);
    void addDouble(double v);  // shortest text that reads back; INF, -INF, NaN
    void addCurrency(qint64 units);  // count of 1/10000
    // A decimal's canonical text ("-12.34"), written as given.
    void addDecimalText(QStringView text);
    // Days since 1899-12-30 with the time as fraction, formatted for the
    // field's type (date, time or date and time).
    void addDateTime(double days);
    // The same with nanoseconds beyond what the double resolves (as a
    // recordset read from a file keeps them).
    void addDateTime(double days, qint32 extraNanos);
    // Any value, converted as the field's type writes it; Null and Empty
    // write nothing.
    void addValue(const Variant &v);
    void endRow();

    // The whole document; the writer is spent afterwards. After take():
    // what was not taken yet (the last rows and the closing tags).
    QByteArray finish();

    // Writing in pieces, for an answer sent while its rows are still read.
    // Possible when no value decides the schema (no field whose size or
    // form comes from its values: a text without a declared size, a uuid,
    // bin.hex), as the schema then goes out before the rows.
    bool schemaBeforeRows() const;
    // What was written since the last take: the schema and the start of
    // rs:data in front of the first row, then the complete rows. Empty
    // before the first row (the schema's last tag depends on whether any
    // row comes), inside a row, once a value was refused, or when
    // schemaBeforeRows() is false. The pieces taken and then finish()
    // joined are byte for byte what finish() alone answers.
    QByteArray take();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace kt::rowset
