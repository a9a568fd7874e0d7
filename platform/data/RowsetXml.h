#pragma once
// Rowset XML codec: ADO's persisted XML format (urn:schemas-microsoft-com:
// rowset), in which result sets travel between server and client and which
// files saved by ADO use.
//
// read() accepts UTF-8 (with or without declaration or BOM) and UTF-16 with
// a byte-order mark; the schema (s:Schema/s:ElementType/s:AttributeType
// with s:datatype), the rows of rs:data, of rs:insert and of rs:update (the
// new row, not rs:original); rows inside rs:delete are dropped. A missing
// attribute is NULL. Tabs, line feeds and carriage returns inside attribute
// values are kept as written, raw or as character references.
//
// Refused with an error (text and byte offset where known): malformed XML,
// any DOCTYPE (no DTD and no entity expansion), a schema type it does not
// know, a row attribute of an undeclared field, an element inside a row, a
// value that does not fit its field's type (naming field and row). A document without any rowset
// (no s:Schema, for instance "<Result/>", or empty text) answers a null
// recordset and no error.
//
// write() writes what ADO writes: its namespace declarations, the schema
// with rs:dbtype on every number, and the view's live rows in view order
// (filter and sort applied) in rs:data; UTF-8 without BOM or declaration.
// It streams through RowsetWriter (see there for the escaping rules);
// writeDom() makes the same document through pugixml's DOM and is kept as
// the reference the streaming writer is checked against (it is several
// times slower and holds the whole tree).
//
// Not supported: hierarchical rowsets (rs:relation), pending changes on
// writing (every row is written as plain data), inline binary streams.

#include "ktdata_export.h"
#include "platform/data/Recordset.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kt::rowset {

struct ReadResult {
    RecordsetPtr recordset;  // null on error or when the document holds no rowset
    QString error;           // empty on success
    qint64 offset = -1;      // byte offset of the error in the input, -1 when not known
    bool ok() const { return error.isEmpty(); }
};

KTDATA_EXPORT ReadResult read(QByteArrayView xml);
KTDATA_EXPORT QByteArray write(const Recordset &rs);
KTDATA_EXPORT QByteArray writeDom(const Recordset &rs);

}  // namespace kt::rowset
