// Engine benchmark: "XSSKM_List" for one account set of 1,000,000 subjects,
// next to the plain SELECT it runs, on SQLite (embedded) and, when
// KT_TEST_PG_URL is set, on PostgreSQL; then the throughput of "XSSKM_Item"
// and "XSSKM_Edit" with 1, 8 and 32 threads, each with its own Engine.
//
//   bench_engine [rows]      (default 1000000)

#include "platform/data/RowsetXml.h"
#include "server/engine/Engine.h"
#include "bench/ScratchPgDatabase.h"
#include "tests/support/ParamDoc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <pugixml.hpp>

#include <atomic>
#include <sstream>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using kt::engine::Engine;

namespace {

constexpr qint64 kBook = 5001;

QByteArray doc(const char *root, std::initializer_list<std::pair<const char *, QString>> attrs)
{
    return kt::test::paramDoc(attrs, root);
}

void runList(const QString &label, const QString &url, int rows)
{
    QString e;
    auto engine = Engine::open(url, &e);
    if (!engine || !engine->migrate(&e)) {
        std::printf("%s: cannot open: %s\n", qPrintable(label), qPrintable(e));
        return;
    }
    QElapsedTimer t;
    t.start();
    if (!engine->seedScale(kBook, QStringLiteral("规模测试账套"), rows, &e)) {
        std::printf("%s: seed failed: %s\n", qPrintable(label), qPrintable(e));
        return;
    }
    std::printf("%s: seeded %d subjects in %.2f s\n", qPrintable(label), rows, t.elapsed() / 1000.0);
    engine->addUser(QStringLiteral("bench"), QStringLiteral("Bench"), QStringLiteral("bench-pw"), &e);
    engine->grantBook(QStringLiteral("bench"), kBook, 3, &e);
    // Fresh rows: PostgreSQL would set their hint bits during the first
    // timed read; settle them and the statistics first.
    engine->queryScalar(engine->isPostgres() ? QStringLiteral("VACUUM ANALYZE") : QStringLiteral("ANALYZE"));

    for (int round = 0; round < 2; ++round) {
        t.restart();
        const qint64 n = engine->rawListSelect(kBook);
        const double selectMs = t.nsecsElapsed() / 1e6;
        t.restart();
        const auto r = engine->call(QStringLiteral("bench"), QStringLiteral("XSSKM_List"),
                                    doc("param", {{"FundID", QString::number(kBook)}, {"ywlb", "1"}}));
        const double listMs = t.nsecsElapsed() / 1e6;
        t.restart();
        const auto rr = kt::rowset::read(r.xml);
        const double readMs = t.nsecsElapsed() / 1e6;
        std::printf("%s round %d: SELECT alone %lld rows %.0f ms | XSSKM_List %d rows %.0f ms, %.1f MB XML | "
                    "client decode %.0f ms (%d rows)\n",
                    qPrintable(label), round + 1, n, selectMs, r.code, listMs, r.xml.size() / 1e6, readMs,
                    rr.recordset ? rr.recordset->recordCount() : -1);
    }
}

void runThroughput(const QString &label, const QString &url, int rows)
{
    for (const char *method : {"XSSKM_Item", "XSSKM_Edit"}) {
        const bool edit = QByteArray(method) == "XSSKM_Edit";
        for (int threads : {1, 8, 32}) {
            std::atomic<long> ops{0}, failures{0};
            std::atomic<bool> stop{false};
            std::vector<std::thread> pool;
            std::atomic<int> ready{0};
            for (int t = 0; t < threads; ++t) {
                pool.emplace_back([&, t]() {
                    QString e;
                    auto engine = Engine::open(url, &e);
                    ++ready;
                    if (!engine) {
                        if (failures++ == 0)
                            std::printf("%s: cannot open: %s\n", qPrintable(label), qPrintable(e));
                        return;
                    }
                    while (ready.load() < threads)
                        std::this_thread::yield();
                    long i = 0;
                    while (!stop.load(std::memory_order_relaxed)) {
                        const int key = 1 + int((t * 7919L + i * 31L) % rows);
                        const QString jgid = QStringLiteral("S%1").arg(key, 7, 10, QLatin1Char('0'));
                        const auto r = edit ? engine->call(QStringLiteral("bench"), QString::fromLatin1(method),
                                                           doc("param", {{"FundID", QString::number(kBook)},
                                                                         {"JGID", jgid},
                                                                         {"KMBM", QStringLiteral("E%1").arg(i % 100)}}))
                                            : engine->call(QStringLiteral("bench"), QString::fromLatin1(method),
                                                           doc("Params", {{"JGID", jgid}, {"FundID", QString::number(kBook)}}));
                        if (r.code < 0)
                            ++failures;
                        else
                            ++ops;
                        ++i;
                    }
                });
            }
            while (ready.load() < threads)
                std::this_thread::yield();
            QElapsedTimer t;
            t.start();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            stop = true;
            const double secs = t.nsecsElapsed() / 1e9;
            for (auto &th : pool)
                th.join();
            std::printf("%s %s %2d threads: %8.0f calls/s (%ld calls, %ld failed)\n", qPrintable(label), method, threads,
                        ops.load() / secs, ops.load(), failures.load());
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    QTemporaryDir dir;
    const QString sqlite = QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/bench.db");
    runList(QStringLiteral("SQLite"), sqlite, rows);
    runThroughput(QStringLiteral("SQLite"), sqlite, rows);

    ScratchPgDatabase pg(QStringLiteral("kt_bench_"));
    if (!pg.configured()) {
        std::printf("PostgreSQL: KT_TEST_PG_URL not set, skipped\n");
        return 0;
    }
    if (pg.url().isEmpty()) {
        std::printf("PostgreSQL: %s\n", qPrintable(pg.error()));
        return 1;
    }
    runList(QStringLiteral("PostgreSQL"), pg.url(), rows);
    runThroughput(QStringLiteral("PostgreSQL"), pg.url(), rows);
    return 0;
}
