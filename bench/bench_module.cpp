// The distributor-subject module at scale, embedded server on SQLite: an
// account set of 100,000 and one of 1,000,000 subjects. For each, in the
// same run:
//   - the server's own time for "XSSKM_List" (the engine in this process,
//     SQL and the rowset XML),
//   - the client's call: BussinessMethod and XmlToRecordSet,
//   - from the account-set pick in the container's combo to the grid
//     painting its first rows (call, the first pieces decoded, bind,
//     paint), then to the whole list in the grid (the rest read between
//     paints), with the resident size at both and its peak between,
//   - the Excel export of the list (TRepExportExcel, constant memory),
//   - libxlsxwriter alone writing the same cells (texts taken from the grid
//     beforehand, not timed), so the export's own share is the difference.
// Each figure is the minimum and median of several runs; export and
// libxlsxwriter run back to back in every round, and their per-round ratio
// is printed with the machine's load.
//
// Usage: bench_module [--quick]   (--quick: 20,000 and 100,000 subjects)

#include "BenchSupport.h"
#include "bench/BenchSeed.h"

#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "libraries/ktbeLib/Ktexportutils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "server/engine/Engine.h"
#include "xsskm/ktXSSKM_Container.h"
#include "xsskm/ktXSSKM_List.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPageSize>
#include <QPrinter>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kt;

namespace {

using Timing = bench::Series;

// Runs no event loop of its own: a caller that wants painting in the figure must process events
// inside fn, as pick does in main.
double timeMs(const std::function<void()> &fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    return double(t.nsecsElapsed()) / 1e6;
}

// The cost per row comes from the minimum, not the median: 250 ms over 100,000 rows prints as 2500
// ns/row.
void line(const char *what, const Timing &t, int rows)
{
    std::printf("  %-52s %9.1f ms (median %9.1f)  %7.0f ns/row\n", what, t.min(), t.median(), t.min() * 1e6 / rows);
}

// Builds the parameter document for "XSSKM_List". The engine call and the client call both get
// this same text, so their times can be compared.
QString listDocument(qint64 ztbh)
{
    TXMLOperator doc(QStringLiteral("<param/>"));
    doc.SetElement(QString(), {QStringLiteral("FundID"), QStringLiteral("ywlb")}, {Variant(ztbh), Variant(1)});
    return doc.XML();
}

// libxlsxwriter alone: the same header and cells, constant memory.
double rawXlsx(const QString &file, const QList<QByteArray> &titles, const std::vector<std::vector<QByteArray>> &cells)
{
    // The timing spans opening to closing the workbook, because libxlsxwriter assembles the final
    // file only in workbook_close.
    return timeMs([&] {
        lxw_workbook_options o{};
        // In this mode the library keeps just the current row in memory and flushes it when a
        // later one starts, so cells must be written in row order, as the loops below do.
        o.constant_memory = LXW_TRUE;
        const QByteArray tmp = QFile::encodeName(QDir::tempPath());
        // The option is a plain char pointer, hence the cast and the named byte array, which has
        // to stay alive while the library reads it.
        o.tmpdir = const_cast<char *>(tmp.constData());
        const QByteArray name = QFile::encodeName(file);
        lxw_workbook *wb = workbook_new_opt(name.constData(), &o);
        lxw_format *bold = workbook_add_format(wb);
        format_set_bold(bold);
        lxw_worksheet *ws = workbook_add_worksheet(wb, "销售商科目");
        // Freezes the title row and the header row; the data therefore starts at row index 2, so
        // cells[0] lands in the third row of the sheet.
        worksheet_freeze_panes(ws, 2, 0);
        worksheet_write_string(ws, 0, 0, "销售商科目", bold);
        for (int c = 0; c < titles.size(); ++c)
            worksheet_write_string(ws, 1, lxw_col_t(c), titles[c].constData(), bold);
        for (size_t r = 0; r < cells.size(); ++r)
            for (size_t c = 0; c < cells[r].size(); ++c)
                worksheet_write_string(ws, lxw_row_t(r + 2), lxw_col_t(c), cells[r][c].constData(), nullptr);
        workbook_close(wb);
    });
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 1 && QByteArray(argv[1]) == "--quick";
    const QList<QPair<qint64, int>> books = quick ? QList<QPair<qint64, int>>{{9101, 20000}, {9102, 100000}}
                                                  : QList<QPair<qint64, int>>{{9101, 100000}, {9102, 1000000}};
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("bench.db"));
    QString error;
    if (!ktbeConnect(QStringLiteral("embedded:") + db, QString(), QString(), &error)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return 1;
    }
    std::unique_ptr<engine::Engine> server = engine::Engine::open(QStringLiteral("sqlite:") + db, &error);
    if (!server) {
        std::fprintf(stderr, "engine: %s\n", qPrintable(error));
        return 1;
    }
    bench::Seed plan;
    for (const auto &b : books)
        plan.books.push_back({b.first, QStringLiteral("规模测试账套%1").arg(b.second), b.second});
    if (!bench::seed(*server, plan, QStringLiteral("SQLite"), &error)) {
        std::fprintf(stderr, "seed: %s\n", qPrintable(error));
        return 1;
    }

