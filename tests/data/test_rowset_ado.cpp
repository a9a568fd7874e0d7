// The rowset codec on what real ADO files and real databases hold: pending
// NULLs, attributes outside the schema, raw control characters, range ends,
// shaped rowsets, zones, declared encodings, and what a round trip keeps.
// The small documents below are written in ADO's own layout.

#include "platform/data/RowsetWriter.h"
#include "platform/data/RowsetXml.h"

#include "RowsetTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <limits>

using kt::FieldInfo;
using kt::FieldType;
using kt::Recordset;
using kt::Variant;
namespace rowset = kt::rowset;

namespace {

// One field of the schema, given as raw attribute text that adoDocument pastes in unchanged. The
// default for extra is an empty string and not a null pointer, because adoDocument dereferences it
// to see whether there is anything to add.
struct Field {
    const char *name;
    const char *datatype;  // the attributes of s:datatype
    const char *extra = "";  // more attributes of s:AttributeType
};

// A document as ADO saves it: namespaces on their own lines, tabs, single
// quotes, rs:number on every field.
QByteArray adoDocument(std::initializer_list<Field> fields, const QByteArray &data, const QByteArray &elementTypeTail = {})
{
    // Builds the text in document order: namespaces, one AttributeType per field, the caller's
    // tail, then the rows. Nothing is escaped on the way, so a caller can place raw control
    // characters or broken markup in the data, and has to escape whatever is meant to be ordinary
    // text.
    QByteArray x = "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
                   "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
                   "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n"
                   "\txmlns:z='#RowsetSchema'>\n"
                   "<s:Schema id='RowsetSchema'>\n"
                   "\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>\n";
    // Fields are numbered from 1 in the order of the list, so the order given by the caller is
    // also the declared order.
    int n = 1;
    for (const Field &f : fields) {
        // Looks at the first character of extra, so the separating blank is added only where more
        // attributes follow.
        x += "\t\t<s:AttributeType name='" + QByteArray(f.name) + "' rs:number='" + QByteArray::number(n++)
            + "' rs:nullable='true' rs:write='true'" + (*f.extra ? " " : "") + f.extra + ">\n";
        x += "\t\t\t<s:datatype " + QByteArray(f.datatype) + " rs:maybenull='true'/>\n\t\t</s:AttributeType>\n";
    }
    // The tail lands inside the row's own ElementType, after its fields. That is where the
    // declaration of a shaped rowset's child belongs.
    x += elementTypeTail;
    x += "\t\t<s:extends type='rs:rowbase'/>\n\t</s:ElementType>\n</s:Schema>\n<rs:data>\n" + data + "</rs:data>\n</xml>";
    return x;
}

// Field declarations shared by the tests below. In kAmount it is rs:dbtype that makes the number a
// currency.
const Field kId{"ID", "dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true'"};
const Field kName{"NAME", "dt:type='string' dt:maxLength='50'"};
const Field kAmount{"AMOUNT", "dt:type='number' rs:dbtype='currency' dt:maxLength='8' rs:precision='19' rs:fixedlength='true'"};

// Reads a document that is expected to be good and reports the error and its offset if it is not.
// It returns a value and so can only use EXPECT; callers check the recordset themselves before
// they dereference it.
rowset::ReadResult readOk(const QByteArray &xml)
{
    rowset::ReadResult r = rowset::read(xml);
    EXPECT_TRUE(r.ok()) << r.error.toStdString() << " at " << r.offset;
    EXPECT_TRUE(r.recordset);
    return r;
}

QString xmllint()
{
    // Gives an empty string when the program is not on the search path, which the caller takes as
    // the signal to skip.
    return QStandardPaths::findExecutable(QStringLiteral("xmllint"));
}

}  // namespace

TEST(RowsetAdo, PendingNullsOfInsertsAndUpdates)
{
    // rs:forcenull lists field names separated by blanks or tabs. In the update, the original row
    // gives 3, 'before' and 12.5, and the new row then sets NAME and AMOUNT to NULL without naming
    // ID. The merged row is therefore 3, NULL, NULL.
    const QByteArray xml = adoDocument({kId, kName, kAmount},
                                       "\t<rs:insert>\n"
                                       "\t\t<z:row ID='1' rs:forcenull='NAME AMOUNT'/>\n"
                                       "\t\t<z:row ID='2' NAME='b' rs:forcenull='AMOUNT'/>\n"
                                       "\t</rs:insert>\n"
                                       "\t<rs:update>\n"
                                       "\t\t<rs:original>\n"
                                       "\t\t\t<z:row ID='3' NAME='before' AMOUNT='12.5'/>\n"
                                       "\t\t</rs:original>\n"
                                       "\t\t<z:row rs:forcenull='NAME\tAMOUNT'/>\n"
                                       "\t</rs:update>\n"
                                       "\t<z:row ID='4' NAME='' AMOUNT='1'/>\n");
    const auto r = readOk(xml);
    ASSERT_TRUE(r.recordset);
    const Recordset &rs = *r.recordset;
    // Two inserted rows, one updated row and one plain row: the original and the new version of
    // the update count as a single record.
    ASSERT_EQ(rs.recordCount(), 4);
    EXPECT_TRUE(rs.valueAt(1, 1).isNull());
    EXPECT_TRUE(rs.valueAt(1, 2).isNull());
    EXPECT_EQ(rs.valueAt(2, 1).toString(), QStringLiteral("b"));
    EXPECT_TRUE(rs.valueAt(2, 2).isNull());
    EXPECT_EQ(rs.valueAt(3, 0).toInt(), 3);  // kept from the original
    EXPECT_TRUE(rs.valueAt(3, 1).isNull());  // NULL over the original's value
    EXPECT_TRUE(rs.valueAt(3, 2).isNull());
    // An attribute that is present but empty is an empty text, not a NULL.
    EXPECT_FALSE(rs.valueAt(4, 1).isNull());
    // rs:forcenull is not a field of the schema either, but it must not be counted among the
    // unknown attributes.
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(QLatin1Char('|')).toStdString();
}

