// Support-library controls: value combos, the library edit, calendars.
#include "libraries/ktLib/Ktcalendar.h"
#include "libraries/ktLib/Ktcombo.h"
#include "libraries/ktLib/Ktctrls.h"
#include "platform/vcl/CurrEdit.h"
#include "platform/vcl/StdCtrls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace kt;

namespace {

// Drives the combos, edits, date picker and month calendar both as a program and as a user would.
// Values set through the setters must arrive silently, while keys and clicks sent with QTest go
// through the widget's event handling and must raise OnChange, which the tests count. Tests that
// send such input first put the control on a form and call activate, since keyboard focus needs an
// active window; its result has to be asserted. The combo tests are templates run for both
// classes. Towards the end, grabbed images are checked for colour and drop-down button, and the
// three line edits are run through one table.
bool activate(QWidget &w)
{
    w.show();
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

// Runs one script of selections against a combo that is never shown, so nothing here depends on
// focus or a window.
template <class Combo> void valueSemantics()
{
    Combo c;
    EXPECT_EQ(c.Value(), "");
    EXPECT_EQ(c.ItemIndex(), -1);
    c.AddItemValue("A01 甲机构", "A01");
    c.AddItemValue("B02 乙机构", "B02");
    c.AddItemValue("C03 丙机构", "C03");
    // Repeats the value B02 at index 3, which makes the later lookup by value ambiguous on
    // purpose.
    c.AddItemValue("D04 重复", "B02");
    // Adding selects nothing.
    EXPECT_EQ(c.ItemIndex(), -1);
    EXPECT_EQ(c.Value(), "");
    // An action with the index and value expected after it. The steps share one combo and run in
    // order: "nope" comes while B02 is selected, so it shows that an unknown value clears the
    // selection rather than leaving it.
    struct Step { std::function<void()> act; int index; const char *value; };
    const Step steps[] = {
        {[&] { c.SetItemIndex(1); }, 1, "B02"},
        {[&] { c.SetValue("C03"); }, 2, "C03"},
        {[&] { c.SetValue("B02"); }, 1, "B02"},  // the first item with that value
        {[&] { c.SetValue("nope"); }, -1, ""},   // unknown: nothing selected
        {[&] { c.SetValue("A01"); }, 0, "A01"},
        {[&] { c.SetValue(""); }, -1, ""},
        {[&] { c.setProperty("Value", "C03"); }, 2, "C03"},
        {[&] { c.SetItemIndex(7); }, -1, ""},
    };
    for (const Step &s : steps) {
        s.act();
        EXPECT_EQ(c.ItemIndex(), s.index);
        EXPECT_EQ(c.Value(), QString::fromUtf8(s.value));
        // Code that goes through the property system must see the same value as the getter.
        EXPECT_EQ(c.property("Value").toString(), QString::fromUtf8(s.value));
    }
    EXPECT_EQ(c.Items(), (QStringList{"A01 甲机构", "B02 乙机构", "C03 丙机构", "D04 重复"}));
    EXPECT_EQ(c.Values(), (QStringList{"A01", "B02", "C03", "B02"}));
    // An item without a value entry reads as empty.
    c.addItem("no value");
    // The four items above hold the indexes 0 to 3, so 4 is the one added through addItem without
    // a value.
    c.SetItemIndex(4);
    EXPECT_EQ(c.Value(), "");
    c.Clear();
    EXPECT_EQ(c.Count(), 0);
    EXPECT_EQ(c.Value(), "");
    EXPECT_TRUE(c.Values().isEmpty());
}

// Needs a real active window, because the changes come from key, mouse and wheel events. The
// counter is compared after each phase and is not reset, so its totals build on one another.
template <class Combo> void userChangesAndReadOnly()
{
    QWidget form;
    auto *c = new Combo(&form);
    c->resize(200, 21);
    c->AddItemValue("one", "1");
    c->AddItemValue("two", "2");
    c->AddItemValue("three", "3");
    int changes = 0;
    c->OnChange = [&](QObject *s) { EXPECT_EQ(s, c); ++changes; };
    ASSERT_TRUE(activate(form));
    c->setFocus();
    // Assigned before the key press so that the step down has a known start: "1" to "2".
    c->SetValue("1");
    EXPECT_EQ(changes, 0);
    QTest::keyClick(c, Qt::Key_Down);  // the user's pick
    EXPECT_EQ(c->Value(), "2");
    EXPECT_EQ(changes, 1);
    // Picking from the open list.
    c->showPopup();
    ASSERT_TRUE(c->view()->isVisible());
    // Row 2 is "three". The click goes to the viewport, as that is the widget of an item view that
    // receives the mouse.
    const QRect r = c->view()->visualRect(c->view()->model()->index(2, 0));
    QTest::mouseClick(c->view()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(c->Value(), "3");
    EXPECT_EQ(changes, 2);
    // Read-only: keys, wheel, mouse and the list change nothing.
    ASSERT_TRUE(c->setProperty("ReadOnly", true));
    EXPECT_TRUE(c->ReadOnly());
    QTest::keyClick(c, Qt::Key_Up);
    QTest::keyClick(c, Qt::Key_Home);
    // A plain combo would jump to "one" on this letter. With "3" selected, any effect of the
    // inputs here would change the value.
    QTest::keyClicks(c, "o");
    QTest::mouseClick(c, Qt::LeftButton);
    EXPECT_FALSE(c->view()->isVisible());
    // An angle of 120 is one notch of a usual wheel, turned upwards, which would move a plain
    // combo to the previous item.
    QWheelEvent wheel(QPointF(5, 5), c->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &wheel);
    // The list is also asked for directly, so the refusal can't rest on the mouse handling alone.
    c->showPopup();
    EXPECT_FALSE(c->view()->isVisible());
    EXPECT_EQ(c->Value(), "3");
    EXPECT_EQ(changes, 2);
    // ...while assignments still work.
    c->SetValue("1");
    EXPECT_EQ(c->Value(), "1");
    c->SetReadOnly(false);
    QTest::keyClick(c, Qt::Key_Down);
    EXPECT_EQ(c->Value(), "2");
    // Three and not four: two user picks before the read-only phase and the key press just now.
    // The assignment of "1" in between raised nothing.
    EXPECT_EQ(changes, 3);
    // Colour by name.
    const QColor grey(240, 240, 240);
    ASSERT_TRUE(c->setProperty("Color", grey));
    EXPECT_EQ(c->property("Color").template value<QColor>(), grey);
    EXPECT_EQ(c->palette().color(QPalette::Base), grey);
    // The list-only field shows it (right of the text, left of the button).
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = true;
    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    // Two pixels inside the right end of the field, which the short text "two" doesn't reach at a
    // width of 200, so the probe hits bare background.
    const QPoint probe(field.right() - 2, field.center().y());
    EXPECT_EQ(c->grab().toImage().pixelColor(probe), grey);
    c->SetColor(Qt::white);
    // A second colour shows that the field is repainted on each change and not just once.
    EXPECT_EQ(c->grab().toImage().pixelColor(probe), QColor(Qt::white));
}

}  // namespace

TEST(KtComboBoxValue, ValueSemantics) { valueSemantics<TktComboBoxValue>(); }
TEST(KtCustomComboBox, ValueSemantics) { valueSemantics<TktCustomComboBox>(); }
TEST(KtComboBoxValue, UserChangesAndReadOnly) { userChangesAndReadOnly<TktComboBoxValue>(); }
TEST(KtCustomComboBox, UserChangesAndReadOnly) { userChangesAndReadOnly<TktCustomComboBox>(); }

TEST(KtCustomComboBox, KeysAreValues)
{
    TktCustomComboBox c;
    c.AddItemKey("1001_稳健", "1001");
    c.AddItemKey("1002_成长", "1002");
    EXPECT_EQ(c.Keys(), (QStringList{"1001", "1002"}));
    // Items added with a key are found through SetValue by that key, not by the shown text.
    c.SetValue("1002");
    EXPECT_EQ(c.currentText(), "1002_成长");
    EXPECT_EQ(c.Style(), TComboBox::csDropDownList);
}

TEST(KtControls, PublishedProperties)
{
    const QStringList common = {"Color", "ReadOnly", "Enabled", "Left", "Top", "Width", "Height", "TabOrder",
                                "TabStop", "Hint", "Visible"};
    // The classes are held as QObject, because the check below needs no more than their
    // meta-object.
    struct Case { std::unique_ptr<QObject> o; QStringList names; };
    Case cases[5];
    cases[0] = {std::make_unique<TktComboBoxValue>(),
                common + QStringList{"Items", "Values", "Value", "ItemIndex", "MaxLength", "ItemHeight", "Style",
                                     "DropDownCount"}};
    cases[1] = {std::make_unique<TktCustomComboBox>(), common + QStringList{"Value", "Keys", "ItemIndex"}};
    cases[2] = {std::make_unique<TKtEdit>(),
                common + QStringList{"Text", "Kind", "MaxLength", "AllowEmpty", "Caption", "CommaUsed", "Max",
                                     "MaxAllow", "MinAllow", "NumericPrec"}};
    cases[3] = {std::make_unique<TktbDateTimePicker>(),
                common + QStringList{"DateTime", "Value", "ShowCheckbox", "Checked"}};
    cases[4] = {std::make_unique<TktbMonthCalendar>(), common + QStringList{"DateTime", "Value"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.o->metaObject()->className());
        // Looks the names up without reading or writing a value, so it proves that a property is
        // declared, not how it behaves.
        for (const QString &n : c.names)
            EXPECT_GE(c.o->metaObject()->indexOfProperty(n.toLatin1()), 0) << n.toStdString();
    }
}

TEST(KtEdit, KindsBoundsAndReadOnly)
{
    QWidget form;
    auto *e = new TKtEdit(&form);
    ASSERT_TRUE(activate(form));
    e->setFocus();
    // The subject-code settings of the distributor dialog: free text up to 32.
    e->SetKind(heString);
    e->SetMaxLength(32);
    e->SetAllowEmpty(true);
    e->SetCaption(QStringLiteral("字符串"));
    e->SetMax(1000000000);
    e->SetMaxAllow(true);
    e->SetMinAllow(true);
    QTest::keyClicks(e, "ab-12.x<&>");
    EXPECT_EQ(e->Text(), "ab-12.x<&>");
    e->clear();
    QTest::keyClicks(e, QString(40, QLatin1Char('9')));
    // Forty nines are far above Max, but for a string the length limit of 32 alone cuts the input.
    EXPECT_EQ(e->Text().size(), 32);

    // What is typed key by key and what remains. Keys are refused one at a time while later ones
    // still count, so "12a3.4" leaves "1234" for an integer, and "3.14159" with two decimals
    // leaves "3.14".
    struct Case { int kind; int prec; bool comma; const char *typed; const char *kept; };
    const Case cases[] = {
        {heInteger, 0, false, "12a3.4", "1234"},
        {heInteger, 0, false, "-5-5", "-55"},
        {heFloat, 2, false, "3.14159", "3.14"},
        {heFloat, 0, false, "7.5", "75"},
        {heFloat, 2, true, "1,234.5", "1,234.5"},
        {heFloat, 2, false, "1,234.5", "1234.5"},
        {heInteger, 0, false, "2000000000", "200000000"},  // above Max 1e9 refused
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        e->SetKind(c.kind);
        e->SetNumericPrec(c.prec);
        e->SetCommaUsed(c.comma);
        e->SetMinAllow(false);
        // Emptied first because typed keys are added to the text that is there.
        e->SetText("");
        QTest::keyClicks(e, c.typed);
        EXPECT_EQ(e->Text(), QString::fromUtf8(c.kept));
    }
    e->SetKind(heFloat);
    e->SetCommaUsed(true);
    e->SetText("1,234.5");
    // The grouping comma is shown in the text but dropped for the number.
    EXPECT_DOUBLE_EQ(e->AsFloat(), 1234.5);

    int changes = 0;
    // Attached only now, so the typing above isn't counted. The zero below then covers both the
    // SetText and the refused keys.
    e->OnChange = [&](QObject *) { ++changes; };
    e->SetKind(heString);
    e->SetText("kept");
    e->SetReadOnly(true);
    QTest::keyClicks(e, "xyz");
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->Text(), "kept");
    EXPECT_EQ(changes, 0);
    e->SetReadOnly(false);
    // Puts the cursor at the end without selecting, so that "!" is appended instead of replacing
    // text.
    e->end(false);
    QTest::keyClicks(e, "!");
    EXPECT_EQ(e->Text(), "kept!");
    EXPECT_EQ(changes, 1);
}

TEST(KtbDateTimePicker, ValueSemantics)
{
    TktbDateTimePicker p;
    const double d1 = daysFromDate(QDate(2024, 3, 5)), d2 = daysFromDate(QDate(2023, 1, 31));
    EXPECT_FALSE(p.Value().isNull());  // a new picker holds today
    EXPECT_DOUBLE_EQ(p.DateTime(), daysFromDate(QDate::currentDate()));
    // The rows run in order on one picker, and a row with Null expects the days of the row before:
    // after d1, Null still reports d1 from DateTime. Noon is half a day, hence d2 + 0.5.
    struct Case { Variant assigned; bool null; double days; };
    const Case cases[] = {
        {Variant::fromDateTime(d1), false, d1},
        {Variant::null(), true, d1},  // Null keeps the last date
        {Variant(d2), false, d2},
        {Variant(), true, d2},
        {Variant("2024-03-05"), false, d1},
        {Variant("not a date"), true, d1},
        {Variant("2023-01-31 12:00:00"), false, d2 + 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.assigned.toString().toStdString());
        p.SetValue(c.assigned);
        EXPECT_EQ(p.Value().isNull(), c.null);
        EXPECT_DOUBLE_EQ(p.DateTime(), c.days);
        if (!c.null) {
            // The assigned kind is not kept: a plain number and a text both read back as a date.
            EXPECT_EQ(p.Value().kind(), Variant::Kind::DateTime);
            EXPECT_DOUBLE_EQ(p.Value().dateTimeDays(), c.days);
        }
        // Without a check box a Null shows an empty field.
        EXPECT_EQ(p.picker()->shownText().isEmpty(), c.null);
        // Checked follows the value even while no check box is shown.
        EXPECT_EQ(p.Checked(), !c.null);
    }
    QVariant qv = p.property("Value");
    // Variant must be known to Qt's type system for the property to carry it; without that the
    // assignment below would fail.
    ASSERT_TRUE(qv.canConvert<Variant>());
    ASSERT_TRUE(p.setProperty("Value", QVariant::fromValue(Variant::null())));
    EXPECT_TRUE(p.Value().isNull());
    p.SetDateTime(d2);
    // Setting a date ends the Null state left by the property assignment.
    EXPECT_FALSE(p.Value().isNull());
    EXPECT_DOUBLE_EQ(p.Value().dateTimeDays(), d2);
}

TEST(KtbDateTimePicker, CheckboxUserChangesAndReadOnly)
{
    QWidget form;
    auto *p = new TktbDateTimePicker(&form);
    p->resize(180, 24);
    ASSERT_TRUE(activate(form));
    int changes = 0;
    p->OnChange = [&](QObject *s) { EXPECT_EQ(s, p); ++changes; };
    p->SetShowCheckbox(true);
    const double d1 = daysFromDate(QDate(2024, 3, 5));
    p->SetValue(Variant::fromDateTime(d1));
    EXPECT_TRUE(p->Checked());
    p->SetValue(Variant::null());
    EXPECT_FALSE(p->Checked());
    EXPECT_FALSE(p->picker()->Checked());
    p->SetChecked(true);
    // Ticking again brings back the date from before the Null, so it must have been kept
    // meanwhile.
    EXPECT_DOUBLE_EQ(p->Value().dateTimeDays(), d1);
    // All calls so far came from the program, including those that switched the check box, and
    // none may raise OnChange.
    EXPECT_EQ(changes, 0);
    QCheckBox *box = p->picker()->checkBox();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton);  // the user unticks: no date
    EXPECT_TRUE(p->Value().isNull());
    EXPECT_EQ(changes, 1);
    QTest::mouseClick(box, Qt::LeftButton);  // ticks again: the date it showed
    EXPECT_DOUBLE_EQ(p->Value().dateTimeDays(), d1);
    EXPECT_EQ(changes, 2);
    p->setFocus();
    // Up changes the current section of the editor, so the day is chosen first: 5 March becomes 6
    // March.
    p->picker()->setCurrentSection(QDateTimeEdit::DaySection);
    QTest::keyClick(p->picker(), Qt::Key_Up);
    EXPECT_DOUBLE_EQ(p->Value().dateTimeDays(), d1 + 1);
    EXPECT_EQ(changes, 3);
    ASSERT_TRUE(p->setProperty("ReadOnly", true));
    QTest::keyClick(p->picker(), Qt::Key_Up);
    // The box is a child widget of its own, so read-only has to hold for it as well as for the
    // date field.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(p->Value().dateTimeDays(), d1 + 1);
    EXPECT_EQ(changes, 3);
    const QColor grey(240, 240, 240);
    ASSERT_TRUE(p->setProperty("Color", grey));
    EXPECT_EQ(p->picker()->palette().color(QPalette::Base), grey);
}

