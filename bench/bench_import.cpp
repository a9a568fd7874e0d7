// Bulk import at scale, embedded server on SQLite: a sheet of 10,000
// distributor subjects (.xlsx written by libxlsxwriter) through the import
// dialog as the user meets it:
//   - preview: reading the file, mapping its columns, "XSSKM_Import_Check"
//     on the server and the preview grid bound (TFrmXSSKM_Import::LoadFile);
//   - apply: "XSSKM_Import" writing every row with its audit row in one
//     transaction (TFrmXSSKM_Import::ApplyImport), for a new fund (10,000
//     new subjects) and for a re-import that changes every code.
// Also the file reading alone (ReadTableFile) and the server's check
// alone, so each share shows; and the sheet's streaming read
// (XlsxReader::readRows, rows handed over and dropped) beside a bare
// streaming read of the same part (libzip inflating into expat without
// handlers), with the peak resident growth of each, at the given rows and
// at five times as many. Each figure is the minimum and median of
// several rounds; the account set of the new fund is emptied between
// rounds, outside the timing.
//
// Usage: bench_import [rows]   (default 10000)

#include "BenchSupport.h"

#include "bench/BenchSeed.h"
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtTableFile.h"
#include "libraries/ktbeLib/KtXlsxReader.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "platform/data/TADODataSet.h"
#include "server/engine/Engine.h"
#include "tests/support/EngineTestAccess.h"
#include "xsskm/ktXSSKM_Import.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <expat.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <memory>

using namespace kt;
using bench::printSeries;
using bench::Series;

namespace {

constexpr qint64 kOldFund = 9201;  // seeded with one subject per institution
constexpr qint64 kNewFund = 9202;  // empty: every row is new
constexpr int kRounds = 5;

double timeMs(const std::function<void()> &fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    return double(t.nsecsElapsed()) / 1e6;
}

bool writeSheet(const QString &path, qint64 fund, int rows, const QString &codePrefix)
{
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!wb)
        return false;
    lxw_worksheet *ws = workbook_add_worksheet(wb, "销售商科目");
    const char *titles[] = {"账套", "机构代码", "机构名称", "科目编码"};
    for (int c = 0; c < 4; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
    for (int i = 1; i <= rows; ++i) {
        worksheet_write_number(ws, lxw_row_t(i), 0, double(fund), nullptr);
        worksheet_write_string(ws, lxw_row_t(i), 1, QStringLiteral("S%1").arg(i, 7, 10, QLatin1Char('0')).toUtf8().constData(),
                               nullptr);
        worksheet_write_string(ws, lxw_row_t(i), 2, QStringLiteral("规模测试销售商%1").arg(i).toUtf8().constData(), nullptr);
        worksheet_write_string(ws, lxw_row_t(i), 3, (codePrefix + QString::number(i % 100)).toUtf8().constData(),
                               nullptr);
    }
    return workbook_close(wb) == LXW_NO_ERROR;
}

// The floor of a streaming read: the sheet's part inflated and tokenised,
// nothing looked at. Answers the bytes parsed, -1 on a fault.
qint64 bareStreamingRead(const QString &path)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return -1;
    qint64 total = -1;
    if (zip_file_t *f = zip_fopen(z, "xl/worksheets/sheet1.xml", 0)) {
        XML_Parser p = XML_ParserCreate(nullptr);
        char buf[65536];
        zip_int64_t got;
        total = 0;
        while ((got = zip_fread(f, buf, sizeof buf)) >= 0) {
            if (XML_Parse(p, buf, int(got), got == 0) == XML_STATUS_ERROR) {
                total = -1;
                break;
            }
            total += got;
            if (got == 0)
                break;
        }
        XML_ParserFree(p);
        zip_fclose(f);
    }
    zip_discard(z);
    return total;
}

// The sheet read through the reader's stream; answers the rows seen.
int streamedRead(const QString &path)
{
    XlsxReader reader;
    QString error;
    int rows = 0;
    XlsxSheet sheet;
    if (!reader.open(path, &error) ||
        !reader.readRows(0, [&rows](int, const QList<XlsxCell> &) { return ++rows > 0; }, &sheet, &error)) {
        std::fprintf(stderr, "stream: %s\n", qPrintable(error));
        return -1;
    }
    return rows;
}

// Peak resident growth (MB) while fn runs.
double peakGrowthMb(const std::function<void()> &fn)
{
    bench::trimHeap();
    bench::resetPeakRss();
    const double before = bench::rssMb();
    fn();
    return bench::peakRssMb() - before;
}

