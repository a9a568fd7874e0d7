// The frame's commands: handlers answering true and false, the update
// handler, the double click running the menu's default command, OnOpenNode,
// closing, and two frames on one form sharing the shortcuts.
#include "ListFrameTestSupport.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kt;
using namespace kt::test;

namespace {

// Runs the frame's commands through the menu, the keyboard, double clicks and direct calls, and
// checks what reaches the handlers and whether the list is reloaded. Most tests start from a
// Loaded, whose owner serves eight rows and counts the reloads, so that count and the data set's
// current record show the effect of a command. A handler's answer decides on the reload: true from
// edit, delete, add or a review command reloads the list, while opening leaves it alone. The later
// tests cover enabling, the default menu item, closing, shortcuts shared by two frames and a
// handler that throws.
struct Loaded {
    // Declared before the frame and so destroyed after it, because the frame's refresh handler
    // keeps a pointer to this owner.
    Owner owner;
    TBaseListFrame frame;
    Loaded()
    {
        owner.rows = eightRows();
        owner.attach(frame);
        // This is the first reload, so refreshes stands at 1 when a test begins, and 2 means one
        // command has reloaded the list.
        frame.RefreshData();
    }
};

// Opens the grid's pop-up menu over a data cell, as a right click does,
// and clicks the entry of the menu item with that name.
void clickMenuItem(TBaseListFrame &f, const char *itemName)
{
    auto *g = f.findChild<TDBGridEh *>(QStringLiteral("DBGridEh1"));
    auto *menu = f.findChild<TPopupMenu *>(QStringLiteral("PopupMenu1"));
    auto *item = f.findChild<TMenuItem *>(QString::fromLatin1(itemName));
    // A failed assertion here leaves just this helper, not the calling test, so callers must still
    // check that their handler ran.
    ASSERT_TRUE(g && menu && item);
    // CellRect answers in the grid's coordinates, but the event goes to the viewport, so the point
    // has to be mapped.
    const QPoint p = g->viewport()->mapFrom(g, g->CellRect(1, 1).center());
    QContextMenuEvent ev(QContextMenuEvent::Mouse, p, g->viewport()->mapToGlobal(p));
    // sendEvent returns after the event has been handled, so the menu must already be open at the
    // next check.
    QApplication::sendEvent(g->viewport(), &ev);
    ASSERT_TRUE(menu->isVisible());
    // A hidden item has an empty rectangle; without the check below, the click would miss it and
    // the test would fail less clearly.
    const QRect r = menu->actionGeometry(item);
    ASSERT_FALSE(r.isEmpty()) << itemName << " is not shown";
    QTest::mouseMove(menu, r.center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, r.center());
    menu->close();
}

}  // namespace

TEST(ListFrameCommands, EditLikeCommandsReloadOnlyOnTrue)
{
    using Setter = void (TBaseListFrame::*)(TEditNodeEvent);
    struct Cmd {
        const char *name;
        // A pointer to the frame's setter lets one loop body serve the five commands, which share
        // a handler type.
        Setter set;
        const char *action;
        const char *item;
    } cmds[] = {
        {"edit", &TBaseListFrame::SetOnEditNode, "acEdit", "NacEdit"},
        {"delete", &TBaseListFrame::SetOnDelNode, "acDel", "NacDel"},
        {"verify", &TBaseListFrame::SetOnVerifyNode, "acVerify", "NacVerify"},
        {"undo", &TBaseListFrame::SetOnUndoNode, "acUndo", "NacUndo"},
        {"unverify", &TBaseListFrame::SetOnUnVerifyNode, "acUnVerify", "NacUnVerify"},
    };
    for (const Cmd &c : cmds) {
        for (bool answer : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << " answering " << answer);
            // A new list for each command and answer, so that the reload count starts at 1 again.
            Loaded l;
            l.frame.resize(600, 300);
            l.frame.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&l.frame));
            auto *action = l.frame.findChild<TAction *>(QString::fromLatin1(c.action));
            ASSERT_NE(action, nullptr);
            // The review commands are offered and enabled by their owner.
            action->SetVisible(true);
            action->SetEnabled(true);
            l.owner.ds.SetRecNo(3);
            QList<Variant> seen;
            (l.frame.*c.set)([&](const Variant &id) {
                seen << id;
                return answer;
            });
            clickMenuItem(l.frame, c.item);
            ASSERT_EQ(seen.size(), 1);
            // The menu was opened over record 1, yet the handler gets J03: a right click must not
            // move the current record.
            EXPECT_EQ(seen[0], nodeId(QStringLiteral("J03")));
            // One load from the setup, plus one more if the handler answered true.
            EXPECT_EQ(l.owner.refreshes, answer ? 2 : 1);
            EXPECT_EQ(currentId(l.owner.ds), QStringLiteral("J03"));
        }
    }
}

