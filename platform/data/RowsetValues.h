#pragma once
// The value rules of the rowset reader (internal to libktdata): the lexers
// that turn the text of an attribute into a field's value (integers,
// doubles, currency, dates and times with or without a zone), the table
// from s:datatype and rs:dbtype to a field type, and setCell(), which
// stores one value into the row store or says why it does not fit its
// field. All of them take the text as written (not NUL-terminated, no
// entity left), allocate nothing but the value they store, and are
// linear in the length of the text. They know nothing of XML.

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

bool parseInt(const char *s, size_t n, qint64 *out);
bool parseDouble(const char *s, size_t n, double *out);
// Plain decimal text to currency units (1/10000), rounding beyond four
// fraction digits; refuses exponents and anything else.
bool parseCurrency(const char *s, size_t n, qint64 *units);
// yyyy-mm-dd[Thh:mm[:ss[.fffffffff]]][zone], or hh:mm[:ss...][zone] for a
// time field; zone is Z or +hh:mm / -hh:mm (also +hhmm, +hh). A value with
// a zone names an instant: *zoneSeconds is its offset from UTC and *zoned
// is set.
bool parseDateTime(const char *s, size_t n, bool timeOnlyAllowed, qint64 *day, qint64 *nanosOfDay, int *zoneSeconds,
                   bool *zoned);
// The local wall time of the instant that a value with a zone names.
void zonedToLocal(qint64 *day, qint64 *nanosOfDay, int zoneSeconds, bool timeOnly);
// The range of an integer field's values.
bool integerRange(FieldType t, qint64 *lo, qint64 *hi);

enum class Cell { Ok, Invalid, OutOfRange, BeyondRange, NotUtf8 };

// Stores the text v (n bytes) as the value of field f, of the given type,
// in row r; Ok, or why it does not fit (nothing stored then).
Cell setCell(RowStore &st, quint32 r, int f, FieldType type, const char *v, size_t n);
// The message for a value setCell() refused; where names the row and
// field, utf8AsGiven says that the input was UTF-8 without a declared
// other encoding.
QString cellError(Cell cell, FieldType t, const QString &where, const char *v, size_t n, bool utf8AsGiven);

}  // namespace kt::rowset::detail
