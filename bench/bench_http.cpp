// HTTP benchmark: a real ktbe-server on loopback. "XSSKM_List" for one
// account set of 1,000,000 subjects over HTTP and decoded by the client,
// next to the same call embedded (the engine in this process) and the bare
// SELECT through sqlite3 / libpq, back to back in every round, with the
// client's and the server's memory, and the list's own path (the business
// client's BussinessMethod with the result kept in UTF-8, then
// XmlToRecordSet of those bytes, as the list frame refreshes), next to the
// path of a caller that reads the result Variant's text; then the
// throughput of "XSSKM_Item" and "XSSKM_Edit" with 1, 8
// and 32 concurrent HTTP clients. SQLite always, PostgreSQL when
// KT_TEST_PG_URL is set (scripts/pg-temp.sh).
//
//   bench_http [rows] [seconds per throughput run]   (default 1000000, 3; 0: the list only)

#include "bench/BenchSeed.h"
#include "bench/BenchServer.h"
#include "bench/BenchSupport.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/HttpTransport.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "server/engine/Engine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/ParamDoc.h"
#include "tests/support/ScratchPgDatabase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <pugixml.hpp>

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using kt::engine::Engine;

namespace {

// The account set that holds the seeded subjects. Seeding, the bare SELECT and the FundID of the
// calls must all use the same number, or the row counts compared in runList() differ.
constexpr qint64 kBook = 5001;

QByteArray doc(std::initializer_list<std::pair<const char *, QString>> attrs)
{
    return kt::test::paramDoc(attrs);
}

using bench::runAdmin;
using bench::serverBinary;
using Server = bench::ServerProcess;

// Returns null after printing the reason, so callers must test the result. The call timeout is ten
// minutes, to leave room for an answer of a million rows.
std::unique_ptr<kt::be::HttpTransport> login(const Server &s)
{
    QString e;
    kt::be::HttpTransport::Options o;
    o.callTimeoutMs = 600000;
    auto t = kt::be::HttpTransport::connect(s.address(), QStringLiteral("bench"), QStringLiteral("bench-pw"), o, &e);
    if (!t)
        std::printf("login failed: %s\n", qPrintable(e));
    return t;
}

// Rounds of the list and wire measurements. Calls to be compared run next to each other within a
// round, so a change in the machine's load touches both sides of a ratio.
constexpr int kRounds = 5;

// ---- the answer on the wire ----

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;

// A failed connection or read leaves the defaults: bytes at -1 and ms at 0. An empty encoding on a
// finished call means that the answer had no Content-Encoding header.
struct Wire {
    qint64 bytes = -1;  // body bytes as they crossed the link
    double ms = 0;
    std::string encoding;
};

// One raw exchange on a new connection; accept empty: no Accept-Encoding.
Wire wireCall(int port, const std::string &target, const std::string &body, const std::string &token,
              const std::string &accept, std::string *answer = nullptr)
{
    Wire w;
    // Started before the connect, so ms covers the connection, the request and reading the whole
    // body.
    QElapsedTimer t;
    t.start();
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(port)), ec);
    if (ec)
        return w;
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    if (!token.empty())
        req.set(bhttp::field::authorization, "Bearer " + token);
    if (!accept.empty())
        req.set(bhttp::field::accept_encoding, accept);
    // Only the login is sent without a token, and its body is a form. Calls with a token carry an
    // XML parameter document.
    req.set(bhttp::field::content_type, token.empty() ? "application/x-www-form-urlencoded" : "application/xml");
    req.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    bhttp::write(stream, req, ec);
    beast::flat_buffer buf;
    bhttp::response_parser<bhttp::string_body> parser;
    // Beast limits a response body to 8 MB by default, and the read would fail on a large
    // uncompressed list. The limit is raised to 2 GiB.
    parser.body_limit(2ULL * 1024 * 1024 * 1024);
    bhttp::read(stream, buf, parser, ec);
    if (ec)
        return w;
    w.ms = double(t.nsecsElapsed()) / 1e6;
    // Beast does not undo a Content-Encoding, so for a compressed answer this is the compressed
    // size.
    w.bytes = qint64(parser.get().body().size());
    if (auto it = parser.get().find(bhttp::field::content_encoding); it != parser.get().end())
        w.encoding = std::string(it->value());
    // Moving the body out empties it in the parser, so the size has to be taken first.
    if (answer)
        *answer = std::move(parser.get().body());
    return w;
}