TEST(RowsetAdo, RowAttributesOutsideTheSchemaAreIgnoredAndCounted)
{
    // EXTRA in the first row, then Other and EXTRA in the second, make the three attributes
    // counted below. In the first row the unknown one stands between two known ones, so NAME also
    // shows that reading goes on after it.
    const QByteArray xml = adoDocument({kId, kName}, "\t<z:row ID='1' EXTRA='x' NAME='a'/>\n\t<z:row ID='2' Other='y' EXTRA='z'/>\n");
    const auto r = readOk(xml);
    ASSERT_TRUE(r.recordset);
    ASSERT_EQ(r.recordset->recordCount(), 2);
    EXPECT_EQ(r.recordset->fieldCount(), 2);
    EXPECT_EQ(r.recordset->valueAt(1, 1).toString(), QStringLiteral("a"));
    EXPECT_EQ(r.recordset->valueAt(2, 0).toInt(), 2);
    // All ignored attributes share one warning, which gives the total and names the first one met,
    // so a large file does not produce a warning for each row.
    ASSERT_EQ(r.warnings.size(), 1);
    EXPECT_TRUE(r.warnings[0].startsWith(QStringLiteral("3 row attributes outside the schema were ignored")))
        << r.warnings[0].toStdString();
    EXPECT_TRUE(r.warnings[0].contains(QStringLiteral("\"EXTRA\" in row 1")));
}

TEST(RowsetAdo, RawControlCharactersAndNulKeptAsWritten)
{
    // Every character U+0000-U+001F raw inside values, as ADO writes them;
    // TAB, CR and LF not normalised; a NUL at the start, in the middle and
    // at the end; also in a field name's neighbourhood.
    QByteArray all;
    for (int c = 0; c < 0x20; ++c)
        all += char(c);
    // The lengths are spelled out because a QByteArray made from a plain C string ends at the
    // first NUL: "mid\0dle" would shrink to "mid" without the 7.
    const QByteArray values[] = {all, QByteArray("\0lead", 5), QByteArray("mid\0dle", 7), QByteArray("trail\0", 6),
                                 QByteArray("\0", 1), QByteArray("a\r\nb\tc\n")};
    QByteArray rows;
    int id = 0;
    for (const QByteArray &v : values)
        rows += "\t<z:row ID='" + QByteArray::number(++id) + "' NAME='" + v + "'/>\n";
    // The second document carries the bytes FF and FE, which cannot occur in UTF-8, in a comment
    // after the rows. The values must come out the same with and without them.
    for (const QByteArray &xml : {adoDocument({kId, kName}, rows),
                                  // ... and where the document holds bytes that are not UTF-8 elsewhere
                                  adoDocument({kId, kName}, rows + "\t<!-- \xff\xfe -->\n")}) {
        const auto r = readOk(xml);
        ASSERT_TRUE(r.recordset);
        ASSERT_EQ(r.recordset->recordCount(), int(std::size(values)));
        for (int i = 0; i < int(std::size(values)); ++i)
            EXPECT_EQ(r.recordset->valueAt(i + 1, 1).toString(), QString::fromUtf8(values[i])) << i;
        // Written back whole, and read again the same.
        const QByteArray out = rowset::write(*r.recordset);
        // The 14 covers NAME=' with six characters, the seven of the value and the closing quote.
        // It is needed because the searched text contains a NUL itself.
        EXPECT_TRUE(out.contains(QByteArray("NAME='mid\0dle'", 14)));
        const auto again = readOk(out);
        ASSERT_TRUE(again.recordset);
        for (int i = 0; i < int(std::size(values)); ++i)
            EXPECT_EQ(again.recordset->valueAt(i + 1, 1).toString(), QString::fromUtf8(values[i])) << i;
    }
    // UTF-16 input with U+0000 inside a value.
    const QString text = QString::fromUtf8(adoDocument({kId, kName}, QByteArray("\t<z:row ID='1' NAME='x\0y'/>\n", 29)));
    // FF FE is the byte order mark of little-endian UTF-16. The units are then copied as they lie
    // in memory, so mark and text agree on a little-endian machine. Each unit takes two bytes,
    // hence the doubled size.
    QByteArray u16("\xFF\xFE", 2);
    u16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    const auto r = readOk(u16);
    ASSERT_TRUE(r.recordset);
    EXPECT_EQ(r.recordset->valueAt(1, 1).toString(), QStringView(u"x\0y", 3).toString());
    // A NUL inside a number is no number.
    const auto bad = rowset::read(adoDocument({kId}, QByteArray("\t<z:row ID='1\0'/>\n", 19)));
    // In a text field the NUL is part of the value, but a number must not be read only up to it:
    // "1" followed by NUL is refused and not taken as 1.
    EXPECT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error.contains(QStringLiteral("row 1, field \"ID\""))) << bad.error.toStdString();
}

