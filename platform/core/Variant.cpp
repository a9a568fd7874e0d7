#include "platform/core/Variant.h"

#include <QDate>
#include <QHashFunctions>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kt {

namespace {

// A single static list, so that elements() can return a reference that stays valid for a value
// that is no array.
const QList<Variant> &emptyList()
{
    static const QList<Variant> list;
    return list;
}

// Decimal text is kept canonical so that equal values have equal text:
// optional "-", integer digits without leading zeros ("0" when none),
// optional "." and fraction digits without trailing zeros.
QString canonicalDecimal(const QString &text, bool *ok)
{
    *ok = false;
    QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    bool negative = false;
    int i = 0;
    if (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('+')) {
        negative = t[0] == QLatin1Char('-');
        i = 1;
    }
    QString intPart, fracPart;
    bool seenPoint = false, seenDigit = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        // isDigit also accepts digits of other scripts; the bound of 128 keeps the text to ASCII.
        // Exponents, group separators and a second point end in the failing return below.
        if (c.isDigit() && c.unicode() < 128) {
            seenDigit = true;
            (seenPoint ? fracPart : intPart).append(c);
        } else if (c == QLatin1Char('.') && !seenPoint) {
            seenPoint = true;
        } else {
            return {};
        }
    }
    if (!seenDigit)
        return {};
    // Leaves one digit standing, so "+007.50" becomes "7.5" and "000" becomes "0".
    while (intPart.size() > 1 && intPart[0] == QLatin1Char('0'))
        intPart.remove(0, 1);
    if (intPart.isEmpty())
        intPart = QStringLiteral("0");
    while (!fracPart.isEmpty() && fracPart.back() == QLatin1Char('0'))
        fracPart.chop(1);
    QString out = intPart;
    if (!fracPart.isEmpty())
        out += QLatin1Char('.') + fracPart;
    // Runs after the zeros are stripped, so "-0.00" has already become "0" and loses its sign;
    // otherwise zero would have two texts and the text comparison in operator== would tell them
    // apart.
    if (negative && out != QLatin1String("0"))
        out.prepend(QLatin1Char('-'));
    *ok = true;
    return out;
}

QString formatDouble(double d)
{
    if (std::isnan(d) || std::isinf(d))
        return QString::number(d);
    // The shortest text that reads back as the same double: plain decimal
    // for everyday magnitudes, otherwise the shortest digits with an
    // exponent ("1.7976931348623157E+308", "1E-20").
    char buf[64];
    // The scientific form is made first because it yields the decimal exponent that chooses the
    // final form.
    const auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    if (sci.ec != std::errc())
        return QString::number(d, 'g', 17);
    const char *e = std::find(buf, sci.ptr, 'e');
    int exp = 0;
    // from_chars accepts a minus sign but no plus sign, so the plus in "1e+21" has to be skipped.
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), sci.ptr, exp);
    // 0.000001 has exponent -6 and prints as plain decimal; 0.0000001 has -7 and prints as "1E-7".
    if (exp >= -6 && exp < 21) {  // the bounds JavaScript's number text uses
        char fixed[64];
        const auto r = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed);
        if (r.ec == std::errc())
            return QString::fromLatin1(fixed, qsizetype(r.ptr - fixed));
    }
    QString out = QString::fromLatin1(buf, qsizetype(e - buf));
    out += exp < 0 ? QLatin1String("E-") : QLatin1String("E+");
    out += QString::number(std::abs(exp));
    return out;
}

// A plain decimal text taken apart: sign, integer digits without leading
// zeros, fraction digits without trailing zeros.
struct DecimalParts {
    bool ok = false;
    bool negative = false;
    // Views into the caller's text, which must outlive this struct.
    QStringView whole, fraction;
};