// The CPU a process has used so far (all its threads), in ms.
double cpuMsOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    // The process name stands in parentheses and may itself hold spaces or a closing one, so the
    // split starts after the last ')'. Skipping ") " makes v[0] the third field of the line, and
    // v[11] and v[12] the user and system time, fields 14 and 15.
    const QList<QByteArray> v = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (v.size() < 13)
        return -1;
    // Both times are in clock ticks. At 100 ticks a second, 150 user and 50 system ticks give 2000
    // ms, and differences smaller than one tick of 10 ms are lost.
    return (v[11].toDouble() + v[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The list with and without compression, back to back in every round:
// the bytes on the wire, the time at 100 Mbit/s and 1 Gbit/s they take,
// and the server's CPU for each call (all its threads, from /proc).
void runWire(const QString &label, const Server &srv)
{
    std::string token;
    // The body of the login answer is the token itself. It stays empty when the exchange fails,
    // which the next test catches.
    wireCall(srv.port(), "/login", "user=bench&password=bench-pw", {}, {}, &token);
    if (token.empty()) {
        std::printf("%s wire: login failed\n", qPrintable(label));
        return;
    }
    const std::string params = doc({{"FundID", QString::number(kBook)}, {"ywlb", "1"}}).toStdString();
    // The order matters: the figures after the loop take index 0 as plain, 1 as zstd and 2 as
    // gzip.
    const char *ways[] = {"", "zstd", "gzip"};
    bench::Series cpu[3], ms[3];
    qint64 bytes[3] = {0, 0, 0};
    std::string encoding[3];
    bench::printLoad("before the wire rounds");
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            // The counter is for the whole server process, so the difference belongs to this call
            // only as long as nothing else keeps the server busy.
            const double before = cpuMsOf(srv.pid());
            const Wire w = wireCall(srv.port(), "/bm/XSSKM_List", params, token, ways[k]);
            cpu[k].add(cpuMsOf(srv.pid()) - before);
            ms[k].add(w.ms);
            // Size and encoding are overwritten in each round, so the last round's are printed,
            // while the times and CPU figures collect one sample per round.
            bytes[k] = w.bytes;
            encoding[k] = w.encoding;
        }
    }
    bench::printLoad("after the wire rounds");
    const QByteArray db = label.startsWith(QLatin1String("Postgre")) ? "pg" : "sqlite";
    for (int k = 0; k < 3; ++k) {
        // Here a megabyte is 1,000,000 bytes, to match link speeds. A body of 25 MB is 200 Mbit: 2
        // s at 100 Mbit/s and 0.2 s at 1 Gbit/s, from the size alone, without latency or protocol
        // overhead.
        const double mb = double(bytes[k]) / 1e6;
        std::printf("%s wire: Accept-Encoding \"%s\" -> Content-Encoding \"%s\": %.2f MB on the wire, %.2f s at "
                    "100 Mbit/s, %.3f s at 1 Gbit/s; call on loopback median %.0f ms, server CPU median %.0f ms\n",
                    qPrintable(label), ways[k], encoding[k].c_str(), mb, mb * 8 / 100, mb * 8 / 1000, ms[k].median(),
                    cpu[k].median());
    }
    bench::printFigure(("wire_mb_plain_" + db).constData(), double(bytes[0]) / 1e6, "MB");
    bench::printFigure(("wire_mb_client_" + db).constData(), double(bytes[1]) / 1e6, "MB (as the client asks: zstd)");
    bench::printFigure(("wire_s_at_100mbit_client_" + db).constData(), double(bytes[1]) * 8 / 100e6, "s");
    bench::printFigure(("wire_s_at_1gbit_client_" + db).constData(), double(bytes[1]) * 8 / 1000e6, "s");
    bench::printRoundRatio(("server_cpu_zstd_vs_plain_" + db).constData(), cpu[1], cpu[0], "(goal 1.3)");
    bench::printRoundRatio(("server_cpu_gzip_vs_plain_" + db).constData(), cpu[2], cpu[0]);
}

