// Server benchmark under hostile load: a real ktbe-server on loopback, on
// SQLite (the HTTP front is the same on either backend).
//
//  1. 1,000 unauthenticated connections at once, each sending the head of a
//     business call and a 1 MB body: the server's resident memory before,
//     at its peak (VmHWM) and after, the answers they got, and how long
//     /health took meanwhile.
//  2. 1,500 request heads that never end (slow loris), with the usual soft
//     limit of 1,024 open files: /health answered or not, and its latency.
//  3. Logins with invented user names from 127.0.0.2 as fast as 96 threads
//     send them, while 14 real logins come from 127.0.0.1: how many of
//     these got through and how long each took.
//  4. The small call "XSSKM_Item" with 1, 8, 32 and 64 clients logged in at
//     once, the server started with its default worker count and with 4
//     workers, on SQLite and (KT_TEST_PG_URL set) PostgreSQL, back to back.
//
//  5. With "wrk": only wrk-style figures of the small call with 1, 16, 64
//     and 256 connections, one server and three behind haproxy
//     (docs/haproxy.cfg), on SQLite and PostgreSQL; $KT_BENCH_SERVER names
//     another build's ktbe-server for figures before and after a change.
//
//   bench_server [connections of the body flood] [seconds per load run]
//   (default 1000, 2)
//   bench_server wrk [seconds per run]   (default 3)

#include "bench/BenchServer.h"
#include "tests/support/HttpFlood.h"
#include "bench/BenchSupport.h"
#include "bench/BenchSeed.h"
#include "libraries/ktbeLib/HttpTransport.h"
#include "server/engine/Engine.h"
#include "tests/support/ParamDoc.h"
#include "tests/support/ScratchPgDatabase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QThread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using bench::runAdmin;
using Server = bench::ServerProcess;

// Takes an open socket: request() calls it once connected, and slowLoris() after its blocking
// connect. A failure to set the option is ignored, and the socket then closes in the ordinary way.
void noLinger(tcp::socket &s)
{
    // Closed with a reset, not into TIME_WAIT: thousands of one-shot
    // connections would otherwise use up the loopback's ports.
    beast::error_code ec;
    s.set_option(net::socket_base::linger(true, 0), ec);
}

// Status 0 means that no complete response head came back, be it through a failed bind, a refused
// connection, a timeout or a cut. The callers count on this to tell silence from a refusal.
struct Answer {
    int status = 0;
    std::string body;
    double ms = 0;
};

// One request on a fresh connection, optionally from another loopback
// address.
Answer request(int port, bhttp::verb verb, const std::string &target, const std::string &body = {},
               const std::string &from = {}, std::chrono::seconds timeout = std::chrono::seconds(20))
{
    // Started before the connect, so the time includes setting up the connection.
    QElapsedTimer t;
    t.start();
    Answer a;
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    // The socket has to be open before it can be bound; port 0 lets the system choose a free one.
    // The connect below then uses this open socket and keeps its source address.
    if (!from.empty()) {
        stream.socket().open(tcp::v4(), ec);
        if (!ec)
            stream.socket().bind(tcp::endpoint(net::ip::make_address(from), 0), ec);
        // Leaves status 0, which loginFlood() reads as "cannot send from this address".
        if (ec)
            return a;
    }
    // 11 is Beast's way of writing HTTP/1.1.
    bhttp::request<bhttp::string_body> req{verb, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    if (verb == bhttp::verb::post) {
        req.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
        req.body() = body;
    }
    // Derives Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // One deadline for connect, write and read together, as it is not renewed between them. When
    // it passes, the pending operation ends with an error and run() can return.
    stream.expires_after(timeout);
    // Each handler starts the next step: connect, write, read. They capture locals by reference,
    // which holds because run() below does not return before the last handler is done. The read
    // starts even after a failed write, since the server may have answered before it closed the
    // connection.
    stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(port)),
                         [&](beast::error_code cec) {
                             if (cec)
                                 return;
                             noLinger(stream.socket());
                             bhttp::async_write(stream, req, [&](beast::error_code, std::size_t) {
                                 bhttp::async_read(stream, buffer, parser, [](beast::error_code, std::size_t) {});
                             });
                         });
    ioc.run();
    // The status counts as soon as the head is complete; if the connection broke later, the body
    // may be only a part.
    if (parser.is_header_done()) {
        a.status = parser.get().result_int();
        a.body = parser.get().body();
    }
    a.ms = t.nsecsElapsed() / 1e6;
    return a;
}

