// What a user does in the container window made through Show_XSSKM,
// against the embedded server and its demo data: view, add and edit from
// the tool bar through the entry dialog, multi-selection with the rights of
// each record's account set and deleting several records at once, and the
// export and print buttons writing a workbook and a PDF.
#include "XsskmTestSupport.h"

#include "dialogs/Base_DlgForm.h"
#include "libraries/ktbeLib/KtXlsxReader.h"
#include "libraries/ktbeLib/Ktexportutils.h"
#include "platform/data/Recordset.h"
#include "xsskm/ktXSSKM_Edit.h"

#include <QFile>
#include <QHeaderView>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableView>

using namespace kt;
using namespace kt::test;

namespace {

class XsskmUserPaths : public XsskmWindowTest {
protected:
    // Runs what `click` starts with `script` in place of the entry dialog's
    // modal loop; answers whether the dialog was opened.
    bool withDialog(const std::function<void()> &click, const std::function<void(TFrmXSSKM_Edit *)> &script)
    {
        return withEditDialog(
            [&] {
                click();
                runIdleUpdates();
            },
            script);
    }

    // Clicks the check box of a record where the user sees it; the grid
    // scrolls to it first, as the user would.
    static void clickCheckBox(TFramXSSKM_List *list, int recNo)
    {
        TDBGridEh *g = list->DBGridEh1;
        list->ADODataSet1->SetRecNo(recNo);
        QApplication::processEvents();
        const int col = g->Columns()->IndexOf(list->FindColumn(QStringLiteral("_Select"), false));
        ASSERT_GE(col, 0);
        const QRect r = g->CellRect(col, recNo);
        ASSERT_FALSE(r.isEmpty()) << "record " << recNo << " not in view";
        QWidget *target = col < g->FrozenCols() && g->frozenView()->isVisible() ? g->frozenView()->viewport()
                                                                                : g->viewport();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(g, r.center()));
        runIdleUpdates();
    }

    // Record numbers of the list's records of an account set, in grid order.
    static QList<int> recordsOf(TFramXSSKM_List *list, int book)
    {
        QList<int> out;
        TADODataSet *ds = list->ADODataSet1;
        const int f = ds->FieldByName(QStringLiteral("L_ZTBH"))->Index();
        for (int r = 1; r <= ds->RecordCount(); ++r)
            if (ds->ValueAt(r, f).toInt() == book)
                out << r;
        return out;
    }
    static Variant idAt(TFramXSSKM_List *list, int recNo)
    {
        TADODataSet *ds = list->ADODataSet1;
        return Variant::array({ds->ValueAt(recNo, ds->FieldByName(QStringLiteral("VC_JGID"))->Index()),
                               ds->ValueAt(recNo, ds->FieldByName(QStringLiteral("L_ZTBH"))->Index())});
    }
    static QString currentText(TFramXSSKM_List *list, const char *field)
    {
        return list->ADODataSet1->FieldByName(QString::fromLatin1(field))->AsString();
    }
};

}  // namespace

