// List frame at scale: 1,000,000 distributor records in a shown frame.
// Measures ReloadData with a NodeID to re-find (the owner hands back a new
// recordset, as after an edit), the same with keys read through the
// recordset (hidden key column), RefreshData keeping the current record,
// and the title-click sort with the current record kept, on short names
// ("机构N") and on realistic ones whose long heads are shared by every
// record ("中国工商银行股份有限公司上海分行第N营业部"), where a comparison
// has to read far into both texts. Each figure includes the grid's repaint
// of one screen afterwards. Prints the peak and the settled resident size.
//
// Multi-selection at the same scale: select-all by the "选择" title, the
// repaint of a screen of selected rows, a Shift+click range over every
// record, one Ctrl+click toggle in a full selection, and the revalidation of
// a full selection after a reload (a new recordset), each with and without
// an OnCanSelect handler.
//
// Select-all and clear against Qt's own: a QTableView over the same rows
// (a bare table model reading the recordset) with selectAll and
// clearSelection, each with its repaint, back to back in every round;
// prints the per-round ratios and what a full selection keeps in memory.
//
// Usage: bench_listframe [records]   (default 1000000)

#include "listframe/Base_ListFrame.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include "libraries/ktLib/Ktobjutils.h"

#include "bench/BenchBareModel.h"
#include "bench/BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QThreadPool>

#include <cstdio>
#include <functional>

using namespace kt;

namespace {

enum class Names { Short, SharedHead };

RecordsetPtr build(int n, bool hiddenKey, int seed, Names names = Names::Short)
{
    RecordsetPtr rs = Recordset::create();
    FieldInfo id;
    id.name = QStringLiteral("VC_JGID");
    id.type = FieldType::WString;
    id.definedSize = 20;
    id.attributes = FieldAttr::MayBeNull | FieldAttr::IsNullable | (hiddenKey ? FieldAttr::Hidden : 0u);
    rs->addField(id);
    rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
    rs->addField(QStringLiteral("VC_CODE"), FieldType::WString, 20);
    rs->addField(QStringLiteral("L_SCLB"), FieldType::Integer);
    rs->reserve(n);
    quint32 x = 2463534242u + quint32(seed);
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        rs->appendRow({Variant(QStringLiteral("J%1").arg(i, 7, 10, QLatin1Char('0'))), Variant(1 + i % 50),
                       Variant(names == Names::Short ? QStringLiteral("机构%1").arg(x % 1000000u)
                                                     : QStringLiteral("中国工商银行股份有限公司上海分行第%1营业部")
                                                           .arg(x % 1000000u)),
                       Variant(QStringLiteral("1122%1").arg(i % 9999)),
                       Variant(int(x % 3))});
    }
    return rs;
}

double timeMs(const std::function<void()> &fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    QApplication::processEvents();  // the grid repaints one screen
    return double(t.nsecsElapsed()) / 1e6;
}

