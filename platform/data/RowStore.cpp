/*
 * Keeps table cells column by column in one of three layouts: 64-bit payloads with NULL flags,
 * text packed into one arena per column, or a vector of Variants. The field type picks the layout
 * when a column is added, and rows are appended as NULL and filled afterwards, so the setters
 * expect a row that exists. setVariant converts a value to the column's kind and hands it to a
 * typed setter; a value that does not fit turns the whole column into Variants. The text setters
 * first write at the arena's end and then let commitText tie those units to the row. The typed
 * setters leave the generation counters alone; setVariant, addField, appendNullRow and markDeleted
 * advance them.
 */
#include "platform/data/RowStore.h"

#include "platform/data/Utf8.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace kt {

// Steps over ASCII byte by byte and leaves everything else to decodeSequence, where a length of 0
// means malformed. An empty text is valid.
bool validUtf8(const char *s, size_t n)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const int len = utf8::decodeSequence(p + i, n - i, &cp);
        if (len == 0)
            return false;
        i += size_t(len);
    }
    return true;
}


// A type that no case lists ends up as Var with kind Empty, like FieldType::Empty, so both outputs
// are set on every path.
void columnLayoutFor(FieldType t, Column::Storage *storage, Variant::Kind *kind)
{
    using S = Column::Storage;
    using K = Variant::Kind;
    switch (t) {
    case FieldType::Empty:
        *storage = S::Var;
        *kind = K::Empty;
        return;
    case FieldType::Boolean:
        *storage = S::Num;
        *kind = K::Boolean;
        return;
    case FieldType::TinyInt:
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::BigInt:
    case FieldType::UnsignedTinyInt:
    case FieldType::UnsignedSmallInt:
    case FieldType::UnsignedInt:
    case FieldType::UnsignedBigInt:
        *storage = S::Num;
        *kind = K::Integer;
        return;
    case FieldType::Single:
    case FieldType::Double:
        *storage = S::Num;
        *kind = K::Double;
        return;
    case FieldType::Currency:
        *storage = S::Num;
        *kind = K::Currency;
        return;
    // Kept as text because a 64-bit payload could not hold every digit; setVariant stores the
    // canonical text.
    case FieldType::Decimal:
    case FieldType::Numeric:
        *storage = S::Text;
        *kind = K::Decimal;
        return;
    // The payload is the bit pattern of a double counting days, see setVariant.
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp:
    case FieldType::FileTime:
        *storage = S::Num;
        *kind = K::DateTime;
        return;
    case FieldType::String:
    case FieldType::WString:
    case FieldType::Guid:
    case FieldType::Binary:
        *storage = S::Text;
        *kind = K::String;
        return;
    }
    *storage = S::Var;
    *kind = K::Empty;
}

// Rows that already exist read as NULL in the new column. Returns the column's index.
int RowStore::addField(const FieldInfo &info)
{
    fields.append(info);
    Column c;
    columnLayoutFor(info.type, &c.storage, &c.kind);
    switch (c.storage) {
    case Column::Storage::Num:
        c.num.assign(rowCount, 0);
        c.nulls.assign(rowCount, 1);
        break;
    case Column::Storage::Text:
        c.nulls.assign(rowCount, 1);
        // One offset more than rows: in a packed column the text of row r runs from off[r] to
        // off[r + 1], so three NULL rows need four zeros.
        c.off.assign(size_t(rowCount) + 1, 0);
        break;
    case Column::Storage::Var:
        c.var.assign(rowCount, Variant::null());
        break;
    }
    cols.push_back(std::move(c));
    ++generation;
    ++valueGeneration;
    return int(cols.size()) - 1;
}

// Reserves the per-row arrays only; room for the text itself is asked for through reserveText.
void RowStore::reserve(quint32 rows)
{
    deleted.reserve(rows);
    for (Column &c : cols) {
        switch (c.storage) {
        case Column::Storage::Num:
            c.num.reserve(rows);
            c.nulls.reserve(rows);
            break;
        case Column::Storage::Text:
            c.nulls.reserve(rows);
            c.off.reserve(size_t(rows) + 1);
            if (c.lengths)
                c.len.reserve(rows);
            break;
        case Column::Storage::Var:
            c.var.reserve(rows);
            break;
        }
    }
}