TEST_F(XsskmUserPaths, ViewAddAndEditFromTheToolBar)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1001"));
    TADODataSet *ds = list->ADODataSet1;
    const int before = ds->RecordCount();
    ds->SetRecNo(2);
    runIdleUpdates();
    const QString jgid = currentText(list, "VC_JGID");
    const QString code = currentText(list, "VC_CODE");

    // 查看 shows the current record, read-only, and changes nothing.
    ASSERT_TRUE(w->BtnOpen->isEnabled());
    EXPECT_TRUE(withDialog([&] { QTest::mouseClick(w->BtnOpen, Qt::LeftButton); },
                           [&](TFrmXSSKM_Edit *dlg) {
                               EXPECT_EQ(dlg->windowTitle(), QStringLiteral("销售商科目－查看"));
                               EXPECT_EQ(dlg->cbZT->Value(), QStringLiteral("1001"));
                               EXPECT_EQ(dlg->cmbJGMC->Value(), jgid);
                               EXPECT_EQ(dlg->edtKmbm->Text(), code);
                               QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
                           }));
    EXPECT_EQ(ds->RecordCount(), before);
    EXPECT_EQ(currentText(list, "VC_JGID"), jgid);

    // A double click on a row views that row.
    {
        TDBGridEh *g = list->DBGridEh1;
        const int col = g->Columns()->IndexOf(list->FindColumn(QStringLiteral("VC_JGMC"), false));
        const QRect r = g->CellRect(col, 4);
        ASSERT_FALSE(r.isEmpty());
        QWidget *target = col < g->FrozenCols() && g->frozenView()->isVisible() ? g->frozenView()->viewport()
                                                                                : g->viewport();
        const QString fourth = ds->ValueAt(4, ds->FieldByName(QStringLiteral("VC_JGID"))->Index()).toString();
        EXPECT_TRUE(withDialog([&] { QTest::mouseDClick(target, Qt::LeftButton, {}, target->mapFrom(g, r.center())); },
                               [&](TFrmXSSKM_Edit *dlg) {
                                   EXPECT_EQ(dlg->windowTitle(), QStringLiteral("销售商科目－查看"));
                                   EXPECT_EQ(dlg->cmbJGMC->Value(), fourth);
                                   QTest::keyClick(dlg, Qt::Key_Escape);
                               }));
        ds->SetRecNo(2);
        runIdleUpdates();
    }

    // 新建 for the account set picked in the window: institution 005 has no
    // subject in 1001 yet. After OK the list is reloaded with the new
    // record current.
    ASSERT_FALSE(subjectExists(QStringLiteral("005"), 1001));
    ASSERT_TRUE(w->btnAdd->isEnabled());
    EXPECT_TRUE(withDialog([&] { QTest::mouseClick(w->btnAdd, Qt::LeftButton); },
                           [&](TFrmXSSKM_Edit *dlg) {
                               EXPECT_EQ(dlg->windowTitle(), QStringLiteral("销售商科目－新建"));
                               EXPECT_EQ(dlg->cbZT->Value(), QStringLiteral("1001"));
                               dlg->cmbJGMC->SetValue(QStringLiteral("005"));
                               ASSERT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("005"));
                               dlg->edtKmbm->setFocus();
                               QTest::keyClicks(dlg->edtKmbm, QStringLiteral("2203055"));
                               QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
                           }));
    EXPECT_TRUE(subjectExists(QStringLiteral("005"), 1001));
    EXPECT_EQ(ds->RecordCount(), before + 1);
    EXPECT_EQ(list->CurrentNodeID(), Variant::array({Variant("005"), Variant(1001)}));
    EXPECT_EQ(currentText(list, "VC_CODE"), QStringLiteral("2203055"));

    // 编辑 the new record: the grid shows the new code on the same record.
    ASSERT_TRUE(w->btnEdit->isEnabled());
    EXPECT_TRUE(withDialog([&] { QTest::mouseClick(w->btnEdit, Qt::LeftButton); },
                           [&](TFrmXSSKM_Edit *dlg) {
                               EXPECT_EQ(dlg->windowTitle(), QStringLiteral("销售商科目－编辑"));
                               EXPECT_EQ(dlg->cmbJGMC->Value(), QStringLiteral("005"));
                               dlg->edtKmbm->setFocus();
                               dlg->edtKmbm->selectAll();
                               QTest::keyClicks(dlg->edtKmbm, QStringLiteral("2203056"));
                               QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
                           }));
    EXPECT_EQ(ds->RecordCount(), before + 1);
    EXPECT_EQ(list->CurrentNodeID(), Variant::array({Variant("005"), Variant(1001)}));
    EXPECT_EQ(currentText(list, "VC_CODE"), QStringLiteral("2203056"));
    EXPECT_EQ(gridRow(list, ds->RecNo()).value(4), QStringLiteral("2203056"));
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmUserPaths, ACancelledEditChangesNothingAndAViewerOpensNoEditor)
{
    ktbeDisconnect();
    connectAs(QStringLiteral("viewer"), QStringLiteral("demo-viewer"));
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1002"));
    ASSERT_GT(list->ADODataSet1->RecordCount(), 0);
    // Disabled buttons do nothing when clicked; 查看 still opens.
    EXPECT_FALSE(withDialog([&] { QTest::mouseClick(w->btnEdit, Qt::LeftButton); }, [](TFrmXSSKM_Edit *) {}));
    EXPECT_FALSE(withDialog([&] { QTest::mouseClick(w->btnAdd, Qt::LeftButton); }, [](TFrmXSSKM_Edit *) {}));
    EXPECT_TRUE(withDialog([&] { QTest::mouseClick(w->BtnOpen, Qt::LeftButton); },
                           [](TFrmXSSKM_Edit *dlg) { QTest::keyClick(dlg, Qt::Key_Escape); }));
    EXPECT_EQ(m_boxes.count(), 0);
}

