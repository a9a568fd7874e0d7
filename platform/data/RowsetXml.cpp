#include "platform/data/RowsetXml.h"

#include "platform/data/RowStore.h"
#include "platform/data/RowsetFormat.h"
#include "platform/data/RowsetWriter.h"

#include <QDate>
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
#include <unordered_map>

namespace kt::rowset {

using namespace detail;

namespace {


// pugixml flags: escapes are decoded, but neither attribute whitespace
// conversion nor end-of-line normalisation runs, so tabs, line feeds and
// carriage returns written raw inside values stay as they are. DOCTYPE is
// parsed only to be refused.
constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_doctype;

struct Prefixes {
    std::string s = "s", dt = "dt", rs = "rs", z = "z";
};

std::string qualified(const std::string &prefix, const char *local)
{
    return prefix.empty() ? std::string(local) : prefix + ':' + local;
}

bool isTrue(const char *v)
{
    return std::strcmp(v, "true") == 0 || std::strcmp(v, "True") == 0 || std::strcmp(v, "1") == 0
        || std::strcmp(v, "-1") == 0 || std::strcmp(v, "TRUE") == 0;
}

Prefixes resolvePrefixes(pugi::xml_node schema)
{
    Prefixes p;
    bool haveS = false, haveDt = false, haveRs = false, haveZ = false;
    // Inner declarations win: walk from the schema outwards, keep the first.
    for (pugi::xml_node n = schema; n && n.type() == pugi::node_element; n = n.parent()) {
        for (pugi::xml_attribute a : n.attributes()) {
            const char *an = a.name();
            if (std::strncmp(an, "xmlns", 5) != 0)
                continue;
            std::string prefix = an[5] == ':' ? std::string(an + 6) : std::string();
            if (an[5] != ':' && an[5] != 0)
                continue;
            const char *v = a.value();
            if (!haveS && std::strcmp(v, kNsS) == 0) {
                p.s = prefix;
                haveS = true;
            } else if (!haveDt && std::strcmp(v, kNsDt) == 0) {
                p.dt = prefix;
                haveDt = true;
            } else if (!haveRs && std::strcmp(v, kNsRs) == 0) {
                p.rs = prefix;
                haveRs = true;
            } else if (!haveZ && std::strcmp(v, kNsZ) == 0) {
                p.z = prefix;
                haveZ = true;
            }
        }
    }
    return p;
}

// Finds the first s:Schema element (its prefix bound to the schema
// namespace, or "s" where that namespace is not declared) in document
// order, without recursion: deep documents must not exhaust the stack.
pugi::xml_node findSchema(const pugi::xml_document &doc, Prefixes *prefixes)
{
    pugi::xml_node n = doc.first_child();
    while (n) {
        if (n.type() == pugi::node_element) {
            const char *name = n.name();
            const char *colon = std::strchr(name, ':');
            if (std::strcmp(colon ? colon + 1 : name, "Schema") == 0) {
                const std::string prefix = colon ? std::string(name, size_t(colon - name)) : std::string();
                Prefixes p = resolvePrefixes(n);
                if (p.s == prefix) {
                    *prefixes = std::move(p);
                    return n;
                }
            }
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling())
            n = n.parent();
        if (n)
            n = n.next_sibling();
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
    __int128 u = whole * 10000 + frac + (roundUp ? 1 : 0);
    if (u > std::numeric_limits<qint64>::max())
        return false;
    *units = neg ? -qint64(u) : qint64(u);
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

// yyyy-mm-dd[Thh:mm[:ss[.fff]]], or hh:mm[:ss] for a time field.
bool parseDateTime(const char *s, size_t n, bool timeOnlyAllowed, double *days)
{
    size_t i = 0;
    double value = 0;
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
        value = double(date.toJulianDay() - kJulianOf18991230);
        haveDate = true;
        if (i == n) {
            *days = value;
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
    double frac = 0;
    if (i < n && s[i] == ':') {
        ++i;
        sec = digitsAt(s, n, &i, 2);
        if (sec < 0 || sec > 59)
            return false;
        if (i < n && s[i] == '.') {
            ++i;
            double scale = 0.1;
            bool any = false;
            while (i < n && s[i] >= '0' && s[i] <= '9') {
                frac += (s[i++] - '0') * scale;
                scale /= 10;
                any = true;
            }
            if (!any)
                return false;
        }
    }
    if (i != n)
        return false;
    const double t = (h * 3600 + mi * 60 + sec + frac) / 86400.0;
    *days = haveDate && value < 0 ? value - t : value + t;
    return true;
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
        // Encoding: UTF-16 with a byte-order mark is turned into UTF-8;
        // UTF-8 may carry a BOM.
        QByteArray buf;
        m_utf16 = m_input.size() >= 2
            && ((uchar(m_input[0]) == 0xFF && uchar(m_input[1]) == 0xFE) || (uchar(m_input[0]) == 0xFE && uchar(m_input[1]) == 0xFF));
        if (m_utf16) {
            if (m_input.size() % 2 != 0) {
                res.error = QStringLiteral("UTF-16 text with an odd number of bytes");
                res.offset = m_input.size() - 1;
                return res;
            }
            const bool le = uchar(m_input[0]) == 0xFF;
            QString text(qsizetype((m_input.size() - 2) / 2), Qt::Uninitialized);
            const uchar *p = reinterpret_cast<const uchar *>(m_input.data()) + 2;
            for (qsizetype k = 0; k < text.size(); ++k)
                text[k] = QChar(le ? ushort(p[2 * k] | (p[2 * k + 1] << 8)) : ushort((p[2 * k] << 8) | p[2 * k + 1]));
            buf = text.toUtf8();
        } else {
            qsizetype skip = 0;
            if (m_input.size() >= 3 && uchar(m_input[0]) == 0xEF && uchar(m_input[1]) == 0xBB && uchar(m_input[2]) == 0xBF)
                skip = 3;
            m_skip = skip;
            buf = QByteArray(m_input.data() + skip, m_input.size() - skip);
        }
        bool blank = true;
        for (char c : buf)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                blank = false;
                break;
            }
        if (blank)
            return res;

        m_buf = buf.data();
        m_bufSize = size_t(buf.size());
        const pugi::xml_parse_result pr = m_doc.load_buffer_inplace(buf.data(), size_t(buf.size()), kParseFlags, pugi::encoding_utf8);
        if (!pr) {
            res.error = QStringLiteral("malformed XML: %1").arg(QString::fromUtf8(pr.description()));
            res.offset = inputOffset(pr.offset);
            return res;
        }
        for (pugi::xml_node n = m_doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype) {
                res.error = QStringLiteral("a DOCTYPE is not accepted in rowset XML");
                res.offset = inputOffset(n.offset_debug());
                return res;
            }
        const pugi::xml_node schema = findSchema(m_doc, &m_prefix);
        if (!schema)
            return res;  // no rowset in this document
        RecordsetPtr rs = Recordset::create();
        if (!readSchema(schema, *rs) || !readData(schema, *rs)) {
            res.error = m_error;
            res.offset = m_errorOffset;
            return res;
        }
        rs->moveFirst();
        res.recordset = std::move(rs);
        return res;
    }

private:
    qint64 inputOffset(ptrdiff_t off) const
    {
        if (off < 0)
            return -1;
        if (!m_utf16)
            return qint64(off) + m_skip;
        // Back from the UTF-8 copy to the UTF-16 input: two bytes per
        // UTF-16 unit, after the BOM.
        const size_t o = std::min(size_t(off), m_bufSize);
        return 2 + 2 * qint64(QString::fromUtf8(m_buf, qsizetype(o)).size());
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

    bool readSchema(pugi::xml_node schema, Recordset &rs)
    {
        const std::string elementType = qualified(m_prefix.s, "ElementType");
        const std::string attributeType = qualified(m_prefix.s, "AttributeType");
        const std::string datatype = qualified(m_prefix.s, "datatype");
        const std::string dtType = qualified(m_prefix.dt, "type");
        const std::string dtMaxLength = qualified(m_prefix.dt, "maxLength");
        auto rsA = [this](const char *local) { return qualified(m_prefix.rs, local); };
        const std::string rsName = rsA("name"), rsDbtype = rsA("dbtype"), rsPrecision = rsA("precision"),
                          rsScale = rsA("scale"), rsMaybenull = rsA("maybenull"), rsNullable = rsA("nullable"),
                          rsWrite = rsA("write"), rsWriteUnknown = rsA("writeunknown"), rsFixed = rsA("fixedlength"),
                          rsLong = rsA("long"), rsKey = rsA("keycolumn"), rsHidden = rsA("hidden"), rsRowid = rsA("rowid"),
                          rsRowver = rsA("rowver"), rsMaydefer = rsA("maydefer");

        pugi::xml_node et = schema.child(elementType.c_str());
        if (!et)
            return fail(QStringLiteral("the schema has no %1").arg(QString::fromStdString(elementType)), inputOffset(schema.offset_debug()));
        m_rowName = qualified(m_prefix.z, et.attribute("name").value()[0] ? et.attribute("name").value() : "row");

        for (pugi::xml_node at = et.child(attributeType.c_str()); at; at = at.next_sibling(attributeType.c_str())) {
            const char *xmlName = at.attribute("name").value();
            if (!*xmlName)
                return fail(QStringLiteral("a field of the schema has no name"), inputOffset(at.offset_debug()));
            if (m_fieldByName.count(xmlName))
                return fail(QStringLiteral("field \"%1\" is declared twice").arg(QString::fromUtf8(xmlName)), inputOffset(at.offset_debug()));
            // The datatype child carries the type; older writers put the
            // type attributes on the AttributeType itself.
            pugi::xml_node dtn = at.child(datatype.c_str());
            auto attr = [&](const std::string &n) {
                pugi::xml_attribute a = dtn ? dtn.attribute(n.c_str()) : pugi::xml_attribute();
                if (!a)
                    a = at.attribute(n.c_str());
                return a;
            };
            FieldInfo f;
            const char *rn = at.attribute(rsName.c_str()).value();
            f.name = QString::fromUtf8(*rn ? rn : xmlName);
            const pugi::xml_attribute typeAttr = attr(dtType);
            const char *dt = typeAttr ? typeAttr.value() : "string";
            const pugi::xml_attribute dbAttr = attr(rsDbtype);
            if (!mapType(dt, dbAttr ? dbAttr.value() : nullptr, &f.type)) {
                return fail(QStringLiteral("field \"%1\": unknown data type \"%2\"%3")
                                .arg(f.name, QString::fromUtf8(dt),
                                     dbAttr ? QStringLiteral(" (rs:dbtype \"%1\")").arg(QString::fromUtf8(dbAttr.value())) : QString()),
                            inputOffset((dtn ? dtn : at).offset_debug()));
            }
            f.definedSize = toInt(attr(dtMaxLength).value(), 0);
            f.precision = toInt(attr(rsPrecision).value(), 0);
            f.numericScale = toInt(attr(rsScale).value(), 0);
            unsigned a = 0;
            if (isTrue(attr(rsMaybenull).value()))
                a |= FieldAttr::MayBeNull;
            if (isTrue(attr(rsNullable).value()))
                a |= FieldAttr::IsNullable;
            if (isTrue(attr(rsWrite).value()))
                a |= FieldAttr::Updatable;
            if (isTrue(attr(rsWriteUnknown).value()))
                a |= FieldAttr::UnknownUpdatable;
            if (isTrue(attr(rsFixed).value()))
                a |= FieldAttr::Fixed;
            if (isTrue(attr(rsLong).value()))
                a |= FieldAttr::Long;
            if (isTrue(attr(rsKey).value()))
                a |= FieldAttr::KeyColumn;
            if (isTrue(attr(rsHidden).value()))
                a |= FieldAttr::Hidden;
            if (isTrue(attr(rsRowid).value()))
                a |= FieldAttr::RowID;
            if (isTrue(attr(rsRowver).value()))
                a |= FieldAttr::RowVersion;
            if (isTrue(attr(rsMaydefer).value()))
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
        const std::string dataName = qualified(m_prefix.rs, "data");
        pugi::xml_node data;
        for (pugi::xml_node n = schema.next_sibling(); n; n = n.next_sibling())
            if (n.type() == pugi::node_element && dataName == n.name()) {
                data = n;
                break;
            }
        if (!data)
            return true;  // a schema without rows
        const std::string insertName = qualified(m_prefix.rs, "insert");
        const std::string updateName = qualified(m_prefix.rs, "update");
        const std::string deleteName = qualified(m_prefix.rs, "delete");
        const std::string originalName = qualified(m_prefix.rs, "original");
        RowStore &st = RecordsetAccess::store(rs);
        m_seen.assign(m_fields.size(), 0);

        for (pugi::xml_node n = data.first_child(); n; n = n.next_sibling()) {
            if (n.type() != pugi::node_element)
                continue;
            const char *name = n.name();
            if (m_rowName == name) {
                if (!readRow(n, st, pugi::xml_node()))
                    return false;
            } else if (insertName == name) {
                for (pugi::xml_node r = n.first_child(); r; r = r.next_sibling()) {
                    if (r.type() != pugi::node_element)
                        continue;
                    if (m_rowName != r.name())
                        return unexpected(r);
                    if (!readRow(r, st, pugi::xml_node()))
                        return false;
                }
            } else if (updateName == name) {
                pugi::xml_node original;
                for (pugi::xml_node r = n.first_child(); r; r = r.next_sibling()) {
                    if (r.type() != pugi::node_element)
                        continue;
                    if (originalName == r.name()) {
                        original = r.child(m_rowName.c_str());
                        continue;
                    }
                    if (m_rowName != r.name())
                        return unexpected(r);
                    if (!readRow(r, st, original))
                        return false;
                }
            } else if (deleteName == name) {
                continue;  // deleted rows are gone
            } else {
                return unexpected(n);
            }
        }
        return true;
    }

    bool unexpected(pugi::xml_node n)
    {
        return fail(QStringLiteral("unexpected element <%1> among the rows").arg(QString::fromUtf8(n.name())),
                    inputOffset(n.offset_debug()));
    }

    bool readRow(pugi::xml_node row, RowStore &st, pugi::xml_node original)
    {
        ++m_rowNumber;
        // A row carries its values as attributes only; content inside it
        // (nested rows of a hierarchical rowset, stray elements) would
        // otherwise be dropped without a word.
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element)
                return fail(QStringLiteral("row %1: unexpected element <%2> inside the row")
                                .arg(m_rowNumber)
                                .arg(QString::fromUtf8(c.name())),
                            inputOffset(c.offset_debug()));
        const quint32 r = st.appendNullRow();
        ++m_stamp;
        if (original && !readAttributes(original, st, r))
            return false;
        ++m_stamp;
        return readAttributes(row, st, r);
    }

    bool readAttributes(pugi::xml_node row, RowStore &st, quint32 r)
    {
        int expect = 0;
        for (pugi::xml_attribute a = row.first_attribute(); a; a = a.next_attribute()) {
            const char *an = a.name();
            int f = -1;
            // Rows list their attributes in schema order: try the next
            // field before the hash lookup.
            if (expect < int(m_fields.size()) && std::strcmp(m_fields[size_t(expect)].xmlName.c_str(), an) == 0) {
                f = expect;
            } else {
                const auto it = m_fieldByName.find(std::string(an));
                if (it == m_fieldByName.end())
                    return fail(QStringLiteral("row %1: attribute \"%2\" is not a field of the schema")
                                    .arg(m_rowNumber)
                                    .arg(QString::fromUtf8(an)),
                                offsetOf(an));
                f = it->second;
            }
            expect = f + 1;
            if (m_seen[size_t(f)] == m_stamp)
                return fail(QStringLiteral("row %1: attribute \"%2\" appears twice").arg(m_rowNumber).arg(QString::fromUtf8(an)),
                            offsetOf(an));
            m_seen[size_t(f)] = m_stamp;
            const char *v = a.value();
            if (!setCell(st, r, f, v, std::strlen(v)))
                return fail(QStringLiteral("row %1, field \"%2\": \"%3\" is not a valid %4 value")
                                .arg(m_rowNumber)
                                .arg(st.fields[f].name, shortText(v), QString::fromLatin1(fieldTypeName(m_fields[size_t(f)].type))),
                            offsetOf(v));
        }
        return true;
    }

    static QString shortText(const char *v)
    {
        QString s = QString::fromUtf8(v, qsizetype(std::min<size_t>(std::strlen(v), 60)));
        if (std::strlen(v) > 60)
            s += QStringLiteral("...");
        return s;
    }

    bool setCell(RowStore &st, quint32 r, int f, const char *v, size_t n)
    {
        switch (m_fields[size_t(f)].type) {
        case FieldType::Empty:
        case FieldType::String:
        case FieldType::WString:
        case FieldType::Guid:
        case FieldType::Binary:
            if (st.cols[size_t(f)].storage != Column::Storage::Text) {
                if (!validUtf8(v, n))
                    return false;
                st.setVariant(r, f, Variant(QString::fromUtf8(v, qsizetype(n))));
                return true;
            }
            if (st.setTextUtf8(r, f, v, n))
                return true;
            if (!validUtf8(v, n))
                return false;
            st.setVariant(r, f, Variant(QString::fromUtf8(v, qsizetype(n))));  // arena full: kept as Variant
            return true;
        case FieldType::Boolean:
            if (std::strcmp(v, "True") == 0 || std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0 || std::strcmp(v, "-1") == 0) {
                st.setNum(r, f, 1);
                return true;
            }
            if (std::strcmp(v, "False") == 0 || std::strcmp(v, "false") == 0 || std::strcmp(v, "0") == 0) {
                st.setNum(r, f, 0);
                return true;
            }
            return false;
        case FieldType::TinyInt:
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::BigInt:
        case FieldType::UnsignedTinyInt:
        case FieldType::UnsignedSmallInt:
        case FieldType::UnsignedInt:
        case FieldType::UnsignedBigInt: {
            qint64 i = 0;
            if (parseInt(v, n, &i)) {
                st.setNum(r, f, quint64(i));
                return true;
            }
            // An unsigned 64-bit value beyond qint64 is kept exactly as decimal.
            quint64 u = 0;
            const auto res = std::from_chars(v, v + n, u);
            if (n > 0 && res.ec == std::errc() && res.ptr == v + n) {
                st.setVariant(r, f, Variant::fromDecimalText(QString::fromLatin1(v, qsizetype(n))));
                return true;
            }
            return false;
        }
        case FieldType::Single:
        case FieldType::Double: {
            double d = 0;
            if (!parseDouble(v, n, &d))
                return false;
            st.setNum(r, f, RowStore::bitsOf(d));
            return true;
        }
        case FieldType::Currency: {
            qint64 units = 0;
            if (!parseCurrency(v, n, &units))
                return false;
            st.setNum(r, f, quint64(units));
            return true;
        }
        case FieldType::Decimal:
        case FieldType::Numeric: {
            const Variant d = Variant::fromDecimalText(QString::fromLatin1(v, qsizetype(n)));
            if (d.kind() != Variant::Kind::Decimal)
                return false;
            if (st.cols[size_t(f)].storage == Column::Storage::Text)
                st.setText(r, f, d.toString());
            else
                st.setVariant(r, f, d);
            return true;
        }
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::DateTime: {
            double days = 0;
            if (!parseDateTime(v, n, m_fields[size_t(f)].type == FieldType::Time, &days))
                return false;
            st.setNum(r, f, RowStore::bitsOf(days));
            return true;
        }
        }
        return false;
    }

    QByteArrayView m_input;
    bool m_utf16 = false;
    qint64 m_skip = 0;
    const char *m_buf = nullptr;
    size_t m_bufSize = 0;
    pugi::xml_document m_doc;
    Prefixes m_prefix;
    std::string m_rowName;
    std::vector<ReadField> m_fields;
    std::unordered_map<std::string, int> m_fieldByName;
    std::vector<quint32> m_seen;
    quint32 m_stamp = 0;
    qint64 m_rowNumber = 0;
    QString m_error;
    qint64 m_errorOffset = -1;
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
    void addDateTime(double days)
    {
        const FieldType t = m_fields[m_col].type;
        char num[48];
        put(num, formatDateTime(days, t == FieldType::Empty ? FieldType::DateTime : t, num, sizeof num));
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
            const FieldSchema fs = fieldSchema(m_fields[i], i, m_names[size_t(i)], m_longest[size_t(i)]);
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
        if (sizeFromValues(m_fields[f]))
            m_longest[size_t(f)] = std::max(m_longest[size_t(f)], units < 0 ? qsizetype(n) : units);
        m_row.append_attribute(m_names[size_t(f)].c_str()).set_value(v, n);
    }

    QList<FieldInfo> m_fields;
    std::vector<std::string> m_names;
    std::vector<qsizetype> m_longest;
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
                case Variant::Kind::DateTime: w.addDateTime(RowStore::doubleOf(p)); continue;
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

QByteArray write(const Recordset &rs)
{
    const std::vector<quint32> rows = RecordsetAccess::rows(rs);
    RowsetWriter w(rs.fields(), qsizetype(rows.size()));
    feed(rs, rows, w);
    return w.finish();
}

QByteArray writeDom(const Recordset &rs)
{
    const std::vector<quint32> rows = RecordsetAccess::rows(rs);
    DomWriter w(rs.fields());
    feed(rs, rows, w);
    return w.finish();
}

}  // namespace kt::rowset
