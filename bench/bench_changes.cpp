// bench_changes [AUDIT_ROWS] [RECORDS]: the change feed of an open list.
//
// Server side, on SQLite and (with KT_TEST_PG_URL) PostgreSQL: an audit
// trail of AUDIT_ROWS rows (default 1,000,000) over 100,000 subjects of
// account set 1001; then "XSSKM_Changes" for 1001 with nothing new (with
// 100 changes of another account set after Since, and with Since at the
// end of the trail) and with 100 changes after Since, each with and without
// the feed's index kt_audit_book (dropped for the "without" rows).
//
// Client side: a shown list frame of RECORDS records (default 1,000,000)
// merging 100 changes (40 changed codes, 30 new records, 30 deleted),
// unsorted and sorted by the code column, and for comparison the full
// reload the merge replaces (the same records handed back as a new
// recordset, as a refresh does).
//
// Prints the median and the best of repeated runs.

#include "BenchSupport.h"
#include "listframe/Base_ListFrame.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "server/engine/Engine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/ScratchPgDatabase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kt;
using kt::engine::CallResult;
using kt::engine::Engine;

namespace {

// Measures what it costs to keep an open list current, from the engine call that reads the change
// feed to the frame that merges its result. main runs server() once per database and then
// client(); the two halves share no data, since client() makes its own changes with
// hundredChanges(). Within server() the order of the inserts gives each call its Since value, and
// the index is dropped only after the indexed runs. Both halves collect milliseconds per run and
// print them through report().
constexpr int kSubjects = 100000;

// Takes the timings by value, so sorting leaves the caller's vector alone. There must be at least
// one timing. For an even count the median is the upper of the two middle values: of 200 runs, the
// 101st smallest.
void report(const char *db, const char *label, std::vector<double> ms, int rows)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-10s %-46s %6d rows  median %9.3f ms  best %9.3f ms\n", db, label, rows, ms[ms.size() / 2], ms.front());
}

// A failed call prints its error and drops the whole line, and the benchmark goes on with the next
// case. The row count shown is the code of the last call; repeat must be at least 1 because
// report() indexes the timings.
void timedCall(const char *db, const char *label, int repeat, const std::function<CallResult()> &call)
{
    std::vector<double> ms;
    int rows = -1;
    QString error;
    if (!bench::timeCalls(repeat, call, ms, rows, error)) {
        std::printf("%s %s: failed: %s\n", db, label, qPrintable(error));
        return;
    }
    report(db, label, ms, rows);
}

