#pragma once
// RowsetStreamReader: reads rowset XML that arrives in pieces (a list's
// answer while the server still reads it) into one Recordset that grows as
// the pieces come, so that the first rows can be shown before the last
// have arrived. What finish() answers equals rowset::read() of the whole
// text: the same fields, rows, values and warnings, or an error.
//
// How: the text up to the start of rs:data (the schema) is read as a
// document of its own and gives the recordset its fields. Then each run of
// complete rows (up to the last line break of the text so far; a row split
// between pieces waits for the next) is read as a small document, that
// schema with those rows, straight into the recordset's store. Anything
// the fast way does not take falls back, correct before fast: text that
// does not begin as this system's writer begins (a BOM, a declaration,
// another encoding) is gathered and read whole at the end; a run of rows
// that does not read as a document of its own (a row broken over lines,
// the closing tags, anything after them) and everything after it are
// gathered and read at the end, behind the schema, into the same
// recordset. A value that its field refuses is an error at once, as it is
// for the whole text (the error numbers the row in the whole text; byte
// offsets of errors are not given).
//
// Costs: each run of rows is parsed once with the schema in front (a few
// hundred bytes); memory beyond the recordset is the text of one piece and
// one run's parse tree.
//
// Not supported: a recordset whose fields change, reading on from an
// error, documents whose rows stand elsewhere than in the root's rs:data
// right after the schema (read whole at the end, as said).

#include "ktdata_export.h"
#include "platform/data/Recordset.h"
#include "platform/data/RowsetXml.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace kt::rowset {

class KTDATA_EXPORT RowsetStreamReader {
public:
    RowsetStreamReader();
    ~RowsetStreamReader();
    RowsetStreamReader(const RowsetStreamReader &) = delete;
    RowsetStreamReader &operator=(const RowsetStreamReader &) = delete;

    // Takes the next piece and appends the complete rows it brings. False
    // once the text is known to be bad (error() says why); pieces after
    // that are ignored.
    bool feed(QByteArrayView piece);
    // The same for a piece handed over, which is kept instead of copied
    // where nothing of the one before is left.
    bool feed(QByteArray &&piece);
    // The text is complete: reads what was gathered and answers what
    // read() answers for the whole text. The recordset answered is the one
    // recordset() gave (its cursor is not moved).
    ReadResult finish();

    // The recordset being filled; null until the schema has been read
    // (and throughout for text read whole at the end).
    RecordsetPtr recordset() const;
    QString error() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace kt::rowset