// Every column grows by one entry, which keeps all per-row arrays as long as rowCount. Returns the
// id of the new row.
quint32 RowStore::appendNullRow()
{
    for (Column &c : cols) {
        switch (c.storage) {
        case Column::Storage::Num:
            c.num.push_back(0);
            c.nulls.push_back(1);
            // The nanos array is either empty or has one entry per row, so it grows only once it
            // exists.
            if (!c.nanos.empty())
                c.nanos.push_back(0);
            break;
        case Column::Storage::Text:
            // Packed: the new row's text is empty at the arena's end.
            c.nulls.push_back(1);
            // With explicit lengths the offset does not matter here, since the length of 0 pushed
            // next makes the text empty.
            c.off.push_back(c.lengths ? 0 : c.off.back());
            if (c.lengths)
                c.len.push_back(0);
            break;
        case Column::Storage::Var:
            c.var.push_back(Variant::null());
            break;
        }
    }
    deleted.push_back(0);
    ++generation;
    return rowCount++;
}

bool RowStore::isNull(quint32 row, int col) const
{
    const Column &c = cols[size_t(col)];
    switch (c.storage) {
    case Column::Storage::Num:
        return c.nulls[row] != 0;
    case Column::Storage::Text:
        return c.nulls[row] != 0;
    case Column::Storage::Var:
        // A Var cell has no NULL flag; the Variant itself tells, and Empty counts as NULL too.
        return c.var[row].isEmptyOrNull();
    }
    return true;
}

// Rebuilds a Variant from the stored form according to the column's kind. Extra nanos are not part
// of the result.
Variant RowStore::value(quint32 row, int col) const
{
    const Column &c = cols[size_t(col)];
    switch (c.storage) {
    case Column::Storage::Num: {
        if (c.nulls[row])
            return Variant::null();
        const quint64 p = c.num[row];
        switch (c.kind) {
        case Variant::Kind::Boolean:
            return Variant(p != 0);
        case Variant::Kind::Integer:
            return Variant(qint64(p));
        case Variant::Kind::Currency:
            return Variant::fromCurrencyUnits(qint64(p));
        case Variant::Kind::Double:
            return Variant(doubleOf(p));
        case Variant::Kind::DateTime:
            return Variant::fromDateTime(doubleOf(p));
        default:
            return Variant::null();
        }
    }
    case Column::Storage::Text: {
        if (c.nulls[row])
            return Variant::null();
        const QString s = c.textString(row);
        if (c.kind == Variant::Kind::Decimal)
            return Variant::fromDecimalText(s);
        return Variant(s);
    }
    case Column::Storage::Var:
        return c.var[row];
    }
    return Variant::null();
}

// For Num columns only, and without a look at the NULL flag: a NULL cell gives its zero payload,
// so callers test isNull first where that matters. Currency is scaled back, 12345 units giving
// 1.2345.
double RowStore::numAsDouble(quint32 row, int col) const
{
    const Column &c = cols[size_t(col)];
    const quint64 p = c.num[row];
    switch (c.kind) {
    case Variant::Kind::Boolean:
        return p ? 1.0 : 0.0;
    case Variant::Kind::Integer:
        return double(qint64(p));
    case Variant::Kind::Currency:
        return double(qint64(p)) / 10000.0;
    default:
        return doubleOf(p);
    }
}

void RowStore::setNull(quint32 row, int col)
{
    Column &c = cols[size_t(col)];
    switch (c.storage) {
    case Column::Storage::Num:
        c.nulls[row] = 1;
        c.num[row] = 0;
        if (!c.nanos.empty())
            c.nanos[row] = 0;
        break;
    case Column::Storage::Text:
        c.nulls[row] = 1;
        // Offsets {0, 3, 8} with row 1 set to NULL become {0, 3, 3} and the arena shrinks to 3
        // units. This keeps the last offset equal to the arena's end, on which appendNullRow
        // relies. In any other row the old text stays in the arena, hidden by the flag.
        if (!c.lengths && row + 1 == rowCount) {
            // The last row of a packed column: its text leaves the arena.
            if (c.wide)
                c.utf16.resize(c.off[row]);
            else
                c.latin1.resize(c.off[row]);
            c.off[row + 1] = c.off[row];
        }
        break;
    case Column::Storage::Var:
        c.var[row] = Variant::null();
        break;
    }
}