// Returns the body of a 200 answer and an empty string for anything else. The status pointer must
// not be null, the time is optional. User and password go into the form unescaped, so they must
// not contain characters such as & or %.
std::string login(int port, const std::string &user, const std::string &password, int *status,
                  const std::string &from = {}, double *ms = nullptr)
{
    const Answer a = request(port, bhttp::verb::post, "/login", "user=" + user + "&password=" + password, from);
    *status = a.status;
    if (ms)
        *ms = a.ms;
    return a.status == 200 ? a.body : std::string();
}

// /health polled every 20 ms on fresh connections until stopped; the
// slowest answer and how many got none within 2 s.
class HealthWatch {
public:
    // The thread starts in the constructor's body, when the counters it uses are already
    // initialised.
    explicit HealthWatch(int port)
    {
        m_thread = std::thread([this, port] {
            while (!m_stop) {
                const Answer a = request(port, bhttp::verb::get, "/health", {}, {}, std::chrono::seconds(2));
                ++m_polls;
                // An answer other than 200 counts as unanswered too, and its time does not enter
                // the slowest figure.
                if (a.status != 200)
                    ++m_silent;
                else
                    m_slowestUs = std::max<long>(m_slowestUs, long(a.ms * 1000));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // May be called repeatedly, as print() and the destructor both do; the joinable test makes the
    // second call harmless. It can wait for a poll under way, which takes up to its 2 s timeout.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    ~HealthWatch() { stop(); }
    void print(const char *what)
    {
        // Ends the polling first, so that the three counters belong to the same final state.
        stop();
        std::printf("  /health during %s: %d polls, %d unanswered within 2 s, slowest %.1f ms\n", what,
                    m_polls.load(), m_silent.load(), m_slowestUs.load() / 1000.0);
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_polls{0}, m_silent{0};
    // In microseconds, so that an integer keeps the fraction: 12.3 ms is stored as 12300. Only the
    // polling thread writes it, so reading and then storing the maximum loses nothing.
    std::atomic<long> m_slowestUs{0};
    std::thread m_thread;
};

void bodyFlood(int port, qint64 pid, int count)
{
    // A few logins first, so that the workers' connections are open and do
    // not count below.
    for (int i = 0; i < 4; ++i) {
        int status = 0;
        login(port, "admin", "demo-admin", &status);
    }
    // The password checks above peaked high (argon2id's memory): start the
    // server's peak afresh from where it is now.
    const double hwmBefore = bench::peakRssMbOf(pid);
    // Writing 5 to clear_refs makes Linux set VmHWM back to the current resident size. If the file
    // cannot be opened, the peak printed below still includes the logins.
    if (FILE *f = std::fopen(QStringLiteral("/proc/%1/clear_refs").arg(pid).toLocal8Bit().constData(), "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const double before = bench::rssMbOf(pid);
    // 1 << 20 is 1,048,576 bytes, and the head announces exactly this size.
    const std::string body(1 << 20, 'x');
    const std::string head = "POST /bm/XSSKM_List HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/xml\r\n"
                             "Content-Length: "
                             + std::to_string(body.size()) + "\r\n\r\n";
    // Started before the flood, so that the polls cover it from its first connection.
    HealthWatch health(port);
    QElapsedTimer t;
    t.start();
    const std::vector<int> statuses = kt::test::httpFlood(port, count, head, body, std::chrono::seconds(60));
    const double seconds = t.nsecsElapsed() / 1e9;
    int unauthorized = 0, cut = 0, other = 0;
    // The conditional picks the counter to raise: 401 is the refusal expected without a login, 0
    // is a connection that got no status.
    for (int status : statuses)
        (status == 401 ? unauthorized : status == 0 ? cut : other)++;
    // Gives the server half a second to release the buffers before the "after" figure is read.
    QThread::msleep(500);
    const double after = bench::rssMbOf(pid);
    const double peak = bench::peakRssMbOf(pid);
    std::printf("body flood: %d unauthenticated connections x 1 MB in %.2f s: %d answered 401, %d cut, %d other\n",
                count, seconds, unauthorized, cut, other);
    std::printf("  server resident: before %.1f MB, peak %.1f MB (+%.1f; %.1f MB before, at the logins), "
                "after %.1f MB (+%.1f)\n",
                before, peak, peak - before, hwmBefore, after, after - before);
    health.print("the body flood");
}

void slowLoris(int port, int count)
{
    net::io_context ioc;
    // Keeps the connections open until the function returns; dropping a socket would end its
    // half-sent request.
    std::vector<std::unique_ptr<tcp::socket>> loris;
    const tcp::endpoint to(net::ip::make_address("127.0.0.1"), std::uint16_t(port));
    HealthWatch health(port);
    QElapsedTimer t;
    t.start();
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<tcp::socket>(ioc);
        beast::error_code ec;
        s->connect(to, ec);
        if (ec) {
            ++failed;
            continue;
        }
        noLinger(*s);
        // No line end and no blank line follow, so the head stays incomplete. A write error is not
        // looked at here, because a connection the server has closed shows up in the count below.
        net::write(*s, net::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ")), ec);
        loris.push_back(std::move(s));
    }
    // Hold them a few seconds, as a slow-loris does.
    QThread::msleep(3000);
    int closed = 0;
    for (auto &s : loris) {
        // Without this the read would block on a connection that is still open and silent.
        s->non_blocking(true);
        char c;
        beast::error_code ec;
        const size_t n = s->read_some(net::buffer(&c, 1), ec);
        // would_block means open and quiet. An end of file, a reset or a byte of an answer all
        // count as closed. Connections that failed at connect are not in this list and are
        // reported apart.
        if ((ec && ec != net::error::would_block) || n > 0)
            ++closed;
    }
    std::printf("slow loris: %d half-sent heads (%d refused at connect) over %.1f s; %d closed by the server "
                "to stay within its caps\n",
                count, failed, t.nsecsElapsed() / 1e9, closed);
    health.print("the slow loris");
}

void loginFlood(int port)
{
    // A trial login with an invented name: any HTTP status shows that the address works, 0 that it
    // does not.
    int probe = 0;
    login(port, "nobody", "x", &probe, "127.0.0.2");
    if (probe == 0) {
        std::printf("login flood: cannot send from 127.0.0.2, skipped\n");
        return;
    }
    std::atomic<bool> stop{false};
    // An answer that is neither 503 nor 401, or none at all, is counted in sent alone.
    std::atomic<int> sent{0}, busy{0}, refused{0};
    std::vector<std::thread> flooders;
    for (int f = 0; f < 96; ++f) {
        flooders.emplace_back([&, f] {
            for (int i = 0; !stop; ++i) {
                int status = 0;
                // Thread number and counter make each name new. The x between them keeps thread 1
                // at 23 (ghost1x23) apart from thread 12 at 3 (ghost12x3).
                login(port, "ghost" + std::to_string(f) + "x" + std::to_string(i), "pw", &status, "127.0.0.2");
                ++sent;
                if (status == 503)
                    ++busy;
                else if (status == 401)
                    ++refused;
            }
        });
    }
    // The real logins wait until 20 invented ones have been answered 503, which shows that the
    // flood has filled the server. The 30 s limit keeps the run from hanging if that does not
    // happen.
    QDeadlineTimer full(30000);
    while (busy.load() < 20 && !full.hasExpired())
        QThread::msleep(5);
    int ok = 0;
    std::vector<double> ms;
    // One after another, so each time is that of a single login against the flood. Failed attempts
    // put their time into the list as well.
    for (int i = 0; i < 14; ++i) {
        int status = 0;
        double one = 0;
        if (!login(port, "admin", "demo-admin", &status, "127.0.0.1", &one).empty())
            ++ok;
        ms.push_back(one);
    }
    // Set before the joins; each flooder still finishes the request it is in.
    stop = true;
    for (auto &t : flooders)
        t.join();
    // After sorting, index 7 of the 14 times is printed as p50 and the last one as the slowest.
    std::sort(ms.begin(), ms.end());
    std::printf("login flood: %d invented logins from 127.0.0.2 (%d checked and refused, %d answered 503); "
                "real logins from 127.0.0.1: %d of 14 got through, p50 %.0f ms, slowest %.0f ms\n",
                sent.load(), refused.load(), busy.load(), ok, ms[ms.size() / 2], ms.back());
}

// The seed creates this book and the load calls name it as FundID, so both have to use the same
// number.
constexpr qint64 kBook = 5001;

// Times are in milliseconds. ok tells that the run took place at all; calls answered with an error
// are counted in failures and leave ok true.
struct LoadRun {
    double callsPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    long failures = 0;
    bool ok = false;
};

// One run: a server started with `workers` (empty: its defaults), `clients`
// clients logged in, each calling "XSSKM_Item" for random subjects as fast
// as answers come, for `seconds`.
LoadRun clientsOn(const QString &address, int rows, int clients, double seconds);

LoadRun loadOnce(const QString &url, int rows, int clients, const QStringList &workers, double seconds)
{
    Server srv;
    if (!srv.start(url, workers))
        return {};
    return clientsOn(QStringLiteral("http://127.0.0.1:%1").arg(srv.port()), rows, clients, seconds);
}

// `clients` logged-in clients calling "XSSKM_Item" back to back on
// `address` for `seconds`.
LoadRun clientsOn(const QString &address, int rows, int clients, double seconds)
{
    LoadRun out;
    std::vector<std::unique_ptr<kt::be::HttpTransport>> ts;
    for (int c = 0; c < clients; ++c) {
        QString e;
        ts.push_back(kt::be::HttpTransport::connect(address, QStringLiteral("bench"), QStringLiteral("bench-pw"), {},
                                                    &e));
        if (!ts.back()) {
            std::printf("  login failed: %s\n", qPrintable(e));
            return out;
        }
    }
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> calls{0}, failures{0};
    std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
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
                const QByteArray p = kt::test::paramDoc({{"JGID", jgid}, {"FundID", QString::number(kBook)}});
                QElapsedTimer one;
                one.start();
                const auto r = ts[size_t(c)]->call(QStringLiteral("XSSKM_Item"), p);
                lat[size_t(c)].push_back(one.nsecsElapsed() / 1e6);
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
    std::vector<double> all;
    for (auto &v : lat)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double q) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(q * double(all.size())))]; };
    out.callsPerSecond = calls / (wall.nsecsElapsed() / 1e9);
    out.p50 = pct(0.5);
    out.p99 = pct(0.99);
    out.failures = failures;
    out.ok = true;
    return out;
}

// The account set of the load runs, `rows` subjects, and the benchmark's
// login on the database at `url`, through an engine closed afterwards;
// `migrate` first brings the schema up to this build's.
bool seedScaleBook(const QString &label, const QString &url, int rows, bool migrate, QString *e)
{
    auto engine = kt::engine::Engine::open(url, e);
    const bench::Seed seed{.books = {{kBook, QStringLiteral("规模测试账套"), rows}},
                           .login = QStringLiteral("bench"),
                           .password = QStringLiteral("bench-pw"),
                           .settle = true};
    return engine && (!migrate || engine->migrate(e)) && bench::seed(*engine, seed, label, e);
}

// The default worker count (the machine's cores) beside 4 workers, in
// alternating rounds; the median round of each is printed.
void clientLoad(const QString &label, const QString &url, int rows, double seconds)
{
    QString e;
    if (!seedScaleBook(label, url, rows, false, &e)) {
        std::printf("%s load: cannot seed: %s\n", qPrintable(label), qPrintable(e));
        return;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    constexpr int kRounds = 3;
    const QStringList configs[] = {{}, {"--threads", "4"}};
    // A first short run warms the database's caches for both.
    loadOnce(url, rows, 8, {}, std::min(seconds, 1.0));
    for (int clients : {1, 8, 32, 64}) {
        std::vector<LoadRun> runs[2];
        for (int round = 0; round < kRounds; ++round)
            for (int k = 0; k < 2; ++k)
                runs[(round + k) % 2].push_back(loadOnce(url, rows, clients, configs[(round + k) % 2], seconds));
        for (int k = 0; k < 2; ++k) {
            auto &v = runs[k];
            if (std::any_of(v.begin(), v.end(), [](const LoadRun &r) { return !r.ok; })) {
                std::printf("%s load: a run failed\n", qPrintable(label));
                return;
            }
            std::sort(v.begin(), v.end(), [](const LoadRun &a, const LoadRun &b) { return a.p50 < b.p50; });
            const LoadRun &m = v[v.size() / 2];
            long failures = 0;
            for (const LoadRun &r : v)
                failures += r.failures;
            std::printf("%s XSSKM_Item %2d clients, %2u workers%s: %8.0f calls/s, p50 %.2f ms (best %.2f), p99 %.2f ms, "
                        "%ld failures  (median of %d rounds)\n",
                        qPrintable(label), clients, k == 0 ? cores : 4u, k == 0 ? " (default)" : "          ",
                        m.callsPerSecond, m.p50, v.front().p50, m.p99, failures, kRounds);
        }
    }
}

// haproxy with docs/haproxy.cfg in front of three servers.
class Haproxy {
public:
    ~Haproxy()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            m_proc.waitForFinished(10000);
        }
    }
    // checkPath: the servers' readiness address ("/ready"; "/health" for
    // a server from before /ready, for figures before and after).
    bool start(const std::vector<int> &ports, const QString &checkPath = QStringLiteral("/ready"))
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("haproxy"), {"/usr/sbin"});
        if (program.isEmpty() || ports.size() != 3)
            return false;
        {
            boost::asio::io_context ioc;
            boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
            m_port = a.local_endpoint().port();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KT_LB_BIND"), QStringLiteral("127.0.0.1:%1").arg(m_port));
        for (int i = 0; i < 3; ++i)
            env.insert(QStringLiteral("KT_SERVER%1").arg(i + 1), QStringLiteral("127.0.0.1:%1").arg(ports[size_t(i)]));
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QString config = QStringLiteral(KT_SOURCE_DIR "/docs/haproxy.cfg");
        if (checkPath != QLatin1String("/ready")) {
            QFile in(config);
            QFile out(m_dir.path() + QStringLiteral("/haproxy.cfg"));
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
                return false;
            out.write(in.readAll().replace("uri /ready", "uri " + checkPath.toUtf8()));
            config = out.fileName();
        }
        m_proc.start(program, {"-db", "-q", "-f", config});
        if (!m_proc.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && m_proc.state() == QProcess::Running) {
            if (request(m_port, bhttp::verb::get, "/health", {}, {}, std::chrono::seconds(2)).status == 200)
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    int port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    int m_port = 0;
};

// wrk-style figures: the small call with 1, 16, 64 and 256 connections,
// one server and three behind haproxy, on the database `url`.
void wrkStyle(const QString &label, const QString &url, int rows, double seconds)
{
    if (runAdmin({"init", "--db", url}) != 0) {
        std::printf("%s wrk: init failed\n", qPrintable(label));
        return;
    }
    {
        // The seed writes this build's schema; a server from before reads
        // the newer one as it reads its own.
        QString e;
        if (!seedScaleBook(label, url, rows, true, &e)) {
            std::printf("%s wrk: cannot seed: %s\n", qPrintable(label), qPrintable(e));
            return;
        }
    }
    // Every connection is a session of the one benchmark user.
    QProcess help;
    help.start(bench::serverBinary(), {"--help"});
    help.waitForFinished(10000);
    QStringList extra{"--threads", "4"};
    const bool current = QString::fromUtf8(help.readAll()).contains(QLatin1String("--max-sessions-per-user"));
    if (current)
        extra << "--max-sessions-per-user" << "1000" << "--trusted-proxy" << "127.0.0.1";
    for (int farm : {1, 3}) {
        std::vector<std::unique_ptr<Server>> servers;
        std::vector<int> ports;
        for (int i = 0; i < farm; ++i) {
            servers.push_back(std::make_unique<Server>());
            if (!servers.back()->start(url, extra)) {
                std::printf("%s wrk: a server did not start\n", qPrintable(label));
                return;
            }
            ports.push_back(servers.back()->port());
        }
        Haproxy lb;
        int port = ports[0];
        if (farm == 3) {
            if (!lb.start(ports, current ? QStringLiteral("/ready") : QStringLiteral("/health"))) {
                std::printf("%s wrk: haproxy not installed or did not start, three servers skipped\n", qPrintable(label));
                return;
            }
            port = lb.port();
        }
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        clientsOn(address, rows, 8, std::min(seconds, 1.0));  // warm-up
        for (int connections : {1, 16, 64, 256}) {
            const LoadRun r = clientsOn(address, rows, connections, seconds);
            if (!r.ok) {
                std::printf("%s wrk: a run failed\n", qPrintable(label));
                return;
            }
            std::printf("%s XSSKM_Item %-28s %3d connections: %8.0f calls/s, p50 %.2f ms, p99 %.2f ms, %ld failures\n",
                        qPrintable(label), farm == 1 ? "one server" : "three servers behind haproxy", connections,
                        r.callsPerSecond, r.p50, r.p99, r.failures);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "wrk") {
        // bench_server wrk [seconds per run]: only the wrk-style figures.
        const double seconds = argc > 2 ? std::max(0.2, std::atof(argv[2])) : 3.0;
        rlimit lim{};
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
        std::printf("bench_server wrk: %u hardware threads, %s\n", std::thread::hardware_concurrency(),
                    qPrintable(bench::serverBinary()));
        QTemporaryDir dir;
        wrkStyle(QStringLiteral("SQLite"), QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/wrk.db"), 100000,
                 seconds);
        kt::test::ScratchPgDatabase pg(QStringLiteral("kt_bench_wrk_"));
        if (!pg.configured() || pg.url().isEmpty()) {
            std::printf("PostgreSQL: KT_TEST_PG_URL not set, skipped\n");
            return 0;
        }
        wrkStyle(QStringLiteral("PostgreSQL"), pg.url(), 100000, seconds);
        return 0;
    }
    const int floodCount = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const double loadSeconds = argc > 2 ? std::max(0.2, std::atof(argv[2])) : 2.0;
    {
        // The client needs descriptors for the flood and the slow loris.
        rlimit lim{};
        if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
        }
    }
    QTemporaryDir dir;
    const QString url = QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/bench.db");
    if (runAdmin({"init", "--db", url}) != 0 || runAdmin({"seed-demo", "--db", url}) != 0) {
        std::printf("bench_server: init or seed-demo failed\n");
        return 1;
    }
    std::printf("bench_server: %u hardware threads\n", std::thread::hardware_concurrency());
    {
        Server srv;
        if (!srv.start(url)) {
            std::printf("bench_server: the server did not start\n");
            return 1;
        }
        bodyFlood(srv.port(), srv.pid(), floodCount);
        loginFlood(srv.port());
    }
    {
        Server srv;
        if (!srv.start(url, {}, 1024)) {
            std::printf("bench_server: the server did not start\n");
            return 1;
        }
        slowLoris(srv.port(), 1500);
    }
    constexpr int kRows = 100000;
    {
        QTemporaryDir loadDir;
        const QString loadUrl = QStringLiteral("sqlite:") + loadDir.path() + QStringLiteral("/load.db");
        if (runAdmin({"init", "--db", loadUrl}) == 0)
            clientLoad(QStringLiteral("SQLite"), loadUrl, kRows, loadSeconds);
    }
    kt::test::ScratchPgDatabase pg(QStringLiteral("kt_bench_server_"));
    if (!pg.configured()) {
        std::printf("PostgreSQL: KT_TEST_PG_URL not set, skipped\n");
        return 0;
    }
    if (pg.url().isEmpty() || runAdmin({"init", "--db", pg.url()}) != 0) {
        std::printf("PostgreSQL: %s\n", qPrintable(pg.error()));
        return 1;
    }
    clientLoad(QStringLiteral("PostgreSQL"), pg.url(), kRows, loadSeconds);
    return 0;
}
