// The focused column of the list's grid through reloads, sorts and
// commands, hiding it through the "显示" submenu, Ctrl+C afterwards, and
// the frame's hints in the menu and the status bar.
#include "ListFrameTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QHeaderView>
#include <QMainWindow>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace kt;
using namespace kt::test;

// Checks that the grid's focused column and current record survive reloads, sorting, commands and
// columns that come, go or are hidden, and that hints reach the menu and the status bar. The
// fixture shows a loaded frame, and the tests read the focused cell by pressing Ctrl+C and looking
// at the clipboard, so they test what a user would get and not just the selected index. The
// printer here lets failed comparisons show strings as readable text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class CurrentCell : public testing::Test {
protected:
    void SetUp() override
    {
        owner.rows = eightRows();
        owner.attach(frame);
        // Needs the owner attached first, since the refresh handler supplies the rows.
        frame.RefreshData();
        frame.resize(640, 320);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }

    TDBGridEh *grid() { return frame.DBGridEh1; }
    // Looks the index up afresh on each call, because a column added or removed in front shifts
    // the ones behind it.
    int columnOf(const char *field)
    {
        return grid()->Columns()->IndexOf(frame.FindColumn(QString::fromLatin1(field), false));
    }
    QString copy()
    {
        // Overwrites the clipboard first, so a Ctrl+C that copies nothing is seen as "nothing" and
        // not as the previous text.
        QGuiApplication::clipboard()->setText(QStringLiteral("nothing"));
        grid()->setFocus();
        QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }
    // Opens the menu with a real context-menu event and closes it at once; the caller then works
    // with the items of the closed menu.
    void openMenu()
    {
        TDBGridEh *g = grid();
        const QPoint p = g->viewport()->mapFrom(g, g->CellRect(columnOf("VC_JGMC"), 1).center());
        QContextMenuEvent ev(QContextMenuEvent::Mouse, p, g->viewport()->mapToGlobal(p));
        QApplication::sendEvent(g->viewport(), &ev);
        frame.PopupMenu1->close();
    }

    // Declared before the frame so that it outlives the refresh handler the frame holds.
    Owner owner;
    TBaseListFrame frame;
};

}  // namespace

