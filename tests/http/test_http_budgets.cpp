// ktbe-server's memory budgets under attack on loopback: bodies announced
// and never sent, bodies that trickle, one user filling the body budget,
// and answers that nobody reads.

#include "HttpTestSupport.h"
#include "bench/BenchSeed.h"
#include "tests/support/EngineTestAccess.h"

#include <QElapsedTimer>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace kt::httptest;
namespace err = kt::engine::err;

namespace {

std::string postHead(const std::string &target, size_t length, const std::string &token = {},
                     const char *type = "application/xml")
{
    std::string h = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type + "\r\n";
    if (!token.empty())
        h += "Authorization: Bearer " + token + "\r\n";
    h += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    return h;
}

// Connections that send `data` and then hold still.
class Holders {
public:
    explicit Holders(int port) : m_to(net::ip::make_address("127.0.0.1"), std::uint16_t(port)) {}
    bool open(const std::string &data, const std::string &from = {})
    {
        auto s = std::make_unique<tcp::socket>(m_ioc);
        beast::error_code ec;
        s->open(tcp::v4(), ec);
        if (!from.empty() && !ec)
            s->bind(tcp::endpoint(net::ip::make_address(from), 0), ec);
        if (!ec)
            s->connect(m_to, ec);
        if (!ec)
            s->set_option(net::socket_base::linger(true, 0), ec);
        if (!ec)
            net::write(*s, net::buffer(data), ec);
        if (ec)
            return false;
        m_sockets.push_back(std::move(s));
        return true;
    }
    // The status the server answered on connection i (0: none within timeout).
    int answer(size_t i, std::chrono::milliseconds timeout, std::string *body = nullptr)
    {
        tcp::socket &s = *m_sockets.at(i);
        beast::flat_buffer buf;
        bhttp::response_parser<bhttp::string_body> parser;
        net::io_context ioc;
        beast::tcp_stream stream(ioc);
        beast::error_code ec;
        stream.socket().assign(tcp::v4(), ::dup(s.native_handle()), ec);
        stream.expires_after(timeout);
        bhttp::async_read(stream, buf, parser, [](beast::error_code, std::size_t) {});
        ioc.run();
        if (!parser.is_header_done())
            return 0;
        if (body)
            *body = parser.get().body();
        return parser.get().result_int();
    }
    // Milliseconds until the server closed connection i (-1: still open at timeout).
    qint64 closedWithin(size_t i, std::chrono::milliseconds timeout)
    {
        tcp::socket &s = *m_sockets.at(i);
        QElapsedTimer t;
        t.start();
        s.non_blocking(true);
        std::vector<char> scratch(64 * 1024);
        while (t.elapsed() < timeout.count()) {
            beast::error_code ec;
            s.read_some(net::buffer(scratch), ec);
            if (ec && ec != net::error::would_block)
                return t.elapsed();
            if (ec == net::error::would_block)
                QThread::msleep(20);
        }
        return -1;
    }
    void clear() { m_sockets.clear(); }
    size_t size() const { return m_sockets.size(); }

private:
    net::io_context m_ioc;
    tcp::endpoint m_to;
    std::vector<std::unique_ptr<tcp::socket>> m_sockets;
};

// How many of `calls` small calls with a body the server refused with 503.
int refusedCalls(int port, const std::string &token, int calls)
{
    int refused = 0;
    for (int i = 0; i < calls; ++i) {
        const RawAnswer a = rawRequest(port, bhttp::verb::post, "/bm/XSSKM_List", doc({{"FundID", "1001"}}).toStdString(),
                                       token, "application/xml; charset=utf-8", std::chrono::seconds(10));
        refused += a.status == 503 ? 1 : 0;
    }
    return refused;
}

}  // namespace

// Heads that announce bodies and send none hold no budget: neither a
// viewer's four 16 MiB imports nor hundreds of logins from two addresses
// keep anybody else's call or login out.
TEST(HttpBudgets, BodiesAnnouncedAndNeverSentHoldNothing)
{
    raiseOwnFileLimit();
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    {
        ServerProcess srv;
        ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
        const std::string admin = rawLogin(srv.port(), "admin", "demo-admin");
        const std::string viewer = rawLogin(srv.port(), "viewer", "demo-viewer");
        ASSERT_FALSE(admin.empty());
        ASSERT_FALSE(viewer.empty());
        Holders h(srv.port());
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(h.open(postHead("/bm/XSSKM_Import_Check", 16u << 20, viewer) + "<param>"));
        const int refused = refusedCalls(srv.port(), admin, 20);
        std::printf("4 viewer heads announcing 16 MiB imports: %d of 20 calls with a body refused\n", refused);
        EXPECT_EQ(refused, 0);
    }
    const bool second = canSendFrom("127.0.0.2");
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--body-budget", "8M"}));
    const std::string admin = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(admin.empty());
    Holders h(srv.port());
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(h.open(postHead("/login", 16 * 1024, {}, "application/x-www-form-urlencoded") + "user=admin",
                           second && i % 2 ? "127.0.0.2" : ""));
    const int refused = refusedCalls(srv.port(), admin, 20);
    int loginStatus = 0;
    rawLogin(srv.port(), "clerk", "demo-clerk", &loginStatus);
    std::printf("600 login heads announcing 16 KiB: %d of 20 calls with a body refused, a login answered %d\n",
                refused, loginStatus);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(loginStatus, 200);
}

