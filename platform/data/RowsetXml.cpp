#include "platform/data/RowsetXml.h"

#include "platform/data/RecordsetInternal.h"
#include "platform/data/RowsetFormat.h"
#include "platform/data/RowsetWriter.h"

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QHash>
#include <QSet>
#include <QString>

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <algorithm>
#include <set>
#include <unordered_map>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kt::rowset {

using namespace detail;

namespace {


// pugixml flags: escapes are decoded, but neither attribute whitespace
// conversion nor end-of-line normalisation runs, so tabs, line feeds and
// carriage returns written raw inside values stay as they are. DOCTYPE is
// parsed only to be refused. Text outside the root element is kept (as a
// fragment's), so that it can be refused: pugixml would drop it.
constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_doctype | pugi::parse_fragment;

bool isTrue(const char *v)
{
    return std::strcmp(v, "true") == 0 || std::strcmp(v, "True") == 0 || std::strcmp(v, "1") == 0
        || std::strcmp(v, "-1") == 0 || std::strcmp(v, "TRUE") == 0;
}

// ---------------------------------------------------------------------------
// Namespaces. Elements and attributes are matched by namespace URI and
// local name, as XML Namespaces defines it; the prefixes are the file's
// own. NsScope is the list of bindings in force, innermost last: entering
// an element adds its declarations, leaving it removes them. Costs: a
// lookup is linear in the bindings in force (a handful in any rowset
// file); entering an element without declarations adds a mark only.

constexpr const char *kNsXml = "http://www.w3.org/XML/1998/namespace";

struct QName {
    std::string_view prefix, local;
};

inline QName splitName(const char *n)
{
    const char *colon = std::strchr(n, ':');
    if (!colon)
        return {{}, std::string_view(n)};
    return {std::string_view(n, size_t(colon - n)), std::string_view(colon + 1)};
}

inline bool isDeclaration(const char *an)
{
    return an[0] == 'x' && std::strncmp(an, "xmlns", 5) == 0 && (an[5] == 0 || an[5] == ':');
}

class NsScope {
public:
    void push(pugi::xml_node n)
    {
        m_marks.push_back(m_bindings.size());
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            const char *an = a.name();
            if (isDeclaration(an))
                m_bindings.push_back({std::string(an[5] ? an + 6 : ""), std::string(a.value())});
        }
    }
    void pop()
    {
        m_bindings.resize(m_marks.back());
        m_marks.pop_back();
    }
    // The URI bound to the prefix of an element ("" for no namespace), or
    // nullptr where the prefix is not declared.
    const char *element(std::string_view prefix) const
    {
        for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
            if (it->prefix == prefix)
                return it->uri.empty() && !prefix.empty() ? nullptr : it->uri.c_str();
        if (prefix.empty())
            return "";
        return prefix == "xml" ? kNsXml : nullptr;
    }
    // The same for an attribute: one without a prefix is in no namespace.
    const char *attribute(std::string_view prefix) const { return prefix.empty() ? "" : element(prefix); }
    // Enters n only where it declares a namespace; answers whether it did
    // (and pop() is owed).
    bool enter(pugi::xml_node n)
    {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
            if (isDeclaration(a.name())) {
                push(n);
                return true;
            }
        return false;
    }

private:
    struct Binding {
        std::string prefix, uri;
    };
    std::vector<Binding> m_bindings;
    std::vector<size_t> m_marks;
};

// The scope in force inside n: the declarations of n and its ancestors.
// Walks the ancestors once.
NsScope scopeOf(pugi::xml_node n)
{
    std::vector<pugi::xml_node> path;
    for (; n && n.type() == pugi::node_element; n = n.parent())
        path.push_back(n);
    NsScope scope;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        scope.push(*it);
    return scope;
}

inline bool sameName(const char *uri, std::string_view local, const char *wantUri, std::string_view wantLocal)
{
    return uri && local == wantLocal && std::strcmp(uri, wantUri) == 0;
}

// The first child element of parent named (uri, local), parent's scope
// given; and the next sibling of that name.
pugi::xml_node childNamed(pugi::xml_node from, NsScope &scope, const char *uri, const char *local)
{
    for (pugi::xml_node c = from; c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        scope.push(c);
        const QName q = splitName(c.name());
        const bool match = sameName(scope.element(q.prefix), q.local, uri, local);
        scope.pop();
        if (match)
            return c;
    }
    return {};
}

// The attribute of n named (uri, local); n's own scope given (n pushed).
pugi::xml_attribute attributeNamed(pugi::xml_node n, const NsScope &scope, const char *uri, const char *local)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const QName q = splitName(a.name());
        if (sameName(scope.attribute(q.prefix), q.local, uri, local))
            return a;
    }
    return {};
}

struct TypeMapping {
    const char *dt;
    const char *dbtype;  // nullptr: any
    FieldType type;
};

bool mapType(const char *dt, const char *dbtype, FieldType *out)
{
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
    return false;
}

int toInt(const char *s, int def)
{
    int v = def;
    const char *e = s + std::strlen(s);
    const auto r = std::from_chars(s, e, v);
    return (r.ec == std::errc() && r.ptr == e) ? v : def;
}

bool parseInt(const char *s, size_t n, qint64 *out)
{
    if (n > 0 && *s == '+') {
        ++s;
        --n;
    }
    const auto r = std::from_chars(s, s + n, *out);
    return n > 0 && r.ec == std::errc() && r.ptr == s + n;
}

bool parseDouble(const char *s, size_t n, double *out)
{
    if (n > 0 && *s == '+') {
        ++s;
        --n;
    }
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
        if (whole > (__int128(1) << 62))
            return false;
    }
    qint64 frac = 0;
    int fd = 0;
    bool roundUp = false;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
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
    if (!digits || i != n)
        return false;
    for (int k = std::min(fd, 4); k < 4; ++k)
        frac *= 10;
    const __int128 u = whole * 10000 + frac + (roundUp ? 1 : 0);
    // The range is asymmetric: -922337203685477.5808 is a currency, its
    // positive counterpart is not.
    const __int128 limit = __int128(std::numeric_limits<qint64>::max()) + (neg ? 1 : 0);
    if (u > limit)
        return false;
    *units = neg ? qint64(-u) : qint64(u);
    return true;
}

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
            while (i < n && s[i] >= '0' && s[i] <= '9') {
                if (digits < 9) {
                    nanos = nanos * 10 + (s[i] - '0');
                    ++digits;
                }
                ++i;
            }
            if (digits == 0)
                return false;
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
    const qint64 sub = *nanosOfDay % 1000000000LL;
    qint64 utc = (*day - epochDay) * 86400 + *nanosOfDay / 1000000000LL - zoneSeconds;
    if (timeOnly)
        utc = QDateTime::currentSecsSinceEpoch() / 86400 * 86400 + ((utc % 86400) + 86400) % 86400;
    const int local = QDateTime::fromSecsSinceEpoch(utc, Qt::UTC).toLocalTime().offsetFromUtc();
    const qint64 secs = utc + local;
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
    case FieldType::UnsignedBigInt: *lo = 0; *hi = std::numeric_limits<qint64>::max(); return true;
    default: *lo = std::numeric_limits<qint64>::min(); *hi = std::numeric_limits<qint64>::max(); return true;
    }
}

bool isIn(std::string_view v, std::initializer_list<std::string_view> set)
{
    for (std::string_view x : set)
        if (v == x)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Markup scanner: finds where elements start and end, without building
// anything, so that the rows can be parsed a slice at a time. It knows only
// what it needs to stay in step with the markup (tags with quoted
// attribute values, comments, CDATA, processing instructions); whatever it
// does not understand, it hands back to the full parser, which also
// reports every error of form.

enum class Tok { Start, End, Empty, Other, Declaration, Bad, Eof };

inline bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char *findSeq(const char *p, const char *end, std::string_view seq)
{
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, seq[0], size_t(end - p)));
        if (!p || size_t(end - p) < seq.size())
            return nullptr;
        if (std::memcmp(p, seq.data(), seq.size()) == 0)
            return p;
        ++p;
    }
    return nullptr;
}

// The next markup from *p: its kind, the element's qualified name, where
// the markup starts; *p moves past it.
Tok nextMarkup(const char **p, const char *end, std::string_view *name, const char **at)
{
    const char *q = static_cast<const char *>(std::memchr(*p, '<', size_t(end - *p)));
    if (!q) {
        *p = end;
        return Tok::Eof;
    }
    *at = q;
    ++q;
    if (q >= end)
        return Tok::Bad;
    if (*q == '!') {
        const std::string_view rest(q, size_t(end - q));
        const char *close = nullptr;
        if (rest.substr(0, 3) == "!--")
            close = findSeq(q + 3, end, "-->");
        else if (rest.substr(0, 8) == "![CDATA[")
            close = findSeq(q + 8, end, "]]>");
        else
            return Tok::Declaration;  // DOCTYPE and the like: the full parser's business
        if (!close)
            return Tok::Bad;
        *p = close + 3;
        return Tok::Other;
    }
    if (*q == '?') {
        const char *close = findSeq(q + 1, end, "?>");
        if (!close)
            return Tok::Bad;
        *p = close + 2;
        return Tok::Other;
    }
    const bool endTag = *q == '/';
    if (endTag)
        ++q;
    const char *n = q;
    while (q < end && !isXmlSpace(*q) && *q != '>' && *q != '/')
        ++q;
    if (q == n || q >= end)
        return Tok::Bad;
    *name = std::string_view(n, size_t(q - n));
    if (endTag) {
        while (q < end && isXmlSpace(*q))
            ++q;
        if (q >= end || *q != '>')
            return Tok::Bad;
        *p = q + 1;
        return Tok::End;
    }
    for (;;) {
        while (q < end && isXmlSpace(*q))
            ++q;
        if (q >= end)
            return Tok::Bad;
        if (*q == '>') {
            *p = q + 1;
            return Tok::Start;
        }
        if (*q == '/') {
            if (q + 1 >= end || q[1] != '>')
                return Tok::Bad;
            *p = q + 2;
            return Tok::Empty;
        }
        while (q < end && *q != '=' && *q != '>' && *q != '/' && !isXmlSpace(*q))
            ++q;
        while (q < end && isXmlSpace(*q))
            ++q;
        if (q >= end || *q != '=')
            return Tok::Bad;
        ++q;
        while (q < end && isXmlSpace(*q))
            ++q;
        if (q >= end || (*q != '\'' && *q != '"'))
            return Tok::Bad;
        const char *close = static_cast<const char *>(std::memchr(q + 1, *q, size_t(end - q - 1)));
        if (!close)
            return Tok::Bad;
        q = close + 1;
    }
}

