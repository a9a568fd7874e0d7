// The client's own address behind a proxy, against a real ktbe-server:
// X-Forwarded-For from a trusted proxy (and only from one), and the PROXY
// protocol's two versions.

#include "HttpTestSupport.h"

#include <QRegularExpression>

using namespace kt::httptest;

namespace {

// Sends `bytes` as they are from `from` and reads until the server closes
// or the deadline; answers what came back.
std::string rawExchange(int port, const std::string &bytes, const std::string &from = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    stream.socket().open(tcp::v4(), ec);
    if (!from.empty())
        stream.socket().bind(tcp::endpoint(net::ip::make_address(from), 0), ec);
    std::string out;
    std::array<char, 4096> chunk{};
    stream.expires_after(timeout);
    std::function<void()> readMore = [&] {
        stream.async_read_some(net::buffer(chunk), [&](beast::error_code rec, std::size_t n) {
            out.append(chunk.data(), n);
            if (!rec)
                readMore();
        });
    };
    stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(port)),
                         [&](beast::error_code cec) {
                             if (cec)
                                 return;
                             net::async_write(stream, net::buffer(bytes),
                                              [&](beast::error_code, std::size_t) { readMore(); });
                         });
    ioc.run();
    return out;
}

int statusOf(const std::string &answer)
{
    if (answer.rfind("HTTP/1.1 ", 0) != 0)
        return 0;
    return std::atoi(answer.c_str() + 9);
}

std::string loginRequest(const std::string &user, const std::string &password, const std::string &extraHeaders)
{
    const std::string body = "user=" + user + "&password=" + password;
    return "POST /login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extraHeaders
           + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size())
           + "\r\n\r\n" + body;
}

std::string forwardedFor(const std::string &client)
{
    return "X-Forwarded-For: " + client + "\r\n";
}

std::string healthRequest()
{
    return "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
}

std::string v2Header(const std::string &src, std::uint16_t port)
{
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += "\x21\x11";
    h.push_back(0);
    h.push_back(12);
    const auto a = net::ip::make_address_v4(src).to_bytes();
    h.append(reinterpret_cast<const char *>(a.data()), 4);
    h += std::string("\x7F\x00\x00\x01", 4);
    h.push_back(char(port >> 8));
    h.push_back(char(port & 0xff));
    h += std::string("\x22\x4C", 2);
    return h;
}

}  // namespace

// Six wrong passwords for admin from one client behind the proxy pause that
// client only; the real admin on another client logs in. From a peer that
// is not trusted, the header is ignored: the pause follows the peer.
TEST(HttpProxy, ForwardedForNamesTheClientOnlyFromATrustedProxy)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "10.9.0.0/16"}));
    const int port = srv.port();

    // Through the trusted proxy (127.0.0.1), the guesser is 198.51.100.7;
    // a hop of the proxy's own network is passed over.
    for (int i = 0; i < 6; ++i)
        statusOf(rawExchange(port, loginRequest("admin", "wrong", forwardedFor("198.51.100.7, 10.9.3.3")), "127.0.0.1"));
    EXPECT_EQ(statusOf(rawExchange(port, loginRequest("admin", "demo-admin", forwardedFor("198.51.100.7")), "127.0.0.1")),
              429)
        << "the guesser itself stays paused";
    EXPECT_EQ(statusOf(rawExchange(port, loginRequest("admin", "demo-admin", forwardedFor("198.51.100.8")), "127.0.0.1")),
              200)
        << "the real user on another client is not";
    const QString log = srv.log();
    EXPECT_TRUE(log.contains(QStringLiteral(" 198.51.100.8 POST /login user=admin status=200"))) << log.toStdString();

    // From 127.0.0.2 (not trusted) a header of a fresh address each time
    // changes nothing: the peer is the client.
    for (int i = 0; i < 6; ++i)
        rawExchange(port, loginRequest("clerk", "wrong", forwardedFor("203.0.113." + std::to_string(i + 1))), "127.0.0.2");
    EXPECT_EQ(statusOf(rawExchange(port, loginRequest("clerk", "demo-clerk", forwardedFor("203.0.113.99")), "127.0.0.2")),
              429);
    EXPECT_FALSE(srv.log().contains(QStringLiteral("203.0.113."))) << "the untrusted header is not even logged";
    EXPECT_EQ(srv.stop(), 0);

    // A malformed network is refused at start, and so is a PROXY header
    // that anybody could send.
    QString out;
    EXPECT_EQ(runAdmin({"serve", "--db", db.url(), "--listen", "127.0.0.1:0", "--trusted-proxy", "10.0.0.0/40"}, {},
                       &out),
              2);
    EXPECT_TRUE(out.contains(QStringLiteral("10.0.0.0/40"))) << out.toStdString();
    EXPECT_EQ(runAdmin({"serve", "--db", db.url(), "--listen", "127.0.0.1:0", "--proxy-protocol"}, {}, &out), 2);
}

