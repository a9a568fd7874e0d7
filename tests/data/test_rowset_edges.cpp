// The rowset codec at the edges of its format: values that must come out
// exactly (zones before 1899 and near 9999, timestamps, round trips),
// documents that must be refused with row, field and value, namespaces by
// URI, and one error for one defect whichever way a document is parsed.

#include "platform/data/RowsetWriter.h"
#include "platform/data/RowsetXml.h"

#include "RowsetTestSupport.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

using kt::FieldInfo;
using kt::FieldType;
using kt::Recordset;
using kt::Variant;
namespace rowset = kt::rowset;

namespace {

// Default for docOf's ns argument. The reader resolves names through these URIs, so the tests that
// vary prefixes pass another string with the same URIs. The trailing space inside the first
// literal separates the attributes once the compiler joins the two literals.
const char *kNs = "xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
                  "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'";

// One field AT of the given s:datatype attributes (and NAME, a text), the
// rows as given.
QByteArray docOf(const char *datatype, const QByteArray &rows, const char *ns = kNs)
{
    // The leading QByteArray makes each + append bytes, since two bare literals cannot be added.
    // The rows go in unescaped and with their full length, so a test can pass references, broken
    // markup, bad UTF-8 or a raw NUL. AT is declared first and NAME second, which is why the tests
    // read them as fields 0 and 1. An empty ns gives a document that declares no prefix.
    return QByteArray("<xml ") + ns + ">\n<s:Schema id='RowsetSchema'>\n<s:ElementType name='row' content='eltOnly'>\n"
        + "<s:AttributeType name='AT' rs:number='1'><s:datatype " + datatype + "/></s:AttributeType>\n"
        + "<s:AttributeType name='NAME' rs:number='2'><s:datatype dt:type='string' dt:maxLength='50'/></s:AttributeType>\n"
        + "<s:extends type='rs:rowbase'/>\n</s:ElementType>\n</s:Schema>\n<rs:data>\n" + rows + "</rs:data>\n</xml>\n";
}

// Values of this type carry an offset and are moved to the local zone when read, so a test whose
// result depends on the zone has to pin it with LocalZone first.
const char *kZoned = "dt:type='dateTime.tz' dt:maxLength='16'";
const char *kPlain = "dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16'";
// Declares nine fractional digits. Beside kPlain this lets a test check both declarations of a
// dateTime, as both must keep digits finer than the double holds.
const char *kStamp = "dt:type='dateTime' rs:dbtype='timestamp' dt:maxLength='16' rs:scale='9' rs:precision='29'";

rowset::ReadResult readOk(const QByteArray &xml)
{
    rowset::ReadResult r = rowset::read(xml);
    EXPECT_TRUE(r.ok()) << r.error.toStdString() << " at " << r.offset;
    EXPECT_TRUE(r.recordset);
    return r;
}

// The local zone pinned for a test, restored afterwards.
class LocalZone {
public:
    // Both members are filled before the body overwrites TZ, so they hold the caller's setting.
    // The environment belongs to the whole process, so nothing else may depend on the local zone
    // while an instance lives.
    explicit LocalZone(const char *tz) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        // The C library may go on using the zone it has already loaded, so changing the variable
        // has to be followed by tzset().
        tzset();
    }
    ~LocalZone()
    {
        // A TZ that was unset must be removed again, because an empty TZ is a setting of its own
        // and need not mean the system's zone.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    // qgetenv returns an empty array both for an unset and for an empty variable, so this flag is
    // needed to tell them apart on restoring.
    bool m_had;
    QByteArray m_old;
};

}  // namespace

