// The currency edit's formatting while editing (FormatOnEditing): thousands
// groups appear as the user types, the cursor stays among the same digits,
// MaxLength counts the groups, and the value and the display are those of
// the plain number.
#include "platform/vcl/CurrEdit.h"

#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kt;

namespace {

struct Form {
    QWidget form;
    TCurrencyEdit *cur = new TCurrencyEdit(&form);
    QLineEdit *other = new QLineEdit(&form);
    Form()
    {
        other->move(0, 40);
        cur->SetDisplayFormat(QStringLiteral(",0.00;-,0.00"));
        cur->SetFormatOnEditing(true);
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        cur->setFocus();
        cur->selectAll();
    }
};

}  // namespace

TEST(VclCurrencyFormatOnEditing, GroupsAsTheUserTypes)
{
    struct Case {
        const char *typed;
        const char *shown;
        double value;
        const char *display;  // after leaving the edit
    } cases[] = {
        {"1234567.5", "1,234,567.5", 1234567.5, "1,234,567.50"},
        {"-1234", "-1,234", -1234, "-1,234.00"},
        {"999", "999", 999, "999.00"},
        {"1000", "1,000", 1000, "1,000.00"},
        {".5", ".5", 0.5, "0.50"},
        {"12345.678", "12,345.67", 12345.67, "12,345.67"},  // two decimals at most
        {"12a34", "1,234", 1234, "1,234.00"},               // no letters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        Form f;
        QTest::keyClicks(f.cur, QString::fromLatin1(c.typed));
        EXPECT_EQ(f.cur->text(), QString::fromLatin1(c.shown));
        EXPECT_DOUBLE_EQ(f.cur->Value(), c.value);
        f.other->setFocus();
        EXPECT_EQ(f.cur->Text(), QString::fromLatin1(c.display));
        EXPECT_DOUBLE_EQ(f.cur->Value(), c.value);
    }
}

TEST(VclCurrencyFormatOnEditing, CursorStaysAmongTheSameDigits)
{
    Form f;
    QTest::keyClicks(f.cur, "123456");
    ASSERT_EQ(f.cur->text(), "123,456");
    // Between 1 and 2: typing 9 gives 1,923,456 with the cursor after 9.
    f.cur->setCursorPosition(1);
    QTest::keyClick(f.cur, Qt::Key_9);
    EXPECT_EQ(f.cur->text(), "1,923,456");
    EXPECT_EQ(f.cur->cursorPosition(), 3);
    QTest::keyClick(f.cur, Qt::Key_Backspace);
    EXPECT_EQ(f.cur->text(), "123,456");
    EXPECT_EQ(f.cur->cursorPosition(), 1);
}

TEST(VclCurrencyFormatOnEditing, FocusShowsTheGroupedValueAndMaxLengthCountsGroups)
{
    Form f;
    f.other->setFocus();
    f.cur->SetValue(1234567.25);
    EXPECT_EQ(f.cur->Text(), "1,234,567.25");
    f.cur->setFocus();
    EXPECT_EQ(f.cur->text(), "1,234,567.25");
    f.other->setFocus();

    f.cur->SetValue(0);
    f.cur->SetMaxLength(7);
    f.cur->setFocus();
    f.cur->selectAll();
    QTest::keyClicks(f.cur, "1234567");
    // "123,456" fills the seven places; the 7 would need nine.
    EXPECT_EQ(f.cur->text(), "123,456");
}

TEST(VclCurrencyFormatOnEditing, OffOrWithoutGroupsTheTextStaysPlain)
{
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "format without groups" : "FormatOnEditing off");
        Form f;
        f.other->setFocus();
        if (on)
            f.cur->SetDisplayFormat(QStringLiteral("0.00"));
        else
            f.cur->SetFormatOnEditing(false);
        f.cur->setFocus();
        f.cur->selectAll();
        QTest::keyClicks(f.cur, "1234567.5");
        EXPECT_EQ(f.cur->text(), "1234567.5");
        QTest::keyClicks(f.cur, ",");
        EXPECT_EQ(f.cur->text(), "1234567.5") << "no group separators typed by hand";
    }
}