std::string_view localName(std::string_view qname)
{
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

struct ReadField {
    std::string xmlName;
    FieldType type;
};

class Reader {
public:
    explicit Reader(QByteArrayView input) : m_input(input) {}

    ReadResult run()
    {
        ReadResult res;
        QByteArray buf;
        if (!decode(&buf, &res))
            return res;
        return parse(buf, std::move(res));
    }

    // Reads a UTF-8 buffer (from decode(), or the caller's own) in place.
    ReadResult runInPlace(QByteArray &owned)
    {
        ReadResult res;
        if (isUtf8WithoutDeclaredOther(QByteArrayView(owned))) {
            qsizetype skip = hasUtf8Bom(QByteArrayView(owned)) ? 3 : 0;
            m_skip = skip;
            if (skip)
                owned.remove(0, skip);
            return parse(owned, std::move(res));
        }
        // Another encoding: the UTF-8 text is a new buffer, and the input
        // can go before the parse starts.
        m_input = QByteArrayView(owned);
        QByteArray buf;
        if (!decode(&buf, &res))
            return res;
        m_input = {};
        owned = QByteArray();
        return parse(buf, std::move(res));
    }

private:
    static bool hasUtf8Bom(QByteArrayView in)
    {
        return in.size() >= 3 && uchar(in[0]) == 0xEF && uchar(in[1]) == 0xBB && uchar(in[2]) == 0xBF;
    }
    static bool hasUtf16Bom(QByteArrayView in)
    {
        return in.size() >= 2 && ((uchar(in[0]) == 0xFF && uchar(in[1]) == 0xFE) || (uchar(in[0]) == 0xFE && uchar(in[1]) == 0xFF));
    }
    // The encoding an XML declaration at the very start names, or empty.
    static QByteArray declaredEncoding(QByteArrayView in)
    {
        if (!in.startsWith("<?xml"))
            return {};
        const qsizetype end = in.indexOf("?>");
        const QByteArrayView decl = in.first(end < 0 ? std::min<qsizetype>(in.size(), 200) : end);
        const qsizetype at = decl.indexOf("encoding");
        if (at < 0)
            return {};
        qsizetype i = at + 8;
        while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
            ++i;
        if (i >= decl.size() || decl[i] != '=')
            return {};
        ++i;
        while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
            ++i;
        if (i >= decl.size() || (decl[i] != '\'' && decl[i] != '"'))
            return {};
        const char q = decl[i++];
        const qsizetype close = decl.indexOf(q, i);
        return close < 0 ? QByteArray() : decl.sliced(i, close - i).toByteArray();
    }
    static bool isUtf8Name(const QByteArray &e)
    {
        const QByteArray l = e.toLower();
        return l.isEmpty() || l == "utf-8" || l == "utf8";
    }
    static bool isUtf8WithoutDeclaredOther(QByteArrayView in)
    {
        if (hasUtf16Bom(in))
            return false;
        const QByteArrayView rest = hasUtf8Bom(in) ? in.sliced(3) : in;
        if (rest.size() >= 2 && (rest[0] == 0 || rest[1] == 0))
            return false;  // UTF-16 without a byte-order mark
        return isUtf8Name(declaredEncoding(rest));
    }

    // UTF-16 units to UTF-8. A lone surrogate becomes the three bytes its
    // code would take, which no valid UTF-8 holds: a value containing one
    // is refused as a value with bad UTF-8 is, rather than read with a
    // stand-in character.
    static void utf16ToUtf8(const uchar *p, size_t units, bool le, QByteArray *out)
    {
        out->resize(qsizetype(units * 3));
        char *o = out->data();
        auto unit = [&](size_t k) { return le ? char16_t(p[2 * k] | (p[2 * k + 1] << 8)) : char16_t((p[2 * k] << 8) | p[2 * k + 1]); };
        for (size_t k = 0; k < units; ++k) {
            char32_t c = unit(k);
            if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF)
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(unit(++k)) - 0xDC00);
            if (c < 0x80) {
                *o++ = char(c);
            } else if (c < 0x800) {
                *o++ = char(0xC0 | (c >> 6));
                *o++ = char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *o++ = char(0xE0 | (c >> 12));
                *o++ = char(0x80 | ((c >> 6) & 0x3F));
                *o++ = char(0x80 | (c & 0x3F));
            } else {
                *o++ = char(0xF0 | (c >> 18));
                *o++ = char(0x80 | ((c >> 12) & 0x3F));
                *o++ = char(0x80 | ((c >> 6) & 0x3F));
                *o++ = char(0x80 | (c & 0x3F));
            }
        }
        out->resize(o - out->data());
    }

    // Turns the input into UTF-8: UTF-16 with a byte-order mark (or with
    // an XML declaration but no mark), UTF-8 with or without BOM, and any
    // encoding an XML declaration names that Qt's converters know (GB2312,
    // GBK, GB18030 ...).
    bool decode(QByteArray *buf, ReadResult *res)
    {
        const QByteArrayView in = m_input;
        if (hasUtf16Bom(in) || (in.size() >= 4 && ((in[0] == '<' && in[1] == 0 && in[2] == '?' && in[3] == 0)
                                                   || (in[0] == 0 && in[1] == '<' && in[2] == 0 && in[3] == '?')))) {
            m_utf16 = true;
            const bool bom = hasUtf16Bom(in);
            if (in.size() % 2 != 0) {
                res->error = QStringLiteral("UTF-16 text with an odd number of bytes");
                res->offset = in.size() - 1;
                return false;
            }
            const bool le = bom ? uchar(in[0]) == 0xFF : in[1] == 0;
            m_skip = bom ? 2 : 0;
            utf16ToUtf8(reinterpret_cast<const uchar *>(in.data()) + m_skip, size_t(in.size() - m_skip) / 2, le, buf);
            return true;
        }
        const qsizetype skip = hasUtf8Bom(in) ? 3 : 0;
        m_skip = skip;
        const QByteArrayView rest = in.sliced(skip);
        const QByteArray enc = skip ? QByteArray() : declaredEncoding(rest);
        if (isUtf8Name(enc)) {
            *buf = rest.toByteArray();
            return true;
        }
        QStringDecoder dec(enc.constData());
        if (!dec.isValid()) {
            res->error = QStringLiteral("the file is written in the encoding \"%1\", which cannot be read here; "
                                        "rowset files are read in UTF-8, UTF-16 or an encoding such as GB18030")
                             .arg(QString::fromLatin1(enc));
            res->offset = 0;
            return false;
        }
        const QString text = dec.decode(rest);
        if (dec.hasError()) {
            res->error = QStringLiteral("the file is not valid %1 text, as its XML declaration says it is").arg(QString::fromLatin1(enc));
            res->offset = 0;
            return false;
        }
        m_encoding = enc;
        *buf = text.toUtf8();
        return true;
    }

    ReadResult parse(QByteArray &buf, ReadResult res)
    {
        bool blank = true;
        for (char c : buf)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                blank = false;
                break;
            }
        if (blank)
            return res;
        if (!hideNuls(buf, &res))
            return res;

        m_buf = buf.data();
        m_bufSize = size_t(buf.size());
        RecordsetPtr rs;
        switch (m_bufSize >= kSlicedFrom ? readStreaming(&rs) : Streamed::NotApplicable) {
        case Streamed::Done:
            break;
        case Streamed::Failed:
            res.error = m_error;
            res.offset = m_errorOffset;
            return res;
        case Streamed::NotApplicable: {
            const pugi::xml_parse_result pr =
                m_doc.load_buffer_inplace(buf.data(), size_t(buf.size()), kParseFlags, pugi::encoding_utf8);
            m_nodeBase = 0;
            if (!pr) {
                res.error = QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(pr.description()));
                res.offset = inputOffset(pr.offset);
                return res;
            }
            for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
                if (n.type() == pugi::node_doctype) {
                    res.error = QStringLiteral("a DOCTYPE is not accepted in rowset XML");
                    res.offset = nodeOffset(n);
                    return res;
                }
            pugi::xml_node schema;
            if (!scanDocument(m_doc, NsScope(), &schema)) {
                res.error = m_error;
                res.offset = m_errorOffset;
                return res;
            }
            if (!schema)
                return res;  // no rowset in this document
            rs = Recordset::create();
            if (!readSchema(schema, *rs) || !readData(schema, *rs)) {
                res.error = m_error;
                res.offset = m_errorOffset;
                return res;
            }
            break;
        }
        }
        rs->moveFirst();
        res.recordset = std::move(rs);
        res.warnings = m_warnings;
        if (m_ignoredAttributes)
            res.warnings << QStringLiteral("%1 row attributes outside the schema were ignored (the first: \"%2\" in row %3)")
                                .arg(m_ignoredAttributes)
                                .arg(QString::fromUtf8(m_firstIgnored))
                                .arg(m_firstIgnoredRow);
        if (m_skippedChildren)
            res.warnings << QStringLiteral("%1 child rows of the shaped rowset were skipped; only the parent rows were read")
                                .arg(m_skippedChildren);
        return res;
    }

    enum class Streamed { Done, Failed, NotApplicable };
    // Children of rs:data per slice: the first, from which the columns are
    // reserved, and the others (about 8 MB of tree for rows of five fields).
    static constexpr quint32 kFirstSlice = 1024, kSlice = 32768;
    // Below this size a document is parsed whole: its tree is small, and
    // one parse is quicker than finding the rows first.
