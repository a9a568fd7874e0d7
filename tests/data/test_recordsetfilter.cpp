// The filter and sort language on its own: parseFilter / parseSort against a
// field list, and the parsed filter evaluated row by row on the store.

#include "platform/data/RecordsetFilter.h"
#include "platform/data/RecordsetInternal.h"

#include <gtest/gtest.h>

using kt::FieldType;
using kt::Recordset;
using kt::RecordsetPtr;
using kt::Variant;

namespace {

// ID, NAME, AMOUNT, WHEN, OK, [MY NOTE]
RecordsetPtr sample()
{
    // The ID values run 1 to 5 in append order, so an expected list such as {2, 3} names the rows
    // directly. NULLs are spread over rows 2, 3 and 4, and row 4 has an empty note where row 2 has
    // a NULL one, which lets the cases tell the two apart.
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("ID"), FieldType::Integer);
    rs->addField(QStringLiteral("NAME"), FieldType::WString, 20);
    rs->addField(QStringLiteral("AMOUNT"), FieldType::Currency);
    rs->addField(QStringLiteral("WHEN"), FieldType::DateTime);
    rs->addField(QStringLiteral("OK"), FieldType::Boolean);
    rs->addField(QStringLiteral("MY NOTE"), FieldType::WString, 20);
    // Turns a date text into the day number that a DateTime cell is built from. The check is an
    // EXPECT because an ASSERT returns without a value and cannot stand in a lambda that returns
    // one.
    auto day = [](const char *text) {
        double d = 0;
        EXPECT_TRUE(Variant::parseDateTime(QString::fromLatin1(text), &d)) << text;
        return Variant::fromDateTime(d);
    };
    rs->appendRow({1, "beta", Variant::fromCurrency(10.5), day("2020-01-15"), true, "a*b"});
    rs->appendRow({2, "Alpha", Variant::fromCurrency(3), day("2021-06-01 08:30:00"), false, Variant::null()});
    rs->appendRow({3, "alpha", Variant::fromCurrency(10.5), Variant::null(), Variant::null(), "x"});
    rs->appendRow({4, "gamma", Variant::null(), day("2019-12-31"), true, ""});
    rs->appendRow({5, "O'Brien", Variant::fromCurrency(-1), day("2020-01-15"), false, "say \"hi\""});
    return rs;
}

}  // namespace

TEST(RecordsetFilter, ParsedFiltersSelectTheirRows)
{
    // Several cases fit only one reading. If OR bound tighter, "ID = 1 OR ID = 2 AND NAME = 'x'"
    // would select nothing instead of row 1. With case-sensitive order, "NAME > 'b'" would lose
    // row 5, because a capital O sorts before a small b.
    struct Case {
        const char *filter;
        // The IDs must be listed in ascending row order, because the comparison below is between
        // lists and not between sets.
        QList<qint64> ids;
    } cases[] = {
        {"ID = 3", {3}},
        {"id=3", {3}},
        {"ID <> 3", {1, 2, 4, 5}},
        {"ID < 2", {1}},
        {"ID > 4", {5}},
        {"ID <= 2", {1, 2}},
        {"ID >= 4", {4, 5}},
        // AND binds tighter than OR; parentheses regroup; keywords in any case.
        {"ID = 1 OR ID = 2 AND NAME = 'x'", {1}},
        {"(ID = 1 OR ID = 2) AND NAME = 'alpha'", {2}},
        {"id = 1 or id = 5", {1, 5}},
        {"((ID > 1)) AND (ID < 3 OR ID > 4)", {2, 5}},
        // Text: case-insensitive, both quotes, doubled quotes, brackets.
        {"NAME = 'ALPHA'", {2, 3}},
        {"NAME > 'b'", {1, 4, 5}},
        {"NAME = 'O''Brien'", {5}},
        {"NAME = \"O'Brien\"", {5}},
        {"[MY NOTE] = \"say \"\"hi\"\"\"", {5}},
        {"[MY NOTE] = ''", {4}},
        // LIKE: * and % anywhere, case-insensitive; no wildcard is equality.
        {"NAME LIKE 'AL*'", {2, 3}},
        {"NAME LIKE '%a'", {1, 2, 3, 4}},
        {"NAME LIKE 'g*a'", {4}},
        {"NAME LIKE 'BETA'", {1}},
        {"NAME LIKE '*'", {1, 2, 3, 4, 5}},
        {"[MY NOTE] LIKE 'a*b'", {1}},
        // NULL cells satisfy IS NULL only.
        {"[MY NOTE] IS NULL", {2}},
        {"[MY NOTE] IS NOT NULL", {1, 3, 4, 5}},
        {"AMOUNT = NULL", {4}},
        {"AMOUNT <> NULL", {1, 2, 3, 5}},
        {"AMOUNT <> 3", {1, 3, 5}},
        // Numbers: decimals exact, exponents and signs.
        {"AMOUNT = 10.5", {1, 3}},
        {"AMOUNT < 0", {5}},
        {"AMOUNT > -1.5E0", {1, 2, 3, 5}},
        // Dates: ISO and m/d/yyyy, with a time, or as text.
        {"WHEN = #2020-01-15#", {1, 5}},
        {"WHEN = #1/15/2020#", {1, 5}},
        {"WHEN > #6/1/2021 08:00#", {2}},
        {"WHEN >= #2020-01-15#", {1, 2, 5}},
        {"WHEN < '2020-01-01'", {4}},
        // Booleans: TRUE / FALSE or a number; NULL is neither.
        {"OK = TRUE", {1, 4}},
        {"OK = FALSE", {2, 5}},
        {"ok <> true", {2, 5}},
        {"OK = 1", {1, 4}},
    };
    const RecordsetPtr rs = sample();
    // The filter runs directly on the row store, so the recordset itself stays unfiltered and its
    // positions still line up with the store's row numbers.
    const kt::RowStore &st = kt::RecordsetAccess::store(*rs);
    for (const Case &c : cases) {
        QString error;
        const auto filter = kt::parseFilter(QString::fromUtf8(c.filter), rs->fields(), &error);
        // Stops the test here because the filter is dereferenced below. A wrong selection is only
        // an EXPECT, so the remaining filters still get their turn.
        ASSERT_TRUE(filter) << c.filter << ": " << error.toStdString();
        QList<qint64> ids;
        for (quint32 row = 0; row < st.rowCount; ++row)
            if (filter->matches(st, row))
                ids << rs->valueAt(int(row) + 1, 0).toInt();  // unfiltered: position = row id + 1
        EXPECT_EQ(ids, c.ids) << c.filter;
    }
}