TEST(ListFrameCommands, EditKeepsTheMovedRecordAndDeleteKeepsTheRow)
{
    Loaded l;
    l.frame.SetOnEditNode([&](const Variant &id) {
        // The id holds the key values in the order of the look fields, so element 0 is VC_JGID.
        // Renaming the row to "Z" makes it sort behind N8.
        l.owner.rows[l.owner.indexOf(id.at(0).toString())].name = QStringLiteral("Z");
        return true;
    });
    l.owner.ds.SetRecNo(2);
    l.frame.acEdit->Execute();
    EXPECT_EQ(currentId(l.owner.ds), QStringLiteral("J02"));
    // J02 moved from record 2 to record 8, and the reload followed it by its key rather than by
    // its position.
    EXPECT_EQ(l.owner.ds.RecNo(), 8);

    l.frame.SetOnDelNode([&](const Variant &id) {
        l.owner.rows.removeAt(l.owner.indexOf(id.at(0).toString()));
        return true;
    });
    // The order is now J01, J03 to J08, J02, so record 5 is J06. Once it is deleted, J07 moves up
    // into record 5.
    l.owner.ds.SetRecNo(5);
    const QString fifth = currentId(l.owner.ds);
    l.frame.acDel->Execute();
    EXPECT_EQ(l.owner.ds.RecordCount(), 7);
    EXPECT_EQ(l.owner.ds.RecNo(), 5);
    EXPECT_NE(currentId(l.owner.ds), fifth);

    // Deleting the last of seven records leaves no record 7, so the position falls back to 6.
    l.owner.ds.SetRecNo(7);
    l.frame.acDel->Execute();
    EXPECT_EQ(l.owner.ds.RecordCount(), 6);
    EXPECT_EQ(l.owner.ds.RecNo(), 6);

    // Ends only if each run removes a row. The final pass covers deleting the sole remaining
    // record.
    while (l.owner.ds.RecordCount() > 0)
        l.frame.acDel->Execute();
    EXPECT_TRUE(l.owner.ds.IsEmpty());
}

TEST(ListFrameCommands, AddMakesTheNewRecordCurrent)
{
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        Loaded l;
        // Starts with a value that isn't Null, so the later isNull check also proves that the
        // handler was called.
        Variant arrived = Variant("not called");
        l.frame.SetOnAddNode([&](Variant &id) {
            arrived = id;
            l.owner.rows.append({QStringLiteral("J09"), 1, QStringLiteral("N0"), 0});  // sorts first
            // The handler hands the new record's key back through its parameter, and the reload
            // uses it to find the record. N0 sorts before N1, which makes it record 1.
            id = nodeId(QStringLiteral("J09"));
            return answer;
        });
        l.owner.ds.SetRecNo(6);
        l.frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&l.frame));
        QTest::keyClick(l.frame.findChild<TDBGridEh *>(QStringLiteral("DBGridEh1")), Qt::Key_Insert);
        EXPECT_TRUE(arrived.isNull());
        if (answer) {
            EXPECT_EQ(l.owner.refreshes, 2);
            EXPECT_EQ(currentId(l.owner.ds), QStringLiteral("J09"));
            EXPECT_EQ(l.owner.ds.RecNo(), 1);
        } else {
            EXPECT_EQ(l.owner.refreshes, 1);
            // The owner already has nine rows, but without a reload the data set still shows the
            // eight it was given.
            EXPECT_EQ(l.owner.ds.RecordCount(), 8);
        }
    }
}

TEST(ListFrameCommands, OpenNeverReloads)
{
    for (bool answer : {true, false}) {
        Loaded l;
        QList<Variant> seen;
        l.frame.SetOnOpenNode([&](const Variant &id) {
            seen << id;
            return answer;
        });
        l.owner.ds.SetRecNo(4);
        l.frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&l.frame));
        QTest::keyClick(l.frame.findChild<TDBGridEh *>(QStringLiteral("DBGridEh1")), Qt::Key_Return);
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen[0], nodeId(QStringLiteral("J04")));
        // Even the answer true leaves the count at the one load from the setup.
        EXPECT_EQ(l.owner.refreshes, 1);
    }
}