TEST(RowsetEdges, ZonedValuesNameTheirInstantExactly)
{
    // The local wall time of the instant, written without a zone, must be
    // the very same value: before 1899-12-30 (negative days, where the
    // time of day counts forward), in early years and today.
    for (const char *tz : {"UTC", "Asia/Shanghai", "America/New_York"}) {
        // Built inside the loop and before anything is converted: each pass runs wholly in its own
        // zone, and the old one returns at the end of the pass, also when an ASSERT leaves the
        // test early.
        LocalZone zone(tz);
        // The instants are worked out by hand in UTC: 04:05:06+08:00 on 29 December 1899 is
        // 20:05:06 on the 28th. With UTC as local zone that is day -2 with its time counted away
        // from zero, 72306 s of 86400, so -2.836875.
        const struct {
            const char *text;
            QDateTime instant;
        } cases[] = {
            {"1899-12-29T04:05:06+08:00", QDateTime(QDate(1899, 12, 28), QTime(20, 5, 6), Qt::UTC)},
            {"1800-06-01T00:30:00+08:00", QDateTime(QDate(1800, 5, 31), QTime(16, 30), Qt::UTC)},
            {"0100-01-01T12:00:00-05:00", QDateTime(QDate(100, 1, 1), QTime(17, 0), Qt::UTC)},
            {"1899-12-30T03:00:00+08:00", QDateTime(QDate(1899, 12, 29), QTime(19, 0), Qt::UTC)},
            {"2001-02-03T04:05:06.250+08:00", QDateTime(QDate(2001, 2, 2), QTime(20, 5, 6, 250), Qt::UTC)},
            {"2026-12-31T23:59:59Z", QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59), Qt::UTC)},
        };
        for (const auto &c : cases) {
            const QDateTime local = c.instant.toLocalTime();
            // Milliseconds are enough here, since the finest fraction in the table is .250; a
            // finer one would be cut from the wall text and the two values would differ.
            const QByteArray wall = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
            const auto zoned = readOk(docOf(kZoned, "<z:row AT='" + QByteArray(c.text) + "'/>\n"));
            // The wall text has no offset and is taken as it stands, so it gives the expected
            // value without going through the zone conversion under test.
            const auto plain = readOk(docOf(kPlain, "<z:row AT='" + wall + "'/>\n"));
            ASSERT_TRUE(zoned.recordset && plain.recordset) << c.text;
            // Compared with == and no tolerance: the conversion has to land on the same value, not
            // merely near it. Rows count from 1 and fields from 0 in valueAt.
            EXPECT_TRUE(zoned.recordset->valueAt(1, 0) == plain.recordset->valueAt(1, 0))
                << tz << " " << c.text << ": " << zoned.recordset->valueAt(1, 0).toString().toStdString() << " is not "
                << wall.toStdString();
        }
    }
}

TEST(RowsetEdges, ValuesMovedPastTheRangeAreRefused)
{
    // The limits apply after the move to local time, so the zone matters. In UTC
    // 9999-12-31T23:00-05:00 becomes 04:00 on the first day of year 10000; five hours further west
    // it would still be 23:00 in 9999 and be accepted.
    LocalZone zone("UTC");
    // The r4 rows straddle the largest finite float, about 3.4028e38: 3.5e38 is refused and 3.4e38
    // reads. "0a1" fails for its odd number of hex digits, and the uuid for lacking braces.
    struct Case {
        const char *datatype, *text;
        const char *error;
    } cases[] = {
        {kZoned, "9999-12-31T23:00:00-05:00", "row 1, field \"AT\": \"9999-12-31T23:00:00-05:00\" is out of the range"},
        {kZoned, "0001-01-01T01:00:00+02:00", "row 1, field \"AT\": \"0001-01-01T01:00:00+02:00\" is out of the range"},
        {"dt:type='r4'", "3.5e38", "row 1, field \"AT\": \"3.5e38\" is out of the range of Single"},
        {"dt:type='r4'", "-1e39", "row 1, field \"AT\": \"-1e39\" is out of the range of Single"},
        {"dt:type='bin.hex'", "zz", "row 1, field \"AT\": \"zz\" is not a valid Binary value"},
        {"dt:type='bin.hex'", "0a1", "row 1, field \"AT\": \"0a1\" is not a valid Binary value"},
        {"dt:type='uuid'", "6b29fc40-ca47-1067-b31d-00dd010662da", "row 1, field \"AT\": \"6b29fc40-ca47-1067-b31d-00dd010662da\" is not a valid Guid"},
    };
    // The row text is the same for refused and accepted values, so only the value and its type
    // decide. Among the accepted ones, INF is a value of its own rather than an overflow, and
    // empty hex is a Binary of no bytes.
    for (const Case &c : cases)
        kt::test::expectRejected(docOf(c.datatype, "<z:row AT='" + QByteArray(c.text) + "'/>\n"), c.error, c.text);
    // What stays in range reads.
    for (const auto &[datatype, text] : {std::pair{kZoned, "9999-12-31T18:00:00-05:00"}, std::pair{"dt:type='r4'", "3.4e38"},
                                        std::pair{"dt:type='r4'", "INF"}, std::pair{"dt:type='bin.hex'", "00fFa1"},
                                        std::pair{"dt:type='bin.hex'", ""}})
        readOk(docOf(datatype, "<z:row AT='" + QByteArray(text) + "'/>\n"));
}

