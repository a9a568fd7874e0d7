/*
 * Turns filter text into a tree of comparisons joined by AND and OR, tests single rows of the row
 * store against that tree, and splits sort text into field keys. Parsing is recursive descent over
 * one cursor: OR calls AND, AND calls a parenthesised group or a comparison, and a comparison
 * resolves its field name to an index and reads its literal. Each literal is converted at parse
 * time into the forms it can be compared in, so a row test does not convert it from text again.
 * Evaluation walks the tree, settles NULL first, then compares straight from the column where
 * storage and literal allow it, and goes through a Variant otherwise.
 */
#include "platform/data/RecordsetFilter.h"

#include "platform/data/RowStore.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringView>

#include <limits>
#include <utility>

namespace kt {

namespace {

enum class CmpOp { Eq, Ne, Lt, Gt, Le, Ge, Like, IsNull, IsNotNull };

// Several forms can hold at once, and the flags say which. A bare number sets numOk and usually
// decOk; quoted '12' sets numOk but not decOk, so it compares as a double; #date# sets dateOk
// alone; TRUE and FALSE set numOk with -1 and 0. Read a value only after its flag.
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
    // The integer paths avoid building text for each row. A literal such as 2.5 has no intOk, so
    // an integer cell 3 is compared as the text "3" against "2.5" below.
    if (!currency && lit.intOk)
        return v < lit.i ? -1 : (v > lit.i ? 1 : 0);
    if (currency && lit.unitsOk)
        return v < lit.units ? -1 : (v > lit.units ? 1 : 0);
    // Reached when the literal has too many fraction digits or is out of range for qint64; decimal
    // text still gives an exact order there.
    const Variant cell = currency ? Variant::fromCurrencyUnits(v) : Variant(v);
    return Variant::compareDecimal(cell.toString(), lit.dec);
}

}  // namespace

// A node of the parsed expression: AND / OR of two nodes, or one comparison
// of a field with a literal.
struct FilterNode {
    // The kind decides which members count: And and Or use a and b, both set by the parser; Cmp
    // uses field and op, plus lit or like where the operator needs them.
    enum Kind { And, Or, Cmp } kind = Cmp;
    std::unique_ptr<FilterNode> a, b;
    int field = -1;
    CmpOp op = CmpOp::Eq;
    Literal lit;
    QString like;  // LIKE pattern, * and % as wildcards
};

