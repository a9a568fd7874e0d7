/*
 * Turns a sheet into an XML row document, has the server judge it, and sends the same rows back to
 * be written. LoadFile drops the old state, fills m_rowsXml through BuildRows and hands over to
 * Preview, which takes m_preview, m_counts and the grid's rows from the server's answer.
 * ApplyImport sends what ConfirmedRows makes of m_rowsXml and m_preview together, so the two must
 * describe the same rows in the same order. ImportXSSKM wraps this in a modal dialog and reports
 * whether rows were written.
 */
#include "xsskm/ktXSSKM_Import.h"

#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtTableFile.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "platform/grid/DBGridEh.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <memory>

namespace kt {

namespace {

const QString kCaption = QStringLiteral("导入");
constexpr int kTitleSearchRows = 20;

// Shows the hourglass while a file is read or the server checks it.
class BusyCursor {
public:
    // Qt keeps override cursors on a stack, so each push needs exactly one pop. Tying the pop to
    // the destructor covers the early returns inside a busy block as well.
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
};

// The order of names is a preference: an earlier name found in any column beats a later one
// further left. With "机构编号" in column 0 and "机构代码" in column 3, asking for {"机构代码", "机构编号"} gives
// 3. Titles must match whole, apart from spaces around them; -1 means none did.
int columnOf(const QStringList &titles, std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        const QString want = QString::fromUtf8(n);
        for (int c = 0; c < titles.size(); ++c)
            if (titles.at(c).trimmed() == want)
                return c;
    }
    return -1;
}

}  // namespace

