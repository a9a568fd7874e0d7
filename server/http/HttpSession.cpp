/*
 * Carries client connections from accept to close, one request at a time. Server::onAccept builds
 * a plain or a TLS session, which goes through doRead, readHead and onHead to the route; the route
 * may ask for the body with readBody and answers with send, after which onWrite returns to doRead
 * or closes. Pending operations hold a shared pointer to their session, so it lives until the last
 * of them ends. A session's handlers run on its socket's strand, and calls from elsewhere are
 * posted there. A stop closes idle sessions and waits for the count of live ones to reach zero.
 */
#include "server/http/HttpSession.h"

#include "server/http/Exchange.h"
#include "server/engine/Protocol.h"
#include "server/http/Routes.h"

#include <QDateTime>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kt::http {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
namespace err = kt::engine::err;

// After a refusal, what is read and thrown away so that the client sees the
// answer rather than a reset, per connection.
constexpr size_t kDrainLimit = 1024 * 1024;
constexpr size_t kDrainChunk = 16 * 1024;

// The request cycle shared by both transports. Derived supplies stream() for the HTTP bytes,
// lowest() for the TCP stream that carries timeouts and the executor, and closeNow() and
// drainAndClose(). Beast's operations are templates on the stream type, hence the static dispatch
// through derived().
template <class Derived>
class Session : public Exchange {
public:
    explicit Session(Server &srv, std::string remoteIp, std::string remote, bool peerTrusted)
        : Exchange(srv, std::move(remoteIp), std::move(remote), peerTrusted),
          m_buffer(size_t(srv.opts.headerLimit) + 4096)
    {
        // Counted from construction, so a connection that admit turns away is counted as well and
        // the destructor's decrement balances for it too.
        ++m_srv.liveSessions;
    }
    ~Session() override
    {
        // The session leaves the server's table before the count drops, because a count of zero
        // lets waitForSessions end the server.
        m_srv.remove(this);
        --m_srv.liveSessions;
    }

    // The test is made on the strand, where m_waiting, the buffer and the parser are changed. One
    // received byte is enough to spare the connection: its request is then answered, and send
    // closes it because the server is stopping.
    void stopIdle() override
    {
        auto self = derived().shared_from_this();
        net::post(derived().lowest().get_executor(), [self] {
            if (self->m_waiting && self->m_buffer.size() == 0 && !(self->m_parser && self->m_parser->got_some()))
                self->derived().closeNow();
        });
    }

    // Closes whatever the session is doing, unlike stopIdle. The close happens after this returns;
    // a pending read or write then ends with an error and its handler lets go of the session.
    void shed() override
    {
        auto self = derived().shared_from_this();
        net::post(derived().lowest().get_executor(), [self] { self->derived().closeNow(); });
    }

    std::shared_ptr<Exchange> self() override { return derived().shared_from_this(); }

protected:
    net::any_io_executor executor() override { return derived().lowest().get_executor(); }
    Derived &derived() { return static_cast<Derived &>(*this); }