TEST_F(CurrentCell, ReloadsSortsAndCommandsKeepTheFocusedColumn)
{
    frame.SetbShowSerialNO(true);  // column 0 has no field: copying it copies nothing
    frame.SetOnEditNode([](const Variant &) { return true; });
    frame.SetOnDelNode([&](const Variant &id) {
        owner.rows.removeAt(owner.indexOf(id.elements().value(0).toString()));
        return true;
    });
    frame.SetOnAddNode([&](Variant &id) {
        owner.rows.append({QStringLiteral("J09"), 1, QStringLiteral("N0"), 0});
        id = nodeId(QStringLiteral("J09"));
        return true;
    });
    owner.ds.SetRecNo(4);
    grid()->SetSelectedIndex(columnOf("VC_JGMC"));
    ASSERT_EQ(copy(), QStringLiteral("N4"));
    // The steps build on one another. Deleting record 4, J04, lets J05 move up, so "N5" is copied;
    // the add then makes J09 current, whose name is "N0". In the other steps the record and its
    // text stay the same.
    struct Step {
        const char *what;
        std::function<void()> run;
        const char *copied;
    } steps[] = {
        {"F5", [&] { QTest::keyClick(grid(), Qt::Key_F5); }, "N4"},
        {"RefreshData", [&] { frame.RefreshData(); }, "N4"},
        {"edit", [&] { frame.acEdit->Execute(); }, "N4"},
        {"title-click sort", [&] {
             frame.SetSortEnabled(true);  // title buttons, after the serial column took them away
             QHeaderView *h = grid()->horizontalHeader();
             const int c = columnOf("VC_JGID");
             QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                               QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
             // A failure here leaves just this lambda; the loop goes on to its own checks.
             ASSERT_EQ(owner.ds.Sort(), QStringLiteral("VC_JGID ASC"));
         },
         "N4"},
        {"delete", [&] { frame.acDel->Execute(); }, "N5"},  // the next record takes the row
        {"new", [&] { frame.acAdd->Execute(); }, "N0"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        // Lets posted events run first, so that a delayed change of focus would be noticed.
        QApplication::processEvents();
        EXPECT_EQ(grid()->SelectedIndex(), columnOf("VC_JGMC"));
        EXPECT_EQ(copy(), QString::fromUtf8(s.copied));
    }
}

TEST_F(CurrentCell, SelectionAndSerialColumnsComingAndGoingKeepTheFocusedColumn)
{
    owner.ds.SetRecNo(3);
    grid()->SetSelectedIndex(columnOf("VC_JGMC"));
    ASSERT_EQ(copy(), QStringLiteral("N3"));
    // The two columns are added and removed one at a time, so the name column's index goes up
    // twice and down twice while the focus must stay on it.
    struct Step {
        const char *what;
        std::function<void()> run;
    } steps[] = {
        {"check-box column in front", [&] { frame.SetMultiSelect(true); }},
        {"serial-number column in front", [&] { frame.SetbShowSerialNO(true); }},
        {"check-box column gone", [&] { frame.SetMultiSelect(false); }},
        {"serial-number column gone", [&] { frame.SetbShowSerialNO(false); }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        QApplication::processEvents();
        EXPECT_EQ(grid()->SelectedIndex(), columnOf("VC_JGMC"));
        EXPECT_EQ(copy(), QStringLiteral("N3"));
    }
    // The focus on the check box, then the column goes: the nearest
    // visible column takes it, the record stays.
    frame.SetMultiSelect(true);
    const int box = columnOf("_Select");
    const QRect r = grid()->CellRect(box, 5);
    // The check-box column may be drawn in the frozen part of the grid, and the click has to go to
    // the viewport that shows it.
    QWidget *target = grid()->frozenView()->isVisible() ? grid()->frozenView()->viewport() : grid()->viewport();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(grid(), r.center()));
    ASSERT_EQ(grid()->SelectedIndex(), box);
    // The click moved the record as well as the column, from 3 to 5.
    ASSERT_EQ(owner.ds.RecNo(), 5);
    EXPECT_EQ(copy(), QStringLiteral("nothing"));  // a check box has no field to copy
    frame.SetMultiSelect(false);
    QApplication::processEvents();
    // With the check-box column gone, index 0 is VC_JGID, as the copied J05 confirms.
    EXPECT_EQ(grid()->SelectedIndex(), 0);
    EXPECT_EQ(copy(), QStringLiteral("J05"));
    EXPECT_EQ(owner.ds.RecNo(), 5);
}

TEST_F(CurrentCell, HidingTheFocusedColumnThroughTheMenuMovesTheFocus)
{
    frame.SetColVisibility(true);
    owner.ds.SetRecNo(2);
    const int name = columnOf("VC_JGMC");
    grid()->SetSelectedIndex(name);
    ASSERT_EQ(copy(), QStringLiteral("N2"));
    openMenu();
    TMenuItem *show = frame.FindMenuItem(frame.PopupMenu1, QStringLiteral("显示"), false, nullptr);
    ASSERT_NE(show, nullptr);
    // The submenu lists the columns in grid order, so the column's index also finds its item.
    TMenuItem *item = show->Items(name);
    ASSERT_TRUE(item->Checked());
    item->trigger();
    EXPECT_FALSE(grid()->Columns()->Items(name)->Visible());
    // The next column, L_SCLB, holds 2 % 3 for N2.
    EXPECT_EQ(grid()->SelectedIndex(), columnOf("L_SCLB"));
    EXPECT_EQ(copy(), QStringLiteral("2"));
    EXPECT_EQ(owner.ds.RecNo(), 2);
}

TEST_F(CurrentCell, HintsShowAsMenuTipsAndInTheStatusBar)
{
    EXPECT_TRUE(frame.ShowHint());
    EXPECT_TRUE(frame.property("ShowHint").toBool());
    EXPECT_TRUE(frame.PopupMenu1->toolTipsVisible());
    // The hint is set on the action and must reach the menu item linked to it.
    frame.acRefresh->SetHint(QStringLiteral("重新读取列表"));
    EXPECT_EQ(frame.NacRefresh->toolTip(), QStringLiteral("重新读取列表"));

    QMainWindow window;
    // The first call creates the status bar, which the hints need as a place to appear.
    window.statusBar();
    // Declared after the window and so destroyed first. It then removes itself from the window,
    // which would otherwise try to delete an object on the stack.
    TBaseListFrame inWindow(&window);
    window.setCentralWidget(&inWindow);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    inWindow.PopupMenu1->popup(window.mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(inWindow.PopupMenu1->isVisible());
    const QRect r = inWindow.PopupMenu1->actionGeometry(inWindow.NacAdd);
    ASSERT_FALSE(r.isEmpty());
    QTest::mouseMove(inWindow.PopupMenu1, r.center());
    // Highlights the item explicitly, so the status-bar check doesn't depend on the simulated
    // mouse move.
    inWindow.PopupMenu1->setActiveAction(inWindow.NacAdd);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("新建"));
    // The item's tip, as the menu shows it when the pointer rests on it.
    QHelpEvent help(QEvent::ToolTip, r.center(), inWindow.PopupMenu1->mapToGlobal(r.center()));
    QApplication::sendEvent(inWindow.PopupMenu1, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("新建"));
    // A hint of two parts: the long one after "|" in the status bar.
    inWindow.acRefresh->SetHint(QStringLiteral("刷新|重新读取列表"));
    inWindow.PopupMenu1->setActiveAction(inWindow.NacRefresh);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("重新读取列表"));
    // ... and as the item's tip.
    const QRect refresh = inWindow.PopupMenu1->actionGeometry(inWindow.NacRefresh);
    QHelpEvent refreshHelp(QEvent::ToolTip, refresh.center(), inWindow.PopupMenu1->mapToGlobal(refresh.center()));
    QApplication::sendEvent(inWindow.PopupMenu1, &refreshHelp);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("重新读取列表"));
    inWindow.PopupMenu1->close();
    // Closing the menu must also take its hint out of the status bar.
    EXPECT_EQ(window.statusBar()->currentMessage(), QString());

    // Off: the menu shows no tips and the status bar stays as it is.
    inWindow.SetShowHint(false);
    EXPECT_FALSE(inWindow.PopupMenu1->toolTipsVisible());
    // Puts a known text in the bar, so the check below would notice a hint overwriting it.
    window.statusBar()->showMessage(QStringLiteral("就绪"));
    inWindow.PopupMenu1->popup(window.mapToGlobal(QPoint(20, 20)));
    inWindow.PopupMenu1->setActiveAction(inWindow.NacAdd);
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("就绪"));
    inWindow.PopupMenu1->close();
}