    // The container as a host shows it; 1001 (ten rows) is the account set
    // picked before each measured pick.
    qint32 code = 0;
    std::unique_ptr<QWidget> window(Show_XSSKM(u"", 0, &code));
    auto *w = qobject_cast<TFrmXSSKM *>(window.get());
    w->show();
    QApplication::processEvents();
    auto *list = qobject_cast<TFramXSSKM_List *>(w->CurrentFrame());
    // The pick, up to the first rows painted: the grid's paint is forced
    // where the event loop would run it next, so that nothing of the rest
    // of the load (read between paints) is in the figure.
    auto pick = [&](qint64 ztbh) {
        w->cbZtbh->setCurrentIndex(w->cbZtbh->IndexOfValue(QString::number(ztbh)));
        list->DBGridEh1->viewport()->repaint();
    };
    // The rest of the load, as the event loop reads it between paints;
    // answers the highest resident size seen meanwhile.
    auto rest = [&] {
        double peak = bench::rssMb();
        while (list->LoadRunning()) {
            QApplication::processEvents();
            peak = std::max(peak, bench::rssMb());
        }
        QApplication::processEvents();
        return peak;
    };
    const QString out = dir.filePath(QStringLiteral("export"));
    QDir().mkpath(out);

    std::printf("\n");
    for (const auto &b : books) {
        const int rows = b.second;
        const int runs = rows >= 1000000 ? 3 : 5;
        const QString doc = listDocument(b.first);
        const QByteArray docUtf8 = doc.toUtf8();
        Timing tServer, tClient, tParse, tPick, tWhole, tExport, tRaw, tTexts;
        qint64 xmlBytes = 0, fileBytes = 0, rawBytes = 0;
        double rssAfterPick = 0, rssPeakLoad = 0, rssWhole = 0;
        int firstRows = 0;
        bench::printLoad("before these rounds");
        for (int i = 0; i < runs; ++i) {
            engine::CallResult r;
            tServer.add(timeMs([&] { r = server->call(QStringLiteral("admin"), QStringLiteral("XSSKM_List"), docUtf8); }));
            xmlBytes = r.xml.size();
            r = {};
            Variant result;
            QString err;
            tClient.add(timeMs([&] { BussinessMethod(QStringLiteral("XSSKM_List"), doc, result, err); }));
            RecordsetPtr rs;
            tParse.add(timeMs([&] { rs = XmlToRecordSet(result.toString()); }));
            result = Variant();
            rs.reset();
            bench::trimHeap();

            pick(1001);
            rest();
            const double first = timeMs([&] { pick(b.first); });
            tPick.add(first);
            firstRows = list->DBGridEh1->model()->rowCount();
            rssAfterPick = bench::rssMb();
            double peak = 0;
            tWhole.add(first + timeMs([&] { peak = rest(); }));
            rssPeakLoad = std::max(peak, rssAfterPick);
            rssWhole = bench::rssMb();
            if (list->ADODataSet1->RecordCount() != rows)
                std::fprintf(stderr, "the grid holds %d rows, not %d\n", list->ADODataSet1->RecordCount(), rows);

            TRepExportExcel excel;
            excel.SetSource(list);
            excel.SetTitle(QStringLiteral("销售商科目"));
            excel.SetShowTitle(true);
            const QString file = QDir(out).filePath(QStringLiteral("export.xlsx"));
            QString xerr;
            tExport.add(timeMs([&] {
                if (!excel.WriteFile(file, &xerr))
                    std::fprintf(stderr, "export: %s\n", qPrintable(xerr));
            }));
            fileBytes = QFileInfo(file).size();

            // The same cells for libxlsxwriter alone.
            TDBGridColumnsEh *cols = list->DBGridEh1->Columns();
            QList<QByteArray> titles;
            for (int c = 0; c < cols->Count(); ++c)
                titles << cols->Items(c)->Title()->Caption().toUtf8();
            std::vector<std::vector<QByteArray>> cells;
            tTexts.add(timeMs([&] {
                cells.resize(size_t(rows));
                for (int rec = 1; rec <= rows; ++rec) {
                    auto &row = cells[size_t(rec - 1)];
                    row.reserve(size_t(cols->Count()));
                    for (int c = 0; c < cols->Count(); ++c)
                        row.push_back(cols->Items(c)->DisplayText(rec).toUtf8());
                }
            }));
            const QString rawFile = QDir(out).filePath(QStringLiteral("raw.xlsx"));
            tRaw.add(rawXlsx(rawFile, titles, cells));
            rawBytes = QFileInfo(rawFile).size();
            cells = {};
            bench::trimHeap();
        }
        // Printing every row: the pages painted into a PDF once (what the
        // preview and the printer do page by page).
        double printMs = 0, pdfMb = 0, rssPrint = 0;
        int pages = 0;
        {
            TRepPrintAction print;
            print.SetSource(list);
            print.SetTitle(QStringLiteral("销售商科目"));
            const QString pdf = QDir(out).filePath(QStringLiteral("print.pdf"));
            QString perr;
            printMs = timeMs([&] {
                if (!print.SavePdf(pdf, &perr))
                    std::fprintf(stderr, "print: %s\n", qPrintable(perr));
            });
            QPrinter printer(QPrinter::HighResolution);
            printer.setPageSize(QPageSize(QPageSize::A4));
            pages = print.PageCount(&printer);
            pdfMb = QFileInfo(pdf).size() / 1048576.0;
            rssPrint = bench::rssMb();
            QFile::remove(pdf);
        }
        std::printf("account set %lld, %d subjects (%d runs):\n", b.first, rows, runs);
        line("server: \"XSSKM_List\" in the engine", tServer, rows);
        std::printf("  %-52s %9.1f MB\n", "  result rowset XML", xmlBytes / 1048576.0);
        line("client: BussinessMethod (embedded)", tClient, rows);
        line("client: XmlToRecordSet", tParse, rows);
        line("pick in cbZtbh -> grid shows the first rows", tPick, rows);
        std::printf("  %-52s %9d rows; resident %.1f MB\n", "  shown then", firstRows, rssAfterPick);
        line("pick in cbZtbh -> the whole list in the grid", tWhole, rows);
        std::printf("  %-52s %9.1f MB; resident after %.1f MB\n", "  peak resident while it loads", rssPeakLoad, rssWhole);
        line("Excel export (TRepExportExcel::WriteFile)", tExport, rows);
        std::printf("  %-52s %9.1f MB\n", "  file", fileBytes / 1048576.0);
        line("libxlsxwriter alone, same cells", tRaw, rows);
        std::printf("  %-52s %9.1f MB\n", "  file", rawBytes / 1048576.0);
        line("  (reading the grid's texts for it, not in the above)", tTexts, rows);
        std::printf("  %-52s %9.2f\n", "export / libxlsxwriter alone (min)", tExport.min() / tRaw.min());
        const QByteArray suffix = rows >= 1000000 ? QByteArray::number(rows / 1000000) + "m" : QByteArray::number(rows / 1000) + "k";
        bench::printRoundRatio(("xlsx_export_vs_libxlsxwriter_" + suffix).constData(), tExport, tRaw, "(goal 1.05)");
        bench::printFigure(("first_rows_on_screen_ms_" + suffix).constData(), tPick.median(), "ms, median (goal 200 at 1m)");
        bench::printFigure(("whole_list_ms_" + suffix).constData(), tWhole.median(), "ms, median");
        bench::printLoad("after these rounds");
        std::printf("  %-52s %9.1f ms (one run)    %7.0f ns/row\n", "print every row to PDF (TRepPrintAction)", printMs,
                    printMs * 1e6 / rows);
        std::printf("  %-52s %9d pages, %.1f MB; resident after %.1f MB\n\n", "  PDF", pages, pdfMb, rssPrint);
        std::fflush(stdout);
    }
    std::printf("peak resident: %.0f MB\n", bench::peakRssMb());
    window.reset();
    ktbeDisconnect();
    return 0;
}