// A body that trickles in is dropped long before the read timeout, and
// what it held comes back.
TEST(HttpBudgets, SlowBodiesAreDropped)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--read-timeout", "60"}));
    const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(token.empty());
    Holders h(srv.port());
    ASSERT_TRUE(h.open(postHead("/bm/XSSKM_List", 100000, token) + "<param "));
    ASSERT_TRUE(h.open(postHead("/login", 10000, {}, "application/x-www-form-urlencoded") + "user="));
    for (size_t i = 0; i < h.size(); ++i) {
        const qint64 ms = h.closedWithin(i, std::chrono::seconds(30));
        std::printf("a stalled body closed after %lld ms (read timeout 60 s)\n", qlonglong(ms));
        EXPECT_GE(ms, 0) << i;
        EXPECT_LT(ms, 15000) << i;
    }
}

// One user's bodies take at most that user's share of the budget: the
// others' calls go on.
TEST(HttpBudgets, OneUserCannotTakeTheWholeBodyBudget)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--body-budget", "4M", "--body-budget-per-user", "1M"}));
    const std::string admin = rawLogin(srv.port(), "admin", "demo-admin");
    const std::string viewer = rawLogin(srv.port(), "viewer", "demo-viewer");
    ASSERT_FALSE(admin.empty());
    ASSERT_FALSE(viewer.empty());
    Holders h(srv.port());
    const std::string part(600 * 1024, ' ');
    ASSERT_TRUE(h.open(postHead("/bm/XSSKM_List", 1 << 20, viewer) + part));
    ASSERT_TRUE(h.open(postHead("/bm/XSSKM_List", 1 << 20, viewer) + part));
    // Which of the two the server reads first is its own affair: one of
    // them is refused.
    std::string text[2];
    const int first = h.answer(0, std::chrono::seconds(3), &text[0]);
    const int second = h.answer(1, std::chrono::seconds(3), &text[1]);
    EXPECT_EQ((first == 503) + (second == 503), 1) << first << " " << second;
    EXPECT_EQ(QString::fromStdString(text[first == 503 ? 0 : 1]),
              QStringLiteral("您正在上传的请求过多，请等前面的请求完成后再试"));
    EXPECT_EQ(refusedCalls(srv.port(), admin, 5), 0);
}

namespace {

// A connection that asks for the whole list and reads nothing (a small
// receive buffer, so the kernel holds little of it).
std::unique_ptr<tcp::socket> unreadList(net::io_context &ioc, int port, const std::string &token)
{
    auto s = std::make_unique<tcp::socket>(ioc);
    beast::error_code ec;
    s->open(tcp::v4(), ec);
    s->set_option(net::socket_base::receive_buffer_size(4096), ec);
    s->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(port)), ec);
    if (ec)
        return nullptr;
    s->set_option(net::socket_base::linger(true, 0), ec);
    const std::string body = doc({{"FundID", "7001"}}).toStdString();
    net::write(*s, net::buffer(postHead("/bm/XSSKM_List", body.size(), token) + body), ec);
    return ec ? nullptr : std::move(s);
}

}  // namespace

