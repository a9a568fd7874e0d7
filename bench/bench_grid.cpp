// Grid figures at scale: binding 1,000,000 records, painting one screen
// of rows, and scrolling from the top to the bottom in pages (each page
// painted), with the memory the process holds at each step. The same
// figures at 10,000 records show whether anything grows with the record
// count. Runs offscreen; prints its figures, the peak and the settled
// resident size of the large run, and exits.
//
// First paint of a newly loaded recordset against a bare QTableView over the
// same rows (bench/BenchBareModel.h): in every round a fresh recordset of
// 1,000,000 rows (built outside the timing) is handed to the bound grid's
// data set and the screen painted, and a fresh one given to the bare view
// and painted, back to back; prints the per-round ratios and the resident
// memory each first bind adds. The warm repaint above is a different
// figure: the same screen again.
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "platform/grid/DBGridEh.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTableView>

#include "bench/BenchBareModel.h"
#include "bench/BenchSupport.h"

#include <cstdio>

using namespace kt;

namespace {

long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

RecordsetPtr makeRows(int n)
{
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 12);
    rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 40);
    rs->addField(QStringLiteral("VC_CODE"), FieldType::WString, 12);
    rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    rs->addField(QStringLiteral("L_SCLB"), FieldType::Integer);
    rs->reserve(n);
    for (int i = 0; i < n; ++i)
        rs->appendRow({QStringLiteral("J%1").arg(i, 7, 10, QLatin1Char('0')), QStringLiteral("机构名称 %1").arg(i),
                       QStringLiteral("1%1").arg(i % 100000, 5, 10, QLatin1Char('0')), Variant(i % 50),
                       Variant(i % 3)});
    return rs;
}

struct Figures {
    double bindMs = 0;
    long bindKiB = 0;       // what binding the data set to the grid added
    double ownPaintMs = 0;  // one screen drawn by the grid itself, average
    double paintMs = 0;     // one screen, average
    double pageMs = 0;      // scroll one page and paint it, average
    int pages = 0;
    int rowsPerPage = 0;
    long rssBeforeScroll = 0;
    long rssAfterScroll = 0;
};

// The columns of the list, as a list frame's constructor adds them.
void addColumns(TDBGridEh &grid)
{
    const char *fields[] = {"VC_JGID", "VC_JGMC", "VC_CODE", "L_ZTBH", "L_SCLB"};
    const int widths[] = {90, 220, 90, 200, 120};
    for (int i = 0; i < 5; ++i) {
        TColumnEh *c = grid.Columns()->Add();
        c->SetFieldName(QString::fromLatin1(fields[i]));
        c->SetWidth(widths[i]);
    }
}

Figures run(int records, bool fullScroll)
{
    Figures f;
    TADODataSet ds;
    ds.setRecordset(makeRows(records));
    TDataSource src;

    TDBGridEh grid;
    grid.resize(1000, 700);
    grid.SetOptionsEh(dghFixed3D | dghHighlightFocus | dghRowHighlight);
    addColumns(grid);
    TColumnEh *sclb = grid.Columns()->Items(4);
    sclb->KeyList().SetDelimitedText(QStringLiteral("0,1,2"));
    sclb->PickList().SetDelimitedText(QStringLiteral("无,上海,深圳"));
    grid.SetFrozenCols(1);
    // The handlers a list frame installs: row colours by record number and
    // its own text drawing.
    grid.OnGetCellParams = [&](QObject *, TColumnEh *, QFont &, QColor &fc, QColor &bg, TGridDrawState st) {
        bg = (st & gdSelected) ? QColor(200, 220, 255) : (ds.RecNo() % 2 == 0 ? QColor(240, 240, 240) : Qt::white);
        fc = Qt::black;
    };
    // The frame draws its text cells itself, so the grid's own drawing is off.
    grid.SetDefaultDrawing(false);
    grid.OnDrawColumnCell = [&](QObject *, const QRect &r, int, TColumnEh *c, TGridDrawState) {
        TColCellParamsEh p;
        c->GetColCellParams(false, &p);
        grid.Canvas()->FillRect(r);
        grid.Canvas()->TextRect(r.adjusted(2, 1, -2, -1), p.Text, int(p.Alignment | Qt::AlignVCenter));
    };
    grid.show();
    QApplication::processEvents();

    const long rssUnbound = rssKiB();
    QElapsedTimer t;
    t.start();
    src.SetDataSet(&ds);
    grid.SetDataSource(&src);
    QApplication::processEvents();
    f.bindMs = t.nsecsElapsed() / 1e6;
    f.bindKiB = rssKiB() - rssUnbound;

    QWidget *vp = grid.viewport();
    const int warm = 3, reps = 20;
    for (int i = 0; i < warm; ++i)
        vp->grab();
    t.restart();
    for (int i = 0; i < reps; ++i)
        vp->grab();
    f.paintMs = t.nsecsElapsed() / 1e6 / reps;

    // The same screen drawn by the grid alone (no drawing handler).
    const TDrawColumnEhCellEvent frameDrawing = grid.OnDrawColumnCell;
    grid.OnDrawColumnCell = nullptr;
    grid.SetDefaultDrawing(true);
    t.restart();
    for (int i = 0; i < reps; ++i)
        vp->grab();
    f.ownPaintMs = t.nsecsElapsed() / 1e6 / reps;
    grid.OnDrawColumnCell = frameDrawing;
    grid.SetDefaultDrawing(false);

    QScrollBar *sb = grid.verticalScrollBar();
    f.rowsPerPage = qMax(1, sb->pageStep());
    f.rssBeforeScroll = rssKiB();
    t.restart();
    const int maxPages = fullScroll ? INT_MAX : 200;
    for (int v = 0; v <= sb->maximum() && f.pages < maxPages; v += f.rowsPerPage) {
        sb->setValue(v);
        vp->repaint();
        ++f.pages;
    }
    f.pageMs = t.nsecsElapsed() / 1e6 / qMax(1, f.pages);
    f.rssAfterScroll = rssKiB();
    return f;
}

