/*
 * Holds the rules by which a rowset's fields and values become XML: type names and sizes,
 * attribute names, the text of dates, currency and doubles, and the schema entry of a field.
 * xmlNames is run once over all the fields, and its result serves both the row attributes and
 * fieldSchema, so the two agree. Date values pass through splitDays, which tests each candidate
 * time with oleDays, before formatDateTime prints them. The number and date formatters write into
 * the caller's buffer and return the count of characters.
 */
#include "platform/data/RowsetFormat.h"

#include "platform/core/Variant.h"

#include <QDate>
#include <QSet>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

namespace kt::rowset::detail {

// A size of 0 means that the type has no length of its own, so it comes from the field or its
// values; a null second entry leaves out rs:dbtype.
TypeOut typeOut(FieldType t)
{
    switch (t) {
    case FieldType::Empty: return {"string", nullptr, 0, false};
    case FieldType::Boolean: return {"boolean", nullptr, 2, true};
    case FieldType::TinyInt: return {"i1", nullptr, 1, true};
    case FieldType::SmallInt: return {"i2", nullptr, 2, true};
    case FieldType::Integer: return {"int", nullptr, 4, true};
    case FieldType::BigInt: return {"i8", nullptr, 8, true};
    case FieldType::UnsignedTinyInt: return {"ui1", nullptr, 1, true};
    case FieldType::UnsignedSmallInt: return {"ui2", nullptr, 2, true};
    case FieldType::UnsignedInt: return {"ui4", nullptr, 4, true};
    case FieldType::UnsignedBigInt: return {"ui8", nullptr, 8, true};
    case FieldType::Single: return {"r4", nullptr, 4, true};
    case FieldType::Double: return {"float", nullptr, 8, true};
    case FieldType::Currency: return {"number", "currency", 8, true};
    case FieldType::Decimal: return {"number", "decimal", 19, true};
    case FieldType::Numeric: return {"number", "numeric", 19, true};
    case FieldType::String: return {"string", "str", 0, false};
    case FieldType::WString: return {"string", nullptr, 0, false};
    case FieldType::Date: return {"date", nullptr, 6, true};
    case FieldType::Time: return {"time", nullptr, 6, true};
    case FieldType::DateTime: return {"dateTime", "variantdate", 16, true};
    case FieldType::Guid: return {"uuid", nullptr, 16, true};
    case FieldType::Binary: return {"bin.hex", nullptr, 0, false};
    case FieldType::TimeStamp: return {"dateTime", "timestamp", 16, true};
    case FieldType::FileTime: return {"dateTime", "filetime", 8, true};
    }
    return {"string", nullptr, 0, false};
}

// Accepts ASCII letters, digits and underscore only, with no digit in front. Names starting with
// "xml" in any case are refused because XML reserves them.
bool plainName(const QString &n)
{
    if (n.isEmpty() || n.startsWith(QLatin1String("xml"), Qt::CaseInsensitive))
        return false;
    for (qsizetype i = 0; i < n.size(); ++i) {
        const char16_t c = n[i].unicode();
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!(letter || (digit && i > 0)))
            return false;
    }
    return true;
}

std::vector<std::string> xmlNames(const QList<FieldInfo> &fields)
{
    const qsizetype nf = fields.size();
    std::vector<std::string> names(static_cast<size_t>(nf));
    QSet<QString> used;
    // All usable names are collected before any is generated, so that a generated one cannot
    // collide with a later field: for "Unit Price" followed by "C1", the first becomes c2.
    for (const FieldInfo &f : fields)
        if (plainName(f.name))
            used.insert(f.name.toLower());
    // Two fields of one name (a join's "ID" and "ID"): the first keeps it,
    // the others get generated names, since an element cannot carry one
    // attribute twice.
    QSet<QString> taken;
    int gen = 1;
    for (qsizetype i = 0; i < nf; ++i) {
        const QString &n = fields[i].name;
        // This test is case-sensitive, as XML attribute names are: "ID" and "id" both keep their
        // names, while a second "ID" gets a generated one.
        if (plainName(n) && !taken.contains(n)) {
            taken.insert(n);
            names[size_t(i)] = n.toStdString();
            continue;
        }
        QString c;
        do
            c = QStringLiteral("c%1").arg(gen++);
        while (used.contains(c));
        used.insert(c);
        names[size_t(i)] = c.toStdString();
    }
    return names;
}

bool sizeFromValues(const FieldInfo &f)
{
    return f.definedSize <= 0 && typeOut(f.type).size <= 0;
}