TEST(RowsetEdges, TimestampsKeepTheirDay)
{
    // A time just short of midnight is not the next day.
    const auto r = readOk(docOf(kStamp, "<z:row AT='2001-02-03T23:59:59.999999999'/><z:row AT='1800-02-03T23:59:59.999999999'/>\n"));
    // Stops here if the read failed, as the lines below dereference the recordset.
    ASSERT_TRUE(r.recordset);
    const double days = r.recordset->valueAt(1, 0).dateTimeDays();
    // Day numbers count from 1899-12-30, making this 36925. Doubles of that size are about 7.3e-12
    // days apart, or 0.6 microseconds, so adding a time one nanosecond short of midnight would
    // round up to 36926 if nothing prevented it.
    const double d2001 = double(QDate(1899, 12, 30).daysTo(QDate(2001, 2, 3)));
    EXPECT_LT(days, d2001 + 1);
    // The lower bound leaves 0.00001 day, or 0.864 s, before midnight, so a reader that avoided
    // the next day by dropping the time would fail too.
    EXPECT_GT(days, d2001 + 0.99999);
    const double early = r.recordset->valueAt(2, 0).dateTimeDays();
    // A negative number. The time is subtracted from it, so the value must stay above d1800 - 1,
    // which is midnight of 2 February, the day before.
    const double d1800 = double(QDate(1899, 12, 30).daysTo(QDate(1800, 2, 3)));
    EXPECT_GT(early, d1800 - 1);  // before 1899 the time counts away from zero
    EXPECT_LT(early, d1800 - 0.99999);
}

