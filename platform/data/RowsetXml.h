#pragma once
// Rowset XML codec: ADO's persisted XML format (urn:schemas-microsoft-com:
// rowset), in which result sets travel between server and client and which
// files saved by ADO use.
//
// read() accepts UTF-8 (with or without declaration or BOM), UTF-16 with a
// byte-order mark (or an XML declaration), and any encoding an XML
// declaration names that Qt's converters know (GB2312, GBK, GB18030, ...).
// Elements and attributes are matched by namespace URI and local name, as
// XML Namespaces defines them, whatever the prefixes (a second prefix of a
// namespace, a prefix declared on a row, a default namespace);
// the schema (s:Schema/s:ElementType/s:AttributeType with s:datatype), the
// rows of rs:data, of rs:insert and of rs:update (the new row over
// rs:original); rows inside rs:delete are dropped. A missing attribute is
// NULL, and so is every field that a row's rs:forcenull lists (a pending
// NULL of ADO, also over the original's value). Every character of a value
// is kept as written: tabs, line feeds and carriage returns raw or as
// references, and the other control characters raw, U+0000 included (also
// written as &#0;, which is read as the raw NUL is). A value with a zone
// (dateTime.tz "...+08:00", or Z) reads as the local time of the instant it
// names, computed in whole seconds, so that it is the very value of that
// wall time written without a zone. Row attributes outside the schema are ignored,
// and so are the child rows of a shaped rowset (a nested s:ElementType);
// both are counted in the result's warnings.
//
// Refused with an error (text and byte offset where known): malformed XML,
// any DOCTYPE (no DTD and no entity expansion), text or a second element
// beside the root (which pugixml alone would drop), a prefix no declaration
// binds, two attributes of one namespace and local name, a second rs:data,
// a declared encoding that cannot be converted, a schema type it does not
// know, an element inside a row other than a shaped rowset's child rows, a
// value that does not fit its field's type or range (i2 40000, ui1 -5, a
// uuid that is not a braced GUID, bin.hex that is not pairs of hex digits,
// an r4 beyond a float, a zoned value whose local time falls outside the
// years 1 to 9999; the error names row, field and value), text that is not
// valid Unicode in a value (bad UTF-8, or a lone surrogate in UTF-16). A document without any rowset (no
// s:Schema, for instance "<Result/>", or empty text) answers a null
// recordset and no error.
//
// The rows are parsed a slice at a time (1,024 children of rs:data first,
// then 32,768 at a time; a group such as one rs:insert around every row is
// one child), each slice in place and its tree freed before the next, so
// that the parser's tree never holds more than a slice; the document
// before and after the rows is parsed on its own. Columns are reserved
// from the number of rows the first slice foretells. Where the text is
// UTF-8 as given, the pages under the rows already read are given back to
// the system as the recordset grows (Linux), so that the peak stays near
// the larger of text and recordset. A document under 256 KB, or one shaped
// otherwise (rs:data not the schema's next element of its name, a
// declaration before the rows), is parsed whole; both ways read the same
// and report the same errors at the same offsets.
//
// readInPlace() does the same on a buffer the caller hands over: UTF-8 is
// parsed in it without a copy (a buffer shared with another QByteArray is
// copied first); its contents are garbage afterwards. Other encodings are
// converted first and the buffer is released before the parse.
//
// write() writes what ADO writes: its namespace declarations, the schema
// with rs:dbtype on every number, and the view's live rows in view order
// (filter and sort applied) in rs:data; UTF-8 without BOM or declaration.
// It streams through RowsetWriter (see there for the escaping rules);
// writeDom() makes the same document through pugixml's DOM and is kept as
// the reference the streaming writer is checked against (it is several
// times slower and holds the whole tree, and it writes control characters
// as pugixml does: as references, and text cut at U+0000).
//
// write() writes back what read() took with the same value: a date field
// that holds a time, a time field with a fraction or a date, and the
// fraction to the nanosecond as it was written (the digits a DateTime's
// double does not resolve are kept beside it in the recordset; the value
// shows and compares by its double, as every DateTime does).
// Fields that share one name (a join's two "ID") are written under
// generated XML names with rs:name. A value holding U+FFFE or U+FFFF is
// refused (empty answer, the error names row and field).
//
// Not supported: the child rows of hierarchical rowsets (skipped on reading),
// pending changes on writing (every row is written as plain data), inline
// binary streams; the nanoseconds beyond a DateTime's double survive a
// read and write of the recordset, not an edit of the value (a value set
// again is its double).

#include "ktdata_export.h"
#include "platform/data/Recordset.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace kt::rowset {

struct ReadResult {
    RecordsetPtr recordset;  // null on error or when the document holds no rowset
    QString error;           // empty on success
    qint64 offset = -1;      // byte offset of the error in the input, -1 when not known
    QStringList warnings;    // what was read past (attributes outside the schema, child rows)
    bool ok() const { return error.isEmpty(); }
};

KTDATA_EXPORT ReadResult read(QByteArrayView xml);
KTDATA_EXPORT ReadResult readInPlace(QByteArray &xml);
// Answers an empty array, with *error set where given, when a value
// cannot be written as XML (see RowsetWriter).
KTDATA_EXPORT QByteArray write(const Recordset &rs, QString *error = nullptr);
KTDATA_EXPORT QByteArray writeDom(const Recordset &rs);

}  // namespace kt::rowset
