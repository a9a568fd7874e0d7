#include "platform/core/TStrings.h"
#include "platform/core/Variant.h"

#include <QSet>
#include <QDate>
#include <gtest/gtest.h>

#include <limits>

using kt::Variant;

TEST(Variant, EmptyAndNullDiffer)
{
    EXPECT_TRUE(Variant().isEmpty());
    EXPECT_TRUE(Variant::null().isNull());
    EXPECT_NE(Variant(), Variant::null());
    EXPECT_EQ(Variant::null(), Variant::null());
    EXPECT_EQ(Variant().toString(), QString());
    EXPECT_EQ(Variant::null().toString(), QString());
}

// Currency counts in ten-thousandths, so 10000 units equal the integer 1 and 15000 units are 1.5,
// which must not be cut down to 1. Scaling 4000000000000000000 by 10000 would overflow 64 bits,
// hence the row that compares it with zero.
TEST(Variant, NumericEqualityAcrossKindsAndConsistentHash)
{
    struct Case { Variant a, b; bool equal; };
    const Case cases[] = {
        {Variant(1), Variant(1.0), true},
        {Variant(qint64(1)), Variant::fromCurrencyUnits(10000), true},
        {Variant::fromDecimalText("1.500"), Variant(1.5), true},
        {Variant::fromDecimalText("2.50"), Variant::fromDecimalText("2.5"), true},
        {Variant(1), Variant("1"), false},       // text is not a number
        {Variant("abc"), Variant("ABC"), false}, // case-sensitive
        {Variant(2), Variant(2.0000001), false},
        {Variant(QList<Variant>{"A01", 1001}), Variant(QList<Variant>{"A01", 1001.0}), true},
        {Variant(QList<Variant>{"A01", 1001}), Variant(QList<Variant>{"A01", 1002}), false},
        {Variant(QList<Variant>{"A01"}), Variant(QList<Variant>{"A01", 1}), false},
        {Variant(QList<Variant>{"A01"}), Variant("A01"), false},
        // Integers beyond what currency holds compare without overflowing.
        {Variant(qint64(4000000000000000000)), Variant::fromCurrencyUnits(0), false},
        {Variant::fromCurrencyUnits(15000), Variant(1), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.toString().toStdString() << " vs " << c.b.toString().toStdString();
        // Only equal pairs must share a hash. Unequal ones may collide, so nothing is asserted for
        // them.
        if (c.equal) {
            EXPECT_EQ(qHash(c.a), qHash(c.b));
        }
    }
    // The lookup uses 1001.0 where the stored list has the integer 1001. It succeeds only if hash
    // and equality both treat list elements by numeric value.
    QSet<Variant> set{Variant(QList<Variant>{"A01", 1001})};
    EXPECT_TRUE(set.contains(Variant(QList<Variant>{"A01", 1001.0})));
}

TEST(Variant, TextConversion)
{
    struct Case { Variant v; const char *text; };
    // In the date rows the whole part counts days from 1899-12-30 and the fraction is the time of
    // day. 86399.9996 seconds round to 86400.000 at millisecond precision, so the text carries
    // over to 2023-05-11, and midnight is left out. For -1.25 the day is -1 but the fraction still
    // counts forward, giving 06:00 on 1899-12-29.
    const Case cases[] = {
        {Variant(42), "42"},
        {Variant(-7), "-7"},
        {Variant(2.5), "2.5"},
        {Variant(1e20), "100000000000000000000"},
        {Variant(0.1), "0.1"},
        {Variant(1e-20), "1E-20"},
        {Variant(0.000001), "0.000001"},
        {Variant(1.5e-7), "1.5E-7"},
        {Variant(1e21), "1E+21"},
        {Variant(1.7976931348623157e308), "1.7976931348623157E+308"},
        {Variant(-2.2250738585072014e-308), "-2.2250738585072014E-308"},
        {Variant(123456789.123), "123456789.123"},
        {Variant(-1234.5678), "-1234.5678"},
        {Variant::fromCurrencyUnits(-12345), "-1.2345"},
        {Variant::fromCurrency(3.1), "3.1"},
        {Variant::fromDecimalText("007.2500"), "7.25"},
        {Variant::fromDecimalText(".0000"), "0"},
        {Variant::fromDecimalText("-0.0"), "0"},
        {Variant::fromDateTime(0), "1899-12-30"},
        {Variant::fromDateTime(45056.0 + 14.5 / 24), "2023-05-10 14:30:00"},
        // A fraction of a second is shown; a time alone without 1899-12-30.
        {Variant::fromDateTime(45056.0 + (14.5 * 3600 + 0.125) / 86400), "2023-05-10 14:30:00.125"},
        {Variant::fromDateTime(45056.0 + (86399 + 0.9996) / 86400), "2023-05-11"},
        {Variant::fromDateTime(0.75), "18:00:00"},
        {Variant::fromDateTime((3600 + 0.5) / 86400), "01:00:00.500"},
        {Variant::fromDateTime(-1.25), "1899-12-29 06:00:00"},
        {Variant(QStringLiteral("科目")), "科目"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.v.toString(), QString::fromUtf8(c.text));
    // Decimal text takes no exponent; such input gives null instead of raising an error.
    EXPECT_TRUE(Variant::fromDecimalText("1e3").isNull());
}

TEST(Variant, DateParsingRoundTrip)
{
    double d = 0;
    ASSERT_TRUE(Variant::parseDateTime("2023-05-10T14:30:00", &d));
    EXPECT_EQ(Variant::formatDateTime(d), "2023-05-10 14:30:00");
    ASSERT_TRUE(Variant::parseDateTime("1998-06-15", &d));
    EXPECT_EQ(Variant::formatDateTime(d), "1998-06-15");
    ASSERT_TRUE(Variant::parseDateTime("2023-05-10 14:30:00.125", &d));
    EXPECT_EQ(Variant::formatDateTime(d), "2023-05-10 14:30:00.125");
    ASSERT_TRUE(Variant::parseDateTime("18:00:00", &d));
    EXPECT_DOUBLE_EQ(d, 0.75);
    EXPECT_EQ(Variant::formatDateTime(d), "18:00:00");
    // A time that rounds up to midnight shows the next day, also before
    // 1899-12-30, where the next day is the one nearer to day 0.
    const double d1800 = double(QDate(1899, 12, 30).daysTo(QDate(1800, 2, 3)));
    EXPECT_EQ(Variant::formatDateTime(d1800 - (86399.9999 / 86400.0)), "1800-02-04");
    EXPECT_EQ(Variant::formatDateTime(-(d1800 - (86399.9999 / 86400.0))), "1999-11-26");
    EXPECT_FALSE(Variant::parseDateTime("2023-02-30", &d));
    EXPECT_FALSE(Variant::parseDateTime("25:00", &d));
    EXPECT_FALSE(Variant::parseDateTime("yesterday", &d));
}

TEST(Variant, CompareOrdersNullsFirstThenNumbersThenText)
{
    EXPECT_LT(Variant::compare(Variant::null(), Variant(0)), 0);
    EXPECT_LT(Variant::compare(Variant(2), Variant(10)), 0);
    // The kind decides before the content: a number sorts ahead of text, even though 10 is greater
    // than the 1 in the text.
    EXPECT_LT(Variant::compare(Variant(10), Variant("1")), 0);
    EXPECT_EQ(Variant::compare(Variant("abc"), Variant("ABC"), Qt::CaseInsensitive), 0);
    EXPECT_NE(Variant::compare(Variant("abc"), Variant("ABC")), 0);
}

TEST(Variant, DecimalsCompareExactly)
{
    const Variant a = Variant::fromDecimalText("12345678901234567.2"), b = Variant::fromDecimalText("12345678901234567.1");
    // Doubles of this size lie 2 apart, so both texts round to 12345678901234568. Without this
    // precondition the checks below would also pass for a comparison done through double.
    ASSERT_EQ(a.toDouble(), b.toDouble());  // what went wrong through double
    EXPECT_GT(Variant::compare(a, b), 0);
    EXPECT_LT(Variant::compare(b, a), 0);
    EXPECT_FALSE(a == b);
    // The integer 9007199254740993 is 2 to the 53rd plus 1, which double cannot hold. The currency
    // rows use the ends of the 64-bit range, where neighbours differ by one ten-thousandth.
    struct Case {
        Variant x, y;
        int order;
    } cases[] = {
        {Variant::fromDecimalText("-0.5"), Variant::fromDecimalText("0.25"), -1},
        {Variant::fromDecimalText("-10"), Variant::fromDecimalText("-9.99"), -1},
        {Variant::fromDecimalText("100"), Variant::fromDecimalText("99.999999999999999999"), 1},
        {Variant::fromDecimalText("0.10"), Variant::fromDecimalText(".1"), 0},
        {Variant(qint64(9007199254740993LL)), Variant::fromDecimalText("9007199254740992"), 1},
        {Variant::fromCurrencyUnits(std::numeric_limits<qint64>::max()), Variant::fromCurrencyUnits(std::numeric_limits<qint64>::max() - 1), 1},
        {Variant::fromCurrencyUnits(std::numeric_limits<qint64>::min()), Variant::fromDecimalText("-922337203685477.5807"), -1},
        {Variant(qint64(922337203685477LL)), Variant::fromCurrencyUnits(9223372036854775807LL), -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Variant::compare(c.x, c.y), c.order) << c.x.toString().toStdString() << " vs " << c.y.toString().toStdString();
        // Swapping the operands must exactly negate the result, as a sort relies on a consistent
        // order.
        EXPECT_EQ(Variant::compare(c.y, c.x), -c.order);
        EXPECT_EQ(c.x == c.y, c.order == 0);
    }
    EXPECT_EQ(Variant::compareDecimal(u"+007.50", u"7.5"), 0);
    EXPECT_EQ(Variant::compareDecimal(u"-0", u"0"), 0);
    EXPECT_LT(Variant::compareDecimal(u"-1", u"-0.9"), 0);
}

TEST(TStrings, UpdateSuspensionNotifiesOnceOnLastEnd)
{
    kt::TStrings s;
    int notified = 0;
    s.addObserver([&] { ++notified; });
    s.BeginUpdate();
    s.BeginUpdate();
    s.Add("a");
    s.Add("b");
    // Two BeginUpdate calls are open, so the first EndUpdate only lowers the nesting. The second
    // one reports both additions as a single notification.
    s.EndUpdate();
    EXPECT_EQ(notified, 0);
    s.EndUpdate();
    EXPECT_EQ(notified, 1);
    s.Add("c");
    EXPECT_EQ(notified, 2);
    s.BeginUpdate();
    s.EndUpdate();
    EXPECT_EQ(notified, 2);  // nothing changed while suspended
}

TEST(TStrings, DelimitedTextRoundTrip)
{
    kt::TStrings s(QStringList{"1001", "a b", "x,y", "say \"hi\"", ""});
    const QString text = s.DelimitedText();
    // Blanks, commas and quotes force quoting, and inner quotes are doubled. The last, empty line
    // shows only as the trailing comma and must come back as a fifth line.
    EXPECT_EQ(text, R"(1001,"a b","x,y","say ""hi""",)");
    kt::TStrings t;
    t.SetDelimitedText(text);
    EXPECT_EQ(t.lines(), s.lines());
    t.SetDelimitedText("0|1|2", '|');
    EXPECT_EQ(t.lines(), (QStringList{"0", "1", "2"}));
}
