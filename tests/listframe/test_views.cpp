// Views that follow the user: a list frame with a ViewName keeps the user's
// column order, widths, visibility, sort and frozen columns on the server
// (the embedded one here, on a fresh demo database) a moment after a change,
// and a frame made later (another window, another machine) shows them;
// "恢复默认列" brings the list's own layout back; a layout written by an
// older list applies to the columns that still exist; views are per user.

#include "ListFrameTestSupport.h"

#include "libraries/ktbeLib/KtListView.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "platform/vcl/Actions.h"

#include <QApplication>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kt::test {
namespace {

const QString kView = QStringLiteral("TestDistributors");

// A list as a derived list makes it: its columns, then its view name.
struct ViewList {
    Owner owner;
    TBaseListFrame frame;
    explicit ViewList(const QString &viewName = kView)
    {
        owner.rows = eightRows();
        owner.attach(frame);
        frame.ApplyColumnSpec(frame.FindColumn(QStringLiteral("VC_JGID"), true), QStringLiteral("width=80;title=机构编号"));
        frame.ApplyColumnSpec(frame.FindColumn(QStringLiteral("L_ZTBH"), true), QStringLiteral("width=60;title=账套"));
        frame.ApplyColumnSpec(frame.FindColumn(QStringLiteral("VC_JGMC"), true), QStringLiteral("width=120;title=机构名称"));
        frame.ApplyColumnSpec(frame.FindColumn(QStringLiteral("L_SCLB"), true), QStringLiteral("width=90;title=清算点"));
        frame.SetSortEnabled(true);
        frame.SetViewName(viewName);
        frame.resize(600, 300);
        frame.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
        frame.RefreshData();
    }
    TDBGridColumnsEh *cols() const { return frame.DBGridEh1->Columns(); }
    // "field:width" of every visible column in order, then the frozen
    // count and the sort: what the user sees of the layout.
    QString shown() const
    {
        QStringList parts;
        for (int i = 0; i < cols()->Count(); ++i) {
            TColumnEh *c = cols()->Items(i);
            if (c->Visible())
                parts << QStringLiteral("%1:%2").arg(c->FieldName()).arg(c->Width());
        }
        TADODataSet *ds = frame.dsData->DataSet();
        return parts.join(QLatin1Char(',')) + QStringLiteral(" frozen=%1 sort=%2")
                                                  .arg(frame.DBGridEh1->FrozenCols())
                                                  .arg(ds ? ds->Sort() : QString());
    }
    // What the user does: drag a title to another place, drag a border.
    void drag(const QString &field, int to)
    {
        QHeaderView *h = frame.DBGridEh1->horizontalHeader();
        h->moveSection(cols()->FindColumnByName(field)->Index(), to);
    }
    void resizeColumn(const QString &field, int width)
    {
        frame.DBGridEh1->horizontalHeader()->resizeSection(cols()->FindColumnByName(field)->Index(), width);
    }
    void clickTitle(const QString &field)
    {
        TColumnEh *c = cols()->FindColumnByName(field);
        frame.GridTitleBtnClick(frame.DBGridEh1, c->Index(), c);
    }
};

QString savedOnServer(const QString &view = kView)
{
    QString layout, error;
    EXPECT_TRUE(LoadUserListView(view, &layout, &error)) << error.toStdString();
    return layout;
}

class ListViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        connectAs(QString(), QString());
    }
    void TearDown() override { ktbeDisconnect(); }
    void connectAs(const QString &user, const QString &password)
    {
        ktbeDisconnect();
        QString error;
        ASSERT_TRUE(ktbeConnect(QStringLiteral("embedded:") + m_dir.filePath(QStringLiteral("demo.db")), user, password,
                                &error))
            << error.toStdString();
    }
    QTemporaryDir m_dir;
};

