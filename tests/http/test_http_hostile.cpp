// ktbe-server under hostile load on loopback: bodies that are not read
// before the request is allowed, the body budget, floods of connections and
// of half-sent requests, login floods from one address, and requests that
// HTTP/1.1 refuses.

#include "HttpTestSupport.h"
#include "tests/support/HttpFlood.h"

#include <QElapsedTimer>

#include <atomic>
#include <list>
#include <thread>
#include <vector>

using namespace kt::httptest;
namespace err = kt::engine::err;

namespace {

// Sends `head` (and nothing else) on a fresh connection and reads one
// answer within `timeout`; 0 when none came.
int statusForHead(int port, const std::string &head, std::chrono::milliseconds timeout, std::string *body = nullptr)
{
    net::io_context ioc;
    beast::tcp_stream s(ioc);
    beast::error_code ec;
    s.socket().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(port)), ec);
    if (ec)
        return 0;
    s.socket().set_option(net::socket_base::linger(true, 0), ec);
    net::write(s.socket(), net::buffer(head), ec);
    beast::flat_buffer buf;
    bhttp::response_parser<bhttp::string_body> parser;
    beast::error_code rec;
    s.expires_after(timeout);
    bhttp::async_read(s, buf, parser, [&](beast::error_code e, std::size_t) { rec = e; });
    ioc.run();
    if (!parser.is_header_done())
        return 0;
    if (body)
        *body = parser.get().body();
    return parser.get().result_int();
}

// Resident memory of `pid` sampled every few milliseconds while alive.
class RssSampler {
public:
    explicit RssSampler(qint64 pid) : m_pid(pid)
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), residentKiB(m_pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~RssSampler() { stop(); }
    long stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    qint64 m_pid;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak{0};
    std::thread m_thread;
};

std::vector<int> flood(int port, int count, const std::string &head, const std::string &body)
{
    return kt::test::httpFlood(port, count, head, body, std::chrono::seconds(30));
}

std::string postHead(const std::string &target, size_t length, const std::string &token = {})
{
    std::string h = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/xml\r\n";
    if (!token.empty())
        h += "Authorization: Bearer " + token + "\r\n";
    h += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    return h;
}

}  // namespace

TEST(HttpHostile, NoBodyIsReadBeforeTheRequestIsAllowed)
{
#ifdef KT_SANITIZED
    GTEST_SKIP() << "resident memory under the sanitizers says nothing of the server's own";
#endif
    raiseOwnFileLimit();
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(token.empty());

    // Heads promising a megabyte that never comes: answered from the head.
    struct Case {
        const char *what;
        std::string head;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", postHead("/bm/XSSKM_List", 1 << 20), 401},
        {"unknown token", postHead("/bm/XSSKM_List", 1 << 20, std::string(64, 'a')), 401},
        {"malformed token", postHead("/bm/XSSKM_List", 1 << 20, "x"), 401},
        {"no such target", postHead("/nowhere", 1 << 20, token), 404},
        {"wrong verb", "PUT /bm/XSSKM_List HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n", 405},
        {"login too large", postHead("/login", 1 << 20), 413},
    };
    for (const Case &c : cases)
        EXPECT_EQ(statusForHead(srv.port(), c.head, std::chrono::seconds(5)), c.status) << c.what;

    // Warm up the workers' connections so that they do not count below.
    for (int i = 0; i < 16; ++i)
        rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List", doc({{"FundID", "1001"}}).toStdString(), token);
    const long before = residentKiB(srv.pid());
    ASSERT_GT(before, 0);
    const std::string body(1 << 20, 'x');
    RssSampler sampler(srv.pid());
    const std::vector<int> statuses = flood(srv.port(), 1000, postHead("/bm/XSSKM_List", body.size()), body);
    const long peak = sampler.stop();
    int refused = 0, cut = 0, other = 0;
    for (int s : statuses)
        (s == 401 ? refused : s == 0 ? cut : other)++;
    EXPECT_EQ(other, 0) << "answers other than 401 or a cut connection";
    EXPECT_GT(refused, 0);
    EXPECT_LT(peak - before, 64 * 1024) << "VmRSS " << before << " -> peak " << peak << " KiB";
    const long after = residentKiB(srv.pid());
    EXPECT_LT(after - before, 64 * 1024) << "VmRSS " << before << " -> " << after << " KiB";
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health").status, 200);
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List", doc({{"FundID", "1001"}}).toStdString(), token)
                  .status,
              200);
}

