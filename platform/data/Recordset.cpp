#include "platform/data/Recordset.h"

#include "platform/data/RowStore.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace kt {

// ---------------------------------------------------------------------------
// Field type helpers

const char *fieldTypeName(FieldType t)
{
    switch (t) {
    case FieldType::Empty: return "Empty";
    case FieldType::Boolean: return "Boolean";
    case FieldType::TinyInt: return "TinyInt";
    case FieldType::SmallInt: return "SmallInt";
    case FieldType::Integer: return "Integer";
    case FieldType::BigInt: return "BigInt";
    case FieldType::UnsignedTinyInt: return "UnsignedTinyInt";
    case FieldType::UnsignedSmallInt: return "UnsignedSmallInt";
    case FieldType::UnsignedInt: return "UnsignedInt";
    case FieldType::UnsignedBigInt: return "UnsignedBigInt";
    case FieldType::Single: return "Single";
    case FieldType::Double: return "Double";
    case FieldType::Currency: return "Currency";
    case FieldType::Decimal: return "Decimal";
    case FieldType::Numeric: return "Numeric";
    case FieldType::String: return "String";
    case FieldType::WString: return "WString";
    case FieldType::Date: return "Date";
    case FieldType::Time: return "Time";
    case FieldType::DateTime: return "DateTime";
    case FieldType::Guid: return "Guid";
    case FieldType::Binary: return "Binary";
    case FieldType::TimeStamp: return "TimeStamp";
    case FieldType::FileTime: return "FileTime";
    }
    return "?";
}

bool isIntegerType(FieldType t)
{
    return t >= FieldType::TinyInt && t <= FieldType::UnsignedBigInt;
}

bool isNumericType(FieldType t)
{
    return isIntegerType(t) || t == FieldType::Single || t == FieldType::Double || t == FieldType::Currency
        || isBcdType(t);
}

bool isBcdType(FieldType t)
{
    return t == FieldType::Decimal || t == FieldType::Numeric;
}

bool isTextType(FieldType t)
{
    return t == FieldType::String || t == FieldType::WString || t == FieldType::Guid || t == FieldType::Binary;
}

bool isDateType(FieldType t)
{
    return t == FieldType::Date || t == FieldType::Time || t == FieldType::DateTime || t == FieldType::TimeStamp
        || t == FieldType::FileTime;
}

// ---------------------------------------------------------------------------
// Filter expressions

namespace {

constexpr quint32 kNone = 0xFFFFFFFFu;

enum class CmpOp { Eq, Ne, Lt, Gt, Le, Ge, Like, IsNull, IsNotNull };

struct Literal {
    Variant value;      // as written
    QString text;       // as text
    bool numOk = false;
    double num = 0;
    bool dateOk = false;
    double days = 0;
    // A plain decimal literal, compared exactly with integer, currency and
    // decimal values: its text, and where they are exact its value as an
    // integer and as currency units.
    bool decOk = false;
    QString dec;
    bool intOk = false;
    qint64 i = 0;
    bool unitsOk = false;
    qint64 units = 0;
};

// Exact comparison of an integer or currency cell with a decimal literal.
int compareExact(qint64 v, bool currency, const Literal &lit)
{
    if (!currency && lit.intOk)
        return v < lit.i ? -1 : (v > lit.i ? 1 : 0);
    if (currency && lit.unitsOk)
        return v < lit.units ? -1 : (v > lit.units ? 1 : 0);
    const Variant cell = currency ? Variant::fromCurrencyUnits(v) : Variant(v);
    return Variant::compareDecimal(cell.toString(), lit.dec);
}

struct FilterNode {
    enum Kind { And, Or, Cmp } kind = Cmp;
    std::unique_ptr<FilterNode> a, b;
    int field = -1;
    CmpOp op = CmpOp::Eq;
    Literal lit;
    QString like;  // LIKE pattern, * and % as wildcards
};

// Wildcard match without regular expressions, case-insensitive; the
// classic iterative algorithm with one backtrack point, O(n * m) at worst.
bool likeMatch(QStringView s, QStringView p)
{
    auto isWild = [](QChar c) { return c == QLatin1Char('*') || c == QLatin1Char('%'); };
    auto eq = [](QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); };
    qsizetype i = 0, j = 0, star = -1, mark = 0;
    while (i < s.size()) {
        if (j < p.size() && !isWild(p[j]) && eq(s[i], p[j])) {
            ++i;
            ++j;
        } else if (j < p.size() && isWild(p[j])) {
            star = j++;
            mark = i;
        } else if (star >= 0) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && isWild(p[j]))
        ++j;
    return j == p.size();
}

bool caseEqualStart(QStringView s, QStringView prefix)
{
    return s.startsWith(prefix, Qt::CaseInsensitive);
}

// Compares the cell with the literal: <0, 0, >0, or INT_MIN when they cannot
// be compared (NULL cell, text that is no number for a number field...).
constexpr int kIncomparable = std::numeric_limits<int>::min();

int sign(double x, double y)
{
    return x < y ? -1 : (x > y ? 1 : 0);
}

int compareVariantWithLiteral(const Variant &v, const Literal &lit)
{
    using K = Variant::Kind;
    if (v.isEmptyOrNull())
        return kIncomparable;
    switch (v.kind()) {
    case K::String: {
        const int c = QString::compare(v.toString(), lit.text, Qt::CaseInsensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case K::DateTime:
        if (lit.dateOk)
            return sign(v.dateTimeDays(), lit.days);
        if (lit.numOk)
            return sign(v.dateTimeDays(), lit.num);
        return kIncomparable;
    case K::Boolean:
        if (lit.value.kind() == K::Boolean)
            return int(v.toBool()) - int(lit.value.toBool());
        if (lit.numOk)
            return sign(v.toBool() ? 1 : 0, lit.num != 0 ? 1 : 0);
        return kIncomparable;
    case K::Integer:
    case K::Currency:
    case K::Decimal:
        if (lit.decOk)
            return Variant::compare(v, Variant::fromDecimalText(lit.dec));
        [[fallthrough]];
    case K::Double:
        if (lit.numOk)
            return sign(v.toDouble(), lit.num);
        return kIncomparable;
    default:
        return kIncomparable;
    }
}

bool applyOp(CmpOp op, int c)
{
    if (c == kIncomparable)
        return false;
    switch (op) {
    case CmpOp::Eq: return c == 0;
    case CmpOp::Ne: return c != 0;
    case CmpOp::Lt: return c < 0;
    case CmpOp::Gt: return c > 0;
    case CmpOp::Le: return c <= 0;
    case CmpOp::Ge: return c >= 0;
    default: return false;
    }
}

bool evalCmp(const RowStore &st, quint32 row, const FilterNode &n)
{
    const bool null = st.isNull(row, n.field);
    if (n.op == CmpOp::IsNull)
        return null;
    if (n.op == CmpOp::IsNotNull)
        return !null;
    if (null)
        return false;
    const Column &c = st.cols[size_t(n.field)];
    if (n.op == CmpOp::Like) {
        if (c.storage == Column::Storage::Text)
            return likeMatch(st.text(row, n.field), n.like);
        return likeMatch(st.value(row, n.field).toString(), n.like);
    }
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
        const int r = st.text(row, n.field).compare(QStringView(n.lit.text), Qt::CaseInsensitive);
        return applyOp(n.op, r < 0 ? -1 : (r > 0 ? 1 : 0));
    }
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::Decimal && n.lit.decOk)
        return applyOp(n.op, Variant::compareDecimal(st.text(row, n.field), QStringView(n.lit.dec)));
    if (c.storage == Column::Storage::Num) {
        switch (c.kind) {
        case Variant::Kind::DateTime:
            if (n.lit.dateOk)
                return applyOp(n.op, sign(st.numAsDouble(row, n.field), n.lit.days));
            break;
        case Variant::Kind::Boolean:
            break;
        case Variant::Kind::Integer:
        case Variant::Kind::Currency:
            if (n.lit.decOk)
                return applyOp(n.op, compareExact(qint64(c.num[row]), c.kind == Variant::Kind::Currency, n.lit));
            [[fallthrough]];
        default:
            if (n.lit.numOk)
                return applyOp(n.op, sign(st.numAsDouble(row, n.field), n.lit.num));
            return false;
        }
    }
    return applyOp(n.op, compareVariantWithLiteral(st.value(row, n.field), n.lit));
}

