#include "platform/core/Variant.h"

#include <QDate>
#include <QHashFunctions>
#include <QRegularExpression>
#include <QTime>

#include <charconv>
#include <cmath>
#include <limits>

namespace kt {

namespace {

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
    while (intPart.size() > 1 && intPart[0] == QLatin1Char('0'))
        intPart.remove(0, 1);
    if (intPart.isEmpty())
        intPart = QStringLiteral("0");
    while (!fracPart.isEmpty() && fracPart.back() == QLatin1Char('0'))
        fracPart.chop(1);
    QString out = intPart;
    if (!fracPart.isEmpty())
        out += QLatin1Char('.') + fracPart;
    if (negative && out != QLatin1String("0"))
        out.prepend(QLatin1Char('-'));
    *ok = true;
    return out;
}

QString formatDouble(double d)
{
    if (std::isnan(d) || std::isinf(d))
        return QString::number(d);
    // The shortest text that reads back as the same double, in plain
    // decimal (never in exponent form, also for 1e-20 or 1e300).
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec != std::errc())
        return QString::number(d, 'g', 17);
    return QString::fromLatin1(buf, qsizetype(r.ptr - buf));
}

QString formatCurrency(qint64 units)
{
    const bool neg = units < 0;
    const quint64 a = neg ? quint64(-(units + 1)) + 1 : quint64(units);
    QString s = QString::number(a / 10000);
    quint64 frac = a % 10000;
    if (frac) {
        QString f = QString::number(frac).rightJustified(4, QLatin1Char('0'));
        while (f.endsWith(QLatin1Char('0')))
            f.chop(1);
        s += QLatin1Char('.') + f;
    }
    return neg ? QLatin1Char('-') + s : s;
}

constexpr qint64 kJulianOf18991230 = 2415019;  // QDate(1899,12,30).toJulianDay()

}  // namespace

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

Variant Variant::fromCurrency(double value)
{
    return fromCurrencyUnits(Variant(value).currencyUnits());
}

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
        const qint64 i = s.toLongLong(&ok);
        if (ok)
            return i;
        [[fallthrough]];
    }
    default: {
        const double d = toDouble();
        if (std::isnan(d))
            return 0;
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return qint64(std::llround(d));
    }
    }
}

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

QString Variant::formatDateTime(double days)
{
    // Split into whole days and a time of day, rounding to the second so
    // that 0.99999999 of a day is not shown as 23:59:59 of the day before.
    qint64 totalSeconds = qint64(std::llround(days * 86400.0));
    qint64 wholeDays = totalSeconds / 86400;
    qint64 secs = totalSeconds % 86400;
    if (secs < 0) {
        // Before 1899-12-30 the fraction still counts forward within the day.
        secs = -secs;
    }
    const QDate date = QDate::fromJulianDay(kJulianOf18991230 + wholeDays);
    QString s = date.toString(QStringLiteral("yyyy-MM-dd"));
    if (secs != 0)
        s += QLatin1Char(' ') + QTime(0, 0).addSecs(int(secs)).toString(QStringLiteral("hh:mm:ss"));
    return s;
}

bool Variant::parseDateTime(const QString &text, double *days)
{
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[T ](\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d+))?)?)?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!d.isValid())
        return false;
    double value = double(d.toJulianDay() - kJulianOf18991230);
    if (m.capturedLength(4)) {
        const int h = m.captured(4).toInt(), mi = m.captured(5).toInt();
        const int s = m.capturedLength(6) ? m.captured(6).toInt() : 0;
        if (h > 23 || mi > 59 || s > 59)
            return false;
        double frac = (h * 3600 + mi * 60 + s) / 86400.0;
        if (m.capturedLength(7))
            frac += QStringLiteral("0.%1").arg(m.captured(7)).toDouble() / 86400.0;
        value += value < 0 ? -frac : frac;
    }
    *days = value;
    return true;
}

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
                return std::get<Decimal>(m_v).text == std::get<Decimal>(o.m_v).text;
            default:
                break;
            }
        }
        if ((a == Kind::Integer && b == Kind::Currency) || (a == Kind::Currency && b == Kind::Integer)) {
            // Exact, without scaling the integer (which could overflow).
            const qint64 i = a == Kind::Integer ? std::get<qint64>(m_v) : std::get<qint64>(o.m_v);
            const qint64 units = a == Kind::Currency ? std::get<Currency>(m_v).units : std::get<Currency>(o.m_v).units;
            return units % 10000 == 0 && units / 10000 == i;
        }
        return toDouble() == o.toDouble();
    }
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
        for (const Variant &e : v.elements())
            h = kt::qHash(e, h) * 31 + 7;
        return h;
    }
    }
    return seed;
}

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
        for (qsizetype i = 0; i < n; ++i)
            if (int c = compare(x[i], y[i], cs))
                return c;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    }
}

const char *Variant::kindName() const
{
    static const char *const names[] = {"Empty", "Null", "Boolean", "Integer", "Double",
                                        "Currency", "Decimal", "String", "DateTime", "Array"};
    return names[int(kind())];
}

}  // namespace kt