// The payload must already be encoded for the column's kind. Writing it clears the extra nanos, so
// setExtraNanos has to come after setNum for the same cell.
void RowStore::setNum(quint32 row, int col, quint64 payload)
{
    Column &c = cols[size_t(col)];
    c.num[row] = payload;
    c.nulls[row] = 0;
    if (!c.nanos.empty())
        c.nanos[row] = 0;
}

// The array is created at the first value other than 0, so columns without such values pay nothing
// for it.
void RowStore::setExtraNanos(quint32 row, int col, qint32 nanos)
{
    Column &c = cols[size_t(col)];
    if (c.storage != Column::Storage::Num || (nanos == 0 && c.nanos.empty()))
        return;
    if (c.nanos.empty())
        c.nanos.assign(rowCount, 0);
    c.nanos[row] = nanos;
}

// One Latin-1 byte becomes exactly one UTF-16 unit, so offsets and lengths stay valid as they are.
void Column::widen()
{
    if (wide)
        return;
    std::vector<char16_t> w(latin1.size());
    // Read as unsigned: where char is signed, the byte E9 would otherwise widen to FFE9 instead of
    // 00E9.
    const auto *p = reinterpret_cast<const uchar *>(latin1.data());
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = char16_t(p[i]);
    utf16 = std::move(w);
    latin1 = {};
    wide = true;
}

// Counts units of the current arena. A later widen() allocates for the text present only, so the
// reservation does not survive it.
void Column::reserveText(size_t units)
{
    if (wide)
        utf16.reserve(units);
    else
        latin1.reserve(units);
}

// Ties the `count` units at `start` to the row and clears its NULL flag. The caller must just have
// appended them as the arena's last units, because the packed case cuts the arena right behind
// them.
void Column::commitText(quint32 row, size_t start, size_t count)
{
    nulls[row] = 0;
    if (!lengths && row + 2 == off.size()) {
        // The last row of a packed column: its text, old or new, ends the
        // arena, so the new one takes the old one's place.
        const size_t at = off[row];
        // Equal when the row had no text yet, the usual case while filling, and nothing has to
        // move. Otherwise, with offsets {0, 3, 8} and row 1 rewritten by 2 units at 8, they move
        // to 3, the arena is cut to 5 units and the offsets become {0, 3, 5}.
        if (at != start) {
            if (wide) {
                if (count)
                    std::memmove(utf16.data() + at, utf16.data() + start, count * sizeof(char16_t));
                // Cut only after the move, since the units come from behind the new end. The move
                // is a memmove because a new text longer than the old one overlaps its target.
                utf16.resize(at + count);
            } else {
                if (count)
                    std::memmove(latin1.data() + at, latin1.data() + start, count);
                latin1.resize(at + count);
            }
        }
        off[row + 1] = quint32(at + count);
        return;
    }
    // While packed, a row's end is the start of the next row, so a middle row cannot point
    // elsewhere without explicit lengths.
    if (!lengths) {
        // A row before the last: lengths from here on, once O(n).
        const size_t rows = off.size() - 1;
        // Offsets {0, 3, 8} give the lengths {3, 5}. If row 0 then gets 4 units at 8, its offset
        // becomes 8 and its length 4, and row 1 is untouched. The 3 old units remain in the arena
        // unused.
        len.resize(rows);
        for (size_t r = 0; r < rows; ++r)
            len[r] = off[r + 1] - off[r];
        lengths = true;
    }
    off[row] = quint32(start);
    len[row] = quint32(count);
}

