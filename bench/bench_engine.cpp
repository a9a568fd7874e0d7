// Engine benchmark: "XSSKM_List" for one account set of 1,000,000 subjects,
// next to the bare SELECT it runs (through sqlite3 / libpq themselves, back
// to back in every round), and the client's decode of the answer with its
// peak and settled memory, on SQLite (embedded) and, when
// KT_TEST_PG_URL is set, on PostgreSQL; then the throughput of "XSSKM_Item"
// and "XSSKM_Edit" with 1, 8 and 32 threads, each with its own Engine.
//
//   bench_engine [rows] [--list-only]      (default 1000000)

#include "bench/BenchSeed.h"
#include "bench/BenchSupport.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "server/engine/Engine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/ParamDoc.h"
#include "tests/support/ScratchPgDatabase.h"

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

// Everything starts in main, which gives each database to runList and then, unless only the list
// is wanted, to runThroughput. runList creates the schema, seeds the account set and measures the
// large answer. runThroughput only opens engines and makes calls, so it depends on the data
// runList left behind and must come second. Both use the account set number below, in the seed,
// the bare SELECT and the call parameters alike. Results are only printed; a row count that
// differs is reported and the run goes on.
constexpr qint64 kBook = 5001;

QByteArray doc(const char *root, std::initializer_list<std::pair<const char *, QString>> attrs)
{
    return kt::test::paramDoc(attrs, root);
}

constexpr int kRounds = 5;

// The bare SELECT and "XSSKM_List" back to back in every round, then the
// client's decode of the answer (XmlToRecordSet, heap trim included).
void runList(const QString &label, const QString &url, const QString &sqlitePath, int rows)
{
    QString e;
    auto engine = Engine::open(url, &e);
    if (!engine || !engine->migrate(&e)) {
        std::printf("%s: cannot open: %s\n", qPrintable(label), qPrintable(e));
        return;
    }
    const bench::Seed seed{.books = {{kBook, QStringLiteral("规模测试账套"), rows}},
                           .login = QStringLiteral("bench"),
                           .password = QStringLiteral("bench-pw"),
                           .settle = true};
    if (!bench::seed(*engine, seed, label, &e)) {
        std::printf("%s: seed failed: %s\n", qPrintable(label), qPrintable(e));
        return;
    }

    const std::vector<bool> intColumns = {true, false, false, true, false};
    bench::BareSqlite bareSqlite;
    bench::BarePg barePg;
    // Only the reader for the engine's own backend is opened, and select() below branches on the
    // same test. Both get their SQL from the engine, so baseline and call run the same statement.
    // SQLite takes the plain file path here, not the "sqlite:" URL.
    const bool opened = engine->isPostgres() ? barePg.open(url, kt::engine::EngineTestAccess::listSelectSql())
                                             : bareSqlite.open(sqlitePath, kt::engine::EngineTestAccess::listSelectSql());
    if (!opened) {
        std::printf("%s: the bare SELECT cannot be prepared %s\n", qPrintable(label),
                    engine->isPostgres() ? qPrintable(barePg.error()) : "");
        return;
    }
    const QByteArray params = doc("param", {{"FundID", QString::number(kBook)}, {"ywlb", "1"}});
    const QByteArray lbl = label.toUtf8();
    bench::Series bare, list, decode;
    QElapsedTimer t;
    t.start();
    // The two peaks keep the largest growth of all rounds; the other three are overwritten and
    // show the last round.
    double xmlMb = 0, values = 0, serverPeak = 0, clientPeak = 0, clientSettled = 0;
    for (int round = 0; round < kRounds; ++round) {
        t.restart();
        const qint64 n = engine->isPostgres() ? barePg.select(kBook, intColumns) : bareSqlite.select(kBook, intColumns);
        bare.add(t.nsecsElapsed() / 1e6);

        // The memory baseline is taken before the timer restarts, so taking it does not count in
        // the sample.
        bench::MemoryWatch callMem;
        t.restart();
        auto r = engine->call(QStringLiteral("bench"), QStringLiteral("XSSKM_List"), params);
        list.add(t.nsecsElapsed() / 1e6);
        serverPeak = std::max(serverPeak, callMem.peak() - callMem.before);
        // The size has to be read here, because the XML is moved into the decoder below.
        xmlMb = r.xml.size() / (1024.0 * 1024.0);

        // This baseline already contains the XML, so the client peak is growth on top of it; the
        // summary adds xmlMb for the total.
        bench::MemoryWatch decodeMem;
        t.restart();
        QString why;
        kt::RecordsetPtr rs = kt::XmlToRecordSet(std::move(r.xml), &why);
        decode.add(t.nsecsElapsed() / 1e6);
        clientPeak = std::max(clientPeak, decodeMem.peak() - decodeMem.before);
        // Drops whatever buffer the move may have left in r.xml, so that the settled figure covers
        // the record set without the XML.
        r.xml.clear();
        r.xml.squeeze();
        // With 100 MB of XML and 60 MB of records, the difference to the baseline is -40 MB;
        // adding the 100 MB back gives the 60 MB the records hold.
        clientSettled = decodeMem.settled() - decodeMem.before + xmlMb;  // the XML was held before, freed since
        values = rs ? bench::valueMb(*rs) : 0;
        // On success the call's code is its row count, so SELECT, call and decoder must all agree
        // with the seeded number; a failed decode prints as -1.
        if (n != rows || r.code != rows || !rs || rs->recordCount() != rows)
            std::printf("%s round %d: rows differ: SELECT %lld, XSSKM_List %d, decoded %d %s\n", lbl.constData(),
                        round + 1, n, r.code, rs ? rs->recordCount() : -1, qPrintable(why));
    }
    bench::printSeries(lbl.constData(), "bare SELECT (C API)", bare);
    bench::printSeries(lbl.constData(), "XSSKM_List embedded", list);
    bench::printSeries(lbl.constData(), "client decode (XmlToRecordSet)", decode);
    bench::printRatio(lbl.constData(), "XSSKM_List / bare SELECT", list, bare);
    std::printf("%s XML %.1f MB; XSSKM_List peak +%.0f MB (XML included)\n", lbl.constData(), xmlMb, serverPeak);
    std::printf("%s client decode: values %.1f MB; peak +%.0f MB over the XML it was handed (%.2fx the values), "
                "%.0f MB with the XML (%.2fx); settled +%.0f MB\n",
                lbl.constData(), values, clientPeak, values > 0 ? clientPeak / values : 0, clientPeak + xmlMb,
                values > 0 ? (clientPeak + xmlMb) / values : 0, clientSettled);
}

