#include "platform/data/RowStore.h"

#include "platform/data/Utf8.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace kt {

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
    case FieldType::Decimal:
    case FieldType::Numeric:
        *storage = S::Text;
        *kind = K::Decimal;
        return;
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
        c.off.assign(rowCount, 0);
        c.len.assign(rowCount, Column::kNullLen);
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
            c.off.reserve(rows);
            c.len.reserve(rows);
            break;
        case Column::Storage::Var:
            c.var.reserve(rows);
            break;
        }
    }
}

quint32 RowStore::appendNullRow()
{
    for (Column &c : cols) {
        switch (c.storage) {
        case Column::Storage::Num:
            c.num.push_back(0);
            c.nulls.push_back(1);
            if (!c.nanos.empty())
                c.nanos.push_back(0);
            break;
        case Column::Storage::Text:
            c.off.push_back(0);
            c.len.push_back(Column::kNullLen);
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
        return c.len[row] == Column::kNullLen;
    case Column::Storage::Var:
        return c.var[row].isEmptyOrNull();
    }
    return true;
}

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
        if (c.len[row] == Column::kNullLen)
            return Variant::null();
        const QString s = text(row, col).toString();
        if (c.kind == Variant::Kind::Decimal)
            return Variant::fromDecimalText(s);
        return Variant(s);
    }
    case Column::Storage::Var:
        return c.var[row];
    }
    return Variant::null();
}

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
        c.len[row] = Column::kNullLen;
        break;
    case Column::Storage::Var:
        c.var[row] = Variant::null();
        break;
    }
}

void RowStore::setNum(quint32 row, int col, quint64 payload)
{
    Column &c = cols[size_t(col)];
    c.num[row] = payload;
    c.nulls[row] = 0;
    if (!c.nanos.empty())
        c.nanos[row] = 0;
}

void RowStore::setExtraNanos(quint32 row, int col, qint32 nanos)
{
    Column &c = cols[size_t(col)];
    if (c.storage != Column::Storage::Num || (nanos == 0 && c.nanos.empty()))
        return;
    if (c.nanos.empty())
        c.nanos.assign(rowCount, 0);
    c.nanos[row] = nanos;
}

void RowStore::setText(quint32 row, int col, QStringView t)
{
    Column &c = cols[size_t(col)];
    if (c.chars.size() + size_t(t.size()) >= std::numeric_limits<quint32>::max()
        || size_t(t.size()) >= Column::kNullLen) {
        // The 32-bit offsets are exhausted: keep the value anyway.
        const Variant v = c.kind == Variant::Kind::Decimal ? Variant::fromDecimalText(t.toString()) : Variant(t.toString());
        toVar(col);
        c.var[row] = v;
        return;
    }
    c.off[row] = quint32(c.chars.size());
    c.len[row] = quint32(t.size());
    c.chars.insert(c.chars.end(), t.utf16(), t.utf16() + t.size());
}

bool RowStore::setTextUtf8(quint32 row, int col, const char *s, size_t n)
{
    Column &c = cols[size_t(col)];
    if (c.chars.size() + n >= std::numeric_limits<quint32>::max())
        return false;
    // Plain ASCII (the bulk of keys and codes) is widened in place; other
    // text goes through Qt's decoder.
    size_t i = 0;
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    const size_t start = c.chars.size();
    if (i == n) {
        c.chars.resize(start + n);
        char16_t *d = c.chars.data() + start;
        for (size_t k = 0; k < n; ++k)
            d[k] = char16_t(static_cast<unsigned char>(s[k]));
        c.off[row] = quint32(start);
        c.len[row] = quint32(n);
        return true;
    }
    // Decode straight into the arena, checking as strictly as validUtf8.
    c.chars.resize(start + n);  // UTF-16 never needs more units than UTF-8 bytes
    char16_t *d = c.chars.data() + start;
    size_t o = 0;
    for (size_t k = 0; k < i; ++k)
        d[o++] = char16_t(static_cast<unsigned char>(s[k]));
    const auto *p = reinterpret_cast<const unsigned char *>(s);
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
            c.chars.resize(start);
            return false;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            d[o++] = char16_t(0xD800 + (cp >> 10));
            d[o++] = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            d[o++] = char16_t(cp);
        }
        i += size_t(len);
    }
    c.chars.resize(start + o);
    c.off[row] = quint32(start);
    c.len[row] = quint32(o);
    return true;
}

namespace {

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
    __int128 units = 0;
    int decimals = -1;  // -1: before the point
    bool digits = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == QLatin1Char('.') && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        if (decimals >= 0 && ++decimals > 4)
            return false;
        units = units * 10 + (c.unicode() - '0');
        digits = true;
        if (units > (__int128(1) << 64))
            return false;
    }
    if (!digits)
        return false;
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

void RowStore::setVariant(quint32 row, int col, const Variant &v)
{
    Column &c = cols[size_t(col)];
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
            if (vk == K::Array)
                goto fallback;
            setText(row, col, v.toString());
            return;
        }
        // Decimal: keep the canonical text of any number.
        if (vk == K::Decimal || vk == K::Integer || vk == K::Currency || vk == K::String
            || (vk == K::Double && std::isfinite(v.toDouble()))) {
            const Variant d = vk == K::Decimal ? v : Variant::fromDecimalText(v.toString());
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
            if (__builtin_mul_overflow(v.toInt(), qint64(10000), &units))
                goto fallback;
            setNum(row, col, quint64(units));
            return;
        }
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
fallback:
    toVar(col);
    c.var[row] = v;
}

void RowStore::toVar(int col)
{
    Column &c = cols[size_t(col)];
    if (c.storage == Column::Storage::Var)
        return;
    std::vector<Variant> vars;
    vars.reserve(rowCount);
    for (quint32 r = 0; r < rowCount; ++r)
        vars.push_back(value(r, col));
    c.var = std::move(vars);
    c.storage = Column::Storage::Var;
    c.num = {};
    c.nanos = {};
    c.nulls = {};
    c.chars = {};
    c.off = {};
    c.len = {};
}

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
