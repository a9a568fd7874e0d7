// The filter dialog driven headless through the frame's find action: its
// rows, the "新增筛选项" button up to ten rows, a row switched to a number
// and to a date field, and the find action's enabling.
#include "test_filter_support.h"

#include "shell/HostBridge.h"

#include <gtest/gtest.h>

using namespace kt;
using namespace kt::test;

namespace {

// Looks at the modal filter dialog from inside a callback, because the dialog is open only while
// runFind runs. A test builds Shown, which loads the records and then shows the frame; runFind
// hands the open dialog to the lambda, and the checks after the call see the frame with the dialog
// closed. Passing false as the last argument leaves by Cancel, so the records stay as loaded. The
// enabling test builds its own VenueList instead, since it has to start with nothing loaded.
struct Shown {
    VenueList frame;
    Shown()
    {
        frame.resize(700, 300);
        frame.RefreshData();
        frame.show();
        // The ASSERT_ macros return from the function and cannot be used in a constructor, so a
        // window that does not appear is recorded as a failure and the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }
};

}  // namespace

// The controls of all ten rows exist from the start and are merely hidden, so each row can be
// checked by name while RowCount is still 1.
TEST(FilterDialog, StartsWithOneRowOfFieldsOperatorsAndTextEdit)
{
    Shown s;
    const bool shown = runFind(s.frame, [&](TSelectForm *dlg) {
        EXPECT_EQ(dlg->Caption(), QStringLiteral("筛选条件设置"));
        EXPECT_FALSE(dlg->PanelHead->isVisible());
        EXPECT_EQ(dlg->RowCount(), 1);
        EXPECT_EQ(dlg->height(), 150);
        EXPECT_EQ(dlg->BBtnOK->Left(), 186);
        EXPECT_EQ(dlg->BBtnCancel->Left(), 290);
        EXPECT_EQ(dlg->ToolButton1->Caption(), QStringLiteral("新增筛选项"));
        EXPECT_EQ(dlg->ToolButton1->geometry(), QRect(302, 5, 75, 25));
        // Every row's five controls, found by name, in place; only row 1's
        // field box, operator box and text edit are shown.
        for (int n = 1; n <= 10; ++n) {
            SCOPED_TRACE(testing::Message() << "row " << n);
            // Rows stand 30 pixels apart starting at 40: row 1 at 40, row 5 at 160, row 10 at 310.
            const int top = 40 + 30 * (n - 1);
            auto *zd = dlg->findChild<TktComboBoxValue *>(QStringLiteral("zd%1").arg(n));
            auto *tj = dlg->findChild<TktComboBoxValue *>(QStringLiteral("tj%1").arg(n));
            auto *edit = dlg->findChild<TEdit *>(QStringLiteral("Edit%1").arg(n));
            auto *cedit = dlg->findChild<TCurrencyEdit *>(QStringLiteral("cEdit%1").arg(n));
            auto *dedit = dlg->findChild<TktbDateTimePicker *>(QStringLiteral("dEdit%1").arg(n));
            // The pointers are used right below, so a missing control has to stop here. The macro
            // returns from the lambda only; the checks after runFind still run.
            ASSERT_TRUE(zd && tj && edit && cedit && dedit);
            EXPECT_EQ(zd->geometry(), QRect(22, top, 114, 20));
            EXPECT_EQ(tj->geometry(), QRect(150, top, 73, 20));
            // The text edit of row 5 is one pixel narrower than those of the other rows.
            EXPECT_EQ(edit->geometry(), QRect(237, top, n == 5 ? 128 : 129, 21));
            EXPECT_EQ(cedit->geometry(), QRect(237, top, 129, 20));
            EXPECT_EQ(dedit->geometry(), QRect(237, top, 129, 20));
            EXPECT_EQ(cedit->DisplayFormat(), QStringLiteral(",0.00;-,0.00"));
            EXPECT_TRUE(cedit->FormatOnEditing());
            EXPECT_EQ(cedit->MaxLength(), 21);
            EXPECT_EQ(zd->DropDownCount(), 16);
            EXPECT_EQ(zd->ItemHeight(), 12);
            EXPECT_EQ(zd->isVisible(), n == 1);
            EXPECT_EQ(tj->isVisible(), n == 1);
            EXPECT_EQ(edit->isVisible(), n == 1);
            EXPECT_FALSE(cedit->isVisible());
            EXPECT_FALSE(dedit->isVisible());
            // The grid's six data columns, titles shown, field names as values.
            ASSERT_EQ(zd->Count(), 6);
            EXPECT_EQ(zd->itemText(2), QStringLiteral("销售商清算点"));
            EXPECT_EQ(zd->Values().at(2), QStringLiteral("L_SCLB"));
            EXPECT_EQ(zd->ItemIndex(), 0);
        }
        // Row 1 is set up for the first field, a text field.
        EXPECT_EQ(dlg->OperatorBox(1)->Items(),
                  (QStringList{QString(), QStringLiteral("等于"), QStringLiteral("不等于"), QStringLiteral("开头是"),
                               QStringLiteral("结尾是"), QStringLiteral("包含"), QStringLiteral("不包含")}));
        // Codes pair with the captions by position: the empty caption has 99, 等于 has 0, 不包含 has 5.
        // These codes are what MatchCondition takes.
        EXPECT_EQ(dlg->OperatorBox(1)->Values(),
                  (QStringList{QStringLiteral("99"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                               QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}));
        // A fresh row stands on 等于, which is item 1 of the box; item 0 is the empty operator.
        EXPECT_EQ(dlg->OperatorBox(1)->Value(), QStringLiteral("0"));
        EXPECT_EQ(dlg->FieldTypes(), (QStringList{QStringLiteral("string"), QStringLiteral("string"),
                                                  QStringLiteral("string"), QStringLiteral("date"),
                                                  QStringLiteral("number"), QStringLiteral("string")}));
    }, false);
    EXPECT_TRUE(shown);
    EXPECT_EQ(s.frame.data.RecordCount(), 6) << "Cancel leaves the records";
}

// One row gives 150 pixels and each click adds 30, so nine clicks end at 150 + 270 = 420 with ten
// rows.
TEST(FilterDialog, NineClicksShowTenRowsThenTheButtonIsDisabledAt420)
{
    Shown s;
    runFind(s.frame, [&](TSelectForm *dlg) {
        int top = dlg->y();
        for (int click = 1; click <= 9; ++click) {
            SCOPED_TRACE(testing::Message() << "click " << click);
            ASSERT_TRUE(dlg->ToolButton1->isEnabled());
            QTest::mouseClick(dlg->ToolButton1, Qt::LeftButton);
            // The dialog opens with one row, so click 1 brings up row 2 and click 9 brings up row
            // 10.
            const int n = click + 1;
            EXPECT_EQ(dlg->RowCount(), n);
            EXPECT_EQ(dlg->height(), 150 + 30 * click);
            // A row adds 30 pixels of height, so the centre stays put when the top edge rises by
            // half of that. The top is read again after each click, which checks every step on its
            // own.
            EXPECT_EQ(dlg->y(), top - 15) << "grows by one row and stays centred";
            top = dlg->y();
            EXPECT_TRUE(dlg->FieldBox(n)->isVisible());
            EXPECT_TRUE(dlg->OperatorBox(n)->isVisible());
            EXPECT_TRUE(dlg->TextEdit(n)->isVisible());
            EXPECT_EQ(dlg->OperatorBox(n)->Value(), QStringLiteral("0"));
            // The newest row lies inside the dialog's middle panel.
            EXPECT_LE(dlg->TextEdit(n)->geometry().bottom(), dlg->PanelMiddle->height());
        }
        EXPECT_FALSE(dlg->ToolButton1->isEnabled());
        EXPECT_EQ(dlg->height(), 420);
        // A disabled Qt widget ignores mouse clicks, so the eleventh row is never asked for and
        // both count and height stay.
        QTest::mouseClick(dlg->ToolButton1, Qt::LeftButton);
        EXPECT_EQ(dlg->RowCount(), 10);
        EXPECT_EQ(dlg->height(), 420);
    }, false);
}

// Row 2 goes from text to number to date and back to text. Every switch replaces the operator list
// and swaps the visible edit, while the hidden edits keep their contents. Row 1 is left alone as
// the control.
TEST(FilterDialog, RowSwitchesToNumberAndDateFieldsKeepingWhatWasTyped)
{
    Shown s;
    runFind(s.frame, [&](TSelectForm *dlg) {
        QTest::mouseClick(dlg->ToolButton1, Qt::LeftButton);
        typeInto(dlg->TextEdit(2), QStringLiteral("abc"));

        // itemOf turns a field name into its position in the field box, which is what pickItem
        // expects.
        pickItem(dlg->FieldBox(2), s.frame.itemOf(QStringLiteral("EN_JE")));
        EXPECT_EQ(dlg->RowFieldType(2), QStringLiteral("number"));
        EXPECT_EQ(dlg->OperatorBox(2)->Items(), (QStringList{QString(), QStringLiteral("等于"), QStringLiteral("不等于"),
                                                             QStringLiteral("大于"), QStringLiteral("小于")}));
        // Numbers share 99, 0 and 1 with text rows but use 6 and 7 for greater and less, so an
        // item position means a different operator in each list: item 3 is code 6 here and code 2
        // in a text row.
        EXPECT_EQ(dlg->OperatorBox(2)->Values(), (QStringList{QStringLiteral("99"), QStringLiteral("0"),
                                                              QStringLiteral("1"), QStringLiteral("6"),
                                                              QStringLiteral("7")}));
        EXPECT_EQ(dlg->OperatorBox(2)->ItemIndex(), 1);
        EXPECT_FALSE(dlg->TextEdit(2)->isVisible());
        EXPECT_TRUE(dlg->NumberEdit(2)->isVisible());
        EXPECT_FALSE(dlg->DatePicker(2)->isVisible());
        // The number edit groups thousands while the user types.
        typeInto(dlg->NumberEdit(2), QStringLiteral("1234567.5"));
        EXPECT_EQ(dlg->NumberEdit(2)->text(), QStringLiteral("1,234,567.5"));
        // The grouping commas belong to the shown text only; Value still gives the plain number.
        EXPECT_DOUBLE_EQ(dlg->NumberEdit(2)->Value(), 1234567.5);

        pickItem(dlg->FieldBox(2), s.frame.itemOf(QStringLiteral("D_RQ")));
        EXPECT_EQ(dlg->RowFieldType(2), QStringLiteral("date"));
        EXPECT_EQ(dlg->OperatorBox(2)->Count(), 5);
        EXPECT_EQ(dlg->OperatorBox(2)->Value(), QStringLiteral("0"));
        EXPECT_FALSE(dlg->TextEdit(2)->isVisible());
        EXPECT_FALSE(dlg->NumberEdit(2)->isVisible());
        TktbDateTimePicker *d = dlg->DatePicker(2);
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(d->ShowCheckbox());
        EXPECT_TRUE(d->Checked());
        // A picker that was not touched starts ticked on the account date, so the row compares
        // against a real date unless the user unticks it.
        EXPECT_DOUBLE_EQ(d->DateTime(), GetAccountDate());

        // The venue column shows codes through a value list: a text row.
        pickItem(dlg->FieldBox(2), s.frame.itemOf(QStringLiteral("L_SCLB")));
        EXPECT_EQ(dlg->RowFieldType(2), QStringLiteral("string"));
        EXPECT_EQ(dlg->OperatorBox(2)->Count(), 7);
        EXPECT_TRUE(dlg->TextEdit(2)->isVisible());
        EXPECT_FALSE(dlg->DatePicker(2)->isVisible());
        // Both edits were hidden in between, so this shows that a switch changes visibility and
        // does not clear what was entered.
        EXPECT_EQ(dlg->TextEdit(2)->Text(), QStringLiteral("abc"));
        EXPECT_DOUBLE_EQ(dlg->NumberEdit(2)->Value(), 1234567.5);
        // Row 1 was not touched.
        EXPECT_EQ(dlg->RowFieldType(1), QStringLiteral("string"));
        EXPECT_TRUE(dlg->TextEdit(1)->isVisible());
    }, false);
}

// The action needs two things at once, records in the data set and FindEnabled; each is taken away
// in turn while the other holds. Update is called before every look at Enabled so that the state
// read belongs to the current data.
TEST(FilterDialog, FindActionFollowsDataAndFindEnabled)
{
    VenueList frame;
    frame.resize(700, 300);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_TRUE(frame.FindEnabled());
    EXPECT_EQ(frame.acFind->Caption(), QStringLiteral("查找"));
    // Not loaded yet: disabled, and executing it shows nothing.
    frame.acFind->Update();
    EXPECT_FALSE(frame.acFind->Enabled());
    // A null callback is enough here, as only the return value counts: false means that no dialog
    // came up.
    EXPECT_FALSE(runFind(frame, nullptr));

    frame.RefreshData();
    frame.acFind->Update();
    EXPECT_TRUE(frame.acFind->Enabled());
    // Ctrl+F on the grid opens the dialog.
    bool shown = false;
    {
        // The runner answers the modal form with mrCancel, without which the key press below would
        // wait on the open dialog. The cast tells the filter dialog from any other form.
        ScopedModalRunner runner([&](TBaseDialogForm *form) {
            shown = qobject_cast<TSelectForm *>(form) != nullptr;
            return int(mrCancel);
        });
        frame.DBGridEh1->setFocus();
        QTest::keyClick(frame.DBGridEh1, Qt::Key_F, Qt::ControlModifier);
    }
    EXPECT_TRUE(shown);

    // The records are still loaded, so the switch alone must turn the action off.
    frame.SetFindEnabled(false);
    EXPECT_FALSE(frame.FindEnabled());
    frame.acFind->Update();
    EXPECT_FALSE(frame.acFind->Enabled());
    EXPECT_FALSE(runFind(frame, nullptr));
    frame.SetFindEnabled(true);
    EXPECT_TRUE(frame.FindEnabled());
    EXPECT_TRUE(runFind(frame, nullptr, false));

    // An empty list offers no filter either.
    frame.rows.clear();
    // Clearing rows changes only the source; the data set becomes empty with this reload.
    frame.RefreshData();
    frame.acFind->Update();
    EXPECT_FALSE(frame.acFind->Enabled());
    EXPECT_FALSE(runFind(frame, nullptr));
}