    // With --proxy-protocol, a trusted proxy's connection begins with a
    // PROXY header, read under the head timeout before anything else;
    // `next` runs once it is read (what followed it stays in m_buffer).
    // A connection whose header is missing or broken closes unanswered:
    // what it sent is not HTTP.
    void readProxyHeader(std::function<void()> next)
    {
        // The whole buffer is parsed again after each read, so a header arriving in pieces needs
        // no state between passes. The first pass normally finds the buffer empty and goes on to
        // read.
        const ProxyHeader h = parseProxyHeader(static_cast<const unsigned char *>(m_buffer.data().data()),
                                               m_buffer.size());
        if (h.status == ProxyHeader::Bad)
            return derived().closeNow();
        if (h.status == ProxyHeader::Done) {
            m_buffer.consume(h.length);
            m_proxyHeaderRead = true;
            // A header that names no source leaves the proxy's own address in place.
            if (h.source) {
                const std::string ip = h.source->to_string();
                // The connection is counted under the named client from here on. If that is
                // refused it closes without an answer, as no request has been read yet.
                if (!m_srv.rekey(this, ip))
                    return derived().closeNow();
                m_connIp = ip;
                m_connRemote = (h.source->is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(h.sourcePort);
                m_remoteIp = m_connIp;
                m_remote = m_connRemote;
            }
            return next();
        }
        derived().lowest().expires_after(std::chrono::seconds(m_srv.opts.headTimeoutSeconds));
        // The read asks for no more than what is left up to the header limit, so the buffer cannot
        // grow past it while the header is incomplete.
        derived().lowest().async_read_some(
            m_buffer.prepare(kProxyHeaderLimit - m_buffer.size()),
            [self = derived().shared_from_this(), next = std::move(next)](beast::error_code ec, std::size_t n) mutable {
                if (ec)
                    return self->derived().closeNow();
                self->m_buffer.commit(n);
                self->readProxyHeader(std::move(next));
            });
    }

    // The client of the request whose head was just read: a trusted
    // proxy's X-Forwarded-For names it (unless the connection's PROXY
    // header did). False when that client is at its connection cap.
    bool takeForwardedClient()
    {
        if (!m_peerTrusted || m_proxyHeaderRead)
            return true;
        // The views point into the parser's own fields, so they hold only while its message stays
        // unchanged. A header repeated on several lines is gathered in the order received.
        std::vector<std::string_view> lines;
        for (const auto &f : m_parser->get())
            if (beast::iequals(f.name_string(), "X-Forwarded-For"))
                lines.emplace_back(f.value().data(), f.value().size());
        beast::error_code ec;
        // Trust is judged from the connection's own address, not from m_remoteIp, which may still
        // name the client of the previous request on this connection.
        const auto peer = net::ip::make_address(m_connIp, ec);
        if (ec)
            return true;
        const auto client = forwardedClient(peer, lines, m_srv.trusted);
        const std::string ip = client.to_string();
        // Requests of the same client in a row need no new count.
        if (ip == m_remoteIp)
            return true;
        if (!m_srv.rekey(this, ip))
            return false;
        m_remoteIp = ip;
        // The port is known for the connection itself only, so a forwarded client is logged by
        // address alone.
        m_remote = ip == m_connIp ? m_connRemote : ip;
        return true;
    }

    // Waiting for a request: the idle timeout until its first byte, then
    // the head timeout for the rest of its head.
    void doRead()
    {
        // A connection that finishes its answer during a stop ends here instead of waiting for
        // another request.
        if (m_srv.stopping) {
            derived().closeNow();
            return;
        }
        // A Beast parser takes a single message, so each request gets a new one. m_buffer is kept,
        // as it may already hold the start of the next request.
        m_parser.emplace();
        // The head is read with the largest limit of any address; the route
        // holds each request to its own (holdToBodyLimit) before its body is read.
        m_bodyLimit = m_srv.opts.bodyLimit;
        // With the default limits, a declared length of 20 MiB already fails while the head is
        // read, whereas 2 MiB gets through to the route's own check.
        m_parser->body_limit(std::max(m_srv.opts.bodyLimit, m_srv.opts.importBodyLimit));
        m_parser->header_limit(m_srv.opts.headerLimit);
        m_hold.reset();
        m_waiting = true;
        // While marked idle, the connection may be closed to make room for a new one at a cap.
        m_srv.setIdle(this, true);
        // Bytes are already here, such as a request sent right behind the last one, so the idle
        // wait is over before it starts.
        if (m_buffer.size() > 0)
            return readHead();
        // An empty buffer gives its memory back, so a connection that merely waits does not keep
        // the size of its largest request.
        m_buffer.shrink_to_fit();
        derived().lowest().expires_after(std::chrono::seconds(m_srv.opts.readTimeoutSeconds));
        // A plain read comes first, rather than the header read, so that the arrival of the first
        // byte can switch from the idle timeout to the shorter head timeout.
        derived().stream().async_read_some(
            m_buffer.prepare(1024), [self = derived().shared_from_this()](beast::error_code ec, std::size_t n) {
                if (ec) {
                    self->derived().closeNow();
                    return;
                }
                self->m_buffer.commit(n);
                self->readHead();
            });
    }

    void readHead()
    {
        derived().lowest().expires_after(std::chrono::seconds(m_srv.opts.headTimeoutSeconds));
        // The parser takes what m_buffer holds before it reads from the stream, so the bytes of
        // the first read are not lost.
        bhttp::async_read_header(derived().stream(), m_buffer, *m_parser,
                                 beast::bind_front_handler(&Session::onHead, derived().shared_from_this()));
    }

    void onHead(beast::error_code ec, std::size_t)
    {
        m_waiting = false;
        m_srv.setIdle(this, false);
        // The logged milliseconds run from here, so the time the client took to send its head is
        // not in them.
        m_started = Clock::now();
        m_user.clear();
        m_result.reset();
        // The peer has left, gone silent or been closed from this side. Nobody would read an
        // answer, so none is sent and no line is logged.
        if (ec == bhttp::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::eof
            || ec == net::error::connection_reset || ec == beast::error::timeout) {
            derived().closeNow();
            return;
        }
        // Values for a head too broken to give its own: 11 is HTTP/1.1, and "-" goes to the log. A
        // target read before the error still replaces them.
        m_version = 11;
        m_logMethod = "-";
        m_logPath = "-";
        if (m_parser && !m_parser->get().target().empty()) {
            const auto &h = m_parser->get();
            m_version = h.version();
            m_logMethod = std::string(h.method_string());
            m_logPath = logPath(h.target());
        }
        // The parser stopped at the larger limit, but the answer quotes m_bodyLimit, so the limit
        // of the requested address is looked up first.
        if (ec == bhttp::error::body_limit) {
            if (m_parser)
                m_bodyLimit = bodyLimitFor(m_srv.opts, std::string_view(m_parser->get().target().data(),
                                                                         m_parser->get().target().size()));
            return tooLarge();
        }
        if (ec == bhttp::error::header_limit)
            return refuse(makeResponse(m_version, bhttp::status::request_header_fields_too_large, text(QStringLiteral("请求头过大"))));
        if (ec)
            return refuse(makeResponse(m_version, bhttp::status::bad_request, text(QStringLiteral("请求格式错误"))));
        m_keepAlive = m_parser->get().keep_alive();
        if (!takeForwardedClient())
            return refuse(busy(QStringLiteral("该客户端的连接过多，请稍后再试")));
        route(*this);
    }

    // The query is cut off: "/bm/x?a=1" is logged as "/bm/x". Spaces, control characters and DEL
    // become '?', so a target cannot break the line or add a field to it. The cast keeps bytes
    // from 0x80 up from comparing as negative where char is signed.
    static std::string logPath(beast::string_view target)
    {
        std::string_view t(target.data(), target.size());
        t = t.substr(0, t.find('?'));
        if (t.size() > 120)
            t = t.substr(0, 120);
        std::string out;
        for (char c : t)
            out.push_back((static_cast<unsigned char>(c) < 0x21 || c == 0x7f) ? '?' : c);
        return out;
    }

    // Reads the body piece by piece: each piece is charged to the budget as
    // it arrives (a body announced and never sent holds nothing), and the
    // pace drops a body that trickles in. Then goes on with `next` on this
    // connection's strand.
    void readBody(ByteBudget &budget, std::string key, std::function<void()> next) override
    {
        // Without a body to wait for, next runs inside this call, so a caller must be finished
        // with its own state before it calls.
        if (!bodyPending())
            return next();
        m_hold = std::make_shared<BodyHold>(budget, std::move(key));
        m_srv.setIdle(this, false);
        m_pace.emplace(m_srv.opts.minRate, m_srv.opts.readTimeoutSeconds);
        readBodySome(std::move(next));
    }

    void readBodySome(std::function<void()> next)
    {
        // The deadline is an absolute time taken anew from the pace for each read, so it can move
        // as bytes arrive.
        derived().lowest().expires_at(m_pace->deadline());
        bhttp::async_read_some(
            derived().stream(), m_buffer, *m_parser,
            [self = derived().shared_from_this(), next = std::move(next)](beast::error_code ec, std::size_t n) mutable {
                if (ec == bhttp::error::body_limit)
                    return self->tooLarge();
                // The hold is dropped before the close, so the budget has its bytes back without
                // waiting for the session to end.
                if (ec) {
                    self->m_hold.reset();
                    self->derived().closeNow();
                    return;
                }
                self->m_pace->moved(n);
                bool byShare = false;
                // growTo is given the size of the body so far, not of the last piece. byShare
                // tells which bound was hit, the user's share or the whole budget, and so picks
                // the message.
                if (!self->m_hold->growTo(self->m_parser->get().body().size(), &byShare)) {
                    self->m_hold.reset();
                    return self->refuse(self->busy(byShare ? QStringLiteral("您正在上传的请求过多，请等前面的请求完成后再试")
                                                           : QStringLiteral("服务器正在接收的请求过多，请稍后再试")));
                }
                if (!self->m_parser->is_done())
                    return self->readBodySome(std::move(next));
                self->m_pace.reset();
                next();
            });
    }

    void send(Response &&res, bool forceClose = false) override
    {
        // A client told to come back later gives its connection back, and
        // the server closes first: a flood of refused requests then holds
        // no connection, and no port of the client's stays in TIME_WAIT.
        const bool comeBackLater = res.result() == bhttp::status::service_unavailable
                                   || res.result() == bhttp::status::too_many_requests;
        // Besides a forced close, three things end the connection: a 503 or 429 answer, a client
        // that did not ask to keep it, and a server that is stopping.
        const bool close = forceClose || comeBackLater || !m_keepAlive || m_srv.stopping;
        res.keep_alive(!close);
        if (!close)
            res.set(bhttp::field::keep_alive, "timeout=" + std::to_string(m_srv.opts.readTimeoutSeconds));
        // Sets Content-Length from the body's size, which tells a client on a kept connection
        // where the answer ends.
        res.prepare_payload();
        // The serializer refers to the response, and the body is sent from where it lies, so the
        // response has to be a member that outlives the writes.
        m_res = std::move(res);
        // Counted as it is sent, not once written: a client that has its
        // answer must find it counted.
        m_srv.metrics.request(Metrics::routeOf(m_logPath), m_res.result_int());
        // Written piece by piece at no less than the minimum rate: a client
        // that does not read its answer is dropped, and the answer's memory
        // goes with it.
        m_serializer.emplace(m_res);
        m_pace.emplace(m_srv.opts.minRate, m_srv.opts.writeTimeoutSeconds);
        m_written = 0;
        writeSome(close);
    }

    // Sends one piece and calls itself until the serializer is done; the serializer remembers the
    // position between calls. Bytes are counted before the error is looked at, so the log of a
    // failed write shows how far it got.
    void writeSome(bool close)
    {
        derived().lowest().expires_at(m_pace->deadline());
        bhttp::async_write_some(derived().stream(), *m_serializer,
                                [self = derived().shared_from_this(), close](beast::error_code ec, std::size_t n) {
                                    self->m_written += n;
                                    self->m_pace->moved(n);
                                    if (!ec && !self->m_serializer->is_done())
                                        return self->writeSome(close);
                                    // The serializer refers to m_res, which onWrite clears, so it
                                    // has to go first.
                                    self->m_serializer.reset();
                                    self->m_pace.reset();
                                    self->onWrite(close, ec, self->m_written);
                                });
    }

    // An answer that refuses the rest of the request: send it, then read and
    // discard for a moment so that the client can read the answer instead of
    // a reset, and close.
    void sendAndDrain(Response &&res) override
    {
        // Read in onWrite once the answer is out. It is not reset, because the connection ends
        // after the drain.
        m_drain = true;
        m_keepAlive = false;
        send(std::move(res), true);
    }

    void onWrite(bool close, beast::error_code ec, std::size_t bytes)
    {
        // The line is written before m_res is cleared, because it takes the status from there.
        logLine(ec ? "write-failed" : nullptr, bytes);
        m_res = {};
        // The response was emptied just above, so the answer budget gets its share back after this
        // session has let go of the memory.
        m_answerHold.reset();
        if (ec) {
            derived().closeNow();
            return;
        }
        if (close) {
            // Releases the body budget before the drain, which may last two seconds more.
            m_hold.reset();
            if (m_drain) {
                // A connection that is only draining may be closed early to make room for a new
                // one.
                m_srv.setIdle(this, true);
                derived().drainAndClose();
            } else {
                derived().closeNow();
            }
            return;
        }
        doRead();
    }

    // Writes one line per answer, with "-" for a missing user or result. A full queue, for
    // example, shows as "status=503 result=-9". The line is put together in full and handed to the
    // log in one call.
    void logLine(const char *note, std::size_t bytes)
    {
        if (!m_srv.log.on())
            return;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_started).count();
        std::string line = toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        line += ' ';
        line += m_remote;
        line += ' ';
        line += m_logMethod;
        line += ' ';
        line += m_logPath;
        line += " user=";
        line += m_user.empty() ? "-" : m_user;
        line += " status=" + std::to_string(m_res.result_int());
        line += " result=" + (m_result ? std::to_string(*m_result) : std::string("-"));
        line += " bytes=" + std::to_string(bytes);
        char buf[32];
        std::snprintf(buf, sizeof buf, " ms=%.2f", ms);
        line += buf;
        if (note) {
            line += ' ';
            line += note;
        }
        line += '\n';
        m_srv.log.write(line);
    }