void server(const char *db, const QString &url, int auditRows)
{
    QString e;
    auto engine = Engine::open(url, &e);
    if (!engine || !engine->migrate(&e) || !engine->seedDemo(&e)) {
        std::printf("%s: cannot prepare: %s\n", db, qPrintable(e));
        return;
    }
    // A query for the numbers 1 to %1 in each database's own dialect. The %1 stays open here, so
    // the same text serves for the big fill and for the batches of 100.
    const QString series = engine->isPostgres()
                               ? QStringLiteral("SELECT i FROM generate_series(1, %1) AS n(i)")
                               : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                                "SELECT i FROM n");
    QElapsedTimer t;
    t.start();
    // The numbers query is completed before it is inserted as %2, so its own %1 cannot be mistaken
    // for the subject count. Subjects repeat in a cycle: i = 100000 gives S0 and i = 100001 gives
    // S1, so 1,000,000 rows leave ten per subject.
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("INSERT INTO kt_audit (vc_login, d_time, vc_method, vc_key, vc_before, vc_after) "
                                       "SELECT 'admin', '2026-01-01T00:00:00.000Z', 'XSSKM_Edit', "
                                       "'L_ZTBH=1001,VC_JGID=S' || (i % %1), 'A', 'B' FROM (%2) r")
                            .arg(kSubjects)
                            .arg(series.arg(auditRows)),
                        &e);
    if (!e.isEmpty()) {
        std::printf("%s: cannot fill the audit trail: %s\n", db, qPrintable(e));
        return;
    }
    if (engine->isPostgres())
        kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("ANALYZE kt_audit"), &e);
    // On PostgreSQL this time includes the ANALYZE.
    std::printf("%-10s audit trail of %d rows written in %.1f s\n", db, auditRows, t.elapsed() / 1000.0);

    // Must be read before the next insert: as Since, it has all 100 edits of account set 1001
    // behind it.
    const QString newest = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT MAX(l_id) FROM kt_audit"));
    // 100 changes after `newest`: edits of 100 distinct subjects by clerk.
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("INSERT INTO kt_audit (vc_login, d_time, vc_method, vc_key, vc_before, vc_after) "
                                       "SELECT 'clerk', '2026-01-02T00:00:00.000Z', 'XSSKM_Edit', "
                                       "'L_ZTBH=1001,VC_JGID=S' || (i * 7), 'B', 'C' FROM (%1) r")
                            .arg(series.arg(100)),
                        &e);
    // Read between the two batches, so that only the rows of account set 1002 come after it.
    const QString last = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT MAX(l_id) FROM kt_audit"));
    // Then 100 changes in another account set: nothing new for 1001, but
    // its feed has rows after Since to pass over.
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("INSERT INTO kt_audit (vc_login, d_time, vc_method, vc_key, vc_before, vc_after) "
                                       "SELECT 'clerk', '2026-01-03T00:00:00.000Z', 'XSSKM_Edit', "
                                       "'L_ZTBH=1002,VC_JGID=S' || i, 'B', 'C' FROM (%1) r")
                            .arg(series.arg(100)),
                        &e);
    auto changes = [&](const char *fund, const QString &since) {
        return engine->call(QStringLiteral("viewer"), QStringLiteral("XSSKM_Changes"),
                            QStringLiteral("<Params FundID=\"%1\" Since=\"%2\"/>").arg(QLatin1String(fund), since).toUtf8());
    };
    // The indexed pass has to come first, because the index is dropped in the second pass and not
    // created again.
    for (const bool withIndex : {true, false}) {
        if (!withIndex)
            kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("DROP INDEX kt_audit_book"), &e);
        const char *suffix = withIndex ? "" : " (no kt_audit_book)";
        // The label's temporary string lives until timedCall returns, so the pointer from
        // qPrintable stays valid through all the runs.
        timedCall(db, qPrintable(QStringLiteral("nothing new, 100 elsewhere, FundID 1001%1").arg(QLatin1String(suffix))),
                  200, [&] { return changes("1001", last); });
        // Since lies beyond the trail as long as l_id stays below this number, so here there are
        // no later rows to pass over.
        timedCall(db, qPrintable(QStringLiteral("nothing new at all, FundID 1001%1").arg(QLatin1String(suffix))), 200,
                  [&] { return changes("1001", QStringLiteral("999999999")); });
        // 200 rows follow newest, of which the 100 for account set 1001 belong in the answer.
        timedCall(db, qPrintable(QStringLiteral("100 changes, FundID 1001%1").arg(QLatin1String(suffix))), 50,
                  [&] { return changes("1001", newest); });
    }
}