namespace {

// Index of the first byte beyond ASCII, or n; eight bytes at a time.
size_t asciiPrefix(const uchar *p, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 w;
        // Copied rather than read through a cast pointer, as p + i need not be aligned.
        std::memcpy(&w, p + i, 8);
        // Tests the top bit of all eight bytes at once, whatever the byte order. On a hit i stays
        // at the start of the word and the byte loop below finds the exact place.
        if (w & 0x8080808080808080ULL)
            break;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

}  // namespace

// Appends the text in the narrowest form the column allows. It always stores the value, if need be
// by turning the column into Variants.
void RowStore::setText(quint32 row, int col, QStringView t)
{
    Column &c = cols[size_t(col)];
    const size_t n = size_t(t.size());
    if (c.arenaSize() + n >= std::numeric_limits<quint32>::max()) {
        // The 32-bit offsets are exhausted: keep the value anyway.
        const Variant v = c.kind == Variant::Kind::Decimal ? Variant::fromDecimalText(t.toString()) : Variant(t.toString());
        // The value was copied out of the view beforehand, because toVar releases the arenas.
        toVar(col);
        c.var[row] = v;
        return;
    }
    const char16_t *u = t.utf16();
    if (!c.wide) {
        // The OR of all units is below 0x100 exactly when each unit is, and below 0x80 exactly
        // when all are ASCII: one pass answers both questions.
        char16_t all = 0;
        for (size_t k = 0; k < n; ++k)
            all |= u[k];
        if (all < 0x100) {
            const size_t start = c.latin1.size();
            c.latin1.resize(start + n);
            char *d = c.latin1.data() + start;
            for (size_t k = 0; k < n; ++k)
                d[k] = char(u[k]);
            if (all >= 0x80)
                c.ascii = false;
            c.commitText(row, start, n);
            return;
        }
        // The first text beyond Latin-1 widens the column, and later texts then go to the UTF-16
        // arena even if they are ASCII.
        c.widen();
    }
    c.ascii = false;  // wide: some text has a unit beyond Latin-1
    const size_t start = c.utf16.size();
    c.utf16.insert(c.utf16.end(), u, u + n);
    c.commitText(row, start, n);
}

// Returns false for malformed UTF-8 or a full arena, with the cell and the arena's contents as
// they were; unlike setText it does not fall back to Variants.
bool RowStore::setTextUtf8(quint32 row, int col, const char *s, size_t n)
{
    Column &c = cols[size_t(col)];
    const size_t start = c.arenaSize();
    if (start + n >= std::numeric_limits<quint32>::max())
        return false;
    const auto *p = reinterpret_cast<const uchar *>(s);
    size_t i = 0;  // bytes read
    size_t o = 0;  // units written
    if (!c.wide) {
        // Latin-1 while the text fits: ASCII is copied as it is, U+0080 ..
        // U+00FF arrive as two bytes (C2 or C3, then a continuation byte).
        c.latin1.resize(start + n);
        // Room for n units is enough, since no character takes more units than it has bytes. The
        // surplus is cut off before the commit.
        char *d = c.latin1.data() + start;
        if (n)
            std::memcpy(d, s, n);  // d is null for an empty arena and text
        // The ASCII prefix is already in place from the copy. From here o never runs ahead of i,
        // and the rest is overwritten in compact form.
        i = o = asciiPrefix(p, n);
        while (i < n) {
            const unsigned b0 = p[i];
            if (b0 < 0x80) {
                d[o++] = char(b0);
                ++i;
            } else if ((b0 == 0xC2 || b0 == 0xC3) && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
                // C3 A9 gives (03 << 6) | 29 = E9, two bytes for one unit.
                d[o++] = char(((b0 & 0x1F) << 6) | (p[i + 1] & 0x3F));
                i += 2;
                c.ascii = false;
            } else {
                break;
            }
        }
        if (i == n) {
            c.latin1.resize(start + o);
            c.commitText(row, start, o);
            return true;
        }
        // A character beyond Latin-1, or no UTF-8 at all: the column is
        // widened only for a text it will keep.
        if (!validUtf8(s + i, n - i)) {
            // Takes back the units appended for this text, so the arena ends where the last
            // committed text does.
            c.latin1.resize(start);
            return false;
        }
        // What was read so far is in the arena, widened with it.
        c.latin1.resize(start + o);
        c.widen();
        c.ascii = false;
        // The o units already converted plus one per remaining byte. For the bytes C3 A9 E4 B8 AD,
        // i is 2 and o is 1, so room for 4 units is made and 2 are kept in the end.
        c.utf16.resize(start + o + (n - i));
    } else {
        i = o = asciiPrefix(p, n);
        c.utf16.resize(start + n);
        char16_t *d = c.utf16.data() + start;
        for (size_t k = 0; k < o; ++k)
            d[k] = char16_t(p[k]);
    }
    // UTF-16: decode the rest straight into the arena, checking as strictly
    // as validUtf8; UTF-16 never needs more units than UTF-8 bytes.
    char16_t *d = c.utf16.data() + start;
    while (i < n) {
        const unsigned b0 = p[i];
        if (b0 < 0x80) {
            d[o++] = char16_t(b0);
            ++i;
            continue;
        }
        char32_t cp;
        const int len = utf8::decodeSequence(p + i, n - i, &cp);
        if (len == 0) {
            // A column that was wide from the start comes here without a check beforehand, so a
            // malformed text is found while decoding and rolled back.
            c.utf16.resize(start);
            return false;
        }
        // Characters above U+FFFF take a surrogate pair: U+1F600 less 0x10000 is F600, which gives
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            d[o++] = char16_t(0xD800 + (cp >> 10));
            d[o++] = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            d[o++] = char16_t(cp);
        }
        i += size_t(len);
    }
    c.utf16.resize(start + o);
    c.commitText(row, start, o);
    return true;
}