#ifndef KT_ROWSET_SLICED_FROM
#define KT_ROWSET_SLICED_FROM (256 * 1024)
#endif
    static constexpr size_t kSlicedFrom = KT_ROWSET_SLICED_FROM;

    // The rows a slice at a time: the document up to rs:data is parsed on
    // its own (with the open elements closed behind it), then the rows in
    // slices of whole elements, each in place in the buffer and freed
    // before the next, then the rest of the document; so the tree never
    // holds more than one slice. Anything unusual before the rows goes to
    // the whole-document parse instead.
    Streamed readStreaming(RecordsetPtr *out)
    {
        const char *const begin = m_buf;
        const char *const end = m_buf + m_bufSize;
        const char *p = begin;
        std::vector<std::string_view> open;
        size_t schemaDepth = 0;
        bool schemaClosed = false, inSchema = false;
        const char *schemaAt = nullptr;
        std::string_view name;
        const char *at = nullptr;
        const char *dataAt = nullptr;
        for (;;) {
            const Tok t = nextMarkup(&p, end, &name, &at);
            if (t == Tok::Eof || t == Tok::Bad || t == Tok::Declaration)
                return Streamed::NotApplicable;
            if (t == Tok::Other)
                continue;
            if (t == Tok::End) {
                if (open.empty() || open.back() != name)
                    return Streamed::NotApplicable;
                open.pop_back();
                if (inSchema && open.size() == schemaDepth) {
                    inSchema = false;
                    schemaClosed = true;
                }
                if (schemaClosed && open.size() < schemaDepth)
                    return Streamed::NotApplicable;  // no rs:data after the schema
                continue;
            }
            if (!schemaAt && localName(name) == "Schema") {
                schemaAt = at;
                schemaDepth = open.size();
                if (t == Tok::Empty)
                    return Streamed::NotApplicable;
                inSchema = true;
            } else if (schemaClosed && open.size() == schemaDepth && localName(name) == "data") {
                if (t == Tok::Empty)
                    return Streamed::NotApplicable;
                dataAt = at;
                break;
            }
            if (t == Tok::Start)
                open.push_back(name);
        }
        // Kept as copies: the buffer under the rows is given back as they
        // are read.
        const std::string dataName(name);
        const std::vector<std::string> openNames(open.begin(), open.end());
        open.clear();
        // The start tags that reopen rs:data and its ancestors, for a parse
        // of the rest of the document (below). They must fit into the rows
        // of one first slice (kFirstSlice children of at least 4 bytes).
        std::string reopen;
        for (const std::string &n : openNames)
            reopen += '<' + n + '>';
        const size_t opened = reopen.size();
        reopen += '<' + dataName + '>';
        if (reopen.size() > 4 * kFirstSlice)
            return Streamed::NotApplicable;

        // The head: everything before the rows, with the open elements
        // (rs:data and its ancestors) closed behind it.
        const size_t headSize = size_t(p - begin);
        std::string head(begin, headSize);
        head += "</";
        head += dataName;
        head += '>';
        for (auto it = openNames.rbegin(); it != openNames.rend(); ++it) {
            head += "</";
            head += *it;
            head += '>';
        }
        pugi::xml_parse_result pr = m_doc.load_buffer_inplace(head.data(), head.size(), kParseFlags, pugi::encoding_utf8);
        m_nodeBase = 0;
        if (!pr) {
            if (size_t(pr.offset) >= headSize)
                return Streamed::NotApplicable;  // the rest of the document decides
            fail(QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(pr.description())), inputOffset(pr.offset));
            return Streamed::Failed;
        }
        for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype)
                return Streamed::NotApplicable;
        pugi::xml_node schema;
        if (!scanDocument(m_doc, NsScope(), &schema))
            return Streamed::Failed;
        // (pugixml gives an element's offset as that of its name.)
        if (!schema || schema.offset_debug() != schemaAt + 1 - begin)
            return Streamed::NotApplicable;
        NsScope around = scopeOf(schema.parent());
        const pugi::xml_node data = childNamed(schema.next_sibling(), around, kNsRs, "data");
        if (!data || data.offset_debug() != dataAt + 1 - begin)
            return Streamed::NotApplicable;
        m_dataParentScope = std::move(around);
        m_rowScope = scopeOf(data);

        RecordsetPtr rs = Recordset::create();
        if (!readSchema(schema, *rs))
            return Streamed::Failed;
        m_doc.reset();
        head = std::string();
        RowStore &st = RecordsetAccess::store(*rs);
        beginRows();

        // The rows, in slices of whole elements.
        const char *sliceStart = p;
        const char *const rowsStart = p;
        m_released = p;
        size_t depth = 0;
        quint32 items = 0;
        quint32 sliceItems = kFirstSlice;  // a small first slice tells the size of a row
        bool reserved = false;
        pugi::xml_document slice;
        bool pending = false;  // the slice holds something for the parser
        auto readSlice = [&](const char *sliceEnd) {
            if (sliceEnd == sliceStart) {
                releaseRead(sliceStart);
                return true;
            }
            char *b = const_cast<char *>(sliceStart);
            const pugi::xml_parse_result r =
                slice.load_buffer_inplace(b, size_t(sliceEnd - sliceStart), kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
            m_nodeBase = sliceStart - begin;
            if (!r)
                return fail(QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(r.description())),
                            inputOffset(m_nodeBase + r.offset));
            for (pugi::xml_node n = slice.first_child(); n; n = n.next_sibling()) {
                if (n.type() == pugi::node_doctype || n.type() == pugi::node_declaration)
                    return fail(QStringLiteral("malformed XML: a declaration among the rows"), nodeOffset(n));
                if (!readItem(n, st))
                    return false;
            }
            slice.reset();
            sliceStart = sliceEnd;
            releaseRead(sliceStart);
            return true;
        };
        const char *tailStart = nullptr;
        for (;;) {
            const Tok t = nextMarkup(&p, end, &name, &at);
            if (t == Tok::Eof || t == Tok::Bad || t == Tok::Declaration || (t == Tok::End && depth == 0 && name != dataName)) {
                // Something the slicer does not follow: the parser takes
                // the rest of the document in one piece, in the context of
                // the rows, and says what is wrong with it where the whole
                // document's parse would.
                if (sliceStart == rowsStart) {
                    forgetSchema();
                    return Streamed::NotApplicable;  // nothing read yet: the buffer is as it came
                }
                const Streamed r = readRest(sliceStart, reopen, openNames.size() + 1, st);
                if (r == Streamed::Done)
                    *out = std::move(rs);
                return r;
            }
            if (t == Tok::Start) {
                ++depth;
                pending = true;
                continue;
            }
            if (t == Tok::Other) {
                pending = true;
                continue;
            }
            if (t == Tok::End) {
                if (depth == 0) {
                    if (!readSlice(pending ? at : sliceStart))
                        return Streamed::Failed;
                    tailStart = p;
                    break;
                }
                --depth;
            }
            if (t == Tok::Empty && depth == 0 && isPlainRowName(name)) {
                // A plain row is read here, in the scanner's pass; what
                // came before it and needs the parser goes first, in order.
                // Text between rows (the line breaks) is no row and is
                // skipped, as the parser would skip it.
                if (pending && !readSlice(at))
                    return Streamed::Failed;
                const Plain read = readPlainRow(at, p, name.size(), st);
                if (read == Plain::Failed)
                    return Streamed::Failed;
                if (read == Plain::Read) {
                    sliceStart = p;
                    pending = false;
                } else {
                    pending = true;
                }
            } else {
                pending = true;
            }
            if (depth == 0 && ++items >= sliceItems) {
                if (!readSlice(pending ? p : sliceStart))
                    return Streamed::Failed;
                pending = false;
                items = 0;
                if (!reserved) {
                    // Room for all rows from the size of the first ones, so
                    // that no column is copied while it grows.
                    reserved = true;
                    sliceItems = kSlice;
                    const double perRow = double(p - rowsStart) / std::max<quint32>(st.rowCount, 1);
                    const double rows = st.rowCount + double(end - p) / std::max(perRow, 1.0) * 1.05;
                    if (rows < double(std::numeric_limits<quint32>::max())) {
                        st.reserve(quint32(rows));
                        for (Column &c : st.cols)
                            if (c.storage == Column::Storage::Text && st.rowCount)
                                c.chars.reserve(size_t(double(c.chars.size()) / st.rowCount * rows));
                    }
                }
            }
        }

        // The rest: the open elements, closed by the tail.
        std::string tail = reopen.substr(0, opened);
        tail.append(tailStart, size_t(end - tailStart));
        pr = m_doc.load_buffer_inplace(tail.data(), tail.size(), kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
        if (!pr) {
            fail(QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(pr.description())),
                 inputOffset((tailStart - begin) + std::max<ptrdiff_t>(0, pr.offset - ptrdiff_t(opened))));
            return Streamed::Failed;
        }
        for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype) {
                fail(QStringLiteral("a DOCTYPE is not accepted in rowset XML"),
                     inputOffset((tailStart - begin) + std::max<ptrdiff_t>(0, n.offset_debug() - ptrdiff_t(opened))));
                return Streamed::Failed;
            }
        // What follows the rows, with the namespaces in force around
        // rs:data (the reopened elements carry none of their own).
        m_tailBase = (tailStart - begin) - ptrdiff_t(opened);
        m_tailData = tail.data();
        pugi::xml_node parent = m_doc;
        for (size_t k = 0; k < openNames.size() && parent; ++k)
            parent = parent.first_child();
        if (!checkAfterData(parent ? parent.first_child() : pugi::xml_node()) || !scanDocument(m_doc, m_dataParentScope, nullptr)) {
            m_tailBase = -1;
            return Streamed::Failed;
        }
        m_tailBase = -1;
        m_doc.reset();
        *out = std::move(rs);
        return Streamed::Done;
    }

    // The rest of the document from rest, parsed in place in one piece
    // behind the start tags of rs:data and its ancestors, which are written
    // into the rows already read just before it; its rows are read as the
    // whole document's would be.
    Streamed readRest(const char *rest, const std::string &reopen, size_t levels, RowStore &st)
    {
        char *const from = const_cast<char *>(rest) - reopen.size();
        std::memcpy(from, reopen.data(), reopen.size());
        m_nodeBase = from - m_buf;
        const pugi::xml_parse_result r =
            m_doc.load_buffer_inplace(from, size_t(m_buf + m_bufSize - from), kParseFlags, pugi::encoding_utf8);
        if (!r) {
            fail(QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(r.description())),
                 inputOffset(std::max<ptrdiff_t>(m_nodeBase + r.offset, rest - m_buf)));
            return Streamed::Failed;
        }
        for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype) {
                fail(QStringLiteral("a DOCTYPE is not accepted in rowset XML"), nodeOffset(n));
                return Streamed::Failed;
            }
        // The reopened elements come first, each the first child of the one
        // before; the last is rs:data.
        pugi::xml_node data = m_doc;
        for (size_t k = 0; k < levels && data; ++k) {
            data = data.first_child();
            while (data && data.type() != pugi::node_element)
                data = data.next_sibling();
        }
        if (!data) {  // cannot happen: the parse closed what was opened
            fail(QStringLiteral("malformed XML: the rows are not inside their elements"), inputOffset(rest - m_buf));
            return Streamed::Failed;
        }
        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling())
            if (!readItem(n, st))
                return Streamed::Failed;
        if (!checkAfterData(data.next_sibling()) || !checkDocumentLevel(m_doc))
            return Streamed::Failed;
        for (pugi::xml_node n = data.next_sibling(); n; n = n.next_sibling())
            if (!scanDocument(n, m_dataParentScope, nullptr))
                return Streamed::Failed;
        m_doc.reset();
        return Streamed::Done;
    }

    // Undoes readSchema(), for a whole-document parse after all.
    void forgetSchema()
    {
        m_fields.clear();
        m_fieldByName.clear();
        m_childRowNames.clear();
        m_rowLocal.clear();
        m_doc.reset();
        m_released = nullptr;
    }

    // A character reference to U+0000 (&#0;, &#x00; ...) at b[i]: its
    // length, or 0.
    static size_t nulReference(const char *b, size_t n, size_t i)
    {
        if (i + 3 >= n || b[i + 1] != '#')
            return 0;
        size_t j = i + 2;
        if (b[j] == 'x')
            ++j;
        const size_t digits = j;
        while (j < n && b[j] == '0')
            ++j;
        return j > digits && j < n && b[j] == ';' ? j + 1 - i : 0;
    }
    static size_t findNulReference(const char *b, size_t n, size_t from, size_t *len)
    {
        for (size_t i = from; i < n;) {
            const char *amp = static_cast<const char *>(std::memchr(b + i, '&', n - i));
            if (!amp)
                break;
            i = size_t(amp - b);
            if ((*len = nulReference(b, n, i)) != 0)
                return i;
            ++i;
        }
        return std::string::npos;
    }

    // pugixml ends a document at a NUL byte, but ADO writes U+0000 raw
    // inside values. Each NUL is replaced, in one pass, by a byte that is
    // never part of UTF-8 and does not occur in this document; values
    // containing that byte get their NULs back when they are read. A
    // reference to U+0000 (which pugixml would decode into a NUL that cuts
    // the value) is treated as the raw NUL is: it becomes that byte, and
    // the buffer closes up behind it (m_shrinks maps offsets back).
    bool hideNuls(QByteArray &buf, ReadResult *res)
    {
        char *b = buf.data();
        size_t n = size_t(buf.size());
        size_t refLen = 0;
        const size_t firstRef = findNulReference(b, n, 0, &refLen);
        if (!std::memchr(b, 0, n) && firstRef == std::string::npos)
            return true;
        bool present[256] = {};
        for (size_t k = 0; k < n; ++k)
            present[uchar(b[k])] = true;
        static const uchar candidates[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xF6, 0xF5, 0xC1, 0xC0};
        for (uchar c : candidates)
            if (!present[c]) {
                m_nulStandIn = int(c);
                break;
            }
        if (m_nulStandIn < 0) {
            res->error = QStringLiteral("the text is not valid UTF-8");
            res->offset = inputOffset(0);
            return false;
        }
        for (char *p = b; (p = static_cast<char *>(std::memchr(p, 0, size_t(b + n - p)))) != nullptr; ++p)
            *p = char(m_nulStandIn);
        if (firstRef != std::string::npos) {
            size_t w = firstRef, r = firstRef, removed = 0;
            for (size_t at = firstRef; at != std::string::npos; at = findNulReference(b, n, r, &refLen)) {
                std::memmove(b + w, b + r, at - r);
                w += at - r;
                b[w++] = char(m_nulStandIn);
                r = at + refLen;
                removed += refLen - 1;
                m_shrinks.push_back({w, removed});
            }
            std::memmove(b + w, b + r, n - r);
            w += n - r;
            buf.resize(qsizetype(w));
        }
        return true;
    }

    // Bytes taken out of the buffer before offset off (references to
    // U+0000 closed up to one byte).
    size_t removedBefore(size_t off) const
    {
        const auto it = std::upper_bound(m_shrinks.begin(), m_shrinks.end(), off,
                                         [](size_t o, const std::pair<size_t, size_t> &s) { return o < s.first; });
        return it == m_shrinks.begin() ? 0 : std::prev(it)->second;
    }

    qint64 inputOffset(ptrdiff_t off) const
    {
        if (off < 0)
            return -1;
        const qint64 removed = m_shrinks.empty() ? 0 : qint64(removedBefore(size_t(off)));
        if (!m_utf16 && m_encoding.isEmpty())
            return qint64(off) + m_skip + removed;
        // Back from the UTF-8 copy to the UTF-16 input: two bytes per
        // UTF-16 unit, after the BOM.
        const size_t o = std::min(size_t(off), m_bufSize);
        if (!m_encoding.isEmpty()) {
            QStringEncoder enc(m_encoding.constData());
            return m_skip + removed + qint64(QByteArray(enc.encode(QString::fromUtf8(m_buf, qsizetype(o)))).size());
        }
        return m_skip + 2 * (removed + qint64(QString::fromUtf8(m_buf, qsizetype(o)).size()));
    }
    // Gives the pages of the buffer below upTo, whose rows are read,
    // back to the system, so that the input shrinks as the recordset
    // grows. Only where an offset in the buffer is an offset in the input
    // (UTF-8 as given): error offsets of other encodings are counted from
    // the text before them.
    void releaseRead(const char *upTo)
    {
#ifdef __linux__
        if (m_utf16 || !m_encoding.isEmpty() || !m_released)
            return;
        static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(m_released) + page - 1) & ~(page - 1);
        const uintptr_t to = reinterpret_cast<uintptr_t>(upTo) & ~(page - 1);
        if (to < from + (uintptr_t(1) << 20))
            return;  // not worth a system call yet
        if (madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED) == 0)
            m_released = reinterpret_cast<const char *>(to);