TEST(HttpHostile, BodiesBeingReadShareOneBudget)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--body-limit", "1M", "--body-budget", "2M", "--body-budget-per-user",
                                     "2M"}));
    const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(token.empty());

    // Two allowed requests whose megabyte bodies stall one byte short of
    // their end hold the whole budget (the bytes that came, not the ones
    // announced, are what they hold).
    // In which order the server takes in the holders and the probe is its
    // own affair: a probe taken in first holds room, and a holder is then
    // the one refused. So each round starts from two fresh holders, and a
    // probe that was taken in is cut short, which gives its room back.
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> holders;
    auto hold = [&] {
        holders.clear();
        for (int i = 0; i < 2; ++i) {
            auto s = std::make_unique<tcp::socket>(ioc);
            s->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(srv.port())));
            net::write(*s, net::buffer(postHead("/bm/XSSKM_List", 1 << 20, token) + std::string((1 << 20) - 1, ' ')));
            holders.push_back(std::move(s));
        }
    };
    // The next body finds no room: 503 at once, without its body read.
    std::string text;
    int status = 0;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && status != 503) {
        hold();
        // The holders' bytes reach the server a moment after they leave
        // here; a probe that came first is answered and gives its room back.
        for (int i = 0; i < 50 && status != 503; ++i) {
            status = statusForHead(srv.port(), postHead("/bm/XSSKM_List", 1000, token) + std::string(1000, ' '),
                                   std::chrono::seconds(1), &text);
            if (status != 503)
                QThread::msleep(10);
        }
    }
    EXPECT_EQ(status, 503);
    EXPECT_EQ(QString::fromStdString(text), QStringLiteral("服务器正在接收的请求过多，请稍后再试"));
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health").status, 200) << "no body, no budget";

    // The holders go: their bytes are given back.
    holders.clear();
    RawAnswer a;
    QDeadlineTimer back(10000);
    while (!back.hasExpired()) {
        a = rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List", doc({{"FundID", "1001"}}).toStdString(), token);
        if (a.status == 200)
            break;
        QThread::msleep(10);
    }
    EXPECT_EQ(a.status, 200) << a.body;
}

TEST(HttpHostile, TheBudgetHoldsTheSumOfBodiesEachOfWhichFits)
{
    // Budget 1,000,000 bytes, each user's share as large: what is summed is
    // the bodies of two users. Every body below fits alone. One user's body
    // of 600,000 stalled one byte short of its end holds 599,999: beside it
    // the other user's body of 400,001 fills the budget exactly and is
    // taken, one of 400,002 is not; once the stalled one is complete its
    // part is free again.
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--body-limit", "1000000", "--body-budget", "1000000",
                                     "--body-budget-per-user", "1000000"}));
    const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
    const std::string holding = rawLogin(srv.port(), "viewer", "demo-viewer");
    ASSERT_FALSE(token.empty());
    ASSERT_FALSE(holding.empty());
    const std::string param = doc({{"FundID", "1001"}}).toStdString();
    const auto body = [&](size_t size) { return param + std::string(size - param.size(), ' '); };
    const auto post = [&](size_t size) {
        return rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List", body(size), token).status;
    };

    net::io_context ioc;
    tcp::socket holder(ioc);
    const std::string held = body(600000);
    int status = 0;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && status != 503) {
        // A fresh holder each round: when a probe is taken in first, the
        // holder may be the one refused. Its bytes reach the server a
        // moment after they leave here; a probe that came first is
        // answered and gives its part back.
        holder = tcp::socket(ioc);
        holder.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(srv.port())));
        net::write(holder, net::buffer(postHead("/bm/XSSKM_List", held.size(), holding) + held.substr(0, held.size() - 1)));
        for (int i = 0; i < 50 && status != 503; ++i) {
            status = post(400002);
            if (status != 503)
                QThread::msleep(10);
        }
    }
    ASSERT_EQ(status, 503) << "400,002 bytes taken in beside 599,999 under a budget of 1,000,000";
    // What a refused probe had taken is given back when its request ends,
    // which may be a moment after its answer: polled, not assumed.
    const auto postUntilTaken = [&](size_t size) {
        QDeadlineTimer until(10000);
        int s = post(size);
        while (s != 200 && !until.hasExpired()) {
            QThread::msleep(10);
            s = post(size);
        }
        return s;
    };
    EXPECT_EQ(postUntilTaken(400001), 200) << "the budget filled exactly";
    EXPECT_EQ(post(600000), 503) << "a second body like the first one";

    // The stalled body completes: answered, and its part given back.
    net::write(holder, net::buffer(held.substr(held.size() - 1)));
    beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    beast::error_code ec;
    bhttp::read(holder, buf, res, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(postUntilTaken(1000000), 200);
}