TFrmXSSKM_Import::TFrmXSSKM_Import(QWidget *parent) : TBaseDialogForm(parent)
{
    setObjectName(QStringLiteral("FrmXSSKM_Import"));
    setWindowTitle(QStringLiteral("销售商科目－导入"));
    LabelTitle->SetCaption(QStringLiteral("销售商科目－导入"));
    LabelDesc->SetCaption(QStringLiteral("从Excel或CSV文件导入销售商科目"));
    QFont f;
    f.setPixelSize(13);
    setFont(f);

    lblFile = new TLabel(QStringLiteral("文件"), this);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    lblFile->SetBounds(12, 44, 40, 16);

    edtFile = new TEdit(this);
    edtFile->setObjectName(QStringLiteral("edtFile"));
    edtFile->SetBounds(56, 40, 500, 22);
    connect(edtFile, &QLineEdit::returnPressed, this, [this] { LoadFile(); });

    btnBrowse = new TButton(this);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->SetCaption(QStringLiteral("浏览…"));
    btnBrowse->SetBounds(564, 39, 80, 24);
    btnBrowse->OnClick = [this](QObject *s) { btnBrowseClick(s); };

    btnLoad = new TButton(this);
    btnLoad->setObjectName(QStringLiteral("btnLoad"));
    btnLoad->SetCaption(QStringLiteral("重新读取"));
    btnLoad->SetBounds(652, 39, 96, 24);
    btnLoad->OnClick = [this](QObject *) { LoadFile(); };

    ADODataSet1 = new TADODataSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    dsPreview = new TDataSource(this);
    dsPreview->setObjectName(QStringLiteral("dsPreview"));
    dsPreview->SetDataSet(ADODataSet1);

    DBGridEh1 = new TDBGridEh(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setGeometry(12, 72, 736, 340);
    DBGridEh1->SetReadOnly(true);
    DBGridEh1->SetDataSource(dsPreview);
    struct Col {
        const char *field, *title;
        int width;
    };
    const Col cols[] = {{"L_ROW", "行", 40},          {"VC_ZTBH", "账套", 70},        {"VC_JGID", "机构代码", 80},
                        {"VC_JGMC", "机构名称", 120}, {"VC_OLDCODE", "原科目编码", 80}, {"VC_CODE", "科目编码", 80},
                        {"VC_ACTION", "操作", 50},    {"VC_REASON", "原因", 300}};
    for (const Col &c : cols) {
        TColumnEh *col = DBGridEh1->Columns()->Add();
        // Field names are plain ASCII, so Latin-1 will do; the titles are Chinese and must be
        // decoded as UTF-8.
        col->SetFieldName(QString::fromLatin1(c.field));
        col->Title()->SetCaption(QString::fromUtf8(c.title));
        col->SetWidth(c.width);
    }

    // Error rows in red, so that they stand out among thousands.
    DBGridEh1->OnGetCellParams = [this](QObject *, TColumnEh *, QFont &, QColor &fontColor, QColor &, TGridDrawState) {
        if (TField *f = ADODataSet1->FieldByName(QStringLiteral("L_ACTION")); f && f->Value().toInt() == 3)
            fontColor = clRed();
    };

    lblSummary = new TLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->SetBounds(12, 418, 560, 16);
    lblEncoding = new TLabel(this);
    lblEncoding->setObjectName(QStringLiteral("lblEncoding"));
    lblEncoding->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblEncoding->SetBounds(580, 418, 168, 16);

    BBtnOK->OnClick = [this](QObject *s) { BBtnOKClick(s); };
    // Stays off until Preview has rows without errors to offer.
    BBtnOK->setEnabled(false);
    SetClientSize(760, 480);
    lblOKHint = new TLabel(PanelFoot);
    lblOKHint->setObjectName(QStringLiteral("lblOKHint"));
    lblOKHint->SetFontColor(clRed());
    lblOKHint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The hint starts at 12 and is Left - 24 wide, so it ends 12 pixels before the button: with
    // the button at 560 the width is 536 and the right edge 548. The max keeps the width from
    // going negative.
    lblOKHint->SetBounds(12, BBtnOK->Top(), std::max(0, BBtnOK->Left() - 24), BBtnOK->Height());
}

TFrmXSSKM_Import::~TFrmXSSKM_Import() = default;

// Uses no dialog state, being static. *xml and *rowCount are written only on success and *error
// only on failure, so a caller must look at the result before using any of them.
bool TFrmXSSKM_Import::BuildRows(const QList<QStringList> &cells, QString *xml, int *rowCount, QString *error)
{
    int titleRow = -1;
    for (int r = 0; r < cells.size() && r < kTitleSearchRows && titleRow < 0; ++r)
        if (columnOf(cells.at(r), {"科目编码"}) >= 0)
            titleRow = r;
    if (titleRow < 0) {
        *error = QStringLiteral("文件中没有找到列标题「科目编码」。表格应有一行列标题：账套、机构代码或机构名称、科目编码");
        return false;
    }
    const QStringList &titles = cells.at(titleRow);
    const int cBook = columnOf(titles, {"账套", "账套编号"});
    const int cCode = columnOf(titles, {"机构代码", "机构编号"});
    const int cName = columnOf(titles, {"机构名称"});
    const int cKmbm = columnOf(titles, {"科目编码"});
    if (cBook < 0) {
        *error = QStringLiteral("文件中没有找到列「账套」");
        return false;
    }
    // One of the two columns is enough to name the institution. The index of the absent one stays
    // -1, which the cell helper below turns into empty text.
    if (cCode < 0 && cName < 0) {
        *error = QStringLiteral("文件中没有找到列「机构代码」或「机构名称」");
        return false;
    }

    TXMLOperator doc(QStringLiteral("<param/>"));
    pugi::xml_node root = doc.Document().document_element();
    int n = 0;
    // Covers both a column the sheet does not have (c is -1) and a row that is shorter than the
    // title row; either reads as empty.
    auto cell = [](const QStringList &row, int c) { return c >= 0 && c < row.size() ? row.at(c).trimmed() : QString(); };
    for (int r = titleRow + 1; r < cells.size(); ++r) {
        const QStringList &row = cells.at(r);
        const QString book = cell(row, cBook), code = cell(row, cCode), name = cell(row, cName),
                      kmbm = cell(row, cKmbm);
        if (book.isEmpty() && code.isEmpty() && name.isEmpty() && kmbm.isEmpty())
            continue;  // blank rows between blocks, or below the table
        pugi::xml_node e = root.append_child("row");
        // r counts from 0 and the Row attribute from 1. With the titles at index 2, the first data
        // row has r = 3 and is sent as Row 4. Skipped blank rows still advance r, so later numbers
        // keep to the position in cells.
        e.append_attribute("Row").set_value(r + 1);
        // Empty cells are left out: the server reads a missing attribute
        // as empty, and a large sheet stays within the server's body limit.
        auto put = [&e](const char *attr, const QString &v) {
            if (!v.isEmpty())
                e.append_attribute(attr).set_value(v.toUtf8().constData());
        };
        put("FundID", book);
        put("JGID", code);
        put("JGMC", name);
        put("KMBM", kmbm);
        ++n;
    }
    // n counts only the rows appended, so a table with nothing but blank rows under its titles
    // ends here too.
    if (n == 0) {
        *error = QStringLiteral("文件中列标题下没有数据行");
        return false;
    }
    *xml = doc.XML();
    *rowCount = n;
    return true;
}

void TFrmXSSKM_Import::ClearPreview()
{
    m_rowsXml.clear();
    m_preview.reset();
    ADODataSet1->SetRecordset(nullptr);
    for (int &c : m_counts)
        c = 0;
    lblSummary->SetCaption(QString());
    lblEncoding->SetCaption(QString());
    BBtnOK->setEnabled(false);
    if (lblOKHint)
        lblOKHint->SetCaption(QString());
}

bool TFrmXSSKM_Import::LoadFile()
{
    // Comes before any check, so that a failed read cannot leave an earlier file's rows behind an
    // enabled OK button.
    ClearPreview();
    const QString path = edtFile->Text().trimmed();
    if (path.isEmpty()) {
        ktMsgBox(QStringLiteral("请选择要导入的文件"), kCaption, MB_ICONWARNING);
        return false;
    }
    QList<QStringList> cells;
    QString error, encoding;
    int rows = 0;
    {
        BusyCursor busy;
        // BuildRows runs only when the file could be read, so error holds the reason of whichever
        // step failed first.
        if (!ReadTableFile(path, &cells, &error, &encoding) || !BuildRows(cells, &m_rowsXml, &rows, &error)) {
            m_rowsXml.clear();
            ktMsgBox(error, kCaption, MB_ICONWARNING);
            return false;
        }
    }
    const bool shown = Preview();
    if (shown)
        lblEncoding->SetCaption(encoding == QLatin1String("xlsx") ? QStringLiteral("Excel 工作簿")
                                : encoding == QLatin1String("GB18030") ? QStringLiteral("文件编码：GB18030（GBK）")
                                                                        : QStringLiteral("文件编码：UTF-8"));
    return shown;
}

bool TFrmXSSKM_Import::Preview()
{
    Variant result;
    QString error;
    RecordsetPtr rs;
    {
        // The block ends before any message box below, so the user does not answer it under an
        // hourglass.
        BusyCursor busy;
        if (BussinessMethod(QStringLiteral("XSSKM_Import_Check"), m_rowsXml, result, error) >= 0)
            rs = XmlToRecordSet(result.toString(), &error);
    }
    if (!rs) {
        // ClearPreview empties m_rowsXml as well. The copy puts the rows back, so they can still
        // be sent by a later ApplyImport call although the button is now disabled.
        const QString keep = m_rowsXml;
        ClearPreview();
        if (!error.isEmpty())
            ktMsgBox(error, QStringLiteral("导入预览"), MB_ICONWARNING);
        m_rowsXml = keep;
        return false;
    }
    for (int &c : m_counts)
        c = 0;
    const int action = rs->fieldIndex(QStringLiteral("L_ACTION"));
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        const int a = int(rs->value(action).toInt());
        // Indexes are 0 new, 1 changed, 2 unchanged, 3 error. A value outside that range, such as
        // 7 or -1, is counted as an error, which keeps it inside the array and blocks the import.
        ++m_counts[a >= 0 && a <= 3 ? a : 3];
    }
    // The counting loop left the cursor past the last row; the grid should start at the first.
    rs->moveFirst();
    m_preview = rs;
    ADODataSet1->SetRecordset(rs);
    // Each row went into exactly one counter, so the four add up to the total: 10 rows might read
    // 6 new, 2 changed, 1 unchanged and 1 in error.
    lblSummary->SetCaption(QStringLiteral("共%1行：新增%2条，修改%3条，不变%4条，错误%5条")
                               .arg(rs->recordCount())
                               .arg(m_counts[0])
                               .arg(m_counts[1])
                               .arg(m_counts[2])
                               .arg(m_counts[3]));
    lblSummary->SetFontColor(m_counts[3] > 0 ? clRed() : palette().color(QPalette::WindowText));
    // All rows or none are written: with a row in error the server would
    // only refuse the lot.
    BBtnOK->setEnabled(rs->recordCount() > 0 && m_counts[3] == 0);
    lblOKHint->SetCaption(m_counts[3] > 0
                              ? QStringLiteral("有%1行错误，不能导入；请改正文件后「重新读取」").arg(m_counts[3])
                              : QString());
    return true;
}