namespace {

// Wildcard match without regular expressions, case-insensitive; the
// classic iterative algorithm with one backtrack point, O(n * m) at worst.
bool likeMatch(QStringView s, QStringView p)
{
    // Example: "abcbd" against "a*bd". After a, the star is noted with mark 1; b matches, c fails
    // against d, so the star swallows one more character and matching resumes at 2, then at 3,
    // where "bd" fits and the pattern is used up.
    auto isWild = [](QChar c) { return c == QLatin1Char('*') || c == QLatin1Char('%'); };
    auto eq = [](QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); };
    qsizetype i = 0, j = 0, star = -1, mark = 0;
    while (i < s.size()) {
        // The wildcard test comes before the character comparison, because a cell that itself
        // contains * would otherwise use up the pattern's * as an ordinary character.
        if (j < p.size() && !isWild(p[j]) && eq(s[i], p[j])) {
            ++i;
            ++j;
        } else if (j < p.size() && isWild(p[j])) {
            star = j++;
            mark = i;
        } else if (star >= 0) {
            // Lets the latest wildcard cover one more character and retries the pattern after it.
            // Earlier wildcards need no retry, since a later one can absorb whatever they would
            // have.
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    // Wildcards left at the end match nothing, so "ab*" accepts "ab". An empty pattern accepts
    // only an empty text.
    while (j < p.size() && isWild(p[j]))
        ++j;
    return j == p.size();
}

// Compares the cell with the literal: <0, 0, >0, or INT_MIN when they cannot
// be compared (NULL cell, text that is no number for a number field...).
constexpr int kIncomparable = std::numeric_limits<int>::min();

int sign(double x, double y)
{
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The general path for cells that evalCmp does not compare straight from the column, such as
// booleans, or dates against a plain number. The cell's kind, not the literal's, chooses the
// comparison.
int compareVariantWithLiteral(const Variant &v, const Literal &lit)
{
    using K = Variant::Kind;
    if (v.isEmptyOrNull())
        return kIncomparable;
    switch (v.kind()) {
    case K::String: {
        // Reduced to -1, 0 or 1 so that an ordinary result cannot be mistaken for kIncomparable.
        const int c = QString::compare(v.toString(), lit.text, Qt::CaseInsensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case K::DateTime:
        if (lit.dateOk)
            return sign(v.dateTimeDays(), lit.days);
        // A plain number is taken as a count of days, the same unit as dateTimeDays.
        if (lit.numOk)
            return sign(v.dateTimeDays(), lit.num);
        return kIncomparable;
    case K::Boolean:
        if (lit.value.kind() == K::Boolean)
            return int(v.toBool()) - int(lit.value.toBool());
        // Any nonzero number counts as true, so both 1 and -1 equal a true cell. False orders
        // before true.
        if (lit.numOk)
            return sign(v.toBool() ? 1 : 0, lit.num != 0 ? 1 : 0);
        return kIncomparable;
    case K::Integer:
    case K::Currency:
    case K::Decimal:
        // Literals without a decimal form, such as quoted numbers and TRUE, fall through to the
        // comparison as doubles.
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
    // This must come before the switch: kIncomparable is a large negative number and would
    // otherwise satisfy <, <= and <>. As it stands, an incomparable pair fails <> as well.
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

// The order of the tests matters: the two NULL operators are answered first, then a NULL cell
// fails whatever else is asked, so the code below reads only cells that hold a value.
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
    TextBuffer buf;  // a Latin-1 cell in UTF-16
    if (n.op == CmpOp::Like) {
        // Text columns are matched without creating a Variant. Other columns are matched on their
        // text form, so LIKE '1*' on an integer field finds 1 and 12.
        if (c.storage == Column::Storage::Text)
            return likeMatch(st.text(row, n.field, buf), n.like);
        return likeMatch(st.value(row, n.field).toString(), n.like);
    }
    // Compares with the literal's text even if it was written as a number, so a bare 007 matches
    // the text "007" and not "7".
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
        const int r = st.text(row, n.field, buf).compare(QStringView(n.lit.text), Qt::CaseInsensitive);
        return applyOp(n.op, r < 0 ? -1 : (r > 0 ? 1 : 0));
    }
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::Decimal && n.lit.decOk)
        return applyOp(n.op, Variant::compareDecimal(st.text(row, n.field, buf), QStringView(n.lit.dec)));
    if (c.storage == Column::Storage::Num) {
        switch (c.kind) {
        case Variant::Kind::DateTime:
            // With no date in the literal, the break leaves the switch for the Variant path at the
            // end, which also accepts a number of days.
            if (n.lit.dateOk)
                return applyOp(n.op, sign(st.numAsDouble(row, n.field), n.lit.days));
            break;
        case Variant::Kind::Boolean:
            break;
        case Variant::Kind::Integer:
        case Variant::Kind::Currency:
            // Doubles cannot tell 9007199254740993 from 9007199254740992, so decimal literals are
            // compared as integers or text. The remaining literals fall through to the double
            // comparison.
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

// The right side is evaluated only when the left one does not settle the result. Both children of
// an And or Or node must be set, which the parser ensures by not building a node from a failed
// operand.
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

// Tries Variant's own date format first, then rewrites the month-first form into it: "3/7/2024
// 9:05" is handed on as "2024-03-07 9:05:00". On false, the value in *days is not to be used.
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
    // The pattern checks only the number of digits; QDate refuses impossible days such as
    // 2/30/2024.
    const QDate d(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    if (!d.isValid())
        return false;
    // Group 4 is empty when no time was written, and then the date goes on alone. Missing seconds
    // become 00.
    return Variant::parseDateTime(d.toString(QStringLiteral("yyyy-MM-dd"))
                                      + (m.capturedLength(4) ? QStringLiteral(" %1:%2:%3")
                                                                   .arg(m.captured(4), m.captured(5),
                                                                        m.capturedLength(6) ? m.captured(6) : QStringLiteral("00"))
                                                             : QString()),
                                  days);
}

// Good for one parse, because the cursor and the error are not reset. A method that returns no
// node, or false from parseLiteral, has recorded an error first, so callers just pass the failure
// up.
class FilterParser {
public:
    FilterParser(const QString &text, const QList<FieldInfo> &fields) : m_s(text), m_fields(fields) {}

    std::unique_ptr<FilterNode> parse(QString *error)
    {
        // Blank text also fails here, because a comparison must start with a field name.
        auto n = parseOr(0);
        skipWs();
        // A complete expression may still be followed by text: "A=1 B=2" parses A=1 and is refused
        // with "unexpected text at character 5".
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
    // Counts the parentheses open around the current position: 200 nested ones are accepted and
    // the 201st is refused.
    static constexpr int kMaxDepth = 200;

    // Keeps the first error, which lies nearest to the cause; later calls change nothing.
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
    // Moves past the word only when it matches, so callers can try one keyword after another;
    // leading white space is skipped either way.
    bool keyword(QLatin1String kw)
    {
        skipWs();
        const qsizetype n = kw.size();
        if (m_pos + n > m_s.size())
            return false;
        if (QStringView(m_s).mid(m_pos, n).compare(kw, Qt::CaseInsensitive) != 0)
            return false;
        // Demands the end of the word, so that ORDER is not read as OR, nor NULLABLE as NULL.
        if (m_pos + n < m_s.size() && (m_s[m_pos + n].isLetterOrNumber() || m_s[m_pos + n] == QLatin1Char('_')))
            return false;
        m_pos += n;
        return true;
    }

    // Operators group to the left and AND is parsed one level down, so "A=1 OR B=2 AND C=3"
    // becomes A=1 OR (B=2 AND C=3).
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
    // Same scheme as parseOr, with a comparison or a parenthesised group as operand.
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
    // Parentheses enclose whole expressions, not names or values: "(A)=1" fails with "operator
    // expected", because the closing parenthesis follows the name.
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

    // Returns an empty name without an error when no name starts here; the caller reports that.
    // Text in brackets is taken as it stands, spaces included.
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
        // A # is accepted inside a name but not as its first character.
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
        // If several fields have names that differ only in case, the first one in the list wins.
        for (int i = 0; i < m_fields.size(); ++i)
            if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0) {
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
        // The words are tried before the symbols. Each failed attempt leaves the cursor on the
        // next visible character, where the operator table expects it.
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
            // Two-character operators must stand before their first characters alone: with "<"
            // ahead of "<=", the "=" would be left over and the value would fail to parse.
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
            // Rewritten as the NULL operators, because evalCmp fails a NULL cell before it looks
            // at any literal.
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
        // Returns before the type check, so a pattern that is no number is allowed on a numeric
        // field. An unquoted number serves as a pattern through its text.
        if (n->op == CmpOp::Like) {
            n->like = n->lit.text;
            return n;
        }
        // Check the literal against the field's type now, so that a filter
        // that can never work is refused rather than silently empty.
        const FieldType t = m_fields[field].type;
        // For a numeric field '12' and TRUE pass, while 'abc' and #dates# are refused. A date
        // field takes a date or a number of days. Other field types are not checked here.
        if ((isNumericType(t) && !n->lit.numOk) || (isDateType(t) && !n->lit.dateOk && !n->lit.numOk)) {
            fail(QStringLiteral("value \"%1\" does not fit field \"%2\"").arg(n->lit.text, m_fields[field].name));
            return nullptr;
        }
        return n;
    }

    // The first character selects the form: quote, #, keyword or number. For NULL only *isNull is
    // set and the literal keeps its defaults; on false an error has been recorded.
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
                    // A doubled quote stands for one: 'it''s' yields it's. A single one ends the
                    // text.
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
            // Quoted text may also be a number or a date, since the field's type is not known
            // here. Both attempts may fail; parseComparison decides whether that matters.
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
            // The text comes from the parsed date rather than from what was typed, so a comparison
            // with a text field uses Variant's own date format.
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
            // As a number TRUE is -1, so an integer cell equals TRUE when it holds -1, not 1.
            // Boolean cells use the literal's Boolean value instead.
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
        // If the text gives no Decimal, the literal keeps just its double and is compared that
        // way.
        if (dec.kind() == Variant::Kind::Decimal) {
            lit->decOk = true;
            lit->dec = dec.toString();
            const QStringView txt(lit->dec);
            const qsizetype dot = txt.indexOf(QLatin1Char('.'));
            bool ok = false;
            if (dot < 0) {
                // An integer too large for qint64 leaves intOk false, and compareExact then works
                // on the text.
                lit->i = txt.toLongLong(&ok);
                lit->intOk = ok;
            }
            // Currency units: at most four fraction digits, in range.
            if (dot < 0 || txt.size() - dot - 1 <= 4) {
                // Drops the point and pads to four fraction digits: 12.5 becomes "12" + "5" +
                // "000", or 125000 units; 7 becomes 70000; -0.5 becomes "-05000", or -5000, which
                // keeps its sign.
                const QString digits = (dot < 0 ? txt.toString() : txt.left(dot).toString() + txt.mid(dot + 1).toString())
                    + QString(4 - (dot < 0 ? 0 : txt.size() - dot - 1), QLatin1Char('0'));
                lit->units = digits.toLongLong(&ok);
                lit->unitsOk = ok;
            }
        }
        return true;
    }

    QString m_s;
    // A reference, so the list must outlive the parser; parseFilter uses the parser as a temporary
    // within one call.
    const QList<FieldInfo> &m_fields;
    qsizetype m_pos = 0;
    QString m_error;
};

}  // namespace

RecordFilter::RecordFilter(std::unique_ptr<FilterNode> root) : m_root(std::move(root)) {}

// Defined here because destroying the unique_ptr needs the complete FilterNode, which the header
// only declares.
RecordFilter::~RecordFilter() = default;

bool RecordFilter::matches(const RowStore &store, quint32 row) const
{
    // Requires a root node; parseFilter creates no RecordFilter without one.
    return evalNode(store, row, *m_root);
}

// The result holds field indexes and no reference to the list, so it stays valid only while the
// fields keep their positions. Here error may be null.
std::unique_ptr<RecordFilter> parseFilter(const QString &text, const QList<FieldInfo> &fields, QString *error)
{
    std::unique_ptr<FilterNode> root = FilterParser(text, fields).parse(error);
    if (!root)
        return nullptr;
    return std::make_unique<RecordFilter>(std::move(root));
}

// "Name DESC, [Due Date]" gives Name descending, then Due Date ascending. After a failure, keys
// may still hold those read before the bad one. Unlike in parseFilter, error must not be null when
// parsing fails.
bool parseSort(const QString &text, const QList<FieldInfo> &fields, std::vector<SortKey> *keys, QString *error)
{
    keys->clear();
    const QStringList parts = text.split(QLatin1Char(','));
    for (QString p : parts) {
        p = p.trimmed();
        if (p.isEmpty()) {
            // Splitting blank text gives a single empty part, which means no sorting; an empty
            // part among several, as in "A,,B", is an error.
            if (parts.size() == 1)
                return true;
            *error = QStringLiteral("empty sort key");
            return false;
        }
        bool desc = false;
        // The direction needs white space before it and must end the key, so a field named just
        // DESC, or a bracketed [Due Desc], is still read as a name.
        static const QRegularExpression dirRe(QStringLiteral("\\s+(ASC|DESC)$"), QRegularExpression::CaseInsensitiveOption);
        const auto m = dirRe.match(p);
        if (m.hasMatch()) {
            desc = m.captured(1).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
            // The whole match includes the white space before the direction, so that goes too.
            p.chop(m.capturedLength(0));
            p = p.trimmed();
        }
        if (p.startsWith(QLatin1Char('[')) && p.endsWith(QLatin1Char(']')))
            p = p.mid(1, p.size() - 2);
        int field = -1;
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].name.compare(p, Qt::CaseInsensitive) == 0) {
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

}  // namespace kt
