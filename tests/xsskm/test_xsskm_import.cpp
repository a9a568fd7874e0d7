// The bulk import through the real window on the embedded server: the
// tool bar's "导入", the preview of each row, 确定 disabled while a row is
// in error, a sheet refused whole by the server when a row went bad after
// the preview, and the same sheet applied after the fix.

#include "tests/support/EngineTestAccess.h"
#include "tests/xsskm/XsskmTestSupport.h"

#include "dialogs/Base_DlgForm.h"
#include "platform/grid/DBGridEh.h"
#include "xsskm/ktXSSKM_Import.h"

#include <QFile>
#include <QStringEncoder>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QLineEdit>

#include <xlsxwriter.h>


namespace kt::test {
namespace {

// Fixture for the import tests. It writes sheets into the temporary directory, reads the preview
// as the grid displays it, and checks the outcome in the database through the admin engine, so a
// test can compare what the dialog promised with what was stored.
class XsskmImportTest : public XsskmWindowTest {
protected:
    // The bytes go out exactly as given, so the caller picks the encoding and any byte order mark.
    // Truncate lets a second call with the same name replace the sheet under an unchanged path.
    // The file is closed when f goes out of scope, before the dialog reads it.
    QString writeCsv(const char *name, const QByteArray &text)
    {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return path;
    }
    // The text a preview column shows for a record.
    static QString shown(TFrmXSSKM_Import *dlg, const char *field, int recNo)
    {
        // The column is looked up by field name, so reordering the preview's columns doesn't
        // disturb the tests. Record numbers start at 1. A missing column is recorded as a failure
        // and gives an empty string, and the test carries on.
        TDBGridColumnsEh *cols = dlg->DBGridEh1->Columns();
        for (int c = 0; c < cols->Count(); ++c)
            if (cols->Items(c)->FieldName() == QLatin1String(field))
                return cols->Items(c)->DisplayText(recNo);
        ADD_FAILURE() << "no preview column " << field;
        return {};
    }
    // MAX makes the query return one row even when no subject matches; its NULL then becomes '-'.
    // So "-" means no subject is stored, which stays distinct from a subject with an empty code.
    QString storedCode(const QString &jgid, qint64 ztbh)
    {
        auto e = adminEngine();
        return kt::engine::EngineTestAccess::queryScalar(*e, QStringLiteral("SELECT COALESCE(MAX(vc_code), '-') FROM kt_subject WHERE l_ztbh = %1 "
                                             "AND vc_jgid = '%2'")
                                  .arg(ztbh)
                                  .arg(jgid));
    }
    // Counts the audit rows written under the import method. It tells a refused import, which
    // leaves the count alone, from an applied one, which adds a row for each sheet row.
    int importAudits()
    {
        return kt::engine::EngineTestAccess::queryScalar(*adminEngine(), QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = 'XSSKM_Import'"))
            .toInt();
    }
};

// Takes one open dialog through three versions of the same file: one with an error in the preview,
// one that turns bad between preview and confirmation, and one that is applied. The stored codes
// and the audit count are checked at each stage, so a partial write would show up.
TEST_F(XsskmImportTest, OneBadRowIsRefusedWholeThenTheFixedSheetIsApplied)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    pick(w, QStringLiteral("1001"));
    TFramXSSKM_List *list = listOf(w);
    ASSERT_TRUE(list);
    ASSERT_TRUE(w->btnImport->isEnabled());
    EXPECT_EQ(w->btnImport->text(), QStringLiteral("导入"));
    EXPECT_EQ(w->btnImport->defaultAction(), list->actImport);
    // The list's own menu offers it too.
    EXPECT_EQ(list->NacImport->Action(), list->actImport);

    // 1001 has no subject for 005 in the seed, and 220302 for 002.
    const QByteArray titles = "\xEF\xBB\xBF账套,机构代码,科目编码\r\n";
    // One row for each outcome: 005 has no subject in 1001, so it is an add; XYZ is an unknown
    // institution, so an error; 002 holds 220302, so it is a change.
    const QString path = writeCsv("subjects.csv", titles + "1001,005,IMP05\r\n1001,XYZ,IMP99\r\n1001,002,IMP02\r\n");

