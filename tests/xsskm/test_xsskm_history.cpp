// A subject's history through the real window on the embedded server: an
// add, an edit and a delete made in the entry dialog show up under "历史"
// (newest first, who and what), the history window copies a cell and
// exports; the deleted subject stays reachable from "已删除的科目"; the
// entry dialog offers "历史" in view mode only; a user who may not see the
// account set gets the server's refusal and no window.
#include "XsskmTestSupport.h"

#include "dialogs/Base_DlgForm.h"
#include "libraries/ktbeLib/KtXlsxReader.h"
#include "xsskm/ktXSSKM_Edit.h"
#include "xsskm/ktXSSKM_History.h"

#include <QClipboard>
#include <QHeaderView>
#include <QFileInfo>
#include <QMap>

#include <functional>

using namespace kt;
using namespace kt::test;

namespace {

class XsskmHistory : public XsskmWindowTest {
protected:
    // Every modal window the test opens is driven by the script given for
    // its object name; the names of the windows that opened are recorded.
    using Script = std::function<void(TBaseDialogForm *)>;
    void onModal(const QString &name, Script script) { m_scripts[name] = std::move(script); }
    QStringList opened;

    void SetUp() override
    {
        XsskmWindowTest::SetUp();
        m_runner = std::make_unique<ScopedModalRunner>([this](TBaseDialogForm *form) {
            opened << form->objectName();
            form->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
            runIdleUpdates();
            const Script script = m_scripts.value(form->objectName());
            EXPECT_TRUE(script) << "no script for " << form->objectName().toStdString();
            if (script)
                script(form);
            return form->result();
        });
    }
    void TearDown() override
    {
        m_runner.reset();
        XsskmWindowTest::TearDown();
    }

    static QStringList historyLines(TFramXSSKM_History *f)
    {
        QStringList out;
        TADODataSet *ds = f->ADODataSet1;
        for (int r = 1; r <= ds->RecordCount(); ++r) {
            QStringList cells;
            for (const char *field : {"VC_ACTION", "VC_LOGIN", "VC_BEFORE", "VC_AFTER"})
                cells << f->FindColumn(QString::fromLatin1(field), false)->DisplayText(r);
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    // An institution without a subject in the account set.
    static QString freeInstitution(const QString &book)
    {
        RecordsetPtr rs = serverList(book);
        QSet<QString> used;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext())
            used.insert(rs->value(QStringLiteral("VC_JGID")).toString());
        for (int i = 1; i <= 12; ++i) {
            const QString id = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
            if (!used.contains(id))
                return id;
        }
        return {};
    }

    std::unique_ptr<ScopedModalRunner> m_runner;
    QMap<QString, Script> m_scripts;
};

TEST_F(XsskmHistory, AddEditDeleteThroughTheWindowShowUnderHistoryAndDeletedSubjects)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    pick(w, QStringLiteral("1001"));
    TFramXSSKM_List *list = listOf(w);
    const QString jgid = freeInstitution(QStringLiteral("1001"));
    ASSERT_FALSE(jgid.isEmpty());

    // New, then edit, in the entry dialog.
    QString code = QStringLiteral("HX01");
    onModal(QStringLiteral("FrmXSSKM_Edit"), [&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TFrmXSSKM_Edit *>(form);
        ASSERT_TRUE(dlg);
        EXPECT_FALSE(dlg->BBtnHistory->isVisible());  // new and edit: no history button
        if (dlg->CurrentMode() == TFrmXSSKM_Edit::ModeNew)
            dlg->cmbJGMC->SetValue(jgid);
        dlg->edtKmbm->setText(code);
        QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
    });
    list->acAdd->Execute();
    ASSERT_EQ(list->CurrentNodeID().at(0).toString(), jgid);
    ASSERT_EQ(list->CurrentNodeID().at(1).toInt(), 1001);
    code = QStringLiteral("HX02");
    ASSERT_TRUE(list->acEdit->Execute());
    ASSERT_EQ(opened, (QStringList{"FrmXSSKM_Edit", "FrmXSSKM_Edit"}));