TEST(ListFrameCommands, NoEventOrNoRecordDoesNothing)
{
    Loaded l;
    // The handlers are called directly, past any enabling of the actions, so they must cope with
    // missing events themselves.
    l.frame.acEditExecute(nullptr);
    l.frame.acDelExecute(nullptr);
    l.frame.acAddExecute(nullptr);
    l.frame.acOpenExecute(nullptr);
    EXPECT_EQ(l.owner.refreshes, 1);

    // A record whose single key is empty has a Null NodeID.
    l.owner.rows = {{QString(), 1, QStringLiteral("N"), 0}};
    RecordsetPtr rs = makeRecordset(l.owner.rows);
    // setValue writes to the current record, so the recordset must be placed on its row first.
    rs->moveFirst();
    rs->setValue(0, Variant::null());
    l.frame.SetOnRefresh([&](TADODataSet *&d) { d->setRecordset(rs); });
    l.frame.SetLookField(QStringLiteral("VC_JGID"));
    l.frame.RefreshData();
    int calls = 0;
    // The comma expression counts the call and then answers true.
    l.frame.SetOnEditNode([&](const Variant &) { return ++calls, true; });
    l.frame.SetOnDelNode([&](const Variant &) { return ++calls, true; });
    l.frame.acEditExecute(nullptr);
    l.frame.acDelExecute(nullptr);
    EXPECT_EQ(calls, 0);
}

TEST(ListFrameCommands, SelectUpdateFollowsTheDataSet)
{
    TBaseListFrame f;
    Owner o;
    o.attach(f);
    // Runs the update handlers at once, so the test needn't wait for the application to become
    // idle.
    f.ActionList1->UpdateActions();
    // Closed data set.
    EXPECT_FALSE(f.acEdit->Enabled());
    EXPECT_FALSE(f.acDel->Enabled());
    EXPECT_FALSE(f.acFind->Enabled());
    // Empty.
    f.RefreshData();
    f.ActionList1->UpdateActions();
    EXPECT_FALSE(f.acEdit->Enabled());
    // With records.
    o.rows = eightRows();
    f.RefreshData();
    f.ActionList1->UpdateActions();
    EXPECT_TRUE(f.acEdit->Enabled());
    EXPECT_TRUE(f.acDel->Enabled());
    EXPECT_TRUE(f.acFind->Enabled());
    // Hidden until an open handler is set, yet enabled like its siblings.
    EXPECT_FALSE(f.acOpen->Visible());
    EXPECT_TRUE(f.acOpen->Enabled());
    f.SetOnOpenNode([](const Variant &) { return false; });
    f.ActionList1->UpdateActions();
    EXPECT_TRUE(f.acOpen->Enabled());
    // Without an execute handler the action is disabled.
    f.acEdit->SetOnExecute(nullptr);
    // Likewise, find is switched off by its own setting although there are records to search.
    f.SetFindEnabled(false);
    f.ActionList1->UpdateActions();
    EXPECT_FALSE(f.acEdit->Enabled());
    EXPECT_FALSE(f.acFind->Enabled());
}

TEST(ListFrameCommands, OnOpenNodeShowsTheViewCommand)
{
    TBaseListFrame f;
    // Makes another item the default first, so the test can see the default pass from NacEdit to
    // NacOpen.
    f.NacEdit->SetDefault(true);
    EXPECT_FALSE(f.acOpen->Visible());
    EXPECT_FALSE(f.Nac_Sep1->Visible());
    // Assigning an empty handler before any real one must not reveal the command.
    f.SetOnOpenNode(nullptr);
    EXPECT_FALSE(f.acOpen->Visible());
    f.SetOnOpenNode([](const Variant &) { return true; });
    EXPECT_TRUE(f.acOpen->Visible());
    EXPECT_TRUE(f.NacOpen->Visible());
    EXPECT_TRUE(f.Nac_Sep1->Visible());
    EXPECT_TRUE(f.NacOpen->Default());
    EXPECT_FALSE(f.NacEdit->Default());
    // Showing the command is one-way: taking the handler away again hides neither the item nor its
    // separator, and the default stays with NacOpen.
    f.SetOnOpenNode(nullptr);
    EXPECT_TRUE(f.acOpen->Visible());
    EXPECT_TRUE(f.Nac_Sep1->Visible());
    EXPECT_TRUE(f.NacOpen->Default());
}