void runThroughput(const QString &label, const QString &url, int rows)
{
    for (const char *method : {"XSSKM_Item", "XSSKM_Edit"}) {
        const bool edit = QByteArray(method) == "XSSKM_Edit";
        for (int threads : {1, 8, 32}) {
            // Declared inside the loop, so every combination of method and thread count starts
            // from zero. The workers hold references to these, so they must be joined before the
            // scope ends.
            std::atomic<long> ops{0}, failures{0};
            std::atomic<bool> stop{false};
            std::vector<std::thread> pool;
            std::atomic<int> ready{0};
            for (int t = 0; t < threads; ++t) {
                pool.emplace_back([&, t]() {
                    QString e;
                    auto engine = Engine::open(url, &e);
                    // Counted before the engine is checked: a thread whose open failed must still
                    // be counted, or the others and the main thread would wait forever.
                    ++ready;
                    if (!engine) {
                        // The post-increment lets only the first failure print its message.
                        if (failures++ == 0)
                            std::printf("%s: cannot open: %s\n", qPrintable(label), qPrintable(e));
                        return;
                    }
                    while (ready.load() < threads)
                        std::this_thread::yield();
                    long i = 0;
                    while (!stop.load(std::memory_order_relaxed)) {
                        // Spreads the threads over the seeded keys 1 to rows, which must be
                        // positive. Thread 2 at i = 3 gets 15838 + 93 = 15931, so key 15932 and
                        // "S0015932" with a million rows.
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
            // The clock starts once all threads have tried to open their engine, which keeps
            // connection time out of the rate.
            while (ready.load() < threads)
                std::this_thread::yield();
            QElapsedTimer t;
            t.start();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            stop = true;
            // Divides by the time really elapsed, since sleep_for may last longer than two
            // seconds.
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
    // The switch is recognised only as the second argument, so the row count must be given with
    // it.
    const bool listOnly = argc > 2 && QByteArray(argv[2]) == "--list-only";
    // Holds the SQLite file and deletes it when main returns, so it must outlive both runs.
    QTemporaryDir dir;
    const QString sqlite = QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/bench.db");
    runList(QStringLiteral("SQLite"), sqlite, dir.path() + QStringLiteral("/bench.db"), rows);
    if (!listOnly)
        runThroughput(QStringLiteral("SQLite"), sqlite, rows);

    kt::test::ScratchPgDatabase pg(QStringLiteral("kt_bench_"));
    // Without a configured server the run still succeeds; a configured one that yields no scratch
    // database ends with exit code 1.
    if (!pg.configured()) {
        std::printf("PostgreSQL: KT_TEST_PG_URL not set, skipped\n");
        return 0;
    }
    if (pg.url().isEmpty()) {
        std::printf("PostgreSQL: %s\n", qPrintable(pg.error()));
        return 1;
    }
    runList(QStringLiteral("PostgreSQL"), pg.url(), QString(), rows);
    if (!listOnly)
        runThroughput(QStringLiteral("PostgreSQL"), pg.url(), rows);
    return 0;
}
