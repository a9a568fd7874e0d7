// Streaming rowset writer: the same bytes as the DOM writer, fed from a
// recordset or value by value, on ADO's files and on hostile values.

#include "platform/data/RowsetWriter.h"
#include "platform/data/RowsetXml.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <limits>

using kt::FieldInfo;
using kt::FieldType;
using kt::Recordset;
using kt::Variant;
namespace rowset = kt::rowset;

namespace {

// A file that can't be opened gives an empty array. Since read() accepts empty text and answers
// without a recordset, callers must check the recordset and not just ok().
QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(KT_FIXTURES_DIR "/ado/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first place where two documents differ, for a readable failure.
std::string firstDifference(const QByteArray &a, const QByteArray &b)
{
    // When one document is the beginning of the other, i stops at the length of the shorter one,
    // and that is the place reported.
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    // Starts up to 40 bytes before the difference, so an excerpt of 100 bytes shows about 60 after
    // it. The max() keeps the start at 0 for an early difference.
    const qsizetype from = std::max<qsizetype>(0, i - 40);
    return "at byte " + std::to_string(i) + ":\n  stream: " + a.mid(from, 100).toStdString() + "\n  dom:    "
        + b.mid(from, 100).toStdString();
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it. The do-while makes it one statement. The argument rs is evaluated twice, once for each
// writer.
#define EXPECT_SAME_AS_DOM(rs, what)                                                          \
    do {                                                                                      \
        const QByteArray s_ = rowset::write(rs), d_ = rowset::writeDom(rs);                   \
        EXPECT_TRUE(s_ == d_) << (what) << " " << firstDifference(s_, d_);                    \
    } while (0)

// Hostile texts: markup characters, quotes, TAB, LF and CR, non-BMP
// characters, a lone surrogate, an empty text. (The other control
// characters are written raw, where pugixml writes references; they have
// their own test. U+FFFE and U+FFFF are refused: see the codec's edges.)
QList<QString> hostileTexts()
{
    // Text that looks like a reference must have its ampersand escaped, or it would come back as
    // the character it names. The last text holds edges of the UTF-8 lengths: U+007F is the last
    // one-byte character, U+0080 and U+07FF bound two bytes, and U+0800 is the first of three.
    QList<QString> t{QStringLiteral("a'b\"c<d>e&f&amp;g"), QStringLiteral("]]>"), QStringLiteral("&#9;&lt;"),
                     QStringLiteral("\t\n\r\r\n"), QStringLiteral("  lead and trail  "),
                     QStringLiteral("\u4e2d\u6587 \u00e9 \u20ac \U0001F600"), QString(), QStringLiteral("'"),
                     QStringLiteral("\""), QStringLiteral("\x7f\u0080\u07ff\u0800\ufffd")};
    // The x between the halves keeps them from forming a pair. They are built from QChar because a
    // string literal may not name a surrogate with an escape.
    t << QString(QChar(0xD800)) + QStringLiteral("x") + QString(QChar(0xDC00));  // lone halves
    return t;
}

}  // namespace

TEST(RowsetWriter, SameBytesAsTheDomWriterOnAdoFiles)
{
    // entryList() of a missing directory is simply empty, and the loop would then compare nothing.
    ASSERT_TRUE(QDir(QStringLiteral(KT_FIXTURES_DIR "/ado")).exists());
    int files = 0;
    for (const QString &name : QDir(QStringLiteral(KT_FIXTURES_DIR "/ado")).entryList({QStringLiteral("*.xml")})) {
        // Raw control characters are where the two differ on purpose (see
        // ControlCharactersRawTabLineFeedAndReturnAsReferences).
        if (name == QStringLiteral("control_chars.xml"))
            continue;
        const rowset::ReadResult r = rowset::read(fixture(name));
        ASSERT_TRUE(r.recordset) << name.toStdString() << ": " << r.error.toStdString();
        EXPECT_SAME_AS_DOM(*r.recordset, name.toStdString());
        ++files;
    }
    // Guards against passing on too few files; the skipped one is not counted.
    EXPECT_GE(files, 5);
}

TEST(RowsetWriter, SameBytesAsTheDomWriterOnHostileValues)
{
    // As values of a text field without a declared size, of a sized one,
    // of a field without a type, and as field names.
    for (const QString &text : hostileTexts()) {
        auto rs = Recordset::create();
        rs->addField(QStringLiteral("FREE"), FieldType::WString);
        rs->addField(QStringLiteral("SIZED"), FieldType::String, 10);
        rs->addField(QStringLiteral("ANY"), FieldType::Empty);
        rs->addField(text.isEmpty() ? QStringLiteral("x y") : text, FieldType::Integer);
        rs->appendRow({text, text, text, 1});
        // The sized field keeps its text while its neighbours are NULL, so a row with attributes
        // left out at both ends is compared too.
        rs->appendRow({Variant::null(), text, Variant::null(), Variant::null()});
        EXPECT_SAME_AS_DOM(*rs, text.toStdString());
        // And it reads back as written.
        const auto back = rowset::read(rowset::write(*rs));
        ASSERT_TRUE(back.recordset) << back.error.toStdString();
        // A lone surrogate has no UTF-8 form and can't survive the document. The expected text
        // therefore makes the same trip through UTF-8, which changes nothing in well-formed text.
        EXPECT_EQ(back.recordset->valueAt(1, 0).toString(), QString::fromUtf8(text.toUtf8()));
    }
}

TEST(RowsetWriter, SameBytesAsTheDomWriterForEveryType)
{
    auto rs = Recordset::create();
    // The order matters: the rows below give their values by position, one for each of these
    // types.
    const FieldType types[] = {FieldType::Boolean, FieldType::TinyInt, FieldType::SmallInt, FieldType::Integer,
                               FieldType::BigInt, FieldType::UnsignedTinyInt, FieldType::UnsignedSmallInt,
                               FieldType::UnsignedInt, FieldType::UnsignedBigInt, FieldType::Single, FieldType::Double,
                               FieldType::Currency, FieldType::Decimal, FieldType::Numeric, FieldType::String,
                               FieldType::WString, FieldType::Date, FieldType::Time, FieldType::DateTime, FieldType::Guid,
                               FieldType::Binary, FieldType::Empty};
    for (FieldType t : types) {
        FieldInfo f;
        f.name = QString::fromLatin1(kt::fieldTypeName(t));
        f.type = t;
        // 28 digits with 8 after the point are exactly what the decimal below needs: 20 before the
        // point and 8 after it.
        f.precision = kt::isBcdType(t) ? 28 : 0;
        f.numericScale = kt::isBcdType(t) ? 8 : 0;
        f.attributes = kt::FieldAttr::MayBeNull | kt::FieldAttr::Updatable | kt::FieldAttr::KeyColumn;
        rs->addField(f);
    }
    // Mostly the limits of each type. The expression qint64(-2147483647) - 1 is the smallest
    // 32-bit integer, and the date -1.25 lies before day zero.
    rs->appendRow({true, -128, -32768, qint64(-2147483647) - 1, std::numeric_limits<qint64>::min(), 255, 65535,
                   qint64(4294967295LL), std::numeric_limits<qint64>::max(), 0.5, 1.0 / 3.0,
                   Variant::fromCurrencyUnits(std::numeric_limits<qint64>::min()),
                   Variant::fromDecimalText(QStringLiteral("-12345678901234567890.12345678")),
                   Variant::fromDecimalText(QStringLiteral("0.00000001")), QStringLiteral("s"), QStringLiteral("w"),
                   Variant::fromDateTime(-1.25), Variant::fromDateTime(0.5), Variant::fromDateTime(45000.123456),
                   QStringLiteral("{6B29FC40-CA47-1067-B31D-00DD010662DA}"), QStringLiteral("00ff10"), 1.0e300});
    // The other extremes: zeros, an infinity, empty texts and the ends of the date range. Day
    // 2958465.99999 falls in the last second of 9999-12-31, and -657434 is the first day of the
    // year 100.
    rs->appendRow({false, 0, 0, 0, 0, 0, 0, 0, 0, -1e-30, std::numeric_limits<double>::infinity(),
                   Variant::fromCurrencyUnits(std::numeric_limits<qint64>::max()), Variant::fromDecimalText(QStringLiteral("0")),
                   Variant::fromDecimalText(QStringLiteral("5")), QString(), QString(), Variant::fromDateTime(2958465.99999),
                   Variant::fromDateTime(0), Variant::fromDateTime(-657434), QString(), QString(),
                   Variant::fromCurrencyUnits(-5)});
    QList<Variant> nulls;
    for (int i = 0; i < rs->fieldCount(); ++i)
        nulls << Variant::null();
    rs->appendRow(nulls);
    rs->appendRow({std::numeric_limits<double>::quiet_NaN()});  // a value that does not fit moves its column
    // One comparison covers the whole recordset, so the limits, the NULL row and the column moved
    // by the NaN are checked in a single document.
    EXPECT_SAME_AS_DOM(*rs, "every type");

    // An empty view, and a view many times larger than the first reserve.
    auto empty = Recordset::create();
    empty->addField(QStringLiteral("A"), FieldType::WString);
    EXPECT_SAME_AS_DOM(*empty, "no rows");
    auto big = Recordset::create();
    big->addField(QStringLiteral("T"), FieldType::WString);
    big->addField(QStringLiteral("N"), FieldType::Integer);
    // The text grows from 0 to 96 ampersands and starts over. Each one takes five bytes once
    // escaped, so the output is far longer than the characters that go in.
    for (int i = 0; i < 20000; ++i)
        big->appendRow({QString(i % 97, QLatin1Char('&')), i});
    EXPECT_SAME_AS_DOM(*big, "20000 rows");
}

TEST(RowsetWriter, FedValueByValueWithoutARecordset)
{
    QList<FieldInfo> fields;
    // The first pair names its type, which settles the element type of the list; the braced pairs
    // after it are converted to it.
    for (auto [name, type] : {std::pair{"ID", FieldType::Integer}, {"NAME", FieldType::WString}, {"AMOUNT", FieldType::Currency},
                              {"RATE", FieldType::Double}, {"AT", FieldType::DateTime}, {"OK", FieldType::Boolean},
                              {"N", FieldType::Numeric}, {"U", FieldType::UnsignedBigInt}}) {
        FieldInfo f;
        f.name = QString::fromLatin1(name);
        f.type = type;
        f.attributes = kt::FieldAttr::MayBeNull;
        fields << f;
    }
    // The same rows are also collected in a recordset, so that writeDom() can supply the expected
    // bytes.
    auto rs = Recordset::create();
    for (const FieldInfo &f : fields)
        rs->addField(f);
    rowset::RowsetWriter w(fields, 2);
    const QByteArray utf8Name = QStringLiteral("机构 & 'x'").toUtf8();
    // Values belong to fields by position alone, so the calls must follow the order of the field
    // list, with the add method that suits each type.
    w.beginRow();
    w.addInteger(7);
    w.addTextUtf8(utf8Name.constData(), size_t(utf8Name.size()));
    // The amount is in ten-thousandths: -1234500 stands for -123.45.
    w.addCurrency(-1234500);
    w.addDouble(0.1);
    // Days from 1899-12-30, so 36526.5 is noon on 2000-01-01.
    w.addDateTime(36526.5);
    w.addBoolean(true);
    w.addDecimalText(u"-0.25");
    w.addUnsigned(std::numeric_limits<quint64>::max());
    w.endRow();
    // The largest unsigned 64-bit number does not fit a signed one, so the recordset takes it as
    // decimal text while the writer was given the number itself.
    rs->appendRow({7, QString::fromUtf8(utf8Name), Variant::fromCurrencyUnits(-1234500), 0.1, Variant::fromDateTime(36526.5),
                   true, Variant::fromDecimalText(QStringLiteral("-0.25")),
                   Variant::fromDecimalText(QStringLiteral("18446744073709551615"))});
    w.beginRow();
    w.addNull();
    w.addText(u"second");
    w.endRow();  // the rest are NULL
    // appendRow() is given the same two values, and the six fields after them must come out alike
    // in both documents.
    rs->appendRow({Variant::null(), QStringLiteral("second")});
    // Both rows count, the one that was ended early included.
    EXPECT_EQ(w.rowCount(), 2);
    EXPECT_TRUE(w.ok());
    const QByteArray xml = w.finish();
    EXPECT_TRUE(xml == rowset::writeDom(*rs)) << firstDifference(xml, rowset::writeDom(*rs));
    const auto back = rowset::read(xml);
    ASSERT_TRUE(back.recordset) << back.error.toStdString();
    EXPECT_EQ(back.recordset->valueAt(1, 1).toString(), QStringLiteral("机构 & 'x'"));
    EXPECT_EQ(back.recordset->valueAt(1, 7).toString(), QStringLiteral("18446744073709551615"));
}

TEST(RowsetWriter, BadUtf8AndCallsOutOfOrder)
{
    FieldInfo f;
    f.name = QStringLiteral("T");
    f.type = FieldType::WString;
    rowset::RowsetWriter w({f});
    w.beginRow();
    // The length is given in bytes: a, C3, an opening parenthesis, z, F0, 9F, 98.
    w.addTextUtf8("a\xC3\x28z\xF0\x9F\x98", 7);  // broken sequence, truncated one at the end
    w.endRow();
    // Bad bytes are replaced and do not count as misuse, so ok() stays true.
    EXPECT_TRUE(w.ok());
    const QByteArray xml = w.finish();
    const auto back = rowset::read(xml);
    ASSERT_TRUE(back.recordset) << back.error.toStdString();
    // C3 turns into one replacement character, and the parenthesis after it is kept. The three
    // bytes of the cut-off character turn into three, one for each byte.
    EXPECT_EQ(back.recordset->valueAt(1, 0).toString(), QStringLiteral("a\uFFFD(z\uFFFD\uFFFD\uFFFD"));
    // The result is a, U+FFFD, the parenthesis, z and three more U+FFFD: 7 UTF-16 units, though it
    // takes 15 bytes as UTF-8.
    EXPECT_TRUE(xml.contains("dt:maxLength='7'"));  // UTF-16 units of what was written

    // The lambdas capture nothing, which is what lets them be held as plain function pointers.
    struct Misuse {
        const char *what;
        void (*run)(rowset::RowsetWriter &);
    } cases[] = {
        {"value outside a row", [](rowset::RowsetWriter &x) { x.addInteger(1); }},
        {"more values than fields", [](rowset::RowsetWriter &x) { x.beginRow(); x.addNull(); x.addNull(); x.endRow(); }},
        {"row not ended", [](rowset::RowsetWriter &x) { x.beginRow(); x.beginRow(); }},
        {"end without begin", [](rowset::RowsetWriter &x) { x.endRow(); }},
    };
    for (const Misuse &m : cases) {
        // Each misuse gets its own writer, so the failed state of one case can't be mistaken for
        // the next one's.
        rowset::RowsetWriter x({f});
        m.run(x);
        EXPECT_FALSE(x.ok()) << m.what;
        EXPECT_TRUE(rowset::read(x.finish()).ok()) << m.what;  // still a document
    }
}

TEST(RowsetWriter, ControlCharactersRawTabLineFeedAndReturnAsReferences)
{
    QString all;
    // Starts at U+0000, so the text is built character by character and its length never depends
    // on a terminator.
    for (char16_t c = 0; c < 0x20; ++c)
        all.append(QChar(c));
    all += QStringLiteral("end");
    auto rs = Recordset::create();
    rs->addField(QStringLiteral("T"), FieldType::WString);
    rs->appendRow({all});
    const QByteArray xml = rowset::write(*rs);
    QByteArray expected;
    for (char c = 0; c < 0x20; ++c) {
        // The three references have two digits, so a tab is padded to &#09; while line feed and
        // carriage return give &#10; and &#13;.
        if (c == '\t' || c == '\n' || c == '\r')
            expected += "&#" + QByteArray::number(int(c)).rightJustified(2, '0') + ';';
        else
            expected += c;
    }
    expected += "end";
    // The quotes are part of the needle, so the value must be exactly this and have nothing before
    // or after it.
    EXPECT_TRUE(xml.contains("T='" + expected + "'")) << xml.toStdString();
    // The same rule on the value-by-value path, from UTF-8.
    rowset::RowsetWriter w(rs->fields());
    const QByteArray utf8 = all.toUtf8();
    w.beginRow();
    // The size is passed along with the pointer because the first byte is zero; taken as a C
    // string the text would be empty.
    w.addTextUtf8(utf8.constData(), size_t(utf8.size()));
    w.endRow();
    // The whole document is compared, so the schema made from the field list must match as well as
    // the value.
    EXPECT_TRUE(w.finish() == xml);
    // And every character comes back, U+0000 included.
    const auto back = rowset::read(xml);
    ASSERT_TRUE(back.recordset) << back.error.toStdString();
    EXPECT_EQ(back.recordset->valueAt(1, 0).toString(), all);
}
