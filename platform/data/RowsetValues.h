#pragma once
// The value rules of the rowset reader (internal to libktdata): the table
// from s:datatype and rs:dbtype to a field type, and setCell(), which
// turns the text of an attribute into a field's value (through the lexers
// of RowsetValues.cpp: integers, doubles, currency, dates and times with or
// without a zone) and stores it into the row store, or says why it does
// not fit its field. The text is taken as written (not NUL-terminated, no
// entity left); a value costs time linear in its length and allocates
// nothing but the value stored. Nothing here knows XML.

#include "platform/data/FieldTypes.h"

#include <QString>

#include <cstddef>

namespace kt {
struct RowStore;
}

namespace kt::rowset::detail {

// rs:maybenull and the other flags of the schema: "true", "True", "TRUE",
// "1" or "-1".
bool isTrue(const char *v);
// The field type of an s:datatype's dt:type and rs:dbtype (nullptr where
// it has none); false for a type it does not know.
bool mapType(const char *dt, const char *dbtype, FieldType *out);
// A whole decimal number, or def.
int toInt(const char *s, int def);

enum class Cell { Ok, Invalid, OutOfRange, BeyondRange, NotUtf8 };

// Stores the text v (n bytes) as the value of field f, of the given type,
// in row r; Ok, or why it does not fit (nothing stored then).
Cell setCell(RowStore &st, quint32 r, int f, FieldType type, const char *v, size_t n);
// The message for a value setCell() refused; where names the row and
// field, utf8AsGiven says that the input was UTF-8 without a declared
// other encoding.
QString cellError(Cell cell, FieldType t, const QString &where, const char *v, size_t n, bool utf8AsGiven);

}  // namespace kt::rowset::detail