    // Lives as long as the connection: bytes read beyond one message are the beginning of the
    // next, or of the TLS handshake after a PROXY header.
    beast::flat_buffer m_buffer;
    Response m_res;
    bool m_waiting = false;
    bool m_drain = false;
    Clock::time_point m_started = Clock::now();
    std::string m_logMethod = "-";
    std::string m_logPath = "-";
    // Filled only by a drain and sized when one begins, so other connections do not carry its 16
    // KiB.
    std::vector<char> m_scratch;
    size_t m_drained = 0;
    // Holds a reference to m_res. Being declared after it, it is also destroyed before it.
    std::optional<bhttp::serializer<false, ByteArrayBody>> m_serializer;
    std::optional<TransferPace> m_pace;
    std::uint64_t m_written = 0;
};
// A session directly on TCP, where stream() and lowest() are the same object. It must be owned by
// a shared_ptr before run() is called, since run() takes its first reference from
// shared_from_this.
class PlainSession : public Session<PlainSession>, public std::enable_shared_from_this<PlainSession> {
public:
    PlainSession(Server &srv, tcp::socket &&socket, std::string ip, std::string remote, bool peerTrusted)
        : Session(srv, std::move(ip), std::move(remote), peerTrusted), m_stream(std::move(socket))
    {
    }
    beast::tcp_stream &stream() { return m_stream; }
    beast::tcp_stream &lowest() { return m_stream; }
    void run()
    {
        // onAccept does not run on this session's strand, so the first step is dispatched onto it.
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            if (self->m_srv.opts.proxyProtocol && self->m_peerTrusted)
                return self->readProxyHeader([self] { self->doRead(); });
            self->doRead();
        });
    }
    // Errors are dropped, so closing a socket that is already closed does no harm. Operations
    // still pending on it complete with an error.
    void closeNow()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        m_stream.socket().close(ec);
    }
    void drainAndClose()
    {
        beast::error_code ec;
        // Ends the sending side only: the client sees the answer finish, while what it is still
        // sending can be read. Closing with unread data would make TCP send a reset, which can
        // cost the client the answer.
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_scratch.resize(kDrainChunk);
        m_drained = 0;
        // Set once for the whole drain; drainSome does not renew it, so a client that keeps
        // sending gains no time.
        m_stream.expires_after(std::chrono::seconds(2));
        drainSome();
    }

