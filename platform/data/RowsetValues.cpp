/*
 * Turns the text of a rowset's schema and rows into field types and stored cells. mapType gives a
 * column its FieldType; setCell picks the parser for that type, checks the value and writes it as
 * a number, as text or as a Variant, depending on the type and the column's storage. A refused
 * value comes back as a Cell code, which cellError puts into words. The parsers take a pointer and
 * a length and need the whole text to match. Dates become a double counting days, with a small
 * remainder in nanoseconds kept beside it where the double is not exact.
 */
#include "platform/data/RowsetValues.h"

#include "platform/data/RowStore.h"
#include "platform/data/RowsetFormat.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

namespace kt::rowset::detail {

namespace {

struct TypeMapping {
    const char *dt;
    // An empty string here matches only when the schema gives no dbtype at all.
    const char *dbtype;  // nullptr: any
    FieldType type;
};

// Reads exactly count digits at *i and steps over them, or gives -1. On failure *i may have moved,
// so the caller has to give up and not try another form from there.
int digitsAt(const char *s, size_t n, size_t *i, int count)
{
    int v = 0;
    for (int k = 0; k < count; ++k) {
        if (*i >= n || s[*i] < '0' || s[*i] > '9')
            return -1;
        v = v * 10 + (s[(*i)++] - '0');
    }
    return v;
}

bool isIn(std::string_view v, std::initializer_list<std::string_view> set)
{
    for (std::string_view x : set)
        if (v == x)
            return true;
    return false;
}

QString shortText(const char *v, size_t n)
{
    // The cut is by bytes, so a character split at byte 60 shows as a replacement character in the
    // message.
    QString s = QString::fromUtf8(v, qsizetype(std::min<size_t>(n, 60)));
    if (n > 60)
        s += QStringLiteral("...");
    return s;
}

bool parseInt(const char *s, size_t n, qint64 *out)
{
    // from_chars takes a minus but no plus, so the plus is dropped first.
    if (n > 0 && *s == '+') {
        ++s;
        --n;
    }
    // Blanks and leftovers make this fail, and so does a number beyond 64 bits. setCell works out
    // afterwards which of the two it was.
    const auto r = std::from_chars(s, s + n, *out);
    return n > 0 && r.ec == std::errc() && r.ptr == s + n;
}

bool parseDouble(const char *s, size_t n, double *out)
{
    if (n > 0 && *s == '+') {
        ++s;
        --n;
    }
    // from_chars reads a point as the decimal sign in every locale. 1.#INF stops at the # with
    // text left over and so reaches the list below; 1e999 is out of range, matches nothing there
    // and is refused.
    const auto r = std::from_chars(s, s + n, *out, std::chars_format::general);
    if (n > 0 && r.ec == std::errc() && r.ptr == s + n)
        return true;
    // Infinities and not-a-number as ADO writes them.
    const std::string_view v(s, n);
    if (v == "INF" || v == "1.#INF") {
        *out = std::numeric_limits<double>::infinity();
        return true;
    }
    if (v == "-INF" || v == "-1.#INF") {
        *out = -std::numeric_limits<double>::infinity();
        return true;
    }
    if (v == "NaN" || v == "NAN") {
        *out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return false;
}

// Plain decimal text to currency units (1/10000), rounding beyond four
// fraction digits; refuses exponents and anything else.
bool parseCurrency(const char *s, size_t n, qint64 *units)
{
    size_t i = 0;
    bool neg = false;
    if (i < n && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    __int128 whole = 0;
    bool digits = false;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        whole = whole * 10 + (s[i++] - '0');
        digits = true;
        // Guards the arithmetic and is not the currency's limit: a long run of digits is stopped
        // before whole can overflow. The largest currency has the whole part 922337203685477, far
        // below 2^62; the exact test is the one on u.
        if (whole > (__int128(1) << 62))
            return false;
    }
    qint64 frac = 0;
    int fd = 0;
    bool roundUp = false;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            // Four digits are kept, the fifth alone decides the rounding, and the rest only have
            // to be digits. 1.23455 gives frac 2345 and roundUp, so 12346 units. The sign is
            // applied last, so -1.23455 gives -12346: halves go away from zero.
            if (fd < 4) {
                frac = frac * 10 + (s[i] - '0');
                ++fd;
            } else if (fd == 4) {
                roundUp = s[i] >= '5';
                ++fd;
            }
            ++i;
            digits = true;
        }
    }
    // "5." and ".5" pass; a lone point, a lone sign and empty text do not.
    if (!digits || i != n)
        return false;
    // Brings a short fraction to four places: .5 has frac 5 and fd 1, and three rounds make it
    // 5000.
    for (int k = std::min(fd, 4); k < 4; ++k)
        frac *= 10;
    // A carry needs no case of its own: 0.99995 is 0 + 9999 + 1 = 10000 units, which is 1.
    const __int128 u = whole * 10000 + frac + (roundUp ? 1 : 0);
    // The range is asymmetric: -922337203685477.5808 is a currency, its
    // positive counterpart is not.
    const __int128 limit = __int128(std::numeric_limits<qint64>::max()) + (neg ? 1 : 0);
    if (u > limit)
        return false;
    *units = neg ? qint64(-u) : qint64(u);
    return true;
}


// yyyy-mm-dd[Thh:mm[:ss[.fffffffff]]][zone], or hh:mm[:ss...][zone] for a
// time field; zone is Z or +hh:mm / -hh:mm (also +hhmm, +hh). A value with
// a zone names an instant: *zoneSeconds is its offset from UTC and *zoned
// is set.
bool parseDateTime(const char *s, size_t n, bool timeOnlyAllowed, qint64 *day, qint64 *nanosOfDay, int *zoneSeconds,
                   bool *zoned)
{
    *zoned = false;
    *zoneSeconds = 0;
    // The zone first, from the end: a date's own dashes come before the T.
    size_t end = n;
    if (end > 0 && (s[end - 1] == 'Z' || s[end - 1] == 'z')) {
        *zoned = true;
        --end;
    } else {
        // Signs before this place are the date's own dashes. A date alone has none of these marks,
        // so timeAt is n and the loop below does not run.
        const size_t timeAt = [&] {
            for (size_t k = 0; k < n; ++k)
                if (s[k] == 'T' || s[k] == ' ' || s[k] == ':')
                    return k;
            return n;
        }();
        for (size_t k = n; k > timeAt && k > 0; --k) {
            const char c = s[k - 1];
            if (c != '+' && c != '-')
                continue;
            size_t j = k;
            // The zone has to reach the end of the text: +05:30 and +0530 both give 19800 seconds,
            // +05 gives 18000. A colon with no minutes after it is refused.
            const int zh = digitsAt(s, n, &j, 2);
            int zm = 0;
            if (zh < 0 || zh > 14)
                return false;
            const bool colon = j < n && s[j] == ':';
            if (colon)
                ++j;
            if (j < n || colon) {
                zm = digitsAt(s, n, &j, 2);
                if (zm < 0 || zm > 59)
                    return false;
            }
            if (j != n)
                return false;
            *zoned = true;
            *zoneSeconds = (c == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
            end = k - 1;
            break;
        }
    }
    n = end;
    size_t i = 0;
    qint64 value = 0;
    bool haveDate = false;
    // A dash in the fifth place tells a date from a time. The length is tested first, so that s[4]
    // exists.
    if (n >= 10 && s[4] == '-') {
        const int y = digitsAt(s, n, &i, 4);
        if (y < 0 || i >= n || s[i++] != '-')
            return false;
        const int m = digitsAt(s, n, &i, 2);
        if (m < 0 || i >= n || s[i++] != '-')
            return false;
        const int d = digitsAt(s, n, &i, 2);
        if (d < 0)
            return false;
        const QDate date(y, m, d);
        if (!date.isValid())
            return false;
        // Day 0 is 1899-12-30, which makes 1970-01-01 day 25569.
        value = date.toJulianDay() - kJulianOf18991230;
        haveDate = true;
        if (i == n) {
            *day = value;
            *nanosOfDay = 0;
            return true;
        }
        if (s[i] != 'T' && s[i] != ' ')
            return false;
        ++i;
    } else if (!timeOnlyAllowed) {
        return false;
    }
    const int h = digitsAt(s, n, &i, 2);
    if (h < 0 || h > 23 || i >= n || s[i++] != ':')
        return false;
    const int mi = digitsAt(s, n, &i, 2);
    if (mi < 0 || mi > 59)
        return false;
    int sec = 0;
    qint64 nanos = 0;
    if (i < n && s[i] == ':') {
        ++i;
        sec = digitsAt(s, n, &i, 2);
        if (sec < 0 || sec > 59)
            return false;
        if (i < n && s[i] == '.') {
            ++i;
            int digits = 0;
            // Digits after the ninth are stepped over and not rounded in.
            while (i < n && s[i] >= '0' && s[i] <= '9') {
                if (digits < 9) {
                    nanos = nanos * 10 + (s[i] - '0');
                    ++digits;
                }
                ++i;
            }
            if (digits == 0)
                return false;
            // .5 is read as 5 with one digit; eight rounds make it 500000000 nanoseconds.
            for (; digits < 9; ++digits)
                nanos *= 10;
        }
    }
    if (i != n)
        return false;
    *day = haveDate ? value : 0;
    *nanosOfDay = qint64(h * 3600 + mi * 60 + sec) * 1000000000LL + nanos;
    return true;
}

// The local wall time of the instant that a value with a zone names, in
// whole days and nanoseconds, all in integers, so that a zoned value is the
// very double its local wall time without a zone gives. A time alone is
// shifted by today's local offset and stays a time of day.
void zonedToLocal(qint64 *day, qint64 *nanosOfDay, int zoneSeconds, bool timeOnly)
{
    const qint64 epochDay = QDate(1970, 1, 1).toJulianDay() - kJulianOf18991230;
    // Offsets are whole seconds, so the fraction is set aside and added back unchanged.
    const qint64 sub = *nanosOfDay % 1000000000LL;
    // An offset east of UTC is subtracted. 2024-01-01T00:30+02:00 is day 45292, 19723 days after
    // the epoch: 1704067200 + 1800 - 7200 = 1704061800, which is 22:30 UTC on the day before.
    qint64 utc = (*day - epochDay) * 86400 + *nanosOfDay / 1000000000LL - zoneSeconds;
    // The remainder of a negative number is negative in C++, hence the second step. 01:00+02:00
    // leaves -3600; plus 86400 that is 82800, or 23:00 UTC, which is then set on today's UTC date.
    if (timeOnly)
        utc = QDateTime::currentSecsSinceEpoch() / 86400 * 86400 + ((utc % 86400) + 86400) % 86400;
    // The offset is the one in force at that instant, so summer time follows the value's own date.
    const int local = QDateTime::fromSecsSinceEpoch(utc, Qt::UTC).toLocalTime().offsetFromUtc();
    const qint64 secs = utc + local;
    // Rounds down, where plain division would round towards zero. For secs = -1 it gives -((1 +
    // 86399) / 86400) = -1, and the time of day becomes -1 + 86400 = 86399 seconds.
    const qint64 d = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    *day = timeOnly ? 0 : d + epochDay;
    *nanosOfDay = (secs - d * 86400) * 1000000000LL + sub;
}

// The range of an integer field's values.
bool integerRange(FieldType t, qint64 *lo, qint64 *hi)
{
    switch (t) {
    case FieldType::TinyInt: *lo = -128; *hi = 127; return true;
    case FieldType::SmallInt: *lo = -32768; *hi = 32767; return true;
    case FieldType::Integer: *lo = -2147483648LL; *hi = 2147483647LL; return true;
    case FieldType::UnsignedTinyInt: *lo = 0; *hi = 255; return true;
    case FieldType::UnsignedSmallInt: *lo = 0; *hi = 65535; return true;
    case FieldType::UnsignedInt: *lo = 0; *hi = 4294967295LL; return true;
    // hi stops at the top of qint64 because values are compared as qint64; setCell takes the
    // larger ones by a separate path.
    case FieldType::UnsignedBigInt: *lo = 0; *hi = std::numeric_limits<qint64>::max(); return true;
    default: *lo = std::numeric_limits<qint64>::min(); *hi = std::numeric_limits<qint64>::max(); return true;
    }
}

}  // namespace

// Other text counts as false without an error. A Boolean cell goes through setCell instead, which
// takes the same spellings for true but refuses unknown ones.
bool isTrue(const char *v)
{
    return std::strcmp(v, "true") == 0 || std::strcmp(v, "True") == 0 || std::strcmp(v, "1") == 0
        || std::strcmp(v, "-1") == 0 || std::strcmp(v, "TRUE") == 0;
}

bool mapType(const char *dt, const char *dbtype, FieldType *out)
{
    // The first match wins, so rows with a certain dbtype stand before the row that takes any. A
    // string with "str" becomes String, with another dbtype or none WString; with the general row
    // first, String would not be reached.
    static const TypeMapping table[] = {
        {"string", "str", FieldType::String},
        {"string", nullptr, FieldType::WString},
        {"number", "currency", FieldType::Currency},
        {"number", "decimal", FieldType::Decimal},
        {"number", "numeric", FieldType::Numeric},
        {"number", "varnumeric", FieldType::Numeric},
        {"number", "", FieldType::Numeric},  // number without rs:dbtype
        {"fixed.14.4", nullptr, FieldType::Currency},
        {"int", nullptr, FieldType::Integer},
        {"i4", nullptr, FieldType::Integer},
        {"i1", nullptr, FieldType::TinyInt},
        {"i2", nullptr, FieldType::SmallInt},
        {"i8", nullptr, FieldType::BigInt},
        {"ui1", nullptr, FieldType::UnsignedTinyInt},
        {"ui2", nullptr, FieldType::UnsignedSmallInt},
        {"ui4", nullptr, FieldType::UnsignedInt},
        {"ui8", nullptr, FieldType::UnsignedBigInt},
        {"float", nullptr, FieldType::Double},
        {"r8", nullptr, FieldType::Double},
        {"r4", nullptr, FieldType::Single},
        {"boolean", nullptr, FieldType::Boolean},
        {"dateTime", "timestamp", FieldType::TimeStamp},
        {"dateTime", "filetime", FieldType::FileTime},
        {"dateTime", nullptr, FieldType::DateTime},
        {"dateTime.tz", nullptr, FieldType::DateTime},
        {"date", nullptr, FieldType::Date},
        {"time", nullptr, FieldType::Time},
        {"time.tz", nullptr, FieldType::Time},
        {"uuid", nullptr, FieldType::Guid},
        {"bin.hex", nullptr, FieldType::Binary},
        {"char", nullptr, FieldType::WString},
    };
    for (const TypeMapping &m : table) {
        if (std::strcmp(m.dt, dt) != 0)
            continue;
        if (m.dbtype && !*m.dbtype) {
            // Only a number without rs:dbtype; an unknown rs:dbtype of a
            // number is an unknown type.
            if (dbtype)
                continue;
        } else if (m.dbtype && (!dbtype || std::strcmp(m.dbtype, dbtype) != 0)) {
            continue;
        }
        *out = m.type;
        return true;
    }
    // *out is left as it was for an unknown type.
    return false;
}

// Gives def unless the whole text is a decimal int: for empty text, for 12x and for a number that
// overflows.
int toInt(const char *s, int def)
{
    int v = def;
    const char *e = s + std::strlen(s);
    const auto r = std::from_chars(s, e, v);
    return (r.ec == std::errc() && r.ptr == e) ? v : def;
}

Cell setCell(RowStore &st, quint32 r, int f, FieldType type, const char *v, size_t n)
{
    const std::string_view sv(v, n);
    switch (type) {
    case FieldType::Guid:
        // Guid and Binary are only checked for their form and then fall through, to be stored the
        // way strings are.
        if (!isGuidText(v, n))
            return Cell::Invalid;
        [[fallthrough]];
    case FieldType::Binary:
        if (type == FieldType::Binary && !isHexText(v, n))
            return Cell::Invalid;
        [[fallthrough]];
    case FieldType::Empty:
    case FieldType::String:
    case FieldType::WString:
        if (st.cols[size_t(f)].storage != Column::Storage::Text) {
            // The check has to come first, because QString::fromUtf8 replaces bad bytes without
            // reporting them.
            if (!validUtf8(v, n))
                return Cell::NotUtf8;
            st.setVariant(r, f, Variant(QString::fromUtf8(v, qsizetype(n))));
            return Cell::Ok;
        }
        if (st.setTextUtf8(r, f, v, n))
            return Cell::Ok;
        // Tells the two reasons for the refusal apart: bad bytes are an error, a full arena is
        // not.
        if (!validUtf8(v, n))
            return Cell::NotUtf8;
        st.setVariant(r, f, Variant(QString::fromUtf8(v, qsizetype(n))));  // arena full: kept as Variant
        return Cell::Ok;
    case FieldType::Boolean:
        if (isIn(sv, {"True", "true", "TRUE", "1", "-1"})) {
            st.setNum(r, f, 1);
            return Cell::Ok;
        }
        if (isIn(sv, {"False", "false", "FALSE", "0"})) {
            st.setNum(r, f, 0);
            return Cell::Ok;
        }
        return Cell::Invalid;
    case FieldType::TinyInt:
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::BigInt:
    case FieldType::UnsignedTinyInt:
    case FieldType::UnsignedSmallInt:
    case FieldType::UnsignedInt:
    case FieldType::UnsignedBigInt: {
        qint64 i = 0;
        qint64 lo = 0, hi = 0;
        integerRange(type, &lo, &hi);
        if (parseInt(v, n, &i)) {
            if (i < lo || i > hi)
                return Cell::OutOfRange;
            // A ui8 column that took a value beyond qint64 keeps
            // Variants from then on; its later values go there too.
            if (st.cols[size_t(f)].storage != Column::Storage::Num)
                st.setVariant(r, f, Variant(i));
            else
                st.setNum(r, f, quint64(i));
            return Cell::Ok;
        }
        // Digits beyond 64 bits, or an unsigned 64-bit value beyond
        // qint64 (kept exactly as decimal).
        const char *d = v + (n > 0 && (*v == '+' || *v == '-') ? 1 : 0);
        const size_t dn = size_t(v + n - d);
        // parseInt has failed, and this finds out why. Digits alone after an optional sign mean a
        // number too large; the rest, empty text included, is Invalid.
        if (dn == 0 || std::find_if(d, d + dn, [](char c) { return c < '0' || c > '9'; }) != d + dn)
            return Cell::Invalid;
        quint64 u = 0;
        // For ui8, 18446744073709551615 is kept and 18446744073709551616 overflows to OutOfRange.
        // A minus makes from_chars fail for an unsigned type, so large negative numbers end there
        // too.
        const auto res = std::from_chars(v, v + n, u);
        if (type == FieldType::UnsignedBigInt && res.ec == std::errc() && res.ptr == v + n) {
            st.setVariant(r, f, Variant::fromDecimalText(QString::fromLatin1(v, qsizetype(n))));
            return Cell::Ok;
        }
        return Cell::OutOfRange;
    }
    case FieldType::Single:
    case FieldType::Double: {
        double d = 0;
        if (!parseDouble(v, n, &d))
            return Cell::Invalid;
        // A finite value beyond a float's range would come back as an
        // infinity the file never held.
        if (type == FieldType::Single && std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
            return Cell::BeyondRange;
        // A Single is stored as the bits of a double as well, so a reader of the cell has to take
        // it back as one.
        st.setNum(r, f, RowStore::bitsOf(d));
        return Cell::Ok;
    }
    case FieldType::Currency: {
        qint64 units = 0;
        // A currency that is too large is Invalid as well, since parseCurrency does not say why it
        // refused.
        if (!parseCurrency(v, n, &units))
            return Cell::Invalid;
        st.setNum(r, f, quint64(units));
        return Cell::Ok;
    }
    case FieldType::Decimal:
    case FieldType::Numeric: {
        // fromLatin1 turns each byte into one character, so no UTF-8 check is needed. Text that is
        // no number shows by a kind other than Decimal.
        const Variant d = Variant::fromDecimalText(QString::fromLatin1(v, qsizetype(n)));
        if (d.kind() != Variant::Kind::Decimal)
            return Cell::Invalid;
        // A text column gets the Decimal's own spelling, which need not be that of the file.
        if (st.cols[size_t(f)].storage == Column::Storage::Text)
            st.setText(r, f, d.toString());
        else
            st.setVariant(r, f, d);
        return Cell::Ok;
    }
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp:
    case FieldType::FileTime: {
        qint64 day = 0, nanos = 0;
        int zone = 0;
        bool zoned = false;
        // Only a Time field may come without a date; its day is then 0.
        if (!parseDateTime(v, n, type == FieldType::Time, &day, &nanos, &zone, &zoned))
            return Cell::Invalid;
        // Without a zone the year needs no test: it was read as four digits, and QDate has no year
        // 0.
        if (zoned) {
            zonedToLocal(&day, &nanos, zone, type == FieldType::Time);
            // Where the zone moves a value past 9999-12-31 or before
            // 0001-01-01, no date (and no file) can hold it.
            const int year = QDate::fromJulianDay(day + kJulianOf18991230).year();
            if (year < 1 || year > 9999)
                return Cell::BeyondRange;
        }
        const double days = oleDays(day, nanos);
        st.setNum(r, f, RowStore::bitsOf(days));
        // What the double does not resolve is kept beside it, so that
        // the value is written back with the digits it was read with.
        qint64 backDay = 0, backNanos = 0;
        splitDays(days, &backDay, &backNanos);
        // The days count too, because the double may fall on the other side of midnight. If nanos
        // is 0 and the split gives the day before with 86399999999900, extra is 86400000000000 -
        // 86399999999900 = 100.
        const qint64 extra = (day - backDay) * 86400000000000LL + (nanos - backNanos);
        // Less than a second either way, so the value fits a qint32, which holds about 2.1 seconds
        // in nanoseconds.
        if (extra != 0 && extra > -1000000000 && extra < 1000000000)
            st.setExtraNanos(r, f, qint32(extra));
        return Cell::Ok;
    }
    }
    // Reached by a FieldType without a case above.
    return Cell::Invalid;
}

QString cellError(Cell cell, FieldType t, const QString &where, const char *v, size_t n, bool utf8AsGiven)
{
    switch (cell) {
    case Cell::OutOfRange: {
        qint64 lo = 0, hi = 0;
        integerRange(t, &lo, &hi);
        // integerRange stops at qint64 for this type, but setCell keeps values up to 2^64 - 1, so
        // the message names that limit.
        const QString top = t == FieldType::UnsignedBigInt ? QStringLiteral("18446744073709551615") : QString::number(hi);
        return QStringLiteral("%1: %2 is out of the range of %3 (%4 to %5)")
            .arg(where, shortText(v, n), QString::fromLatin1(fieldTypeName(t)), QString::number(lo), top);
    }
    // Comes from Single and from zoned dates, for which integerRange has no limits to print.
    case Cell::BeyondRange:
        return QStringLiteral("%1: \"%2\" is out of the range of %3")
            .arg(where, shortText(v, n), QString::fromLatin1(fieldTypeName(t)));
    case Cell::NotUtf8:
        // The value is not quoted in either message, as its bytes cannot be decoded.
        if (utf8AsGiven)
            return QStringLiteral("%1: the text is not UTF-8, and the file declares no other encoding").arg(where);
        return QStringLiteral("%1: the text is not valid Unicode").arg(where);
    default:
        return QStringLiteral("%1: \"%2\" is not a valid %3 value").arg(where, shortText(v, n), QString::fromLatin1(fieldTypeName(t)));
    }
}

}  // namespace kt::rowset::detail
