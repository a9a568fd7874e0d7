// The value rules of the rowset reader as one table: the text of an
// attribute, the type its schema declares, and the value the recordset
// ends with or the refusal the reader answers.

#include "platform/data/RowsetXml.h"

#include <QByteArray>
#include <QDate>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using kt::Variant;
namespace rowset = kt::rowset;

namespace {

// Builds a document with one field V and one row. The literal goes in unescaped, so a case must
// write markup as references itself, and can also carry bytes that are not UTF-8. A single quote
// in it would end the attribute.
QByteArray oneValue(const char *dt, const char *dbtype, const QByteArray &literal)
{
    QByteArray type = QByteArray("dt:type='") + dt + "'";
    // A null dbtype leaves the attribute out altogether, which is a different case from an empty
    // one.
    if (dbtype)
        type += QByteArray(" rs:dbtype='") + dbtype + "'";
    return QByteArray("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' "
                      "xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
                      "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>"
                      "<s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly'>"
                      "<s:AttributeType name='V'><s:datatype ") +
           type + "/></s:AttributeType><s:extends type='rs:rowbase'/></s:ElementType></s:Schema>" +
           "<rs:data><z:row V='" + literal + "'/></rs:data></xml>";
}

double oleDay(int y, int m, int d, int secs = 0)
{
    // Day 0 is 1899-12-30, whose Julian day is 2415019. So 1900-01-01 gives 2415021 - 2415019 = 2,
    // and with 43200 seconds 2.5.
    return double(QDate(y, m, d).toJulianDay() - 2415019) + secs / 86400.0;
}

// Parts of the reader's messages, looked for inside the full text. In the table integers beyond
// their type get the range words, while a currency amount one unit too large gets the invalid
// words.
constexpr const char *kInvalid = "is not a valid";
constexpr const char *kRange = "is out of the range of";

}  // namespace