void streamingFigures(const QString &dir, int rows)
{
    std::printf("\nthe sheet's streaming read:\n");
    for (int n : {rows, rows * 5}) {
        const QString sheet = QDir(dir).filePath(QStringLiteral("stream%1.xlsx").arg(n));
        if (!writeSheet(sheet, kNewFund, n, QStringLiteral("2203")))
            return;
        Series bare, streamed, table;
        int seen = 0;
        for (int round = 0; round < kRounds; ++round) {
            bare.add(timeMs([&] { bareStreamingRead(sheet); }));
            streamed.add(timeMs([&] { seen = streamedRead(sheet); }));
            QList<QStringList> cells;
            QString error;
            table.add(timeMs([&] { ReadTableFile(sheet, &cells, &error); }));
        }
        const QByteArray label = QByteArray("stream ") + QByteArray::number(n);
        std::printf("%s rows: sheet %.1f KB, %d rows seen\n", label.constData(), QFile(sheet).size() / 1024.0, seen);
        printSeries(label.constData(), "bare streaming read (libzip+expat)", bare);
        printSeries(label.constData(), "XlsxReader::readRows", streamed);
        printRatio(label.constData(), "readRows / bare", streamed, bare);
        printSeries(label.constData(), "ReadTableFile (rows as texts)", table);
        const double peakBare = peakGrowthMb([&] { bareStreamingRead(sheet); });
        const double peakStream = peakGrowthMb([&] { streamedRead(sheet); });
        QList<QStringList> cells;
        QString error;
        const double peakTable = peakGrowthMb([&] { ReadTableFile(sheet, &cells, &error); });
        std::printf("%s peak resident growth: bare %.1f MB, readRows %.1f MB, ReadTableFile %.1f MB (its rows kept)\n",
                    label.constData(), peakBare, peakStream, peakTable);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10000;
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("bench.db"));
    QString error;
    if (!ktbeConnect(QStringLiteral("embedded:") + db, QString(), QString(), &error)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return 1;
    }
    std::unique_ptr<engine::Engine> server = engine::Engine::open(QStringLiteral("sqlite:") + db, &error);
    bench::Seed seed;
    seed.books = {{kOldFund, QStringLiteral("导入测试账套"), rows},
                  {kNewFund, QStringLiteral("新基金"), 0, engine::BookKind::Managed}};
    if (!server || !bench::seed(*server, seed, QStringLiteral("SQLite"), &error)) {
        std::fprintf(stderr, "seed: %s\n", qPrintable(error));
        return 1;
    }
    const QString newSheet = dir.filePath(QStringLiteral("new.xlsx"));
    if (!writeSheet(newSheet, kNewFund, rows, QStringLiteral("2203"))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(newSheet));
        return 1;
    }
    std::printf("bench_import: %d rows, SQLite (embedded), sheet %.1f KB\n", rows, QFile(newSheet).size() / 1024.0);

    RecordingMsgBoxPresenter boxes;
    ScopedMsgBoxPresenter scope(&boxes);
    const char *label = "import";
    Series read, check, preview, applyNew, applyChange;
    qsizetype docBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        QList<QStringList> cells;
        read.add(timeMs([&] { ReadTableFile(newSheet, &cells, &error); }));
        QString xml;
        int n = 0;
        TFrmXSSKM_Import::BuildRows(cells, &xml, &n, &error);
        const QByteArray doc = xml.toUtf8();
        docBytes = doc.size();
        check.add(timeMs([&] { server->call(QStringLiteral("admin"), QStringLiteral("XSSKM_Import_Check"), doc); }));

        std::unique_ptr<TFrmXSSKM_Import> dlg(TBaseDialogForm::Create<TFrmXSSKM_Import>());
        dlg->edtFile->SetText(newSheet);
        bool ok = false;
        preview.add(timeMs([&] { ok = dlg->LoadFile(); }));
        if (!ok || dlg->NewCount() != rows) {
            std::fprintf(stderr, "preview failed: %s (new %d)\n", boxes.count() ? qPrintable(boxes.last().text) : "",
                         dlg->NewCount());
            return 1;
        }
        applyNew.add(timeMs([&] { ok = dlg->ApplyImport(); }));
        if (!ok) {
            std::fprintf(stderr, "apply failed: %s\n", qPrintable(boxes.last().text));
            return 1;
        }
        kt::engine::EngineTestAccess::queryScalar(*server, QStringLiteral("DELETE FROM kt_subject WHERE l_ztbh = %1").arg(kNewFund));

        // Every code of the seeded fund changes.
        const QString changeSheet = dir.filePath(QStringLiteral("change%1.xlsx").arg(round));
        writeSheet(changeSheet, kOldFund, rows, QStringLiteral("R%1_").arg(round));
        std::unique_ptr<TFrmXSSKM_Import> again(TBaseDialogForm::Create<TFrmXSSKM_Import>());
        again->edtFile->SetText(changeSheet);
        if (!again->LoadFile() || again->ChangeCount() != rows) {
            std::fprintf(stderr, "change preview failed (change %d)\n", again->ChangeCount());
            return 1;
        }
        applyChange.add(timeMs([&] { ok = again->ApplyImport(); }));
        if (!ok) {
            std::fprintf(stderr, "apply failed: %s\n", qPrintable(boxes.last().text));
            return 1;
        }
    }
    printSeries(label, "read the .xlsx (ReadTableFile)", read);
    printSeries(label, "server check alone (engine)", check);
    printSeries(label, "preview (file to grid)", preview);
    printSeries(label, "apply, all new", applyNew);
    printSeries(label, "apply, every code changed", applyChange);
    std::printf("import document (check, without the preview's expectations) %.1f KB\n", docBytes / 1024.0);
    std::printf("import audit rows written: %s\n",
                qPrintable(kt::engine::EngineTestAccess::queryScalar(*server, QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = 'XSSKM_Import'"))));
    streamingFigures(dir.path(), rows);
    return 0;
}