    bool ran = false;
    // The runner must exist before the button is clicked, because the script runs inside that
    // click in place of a user. The script returns an int, and the ASSERT macros can't be used in
    // a function that returns a value, hence the EXPECT checks with explicit guards.
    ScopedModalRunner runner([&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TFrmXSSKM_Import *>(form);
        EXPECT_NE(dlg, nullptr);
        if (!dlg)
            return int(mrCancel);
        ran = true;
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
        EXPECT_FALSE(dlg->BBtnOK->isEnabled()) << "nothing read yet";

        // The user types the file's name and presses Enter.
        QTest::keyClicks(dlg->edtFile, path);
        QTest::keyClick(dlg->edtFile, Qt::Key_Return);
        EXPECT_EQ(m_boxes.count(), 0) << (m_boxes.count() ? m_boxes.last().text.toStdString() : "");
        EXPECT_EQ(dlg->ADODataSet1->RecordCount(), 3);
        // L_ROW is the row in the sheet, not the record number: the titles take row 1, so record 1
        // is row 2.
        EXPECT_EQ(shown(dlg, "L_ROW", 1), QStringLiteral("2"));
        EXPECT_EQ(shown(dlg, "VC_ACTION", 1), QStringLiteral("新增"));
        EXPECT_EQ(shown(dlg, "VC_ACTION", 2), QStringLiteral("错误"));
        EXPECT_EQ(shown(dlg, "VC_REASON", 2), QStringLiteral("机构「XYZ」不存在"));
        EXPECT_EQ(shown(dlg, "VC_ACTION", 3), QStringLiteral("修改"));
        EXPECT_EQ(shown(dlg, "VC_OLDCODE", 3), QStringLiteral("220302"));
        EXPECT_EQ(dlg->lblSummary->Caption(), QStringLiteral("共3行：新增1条，修改1条，不变0条，错误1条"));
        // The error row is painted red, the others in the grid's colour.
        for (int recNo : {1, 2, 3}) {
            // The paint handler is called directly and judges the current record, so the dataset
            // is moved first. The colour starts as black, and a row without an error must leave it
            // so.
            dlg->ADODataSet1->SetRecNo(recNo);
            QFont font;
            QColor color = Qt::black, background = Qt::white;
            dlg->DBGridEh1->OnGetCellParams(dlg->DBGridEh1, dlg->DBGridEh1->Columns()->Items(0), font, color,
                                            background, 0);
            EXPECT_EQ(color, recNo == 2 ? clRed() : QColor(Qt::black)) << recNo;
        }

        // With the bad row 确定 stays disabled, the count of errors beside it.
        EXPECT_FALSE(dlg->BBtnOK->isEnabled());
        EXPECT_EQ(dlg->lblOKHint->Caption(), QStringLiteral("有1行错误，不能导入；请改正文件后「重新读取」"));
        EXPECT_TRUE(dlg->lblOKHint->isVisible());
        // Qt ignores a click on a disabled button. The checks that follow confirm that the dialog
        // stayed open, no message appeared and neither the subjects nor the audit changed.
        QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(m_boxes.count(), 0);
        EXPECT_EQ(storedCode(QStringLiteral("005"), 1001), QStringLiteral("-"));
        EXPECT_EQ(importAudits(), 0);

        // The user fixes the sheet and reads it again; an institution of it
        // goes away before 确定: the server refuses the lot, nothing is
        // written, and the preview read again shows why.
        {
            // 0IMP has to exist while the sheet is read again, so that the preview accepts the row
            // and enables the button.
            QString error;
            EXPECT_TRUE(adminEngine()->addInstitution(QStringLiteral("0IMP"), QStringLiteral("导入测试"), 1, &error))
                << error.toStdString();
        }
        // Same name, therefore the same path: the file box needs no retyping before the reload.
        writeCsv("subjects.csv", titles + "1001,005,IMP05\r\n1001,0IMP,IMP07\r\n1001,002,IMP02\r\n");
        QTest::mouseClick(dlg->btnLoad, Qt::LeftButton);
        EXPECT_EQ(dlg->ErrorCount(), 0);
        EXPECT_TRUE(dlg->BBtnOK->isEnabled());
        EXPECT_EQ(dlg->lblOKHint->Caption(), QString());
        {
            // The institution is deleted over a separate SQLite connection, behind the dialog's
            // back, so its preview still shows no error. The inner braces matter: the query and
            // the database handle must be gone before removeDatabase, or Qt warns that the
            // connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("import_gone"));
            db.setDatabaseName(dbPath());
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("DELETE FROM kt_institution WHERE vc_jgid = '0IMP'")))
                << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("import_gone"));
        QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible()) << "the dialog stays open after a refusal";
        EXPECT_EQ(m_boxes.count(), 1);
        if (m_boxes.count()) {
            EXPECT_EQ(m_boxes.last().caption, QStringLiteral("导入"));
            // The 0IMP line is the second record, so the server's message names sheet row 3,
            // counting the title row.
            EXPECT_TRUE(m_boxes.last().text.startsWith(QStringLiteral("第3行：机构「0IMP」不存在")))
                << m_boxes.last().text.toStdString();
            EXPECT_EQ(m_boxes.last().flags, 48);
        }
        // Rows 005 and 002 were valid by themselves, yet neither was written: one bad row holds
        // back the whole sheet.
        EXPECT_EQ(storedCode(QStringLiteral("005"), 1001), QStringLiteral("-"));
        EXPECT_EQ(storedCode(QStringLiteral("002"), 1001), QStringLiteral("220302"));
        EXPECT_EQ(importAudits(), 0);
        // The refusal also refreshed the preview, which now counts the missing institution as an
        // error and disables the button again.
        EXPECT_EQ(dlg->ErrorCount(), 1);
        EXPECT_FALSE(dlg->BBtnOK->isEnabled());