    // "历史" on the list: the edit on top, then the add, by the window's user.
    runIdleUpdates();
    ASSERT_TRUE(list->acHistory->Enabled());
    EXPECT_EQ(list->NacHistory->Action(), list->acHistory);
    QStringList shown;
    onModal(QStringLiteral("FrmXSSKM_History"), [&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TFrmXSSKM_History *>(form);
        ASSERT_TRUE(dlg);
        TFramXSSKM_History *f = dlg->FramHistory;
        shown = historyLines(f);
        // Read-only: no new, edit or delete offered.
        EXPECT_FALSE(f->acAdd->Visible());
        EXPECT_FALSE(f->acEdit->Visible());
        EXPECT_FALSE(f->acDel->Visible());
        EXPECT_TRUE(f->FindColumn(QStringLiteral("VC_NAME"), false)->DisplayText(1).size() > 0);
        // Ctrl+C copies the focused cell.
        f->DBGridEh1->setFocus();
        f->ADODataSet1->SetRecNo(1);
        f->DBGridEh1->SetSelectedIndex(f->FindColumn(QStringLiteral("VC_AFTER"), false)->Index());
        QApplication::clipboard()->clear();
        QTest::keyClick(f->DBGridEh1, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("HX02"));
        // "导出" writes the rows as the grid shows them.
        QTest::mouseClick(dlg->btnExcel, Qt::LeftButton);
        // Its columns follow the user like every list's: widened here, as
        // wide the next time.
        f->DBGridEh1->horizontalHeader()->resizeSection(f->FindColumn(QStringLiteral("VC_NAME"), false)->Index(), 133);
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
    });
    list->acHistory->Execute();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("修改|admin|HX01|HX02"), QStringLiteral("新增|admin||HX01")}));
    const QString file = QDir(exportDir()).filePath(QStringLiteral("销售商科目历史_1001_%1.xlsx").arg(jgid));
    ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    XlsxReader reader;
    XlsxSheet sheet;
    QString error;
    ASSERT_TRUE(reader.open(file, &error)) << error.toStdString();
    ASSERT_TRUE(reader.readSheet(0, &sheet, &error)) << error.toStdString();
    EXPECT_EQ(sheet.rowTexts(1), (QStringList{"时间", "用户", "姓名", "操作", "原科目编码", "新科目编码"}));
    ASSERT_EQ(sheet.rows.size(), 4);
    EXPECT_EQ(sheet.rowTexts(2).mid(3), (QStringList{"修改", "HX01", "HX02"}));

    // Delete it; the list no longer has it, "已删除的科目" does, and its
    // history from there ends with the delete.
    m_boxes.enqueueAnswer(IDOK);
    ASSERT_TRUE(list->ADODataSet1->Locate(QStringLiteral("VC_JGID;L_ZTBH"), Variant::array({Variant(jgid), Variant(1001)})));
    runIdleUpdates();
    ASSERT_TRUE(list->acDel->Execute());
    ASSERT_FALSE(subjectExists(jgid, 1001));
    QStringList deletedRows, deletedHistory;
    onModal(QStringLiteral("FrmXSSKM_Deleted"), [&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TFrmXSSKM_History *>(form);
        ASSERT_TRUE(dlg && dlg->btnHistory);
        TFramXSSKM_History *f = dlg->FramHistory;
        TADODataSet *ds = f->ADODataSet1;
        for (int r = 1; r <= ds->RecordCount(); ++r)
            deletedRows << f->FindColumn(QStringLiteral("VC_JGID"), false)->DisplayText(r) + QLatin1Char('|') +
                               f->FindColumn(QStringLiteral("VC_CODE"), false)->DisplayText(r) + QLatin1Char('|') +
                               f->FindColumn(QStringLiteral("VC_LOGIN"), false)->DisplayText(r);
        ASSERT_TRUE(ds->Locate(QStringLiteral("VC_JGID"), Variant(jgid)));
        onModal(QStringLiteral("FrmXSSKM_History"), [&](TBaseDialogForm *inner) {
            deletedHistory = historyLines(qobject_cast<TFrmXSSKM_History *>(inner)->FramHistory);
            EXPECT_EQ(qobject_cast<TFrmXSSKM_History *>(inner)->FramHistory->FindColumn(QStringLiteral("VC_NAME"), false)->Width(),
                      133);
            QTest::mouseClick(qobject_cast<TFrmXSSKM_History *>(inner)->BBtnCancel, Qt::LeftButton);
        });
        runIdleUpdates();
        QTest::mouseClick(dlg->btnHistory, Qt::LeftButton);
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
    });
    EXPECT_TRUE(list->NacDeleted->Visible());
    list->acDeleted->Execute();
    EXPECT_TRUE(deletedRows.contains(jgid + QStringLiteral("|HX02|admin"))) << deletedRows.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(deletedHistory, (QStringList{QStringLiteral("删除|admin|HX02|"), QStringLiteral("修改|admin|HX01|HX02"),
                                           QStringLiteral("新增|admin||HX01")}));
    EXPECT_EQ(opened.mid(2), (QStringList{"FrmXSSKM_History", "FrmXSSKM_Deleted", "FrmXSSKM_History"}));
    EXPECT_EQ(m_boxes.count(), 1);  // the delete's question only
}

