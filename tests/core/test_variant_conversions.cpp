// Variant's conversions to the scalar kinds, one row per value of each
// kind: what a control, a parameter or a filter gets when it asks a value
// for a truth value, an integer, a double or currency units.

#include "platform/core/Variant.h"

#include <gtest/gtest.h>

#include <limits>

using kt::Variant;

namespace {

TEST(VariantConversions, ToTheScalarKinds)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    struct Case {
        Variant v;
        bool toBool;
        qint64 toInt;
        double toDouble;
        qint64 units;  // currencyUnits()
    };
    const Case cases[] = {
        {Variant(), false, 0, 0.0, 0},
        {Variant::null(), false, 0, 0.0, 0},
        // True is -1, as in the database.
        {Variant(true), true, -1, -1.0, -10000},
        {Variant(false), false, 0, 0.0, 0},
        {Variant(qint64(42)), true, 42, 42.0, 420000},
        {Variant(max), true, max, 9223372036854775807.0, max},
        {Variant(min), true, min, -9223372036854775808.0, min},
        {Variant(qint64(-922337203685478)), true, -922337203685478, -922337203685478.0, min},
        // Halves round away from zero.
        {Variant(2.5), true, 3, 2.5, 25000},
        {Variant(-2.5), true, -3, -2.5, -25000},
        {Variant(0.00005), true, 0, 0.00005, 1},
        {Variant(1e300), true, max, 1e300, max},
        {Variant(-1e300), true, min, -1e300, min},
        {Variant::fromCurrencyUnits(12345), true, 1, 1.2345, 12345},
        {Variant::fromCurrencyUnits(-15000), true, -2, -1.5, -15000},
        {Variant::fromCurrencyUnits(0), false, 0, 0.0, 0},
        {Variant::fromDecimalText("12.5"), true, 13, 12.5, 125000},
        {Variant::fromDecimalText("-0.0001"), true, 0, -0.0001, -1},
        {Variant("12"), true, 12, 12.0, 120000},
        {Variant(" -7 "), true, -7, -7.0, -70000},
        {Variant("2.5"), true, 3, 2.5, 25000},
        {Variant("1e3"), true, 1000, 1000.0, 10000000},
        {Variant("9223372036854775807"), true, max, 9223372036854775807.0, max},
        {Variant("99999999999999999999"), true, max, 1e20, max},
        {Variant("abc"), false, 0, 0.0, 0},
        {Variant(""), false, 0, 0.0, 0},
        {Variant("0"), false, 0, 0.0, 0},
        {Variant::fromDateTime(45056.5), true, 45057, 45056.5, 450565000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.v.kindName()) + " " + c.v.toString().toStdString());
        EXPECT_EQ(c.v.toBool(), c.toBool);
        EXPECT_EQ(c.v.toInt(), c.toInt);
        EXPECT_DOUBLE_EQ(c.v.toDouble(), c.toDouble);
        EXPECT_EQ(c.v.currencyUnits(), c.units);
    }
    // The words of truth are words only for toBool.
    for (const char *t : {"true", " TRUE ", "True"})
        EXPECT_TRUE(Variant(t).toBool()) << t;
    for (const char *t : {"false", "FALSE"})
        EXPECT_FALSE(Variant(t).toBool()) << t;
}

}  // namespace
