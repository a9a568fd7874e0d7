// A long list arrives in pieces: the grid shows rows while the load still
// runs, then every row; the record current before the reload is current
// again; a sort clicked meanwhile sorts the whole list; a connection lost
// part way keeps the rows the user had before.

#include "XsskmTestSupport.h"

#include "libraries/ktbeLib/KtTableFile.h"

#include <QHeaderView>
#include <QLabel>
#include <QPrintPreviewDialog>

using namespace kt;
using namespace kt::test;

namespace {

constexpr int kRows = 5000;

class XsskmStream : public XsskmWindowTest {
protected:
    void SetUp() override
    {
        // Small pieces, so that some thousands of rows come in many.
        qputenv("KT_LIST_PIECE_ROWS", "40");
        XsskmWindowTest::SetUp();
    }
    void TearDown() override
    {
        XsskmWindowTest::TearDown();
        qunsetenv("KT_LIST_PIECE_ROWS");
    }

    // The container on account set 1001 (loaded whole), with the scaled
    // account set 9101 to pick.
    TFrmXSSKM *openOn1001(TFramXSSKM_List **list)
    {
        seedScaledBook(9101, QStringLiteral("分批"), kRows);
        TFrmXSSKM *w = openWindow();
        if (!w)
            return nullptr;
        pick(w, QStringLiteral("1001"));
        *list = listOf(w);
        EXPECT_TRUE(*list);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !(*list)->LoadRunning(); }, 20000));
        return w;
    }
    // The user's pick of 9101 in the combo; the load is under way after it.
    static void pick9101(TFrmXSSKM *w) { w->cbZtbh->setCurrentIndex(w->cbZtbh->IndexOfValue(QStringLiteral("9101"))); }
    static int gridRows(TFramXSSKM_List *list) { return list->DBGridEh1->model()->rowCount(); }
    // A click on the title of the column bound to field; false when the
    // grid has no such column.
    static bool clickTitle(TFramXSSKM_List *list, const QString &field)
    {
        TDBGridColumnsEh *cols = list->DBGridEh1->Columns();
        for (int c = 0; c < cols->Count(); ++c) {
            if (cols->Items(c)->FieldName() != field)
                continue;
            QHeaderView *h = list->DBGridEh1->horizontalHeader();
            QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                              QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
            return true;
        }
        return false;
    }
    static bool waitLoaded(TFramXSSKM_List *list)
    {
        return QTest::qWaitFor([&] { return !list->LoadRunning(); }, 20000);
    }
};

TEST_F(XsskmStream, RowsShowWhileLoadingThenAllOfThemAndTheCurrentRecordAgain)
{
    TFramXSSKM_List *list = nullptr;
    TFrmXSSKM *w = openOn1001(&list);
    ASSERT_TRUE(w && list);

    pick9101(w);
    ASSERT_TRUE(list->LoadRunning()) << "some thousands of rows in pieces of 40";
    EXPECT_GT(gridRows(list), 0) << "the first screen is shown at once";
    EXPECT_LT(gridRows(list), kRows);
    runIdleUpdates();
    EXPECT_TRUE(w->lblNote->text().startsWith(QStringLiteral("正在读取销售商科目…（已读取 "))) << w->lblNote->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return gridRows(list) > 40 || !list->LoadRunning(); }, 20000));
    ASSERT_TRUE(waitLoaded(list));
    // Without user input: the load itself brings the note up to date.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->lblNote->text().isEmpty(); }, 5000))
        << "the note goes when the whole list is in: " << w->lblNote->text().toStdString();
    EXPECT_EQ(list->ADODataSet1->RecordCount(), kRows);
    EXPECT_EQ(gridRows(list), kRows);
    EXPECT_FALSE(list->StaleRows());
    EXPECT_EQ(m_boxes.count(), 0);
    EXPECT_EQ(gridRow(list, kRows).at(1), QStringLiteral("S%1").arg(kRows, 7, 10, QLatin1Char('0')));

    // A record far down the list, current before a reload: current again
    // when it has come.
    list->ADODataSet1->SetRecNo(4321);
    const Variant id = list->CurrentNodeID();
    ASSERT_FALSE(id.isEmptyOrNull());
    list->RefreshData();
    ASSERT_TRUE(list->LoadRunning());
    ASSERT_TRUE(waitLoaded(list));
    EXPECT_EQ(list->ADODataSet1->RecordCount(), kRows);
    EXPECT_EQ(list->CurrentNodeID(), id);
    EXPECT_EQ(list->ADODataSet1->RecNo(), 4321);
}