TEST(RowsetAdo, BothEndsOfEveryIntegerAndCurrencyRange)
{
    struct Case {
        // Each case is a datatype with the two ends of its range and a text beyond either end. The
        // outer texts need not be direct neighbours: for i2 the upper one is 40000, although 32768
        // is already too large.
        const char *datatype;
        const char *low, *high;        // read and written back as they are
        const char *below, *above;     // refused, nullptr where no text is beyond
    } cases[] = {
        {"dt:type='i1'", "-128", "127", "-129", "128"},
        {"dt:type='i2'", "-32768", "32767", "-32769", "40000"},
        {"dt:type='int'", "-2147483648", "2147483647", "-2147483649", "99999999999"},
        {"dt:type='i4'", "-2147483648", "2147483647", "-2147483649", "2147483648"},
        {"dt:type='i8'", "-9223372036854775808", "9223372036854775807", "-9223372036854775809", "9223372036854775808"},
        {"dt:type='ui1'", "0", "255", "-5", "256"},
        {"dt:type='ui2'", "0", "65535", "-1", "65536"},
        {"dt:type='ui4'", "0", "4294967295", "-1", "4294967296"},
        {"dt:type='ui8'", "0", "18446744073709551615", "-1", "18446744073709551616"},
        {"dt:type='number' rs:dbtype='currency'", "-922337203685477.5808", "922337203685477.5807", "-922337203685477.5809",
         "922337203685477.5808"},
    };
    for (const Case &c : cases) {
        const Field f{"V", c.datatype};
        const auto r = readOk(adoDocument({f}, "\t<z:row V='" + QByteArray(c.low) + "'/>\n\t<z:row V='" + c.high + "'/>\n"));
        ASSERT_TRUE(r.recordset) << c.datatype;
        // The ends are compared as text because a detour over double would hide a loss:
        // 18446744073709551615, the top of ui8, has no exact double and would turn into
        // 18446744073709551616.
        EXPECT_EQ(r.recordset->valueAt(1, 0).toString(), QString::fromLatin1(c.low)) << c.datatype;
        EXPECT_EQ(r.recordset->valueAt(2, 0).toString(), QString::fromLatin1(c.high)) << c.datatype;
        const QByteArray out = rowset::write(*r.recordset);
        // The written text is checked as well as the value read back, since a mistake shared by
        // reader and writer could cancel out in the round trip.
        EXPECT_TRUE(out.contains("V='" + QByteArray(c.low) + "'")) << c.datatype << "\n" << out.toStdString();
        EXPECT_TRUE(out.contains("V='" + QByteArray(c.high) + "'")) << c.datatype;
        const auto back = readOk(out);
        ASSERT_TRUE(back.recordset);
        EXPECT_TRUE(back.recordset->valueAt(1, 0) == r.recordset->valueAt(1, 0)) << c.datatype;
        // The value out of range follows a good row, so the error has to count rows correctly to
        // say "row 2". It must also quote the refused text and give an offset into the document.
        for (const char *beyond : {c.below, c.above}) {
            const auto e = rowset::read(adoDocument({f}, "\t<z:row V='1'/>\n\t<z:row V='" + QByteArray(beyond) + "'/>\n"));
            EXPECT_FALSE(e.ok()) << c.datatype << " " << beyond;
            EXPECT_TRUE(e.error.startsWith(QStringLiteral("row 2, field \"V\": "))) << e.error.toStdString();
            EXPECT_TRUE(e.error.contains(QString::fromLatin1(beyond))) << e.error.toStdString();
            EXPECT_GT(e.offset, 0);
        }
    }
    // Pins the full wording once: the place, the refused value, the name of the type and its
    // limits.
    const auto e = rowset::read(adoDocument({{"V", "dt:type='i2'"}}, "\t<z:row V='40000'/>\n"));
    EXPECT_EQ(e.error, QStringLiteral("row 1, field \"V\": 40000 is out of the range of SmallInt (-32768 to 32767)"));
}