QString TFrmXSSKM_Import::ConfirmedRows() const
{
    // Without a preview there is nothing to compare with, so the rows go out without Expect or
    // OldCode.
    if (!m_preview)
        return m_rowsXml;
    // The preview answers one row per row sent, in the same order; a
    // clone keeps the grid's cursor where it is.
    RecordsetPtr rs = m_preview->clone();
    const int action = rs->fieldIndex(QStringLiteral("L_ACTION"));
    const int old = rs->fieldIndex(QStringLiteral("VC_OLDCODE"));
    // Works on a parsed copy. m_rowsXml stays without these attributes, so a further attempt after
    // a refusal adds them afresh from the new preview.
    TXMLOperator doc(m_rowsXml);
    rs->moveFirst();
    // Rows and answers are paired by position alone, so both must advance together; the loop stops
    // at the shorter of the two.
    for (pugi::xml_node e = doc.Document().document_element().child("row"); e && !rs->eof();
         e = e.next_sibling("row"), rs->moveNext()) {
        const Variant a = rs->value(action);
        const Variant o = rs->value(old);
        e.append_attribute("Expect").set_value(int(a.toInt()));
        // A subject without an old code gets no OldCode attribute. A row previewed as a change
        // from 1001 carries Expect 1 and OldCode 1001.
        if (!o.isEmptyOrNull())
            e.append_attribute("OldCode").set_value(o.toString().toUtf8().constData());
    }
    return doc.XML();
}