// Each round, back to back: the bare SELECT (sqlite3 / libpq), the call
// embedded, and the call over HTTP followed by the client's decode.
void runList(const QString &label, Engine &engine, const QString &url, const QString &sqlitePath, const Server &srv)
{
    auto http = login(srv);
    if (!http)
        return;
    // One flag per result column, true for the first and fourth, which are read as integers. The
    // order must follow the columns of listSelectSql().
    const std::vector<bool> intColumns = {true, false, false, true, false};
    bench::BareSqlite bareSqlite;
    bench::BarePg barePg;
    // The bare side runs the SQL that the engine gives out as its list SELECT. It is opened once
    // before the rounds, so opening is not in the times.
    const bool opened = engine.isPostgres() ? barePg.open(url, kt::engine::EngineTestAccess::listSelectSql())
                                            : bareSqlite.open(sqlitePath, kt::engine::EngineTestAccess::listSelectSql());
    if (!opened) {
        std::printf("%s: the bare SELECT cannot be prepared %s\n", qPrintable(label),
                    engine.isPostgres() ? qPrintable(barePg.error()) : "");
        return;
    }
    const QByteArray lbl = label.toUtf8();
    const QByteArray params = doc({{"FundID", QString::number(kBook)}, {"ywlb", "1"}});
    QString connectError;
    // This connection belongs to BussinessMethod() and is separate from the transport above. If it
    // fails, the rounds still run and the loop over the three paths is skipped by its
    // ktbeIsConnected() test.
    if (!ktbeConnect(srv.address(), QStringLiteral("bench"), QStringLiteral("bench-pw"), &connectError))
        std::printf("%s: the business client cannot connect: %s\n", lbl.constData(), qPrintable(connectError));
    bench::Series bare, embeddedMs, httpMs, decodeMs, httpDecodeMs, listPathMs, textPathMs, textHandedMs;
    // The peaks keep the highest value of all rounds. The value sizes, the XML size and the
    // settled memory are those of the last round.
    double values = 0, rawValues = 0, clientPeak = 0, clientSettled = 0, xmlMb = 0, listPeak = 0, textPeak = 0, textHandedPeak = 0;
    bool same = true;
    bench::printLoad("before the list rounds");
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        // The row count of the bare SELECT is the reference that the other ways of reading the
        // list are checked against in this round.
        const qint64 n = engine.isPostgres() ? barePg.select(kBook, intColumns) : bareSqlite.select(kBook, intColumns);
        bare.add(t.nsecsElapsed() / 1e6);
        t.restart();
        auto embedded = engine.call(QStringLiteral("bench"), QStringLiteral("XSSKM_List"), params);
        embeddedMs.add(t.nsecsElapsed() / 1e6);
        // Takes the XML out of the result without copying it. It stays in memory for the rest of
        // the round, so it is already part of the baseline of the memory watches below and drops
        // out of their differences.
        const QByteArray embeddedXml = std::exchange(embedded.xml, QByteArray());
        bench::trimHeap();

        // The client as the list sees it: the call, then the decode.
        bench::MemoryWatch mem;
        t.restart();
        auto overHttp = http->call(QStringLiteral("XSSKM_List"), params);
        const double callMs = t.nsecsElapsed() / 1e6;
        httpMs.add(callMs);
        // Compared between the two timings, so the comparison is in neither, and before the XML is
        // moved into the decoder. One differing round leaves the flag false for good.
        same = same && overHttp.xml == embeddedXml;
        xmlMb = overHttp.xml.size() / (1024.0 * 1024.0);
        t.restart();
        QString why;
        // The XML is moved in, so this caller does not ask for a second copy of a very large text
        // while the recordset is built.
        kt::RecordsetPtr rs = kt::XmlToRecordSet(std::move(overHttp.xml), &why);
        const double dMs = t.nsecsElapsed() / 1e6;
        decodeMs.add(dMs);
        httpDecodeMs.add(callMs + dMs);
        // Drops whatever buffer is still attached to the result. It has to happen before the
        // settled memory is read, which should show the recordset and not the XML.
        overHttp.xml.clear();
        overHttp.xml.squeeze();
        clientPeak = std::max(clientPeak, mem.peak() - mem.before);
        clientSettled = mem.settled() - mem.before;  // the recordset
        values = rs ? bench::valueMb(*rs) : 0;
        rawValues = rs ? bench::rawValueMb(*rs) : 0;
        // For this method the call's code is the row count. A mismatch is printed but does not
        // stop the run, and the round's times stay in the series, so these lines must be looked
        // for before the ratios are believed.
        if (n != embedded.code || overHttp.code != embedded.code || !rs || rs->recordCount() != n)
            std::printf("%s round %d: rows differ: SELECT %lld, embedded %d, HTTP %d, decoded %d %s\n",
                        lbl.constData(), round + 1, n, embedded.code, overHttp.code, rs ? rs->recordCount() : -1,
                        qPrintable(why));
        if (overHttp.code < 0)
            std::printf("  HTTP error: %s\n", qPrintable(overHttp.error));
        // Frees the decoded recordset now, so that it is not held through the three paths below.
        rs.reset();

        // The list's own path: the answer kept in UTF-8 and handed to the
        // reader. Then a caller that reads the result Variant's text, as
        // is, and with the text taken out and handed over so that it is
        // gone before the parse.
        enum Path { ListBytes, VariantText, TextHandedOver };
        for (int path = ListBytes; path <= TextHandedOver && ktbeIsConnected(); ++path) {
            // A new watch for each path, so that its peak is measured from its own starting point.
            bench::MemoryWatch listMem;
            t.restart();
            QString error;
            int code = -1;
            kt::RecordsetPtr listRs;
            if (path == ListBytes) {
                QByteArray bytes;
                code = BussinessMethod(QStringLiteral("XSSKM_List"), QString::fromUtf8(params), bytes, error);
                if (code >= 0)
                    listRs = kt::XmlToRecordSet(std::move(bytes), &why);
            } else {
                kt::Variant result;
                code = BussinessMethod(QStringLiteral("XSSKM_List"), QString::fromUtf8(params), result, error);
                if (code >= 0 && path == TextHandedOver) {
                    // The Variant is emptied before the parse so that it no longer holds on to the
                    // text. A QString is UTF-16, two bytes for each ASCII character of the XML, so
                    // a second holder would be costly.
                    QString text = result.toString();
                    result = kt::Variant();
                    listRs = kt::XmlToRecordSet(std::move(text), &why);
                } else if (code >= 0) {
                    // Here result lives on through the parse, so its text and the growing
                    // recordset are in memory together. That overlap is what this path is there to
                    // show.
                    listRs = kt::XmlToRecordSet(result.toString(), &why);
                }
            }
            bench::Series &ms = path == ListBytes ? listPathMs : path == VariantText ? textPathMs : textHandedMs;
            ms.add(t.nsecsElapsed() / 1e6);
            double &peak = path == ListBytes ? listPeak : path == VariantText ? textPeak : textHandedPeak;
            // Read while listRs is still alive, so the peak covers the call, the parse and the
            // finished recordset.
            peak = std::max(peak, listMem.peak() - listMem.before);
            if (!listRs || listRs->recordCount() != n)
                std::printf("%s round %d: the list's path read %d rows %s\n", lbl.constData(), round + 1,
                            listRs ? listRs->recordCount() : -1, qPrintable(code < 0 ? error : why));
        }
    }
    ktbeDisconnect();
    bench::printLoad("after the list rounds");
    bench::printSeries(lbl.constData(), "bare SELECT (C API)", bare);
    bench::printSeries(lbl.constData(), "XSSKM_List embedded", embeddedMs);
    bench::printSeries(lbl.constData(), "XSSKM_List over HTTP", httpMs);
    bench::printSeries(lbl.constData(), "client decode", decodeMs);
    bench::printSeries(lbl.constData(), "HTTP call + decode", httpDecodeMs);
    bench::printSeries(lbl.constData(), "list's path (UTF-8 result + read)", listPathMs);
    bench::printSeries(lbl.constData(), "Variant text + read", textPathMs);
    bench::printSeries(lbl.constData(), "the same, text handed over", textHandedMs);
    bench::printRatio(lbl.constData(), "embedded / bare SELECT", embeddedMs, bare);
    bench::printRatio(lbl.constData(), "HTTP / bare SELECT", httpMs, bare);
    bench::printRatio(lbl.constData(), "list's path / HTTP call + decode", listPathMs, httpDecodeMs);
    const QByteArray db = engine.isPostgres() ? "pg" : "sqlite";
    // Pairs the series round by round, which works because each of these series gets exactly one
    // sample in every round.
    bench::printRoundRatio(("http_list_vs_bare_select_" + db).constData(), httpMs, bare);
    bench::printRoundRatio(("embedded_list_vs_bare_select_" + db).constData(), embeddedMs, bare);
    bench::printRoundRatio(("http_call_decode_vs_bare_select_" + db).constData(), httpDecodeMs, bare);
    std::printf("%s XML %.1f MB, %s\n", lbl.constData(), xmlMb, same ? "same XML both ways" : "XML DIFFERS");
    std::printf("%s client (HTTP call + decode): values %.1f MB in the store, %.1f MB raw; peak +%.0f MB (%.2fx the raw "
                "values), settled +%.0f MB\n",
                lbl.constData(), values, rawValues, clientPeak, rawValues > 0 ? clientPeak / rawValues : 0, clientSettled);
    std::printf("%s list's path (BussinessMethod's UTF-8 result + XmlToRecordSet): peak +%.0f MB (%.2fx the values)\n",
                lbl.constData(), listPeak, values > 0 ? listPeak / values : 0);
    std::printf("%s Variant text + XmlToRecordSet: peak +%.0f MB (%.2fx the values); text handed over: +%.0f MB "
                "(%.2fx)\n",
                lbl.constData(), textPeak, values > 0 ? textPeak / values : 0, textHandedPeak,
                values > 0 ? textHandedPeak / values : 0);
    // Up to here this server has handled logins and list calls only, because runBackend() runs the
    // wire and throughput parts later. Moving them ahead would mix their memory into this peak.
    std::printf("%s server process: peak %.0f MB, resident now %.0f MB\n", lbl.constData(),
                bench::peakRssMbOf(srv.pid()), bench::rssMbOf(srv.pid()));
}

