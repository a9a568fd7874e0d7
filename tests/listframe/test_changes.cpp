// Changes made elsewhere merged into an open list in place: the current
// record, the selection, the sort and the scroll position stay, no reload
// happens, changed rows are marked and a note says what happened; a poll
// waits while a dialog is open.
#include "ListFrameTestSupport.h"

#include "libraries/ktLib/Ktobjutils.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace kt;
using namespace kt::test;

namespace {

QList<Row> manyRows(int n)
{
    QList<Row> rows;
    for (int i = 1; i <= n; ++i)
        rows.append({QStringLiteral("J%1").arg(i, 4, 10, QLatin1Char('0')), 1, QStringLiteral("N%1").arg(i, 4, 10, QLatin1Char('0')), i % 3});
    return rows;
}

TRecordChange changed(const QString &id, const QString &name, int sclb)
{
    return {nodeId(id), false, {{QStringLiteral("VC_JGMC"), Variant(name)}, {QStringLiteral("L_SCLB"), Variant(sclb)}}};
}

class ListChanges : public testing::Test {
protected:
    void SetUp() override
    {
        owner.rows = manyRows(300);
        frame = new TBaseListFrame;
        window.setCentralWidget(frame);
        window.statusBar();  // the note goes there
        owner.attach(*frame);
        frame->SetSortEnabled(true);
        frame->RefreshData();
        window.resize(640, 360);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    TADODataSet &ds() { return owner.ds; }
    QString topId()
    {
        const int row = frame->DBGridEh1->rowAt(0);
        return row < 0 ? QString() : ds().TextAt(row + 1, ds().FieldByName(QStringLiteral("VC_JGID"))->Index());
    }

    Owner owner;
    QMainWindow window;
    TBaseListFrame *frame = nullptr;
};

TEST_F(ListChanges, MergeKeepsCurrentSelectionSortAndScrollWithoutAReload)
{
    // Sorted by name, descending; some records selected; scrolled to the
    // middle with a record there current.
    ds().SetSort(QStringLiteral("VC_JGMC DESC"));
    frame->SetMultiSelect(true);
    for (const char *id : {"J0100", "J0150", "J0151"})
        frame->SelectList()->Add(nodeId(QString::fromLatin1(id)));
    ASSERT_TRUE(ds().Locate(QStringLiteral("VC_JGID"), Variant("J0150")));
    frame->DBGridEh1->verticalScrollBar()->setValue(140);
    QApplication::processEvents();
    const QString top = topId();
    ASSERT_FALSE(top.isEmpty());
    const int reloads = owner.refreshes;
    const int selected = frame->SelectList()->Count();

    const TBaseListFrame::TMergeResult r = frame->MergeChanges({
        // new, sorted in above the top row
        {nodeId(QStringLiteral("J9999")), false, {{QStringLiteral("VC_JGMC"), Variant("N0290x")}, {QStringLiteral("L_SCLB"), Variant(1)}}},
        changed(QStringLiteral("J0100"), QStringLiteral("N0100-renamed"), 2),  // selected, changed
        changed(QStringLiteral("J0120"), QStringLiteral("N0120"), 0),          // same values: no change
        {nodeId(QStringLiteral("J0151")), true, {}},                           // selected, deleted
        {nodeId(QStringLiteral("J7777")), true, {}},                           // never loaded
    });
    EXPECT_EQ(r.Added, 1);
    EXPECT_EQ(r.Changed, 1);
    EXPECT_EQ(r.Deleted, 1);
    QApplication::processEvents();
    EXPECT_EQ(owner.refreshes, reloads) << "merged, not reloaded";
    EXPECT_EQ(ds().RecordCount(), 300);
    EXPECT_EQ(currentId(ds()), QStringLiteral("J0150"));
    EXPECT_EQ(topId(), top) << "the scroll position stays";
    // The sort holds for the new and the changed rows.
    QStringList names;
    const int nameField = ds().FieldByName(QStringLiteral("VC_JGMC"))->Index();
    for (int i = 1; i <= ds().RecordCount(); ++i)
        names << ds().TextAt(i, nameField);
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end(), std::greater<QString>());
    EXPECT_EQ(names, sorted);
    // The deleted record left the selection; the others stay.
    EXPECT_EQ(frame->SelectList()->Count(), selected - 1);
    EXPECT_GE(frame->SelectList()->IndexOf(nodeId(QStringLiteral("J0100"))), 0);
    EXPECT_LT(frame->SelectList()->IndexOf(nodeId(QStringLiteral("J0151"))), 0);
    // Changed and added rows are marked, others not; the note names all three.
    auto recNoOf = [&](const char *id) {
        const QStringList ids = idsInOrder(ds());
        return int(ids.indexOf(QString::fromLatin1(id))) + 1;
    };
    EXPECT_TRUE(frame->RecordMarked(recNoOf("J9999")));
    EXPECT_TRUE(frame->RecordMarked(recNoOf("J0100")));
    EXPECT_FALSE(frame->RecordMarked(recNoOf("J0120")));
    EXPECT_EQ(frame->ChangeNote(), QString());  // MergeChanges itself leaves the note to the poll
    const QString renamed = ds().TextAt(recNoOf("J0100"), nameField);
    EXPECT_EQ(renamed, QStringLiteral("N0100-renamed"));
    // The marks go after a moment.
    QTRY_VERIFY_WITH_TIMEOUT(!frame->RecordMarked(recNoOf("J9999")), 10000);