// The time of day always counts away from zero, as in OLE dates: day -1 with six hours is -1.25,
// not -0.75.
double oleDays(qint64 day, qint64 nanosOfDay)
{
    const double t = (double(nanosOfDay / 1000000000LL) + double(nanosOfDay % 1000000000LL) / 1e9) / 86400.0;
    const double whole = double(day);
    double v = day < 0 ? whole - t : whole + t;
    // Far from zero a double cannot resolve the last nanosecond of a day: day 40000 at
    // 23:59:59.999999999 would round to 40001. The neighbouring double towards the day is taken
    // instead, so the date stays the same.
    if (nanosOfDay > 0 && std::fabs(v) >= std::fabs(whole) + 1)
        v = std::nextafter(day < 0 ? whole - 1 : whole + 1, whole);
    return v;
}

namespace {

constexpr qint64 kNanosPerDay = 86400LL * 1000000000LL;

// The day and the time of day in nanoseconds that days holds, with the
// fewest fraction digits (none, 3, 6 or 9) that read back as the very
// same double. A whole second also takes a value
// one step of the double off it, which arithmetic elsewhere leaves.
}  // namespace

void splitDays(double days, qint64 *date, qint64 *nanos)
{
    *date = 0;
    *nanos = 0;
    // NaN and the infinities come out as day 0 at midnight.
    if (!std::isfinite(days) || std::fabs(days) > 1e7) {
        *date = std::isfinite(days) ? qint64(days) : 0;
        return;
    }
    // Truncation towards zero matches the sign rule of oleDays: -1.25 gives day -1 and a quarter
    // of a day, 06:00.
    const double whole = std::trunc(days);
    const double exact = std::fabs(days - whole) * 86400e9;
    const qint64 units[] = {1000000000, 1000000, 1000, 1};
    // Goes from whole seconds down to nanoseconds and stops at the first rounding that oleDays
    // turns back into the same double. The nanosecond step is accepted without that match, so the
    // loop always ends with a result.
    for (qint64 unit : units) {
        qint64 n = std::llround(exact / double(unit)) * unit;
        if (n >= kNanosPerDay)
            n = kNanosPerDay - unit;  // the last step of the day: a value never moves to the next one here
        if (oleDays(qint64(whole), n) == days || unit == 1) {
            *date = qint64(whole);
            *nanos = n;
            return;
        }
    }
}

size_t formatDateTime(double days, FieldType t, char *out, size_t cap, qint32 extraNanos)
{
    // As many fraction digits as the value needs to read back the same
    // (ADO writes whole seconds for a variantdate, nine digits for a
    // timestamp with a fraction). A date field that holds a time, and a
    // time field that holds a date, are written with both, so that what
    // was read comes back.
    const bool nine = t == FieldType::TimeStamp || t == FieldType::FileTime;
    // For example, -1.25 in a DateTime field is written as 1899-12-29T06:00:00.
    qint64 date = 0, nanos = 0;
    splitDays(days, &date, &nanos);
    // The reader keeps only what stays within the day; anything else is
    // not of this value and is left out.
    if (nanos + extraNanos >= 0 && nanos + extraNanos < kNanosPerDay)
        nanos += extraNanos;
    const QDate d = QDate::fromJulianDay(kJulianOf18991230 + date);
    const qint64 secs = nanos / 1000000000LL;
    const int h = int(secs / 3600), mi = int(secs / 60 % 60), s = int(secs % 60);
    const qint64 fraction = nanos % 1000000000LL;
    // Half a second is ".500" in a DateTime field but ".500000000" in a TimeStamp or FileTime
    // field. Other types get three or six digits only where nothing is lost; 1500 nanoseconds need
    // all nine. With no fraction the string stays empty.
    char frac[16] = {};
    if (fraction && (nine || fraction % 1000 != 0))
        std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(fraction));
    else if (fraction && fraction % 1000000 == 0)
        std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(fraction / 1000000));
    else if (fraction)
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(fraction / 1000));
    int n = 0;
    // The short forms apply only when the part they drop is zero: a Date at noon falls through to
    // the full form with its time.
    if (t == FieldType::Time && date == 0)
        n = std::snprintf(out, cap, "%02d:%02d:%02d%s", h, mi, s, frac);
    else if (t == FieldType::Date && nanos == 0)
        n = std::snprintf(out, cap, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    else
        n = std::snprintf(out, cap, "%04d-%02d-%02dT%02d:%02d:%02d%s", d.year(), d.month(), d.day(), h, mi, s, frac);
    // snprintf returns the length it wanted, which may exceed the buffer, so the count is cut to
    // what was stored. cap must be at least 1.
    return n < 0 ? 0 : std::min(size_t(n), cap - 1);
}

