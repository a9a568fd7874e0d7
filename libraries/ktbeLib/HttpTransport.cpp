/*
 * Carries business calls to a server as HTTP/1.1 POSTs over one kept-alive connection, plain or
 * TLS. Connecting parses the address and logs in at once; the session token from that login goes
 * with every later call. A call passes through three layers: the outer one renews the session,
 * resends a lost request and decodes the answer, the middle one decides whether the connection can
 * be reused, and the innermost writes one request and reads one answer. Asynchronous operations
 * are run to completion on the calling thread, so the layers share their state without locks and
 * must not be entered by two threads at once.
 */
#include "libraries/ktbeLib/HttpTransport.h"
#include "libraries/ktbeLib/Secret.h"

#include "libraries/ktbeLib/KtErrorText.h"

#include <QUrl>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <exception>
#include <optional>

#include <poll.h>
#include <sys/socket.h>

namespace kt::be {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = bhttp::request<bhttp::string_body>;
// The answer's header; its body travels beside it in the QByteArray that
// becomes the call's result, so that the decoder parses the very bytes
// read from the socket.
using Response = bhttp::response<bhttp::empty_body>;

// 1 GiB, or 1073741824 bytes, applied both to the bytes read from the socket and to the decoded
// size. It also keeps lengths within zlib's 32-bit counters, so raising it past 4 GiB would break
// gzipDecode.
constexpr std::uint64_t kAnswerLimit = 1024ULL * 1024 * 1024;

// A compressed answer, decoded into one buffer of its decoded size (zstd
// frames carry it; gzip grows the buffer). The decoded size is held to the
// same limit as a plain answer. Answers false for a broken or oversized
// stream.
bool zstdDecode(const QByteArray &in, QByteArray *out)
{
    // The size is what the frame header claims, so it is checked before anything is allocated: a
    // small answer claiming 2 GiB is refused here. Input that does not start with a zstd frame
    // gives the error value.
    const unsigned long long size = ZSTD_getFrameContentSize(in.constData(), size_t(in.size()));
    if (size == ZSTD_CONTENTSIZE_ERROR || (size != ZSTD_CONTENTSIZE_UNKNOWN && size > kAnswerLimit))
        return false;
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx)
        return false;
    // Without a stated size the first guess is eight times the input, at least 4096 bytes: 100
    // bytes of input give 4096, 1000 give 8000.
    QByteArray result(qsizetype(size == ZSTD_CONTENTSIZE_UNKNOWN ? std::max<qsizetype>(in.size() * 8, 4096) : qsizetype(size)),
                      Qt::Uninitialized);
    ZSTD_inBuffer src{in.constData(), size_t(in.size()), 0};
    size_t written = 0;
    for (;;) {
        // The output window is rebuilt on every pass because a resize may have moved the buffer;
        // written carries the position across.
        ZSTD_outBuffer dst{result.data(), size_t(result.size()), written};
        const size_t rc = ZSTD_decompressStream(dctx.get(), &dst, &src);
        if (ZSTD_isError(rc))
            return false;
        written = dst.pos;
        // A zero return means one frame is complete. Only when the input is used up as well is the
        // answer whole; otherwise the loop goes on with the next frame.
        if (rc == 0 && src.pos == src.size)
            break;
        if (src.pos == src.size && dst.pos < dst.size)
            return false;  // the stream ends inside a frame
        // The stated size covers the first frame only, so a full buffer can occur with a known
        // size too. Doubling stops at the limit: 800 MiB grows to 1 GiB, and a buffer already that
        // large and still not enough means failure.
        if (dst.pos == dst.size) {
            if (std::uint64_t(result.size()) >= kAnswerLimit)
                return false;
            result.resize(qsizetype(std::min<std::uint64_t>(std::uint64_t(result.size()) * 2, kAnswerLimit)));
        }
    }
    result.truncate(qsizetype(written));
    *out = std::move(result);
    return true;
}