TEST(HttpHostile, HalfSentRequestsCannotSilenceTheServer)
{
    const rlim_t own = raiseOwnFileLimit();
    if (own < 1700)
        GTEST_SKIP() << "the test needs 1,700 open files, the hard limit is " << own;
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    // Started with the usual soft limit: the server raises its own.
    srv.setSoftFileLimit(1024);
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--max-connections", "600", "--head-timeout", "2"}));
    {
        QFile limits(QStringLiteral("/proc/%1/limits").arg(srv.pid()));
        ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
        for (const QByteArray &line : limits.readAll().split('\n')) {
            if (!line.startsWith("Max open files"))
                continue;
            const QList<QByteArray> f = line.simplified().split(' ');
            ASSERT_GE(f.size(), 5);
            EXPECT_EQ(f[3], f[4]) << "soft limit raised to the hard one: " << line.toStdString();
        }
    }

    // 1,500 connections, each with a head that never ends.
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> loris;
    const tcp::endpoint to(net::ip::make_address("127.0.0.1"), std::uint16_t(srv.port()));
    int healthy = 0;
    for (int i = 0; i < 1500; ++i) {
        auto s = std::make_unique<tcp::socket>(ioc);
        beast::error_code ec;
        s->connect(to, ec);
        ASSERT_FALSE(ec) << ec.message() << " at " << i;
        net::write(*s, net::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ")), ec);
        loris.push_back(std::move(s));
        if (i % 300 == 299) {
            QElapsedTimer t;
            t.start();
            const RawAnswer h = rawRequest(srv.port(), bhttp::verb::get, "/health", {}, {}, "", std::chrono::seconds(2));
            if (h.status == 200 && t.elapsed() < 2000)
                ++healthy;
        }
    }
    EXPECT_EQ(healthy, 5) << "/health answered throughout";

    // The cap holds: all but at most 600 were closed by the server, oldest
    // first; the rest go at the head timeout.
    auto isClosed = [](tcp::socket &s) {
        s.non_blocking(true);
        char c;
        beast::error_code ec;
        const size_t n = s.read_some(net::buffer(&c, 1), ec);
        return (ec && ec != net::error::would_block) || n > 0;
    };
    auto closedCount = [&] {
        int closed = 0;
        for (auto &s : loris)
            closed += isClosed(*s) ? 1 : 0;
        return closed;
    };
    int firstClosed = 0, lastOpen = 0;
    for (int i = 0; i < 50; ++i) {
        firstClosed += isClosed(*loris[size_t(i)]) ? 1 : 0;
        lastOpen += isClosed(*loris[loris.size() - 1 - size_t(i)]) ? 0 : 1;
    }
    EXPECT_EQ(firstClosed, 50) << "the oldest were shed";
    EXPECT_EQ(lastOpen, 50) << "the newest were kept";
    EXPECT_GE(closedCount(), 1500 - 600);
    QDeadlineTimer deadline(15000);
    int closed = 0;
    while ((closed = closedCount()) < 1500 && !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(closed, 1500) << "half-sent heads end at the head timeout";
    loris.clear();

    // An idle connection that has not begun a request is not held to the
    // head timeout: it lives until the idle timeout.
    tcp::socket idle(ioc), half(ioc);
    idle.connect(to);
    half.connect(to);
    net::write(half, net::buffer(std::string("GET /health HTTP/1.1\r\n")));
    half.non_blocking(true);
    idle.non_blocking(true);
    QDeadlineTimer cutOff(15000);
    beast::error_code hec;
    char c;
    while (!cutOff.hasExpired()) {
        half.read_some(net::buffer(&c, 1), hec);
        if (hec != net::error::would_block)
            break;
        QThread::msleep(20);
    }
    EXPECT_TRUE(hec == net::error::eof || hec == net::error::connection_reset) << hec.message();
    beast::error_code iec;
    idle.read_some(net::buffer(&c, 1), iec);
    EXPECT_EQ(iec, net::error::would_block) << "idle connection still open: " << iec.message();
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health").status, 200);
}

TEST(HttpHostile, OneAddressCannotTakeEveryConnection)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--max-connections", "40", "--max-connections-per-address", "10"}));
    if (rawRequest(srv.port(), bhttp::verb::get, "/health", {}, {}, "", std::chrono::seconds(5), "127.0.0.2").status != 200)
        GTEST_SKIP() << "cannot send from 127.0.0.2";
    const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(token.empty());

    // Ten allowed requests from one address whose bodies stall: busy, so
    // none of them is shed for a newcomer. (One whose head the server has
    // not read yet still counts as idle and may be shed: it is sent again.)
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> holders(10);
    auto isClosed = [](tcp::socket &s) {
        s.non_blocking(true);
        char c;
        beast::error_code ec;
        const size_t n = s.read_some(net::buffer(&c, 1), ec);
        return (ec && ec != net::error::would_block) || n > 0;
    };
    // That address is at its cap: its next connection is closed unanswered;
    // another address is served.
    int status = 200;
    QDeadlineTimer deadline(10000);
    while (status != 0 && !deadline.hasExpired()) {
        for (auto &h : holders) {
            if (h && !isClosed(*h))
                continue;
            h = std::make_unique<tcp::socket>(ioc);
            h->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(srv.port())));
            net::write(*h, net::buffer(postHead("/bm/XSSKM_List", 1 << 20, token) + "<param"));
        }
        status = rawRequest(srv.port(), bhttp::verb::get, "/health", {}, {}, "", std::chrono::seconds(2)).status;
        if (status != 0)
            QThread::msleep(10);
    }
    EXPECT_EQ(status, 0) << "an eleventh connection from one address was served";
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health", {}, {}, "", std::chrono::seconds(5), "127.0.0.2").status,
              200);
    holders.clear();
    QDeadlineTimer back(10000);
    while (status != 200 && !back.hasExpired()) {
        status = rawRequest(srv.port(), bhttp::verb::get, "/health").status;
        if (status != 200)
            QThread::msleep(10);
    }
    EXPECT_EQ(status, 200) << "the address is served again once its connections went";
}