TEST(RowsetEdges, TimestampsAreWrittenBackToTheNanosecond)
{
    // Digits beyond what the value's double resolves (nanoseconds, and
    // microseconds from about 2080 on and in early years) are kept beside
    // it; the value shows as it always did.
    struct Case {
        // From 65536 days on, reached in 2079, neighbouring doubles lie about 1.26 microseconds
        // apart, so the 2100 row's single microsecond cannot come from the double alone. A null
        // shown skips the display check.
        const char *datatype, *text, *shown;
    } cases[] = {
        {kStamp, "2001-02-03T04:05:06.123456789", "2001-02-03 04:05:06.123"},
        {kStamp, "2100-02-03T04:05:06.000001000", "2100-02-03 04:05:06"},
        {kStamp, "2150-02-03T04:05:06.123456000", "2150-02-03 04:05:06.123"},
        {kStamp, "0100-01-01T00:00:00.000000001", "0100-01-01"},
        {kStamp, "9999-12-31T23:59:59.123456789", "9999-12-31 23:59:59.123"},
        {kStamp, "9999-12-31T23:59:59.999999999", nullptr},  // shown rounded to the millisecond: the next midnight
        {kStamp, "1800-02-03T23:59:59.999999999", nullptr},
        {kPlain, "2001-02-03T04:05:06.123456789", "2001-02-03 04:05:06.123"},
    };
    for (const Case &c : cases) {
        const auto a = readOk(docOf(c.datatype, "<z:row AT='" + QByteArray(c.text) + "'/>\n"));
        ASSERT_TRUE(a.recordset) << c.text;
        const QByteArray out = rowset::write(*a.recordset);
        // Compares the text itself, not a value read back, so all nine digits must appear,
        // trailing zeros included.
        EXPECT_TRUE(out.contains("AT='" + QByteArray(c.text) + "'")) << c.text << "\n" << out.toStdString();
        // The two writers must agree byte for byte; a change to the format in one has to be made
        // in the other.
        EXPECT_TRUE(out == rowset::writeDom(*a.recordset)) << c.text;
        if (c.shown) {
            // The display stops at milliseconds and drops what is zero: .000001 shows no fraction,
            // and a time of one nanosecond past midnight shows the date alone.
            EXPECT_EQ(a.recordset->valueAt(1, 0).toString(), QString::fromLatin1(c.shown)) << c.text;
        }
    }
    // A value set again has no digits of the old one.
    auto rs = rowset::read(docOf(kStamp, "<z:row AT='2001-02-03T04:05:06.123456789'/>\n")).recordset;
    ASSERT_TRUE(rs);
    // setValue takes only a field and acts on the current row, so the cursor has to be placed
    // first.
    rs->moveFirst();
    // Sets the very same double again. The kept digits must go because the value was set, not
    // because it changed, so comparing old and new doubles would not be enough to decide it.
    rs->setValue(0, Variant::fromDateTime(rs->valueAt(1, 0).dateTimeDays()));
    EXPECT_FALSE(rowset::write(*rs).contains("123456789"));
}