TEST(HttpProxy, ProxyProtocolHeadersNameTheClient)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--trusted-proxy", "127.0.0.3", "--proxy-protocol"}));
    const int port = srv.port();
    // The test support's readiness probe comes from 127.0.0.1, which is no
    // proxy; the proxy's connections must begin with a header.
    EXPECT_EQ(rawExchange(port, healthRequest(), "127.0.0.3"), "");

    EXPECT_EQ(statusOf(rawExchange(port, "PROXY TCP4 198.51.100.20 127.0.0.1 41000 8780\r\n" + healthRequest(),
                                   "127.0.0.3")),
              200);
    EXPECT_EQ(statusOf(rawExchange(port, v2Header("198.51.100.21", 42000) + healthRequest(), "127.0.0.3")), 200);
    // The balancer's own check (v1 UNKNOWN) is the balancer.
    EXPECT_EQ(statusOf(rawExchange(port, "PROXY UNKNOWN\r\n" + healthRequest(), "127.0.0.3")), 200);
    // A broken header is not HTTP: closed unanswered.
    EXPECT_EQ(rawExchange(port, "PROXY TCP4 nonsense\r\n" + healthRequest(), "127.0.0.3"), "");
    // Another peer speaks plain HTTP and cannot send a header.
    EXPECT_EQ(statusOf(rawExchange(port, healthRequest(), "127.0.0.2")), 200);
    EXPECT_EQ(statusOf(rawExchange(port, "PROXY TCP4 198.51.100.22 127.0.0.1 1 2\r\n" + healthRequest(), "127.0.0.2")),
              400);

    // The pause follows the client of the header, and X-Forwarded-For on
    // such a connection is not looked at.
    for (int i = 0; i < 6; ++i)
        rawExchange(port, "PROXY TCP4 198.51.100.30 127.0.0.1 1 2\r\n" + loginRequest("viewer", "wrong", ""), "127.0.0.3");
    EXPECT_EQ(statusOf(rawExchange(port, "PROXY TCP4 198.51.100.30 127.0.0.1 1 2\r\n"
                                             + loginRequest("viewer", "demo-viewer", forwardedFor("198.51.100.31")),
                                   "127.0.0.3")),
              429);
    EXPECT_EQ(statusOf(rawExchange(port, v2Header("198.51.100.32", 3)
                                             + loginRequest("viewer", "demo-viewer", forwardedFor("198.51.100.30")),
                                   "127.0.0.3")),
              200);
    const QString log = srv.log();
    for (const char *who : {"198.51.100.20:41000 GET /health", "198.51.100.21:42000 GET /health",
                            "198.51.100.32:3 POST /login user=viewer status=200"})
        EXPECT_TRUE(log.contains(QLatin1String(who))) << who << "\n" << log.toStdString();
    EXPECT_EQ(srv.stop(), 0);
}
