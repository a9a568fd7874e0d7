// Decoding of paths and login forms: escapes, '+', broken input.
#include "server/http/FormDecoding.h"

#include <gtest/gtest.h>

using namespace kt::http;

// Runs percentDecode, validUtf8, parseForm and cleanse on small literal inputs and checks the
// decoded text or the refusal.
TEST(FormDecoding, PercentEscapes)
{
    const struct {
        const char *in;
        bool plusIsSpace;
        bool ok;
        std::string out;
    } cases[] = {
        {"XSSKM_Item", false, true, "XSSKM_Item"},
        {"a%20b+c", false, true, "a b+c"},
        {"a%20b+c", true, true, "a b c"},
        {"%E5%90%8D", false, true, "\xE5\x90\x8D"},
        {"%e5%90%8d", false, true, "\xE5\x90\x8D"},
        {"%", false, false, ""},
        {"ab%4", false, false, ""},
        {"%zz", false, false, ""},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(percentDecode(c.in, c.plusIsSpace, &out), c.ok) << c.in;
        // The output is compared only after a success, so what it holds after a refused escape
        // stays open.
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
    EXPECT_TRUE(validUtf8("\xE5\x90\x8D"));
    // Two of the three bytes of one character: a cut-off sequence is refused.
    EXPECT_FALSE(validUtf8("\xE5\x90"));
}

TEST(FormDecoding, LoginForm)
{
    FormFields form;
    ASSERT_TRUE(parseForm("user=anna+b&password=p%26w%3D1&&extra", &form));
    EXPECT_EQ(form.values["user"], "anna b");
    // The escaped & and = must end up as plain text, so fields are split before decoding:
    // p%26w%3D1 gives p&w=1.
    EXPECT_EQ(form.values["password"], "p&w=1");
    EXPECT_EQ(form.values.count("extra"), 1u);
    EXPECT_EQ(form.values["extra"], "");
    FormFields broken;
    EXPECT_FALSE(parseForm("user=a&password=%G1", &broken));

    std::string secret = "hunter2";
    cleanse(secret);
    EXPECT_TRUE(secret.empty());
}