TEST_F(XsskmUserPaths, MultiSelectionOffersTheRecordsWhoseAccountSetAllowsAndDeletesThemTogether)
{
    // clerk: edit but no delete on 1001 and 1002, both on 1003.
    ktbeDisconnect();
    connectAs(QStringLiteral("clerk"), QStringLiteral("demo-clerk"));
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("-1"));
    TADODataSet *ds = list->ADODataSet1;
    const int before = ds->RecordCount();
    const QList<int> r1001 = recordsOf(list, 1001), r1002 = recordsOf(list, 1002), r1003 = recordsOf(list, 1003);
    ASSERT_GE(r1001.size(), 1);
    ASSERT_GE(r1002.size(), 1);
    ASSERT_GE(r1003.size(), 2);
    // Selection order: 1001, 1003, 1002, 1003 (the second 1003 record from
    // the end of the list, so the order differs from the grid's).
    const QList<int> picked{r1001.first(), r1003.last(), r1002.first(), r1003.first()};
    QList<Variant> ids;
    for (int r : picked)
        ids << idAt(list, r);

    ds->SetRecNo(picked.first());
    list->SetMultiSelect(true);  // selects the current record
    runIdleUpdates();
    for (int i = 1; i < picked.size(); ++i)
        clickCheckBox(list, picked.at(i));
    ASSERT_EQ(list->SelectList()->Count(), 4);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(list->SelectList()->Get(i), ids.at(i)) << i;

    Variant sel;
    w->GrantedSelection(list, sel, QStringLiteral("Delete"));
    ASSERT_TRUE(sel.isArray());
    ASSERT_EQ(sel.count(), 5);
    EXPECT_EQ(sel.at(0).toInt(), 2);
    EXPECT_EQ(sel.at(1), ids.at(1));
    EXPECT_EQ(sel.at(2), ids.at(3));
    EXPECT_TRUE(sel.at(3).isEmpty()) << "unassigned";
    EXPECT_TRUE(sel.at(4).isEmpty()) << "unassigned";
    // Every one may be edited: more than one, so 编辑 is off; 删除 is on.
    w->GrantedSelection(list, sel, QStringLiteral("EDIT"));
    ASSERT_TRUE(sel.isArray());
    EXPECT_EQ(sel.at(0).toInt(), 4);
    EXPECT_FALSE(w->btnEdit->isEnabled());
    EXPECT_TRUE(w->btnDel->isEnabled());
    EXPECT_FALSE(w->BtnOpen->isEnabled()) << "more than one record selected";

    // 删除 asks once for the two it may delete and deletes only those.
    m_boxes.enqueueAnswer(IDOK);
    QTest::mouseClick(w->btnDel, Qt::LeftButton);
    runIdleUpdates();
    ASSERT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(m_boxes.last().text, QStringLiteral("当前选择的记录有2条可删除，请确认是否批量删除？"));
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("批量删除"));
    EXPECT_EQ(m_boxes.last().flags, 289);
    auto exists = [&](const Variant &id) { return subjectExists(id.at(0).toString(), id.at(1).toInt()); };
    EXPECT_TRUE(exists(ids.at(0)));
    EXPECT_FALSE(exists(ids.at(1)));
    EXPECT_TRUE(exists(ids.at(2)));
    EXPECT_FALSE(exists(ids.at(3)));
    EXPECT_EQ(ds->RecordCount(), before - 2) << "the list was reloaded";
    // The deleted records left the selection with the reload.
    EXPECT_EQ(list->SelectList()->Count(), 2);
}