size_t formatCurrencyUnits(qint64 units, char *out)
{
    const bool neg = units < 0;
    // The smallest qint64 has no positive counterpart, so 1 is added before negating and again
    // once the value is unsigned.
    const quint64 a = neg ? quint64(-(units + 1)) + 1 : quint64(units);
    char *p = out;
    if (neg)
        *p++ = '-';
    p = std::to_chars(p, p + 24, a / 10000).ptr;
    // Units are ten-thousandths: -12345 gives "-1.2345", and 20000 gives "2" without a point.
    const unsigned frac = unsigned(a % 10000);
    if (frac) {
        *p++ = '.';
        const char f[4] = {char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10),
                           char('0' + frac % 10)};
        // Drops trailing zeros: a fraction of 500 is "0500" and leaves ".05". The loop stops
        // inside the array because frac is not zero here.
        int k = 4;
        while (f[k - 1] == '0')
            --k;
        std::memcpy(p, f, size_t(k));
        p += k;
    }
    return size_t(p - out);
}

// Writes the shortest digits that read back as the same double, without a terminating NUL.
// Infinities and NaN get the spellings of XML Schema, which to_chars does not produce.
size_t formatDouble(double v, char *out)
{
    if (std::isinf(v)) {
        std::memcpy(out, v > 0 ? "INF" : "-INF", v > 0 ? 3 : 4);
        return v > 0 ? 3 : 4;
    }
    if (std::isnan(v)) {
        std::memcpy(out, "NaN", 3);
        return 3;
    }
    return size_t(std::to_chars(out, out + 31, v).ptr - out);
}

// A field whose updatability is unknown counts as updatable here.
bool anyUpdatable(const QList<FieldInfo> &fields)
{
    for (const FieldInfo &f : fields)
        if (f.attributes & (FieldAttr::Updatable | FieldAttr::UnknownUpdatable))
            return true;
    return false;
}

FieldSchema fieldSchema(const FieldInfo &f, int index, const std::string &xmlName, qsizetype maxLength, bool asText)
{
    FieldSchema s;
    // With asText the column is declared as a plain string, whatever its field type, and loses
    // that type's fixed size.
    const TypeOut to = asText ? TypeOut{"string", nullptr, 0, false} : typeOut(f.type);
    auto &at = s.attributeType;
    at.push_back({"name", xmlName});
    // The original name is added only where xmlNames had to replace it, so that a reader can
    // restore it.
    if (xmlName != f.name.toStdString())
        at.push_back({"rs:name", f.name.toStdString()});
    // Ordinals in the schema start at 1, while index starts at 0.
    at.push_back({"rs:number", std::to_string(index + 1)});
    const struct {
        unsigned bit;
        const char *name;
    } flags[] = {{FieldAttr::IsNullable, "rs:nullable"},  {FieldAttr::Updatable, "rs:write"},
                 {FieldAttr::UnknownUpdatable, "rs:writeunknown"}, {FieldAttr::KeyColumn, "rs:keycolumn"},
                 {FieldAttr::Hidden, "rs:hidden"},       {FieldAttr::RowID, "rs:rowid"},
                 {FieldAttr::RowVersion, "rs:rowver"},   {FieldAttr::MayDefer, "rs:maydefer"}};
    // Attributes are written in the order of the table, and a flag that is not set is left out
    // rather than written as false.
    for (const auto &fl : flags)
        if (f.attributes & fl.bit)
            at.push_back({fl.name, "true"});
    auto &dt = s.datatype;
    dt.push_back({"dt:type", to.dt});
    if (to.dbtype)
        dt.push_back({"rs:dbtype", to.dbtype});
    // The field's own size wins, then the type's, then the longest value: a WString without a
    // defined size whose longest text has 12 units gets 12, and one with no values gets 1.
    int size = f.definedSize > 0 ? f.definedSize : to.size;
    if (size <= 0)
        size = int(std::clamp<qsizetype>(maxLength, 1, std::numeric_limits<int>::max()));
    dt.push_back({"dt:maxLength", std::to_string(size)});
    dt.push_back({"rs:precision", std::to_string(f.precision)});
    // These types carry their scale even when it is 0; others only when it is positive.
    if (isBcdType(f.type) || f.type == FieldType::TimeStamp || f.type == FieldType::FileTime || f.numericScale > 0)
        dt.push_back({"rs:scale", std::to_string(f.numericScale)});
    if (f.attributes & FieldAttr::Fixed)
        dt.push_back({"rs:fixedlength", "true"});
    if (f.attributes & FieldAttr::Long)
        dt.push_back({"rs:long", "true"});
    // Unlike the flags above, this one is written either way.
    dt.push_back({"rs:maybenull", (f.attributes & FieldAttr::MayBeNull) ? "true" : "false"});
    return s;
}

}  // namespace kt::rowset::detail
