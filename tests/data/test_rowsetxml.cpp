// Rowset XML codec: ADO's files, round trips, encodings, hostile input.

#include "platform/data/RowsetXml.h"

#include "RowsetTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <limits>

using kt::FieldType;
using kt::Recordset;
using kt::RecordsetPtr;
using kt::Variant;
namespace rowset = kt::rowset;

namespace {

QString fixtureDir()
{
    return QStringLiteral(KT_FIXTURES_DIR "/ado");
}

// Answers an empty array when the file can't be opened. read() takes empty text as a document
// without a rowset, not as an error, so the tests check the array or the recordset after it.
QByteArray fixture(const char *name)
{
    QFile f(fixtureDir() + QLatin1Char('/') + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Being a macro, the ASSERT leaves the test itself; inside a helper function it would return from
// the helper and the test would go on.
#define NEED_FIXTURES() ASSERT_TRUE(QDir(fixtureDir()).exists()) << fixtureDir().toStdString()

// Ends inside the open rs:data element, so rows can be appended and doc() closes it. Several tests
// make variants by replacing pieces such as dt:type='int', so a change of the spelling here would
// turn those replacements into no-ops.
const char *kHead =
    "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
    "xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>"
    "<s:Schema id='RowsetSchema'><s:ElementType name='row' content='eltOnly'>"
    "<s:AttributeType name='ID'><s:datatype dt:type='int' dt:maxLength='4'/></s:AttributeType>"
    "<s:AttributeType name='NAME'><s:datatype dt:type='string' dt:maxLength='40'/></s:AttributeType>"
    "<s:extends type='rs:rowbase'/></s:ElementType></s:Schema><rs:data>";

// The rows go in as they are, which lets a test pass broken markup or bad bytes.
QByteArray doc(const QByteArray &rows)
{
    return QByteArray(kHead) + rows + "</rs:data></xml>";
}

double day(const char *text)
{
    // The value stays 0, which is day 1899-12-30, when the text does not parse; the EXPECT records
    // the failure.
    double d = 0;
    EXPECT_TRUE(Variant::parseDateTime(QString::fromLatin1(text), &d)) << text;
    return d;
}

// Compares what a round trip must keep: names, types, precision, scale, the hidden flag and the
// values. The declared size is not compared. The counts are asserted first because the loops index
// both recordsets by the size of the first.
void expectSame(const Recordset &a, const Recordset &b)
{
    ASSERT_EQ(a.fieldCount(), b.fieldCount());
    for (int i = 0; i < a.fieldCount(); ++i) {
        EXPECT_EQ(a.field(i).name, b.field(i).name) << i;
        EXPECT_EQ(a.field(i).type, b.field(i).type) << a.field(i).name.toStdString();
        EXPECT_EQ(a.field(i).precision, b.field(i).precision) << i;
        EXPECT_EQ(a.field(i).numericScale, b.field(i).numericScale) << i;
        EXPECT_EQ(a.field(i).hidden(), b.field(i).hidden()) << i;
    }
    ASSERT_EQ(a.recordCount(), b.recordCount());
    for (int p = 1; p <= a.recordCount(); ++p)
        for (int i = 0; i < a.fieldCount(); ++i) {
            const Variant x = a.valueAt(p, i), y = b.valueAt(p, i);
            // Kind and value are checked apart, so a currency amount that came back as a decimal
            // of the same size would show.
            EXPECT_EQ(x.kind(), y.kind()) << "row " << p << " field " << i;
            EXPECT_TRUE(x == y) << "row " << p << " field " << i << ": " << x.toString().toStdString() << " vs "
                                << y.toString().toStdString();
        }
}

}  // namespace

TEST(RowsetXml, AdoFixtures)
{
    NEED_FIXTURES();
    using T = FieldType;
    // The lists names and types run in parallel, one entry for each field in document order.
    struct Case {
        const char *file;
        QStringList names;
        QList<FieldType> types;
        int rows;
    } cases[] = {
        {"every_type.xml",
         {"K_I1", "K_I2", "K_I4", "K_I8", "K_UI1", "K_UI2", "K_UI4", "K_UI8", "K_R4", "K_R8", "K_CY", "K_DEC", "K_NUM", "K_STR",
          "K_WSTR", "K_BOOL", "K_DT", "K_TS", "K_DATE", "K_TIME", "K_GUID", "K_BIN"},
         {T::TinyInt, T::SmallInt, T::Integer, T::BigInt, T::UnsignedTinyInt, T::UnsignedSmallInt, T::UnsignedInt,
          T::UnsignedBigInt, T::Single, T::Double, T::Currency, T::Decimal, T::Numeric, T::String, T::WString, T::Boolean,
          T::DateTime, T::TimeStamp, T::Date, T::Time, T::Guid, T::Binary},
         3},
        {"pending_changes.xml", {"ID", "Unit Price", "2nd-Label", QStringLiteral("비고 메모")}, {T::Integer, T::Currency, T::WString, T::WString}, 4},
        {"numbers.xml", {"ID", "AMOUNT"}, {T::Integer, T::Numeric}, 6},
        {"empty.xml", {"CODE", "QTY"}, {T::WString, T::SmallInt}, 0},
        {"gb2312.xml", {"VC_CODE", "VC_NAME"}, {T::WString, T::WString}, 2},
        {"gbk.xml", {"VC_CODE", "VC_NAME"}, {T::WString, T::WString}, 2},
        {"shaped.xml", {"CUST"}, {T::WString}, 3},
        {"zoned.xml", {"AT", "NOTE"}, {T::DateTime, T::WString}, 4},
        {"control_chars.xml", {"ID", "TXT"}, {T::Integer, T::WString}, 5},
        {"utf16.xml", {"ID", "NAME"}, {T::Integer, T::WString}, 2},
        {"double_quotes.xml", {"DepotID", "City"}, {T::Integer, T::WString}, 2},
    };
    for (const Case &c : cases) {
        const QByteArray xml = fixture(c.file);
        // A missing file would otherwise pass the ok() check below as a document without a rowset.
        ASSERT_FALSE(xml.isEmpty()) << c.file;
        const rowset::ReadResult r = rowset::read(xml);
        ASSERT_TRUE(r.ok()) << c.file << ": " << r.error.toStdString();
        ASSERT_TRUE(r.recordset) << c.file;
        const Recordset &rs = *r.recordset;
        // Asserted before the loop, because the loop indexes both lists by the recordset's field
        // count.
        ASSERT_EQ(rs.fieldCount(), c.names.size()) << c.file;
        for (int i = 0; i < rs.fieldCount(); ++i) {
            EXPECT_EQ(rs.field(i).name, c.names[i]) << c.file;
            EXPECT_EQ(rs.field(i).type, c.types[i]) << c.file << " " << c.names[i].toStdString();
        }
        EXPECT_EQ(rs.recordCount(), c.rows) << c.file;
    }
}

TEST(RowsetXml, AdoFixtureValues)
{
    NEED_FIXTURES();
    {
        const auto r = rowset::read(fixture("every_type.xml"));
        ASSERT_TRUE(r.recordset) << r.error.toStdString();
        const Recordset &rs = *r.recordset;
        // valueAt() takes a row counted from 1 and a field counted from 0, so (1, 0) is the first
        // field of the first row.
        EXPECT_EQ(rs.valueAt(1, 0).toInt(), -128);
        EXPECT_EQ(rs.valueAt(1, 3).toInt(), std::numeric_limits<qint64>::max());
        // Read as text because the number is beyond the signed 64-bit range that toInt() is
        // compared with above.
        EXPECT_EQ(rs.valueAt(1, 7).toString(), QStringLiteral("18446744073709551615"));
        EXPECT_EQ(rs.valueAt(2, 7).toString(), QStringLiteral("0"));  // after a value beyond qint64
        EXPECT_FALSE(rs.valueAt(2, 7).isNull());
        EXPECT_DOUBLE_EQ(rs.valueAt(2, 8).toDouble(), -3.25e10);
        // The smallest amount a signed 64-bit count of ten-thousandths can hold,
        // -922337203685477.5808.
        EXPECT_EQ(rs.valueAt(1, 10).currencyUnits(), std::numeric_limits<qint64>::min());
        EXPECT_EQ(rs.valueAt(1, 11).kind(), Variant::Kind::Decimal);
        // 26 digits are more than a double keeps, so this holds only when the decimal is never
        // turned into one.
        EXPECT_EQ(rs.valueAt(1, 11).toString(), QStringLiteral("12345678901234567890.123456"));
        EXPECT_EQ(rs.valueAt(1, 14).toString(), QStringLiteral("宽字符串"));
        EXPECT_TRUE(rs.valueAt(1, 15).toBool());
        // A whole second prints without a fraction, and the next field shows milliseconds when
        // there are some.
        EXPECT_EQ(rs.valueAt(1, 16).toString(), QStringLiteral("2024-02-29 13:14:15"));
        EXPECT_EQ(rs.valueAt(1, 17).toString(), QStringLiteral("2024-02-29 13:14:15.678"));
        EXPECT_EQ(rs.valueAt(1, 19).toString(), QStringLiteral("06:07:08"));
        // The hex digits keep the case they had in the file.
        EXPECT_EQ(rs.valueAt(1, 21).toString(), QStringLiteral("00A1ff7E"));
        // An empty binary value prints as empty text but is not NULL; both halves are checked.
        EXPECT_EQ(rs.valueAt(2, 21).toString(), QString());
        EXPECT_FALSE(rs.valueAt(2, 21).isNull());
        for (int i = 0; i < rs.fieldCount(); ++i)
            EXPECT_TRUE(rs.valueAt(3, i).isNull()) << i;
        EXPECT_EQ(rs.field(10).definedSize, 8);
    }
    {
        // rs:update gives its new row over rs:original, with its pending
        // NULLs; rs:insert its rows; rs:delete nothing.
        const auto r = rowset::read(fixture("pending_changes.xml"));
        ASSERT_TRUE(r.recordset);
        const Recordset &rs = *r.recordset;
        EXPECT_EQ(rs.valueAt(1, 0).toInt(), 10);
        EXPECT_EQ(rs.valueAt(2, 0).toInt(), 20);
        // 25000 units of a ten-thousandth are 2.5.
        EXPECT_EQ(rs.valueAt(2, 1).currencyUnits(), 25000);
        EXPECT_EQ(rs.valueAt(2, 2).toString(), QStringLiteral("after"));
        EXPECT_TRUE(rs.valueAt(2, 3).isNull());
        EXPECT_EQ(rs.valueAt(3, 3).toString(), QStringLiteral("새 행"));
        EXPECT_TRUE(rs.valueAt(4, 1).isNull());
        EXPECT_EQ(rs.valueAt(4, 2).toString(), QString());
        // Rows count from 1, so 0 means that no row has the ID 30.
        EXPECT_EQ(rs.find({0}, {30}), 0);
    }
    {
        const auto r = rowset::read(fixture("numbers.xml"));
        ASSERT_TRUE(r.recordset);
        const Recordset &rs = *r.recordset;
        EXPECT_EQ(rs.field(1).precision, 18);
        EXPECT_EQ(rs.field(1).numericScale, 4);
        EXPECT_EQ(rs.valueAt(1, 1).kind(), Variant::Kind::Decimal);
        // Fourteen digits before the point and four after fill the declared precision of 18 and
        // scale of 4.
        EXPECT_EQ(rs.valueAt(1, 1).toString(), QStringLiteral("-99999999999999.9999"));
        EXPECT_EQ(rs.valueAt(3, 1).toDouble(), 0.0);
        EXPECT_TRUE(rs.valueAt(6, 1).isNull());
        EXPECT_FALSE(rs.valueAt(6, 0).isNull());
    }
    {
        const auto r = rowset::read(fixture("control_chars.xml"));
        ASSERT_TRUE(r.recordset);
        const Recordset &rs = *r.recordset;
        // The text with a zero character is given its length, 3 + 1 + 6 = 10, because without it
        // the conversion would stop at the zero.
        const QString expected[] = {QStringLiteral("tab\there"), QStringLiteral("two\nlines"), QStringLiteral("bell\x07 and esc\x1b"),
                                    QString::fromUtf8("nul\0inside", 10), QStringLiteral("refs\t\n\r")};
        for (int p = 1; p <= 5; ++p)
            EXPECT_EQ(rs.valueAt(p, 1).toString(), expected[p - 1]) << p;
    }
    {
        // The same instant with and without Z; a zone before 1899.
        const auto r = rowset::read(fixture("zoned.xml"));
        ASSERT_TRUE(r.recordset);
        const Recordset &rs = *r.recordset;
        EXPECT_TRUE(rs.valueAt(1, 0) == rs.valueAt(2, 0));
        // The expected text is worked out in the zone of the machine that runs the test, so the
        // check does not depend on where that is.
        const QDateTime early = QDateTime(QDate(1899, 12, 28), QTime(20, 5, 6), Qt::UTC).toLocalTime();
        EXPECT_EQ(rs.valueAt(3, 0).toString(), early.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // A value at midnight prints as a date alone, even in a field of type DateTime.
        EXPECT_EQ(rs.valueAt(4, 0).toString(), QStringLiteral("2020-07-01"));
    }
    {
        const auto r = rowset::read(fixture("shaped.xml"));
        ASSERT_TRUE(r.recordset);
        EXPECT_EQ(r.recordset->valueAt(3, 0).toString(), QStringLiteral("west"));
        // The child rows of a shaped rowset do not become rows or fields; a single warning tells
        // how many there were.
        ASSERT_EQ(r.warnings.size(), 1);
        EXPECT_TRUE(r.warnings[0].startsWith(QStringLiteral("3 child rows"))) << r.warnings[0].toStdString();
    }
    {
        const auto gb = rowset::read(fixture("gb2312.xml"));
        const auto gbk = rowset::read(fixture("gbk.xml"));
        const auto utf16 = rowset::read(fixture("utf16.xml"));
        // The three files are checked together before any is used, since each of the lines below
        // follows one of the pointers.
        ASSERT_TRUE(gb.recordset && gbk.recordset && utf16.recordset);
        EXPECT_EQ(gb.recordset->valueAt(1, 1).toString(), QStringLiteral("销售商一"));
        EXPECT_EQ(gbk.recordset->valueAt(1, 1).toString(), QStringLiteral("銷售商（繁體）"));
        // A character outside the BMP takes two UTF-16 units in the file and must come back as one
        // whole pair.
        EXPECT_EQ(utf16.recordset->valueAt(2, 1).toString(), QStringLiteral("\U0001F600 pair"));
    }
}

TEST(RowsetXml, FixturesSurviveWriteAndRead)
{
    NEED_FIXTURES();
    int files = 0;
    for (const QString &f : QDir(fixtureDir()).entryList({QStringLiteral("*.xml")})) {
        // The temporary array behind constData() lives until the end of the full expression, so
        // the pointer holds for the duration of the call.
        const auto a = rowset::read(fixture(f.toUtf8().constData()));
        ASSERT_TRUE(a.recordset) << f.toStdString();
        // The files come in several encodings and quoting styles, so the written bytes need not
        // match them. What is compared is the recordset read before and the one read after.
        const QByteArray out = rowset::write(*a.recordset);
        const auto b = rowset::read(out);
        ASSERT_TRUE(b.ok()) << f.toStdString() << ": " << b.error.toStdString();
        ASSERT_TRUE(b.recordset) << f.toStdString();
        expectSame(*a.recordset, *b.recordset);
        ++files;
    }
    // Eleven is the number of files named in the AdoFixtures table; fewer would mean that the
    // directory is incomplete.
    EXPECT_GE(files, 11);
}

TEST(RowsetXml, RoundTripOfEveryTypeAndHostileText)
{
    auto rs = Recordset::create();
    const FieldType types[] = {FieldType::Boolean, FieldType::TinyInt, FieldType::SmallInt, FieldType::Integer,
                               FieldType::BigInt, FieldType::UnsignedTinyInt, FieldType::UnsignedSmallInt,
                               FieldType::UnsignedInt, FieldType::UnsignedBigInt, FieldType::Single, FieldType::Double,
                               FieldType::Currency, FieldType::Decimal, FieldType::Numeric, FieldType::String,
                               FieldType::WString, FieldType::Date, FieldType::Time, FieldType::DateTime, FieldType::Guid,
                               FieldType::Binary};
    for (FieldType t : types)
        rs->addField(QString::fromLatin1(kt::fieldTypeName(t)), t, 0, kt::isBcdType(t) ? 28 : 0, kt::isBcdType(t) ? 8 : 0);
    // Names that are not XML names are mapped and come back.
    rs->addField(QStringLiteral("with space"), FieldType::WString);
    // A name that starts with a digit is not an XML name, so it too has to be mapped to an
    // attribute name.
    rs->addField(QStringLiteral("9lives"), FieldType::Integer);
    rs->addField(QStringLiteral("c1"), FieldType::Integer);  // clashes with a generated name
    // The hidden flag can't be given through the short form of addField(), so this field is
    // described by a FieldInfo.
    kt::FieldInfo hidden;
    hidden.name = QStringLiteral("HIDDEN_KEY");
    hidden.type = FieldType::Integer;
    hidden.attributes = kt::FieldAttr::Hidden | kt::FieldAttr::KeyColumn;
    rs->addField(hidden);

    // Holds both kinds of quotes, markup, text that already looks like an entity, the line break
    // characters, two other control characters, characters of several byte lengths and a trailing
    // blank.
    const QString hostile = QStringLiteral("a'b\"c<d>e&f&amp;\tg\nh\r\ni\x01j\x1f \u4e2d\u6587 \U0001F600 ]]> ");
    // One value for each field in order: the 21 types, then the two oddly named fields, c1 and the
    // hidden key. The 32-bit minimum is written as -2147483647 - 1.
    QList<Variant> row1{true, -128, -32768, qint64(-2147483647) - 1, std::numeric_limits<qint64>::min(), 255, 65535,
                        qint64(4294967295LL), std::numeric_limits<qint64>::max(), 0.5, 1.0 / 3.0,
                        Variant::fromCurrencyUnits(-12345678), Variant::fromDecimalText(QStringLiteral("-12345678901234567890.12345678")),
                        Variant::fromDecimalText(QStringLiteral("0.00000001")), hostile, hostile,
                        Variant::fromDateTime(day("1899-12-30")), Variant::fromDateTime(0.5),
                        Variant::fromDateTime(day("2026-12-22 16:05:59")), QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}"),
                        QStringLiteral("00ff10"), QStringLiteral("  lead and trail  "), 9, 1, 42};
    rs->appendRow(row1);
    QList<Variant> row2;
    for (int i = 0; i < rs->fieldCount(); ++i)
        row2 << Variant::null();  // every value NULL
    rs->appendRow(row2);
    // Zeros and empty texts, to be told apart from the NULLs of the row before. The dates sit at
    // both ends of a range from 1753 to 9999.
    rs->appendRow({false, 0, 0, 0, 0, 0, 0, 0, 0, -1e-30, 1e300, Variant::fromCurrencyUnits(0),
                   Variant::fromDecimalText(QStringLiteral("0")), Variant::fromDecimalText(QStringLiteral("5")), QString(), QString(),
                   Variant::fromDateTime(day("1753-01-01")), Variant::fromDateTime(0), Variant::fromDateTime(day("9999-12-31 23:59:59")),
                   Variant::null(), QString(), QString(), 0, 0, 0});  // a uuid field holds GUIDs only

    const QByteArray xml = rowset::write(*rs);
    // The output begins directly with the root element: no byte-order mark and no XML declaration.
    EXPECT_FALSE(xml.startsWith("\xEF\xBB\xBF"));
    EXPECT_FALSE(xml.startsWith("<?xml"));
    // Tab, line feed and carriage return leave as character references (a
    // conforming reader would turn raw ones into spaces).
    EXPECT_TRUE((xml.contains("&#9;") || xml.contains("&#09;")) && xml.contains("&#10;") && xml.contains("&#13;"));
    // In the hostile text a tab follows what looks like an entity. Its ampersand is escaped once
    // more, and the tab after it must not be left raw.
    EXPECT_FALSE(xml.contains("\t") && xml.contains("f&amp;amp;\t"));
    EXPECT_TRUE(xml.contains("rs:dbtype=\"currency\"") || xml.contains("rs:dbtype='currency'"));
    // Every number names its database type, as ADO writes it.
    EXPECT_EQ(xml.count("dt:type='number'"), 3);
    // Currency, Decimal and Numeric share dt:type='number', which gives three. The same count with
    // rs:dbtype right behind it shows that none of them goes without.
    EXPECT_EQ(xml.count("dt:type='number' rs:dbtype='"), 3);
    EXPECT_TRUE(xml.contains("rs:dbtype='decimal'") && xml.contains("rs:dbtype='numeric'"));
    // The attribute itself has a generated name, and the real one is kept in the schema.
    EXPECT_TRUE(xml.contains("rs:name='with space'"));
    const auto r = rowset::read(xml);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_TRUE(r.recordset);
    expectSame(*rs, *r.recordset);
    // Field 14 is the String column, counted from 0 in the list of types.
    EXPECT_EQ(r.recordset->valueAt(1, 14).toString(), hostile);
    EXPECT_EQ(r.recordset->valueAt(3, 14).toString(), QString());
    EXPECT_FALSE(r.recordset->valueAt(3, 14).isNull());  // empty text is not NULL
    // The index is looked up in the source recordset and used on the one read back, which works
    // because the fields keep their order.
    EXPECT_TRUE(r.recordset->field(rs->fieldIndex(QStringLiteral("HIDDEN_KEY"))).hidden());
}

// The filter leaves 1, 2, 4, 5, the descending sort makes it 5, 4, 2, 1, and deleting the first
// row leaves 4, 2, 1. The document must hold these three in this order, not the five rows in the
// order they were appended.
TEST(RowsetXml, WritesTheViewInItsOrder)
{
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("N"), FieldType::Integer);
    for (int i = 1; i <= 5; ++i)
        rs->appendRow({i});
    ASSERT_TRUE(rs->setFilter(QStringLiteral("N <> 3")));
    ASSERT_TRUE(rs->setSort(QStringLiteral("N DESC")));
    // deleteCurrent() acts on the current row, so the position is put on the first row of the
    // sorted view beforehand.
    rs->moveFirst();
    rs->deleteCurrent();  // 5
    const auto r = rowset::read(rowset::write(*rs));
    ASSERT_TRUE(r.recordset);
    ASSERT_EQ(r.recordset->recordCount(), 3);
    EXPECT_EQ(r.recordset->valueAt(1, 0).toInt(), 4);
    EXPECT_EQ(r.recordset->valueAt(3, 0).toInt(), 1);
}

TEST(RowsetXml, Utf16WithByteOrderMark)
{
    // The second row has no NAME attribute, which is how a NULL is written; it is checked below.
    const QByteArray utf8 = doc("<z:row ID='1' NAME='\xe4\xb8\xad\xe6\x96\x87 &amp; text'/><z:row ID='2'/>");
    const QString text = QString::fromUtf8(utf8);
    for (const bool le : {true, false}) {
        // The mark is two bytes, FF FE for low byte first and FE FF for high byte first, and the
        // loop below appends each unit in the matching order.
        QByteArray u16 = le ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
        for (const QChar c : text) {
            // For U+4E2D the low byte is 2D and the high byte 4E, giving 2D 4E in one order and 4E
            // 2D in the other.
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            u16.append(le ? lo : hi);
            u16.append(le ? hi : lo);
        }
        const auto r = rowset::read(u16);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        ASSERT_TRUE(r.recordset);
        EXPECT_EQ(r.recordset->recordCount(), 2);
        EXPECT_EQ(r.recordset->valueAt(1, 1).toString(), QStringLiteral("中文 & text"));
        EXPECT_TRUE(r.recordset->valueAt(2, 1).isNull());
    }
    // UTF-8 with a BOM and a declaration reads too.
    const auto r = rowset::read(QByteArray("\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>") + utf8);
    ASSERT_TRUE(r.recordset) << r.error.toStdString();
    EXPECT_EQ(r.recordset->recordCount(), 2);
    // Offsets of errors in UTF-16 input count its bytes.
    QByteArray bad("\xFF\xFE", 2);
    // For ASCII a zero byte after each character is the whole conversion to UTF-16 with the low
    // byte first.
    for (char c : QByteArray("<a><b></a>"))
        bad.append(c).append('\0');
    const auto e = rowset::read(bad);
    EXPECT_FALSE(e.ok());
    // Two bytes of mark, then eight characters of two bytes: offset 18, which is the name in the
    // closing tag that does not match the open b.
    EXPECT_EQ(e.offset, 2 + 2 * 8);
}

TEST(RowsetXml, ControlCharactersAsAdoWritesThem)
{
    // Raw tab, line feed and carriage return stay; character references
    // are decoded; other raw control characters are kept as well.
    const auto r = rowset::read(doc("<z:row ID='1' NAME='a\tb\nc\r\nd'/><z:row ID='2' NAME='x&#9;y&#10;z&#13;&#1;'/>"
                                    "<z:row ID='3' NAME='p\x01q\x1fr'/>"));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_TRUE(r.recordset);
    // The raw line breaks must come back as they were, with CR and LF as two characters; the usual
    // XML rule would fold them and turn white space in attributes into blanks.
    EXPECT_EQ(r.recordset->valueAt(1, 1).toString(), QStringLiteral("a\tb\nc\r\nd"));
    // The reference &#1; is decoded as well, though XML 1.0 does not allow that character.
    EXPECT_EQ(r.recordset->valueAt(2, 1).toString(), QStringLiteral("x\ty\nz\r\x01"));
    EXPECT_EQ(r.recordset->valueAt(3, 1).toString(), QStringLiteral("p\x01q\x1fr"));
    // And they come back the same after our writer.
    const auto again = rowset::read(rowset::write(*r.recordset));
    ASSERT_TRUE(again.recordset);
    expectSame(*r.recordset, *again.recordset);
}

TEST(RowsetXml, DocumentsWithoutRowset)
{
    // Empty and blank texts count as documents without a rowset, not as errors. In the last one
    // the elements named Schema have no namespace or a foreign one, so the name alone does not
    // make a rowset.
    for (const char *x : {"", "   \n\t", "<Result/>", "<Result code='0'><a><b/></a></Result>", "<?xml version='1.0'?><r/>",
                          "<r><Schema/><other:Schema xmlns:other='urn:x'/></r>"}) {
        const auto r = rowset::read(QByteArray(x));
        EXPECT_TRUE(r.ok()) << x << ": " << r.error.toStdString();
        // This is why a caller has to look at the recordset apart from ok(): success does not
        // promise one.
        EXPECT_FALSE(r.recordset) << x;
    }
    // A rowset inside a wrapper document is found.
    const auto r = rowset::read("<Result code='0'>" + doc("<z:row ID='7'/>") + "</Result>");
    ASSERT_TRUE(r.recordset) << r.error.toStdString();
    EXPECT_EQ(r.recordset->valueAt(1, 0).toInt(), 7);
    // A schema without rs:data is an empty recordset.
    const auto s = rowset::read(QByteArray(kHead).replace("<rs:data>", "") + "</xml>");
    ASSERT_TRUE(s.recordset) << s.error.toStdString();
    // The fields are still there when no rows follow the schema.
    EXPECT_EQ(s.recordset->fieldCount(), 2);
    EXPECT_EQ(s.recordset->recordCount(), 0);
}

TEST(RowsetXml, PrefixesFollowTheNamespaceDeclarations)
{
    // The prefixes a, b, c and d stand where s, dt, rs and z usually do, and rows are called rec
    // as the ElementType says. A reader that matched the customary prefixes or the name row would
    // find nothing here.
    const QByteArray xml =
        "<root xmlns:a='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:b='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882' "
        "xmlns:c='urn:schemas-microsoft-com:rowset' xmlns:d='#RowsetSchema'><a:Schema id='RowsetSchema'>"
        "<a:ElementType name='rec' content='eltOnly'><a:AttributeType name='N' c:name='The N'>"
        "<a:datatype b:type='number' c:dbtype='currency'/></a:AttributeType></a:ElementType></a:Schema>"
        "<c:data><d:rec N='1.5'/><c:insert><d:rec N='2'/></c:insert></c:data></root>";
    const auto r = rowset::read(xml);
    ASSERT_TRUE(r.recordset) << r.error.toStdString();
    // The name shown to the user comes from c:name, while the rows carry the value under the
    // attribute N.
    EXPECT_EQ(r.recordset->field(0).name, QStringLiteral("The N"));
    EXPECT_EQ(r.recordset->field(0).type, FieldType::Currency);
    ASSERT_EQ(r.recordset->recordCount(), 2);
    // The second row comes from the insert element and counts like the one before it; 2 is 20000
    // units of currency.
    EXPECT_EQ(r.recordset->valueAt(2, 0).currencyUnits(), 20000);
}

TEST(RowsetXml, BadInputGivesClearErrors)
{
    QByteArray head(kHead);
    // Swaps the type of the ID field in the common head. The text may itself contain a quote:
    // number' rs:dbtype='money closes the first attribute and opens a second one.
    auto withType = [](const char *type) {
        return QByteArray(kHead).replace("dt:type='int'", QByteArray("dt:type='") + type + "'") + "</rs:data></xml>";
    };
    // The expected error is a part of the message. The truncated case stops after 120 bytes,
    // inside the root's start tag. The texts with a DOCTYPE must be refused with words that name
    // it. The odd UTF-16 case has three bytes after its mark, which can't be whole units.
    struct Case {
        const char *what;
        QByteArray xml;
        const char *error;  // a part of the message
    } cases[] = {
        {"truncated", head.left(120), "malformed XML"},
        {"mismatched tags", "<a><b></a>", "malformed XML"},
        {"garbage", "garbage", "malformed XML"},
        {"doctype", "<!DOCTYPE xml [<!ENTITY e 'x'>]>" + doc("<z:row ID='1' NAME='&e;'/>"), "DOCTYPE"},
        {"entity expansion", "<!DOCTYPE lolz [<!ENTITY lol 'lol'><!ENTITY lol2 '&lol;&lol;&lol;'>]><lolz>&lol2;</lolz>", "DOCTYPE"},
        {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>", "DOCTYPE"},
        {"unknown type", withType("complex"), "unknown data type \"complex\""},
        {"unknown dbtype", withType("number' rs:dbtype='money"), "unknown data type"},
        {"text in integer", doc("<z:row ID='1'/><z:row ID='abc'/>"), "row 2, field \"ID\": \"abc\" is not a valid Integer"},
        {"empty integer", doc("<z:row ID=''/>"), "field \"ID\""},
        {"integer overflow", doc("<z:row ID='99999999999999999999999'/>"), "field \"ID\""},
        {"number with blanks", doc("<z:row ID=' 12'/>"), "field \"ID\""},
        {"duplicate attribute", doc("<z:row ID='1' NAME='a' NAME='b'/>"), "appears twice"},
        {"unexpected element", doc("<z:other/>"), "unexpected element <z:other>"},
        {"invalid UTF-8", doc("<z:row ID='1' NAME='\xC3\x28'/>"), "field \"NAME\""},
        {"field declared twice", QByteArray(kHead).replace("name='NAME'", "name='ID'") + "</rs:data></xml>", "declared twice"},
        {"odd UTF-16", QByteArray("\xFF\xFE<\0x", 5), "odd number"},
    };
    for (const Case &c : cases) {
        // The last argument names the case when a refusal does not come out as expected.
        kt::test::expectRejected(c.xml, c.error, c.what);
    }
    // Typed values of each kind.
    struct TypeCase {
        // Put between the quotes of dt:type, so here too a value can bring rs:dbtype along.
        const char *type;
        const char *good;
        const char *bad;
    } typed[] = {
        {"boolean", "True", "yes"},
        {"number' rs:dbtype='currency", "-12.3456", "12,5"},
        {"number' rs:dbtype='numeric", ".0000", "1e5"},
        {"float", "1.5E+10", "1.5.5"},
        {"dateTime", "1998-06-15T00:00:00", "1998-13-01T00:00:00"},
        {"date", "1998-06-15", "15.06.1998"},
        {"time", "23:59:59", "24:00:00"},
        {"i2", "-5", "5x"},
    };
    for (const TypeCase &t : typed) {
        // One head serves both texts of a case, so the good one shows that the type itself is
        // accepted and the bad one is refused for its value.
        const QByteArray base = QByteArray(kHead).replace("dt:type='int'", QByteArray("dt:type='") + t.type + "'");
        const auto ok = rowset::read(base + "<z:row ID='" + t.good + "'/></rs:data></xml>");
        EXPECT_TRUE(ok.ok() && ok.recordset) << t.type << " " << t.good << ": " << ok.error.toStdString();
        const auto bad = rowset::read(base + "<z:row ID='" + t.bad + "'/></rs:data></xml>");
        EXPECT_FALSE(bad.ok()) << t.type << " " << t.bad;
        // Whatever the type, the message must say which row and field held the value.
        EXPECT_TRUE(bad.error.contains(QStringLiteral("row 1, field \"ID\""))) << bad.error.toStdString();
    }
}

TEST(RowsetXml, HugeAttributeAndDeepNesting)
{
    // Ten mebibytes in a single attribute; the size that comes back is compared rather than the
    // content.
    const QByteArray big(10 * 1024 * 1024, 'x');
    const auto r = rowset::read(doc("<z:row ID='1' NAME='" + big + "'/>"));
    ASSERT_TRUE(r.recordset) << r.error.toStdString();
    EXPECT_EQ(r.recordset->valueAt(1, 1).toString().size(), big.size());

    // A million levels would be likely to exhaust the call stack of a reader that called itself
    // once for each level.
    const int depth = 1000000;
    QByteArray deep;
    // Seven bytes for each level are an opening tag of three and a closing tag of four.
    deep.reserve(depth * 7 + 16);
    for (int i = 0; i < depth; ++i)
        deep.append("<a>");
    QByteArray closed = deep;
    for (int i = 0; i < depth; ++i)
        closed.append("</a>");
    const auto d1 = rowset::read(closed);
    EXPECT_TRUE(d1.ok()) << d1.error.toStdString();
    // The document is well formed, so depth by itself is no error; it just holds no rowset.
    EXPECT_FALSE(d1.recordset);
    const auto d2 = rowset::read(deep);  // never closed
    // The same depth with its closing tags left off is an error, and it has to be reported as one
    // at that depth too.
    EXPECT_FALSE(d2.ok());
    // A rowset at the bottom of a deep document is still found.
    QByteArray wrapped = deep + doc("<z:row ID='3'/>");
    // The wrapping elements are closed after the rowset, which makes the whole document well
    // formed again.
    for (int i = 0; i < depth; ++i)
        wrapped.append("</a>");
    const auto d3 = rowset::read(wrapped);
    ASSERT_TRUE(d3.recordset) << d3.error.toStdString();
    EXPECT_EQ(d3.recordset->valueAt(1, 0).toInt(), 3);
    // Deep nesting inside the rows is refused.
    QByteArray inRows;
    // Here the row elements themselves are nested in one another, inside rs:data.
    for (int i = 0; i < depth; ++i)
        inRows.append("<z:row>");
    for (int i = 0; i < depth; ++i)
        inRows.append("</z:row>");
    const auto d4 = rowset::read(doc(inRows));
    EXPECT_FALSE(d4.ok());
    EXPECT_FALSE(d4.recordset);
    // The message names row 1 and the row element inside it: the refusal comes from the first
    // nested element, however many follow.
    EXPECT_TRUE(d4.error.contains(QStringLiteral("row 1: unexpected element <z:row> inside the row"))) << d4.error.toStdString();
}
