// Date-time picker and currency edit.
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/CurrEdit.h"

#include <QCheckBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace kt;

TEST(VclPicker, DaysConversion)
{
    struct Case { double days; QDateTime dt; };
    // Whole days count from 30 December 1899 and the fraction is the time of day, so .5 is noon.
    // The fraction runs forward below zero too: -1.25 is 29 December plus a quarter day, 06:00,
    // not a quarter day before it.
    const Case cases[] = {
        {0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
        {2, QDateTime(QDate(1900, 1, 1), QTime(0, 0))},
        {45356.5, QDateTime(QDate(2024, 3, 5), QTime(12, 0))},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0))},
    };
    for (const Case &c : cases) {
        // Each row is checked in both directions, so the two conversions must be exact inverses
        // for these values.
        EXPECT_EQ(dateTimeFromDays(c.days), c.dt) << c.days;
        EXPECT_DOUBLE_EQ(daysFromDateTime(c.dt), c.days);
    }
}

TEST(VclPicker, FormatsAndBlankDisplay)
{
    // Single-digit month, day, hour, minute and second make the padding visible: m gives 3 where
    // mm gives 03.
    const QDateTime dt(QDate(2024, 3, 5), QTime(9, 7, 3));
    struct Case { const char *format; const char *text; };
    // mm is the month after a year but the minute after hh, so "hh:mm" yields 09:07 and not 09:03,
    // while nn means minutes. Text in single quotes is copied literally.
    const Case cases[] = {
        {"", "2024-03-05 09:07:03"},
        {"yyyy-mm-dd", "2024-03-05"},
        {"yyyy'年'm'月'd'日'", "2024年3月5日"},
        {"yy/mm/dd hh:nn:ss", "24-03-05 09:07:03"},
        {"hh:mm", "09:07"},
        {"'", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatVclDateTime(QString::fromUtf8(c.format), dt), QString::fromUtf8(c.text)) << c.format;

    TDateTimePicker p;
    p.SetDateTime(daysFromDate(QDate(2024, 3, 5)));
    EXPECT_EQ(p.shownText(), "2024-03-05");
    p.SetFormat("'");
    EXPECT_EQ(p.Format(), "'");
    EXPECT_EQ(p.shownText(), "");
    EXPECT_EQ(p.Date(), QDate(2024, 3, 5));  // the date is kept, only hidden
    p.SetFormat("yyyy'年'mm'月'dd'日'");
    EXPECT_EQ(p.shownText(), QStringLiteral("2024年03月05日"));
    p.SetFormat("");
    EXPECT_EQ(p.shownText(), "2024-03-05");
}

TEST(VclPicker, CheckboxCheckedAndOnChange)
{
    TDateTimePicker p;
    p.resize(160, 24);
    p.show();
    int changes = 0;
    p.OnChange = [&](QObject *s) { EXPECT_EQ(s, &p); ++changes; };
    EXPECT_FALSE(p.ShowCheckbox());
    EXPECT_TRUE(p.Checked());
    // Without ShowCheckbox there is no check box object, so checkBox() must be tested before use,
    // yet Checked is already true.
    EXPECT_EQ(p.checkBox(), nullptr);
    p.SetShowCheckbox(true);
    ASSERT_NE(p.checkBox(), nullptr);
    EXPECT_TRUE(p.Checked());
    // Assignments do not call OnChange.
    p.SetChecked(false);
    // Assigning a date to an unchecked picker must not tick it again.
    p.SetDateTime(45000);
    EXPECT_FALSE(p.Checked());
    EXPECT_EQ(changes, 0);
    // The user's click on the check box does.
    QTest::mouseClick(p.checkBox(), Qt::LeftButton);
    EXPECT_TRUE(p.Checked());
    EXPECT_EQ(changes, 1);
    // And so does the user's change of the date.
    p.setFocus();
    // Up steps the section that holds the cursor, so the day is selected first to make the step
    // exactly 1, from 45000 to 45001.
    p.setCurrentSection(QDateTimeEdit::DaySection);
    QTest::keyClick(&p, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(p.DateTime(), 45001);
    EXPECT_EQ(changes, 2);
    // Read-only: neither the date nor the check box moves.
    p.SetReadOnly(true);
    QTest::keyClick(&p, Qt::Key_Up);
    QTest::mouseClick(p.checkBox(), Qt::LeftButton);
    // Five pixels from the right edge is where the drop-down button would be, so this tries the
    // mouse route to the date as well.
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(p.width() - 5, p.height() / 2));
    EXPECT_DOUBLE_EQ(p.DateTime(), 45001);
    EXPECT_TRUE(p.Checked());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(p.property("ReadOnly").toBool());
    // Without a check box Checked keeps what was assigned.
    p.SetShowCheckbox(false);
    p.SetChecked(false);
    EXPECT_FALSE(p.Checked());
}

TEST(VclCurrency, FormatFloatTable)
{
    struct Case { const char *format; double value; const char *text; };
    // Sections split by semicolons serve positive, negative and zero values. The negative section
    // brings its own sign, so -12 gives (12.00) without a minus. With one section, -0.001 rounds
    // to 0.00 and loses its minus. Halves round away from zero: 2.5 becomes 3. A 0 forces a digit,
    // while # leaves it out when not needed.
    const Case cases[] = {
        {",0.00", 1234.5, "1,234.50"},
        {",0.00", -1234567.891, "-1,234,567.89"},
        {",0.00", 0, "0.00"},
        {",0.00", -0.001, "0.00"},
        {"0.##", 2.5, "2.5"},
        {"0.##", 2, "2"},
        {"#.##", 0.5, ".5"},
        {"0", 2.5, "3"},
        {"000", 7, "007"},
        {",0.00;(,0.00)", -12, "(12.00)"},
        {",0.00;-,0.00;'零'", 0, "零"},
        {"'¥',0.00", 5, "¥5.00"},
        {"0.00元", 5, "5.00元"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatFloat(QString::fromUtf8(c.format), c.value), QString::fromUtf8(c.text))
            << c.format << " " << c.value;
}

TEST(VclCurrency, ValueDisplayTypingAndMaxLength)
{
    QWidget form;
    auto *cur = new TCurrencyEdit(&form);
    // The second field exists only to take the focus, since the currency edit shows formatted text
    // without it and a plain number with it.
    auto *other = new QLineEdit(&form);
    other->move(0, 40);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    other->setFocus();
    int changes = 0;
    cur->OnChange = [&](QObject *) { ++changes; };
    EXPECT_EQ(cur->Value(), 0);
    EXPECT_EQ(cur->Text(), "0.00");
    cur->SetValue(1234.5);
    EXPECT_EQ(cur->Text(), "1,234.50");
    cur->SetDisplayFormat(",0.000");
    EXPECT_EQ(cur->Text(), "1,234.500");
    cur->SetDisplayFormat("");
    EXPECT_EQ(changes, 0);
    // Focused: the plain number to edit.
    cur->setFocus();
    EXPECT_EQ(cur->text(), "1234.5");
    cur->selectAll();
    QTest::keyClicks(cur, "12.345");  // two decimals at most
    EXPECT_EQ(cur->text(), "12.34");
    QTest::keyClicks(cur, "x-");       // no letters, no inner minus
    EXPECT_EQ(cur->text(), "12.34");
    // The value already follows the typed text while the field still has the focus.
    EXPECT_DOUBLE_EQ(cur->Value(), 12.34);
    other->setFocus();
    EXPECT_DOUBLE_EQ(cur->Value(), 12.34);
    EXPECT_EQ(cur->Text(), "12.34");
    // Five accepted key presses count as one change by the time the focus has left, not as one per
    // key.
    EXPECT_EQ(changes, 1);
    // MaxLength bounds the typed text.
    cur->SetMaxLength(5);
    cur->setFocus();
    cur->selectAll();
    QTest::keyClicks(cur, "1234567");
    EXPECT_EQ(cur->text(), "12345");
    other->setFocus();
    // MaxLength limits typing only: the formatted text has nine characters although the limit is
    // 5.
    EXPECT_EQ(cur->Text(), "12,345.00");
    EXPECT_EQ(changes, 2);
    // Read-only keeps the value.
    cur->SetReadOnly(true);
    cur->setFocus();
    QTest::keyClicks(cur, "9");
    QTest::keyClick(cur, Qt::Key_Backspace);
    other->setFocus();
    EXPECT_DOUBLE_EQ(cur->Value(), 12345);
    // Text that is no number reads as 0.
    cur->SetText("abc");
    EXPECT_EQ(cur->Value(), 0);
    // Assigned text may contain thousands separators, which are skipped when the number is read.
    cur->SetText("1,000.5");
    EXPECT_DOUBLE_EQ(cur->Value(), 1000.5);
    EXPECT_EQ(changes, 2);
    // setProperty() returns true only for a declared property, so this also proves that Value is
    // published.
    EXPECT_TRUE(cur->setProperty("Value", 7.25));
    EXPECT_EQ(cur->Text(), "7.25");
}