        // The sheet fixed once more.
        writeCsv("subjects.csv", titles + "1001,005,IMP05\r\n1001,006,IMP06\r\n1001,002,IMP02\r\n");
        QTest::mouseClick(dlg->btnLoad, Qt::LeftButton);
        EXPECT_EQ(dlg->ErrorCount(), 0);
        // 006 already has a subject in 1001, so it counts as a change along with 002, and 005 is
        // the one add.
        EXPECT_EQ(dlg->lblSummary->Caption(), QStringLiteral("共3行：新增1条，修改2条，不变0条，错误0条"));
        QTest::mouseClick(dlg->BBtnOK, Qt::LeftButton);
        // Two boxes in total: the earlier refusal and now the completion message.
        EXPECT_EQ(m_boxes.count(), 2);
        if (m_boxes.count() == 2) {
            EXPECT_EQ(m_boxes.last().text, QStringLiteral("导入完成：新增1条，修改2条，不变0条"));
            EXPECT_EQ(m_boxes.last().flags, 64);
        }
        return form->result();
    });
    QTest::mouseClick(w->btnImport, Qt::LeftButton);
    // Without this check a button that opened nothing would skip every expectation in the script
    // unnoticed.
    ASSERT_TRUE(ran) << "the tool bar's 导入 opens the import dialog";

    EXPECT_EQ(storedCode(QStringLiteral("005"), 1001), QStringLiteral("IMP05"));
    EXPECT_EQ(storedCode(QStringLiteral("006"), 1001), QStringLiteral("IMP06"));
    EXPECT_EQ(storedCode(QStringLiteral("002"), 1001), QStringLiteral("IMP02"));
    // One audit row for each of the three applied rows; the refused attempt added none.
    EXPECT_EQ(importAudits(), 3);
    // The list shows the new subject after the import.
    ASSERT_TRUE(list->ADODataSet1->Locate(QStringLiteral("VC_JGID;L_ZTBH"),
                                          Variant::array({Variant(QStringLiteral("005")), Variant(1001)})));
    EXPECT_EQ(list->ADODataSet1->FieldByName(QStringLiteral("VC_CODE"))->AsString(), QStringLiteral("IMP05"));
}

