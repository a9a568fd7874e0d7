// How the HTTP client reads an answer's body, against a scripted server on
// loopback: a Content-Length body in small pieces, a large one, a chunked
// one, one ended by closing the connection, and one cut short.

#include "tests/http/HttpTestSupport.h"

#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace kt::httptest {
namespace {

// Feeds the HTTP client raw response bytes chosen by the test, so that the framing of a body and
// the size of the network writes are under control. bodyOf makes a body, withLength or chunked
// wraps it in a response, and ScriptedServer sends that in pieces from its own thread. Connecting
// the client uses up the scripted login, and the calls after it receive the raw bytes. The server
// handles one connection at a time.
const std::string kToken(64, 'a');

// Answers POST /login with a token and every other request with `answer`
// (the raw bytes after the request), written in pieces of `piece` bytes.
class ScriptedServer {
public:
    // Port 0 lets the system pick a free one. The acceptor is listening before the thread starts,
    // so address() is valid at once and an early client simply waits in the queue.
    ScriptedServer(std::string answer, size_t piece, bool closeAfter)
        : m_answer(std::move(answer)), m_piece(piece), m_close(closeAfter),
          m_acceptor(m_ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
    {
        m_thread = std::thread([this] { run(); });
    }
    // The thread may be blocked in accept, so after setting the flag a throwaway connection wakes
    // it. A client still connected would keep it in read instead and the join would wait, so the
    // client has to go first; the tests declare it after the server for that.
    ~ScriptedServer()
    {
        m_stop = true;
        beast::error_code ec;
        tcp::socket poke(m_ioc);
        poke.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_acceptor.local_endpoint().port()); }

private:
    void run()
    {
        while (!m_stop) {
            tcp::socket s(m_ioc);
            beast::error_code ec;
            m_acceptor.accept(s, ec);
            if (ec || m_stop)
                return;
            // Lives as long as the connection, not the request: a read may take in bytes of the
            // next request, which the following read needs.
            beast::flat_buffer buf;
            for (;;) {
                bhttp::request<bhttp::string_body> req;
                bhttp::read(s, buf, req, ec);
                if (ec)
                    break;
                if (req.target() == "/login") {
                    bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
                    res.body() = kToken;
                    res.prepare_payload();
                    bhttp::write(s, res, ec);
                    continue;
                }
                // The last piece may be shorter: 250 bytes in pieces of 100 go out as 100, 100 and
                // 50. The piece size must not be 0, or the loop would not advance.
                for (size_t at = 0; at < m_answer.size() && !ec; at += m_piece)
                    net::write(s, net::buffer(m_answer.data() + at, std::min(m_piece, m_answer.size() - at)), ec);
                if (m_close) {
                    // For an answer without a length this is what marks the end of the body; for
                    // one with a length it cuts the body short.
                    s.shutdown(tcp::socket::shutdown_both, ec);
                    break;
                }
            }
        }
    }

