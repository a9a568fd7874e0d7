// The reader of pieces: whatever the split, what it answers equals read()
// of the whole text, and the complete rows of each piece are in the
// recordset as soon as the piece is in.

#include "platform/data/RowsetStream.h"
#include "platform/data/RowsetWriter.h"
#include "platform/data/RowsetXml.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using kt::FieldInfo;
using kt::FieldType;
using kt::RecordsetPtr;
using kt::Variant;
namespace rowset = kt::rowset;

namespace {

// MayBeNull and IsNullable are both set because serverText() gives some rows a NULL through this
// field description.
FieldInfo field(const char *name, FieldType t, int size)
{
    FieldInfo f;
    f.name = QString::fromLatin1(name);
    f.type = t;
    f.definedSize = size;
    f.attributes = kt::FieldAttr::MayBeNull | kt::FieldAttr::IsNullable;
    return f;
}

// Rows as the server writes them, with values that need escaping, several
// bytes per character and NULLs.
QByteArray serverText(int rows)
{
    // An integer and two text fields are enough to give the cuts a schema, several attributes per
    // row and values of several lengths.
    rowset::RowsetWriter w({field("L_ZTBH", FieldType::Integer, 4), field("VC_JGID", FieldType::WString, 32),
                            field("VC_JGMC", FieldType::WString, 100)});
    for (int i = 0; i < rows; ++i) {
        w.beginRow();
        w.addInteger(1000 + i);
        // The index is padded to four digits, so i = 2 gives J0002. The tests search for such a
        // code to land in a known row: J0002 is in the third, since i starts at 0.
        w.addText(QStringLiteral("J%1").arg(i, 4, 10, QLatin1Char('0')));
        // Rows with i = 3, 10, 17 and so on have a NULL name. The other names hold markup
        // characters, a tab, a three-byte and a four-byte character for the cuts to fall into.
        if (i % 7 == 3)
            w.addNull();
        else
            w.addText(QStringLiteral("机构 <%1> & 'x'\t€\U0001F600").arg(i));
        w.endRow();
    }
    return w.finish();
}

// Two recordsets hold the same fields and the same values in order.
void expectSame(const rowset::ReadResult &whole, const rowset::ReadResult &got, const std::string &what)
{
    // An ASSERT in this helper leaves the helper alone, so the calling test goes on with its next
    // case. Two refusals count as the same when their messages match, and nothing further is
    // compared for them.
    ASSERT_EQ(whole.ok(), got.ok()) << what << ": " << got.error.toStdString();
    if (!whole.ok()) {
        EXPECT_EQ(whole.error, got.error) << what;
        return;
    }
    EXPECT_EQ(whole.warnings, got.warnings) << what;
    // A text can be read without error and still give no recordset, so both pointers are checked
    // before they are followed.
    ASSERT_EQ(bool(whole.recordset), bool(got.recordset)) << what;
    if (!whole.recordset)
        return;
    const kt::Recordset &a = *whole.recordset, &b = *got.recordset;
    ASSERT_EQ(a.fieldCount(), b.fieldCount()) << what;
    for (int f = 0; f < a.fieldCount(); ++f) {
        EXPECT_EQ(a.field(f).name, b.field(f).name) << what;
        EXPECT_EQ(a.field(f).type, b.field(f).type) << what;
        EXPECT_EQ(a.field(f).definedSize, b.field(f).definedSize) << what;
    }
    ASSERT_EQ(a.recordCount(), b.recordCount()) << what;
    for (int r = 1; r <= a.recordCount(); ++r)
        for (int f = 0; f < a.fieldCount(); ++f) {
            // Rows count from 1 and fields from 0. NULL is compared apart from the text, so that a
            // NULL and an empty string can't pass for each other.
            const Variant x = a.valueAt(r, f), y = b.valueAt(r, f);
            ASSERT_EQ(x.isNull(), y.isNull()) << what << " row " << r << " field " << f;
            ASSERT_EQ(x.toString(), y.toString()) << what << " row " << r << " field " << f;
        }
}

// The cuts are offsets from the start of the text, not lengths. With 12 bytes and cuts 5, 3, 9 the
// reader gets bytes 0-4, 5-8 and 9-11. What feed() returns is not looked at here; the outcome is
// taken from finish().
rowset::ReadResult readInPieces(const QByteArray &text, const std::vector<qsizetype> &cuts)
{
    rowset::RowsetStreamReader reader;
    qsizetype at = 0;
    for (qsizetype cut : cuts) {
        cut = std::min(cut, text.size());
        // A cut that does not move forward is dropped, which keeps the length of each piece fed in
        // this loop above zero.
        if (cut <= at)
            continue;
        reader.feed(QByteArrayView(text.constData() + at, cut - at));
        at = cut;
    }
    // The rest after the last cut goes in as one piece: the whole text when there are no cuts, an
    // empty piece when the last cut is the end of the text.
    reader.feed(QByteArrayView(text.constData() + at, text.size() - at));
    return reader.finish();
}

// Finds the first occurrence, and plus moves the offset into it. A missing needle is recorded as a
// failure but does not stop the test; the result is then plus - 1.
qsizetype offsetOf(const QByteArray &text, const char *needle, qsizetype plus = 0)
{
    const qsizetype at = text.indexOf(needle);
    EXPECT_GE(at, 0) << needle;
    return at + plus;
}

TEST(RowsetStream, EverySplitReadsAsTheWholeText)
{
    const QByteArray text = serverText(40);
    const rowset::ReadResult whole = rowset::read(text);
    // Without this check two equal refusals would pass as a match, and the cases below would prove
    // nothing about rows.
    ASSERT_TRUE(whole.ok() && whole.recordset && whole.recordset->recordCount() == 40);
    // The needles are the UTF-8 bytes of the two characters. Cuts at euro + 1 and euro + 2 put its
    // three bytes in three pieces; emoji + 1 and emoji + 3 split four bytes as 1, 2 and 1.
    const qsizetype euro = offsetOf(text, "\xE2\x82\xAC");
    const qsizetype emoji = offsetOf(text, "\xF0\x9F\x98\x80");
    const struct {
        const char *what;
        std::vector<qsizetype> cuts;
    } cases[] = {
        {"one piece", {}},
        {"inside the schema", {offsetOf(text, "s:AttributeType", 4)}},
        {"right before the start of the rows", {offsetOf(text, "<rs:data>")}},
        {"inside the start tag of the rows", {offsetOf(text, "<rs:data>", 5)}},
        {"inside a row's tag", {offsetOf(text, "<z:row", 3)}},
        {"inside an attribute name", {offsetOf(text, "VC_JGID='J0002", 3)}},
        {"inside an attribute value", {offsetOf(text, "J0005", 2)}},
        {"inside an entity", {offsetOf(text, "&amp;", 2)}},
        {"inside a three-byte character", {euro + 1, euro + 2}},
        {"inside a four-byte character", {emoji + 1, emoji + 3}},
        {"inside the closing tags", {offsetOf(text, "</rs:data>", 3), offsetOf(text, "</xml>", 2)}},
        {"byte by byte through the head", [&] {
             std::vector<qsizetype> v;
             // Cuts at 1, 2, 3 and on to 19 bytes past the start of the first row, so the schema
             // and the opening of that row arrive one byte at a time.
             for (qsizetype i = 1; i < offsetOf(text, "<z:row") + 20; ++i)
                 v.push_back(i);
             return v;
         }()},
        {"every 61 bytes", [&] {
             std::vector<qsizetype> v;
             for (qsizetype i = 61; i < text.size(); i += 61)
                 v.push_back(i);
             return v;
         }()},
    };
    for (const auto &c : cases)
        expectSame(whole, readInPieces(text, c.cuts), c.what);
}

TEST(RowsetStream, RowsArriveWithTheirPieceAndASplitRowWaits)
{
    const QByteArray text = serverText(10);
    // The needle starts right after the opening quote of the value, so the first piece holds two
    // finished rows and the beginning of the third.
    const qsizetype third = offsetOf(text, "J0002");  // inside the third row
    rowset::RowsetStreamReader reader;
    ASSERT_TRUE(reader.feed(QByteArrayView(text.constData(), third)));
    ASSERT_TRUE(reader.recordset());
    // The unfinished third row must not be counted yet, nor appear as a row with missing values.
    EXPECT_EQ(reader.recordset()->recordCount(), 2);
    ASSERT_TRUE(reader.feed(QByteArrayView(text.constData() + third, text.size() - third)));
    const rowset::ReadResult r = reader.finish();
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    // The pointers are compared: finish() must answer with the very recordset that was already
    // visible while the pieces came in.
    EXPECT_EQ(r.recordset, reader.recordset());
    EXPECT_EQ(r.recordset->recordCount(), 10);
}

TEST(RowsetStream, TextOfOtherShapesFallsBackAndStillReadsAsWhole)
{
    const QByteArray server = serverText(12);
    QByteArray bom = "\xEF\xBB\xBF" + server;
    QByteArray declared = "<?xml version='1.0' encoding='UTF-8'?>\n" + server;
    // A row whose attributes go over two lines: the run that holds it is
    // read with the rest at the end.
    QByteArray broken = server;
    // One space between two attributes becomes a line feed. That is still white space to XML, so
    // the row keeps its meaning and the text its length.
    broken.replace(offsetOf(server, " VC_JGID='J0004"), 1, "\n");
    QByteArray comment = server;
    comment.insert(offsetOf(server, "</xml>"), "<!-- after the rows -->");
    QByteArray empty = serverText(0);
    QByteArray badValue = server;
    // The needle is 13 bytes long, and two blanks pad the replacement to the same 13, so nothing
    // after it moves. It is the seventh row (i = 6), which means good rows come before the refused
    // one.
    badValue.replace(offsetOf(server, "L_ZTBH='1006'"), 13, "L_ZTBH='x6'  ");
    // Twelve bytes reach past the six of the closing xml tag, so the root element is left open.
    QByteArray truncated = server.left(server.size() - 12);
    const struct {
        const char *what;
        QByteArray text;
    } cases[] = {
        {"a byte-order mark", bom},        {"a declaration", declared}, {"a row over two lines", broken},
        {"a comment after the rows", comment}, {"no rows", empty},      {"a value its field refuses", badValue},
        {"cut short", truncated},
    };
    for (const auto &c : cases) {
        // No success is asserted here: for the spoiled texts the reference is the refusal of
        // read(), and the pieces must lead to the same message.
        const rowset::ReadResult whole = rowset::read(c.text);
        // The step equal to the text's size yields no cuts, so that round feeds everything in a
        // single piece.
        for (qsizetype step : {qsizetype(37), qsizetype(500), c.text.size()}) {
            std::vector<qsizetype> cuts;
            for (qsizetype i = step; i < c.text.size(); i += step)
                cuts.push_back(i);
            const rowset::ReadResult got = readInPieces(c.text, cuts);
            expectSame(whole, got, std::string(c.what) + " in pieces of " + std::to_string(step));
        }
    }
}

}  // namespace
