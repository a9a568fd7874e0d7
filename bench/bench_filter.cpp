// The list frame's filter at scale: 1,000,000 distributor records in a
// shown frame, three conditions (clearing venue "不等于" "上海" through the
// column's value list, name "包含" a digit, amount "大于" a number), run
// through the find action and its dialog as the user runs it. Prints the
// time from OK to the grid showing the result, the records kept, and the
// resident memory: peak during the filter and settled afterwards. For
// comparison, the same removals made one record at a time on the data set
// (as a walk that deletes each failing record at once would make them).
//
// The anchor: a plain loop over the same three fields as the store holds
// them (venue and amount as numbers, the name's UTF-16 units searched for
// the digit), counting the records that pass, with no framework around
// it. Filter and loop run back to back in every round (the frame's rows
// rebuilt and reloaded between rounds, outside the timing); prints the per-round ratio.
//
// Usage: bench_filter [records]   (default 1000000)

#include "dialogs/Base_DlgForm.h"
#include "listframe/BaseListFrame_Select.h"
#include "listframe/Base_ListFrame.h"
#include "platform/data/Recordset.h"
#include "platform/data/RecordsetInternal.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include "bench/BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <malloc.h>

#include <cstdio>
#include <vector>

using namespace kt;

namespace {

long statusKiB(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts a new peak: the kernel's high-water mark becomes the current size.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

RecordsetPtr build(int n)
{
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
    rs->addField(QStringLiteral("L_SCLB"), FieldType::Integer);
    rs->addField(QStringLiteral("EN_JE"), FieldType::Double);
    rs->reserve(n);
    quint32 x = 2463534242u;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        rs->appendRow({Variant(QStringLiteral("J%1").arg(i, 7, 10, QLatin1Char('0'))), Variant(1 + i % 50),
                       Variant(QStringLiteral("机构%1").arg(x % 1000000u)), Variant(int(x % 3)),
                       Variant(double(x % 100000u) / 100.0)});
    }
    return rs;
}

// The three conditions by hand over the store's columns: L_SCLB <> 1,
// VC_JGMC contains "1", EN_JE > 250. Answers the records that pass.
int plainLoop(const Recordset &rs)
{
    const RowStore &st = RecordsetAccess::store(rs);
    const Column &name = st.cols[2], &venue = st.cols[3], &amount = st.cols[4];
    int kept = 0;
    for (quint32 r = 0; r < st.rowCount; ++r) {
        if (venue.nulls[r] || qint64(venue.num[r]) == 1)
            continue;
        if (amount.nulls[r] || !(RowStore::doubleOf(amount.num[r]) > 250.0))
            continue;
        if (name.len[r] == Column::kNullLen)
            continue;
        const QStringView text = st.text(r, 2);
        const char16_t *p = text.utf16();
        bool has = false;
        for (qsizetype k = 0; k < text.size() && !has; ++k)
            has = p[k] == u'1';
        kept += has ? 1 : 0;
    }
    return kept;
}

class List : public TBaseListFrame {
public:
    TADODataSet data;
    RecordsetPtr rows;
    List()
    {
        SetLookField(QStringLiteral("VC_JGID,L_ZTBH"));
        ApplyColumnSpec(FindColumn(QStringLiteral("VC_JGID"), true), QStringLiteral("Width=80;Title=机构代码"));
        ApplyColumnSpec(FindColumn(QStringLiteral("L_ZTBH"), true), QStringLiteral("Width=50;Title=账套"));
        ApplyColumnSpec(FindColumn(QStringLiteral("VC_JGMC"), true), QStringLiteral("Width=150;Title=机构名称"));
        TColumnEh *venue = FindColumn(QStringLiteral("L_SCLB"), true);
        ApplyColumnSpec(venue, QStringLiteral("Width=80;Title=销售商清算点"));
        SetColumnValueList(venue, QStringLiteral("0,1,2"), QStringLiteral("无,上海,深圳"));
        ApplyColumnSpec(FindColumn(QStringLiteral("EN_JE"), true), QStringLiteral("Width=80;Title=金额"));
        dsData->SetDataSet(&data);
        SetOnRefresh([this](TADODataSet *&d) { d->setRecordset(rows); });
    }
};

void setRow(TSelectForm *dlg, int row, int item, const char *code, const QString &text, double number)
{
    dlg->FieldBox(row)->SetItemIndex(item);
    dlg->SetupRow(QString::number(row));
    dlg->OperatorBox(row)->SetValue(QString::fromLatin1(code));
    dlg->TextEdit(row)->SetText(text);
    dlg->NumberEdit(row)->SetValue(number);
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000000;

    QElapsedTimer t;
    t.start();
    List list;
    list.rows = build(n);
    list.resize(900, 600);
    list.show();
    list.RefreshData();
    QApplication::processEvents();
    std::printf("records: %d (built and loaded in %.0f ms)\n", n, double(t.nsecsElapsed()) / 1e6);
    malloc_trim(0);
    const long before = statusKiB("VmRSS:");
    std::printf("resident before the filter: %ld KiB\n", before);

    // The dialog as the user leaves it: three rows, OK.
    QElapsedTimer filterTime;
    bool measuringPeak = true;
    ScopedModalRunner runner([&](TBaseDialogForm *form) {
        auto *dlg = qobject_cast<TSelectForm *>(form);
        dlg->ToolButton1Click(dlg->ToolButton1);
        dlg->ToolButton1Click(dlg->ToolButton1);
        setRow(dlg, 1, 3, "1", QStringLiteral("上海"), 0);    // venue not Shanghai (value list)
        setRow(dlg, 2, 2, "4", QStringLiteral("1"), 0);       // name contains "1"
        setRow(dlg, 3, 4, "6", QString(), 250.0);             // amount above 250
        if (measuringPeak)
            resetPeak();
        filterTime.start();
        return int(mrOk);
    });
    list.acFind->Execute();
    QApplication::processEvents();  // the grid paints the result
    const double ms = double(filterTime.nsecsElapsed()) / 1e6;
    const long peak = statusKiB("VmHWM:");
    const int kept = list.data.RecordCount();
    std::printf("filter, 3 conditions, OK to painted grid: %10.1f ms  %8.1f ns/record\n", ms, ms * 1e6 / n);
    std::printf("    records kept %d of %d, current record %d\n", kept, n, list.data.RecNo());
    std::printf("    resident peak during the filter: %ld KiB (%+ld KiB over before)\n", peak, peak - before);
    malloc_trim(0);
    const long settled = statusKiB("VmRSS:");
    std::printf("    resident settled after the filter: %ld KiB (%+ld KiB over before)\n", settled, settled - before);

    // Rounds: the filter (rows reloaded first) and the plain loop.
    {
        measuringPeak = false;
        bench::Series filterRounds, loopRounds;
        bench::printLoad("before filter rounds");
        for (int k = 0; k < 5; ++k) {
            // The filter deletes from the loaded recordset: fresh rows each round.
            list.rows = build(n);
            list.RefreshData();
            QApplication::processEvents();
            QElapsedTimer lt;
            lt.start();
            const int loopKept = plainLoop(*list.rows);
            loopRounds.add(double(lt.nsecsElapsed()) / 1e6);
            list.acFind->Execute();
            QApplication::processEvents();
            filterRounds.add(double(filterTime.nsecsElapsed()) / 1e6);
            const int got = list.data.RecordCount();
            if (loopKept != got)
                std::printf("  the loop keeps %d, the filter %d!\n", loopKept, got);
        }
        bench::printLoad("after filter rounds");
        bench::printSeries("filter:", "list frame, 3 conditions", filterRounds);
        bench::printSeries("filter:", "plain loop, same conditions", loopRounds);
        bench::printRoundRatio("filter_vs_plain_loop", filterRounds, loopRounds, "(goal 3)");
    }

    // The same removals one record at a time, walking from the last record
    // and deleting each failing one at once, on a fresh copy of the rows.
    {
        std::vector<char> keep(size_t(n), 0);
        {
            const RecordsetPtr after = list.data.Recordset();
            for (int p = 1; p <= after->recordCount(); ++p)
                keep[size_t(after->bookmarkAt(p))] = 1;
        }
        TADODataSet ds;
        ds.setRecordset(build(n));
        ds.DisableControls();
        QElapsedTimer one;
        one.start();
        ds.Last();
        const RecordsetPtr rs = ds.Recordset();
        while (ds.RecordCount() > 0) {
            if (keep[size_t(rs->bookmark())]) {
                if (ds.RecNo() == 1)
                    break;
                ds.Prior();
            } else {
                ds.Delete();
            }
        }
        ds.EnableControls();
        const double oneMs = double(one.nsecsElapsed()) / 1e6;
        std::printf("same removals one record at a time (no conditions): %10.1f ms  %8.1f ns/record, kept %d\n",
                    oneMs, oneMs * 1e6 / n, ds.RecordCount());
    }
    return kept > 0 ? 0 : 1;
}