#else
        Q_UNUSED(upTo);
#endif
    }
    qint64 nodeOffset(pugi::xml_node n) const
    {
        const ptrdiff_t o = n.offset_debug();
        if (o >= 0 && m_tailBase >= 0)  // a node of the tail's copy, behind the reopened tags
            return inputOffset(std::max<ptrdiff_t>(m_tailBase + o, 0));
        return o < 0 ? -1 : inputOffset(m_nodeBase + o);
    }
    qint64 offsetOf(const char *p) const
    {
        if (p >= m_buf && p <= m_buf + m_bufSize)
            return inputOffset(p - m_buf);
        return -1;
    }
    bool fail(const QString &e, qint64 offset)
    {
        m_error = e;
        m_errorOffset = offset;
        return false;
    }

    qint64 attributeOffset(pugi::xml_attribute a) const
    {
        if (m_tailBase >= 0)
            return inputOffset(std::max<ptrdiff_t>(m_tailBase + (a.name() - m_tailData), 0));
        return offsetOf(a.name());
    }

    bool undeclared(std::string_view prefix, pugi::xml_node n)
    {
        return fail(QStringLiteral("malformed XML: the namespace prefix \"%1\" of <%2> is not declared")
                        .arg(QString::fromUtf8(prefix.data(), qsizetype(prefix.size())), QString::fromUtf8(n.name())),
                    nodeOffset(n));
    }

    // The names of one element under the namespaces in force (n entered):
    // every prefix declared, no two attributes of one namespace and local
    // name (rs:forcenull and r2:forcenull of one URI are one attribute).
    bool checkNames(pugi::xml_node n, const NsScope &scope)
    {
        const QName q = splitName(n.name());
        if (!scope.element(q.prefix))
            return undeclared(q.prefix, n);
        // Attributes in a namespace are few; unprefixed ones are in none,
        // and pugixml has compared those by name already.
        m_expanded.clear();
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            const char *an = a.name();
            if (!std::strchr(an, ':') || isDeclaration(an))
                continue;
            const QName aq = splitName(an);
            const char *uri = scope.attribute(aq.prefix);
            if (!uri)
                return undeclared(aq.prefix, n);
            for (const auto &e : m_expanded)
                if (e.second == aq.local && std::strcmp(e.first, uri) == 0)
                    return fail(QStringLiteral("malformed XML: attribute \"%1\" of <%2> appears twice (as another prefix of its namespace)")
                                    .arg(QString::fromUtf8(an), QString::fromUtf8(n.name())),
                                attributeOffset(a));
            m_expanded.emplace_back(uri, aq.local);
        }
        return true;
    }

    // Walks from start (the document, or one element and what it holds) in
    // document order with the namespaces in step, from the scope around
    // start, and checks the names of every element; the rows inside
    // rs:data are checked as they are read. *schema (where given) gets the
    // first s:Schema. Iterative: a deep document must not exhaust the stack.
    bool scanDocument(pugi::xml_node start, NsScope scope, pugi::xml_node *schema)
    {
        if (start.type() == pugi::node_document && !checkDocumentLevel(start))
            return false;
        pugi::xml_node n = start;
        while (n) {
            bool descend = true;
            if (n.type() == pugi::node_element) {
                scope.push(n);
                if (!checkNames(n, scope))
                    return false;
                const QName q = splitName(n.name());
                const char *uri = scope.element(q.prefix);
                if (schema && !*schema && sameName(uri, q.local, kNsS, "Schema"))
                    *schema = n;
                if (sameName(uri, q.local, kNsRs, "data"))
                    descend = false;
            }
            if (descend && n.first_child()) {
                n = n.first_child();
                continue;
            }
            if (n.type() == pugi::node_element)
                scope.pop();
            while (n != start && !n.next_sibling()) {
                n = n.parent();
                if (n.type() == pugi::node_element && n != start)
                    scope.pop();
            }
            if (n == start)
                break;
            n = n.next_sibling();
        }
        return true;
    }

    // What XML allows beside the root element: comments, processing
    // instructions, white space; pugixml also takes text and more roots.
    bool checkDocumentLevel(pugi::xml_node doc)
    {
        int roots = 0;
        for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_element && ++roots > 1)
                return fail(QStringLiteral("malformed XML: a second root element <%1>").arg(QString::fromUtf8(n.name())), nodeOffset(n));
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
                return fail(QStringLiteral("malformed XML: text outside the root element"), nodeOffset(n));
        }
        return true;
    }

    // Elements after the rs:data that was read, beside it: a second one
    // is refused, as its rows would be lost without a word.
    bool checkAfterData(pugi::xml_node from)
    {
        NsScope around = m_dataParentScope;
        const pugi::xml_node second = childNamed(from, around, kNsRs, "data");
        if (second)
            return fail(QStringLiteral("a second <%1> element: a rowset has its rows in one").arg(QString::fromUtf8(second.name())),
                        nodeOffset(second));
        return true;
    }

    bool readSchema(pugi::xml_node schema, Recordset &rs)
    {
        NsScope scope = scopeOf(schema);
        pugi::xml_node et = childNamed(schema.first_child(), scope, kNsS, "ElementType");
        if (!et)
            return fail(QStringLiteral("the schema has no s:ElementType"), nodeOffset(schema));
        scope.push(et);
        m_rowLocal = et.attribute("name").value()[0] ? et.attribute("name").value() : "row";
        // A shaped rowset declares its child rows as an element type inside
        // the parent's; their rows sit inside the parent rows.
        for (pugi::xml_node child = childNamed(et.first_child(), scope, kNsS, "ElementType"); child;
             child = childNamed(child.next_sibling(), scope, kNsS, "ElementType"))
            if (*child.attribute("name").value())
                m_childRowNames.insert(child.attribute("name").value());

        for (pugi::xml_node at = childNamed(et.first_child(), scope, kNsS, "AttributeType"); at;
             at = childNamed(at.next_sibling(), scope, kNsS, "AttributeType")) {
            const char *xmlName = at.attribute("name").value();
            if (!*xmlName)
                return fail(QStringLiteral("a field of the schema has no name"), nodeOffset(at));
            if (m_fieldByName.count(xmlName))
                return fail(QStringLiteral("field \"%1\" is declared twice").arg(QString::fromUtf8(xmlName)), nodeOffset(at));
            // The datatype child carries the type; older writers put the
            // type attributes on the AttributeType itself.
            scope.push(at);
            const pugi::xml_node dtn = childNamed(at.first_child(), scope, kNsS, "datatype");
            NsScope inner = scope;
            if (dtn)
                inner.push(dtn);
            auto attr = [&](const char *uri, const char *local) {
                pugi::xml_attribute a = dtn ? attributeNamed(dtn, inner, uri, local) : pugi::xml_attribute();
                if (!a)
                    a = attributeNamed(at, scope, uri, local);
                return a;
            };
            auto rsAttr = [&](const char *local) { return attr(kNsRs, local); };
            scope.pop();
            FieldInfo f;
            scope.push(at);
            const char *rn = attributeNamed(at, scope, kNsRs, "name").value();
            scope.pop();
            f.name = QString::fromUtf8(*rn ? rn : xmlName);
            const pugi::xml_attribute typeAttr = attr(kNsDt, "type");
            const char *dt = typeAttr ? typeAttr.value() : "string";
            const pugi::xml_attribute dbAttr = rsAttr("dbtype");
            if (!mapType(dt, dbAttr ? dbAttr.value() : nullptr, &f.type)) {
                return fail(QStringLiteral("field \"%1\": unknown data type \"%2\"%3")
                                .arg(f.name, QString::fromUtf8(dt),
                                     dbAttr ? QStringLiteral(" (rs:dbtype \"%1\")").arg(QString::fromUtf8(dbAttr.value())) : QString()),
                            nodeOffset(dtn ? dtn : at));
            }
            f.definedSize = toInt(attr(kNsDt, "maxLength").value(), 0);
            f.precision = toInt(rsAttr("precision").value(), 0);
            f.numericScale = toInt(rsAttr("scale").value(), 0);
            unsigned a = 0;
            if (isTrue(rsAttr("maybenull").value()))
                a |= FieldAttr::MayBeNull;
            if (isTrue(rsAttr("nullable").value()))
                a |= FieldAttr::IsNullable;
            if (isTrue(rsAttr("write").value()))
                a |= FieldAttr::Updatable;
            if (isTrue(rsAttr("writeunknown").value()))
                a |= FieldAttr::UnknownUpdatable;
            if (isTrue(rsAttr("fixedlength").value()))
                a |= FieldAttr::Fixed;
            if (isTrue(rsAttr("long").value()))
                a |= FieldAttr::Long;
            if (isTrue(rsAttr("keycolumn").value()))
                a |= FieldAttr::KeyColumn;
            if (isTrue(rsAttr("hidden").value()))
                a |= FieldAttr::Hidden;
            if (isTrue(rsAttr("rowid").value()))
                a |= FieldAttr::RowID;
            if (isTrue(rsAttr("rowver").value()))
                a |= FieldAttr::RowVersion;
            if (isTrue(rsAttr("maydefer").value()))
                a |= FieldAttr::MayDefer;
            f.attributes = a;
            const int idx = rs.addField(f);
            m_fields.push_back({xmlName, f.type});
            m_fieldByName.emplace(std::string(xmlName), idx);
        }
        return true;
    }

    bool readData(pugi::xml_node schema, Recordset &rs)
    {
        NsScope around = scopeOf(schema.parent());
        const pugi::xml_node data = childNamed(schema.next_sibling(), around, kNsRs, "data");
        if (!data)
            return true;  // a schema without rows
        m_dataParentScope = std::move(around);
        if (!checkAfterData(data.next_sibling()))
            return false;
        m_rowScope = scopeOf(data);
        RowStore &st = RecordsetAccess::store(rs);
        beginRows();
        quint32 items = 0;
        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling())
            items += n.type() == pugi::node_element ? 1 : 0;
        st.reserve(items);
        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling())
            if (!readItem(n, st))
                return false;
        return true;
    }

    void beginRows()
    {
        m_seen.assign(m_fields.size(), 0);
        for (std::string &c : m_knownNames)
            c.clear();
        m_declaring = 0;
    }

    // The elements among the rows, by namespace and local name.
    enum class RowsName { Row, Insert, Update, Delete, Original, Other, Undeclared };

    // What element n (entered into m_rowScope) is. The qualified names
    // found while no element among the rows declares a namespace are kept,
    // so that the next row of that name costs one comparison.
    RowsName rowsName(pugi::xml_node n)
    {
        const char *qn = n.name();
        if (m_declaring == 0)
            for (int k = 0; k < int(std::size(m_knownNames)); ++k)
                if (m_knownNames[k] == qn)
                    return RowsName(k);
        const QName q = splitName(qn);
        const char *uri = m_rowScope.element(q.prefix);
        if (!uri)
            return RowsName::Undeclared;
        RowsName r = RowsName::Other;
        if (std::strcmp(uri, kNsZ) == 0 && q.local == m_rowLocal)
            r = RowsName::Row;
        else if (std::strcmp(uri, kNsRs) != 0)
            r = RowsName::Other;
        else if (q.local == "insert")
            r = RowsName::Insert;
        else if (q.local == "update")
            r = RowsName::Update;
        else if (q.local == "delete")
            r = RowsName::Delete;
        else if (q.local == "original")
            r = RowsName::Original;
        if (r != RowsName::Other && m_declaring == 0)
            m_knownNames[int(r)] = qn;
        return r;
    }

    // Enters n into the row scope where it declares namespaces; leave()
    // with what it answered.
    bool enterRows(pugi::xml_node n)
    {
        if (!m_rowScope.enter(n))
            return false;
        ++m_declaring;
        return true;
    }
    void leaveRows(bool entered)
    {
        if (entered) {
            m_rowScope.pop();
            --m_declaring;
        }
    }

    // One child of rs:data: a row, or a group of inserted, updated or
    // deleted rows.
    bool readItem(pugi::xml_node n, RowStore &st)
    {
        if (n.type() != pugi::node_element)
            return true;
        // A row is told by its name in the scope around it; one that
        // declares namespaces is checked again in its own (readPrefixed).
        RowsName what = rowsName(n);
        if (what == RowsName::Row)
            return readRow(n, st, pugi::xml_node());
        const bool entered = enterRows(n);
        if (entered)
            what = rowsName(n);
        const bool ok = readItemIn(n, what, st);
        leaveRows(entered);
        return ok;
    }

    bool readItemIn(pugi::xml_node n, RowsName what, RowStore &st)
    {
        switch (what) {
        case RowsName::Row:
            return readRow(n, st, pugi::xml_node());
        case RowsName::Insert:
        case RowsName::Update: {
            const bool update = what == RowsName::Update;
            pugi::xml_node original;
            for (pugi::xml_node r = n.first_child(); r; r = r.next_sibling()) {
                if (r.type() != pugi::node_element)
                    continue;
                RowsName kind = rowsName(r);
                const bool entered = kind != RowsName::Row && enterRows(r);
                if (entered)
                    kind = rowsName(r);
                bool ok = true;
                if (update && kind == RowsName::Original) {
                    original = pugi::xml_node();
                    for (pugi::xml_node o = r.first_child(); o && !original; o = o.next_sibling()) {
                        if (o.type() != pugi::node_element)
                            continue;
                        const bool inner = enterRows(o);
                        if (rowsName(o) == RowsName::Row)
                            original = o;
                        leaveRows(inner);
                    }
                } else if (kind == RowsName::Row) {
                    ok = readRow(r, st, original);
                } else {
                    ok = kind == RowsName::Undeclared ? undeclaredAmongRows(r) : unexpected(r);
                }
                leaveRows(entered);
                if (!ok)
                    return false;
            }
            return true;
        }
        case RowsName::Delete:
            return true;  // deleted rows are gone
        case RowsName::Undeclared:
            return undeclaredAmongRows(n);
        default:
            return unexpected(n);
        }
    }

    bool undeclaredAmongRows(pugi::xml_node n)
    {
        return undeclared(splitName(n.name()).prefix, n);
    }

    bool unexpected(pugi::xml_node n)
    {
        return fail(QStringLiteral("unexpected element <%1> among the rows").arg(QString::fromUtf8(n.name())), nodeOffset(n));
    }

    bool readRow(pugi::xml_node row, RowStore &st, pugi::xml_node original)
    {
        ++m_rowNumber;
        // A row carries its values as attributes only; content inside it
        // (nested rows of a hierarchical rowset, stray elements) would
        // otherwise be dropped without a word.
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) {
                const char *cn = c.name();
                const char *colon = std::strchr(cn, ':');
                if (!m_childRowNames.empty() && m_childRowNames.count(colon ? colon + 1 : cn)) {
                    ++m_skippedChildren;
                    continue;
                }
                return fail(QStringLiteral("row %1: unexpected element <%2> inside the row")
                                .arg(m_rowNumber)
                                .arg(QString::fromUtf8(c.name())),
                            nodeOffset(c));
            }
        const quint32 r = st.appendNullRow();
        ++m_stamp;
        if (original && !readAttributes(original, st, r))
            return false;
        ++m_stamp;
        return readAttributes(row, st, r);
    }

    // The values of a row. Its unprefixed attributes are fields, whatever
    // namespaces it declares; the attributes in a namespace (rs:forcenull)
    // are looked at after the loop, in the row's own scope where it
    // declares one, so that a row costs one pass over its attributes.
    bool readAttributes(pugi::xml_node row, RowStore &st, quint32 r)
    {
        int expect = 0;
        const char *forceNull = nullptr;
        bool declares = false;
        m_prefixed.clear();
        for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute()) {
            const char *an = a.name();
            int f = -1;
            // Rows list their attributes in schema order: try the next
            // field before the hash lookup.
            if (expect < int(m_fields.size()) && std::strcmp(m_fields[size_t(expect)].xmlName.c_str(), an) == 0) {
                f = expect;
            } else {
                const auto it = m_fieldByName.find(std::string(an));
                if (it == m_fieldByName.end()) {
                    if (isDeclaration(an)) {
                        declares = true;
                        continue;
                    }
                    if (std::strchr(an, ':')) {
                        m_prefixed.push_back(a);
                        continue;
                    }
                    // ADO ignores what its schema does not declare.
                    if (m_ignoredAttributes++ == 0) {
                        m_firstIgnored = an;
                        m_firstIgnoredRow = m_rowNumber;
                    }
                    continue;
                }
                f = it->second;
            }
            expect = f + 1;
            if (m_seen[size_t(f)] == m_stamp)
                return fail(QStringLiteral("row %1: attribute \"%2\" appears twice").arg(m_rowNumber).arg(QString::fromUtf8(an)),
                            offsetOf(an));
            m_seen[size_t(f)] = m_stamp;
            const char *v = a.value();
            size_t n = std::strlen(v);
            const char *text = v;
            if (m_nulStandIn >= 0 && std::memchr(v, m_nulStandIn, n)) {
                m_scratch.assign(v, n);
                for (char &c : m_scratch)
                    if (c == char(m_nulStandIn))
                        c = 0;
                text = m_scratch.data();
            }
            const Cell cell = setCell(st, r, f, text, n);
            if (cell != Cell::Ok)
                return fail(cellError(cell, st, f, text, n), offsetOf(v));
        }
        if (declares || !m_prefixed.empty()) {
            const bool entered = declares && enterRows(row);
            const bool ok = readPrefixed(row, &forceNull);
            leaveRows(entered);
            if (!ok)
                return false;
        }
        if (forceNull) {
            // Pending NULLs: the fields named (XML names, blank-separated)
            // are NULL in this row, also over the original's values.
            std::string_view list(forceNull);
            while (!list.empty()) {
                const size_t start = list.find_first_not_of(" \t\r\n");
                if (start == std::string_view::npos)
                    break;
                list.remove_prefix(start);
                const size_t len = std::min(list.find_first_of(" \t\r\n"), list.size());
                const auto it = m_fieldByName.find(std::string(list.substr(0, len)));
                if (it != m_fieldByName.end())
                    st.setNull(r, it->second);
                else if (m_ignoredAttributes++ == 0) {
                    m_firstIgnored = std::string(list.substr(0, len));
                    m_firstIgnoredRow = m_rowNumber;
                }
                list.remove_prefix(len);
            }
        }
        return true;
    }

    // A row's attributes in a namespace, and its own name where it declares
    // namespaces (m_rowScope holding them): rs:forcenull under any prefix
    // of the rowset namespace, once only whatever its prefix; the others
    // are ignored as ADO ignores them.
    bool readPrefixed(pugi::xml_node row, const char **forceNull)
    {
        if (m_declaring > 0 && rowsName(row) != RowsName::Row)
            return rowsName(row) == RowsName::Undeclared ? undeclaredAmongRows(row) : unexpected(row);
        m_expanded.clear();
        for (pugi::xml_attribute a : m_prefixed) {
            const char *an = a.name();
            const QName q = splitName(an);
            const char *uri = m_rowScope.attribute(q.prefix);
            if (!uri)
                return undeclared(q.prefix, row);
            for (const auto &e : m_expanded)
                if (e.second == q.local && std::strcmp(e.first, uri) == 0)
                    return fail(QStringLiteral("row %1: attribute \"%2\" appears twice").arg(m_rowNumber).arg(QString::fromUtf8(an)),
                                offsetOf(an));
            m_expanded.emplace_back(uri, q.local);
            if (sameName(uri, q.local, kNsRs, "forcenull")) {
                *forceNull = a.value();
                continue;
            }
            if (m_ignoredAttributes++ == 0) {
                m_firstIgnored = an;
                m_firstIgnoredRow = m_rowNumber;
            }
        }
        return true;
    }

    // A row element read by the markup scanner itself, without a parse
    // tree: <z:row a="..." .../> from at to end, while no element among
    // the rows declares a namespace and the row's qualified name is the one
    // the parser found for rows, with nothing but attributes without a
    // prefix (no declaration, no rs:forcenull) whose values hold at most the
    // five named entities. The element is first checked whole, so that one
    // the parser must judge (an odd name, a character reference, '<' in a
    // value, attributes without a blank between them) is left untouched:
    // Unusual, and the caller hands it to the parser. The attributes are
    // then taken as readAttributesIn takes those without a prefix. Values
    // without entities are read where they lie; the others are unescaped
    // into a buffer of their own.
    enum class Plain { Read, Unusual, Failed };
    struct PlainAttribute {
        std::string_view name;
        const char *value;
        size_t size;
        bool escaped;
    };
    bool isPlainRowName(std::string_view qn) const
    {
        const std::string &row = m_knownNames[int(RowsName::Row)];
        return m_declaring == 0 && !row.empty() && qn == row;
    }
    static bool nameStart(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    }
    static bool nameChar(unsigned char c)
    {
        return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    Plain readPlainRow(const char *at, const char *end, size_t nameSize, RowStore &st)
    {
        const char *q = at + 1 + nameSize;
        m_plain.clear();
        for (;;) {
            const char *blank = q;
            while (q < end && isXmlSpace(*q))
                ++q;
            if (q >= end)
                return Plain::Unusual;
            if (*q == '/')
                break;
            if (q == blank || !nameStart(static_cast<unsigned char>(*q)))
                return Plain::Unusual;
            const char *n = q;
            while (q < end && nameChar(static_cast<unsigned char>(*q)))
                ++q;
            const std::string_view name(n, size_t(q - n));
            if (name == "xmlns")
                return Plain::Unusual;  // a declaration: the row's own name may mean something else
            while (q < end && isXmlSpace(*q))
                ++q;
            if (q >= end || *q != '=')
                return Plain::Unusual;  // a prefix (':') or anything else the parser judges
            ++q;
            while (q < end && isXmlSpace(*q))
                ++q;
            if (q >= end || (*q != '"' && *q != '\''))
                return Plain::Unusual;
            const char quote = *q++;
            const char *v = q;
            bool escaped = false;
            while (q < end && *q != quote) {
                if (*q == '<')
                    return Plain::Unusual;
                if (*q == '&') {
                    const std::string_view rest(q, size_t(end - q));
                    if (!(rest.substr(0, 4) == "&lt;" || rest.substr(0, 4) == "&gt;" || rest.substr(0, 5) == "&amp;"
                          || rest.substr(0, 6) == "&apos;" || rest.substr(0, 6) == "&quot;"))
                        return Plain::Unusual;
                    escaped = true;
                }
                ++q;
            }
            if (q >= end)
                return Plain::Unusual;
            m_plain.push_back({name, v, size_t(q - v), escaped});
            ++q;
        }
        ++m_rowNumber;
        const quint32 r = st.appendNullRow();
        m_stamp += 2;  // as readRow counts: the original (none), then the row
        int expect = 0;
        for (const PlainAttribute &a : m_plain) {
            int f = -1;
            if (expect < int(m_fields.size()) && m_fields[size_t(expect)].xmlName == a.name) {
                f = expect;
            } else {
                const auto it = m_fieldByName.find(std::string(a.name));
                if (it == m_fieldByName.end()) {
                    // ADO ignores what its schema does not declare.
                    if (m_ignoredAttributes++ == 0) {
                        m_firstIgnored = std::string(a.name);
                        m_firstIgnoredRow = m_rowNumber;
                    }
                    continue;
                }
                f = it->second;
            }
            expect = f + 1;
            if (m_seen[size_t(f)] == m_stamp) {
                fail(QStringLiteral("row %1: attribute \"%2\" appears twice")
                         .arg(m_rowNumber)
                         .arg(QString::fromUtf8(a.name.data(), qsizetype(a.name.size()))),
                     offsetOf(a.name.data()));
                return Plain::Failed;
            }
            m_seen[size_t(f)] = m_stamp;
            const char *v = a.value;
            size_t n = a.size;
            if (a.escaped) {
                m_unescaped.clear();
                for (size_t i = 0; i < a.size; ++i) {
                    if (v[i] != '&') {
                        m_unescaped += v[i];
                        continue;
                    }
                    const char c1 = v[i + 1];
                    if (c1 == 'l')
                        m_unescaped += '<', i += 3;
                    else if (c1 == 'g')
                        m_unescaped += '>', i += 3;
                    else if (v[i + 2] == 'm')
                        m_unescaped += '&', i += 4;
                    else if (v[i + 2] == 'p')
                        m_unescaped += '\'', i += 5;
                    else
                        m_unescaped += '"', i += 5;
                }
                v = m_unescaped.data();
                n = m_unescaped.size();
            }
            const char *text = v;
            if (m_nulStandIn >= 0 && std::memchr(v, m_nulStandIn, n)) {
                m_scratch.assign(v, n);
                for (char &c : m_scratch)
                    if (c == char(m_nulStandIn))
                        c = 0;
                text = m_scratch.data();
            }
            const Cell cell = setCell(st, r, f, text, n);
            if (cell != Cell::Ok) {
                fail(cellError(cell, st, f, text, n), offsetOf(a.value));
                return Plain::Failed;
            }
        }
        return Plain::Read;
    }

    enum class Cell { Ok, Invalid, OutOfRange, BeyondRange, NotUtf8 };

    QString cellError(Cell cell, const RowStore &st, int f, const char *v, size_t n) const
    {
        const FieldType t = m_fields[size_t(f)].type;
        const QString where = QStringLiteral("row %1, field \"%2\"").arg(m_rowNumber).arg(st.fields[f].name);
        switch (cell) {
        case Cell::OutOfRange: {
            qint64 lo = 0, hi = 0;
            integerRange(t, &lo, &hi);
            const QString top = t == FieldType::UnsignedBigInt ? QStringLiteral("18446744073709551615") : QString::number(hi);
            return QStringLiteral("%1: %2 is out of the range of %3 (%4 to %5)")
                .arg(where, shortText(v, n), QString::fromLatin1(fieldTypeName(t)), QString::number(lo), top);
        }
        case Cell::BeyondRange:
            return QStringLiteral("%1: \"%2\" is out of the range of %3")
                .arg(where, shortText(v, n), QString::fromLatin1(fieldTypeName(t)));
        case Cell::NotUtf8:
            if (m_encoding.isEmpty() && !m_utf16)
                return QStringLiteral("%1: the text is not UTF-8, and the file declares no other encoding").arg(where);
            return QStringLiteral("%1: the text is not valid Unicode").arg(where);
        default:
            return QStringLiteral("%1: \"%2\" is not a valid %3 value").arg(where, shortText(v, n), QString::fromLatin1(fieldTypeName(t)));
        }
    }

    static QString shortText(const char *v, size_t n)
    {
        QString s = QString::fromUtf8(v, qsizetype(std::min<size_t>(n, 60)));
        if (n > 60)
            s += QStringLiteral("...");
        return s;
    }

    Cell setCell(RowStore &st, quint32 r, int f, const char *v, size_t n)
    {
        const FieldType type = m_fields[size_t(f)].type;
        const std::string_view sv(v, n);
        switch (type) {
        case FieldType::Guid:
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
                if (!validUtf8(v, n))
                    return Cell::NotUtf8;
                st.setVariant(r, f, Variant(QString::fromUtf8(v, qsizetype(n))));
                return Cell::Ok;
            }
            if (st.setTextUtf8(r, f, v, n))
                return Cell::Ok;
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
            if (dn == 0 || std::find_if(d, d + dn, [](char c) { return c < '0' || c > '9'; }) != d + dn)
                return Cell::Invalid;
            quint64 u = 0;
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
            st.setNum(r, f, RowStore::bitsOf(d));
            return Cell::Ok;
        }
        case FieldType::Currency: {
            qint64 units = 0;
            if (!parseCurrency(v, n, &units))
                return Cell::Invalid;
            st.setNum(r, f, quint64(units));
            return Cell::Ok;
        }
        case FieldType::Decimal:
        case FieldType::Numeric: {
            const Variant d = Variant::fromDecimalText(QString::fromLatin1(v, qsizetype(n)));
            if (d.kind() != Variant::Kind::Decimal)
                return Cell::Invalid;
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
            if (!parseDateTime(v, n, type == FieldType::Time, &day, &nanos, &zone, &zoned))
                return Cell::Invalid;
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
            const qint64 extra = (day - backDay) * 86400000000000LL + (nanos - backNanos);
            if (extra != 0 && extra > -1000000000 && extra < 1000000000)
                st.setExtraNanos(r, f, qint32(extra));
            return Cell::Ok;
        }
        }
        return Cell::Invalid;
    }

    QByteArrayView m_input;
    bool m_utf16 = false;
    qint64 m_skip = 0;
    const char *m_buf = nullptr;
    size_t m_bufSize = 0;
    pugi::xml_document m_doc;
    std::string m_rowLocal;  // the local name of the rows (s:ElementType's name)
    NsScope m_rowScope;        // the namespaces in force among the rows
    NsScope m_dataParentScope; // and around rs:data
    int m_declaring = 0;       // elements among the rows entered that declare namespaces
    std::string m_knownNames[5];  // qualified names of the RowsName kinds, while m_declaring is 0
    std::vector<std::pair<const char *, std::string_view>> m_expanded;  // namespaced attributes of one element
    std::vector<pugi::xml_attribute> m_prefixed;  // a row's attributes with a prefix, looked at after its fields
    ptrdiff_t m_tailBase = -1;          // where the tail's copy starts in the buffer, -1 when not reading it
    const char *m_tailData = nullptr;
    std::vector<ReadField> m_fields;
    std::unordered_map<std::string, int> m_fieldByName;
    std::vector<quint32> m_seen;
    quint32 m_stamp = 0;
    qint64 m_rowNumber = 0;
    QString m_error;
    qint64 m_errorOffset = -1;
    QByteArray m_encoding;  // the declared encoding the input was converted from, empty for UTF-8/16
    int m_nulStandIn = -1;  // the byte that stands for U+0000 in the buffer, -1 for none
    std::vector<std::pair<size_t, size_t>> m_shrinks;  // buffer offset after a closed-up reference, bytes removed up to it
    std::string m_scratch;
    std::vector<PlainAttribute> m_plain;  // the attributes of the row being read by the scanner
    std::string m_unescaped;
    ptrdiff_t m_nodeBase = 0;  // where the document being read starts in the buffer
    const char *m_released = nullptr;  // the buffer below this (from the rows' start) is given back
    std::set<std::string, std::less<>> m_childRowNames;
    qint64 m_skippedChildren = 0;
    qint64 m_ignoredAttributes = 0;
    std::string m_firstIgnored;
    qint64 m_firstIgnoredRow = 0;
    QStringList m_warnings;
};