    std::string m_answer;
    size_t m_piece;
    bool m_close;
    std::atomic<bool> m_stop{false};
    // Declared before the acceptor, which is built on it and must be destroyed before it.
    net::io_context m_ioc;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

// The length is that of the body given here. A caller that shortens the result afterwards gets a
// header promising more than arrives.
std::string withLength(const std::string &body, const char *extraHeaders = "")
{
    return "HTTP/1.1 200 OK\r\nX-Kt-Result: 3\r\nContent-Type: application/xml\r\n" + std::string(extraHeaders) +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunked(const std::string &body)
{
    std::string out = "HTTP/1.1 200 OK\r\nX-Kt-Result: 3\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Sizes are written in hex: a body of 3000 bytes becomes three chunks headed 3e8, followed by
    // the closing chunk of size 0.
    for (size_t at = 0; at < body.size(); at += 1000) {
        const std::string part = body.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The rows are numbered, so a lost, repeated or swapped stretch changes the content and not just
// the length. The final cut gives exactly n bytes and may split the last row.
std::string bodyOf(size_t n)
{
    std::string b;
    b.reserve(n);
    for (size_t i = 0; b.size() < n; ++i)
        b += "<z:row K='" + std::to_string(i) + "'/>\n";
    b.resize(n);
    return b;
}

TEST(HttpAnswers, BodiesArriveWholeWhateverTheirFraming)
{
    const std::string small = bodyOf(3000), large = bodyOf(24 << 20);
    const struct {
        const char *what;
        std::string raw;
        size_t piece;
        bool close;
        const std::string &body;
    } cases[] = {
        {"Content-Length, header and body in one piece", withLength(small), 1 << 20, false, small},
        {"Content-Length, seven bytes at a time", withLength(small), 7, false, small},
        {"Content-Length, 24 MB", withLength(large), 1 << 16, false, large},
        {"chunked", chunked(small), 100, false, small},
        {"no length, ended by closing", "HTTP/1.1 200 OK\r\nX-Kt-Result: 3\r\nConnection: close\r\n\r\n" + small,
         500, true, small},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer srv(c.raw, c.piece, c.close);
        QString e;
        auto t = kt::be::HttpTransport::connect(srv.address(), "u", "p", {}, &e);
        ASSERT_TRUE(t) << e.toStdString();
        // The second call shows that the first left no unread bytes behind on a kept connection,
        // and in the closing case that the client connects anew.
        for (int call = 0; call < 2; ++call) {
            const CallResult r = t->call(QStringLiteral("XSSKM_List"), "<param/>");
            ASSERT_EQ(r.code, 3) << r.error.toStdString();
            ASSERT_EQ(r.xml.size(), qsizetype(c.body.size()));
            // Compared as a plain condition, so a mismatch does not print two bodies of up to 24
            // MB.
            EXPECT_TRUE(r.xml == QByteArray::fromStdString(c.body));
        }
    }
}

TEST(HttpAnswers, CompressedBodiesAreDecodedAndBrokenOnesRefused)
{
    const std::string body = bodyOf(200000);
    std::string zstd(ZSTD_compressBound(body.size()), '\0');
    zstd.resize(ZSTD_compress(zstd.data(), zstd.size(), body.data(), body.size(), 1));
    std::string gzip(body.size() + 1024, '\0');
    {
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
        z.avail_in = uInt(body.size());
        z.next_out = reinterpret_cast<Bytef *>(gzip.data());
        z.avail_out = uInt(gzip.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        gzip.resize(z.total_out);
        deflateEnd(&z);
    }
    auto answer = [](const char *encoding, const std::string &b) {
        return "HTTP/1.1 200 OK\r\nX-Kt-Result: 3\r\nContent-Encoding: " + std::string(encoding)
            + "\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
    };
    const struct {
        const char *what;
        std::string raw;
        bool readable;
    } cases[] = {
        {"zstd", answer("zstd", zstd), true},
        {"gzip", answer("gzip", gzip), true},
        {"ZSTD in capitals", answer("ZSTD", zstd), true},
        {"zstd cut short", answer("zstd", zstd.substr(0, zstd.size() / 2)), false},
        {"gzip that is zstd", answer("gzip", zstd), false},
        {"not compressed at all", answer("zstd", body), false},
        {"an encoding never asked for", answer("br", body), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer srv(c.raw, 1 << 16, false);
        QString e;
        auto t = kt::be::HttpTransport::connect(srv.address(), "u", "p", {}, &e);
        ASSERT_TRUE(t) << e.toStdString();
        const CallResult r = t->call(QStringLiteral("XSSKM_List"), "<param/>");
        if (c.readable) {
            ASSERT_EQ(r.code, 3) << r.error.toStdString();
            EXPECT_TRUE(r.xml == QByteArray::fromStdString(body));
        } else {
            EXPECT_EQ(r.code, kt::be::err::BrokenAnswer) << r.error.toStdString();
            EXPECT_TRUE(r.xml.isEmpty());
        }
    }
}

// The header promises 5000 bytes and 4000 arrive. The call is an edit that the server may have
// carried out, so the client can report neither success nor refusal, and must not hand out the
// partial body.
TEST(HttpAnswers, BodyCutShortIsAnUnknownOutcomeNotAResult)
{
    const std::string body = bodyOf(5000);
    std::string raw = withLength(body);
    raw.resize(raw.size() - 1000);  // the server goes away 1000 bytes early
    ScriptedServer srv(raw, 512, true);
    QString e;
    auto t = kt::be::HttpTransport::connect(srv.address(), "u", "p", {}, &e);
    ASSERT_TRUE(t) << e.toStdString();
    const CallResult r = t->call(QStringLiteral("XSSKM_Edit"), "<param/>");
    EXPECT_EQ(r.code, kt::be::err::Unreachable) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(QStringLiteral("结果未知"))) << r.error.toStdString();
    EXPECT_TRUE(r.xml.isEmpty());
}

// The declared 2147483648 bytes are 2 GiB, twice the limit named in the error. Only three bytes
// follow and the connection stays open, so the refusal has to come from the header alone.
TEST(HttpAnswers, DeclaredLengthBeyondTheLimitIsRefusedWithoutReadingIt)
{
    ScriptedServer srv("HTTP/1.1 200 OK\r\nX-Kt-Result: 3\r\nContent-Length: 2147483648\r\n\r\nxyz", 1 << 16, false);
    QString e;
    auto t = kt::be::HttpTransport::connect(srv.address(), "u", "p", {}, &e);
    ASSERT_TRUE(t) << e.toStdString();
    const CallResult r = t->call(QStringLiteral("XSSKM_List"), "<param/>");
    EXPECT_EQ(r.code, kt::be::err::BrokenAnswer) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(QStringLiteral("1 GiB"))) << r.error.toStdString();
}

}  // namespace
}  // namespace kt::httptest
