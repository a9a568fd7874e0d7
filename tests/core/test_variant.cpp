#include "platform/core/TStrings.h"
#include "platform/core/Variant.h"

#include <QSet>
#include <gtest/gtest.h>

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
        if (c.equal) {
            EXPECT_EQ(qHash(c.a), qHash(c.b));
        }
    }
    QSet<Variant> set{Variant(QList<Variant>{"A01", 1001})};
    EXPECT_TRUE(set.contains(Variant(QList<Variant>{"A01", 1001.0})));
}

TEST(Variant, TextConversion)
{
    struct Case { Variant v; const char *text; };
    const Case cases[] = {
        {Variant(42), "42"},
        {Variant(-7), "-7"},
        {Variant(2.5), "2.5"},
        {Variant(1e20), "100000000000000000000"},
        {Variant(0.1), "0.1"},
        {Variant(1e-20), "0.00000000000000000001"},
        {Variant(-1234.5678), "-1234.5678"},
        {Variant::fromCurrencyUnits(-12345), "-1.2345"},
        {Variant::fromCurrency(3.1), "3.1"},
        {Variant::fromDecimalText("007.2500"), "7.25"},
        {Variant::fromDecimalText(".0000"), "0"},
        {Variant::fromDecimalText("-0.0"), "0"},
        {Variant::fromDateTime(0), "1899-12-30"},
        {Variant::fromDateTime(45056.0 + 14.5 / 24), "2023-05-10 14:30:00"},
        {Variant(QStringLiteral("科目")), "科目"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.v.toString(), QString::fromUtf8(c.text));
    EXPECT_TRUE(Variant::fromDecimalText("1e3").isNull());
}

TEST(Variant, DateParsingRoundTrip)
{
    double d = 0;
    ASSERT_TRUE(Variant::parseDateTime("2023-05-10T14:30:00", &d));
    EXPECT_EQ(Variant::formatDateTime(d), "2023-05-10 14:30:00");
    ASSERT_TRUE(Variant::parseDateTime("1998-06-15", &d));
    EXPECT_EQ(Variant::formatDateTime(d), "1998-06-15");
    EXPECT_FALSE(Variant::parseDateTime("2023-02-30", &d));
    EXPECT_FALSE(Variant::parseDateTime("yesterday", &d));
}

TEST(Variant, CompareOrdersNullsFirstThenNumbersThenText)
{
    EXPECT_LT(Variant::compare(Variant::null(), Variant(0)), 0);
    EXPECT_LT(Variant::compare(Variant(2), Variant(10)), 0);
    EXPECT_LT(Variant::compare(Variant(10), Variant("1")), 0);
    EXPECT_EQ(Variant::compare(Variant("abc"), Variant("ABC"), Qt::CaseInsensitive), 0);
    EXPECT_NE(Variant::compare(Variant("abc"), Variant("ABC")), 0);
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
    EXPECT_EQ(text, R"(1001,"a b","x,y","say ""hi""",)");
    kt::TStrings t;
    t.SetDelimitedText(text);
    EXPECT_EQ(t.lines(), s.lines());
    t.SetDelimitedText("0|1|2", '|');
    EXPECT_EQ(t.lines(), (QStringList{"0", "1", "2"}));
}