TEST(RowsetEdges, WhatIsReadIsWrittenBackAsItWas)
{
    // The texts need not come back letter for letter; only type and value are compared. That
    // allows short fractions such as .5, a date alone, and a full date in a time field.
    struct Case {
        const char *datatype, *text;
    } cases[] = {
        {"dt:type='date'", "2001-02-03T04:05:06"},
        {"dt:type='date'", "2001-02-03"},
        {"dt:type='time'", "04:05:06.250"},
        {"dt:type='time'", "00:00:00.000250"},
        {"dt:type='time'", "2001-02-03T04:05:06"},
        {kPlain, "2001-02-03T04:05:06.000250"},
        {kPlain, "1800-02-03T04:05:06.5"},
        {kPlain, "2001-02-03T04:05:06.123456789"},
        {kStamp, "2001-02-03T04:05:06.123456789"},
        {kStamp, "2100-02-03T04:05:06.000001"},
        {kStamp, "1800-02-03T23:59:59.999999999"},
        {kStamp, "0100-01-01T00:00:00.5"},
        {"dt:type='string'", "a&#0;b&#x00;c"},
        {"dt:type='bin.hex'", "00ff"},
    };
    for (const Case &c : cases) {
        const auto a = readOk(docOf(c.datatype, "<z:row AT='" + QByteArray(c.text) + "'/>\n"));
        ASSERT_TRUE(a.recordset) << c.text;
        // The writer reports failure here, so a refusal is shown with its reason instead of as a
        // confusing failure to read empty output.
        QString error;
        const QByteArray out = rowset::write(*a.recordset, &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const auto b = readOk(out);
        ASSERT_TRUE(b.recordset) << c.text;
        // Checked apart from the value, so that a field written under another datatype is noticed
        // even where its value still compares equal.
        EXPECT_EQ(b.recordset->field(0).type, a.recordset->field(0).type) << c.text;
        EXPECT_TRUE(a.recordset->valueAt(1, 0) == b.recordset->valueAt(1, 0))
            << c.text << ": " << a.recordset->valueAt(1, 0).toString().toStdString() << " came back as "
            << b.recordset->valueAt(1, 0).toString().toStdString() << "\n" << out.toStdString();
    }
    // U+0000 as a reference is kept as the raw NUL is, never cutting the value.
    const auto nul = readOk(docOf("dt:type='string'", "<z:row AT='a&#0;b' NAME='&#x0000;'/>\n"));
    ASSERT_TRUE(nul.recordset);
    // The explicit length 3 is needed: without it the expected string would end at the NUL and be
    // just "a".
    EXPECT_EQ(nul.recordset->valueAt(1, 0).toString(), QString::fromUtf8("a\0b", 3));
    // One character long, so a reader that turned the lone NUL into an empty string would fail.
    EXPECT_EQ(nul.recordset->valueAt(1, 1).toString(), QString(QChar(0)));
}

TEST(RowsetEdges, FieldsOfOneNameAreWrittenUnderTheirOwn)
{
    // A join's two ID columns, as a file holds them.
    const QByteArray join = QByteArray("<xml ") + kNs + "><s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly'>"
        "<s:AttributeType name='c0' rs:name='ID' rs:number='1'><s:datatype dt:type='int'/></s:AttributeType>"
        "<s:AttributeType name='c1' rs:name='ID' rs:number='2'><s:datatype dt:type='int'/></s:AttributeType>"
        "</s:ElementType></s:Schema><rs:data><z:row c0='1' c1='2'/></rs:data></xml>";
    const auto a = readOk(join);
    ASSERT_TRUE(a.recordset);
    // The same clash built in code, with no attribute names from a file to fall back on, and with
    // a third field that differs only in case.
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("ID"), FieldType::Integer);
    rs->addField(QStringLiteral("ID"), FieldType::Integer);
    rs->addField(QStringLiteral("id"), FieldType::Integer);
    rs->appendRow({1, 2, 3});
    for (const Recordset *source : {a.recordset.get(), rs.get()}) {
        const QByteArray out = rowset::write(*source);
        // A repeated attribute is not well-formed XML, so the writer has to give the second ID
        // another attribute name and keep the real one beside it.
        EXPECT_FALSE(out.contains("ID='1' ID='2'")) << out.toStdString();
        EXPECT_TRUE(out == rowset::writeDom(*source));
        const auto b = readOk(out);
        ASSERT_TRUE(b.recordset) << out.toStdString();
        ASSERT_EQ(b.recordset->fieldCount(), source->fieldCount());
        for (int i = 0; i < source->fieldCount(); ++i) {
            // The original names must return exactly, "id" in lower case included, with no trace
            // of the attribute names chosen for writing.
            EXPECT_EQ(b.recordset->field(i).name, source->field(i).name) << i;
            // Each column holds its position plus one, so swapped or merged columns show up even
            // though their names are equal.
            EXPECT_EQ(b.recordset->valueAt(1, i).toInt(), i + 1) << i;
        }
    }
}

TEST(RowsetEdges, TheWriterRefusesWhatNoXmlHolds)
{
    // XML 1.0 excludes both code points, even as character references, so the writer cannot escape
    // them and has to fail.
    for (const QString &text : {QStringLiteral("a\uFFFEb"), QStringLiteral("\uFFFF")}) {
        auto rs = Recordset::create();
        rs->addField(QStringLiteral("ID"), FieldType::Integer);
        rs->addField(QStringLiteral("NAME"), FieldType::WString);
        // A good row first, so the error must count rows to say "row 2", and the output must be
        // empty although one row could be written.
        rs->appendRow({1, QStringLiteral("fine")});
        rs->appendRow({2, text});
        QString error;
        EXPECT_TRUE(rowset::write(*rs, &error).isEmpty());
        EXPECT_TRUE(error.startsWith(QStringLiteral("row 2, field \"NAME\": "))) << error.toStdString();
        // Fed as UTF-8, the same.
        rowset::RowsetWriter w(rs->fields());
        w.beginRow();
        w.addInteger(1);
        const QByteArray u = text.toUtf8();
        w.addTextUtf8(u.constData(), size_t(u.size()));
        w.endRow();
        // The calls after the bad text are still made, and the first error is read at the end:
        // finish returns nothing, ok() is false and error() names the place.
        EXPECT_TRUE(w.finish().isEmpty());
        EXPECT_FALSE(w.ok());
        EXPECT_TRUE(w.error().startsWith(QStringLiteral("row 1, field \"NAME\": "))) << w.error().toStdString();
    }
    // The control characters ADO writes raw stay so; U+FFFD is a character.
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("NAME"), FieldType::WString);
    rs->appendRow({QStringLiteral("\x01\x1f\uFFFD")});
    QString error;
    // EF BF BD is U+FFFD in UTF-8, the last character before the two excluded ones, so this also
    // pins the upper edge of the check.
    EXPECT_TRUE(rowset::write(*rs, &error).contains("\x01\x1f\xEF\xBF\xBD"));
    EXPECT_TRUE(error.isEmpty());
}