private:
    void drainSome()
    {
        m_stream.async_read_some(net::buffer(m_scratch), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->m_drained += n;
            // At 16 KiB a read, 64 full reads come to exactly 1 MiB and go on, and the next byte
            // closes. The client's own end of stream arrives as an error and closes too.
            if (ec || self->m_drained > kDrainLimit)
                return self->closeNow();
            self->drainSome();
        });
    }
    beast::tcp_stream m_stream;
};

// The same cycle over TLS: stream() is the encrypted layer, while lowest() is the TCP stream
// beneath it, which holds the timeouts and the socket.
class TlsSession : public Session<TlsSession>, public std::enable_shared_from_this<TlsSession> {
public:
    TlsSession(Server &srv, tcp::socket &&socket, ssl::context &ctx, std::string ip, std::string remote,
               bool peerTrusted)
        : Session(srv, std::move(ip), std::move(remote), peerTrusted), m_stream(std::move(socket), ctx)
    {
    }
    beast::ssl_stream<beast::tcp_stream> &stream() { return m_stream; }
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }
    void run()
    {
        net::dispatch(lowest().get_executor(), [self = shared_from_this()] {
            // The PROXY header comes in plain bytes ahead of the encryption, so it is read from
            // the TCP layer before the handshake.
            if (self->m_srv.opts.proxyProtocol && self->m_peerTrusted)
                return self->readProxyHeader([self] { self->handshake(); });
            self->handshake();
        });
    }
    // What came after a PROXY header is the start of the TLS handshake.
    void handshake()
    {
        lowest().expires_after(std::chrono::seconds(m_srv.opts.readTimeoutSeconds));
        // Bytes already read are handed to the handshake, and those it used are then removed from
        // the buffer. Without this the start of the client's hello would be missing.
        m_stream.async_handshake(ssl::stream_base::server, m_buffer.data(),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t used) {
                                     self->m_buffer.consume(used);
                                     if (ec)
                                         return self->closeNow();
                                     self->doRead();
                                 });
    }
    // No TLS close_notify exchange: every answer carries its length, and a
    // peer that never answers the notification must not hold up a stop.
    void closeNow()
    {
        beast::error_code ec;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest().socket().close(ec);
    }
    void drainAndClose() { closeNow(); }

