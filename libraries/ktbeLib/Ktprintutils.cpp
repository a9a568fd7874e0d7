// The print action: the preview, the printer and the PDF file (declared in
// Ktexportutils.h).

#include "libraries/ktbeLib/Ktexportutils.h"
#include "libraries/ktbeLib/KtexportParts.h"
#include "libraries/ktbeLib/KtErrorText.h"
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Ktwaitform.h"
#include "platform/data/TADODataSet.h"
#include "platform/grid/DBGridEh.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QToolBar>

#include <cmath>
#include <memory>

namespace kt {

using namespace export_parts;

namespace {

const QString kPdfCaption = QStringLiteral("保存为PDF");
// A preview of more pages than this shows a wait window while it paints.
constexpr int kWaitPages = 20;
TRepPrintAction::PreviewRunner g_previewRunner;

}  // namespace

// ---------------------------------------------------------------------------
// TRepPrintAction

namespace {

constexpr double kMinMarginMm = 10.0;
constexpr double kMinFontPt = 10.0;

// The page layout of a printout: the title on the first line, the column
// headers on every page, rows below, the page number at the bottom.
// Measured in the printer's device pixels.
struct PrintLayout {
    QRect page;
    int titleHeight = 0;
    int headerHeight = 0;
    int footerHeight = 0;
    int rowHeight = 1;
    int rowsPerPage = 1;
    double scale = 1.0;  // grid pixels to device pixels for column widths
    QFont font, boldFont, titleFont;

