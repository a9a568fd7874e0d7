// RecordsetBuilder: values written straight into the columns read back as
// Recordset::appendRow would have stored the same values as Variants.

#include "platform/data/RecordsetBuilder.h"

#include <gtest/gtest.h>

#include <string>

using kt::FieldInfo;
using kt::FieldType;
using kt::Recordset;
using kt::RecordsetBuilder;
using kt::RecordsetPtr;
using kt::Variant;

namespace {

// Sets both null flags, so the columns used for the NULL cases are declared to accept them.
FieldInfo field(const char *name, FieldType t)
{
    FieldInfo f;
    f.name = QString::fromLatin1(name);
    f.type = t;
    f.attributes = kt::FieldAttr::MayBeNull | kt::FieldAttr::IsNullable;
    return f;
}

// The member how decides which input counts: Int uses integer, Utf8 uses bytes, and Null uses
// neither.
struct Case {
    const char *what;
    FieldType type;
    enum { Int, Utf8, Null } how;
    qint64 integer;
    std::string bytes;
};

const Case kCases[] = {
    {"integer", FieldType::Integer, Case::Int, 5001, {}},
    {"negative big integer", FieldType::BigInt, Case::Int, -9007199254740993LL, {}},
    {"ASCII text", FieldType::WString, Case::Utf8, 0, "S0000001"},
    {"Chinese text", FieldType::WString, Case::Utf8, 0, "规模测试销售商1"},
    {"text beyond the BMP", FieldType::WString, Case::Utf8, 0, "\xF0\x9F\x98\x80 x"},
    {"empty text", FieldType::WString, Case::Utf8, 0, ""},
    {"text with markup characters", FieldType::WString, Case::Utf8, 0, "<a b='c'>&amp;\"</a>\t\r\n"},
    {"invalid UTF-8", FieldType::WString, Case::Utf8, 0, "ab\xC3(cd\xFF"},
    {"digits into an integer field", FieldType::Integer, Case::Utf8, 0, "12"},
    {"words into an integer field", FieldType::Integer, Case::Utf8, 0, "abc"},
    {"integer into a text field", FieldType::WString, Case::Int, 42, {}},
    {"NULL text", FieldType::WString, Case::Null, 0, {}},
    {"NULL integer", FieldType::Integer, Case::Null, 0, {}},
};

TEST(RecordsetBuilder, StoresWhatAppendRowStoresForTheSameValue)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // The value column comes second, behind a row number, so values stored in the wrong column
        // or row would show.
        const QList<FieldInfo> fields = {field("K", FieldType::Integer), field("V", c.type)};
        RecordsetBuilder b(fields);
        // The reference is filled through addField() and appendRow(); the test compares the two
        // ways of storing instead of listing expected results.
        auto expected = Recordset::create();
        for (const FieldInfo &f : fields)
            expected->addField(f);
        // Integers grow with the row, for example 5001, 5002, 5003, so a column that repeated its
        // first value would fail.
        for (int row = 0; row < 3; ++row) {
            b.addRow();
            b.setInt(0, row);
            // In the Null cases no setter is called for field 1: a cell left alone after addRow()
            // must read back as NULL.
            Variant v = Variant::null();
            if (c.how == Case::Int) {
                b.setInt(1, c.integer + row);
                v = Variant(c.integer + row);
            } else if (c.how == Case::Utf8) {
                b.setUtf8(1, c.bytes.data(), c.bytes.size());
                // Broken UTF-8 is expected to come out the way QString::fromUtf8 decodes it.
                v = Variant(QString::fromUtf8(c.bytes.data(), qsizetype(c.bytes.size())));
            }
            expected->appendRow({Variant(row), v});
        }
        EXPECT_EQ(b.rowCount(), 3);
        const RecordsetPtr rs = b.finish();
        ASSERT_TRUE(rs);
        ASSERT_EQ(rs->recordCount(), 3);
        // The finished recordset already stands on its first row; no moveFirst() is needed.
        EXPECT_EQ(rs->absolutePosition(), 1);
        for (int p = 1; p <= 3; ++p) {
            EXPECT_EQ(rs->valueAt(p, 0).toInt(), p - 1);
            const Variant got = rs->valueAt(p, 1), want = expected->valueAt(p, 1);
            // The kind is compared as well, because the integer 12 and the text "12" print alike.
            EXPECT_EQ(got.kind(), want.kind()) << "row " << p;
            EXPECT_EQ(got.toString(), want.toString()) << "row " << p;
            EXPECT_EQ(got.isNull(), c.how == Case::Null) << "row " << p;
        }
    }
}

TEST(RecordsetBuilder, TextKeepsItsColumnTypeAndSortsLikeAppendedRows)
{
    RecordsetBuilder b({field("V", FieldType::WString)});
    b.reserve(3);
    for (const char *s : {"b", "中", "A"}) {
        b.addRow();
        // The length is counted in bytes, not characters: "中" takes three in UTF-8.
        b.setUtf8(0, s, std::strlen(s));
    }
    const RecordsetPtr rs = b.finish();
    ASSERT_TRUE(rs->setSort(QStringLiteral("V")));
    EXPECT_EQ(rs->textAt(1, 0), QStringLiteral("A"));
    EXPECT_EQ(rs->textAt(2, 0), QStringLiteral("b"));
    EXPECT_EQ(rs->textAt(3, 0), QStringLiteral("中"));
    // Filling a column with UTF-8 must not change the type it was declared with.
    EXPECT_EQ(rs->fields().at(0).type, FieldType::WString);
}

TEST(RecordsetBuilder, WithoutRowsAnswersAnEmptyRecordsetAtEof)
{
    RecordsetBuilder b({field("V", FieldType::WString)});
    // Finishing without a single addRow() still gives a recordset that knows its field, not a null
    // pointer.
    const RecordsetPtr rs = b.finish();
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->recordCount(), 0);
    EXPECT_TRUE(rs->eof());
    EXPECT_EQ(rs->fieldCount(), 1);
}

}  // namespace