namespace {
// The centre of a data cell, in the coordinates of the widget that shows
// it (main or frozen viewport).
QPoint cellCentre(TDBGridEh *g, int dataCol, int recNo, QWidget **target)
{
    const QRect r = g->CellRect(dataCol, recNo);
    *target = g->viewport();
    return g->viewport()->mapFrom(g, r.center());
}
}  // namespace

TEST(ListFrameCommands, DoubleClickOnTitleRowAndDataRow)
{
    Loaded l;
    l.frame.resize(600, 300);
    l.frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&l.frame));
    TDBGridEh *g = l.frame.DBGridEh1;

    // Every double click reaches the frame's handler; what it does depends
    // on the cell.
    int dblClicks = 0;
    // The frame's own handler is copied before it is replaced, so the wrapper can count the double
    // click and then pass it on.
    const TNotifyEvent frameHandler = g->OnDblClick;
    g->OnDblClick = [&](QObject *s) {
        ++dblClicks;
        frameHandler(s);
    };

    // No event assigned: nothing happens.
    QWidget *target = nullptr;
    QPoint p = cellCentre(g, 1, 3, &target);
    QTest::mouseDClick(target, Qt::LeftButton, {}, p);
    EXPECT_EQ(dblClicks, 1);
    EXPECT_EQ(l.owner.refreshes, 1);

    QList<Variant> opened;
    // Setting this handler also makes NacOpen the default item, which is what a double click runs.
    l.frame.SetOnOpenNode([&](const Variant &id) {
        opened << id;
        return true;
    });
    // Title row.
    QHeaderView *header = g->horizontalHeader();
    const QPoint title(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, title);
    // The count shows that the double click did reach the handler, which has to ignore it because
    // it fell on the title row.
    EXPECT_EQ(dblClicks, 2);
    EXPECT_TRUE(opened.isEmpty());
    // Data row 3.
    p = cellCentre(g, 1, 3, &target);
    QTest::mouseDClick(target, Qt::LeftButton, {}, p);
    ASSERT_EQ(opened.size(), 1);
    // No SetRecNo comes before this, so the double click itself must have made record 3 current.
    EXPECT_EQ(opened[0], nodeId(QStringLiteral("J03")));
    EXPECT_EQ(l.owner.refreshes, 1);

    // A list that makes NacEdit the default edits on double click.
    QList<Variant> edited;
    l.frame.SetOnEditNode([&](const Variant &id) {
        edited << id;
        return true;
    });
    // Must come after SetOnOpenNode, which would otherwise make NacOpen the default again.
    l.frame.NacEdit->SetDefault(true);
    p = cellCentre(g, 1, 5, &target);
    QTest::mouseDClick(target, Qt::LeftButton, {}, p);
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited[0], nodeId(QStringLiteral("J05")));
    EXPECT_EQ(opened.size(), 1);
    // Editing answered true and caused the second load; the earlier open had not reloaded.
    EXPECT_EQ(l.owner.refreshes, 2);
}

TEST(ListFrameCommands, CloseClosesTheFormTheFrameLiesOn)
{
    TForm form;
    // The form is the parent and deletes the frame.
    auto *f = new TBaseListFrame(&form);
    form.show();
    ASSERT_TRUE(form.isVisible());
    f->acClose->Execute();
    EXPECT_FALSE(form.isVisible());

    TBaseListFrame alone;
    alone.show();
    // With no form beneath it, the command must leave the frame itself open.
    alone.acCloseExecute(nullptr);
    EXPECT_TRUE(alone.isVisible());
}

namespace {
// A list with a find command of its own, to see which frame gets Ctrl+F.
class FindingFrame : public TBaseListFrame {
public:
    using TBaseListFrame::TBaseListFrame;
    int finds = 0;
    // Replaces the frame's own find command, so Ctrl+F is merely counted.
    void acFindExecute(QObject *) override { ++finds; }
};
}  // namespace