namespace {

// Blanks around the number are accepted, a fraction such as "12.5" is not. *out is written only on
// success.
bool parseInt64(const QString &t, qint64 *out)
{
    bool ok = false;
    const qint64 v = t.trimmed().toLongLong(&ok);
    if (ok)
        *out = v;
    return ok;
}

// A plain decimal text in currency units (1/10000), when it has at most
// four decimals and lies within the range; a detour through double would
// lose digits beyond 2^53 units and wrap at the range's ends.
bool exactCurrencyUnits(const QString &t, qint64 *out)
{
    qsizetype i = 0;
    const bool neg = i < t.size() && t[i] == QLatin1Char('-');
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        ++i;
    // Wide enough for the digits and the final scaling: units stays at or below 2^64 after each
    // digit, and the padding multiplies by at most 10000.
    __int128 units = 0;
    int decimals = -1;  // -1: before the point
    bool digits = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        // A second point fails this test and is then refused as a non-digit.
        if (c == QLatin1Char('.') && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // The fifth decimal is refused even when it is a zero.
        if (decimals >= 0 && ++decimals > 4)
            return false;
        units = units * 10 + (c.unicode() - '0');
        digits = true;
        if (units > (__int128(1) << 64))
            return false;
    }
    // Refuses an empty text, a lone sign and a lone point.
    if (!digits)
        return false;
    // Pads to four decimals: "12.5" arrives as 125 with one decimal and becomes 125000; "7" has no
    // point and becomes 70000.
    for (int k = std::max(decimals, 0); k < 4; ++k)
        units *= 10;
    // The range is asymmetric: -922337203685477.5808 is a currency, its
    // positive counterpart is not.
    if (units > __int128(std::numeric_limits<qint64>::max()) + (neg ? 1 : 0))
        return false;
    *out = qint64(neg ? -units : units);
    return true;
}

}  // namespace