// Works on views and allocates nothing. "-007.50" gives negative, whole "7" and fraction "5";
// "0.0" is valid with both parts empty. On failure ok stays false and the parts are not filled.
DecimalParts decimalParts(QStringView t)
{
    DecimalParts p;
    t = t.trimmed();
    if (!t.isEmpty() && (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('+'))) {
        p.negative = t[0] == QLatin1Char('-');
        t = t.mid(1);
    }
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    QStringView w = dot < 0 ? t : t.left(dot), f = dot < 0 ? QStringView() : t.mid(dot + 1);
    // Rejects empty text, a bare sign and a lone point, while "5." and ".5" pass.
    if (w.isEmpty() && f.isEmpty())
        return p;
    for (QStringView part : {w, f})
        for (QChar c : part)
            if (c.unicode() < '0' || c.unicode() > '9')
                return p;
    while (!w.isEmpty() && w[0] == QLatin1Char('0'))
        w = w.mid(1);
    while (!f.isEmpty() && f.back() == QLatin1Char('0'))
        f.chop(1);
    p.ok = true;
    p.whole = w;
    p.fraction = f;
    if (w.isEmpty() && f.isEmpty())
        p.negative = false;  // -0 is 0
    return p;
}

// The kinds whose value can be compared without rounding; Double is left out, so a pair with a
// Double is compared as doubles.
bool isExactNumber(Variant::Kind k)
{
    return k == Variant::Kind::Integer || k == Variant::Kind::Currency || k == Variant::Kind::Decimal;
}

int exactCompare(const Variant &a, const Variant &b);

QString formatCurrency(qint64 units)
{
    const bool neg = units < 0;
    // Negating the smallest qint64 would overflow; adding 1 before the negation and again
    // afterwards in unsigned arithmetic gives its magnitude.
    const quint64 a = neg ? quint64(-(units + 1)) + 1 : quint64(units);
    QString s = QString::number(a / 10000);
    quint64 frac = a % 10000;
    if (frac) {
        // The padding keeps the zeros after the point: 10500 units leave 500, which becomes
        // "0500", then "05", and the result is "1.05".
        QString f = QString::number(frac).rightJustified(4, QLatin1Char('0'));
        while (f.endsWith(QLatin1Char('0')))
            f.chop(1);
        s += QLatin1Char('.') + f;
    }
    return neg ? QLatin1Char('-') + s : s;
}

constexpr qint64 kJulianOf18991230 = 2415019;  // QDate(1899,12,30).toJulianDay()

}  // namespace

// The elements go into a shared constant list, so copies of this Variant can share it and none can
// change it for another.
Variant::Variant(const QList<Variant> &elements)
    : m_v(std::make_shared<const QList<Variant>>(elements))
{
}

Variant Variant::null()
{
    Variant v;
    v.m_v = NullTag{};
    return v;
}

Variant Variant::fromCurrencyUnits(qint64 units)
{
    Variant v;
    v.m_v = Currency{units};
    return v;
}

// Rounds to the nearest 1/10000: 1.23456 becomes 12346 units. Values out of range are clamped by
// currencyUnits.
Variant Variant::fromCurrency(double value)
{
    return fromCurrencyUnits(Variant(value).currencyUnits());
}

// Text that is no plain decimal gives Null, not zero, so a caller can tell bad input from "0".
Variant Variant::fromDecimalText(const QString &text)
{
    bool ok = false;
    const QString c = canonicalDecimal(text, &ok);
    if (!ok)
        return null();
    Variant v;
    v.m_v = Decimal{c};
    return v;
}

Variant Variant::fromDateTime(double days)
{
    Variant v;
    v.m_v = DateTime{days};
    return v;
}

bool Variant::isNumeric() const
{
    switch (kind()) {
    case Kind::Integer:
    case Kind::Double:
    case Kind::Currency:
    case Kind::Decimal:
        return true;
    default:
        return false;
    }
}

bool Variant::toBool() const
{
    switch (kind()) {
    case Kind::Boolean:
        return std::get<bool>(m_v);
    case Kind::String: {
        const QString s = std::get<QString>(m_v).trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        return toDouble() != 0.0;
    }
    default:
        return toDouble() != 0.0;
    }
}

