// bench_history [AUDIT_ROWS]: the audit-trail reads of "XSSKM_History" and
// the list layouts of "UserListView" on an audit trail of AUDIT_ROWS rows
// (default 1,000,000) spread over 100,000 subjects of one account set, on
// SQLite and (with KT_TEST_PG_URL) PostgreSQL. Prints the median and the
// best of repeated calls, and what adding the subject columns and their
// index (the schema upgrade) costs on a trail of that size.

#include "BenchSupport.h"
#include "server/engine/Engine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/SchemaUndo.h"
#include "tests/support/ScratchPgDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using kt::engine::CallResult;
using kt::engine::Engine;

namespace {

// Row i of the audit trail belongs to subject i % kSubjects, so the default 1,000,000 rows give
// each subject ten entries. A tenth of this number is also how many rows at the end of the trail
// are written as deletions.
constexpr int kSubjects = 100000;

QByteArray doc(const QString &attrs) { return (QStringLiteral("<param ") + attrs + QStringLiteral("/>")).toUtf8(); }

// The samples come from bench::timeCalls(). A failing call prints its error in place of figures,
// so a broken method cannot pass for a fast one. repeat must be at least 1, since the median and
// the best are read from the samples.
void timed(const char *label, const QString &db, int repeat, const std::function<CallResult()> &call)
{
    std::vector<double> ms;
    int rows = -1;
    QString error;
    if (!bench::timeCalls(repeat, call, ms, rows, error)) {
        std::printf("%s %s: failed: %s\n", qPrintable(db), label, qPrintable(error));
        return;
    }
    // The sort puts the best time at the front and the median at index size / 2: for 50 calls that
    // is index 25, the upper of the two middle values.
    std::sort(ms.begin(), ms.end());
    std::printf("%-10s %-34s %6d rows  median %8.2f ms  best %8.2f ms\n", qPrintable(db), label, rows, ms[ms.size() / 2],
                ms.front());
}

void run(const QString &label, const QString &url, int auditRows)
{
    QString e;
    auto engine = Engine::open(url, &e);
    if (!engine || !engine->migrate(&e) || !engine->seedDemo(&e)) {
        std::printf("%s: cannot prepare: %s\n", qPrintable(label), qPrintable(e));
        return;
    }
    QElapsedTimer t;
    t.start();
    // The database makes the numbers 1..auditRows itself, so no rows travel from this process.
    // With 1,000,000 rows the deletions are i = 990001 to 1000000, which are subjects S90001 to
    // S99999 and S0.
    const QString rows = engine->isPostgres()
                             ? QStringLiteral("SELECT i FROM generate_series(1, %1) AS n(i)").arg(auditRows)
                             : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                              "SELECT i FROM n")
                                   .arg(auditRows);
    // Every subject S0000000.. of account set 1001 edited again and again;
    // the last tenth of them deleted at the end.
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("INSERT INTO kt_audit (vc_login, d_time, vc_method, vc_key, vc_before, vc_after) "
                                       "SELECT 'admin', '2026-01-01T00:00:00.000Z', "
                                       "CASE WHEN i > %1 - %2 / 10 THEN 'XSSKM_Del' ELSE 'XSSKM_Edit' END, "
                                       "'L_ZTBH=1001,VC_JGID=S' || (i %% %2), 'A', "
                                       "CASE WHEN i > %1 - %2 / 10 THEN NULL ELSE 'B' END FROM (%3) r")
                            .arg(auditRows)
                            .arg(kSubjects)
                            .arg(rows)
                            .replace(QLatin1String("%%"), QLatin1String("%")),
                        &e);
    // queryScalar() reports trouble through e, so the text is tested here and not the returned
    // value.
    if (!e.isEmpty()) {
        std::printf("%s: cannot fill the audit trail: %s\n", qPrintable(label), qPrintable(e));
        return;
    }
    std::printf("%-10s audit trail of %d rows written in %.1f s\n", qPrintable(label), auditRows, t.elapsed() / 1000.0);

    // On the default trail S4242 has ten rows, i = 4242, 104242 and so on up to 904242. All lie
    // before the deletions, so this reads a history of edits.
    timed("XSSKM_History one subject", label, 50, [&] {
        return engine->call(QStringLiteral("admin"), QStringLiteral("XSSKM_History"),
                            doc(QStringLiteral("JGID=\"S4242\" FundID=\"1001\"")));
    });
    // Five calls instead of 50, as the default trail holds 10,000 deletion rows for this account
    // set.
    timed("XSSKM_History deleted of 1001", label, 5, [&] {
        return engine->call(QStringLiteral("admin"), QStringLiteral("XSSKM_History"),
                            doc(QStringLiteral("FundID=\"1001\" Deleted=\"1\"")));
    });
    // The layout goes inside a double-quoted attribute of the parameter document, so its own
    // quotes are written as &quot;. Plain ones would end the attribute early.
    const QString layout = QStringLiteral(
        "{&quot;version&quot;:1,&quot;columns&quot;:[{&quot;field&quot;:&quot;L_ZTBH&quot;,&quot;width&quot;:200}]}");
    timed("UserListView save", label, 50, [&] {
        return engine->call(QStringLiteral("admin"), QStringLiteral("UserListView"),
                            doc(QStringLiteral("ViewName=\"FramXSSKM_List\" Layout=\"%1\"").arg(layout)));
    });
    // Runs after the saves, so that the layout sent for the same user and ViewName is there to be
    // read. Without a Layout attribute the call is a read.
    timed("UserListView read", label, 50, [&] {
        return engine->call(QStringLiteral("admin"), QStringLiteral("UserListView"),
                            doc(QStringLiteral("ViewName=\"FramXSSKM_List\"")));
    });

    // The upgrade on a trail of this size: the subject columns and their index.
    for (const QString &undo : kt::test::schemaUndoAfter(3)) {
        // The statements run in the order given and stop at the first error, because an upgrade
        // timed on a half-undone schema would mean nothing.
        kt::engine::EngineTestAccess::queryScalar(*engine, undo, &e);
        if (!e.isEmpty()) {
            std::printf("%s: %s: %s\n", qPrintable(label), qPrintable(undo), qPrintable(e));
            return;
        }
    }
    // The clock starts again after the undo statements, so the figure holds opening a second
    // engine and its whole migrate(), but not the undoing. The first engine stays open meanwhile.
    t.restart();
    auto upgraded = Engine::open(url, &e);
    if (!upgraded || !upgraded->migrate(&e)) {
        std::printf("%s: upgrade failed: %s\n", qPrintable(label), qPrintable(e));
        return;
    }
    std::printf("%-10s schema upgrade over %d audit rows: %.2f s\n", qPrintable(label), auditRows, t.elapsed() / 1000.0);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int auditRows = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    // Must outlive the SQLite run, because its destructor removes the directory with the database
    // in it.
    QTemporaryDir dir;
    run(QStringLiteral("SQLite"), QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/bench.db"), auditRows);
    kt::test::ScratchPgDatabase pg(QStringLiteral("kt_bench_hist_"));
    // A PostgreSQL that was not asked for is a normal end with exit code 0. One that was asked for
    // but gave no database ends with 1.
    if (!pg.configured()) {
        std::printf("PostgreSQL: KT_TEST_PG_URL not set, skipped\n");
        return 0;
    }
    if (pg.url().isEmpty()) {
        std::printf("PostgreSQL: %s\n", qPrintable(pg.error()));
        return 1;
    }
    run(QStringLiteral("PostgreSQL"), pg.url(), auditRows);
    return 0;
}