TEST(RowsetAdo, CurrencyRoundsTheFifthDecimalHalfAwayFromZero)
{
    // Beyond four decimals the fifth one decides, half away from zero on
    // both sides of it; the ends of the range hold after rounding and are
    // refused once rounding takes them past it.
    struct Case {
        const char *text;
        // Currency is counted in ten-thousandths, so 12.3457 is 123457 units.
        qint64 units;  // ignored when refused
        bool refused;
    };
    // In units, 12.34565 is 123456.5 and goes up to 123457, while 12.345649999 stays at 123456
    // because its fifth decimal is a 4 and the later digits do not carry into it. The ends differ
    // by one unit: 922337203685477.58075 rounds to ...5808, which is past the positive end but
    // exactly the negative one, so only the version with the minus sign is accepted.
    const Case cases[] = {
        {"12.34565", 123457, false},
        {"-12.34565", -123457, false},
        {"12.34564", 123456, false},
        {"-12.34564", -123456, false},
        {"12.345649999", 123456, false},
        {"12.34575", 123458, false},
        {"0.00005", 1, false},
        {"-0.00005", -1, false},
        {"0.00004999", 0, false},
        {"922337203685477.58074", std::numeric_limits<qint64>::max(), false},
        {"922337203685477.58065", std::numeric_limits<qint64>::max(), false},
        {"922337203685477.58075", 0, true},
        {"-922337203685477.58075", std::numeric_limits<qint64>::min(), false},
        {"-922337203685477.58084", std::numeric_limits<qint64>::min(), false},
        {"-922337203685477.58085", 0, true},
    };
    const Field f{"V", "dt:type='number' rs:dbtype='currency'"};
    for (const Case &c : cases) {
        // Calls the reader directly and not through readOk, because some of these texts are
        // supposed to fail.
        const auto r = rowset::read(adoDocument({f}, "\t<z:row V='" + QByteArray(c.text) + "'/>\n"));
        if (c.refused) {
            EXPECT_FALSE(r.ok()) << c.text;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error.toStdString();
        // The units mean something only for a currency, so the kind is settled before they are
        // compared.
        ASSERT_EQ(r.recordset->valueAt(1, 0).kind(), Variant::Kind::Currency) << c.text;
        EXPECT_EQ(r.recordset->valueAt(1, 0).currencyUnits(), c.units) << c.text;
    }
}

TEST(RowsetAdo, ShapedRowsetKeepsTheParentRows)
{
    // Describes the child rows. It is passed as the tail of adoDocument and so ends up nested in
    // the parent's row type, which is what makes the rowset a shaped one.
    const QByteArray child = "\t\t<s:ElementType name='rsOrders' content='eltOnly' rs:relation='010000000100000000000000'>\n"
                             "\t\t\t<s:AttributeType name='OrderID' rs:number='1'>\n"
                             "\t\t\t\t<s:datatype dt:type='int' dt:maxLength='4'/>\n"
                             "\t\t\t</s:AttributeType>\n"
                             "\t\t\t<s:extends type='rs:rowbase'/>\n"
                             "\t\t</s:ElementType>\n";
    // The parents have two, one and no child rows, three in all, which is the number the warning
    // has to give. The rows around them show that a parent is read the same with children, and
    // when it is closed in a single tag.
    const QByteArray xml = adoDocument({kId, kName},
                                       "\t<z:row ID='1' NAME='ALFKI'>\n"
                                       "\t\t<rsOrders OrderID='10643'/>\n\t\t<rsOrders OrderID='10692'/>\n"
                                       "\t</z:row>\n"
                                       "\t<z:row ID='2' NAME='ANATR'>\n\t\t<rsOrders OrderID='10308'/>\n\t</z:row>\n"
                                       "\t<z:row ID='3' NAME='none'/>\n",
                                       child);
    const auto r = readOk(xml);
    ASSERT_TRUE(r.recordset);
    EXPECT_EQ(r.recordset->fieldCount(), 2);  // the child's fields are not the parent's
    ASSERT_EQ(r.recordset->recordCount(), 3);
    EXPECT_EQ(r.recordset->valueAt(2, 1).toString(), QStringLiteral("ANATR"));
    ASSERT_EQ(r.warnings.size(), 1);
    EXPECT_TRUE(r.warnings[0].startsWith(QStringLiteral("3 child rows of the shaped rowset were skipped")));
    // An element inside a row of a flat rowset is still refused.
    const auto flat = rowset::read(adoDocument({kId}, "\t<z:row ID='1'><rsOrders OrderID='1'/></z:row>\n"));
    // The element is the same as above, but this schema declares no rsOrders type, so nothing
    // marks it as a child row to be skipped.
    EXPECT_FALSE(flat.ok());
    EXPECT_TRUE(flat.error.contains(QStringLiteral("unexpected element <rsOrders>")));
}

TEST(RowsetAdo, ZonedTimesReadAsTheInstantTheyName)
{
    // Works out the expected value independently of the reader: the instant is moved to the
    // machine's own zone and then counted as days since 1899-12-30, with the time of day as the
    // fraction, so that noon adds 0.5. The test therefore holds in whatever zone it is run.
    auto localDays = [](const QDateTime &instant) {
        const QDateTime l = instant.toLocalTime();
        return double(QDate(1899, 12, 30).daysTo(l.date())) + l.time().msecsSinceStartOfDay() / 86400000.0;
    };
    const Field tz{"AT", "dt:type='dateTime.tz' dt:maxLength='16'"};
    const Field plain{"AT", "dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16'"};
    struct Case {
        Field field;
        const char *text;
        // The same moment built from an explicit offset. The sign applies to hours and minutes
        // alike: -05:30 is -(5 * 3600 + 1800), or -19800 seconds.
        QDateTime instant;
    } cases[] = {
        {tz, "2001-02-03T04:05:06+08:00", QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::OffsetFromUTC, 8 * 3600)},
        {tz, "2001-02-03T04:05:06-05:30", QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::OffsetFromUTC, -(5 * 3600 + 1800))},
        {tz, "2001-07-03T23:30:00Z", QDateTime(QDate(2001, 7, 3), QTime(23, 30), Qt::UTC)},
        {plain, "2001-02-03T04:05:06.250+0800", QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6, 250), Qt::OffsetFromUTC, 8 * 3600)},
    };
    // The last case has a field without the .tz type and an offset without a colon: the zone is
    // honoured because the value names one, whatever the declared type.
    for (const Case &c : cases) {
        const auto r = readOk(adoDocument({c.field}, "\t<z:row AT='" + QByteArray(c.text) + "'/>\n"));
        ASSERT_TRUE(r.recordset) << c.text;
        // The tolerance is in days; 1e-9 of a day is about 0.09 milliseconds, so an error of a
        // single millisecond still fails.
        EXPECT_NEAR(r.recordset->valueAt(1, 0).dateTimeDays(), localDays(c.instant), 1e-9) << c.text;
    }
    // Without a zone a value is taken as written.
    const auto r = readOk(adoDocument({tz}, "\t<z:row AT='2001-02-03T04:05:06'/>\n"));
    ASSERT_TRUE(r.recordset);
    EXPECT_EQ(r.recordset->valueAt(1, 0).toString(), QStringLiteral("2001-02-03 04:05:06"));
    // An offset with an impossible hour, one with no minutes after its colon, and one set apart by
    // a blank. Each must be refused, not read as a time without a zone.
    for (const char *bad : {"2001-02-03T04:05:06+25:00", "2001-02-03T04:05:06+08:", "2001-02-03T04:05:06 +08:00"}) {
        const auto e = rowset::read(adoDocument({tz}, "\t<z:row AT='" + QByteArray(bad) + "'/>\n"));
        EXPECT_FALSE(e.ok()) << bad;
    }
}

TEST(RowsetAdo, TimeFieldsShowTheirTimeOfDay)
{
    // Midnight in a time field is a time, not the date 1899-12-30; a date
    // and time field at midnight shows its date alone.
    const auto r = readOk(adoDocument({{"T", "dt:type='time' dt:maxLength='16'"}, {"D", "dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16'"}},
                                      "\t<z:row T='00:00:00' D='2001-02-03T00:00:00'/>\n"
                                      "\t<z:row T='13:45:30' D='2001-02-03T13:45:30'/>\n"
                                      "\t<z:row T='00:00:00.250' D='1899-12-30T00:00:00'/>\n"));
    ASSERT_TRUE(r.recordset);
    const Recordset &rs = *r.recordset;
    // Indexed by row and then by field, T before D. T in the first row and D in the last both hold
    // midnight of 1899-12-30, yet one shows 00:00:00 and the other the date, so the text has to
    // follow the field's type and not the value alone.
    const char *expected[][2] = {{"00:00:00", "2001-02-03"}, {"13:45:30", "2001-02-03 13:45:30"}, {"00:00:00.250", "1899-12-30"}};
    // Record positions start at 1 and the array at 0, hence p - 1 for the row, while field numbers
    // start at 0 in both.
    for (int p = 1; p <= 3; ++p)
        for (int f = 0; f < 2; ++f)
            EXPECT_EQ(rs.textAt(p, f), QString::fromUtf8(expected[p - 1][f])) << p << " " << f;
}