TEST_F(ListViews, ChangesAreSavedAMomentLaterAndANewListShowsThem)
{
    QString changed;
    {
        ViewList a;
        const QString own = a.shown();
        EXPECT_EQ(own, QStringLiteral("VC_JGID:80,L_ZTBH:60,VC_JGMC:120,L_SCLB:90 frozen=0 sort="));
        EXPECT_TRUE(savedOnServer().isEmpty());
        // The commands the view adds to the pop-up menu.
        EXPECT_EQ(a.frame.NacDefaultColumns->Caption(), QStringLiteral("恢复默认列"));
        EXPECT_EQ(a.frame.NacFreezeColumns->Action(), a.frame.acFreezeColumns);

        a.drag(QStringLiteral("VC_JGMC"), 0);
        a.resizeColumn(QStringLiteral("VC_JGMC"), 150);
        a.cols()->FindColumnByName(QStringLiteral("L_ZTBH"))->SetVisible(false);
        a.clickTitle(QStringLiteral("VC_JGID"));
        a.clickTitle(QStringLiteral("VC_JGID"));  // descending
        a.frame.DBGridEh1->SetSelectedIndex(1);
        runIdleUpdates();
        ASSERT_TRUE(a.frame.acFreezeColumns->Execute());
        changed = a.shown();
        EXPECT_EQ(changed, QStringLiteral("VC_JGMC:150,VC_JGID:80,L_SCLB:90 frozen=2 sort=VC_JGID DESC"));
        // Not at once: one save after the last change.
        EXPECT_TRUE(a.frame.ViewSavePending());
        EXPECT_TRUE(savedOnServer().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!a.frame.ViewSavePending(), 5000);
        EXPECT_FALSE(savedOnServer().isEmpty());
    }
    // Another list made later, as on another machine, restores it all; the
    // sort takes effect with the first records.
    ViewList b;
    EXPECT_EQ(b.shown(), changed);
    EXPECT_EQ(b.cols()->FindColumnByName(QStringLiteral("VC_JGID"))->Title()->SortMarker(), smDownEh);
    EXPECT_EQ(b.owner.ds.RecNo() > 0, true);
    b.owner.ds.First();
    EXPECT_EQ(b.owner.ds.FieldByName(QStringLiteral("VC_JGID"))->AsString(), QStringLiteral("J08"));
    // Applying it saved nothing.
    EXPECT_FALSE(b.frame.ViewSavePending());

    // "恢复默认列": the list's own layout, unsorted, and no saved view.
    ASSERT_TRUE(b.frame.acDefaultColumns->Execute());
    EXPECT_EQ(b.shown(), QStringLiteral("VC_JGID:80,L_ZTBH:60,VC_JGMC:120,L_SCLB:90 frozen=0 sort="));
    EXPECT_EQ(b.cols()->FindColumnByName(QStringLiteral("VC_JGID"))->Title()->SortMarker(), smNoneEh);
    EXPECT_TRUE(savedOnServer().isEmpty());
    ViewList c;
    EXPECT_EQ(c.shown(), QStringLiteral("VC_JGID:80,L_ZTBH:60,VC_JGMC:120,L_SCLB:90 frozen=0 sort="));
}

TEST_F(ListViews, AChangeJustBeforeTheListClosesIsKept)
{
    {
        ViewList a;
        a.resizeColumn(QStringLiteral("L_SCLB"), 44);
        ASSERT_TRUE(a.frame.ViewSavePending());
    }
    ViewList b;
    EXPECT_EQ(b.cols()->FindColumnByName(QStringLiteral("L_SCLB"))->Width(), 44);
}