    PrintLayout(QPrinter *printer, const QList<OutColumn> &cols, bool withTitle, const QFont &gridFont)
    {
        // At least 10 mm of paper on every side: what printers can reach
        // and what a binder or a hole punch leaves.
        const QMarginsF had = printer->pageLayout().margins(QPageLayout::Millimeter);
        const QMarginsF want(std::max(had.left(), kMinMarginMm), std::max(had.top(), kMinMarginMm),
                             std::max(had.right(), kMinMarginMm), std::max(had.bottom(), kMinMarginMm));
        if (want != had)
            printer->setPageMargins(want, QPageLayout::Millimeter);
        page = printer->pageLayout().paintRectPixels(printer->resolution());
        page.moveTo(0, 0);
        // The grid's face (Chinese and Latin alike, codes and dates as the
        // screen shows them), no smaller than the grid shows it nor than 10
        // points.
        font = gridFont;
        const double shown = gridFont.pixelSize() > 0 ? gridFont.pixelSize() * 72.0 / 96.0 : gridFont.pointSizeF();
        font.setPointSizeF(std::max(kMinFontPt, shown));
        boldFont = font;
        boldFont.setBold(true);
        titleFont = font;
        titleFont.setPointSizeF(14);
        titleFont.setBold(true);
        const QFontMetrics fm(font, printer);
        rowHeight = std::max(1, int(fm.height() * 1.5));
        headerHeight = rowHeight;
        footerHeight = rowHeight;
        titleHeight = withTitle ? int(QFontMetrics(titleFont, printer).height() * 1.8) : 0;
        const int body = page.height() - titleHeight - headerHeight - footerHeight;
        rowsPerPage = std::max(1, body / rowHeight);
        int total = 0;
        for (const OutColumn &c : cols)
            total += std::max(1, c.width);
        // Grid pixels at the screen's 96 per inch, shrunk to fit the page.
        scale = printer->resolution() / 96.0;
        if (total * scale > page.width())
            scale = double(page.width()) / std::max(1, total);
    }
    int pages(int rows) const { return std::max(1, (rows + rowsPerPage - 1) / rowsPerPage); }
};

void paintPage(QPainter &p, const PrintLayout &lay, const QList<OutColumn> &cols, const QString &title, int pageNo,
               int pageCount, int firstRec, int lastRec)
{
    int y = 0;
    if (lay.titleHeight > 0) {
        p.setFont(lay.titleFont);
        p.drawText(QRect(0, 0, lay.page.width(), lay.titleHeight), Qt::AlignCenter, title);
        y = lay.titleHeight;
    }
    auto drawRow = [&](int top, int height, const std::function<QString(const OutColumn &)> &text, bool header) {
        int x = 0;
        for (const OutColumn &c : cols) {
            const int w = std::max(1, int(c.width * lay.scale));
            const QRect cell(x, top, w, height);
            p.drawRect(cell);
            const int pad = std::max(2, int(3 * lay.scale));
            p.drawText(cell.adjusted(pad, 0, -pad, 0),
                       int(header ? Qt::AlignHCenter : (c.alignment & Qt::AlignHorizontal_Mask)) | Qt::AlignVCenter |
                           Qt::TextSingleLine,
                       text(c));
            x += w;
        }
    };
    p.setPen(QPen(Qt::black, 0));
    p.setFont(lay.boldFont);
    drawRow(y, lay.headerHeight, [](const OutColumn &c) { return c.title; }, true);
    y += lay.headerHeight;
    p.setFont(lay.font);
    for (int rec = firstRec; rec <= lastRec; ++rec, y += lay.rowHeight)
        drawRow(y, lay.rowHeight, [rec](const OutColumn &c) { return c.column->DisplayText(rec); }, false);
    p.drawText(QRect(0, lay.page.height() - lay.footerHeight, lay.page.width(), lay.footerHeight), Qt::AlignCenter,
               QStringLiteral("第 %1 页 / 共 %2 页").arg(pageNo).arg(pageCount));
}

}  // namespace

TRepPrintAction::TRepPrintAction(QObject *owner) : TRepExportAction(owner)
{
    SetOnExecute([this](QObject *) { PrintPreview(); });
}

TRepPrintAction::~TRepPrintAction() = default;

void TRepPrintAction::SetPreviewRunner(PreviewRunner runner) { g_previewRunner = std::move(runner); }

int TRepPrintAction::PageCount(QPrinter *printer) const
{
    TDBGridEh *grid = SourceGrid();
    const QList<OutColumn> cols = outColumns(grid);
    const int rows = cols.isEmpty() ? 0 : grid->DataSet()->RecordCount();
    return PrintLayout(printer, cols, !Title().isEmpty(), grid ? grid->font() : QFont()).pages(rows);
}

bool TRepPrintAction::Print(QPrinter *printer) const { return PaintPages(printer, true); }

bool TRepPrintAction::PaintPages(QPrinter *printer, bool withProgress) const
{
    if (!SourceComplete())
        return false;
    TDBGridEh *grid = SourceGrid();
    const QList<OutColumn> cols = outColumns(grid);
    const int rows = cols.isEmpty() ? 0 : grid->DataSet()->RecordCount();
    const PrintLayout lay(printer, cols, !Title().isEmpty(), grid ? grid->font() : QFont());
    const int pages = lay.pages(rows);
    if (!printer->docName().size())
        printer->setDocName(Title());
    // A long preview says how far it is in a wait window. Its events are run
    // once, before painting begins (the preview's old pages are still
    // whole then); later it is only repainted, as running events while the
    // preview's pages are being painted would repaint the preview from them.
    const bool wait = !withProgress && pages > kWaitPages && !WaitForm();
    if (wait) {
        ShowWaitForm(QStringLiteral("正在准备打印预览……"));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    QPainter p;
    if (!p.begin(printer)) {
        if (wait)
            CloseWaitForm();
        return false;
    }
    // Thousands of pages take a while; the user sees how far it is and may
    // stop it.
    std::unique_ptr<QProgressDialog> progress;
    if (withProgress && pages > 1) {
        // Over a modal window when one is open (it would block a window
        // under it, and the cancel button with it).
        QWidget *over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : DialogParent();
        progress = std::make_unique<QProgressDialog>(QStringLiteral("正在准备打印页面……"), QStringLiteral("取消"), 0,
                                                     pages, over);
        progress->setObjectName(QStringLiteral("ktPrintProgress"));
        progress->setWindowTitle(QStringLiteral("打印"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(g_progressDelayMs);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
    }
    bool cancelled = false;
    for (int i = 0; i < pages; ++i) {
        if (progress) {
            progress->setValue(i);
            if (progress->wasCanceled()) {
                cancelled = true;
                break;
            }
        }
        if (wait && i % 10 == 0)
            ShowWaitForm(QStringLiteral("正在准备打印预览：第 %1 页 / 共 %2 页").arg(i + 1).arg(pages));
        if (i > 0)
            printer->newPage();
        const int first = i * lay.rowsPerPage + 1;
        const int last = std::min(rows, first + lay.rowsPerPage - 1);
        paintPage(p, lay, cols, Title(), i + 1, pages, first, last);
    }
    // No abort on cancel: the preview's engine frees its pages twice after
    // one, and the print engines here cannot withdraw a job anyway.
    p.end();
    if (wait)
        CloseWaitForm();
    return !cancelled;
}

bool TRepPrintAction::SavePdf(const QString &path, QString *error) const
{
    QString dummy;
    QString &err = error ? *error : dummy;
    err.clear();
    // Written beside the target and renamed over it when complete, so that
    // a failed or cancelled run leaves an earlier file as it was.
    const QString part = path + QStringLiteral(".part");
    {
        QFile probe(part);
        if (!probe.open(QIODevice::WriteOnly)) {
            err = QStringLiteral("无法写入文件「%1」：%2").arg(path, probe.errorString());
            return false;
        }
    }
    bool complete = false;
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(part);
        printer.setPageSize(QPageSize(QPageSize::A4));
        complete = Print(&printer);
    }  // the printer finishes the file when it goes
    if (!complete) {
        QFile::remove(part);
        return false;
    }
    if (QFileInfo(part).size() == 0) {
        QFile::remove(part);
        err = QStringLiteral("无法写入文件「%1」").arg(path);
        return false;
    }
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        err = QStringLiteral("无法写入文件「%1」：%2").arg(path, lastOsError());
        QFile::remove(part);
        return false;
    }
    return true;
}

QString TRepPrintAction::SavePdfFile() const
{
    const QString path = ChooseTarget(Title().isEmpty() ? QStringLiteral("打印") : Title(), QStringLiteral(".pdf"),
                                      kPdfCaption, QStringLiteral("PDF 文件 (*.pdf)"));
    if (path.isEmpty())
        return {};
    QString error;
    if (!SavePdf(path, &error)) {
        if (!error.isEmpty())
            ktMsgBox(explainLibraryWords(error), kPdfCaption, MB_ICONWARNING);
        return {};
    }
    ReportSaved(path, kPdfCaption, QStringLiteral("已保存为PDF文件"));
    return path;
}

void TRepPrintAction::PrintPreview()
{
    if (!SourceGrid() || !SourceComplete())
        return;
    if (!m_showPreview) {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dlg(&printer, DialogParent());
        if (dlg.exec() == QDialog::Accepted)
            Print(&printer);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName(Title());
    QPrintPreviewDialog dlg(&printer, DialogParent());
    dlg.setObjectName(QStringLiteral("ktPrintPreview"));
    dlg.setWindowTitle(Title().isEmpty() ? QStringLiteral("打印预览") : QStringLiteral("打印预览 - %1").arg(Title()));
    // The preview paints without a progress window: the events its modal
    // loop would run repaint the preview from the pages being painted.
    connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter *pr) { PaintPages(pr, false); });
    if (QToolBar *bar = dlg.findChild<QToolBar *>()) {
        bar->addSeparator();
        QAction *pdf = bar->addAction(QStringLiteral("保存为PDF"));
        pdf->setObjectName(QStringLiteral("actSavePdf"));
        pdf->setToolTip(QStringLiteral("把全部页面保存为PDF文件"));
        connect(pdf, &QAction::triggered, this, [this] { SavePdfFile(); });
    }
    if (g_previewRunner)
        g_previewRunner(&dlg);
    else
        dlg.exec();
}

}  // namespace kt