// Stores any value: converted when the column's kind can take it, otherwise as it is, after the
// whole column has been turned into Variants.
void RowStore::setVariant(quint32 row, int col, const Variant &v)
{
    Column &c = cols[size_t(col)];
    // Advanced up front, so every path below counts as a change, even one that writes an equal
    // value.
    ++valueGeneration;
    ++generation;
    if (c.storage == Column::Storage::Var) {
        c.var[row] = v.isEmpty() ? Variant::null() : v;
        return;
    }
    if (v.isEmptyOrNull()) {
        setNull(row, col);
        return;
    }
    using K = Variant::Kind;
    const K vk = v.kind();
    if (c.storage == Column::Storage::Text) {
        if (c.kind == K::String) {
            // An array has no place in a text cell, so it keeps its own kind in a Var column.
            if (vk == K::Array)
                goto fallback;
            setText(row, col, v.toString());
            return;
        }
        // Decimal: keep the canonical text of any number.
        if (vk == K::Decimal || vk == K::Integer || vk == K::Currency || vk == K::String
            || (vk == K::Double && std::isfinite(v.toDouble()))) {
            const Variant d = vk == K::Decimal ? v : Variant::fromDecimalText(v.toString());
            // Text that is no number does not come back as a Decimal and goes to the fallback.
            if (d.kind() == K::Decimal) {
                setText(row, col, d.toString());
                return;
            }
        }
        goto fallback;
    }
    // Num storage.
    switch (c.kind) {
    case K::Boolean:
        if (vk == K::Boolean) {
            setNum(row, col, v.toBool() ? 1 : 0);
            return;
        }
        // 1 and -1 both mean true and are stored as 1, so equal truth values have equal payloads.
        // An integer such as 2 goes to the fallback.
        if (vk == K::Integer && (v.toInt() == 0 || v.toInt() == 1 || v.toInt() == -1)) {
            setNum(row, col, v.toInt() != 0 ? 1 : 0);
            return;
        }
        if (vk == K::String) {
            const QString s = v.toString().trimmed();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1") || s == QLatin1String("-1")) {
                setNum(row, col, 1);
                return;
            }
            if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s == QLatin1String("0")) {
                setNum(row, col, 0);
                return;
            }
        }
        goto fallback;
    case K::Integer: {
        qint64 i = 0;
        if (vk == K::Integer || vk == K::Boolean) {
            setNum(row, col, quint64(v.toInt()));
            return;
        }
        if (vk == K::Double || vk == K::Decimal || vk == K::Currency) {
            const double d = v.toDouble();
            // Takes whole numbers only: 3.0 is stored as 3, 3.5 goes to the fallback, and so does
            // NaN, which equals nothing. The bound lies just under 2^63, where the cast to qint64
            // would be undefined.
            if (d == std::floor(d) && std::fabs(d) < 9.2e18) {
                setNum(row, col, quint64(qint64(d)));
                return;
            }
        }
        if (vk == K::String && parseInt64(v.toString(), &i)) {
            setNum(row, col, quint64(i));
            return;
        }
        goto fallback;
    }
    case K::Currency: {
        qint64 units = 0;
        if (vk == K::Currency) {
            setNum(row, col, quint64(v.currencyUnits()));
            return;
        }
        if (vk == K::Integer) {
            // Whole amounts beyond 922337203685477 either way do not fit once scaled to units.
            if (__builtin_mul_overflow(v.toInt(), qint64(10000), &units))
                goto fallback;
            setNum(row, col, quint64(units));
            return;
        }
        // Strings and doubles pass through decimal text, so that their written digits are what
        // counts: 1.5 becomes 15000 units, 1.23456 has too many decimals and goes to the fallback.
        // Other kinds become NULL here and end there too.
        Variant d = vk == K::Decimal ? v : (vk == K::String || vk == K::Double) ? Variant::fromDecimalText(v.toString()) : Variant::null();
        if (d.kind() == K::Decimal && exactCurrencyUnits(d.toString(), &units)) {
            setNum(row, col, quint64(units));
            return;
        }
        goto fallback;
    }
    case K::Double:
        if (vk == K::Double || vk == K::Integer || vk == K::Currency || vk == K::Decimal) {
            setNum(row, col, bitsOf(v.toDouble()));
            return;
        }
        if (vk == K::String) {
            bool ok = false;
            const double d = v.toString().trimmed().toDouble(&ok);
            if (ok) {
                setNum(row, col, bitsOf(d));
                return;
            }
        }
        goto fallback;
    case K::DateTime: {
        if (vk == K::DateTime || vk == K::Double || vk == K::Integer) {
            setNum(row, col, bitsOf(v.dateTimeDays()));
            return;
        }
        double days = 0;
        if (vk == K::String && Variant::parseDateTime(v.toString(), &days)) {
            setNum(row, col, bitsOf(days));
            return;
        }
        goto fallback;
    }
    default:
        goto fallback;
    }
// Costs a pass over all rows. Nothing here turns the column back, so later values are stored as
// Variants unconverted.
fallback:
    toVar(col);
    c.var[row] = v;
}

// Does nothing for a column that already holds Variants. Row ids stay the same, as deleted rows
// are converted along with the others.
void RowStore::toVar(int col)
{
    Column &c = cols[size_t(col)];
    if (c.storage == Column::Storage::Var)
        return;
    // Built aside first: value() reads through the column's old storage, which must stay in place
    // until the last row is converted.
    std::vector<Variant> vars;
    vars.reserve(rowCount);
    for (quint32 r = 0; r < rowCount; ++r)
        vars.push_back(value(r, col));
    c.var = std::move(vars);
    c.storage = Column::Storage::Var;
    c.num = {};
    c.nanos = {};
    c.nulls = {};
    c.latin1 = {};
    c.utf16 = {};
    c.off = {};
    c.len = {};
    c.wide = c.lengths = false;
    c.ascii = true;
}

// Only marks the row: its cells and the ids of other rows stay. False means the id is out of range
// or the row was deleted before, so no row is logged twice.
bool RowStore::markDeleted(quint32 row)
{
    if (row >= rowCount || deleted[row])
        return false;
    deleted[row] = 1;
    deleteLog.push_back(row);
    ++generation;
    return true;
}

}  // namespace kt