bool evalNode(const RowStore &st, quint32 row, const FilterNode &n)
{
    switch (n.kind) {
    case FilterNode::And:
        return evalNode(st, row, *n.a) && evalNode(st, row, *n.b);
    case FilterNode::Or:
        return evalNode(st, row, *n.a) || evalNode(st, row, *n.b);
    case FilterNode::Cmp:
        return evalCmp(st, row, n);
    }
    return false;
}

bool parseFilterDate(const QString &t, double *days)
{
    if (Variant::parseDateTime(t, days))
        return true;
    // m/d/yyyy [hh:mm[:ss]], as ADO reads #dates#.
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d{1,2})/(\\d{1,2})/(\\d{4})(?:\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?\\s*$"));
    const auto m = re.match(t);
    if (!m.hasMatch())
        return false;
    const QDate d(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    if (!d.isValid())
        return false;
    return Variant::parseDateTime(d.toString(QStringLiteral("yyyy-MM-dd"))
                                      + (m.capturedLength(4) ? QStringLiteral(" %1:%2:%3")
                                                                   .arg(m.captured(4), m.captured(5),
                                                                        m.capturedLength(6) ? m.captured(6) : QStringLiteral("00"))
                                                             : QString()),
                                  days);
}

class FilterParser {
public:
    FilterParser(const QString &text, const RowStore &st) : m_s(text), m_st(st) {}

    std::unique_ptr<FilterNode> parse(QString *error)
    {
        auto n = parseOr(0);
        skipWs();
        if (n && m_pos < m_s.size())
            fail(QStringLiteral("unexpected text at character %1").arg(m_pos + 1));
        if (!m_error.isEmpty()) {
            if (error)
                *error = m_error;
            return nullptr;
        }
        return n;
    }

private:
    static constexpr int kMaxDepth = 200;

    void fail(const QString &e)
    {
        if (m_error.isEmpty())
            m_error = e;
    }
    void skipWs()
    {
        while (m_pos < m_s.size() && m_s[m_pos].isSpace())
            ++m_pos;
    }
    bool keyword(QLatin1String kw)
    {
        skipWs();
        const qsizetype n = kw.size();
        if (m_pos + n > m_s.size())
            return false;
        if (QStringView(m_s).mid(m_pos, n).compare(kw, Qt::CaseInsensitive) != 0)
            return false;
        if (m_pos + n < m_s.size() && (m_s[m_pos + n].isLetterOrNumber() || m_s[m_pos + n] == QLatin1Char('_')))
            return false;
        m_pos += n;
        return true;
    }

    std::unique_ptr<FilterNode> parseOr(int depth)
    {
        auto left = parseAnd(depth);
        while (left && m_error.isEmpty() && keyword(QLatin1String("OR"))) {
            auto right = parseAnd(depth);
            if (!right)
                return nullptr;
            auto n = std::make_unique<FilterNode>();
            n->kind = FilterNode::Or;
            n->a = std::move(left);
            n->b = std::move(right);
            left = std::move(n);
        }
        return left;
    }
    std::unique_ptr<FilterNode> parseAnd(int depth)
    {
        auto left = parsePrimary(depth);
        while (left && m_error.isEmpty() && keyword(QLatin1String("AND"))) {
            auto right = parsePrimary(depth);
            if (!right)
                return nullptr;
            auto n = std::make_unique<FilterNode>();
            n->kind = FilterNode::And;
            n->a = std::move(left);
            n->b = std::move(right);
            left = std::move(n);
        }
        return left;
    }
    std::unique_ptr<FilterNode> parsePrimary(int depth)
    {
        skipWs();
        if (m_pos < m_s.size() && m_s[m_pos] == QLatin1Char('(')) {
            if (depth >= kMaxDepth) {
                fail(QStringLiteral("parentheses nested too deeply"));
                return nullptr;
            }
            ++m_pos;
            auto n = parseOr(depth + 1);
            skipWs();
            if (!n)
                return nullptr;
            if (m_pos >= m_s.size() || m_s[m_pos] != QLatin1Char(')')) {
                fail(QStringLiteral("missing ')' at character %1").arg(m_pos + 1));
                return nullptr;
            }
            ++m_pos;
            return n;
        }
        return parseComparison();
    }

    QString parseName()
    {
        skipWs();
        if (m_pos < m_s.size() && m_s[m_pos] == QLatin1Char('[')) {
            const qsizetype end = m_s.indexOf(QLatin1Char(']'), m_pos + 1);
            if (end < 0) {
                fail(QStringLiteral("missing ']' at character %1").arg(m_pos + 1));
                return {};
            }
            const QString name = m_s.mid(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            return name;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_s.size() && (m_s[m_pos].isLetterOrNumber() || m_s[m_pos] == QLatin1Char('_')
                                      || m_s[m_pos] == QLatin1Char('$') || (m_s[m_pos] == QLatin1Char('#') && m_pos > start)))
            ++m_pos;
        return m_s.mid(start, m_pos - start);
    }

    std::unique_ptr<FilterNode> parseComparison()
    {
        const qsizetype at = m_pos;
        const QString name = parseName();
        if (!m_error.isEmpty())
            return nullptr;
        if (name.isEmpty()) {
            fail(QStringLiteral("field name expected at character %1").arg(at + 1));
            return nullptr;
        }
        int field = -1;
        for (int i = 0; i < m_st.fields.size(); ++i)
            if (m_st.fields[i].name.compare(name, Qt::CaseInsensitive) == 0) {
                field = i;
                break;
            }
        if (field < 0) {
            fail(QStringLiteral("unknown field \"%1\"").arg(name));
            return nullptr;
        }
        auto n = std::make_unique<FilterNode>();
        n->field = field;
        skipWs();
        if (keyword(QLatin1String("IS"))) {
            const bool negate = keyword(QLatin1String("NOT"));
            if (!keyword(QLatin1String("NULL"))) {
                fail(QStringLiteral("NULL expected after IS at character %1").arg(m_pos + 1));
                return nullptr;
            }
            n->op = negate ? CmpOp::IsNotNull : CmpOp::IsNull;
            return n;
        }
        if (keyword(QLatin1String("LIKE"))) {
            n->op = CmpOp::Like;
        } else {
            static const std::pair<const char *, CmpOp> ops[] = {
                {"<>", CmpOp::Ne}, {"<=", CmpOp::Le}, {">=", CmpOp::Ge}, {"=", CmpOp::Eq}, {"<", CmpOp::Lt}, {">", CmpOp::Gt}};
            bool found = false;
            for (const auto &[txt, op] : ops) {
                const QLatin1String t(txt);
                if (QStringView(m_s).mid(m_pos).startsWith(t)) {
                    n->op = op;
                    m_pos += t.size();
                    found = true;
                    break;
                }
            }
            if (!found) {
                fail(QStringLiteral("operator expected at character %1").arg(m_pos + 1));
                return nullptr;
            }
        }
        bool isNullLit = false;
        if (!parseLiteral(&n->lit, &isNullLit))
            return nullptr;
        if (isNullLit) {
            if (n->op == CmpOp::Eq)
                n->op = CmpOp::IsNull;
            else if (n->op == CmpOp::Ne)
                n->op = CmpOp::IsNotNull;
            else {
                fail(QStringLiteral("NULL can only be compared with = or <>"));
                return nullptr;
            }
            return n;
        }
        if (n->op == CmpOp::Like) {
            n->like = n->lit.text;
            return n;
        }
        // Check the literal against the field's type now, so that a filter
        // that can never work is refused rather than silently empty.
        const FieldType t = m_st.fields[field].type;
        if ((isNumericType(t) && !n->lit.numOk) || (isDateType(t) && !n->lit.dateOk && !n->lit.numOk)) {
            fail(QStringLiteral("value \"%1\" does not fit field \"%2\"").arg(n->lit.text, m_st.fields[field].name));
            return nullptr;
        }
        return n;
    }

    bool parseLiteral(Literal *lit, bool *isNull)
    {
        skipWs();
        if (m_pos >= m_s.size()) {
            fail(QStringLiteral("value expected at the end"));
            return false;
        }
        const QChar q = m_s[m_pos];
        if (q == QLatin1Char('\'') || q == QLatin1Char('"')) {
            QString t;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_s.size()) {
                    fail(QStringLiteral("unterminated text value"));
                    return false;
                }
                if (m_s[m_pos] == q) {
                    if (m_pos + 1 < m_s.size() && m_s[m_pos + 1] == q) {
                        t += q;
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                t += m_s[m_pos++];
            }
            lit->value = Variant(t);
            lit->text = t;
            lit->num = t.trimmed().toDouble(&lit->numOk);
            lit->dateOk = parseFilterDate(t, &lit->days);
            return true;
        }
        if (q == QLatin1Char('#')) {
            const qsizetype end = m_s.indexOf(QLatin1Char('#'), m_pos + 1);
            if (end < 0) {
                fail(QStringLiteral("unterminated date value"));
                return false;
            }
            const QString t = m_s.mid(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            if (!parseFilterDate(t, &lit->days)) {
                fail(QStringLiteral("invalid date #%1#").arg(t));
                return false;
            }
            lit->dateOk = true;
            lit->value = Variant::fromDateTime(lit->days);
            lit->text = lit->value.toString();
            return true;
        }
        if (keyword(QLatin1String("NULL"))) {
            *isNull = true;
            return true;
        }
        const bool isTrue = keyword(QLatin1String("TRUE"));
        if (isTrue || keyword(QLatin1String("FALSE"))) {
            const bool b = isTrue;
            lit->value = Variant(b);
            lit->text = lit->value.toString();
            lit->numOk = true;
            lit->num = b ? -1 : 0;
            return true;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_s.size() && (m_s[m_pos].isDigit() || m_s[m_pos] == QLatin1Char('.') || m_s[m_pos] == QLatin1Char('-')
                                      || m_s[m_pos] == QLatin1Char('+') || m_s[m_pos] == QLatin1Char('e') || m_s[m_pos] == QLatin1Char('E')))
            ++m_pos;
        const QString t = m_s.mid(start, m_pos - start);
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok) {
            fail(QStringLiteral("value expected at character %1").arg(start + 1));
            return false;
        }
        lit->value = Variant(d);
        lit->text = t;
        lit->numOk = true;
        lit->num = d;
        const Variant dec = Variant::fromDecimalText(t);
        if (dec.kind() == Variant::Kind::Decimal) {
            lit->decOk = true;
            lit->dec = dec.toString();
            const QStringView txt(lit->dec);
            const qsizetype dot = txt.indexOf(QLatin1Char('.'));
            bool ok = false;
            if (dot < 0) {
                lit->i = txt.toLongLong(&ok);
                lit->intOk = ok;
            }
            // Currency units: at most four fraction digits, in range.
            if (dot < 0 || txt.size() - dot - 1 <= 4) {
                const QString digits = (dot < 0 ? txt.toString() : txt.left(dot).toString() + txt.mid(dot + 1).toString())
                    + QString(4 - (dot < 0 ? 0 : txt.size() - dot - 1), QLatin1Char('0'));
                lit->units = digits.toLongLong(&ok);
                lit->unitsOk = ok;
            }
        }
        return true;
    }

    QString m_s;
    const RowStore &m_st;
    qsizetype m_pos = 0;
    QString m_error;
};

struct SortKey {
    int field;
    bool desc;
};

bool parseSort(const QString &text, const RowStore &st, std::vector<SortKey> *keys, QString *error)
{
    keys->clear();
    const QStringList parts = text.split(QLatin1Char(','));
    for (QString p : parts) {
        p = p.trimmed();
        if (p.isEmpty()) {
            if (parts.size() == 1)
                return true;
            *error = QStringLiteral("empty sort key");
            return false;
        }
        bool desc = false;
        static const QRegularExpression dirRe(QStringLiteral("\\s+(ASC|DESC)$"), QRegularExpression::CaseInsensitiveOption);
        const auto m = dirRe.match(p);
        if (m.hasMatch()) {
            desc = m.captured(1).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
            p.chop(m.capturedLength(0));
            p = p.trimmed();
        }
        if (p.startsWith(QLatin1Char('[')) && p.endsWith(QLatin1Char(']')))
            p = p.mid(1, p.size() - 2);
        int field = -1;
        for (int i = 0; i < st.fields.size(); ++i)
            if (st.fields[i].name.compare(p, Qt::CaseInsensitive) == 0) {
                field = i;
                break;
            }
        if (field < 0) {
            *error = QStringLiteral("unknown sort field \"%1\"").arg(p);
            return false;
        }
        keys->push_back({field, desc});
    }
    return true;
}

// ---------------------------------------------------------------------------
// Locate index

struct FindIndex {
    std::vector<int> fields;
    bool ci = false;
    quint64 orderGen = 0;
    quint64 valueGen = 0;
    quint32 rowCount = 0;
    quint32 mask = 0;
    // Per slot: the upper 32 bits of the key's hash and the row id of the
    // first row with that key (kEmptyEntry when free); the hash bits spare
    // most comparisons of cells.
    std::vector<quint64> table;
    std::vector<quint32> next;   // per row id: next row with the same key in view order
};

constexpr quint64 kEmptyEntry = ~quint64(0);

inline size_t mix(size_t h, size_t v)
{
    // Combine, then avalanche (the 64-bit finaliser of MurmurHash3) so that
    // the low bits used as the table slot depend on every input bit.
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

size_t hashText(QStringView s, bool ci)
{
    size_t h = 1469598103934665603ULL;
    for (const QChar ch : s) {
        const char16_t u = ci ? foldUnit(ch.unicode()) : ch.unicode();
        h = (h ^ u) * 1099511628211ULL;
    }
    return h;
}

size_t hashNumber(double d)
{
    if (d == std::floor(d) && std::fabs(d) < 9e18)
        return ::qHash(qint64(d));
    return ::qHash(d);
}

bool textEqual(QStringView a, QStringView b, bool ci)
{
    if (a.size() != b.size())
        return false;
    if (!ci)
        return a == b;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (foldUnit(a[i].unicode()) != foldUnit(b[i].unicode()))
            return false;
    return true;
}

size_t hashVariant(const Variant &v, bool ci)
{
    using K = Variant::Kind;
    switch (v.kind()) {
    case K::Empty:
    case K::Null:
        return 0x5eed;
    case K::String:
        return hashText(v.toString(), ci);
    case K::Boolean:
        return hashNumber(v.toBool() ? 1.0 : 0.0);
    case K::Integer:
    case K::Double:
    case K::Currency:
    case K::Decimal:
        return hashNumber(v.toDouble());
    case K::DateTime:
        return hashNumber(v.dateTimeDays()) ^ 0xda7e;
    case K::Array:
        return kt::qHash(v);
    }
    return 0;
}

size_t hashCell(const RowStore &st, quint32 row, int col, bool ci)
{
    const Column &c = st.cols[size_t(col)];
    switch (c.storage) {
    case Column::Storage::Num:
        if (c.nulls[row])
            return 0x5eed;
        if (c.kind == Variant::Kind::DateTime)
            return hashNumber(st.numAsDouble(row, col)) ^ 0xda7e;
        return hashNumber(st.numAsDouble(row, col));
    case Column::Storage::Text:
        if (c.len[row] == Column::kNullLen)
            return 0x5eed;
        if (c.kind == Variant::Kind::String)
            return hashText(st.text(row, col), ci);
        return hashNumber(st.text(row, col).toDouble());
    case Column::Storage::Var:
        return hashVariant(c.var[row], ci);
    }
    return 0;
}

bool variantKeyEqual(const Variant &cell, const Variant &key, bool ci)
{
    if (cell.isEmptyOrNull() || key.isEmptyOrNull())
        return cell.isEmptyOrNull() && key.isEmptyOrNull();
    if (cell.isText() && key.isText())
        return textEqual(cell.toString(), key.toString(), ci);
    if (cell.kind() == Variant::Kind::Boolean || key.kind() == Variant::Kind::Boolean) {
        if (cell.kind() == key.kind())
            return cell.toBool() == key.toBool();
        return false;
    }
    return cell == key;
}

bool cellEqualsKey(const RowStore &st, quint32 row, int col, const Variant &key, bool ci)
{
    const Column &c = st.cols[size_t(col)];
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
        if (c.len[row] == Column::kNullLen)
            return key.isEmptyOrNull();
        return key.isText() && textEqual(st.text(row, col), key.toString(), ci);
    }
    return variantKeyEqual(st.value(row, col), key, ci);
}

bool cellEqualsCell(const RowStore &st, quint32 a, quint32 b, int col, bool ci)
{
    const Column &c = st.cols[size_t(col)];
    switch (c.storage) {
    case Column::Storage::Num:
        return c.nulls[a] == c.nulls[b] && c.num[a] == c.num[b];
    case Column::Storage::Text:
        if (c.len[a] == Column::kNullLen || c.len[b] == Column::kNullLen)
            return c.len[a] == c.len[b];
        if (c.kind == Variant::Kind::String)
            return textEqual(st.text(a, col), st.text(b, col), ci);
        return st.text(a, col) == st.text(b, col);
    case Column::Storage::Var:
        return variantKeyEqual(c.var[a], c.var[b], ci);
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The view

struct RecordsetView {
    enum class Cur : quint8 { BOF, Row, EOF_ };

    std::vector<quint32> order;  // row ids, view order
    std::vector<quint32> inv;    // row id -> slot, kNone when not in the view
    std::vector<qint32> bit;     // Fenwick tree of live slots; empty while dead == 0
    quint32 dead = 0;
    size_t logApplied = 0;
    quint32 coveredRows = 0;
    quint64 orderGen = 1;
    Cur cur = Cur::BOF;
    quint32 slot = 0;
    bool readOnly = false;
    QString filterText, sortText;
    std::unique_ptr<FilterNode> filter;
    std::vector<SortKey> sortKeys;
    std::vector<std::unique_ptr<FindIndex>> indexes;

    quint32 live() const { return quint32(order.size()) - dead; }

    void buildBit(const RowStore &st)
    {
        const size_t n = order.size();
        bit.assign(n + 1, 0);
        for (size_t i = 1; i <= n; ++i) {
            bit[i] += st.deleted[order[i - 1]] ? 0 : 1;
            const size_t j = i + (i & (~i + 1));
            if (j <= n)
                bit[j] += bit[i];
        }
    }
    qint32 prefix(size_t i) const  // live slots among the first i
    {
        qint32 s = 0;
        for (; i > 0; i -= i & (~i + 1))
            s += bit[i];
        return s;
    }
    void bitAdd(size_t slot0, qint32 d)
    {
        for (size_t i = slot0 + 1; i < bit.size(); i += i & (~i + 1))
            bit[i] += d;
    }
    void bitAppend(qint32 v)  // appends one slot with value v
    {
        const size_t i = bit.size();  // 1-based index of the new slot
        const size_t low = i & (~i + 1);
        bit.push_back(v + prefix(i - 1) - prefix(i - low));
    }
    size_t select(quint32 k) const  // 0-based slot of the k-th live slot (1-based k)
    {
        size_t pos = 0;
        size_t step = 1;
        while (step * 2 < bit.size())
            step *= 2;
        qint32 rem = qint32(k);
        for (; step > 0; step /= 2) {
            if (pos + step < bit.size() && bit[pos + step] < rem) {
                pos += step;
                rem -= bit[pos];
            }
        }
        return pos;  // pos+1 is the 1-based index; as 0-based slot: pos
    }
    quint32 positionOf(quint32 s) const { return dead == 0 ? s + 1 : quint32(prefix(s + 1)); }
    quint32 slotOf(quint32 position) const { return dead == 0 ? position - 1 : quint32(select(position)); }
    bool slotLive(const RowStore &st, quint32 s) const { return !st.deleted[order[s]]; }

    void rebuild(const RowStore &st)
    {
        std::vector<quint32> rows;
        rows.reserve(st.rowCount);
        for (quint32 r = 0; r < st.rowCount; ++r)
            if (!st.deleted[r] && (!filter || evalNode(st, r, *filter)))
                rows.push_back(r);
        if (!sortKeys.empty())
            sortRows(st, rows);
        order = std::move(rows);
        inv.assign(st.rowCount, kNone);
        for (quint32 s = 0; s < order.size(); ++s)
            inv[order[s]] = s;
        bit.clear();
        dead = 0;
        logApplied = st.deleteLog.size();
        coveredRows = st.rowCount;
        ++orderGen;
        indexes.clear();
    }

    void sortRows(const RowStore &st, std::vector<quint32> &rows) const
    {
        // Per key, what the comparison needs, prepared once: folded text for
        // text columns.
        struct Prepared {
            const Column *col;
            int field;
            bool desc;
            std::vector<char16_t> chars;
            std::vector<quint32> off, len;
        };
        // One text key, the common case of a title click: sort compact
        // (folded text, row) pairs, which keeps the comparisons in one array.
        if (sortKeys.size() == 1) {
            const SortKey &k = sortKeys.front();
            const Column &c = st.cols[size_t(k.field)];
            if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
                std::vector<char16_t> folded(c.chars.size());
                for (size_t i = 0; i < c.chars.size(); ++i)
                    folded[i] = foldUnit(c.chars[i]);
                // The first eight units after the prefix that all texts
                // share travel inline in each item, so most comparisons do
                // not touch the text itself (texts like "Branch 00017" differ
                // only after a common head).
                size_t common = std::numeric_limits<size_t>::max();
                const char16_t *first = nullptr;
                size_t firstLen = 0;
                for (quint32 r : rows) {
                    if (c.len[r] == Column::kNullLen)
                        continue;
                    const char16_t *q = folded.data() + c.off[r];
                    if (!first) {
                        first = q;
                        firstLen = c.len[r];
                        common = firstLen;
                        continue;
                    }
                    size_t k = 0;
                    const size_t lim = std::min<size_t>(common, c.len[r]);
                    while (k < lim && q[k] == first[k])
                        ++k;
                    common = k;
                    if (common == 0)
                        break;
                }
                if (common == std::numeric_limits<size_t>::max())
                    common = 0;
                struct Item {
                    quint64 k1, k2;
                    const char16_t *p;
                    quint32 len;  // kNullLen for NULL
                    quint32 row;
                };
                auto pack = [](const char16_t *q, size_t n, size_t from) {
                    quint64 w = 0;
                    for (size_t k = 0; k < 4; ++k)
                        w = (w << 16) | (from + k < n ? q[from + k] : 0);
                    return w;
                };
                std::vector<Item> items;
                items.reserve(rows.size());
                for (quint32 r : rows) {
                    if (c.len[r] == Column::kNullLen) {
                        items.push_back({0, 0, folded.data(), Column::kNullLen, r});
                        continue;
                    }
                    const char16_t *q = folded.data() + c.off[r];
                    const size_t n = c.len[r];
                    items.push_back({pack(q, n, common), pack(q, n, common + 4), q, c.len[r], r});
                }
                auto less = [](const Item &a, const Item &b) {
                    const bool na = a.len == Column::kNullLen, nb = b.len == Column::kNullLen;
                    if (na || nb)
                        return na && !nb;
                    if (a.k1 != b.k1)
                        return a.k1 < b.k1;
                    if (a.k2 != b.k2)
                        return a.k2 < b.k2;
                    return std::u16string_view(a.p, a.len) < std::u16string_view(b.p, b.len);
                };
                if (k.desc)
                    std::stable_sort(items.begin(), items.end(), [&less](const Item &a, const Item &b) { return less(b, a); });
                else
                    std::stable_sort(items.begin(), items.end(), less);
                for (size_t i = 0; i < items.size(); ++i)
                    rows[i] = items[i].row;
                return;
            }
        }
        std::vector<Prepared> keys;
        for (const SortKey &k : sortKeys) {
            Prepared p{&st.cols[size_t(k.field)], k.field, k.desc, {}, {}, {}};
            const Column &c = *p.col;
            if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
                p.chars.resize(c.chars.size());
                for (size_t i = 0; i < c.chars.size(); ++i)
                    p.chars[i] = foldUnit(c.chars[i]);
            }
            keys.push_back(std::move(p));
        }
        auto cmp1 = [&st](const Prepared &p, quint32 a, quint32 b) -> int {
            const Column &c = *p.col;
            switch (c.storage) {
            case Column::Storage::Num: {
                if (c.nulls[a] || c.nulls[b])
                    return int(c.nulls[b]) - int(c.nulls[a]);
                if (c.kind == Variant::Kind::Integer || c.kind == Variant::Kind::Currency || c.kind == Variant::Kind::Boolean) {
                    const qint64 x = qint64(c.num[a]), y = qint64(c.num[b]);
                    return x < y ? -1 : (x > y ? 1 : 0);
                }
                return sign(RowStore::doubleOf(c.num[a]), RowStore::doubleOf(c.num[b]));
            }
            case Column::Storage::Text: {
                const bool na = c.len[a] == Column::kNullLen, nb = c.len[b] == Column::kNullLen;
                if (na || nb)
                    return int(nb) - int(na);
                if (c.kind == Variant::Kind::Decimal)  // exact, on the canonical text
                    return Variant::compareDecimal(st.text(a, p.field), st.text(b, p.field));
                const QStringView x(p.chars.data() + c.off[a], qsizetype(c.len[a]));
                const QStringView y(p.chars.data() + c.off[b], qsizetype(c.len[b]));
                const int r = x.compare(y);
                return r < 0 ? -1 : (r > 0 ? 1 : 0);
            }
            case Column::Storage::Var:
                return Variant::compare(c.var[a], c.var[b], Qt::CaseInsensitive);
            }
            (void)st;
            return 0;
        };
        std::stable_sort(rows.begin(), rows.end(), [&](quint32 a, quint32 b) {
            for (const Prepared &p : keys) {
                int c = cmp1(p, a, b);
                if (c != 0)
                    return p.desc ? c > 0 : c < 0;
            }
            return false;
        });
    }

    void sync(const RowStore &st)
    {
        // Rows appended since the view was built show up in a view without
        // filter and sort.
        if (!filter && sortKeys.empty() && coveredRows < st.rowCount) {
            inv.resize(st.rowCount, kNone);
            for (quint32 r = coveredRows; r < st.rowCount; ++r) {
                if (st.deleted[r])
                    continue;
                inv[r] = quint32(order.size());
                order.push_back(r);
                if (!bit.empty() || dead)
                    bitAppend(1);
            }
            coveredRows = st.rowCount;
        }
        if (logApplied < st.deleteLog.size()) {
            for (; logApplied < st.deleteLog.size(); ++logApplied) {
                const quint32 r = st.deleteLog[logApplied];
                if (r >= inv.size() || inv[r] == kNone)
                    continue;
                if (bit.empty())
                    buildBitBeforeFirstDelete(st);
                bitAdd(inv[r], -1);
                ++dead;
            }
            // Where the cursor goes: its row when that lives, else the row
            // that followed it, else the new last row.
            quint32 keepRow = kNone, targetPos = 0;
            if (cur == Cur::Row) {
                const quint32 row = order[slot];
                if (!st.deleted[row]) {
                    keepRow = row;
                } else {
                    const quint32 before = quint32(prefix(slot + 1));
                    targetPos = before < live() ? before + 1 : live();
                }
            }
            if (dead > 1024 && dead * 2 > order.size())
                compact(st);
            if (cur == Cur::Row) {
                if (keepRow != kNone)
                    slot = inv[keepRow];
                else if (targetPos == 0)
                    cur = Cur::EOF_;
                else
                    slot = slotOf(targetPos);
            }
        }
    }

    // The tree is built lazily: it must count the row r, deleted a moment
    // ago, as still live so that the following decrement is right.
    void buildBitBeforeFirstDelete(const RowStore &st)
    {
        buildBit(st);
        // buildBit counted every row deleted in the store as dead; those
        // still pending in the log (r and later ones) are decremented by
        // the caller, so add them back.
        for (size_t i = logApplied; i < st.deleteLog.size(); ++i) {
            const quint32 d = st.deleteLog[i];
            if (d < inv.size() && inv[d] != kNone)
                bitAdd(inv[d], +1);
        }
    }

    void compact(const RowStore &st)
    {
        std::vector<quint32> kept;
        kept.reserve(live());
        for (quint32 r : order)
            if (!st.deleted[r])
                kept.push_back(r);
        std::fill(inv.begin(), inv.end(), kNone);
        order = std::move(kept);
        for (quint32 s = 0; s < order.size(); ++s)
            inv[order[s]] = s;
        bit.clear();
        dead = 0;
    }

};

std::vector<quint32> RecordsetAccess::rows(const Recordset &rs)
{
    const RecordsetView &v = *rs.m_view;
    const RowStore &st = *rs.m_store;
    const_cast<RecordsetView &>(v).sync(st);
    std::vector<quint32> out;
    out.reserve(v.live());
    for (quint32 r : v.order)
        if (!st.deleted[r])
            out.push_back(r);
    return out;
}

// ---------------------------------------------------------------------------
// Recordset

Recordset::Recordset() : Recordset(std::make_shared<RowStore>(), LockType::Optimistic) {}

Recordset::Recordset(std::shared_ptr<RowStore> store, LockType lock)
    : m_store(std::move(store)), m_view(std::make_unique<RecordsetView>())
{
    m_view->readOnly = lock == LockType::ReadOnly;
    m_view->rebuild(*m_store);
    m_view->cur = m_view->live() ? RecordsetView::Cur::Row : RecordsetView::Cur::EOF_;
    m_view->slot = 0;
}

Recordset::~Recordset() = default;

#define KT_SYNC() m_view->sync(*m_store)

int Recordset::addField(const FieldInfo &info)
{
    return m_store->addField(info);
}

int Recordset::addField(const QString &name, FieldType type, int definedSize, int precision, int numericScale,
                        unsigned attributes)
{
    FieldInfo f;
    f.name = name;
    f.type = type;
    f.definedSize = definedSize;
    f.precision = precision;
    f.numericScale = numericScale;
    f.attributes = attributes;
    return addField(f);
}

void Recordset::reserve(int rows)
{
    if (rows > 0)
        m_store->reserve(quint32(rows));
}

int Recordset::appendRow(const QList<Variant> &values)
{
    RowStore &st = *m_store;
    const quint32 row = st.appendNullRow();
    const int n = std::min(int(values.size()), int(st.cols.size()));
    for (int i = 0; i < n; ++i)
        if (!values[i].isEmptyOrNull())
            st.setVariant(row, i, values[i]);
    // An empty view that was at EOF shows its first row once one exists.
    if (m_view->cur == RecordsetView::Cur::EOF_ && m_view->live() == 0 && !m_view->filter && m_view->sortKeys.empty()) {
        KT_SYNC();
        if (m_view->live()) {
            m_view->cur = RecordsetView::Cur::Row;
            m_view->slot = 0;
        }
    }
    return int(row);
}

bool Recordset::setValue(int field, const Variant &value)
{
    KT_SYNC();
    if (m_view->readOnly || m_view->cur != RecordsetView::Cur::Row || field < 0 || field >= fieldCount())
        return false;
    m_store->setVariant(m_view->order[m_view->slot], field, value);
    return true;
}

const QList<FieldInfo> &Recordset::fields() const { return m_store->fields; }
int Recordset::fieldCount() const { return int(m_store->fields.size()); }

int Recordset::fieldIndex(const QString &name) const
{
    const auto &f = m_store->fields;
    for (int i = 0; i < f.size(); ++i)
        if (f[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const FieldInfo &Recordset::field(int index) const { return m_store->fields.at(index); }

int Recordset::recordCount() const
{
    KT_SYNC();
    return int(m_view->live());
}

int Recordset::absolutePosition() const
{
    KT_SYNC();
    switch (m_view->cur) {
    case RecordsetView::Cur::BOF:
        return m_view->live() ? PosBOF : PosEOF;
    case RecordsetView::Cur::EOF_:
        return PosEOF;
    case RecordsetView::Cur::Row:
        return int(m_view->positionOf(m_view->slot));
    }
    return PosUnknown;
}

bool Recordset::setAbsolutePosition(int position)
{
    KT_SYNC();
    const quint32 n = m_view->live();
    if (position >= 1 && quint32(position) <= n) {
        m_view->cur = RecordsetView::Cur::Row;
        m_view->slot = m_view->slotOf(quint32(position));
        return true;
    }
    if (position == PosBOF || position == 0) {
        m_view->cur = RecordsetView::Cur::BOF;
        return position == PosBOF;
    }
    m_view->cur = RecordsetView::Cur::EOF_;
    return position == PosEOF;
}

bool Recordset::bof() const
{
    KT_SYNC();
    return m_view->cur == RecordsetView::Cur::BOF || m_view->live() == 0;
}

bool Recordset::eof() const
{
    KT_SYNC();
    return m_view->cur == RecordsetView::Cur::EOF_ || m_view->live() == 0;
}

void Recordset::moveFirst()
{
    KT_SYNC();
    if (m_view->live()) {
        m_view->cur = RecordsetView::Cur::Row;
        m_view->slot = m_view->slotOf(1);
    } else {
        m_view->cur = RecordsetView::Cur::EOF_;
    }
}

void Recordset::moveLast()
{
    KT_SYNC();
    if (m_view->live()) {
        m_view->cur = RecordsetView::Cur::Row;
        m_view->slot = m_view->slotOf(m_view->live());
    } else {
        m_view->cur = RecordsetView::Cur::EOF_;
    }
}

void Recordset::moveNext()
{
    KT_SYNC();
    RecordsetView &v = *m_view;
    switch (v.cur) {
    case RecordsetView::Cur::BOF:
        moveFirst();
        return;
    case RecordsetView::Cur::EOF_:
        return;
    case RecordsetView::Cur::Row: {
        const quint32 p = v.positionOf(v.slot);
        if (p < v.live())
            v.slot = v.slotOf(p + 1);
        else
            v.cur = RecordsetView::Cur::EOF_;
        return;
    }
    }
}

void Recordset::movePrevious()
{
    KT_SYNC();
    RecordsetView &v = *m_view;
    switch (v.cur) {
    case RecordsetView::Cur::BOF:
        return;
    case RecordsetView::Cur::EOF_:
        if (v.live())
            moveLast();
        else
            v.cur = RecordsetView::Cur::BOF;
        return;
    case RecordsetView::Cur::Row: {
        const quint32 p = v.positionOf(v.slot);
        if (p > 1)
            v.slot = v.slotOf(p - 1);
        else
            v.cur = RecordsetView::Cur::BOF;
        return;
    }
    }
}

Variant Recordset::value(int field) const
{
    KT_SYNC();
    if (m_view->cur != RecordsetView::Cur::Row || field < 0 || field >= fieldCount())
        return {};
    return m_store->value(m_view->order[m_view->slot], field);
}

Variant Recordset::value(const QString &fieldName) const
{
    return value(fieldIndex(fieldName));
}

bool Recordset::isNull(int field) const
{
    KT_SYNC();
    if (m_view->cur != RecordsetView::Cur::Row || field < 0 || field >= fieldCount())
        return true;
    return m_store->isNull(m_view->order[m_view->slot], field);
}

Variant Recordset::valueAt(int position, int field) const
{
    KT_SYNC();
    if (position < 1 || quint32(position) > m_view->live() || field < 0 || field >= fieldCount())
        return {};
    return m_store->value(m_view->order[m_view->slotOf(quint32(position))], field);
}

QString Recordset::textAt(int position, int field) const
{
    KT_SYNC();
    if (position < 1 || quint32(position) > m_view->live() || field < 0 || field >= fieldCount())
        return {};
    const quint32 row = m_view->order[m_view->slotOf(quint32(position))];
    const Column &c = m_store->cols[size_t(field)];
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String)
        return c.len[row] == Column::kNullLen ? QString() : m_store->text(row, field).toString();
    const Variant v = m_store->value(row, field);
    const FieldType type = m_store->fields[field].type;
    if (v.kind() == Variant::Kind::DateTime && (type == FieldType::TimeStamp || type == FieldType::FileTime)) {
        // Values show milliseconds; a timestamp shows the microseconds it
        // holds (as far as the double resolves them).
        qint64 date = 0, micros = 0;
        Variant::splitDateTime(v.dateTimeDays(), &date, &micros, 1);
        if (micros % 1000 != 0) {
            const qint64 secs = micros / 1000000;
            QString text = date != 0 ? Variant::formatDateTime(double(date)) + QLatin1Char(' ') : QString();
            return text + QStringLiteral("%1:%2:%3.%4")
                              .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                              .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
                              .arg(secs % 60, 2, 10, QLatin1Char('0'))
                              .arg(micros % 1000000, 6, 10, QLatin1Char('0'));
        }
    }
    QString text = v.toString();
    // A time field shows its time of day, midnight too (a DateTime
    // without a time shows only its date).
    if (type == FieldType::Time && v.kind() == Variant::Kind::DateTime && !text.contains(QLatin1Char(':')))
        text = v.dateTimeDays() == 0 ? QStringLiteral("00:00:00") : text + QStringLiteral(" 00:00:00");
    return text;
}

qint64 Recordset::bookmark() const
{
    KT_SYNC();
    if (m_view->cur != RecordsetView::Cur::Row)
        return -1;
    return m_view->order[m_view->slot];
}

bool Recordset::setBookmark(qint64 bm)
{
    KT_SYNC();
    const RecordsetView &v = *m_view;
    if (bm < 0 || bm >= qint64(v.inv.size()) || v.inv[size_t(bm)] == kNone || m_store->deleted[size_t(bm)])
        return false;
    m_view->cur = RecordsetView::Cur::Row;
    m_view->slot = v.inv[size_t(bm)];
    return true;
}

qint64 Recordset::bookmarkAt(int position) const
{
    KT_SYNC();
    if (position < 1 || quint32(position) > m_view->live())
        return -1;
    return m_view->order[m_view->slotOf(quint32(position))];
}

bool Recordset::setFilter(const QString &filter, QString *error)
{
    KT_SYNC();
    std::unique_ptr<FilterNode> node;
    if (!filter.trimmed().isEmpty()) {
        QString err;
        node = FilterParser(filter, *m_store).parse(&err);
        if (!node) {
            if (error)
                *error = err;
            return false;
        }
    }
    m_view->filter = std::move(node);
    m_view->filterText = m_view->filter ? filter : QString();
    m_view->rebuild(*m_store);
    moveFirst();
    return true;
}

QString Recordset::filter() const { return m_view->filterText; }

bool Recordset::setSort(const QString &sort, QString *error)
{
    KT_SYNC();
    std::vector<SortKey> keys;
    QString err;
    if (!parseSort(sort, *m_store, &keys, &err)) {
        if (error)
            *error = err;
        return false;
    }
    const qint64 bm = bookmark();
    const bool atBof = m_view->cur == RecordsetView::Cur::BOF;
    m_view->sortKeys = std::move(keys);
    m_view->sortText = m_view->sortKeys.empty() ? QString() : sort.trimmed();
    m_view->rebuild(*m_store);
    if (bm >= 0 && setBookmark(bm))
        return true;
    if (atBof && m_view->live())
        m_view->cur = RecordsetView::Cur::BOF;
    else
        m_view->cur = m_view->live() ? RecordsetView::Cur::EOF_ : RecordsetView::Cur::EOF_;
    return true;
}

QString Recordset::sort() const { return m_view->sortText; }

RecordsetPtr Recordset::clone(LockType lock) const
{
    KT_SYNC();
    return RecordsetPtr(new Recordset(m_store, lock));
}

bool Recordset::readOnly() const { return m_view->readOnly; }

bool Recordset::deleteCurrent()
{
    KT_SYNC();
    if (m_view->readOnly || m_view->cur != RecordsetView::Cur::Row)
        return false;
    m_store->markDeleted(m_view->order[m_view->slot]);
    KT_SYNC();
    return true;
}

bool Recordset::deleteBookmark(qint64 bm)
{
    KT_SYNC();
    if (m_view->readOnly || bm < 0 || bm >= qint64(m_store->rowCount))
        return false;
    if (!m_store->markDeleted(quint32(bm)))
        return false;
    KT_SYNC();
    return true;
}

int Recordset::deleteBookmarks(const std::vector<qint64> &bookmarks)
{
    KT_SYNC();
    if (m_view->readOnly)
        return 0;
    int n = 0;
    for (const qint64 bm : bookmarks) {
        if (bm >= 0 && bm < qint64(m_store->rowCount) && m_store->markDeleted(quint32(bm)))
            ++n;
    }
    KT_SYNC();
    return n;
}

quint64 Recordset::storeGeneration() const { return m_store->generation; }

int Recordset::find(const QList<int> &fields, const QList<Variant> &values, bool caseInsensitive, bool partialKey) const
{
    KT_SYNC();
    const RowStore &st = *m_store;
    RecordsetView &v = *m_view;
    if (fields.isEmpty() || fields.size() != values.size())
        return 0;
    for (int f : fields)
        if (f < 0 || f >= fieldCount())
            return 0;

    // Bring each key value to its field's kind, so that "12" finds 12 in an
    // integer field and 12 finds "12" in a text field.
    QVarLengthArray<Variant, 4> keys;
    for (int i = 0; i < fields.size(); ++i) {
        const FieldInfo &fi = st.fields[fields[i]];
        Variant k = values[i];
        if (k.isEmpty())
            k = Variant::null();
        if (!k.isNull()) {
            if (isTextType(fi.type) && !k.isText()) {
                k = Variant(k.toString());
            } else if ((isNumericType(fi.type) || fi.type == FieldType::Boolean) && k.isText()) {
                bool ok = false;
                const double d = k.toString().trimmed().toDouble(&ok);
                if (!ok)
                    return 0;
                const QString t = k.toString().trimmed();
                bool iok = false;
                const qint64 iv = t.toLongLong(&iok);
                k = iok ? Variant(iv) : Variant(d);
                if (fi.type == FieldType::Boolean)
                    k = Variant(d != 0);
            } else if (isDateType(fi.type) && k.isText()) {
                double days = 0;
                if (!Variant::parseDateTime(k.toString(), &days))
                    return 0;
                k = Variant::fromDateTime(days);
            } else if (isDateType(fi.type) && k.isNumeric()) {
                k = Variant::fromDateTime(k.toDouble());
            } else if (fi.type == FieldType::Boolean && k.isNumeric()) {
                k = Variant(k.toDouble() != 0);
            }
        }
        keys.append(k);
    }

    if (partialKey) {
        for (quint32 s = 0; s < v.order.size(); ++s) {
            const quint32 r = v.order[s];
            if (st.deleted[r])
                continue;
            bool all = true;
            for (int i = 0; i < fields.size() && all; ++i) {
                const Column &c = st.cols[size_t(fields[i])];
                if (keys[i].isText() && c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
                    all = c.len[r] != Column::kNullLen
                        && (caseInsensitive ? caseEqualStart(st.text(r, fields[i]), keys[i].toString())
                                            : st.text(r, fields[i]).startsWith(keys[i].toString()));
                } else if (keys[i].isText()) {
                    all = st.value(r, fields[i]).toString().startsWith(keys[i].toString(),
                                                                        caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
                } else {
                    all = cellEqualsKey(st, r, fields[i], keys[i], caseInsensitive);
                }
            }
            if (all)
                return int(v.positionOf(s));
        }
        return 0;
    }

    // The index for this field list.
    FindIndex *ix = nullptr;
    auto sameFields = [&fields](const std::vector<int> &f) {
        return f.size() == size_t(fields.size()) && std::equal(f.begin(), f.end(), fields.begin());
    };
    bool stale = false;
    for (auto &p : v.indexes)
        if (sameFields(p->fields) && p->ci == caseInsensitive) {
            if (p->orderGen == v.orderGen && p->valueGen == st.valueGeneration && p->rowCount == st.rowCount)
                ix = p.get();
            else {
                p.reset();
                stale = true;
            }
        }
    if (stale)
        v.indexes.erase(std::remove(v.indexes.begin(), v.indexes.end(), nullptr), v.indexes.end());
    auto rowHash = [&](quint32 r) {
        size_t h = 0x12345;
        for (int f : fields)
            h = mix(h, hashCell(st, r, f, caseInsensitive));
        return h;
    };
    if (!ix) {
        if (v.indexes.size() >= 4)
            v.indexes.erase(v.indexes.begin());
        auto nix = std::make_unique<FindIndex>();
        nix->fields.assign(fields.begin(), fields.end());
        nix->ci = caseInsensitive;
        nix->orderGen = v.orderGen;
        nix->valueGen = st.valueGeneration;
        nix->rowCount = st.rowCount;
        size_t cap = 16;
        while (cap < size_t(v.order.size()) * 2)
            cap *= 2;
        nix->mask = quint32(cap - 1);
        nix->table.assign(cap, kEmptyEntry);
        nix->next.assign(st.rowCount, kNone);
        // Hashes first, in row order, so that the cells are read
        // sequentially rather than in the (sorted) view order.
        std::vector<size_t> hashes(st.rowCount, 0);
        for (quint32 r = 0; r < st.rowCount; ++r)
            if (!st.deleted[r] && r < v.inv.size() && v.inv[r] != kNone)
                hashes[r] = rowHash(r);
        // Walk the view backwards and put each row at the head of its key's
        // chain, so that a chain lists its rows in view order.
        for (size_t s = v.order.size(); s-- > 0;) {
            const quint32 r = v.order[s];
            if (st.deleted[r])
                continue;
            const size_t hr = hashes[r];
            const quint64 tag = quint64(hr >> 32) << 32;
            size_t i = hr & nix->mask;
            for (;;) {
                const quint64 e = nix->table[i];
                if (e == kEmptyEntry) {
                    nix->table[i] = tag | r;
                    break;
                }
                if ((e & 0xFFFFFFFF00000000ULL) == tag) {
                    const quint32 h = quint32(e);
                    bool same = true;
                    for (int f : fields)
                        if (!cellEqualsCell(st, h, r, f, caseInsensitive)) {
                            same = false;
                            break;
                        }
                    if (same) {
                        nix->next[r] = h;
                        nix->table[i] = tag | r;
                        break;
                    }
                }
                i = (i + 1) & nix->mask;
            }
        }
        ix = nix.get();
        v.indexes.push_back(std::move(nix));
    }
    size_t h = 0x12345;
    for (const Variant &k : keys)
        h = mix(h, hashVariant(k, caseInsensitive));
    size_t i = h & ix->mask;
    const quint64 tag = quint64(h >> 32) << 32;
    for (;;) {
        const quint64 e = ix->table[i];
        if (e == kEmptyEntry)
            return 0;
        if ((e & 0xFFFFFFFF00000000ULL) != tag) {
            i = (i + 1) & ix->mask;
            continue;
        }
        const quint32 r = quint32(e);
        bool same = true;
        for (int k = 0; k < fields.size(); ++k)
            if (!cellEqualsKey(st, r, fields[k], keys[k], caseInsensitive)) {
                same = false;
                break;
            }
        if (same) {
            for (quint32 x = r; x != kNone; x = ix->next[x])
                if (!st.deleted[x])
                    return int(v.positionOf(v.inv[x]));
            return 0;
        }
        i = (i + 1) & ix->mask;
    }
}

}  // namespace kt