private:
    beast::ssl_stream<beast::tcp_stream> m_stream;
};

}  // namespace

// If the body is still to come, the connection cannot be kept, because the unread bytes would be
// taken for the next request. Otherwise the answer goes out normally and the connection may live
// on.
void Exchange::refuse(Response &&res)
{
    if (bodyPending())
        return sendAndDrain(std::move(res));
    send(std::move(res));
}

// The path is compared without its query. A login gets a plain 413, other addresses also a result
// code, which m_result carries to the log. The body is left unread, so both ways drain.
void Exchange::tooLarge()
{
    if (m_parser && std::string_view(m_parser->get().target().data(), m_parser->get().target().size())
                            .substr(0, m_parser->get().target().find('?'))
                        == kt::protocol::kLoginPath)
        return sendAndDrain(makeResponse(m_version, bhttp::status::payload_too_large, text(QStringLiteral("登录请求过大"))));
    m_result = err::BadParameter;
    sendAndDrain(makeResponse(m_version, bhttp::status::payload_too_large,
                              text(QStringLiteral("参数文档过大（超过 %1 字节）").arg(m_bodyLimit)), err::BadParameter));
}

// Builds the answer but does not send it; that is left to the caller. The code goes into m_result
// for the log and into the response for the client, and the 503 status makes send close the
// connection.
Response Exchange::busy(const QString &why)
{
    m_result = err::Unavailable;
    Response r = makeResponse(m_version, bhttp::status::service_unavailable, text(why), err::Unavailable);
    r.set(bhttp::field::retry_after, "1");
    return r;
}