// For each method and client count, every client gets its own login and its own thread, and all
// logins are done before the clock starts. A failed login ends the whole throughput part, since a
// run with fewer clients would carry the wrong label.
void runThroughput(const QString &label, const Server &srv, double seconds, int rows)
{
    for (const char *method : {"XSSKM_Item", "XSSKM_Edit"}) {
        for (int clients : {1, 8, 32}) {
            std::vector<std::unique_ptr<kt::be::HttpTransport>> ts;
            for (int c = 0; c < clients; ++c) {
                ts.push_back(login(srv));
                if (!ts.back())
                    return;
            }
            // The threads wait for go, so starting them is not measured. They look at stop between
            // calls, so a call in progress is always finished and counted.
            std::atomic<bool> go{false}, stop{false};
            std::atomic<long> calls{0}, failures{0};
            // One list per client, written only by that client's thread and merged after the join,
            // so it needs no lock.
            std::vector<std::vector<double>> lat(clients);
            std::vector<std::thread> threads;
            const bool edit = QByteArray(method) == "XSSKM_Edit";
            for (int c = 0; c < clients; ++c) {
                threads.emplace_back([&, c] {
                    while (!go)
                        std::this_thread::yield();
                    // State of a small xorshift generator. It must not start at zero, which would
                    // stay zero forever. The start depends on the client number alone, so clients
                    // follow different sequences that repeat from run to run.
                    quint32 x = 2463534242u + quint32(c) * 7919u;
                    long i = 0;
                    while (!stop) {
                        x ^= x << 13;
                        x ^= x >> 17;
                        x ^= x << 5;
                        // Edits: each client its own record, so that the
                        // figure is the engine's, not one row's lock.
                        const int k = edit ? c + 1 : int(x % quint32(rows)) + 1;
                        // The seven-digit key of a subject: k = 42 gives S0000042. For reads k is
                        // 1..rows; for edits it is 1..32 at most, which exists because main() asks
                        // for at least 100 rows.
                        const QString jgid = QStringLiteral("S%1").arg(k, 7, 10, QLatin1Char('0'));
                        // The counter i gives each edit a new value, E0, E1 and so on, so no edit
                        // of a client repeats the one before.
                        const QByteArray p = edit ? doc({{"FundID", QString::number(kBook)}, {"JGID", jgid},
                                                         {"KMBM", QStringLiteral("E%1").arg(i++)}})
                                                  : doc({{"JGID", jgid}, {"FundID", QString::number(kBook)}});
                        // Started after the parameters are built, so the latency is that of the
                        // call alone. Building them still counts in the calls per second.
                        QElapsedTimer one;
                        one.start();
                        const auto r = ts[c]->call(QString::fromLatin1(method), p);
                        lat[c].push_back(one.nsecsElapsed() / 1e6);
                        // A failed call also counts in calls and in the latencies, so the rate is
                        // only meaningful next to the printed number of failures.
                        if (r.code < 0)
                            ++failures;
                        ++calls;
                    }
                });
            }
            QElapsedTimer wall;
            wall.start();
            go = true;
            QThread::msleep(qint64(seconds * 1000));
            stop = true;
            for (auto &t : threads)
                t.join();
            // Taken after the join, because calls that end after stop are counted too. If the last
            // one of a 3 s run ends at 3.2 s, the rate is divided by 3.2.
            const double s = wall.nsecsElapsed() / 1e9;
            std::vector<double> all;
            for (auto &v : lat)
                all.insert(all.end(), v.begin(), v.end());
            std::sort(all.begin(), all.end());
            // Picks the sample at p * size in the sorted list: with 200 samples p50 is index 100.
            // The index is held to the last element, and an empty list gives 0.
            auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
            std::printf("%s %s %2d clients: %8.0f calls/s, latency p50 %.2f ms p99 %.2f ms, %ld failures\n",
                        qPrintable(label), method, clients, calls / s, pct(0.5), pct(0.99), failures.load());
        }
    }
}