TEST(RowsetEdges, NamespacesAreMatchedByUri)
{
    // Binds a and b to the URIs that are usually s and dt, and both rs and r2 to the rowset URI.
    // Documents using it must have their tags and dt: attributes rewritten by the replace calls,
    // or s and dt would be undeclared.
    const char *other = "xmlns:a='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:b='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
                        "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:r2='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'";
    // In the forcenull case the update's original row holds 'b' and its new row nulls NAME, so two
    // rows remain and the second reads NULL. Repeated attributes count as such by URI and local
    // name, so rs:forcenull and r2:forcenull clash.
    struct Case {
        const char *what;
        QByteArray xml;
        int rows;           // -1: refused
        const char *error;  // a part of the message, or of the second row's NAME ("\\N" for NULL)
    } cases[] = {
        {"row prefix declared on the row", docOf(kPlain, "<y:row xmlns:y='#RowsetSchema' NAME='one'/><row xmlns='#RowsetSchema' NAME='two'/>\n"), 2, "two"},
        {"z rebound inside rs:insert", docOf(kPlain, "<rs:insert xmlns:z='urn:elsewhere'><z:row NAME='x'/></rs:insert>\n"), -1,
         "unexpected element <z:row>"},
        {"forcenull under a second prefix",
         docOf(kPlain, "<z:row NAME='a'/><rs:update><rs:original><z:row NAME='b'/></rs:original><z:row r2:forcenull='NAME'/></rs:update>\n",
               "xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
               "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:r2='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'"),
         2, "\\N"},
        {"one attribute under two prefixes",
         docOf(kPlain, "<z:row NAME='a' rs:forcenull='NAME' r2:forcenull='NAME'/>\n",
               "xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
               "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:r2='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'"),
         -1, "row 1: attribute \"r2:forcenull\" appears twice"},
        {"one schema attribute under two prefixes",
         QByteArray(docOf(kPlain, "", other)).replace("<s:", "<a:").replace("</s:", "</a:").replace("dt:", "b:")
             .replace("rs:number='1'", "rs:number='1' r2:number='1'"),
         -1, "appears twice"},
        {"no namespace declarations", docOf(kPlain, "<z:row NAME='x'/>\n", ""), -1, "prefix \"s\" of <s:Schema> is not declared"},
        {"undeclared row prefix", docOf(kPlain, "<q:row NAME='x'/>\n"), -1, "prefix \"q\" of <q:row> is not declared"},
        {"undeclared attribute prefix", docOf(kPlain, "<z:row NAME='x' q:other='1'/>\n"), -1, "prefix \"q\" of <z:row> is not declared"},
        {"rows in another namespace", docOf(kPlain, "<z:row xmlns:z='urn:elsewhere' NAME='x'/>\n"), -1, "unexpected element <z:row>"},
        {"a second rs:data", docOf(kPlain, "<z:row NAME='x'/>\n").replace("</rs:data>", "</rs:data><rs:data><z:row NAME='lost'/></rs:data>"), -1,
         "a second <rs:data>"},
        {"a second rs:data under another prefix",
         docOf(kPlain, "<z:row NAME='x'/>\n", other).replace("<s:", "<a:").replace("</s:", "</a:").replace("dt:", "b:")
             .replace("</rs:data>", "</rs:data><r2:data><z:row NAME='lost'/></r2:data>"),
         -1, "a second <r2:data>"},
        {"schema under another prefix", docOf(kPlain, "<z:row NAME='x'/><z:row NAME='y'/>\n", other).replace("<s:", "<a:").replace("</s:", "</a:").replace("dt:", "b:"), 2, "y"},
    };
    for (const Case &c : cases) {
        if (c.rows < 0) {
            // For a refused document error is matched against the message, and there is no
            // recordset to look at, so the rest of the loop is skipped.
            kt::test::expectRejected(c.xml, c.error, c.what);
            continue;
        }
        const auto r = rowset::read(c.xml);
        ASSERT_TRUE(r.ok() && r.recordset) << c.what << ": " << r.error.toStdString();
        ASSERT_EQ(r.recordset->recordCount(), c.rows) << c.what;
        // Row 2 exists in each accepted case, as all of them expect two rows; a new case with
        // fewer would need another row here.
        const Variant v = r.recordset->valueAt(2, 1);
        // NULL is mapped to a marker so that it cannot pass for an empty text.
        EXPECT_EQ(v.isNull() ? QStringLiteral("\\N") : v.toString(), QString::fromUtf8(c.error)) << c.what;
    }
}