// Keys are J and the row number padded to seven digits, from J0000000. hundredChanges() forms the
// same text to hit existing records, so the two formats must change together.
RecordsetPtr build(int n)
{
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 32);
    rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 100);
    rs->addField(QStringLiteral("L_SCLB"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_CODE"), FieldType::WString, 32);
    rs->reserve(n);
    for (int i = 0; i < n; ++i)
        rs->appendRow({Variant(1001), Variant(QStringLiteral("J%1").arg(i, 7, 10, QLatin1Char('0'))),
                       Variant(QStringLiteral("机构%1").arg(i)), Variant(i % 3),
                       Variant(QStringLiteral("2203%1").arg((i * 7919) % 1000000, 6, 10, QLatin1Char('0')))});
    return rs;
}

// Makes one round's batch for a list of n records; n must be above zero, since keys are taken
// modulo n. The round number shifts the keys, so that successive merges do not repeat the same
// batch.
QList<TRecordChange> hundredChanges(int n, int round)
{
    QList<TRecordChange> out;
    // The values stand in the order of the fields client() gives to SetLookField: VC_JGID, then
    // L_ZTBH.
    auto key = [](const QString &id) { return Variant::array({Variant(id), Variant(1001)}); };
    // With n = 1,000,000, round 3 and i = 2 this is 2 * 24989 + 3 = 49981, so J0049981 gets the
    // code R3-2.
    for (int i = 0; i < 40; ++i)
        out.append({key(QStringLiteral("J%1").arg((i * 24989 + round) % n, 7, 10, QLatin1Char('0'))), false,
                    {{QStringLiteral("VC_CODE"), Variant(QStringLiteral("R%1-%2").arg(round).arg(i))}}});
    // build() makes no key starting with N, and the round in the key keeps these records new in
    // each later round too.
    for (int i = 0; i < 30; ++i)
        out.append({key(QStringLiteral("N%1-%2").arg(round).arg(i)), false,
                    {{QStringLiteral("VC_JGMC"), Variant(QStringLiteral("新机构"))},
                     {QStringLiteral("L_SCLB"), Variant(1)},
                     {QStringLiteral("VC_CODE"), Variant(QStringLiteral("N%1").arg(i))}}});
    // The flag true marks a deletion, which carries no field values. With n = 1,000,000, round 3
    // and i = 2 the key is J0062696.
    for (int i = 0; i < 30; ++i)
        out.append({key(QStringLiteral("J%1").arg((i * 31337 + 7 * round + 1) % n, 7, 10, QLatin1Char('0'))), true, {}});
    return out;
}

// The data set and the master are declared before the frame, so they outlive it; the frame holds a
// pointer to one and its refresh handler refers to both.
void client(int records)
{
    TADODataSet ds;
    RecordsetPtr master = build(records);
    TBaseListFrame frame;
    frame.dsData->SetDataSet(&ds);
    frame.SetLookField(QStringLiteral("VC_JGID,L_ZTBH"));
    // Each refresh hands over a clone of the ready master, so the reload figure does not include
    // building the records.
    frame.SetOnRefresh([&](TADODataSet *&d) {
        d = &ds;
        ds.setRecordset(master->clone(Recordset::LockType::Optimistic));
    });
    frame.SetSortEnabled(true);
    frame.RefreshData();
    frame.resize(900, 600);
    frame.show();
    // Without an exposed window the timings would lack the painting, so the client part ends here.
    if (!QTest::qWaitForWindowExposed(&frame)) {
        std::printf("client: the frame is not shown\n");
        return;
    }
    ds.SetRecNo(records / 2);
    for (const char *sort : {"", "VC_CODE"}) {
        ds.SetSort(QString::fromLatin1(sort));
        // Handles the events left by the sort before the first timer starts.
        QApplication::processEvents();
        std::vector<double> ms;
        int changed = 0;
        for (int round = 0; round < 7; ++round) {
            // Built outside the timed part. The sorted pass counts its rounds from 100, so its new
            // keys (N100-0) and changed codes (R100-0) differ from those the first pass already
            // merged.
            const QList<TRecordChange> c = hundredChanges(records, round + (*sort ? 100 : 0));
            QElapsedTimer t;
            t.start();
            const TBaseListFrame::TMergeResult r = frame.MergeChanges(c);
            QApplication::processEvents();  // the grid's reset and repaint
            ms.push_back(t.nsecsElapsed() / 1e6);
            changed = r.Added + r.Changed + r.Deleted;
        }
        report("client", qPrintable(QStringLiteral("merge 100 changes, %1 records%2")
                                        .arg(ds.RecordCount())
                                        .arg(*sort ? QStringLiteral(", sorted") : QString())),
               ms, changed);
        std::vector<double> reload;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer t;
            t.start();
            // Runs the handler set above; events are processed inside the time, as for the merge,
            // so the two figures compare.
            frame.RefreshData();
            QApplication::processEvents();
            reload.push_back(t.nsecsElapsed() / 1e6);
        }
        report("client", qPrintable(QStringLiteral("full reload instead%1").arg(*sort ? QStringLiteral(", sorted") : QString())),
               reload, ds.RecordCount());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, which picks the platform then. A value
    // already in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int auditRows = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    // Text that is not a number becomes 0, but the client part needs at least one record.
    const int records = argc > 2 ? QByteArray(argv[2]).toInt() : 1000000;
    {
        // The block removes the SQLite files before the other parts run; server() has closed its
        // engine by then.
        QTemporaryDir dir;
        server("SQLite", QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/bench.db"), auditRows);
    }
    kt::test::ScratchPgDatabase pg(QStringLiteral("kt_bench_changes_"));
    if (!pg.configured())
        std::printf("PostgreSQL: KT_TEST_PG_URL not set, skipped\n");
    else if (pg.url().isEmpty())
        std::printf("PostgreSQL: %s\n", qPrintable(pg.error()));
    else
        server("PostgreSQL", pg.url(), auditRows);
    client(records);
    return 0;
}
