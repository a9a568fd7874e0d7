// The account-set combo against the embedded demo server, for the demo
// users admin, clerk and viewer (rights as seeded, docs/protocol.md).
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Ktpubedit.h"
#include "libraries/ktbeLib/KtbeClient.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace kt;

namespace {

// Runs the account-set combo box against an embedded demo server, checking which sets each user is
// offered, which rights it reports and when it calls OnChange. The tests share one temporary
// database and log in as the user they need; the combo then loads its list through that
// process-wide connection. SetBookType fetches the sets, while SetEntryID and SetShowAllSelect
// change which of them are offered. So a test connects first, sets the type next and only then
// filters or selects.
QString u8(const char *t) { return QString::fromUtf8(t); }

class ComboBookTest : public ::testing::Test {
protected:
    // One directory serves the whole suite, so the database is created by the first connect and
    // reused by later ones.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_dir->isValid());
    }
    // Runs after the last TearDown has disconnected, so the directory is deleted when the tests no
    // longer hold its database open.
    static void TearDownTestSuite() { s_dir.reset(); }
    void TearDown() override { ktbeDisconnect(); }

    // The case loops call this again without disconnecting, so a new login has to take the place
    // of the current one. The demo passwords are "demo-" plus the login name.
    static void connectAs(const char *user)
    {
        QString e;
        const QString login = QString::fromLatin1(user);
        ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + s_dir->path() + QStringLiteral("/demo.db"), login,
                                QStringLiteral("demo-") + login, &e))
            << e.toStdString();
    }
    static QStringList values(const TktComboBook &c) { return c.Values(); }

    static std::unique_ptr<QTemporaryDir> s_dir;
};
std::unique_ptr<QTemporaryDir> ComboBookTest::s_dir;

// Simulated keys and popups depend on the window being active. The result is returned so that the
// caller can stop with an ASSERT instead of failing later on lost input.
bool activate(QWidget &w)
{
    w.show();
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

}  // namespace

TEST_F(ComboBookTest, OffersTheVisibleAccountSetsByEntryId)
{
    struct Case {
        const char *user;
        int entryId;
        QStringList codes;
    };
    // A set is offered when the user's rights in it cover EntryID. The clerk has 3 in 1003 and 1
    // in the other three sets, so EntryID 1 keeps all four and 2 keeps only 1003. The viewer has
    // 0, so 1 leaves nothing. 0 and the negative value -5 do not filter.
    const Case cases[] = {
        {"admin", 0, {"1001", "1002", "1003", "1004", "2001", "2002"}},
        {"admin", 1, {"1001", "1002", "1003", "1004", "2001", "2002"}},
        {"admin", 3, {"1001", "1002", "1003", "1004", "2001", "2002"}},
        {"clerk", 0, {"1001", "1002", "1003", "2001"}},
        {"clerk", 1, {"1001", "1002", "1003", "2001"}},
        {"clerk", 2, {"1003"}},
        {"viewer", 0, {"1001", "1002", "1003", "1004"}},
        {"viewer", 1, {}},
        {"viewer", -5, {"1001", "1002", "1003", "1004"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " EntryID " + std::to_string(c.entryId));
        connectAs(c.user);
        TktComboBook cb;
        cb.SetBookType(u8("管理账套+侧袋账套"));
        EXPECT_TRUE(cb.LastError().isEmpty()) << cb.LastError().toStdString();
        cb.SetEntryID(c.entryId);
        EXPECT_EQ(cb.EntryID(), c.entryId);
        EXPECT_EQ(values(cb), c.codes);
        // Loading and filtering select nothing by themselves: no index, an empty value and a grant
        // of -1.
        EXPECT_EQ(cb.ItemIndex(), -1);
        EXPECT_EQ(cb.Value(), "");
        EXPECT_EQ(cb.BookGrant(), -1);
        // Each entry reads "code_name".
        for (int i = 0; i < cb.count(); ++i) {
            EXPECT_TRUE(cb.itemText(i).startsWith(c.codes[i] + QLatin1Char('_'))) << cb.itemText(i).toStdString();
            // The extra 1 is the underscore: "1001_" has five characters, so a longer text proves
            // that a name follows.
            EXPECT_GT(cb.itemText(i).size(), c.codes[i].size() + 1);
        }
    }
    connectAs("admin");
    TktComboBook cb;
    cb.SetBookType(u8("管理账套+侧袋账套"));
    ASSERT_GT(cb.count(), 0);
    EXPECT_EQ(cb.itemText(0), u8("1001_青松稳健增长基金"));
    // Changing the type on a filled combo reloads it, and the two sets of the type left out, 2001
    // and 2002, go.
    cb.SetBookType(u8("管理账套"));
    EXPECT_EQ(values(cb), (QStringList{"1001", "1002", "1003", "1004"}));
}

TEST_F(ComboBookTest, BookGrantFromTheUsersRights)
{
    struct Case { const char *user; qint64 id; int grant; };
    // 0 and -1 are different answers: 0 is a set the user sees without further rights, as the
    // viewer does 1001, and -1 is one the user cannot see or that does not exist.
    const Case cases[] = {
        {"admin", 1001, 3}, {"admin", 2002, 3},  {"clerk", 1001, 1},   {"clerk", 1003, 3},
        {"clerk", 2001, 1}, {"clerk", 1004, -1}, {"clerk", 2002, -1},  {"viewer", 1001, 0},
        {"viewer", 1004, 0}, {"viewer", 2001, -1}, {"admin", 9999, -1}, {"admin", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.id));
        connectAs(c.user);
        TktComboBook cb;
        cb.SetBookType(u8("管理账套+侧袋账套"));
        // For the viewer this filter offers nothing, yet GetBookGrant(1001) still has to give 0,
        // so the lookup must not go through the offered entries.
        cb.SetEntryID(1);  // GetBookGrant answers for every visible one, offered or not
        EXPECT_EQ(cb.GetBookGrant(c.id), c.grant);
        // Lifts the filter again, because SetValue can select only what is offered.
        cb.SetEntryID(0);
        cb.SetValue(QString::number(c.id));
        if (c.grant >= 0) {
            EXPECT_EQ(cb.Value(), QString::number(c.id));
            EXPECT_EQ(cb.BookGrant(), c.grant);
            EXPECT_EQ(cb.property("BookGrant").toInt(), c.grant);
        } else {
            EXPECT_EQ(cb.Value(), "");  // not offered: nothing selected
            EXPECT_EQ(cb.BookGrant(), -1);
        }
    }
}

