// Actions, action lists, pop-up menus and the window's shortcut lookup,
// driven headless.
#include "platform/vcl/Actions.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kt;

// A code is the key's number plus modifier bits: Ctrl+F is 16384 + 70 = 16454. Return and the
// keypad's Enter share 13, so the code cannot tell them apart.
TEST(Actions, ShortCutCodesAreTheClassLibrarys)
{
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers mods;
        TShortCut code;
    };
    const Case cases[] = {
        {Qt::Key_Insert, {}, 45}, {Qt::Key_Delete, {}, 46},          {Qt::Key_Return, {}, 13},
        {Qt::Key_Enter, {}, 13},  {Qt::Key_F2, {}, 113},             {Qt::Key_F5, {}, 116},
        {Qt::Key_F, Qt::ControlModifier, 16454}, {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, 'C' | scCtrl | scShift},
    };
    for (const Case &c : cases) {
        QKeyEvent ev(QEvent::KeyPress, c.qtKey, c.mods);
        EXPECT_EQ(shortCutFromKeyEvent(&ev), c.code) << c.qtKey;
    }
    // A modifier pressed alone is no shortcut yet and gives 0.
    QKeyEvent shiftOnly(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(shortCutFromKeyEvent(&shiftOnly), 0);
    EXPECT_EQ(keySequenceFromShortCut(16454), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(ShortCutToText(116), QStringLiteral("F5"));
}

// An action can be disabled for two reasons that must be kept apart: it has no execute handler, or
// its owner switched it off. Only the first is lifted by setting a handler.
TEST(Actions, MissingExecuteHandlerDisablesTheAction)
{
    TActionList list;
    auto *acAdd = new TAction(&list);
    acAdd->setObjectName(QStringLiteral("acAdd"));
    acAdd->SetCaption(QStringLiteral("新建"));
    EXPECT_EQ(acAdd->ActionList(), &list);
    EXPECT_EQ(list.FindAction(QStringLiteral("acAdd")), acAdd);
    EXPECT_TRUE(acAdd->Enabled());
    // The rule is applied by an update, not on creation, which is why the action was still enabled
    // one line earlier.
    list.UpdateActions();
    EXPECT_FALSE(acAdd->Enabled());
    EXPECT_FALSE(acAdd->Execute());

    int runs = 0;
    acAdd->SetOnExecute([&](QObject *sender) {
        EXPECT_EQ(sender, acAdd);
        ++runs;
    });
    // Setting the handler enables the action at once, without another update.
    EXPECT_TRUE(acAdd->Enabled());
    EXPECT_TRUE(acAdd->Execute());
    acAdd->trigger();  // a click on a tool button or Qt menu entry
    // Execute and Qt's trigger lead to the same handler, one run each.
    EXPECT_EQ(runs, 2);

    // Disabled by its owner: a handler does not enable it again.
    acAdd->SetEnabled(false);
    acAdd->SetOnExecute([&](QObject *) { ++runs; });
    runIdleUpdates();
    EXPECT_FALSE(acAdd->Enabled());
    EXPECT_FALSE(acAdd->Execute());
    EXPECT_EQ(runs, 2);

    // Hiding does not disable: Enabled and Visible are independent, and a
    // hidden action still runs when asked.
    acAdd->SetEnabled(true);
    acAdd->SetVisible(false);
    EXPECT_TRUE(acAdd->Enabled());
    EXPECT_TRUE(acAdd->Execute());
    EXPECT_EQ(runs, 3);
    acAdd->SetVisible(true);
    EXPECT_TRUE(acAdd->Enabled());
    // Qt's own flag must agree with Enabled once the action is visible again, since Qt's widgets
    // go by isEnabled.
    EXPECT_TRUE(acAdd->isEnabled());

    // Without the rule the action stays as it is.
    TAction loose;
    loose.SetDisableIfNoHandler(false);
    runIdleUpdates();
    EXPECT_TRUE(loose.Enabled());
}

// The update handler copies haveRecords into Enabled, so each check shows whether the handler has
// run since the variable last changed.
TEST(Actions, UpdateHandlerRunsWhenIdle)
{
    TActionList list;
    auto *acOpen = new TAction(&list);
    bool haveRecords = false;
    int updates = 0;
    // An empty handler is enough to keep the missing-handler rule from disabling the action and
    // blurring the result.
    acOpen->SetOnExecute([](QObject *) {});
    acOpen->SetOnUpdate([&](QObject *sender) {
        ++updates;
        static_cast<TAction *>(sender)->SetEnabled(haveRecords);
    });
    runIdleUpdates();
    EXPECT_FALSE(acOpen->Enabled());
    haveRecords = true;
    list.UpdateActions();
    EXPECT_TRUE(acOpen->Enabled());

    // Through the event loop: input schedules one idle step.
    haveRecords = false;
    // The handler has run before, so only the difference counts. Two keys are sent before events
    // are processed, and they must share one idle step: before + 1, not before + 2.
    const int before = updates;
    QWidget w;
    QTest::keyClick(&w, Qt::Key_A);
    QTest::keyClick(&w, Qt::Key_B);
    QCoreApplication::processEvents();
    EXPECT_EQ(updates, before + 1);
    EXPECT_FALSE(acOpen->Enabled());

    // Execute runs the update first: a disabled result stops it.
    int runs = 0;
    acOpen->SetOnExecute([&](QObject *) { ++runs; });
    // haveRecords is still false here, so the update disables the action and runs stays 0; after
    // the switch to true the next call brings it to 1.
    EXPECT_FALSE(acOpen->Execute());
    haveRecords = true;
    EXPECT_TRUE(acOpen->Execute());
    EXPECT_EQ(runs, 1);
}

// setProperty with an undeclared name would quietly create a dynamic property, so the names are
// first looked up in the meta-object. The values are then read back through the typed getter and
// QAction's text.
TEST(Actions, PropertiesArePublishedByName)
{
    TAction a;
    for (const char *name : {"Caption", "ImageIndex", "Hint", "ShortCut", "Enabled", "Visible", "Tag"})
        EXPECT_GE(a.metaObject()->indexOfProperty(name), 0) << name;
    a.setProperty("ShortCut", 116);
    a.setProperty("Caption", QStringLiteral("刷新"));
    EXPECT_EQ(a.ShortCut(), 116);
    EXPECT_EQ(a.text(), QStringLiteral("刷新"));
}

namespace {

// A frame with its own action list holding one action per key.
struct KeyFrame {
    // The list is created under the frame and the actions under the list, so these pointers dangle
    // once the frame is deleted.
    TFrame *frame;
    TActionList *list;
    TAction *acAdd;
    TAction *acRefresh;
    QLineEdit *edit;
    QStringList *log;

    // The handlers capture this, so a KeyFrame must stay at its address while its actions can
    // fire; a copy would leave them pointing at the first object. The name is captured by value,
    // and the log must outlive the key presses.
    KeyFrame(QWidget *form, const QString &name, QStringList *log_) : log(log_)
    {
        frame = new TFrame(form);
        frame->setObjectName(name);
        list = new TActionList(frame);
        list->setObjectName(QStringLiteral("ActionList1"));
        acAdd = new TAction(list);
        // 45 is Insert and 116 below is F5. Both frames use the same keys, so the log tells which
        // list answered.
        acAdd->SetShortCut(45);
        acAdd->SetOnExecute([this, name](QObject *) { log->append(name + QStringLiteral(":add")); });
        acRefresh = new TAction(list);
        acRefresh->SetShortCut(116);
        acRefresh->SetOnExecute([this, name](QObject *) { log->append(name + QStringLiteral(":refresh")); });
        edit = new QLineEdit(frame);
    }
};

}  // namespace

// Keys are offered to the window's action lists in order, whichever frame has the focus. The first
// list with an enabled action for the key takes it, so reordering the lists changes who answers.
TEST(Forms, ShortcutsGoToTheActionListsInTheirOrder)
{
    TForm form;
    QStringList log;
    KeyFrame a(&form, QStringLiteral("A"), &log);
    KeyFrame b(&form, QStringLiteral("B"), &log);
    TFormActionLists *lists = form.ActionLists();
    ASSERT_EQ(lists->Count(), 2);
    EXPECT_EQ(lists->Items(0), a.list);

    // A key pressed anywhere in the window: the first list answers.
    QTest::keyClick(b.edit, Qt::Key_Insert);
    EXPECT_EQ(log, QStringList{QStringLiteral("A:add")});

    // Bringing B to the front the way a list frame does.
    lists->Move(lists->IndexOf(b.list), 0);
    QTest::keyClick(a.edit, Qt::Key_F5);
    QTest::keyClick(&form, Qt::Key_Insert);
    EXPECT_EQ(log, (QStringList{QStringLiteral("A:add"), QStringLiteral("B:refresh"), QStringLiteral("B:add")}));

    // A disabled action lets the key go on to the next list.
    b.acAdd->SetEnabled(false);
    // IsShortCut is more than a question: it runs the action it finds, so the log grows. B's
    // action is disabled, so A's runs.
    EXPECT_TRUE(form.IsShortCut(45));
    EXPECT_EQ(log.last(), QStringLiteral("A:add"));
    a.acAdd->SetEnabled(false);
    // With both actions disabled nobody takes the key, and the result says so.
    EXPECT_FALSE(form.IsShortCut(45));

    // Keys nobody has reach the widget.
    log.clear();
    QTest::keyClicks(a.edit, QStringLiteral("xy"));
    EXPECT_EQ(a.edit->text(), QStringLiteral("xy"));
    EXPECT_TRUE(log.isEmpty());

    // A list that goes with its frame drops out.
    delete b.frame;
    // The list leaves the form's collection by itself when its frame is deleted; a stale entry
    // here would be used by the next key press.
    EXPECT_EQ(lists->Count(), 1);
    QTest::keyClick(a.edit, Qt::Key_F5);
    EXPECT_EQ(log, QStringList{QStringLiteral("A:refresh")});
}

TEST(Forms, FrameSetZOrderRaisesAndDocksByAlign)
{
    TForm form;
    form.resize(300, 200);
    auto *back = new TFrame(&form);
    auto *front = new TFrame(&form);
    // Qt keeps sibling widgets in stacking order, the last child on top. back was created first,
    // so it comes after front only if the call raised it.
    back->SetZOrder(true);
    EXPECT_EQ(form.children().indexOf(back) > form.children().indexOf(front), true);
    front->BringToFront();
    const QObjectList kids = form.children();
    EXPECT_GT(kids.indexOf(front), kids.indexOf(back));

    front->SetAlign(alClient);
    form.show();
    // A size other than the first 300 x 200 shows that the frame follows a later resize; the check
    // waits until the pending events are processed.
    form.resize(320, 210);
    QApplication::processEvents();
    EXPECT_EQ(front->geometry(), form.rect());
}

// The cursor is put back by the destructor, so an exception thrown while waiting restores it as
// well.
TEST(Forms, HourGlassIsShownAndPutBack)
{
    EXPECT_EQ(Screen()->Cursor(), crDefault);
    try {
        THourGlass wait;
        EXPECT_EQ(Screen()->Cursor(), crHourGlass);
        // Must be fatal: the next line dereferences the pointer.
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        throw std::runtime_error("load failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(Screen()->Cursor(), crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Nested: the inner one puts back the hourglass.
    {
        THourGlass outer;
        { THourGlass inner; }
        // The inner object restores the cursor it found, which was already the hourglass, not the
        // default.
        EXPECT_EQ(Screen()->Cursor(), crHourGlass);
    }
    // Qt stacks override cursors, so one restore too few in the nested case would leave a cursor
    // behind here.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// An item takes each property from its action until it is given its own value, and this is decided
// property by property: NacUndo keeps its own caption but still follows the action's enabled and
// visible state.
TEST(Menus, ItemsFollowTheirActionUnlessGivenTheirOwn)
{
    QWidget owner;
    TActionList list(&owner);
    auto *acUndo = new TAction(&list);
    acUndo->SetCaption(QStringLiteral("撤销"));
    acUndo->SetImageIndex(0);
    acUndo->SetEnabled(false);
    acUndo->SetVisible(false);
    int runs = 0;
    acUndo->SetOnExecute([&](QObject *) { ++runs; });
    auto *acEdit = new TAction(&list);
    acEdit->SetCaption(QStringLiteral("编辑"));
    acEdit->SetImageIndex(8);
    acEdit->SetOnExecute([&](QObject *) { runs += 10; });

    TPopupMenu menu(&owner);
    auto *NacEdit = new TMenuItem(&owner);
    NacEdit->SetAction(acEdit);
    // 113 is F2. The item's own shortcut must not be written back to the action, whose code stays
    // 0.
    NacEdit->SetShortCut(113);
    auto *NacUndo = new TMenuItem(&owner);
    NacUndo->SetAction(acUndo);
    NacUndo->SetCaption(QStringLiteral("撤回"));
    auto *sep = new TMenuItem(&owner);
    sep->SetCaption(QStringLiteral("-"));
    menu.Items()->Add(NacEdit);
    menu.Items()->Add(sep);
    menu.Items()->Add(NacUndo);

    EXPECT_EQ(NacEdit->Caption(), QStringLiteral("编辑"));
    EXPECT_EQ(NacEdit->ImageIndex(), 8);
    EXPECT_EQ(NacEdit->ShortCut(), 113);
    EXPECT_EQ(acEdit->ShortCut(), 0);
    EXPECT_EQ(NacUndo->Caption(), QStringLiteral("撤回"));
    EXPECT_EQ(acUndo->Caption(), QStringLiteral("撤销"));
    EXPECT_FALSE(NacUndo->Enabled());
    EXPECT_FALSE(NacUndo->Visible());
    EXPECT_TRUE(sep->IsLine());
    EXPECT_TRUE(sep->isSeparator());
    // The items are Qt actions themselves, so the menu lists them directly and in the order they
    // were added.
    EXPECT_EQ(menu.actions(), (QList<QAction *>{NacEdit, sep, NacUndo}));

    // Changes made after linking must arrive too, except for the caption that NacUndo has of its
    // own.
    acUndo->SetEnabled(true);
    acUndo->SetVisible(true);
    acUndo->SetCaption(QStringLiteral("撤销2"));
    EXPECT_TRUE(NacUndo->Enabled());
    EXPECT_TRUE(NacUndo->Visible());
    EXPECT_EQ(NacUndo->Caption(), QStringLiteral("撤回"));
    acEdit->SetCaption(QStringLiteral("修改"));
    EXPECT_EQ(NacEdit->Caption(), QStringLiteral("修改"));

    NacUndo->Click();
    NacEdit->trigger();
    // The handlers add 1 for undo and 10 for edit, so 11 means each ran exactly once.
    EXPECT_EQ(runs, 11);

    // The item's shortcut works through the menu of the focused control.
    owner.setProperty("PopupMenu", QVariant::fromValue<QObject *>(&menu));
    EXPECT_EQ(popupMenuOf(&owner), &menu);
    QTest::keyClick(&owner, Qt::Key_F2);
    // F2 is known only to the item, not to its action, yet it runs the action's handler: 11 + 10.
    EXPECT_EQ(runs, 21);
}

TEST(Menus, DefaultItemFindAndCheckMarks)
{
    TPopupMenu menu;
    auto add = [&](const QString &caption) {
        auto *item = new TMenuItem(&menu);
        item->SetCaption(caption);
        menu.Items()->Add(item);
        return item;
    };
    TMenuItem *open = add(QStringLiteral("查看"));
    TMenuItem *edit = add(QStringLiteral("&Edit"));
    open->SetDefault(true);
    EXPECT_EQ(menu.Items()->DefaultItem(), open);
    EXPECT_EQ(menu.defaultAction(), open);
    // A menu has one default item, so marking the second clears the first, and Qt's defaultAction
    // follows.
    edit->SetDefault(true);
    EXPECT_FALSE(open->Default());
    EXPECT_EQ(menu.Items()->DefaultItem(), edit);
    EXPECT_EQ(menu.defaultAction(), edit);

    // The search ignores both case and the & that marks the access key, so "edit" finds "&Edit".
    EXPECT_EQ(menu.Items()->Find(QStringLiteral("edit")), edit);
    EXPECT_EQ(menu.Items()->Find(QStringLiteral("nothing")), nullptr);

    // A submenu with a checked item; clicking does not toggle the mark.
    TMenuItem *show = add(QStringLiteral("显示"));
    auto *col = new TMenuItem(&menu);
    col->SetCaption(QStringLiteral("名称"));
    col->SetTag(3);
    show->Add(col);
    col->SetChecked(true);
    bool checkedAtClick = false;
    // Qt flips a checkable action's mark before it emits triggered, so the mark is checked inside
    // the handler as well as afterwards.
    col->SetOnClick([&](QObject *sender) { checkedAtClick = static_cast<TMenuItem *>(sender)->Checked(); });
    col->trigger();
    EXPECT_TRUE(checkedAtClick);
    EXPECT_TRUE(col->Checked());
    // The item sits in a submenu, yet the answer is the pop-up menu at the top.
    EXPECT_EQ(col->GetParentMenu(), &menu);
    EXPECT_EQ(show->menu(), show->subMenu());
    EXPECT_EQ(col->MenuIndex(), 0);

    // Moving and removing items.
    show->SetMenuIndex(0);
    EXPECT_EQ(menu.Items()->Items(0), show);
    EXPECT_EQ(menu.actions().first(), show);
    delete edit;
    EXPECT_EQ(menu.Items()->Count(), 2);
    // The deleted item was the default one. No other item takes its place, and no dangling pointer
    // may remain.
    EXPECT_EQ(menu.Items()->DefaultItem(), nullptr);
    menu.Items()->Delete(0);  // the submenu goes with its item
    EXPECT_EQ(menu.Items()->Count(), 1);
}

// The popup handler must come before the actions' update: it sets allowed, which the update
// handler copies into Enabled. In the opposite order the item would open disabled.
TEST(Menus, OnPopupRunsBeforeTheMenuShows)
{
    TPopupMenu menu;
    TActionList list;
    auto *acDel = new TAction(&list);
    bool allowed = false;
    acDel->SetOnExecute([](QObject *) {});
    acDel->SetOnUpdate([&](QObject *s) { static_cast<TAction *>(s)->SetEnabled(allowed); });
    auto *NacDel = new TMenuItem(&menu);
    NacDel->SetAction(acDel);
    menu.Items()->Add(NacDel);
    QStringList order;
    menu.SetOnPopup([&](QObject *sender) {
        EXPECT_EQ(sender, &menu);
        order << QStringLiteral("popup");
        allowed = true;
    });
    QWidget anchor;
    menu.SetPopupComponent(&anchor);
    // The call returns while the menu is still open, so the test can inspect it and close it
    // itself.
    menu.Popup(10, 10);
    EXPECT_EQ(order, QStringList{QStringLiteral("popup")});
    // The bound action was brought up to date for the menu.
    EXPECT_TRUE(NacDel->Enabled());
    // The component set by the caller is still there after opening, so handlers can ask what the
    // menu was opened for.
    EXPECT_EQ(menu.PopupComponent(), &anchor);
    menu.close();
    // Opening it the Qt way runs the handler too.
    menu.popup(QPoint(5, 5));
    EXPECT_EQ(order.size(), 2);
    menu.close();
}