TEST(RowsetValues, EveryLiteralOfEveryTypeReadsAsItsValueOrIsRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Either refusal is set and value is left default, or refusal is null and value is expected.
    // Some results need working out: currency counts ten-thousandths, so 12.34565 is 123456.5
    // units and rounds to 123457. The largest ui8 does not fit a signed 64-bit integer and is
    // expected as a decimal. For r4, 3.5e38 is above the largest float, about 3.4e38.
    struct Case {
        const char *dt;
        const char *dbtype;
        QByteArray literal;
        Variant value;        // when read
        const char *refusal;  // or the refusal's words
    } cases[] = {
        {"i1", nullptr, "127", Variant(127), nullptr},
        {"i1", nullptr, "-128", Variant(-128), nullptr},
        {"i1", nullptr, "128", {}, kRange},
        {"i2", nullptr, "+12", Variant(12), nullptr},
        {"i2", nullptr, "40000", {}, kRange},
        {"i4", nullptr, "2147483647", Variant(2147483647), nullptr},
        {"i4", nullptr, "1.5", {}, kInvalid},
        {"i4", nullptr, "", {}, kInvalid},
        {"int", nullptr, "12a", {}, kInvalid},
        {"i8", nullptr, "-9223372036854775808", Variant(std::numeric_limits<qint64>::min()), nullptr},
        {"i8", nullptr, "9223372036854775808", {}, kRange},
        {"ui1", nullptr, "255", Variant(255), nullptr},
        {"ui1", nullptr, "-5", {}, kRange},
        {"ui4", nullptr, "4294967296", {}, kRange},
        {"ui8", nullptr, "18446744073709551615", Variant::fromDecimalText(QStringLiteral("18446744073709551615")),
         nullptr},
        {"ui8", nullptr, "18446744073709551616", {}, kRange},
        {"r8", nullptr, "1e3", Variant(1000.0), nullptr},
        {"float", nullptr, "+2.5", Variant(2.5), nullptr},
        {"r8", nullptr, "INF", Variant(inf), nullptr},
        {"r8", nullptr, "-1.#INF", Variant(-inf), nullptr},
        {"r8", nullptr, "abc", {}, kInvalid},
        {"r4", nullptr, "1.5", Variant(1.5), nullptr},
        {"r4", nullptr, "3.5e38", {}, kRange},
        {"number", "currency", "12.34565", Variant::fromCurrencyUnits(123457), nullptr},
        {"number", "currency", "-922337203685477.5808", Variant::fromCurrencyUnits(std::numeric_limits<qint64>::min()),
         nullptr},
        {"number", "currency", "922337203685477.5808", {}, kInvalid},
        {"number", "currency", "1e3", {}, kInvalid},
        {"number", "decimal", "12.50", Variant::fromDecimalText(QStringLiteral("12.50")), nullptr},
        {"number", nullptr, "-0.125", Variant::fromDecimalText(QStringLiteral("-0.125")), nullptr},
        {"number", "numeric", "1,5", {}, kInvalid},
        {"boolean", nullptr, "True", Variant(true), nullptr},
        {"boolean", nullptr, "-1", Variant(true), nullptr},
        {"boolean", nullptr, "0", Variant(false), nullptr},
        {"boolean", nullptr, "yes", {}, kInvalid},
        {"date", nullptr, "2024-02-29", Variant::fromDateTime(oleDay(2024, 2, 29)), nullptr},
        {"date", nullptr, "2023-02-29", {}, kInvalid},
        {"time", nullptr, "13:45:30", Variant::fromDateTime((13 * 3600 + 45 * 60 + 30) / 86400.0), nullptr},
        {"time", nullptr, "24:00", {}, kInvalid},
        {"dateTime", nullptr, "2024-01-02T03:04:05", Variant::fromDateTime(oleDay(2024, 1, 2, 3 * 3600 + 4 * 60 + 5)),
         nullptr},
        {"dateTime", nullptr, "2024-01-02T03:04:05.", {}, kInvalid},
        {"dateTime", nullptr, "13:45", {}, kInvalid},
        {"dateTime.tz", nullptr, "9999-12-31T23:00:00-14:00", {}, kRange},
        {"uuid", nullptr, "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", Variant("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"),
         nullptr},
        {"uuid", nullptr, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", {}, kInvalid},
        {"bin.hex", nullptr, "0aFF", Variant("0aFF"), nullptr},
        {"bin.hex", nullptr, "abc", {}, kInvalid},
        {"string", nullptr, "a&amp;b\t&#10;c", Variant("a&b\t\nc"), nullptr},
        {"string", "str", "", Variant(""), nullptr},
        {"string", nullptr, "\xC3\x28", {}, "the text is not UTF-8"},
    };
    for (const Case &c : cases) {
        const QByteArray xml = oneValue(c.dt, c.dbtype, c.literal);
        // Names the case in a failure, for example number/currency '12.34565'.
        const std::string what = std::string(c.dt) + (c.dbtype ? std::string("/") + c.dbtype : std::string()) + " '" +
                                 c.literal.toStdString() + "'";
        const rowset::ReadResult r = rowset::read(xml);
        if (c.refusal) {
            EXPECT_FALSE(r.ok()) << what;
            // A refused value must leave no partly filled recordset behind.
            EXPECT_FALSE(r.recordset) << what;
            EXPECT_TRUE(r.error.contains(QLatin1String("row 1, field \"V\""))) << what << ": " << r.error.toStdString();
            EXPECT_TRUE(r.error.contains(QLatin1String(c.refusal))) << what << ": " << r.error.toStdString();
            // The offset must point at the first byte of the literal, three bytes after the start
            // of V='. The schema writes the name as name='V', which does not match this needle, so
            // the search lands in the row even for an empty literal.
            EXPECT_EQ(r.offset, xml.indexOf("V='" + c.literal) + 3) << what;
            continue;
        }
        ASSERT_TRUE(r.ok()) << what << ": " << r.error.toStdString();
        ASSERT_TRUE(r.recordset) << what;
        ASSERT_EQ(r.recordset->recordCount(), 1) << what;
        const Variant v = r.recordset->valueAt(1, 0);
        // The kind is checked by itself, so that a number which came back as text would be
        // noticed.
        EXPECT_EQ(v.kind(), c.value.kind()) << what << ": " << v.toString().toStdString();
        // Times are fractions of a day, and 13:45:30 is 49530 / 86400, which a double can't hold
        // exactly. The tolerance of 1e-9 day is under a tenth of a millisecond.
        if (v.kind() == Variant::Kind::DateTime && c.value.kind() == Variant::Kind::DateTime)
            EXPECT_NEAR(v.dateTimeDays(), c.value.dateTimeDays(), 1e-9) << what;
        else
            EXPECT_TRUE(v == c.value) << what << ": " << v.toString().toStdString() << " vs "
                                      << c.value.toString().toStdString();
    }
}