bool gzipDecode(const QByteArray &in, QByteArray *out)
{
    z_stream z{};
    // 15 is zlib's largest window and the added 16 makes it expect a gzip header and trailer, so a
    // raw deflate or zlib stream fails.
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return false;
    QByteArray result(std::max<qsizetype>(in.size() * 8, 4096), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    // Input that ends too early stops the loop as well: once inflate can make no more progress it
    // returns Z_BUF_ERROR instead of Z_OK.
    while (rc == Z_OK) {
        if (z.total_out == uLong(result.size())) {
            if (std::uint64_t(result.size()) >= kAnswerLimit)
                break;
            result.resize(qsizetype(std::min<std::uint64_t>(std::uint64_t(result.size()) * 2, kAnswerLimit)));
        }
        // Taken from result on every pass, since the resize above may have moved the bytes;
        // total_out is the count already written.
        z.next_out = reinterpret_cast<Bytef *>(result.data() + z.total_out);
        z.avail_out = uInt(std::min<qsizetype>(result.size() - qsizetype(z.total_out), qsizetype(UINT32_MAX)));
        rc = inflate(&z, Z_NO_FLUSH);
    }
    // Both parts are needed: the end marker was reached with its checksum right, and no bytes
    // follow it. A second gzip member therefore counts as a broken answer.
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    const qsizetype written = qsizetype(z.total_out);
    inflateEnd(&z);
    if (!ok)
        return false;
    result.truncate(written);
    *out = std::move(result);
    return true;
}

// Percent-encodes the bytes of s, leaving letters, digits and "-_.~" as they are. A '+' is 0x2B,
// so its halves 2 and 11 give "%2B"; a space gives "%20", never '+', which lets the same function
// serve both form fields and the method name in a path.
std::string formEncode(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    // unsigned char matters: with a signed char, UTF-8 bytes above 0x7F would be negative and c >>
    // 4 would index outside hex.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

QString fromUtf8(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

using kt::protocol::cleanse;

}  // namespace

HttpTransport::Options HttpTransport::Options::fromEnvironment()
{
    Options o;
    bool ok = false;
    const int t = qEnvironmentVariableIntValue("KTBE_HTTP_TIMEOUT", &ok);
    // The variable is in seconds, so "30" gives 30000 ms. An unset, non-numeric, zero or negative
    // value keeps the default.
    if (ok && t > 0)
        o.callTimeoutMs = t * 1000;
    o.caFile = qEnvironmentVariable("KTBE_CA_FILE");
    return o;
}

// The connection, the session and the protocol steps behind HttpTransport. The stream pointers,
// buffer and connected flag change together: closeConnection resets them all, and connect sets
// connected last.
struct HttpTransport::Private {
    // How far an exchange got, which decides what the user may be told. LostAfterSend means the
    // server may have carried the request out, so call resends it with the same key; Broken means
    // an answer came but cannot be used.
    enum class Fail { None, Connect, Timeout, Broken, LostAfterSend };
    struct Outcome {
        Fail fail = Fail::None;
        std::string detail;
        Response res;
        QByteArray body;
    };

    QString address;
    std::string host;
    std::string port;
    std::string basePath;  // without a trailing '/'
    bool https = false;
    QString user;
    // For logging in again when the session ends; readable only while a
    // login form is being made, wiped with the transport.
    std::shared_ptr<Secret> password;
    std::string token;
    Options opts;

    // Declared before the streams so that it is destroyed after them: they hold on to the context
    // for their whole life.
    net::io_context ioc;
    std::optional<ssl::context> sslctx;
    std::unique_ptr<beast::tcp_stream> plain;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls;
    beast::flat_buffer buffer;
    bool connected = false;
    bool nodelay = false;
    Clock::time_point lastUsed{};
    // How long an idle connection is still trusted. It starts at 15 seconds and is replaced by
    // half of what the server announces in Keep-Alive; the value outlives the connection it came
    // from.
    std::chrono::seconds reuseLimit{15};

    ~Private()
    {
        closeConnection();
        cleanse(token);
    }

    // The TCP layer of the stream in use, where deadlines and socket options live. One of the two
    // streams must exist, otherwise this dereferences null.
    beast::tcp_stream &lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }

    void closeConnection()
    {
        if (plain || tls) {
            beast::error_code ec;
            // Errors are ignored, because the peer may already be gone and the stream is dropped
            // either way.
            lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
            lowest().socket().close(ec);
        }
        plain.reset();
        tls.reset();
        // Bytes left from the old connection would otherwise be parsed as the start of the next
        // one's answer.
        buffer.clear();
        connected = false;
        nodelay = false;
    }

    // Runs the started asynchronous operations until they are done; their
    // deadlines come from the stream's expiry timer.
    void runAll()
    {
        // A context that ran out of work stays stopped, and without the restart the next run would
        // return at once with nothing done. Since run returns only after the handlers have, they
        // can capture the callers' locals by reference.
        ioc.restart();
        ioc.run();
    }

    // Replaces any connection with a new one; on success kind is None and the text empty. Lookup,
    // TCP connect and TLS handshake each get the full connect timeout, so 5000 ms can add up to 15
    // seconds. kind starts as Connect, so an early return counts as a failed connection unless a
    // step sets Timeout.
    std::string connect(Fail *kind)
    {
        closeConnection();
        *kind = Fail::Connect;
        tcp::resolver resolver(ioc);
        net::steady_timer timer(ioc);
        beast::error_code rec = net::error::would_block;
        tcp::resolver::results_type results;
        bool timedOut = false;
        // The resolver has no deadline of its own, so a timer races it. Whichever finishes first
        // cancels the other; a cancelled timer reports an error, which is why timedOut is set only
        // without one.
        timer.expires_after(std::chrono::milliseconds(opts.connectTimeoutMs));
        timer.async_wait([&](beast::error_code ec) {
            if (!ec) {
                timedOut = true;
                resolver.cancel();
            }
        });
        resolver.async_resolve(host, port, [&](beast::error_code ec, tcp::resolver::results_type r) {
            rec = ec;
            results = std::move(r);
            timer.cancel();
        });
        runAll();
        if (timedOut) {
            *kind = Fail::Timeout;
            return "name lookup timed out";
        }
        if (rec)
            return rec.message();

        if (https) {
            tls = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc, *sslctx);
            // The name goes out in the handshake so that a server with several host names can pick
            // the matching certificate.
            if (!SSL_set_tlsext_host_name(tls->native_handle(), host.c_str()))
                return "cannot set the TLS server name";
            // The chain must lead to a trusted root and the certificate must name this host.
            // Without the second check a valid certificate for some other host would do.
            tls->set_verify_mode(ssl::verify_peer);
            tls->set_verify_callback(ssl::host_name_verification(host));
        } else {
            plain = std::make_unique<beast::tcp_stream>(ioc);
        }
        beast::error_code cec = net::error::would_block;
        // One deadline covers the whole range of resolved addresses, which are tried in turn.
        lowest().expires_after(std::chrono::milliseconds(opts.connectTimeoutMs));
        lowest().async_connect(results, [&](beast::error_code ec, const tcp::endpoint &) { cec = ec; });
        runAll();
        if (cec) {
            if (cec == beast::error::timeout)
                *kind = Fail::Timeout;
            closeConnection();
            return cec == beast::error::timeout ? std::string("connection timed out") : cec.message();
        }
        beast::error_code opt;
        lowest().socket().set_option(tcp::no_delay(true), opt);
        // Read back from the socket instead of assumed, so that noDelay() reports what is really
        // in force. A failure here does not fail the connection.
        net::ip::tcp::no_delay check;
        lowest().socket().get_option(check, opt);
        nodelay = !opt && check.value();
        if (tls) {
            // The handshake gets a fresh deadline; the one set for the TCP connect is partly used
            // up.
            beast::error_code hec = net::error::would_block;
            lowest().expires_after(std::chrono::milliseconds(opts.connectTimeoutMs));
            tls->async_handshake(ssl::stream_base::client, [&](beast::error_code ec) { hec = ec; });
            runAll();
            if (hec) {
                if (hec == beast::error::timeout)
                    *kind = Fail::Timeout;
                closeConnection();
                return "TLS: " + hec.message();
            }
        }
        // Set only after the handshake, so a half-made connection is not taken for a reusable one.
        connected = true;
        *kind = Fail::None;
        return {};
    }

    // An idle kept-alive connection that the server has closed (it stopped
    // or restarted) has its end already waiting: no request is sent on it,
    // so that a refused new connection means that nothing was sent.
    bool closedByPeer()
    {
        pollfd p{lowest().socket().native_handle(), POLLIN | POLLRDHUP, 0};
        // The zero timeout makes this a mere look: with nothing waiting, poll returns 0 and the
        // connection counts as open.
        if (::poll(&p, 1, 0) <= 0)
            return false;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
            return true;
        char c = 0;
        // Readable without a hang-up flag: a length of 0 is the end of the stream. MSG_PEEK leaves
        // real bytes in place for the parser.
        return ::recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    // Starts an asynchronous operation on whichever stream is in use.
    template <class Op>
    void onStream(Op &&op)
    {
        if (tls)
            op(*tls);
        else
            op(*plain);
    }

    // One request on the open connection. sent: the request went out whole;
    // gotSome: part of an answer came back.
    //
    // The answer's header is parsed first; with a Content-Length the body
    // is then read straight from the socket into one buffer of exactly that
    // size (the bytes that arrived with the header are moved over first),
    // with no per-chunk copies and as few reads as the socket allows.
    // Answers without a length (chunked, or ended by closing) go through
    // Beast's body parser instead.
    beast::error_code once(Request &req, Response *res, QByteArray *body, bool *sent, bool *gotSome)
    {
        *sent = false;
        *gotSome = false;
        beast::error_code wec = net::error::would_block;
        // Sending has its own deadline. The one set below for the answer is not renewed before the
        // body, so header and body together must arrive within one callTimeoutMs.
        lowest().expires_after(std::chrono::milliseconds(opts.callTimeoutMs));
        onStream([&](auto &stream) {
            bhttp::async_write(stream, req, [&](beast::error_code ec, std::size_t) { wec = ec; });
        });
        runAll();
        if (wec)
            return wec;
        *sent = true;
        bhttp::response_parser<bhttp::empty_body> head;
        head.header_limit(64 * 1024);
        // Set before the header is read, because Beast checks Content-Length against the limit
        // while parsing it and its default is far lower.
        head.body_limit(kAnswerLimit);
        beast::error_code hec = net::error::would_block;
        lowest().expires_after(std::chrono::milliseconds(opts.callTimeoutMs));
        onStream([&](auto &stream) {
            bhttp::async_read_header(stream, buffer, head, [&](beast::error_code ec, std::size_t) { hec = ec; });
        });
        runAll();
        *gotSome = head.got_some();
        if (hec)
            return hec;
        if (head.is_done()) {  // no body (204, 304, Content-Length: 0)
            body->clear();
            *res = head.release();
            return {};
        }
        if (const auto length = head.content_length()) {
            if (*length > kAnswerLimit)
                return bhttp::error::body_limit;
            const qsizetype n = qsizetype(*length);
            QByteArray out(n, Qt::Uninitialized);
            // With a length of 1000 and 300 bytes already in the buffer, 300 are copied and the
            // socket read fills the remaining 700 from offset 300. The min keeps bytes beyond this
            // answer out of the body.
            const qsizetype early = std::min<qsizetype>(n, qsizetype(buffer.size()));
            if (early > 0) {
                net::buffer_copy(net::buffer(out.data(), size_t(early)), buffer.data());
                buffer.consume(size_t(early));
            }
            if (early < n) {
                beast::error_code bec = net::error::would_block;
                onStream([&](auto &stream) {
                    net::async_read(stream, net::buffer(out.data() + early, size_t(n - early)),
                                    [&](beast::error_code ec, std::size_t) { bec = ec; });
                });
                runAll();
                if (bec)
                    return bec;
            }
            *body = std::move(out);
            *res = head.release();
            return {};
        }
        // The header is already parsed; its state moves into a parser that stores a body, which
        // Beast allows as long as no body has been read.
        bhttp::response_parser<bhttp::string_body> rest(std::move(head));
        rest.body_limit(kAnswerLimit);
        beast::error_code rec = net::error::would_block;
        onStream([&](auto &stream) {
            bhttp::async_read(stream, buffer, rest, [&](beast::error_code ec, std::size_t) { rec = ec; });
        });
        runAll();
        if (rec)
            return rec;
        bhttp::response<bhttp::string_body> whole = rest.release();
        *body = QByteArray(whole.body().data(), qsizetype(whole.body().size()));
        *res = Response(std::move(whole.base()));
        return {};
    }

    Outcome exchange(Request req) { return exchangeIn(req); }

    // The same, leaving the request with the caller (who wipes its body).
    Outcome exchangeIn(Request &req)
    {
        Outcome out;
        req.version(11);
        req.set(bhttp::field::host, host);
        req.set(bhttp::field::user_agent, "ktbeLib");
        req.keep_alive(true);
        // Sets Content-Length from the body, so the body must be final before this point.
        req.prepare_payload();

        // The order matters: closedByPeer needs a stream, which connected vouches for. With the
        // starting limit of 15 seconds, a connection last used 20 seconds ago is replaced without
        // being probed.
        bool reused = connected && Clock::now() - lastUsed < reuseLimit && !closedByPeer();
        if (connected && !reused)
            closeConnection();
        // The second pass exists only for a kept-alive connection that turned out to be dead; a
        // failure on a fresh connection is returned at once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connected) {
                Fail kind;
                const std::string why = connect(&kind);
                if (kind != Fail::None) {
                    // A retry after a request went out: its outcome is unknown.
                    out.fail = attempt > 0 ? Fail::LostAfterSend : kind;
                    out.detail = why;
                    return out;
                }
            }
            bool sent = false, gotSome = false;
            Response res;
            QByteArray body;
            const beast::error_code ec = once(req, &res, &body, &sent, &gotSome);
            if (!ec) {
                lastUsed = Clock::now();
                if (!res.keep_alive())
                    closeConnection();
                else if (auto ka = res.find(bhttp::field::keep_alive); ka != res.end()) {
                    const std::string v(ka->value());
                    const auto pos = v.find("timeout=");
                    if (pos != std::string::npos) {
                        // 8 is the length of "timeout=". Half the announced time leaves a margin
                        // before the server closes: "timeout=10" gives 5 seconds and "timeout=3"
                        // gives 1, while 0, 1 or unreadable text leaves the limit alone.
                        const int secs = std::atoi(v.c_str() + pos + 8);
                        if (secs > 1)
                            reuseLimit = std::chrono::seconds(std::max(1, secs / 2));
                    }
                }
                out.res = std::move(res);
                out.body = std::move(body);
                return out;
            }
            closeConnection();
            // Stale means a reused connection that failed without a byte of answer. A timeout is
            // excluded, since the server may still be working on the request and a repeat would
            // double the wait.
            const bool stale = reused && attempt == 0 && !gotSome && ec != beast::error::timeout;
            if (stale) {
                reused = false;
                continue;
            }
            if (ec == beast::error::timeout) {
                out.fail = Fail::Timeout;
            } else if (ec == bhttp::error::body_limit) {
                out.fail = Fail::Broken;
                out.detail = "the answer is larger than 1 GiB";
                return out;
            } else if (sent && gotSome && ec != net::error::eof && ec != net::error::connection_reset
                       && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                out.fail = Fail::Broken;
            } else {
                out.fail = sent ? Fail::LostAfterSend : Fail::Connect;
            }
            out.detail = ec.message();
            return out;
        }
        out.fail = Fail::Connect;
        return out;
    }

    // Turns a failed exchange into the code and message the user sees. sentWrite says that the
    // request may have changed data: a timeout then asks the user to refresh and check. login
    // passes false, call passes true.
    CallResult failure(const Outcome &o, bool sentWrite)
    {
        // The library's words go in parentheses after a Chinese sentence.
        const QString detail = kt::explainSystemError(QString::fromLocal8Bit(o.detail.c_str()));
        switch (o.fail) {
        case Fail::Connect:
            // Nothing was sent: nothing happened, and trying again is safe.
            return {err::Unreachable, {},
                    QStringLiteral("无法连接业务服务器 %1：%2，请检查网络或服务器后重试").arg(address, detail)};
        case Fail::Timeout:
            return {err::Timeout,
                    {},
                    sentWrite ? QStringLiteral("业务服务器 %1 在 %2 秒内没有应答，本次操作的结果未知，请刷新后核对")
                                    .arg(address)
                                    .arg(opts.callTimeoutMs / 1000)
                              : QStringLiteral("业务服务器 %1 在 %2 秒内没有应答").arg(address).arg(opts.callTimeoutMs / 1000),
                    sentWrite};
        case Fail::LostAfterSend:
            return {err::Unreachable, {},
                    QStringLiteral("与业务服务器 %1 的连接在请求发出后中断：%2，本次操作的结果未知，请刷新后核对")
                        .arg(address, detail),
                    sentWrite};
        case Fail::Broken:
            return {err::BrokenAnswer, {}, QStringLiteral("业务服务器 %1 的应答无效：%2").arg(address, detail)};
        case Fail::None:
            break;
        }
        return {err::BrokenAnswer, {}, QStringLiteral("业务服务器 %1 的应答无效").arg(address)};
    }

    CallResult brokenAnswer(const QString &why)
    {
        return {err::BrokenAnswer, {}, QStringLiteral("业务服务器 %1 的应答无效：%2").arg(address, why)};
    }

    // Logs in; {0} on success.
    CallResult login()
    {
        cleanse(token);
        Request req{bhttp::verb::post, basePath + kt::protocol::kLoginPath, 11};
        req.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
        // Made in place and wiped after the exchange, so that the form
        // leaves no copy of the password behind.
        std::string &form = req.body();
        std::string name = formEncode(utf8(user));
        form.reserve(name.size() + 16 + (password ? password->size() * 3 : 0));
        form = "user=" + name + "&password=";
        if (password)
            password->use([&form](std::string_view pw) {
                static const char hex[] = "0123456789ABCDEF";
                for (unsigned char c : pw) {
                    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                        || c == '_' || c == '.' || c == '~') {
                        form.push_back(char(c));
                    } else {
                        form.push_back('%');
                        form.push_back(hex[c >> 4]);
                        form.push_back(hex[c & 15]);
                    }
                }
            });
        Outcome o = exchangeIn(req);
        wipe(form.data(), form.capacity());
        if (o.fail != Fail::None)
            return failure(o, false);
        const std::string body(o.body.constData(), size_t(o.body.size()));
        switch (o.res.result()) {
        case bhttp::status::ok: {
            std::string t = body;
            while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
                t.pop_back();
            // The token must be exactly 64 lowercase hex digits once trailing line ends and blanks
            // are gone. This catches a proxy's or another server's page that came with status 200.
            if (t.size() != 64 || t.find_first_not_of("0123456789abcdef") != std::string::npos)
                return brokenAnswer(QStringLiteral("登录应答中没有会话令牌"));
            token = std::move(t);
            return {0, {}, {}};
        }
        // For these statuses the body is the server's own explanation, so it is shown to the user
        // behind a fixed prefix.
        case bhttp::status::bad_request:  // "请输入用户名"
        case bhttp::status::unauthorized:
        case bhttp::status::too_many_requests:
            return {err::LoginFailed, {}, QStringLiteral("登录业务服务器失败：%1").arg(fromUtf8(body))};
        case bhttp::status::service_unavailable:
            return {kt::engine::err::Unavailable, {}, fromUtf8(body)};
        default:
            return brokenAnswer(QStringLiteral("登录时收到 HTTP %1").arg(o.res.result_int()));
        }
    }

    // Sends one business method. Each request may be repeated for two separate reasons, once in
    // all for a lost connection and once for an expired session, so at most three exchanges are
    // made: for example one lost, its resend answered 401, and the last after a new login.
    CallResult call(const QString &method, const QByteArray &xml, const QByteArray &givenKey)
    {
        if (token.empty()) {
            CallResult r = login();
            if (!r.ok())
                return r;
        }
        const std::string target = basePath + kt::protocol::kBusinessPrefix + formEncode(utf8(method));
        // One key for the user action and all its sendings: a write whose
        // answer was lost is sent again with it, and the server answers what
        // it did instead of doing it twice. Reads ignore it.
        const QByteArray keyBytes = givenKey.isEmpty() ? newIdempotencyKey() : givenKey;
        const std::string key = keyBytes.toStdString();
        bool resent = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Built anew on each pass: exchange takes the request over, and a login in between
            // changes the token.
            Request req{bhttp::verb::post, target, 11};
            req.set(bhttp::field::authorization, "Bearer " + token);
            req.set(bhttp::field::content_type, "application/xml; charset=utf-8");
            req.set(kt::protocol::kIdempotencyKeyHeader, key);
            // Large results come compressed (a tenth of the bytes on the
            // link); small ones the server sends as they are.
            req.set(bhttp::field::accept_encoding, "zstd");
            req.body().assign(xml.constData(), size_t(xml.size()));
            Outcome o = exchange(std::move(req));
            if (o.fail == Fail::LostAfterSend && !resent) {
                // The connection broke with the request sent and no answer
                // (behind a balancer: the server holding it died): once
                // more, on a new connection, with the same key.
                resent = true;
                // Undoes the loop's increment, so a resend does not use up the pass kept for
                // logging in again; resent ensures that it happens only once.
                --attempt;
                continue;
            }
            if (o.fail != Fail::None) {
                if (resent && o.fail == Fail::Connect)
                    o.fail = Fail::LostAfterSend;  // the first sending's outcome is still unknown
                return failure(o, true);
            }
            const Response &res = o.res;
            if (auto ce = res.find(bhttp::field::content_encoding); ce != res.end()) {
                const beast::string_view how = ce->value();
                QByteArray plain;
                // The comma expression copies the body and yields true. An encoding not listed
                // here is refused, so that undecoded bytes do not reach the caller as a result.
                const bool decoded = beast::iequals(how, "zstd")   ? zstdDecode(o.body, &plain)
                                     : beast::iequals(how, "gzip") ? gzipDecode(o.body, &plain)
                                     : beast::iequals(how, "identity") ? (plain = o.body, true)
                                                                       : false;
                if (!decoded)
                    return brokenAnswer(QStringLiteral("无法解开编码为「%1」的回答")
                                            .arg(QString::fromLatin1(how.data(), qsizetype(how.size()))));
                o.body = std::move(plain);
            }
            // Only the first pass logs in again. A second 401 comes right after a fresh login, so
            // repeating would not help and it is returned as LoginFailed.
            if (res.result() == bhttp::status::unauthorized && attempt == 0) {
                // The session expired (idle, or the server restarted): once more.
                CallResult r = login();
                if (!r.ok())
                    return r;
                continue;
            }
            if (res.result() == bhttp::status::unauthorized)
                return {err::LoginFailed, {}, QStringLiteral("业务服务器拒绝了会话：%1").arg(QString::fromUtf8(o.body))};
            // The result header marks an answer of the business server. Without it the reply, such
            // as a gateway's error page, is reported as broken with its HTTP status.
            auto it = res.find(kt::protocol::kResultHeader);
            if (it == res.end())
                return brokenAnswer(QStringLiteral("HTTP %1，没有结果码").arg(res.result_int()));
            bool ok = false;
            const int code = QByteArray(it->value().data(), qsizetype(it->value().size())).trimmed().toInt(&ok);
            if (!ok)
                return brokenAnswer(QStringLiteral("结果码「%1」不是整数")
                                        .arg(QString::fromLatin1(it->value().data(), qsizetype(it->value().size()))));
            // A code of 0 or more means success and must come with the HTTP status that
            // httpStatusFor gives for it; a mismatch means that the two parts contradict each
            // other. Negative codes are not compared.
            if (code >= 0 && res.result_int() != unsigned(kt::protocol::httpStatusFor(code)))
                return brokenAnswer(QStringLiteral("HTTP %1 却带有成功的结果码").arg(res.result_int()));
            // The body is result data for a success and UTF-8 error text for a negative code, so
            // it goes into a different field of the CallResult.
            if (code >= 0)
                return {code, std::move(o.body), {}};
            return {code, {}, QString::fromUtf8(o.body)};
        }
        return brokenAnswer(QStringLiteral("重新登录后仍被拒绝"));
    }
};