TEST_F(ListViews, ALayoutOfAnOlderListAppliesToTheColumnsThatStillExist)
{
    ViewList a;
    // Written by a version that had a column "VC_OLD" and no L_SCLB; the
    // first two of its columns were frozen, one of them gone now.
    const QString older = QStringLiteral(
        R"({"version":1,"frozen":2,"columns":[{"field":"VC_OLD","width":70,"visible":true},)"
        R"({"field":"VC_JGMC","width":111,"visible":true},{"field":"L_ZTBH","width":33,"visible":false},)"
        R"({"field":"VC_JGID","width":77,"visible":true}],"sort":{"field":"VC_OLD","desc":true}})");
    ASSERT_TRUE(a.frame.ApplyViewLayout(older));
    EXPECT_EQ(a.shown(), QStringLiteral("VC_JGMC:111,VC_JGID:77,L_SCLB:90 frozen=1 sort="));
    EXPECT_FALSE(a.cols()->FindColumnByName(QStringLiteral("L_ZTBH"))->Visible());
    // Texts that are no layout change nothing; neither does a layout that
    // would hide every column.
    const QString before = a.shown();
    for (const char *bad : {"", "not json", "[1,2]", R"({"columns":"x"})"})
        EXPECT_FALSE(a.frame.ApplyViewLayout(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(a.shown(), before);
    ASSERT_TRUE(a.frame.ApplyViewLayout(QStringLiteral(
        R"({"columns":[{"field":"VC_JGID","visible":false},{"field":"L_ZTBH","visible":false},)"
        R"({"field":"VC_JGMC","visible":false},{"field":"L_SCLB","visible":false}]})")));
    EXPECT_TRUE(a.cols()->Items(0)->Visible());
}

TEST_F(ListViews, ColumnsSwitchedOnSinceKeepTheFront)
{
    ViewList a;
    a.frame.SetMultiSelect(true);  // the check-box column, first
    a.frame.SetbShowSerialNO(true);  // the serial numbers, first and frozen
    ASSERT_EQ(a.cols()->Items(0)->FieldName(), QStringLiteral("_SerialNO"));
    ASSERT_EQ(a.cols()->Items(1)->FieldName(), QStringLiteral("_Select"));
    ASSERT_TRUE(a.frame.ApplyViewLayout(QStringLiteral(
        R"({"frozen":1,"columns":[{"field":"VC_JGMC","width":100},{"field":"VC_JGID","width":70}]})")));
    QStringList order;
    for (int i = 0; i < a.cols()->Count(); ++i)
        order << a.cols()->Items(i)->FieldName();
    EXPECT_EQ(order, (QStringList{"_SerialNO", "_Select", "VC_JGMC", "VC_JGID", "L_ZTBH", "L_SCLB"}));
    // The frozen columns are the layout's first one and those before it.
    EXPECT_EQ(a.frame.DBGridEh1->FrozenCols(), 3);
}

TEST_F(ListViews, EachUserHasTheirOwnViewOfEachList)
{
    {
        ViewList a;
        a.resizeColumn(QStringLiteral("VC_JGID"), 101);
        a.frame.SaveViewNow();
        ViewList other(QStringLiteral("AnotherList"));
        EXPECT_EQ(other.cols()->FindColumnByName(QStringLiteral("VC_JGID"))->Width(), 80);
    }
    connectAs(QStringLiteral("clerk"), QStringLiteral("demo-clerk"));
    {
        ViewList clerks;
        EXPECT_EQ(clerks.cols()->FindColumnByName(QStringLiteral("VC_JGID"))->Width(), 80);
        clerks.resizeColumn(QStringLiteral("VC_JGID"), 55);
        clerks.frame.SaveViewNow();
    }
    connectAs(QString(), QString());
    ViewList admins;
    EXPECT_EQ(admins.cols()->FindColumnByName(QStringLiteral("VC_JGID"))->Width(), 101);
}

TEST_F(ListViews, WithoutAConnectionTheListKeepsItsOwnLayoutAndSaysNothing)
{
    ktbeDisconnect();
    ViewList a;
    EXPECT_EQ(a.shown(), QStringLiteral("VC_JGID:80,L_ZTBH:60,VC_JGMC:120,L_SCLB:90 frozen=0 sort="));
    a.resizeColumn(QStringLiteral("VC_JGID"), 90);
    a.frame.SaveViewNow();  // fails quietly; the list goes on
    EXPECT_EQ(a.cols()->FindColumnByName(QStringLiteral("VC_JGID"))->Width(), 90);
}

}  // namespace
}  // namespace kt::test