TEST(RowsetEdges, BadUnicodeIsRefusedInEveryEncoding)
{
    // A lone surrogate in UTF-16 as bad UTF-8 is: refused with row and field.
    const QString text = QString::fromUtf8(docOf(kPlain, "<z:row NAME='aXb'/>\n"));
    QString lone = text;
    // Replaces the X by a leading surrogate; the b after it is no trailing one, so the unit stays
    // unpaired.
    lone[lone.indexOf(QStringLiteral("aXb")) + 1] = QChar(0xD800);
    // The byte order mark for little-endian UTF-16. utf16() yields units in the host's order, so
    // mark and data agree on a little-endian machine only.
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char *>(lone.utf16()), lone.size() * 2);
    kt::test::expectRejected(utf16, "row 1, field \"NAME\": the text is not valid Unicode", "lone surrogate");
    // ED A0 80 is what U+D800 would be in UTF-8 form, which UTF-8 forbids. The text ends in z
    // because a b after \x80 would be read as another hex digit of the escape.
    kt::test::expectRejected(docOf(kPlain, "<z:row NAME='a\xED\xA0\x80z'/>\n"), "row 1, field \"NAME\": the text is not UTF-8",
                             "surrogate in UTF-8");
    // A pair is a character.
    lone.replace(lone.indexOf(QChar(0xD800)), 1, QStringLiteral("\U0001F600"));
    utf16 = QByteArray("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char *>(lone.utf16()), lone.size() * 2);
    const auto ok = readOk(utf16);
    ASSERT_TRUE(ok.recordset);
    EXPECT_EQ(ok.recordset->valueAt(1, 1).toString(), QStringLiteral("a\U0001F600b"));
}