HttpTransport::HttpTransport() : d(std::make_unique<Private>()) {}

HttpTransport::~HttpTransport() = default;

std::unique_ptr<HttpTransport> HttpTransport::connect(const QString &address, const QString &user,
                                                      const QString &password, const Options &options,
                                                      QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    try {
        // Strict mode rejects malformed addresses instead of repairing them. An address without a
        // scheme, such as "server:8080", fails the test below as well.
        const QUrl url(address.trimmed(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            || url.host().isEmpty()) {
            *error = QStringLiteral("无法识别的服务器地址「%1」（应为 http(s)://主机:端口）").arg(address);
            return nullptr;
        }
        std::unique_ptr<HttpTransport> t(new HttpTransport);
        Private &p = *t->d;
        p.address = address.trimmed();
        p.https = scheme == QLatin1String("https");
        p.host = url.host().toStdString();
        p.port = std::to_string(url.port(p.https ? 443 : 80));
        p.basePath = url.path().toStdString();
        // Request paths start with their own '/': "/kt/" is cut to "/kt", so that logout posts to
        // "/kt/logout" and not "/kt//logout".
        while (!p.basePath.empty() && p.basePath.back() == '/')
            p.basePath.pop_back();
        p.user = user.trimmed();
        p.password = Secret::fromString(password);
        if (!p.password) {
            *error = QStringLiteral("内存不足，无法保存登录信息");
            return nullptr;
        }
        p.opts = options;
        if (p.https) {
            // Created only for https and before the login, whose connect dereferences it.
            p.sslctx.emplace(ssl::context::tls_client);
            p.sslctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                                  | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
            beast::error_code ec;
            p.sslctx->set_default_verify_paths(ec);
            if (!options.caFile.isEmpty()) {
                // Adds the given authority to the system's roots and does not replace them. A file
                // that cannot be read ends the connect, so the user learns the cause here and not
                // from a failed handshake.
                p.sslctx->load_verify_file(options.caFile.toStdString(), ec);
                if (ec) {
                    *error = QStringLiteral("无法读取证书颁发机构文件 %1：%2")
                                 .arg(options.caFile, QString::fromLocal8Bit(ec.message().c_str()));
                    return nullptr;
                }
            }
        }
        // Logging in here opens the connection, so a wrong password or an unreachable server is
        // reported before the caller gets a transport.
        const CallResult r = p.login();
        if (!r.ok()) {
            *error = r.error;
            return nullptr;
        }
        return t;
    } catch (const std::exception &e) {
        *error = QStringLiteral("连接业务服务器失败：%1").arg(QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
}

CallResult HttpTransport::call(const QString &method, const QByteArray &paramXmlUtf8)
{
    // The empty key makes Private::call create a new one, so two calls with the same content count
    // as two separate actions.
    return callWithKey(method, paramXmlUtf8, {});
}

CallResult HttpTransport::callWithKey(const QString &method, const QByteArray &paramXmlUtf8,
                                      const QByteArray &idempotencyKey)
{
    try {
        return d->call(method, paramXmlUtf8, idempotencyKey);
    } catch (const std::exception &e) {
        // An exception may have left a request half sent or an answer half read, so the connection
        // is dropped and the next call opens a new one.
        d->closeConnection();
        return {err::BrokenAnswer, {}, QStringLiteral("与业务服务器通信失败：%1").arg(QString::fromLocal8Bit(e.what()))};
    } catch (...) {
        d->closeConnection();
        return {err::BrokenAnswer, {}, QStringLiteral("与业务服务器通信失败")};
    }
}

QString HttpTransport::user() const
{
    return d->user;
}

void HttpTransport::logout()
{
    if (d->token.empty())
        return;
    // The server is told if it can be reached; its answer and any failure are ignored, and the
    // local token is wiped in either case.
    try {
        Request req{bhttp::verb::post, d->basePath + "/logout", 11};
        req.set(bhttp::field::authorization, "Bearer " + d->token);
        d->exchange(std::move(req));
    } catch (...) {
    }
    cleanse(d->token);
}

bool HttpTransport::noDelay() const
{
    return d->connected && d->nodelay;
}

std::unique_ptr<Transport> makeHttpTransport(const QString &address, const QString &user, const QString &password,
                                             QString *error)
{
    return HttpTransport::connect(address, user, password, HttpTransport::Options::fromEnvironment(), error);
}

}  // namespace kt::be