TEST(RowsetAdo, TimestampsShowTheFractionTheyHold)
{
    const Field ts{"TS", "dt:type='dateTime' rs:dbtype='timestamp' dt:maxLength='16' rs:scale='7' rs:precision='27' rs:fixedlength='true'"};
    // A fraction of whole milliseconds is shown with three digits, a finer one with six, and none
    // at all for a full second: .5 becomes .500 and .000001 keeps its six. On 1899-12-30, the zero
    // of the day count, a timestamp shows only its time. The case from 1800 lies before that zero,
    // where the fraction must still count forward from midnight.
    struct Case {
        const char *text, *shown;
    } cases[] = {
        {"2001-02-03T04:05:06.123456000", "2001-02-03 04:05:06.123456"},
        {"2001-02-03T04:05:06.000001", "2001-02-03 04:05:06.000001"},
        {"2001-02-03T04:05:06.5", "2001-02-03 04:05:06.500"},
        {"2001-02-03T04:05:06", "2001-02-03 04:05:06"},
        {"1899-12-30T00:00:00.000250", "00:00:00.000250"},
        {"1800-01-01T12:00:00.000250", "1800-01-01 12:00:00.000250"},
    };
    for (const Case &c : cases) {
        const auto r = readOk(adoDocument({ts}, "\t<z:row TS='" + QByteArray(c.text) + "'/>\n"));
        ASSERT_TRUE(r.recordset) << c.text;
        EXPECT_EQ(r.recordset->textAt(1, 0), QString::fromUtf8(c.shown)) << c.text;
    }
}

TEST(RowsetAdo, DeclaredChineseEncodings)
{
    const QString name = QStringLiteral("中国工商银行股份有限公司上海分行");
    // The encoding name is tried in both cases, because XML encoding names do not depend on case.
    for (const char *enc : {"GB18030", "GBK", "GB2312", "gb18030"}) {
        QStringEncoder encoder(enc);
        // Which converters exist depends on how Qt was built. The skip returns from the whole
        // test, not just from this round of the loop.
        if (!encoder.isValid())
            GTEST_SKIP() << "Qt has no " << enc << " converter here";
        const QString doc = QStringLiteral("<?xml version='1.0' encoding='%1'?>\n").arg(QString::fromLatin1(enc))
            + QString::fromUtf8(adoDocument({kId, kName}, "\t<z:row ID='1' NAME='" + name.toUtf8() + "'/>\n\t<z:row ID='x'/>\n"));
        const QByteArray bytes = encoder.encode(doc);
        // Makes sure that the bytes really differ from UTF-8; otherwise the test would pass
        // without any conversion.
        ASSERT_FALSE(bytes.contains(name.toUtf8()));
        // The second row is bad on purpose: the error's offset counts the
        // file's own bytes.
        const auto e = rowset::read(bytes);
        EXPECT_FALSE(e.ok()) << enc;
        // The + 1 steps over the quote to the value itself. The 16 characters of the name before
        // it take 32 bytes here but 48 in UTF-8, so an offset counted in a UTF-8 copy would be 16
        // too large.
        EXPECT_EQ(e.offset, bytes.indexOf("'x'") + 1) << enc << " " << e.error.toStdString();
        QByteArray good = bytes;
        // Mends the second row with a text of the same length, so the same encoded document can
        // now be read to its end.
        good.replace("ID='x'", "ID='2'");
        const auto r = readOk(good);
        ASSERT_TRUE(r.recordset) << enc;
        EXPECT_EQ(r.recordset->valueAt(1, 1).toString(), name) << enc;
    }
    // A declared encoding nobody here can convert, and a file in GBK that
    // does not say so: each refused in one sentence.
    const QByteArray unknown = "<?xml version='1.0' encoding='x-no-such-encoding'?>" + adoDocument({kId}, "\t<z:row ID='1'/>\n");
    const auto u = rowset::read(unknown);
    EXPECT_FALSE(u.ok());
    EXPECT_TRUE(u.error.startsWith(QStringLiteral("the file is written in the encoding \"x-no-such-encoding\""))) << u.error.toStdString();
    // No full stop in the message means that it stays a single sentence.
    EXPECT_EQ(u.error.count(QLatin1Char('.')), 0);
    QStringEncoder gbk("GBK");
    if (gbk.isValid()) {
        // The same kind of document, this time without a declaration. The name's GBK bytes are not
        // valid UTF-8, and the reader must say so at the field and not guess an encoding.
        const QByteArray undeclared = gbk.encode(QString::fromUtf8(adoDocument({kId, kName}, "\t<z:row ID='1' NAME='" + name.toUtf8() + "'/>\n")));
        const auto n = rowset::read(undeclared);
        EXPECT_FALSE(n.ok());
        EXPECT_EQ(n.error, QStringLiteral("row 1, field \"NAME\": the text is not UTF-8, and the file declares no other encoding"));
    }
}