// A CSV as Chinese spreadsheet programs save it by default (GBK) reads as
// well as UTF-8, and the preview says which it was read as.
TEST_F(XsskmImportTest, GbkAndUtf8CsvFilesAreReadAndTheEncodingIsShown)
{
    // "账套,机构名称,科目编码" / "1001,晨光证券,GBK01" in each.
    const QString utf8 = QStringLiteral("账套,机构名称,科目编码\r\n1001,晨光证券,GBK01\r\n");
    // GB18030 extends GBK, so these characters get the same bytes in both. Whether Qt offers this
    // codec depends on its build, which is why validity is checked before use.
    QStringEncoder gbk("GB18030");
    ASSERT_TRUE(gbk.isValid());
    struct Case {
        const char *name;
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"gbk.csv", gbk.encode(utf8), QStringLiteral("文件编码：GB18030（GBK）")},
        {"utf8.csv", utf8.toUtf8(), QStringLiteral("文件编码：UTF-8")},
    };
    // Neither sample starts with a byte order mark, so the reader must tell the encodings apart
    // from the content. Institutions are given by name here, so a wrongly decoded name would also
    // fail to match and show as an error.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TFrmXSSKM_Import> dlg(TBaseDialogForm::Create<TFrmXSSKM_Import>());
        dlg->edtFile->SetText(writeCsv(c.name, c.bytes));
        ASSERT_TRUE(dlg->LoadFile()) << (m_boxes.count() ? m_boxes.last().text.toStdString() : "");
        EXPECT_EQ(dlg->ADODataSet1->RecordCount(), 1);
        EXPECT_EQ(dlg->ErrorCount(), 0) << shown(dlg.get(), "VC_REASON", 1).toStdString();
        EXPECT_EQ(shown(dlg.get(), "VC_JGMC", 1), QStringLiteral("晨光证券"));
        EXPECT_EQ(shown(dlg.get(), "VC_CODE", 1), QStringLiteral("GBK01"));
        EXPECT_EQ(dlg->lblEncoding->Caption(), c.shown);
        EXPECT_TRUE(dlg->BBtnOK->isEnabled());
    }
    EXPECT_EQ(m_boxes.count(), 0);
}

// The list's own export reads back in: a title above the column titles,
// the account set shown as "code_name", codes as text.
TEST_F(XsskmImportTest, TheListsOwnExportImportsUnchanged)
{
    TFrmXSSKM *w = openWindow();
    ASSERT_TRUE(w);
    pick(w, QStringLiteral("1002"));
    TFramXSSKM_List *list = listOf(w);
    ASSERT_TRUE(list);
    const int records = list->ADODataSet1->RecordCount();
    // An empty list would make the comparison below pass without testing anything.
    ASSERT_GT(records, 0);
    list->actExcel->Execute();
    const QStringList files = QDir(exportDir()).entryList({QStringLiteral("*.xlsx")});
    ASSERT_EQ(files.size(), 1);

    TFrmXSSKM_Import *dlg = TBaseDialogForm::Create<TFrmXSSKM_Import>();
    std::unique_ptr<TFrmXSSKM_Import> owned(dlg);
    dlg->edtFile->SetText(QDir(exportDir()).filePath(files.first()));
    ASSERT_TRUE(dlg->LoadFile()) << (m_boxes.count() ? m_boxes.last().text.toStdString() : "");
    // Every exported record must come back as unchanged. A title row taken for data, or a code
    // that lost its leading zeros, would shift the counts.
    EXPECT_EQ(dlg->SameCount(), records);
    EXPECT_EQ(dlg->NewCount() + dlg->ChangeCount() + dlg->ErrorCount(), 0);
}