// Answers nobody reads: a user gets at most two large ones at once, all of
// them together stay within the answer budget (503 beyond it), and a
// connection that does not read is dropped, which gives its memory back.
TEST(HttpBudgets, AnswersNobodyReadsAreBounded)
{
#ifdef KT_SANITIZED
    GTEST_SKIP() << "resident memory under the sanitizers says nothing of the server's own";
#endif
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    {
        QString e;
        auto eng = kt::engine::Engine::open(db.url(), &e);
        ASSERT_TRUE(eng) << e.toStdString();
        ASSERT_TRUE(bench::seedScale(*eng, 7001, QStringLiteral("大账套"), 200000, &e)) << e.toStdString();
        for (const char *login : {"admin", "clerk", "viewer"})
            ASSERT_TRUE(eng->grantBook(QString::fromLatin1(login), 7001, 0, &e)) << e.toStdString();
    }
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--answer-budget", "64M"}));
    std::map<std::string, std::string> tokens;
    for (const char *login : {"admin", "clerk", "viewer"}) {
        tokens[login] = rawLogin(srv.port(), login, std::string("demo-") + login);
        ASSERT_FALSE(tokens[login].empty()) << login;
    }
    auto t = srv.connect("admin", demoPassword(QStringLiteral("admin")));
    ASSERT_TRUE(t);
    const CallResult whole = t->call("XSSKM_List", doc({{"FundID", "7001"}}));
    ASSERT_EQ(whole.code, 200000) << whole.error.toStdString();
    std::printf("the whole list: %lld bytes\n", qlonglong(whole.xml.size()));
    const long before = residentKiB(srv.pid());

    // Eight unread lists from each of three users.
    net::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> unread;
    for (const char *login : {"viewer", "clerk", "admin"})
        for (int i = 0; i < 8; ++i) {
            unread.push_back(unreadList(ioc, srv.port(), tokens[login]));
            ASSERT_TRUE(unread.back());
        }
    // Each of them is answered, or begins to be: 200 for at most two per
    // user within the budget, 503 for the others.
    std::vector<std::string> heads(unread.size());
    QDeadlineTimer answered(60000);
    for (size_t i = 0; i < unread.size(); ++i) {
        char buf[13] = {};
        while (!answered.hasExpired()) {
            const ssize_t n = ::recv(unread[i]->native_handle(), buf, 12, MSG_PEEK | MSG_DONTWAIT);
            if (n == 12 || n == 0)
                break;
            QThread::msleep(20);
        }
        heads[i] = buf;
    }
    const long held = residentKiB(srv.pid());
    int sending = 0, refused = 0;
    for (const std::string &h : heads)
        (h == "HTTP/1.1 200" ? sending : h == "HTTP/1.1 503" ? refused : refused += 1000)++;
    std::printf("24 unread whole lists: %d being sent, %d refused, VmRSS %ld -> %ld KiB\n", sending, refused, before,
                held);
    EXPECT_LE(sending, 6);
    EXPECT_EQ(sending + refused, 24);
    EXPECT_LT(held - before, 200 * 1024) << "VmRSS " << before << " -> " << held << " KiB";
    const RawAnswer third = rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List",
                                       doc({{"FundID", "7001"}}).toStdString(), tokens["viewer"]);
    EXPECT_EQ(third.status, 503);
    // Small answers go on meanwhile, for the same users too.
    for (const char *login : {"clerk", "viewer"})
        EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List", doc({{"FundID", "1001"}}).toStdString(),
                             tokens[login])
                      .status,
                  200)
            << login;

    // The readers that do not read are dropped, and the memory comes back:
    // a whole list is answered again.
    RawAnswer again;
    QDeadlineTimer back(30000);
    while (!back.hasExpired()) {
        again = rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List", doc({{"FundID", "7001"}}).toStdString(),
                           tokens["viewer"]);
        if (again.status == 200)
            break;
        QThread::msleep(200);
    }
    EXPECT_EQ(again.status, 200) << again.body;
    std::printf("a whole list answered again after %lld ms\n", qlonglong(30000 - back.remainingTime()));
}

// Saved views are capped per user: a viewer cannot store thousands of
// layouts, while changing and removing saved ones goes on.
TEST(HttpBudgets, SavedViewsPerUserAreCapped)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--max-views-per-user", "5"}));
    auto viewer = srv.connect("viewer", demoPassword(QStringLiteral("viewer")));
    auto clerk = srv.connect("clerk", demoPassword(QStringLiteral("clerk")));
    ASSERT_TRUE(viewer && clerk);
    auto save = [](kt::be::HttpTransport &t, const QString &name, const QString &layout) {
        return t.call("UserListView", doc({{"ViewName", name}, {"Layout", layout}}));
    };
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(save(*viewer, QStringLiteral("L%1").arg(i), QStringLiteral("{}")).code, 1) << i;
    const CallResult sixth = save(*viewer, QStringLiteral("L5"), QStringLiteral("{}"));
    EXPECT_EQ(sixth.code, err::BadParameter);
    EXPECT_EQ(sixth.error, QStringLiteral("每个用户最多保存5个列布局，请先在不再使用的列表中“恢复默认列”"));
    EXPECT_EQ(save(*viewer, QStringLiteral("L0"), QStringLiteral("{\"v\":2}")).code, 1) << "a saved one changes";
    EXPECT_EQ(save(*clerk, QStringLiteral("L5"), QStringLiteral("{}")).code, 1) << "another user's own cap";
    EXPECT_EQ(save(*viewer, QStringLiteral("L1"), QString()).code, 1) << "removed";
    EXPECT_EQ(save(*viewer, QStringLiteral("L5"), QStringLiteral("{}")).code, 1) << "room again";
}