TEST_F(XsskmHistory, TheEntryDialogOffersHistoryInViewModeOnly)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    pick(w, QStringLiteral("1001"));
    TFramXSSKM_List *list = listOf(w);
    ASSERT_GT(list->ADODataSet1->RecordCount(), 0);
    const Variant id = list->CurrentNodeID();
    QStringList lines;
    onModal(QStringLiteral("FrmXSSKM_Edit"), [&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TFrmXSSKM_Edit *>(form);
        ASSERT_TRUE(dlg);
        ASSERT_EQ(dlg->CurrentMode(), TFrmXSSKM_Edit::ModeView);
        EXPECT_TRUE(dlg->BBtnHistory->isVisible());
        EXPECT_EQ(dlg->BBtnHistory->Caption(), QStringLiteral("历史"));
        EXPECT_FALSE(dlg->BBtnOK->isVisible());
        onModal(QStringLiteral("FrmXSSKM_History"), [&](TBaseDialogForm *inner) {
            auto *h = qobject_cast<TFrmXSSKM_History *>(inner);
            lines = historyLines(h->FramHistory);
            EXPECT_TRUE(h->LabelDesc->Caption().contains(id.at(0).toString()));
            QTest::mouseClick(h->BBtnCancel, Qt::LeftButton);
        });
        QTest::mouseClick(dlg->BBtnHistory, Qt::LeftButton);
        QTest::mouseClick(dlg->BBtnCancel, Qt::LeftButton);
    });
    list->acOpen->Execute();
    EXPECT_EQ(opened, (QStringList{"FrmXSSKM_Edit", "FrmXSSKM_History"}));
    // The demo data's own add.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("新增|(seed)||")));
}

TEST_F(XsskmHistory, AnAccountSetTheUserMayNotSeeHasNoHistoryToShow)
{
    // clerk sees 1001..1003 and 2001, not 1004.
    ktbeDisconnect();
    connectAs(QStringLiteral("clerk"), QStringLiteral("demo-clerk"));
    onModal(QStringLiteral("FrmXSSKM_History"), [](TBaseDialogForm *) { ADD_FAILURE() << "no window expected"; });
    onModal(QStringLiteral("FrmXSSKM_Deleted"), [](TBaseDialogForm *) { ADD_FAILURE() << "no window expected"; });
    EXPECT_FALSE(ShowXSSKMHistory(Variant::array({Variant(QStringLiteral("001")), Variant(1004)})));
    ASSERT_EQ(m_boxes.count(), 1);
    EXPECT_EQ(m_boxes.last().caption, QStringLiteral("获取销售商科目历史"));
    EXPECT_EQ(m_boxes.last().text, QStringLiteral("您没有账套1004的查看权限"));
    EXPECT_EQ(m_boxes.last().flags, MB_ICONERROR);
    EXPECT_FALSE(ShowXSSKMDeleted(QStringLiteral("1004")));
    EXPECT_EQ(m_boxes.count(), 2);
    EXPECT_TRUE(opened.isEmpty());
    // The account set the clerk may see opens.
    onModal(QStringLiteral("FrmXSSKM_History"), [](TBaseDialogForm *form) { form->reject(); });
    EXPECT_TRUE(ShowXSSKMHistory(Variant::array({Variant(QStringLiteral("001")), Variant(1001)})));
    EXPECT_EQ(opened, QStringList{"FrmXSSKM_History"});
}

}  // namespace