TEST(ListFrameCommands, TwoFramesOnOneFormShortcutsFollowTheOneInFront)
{
    TForm form;
    form.resize(800, 600);
    Owner o1, o2;
    o1.rows = eightRows();
    o2.rows = eightRows();
    auto *f1 = new FindingFrame(&form);
    auto *f2 = new FindingFrame(&form);
    f1->setObjectName(QStringLiteral("List1"));
    f2->setObjectName(QStringLiteral("List2"));
    f1->SetAlign(alLeft);
    f2->SetAlign(alClient);
    o1.attach(*f1);
    o2.attach(*f2);
    int adds1 = 0, adds2 = 0, dels1 = 0, dels2 = 0, opens1 = 0, opens2 = 0;
    // These handlers answer false, so a rise in refreshes can come from F5 alone.
    f1->SetOnAddNode([&](Variant &) { return ++adds1, false; });
    f2->SetOnAddNode([&](Variant &) { return ++adds2, false; });
    f1->SetOnDelNode([&](const Variant &) { return ++dels1, false; });
    f2->SetOnDelNode([&](const Variant &) { return ++dels2, false; });
    f1->SetOnOpenNode([&](const Variant &) { return ++opens1, false; });
    f2->SetOnOpenNode([&](const Variant &) { return ++opens2, false; });
    // F2 belongs to the menu item NacEdit: the frame whose grid has the focus.
    int edits1 = 0, edits2 = 0;
    f1->SetOnEditNode([&](const Variant &) { return ++edits1, false; });
    f2->SetOnEditNode([&](const Variant &) { return ++edits2, false; });
    f1->RefreshData();
    f2->RefreshData();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    struct Keys {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    auto press = [&](Keys k) {
        // Keys go to the widget that has the focus, as real typing does, or to the form if none
        // has it.
        QWidget *w = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
        QTest::keyClick(w, k.key, k.mods);
    };
    // Brings each frame to the front after the other, so the switch is checked in both directions.
    for (FindingFrame *front : {f2, f1, f2}) {
        SCOPED_TRACE(front->objectName().toStdString());
        front->SetZOrder(true);
        // The front frame's action list must be first in the form's list, since both frames claim
        // the same shortcuts.
        EXPECT_EQ(TFormActionLists::of(&form)->Items(0), front->ActionList1);
        // The counters run on through the three rounds, so each round compares against the values
        // it started with.
        const int r1 = o1.refreshes, r2 = o2.refreshes;
        const int a1 = adds1, a2 = adds2, d1 = dels1, d2 = dels2, p1 = opens1, p2 = opens2;
        const int s1 = f1->finds, s2 = f2->finds, e1 = edits1, e2 = edits2;
        press({Qt::Key_F, Qt::ControlModifier});
        press({Qt::Key_F5, Qt::NoModifier});
        press({Qt::Key_Insert, Qt::NoModifier});
        press({Qt::Key_Delete, Qt::NoModifier});
        press({Qt::Key_Return, Qt::NoModifier});
        press({Qt::Key_F2, Qt::NoModifier});
        const bool first = front == f1;
        EXPECT_EQ(o1.refreshes - r1, first ? 1 : 0);
        EXPECT_EQ(o2.refreshes - r2, first ? 0 : 1);
        EXPECT_EQ(adds1 - a1, first ? 1 : 0);
        EXPECT_EQ(adds2 - a2, first ? 0 : 1);
        EXPECT_EQ(dels1 - d1, first ? 1 : 0);
        EXPECT_EQ(dels2 - d2, first ? 0 : 1);
        EXPECT_EQ(opens1 - p1, first ? 1 : 0);
        EXPECT_EQ(opens2 - p2, first ? 0 : 1);
        EXPECT_EQ(f1->finds - s1, first ? 1 : 0);
        EXPECT_EQ(f2->finds - s2, first ? 0 : 1);
        // F2 goes by focus, not by the action lists, so this also checks that the focus has come
        // along to the front frame.
        EXPECT_EQ(edits1 - e1, first ? 1 : 0);
        EXPECT_EQ(edits2 - e2, first ? 0 : 1);
    }
}

TEST(ListFrameCommands, FailureOfAHandlerIsShownWhenRunFromTheAction)
{
    RecordingMsgBoxPresenter presenter;
    // Declared after the presenter and so destroyed first; the presenter outlives the scope that
    // points to it.
    ScopedMsgBoxPresenter scope(&presenter);
    Loaded l;
    // The return type must be written out, because a lambda that just throws would otherwise be
    // taken to return void.
    l.frame.SetOnEditNode([](const Variant &) -> bool { throw std::runtime_error("记录已被删除"); });
    // Run through the action, the exception must not escape: it becomes one error message with the
    // exception's text.
    l.frame.acEdit->Execute();
    ASSERT_EQ(presenter.count(), 1);
    EXPECT_EQ(presenter.last().text, QStringLiteral("记录已被删除"));
    EXPECT_EQ(presenter.last().flags, MB_ICONERROR);
    // Called directly, the failure goes on to the caller.
    EXPECT_THROW(l.frame.acEditExecute(nullptr), std::runtime_error);
    // The cursor must be back to the default even though the handler threw.
    EXPECT_EQ(Screen()->Cursor(), crDefault);
}