// A workbook laid out by hand: a title merged across the table above the
// column titles, and the account set written once in a cell merged down
// the three rows it belongs to.
TEST_F(XsskmImportTest, AnAccountSetMergedDownThreeRowsImportsThreeRows)
{
    const QString path = m_dir.filePath(QStringLiteral("merged.xlsx"));
    lxw_workbook *wb = workbook_new(QFile::encodeName(path).constData());
    ASSERT_NE(wb, nullptr);
    lxw_worksheet *ws = workbook_add_worksheet(wb, "销售商科目");
    worksheet_merge_range(ws, 0, 0, 0, 2, "销售商科目（手工整理）", nullptr);
    const char *titles[] = {"账套", "机构代码", "科目编码"};
    for (int c = 0; c < 3; ++c)
        worksheet_write_string(ws, 1, lxw_col_t(c), titles[c], nullptr);
    // worksheet_merge_range writes a string, so the range is merged with an empty one and its top
    // left cell is then overwritten with the number 1001. Rows count from 0 here: 2 to 4 are sheet
    // rows 3 to 5.
    worksheet_merge_range(ws, 2, 0, 4, 0, "", nullptr);
    worksheet_write_number(ws, 2, 0, 1001, nullptr);
    const char *rows[][2] = {{"005", "MRG05"}, {"006", "MRG06"}, {"002", "MRG02"}};
    for (int r = 0; r < 3; ++r) {
        worksheet_write_string(ws, lxw_row_t(2 + r), 1, rows[r][0], nullptr);
        worksheet_write_string(ws, lxw_row_t(2 + r), 2, rows[r][1], nullptr);
    }
    // Closing is what writes the workbook to disk and frees it, so it has to come before the
    // dialog loads the file.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    std::unique_ptr<TFrmXSSKM_Import> dlg(TBaseDialogForm::Create<TFrmXSSKM_Import>());
    dlg->edtFile->SetText(path);
    ASSERT_TRUE(dlg->LoadFile()) << (m_boxes.count() ? m_boxes.last().text.toStdString() : "");
    EXPECT_EQ(m_boxes.count(), 0);
    ASSERT_EQ(dlg->ADODataSet1->RecordCount(), 3);
    for (int recNo = 1; recNo <= 3; ++recNo) {
        // The title and the column titles take two rows, so record 1 is sheet row 3 and record 3
        // is row 5.
        EXPECT_EQ(shown(dlg.get(), "L_ROW", recNo), QString::number(2 + recNo)) << recNo;
        EXPECT_NE(shown(dlg.get(), "VC_ACTION", recNo), QStringLiteral("错误"))
            << recNo << ": " << shown(dlg.get(), "VC_REASON", recNo).toStdString();
    }
    EXPECT_EQ(dlg->lblSummary->Caption(), QStringLiteral("共3行：新增1条，修改2条，不变0条，错误0条"));
    ASSERT_TRUE(dlg->ApplyImport()) << (m_boxes.count() ? m_boxes.last().text.toStdString() : "");
    EXPECT_EQ(storedCode(QStringLiteral("005"), 1001), QStringLiteral("MRG05"));
    EXPECT_EQ(storedCode(QStringLiteral("006"), 1001), QStringLiteral("MRG06"));
    EXPECT_EQ(storedCode(QStringLiteral("002"), 1001), QStringLiteral("MRG02"));
}

// Each sheet lacks one thing the import needs. Loading must return false with a single message
// naming what is missing, and the confirm button must stay disabled.
TEST_F(XsskmImportTest, ASheetWithoutTheNeededColumnsIsExplained)
{
    struct Case {
        const char *name;
        QByteArray text;
        const char *message;
    };
    // In the last case a line of nothing but commas follows complete titles; it counts as no data,
    // not as a row in error.
    const Case cases[] = {
        {"no titles", "1001,005,X\n", "没有找到列标题「科目编码」"},
        {"no account set", "机构代码,科目编码\n005,X\n", "没有找到列「账套」"},
        {"no institution", "账套,科目编码\n1001,X\n", "没有找到列「机构代码」或「机构名称」"},
        {"no rows", "账套,机构名称,科目编码\n,,\n", "列标题下没有数据行"},
    };
    for (const Case &c : cases) {
        // The recorded boxes are shared by all cases, so they are cleared to let each case expect
        // exactly one.
        m_boxes.clear();
        std::unique_ptr<TFrmXSSKM_Import> dlg(TBaseDialogForm::Create<TFrmXSSKM_Import>());
        dlg->edtFile->SetText(writeCsv("bad.csv", c.text));
        EXPECT_FALSE(dlg->LoadFile()) << c.name;
        ASSERT_EQ(m_boxes.count(), 1) << c.name;
        EXPECT_TRUE(m_boxes.last().text.contains(QString::fromUtf8(c.message))) << c.name << ": "
                                                                                  << m_boxes.last().text.toStdString();
        EXPECT_FALSE(dlg->BBtnOK->isEnabled()) << c.name;
    }
}

}  // namespace
}  // namespace kt::test