TEST(HttpHostile, LoginFloodFromOneAddressDoesNotStarveOthers)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    if (rawRequest(srv.port(), bhttp::verb::get, "/health", {}, {}, "", std::chrono::seconds(5), "127.0.0.2").status != 200)
        GTEST_SKIP() << "cannot send from 127.0.0.2";

    // One address inventing user names as fast as it can: each is new to
    // the per-account pause, so only the queue's fairness holds it.
    std::atomic<bool> stop{false};
    std::atomic<int> flooded{0}, busy{0};
    std::vector<std::thread> flooders;
    for (int f = 0; f < 96; ++f) {
        flooders.emplace_back([&, f] {
            for (int i = 0; !stop; ++i) {
                int status = 0;
                rawLogin(srv.port(), "ghost" + std::to_string(f) + "x" + std::to_string(i), "pw", &status,
                         "127.0.0.2");
                ++flooded;
                if (status == 503)
                    ++busy;
            }
        });
    }
    // The flood fills the queue: it starts being told "busy".
    QDeadlineTimer full(30000);
    while (busy.load() < 20 && !full.hasExpired())
        QThread::msleep(5);
    EXPECT_GE(busy.load(), 20) << "the flood did not fill the login queue";

    int ok = 0;
    std::vector<int> refusals;
    for (int i = 0; i < 14; ++i) {
        int status = 0;
        const std::string t = rawLogin(srv.port(), "admin", "demo-admin", &status, "127.0.0.1");
        if (status == 200 && !t.empty())
            ++ok;
        else
            refusals.push_back(status);
    }
    stop = true;
    for (auto &t : flooders)
        t.join();
    EXPECT_EQ(ok, 14) << "real logins during the flood; first refusal "
                      << (refusals.empty() ? 0 : refusals.front());
}