// Narrows the parser's limit to the route's and tells whether the declared length fits; it sends
// nothing itself. With 1 MiB, a length of 1048576 passes and 1048577 does not. A request without a
// Content-Length passes.
bool Exchange::holdToBodyLimit(std::uint64_t limit)
{
    m_bodyLimit = limit;
    m_parser->body_limit(m_bodyLimit);
    const auto len = m_parser->content_length();
    return !len || *len <= m_bodyLimit;
}

// Each accepted socket gets a strand of its own, so a session needs no lock for its fields
// although several threads run the context.
void Server::doAccept()
{
    acceptor.async_accept(net::make_strand(ioc), beast::bind_front_handler(&Server::onAccept, this));
}

void Server::onAccept(beast::error_code ec, tcp::socket socket)
{
    // No new accept is posted here, which ends the accept cycle during a stop.
    if (stopping || !acceptor.is_open())
        return;
    if (ec) {
        // Out of descriptors and the like: pause a moment rather than spin.
        auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
        timer->async_wait([this, timer](beast::error_code) { doAccept(); });
        return;
    }
    beast::error_code opt;
    socket.set_option(tcp::no_delay(true), opt);
    // Stands when the peer has gone before its address could be read. Such a connection is not
    // taken for a proxy.
    std::string ip = "?", remote = "?";
    bool fromProxy = false;
    beast::error_code rec;
    const auto ep = socket.remote_endpoint(rec);
    if (!rec) {
        const auto peer = canonicalAddress(ep.address());
        ip = peer.to_string();
        remote = ip + ":" + std::to_string(ep.port());
        fromProxy = !trusted.empty() && trusted.trusts(peer);
    }
    // At a cap with nobody idle to make room for it: every connection is
    // busy with a request, so this one waits for nothing and goes at once.
    if (tls) {
        auto s = std::make_shared<TlsSession>(*this, std::move(socket), *tls, ip, remote, fromProxy);
        // Admission comes before run(), so a refused session has no operation pending. Its last
        // reference ends with this block, and the destructor takes it off the count.
        if (admit(s.get(), s, ip, fromProxy))
            s->run();
        else
            s->closeNow();
    } else {
        auto s = std::make_shared<PlainSession>(*this, std::move(socket), ip, remote, fromProxy);
        if (admit(s.get(), s, ip, fromProxy))
            s->run();
        else
            s->closeNow();
    }
    // The next accept is posted only now, so onAccept does not run twice at once.
    doAccept();
}