TEST_F(XsskmUserPaths, MultiSelectionDecidesByTheFundFieldThenTheAccountSetThenTheWindow)
{
    // The field that decides a selected record's rights: "L_fundid" where
    // the data set has it, else "L_ZTBH", else the rights on the window
    // (clerk: edit only). Each row's two account-set fields disagree, so the
    // answer shows which one was read.
    ktbeDisconnect();
    connectAs(QStringLiteral("clerk"), QStringLiteral("demo-clerk"));
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("1001"));

    struct Case {
        const char *name;
        QStringList fields;  // besides VC_JGID and the key's second field
        QString keyField;
        int deletable, editable;
    } cases[] = {
        // Rows: (A, 1001, fund 1003), (B, 1003, fund 1001), (C, 1003, fund 1003).
        {"fund field first", {"L_ZTBH", "L_fundid"}, QStringLiteral("L_ZTBH"), 2, 3},
        {"account set without fund field", {"L_ZTBH"}, QStringLiteral("L_ZTBH"), 2, 3},
        {"neither: the window's rights", {"L_BOOK"}, QStringLiteral("L_BOOK"), 0, 3},
    };
    const int book[3] = {1001, 1003, 1003}, fund[3] = {1003, 1001, 1003};
    const QStringList jgid{"A", "B", "C"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rs = Recordset::create();
        rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 32);
        for (const QString &f : c.fields)
            rs->addField(f, FieldType::Integer);
        for (int i = 0; i < 3; ++i) {
            QList<Variant> row{Variant(jgid.at(i))};
            for (const QString &f : c.fields)
                row << Variant(f == QLatin1String("L_fundid") ? fund[i] : book[i]);
            rs->appendRow(row);
        }
        list->SetMultiSelect(false);
        list->SetLookField(QStringLiteral("VC_JGID,") + c.keyField);
        list->ADODataSet1->SetRecordset(rs);
        list->ADODataSet1->First();
        list->SetMultiSelect(true);
        for (int r = 2; r <= 3; ++r)
            clickCheckBox(list, r);
        ASSERT_EQ(list->SelectList()->Count(), 3);

        Variant sel;
        w->GrantedSelection(list, sel, QStringLiteral("delete"));
        if (c.deletable == 0) {
            EXPECT_TRUE(sel.isNull());
        } else {
            ASSERT_TRUE(sel.isArray());
            EXPECT_EQ(sel.count(), 4);
            EXPECT_EQ(sel.at(0).toInt(), c.deletable);
            // With the fund field, A (fund 1003) and C; without it, B and C.
            const QString first = c.fields.contains(QStringLiteral("L_fundid")) ? QStringLiteral("A") : QStringLiteral("B");
            EXPECT_EQ(sel.at(1).at(0).toString(), first);
            EXPECT_EQ(sel.at(2).at(0).toString(), QStringLiteral("C"));
        }
        EXPECT_EQ(w->btnDel->isEnabled(), c.deletable > 0);
        w->GrantedSelection(list, sel, QStringLiteral("edit"));
        ASSERT_TRUE(sel.isArray());
        EXPECT_EQ(sel.at(0).toInt(), c.editable);
    }
}

