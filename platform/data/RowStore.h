#pragma once
// RowStore: the shared, column-wise row storage behind every Recordset view
// (internal to libktdata; the rowset reader fills it directly).
//
// Columns by storage:
//   Num  - one 8-byte payload per row (qint64 for Boolean/Integer/Currency
//          units, the double's bits for Double/DateTime) plus a NULL byte.
//   Text - one UTF-16 arena per column; per row a 32-bit offset and a
//          32-bit length (kNullLen for NULL). Rewriting a value appends to
//          the arena (the old text stays as garbage until the store dies).
//          Decimal values are kept here as canonical decimal text.
//   A Num column of date-times may also hold, per row, the nanoseconds its
//   double does not resolve (a timestamp read as "...06.123456789"), so
//   that it is written back as it was read; empty until a row needs it,
//   zeroed whenever the cell is set again. 4 bytes a row when present.
//   Var  - one Variant per row: fields without a type, and a column whose
//          values stopped fitting its type (converted once, O(n)).
// Invariants: every column holds exactly rowCount entries; deleted[row] is 1
// exactly for the row ids in deleteLog; generation changes on every append,
// delete and value change, valueGeneration on value changes only.

#include "platform/core/Variant.h"
#include "platform/data/FieldTypes.h"

#include <QList>
#include <QStringView>

#include <cstring>
#include <vector>

namespace kt {

struct Column {
    enum class Storage : quint8 { Num, Text, Var };
    static constexpr quint32 kNullLen = 0xFFFFFFFFu;

    Storage storage = Storage::Var;
    Variant::Kind kind = Variant::Kind::Empty;  // payload kind for Num and Text
    std::vector<quint64> num;
    std::vector<quint8> nulls;
    std::vector<qint32> nanos;  // see above: beside num for date-times, or empty
    std::vector<char16_t> chars;
    std::vector<quint32> off;
    std::vector<quint32> len;
    std::vector<Variant> var;
};

struct RowStore {
    QList<FieldInfo> fields;
    std::vector<Column> cols;
    quint32 rowCount = 0;
    std::vector<quint8> deleted;
    std::vector<quint32> deleteLog;
    quint64 generation = 1;
    quint64 valueGeneration = 1;

    int addField(const FieldInfo &info);
    void reserve(quint32 rows);
    // Appends a row of NULLs and answers its id.
    quint32 appendNullRow();
    // Setters for one cell. setVariant converts to the column's type where
    // that is exact and otherwise moves the column to Var storage.
    void setVariant(quint32 row, int col, const Variant &v);
    void setNull(quint32 row, int col);
    void setNum(quint32 row, int col, quint64 payload);  // Num columns only
    void setText(quint32 row, int col, QStringView text);  // Text columns only
    // Appends UTF-8 text (Text columns only); false when the text is not
    // valid UTF-8 or the arena would overflow.
    bool setTextUtf8(quint32 row, int col, const char *utf8, size_t n);
    // The nanoseconds a date-time cell holds beyond its double (Num
    // columns only; set after the value, cleared by any setter).
    void setExtraNanos(quint32 row, int col, qint32 nanos);
    qint32 extraNanos(quint32 row, int col) const
    {
        const Column &c = cols[size_t(col)];
        return c.nanos.empty() ? 0 : c.nanos[row];
    }

    bool isNull(quint32 row, int col) const;
    Variant value(quint32 row, int col) const;
    // Text storage only: the text of a non-NULL cell.
    QStringView text(quint32 row, int col) const
    {
        const Column &c = cols[size_t(col)];
        return QStringView(c.chars.data() + c.off[row], qsizetype(c.len[row]));
    }
    double numAsDouble(quint32 row, int col) const;  // Num storage only

    bool isDeleted(quint32 row) const { return deleted[row] != 0; }
    bool markDeleted(quint32 row);

    void toVar(int col);

    static quint64 bitsOf(double d) { quint64 u; std::memcpy(&u, &d, 8); return u; }
    static double doubleOf(quint64 u) { double d; std::memcpy(&d, &u, 8); return d; }
};

// Strict UTF-8 check (no overlongs, no surrogates).
bool validUtf8(const char *s, size_t n);

// The column layout a field type is stored in.
void columnLayoutFor(FieldType t, Column::Storage *storage, Variant::Kind *kind);

// Case folding shared by the sort and the locate index, so that hashing and
// equality agree.
inline char16_t foldUnit(char16_t c)
{
    if (c < 128)
        return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    return QChar::toCaseFolded(c);
}

}  // namespace kt