// The server as deployed: started without --threads (its default worker
// count), "XSSKM_Item" with 1, 8, 32 and 64 clients logged in at once.
void runClientLoad(const QString &label, const QString &url, double seconds, int rows)
{
    // Declared before the process, so it is destroyed after it: the log and port file stay in
    // place until the server is gone, on the early returns too, where QProcess's destructor kills
    // it.
    QTemporaryDir dir;
    const QString portFile = dir.path() + QStringLiteral("/port");
    QProcess proc;
    proc.setStandardErrorFile(dir.path() + QStringLiteral("/log"));
    // Port 0 lets the system choose a free port, which this process then learns from the port
    // file.
    proc.start(serverBinary(), {"serve", "--db", url, "--listen", "127.0.0.1:0", "--port-file", portFile, "--quiet"});
    int port = 0;
    // The wait ends when the file holds a positive number, the process exits or 30 seconds have
    // passed. A file that is missing or still empty leaves port at 0, and the loop tries again
    // after 10 ms.
    QDeadlineTimer deadline(30000);
    while (proc.waitForStarted(10000) && !deadline.hasExpired() && proc.state() == QProcess::Running) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly) && (port = f.readAll().trimmed().toInt()) > 0)
            break;
        QThread::msleep(10);
    }
    if (port <= 0) {
        std::printf("%s load: the server did not start\n", qPrintable(label));
        return;
    }
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
    for (int clients : {1, 8, 32, 64}) {
        std::vector<std::unique_ptr<kt::be::HttpTransport>> ts;
        for (int c = 0; c < clients; ++c) {
            QString e;
            // Connects with the default options and not through login(), whose timeout is ten
            // minutes.
            ts.push_back(kt::be::HttpTransport::connect(address, QStringLiteral("bench"), QStringLiteral("bench-pw"),
                                                        {}, &e));
            if (!ts.back()) {
                std::printf("%s load: login failed: %s\n", qPrintable(label), qPrintable(e));
                return;
            }
        }
        std::atomic<bool> go{false}, stop{false};
        std::atomic<long> calls{0}, failures{0};
        std::vector<std::vector<double>> lat(clients);
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                while (!go)
                    std::this_thread::yield();
                quint32 x = 2463534242u + quint32(c) * 7919u;
                while (!stop) {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    const QString jgid = QStringLiteral("S%1").arg(int(x % quint32(rows)) + 1, 7, 10, QLatin1Char('0'));
                    const QByteArray p = doc({{"JGID", jgid}, {"FundID", QString::number(kBook)}});
                    QElapsedTimer one;
                    one.start();
                    const auto r = ts[c]->call(QStringLiteral("XSSKM_Item"), p);
                    lat[c].push_back(one.nsecsElapsed() / 1e6);
                    if (r.code < 0)
                        ++failures;
                    ++calls;
                }
            });
        }
        QElapsedTimer wall;
        wall.start();
        go = true;
        QThread::msleep(qint64(seconds * 1000));
        stop = true;
        for (auto &t : threads)
            t.join();
        const double s = wall.nsecsElapsed() / 1e9;
        std::vector<double> all;
        for (auto &v : lat)
            all.insert(all.end(), v.begin(), v.end());
        std::sort(all.begin(), all.end());
        auto pct = [&](double q) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(q * all.size()))]; };
        std::printf("%s load (default workers) XSSKM_Item %2d clients: %8.0f calls/s, p50 %.2f ms p99 %.2f ms, "
                    "%ld failures\n",
                    qPrintable(label), clients, calls / s, pct(0.5), pct(0.99), failures.load());
    }
    // Asks the server to end and gives it 20 seconds before killing it. The last wait collects the
    // killed process.
    proc.terminate();
    if (!proc.waitForFinished(20000))
        proc.kill();
    proc.waitForFinished(5000);
}

