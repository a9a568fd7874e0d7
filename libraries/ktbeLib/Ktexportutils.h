#pragma once
// Ktexportutils: the report actions of the business client. Each is an
// action (TAction) made with an owner and run by Execute(); a caller sets
// Source (a list frame or its grid), Title and the options, and the action
// works on the rows of the source's grid as the grid shows them: its data
// set in the grid's order (sort and filter applied), its visible columns in
// display order that are bound to a field.
//
// TRepExportAction   the common part: Source, Title, finding the grid and
//                    the folder for files written without a dialog.
// TRepExportExcel    writes a real .xlsx with libxlsxwriter (constant-memory
//                    mode: rows stream to a temporary file, so memory stays
//                    flat however long the list). Sheet named after Title;
//                    with ShowTitle the title in bold over the columns; the
//                    column titles as a bold header row, frozen, with an
//                    autofilter; the texts the grid shows for coded columns
//                    (pick lists); text fields as text (leading zeros stay),
//                    numbers as numbers, dates as dates, Booleans as
//                    Booleans, NULL as an empty cell; column widths from the
//                    grid. A list longer than a sheet holds goes on in more
//                    sheets, each with its header.
//                    Where it goes: the save dialog preset to FileName +
//                    ".xlsx", or, when the environment variable
//                    KT_EXPORT_DIR names a folder, that folder under the
//                    preset name without a dialog (tests, scripts). The
//                    preset name is made safe (SafeFileName): a name from
//                    the server can neither leave the folder nor hold
//                    characters the file system refuses. The file is written
//                    beside its target and renamed over it when complete, so
//                    a failed export leaves an earlier file as it was. With
//                    ShowProgress a progress window with a cancel button
//                    appears for long exports. A file that cannot be written
//                    is reported in a message box ("导出到Excel文件", warning).
// TRepPrintAction    a print preview of every row (QPrintPreviewDialog):
//                    the title, the column headers on every page, page
//                    numbers "第 i 页 / 共 n 页"; the preview prints, or
//                    saves the pages as PDF ("保存为PDF", with the same
//                    folder rules as the Excel export). Columns wider than
//                    the page are scaled to fit its width. ShowPreview off
//                    prints through the print dialog without a preview.
//                    Printing or saving many pages shows a progress window
//                    whose cancel button stops the job (a PDF is then not
//                    written and an earlier one kept); the preview paints
//                    its pages without one, in a wait window that counts
//                    the pages when there are many.
//
// Not supported: several grids in one export, cell colours and fonts of
// the grid, formulas, images, column groups; the preview renders every page
// up front (as Qt's preview does), so a preview of a very long list costs
// time and memory in proportion to its pages.

#include "ktbeLib_export.h"
#include "platform/vcl/Actions.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QFileDialog;
class QPrinter;
class QPrintPreviewDialog;
class QWidget;

namespace kt {

class TDBGridEh;

class KTBELIB_EXPORT TRepExportAction : public TAction {
    Q_OBJECT
    Q_PROPERTY(QObject *Source READ Source WRITE SetSource)
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
public:
    explicit TRepExportAction(QObject *owner = nullptr);
    ~TRepExportAction() override;

    QObject *Source() const { return m_source.data(); }
    void SetSource(QObject *source) { m_source = source; }
    QString Title() const { return m_title; }
    void SetTitle(const QString &title) { m_title = title; }

    // The grid behind Source: Source itself when it is a grid, else its
    // child grid named "DBGridEh1", else its first child grid; null when
    // there is none.
    TDBGridEh *SourceGrid() const;
    // The folder KT_EXPORT_DIR names when it is set and an existing folder;
    // empty otherwise. *named is set when the variable is set at all.
    static QString ExportDirectory(bool *named = nullptr);
    // A file name (without folder) that stays inside any folder: path
    // separators, characters refused by common file systems (\ / : * ? " <
    // > |) and control characters become "_", leading dots and blanks and
    // trailing dots and blanks go, and the name with suffix is cut to 255
    // bytes of UTF-8. An empty result becomes fallback.
    static QString SafeFileName(const QString &name, const QString &suffix, const QString &fallback);
    // Where to write a file preset as name + suffix: KT_EXPORT_DIR, or the
    // save dialog (caption, filter). Empty when the user cancelled or the
    // folder is unusable (then reported).
    QString ChooseTarget(const QString &name, const QString &suffix, const QString &caption,
                         const QString &filter) const;