TEST(RowsetAdo, TypeInformationSurvivesARoundTrip)
{
    // TS, FT and VD share dt:type='dateTime' and are told apart by rs:dbtype alone. N is the one
    // field without rs:fixedlength, as a check that the writer does not add it.
    const QByteArray xml = adoDocument(
        {{"TS", "dt:type='dateTime' rs:dbtype='timestamp' dt:maxLength='16' rs:scale='7' rs:precision='27' rs:fixedlength='true'"},
         {"FT", "dt:type='dateTime' rs:dbtype='filetime' dt:maxLength='8' rs:scale='0' rs:precision='0' rs:fixedlength='true'"},
         {"VD", "dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16' rs:precision='0' rs:fixedlength='true'"},
         {"N", "dt:type='int' dt:maxLength='4' rs:precision='10'"},
         {"C", "dt:type='string' dt:maxLength='10' rs:precision='0' rs:fixedlength='true'"},
         {"G", "dt:type='uuid' dt:maxLength='16' rs:precision='0' rs:fixedlength='true'"}},
        "\t<z:row TS='2001-02-03T04:05:06.123456000' FT='2001-02-03T04:05:06' VD='2001-02-03T04:05:06' N='1' C='abc       '"
        " G='{6B29FC40-CA47-1067-B31D-00DD010662DA}'/>\n"
        "\t<z:row TS='2001-02-03T04:05:06' FT='1999-12-31T23:59:59.5'/>\n");
    const auto r = readOk(xml);
    ASSERT_TRUE(r.recordset);
    const Recordset &rs = *r.recordset;
    EXPECT_EQ(rs.field(0).type, FieldType::TimeStamp);
    EXPECT_EQ(rs.field(1).type, FieldType::FileTime);
    EXPECT_EQ(rs.field(2).type, FieldType::DateTime);
    // The plain text of a value stops at milliseconds. The remaining digits are still held, as the
    // written .123456000 further down shows.
    EXPECT_EQ(rs.valueAt(1, 0).toString(), QStringLiteral("2001-02-03 04:05:06.123"));
    const QByteArray out = rowset::write(rs);
    // Cuts out the datatype element that follows the named field, up to but not including its
    // "/>". The blank at the end of the expected texts is the one the writer puts before that
    // closing mark.
    auto datatypeOf = [&out](const char *field) {
        const qsizetype at = out.indexOf("name='" + QByteArray(field) + "'");
        const qsizetype from = out.indexOf("<s:datatype", at);
        return out.mid(from, out.indexOf("/>", from) - from);
    };
    // The source has rs:scale before rs:precision and the writer puts them the other way round, so
    // this compares the writer's own order and not a copy of the input.
    EXPECT_EQ(datatypeOf("TS"), "<s:datatype dt:type='dateTime' rs:dbtype='timestamp' dt:maxLength='16' rs:precision='27' "
                                "rs:scale='7' rs:fixedlength='true' rs:maybenull='true' ");
    EXPECT_EQ(datatypeOf("FT"), "<s:datatype dt:type='dateTime' rs:dbtype='filetime' dt:maxLength='8' rs:precision='0' "
                                "rs:scale='0' rs:fixedlength='true' rs:maybenull='true' ");
    // rs:precision always, rs:fixedlength only where the field was fixed.
    EXPECT_EQ(datatypeOf("N"), "<s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' rs:maybenull='true' ");
    EXPECT_EQ(datatypeOf("C"), "<s:datatype dt:type='string' dt:maxLength='10' rs:precision='0' rs:fixedlength='true' rs:maybenull='true' ");
    // Nine fraction digits for a timestamp, none for a variantdate.
    EXPECT_TRUE(out.contains("TS='2001-02-03T04:05:06.123456000'")) << out.toStdString();
    // The fraction is filled up to nine digits for a filetime as well: .5 in the source comes back
    // as .500000000.
    EXPECT_TRUE(out.contains("FT='1999-12-31T23:59:59.500000000'"));
    EXPECT_TRUE(out.contains("VD='2001-02-03T04:05:06'"));
    const auto back = readOk(out);
    ASSERT_TRUE(back.recordset);
    // Compares the parsed schema too, because the text checks above cover only four of the six
    // fields and would not notice a reader that drops what was written.
    for (int i = 0; i < rs.fieldCount(); ++i) {
        EXPECT_EQ(back.recordset->field(i).type, rs.field(i).type) << i;
        EXPECT_EQ(back.recordset->field(i).numericScale, rs.field(i).numericScale) << i;
        EXPECT_EQ(back.recordset->field(i).precision, rs.field(i).precision) << i;
        EXPECT_EQ(back.recordset->field(i).attributes, rs.field(i).attributes) << i;
    }
    // Compares the value itself and not its text, which would look the same even if the digits
    // after the milliseconds were lost.
    EXPECT_TRUE(back.recordset->valueAt(1, 0) == rs.valueAt(1, 0));
}

