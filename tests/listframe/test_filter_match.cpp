// The condition rules of the filter: MatchCondition for every operator and
// its edges (empty values, case, numbers that are none, dates with and
// without leading zeros or a time of day), MatchedKeys over value lists,
// and the type tags of the dialog's fields.
#include "test_filter_support.h"

#include <gtest/gtest.h>

using namespace kt;

namespace {

// Checks the filter's rules as plain functions, with no dialog and no loaded list. Each test walks
// a table: MatchCondition compares one entered text with one record text under an operator code,
// MatchedKeys applies the same codes to the display texts of a column's value list and returns the
// keys that fit, and FieldTypeTag turns a field type into the tag that decides a row's operators
// and edit. A case here carries its reason in why, which is printed when it fails.
struct MatchCase {
    const char *a;  // entered text
    const char *b;  // record's text
    const char *code;
    bool date;
    bool expected;
    const char *why;
};

}  // namespace

// The entered text is the first argument and the record's text the second, and the record is the
// one being judged: code 6 with "10" and "10.5" holds because 10.5 is greater than 10. Swapping
// the arguments would turn codes 2 to 7 around.
TEST(FilterMatchCondition, TableOfOperatorsAndEdges)
{
    // Codes 0 to 5 compare texts and 6 and 7 compare numbers, so "2" against "10" is greater by
    // number although "10" sorts first as text. With the date flag the hyphens go first:
    // 2024-01-06 becomes 20240106, which is greater than 20240105, while 2024-1-5 becomes 202415
    // and no longer equals its padded form. Text that does not convert fails both 6 and 7.
    const MatchCase cases[] = {
        // 0 equal
        {"abc", "abc", "0", false, true, "equal texts"},
        {" abc\t", "\nabc  ", "0", false, true, "blanks and control characters trimmed on both sides"},
        {"abc", "ABC", "0", false, false, "case-sensitive"},
        {"", "   ", "0", false, true, "empty value keeps a record empty after trimming"},
        {"", "x", "0", false, false, "empty value drops a record with text"},
        {"1.50", "1.5", "0", false, false, "numbers compare as text for equality"},
        // 1 not equal
        {"a", "b", "1", false, true, "different texts"},
        {"a", " a ", "1", false, false, "equal after trimming"},
        {"", "", "1", false, false, "both empty"},
        // 2 begins with
        {"ab", "abc", "2", false, true, "prefix"},
        {"bc", "abc", "2", false, false, "inside, not at the start"},
        {"AB", "abc", "2", false, false, "case-sensitive prefix"},
        {"", "abc", "2", false, false, "empty value never begins a text"},
        {"", "", "2", false, false, "empty value never begins even an empty text"},
        // 3 ends with
        {"bc", "abc", "3", false, true, "suffix"},
        {"ab", "abc", "3", false, false, "prefix is no suffix"},
        {"abcd", "abc", "3", false, false, "value longer than the record"},
        {"", "abc", "3", false, true, "empty value always ends a text"},
        // 4 contains
        {"b", "abc", "4", false, true, "inside"},
        {"ab", "AB", "4", false, false, "case-sensitive: ab is not in AB"},
        {"", "abc", "4", false, false, "empty value is never contained"},
        // 5 does not contain
        {"x", "abc", "5", false, true, "absent"},
        {"b", "abc", "5", false, false, "present"},
        {"", "abc", "5", false, true, "empty value: true"},
        // 6 greater, 7 less, as numbers
        {"10", "10.5", "6", false, true, "greater"},
        {"2", "10", "6", false, true, "by number, not by text"},
        {"10", "10", "6", false, false, "equal is not greater"},
        {"-5", "-4.5", "6", false, true, "negative numbers"},
        {"abc", "5", "6", false, false, "entered text is no number"},
        {"5", "abc", "6", false, false, "record text is no number"},
        {"", "5", "6", false, false, "empty value is no number"},
        {"1,000", "2000", "6", false, false, "group separators are no number"},
        {"inf", "5", "7", false, false, "no infinities"},
        {"10", "9", "7", false, true, "less"},
        {"10", "10", "7", false, false, "equal is not less"},
        {"abc", "5", "7", false, false, "less with a value that is no number"},
        // 99 and codes that are none
        {"x", "y", "99", false, true, "empty operator always met"},
        {"", "", "99", false, true, "empty operator with empty texts"},
        {"a", "a", "8", false, false, "unknown code"},
        {"a", "a", "x", false, false, "code that is no number counts as -1"},
        {"a", "a", "", false, false, "empty code"},
        {"a", "a", "-1", false, false, "code -1"},
        // dates
        {"2024-01-05", "2024-01-05", "0", true, true, "same date"},
        {"2024-1-5", "2024-01-05", "0", true, false, "leading zeros stay different after the - are removed"},
        {"2024-01-05", "20240105", "0", true, true, "the - are removed from both"},
        {"2024-01-05", "20240105", "0", false, false, "without the date flag the - stay"},
        {"2024-01-05", "2024-01-06", "6", true, true, "later date is greater in year-month-day order"},
        {"2024-01-05", "2023-12-31", "7", true, true, "earlier date is less"},
        {"2024-01-05", "2024-01-06 10:00:00", "6", true, false, "a time of day does not convert"},
        {"", "", "0", true, true, "unticked picker: equal keeps empty dates"},
        {"", "2024-01-05", "0", true, false, "unticked picker: equal drops dated records"},
        {"", "2024-01-05", "1", true, true, "unticked picker: not equal keeps dated records"},
    };
    for (const MatchCase &c : cases) {
        // Both texts are quoted in the trace, so that blanks at either end can be seen.
        SCOPED_TRACE(testing::Message() << c.why << ": A=\"" << c.a << "\" B=\"" << c.b << "\" code " << c.code);
        EXPECT_EQ(TBaseListFrame::MatchCondition(QString::fromUtf8(c.a), QString::fromUtf8(c.b),
                                                 QString::fromUtf8(c.code), c.date),
                  c.expected);
    }
}