    // Takes the place of the save dialog's modal loop (tests): the runner
    // gets the dialog, preset and not shown, and answers the chosen file
    // (empty: cancelled). An empty runner restores exec().
    using SaveDialogRunner = std::function<QString(QFileDialog *dialog)>;
    static void SetSaveDialogRunner(SaveDialogRunner runner);
    // How long an export or a print runs before its progress window
    // appears, in milliseconds (600; lower in tests, negative restores 600).
    static void SetProgressDelay(int ms);

    // After a file the user chose in the save dialog was written: a message
    // under caption with what was written and its path, and the button
    // "打开所在文件夹", which opens the file's folder (QDesktopServices).
    // Files written into KT_EXPORT_DIR (scripts, tests) are not announced.
    void ReportSaved(const QString &path, const QString &caption, const QString &what) const;

protected:
    QWidget *DialogParent() const;
    // Whether the source's rows are all there: a source still reading them
    // (one that offers an invokable "FinishLoad()") reads the rest first.
    // False when that failed; the source has then said why.
    bool SourceComplete() const;

private:
    QPointer<QObject> m_source;
    QString m_title;
    mutable bool m_chosenInDialog = false;  // by the last ChooseTarget
};

class KTBELIB_EXPORT TRepExportExcel : public TRepExportAction {
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(bool ShowTitle READ ShowTitle WRITE SetShowTitle)
    Q_PROPERTY(bool ShowProgress READ ShowProgress WRITE SetShowProgress)
public:
    explicit TRepExportExcel(QObject *owner = nullptr);
    ~TRepExportExcel() override;

    QString FileName() const { return m_fileName; }
    void SetFileName(const QString &name) { m_fileName = name; }
    bool ShowTitle() const { return m_showTitle; }
    void SetShowTitle(bool on) { m_showTitle = on; }
    bool ShowProgress() const { return m_showProgress; }
    void SetShowProgress(bool on) { m_showProgress = on; }

    // What Execute runs: asks for the target, writes it, reports a failure.
    // Answers the file written, empty when none was.
    QString ExportFile();
    // Writes the source's rows to path (no dialog, no message box).
    // Answers false with *error set; false with an empty error when the
    // user cancelled in the progress window.
    bool WriteFile(const QString &path, QString *error);
    // The file of the last successful export.
    QString LastFile() const { return m_lastFile; }
    // Rows per sheet, the header included (the format's limit; lower in
    // tests).
    static void SetMaxSheetRows(int rows);

private:
    QString m_fileName;
    QString m_lastFile;
    bool m_showTitle = false;
    bool m_showProgress = false;
};

class KTBELIB_EXPORT TRepPrintAction : public TRepExportAction {
    Q_OBJECT
    Q_PROPERTY(bool ShowPreview READ ShowPreview WRITE SetShowPreview)
public:
    explicit TRepPrintAction(QObject *owner = nullptr);
    ~TRepPrintAction() override;

    bool ShowPreview() const { return m_showPreview; }
    void SetShowPreview(bool on) { m_showPreview = on; }

    // What Execute runs.
    void PrintPreview();
    // The number of pages the source's rows take on the printer's page.
    int PageCount(QPrinter *printer) const;
    // Paints every page on the printer, with a progress window (cancel
    // button) for long jobs; false when it could not start or the user
    // cancelled (painting stops there; a printer gets the pages painted so
    // far, as the job cannot be withdrawn here).
    bool Print(QPrinter *printer) const;
    // Writes every page to a PDF file (beside it first, then renamed over
    // it, so an earlier file survives a failure); false with *error set, or
    // with an empty *error when the user cancelled.
    bool SavePdf(const QString &path, QString *error) const;
    // Asks for the PDF file (KT_EXPORT_DIR or the dialog) and writes it;
    // answers the file written, empty when none was (a failure is reported).
    QString SavePdfFile() const;

    // Takes the place of the preview's modal loop (tests); an empty runner
    // restores exec(). The runner answers the dialog's result.
    using PreviewRunner = std::function<int(QPrintPreviewDialog *dialog)>;
    static void SetPreviewRunner(PreviewRunner runner);

private:
    bool PaintPages(QPrinter *printer, bool withProgress) const;
    bool m_showPreview = true;
};

}  // namespace kt