// ---------------------------------------------------------------------------
// Writing

// The DOM writer: the same document as RowsetWriter, built through
// pugixml's DOM and its escaping; kept as the reference the streaming
// writer is checked against.
class DomWriter {
public:
    DomWriter(const QList<FieldInfo> &fields) : m_fields(fields), m_names(xmlNames(fields))
    {
        m_root = m_doc.append_child("xml");
        m_root.append_attribute("xmlns:s") = kNsS;
        m_root.append_attribute("xmlns:dt") = kNsDt;
        m_root.append_attribute("xmlns:rs") = kNsRs;
        m_root.append_attribute("xmlns:z") = kNsZ;
        m_data = m_root.append_child("rs:data");
        m_longest.assign(size_t(fields.size()), 1);
        m_notGuid.assign(size_t(fields.size()), 0);
    }
    void beginRow()
    {
        m_row = m_data.append_child("z:row");
        m_col = 0;
    }
    void endRow() {}
    void addNull() { ++m_col; }
    void addText(QStringView v)
    {
        const QByteArray u = v.toUtf8();
        put(u.constData(), size_t(u.size()), v.size());
    }
    void addBoolean(bool v) { put(v ? "True" : "False", v ? 4 : 5); }
    void addInteger(qint64 v)
    {
        char num[24];
        put(num, size_t(std::to_chars(num, num + sizeof num, v).ptr - num));
    }
    void addDouble(double v)
    {
        char num[32];
        put(num, formatDouble(v, num));
    }
    void addCurrency(qint64 units)
    {
        char num[32];
        put(num, formatCurrencyUnits(units, num));
    }
    void addDecimalText(QStringView v) { addText(v); }
    void addDateTime(double days, qint32 extraNanos = 0)
    {
        const FieldType t = m_fields[m_col].type;
        char num[48];
        put(num, formatDateTime(days, t == FieldType::Empty ? FieldType::DateTime : t, num, sizeof num, extraNanos));
    }
    void addValue(const Variant &v)
    {
        switch (v.kind()) {
        case Variant::Kind::Empty:
        case Variant::Kind::Null: addNull(); return;
        case Variant::Kind::DateTime: addDateTime(v.dateTimeDays()); return;
        case Variant::Kind::Boolean: addBoolean(v.toBool()); return;
        case Variant::Kind::Integer: addInteger(v.toInt()); return;
        case Variant::Kind::Double: addDouble(v.toDouble()); return;
        case Variant::Kind::Currency: addCurrency(v.currencyUnits()); return;
        default: addText(v.toString()); return;
        }
    }