TEST(KtbDateTimePicker, ArrowKeysStayInTheClickedSection)
{
    // The click position is taken within the line edit, so the same steps serve the picker with
    // and without a check box.
    for (const bool checkbox : {false, true}) {
        SCOPED_TRACE(checkbox ? "with check box" : "without check box");
        QWidget form;
        auto *p = new TktbDateTimePicker(&form);
        p->resize(180, 24);
        p->SetShowCheckbox(checkbox);
        ASSERT_TRUE(activate(form));
        p->SetValue(Variant::fromDateTime(daysFromDate(QDate(2026, 12, 31))));
        // The user clicks into the day, "2026-12-3|1".
        QLineEdit *edit = p->picker()->findChild<QLineEdit *>();
        ASSERT_NE(edit, nullptr);
        edit->setCursorPosition(9);
        // Asks the edit where the cursor stands for position 9, between the 3 and the 1 of the
        // day. The click point thus fits whatever font and style are in use.
        const QPoint at = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        // The cursor goes back to the year, so it must be the click that selects the day section.
        edit->setCursorPosition(0);
        QTest::mouseClick(edit, Qt::LeftButton, {}, at);
        ASSERT_EQ(p->picker()->currentSection(), QDateTimeEdit::DaySection);
        QTest::keyClick(p->picker(), Qt::Key_Down);
        EXPECT_EQ(p->picker()->currentSection(), QDateTimeEdit::DaySection);
        QTest::keyClick(p->picker(), Qt::Key_Down);
        // Two presses must both act on the day, 31 to 30 to 29. A jump to another section after
        // the first would change the month or year instead.
        EXPECT_EQ(p->picker()->date(), QDate(2026, 12, 29));
        EXPECT_DOUBLE_EQ(p->Value().dateTimeDays(), daysFromDate(QDate(2026, 12, 29)));
    }
}