TEST(RowsetAdo, UuidFieldsHoldGuidsOnly)
{
    const Field g{"G", "dt:type='uuid' dt:maxLength='16'"};
    for (const char *good : {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", "{6b29fc40-ca47-1067-b31d-00dd010662da}"})
        EXPECT_TRUE(rowset::read(adoDocument({g}, "\t<z:row G='" + QByteArray(good) + "'/>\n")).ok()) << good;
    // In turn: an empty text, a plain word, a missing closing brace, no braces or hyphens, no
    // braces, and a last digit that is not hexadecimal. The empty text is an error here and does
    // not pass for NULL.
    for (const char *bad : {"", "hello", "{6B29FC40-CA47-1067-B31D-00DD010662DA", "6B29FC40CA471067B31D00DD010662DA",
                            "6b29fc40-ca47-1067-b31d-00dd010662da",
                            "{6B29FC40-CA47-1067-B31D-00DD010662DX}"}) {
        const auto e = rowset::read(adoDocument({g}, "\t<z:row G='" + QByteArray(bad) + "'/>\n"));
        EXPECT_FALSE(e.ok()) << bad;
        EXPECT_TRUE(e.error.contains(QStringLiteral("is not a valid Guid value"))) << e.error.toStdString();
    }
    // A uuid field of a recordset that got a text that is no GUID is
    // written as a text field, so the value is neither lost nor a lie.
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("G"), FieldType::Guid);
    rs->appendRow({QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}")});
    EXPECT_TRUE(rowset::write(*rs).contains("dt:type='uuid'"));
    // The schema declares one type for the whole field, so a single value that does not fit
    // changes the declaration for the good GUID in the first row too.
    rs->appendRow({QStringLiteral("not a guid")});
    const QByteArray out = rowset::write(*rs);
    EXPECT_FALSE(out.contains("dt:type='uuid'"));
    // Both writers must make the same decision, down to the last byte.
    EXPECT_TRUE(out == rowset::writeDom(*rs));
    const auto back = readOk(out);
    ASSERT_TRUE(back.recordset);
    // The change of type is lasting: read back, the field is a text field and no longer a Guid.
    EXPECT_EQ(back.recordset->field(0).type, FieldType::WString);
    EXPECT_EQ(back.recordset->valueAt(2, 0).toString(), QStringLiteral("not a guid"));
}

TEST(RowsetAdo, StrictParserAcceptsWhatTheWriterMakes)
{
    const QString lint = xmllint();
    if (lint.isEmpty())
        GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
    // Every type, hostile names and texts: everything but the control
    // characters that XML 1.0 does not allow.
    auto rs = Recordset::create();
    // The row appended below gives one value per entry in exactly this order, so a type added or
    // moved here needs the same change there.
    const FieldType types[] = {FieldType::Boolean, FieldType::TinyInt, FieldType::Integer, FieldType::UnsignedBigInt,
                               FieldType::Double, FieldType::Currency, FieldType::Decimal, FieldType::WString,
                               FieldType::String, FieldType::DateTime, FieldType::TimeStamp, FieldType::Time,
                               FieldType::Guid, FieldType::Empty};
    // The type name in front keeps the field names distinct. The rest contains blanks, quotes and
    // angle brackets, which XML does not allow in an attribute name, so the writer has to use some
    // other name for the row attributes.
    for (FieldType t : types)
        rs->addField(QString::fromLatin1(kt::fieldTypeName(t)) + QStringLiteral(" <&'\"> 名"), t);
    // Holds both kinds of quote, the CDATA end mark, line breaks, a character outside the 16-bit
    // range and an "&amp;" that is meant literally and needs its ampersand escaped again.
    const QString hostile = QStringLiteral("a'b\"c<d>e&f]]>\t\n\r\u4e2d\U0001F600&amp;");
    rs->appendRow({true, -128, 2147483647, Variant::fromDecimalText(QStringLiteral("18446744073709551615")), 1.7976931348623157e308,
                   Variant::fromCurrencyUnits(std::numeric_limits<qint64>::min()),
                   Variant::fromDecimalText(QStringLiteral("-1.5")), hostile, hostile, Variant::fromDateTime(36526.5),
                   Variant::fromDateTime(36526.123), Variant::fromDateTime(0.25),
                   QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}"), hostile});
    rs->appendRow({Variant::null()});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("w.xml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(rowset::write(*rs));
    // Closed before the check starts, so that buffered text has reached the file when the other
    // process opens it.
    f.close();
    QProcess p;
    p.start(lint, {QStringLiteral("--noout"), path});
    ASSERT_TRUE(p.waitForFinished(30000));
    // With --noout the tool prints no document, and its exit code says whether the text is well
    // formed.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // A raw control character is refused by it: the check can fail.
    rs->appendRow({Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(),
                   Variant::null(), QStringLiteral("bell\x07")});
    // The seven NULLs in front put the bell character into the WString field. The same file is
    // then cut to nothing and written anew, and the finished process object is started a second
    // time.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(rowset::write(*rs));
    f.close();
    p.start(lint, {QStringLiteral("--noout"), path});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_NE(p.exitCode(), 0);
}

// Large documents are parsed a slice at a time; a small one, or one whose
// shape the slicer does not take on (here: a decoy <Schema/> before the
// real one), is parsed whole, and in place on a buffer of the caller's.
// All three must read the same.
void expectSlicedAndWholeAgree(const QByteArray &doc)
{
    const auto sliced = readOk(doc);
    // The outer element keeps the text well formed with the decoy in front of the real root. A
    // document passed in must not begin with an XML declaration, which XML allows only at the very
    // start.
    const auto whole = readOk("<w><Schema/>" + doc + "</w>");
    // An ASSERT in this helper leaves only the helper; the calling loop goes on with its next
    // document.
    ASSERT_TRUE(sliced.recordset && whole.recordset);
    ASSERT_EQ(sliced.recordset->recordCount(), whole.recordset->recordCount());
    ASSERT_EQ(sliced.recordset->fieldCount(), whole.recordset->fieldCount());
    for (int p = 1; p <= sliced.recordset->recordCount(); ++p)
        for (int i = 0; i < sliced.recordset->fieldCount(); ++i)
            ASSERT_TRUE(sliced.recordset->valueAt(p, i) == whole.recordset->valueAt(p, i)) << p << " " << i;
    // Warnings carry counts and row numbers, so a slice that started its counting afresh would
    // show up here.
    EXPECT_EQ(sliced.warnings, whole.warnings);
    // And in place on a buffer of the caller's; one that shares its
    // text with another is copied first, so that the other keeps it.
    const QByteArray pristine(doc.constData(), doc.size());
    // This one is meant to share its text with doc: it is the case where the reader has to copy
    // before it writes into the buffer.
    QByteArray own = doc;
    const auto inPlace = rowset::readInPlace(own);
    ASSERT_TRUE(inPlace.recordset) << inPlace.error.toStdString();
    ASSERT_EQ(inPlace.recordset->recordCount(), sliced.recordset->recordCount());
    for (int p = 1; p <= sliced.recordset->recordCount(); ++p)
        for (int i = 0; i < sliced.recordset->fieldCount(); ++i)
            ASSERT_TRUE(sliced.recordset->valueAt(p, i) == inPlace.recordset->valueAt(p, i)) << p << " " << i;
    EXPECT_TRUE(doc == pristine);
}

TEST(RowsetAdo, SlicedAndWholeDocumentReadingAgree)
{
    // Every kind of document, including more rows than one slice holds and
    // each kind of row group at a slice's edge.
    QByteArray many;
    // Each name contains an entity, so decoding is exercised in every row and not just in a few
    // special ones.
    for (int i = 0; i < 50000; ++i)
        many += "\t<z:row ID='" + QByteArray::number(i) + "' NAME='n&amp;" + QByteArray::number(i % 7) + "'/>\n";
    // Keeps the rows with IDs 0 to 1022, which are 1023 rows. The inserted row that follows is
    // thus at position 1024 and the updated one at 1025, the positions looked up at the end of the
    // test.
    const QByteArray firstSlice = many.left(many.indexOf("<z:row ID='1023'"));
    QList<QByteArray> docs{
        adoDocument({kId, kName}, many),
        adoDocument({kId, kName, kAmount}, firstSlice + "\t<rs:insert>\n\t\t<z:row ID='1' rs:forcenull='NAME'/>\n\t</rs:insert>\n"
                                           "\t<rs:update>\n\t\t<rs:original>\n\t\t\t<z:row ID='3' NAME='x' AMOUNT='-922337203685477.5808'/>\n"
                                           "\t\t</rs:original>\n\t\t<z:row NAME='y' EXTRA='1'/>\n\t</rs:update>\n"
                                           "\t<!-- a comment --><?pi x?>\n\t<rs:delete><z:row ID='9'/></rs:delete>\n"
                                           "\t<z:row ID='4' NAME='a&#9;b&lt;&gt;&apos;\"'/>\n" + many),
        adoDocument({kId, kName}, many + QByteArray("\t<z:row ID='1' NAME='nul\0here'/>\n", 34)),
        adoDocument({kId}, ""),
        // Rows the scanner reads itself next to ones it leaves to the
        // parser: blanks around '=', attributes out of schema order, every
        // named entity, an unknown entity, a character reference.
        adoDocument({kId, kName}, many + "\t<z:row ID = \"5\"  NAME = 'sp' />\n\t<z:row NAME='r' ID='6'/>\n"
                                         "\t<z:row ID='7' NAME='&quot;&apos;&amp;&lt;&gt;'/>\n"
                                         "\t<z:row ID='8' NAME='a&unknown;b'/>\n\t<z:row ID='9' NAME='&#x4E2D;'/>\n" + many),
    };
    for (const char *f : {"every_type.xml", "pending_changes.xml", "numbers.xml", "empty.xml", "double_quotes.xml",
                          "shaped.xml", "zoned.xml", "control_chars.xml"}) {
        // The fixture directory is joined to the path by the compiler, so the macro has to expand
        // to a string literal.
        QFile file(QStringLiteral(KT_FIXTURES_DIR "/ado/") + QLatin1String(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "missing fixture " << f;
        docs << file.readAll();
    }
    for (qsizetype i = 0; i < docs.size(); ++i) {
        // Adds the document's index to failures reported from inside the helper, which does not
        // know which document it was given.
        SCOPED_TRACE(i);
        expectSlicedAndWholeAgree(docs[i]);
    }
    // Besides agreeing with each other, the ways of reading must be right. Position 50000 holds
    // the row with ID 49999, and 49999 % 7 is 5, so the decoded name is "n&5".
    EXPECT_EQ(readOk(docs[0]).recordset->valueAt(50000, 1).toString(), QStringLiteral("n&%1").arg(49999 % 7));
    EXPECT_EQ(readOk(docs[2]).recordset->valueAt(50001, 1).toString(), QString::fromUtf8("nul\0here", 8));
    const auto groups = readOk(docs[1]);
    ASSERT_TRUE(groups.recordset);
    EXPECT_TRUE(groups.recordset->valueAt(1024, 1).isNull());  // the pending NULL right after the first slice
    // The update's new NAME replaces the original 'x', even though the same row also carries an
    // attribute outside the schema.
    EXPECT_EQ(groups.recordset->valueAt(1025, 1).toString(), QStringLiteral("y"));
}

TEST(RowsetAdo, ErrorsInSlicesNameTheirPlace)
{
    // With 40000 good rows in front, the faults called late lie far into the document. The bad
    // value after them must be reported as row 40001, counted over the whole file.
    QByteArray many;
    for (int i = 0; i < 40000; ++i)
        many += "\t<z:row ID='" + QByteArray::number(i) + "'/>\n";
    struct Case {
        const char *what;
        QByteArray xml;
        const char *error;
        // Has to be a text that occurs nowhere earlier in the document, because the check looks
        // for its first occurrence. "x1'" qualifies since the good IDs are digits only.
        QByteArray at;  // the error's offset is where this text starts (empty: not checked)
    } cases[] = {
        {"bad value late", adoDocument({kId}, many + "\t<z:row ID='x1'/>\n" + many), "row 40001, field \"ID\"", "x1'"},
        {"mismatched tags among rows", adoDocument({kId}, many + "\t<rs:insert><z:row ID='1'/></rs:update>\n"), "malformed XML", {}},
        {"rows never closed", adoDocument({kId}, many).replace("</rs:data>\n</xml>", ""), "malformed XML", {}},
        {"garbage after the rows", adoDocument({kId}, "\t<z:row ID='1'/>\n") + "<", "malformed XML", {}},
        {"doctype among rows", adoDocument({kId}, "<!DOCTYPE x>\n"), "", {}},
        {"unexpected element late", adoDocument({kId}, many + "\t<z:other/>\n"), "unexpected element <z:other>", "z:other"},
        {"doctype late among rows", adoDocument({kId}, many + "<!DOCTYPE x>\n" + many), "malformed XML", {}},
        {"doctype after the rows", adoDocument({kId}, many) + "\n<!DOCTYPE x>", "", {}},
        {"stray end tag late", adoDocument({kId}, many + "\t</z:row>\n" + many), "malformed XML", {}},
        {"unquoted value late", adoDocument({kId}, many + "\t<z:row ID=1/>\n" + many), "malformed XML", {}},
        {"comment never closed late", adoDocument({kId}, many + "\t<!-- \n" + many), "malformed XML", {}},
        {"tag cut off late", adoDocument({kId}, many + "\t<z:row ID='1'"), "malformed XML", {}},
        {"bad value in the rest", adoDocument({kId}, many + "<!-- x -->\t</z:row>\n<z:row ID='y'/>"), "malformed XML", {}},
        {"bad value after an oddity", adoDocument({kId}, many + "\t<!DOCTYPE x>\t<z:row ID='y'/>"), "malformed XML", {}},
    };
    for (const Case &c : cases) {
        const auto r = kt::test::expectRejected(c.xml, c.error, c.what);
        if (!c.at.isEmpty()) {
            EXPECT_EQ(r.offset, c.xml.indexOf(c.at)) << c.what;
        }
        // Read whole (the decoy schema in front turns the slicing off),
        // the same fault is found at the same place.
        const QByteArray decoy = "<Schema/>";
        // The first '>' ends the root's opening tag, as none of these documents has an XML
        // declaration. The decoy becomes the root's first child and adds no fault of its own.
        const qsizetype decoyAt = c.xml.indexOf('>') + 1;
        // Inserts into a copy, because the offsets are still compared against the unchanged
        // document.
        const auto whole = rowset::read(QByteArray(c.xml).insert(decoyAt, decoy));
        EXPECT_FALSE(whole.ok()) << c.what;
        EXPECT_EQ(r.error, whole.error) << c.what;
        // The decoy moves everything behind it by its nine bytes, so they are taken off again, but
        // only when the fault lies after the point of insertion.
        EXPECT_EQ(r.offset, whole.offset - (whole.offset > decoyAt ? decoy.size() : 0)) << c.what << ": " << r.error.toStdString();
    }
}
