// The layer's UTF-8 decoder, case by case, and the streaming writer, which
// relies on it: a sequence the decoder takes is written as it is, any other
// byte becomes U+FFFD.

#include "platform/data/RowsetWriter.h"
#include "platform/data/Utf8.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// The test compares codePoint only when length is not 0. The 0 in refused cases also keeps them
// out of the branch for U+FFFE and U+FFFF.
struct Utf8Case {
    const char *what;
    // Built from a C literal, so a case with a zero byte inside would end there.
    std::string bytes;  // lead byte first
    int length;         // 0: refused
    char32_t codePoint;
};

// Several cases sit on both sides of a limit: ED 9F BF is U+D7FF and passes, while ED A0 80 would
// be U+D800, a surrogate. C1 BF would spell U+007F, which fits in one byte.
const Utf8Case kCases[] = {
    {"two bytes", "\xC3\xA9", 2, U'\u00E9'},
    {"lowest two-byte", "\xC2\x80", 2, U'\u0080'},
    {"three bytes", "\xE5\x90\x8D", 3, U'\u540D'},
    {"highest below the surrogates", "\xED\x9F\xBF", 3, U'\uD7FF'},
    {"noncharacter U+FFFF is still UTF-8", "\xEF\xBF\xBF", 3, 0xFFFF},
    {"four bytes", "\xF0\x9F\x98\x80", 4, U'\U0001F600'},
    {"highest code point", "\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
    {"overlong two-byte", "\xC0\x80", 0, 0},
    {"overlong two-byte C1", "\xC1\xBF", 0, 0},
    {"overlong three-byte", "\xE0\x80\x80", 0, 0},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
    {"surrogate", "\xED\xA0\x80", 0, 0},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
    {"lead byte F5", "\xF5\x80\x80\x80", 0, 0},
    {"stray continuation byte", "\x80", 0, 0},
    {"cut short", "\xE5\x90", 0, 0},
    {"second byte no continuation", "\xC3\x28", 0, 0},
};

class Utf8Sequences : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Sequences, DecoderAndWriterAgree)
{
    const Utf8Case &c = GetParam();
    char32_t cp = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(c.bytes.data());
    // The size passed here is what makes "cut short" fail: E5 announces three bytes and two are
    // given.
    ASSERT_EQ(kt::utf8::decodeSequence(s, c.bytes.size(), &cp), c.length);
    if (c.length) {
        EXPECT_EQ(cp, c.codePoint);
    }

    kt::FieldInfo text;
    text.name = QStringLiteral("T");
    text.type = kt::FieldType::WString;
    kt::rowset::RowsetWriter w({text});
    w.beginRow();
    w.addTextUtf8(c.bytes.data(), c.bytes.size());
    w.endRow();
    const QByteArray xml = w.finish();
    // U+FFFF decodes well, yet finish() must give nothing for it.
    if (c.codePoint >= 0xFFFE && c.codePoint <= 0xFFFF) {
        EXPECT_TRUE(xml.isEmpty());  // valid UTF-8 that no XML document can hold
        return;
    }
    ASSERT_FALSE(xml.isEmpty()) << qPrintable(w.error());
    // Refused input is matched without the closing quote, as more can follow the first U+FFFD: in
    // C3 28 the second byte is a plain bracket.
    if (c.length)
        EXPECT_TRUE(xml.contains(QByteArray::fromStdString("T='" + c.bytes + "'"))) << xml.constData();
    else
        EXPECT_TRUE(xml.contains("T='\xEF\xBF\xBD")) << xml.constData();
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Sequences, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Utf8Case> &info) {
                             // GoogleTest wants unique names of letters, digits and underscores,
                             // so "two bytes" becomes "twobytes". Two descriptions that differ in
                             // punctuation alone would collide.
                             std::string name;
                             for (const char *p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

}  // namespace