TEST_F(XsskmStream, ASortClickedWhileLoadingSortsTheWholeList)
{
    TFramXSSKM_List *list = nullptr;
    TFrmXSSKM *w = openOn1001(&list);
    ASSERT_TRUE(w && list);
    pick9101(w);
    ASSERT_TRUE(list->LoadRunning());

    ASSERT_TRUE(clickTitle(list, QStringLiteral("VC_CODE")));
    EXPECT_FALSE(list->LoadRunning()) << "the click waited for the rest";
    EXPECT_EQ(list->ADODataSet1->Sort(), QStringLiteral("VC_CODE ASC"));
    ASSERT_EQ(list->ADODataSet1->RecordCount(), kRows);
    const int code = list->ADODataSet1->FieldByName(QStringLiteral("VC_CODE"))->Index();
    for (int r = 2; r <= kRows; ++r)
        ASSERT_LE(list->ADODataSet1->TextAt(r - 1, code), list->ADODataSet1->TextAt(r, code)) << "row " << r;
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmStream, SelectAllClickedWhileLoadingSelectsEveryRow)
{
    TFramXSSKM_List *list = nullptr;
    TFrmXSSKM *w = openOn1001(&list);
    ASSERT_TRUE(w && list);
    list->SetMultiSelect(true);
    // Multi-selection starts with the current record selected; a reload
    // with a selection reads the whole list at once, to tell which entries
    // still exist. Without one the rows come as they come.
    ASSERT_TRUE(list->SelectList());
    list->SelectList()->Clear();
    pick9101(w);
    ASSERT_TRUE(list->LoadRunning());

    ASSERT_TRUE(clickTitle(list, QStringLiteral("_Select")));
    EXPECT_FALSE(list->LoadRunning());
    ASSERT_TRUE(list->SelectList());
    EXPECT_EQ(list->SelectList()->Count(), kRows);
}

// The window's own print and export actions know the list only as their
// source: started while it loads, they take the whole list, not the part
// that has arrived.
TEST_F(XsskmStream, PrintAndExportStartedWhileLoadingTakeTheWholeList)
{
    TFramXSSKM_List *list = nullptr;
    TFrmXSSKM *w = openOn1001(&list);
    ASSERT_TRUE(w && list);

    pick9101(w);
    ASSERT_TRUE(list->LoadRunning());
    bool loadingInPreview = true;
    int rowsInPreview = -1;
    TRepPrintAction::SetPreviewRunner([&](QPrintPreviewDialog *) {
        loadingInPreview = list->LoadRunning();
        rowsInPreview = list->ADODataSet1->RecordCount();
        return 0;
    });
    QTest::mouseClick(w->btnPrint, Qt::LeftButton);
    TRepPrintAction::SetPreviewRunner(nullptr);
    EXPECT_FALSE(loadingInPreview);
    EXPECT_EQ(rowsInPreview, kRows);

    list->RefreshData();
    ASSERT_TRUE(list->LoadRunning());
    const QString file = m_dir.filePath(QStringLiteral("whole.xlsx"));
    QString error;
    ASSERT_TRUE(w->ExportAction()->WriteFile(file, &error)) << error.toStdString();
    EXPECT_FALSE(list->LoadRunning());
    QList<QStringList> rows;
    ASSERT_TRUE(ReadTableFile(file, &rows, &error)) << error.toStdString();
    EXPECT_EQ(rows.size(), kRows + 2) << "the title, the column headers and every record";
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmStream, AConnectionLostPartWayKeepsTheRowsShownBefore)
{
    TFramXSSKM_List *list = nullptr;
    TFrmXSSKM *w = openOn1001(&list);
    ASSERT_TRUE(w && list);
    const int before = list->ADODataSet1->RecordCount();
    ASSERT_GT(before, 0);
    list->ADODataSet1->SetRecNo(2);
    const Variant current = list->CurrentNodeID();

    pick9101(w);
    ASSERT_TRUE(list->LoadRunning());
    ktbeDisconnect();  // the stream breaks at its next piece
    ASSERT_TRUE(waitLoaded(list));
    EXPECT_EQ(list->ADODataSet1->RecordCount(), before) << "never a part of the list shown as all of it";
    EXPECT_EQ(gridRows(list), before);
    EXPECT_EQ(list->ADODataSet1->FieldByName(QStringLiteral("L_ZTBH"))->AsInteger(), 1001);
    EXPECT_EQ(list->CurrentNodeID(), current);
    EXPECT_TRUE(list->StaleRows());
    runIdleUpdates();
    EXPECT_TRUE(w->lblNote->text().contains(QStringLiteral("列表没有刷新成功"))) << w->lblNote->text().toStdString();
    ASSERT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("获取销售商科目数据错误"));
    EXPECT_FALSE(m_boxes.last().text.isEmpty());
}

TEST_F(XsskmStream, ClosingTheWindowWhileLoadingEndsTheLoad)
{
    TFramXSSKM_List *list = nullptr;
    TFrmXSSKM *w = openOn1001(&list);
    ASSERT_TRUE(w && list);
    pick9101(w);
    ASSERT_TRUE(list->LoadRunning());
    m_window.reset();
    QApplication::processEvents();
    // The connection serves the next call at once: nothing of the stream
    // is left on it.
    const RecordsetPtr rs = serverList(QStringLiteral("9101"));
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->recordCount(), kRows);
    EXPECT_EQ(m_boxes.count(), 0);
}

}  // namespace