void report(const char *what, double ms, int n)
{
    std::printf("%-58s %10.1f ms  %8.1f ns/record\n", what, ms, ms * 1e6 / n);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000000;

    bench::MemoryWatch whole;
    QElapsedTimer t;
    t.start();
    RecordsetPtr sets[4] = {build(n, false, 1), build(n, false, 2), build(n, true, 3),
                            build(n, false, 4, Names::SharedHead)};
    std::printf("records: %d (four recordsets built in %.0f ms)\n", n, double(t.nsecsElapsed()) / 1e6);
    whole.print("after building them");
    std::printf("\n");

    TADODataSet ds;
    TBaseListFrame frame;
    frame.resize(900, 600);
    frame.dsData->SetDataSet(&ds);
    frame.SetLookField(QStringLiteral("VC_JGID,L_ZTBH"));
    int next = 0;
    frame.SetOnRefresh([&](TADODataSet *&d) { d->setRecordset(sets[next]); });
    frame.SetSortEnabled(true);
    frame.show();
    QApplication::processEvents();

    report("first load (RefreshData, empty frame)", timeMs([&] { frame.RefreshData(); }), n);

    // Re-find a record far down after the owner reloaded: a new recordset.
    const int target = n - n / 7;
    const Variant id(QList<Variant>{Variant(QStringLiteral("J%1").arg(target - 1, 7, 10, QLatin1Char('0'))),
                                    Variant(1 + (target - 1) % 50)});
    next = 1;
    double ms = timeMs([&] { frame.ReloadData(id); });
    report("ReloadData(NodeID), new recordset, re-find", ms, n);
    std::printf("    current record %d of %d\n", ds.RecNo(), ds.RecordCount());

    next = 0;
    ms = timeMs([&] { frame.RefreshData(); });
    report("RefreshData (keeps the current record)", ms, n);
    std::printf("    current record %d\n", ds.RecNo());

    // Title-click sort on the name column, twice (ascending, descending).
    TDBGridColumnsEh *cols = frame.DBGridEh1->Columns();
    TColumnEh *nameCol = frame.FindColumn(QStringLiteral("VC_JGMC"), false);
    const int nameIndex = cols->IndexOf(nameCol);
    ds.SetRecNo(n / 3);
    const Variant before = frame.CurrentNodeID();
    ms = timeMs([&] { frame.DBGridEh1->OnTitleBtnClick(frame.DBGridEh1, nameIndex, nameCol); });
    report("title click: sort VC_JGMC ASC, same record kept", ms, n);
    const double shortNameAsc = ms;
    ms = timeMs([&] { frame.DBGridEh1->OnTitleBtnClick(frame.DBGridEh1, nameIndex, nameCol); });
    report("title click: sort VC_JGMC DESC, same record kept", ms, n);
    std::printf("    sort \"%s\", same record: %s\n", qPrintable(ds.Sort()),
                frame.CurrentNodeID() == before ? "yes" : "NO");

    ms = timeMs([&] { frame.ReloadData(id); });
    report("ReloadData(NodeID) with the sort kept", ms, n);
    std::printf("    sort \"%s\"\n", qPrintable(ds.Sort()));

    // The same sort on realistic names: every record shares a head of 17
    // characters, so each comparison reads that far into both names.
    ds.SetSort(QString());
    next = 3;
    frame.RefreshData();
    ds.SetRecNo(n / 3);
    const Variant beforeLong = frame.CurrentNodeID();
    ms = timeMs([&] { frame.DBGridEh1->OnTitleBtnClick(frame.DBGridEh1, nameIndex, nameCol); });
    report("title click: sort long shared-head names ASC", ms, n);
    const double longAsc = ms;
    ms = timeMs([&] { frame.DBGridEh1->OnTitleBtnClick(frame.DBGridEh1, nameIndex, nameCol); });
    report("title click: sort long shared-head names DESC", ms, n);
    std::printf("    sort \"%s\", same record: %s; ASC long / short names %.2fx\n", qPrintable(ds.Sort()),
                frame.CurrentNodeID() == beforeLong ? "yes" : "NO", shortNameAsc > 0 ? longAsc / shortNameAsc : 0.0);
    ds.SetSort(QString());
    next = 0;
    frame.RefreshData();

    // Keys read through the recordset (hidden key column): the clone path.
    next = 2;
    frame.SetSortEnabled(false);
    ms = timeMs([&] { frame.ReloadData(id); });
    report("ReloadData(NodeID), hidden key column", ms, n);
    std::printf("    keys from recordset: %s\n", frame.KeysFromRecordset() ? "yes" : "no");
    const int reps = 100;
    t.restart();
    Variant last;
    for (int i = 0; i < reps; ++i)
        last = frame.CurrentNodeID();
    const double per = double(t.nsecsElapsed()) / 1e6 / reps;
    report("CurrentNodeID through a recordset clone (per call)", per, n);

    // ---- multi-selection ----
    std::printf("\nmulti-selection\n");
    next = 0;
    frame.RefreshData();
    frame.SetMultiSelect(true);
    QApplication::processEvents();
    TDBGridEh *grid = frame.DBGridEh1;
    TColumnEh *selectCol = frame.FindColumn(QStringLiteral("_Select"), false);
    const int nameColumn = cols->IndexOf(frame.FindColumn(QStringLiteral("VC_JGMC"), false));
    auto click = [&](int recNo, Qt::KeyboardModifiers keys) {
        ds.SetRecNo(recNo);
        QApplication::processEvents();
        const QRect r = grid->CellRect(nameColumn, recNo);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, keys, grid->viewport()->mapFrom(grid, r.center()));
    };
    auto repaint = [&] {
        QElapsedTimer rt;
        rt.start();
        grid->viewport()->repaint();
        grid->frozenView()->viewport()->repaint();
        return double(rt.nsecsElapsed()) / 1e6;
    };
    TVariantList *list = frame.SelectList();
    {
        // Qt's selection over the same rows, in a view of the same size.
        bench::BareModel model(sets[0]);
        QTableView qtView;
        qtView.resize(900, 600);
        qtView.setModel(&model);
        qtView.setSelectionBehavior(QAbstractItemView::SelectRows);
        qtView.setSelectionMode(QAbstractItemView::MultiSelection);
        qtView.show();
        QApplication::processEvents();
        bench::Series ours, qt, oursClear, qtClear;
        double keptMb = 0;
        bench::printLoad("before select-all rounds");
        for (int round = 0; round < 5; ++round) {
            list->Clear();
            // The resident size is read once whatever the last clear handed
            // to worker threads is freed.
            QThreadPool::globalInstance()->waitForDone();
            bench::trimHeap();
            const double rssBefore = bench::rssMb();
            ours.add(timeMs([&] { grid->OnTitleClick(selectCol); }));
            keptMb = bench::rssMb() - rssBefore;
            qt.add(timeMs([&] { qtView.selectAll(); }));
            oursClear.add(timeMs([&] { grid->OnTitleClick(selectCol); }));
            // Whatever the clear handed to worker threads is done before
            // the anchor is timed, so that the anchor does not pay for it.
            QApplication::processEvents();
            QThreadPool::globalInstance()->waitForDone();
            qtClear.add(timeMs([&] { qtView.clearSelection(); }));
            if (list->Count() != 0 || qtView.selectionModel()->hasSelection())
                std::printf("  clear left a selection!\n");
        }
        bench::printLoad("after select-all rounds");
        bench::printSeries("select all:", "list frame (title click)", ours);
        bench::printSeries("select all:", "QTableView::selectAll", qt);
        bench::printSeries("clear:", "list frame (title click again)", oursClear);
        bench::printSeries("clear:", "QTableView::clearSelection", qtClear);
        bench::printRoundRatio("select_all_vs_qt", ours, qt, "(goal 2)");
        bench::printFigure("select_all_resident_mb", keptMb, "MB a full selection keeps");
        bench::printFigure("clear_ms", oursClear.median(), "ms (goal 10)");
        bench::printRoundRatio("clear_vs_qt", oursClear, qtClear);
    }
    for (bool veto : {false, true}) {
        std::printf("%s\n", veto ? "  with OnCanSelect refusing every 10th account set"
                                  : "  without OnCanSelect");
        if (veto)
            frame.SetOnCanSelect([](const Variant &id, bool &can) { can = id.at(1).toInt() % 10 != 0; });
        list->Clear();
        ms = timeMs([&] { grid->OnTitleClick(selectCol); });
        report("  select all (title click)", ms, n);
        std::printf("      selected %d\n", list->Count());
        report("  repaint of one screen, all selected", repaint(), n);
        ms = timeMs([&] { click(n / 2, Qt::ControlModifier); });
        report("  Ctrl+click toggle in the full selection", ms, n);
        ms = timeMs([&] { grid->OnTitleClick(selectCol); });
        report("  title click again: clear", ms, n);
        click(1, {});
        ms = timeMs([&] { click(n, Qt::ShiftModifier); });
        report("  Shift+click range 1..n", ms, n);
        std::printf("      selected %d\n", list->Count());
        report("  repaint of one screen after the range", repaint(), n);
        next = 1;
        const int before = list->Count();
        ms = timeMs([&] { frame.RefreshData(); });
        report("  RefreshData with revalidation of the selection", ms, n);
        std::printf("      kept %d of %d\n", list->Count(), before);
        next = 0;
        frame.RefreshData();
    }
    frame.SetOnCanSelect(nullptr);
    list->Clear();
    next = 1;
    ms = timeMs([&] { frame.RefreshData(); });
    report("RefreshData with an empty selection (for comparison)", ms, n);
    std::printf("\n");
    whole.print("of the whole run");
    return 0;
}
