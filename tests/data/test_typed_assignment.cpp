// Values given to a typed column: converted to the column's kind where
// that is exact, kept as given (the column turns to Variant storage) where
// it is not, never changed into another number.

#include "platform/data/Recordset.h"

#include <gtest/gtest.h>

#include <limits>

using kt::FieldType;
using kt::Recordset;
using kt::Variant;
using K = kt::Variant::Kind;

namespace {

struct Case {
    FieldType type;
    Variant given;
    Variant stored;  // what the column then holds (its kind included)
};

const char *typeName(FieldType t) { return kt::fieldTypeName(t); }

TEST(TypedAssignment, ExactConversionsAndValuesKeptAsGiven)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    const Case cases[] = {
        // Text into Boolean: the words and the database's numbers only.
        {FieldType::Boolean, Variant("true"), Variant(true)},
        {FieldType::Boolean, Variant(" False "), Variant(false)},
        {FieldType::Boolean, Variant("-1"), Variant(true)},
        {FieldType::Boolean, Variant("1"), Variant(true)},
        {FieldType::Boolean, Variant("0"), Variant(false)},
        {FieldType::Boolean, Variant("yes"), Variant("yes")},
        {FieldType::Boolean, Variant(qint64(-1)), Variant(true)},
        {FieldType::Boolean, Variant(qint64(2)), Variant(qint64(2))},
        // Into Integer: True is -1 as in the database.
        {FieldType::Integer, Variant(true), Variant(qint64(-1))},
        {FieldType::Integer, Variant(false), Variant(qint64(0))},
        {FieldType::Integer, Variant("12"), Variant(qint64(12))},
        {FieldType::Integer, Variant(" -7 "), Variant(qint64(-7))},
        {FieldType::Integer, Variant("12.5"), Variant("12.5")},
        {FieldType::Integer, Variant("9223372036854775808"), Variant("9223372036854775808")},
        {FieldType::Integer, Variant(3.0), Variant(qint64(3))},
        {FieldType::Integer, Variant(3.5), Variant(3.5)},
        {FieldType::Integer, Variant::fromCurrencyUnits(20000), Variant(qint64(2))},
        {FieldType::BigInt, Variant("-9223372036854775808"), Variant(min)},
        // Into Currency: four decimals at most, exactly, within the range.
        {FieldType::Currency, Variant("12.3456"), Variant::fromCurrencyUnits(123456)},
        {FieldType::Currency, Variant("-0.0001"), Variant::fromCurrencyUnits(-1)},
        {FieldType::Currency, Variant("12.34565"), Variant("12.34565")},
        {FieldType::Currency, Variant("92233720368547.5807"), Variant::fromCurrencyUnits(922337203685475807)},
        {FieldType::Currency, Variant("922337203685477.5807"), Variant::fromCurrencyUnits(max)},
        {FieldType::Currency, Variant("-922337203685477.5808"), Variant::fromCurrencyUnits(min)},
        {FieldType::Currency, Variant("922337203685477.5808"), Variant("922337203685477.5808")},
        {FieldType::Currency, Variant("1000000000000000"), Variant("1000000000000000")},
        {FieldType::Currency, Variant(qint64(922337203685477)), Variant::fromCurrencyUnits(9223372036854770000)},
        {FieldType::Currency, Variant(qint64(922337203685478)), Variant(qint64(922337203685478))},
        {FieldType::Currency, Variant(2.5), Variant::fromCurrencyUnits(25000)},
        {FieldType::Currency, Variant(1e300), Variant(1e300)},
        {FieldType::Currency, Variant("abc"), Variant("abc")},
        // Into Decimal: the canonical text of any plain number.
        {FieldType::Decimal, Variant("012.50"), Variant::fromDecimalText("12.5")},
        {FieldType::Decimal, Variant(qint64(-3)), Variant::fromDecimalText("-3")},
        {FieldType::Decimal, Variant("1e3"), Variant("1e3")},
        {FieldType::Numeric, Variant::fromCurrencyUnits(12345), Variant::fromDecimalText("1.2345")},
        // Into DateTime: the system's date texts and day numbers.
        {FieldType::DateTime, Variant("2023-05-10 14:30:00"), Variant::fromDateTime(45056.0 + 14.5 / 24)},
        {FieldType::DateTime, Variant("2023-05-10T14:30:00"), Variant::fromDateTime(45056.0 + 14.5 / 24)},
        {FieldType::DateTime, Variant(45056.5), Variant::fromDateTime(45056.5)},
        {FieldType::DateTime, Variant("2023-02-30"), Variant("2023-02-30")},
        {FieldType::DateTime, Variant("yesterday"), Variant("yesterday")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(typeName(c.type)) + " <- " + c.given.kindName() + " " + c.given.toString().toStdString());
        // Once into a column of its own, once over a value of the column's
        // kind already there (the other way into the store).
        auto rs = Recordset::create();
        rs->addField(QStringLiteral("V"), c.type);
        rs->addField(QStringLiteral("W"), c.type);
        rs->appendRow({c.given, Variant::null()});
        rs->moveFirst();
        ASSERT_TRUE(rs->setValue(1, c.given));
        for (int f = 0; f < 2; ++f) {
            const Variant got = rs->valueAt(1, f);
            EXPECT_EQ(got.kind(), c.stored.kind()) << "field " << f << ": " << got.kindName();
            EXPECT_TRUE(got == c.stored) << "field " << f << ": " << got.toString().toStdString();
            if (c.stored.kind() == K::Currency) {
                EXPECT_EQ(got.currencyUnits(), c.stored.currencyUnits()) << "field " << f;
            }
        }
    }
}

}  // namespace