TEST(RecordsetFilter, BadFiltersSayWhatAndWhere)
{
    struct Case {
        const char *filter;
        // The whole message is compared. Positions count characters from 1, and text that ends too
        // early is reported one past its end: "(ID = 1" has seven characters, so the missing
        // parenthesis is at 8. An unclosed bracket is reported where it opens, at 1.
        const char *error;
    } cases[] = {
        {"", "field name expected at character 1"},
        {"NOPE = 1", "unknown field \"NOPE\""},
        {"ID", "operator expected at character 3"},
        {"ID ~ 1", "operator expected at character 4"},
        {"ID =", "value expected at the end"},
        {"ID = x", "value expected at character 6"},
        {"ID = 'abc'", "value \"abc\" does not fit field \"ID\""},
        {"NAME = 'open", "unterminated text value"},
        {"WHEN = #2020-01-01", "unterminated date value"},
        {"WHEN = #32/1/2020#", "invalid date #32/1/2020#"},
        {"(ID = 1", "missing ')' at character 8"},
        {"[NAME = 1", "missing ']' at character 1"},
        {"ID = 1 AND", "field name expected at character 11"},
        {"ID > NULL", "NULL can only be compared with = or <>"},
        {"ID IS 1", "NULL expected after IS at character 7"},
        {"ID = 1 extra", "unexpected text at character 8"},
        {"ID = 1 ORDER = 2", "unexpected text at character 8"},  // OR only as a word
    };
    const RecordsetPtr rs = sample();
    for (const Case &c : cases) {
        // Declared inside the loop so that a case cannot pass on the message left by the one
        // before it.
        QString error;
        EXPECT_FALSE(kt::parseFilter(QString::fromUtf8(c.filter), rs->fields(), &error)) << c.filter;
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.filter;
    }
    // Nesting is bounded: refused with a reason, not a stack overflow.
    const QString deep = QString(300, QLatin1Char('(')) + QStringLiteral("ID = 1") + QString(300, QLatin1Char(')'));
    QString error;
    // The 300 parentheses on each side balance and the comparison inside them is valid, so depth
    // is the only ground for refusing this text.
    EXPECT_FALSE(kt::parseFilter(deep, rs->fields(), &error));
    EXPECT_EQ(error, QStringLiteral("parentheses nested too deeply"));
}

TEST(RecordsetFilter, SortKeys)
{
    struct Key {
        // Zero-based index in the field list of sample(): NAME is 1 and [MY NOTE] is 5.
        int field;
        bool desc;
    };
    // Only ASC and DESC count as a direction. Any other last word stays part of the name, which is
    // why "ID DOWN" is reported as one unknown field.
    struct Case {
        const char *sort;
        // A blank sort text is valid and gives no keys, but a comma promises another key, so "ID,"
        // is refused.
        std::vector<Key> keys;
        const char *error;  // nullptr: parses
    } cases[] = {
        {"ID", {{0, false}}, nullptr},
        {"name DESC, ID asc", {{1, true}, {0, false}}, nullptr},
        {"  [MY NOTE]   desc ", {{5, true}}, nullptr},
        {"AMOUNT ASC,WHEN", {{2, false}, {3, false}}, nullptr},
        {"", {}, nullptr},
        {"   ", {}, nullptr},
        {"ID,", {}, "empty sort key"},
        {"NOPE DESC", {}, "unknown sort field \"NOPE\""},
        {"ID DOWN", {}, "unknown sort field \"ID DOWN\""},
    };
    const RecordsetPtr rs = sample();
    for (const Case &c : cases) {
        std::vector<kt::SortKey> keys;
        QString error;
        const bool ok = kt::parseSort(QString::fromUtf8(c.sort), rs->fields(), &keys, &error);
        // For a refused text only the result and the message are checked; what the key list holds
        // afterwards is left open.
        if (c.error) {
            EXPECT_FALSE(ok) << c.sort;
            EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.sort;
            continue;
        }
        ASSERT_TRUE(ok) << c.sort << ": " << error.toStdString();
        // The sizes have to agree before the loop, which runs to the parsed count and indexes the
        // expected keys with the same i.
        ASSERT_EQ(keys.size(), c.keys.size()) << c.sort;
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].field, c.keys[i].field) << c.sort << " key " << i;
            EXPECT_EQ(keys[i].desc, c.keys[i].desc) << c.sort << " key " << i;
        }
    }
}