TEST(HttpHostile, RequestsHttp11Refuses)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(token.empty());
    std::string body;
    EXPECT_EQ(statusForHead(srv.port(), "GET /health HTTP/1.1\r\n\r\n", std::chrono::seconds(5), &body), 400);
    EXPECT_EQ(QString::fromStdString(body), QStringLiteral("请求缺少Host头"));
    EXPECT_EQ(statusForHead(srv.port(), "GET /health HTTP/1.0\r\n\r\n", std::chrono::seconds(5)), 200)
        << "HTTP/1.0 has no Host";

    // A method name is never echoed with control characters.
    for (const char *name : {"%1B%5B31mEvil%0A", "A%0D%0AX-Injected:%201", "%E2%80%AEtxt.exe", "Tab%09Name%00"}) {
        const RawAnswer a = rawRequest(srv.port(), bhttp::verb::post, std::string("/bm/") + name, "", token);
        EXPECT_EQ(a.status, 404) << name;
        const QString text = QString::fromStdString(a.body);
        for (const QChar c : text)
            EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                << name << ": U+" << std::hex << int(c.unicode());
        EXPECT_TRUE(text.startsWith(QStringLiteral("未知的业务方法")) || text == QStringLiteral("业务方法名无效"))
            << text.toStdString();
    }
}

TEST(HttpHostile, AnswersToComeBackLaterCloseTheConnection)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    // Six failures pause the account for this address for two seconds: the
    // next login is told to come back later (429), on a connection the
    // client meant to keep.
    QDeadlineTimer deadline(30000);
    for (int failures = 0, i = 0; failures < 6 && !deadline.hasExpired(); ++i) {
        int status = 0;
        rawLogin(srv.port(), "clerk", "guess" + std::to_string(i), &status);
        if (status == 401)
            ++failures;
        else
            QThread::msleep(100);  // paused already: wait the pause out
    }
    struct Case {
        const char *what;
        std::string request;
        int status;
    };
    const std::string form = "user=clerk&password=demo-clerk";
    const std::vector<Case> cases = {
        {"paused login",
         "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
             + std::to_string(form.size()) + "\r\n\r\n" + form,
         429},
        {"a known good request on the same kind of connection", "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 200},
    };
    for (const Case &c : cases) {
        net::io_context ioc;
        tcp::socket s(ioc);
        s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(srv.port())));
        net::write(s, net::buffer(c.request));
        beast::flat_buffer buf;
        bhttp::response<bhttp::string_body> res;
        beast::error_code ec;
        bhttp::read(s, buf, res, ec);
        ASSERT_FALSE(ec) << c.what << ": " << ec.message();
        EXPECT_EQ(res.result_int(), c.status) << c.what;
        const bool refused = c.status == 429;
        EXPECT_EQ(res.keep_alive(), !refused) << c.what;
        if (refused) {
            // The server closes its side at once.
            char byte;
            s.read_some(net::buffer(&byte, 1), ec);
            EXPECT_EQ(ec, net::error::eof) << c.what << ": " << ec.message();
        }
        s.set_option(net::socket_base::linger(true, 0));
    }
}

TEST(HttpHostile, BodiesWithoutContentLengthAreRefused)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(token.empty());
    const std::string doc = "<param FundID=\"1001\"/>";
    auto hex = [](size_t n) {
        char b[16];
        std::snprintf(b, sizeof b, "%zx", n);
        return std::string(b);
    };
    const std::string chunked = hex(doc.size()) + "\r\n" + doc + "\r\n0\r\n\r\n";
    struct Case {
        const char *what;
        std::string request;
    } cases[] = {
        {"chunked business call", "POST /bm/XSSKM_List HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token
                                      + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked},
        {"chunked login", "POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1b\r\nuser=admin&password=demo-admin\r\n0\r\n\r\n"},
        {"chunked, its last chunk not sent yet", "POST /bm/XSSKM_List HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token
                                                     + "\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(doc.size()) + "\r\n" + doc + "\r\n"},
        {"another coding before chunked", "POST /bm/XSSKM_List HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token
                                              + "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
    };
    for (const Case &c : cases) {
        std::string body;
        EXPECT_EQ(statusForHead(srv.port(), c.request, std::chrono::seconds(5), &body), 411) << c.what;
        EXPECT_EQ(QString::fromStdString(body), QStringLiteral("需要Content-Length")) << c.what;
    }
    // The same call with Content-Length is answered.
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List", doc, token).status, 200);
}