TEST_F(ComboBookTest, ShowAllSelectLeadsWithAll)
{
    connectAs("clerk");
    TktComboBook cb;
    cb.SetBookType(u8("管理账套+侧袋账套"));
    cb.SetShowAllSelect(true);
    // The clerk's four visible sets plus the leading entry for all.
    ASSERT_EQ(cb.count(), 5);
    EXPECT_EQ(cb.itemText(0), u8("全部"));
    EXPECT_EQ(values(cb).first(), "-1");
    cb.SetItemIndex(0);
    EXPECT_EQ(cb.Value(), "-1");
    // The entry for all is a real choice with the value "-1", but it is no single account set and
    // so has no grant.
    EXPECT_EQ(cb.BookGrant(), -1);
    cb.SetValue("1003");
    EXPECT_EQ(cb.BookGrant(), 3);
    // Refiltering keeps a selection that is still offered, drops one that is not.
    cb.SetEntryID(2);
    // The entry for all is not subject to the rights filter and stays in front.
    EXPECT_EQ(values(cb), (QStringList{"-1", "1003"}));
    EXPECT_EQ(cb.Value(), "1003");
    cb.SetEntryID(0);
    cb.SetValue("1001");
    // The clerk's rights in 1001 are 1 and do not cover 2, so the selection is dropped. It does
    // not fall back to the entry for all or to the next set.
    cb.SetEntryID(2);
    EXPECT_EQ(cb.Value(), "");
    cb.SetShowAllSelect(false);
    EXPECT_EQ(values(cb), (QStringList{"1003"}));
}