TEST(KtbMonthCalendar, ValueAndUserPick)
{
    QWidget form;
    auto *c = new TktbMonthCalendar(&form);
    ASSERT_TRUE(activate(form));
    int changes = 0;
    c->OnChange = [&](QObject *) { ++changes; };
    const double d1 = daysFromDate(QDate(2024, 3, 5));
    c->SetValue(Variant::fromDateTime(d1));
    EXPECT_EQ(c->calendar()->selectedDate(), QDate(2024, 3, 5));
    c->SetValue(Variant::null());
    EXPECT_TRUE(c->Value().isNull());
    EXPECT_EQ(changes, 0);
    // The day grid inside QCalendarWidget is a table view, and it is the grid that handles the
    // arrow keys.
    auto *view = c->calendar()->findChild<QTableView *>();
    ASSERT_NE(view, nullptr);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Right);  // the user moves to the next day
    EXPECT_FALSE(c->Value().isNull());
    // The move starts from a Null value, so the result of 6 March also shows that the grid kept 5
    // March as its selected day.
    EXPECT_DOUBLE_EQ(c->Value().dateTimeDays(), d1 + 1);
    EXPECT_EQ(changes, 1);
    c->SetReadOnly(true);
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(c->Value().dateTimeDays(), d1 + 1);
    EXPECT_EQ(changes, 1);
}