TEST(RowsetEdges, OneDefectOneErrorWhicheverWayTheFileIsParsed)
{
    // Each defect in a small file (parsed whole) and in the same file made
    // larger than 256 KB by a comment before the rows (parsed a slice at a
    // time): the same error at the same place.
    const QByteArray lone("\xFF\xFE", 2);
    // No expected messages are listed: the small document's own error is the yardstick for the
    // large one. The defects lie among the rows, after rs:data and after the root, so both ways of
    // parsing must also check what follows the last row.
    struct Case {
        const char *what;
        QByteArray xml;
    } cases[] = {
        {"bad value", docOf("dt:type='bin.hex'", "<z:row AT='00'/><z:row AT='zz'/>\n")},
        {"second rs:data", docOf(kPlain, "<z:row NAME='x'/>\n").replace("</rs:data>", "</rs:data>\n<rs:data><z:row NAME='lost'/></rs:data>")},
        {"second rs:data after other elements", docOf(kPlain, "<z:row NAME='x'/>\n").replace("</rs:data>", "</rs:data><other/><rs:data/>")},
        {"undeclared prefix after the rows", docOf(kPlain, "<z:row NAME='x'/>\n").replace("</rs:data>", "</rs:data><q:tail/>")},
        {"undeclared prefix among the rows", docOf(kPlain, "<z:row NAME='x'/><q:row/>\n")},
        {"rebound row prefix", docOf(kPlain, "<rs:insert xmlns:z='urn:elsewhere'><z:row NAME='x'/></rs:insert>\n")},
        {"duplicate forcenull", docOf(kPlain, "<z:row NAME='a' rs:forcenull='NAME' r2:forcenull='NAME' xmlns:r2='urn:schemas-microsoft-com:rowset'/>\n")},
        {"zone past 9999", docOf(kZoned, "<z:row AT='9999-12-31T23:59:00-14:00'/>\n")},
        {"nul reference in a bad value", docOf("dt:type='int'", "<z:row AT='1&#0;'/>\n")},
        {"nul reference before a bad value", docOf("dt:type='int'", "<z:row NAME='&#0;&#0;' AT='x'/>\n")},
        {"duplicate field", docOf(kPlain, "<z:row NAME='a' NAME='b'/>\n")},
        {"element inside a row", docOf(kPlain, "<z:row NAME='a'><x/></z:row>\n")},
        {"bad UTF-8 in a value", docOf(kPlain, "<z:row NAME='a\xC3\x28'/>\n")},
        {"raw NUL and bad UTF-8", docOf(kPlain, QByteArray("<z:row NAME='a\0b'/><z:row NAME='\xFF'/>\n", 38))},
        {"text after the root", docOf(kPlain, "<z:row NAME='a'/>\n") + "junk"},
        {"a second root", docOf(kPlain, "<z:row NAME='a'/>\n") + "<xml/>"},
        {"root never closed", docOf(kPlain, "<z:row NAME='a'/>\n").replace("</xml>", "")},
        {"mismatched end after the rows", docOf(kPlain, "<z:row NAME='a'/>\n").replace("</xml>", "</xmm>")},
        {"unknown element among the rows", docOf(kPlain, "<z:row NAME='a'/><rs:other/>\n")},
        {"bad value in rs:original", docOf("dt:type='int'", "<rs:update><rs:original><z:row AT='x'/></rs:original><z:row AT='1'/></rs:update>\n")},
    };
    // 300 KB lies clear of the 256 KB limit whatever the document adds. A comment changes nothing
    // in the content, so only offsets may differ.
    const QByteArray pad = "<!--" + QByteArray(300 * 1024, 'p') + "-->\n";
    for (const Case &c : cases) {
        const auto small = rowset::read(c.xml);
        // Without an error in the small file there would be nothing to compare, so a case that
        // reads cleanly ends the test.
        ASSERT_FALSE(small.ok()) << c.what;
        // Just behind the nine characters of the first <rs:data>, so the padding comes before the
        // rows in each case, also where a second rs:data follows.
        const qsizetype at = c.xml.indexOf("<rs:data>") + 9;
        // Inserts into a copy, leaving c.xml as it was for the offsets below.
        const auto big = rowset::read(QByteArray(c.xml).insert(at, pad));
        EXPECT_FALSE(big.ok()) << c.what;
        EXPECT_EQ(big.error, small.error) << c.what;
        // A defect at or after the insertion point moves by the padding, 307200 + 8 = 307208
        // bytes; one before it stays put. Offsets must therefore count from the start of the
        // document, not of the slice.
        EXPECT_EQ(big.offset, small.offset + (small.offset >= at ? pad.size() : 0))
            << c.what << ": " << small.error.toStdString() << " at " << small.offset;
    }
}