TEST_F(ComboBookTest, OnChangeOnlyOnTheUsersPick)
{
    connectAs("admin");
    QWidget form;
    auto *cb = new TktComboBook(&form);
    cb->resize(200, 20);
    cb->SetBookType(u8("管理账套+侧袋账套"));
    cb->SetEntryID(1);
    int changes = 0;
    // Installed before the calls below, which change value, filter and list from code; the counter
    // must still be 0 after them.
    cb->OnChange = [&](QObject *s) { EXPECT_EQ(s, cb); ++changes; };
    cb->SetValue("1002");
    cb->SetEntryID(0);
    cb->SetShowAllSelect(true);
    cb->Refresh();
    cb->SetValue("1001");
    EXPECT_EQ(cb->Value(), "1001");
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(activate(form));
    cb->setFocus();
    // With the entry for all in row 0, 1001 is in row 1, so one step down reaches 1002.
    QTest::keyClick(cb, Qt::Key_Down);
    EXPECT_EQ(cb->Value(), "1002");
    EXPECT_EQ(changes, 1);
    cb->showPopup();
    ASSERT_TRUE(cb->view()->isVisible());
    // Row 4 is 1004, counting the entry for all as row 0. visualRect gives viewport coordinates,
    // which is why the click goes to the viewport and not to the view.
    const QRect r = cb->view()->visualRect(cb->view()->model()->index(4, 0));
    QTest::mouseClick(cb->view()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(cb->Value(), "1004");
    EXPECT_EQ(changes, 2);
    // Read-only (a dialog's edit mode): the user cannot pick.
    ASSERT_TRUE(cb->setProperty("ReadOnly", true));
    QTest::keyClick(cb, Qt::Key_Up);
    EXPECT_EQ(cb->Value(), "1004");
    EXPECT_EQ(changes, 2);
}

TEST_F(ComboBookTest, MultiSelectTicksSeveral)
{
    connectAs("clerk");
    QWidget form;
    auto *cb = new TktComboBook(&form);
    cb->resize(200, 20);
    cb->SetBookType(u8("管理账套+侧袋账套"));
    cb->SetMultiSelect(true);
    EXPECT_TRUE(cb->property("MultiSelect").toBool());
    EXPECT_EQ(cb->Value(), "");
    EXPECT_EQ(cb->BookGrant(), -1);
    // In this mode a value is a comma-separated list of codes, and setting it ticks those entries.
    cb->SetValue("1002,2001");
    EXPECT_EQ(cb->CheckedValues(), (QStringList{"1002", "2001"}));
    EXPECT_EQ(cb->Value(), "1002,2001");
    // The clerk has 1 in both sets, so the combined grant is 1 as well.
    EXPECT_EQ(cb->BookGrant(), 1);
    int changes = 0;
    cb->OnChange = [&](QObject *) { ++changes; };
    ASSERT_TRUE(activate(form));
    cb->showPopup();
    ASSERT_TRUE(cb->view()->isVisible());
    // Clicking entries ticks them and keeps the list open.
    auto click = [&](int row) {
        const QRect r = cb->view()->visualRect(cb->view()->model()->index(row, 0));
        QTest::mouseClick(cb->view()->viewport(), Qt::LeftButton, {}, r.center());
    };
    // There is no entry for all here, so the clerk's rows are 1001, 1002, 1003 and 2001, counted
    // from 0. Each tick or untick counts as one change.
    click(1);  // unticks 1002
    click(2);  // ticks 1003
    EXPECT_TRUE(cb->view()->isVisible());
    EXPECT_EQ(cb->Value(), "1003,2001");
    EXPECT_EQ(changes, 2);
    // 1003 has 3 and 2001 has 1, and 3 & 1 = 1. With 1003 alone the grant rises to 3.
    EXPECT_EQ(cb->BookGrant(), 1);  // the bits common to both
    cb->SetValue("1003");
    EXPECT_EQ(cb->BookGrant(), 3);
    EXPECT_EQ(changes, 2);
    cb->hidePopup();
    cb->SetMultiSelect(false);
    // With a single entry ticked, leaving the mode turns it into the ordinary selection.
    EXPECT_EQ(cb->Value(), "1003");
}

TEST_F(ComboBookTest, ServerFailureLeavesItEmptyWithTheServersText)
{
    RecordingMsgBoxPresenter boxes;
    // Message boxes go to the recorder, so no modal box waits for a click. The scope is declared
    // after the recorder and is therefore destroyed first, while the recorder still exists.
    ScopedMsgBoxPresenter scope(&boxes);
    connectAs("admin");
    TktComboBook cb;
    EXPECT_GE(cb.Refresh(), 0);  // the default type loads
    EXPECT_GT(cb.count(), 0);
    // An unknown type must empty the list that was just loaded, not leave the old sets on offer.
    cb.SetBookType(QStringLiteral("nope"));
    EXPECT_EQ(cb.count(), 0);
    EXPECT_FALSE(cb.LastError().isEmpty());
    // Exactly one box: the successful load before it showed none.
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_EQ(boxes.last().text, cb.LastError());
    EXPECT_EQ(boxes.last().caption, u8("获取账套信息"));
    EXPECT_EQ(boxes.last().flags, 16);
    // Even admin gets -1 here, because the failed load left no sets to look up.
    EXPECT_EQ(cb.GetBookGrant(1001), -1);
    ktbeDisconnect();
    // A new combo without a connection fails in the same way and adds the second box.
    TktComboBook offline;
    EXPECT_LT(offline.Refresh(), 0);
    EXPECT_EQ(offline.count(), 0);
    EXPECT_EQ(boxes.count(), 2);
}

TEST_F(ComboBookTest, PublishesItsProperties)
{
    // No test connection is opened here: construction and the property list must not need a
    // server.
    TktComboBook cb;
    for (const char *n : {"BookType", "EntryID", "ShowAllSelect", "MultiSelect", "BookGrant", "Value", "Color",
                          "ReadOnly", "ItemIndex", "TabStop", "TabOrder", "Enabled"})
        EXPECT_GE(cb.metaObject()->indexOfProperty(n), 0) << n;
    EXPECT_EQ(cb.BookType(), u8("管理账套+侧袋账套"));
    EXPECT_TRUE(qobject_cast<TktCustomComboBox *>(&cb));
}