// The result lists the keys in the order of the key list, each followed by a semicolon, the last
// one too. For 不等于 上海 over 无, 上海 and 深圳 the first and third texts fit, which gives "0;2;". The
// semicolon marks where a key ends, so 11 and 1 can be told apart.
TEST(FilterMatchedKeys, TableOverValueLists)
{
    // The cases address columns by the order in which they are added here: 0 venue, 1 plain, 2
    // state, 3 ragged.
    TDBGridEh grid;
    TColumnEh *venue = grid.Columns()->Add();
    venue->SetFieldName(QStringLiteral("L_SCLB"));
    // Keys and texts are paired by position: 0 with 无, 1 with 上海, 2 with 深圳.
    TBaseListFrame::SetColumnValueList(venue, QStringLiteral("0,1,2"), QStringLiteral("无,上海,深圳"));
    TColumnEh *plain = grid.Columns()->Add();
    plain->SetFieldName(QStringLiteral("VC_JGMC"));
    TColumnEh *state = grid.Columns()->Add();
    state->SetFieldName(QStringLiteral("L_ZT"));
    TBaseListFrame::SetColumnValueList(state, QStringLiteral("11,1"), QStringLiteral("甲,乙"));
    TColumnEh *ragged = grid.Columns()->Add();
    ragged->SetFieldName(QStringLiteral("L_X"));
    // The two lists are filled directly to get one key for two texts. With the empty operator both
    // A and B fit, but B has no key at its position, so the result is "a;" alone.
    ragged->KeyList().Assign({QStringLiteral("a")});
    ragged->PickList().Assign({QStringLiteral("A"), QStringLiteral("B")});

    // An empty expected text covers several situations alike: no display text fits, the column has
    // no value list, or the column number is out of range. A caller cannot tell them apart from
    // the result.
    struct Case {
        int col;
        const char *a;
        const char *code;
        const char *expected;
    } cases[] = {
        {0, "上海", "0", "1;"},
        {0, "上海", "1", "0;2;"},  // first and third entries
        {0, "", "99", "0;1;2;"},
        {0, "海", "4", "1;"},
        {0, "圳", "3", "2;"},
        {0, "深", "2", "2;"},
        {0, "海", "5", "0;2;"},
        {0, "", "2", ""},
        {0, "上海", "6", ""},  // display texts are no numbers
        {0, "北京", "0", ""},
        {0, " 上海 ", "0", "1;"},  // the entered text is trimmed
        {1, "x", "99", ""},  // no value list
        {2, "乙", "0", "1;"},
        {2, "", "99", "11;1;"},
        {3, "", "99", "a;"},  // a display text without a key adds nothing
        {7, "上海", "0", ""},  // no such column
        {-1, "上海", "0", ""},
    };
    // The entered text is matched against display texts, never against keys, so 上海 finds key 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.col << " A=\"" << c.a << "\" code " << c.code);
        EXPECT_EQ(TBaseListFrame::MatchedKeys(&grid, c.col, QString::fromUtf8(c.a), QString::fromUtf8(c.code)),
                  QString::fromUtf8(c.expected));
    }
    // A null grid is accepted and gives the empty result, just as an unknown column does.
    EXPECT_EQ(TBaseListFrame::MatchedKeys(nullptr, 0, QStringLiteral("上海"), QStringLiteral("0")), QString());
}

// A value list turns a number field into a text field, because the user then sees and types
// display texts: Integer alone is "number", with a list it is "string". Date types are decided
// before that, so Time stays "date" even with a list. Types outside both groups, Currency and
// UnsignedSmallInt among them, come out as "string".
TEST(FilterTypeTags, FromFieldTypeAndValueList)
{
    struct Case {
        FieldType type;
        bool valueList;
        const char *tag;
    } cases[] = {
        {FieldType::SmallInt, false, "number"},   {FieldType::Integer, false, "number"},
        {FieldType::BigInt, false, "number"},     {FieldType::Double, false, "number"},
        {FieldType::Single, false, "number"},     {FieldType::Decimal, false, "number"},
        {FieldType::Numeric, false, "number"},    {FieldType::Integer, true, "string"},
        {FieldType::Decimal, true, "string"},     {FieldType::Date, false, "date"},
        {FieldType::Time, true, "date"},          {FieldType::DateTime, false, "date"},
        {FieldType::WString, false, "string"},    {FieldType::String, true, "string"},
        {FieldType::Currency, false, "string"},   {FieldType::UnsignedSmallInt, false, "string"},
        {FieldType::Boolean, false, "string"},    {FieldType::Guid, false, "string"},
        {FieldType::Empty, false, "string"},
    };
    for (const Case &c : cases) {
        // The same type can appear with and without a value list, so the trace names both.
        SCOPED_TRACE(testing::Message() << fieldTypeName(c.type) << (c.valueList ? " with value list" : ""));
        EXPECT_EQ(TSelectForm::FieldTypeTag(c.type, c.valueList), QString::fromLatin1(c.tag));
    }
}