void firstPaintRounds(int records, int rounds)
{
    TADODataSet ds;
    TDataSource src;
    TDBGridEh grid;
    grid.resize(1000, 700);
    addColumns(grid);
    ds.setRecordset(makeRows(10));
    src.SetDataSet(&ds);
    grid.SetDataSource(&src);
    grid.show();
    QTableView bare;
    bare.resize(1000, 700);
    bare.show();
    QApplication::processEvents();
    bench::Series ours, qt;
    double oursMb = 0, qtMb = 0;
    bench::printLoad("before first-paint rounds");
    for (int k = 0; k < rounds; ++k) {
        RecordsetPtr a = makeRows(records), b = makeRows(records);
        bench::trimHeap();
        double rss = bench::rssMb();
        QElapsedTimer t;
        t.start();
        ds.setRecordset(a);
        grid.viewport()->repaint();
        ours.add(double(t.nsecsElapsed()) / 1e6);
        oursMb = bench::rssMb() - rss;
        a.reset();
        rss = bench::rssMb();
        auto *model = new bench::BareModel(b);
        b.reset();
        t.restart();
        QAbstractItemModel *old = bare.model();
        bare.setModel(model);
        bare.viewport()->repaint();
        qt.add(double(t.nsecsElapsed()) / 1e6);
        qtMb = bench::rssMb() - rss;
        delete old;
    }
    bench::printLoad("after first-paint rounds");
    bench::printSeries("first paint:", "grid, new recordset", ours);
    bench::printSeries("first paint:", "bare QTableView, new model", qt);
    std::printf("first paint: resident added by the first bind: grid %+.1f MB, bare view %+.1f MB\n", oursMb, qtMb);
    bench::printRoundRatio("first_paint_vs_qtableview", ours, qt, "(goal 1.2)");
    bench::printFigure("first_paint_added_mb", oursMb, "MB");
    delete bare.model();
}

void print(const char *label, int records, const Figures &f)
{
    std::printf("%s: %d records\n", label, records);
    std::printf("  bind data set to grid      %10.2f ms, %ld KiB\n", f.bindMs, f.bindKiB);
    std::printf("  paint one screen (%2d rows) %10.3f ms  (frame-style drawing handler)\n", f.rowsPerPage, f.paintMs);
    std::printf("  same, grid's own drawing   %10.3f ms\n", f.ownPaintMs);
    std::printf("  scroll one page + paint    %10.3f ms  (%d pages)\n", f.pageMs, f.pages);
    std::printf("  per painted row            %10.4f ms\n", f.pageMs / qMax(1, f.rowsPerPage));
    std::printf("  RSS before / after scroll  %10ld / %ld KiB\n", f.rssBeforeScroll, f.rssAfterScroll);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = argc > 1 && QByteArray(argv[1]) == "--quick";

    std::printf("RSS at start: %ld KiB\n", rssKiB());
    std::printf("(--quick pages through the first 200 pages of the large run only)\n");
    const Figures small = run(10000, true);
    print("small", 10000, small);
    const long rssBeforeLarge = rssKiB();
    Figures large;
    {
        bench::MemoryWatch mem;
        large = run(1000000, !quick);
        print("large", 1000000, large);
        mem.print("of the large run (settled: its grid and data freed)");
    }
    std::printf("  RSS for the large run's data and grid: about %ld KiB\n", large.rssBeforeScroll - rssBeforeLarge);
    firstPaintRounds(1000000, 5);
    std::printf("large/small: paint %.2fx, page %.2fx (1.0 = independent of the record count)\n",
                large.paintMs / qMax(1e-9, small.paintMs), large.pageMs / qMax(1e-9, small.pageMs));
    return 0;
}