    QByteArray finish()
    {
        pugi::xml_node schema = m_root.insert_child_before("s:Schema", m_data);
        schema.append_attribute("id") = "RowsetSchema";
        pugi::xml_node et = schema.append_child("s:ElementType");
        et.append_attribute("name") = "row";
        et.append_attribute("content") = "eltOnly";
        if (anyUpdatable(m_fields))
            et.append_attribute("rs:updatable") = "true";
        for (int i = 0; i < int(m_fields.size()); ++i) {
            const FieldSchema fs = fieldSchema(m_fields[i], i, m_names[size_t(i)], m_longest[size_t(i)], m_notGuid[size_t(i)] != 0);
            pugi::xml_node at = et.append_child("s:AttributeType");
            for (const SchemaAttr &a : fs.attributeType)
                at.append_attribute(a.name) = a.value.c_str();
            pugi::xml_node dt = at.append_child("s:datatype");
            for (const SchemaAttr &a : fs.datatype)
                dt.append_attribute(a.name) = a.value.c_str();
        }
        et.append_child("s:extends").append_attribute("type") = "rs:rowbase";
        ByteWriter w;
        m_doc.save(w, "\t", pugi::format_indent | pugi::format_attribute_single_quote | pugi::format_no_declaration,
                   pugi::encoding_utf8);
        return w.out;
    }

private:
    struct ByteWriter : pugi::xml_writer {
        QByteArray out;
        void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), qsizetype(size)); }
    };
    void put(const char *v, size_t n, qsizetype units = -1)
    {
        const int f = m_col++;
        if (sizeFromValues(m_fields[f]) || m_fields[f].type == FieldType::Guid || m_fields[f].type == FieldType::Binary)
            m_longest[size_t(f)] = std::max(m_longest[size_t(f)], units < 0 ? qsizetype(n) : units);
        if (!fitsTextForm(m_fields[f].type, v, n))
            m_notGuid[size_t(f)] = 1;
        m_row.append_attribute(m_names[size_t(f)].c_str()).set_value(v, n);
    }

    QList<FieldInfo> m_fields;
    std::vector<std::string> m_names;
    std::vector<qsizetype> m_longest;
    std::vector<quint8> m_notGuid;
    pugi::xml_document m_doc;
    pugi::xml_node m_root, m_data, m_row;
    int m_col = 0;
};