// The order is fixed: init prepares the database, the engine in this process fills it, and then
// the server starts on the finished data. The engine stays open beside the server, because
// runList() needs it for the embedded calls.
void runBackend(const QString &label, const QString &url, const QString &sqlitePath, int rows, double seconds)
{
    if (runAdmin({"init", "--db", url}) != 0) {
        std::printf("%s: init failed\n", qPrintable(label));
        return;
    }
    QString e;
    auto engine = Engine::open(url, &e);
    if (!engine) {
        std::printf("%s: cannot open: %s\n", qPrintable(label), qPrintable(e));
        return;
    }
    // The login and password must be the ones used by login(), runWire(), runList() and
    // runClientLoad(), or the clients cannot connect.
    const bench::Seed seed{.books = {{kBook, QStringLiteral("规模测试账套"), rows}},
                           .login = QStringLiteral("bench"),
                           .password = QStringLiteral("bench-pw"),
                           .settle = true};
    if (!bench::seed(*engine, seed, label, &e)) {
        std::printf("%s: seed failed: %s\n", qPrintable(label), qPrintable(e));
        return;
    }
    Server srv;
    // Between 2 and 16 workers. hardware_concurrency() may return 0 when the number is unknown,
    // and the lower limit covers that.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 2, 16);
    if (!srv.start(url, {"--threads", QString::number(threads), "--queue", "1024"})) {
        std::printf("%s: the server did not start\n", qPrintable(label));
        return;
    }
    std::printf("%s: server with %d workers on %s\n", qPrintable(label), threads, qPrintable(srv.address()));
    runList(label, *engine, url, sqlitePath, srv);
    runWire(label, srv);
    // With 0 seconds the list and wire parts still run and the throughput is left out. A smaller
    // positive time is raised to half a second. runClientLoad() starts a second server on the same
    // database while this one is still up.
    if (seconds > 0) {
        runThroughput(label, srv, std::max(0.5, seconds), rows);
        runClientLoad(label, url, std::max(0.5, seconds), rows);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least 100 rows, also when the argument is not a number and atoi() gives 0. The edit
    // clients rely on this, as each takes one of the first 32 subjects.
    const int rows = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000000;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    std::printf("bench_http: %d subjects, %.1f s per throughput run, %u hardware threads\n", rows, seconds,
                std::thread::hardware_concurrency());
    {
        // The block makes the directory and the SQLite database in it go away before the
        // PostgreSQL run starts.
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/bench.db");
        runBackend(QStringLiteral("SQLite"), QStringLiteral("sqlite:") + path, path, rows, seconds);
    }
    kt::test::ScratchPgDatabase pg(QStringLiteral("kt_bench_http_"));
    // Without a configured PostgreSQL the SQLite figures are a complete run, exit code 0. A
    // configured one that gives no database is an error, exit code 1.
    if (!pg.configured()) {
        std::printf("PostgreSQL: KT_TEST_PG_URL not set, skipped\n");
        return 0;
    }
    if (pg.url().isEmpty()) {
        std::printf("PostgreSQL: %s\n", qPrintable(pg.error()));
        return 1;
    }
    // The SQLite path is empty, as runList() reads it only when the engine is not PostgreSQL.
    runBackend(QStringLiteral("PostgreSQL"), pg.url(), QString(), rows, seconds);
    return 0;
}