    // The current record deleted elsewhere: the one after it becomes current.
    const QStringList before = idsInOrder(ds());
    const QString next = before.at(before.indexOf(QStringLiteral("J0150")) + 1);
    EXPECT_EQ(frame->MergeChanges({{nodeId(QStringLiteral("J0150")), true, {}}}).Deleted, 1);
    EXPECT_EQ(currentId(ds()), next);
    // A merge that changes nothing resets nothing.
    int resets = 0;
    QObject::connect(&ds(), &TADODataSet::dataChanged, [&] { ++resets; });
    EXPECT_TRUE(frame->MergeChanges({changed(QStringLiteral("J0120"), QStringLiteral("N0120"), 0)}).empty());
    EXPECT_EQ(resets, 0);
}

TEST_F(ListChanges, APollWaitsWhileADialogIsOpenThenMergesAndSaysSo)
{
    int asked = 0;
    QList<TRecordChange> pending{changed(QStringLiteral("J0002"), QStringLiteral("other"), 1),
                                 {nodeId(QStringLiteral("J0003")), true, {}},
                                 {nodeId(QStringLiteral("J0500")), false, {{QStringLiteral("VC_JGMC"), Variant("new")}}}};
    frame->SetOnPollChanges([&](QList<TRecordChange> &out) {
        ++asked;
        out = pending;
        pending.clear();
        return true;
    });
    QDialog dialog(&window);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(QApplication::activeModalWidget());
    frame->PollChanges();
    EXPECT_EQ(asked, 0) << "nothing is asked for, nor merged, under a dialog";
    frame->SetPollInterval(20);
    dialog.close();
    QTRY_COMPARE(asked >= 1, true);
    EXPECT_EQ(frame->ChangeNote(), QStringLiteral("其他用户新增1条、修改1条、删除1条记录"));
    EXPECT_EQ(window.statusBar()->currentMessage(), frame->ChangeNote());
    EXPECT_EQ(ds().RecordCount(), 300);
    frame->SetPollInterval(0);
    // A reload brings other rows: no mark carries over to them.
    bool anyMarked = false;
    for (int recNo = 1; recNo <= ds().RecordCount(); ++recNo)
        anyMarked = anyMarked || frame->RecordMarked(recNo);
    ASSERT_TRUE(anyMarked);
    frame->RefreshData();
    for (int recNo = 1; recNo <= ds().RecordCount(); ++recNo)
        EXPECT_FALSE(frame->RecordMarked(recNo)) << recNo;
}

}  // namespace