namespace {

// How many pixels of `r` are `c`.
int pixelsOf(const QImage &img, const QRect &r, const QColor &c)
{
    int n = 0;
    // The right and bottom of a QRect are its last pixels, so both loops include them. Colours are
    // compared exactly, so blended edge pixels of text don't count.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.pixelColor(x, y) == c)
                ++n;
    return n;
}

}  // namespace

TEST(KtControls, ReadOnlyAndDisabledAreDrawnInTheirColorWithoutDropDown)
{
    const QColor grey(240, 240, 240);
    // A control to build on a given parent, which then owns it, and whether it has a drop-down
    // button when editable.
    struct Kind {
        const char *name;
        std::function<QWidget *(QWidget *)> make;
        bool dropDown;
    };
    const Kind kinds[] = {
        {"TktComboBoxValue",
         [](QWidget *p) {
             auto *c = new TktComboBoxValue(p);
             c->AddItemValue("001 晨光证券", "001");
             c->SetValue("001");
             return c;
         },
         true},
        {"TKtEdit", [](QWidget *p) { auto *e = new TKtEdit(p); e->SetText("220301"); return e; }, false},
        {"TktbDateTimePicker", [](QWidget *p) { return new TktbDateTimePicker(p); }, true},
    };
    enum State { Editable, ReadOnly, Disabled };
    for (const Kind &k : kinds) {
        for (State s : {Editable, ReadOnly, Disabled}) {
            QWidget form;
            form.resize(260, 60);
            QWidget *w = k.make(&form);
            w->setGeometry(10, 10, 200, 22);
            // The colour is assigned explicitly for each state; being read-only or disabled isn't
            // expected to choose it.
            const QColor want = s == Editable ? clWindow() : grey;
            // Set by name, which lets one loop handle three classes through plain QWidget
            // pointers.
            ASSERT_TRUE(setPublishedProperty(w, "Color", want)) << k.name;
            if (s == ReadOnly) {
                ASSERT_TRUE(setPublishedProperty(w, "ReadOnly", true)) << k.name;
            }
            if (s == Disabled)
                w->setEnabled(false);
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            const QImage shot = w->grab().toImage();
            // Most of the field shows the colour (text and frame are the rest).
            const QRect inner = QRect(QPoint(0, 0), w->size()).adjusted(3, 3, -3, -3);
            // At 200 by 22 the inner area is 194 by 16, or 3104 pixels, and more than 2069 must
            // have the colour. The rest is left for text and frame.
            EXPECT_GT(pixelsOf(shot, inner, want), inner.width() * inner.height() * 2 / 3) << k.name << " state " << s;
            if (k.dropDown) {
                // The button's place at the right end.
                const QRect button(w->width() - 22, 4, 18, w->height() - 8);
                // The rectangle covers 18 by 14 pixels, starting at x 178. When editable, fewer
                // than all 252 have the field colour because the button is drawn there; otherwise
                // all 252 must have it, so even a faint arrow fails.
                const int field = pixelsOf(shot, button, want);
                if (s == Editable)
                    EXPECT_LT(field, button.width() * button.height()) << k.name << ": the button is drawn";
                else
                    EXPECT_EQ(field, button.width() * button.height()) << k.name << " state " << s << ": no button";
            }
        }
    }
}

