#pragma once
// RowStore: the shared, column-wise row storage behind every Recordset view
// (internal to libktdata; the rowset reader fills it directly).
//
// Columns by storage:
//   Num  - one 8-byte payload per row (qint64 for Boolean/Integer/Currency
//          units, the double's bits for Double/DateTime) plus a NULL byte.
//   Text - one arena of characters per column, Latin-1 (one byte a
//          character) while every text the column was given fits, UTF-16
//          from the first one that does not (the arena is widened once,
//          O(n) units, offsets unchanged since a Latin-1 character is one
//          UTF-16 unit); per row a NULL byte and a 32-bit offset into the
//          arena. `off` holds rowCount + 1 entries. While the column is
//          packed (filled in row order, the reader's and appendRow's way)
//          a row's text is off[row] .. off[row + 1] and off[rowCount] is the
//          arena's size; setting a row that is not the last one switches the
//          column once to explicit lengths (`len`, 4 bytes a row more) and
//          from then on rewriting a value appends to the arena (the old text
//          stays as garbage until the store dies); rewriting the last row of
//          a packed column replaces its text at the arena's end. A NULL
//          row's text is empty or garbage, never read.
//          Decimal values are kept here as canonical decimal text.
//          Readers go through Column's text accessors (a QLatin1StringView or
//          QStringView per cell, visitText for loops over the code units,
//          visitCells for loops over many rows, textUtf16 with a small
//          buffer where UTF-16 is needed; Qt 6.4's
//          QAnyStringView has no search or prefix test, so it is not used);
//          a Latin-1 text and a UTF-16 text of the same characters are the
//          same value and hash alike.
//          Costs per text row: 5 bytes packed, 9 with explicit lengths, plus
//          1 byte a character (2 once the column is UTF-16).
//   A Num column of date-times may also hold, per row, the nanoseconds its
//   double does not resolve (a timestamp read as "...06.123456789"), so
//   that it is written back as it was read; empty until a row needs it,
//   zeroed whenever the cell is set again. 4 bytes a row when present.
//   Var  - one Variant per row: fields without a type, and a column whose
//          values stopped fitting its type (converted once, O(n)).
// Invariants: every column holds exactly rowCount entries (off rowCount + 1);
// an arena stays below 2^32 - 1 units (a text that would pass that moves
// the column to Var); `ascii` is true only while no unit of the arena is
// beyond ASCII; deleted[row] is 1 exactly for the row ids in deleteLog;
// generation changes on every append, delete and value change,
// valueGeneration on value changes only.

#include "platform/core/Variant.h"
#include "platform/data/FieldTypes.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <cstring>
#include <vector>

namespace kt {

// Room to widen one Latin-1 text to UTF-16 where a reader needs UTF-16.
using TextBuffer = QVarLengthArray<char16_t, 256>;

// A text column's cells as plain pointers, for a loop over many rows that
// writes to memory of its own (through a column reference the compiler
// would read the column's fields again after every write). Unit is uchar
// (Latin-1) or char16_t. Valid while the column is not changed.
template <typename Unit>
struct TextCells {
    const quint8 *nulls;
    const quint32 *off;
    const quint32 *len;  // null while the column is packed
    const Unit *units;
    bool isNull(quint32 row) const { return nulls[row] != 0; }
    quint32 length(quint32 row) const { return len ? len[row] : off[row + 1] - off[row]; }
    const Unit *at(quint32 row) const { return units + off[row]; }
};

struct Column {
    enum class Storage : quint8 { Num, Text, Var };

    Storage storage = Storage::Var;
    Variant::Kind kind = Variant::Kind::Empty;  // payload kind for Num and Text
    std::vector<quint64> num;
    std::vector<quint8> nulls;  // Num and Text: 1 for NULL
    std::vector<qint32> nanos;  // see above: beside num for date-times, or empty
    bool wide = false;          // Text: the arena is utf16 (else latin1)
    bool lengths = false;       // Text: len holds each row's length (else packed)
    bool ascii = true;          // Text: no unit of the arena is beyond ASCII
    std::vector<char> latin1;
    std::vector<char16_t> utf16;
    std::vector<quint32> off;
    std::vector<quint32> len;
    std::vector<Variant> var;

    // Text storage only. The cell accessors take a row that is not NULL.
    bool textIsNull(quint32 row) const { return nulls[row] != 0; }
    quint32 textLength(quint32 row) const { return lengths ? len[row] : off[row + 1] - off[row]; }
    size_t arenaSize() const { return wide ? utf16.size() : latin1.size(); }
    // The cell as stored: latin1Text while !wide, utf16Text once wide.
    QLatin1StringView latin1Text(quint32 row) const
    {
        return QLatin1StringView(latin1.data() + off[row], qsizetype(textLength(row)));
    }
    QStringView utf16Text(quint32 row) const { return QStringView(utf16.data() + off[row], qsizetype(textLength(row))); }
    // f(units, count) with the cell's code units as stored: const uchar *
    // (Latin-1) or const char16_t *; answers what f answers.
    template <typename F>
    decltype(auto) visitText(quint32 row, F &&f) const
    {
        const quint32 n = textLength(row);
        if (wide)
            return f(utf16.data() + off[row], n);
        return f(reinterpret_cast<const uchar *>(latin1.data()) + off[row], n);
    }
    // f(TextCells<uchar>) or f(TextCells<char16_t>), as the column stores
    // its texts; answers what f answers.
    template <typename F>
    decltype(auto) visitCells(F &&f) const
    {
        const quint32 *l = lengths ? len.data() : nullptr;
        if (wide)
            return f(TextCells<char16_t>{nulls.data(), off.data(), l, utf16.data()});
        return f(TextCells<uchar>{nulls.data(), off.data(), l, reinterpret_cast<const uchar *>(latin1.data())});
    }
    // The cell in UTF-16, widened into buf when the column is Latin-1; a
    // null view for NULL.
    QStringView textUtf16(quint32 row, TextBuffer &buf) const
    {
        if (nulls[row])
            return QStringView();
        if (wide)
            return utf16Text(row);
        const quint32 n = textLength(row);
        buf.resize(qsizetype(n));
        const auto *p = reinterpret_cast<const uchar *>(latin1.data()) + off[row];
        for (quint32 k = 0; k < n; ++k)
            buf[qsizetype(k)] = char16_t(p[k]);
        return QStringView(buf.constData(), qsizetype(n));
    }
    QString textString(quint32 row) const
    {
        return wide ? utf16Text(row).toString() : QString(latin1Text(row));
    }

    // Text storage: the arena as UTF-16 from here on (O(n) units, once).
    void widen();
    // Text storage: room for this many units in the arena as it is.
    void reserveText(size_t units);
    // Text storage: row's text is now the count units appended at start.
    void commitText(quint32 row, size_t start, size_t count);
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
    // Text storage only: the text of a non-NULL cell in UTF-16 (through buf
    // when the column is Latin-1); Column's accessors read it as stored.
    QStringView text(quint32 row, int col, TextBuffer &buf) const { return cols[size_t(col)].textUtf16(row, buf); }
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