bool TFrmXSSKM_Import::ApplyImport()
{
    // Empty when no file has been read or the last read failed.
    if (m_rowsXml.isEmpty())
        return false;
    Variant result;
    QString error;
    int code;
    {
        BusyCursor busy;
        code = BussinessMethod(QStringLiteral("XSSKM_Import"), ConfirmedRows(), result, error);
    }
    if (code < 0) {
        if (!error.isEmpty())
            ktMsgBox(error, kCaption, MB_ICONWARNING);
        // What stands in the way now, which may differ from the preview
        // the user saw.
        Preview();
        return false;
    }
    // The write has already succeeded here. The counts serve only the message and stay 0 if the
    // answer holds no row.
    int added = 0, changed = 0, same = 0;
    if (RecordsetPtr rs = XmlToRecordSet(result.toString()); rs && rs->recordCount() > 0) {
        rs->moveFirst();
        added = int(rs->value(QStringLiteral("L_NEW")).toInt());
        changed = int(rs->value(QStringLiteral("L_CHANGE")).toInt());
        same = int(rs->value(QStringLiteral("L_SAME")).toInt());
    }
    ktMsgBox(QStringLiteral("导入完成：新增%1条，修改%2条，不变%3条").arg(added).arg(changed).arg(same), kCaption,
             MB_ICONINFORMATION);
    return true;
}

void TFrmXSSKM_Import::BBtnOKClick(QObject *)
{
    if (ApplyImport())
        SetModalResult(mrOk);
}

void TFrmXSSKM_Import::btnBrowseClick(QObject *)
{
    const QString start = edtFile->Text().trimmed().isEmpty() ? QString() : QFileInfo(edtFile->Text()).absolutePath();
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择要导入的文件"), start,
                                                      QStringLiteral("表格文件 (*.xlsx *.csv);;所有文件 (*)"));
    // Cancelling keeps the current file name and its preview.
    if (path.isEmpty())
        return;
    edtFile->SetText(path);
    // Setting the text from code does not emit returnPressed, so the read has to be started here.
    LoadFile();
}

bool ImportXSSKM(const QString &fileName)
{
    std::unique_ptr<TFrmXSSKM_Import> dlg(TBaseDialogForm::Create<TFrmXSSKM_Import>());
    if (!fileName.isEmpty()) {
        dlg->edtFile->SetText(fileName);
        // The result is not needed: after a failed read the dialog still opens, and the user can
        // pick another file there.
        dlg->LoadFile();
    }
    return dlg->ShowModal() == mrOk;
}

}  // namespace kt