qint64 Variant::toInt() const
{
    switch (kind()) {
    case Kind::Integer:
        return std::get<qint64>(m_v);
    case Kind::Boolean:
        return std::get<bool>(m_v) ? -1 : 0;  // the database convention: True is -1
    case Kind::String: {
        bool ok = false;
        const QString s = std::get<QString>(m_v).trimmed();
        // Whole-number text is read as an integer first, because a double cannot hold every
        // integer beyond 2^53. Text such as "12.7" falls through to the double path and rounds to
        // 13.
        const qint64 i = s.toLongLong(&ok);
        if (ok)
            return i;
        [[fallthrough]];
    }
    default: {
        const double d = toDouble();
        if (std::isnan(d))
            return 0;
        // The bound lies a little below 2^63 (about 9.22e18), so llround never receives a value it
        // cannot represent. Anything beyond it is clamped to the end of the range.
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        return qint64(std::llround(d));
    }
    }
}

// Never fails: text that is no number, Empty, Null and arrays all give 0, so a caller that must
// tell these from a real zero has to look at the kind first.
double Variant::toDouble() const
{
    switch (kind()) {
    case Kind::Boolean:
        return std::get<bool>(m_v) ? -1.0 : 0.0;
    case Kind::Integer:
        return double(std::get<qint64>(m_v));
    case Kind::Double:
        return std::get<double>(m_v);
    case Kind::Currency:
        return double(std::get<Currency>(m_v).units) / 10000.0;
    case Kind::Decimal:
        return std::get<Decimal>(m_v).text.toDouble();
    case Kind::String: {
        bool ok = false;
        const double d = std::get<QString>(m_v).trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    case Kind::DateTime:
        return std::get<DateTime>(m_v).days;
    default:
        return 0.0;
    }
}

qint64 Variant::currencyUnits() const
{
    if (kind() == Kind::Currency)
        return std::get<Currency>(m_v).units;
    if (kind() == Kind::Integer) {
        qint64 units = 0;
        // The integer is scaled without a double to keep each digit; on overflow the sign picks
        // the end of the range.
        if (!__builtin_mul_overflow(std::get<qint64>(m_v), qint64(10000), &units))
            return units;
        return std::get<qint64>(m_v) < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    const double u = toDouble() * 10000.0;
    if (std::isnan(u))
        return 0;
    if (u >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (u <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(std::llround(u));
}

// Text is tried as a date first and as a number second: "1900-01-01" gives 2, and so does "2".
double Variant::dateTimeDays() const
{
    if (kind() == Kind::DateTime)
        return std::get<DateTime>(m_v).days;
    if (kind() == Kind::String) {
        double d = 0;
        if (parseDateTime(std::get<QString>(m_v), &d))
            return d;
    }
    return toDouble();
}

QString Variant::toString() const
{
    switch (kind()) {
    case Kind::Empty:
    case Kind::Null:
        return {};
    case Kind::Boolean:
        return std::get<bool>(m_v) ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Integer:
        return QString::number(std::get<qint64>(m_v));
    case Kind::Double:
        return formatDouble(std::get<double>(m_v));
    case Kind::Currency:
        return formatCurrency(std::get<Currency>(m_v).units);
    case Kind::Decimal:
        return std::get<Decimal>(m_v).text;
    case Kind::String:
        return std::get<QString>(m_v);
    case Kind::DateTime:
        return formatDateTime(std::get<DateTime>(m_v).days);
    // Elements are joined without quoting, and Null leaves an empty place. A comma inside an
    // element looks like a separator, so this text cannot stand in for the array as a key.
    case Kind::Array: {
        QStringList parts;
        for (const Variant &e : elements())
            parts << e.toString();
        return parts.join(QLatin1Char(','));
    }
    }
    return {};
}

const QList<Variant> &Variant::elements() const
{
    if (kind() == Kind::Array)
        return *std::get<Array>(m_v);
    return emptyList();
}

// The whole part is the day and the size of the fraction is the time, counted forward even before
// day 0: -1.25 is day -1 at 06:00, not 18:00 of the day before. unitMicros is the finest step
// wanted; the result may be coarser where the double is.
void Variant::splitDateTime(double days, qint64 *date, qint64 *micros, qint64 unitMicros)
{
    constexpr qint64 kDay = 86400000000LL;
    // Such values get no time part; NaN and infinity become day 0.
    if (!std::isfinite(days) || std::fabs(days) > 1e7) {
        *date = std::isfinite(days) ? qint64(days) : 0;
        *micros = 0;
        return;
    }
    const double whole = std::trunc(days);
    const double frac = std::fabs(days - whole);
    // Digits the double does not hold would be noise.
    const double a = std::fabs(days);
    // The gap to the next larger double, in microseconds. Near day 45000 it is about 0.63, so
    // microseconds are kept; from day 65536 it is about 1.26, and the unit rises to a millisecond.
    const double ulpMicros = (std::nextafter(a, 2 * a + 1) - a) * 86400e6;
    qint64 unit = std::max<qint64>(unitMicros, 1);
    if (unit < 1000 && ulpMicros >= 1.0)
        unit = 1000;
    if (unit < 1000000 && ulpMicros >= 1000.0)
        unit = 1000000;
    qint64 m = std::llround(frac * 86400e6 / double(unit)) * unit;
    qint64 d = qint64(whole);
    if (m >= kDay) {
        // The time rounds up to the next midnight: the next day, which
        // before 1899-12-30 is the one nearer to day 0.
        m -= kDay;
        d += 1;
    }
    *date = d;
    *micros = m;
}

QString Variant::formatDateTime(double days)
{
    qint64 date = 0, micros = 0;
    splitDateTime(days, &date, &micros, 1000);
    QString s;
    // Day 0 with a time prints as a time alone: 0.25 gives "06:00:00" and 1.25 gives "1899-12-31
    // 06:00:00". Exactly 0 still prints its date, so the text is never empty. A date at midnight
    // prints without a time.
    if (date != 0 || micros == 0)
        s = QDate::fromJulianDay(kJulianOf18991230 + date).toString(QStringLiteral("yyyy-MM-dd"));
    if (micros != 0) {
        const qint64 secs = micros / 1000000, ms = micros / 1000 % 1000;
        if (!s.isEmpty())
            s += QLatin1Char(' ');
        s += QStringLiteral("%1:%2:%3")
                 .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                 .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
                 .arg(secs % 60, 2, 10, QLatin1Char('0'));
        if (ms)
            s += QStringLiteral(".%1").arg(ms, 3, 10, QLatin1Char('0'));
    }
    return s;
}

// Accepts what formatDateTime writes, and also a "T" separator, single-digit months, days and
// hours, and missing seconds. On failure days is left untouched.
bool Variant::parseDateTime(const QString &text, double *days)
{
    // A date with an optional time, or a time alone.
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(?:(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[T ](\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?)?"
        "|()(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?)\\s*$"));
    const auto full = re.match(text);
    if (!full.hasMatch())
        return false;
    // Both alternatives as one set of captures: date 1-3, time 4-7.
    struct {
        QString c[8];
        QString captured(int i) const { return c[i]; }
        qsizetype capturedLength(int i) const { return c[i].size(); }
    } m;
    // The empty group 8 exists only in the time-only alternative. It captures no text, but its
    // start is -1 unless that alternative matched.
    const bool timeOnly = full.capturedStart(8) >= 0;
    for (int i = 1; i <= 3; ++i)
        m.c[i] = timeOnly ? QString() : full.captured(i);
    // In the time-only alternative the hour, minute, second and fraction are groups 9 to 12, hence
    // the shift by 5.
    for (int i = 4; i <= 7; ++i)
        m.c[i] = full.captured(timeOnly ? i + 5 : i);
    double value = 0;
    if (m.capturedLength(1)) {
        const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (!d.isValid())
            return false;
        value = double(d.toJulianDay() - kJulianOf18991230);
    }
    if (m.capturedLength(4)) {
        const int h = m.captured(4).toInt(), mi = m.captured(5).toInt();
        const int s = m.capturedLength(6) ? m.captured(6).toInt() : 0;
        if (h > 23 || mi > 59 || s > 59)
            return false;
        double secs = h * 3600 + mi * 60 + s;
        if (m.capturedLength(7))
            secs += QStringLiteral("0.%1").arg(m.captured(7)).toDouble();
        const double frac = secs / 86400.0;
        // Before day 0 the time is subtracted, matching splitDateTime: "1899-12-29 06:00" is day
        // -1 and gives -1.25.
        value += value < 0 ? -frac : frac;
    }
    *days = value;
    return true;
}

// Compares digit by digit, so length costs no precision. Text that is no decimal counts as 0. A
// negative zero has already lost its sign in decimalParts, so it equals zero here.
int Variant::compareDecimal(QStringView a, QStringView b)
{
    DecimalParts x = decimalParts(a), y = decimalParts(b);
    if (!x.ok)
        x = decimalParts(u"0");
    if (!y.ok)
        y = decimalParts(u"0");
    if (x.negative != y.negative)
        return x.negative ? -1 : 1;
    int c = 0;
    // Without leading zeros the longer whole part is the larger, so 9 sorts before 10; at equal
    // length text order is number order. Fractions compare as text from the left: "05" is below
    // "5", so 1.05 is below 1.5.
    if (x.whole.size() != y.whole.size())
        c = x.whole.size() < y.whole.size() ? -1 : 1;
    else if (int w = x.whole.compare(y.whole))
        c = w < 0 ? -1 : 1;
    else if (int f = x.fraction.compare(y.fraction))
        c = f < 0 ? -1 : 1;
    // Among negative numbers the larger magnitude is the smaller value.
    return x.negative ? -c : c;
}

namespace {

// Both arguments must satisfy isExactNumber. 128 bits are needed because a large qint64 times
// 10000 does not fit in 64.
int exactCompare(const Variant &a, const Variant &b)
{
    using K = Variant::Kind;
    const K ka = a.kind(), kb = b.kind();
    if (ka != K::Decimal && kb != K::Decimal) {
        // Integer and currency: scaled to 1/10000 in 128 bits.
        const __int128 x = ka == K::Currency ? __int128(a.currencyUnits()) : __int128(a.toInt()) * 10000;
        const __int128 y = kb == K::Currency ? __int128(b.currencyUnits()) : __int128(b.toInt()) * 10000;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return Variant::compareDecimal(a.toString(), b.toString());
}

}  // namespace

// Numbers are equal by value across kinds, so Integer 3 equals Currency 3. Boolean is not numeric
// here: True does not equal -1, although toInt gives -1 for it.
bool Variant::operator==(const Variant &o) const
{
    const Kind a = kind(), b = o.kind();
    if (isNumeric() && o.isNumeric()) {
        if (a == b) {
            switch (a) {
            case Kind::Integer:
                return std::get<qint64>(m_v) == std::get<qint64>(o.m_v);
            case Kind::Currency:
                return std::get<Currency>(m_v).units == std::get<Currency>(o.m_v).units;
            case Kind::Decimal:
                // Comparing text is enough because fromDecimalText stores canonical text, where
                // "1.50" and "1.5" are the same.
                return std::get<Decimal>(m_v).text == std::get<Decimal>(o.m_v).text;
            default:
                break;
            }
        }
        if ((a == Kind::Decimal || b == Kind::Decimal) && isExactNumber(a) && isExactNumber(b))
            return exactCompare(*this, o) == 0;
        if ((a == Kind::Integer && b == Kind::Currency) || (a == Kind::Currency && b == Kind::Integer)) {
            // Exact, without scaling the integer (which could overflow).
            const qint64 i = a == Kind::Integer ? std::get<qint64>(m_v) : std::get<qint64>(o.m_v);
            const qint64 units = a == Kind::Currency ? std::get<Currency>(m_v).units : std::get<Currency>(o.m_v).units;
            // 30000 units equal the integer 3; 30500 units leave a remainder and equal no integer.
            return units % 10000 == 0 && units / 10000 == i;
        }
        return toDouble() == o.toDouble();
    }
    // Past this point kinds must match: the text "1" is not the number 1, and Empty is not Null.
    if (a != b)
        return false;
    switch (a) {
    case Kind::Empty:
    case Kind::Null:
        return true;
    case Kind::Boolean:
        return std::get<bool>(m_v) == std::get<bool>(o.m_v);
    case Kind::String:
        return std::get<QString>(m_v) == std::get<QString>(o.m_v);
    case Kind::DateTime:
        return std::get<DateTime>(m_v).days == std::get<DateTime>(o.m_v).days;
    case Kind::Array: {
        const auto &x = elements(), &y = o.elements();
        if (x.size() != y.size())
            return false;
        // Elements follow the same rules, so an array holding Integer 1 equals one holding Double
        // 1.
        for (qsizetype i = 0; i < x.size(); ++i)
            if (x[i] != y[i])
                return false;
        return true;
    }
    default:
        return false;
    }
}

size_t qHash(const Variant &v, size_t seed) noexcept
{
    using K = Variant::Kind;
    // Qualified calls: the implicit Variant constructors would otherwise
    // make an unqualified qHash(int) call this function again.
    switch (v.kind()) {
    case K::Empty:
        return ::qHash(0x0e, seed);
    case K::Null:
        return ::qHash(0x0f, seed);
    case K::Boolean:
        return ::qHash(std::get<bool>(v.m_v) ? 0xb1 : 0xb0, seed);
    case K::Integer:
    case K::Double:
    case K::Currency:
    case K::Decimal: {
        // Equal numbers of different kinds must hash alike: hash integral
        // values as integers and others through their double.
        const double d = v.toDouble();
        // Integer 3, Double 3.0 and 30000 currency units all hash as the integer 3. The bound
        // keeps the cast to qint64 within range.
        if (d == std::floor(d) && std::fabs(d) < 9e18)
            return ::qHash(qint64(d), seed);
        return ::qHash(d, seed);
    }
    case K::String:
        return ::qHash(std::get<QString>(v.m_v), seed);
    case K::DateTime:
        return ::qHash(std::get<Variant::DateTime>(v.m_v).days, seed ^ 0xda7e);
    case K::Array: {
        size_t h = seed ^ 0xa77a;
        // Each element is hashed with the running hash as its seed, so the order of the elements
        // counts.
        for (const Variant &e : v.elements())
            h = kt::qHash(e, h) * 31 + 7;
        return h;
    }
    }
    return seed;
}

// Orders by rank first: Empty and Null, then numbers, Booleans and dates, then text, then arrays.
// Text is never read as a number, so "5" sorts after 10. A result of 0 does not imply operator==:
// Null against Empty, True against -1, or texts differing in case under a case-insensitive cs all
// give 0.
int Variant::compare(const Variant &a, const Variant &b, Qt::CaseSensitivity cs)
{
    auto rank = [](const Variant &v) {
        switch (v.kind()) {
        case Kind::Empty:
        case Kind::Null:
            return 0;
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Double:
        case Kind::Currency:
        case Kind::Decimal:
        case Kind::DateTime:
            return 1;
        case Kind::String:
            return 2;
        case Kind::Array:
            return 3;
        }
        return 4;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (ra) {
    case 0:
        return 0;
    case 1: {
        if (a.kind() == Kind::Integer && b.kind() == Kind::Integer) {
            const qint64 x = std::get<qint64>(a.m_v), y = std::get<qint64>(b.m_v);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if (isExactNumber(a.kind()) && isExactNumber(b.kind()))
            return exactCompare(a, b);
        // Reached when a Double, Boolean or DateTime takes part; a date counts as its number of
        // days and True as -1.
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
        const int c = QString::compare(std::get<QString>(a.m_v), std::get<QString>(b.m_v), cs);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: {
        const auto &x = a.elements(), &y = b.elements();
        const qsizetype n = std::min(x.size(), y.size());
        // The first differing element decides; if one array is the beginning of the other, the
        // shorter sorts first.
        for (qsizetype i = 0; i < n; ++i)
            if (int c = compare(x[i], y[i], cs))
                return c;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    }
}

const char *Variant::kindName() const
{
    // Indexed by the value of Kind, so the names must stay in the order of its enumerators, and a
    // new kind needs its entry here.
    static const char *const names[] = {"Empty", "Null", "Boolean", "Integer", "Double",
                                        "Currency", "Decimal", "String", "DateTime", "Array"};
    return names[int(kind())];
}

}  // namespace kt