TEST_F(XsskmUserPaths, ExportAndPrintButtonsWriteAWorkbookAndAPdfOfEveryRow)
{
    ASSERT_NO_FATAL_FAILURE(seedScaledBook(9002, QStringLiteral("打印长列表"), 300));
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    TFramXSSKM_List *list = listOf(w);
    pick(w, QStringLiteral("9002"));
    TADODataSet *ds = list->ADODataSet1;
    ASSERT_EQ(ds->RecordCount(), 300);

    // 导出: the list's own export, named after the account set.
    ASSERT_TRUE(w->btnExcel->isEnabled());
    QTest::mouseClick(w->btnExcel, Qt::LeftButton);
    const QString xlsx = QDir(exportDir()).filePath(QStringLiteral("销售商科目_9002_打印长列表.xlsx"));
    ASSERT_TRUE(QFileInfo::exists(xlsx));
    XlsxReader reader;
    QString error;
    ASSERT_TRUE(reader.open(xlsx, &error)) << error.toStdString();
    XlsxSheet sheet;
    ASSERT_TRUE(reader.readSheet(0, &sheet, &error)) << error.toStdString();
    ASSERT_EQ(sheet.rows.size(), 302);
    for (int r : {1, 150, 300})
        EXPECT_EQ(sheet.rowTexts(r + 1), gridRow(list, r)) << r;

    // 打印: the window's print action previews every row; the preview
    // saves the same pages as a PDF.
    int pages = -1;
    TRepPrintAction::SetPreviewRunner([&](QPrintPreviewDialog *dlg) {
        dlg->show();
        if (auto *preview = dlg->findChild<QPrintPreviewWidget *>()) {
            preview->updatePreview();
            pages = preview->pageCount();
        }
        if (auto *save = dlg->findChild<QAction *>(QStringLiteral("actSavePdf")))
            save->trigger();
        return 0;
    });
    ASSERT_TRUE(w->btnPrint->isEnabled());
    QTest::mouseClick(w->btnPrint, Qt::LeftButton);
    TRepPrintAction::SetPreviewRunner(nullptr);
    EXPECT_EQ(pages, a4PageCount(w->PrintAction()));
    EXPECT_GE(pages, 3);
    QFile pdf(QDir(exportDir()).filePath(QStringLiteral("销售商科目.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_EQ(int(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r")), pages);
    EXPECT_EQ(m_boxes.count(), 0);

    // What the pages say, where poppler's text extraction is installed:
    // each page has the title, the column headers and its number, and the
    // rows follow one another in the grid's order over the pages.
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext is not installed; the page count was checked";
    QProcess p;
    p.start(pdftotext, {QStringLiteral("-layout"), pdf.fileName(), QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QStringList texts = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    while (!texts.isEmpty() && texts.last().trimmed().isEmpty())
        texts.removeLast();
    ASSERT_EQ(texts.size(), pages);
    const QRegularExpression header(QStringLiteral("账套\\s+机构编号\\s+机构名称\\s+销售商清算点\\s+科目编码"));
    int next = 1;  // the next record expected
    for (int i = 0; i < pages; ++i) {
        SCOPED_TRACE(i + 1);
        const QString &page = texts.at(i);
        EXPECT_TRUE(page.contains(QStringLiteral("销售商科目"))) << page.left(200).toStdString();
        EXPECT_TRUE(header.match(page).hasMatch()) << page.left(400).toStdString();
        // The extraction may drop the blanks between the words.
        const QRegularExpression number(QStringLiteral("第\\s*%1\\s*页\\s*/\\s*共\\s*%2\\s*页").arg(i + 1).arg(pages));
        EXPECT_TRUE(number.match(page).hasMatch()) << page.right(300).toStdString();
        const int firstOnPage = next;
        for (const QString &line : page.split(QLatin1Char('\n'))) {
            if (next > 300)
                break;
            const QStringList cells = gridRow(list, next);
            if (line.contains(cells.at(1)) && line.contains(cells.at(4)) && line.contains(cells.at(3)))
                ++next;
        }
        EXPECT_GT(next, firstOnPage) << "a page without rows";
    }
    EXPECT_EQ(next, 301) << "every row printed once, in order";
}
