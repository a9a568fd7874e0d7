// ktbe-server's memory budgets under attack on loopback: bodies announced
// and never sent, bodies that trickle, one user filling the body budget,
// and answers that nobody reads.

#include "HttpTestSupport.h"

#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace kt::httptest;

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

bool canSendFrom(const char *address)
{
    net::io_context ioc;
    tcp::socket s(ioc);
    beast::error_code ec;
    s.open(tcp::v4(), ec);
    if (!ec)
        s.bind(tcp::endpoint(net::ip::make_address(address), 0), ec);
    return !ec;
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
    const int first = h.answer(0, std::chrono::seconds(2), &text[0]);
    const int second = h.answer(1, std::chrono::seconds(2), &text[1]);
    EXPECT_EQ((first == 503) + (second == 503), 1) << first << " " << second;
    EXPECT_EQ(QString::fromStdString(text[first == 503 ? 0 : 1]),
              QStringLiteral("您正在上传的请求过多，请等前面的请求完成后再试"));
    EXPECT_EQ(refusedCalls(srv.port(), admin, 5), 0);
}
