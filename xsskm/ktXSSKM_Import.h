#pragma once
// TFrmXSSKM_Import: bulk import of distributor subjects from a sheet.
//
// The user names an .xlsx or CSV file (edtFile, or btnBrowse's open
// dialog); the dialog reads it (ReadTableFile), finds the title row (the
// first of the top 20 rows that has a cell "科目编码") and the columns by
// their titles: "账套", "机构代码" (or "机构编号", as the list's export
// writes it) and/or "机构名称", "科目编码". Every row below the titles that
// is not blank goes to the server's "XSSKM_Import_Check", whose answer the
// grid DBGridEh1 shows: per sheet row what it will do (新增, 修改, 不变) or
// why it cannot (错误 and the reason), with a summary in lblSummary.
//
// "确定" is enabled only while the preview shows rows and none of them in
// error; beside it lblOKHint says how many rows are in error and what to do.
// It sends the same rows, each with what the preview said it does, to
// "XSSKM_Import", which checks them again
// and writes all of them in one transaction or none: a refusal is shown
// under "导入" and the preview is read again from the server, so the grid
// shows what stands in the way now; the dialog stays open for the user to
// fix the file and read it again ("重新读取", btnLoad). Success reports the
// counts and closes the dialog with mrOk.
//
// The server decides everything a row may do (rights, institutions,
// existing subjects); the dialog only maps the sheet's columns.
//
// Not supported: choosing a sheet other than the first, columns by
// position without titles, editing cells in the preview.

#include "dialogs/Base_DlgForm.h"
#include "ktxsskmparts_export.h"
#include "platform/vcl/StdCtrls.h"

#include <QString>

namespace kt {

class TADODataSet;
class TDataSource;
class TDBGridEh;

class KTXSSKMPARTS_EXPORT TFrmXSSKM_Import : public TBaseDialogForm {
    Q_OBJECT

public:
    explicit TFrmXSSKM_Import(QWidget *parent = nullptr);
    ~TFrmXSSKM_Import() override;

    // ---- components (objectName = member name) ----
    TLabel *lblFile = nullptr;
    TEdit *edtFile = nullptr;
    TButton *btnBrowse = nullptr;
    TButton *btnLoad = nullptr;
    TDBGridEh *DBGridEh1 = nullptr;
    TDataSource *dsPreview = nullptr;
    TADODataSet *ADODataSet1 = nullptr;
    TLabel *lblSummary = nullptr;
    TLabel *lblOKHint = nullptr;  // beside 确定: why it is disabled
    // What the file was read as: "文件编码：UTF-8", "文件编码：GB18030（GBK）"
    // or "Excel 工作簿".
    TLabel *lblEncoding = nullptr;

    // Reads the file named in edtFile and shows the server's preview;
    // false when the file or the check failed (the user has been told).
    bool LoadFile();
    // Sends the rows to "XSSKM_Import"; true when they were written.
    bool ApplyImport();

    // Counts of the preview shown.
    int NewCount() const { return m_counts[0]; }
    int ChangeCount() const { return m_counts[1]; }
    int SameCount() const { return m_counts[2]; }
    int ErrorCount() const { return m_counts[3]; }

    // Builds the import document from a sheet's cells; false with *error
    // set when the title row or a needed column is missing. *rowCount: the
    // data rows taken.
    static bool BuildRows(const QList<QStringList> &cells, QString *xml, int *rowCount, QString *error);

    void BBtnOKClick(QObject *sender);
    void btnBrowseClick(QObject *sender);

private:
    bool Preview();
    void ClearPreview();
    // The rows with what the preview shown said each does, so that the
    // server refuses a row that would now do something else.
    QString ConfirmedRows() const;

    QString m_rowsXml;
    RecordsetPtr m_preview;
    int m_counts[4] = {0, 0, 0, 0};
};

// Opens the import dialog (with fileName read at once when it is not
// empty); true when rows were written.
KTXSSKMPARTS_EXPORT bool ImportXSSKM(const QString &fileName = QString());

}  // namespace kt