void Server::beginStop()
{
    // Repeated calls do nothing. The flag is set before the sessions are visited, so one that is
    // busy now finds it when it sends its answer or reads again.
    if (stopping.exchange(true))
        return;
    serverLog(kt::log::Level::Notice, QStringLiteral("正在停止"));
    beast::error_code ec;
    acceptor.close(ec);
    std::vector<std::shared_ptr<SessionBase>> live;
    {
        // The lock covers only the collecting of references. A reference dropped later may be the
        // last one, and the session's destructor calls back into remove.
        std::lock_guard lock(connMutex);
        for (auto &kv : sessions)
            if (auto s = kv.second.lock())
                live.push_back(std::move(s));
    }
    for (auto &s : live)
        s->stopIdle();
    // References kept here would hold closed sessions in the count that is waited for next.
    live.clear();
    auto timer = std::make_shared<net::steady_timer>(ioc);
    waitForSessions(timer, Clock::now() + std::chrono::seconds(opts.stopGraceSeconds));
}

// Looks at the count every 20 ms until no session is left or the grace period, 30 seconds by
// default, is over. Stopping the context makes run() return on the I/O threads, which lets
// runServer go on; requests unfinished at the deadline are abandoned.
void Server::waitForSessions(std::shared_ptr<net::steady_timer> timer, Clock::time_point deadline)
{
    if (liveSessions.load() == 0 || Clock::now() >= deadline) {
        ioc.stop();
        return;
    }
    timer->expires_after(std::chrono::milliseconds(20));
    timer->async_wait([this, timer, deadline](beast::error_code) { waitForSessions(timer, deadline); });
}

}  // namespace kt::http