// The three single-line edits on their common base: the edit kind, the
// length limit typed against, read-only, and which changes raise Change
// and OnChange, each edit by its own rule.
TEST(LineEdits, ShareTheEditKindAndKeepTheirOwnChangeRules)
{
    struct Case {
        const char *name;
        // Returns the common base, so the steps below are the same code for the three classes.
        std::function<TCustomLineEdit *(QWidget *)> make;
        const char *typed;      // typed with MaxLength 4
        const char *kept;       // the text then
        bool changeOnSetText;   // Change follows SetText of the text itself
    };
    const Case cases[] = {
        {"TEdit", [](QWidget *p) { return new TEdit(p); }, "abcdef", "abcd", true},
        {"TKtEdit", [](QWidget *p) { return new TKtEdit(p); }, "abcdef", "abcd", true},
        // Counted by the edit's own rule while typing; Change follows the value.
        {"TCurrencyEdit", [](QWidget *p) { return new TCurrencyEdit(p); }, "123456", "1234", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget form;
        TCustomLineEdit *e = c.make(&form);
        ASSERT_TRUE(activate(form));
        TCustomEdit *kind = asCustomEdit(e);
        // The conversion helper must lead to the very base object that the static cast gives.
        ASSERT_EQ(kind, static_cast<TCustomEdit *>(e));
        // The name comes from the class's own Q_OBJECT declaration; a class without one would
        // report that of its base.
        EXPECT_STREQ(e->metaObject()->className(), (QByteArray("kt::") + c.name).constData());

        kind->SetMaxLength(-3);
        // A negative limit is stored as 0.
        EXPECT_EQ(kind->MaxLength(), 0);
        kind->SetMaxLength(4);
        EXPECT_EQ(kind->MaxLength(), 4);
        e->SetColor(QColor(255, 255, 204));
        EXPECT_EQ(e->Color(), QColor(255, 255, 204));

        int userChanges = 0;
        e->OnChange = [&](QObject *sender) {
            EXPECT_EQ(sender, e);
            ++userChanges;
        };
        // Counts the Change signal separately from OnChange, as the two follow different rules
        // once the program sets the text.
        QSignalSpy changes(e, &TCustomLineEdit::Change);
        e->setFocus();
        QTest::keyClicks(e, c.typed);
        EXPECT_EQ(kind->Text(), QString::fromLatin1(c.kept));
        // Return completes the entry before the counts are read. They need only be above zero, so
        // an edit may report on each key or when the value is committed.
        QTest::keyClick(e, Qt::Key_Return);
        EXPECT_GT(userChanges, 0);
        EXPECT_GT(changes.count(), 0);

        // The program's changes raise no OnChange.
        userChanges = 0;
        changes.clear();
        // Focus is dropped after the counters are cleared, so leaving the field must not raise
        // OnChange either.
        e->clearFocus();
        kind->SetText(QStringLiteral("77"));
        EXPECT_EQ(userChanges, 0);
        // For the currency edit nothing is demanded of the signal here, neither that it comes nor
        // that it stays away.
        if (c.changeOnSetText) {
            EXPECT_GT(changes.count(), 0);
        }

        // Read-only keeps the value and takes no typing.
        kind->SetReadOnly(true);
        EXPECT_TRUE(kind->ReadOnly());
        e->setFocus();
        // Read back instead of assuming "77", so the test doesn't depend on how an edit formats
        // its value.
        const QString before = kind->Text();
        QTest::keyClicks(e, "9");
        EXPECT_EQ(kind->Text(), before);
        EXPECT_EQ(userChanges, 0);
    }
}