// Feeds the view's live rows, in view order, to a writer, straight from
// the columns.
template <typename Writer>
void feed(const Recordset &rs, const std::vector<quint32> &rows, Writer &w)
{
    const RowStore &st = RecordsetAccess::store(rs);
    const int nf = rs.fieldCount();
    for (quint32 r : rows) {
        w.beginRow();
        for (int i = 0; i < nf; ++i) {
            if (st.isNull(r, i)) {
                w.addNull();
                continue;
            }
            const Column &c = st.cols[size_t(i)];
            switch (c.storage) {
            case Column::Storage::Text:
                if (c.kind == Variant::Kind::Decimal)
                    w.addDecimalText(st.text(r, i));
                else if (c.kind == Variant::Kind::String)
                    w.addText(st.text(r, i));
                else
                    w.addValue(st.value(r, i));
                continue;
            case Column::Storage::Num: {
                const quint64 p = c.num[r];
                switch (c.kind) {
                case Variant::Kind::Boolean: w.addBoolean(p != 0); continue;
                case Variant::Kind::Integer: w.addInteger(qint64(p)); continue;
                case Variant::Kind::Double: w.addDouble(RowStore::doubleOf(p)); continue;
                case Variant::Kind::Currency: w.addCurrency(qint64(p)); continue;
                case Variant::Kind::DateTime: w.addDateTime(RowStore::doubleOf(p), st.extraNanos(r, i)); continue;
                default: w.addValue(st.value(r, i)); continue;
                }
            }
            case Column::Storage::Var:
                w.addValue(st.value(r, i));
                continue;
            }
        }
        w.endRow();
    }
}

}  // namespace

ReadResult read(QByteArrayView xml)
{
    return Reader(xml).run();
}

ReadResult readInPlace(QByteArray &xml)
{
    return Reader(QByteArrayView()).runInPlace(xml);
}

QByteArray write(const Recordset &rs, QString *error)
{
    const std::vector<quint32> rows = RecordsetAccess::rows(rs);
    RowsetWriter w(rs.fields(), qsizetype(rows.size()));
    feed(rs, rows, w);
    QByteArray out = w.finish();
    if (error)
        *error = w.error();
    return out;
}

QByteArray writeDom(const Recordset &rs)
{
    const std::vector<quint32> rows = RecordsetAccess::rows(rs);
    DomWriter w(rs.fields());
    feed(rs, rows, w);
    return w.finish();
}

}  // namespace kt::rowset
