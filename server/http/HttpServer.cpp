/*
 * Runs the HTTP or HTTPS front from the listening socket to the stop. Each accepted connection
 * gets its own strand and goes round a loop: read a head, route it, read the body, answer, read
 * again. Database work goes to two pools, one for logins and one for the rest; a job keeps its
 * connection alive and posts the answer back to the strand. Server holds what connections share:
 * the registry behind the caps, the body budget, the session cache and the login throttle.
 * runServer binds the port and starts the pools before it accepts, and stops them after the I/O
 * threads have ended.
 */
#include "server/http/HttpServer.h"

#include "server/engine/Engine.h"
#include "server/http/LoginThrottle.h"
#include "server/http/SessionCache.h"
#include "server/http/WorkerPool.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kt::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
// A response body that is a QByteArray, sent from where it lies: the
// engine's result XML goes out without a copy into a second string.
struct ByteArrayBody {
    using value_type = QByteArray;
    // prepare_payload() takes the Content-Length from here, before anything is written.
    static std::uint64_t size(const value_type &v) { return std::uint64_t(v.size()); }
    // Keeps a reference to the body, not a copy, so the message must outlive the write; send()
    // parks it in m_res for that reason.
    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;
        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields> &, const value_type &body) : m_body(body)
        {
        }
        void init(boost::beast::error_code &ec) { ec = {}; }
        // Hands out the whole body in one buffer; the false beside it says that nothing follows.
        // An empty body gives none on the first call already.
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code &ec)
        {
            ec = {};
            if (m_sent || m_body.isEmpty())
                return boost::none;
            m_sent = true;
            return {{const_buffers_type(m_body.constData(), size_t(m_body.size())), false}};
        }

    private:
        const value_type &m_body;
        bool m_sent = false;
    };
};

using Parser = bhttp::request_parser<bhttp::string_body>;
using Response = bhttp::response<ByteArrayBody>;
using Clock = std::chrono::steady_clock;
namespace err = kt::engine::err;

// After a refusal, what is read and thrown away so that the client sees the
// answer rather than a reset, per connection.
constexpr size_t kDrainLimit = 1024 * 1024;
// 64 full chunks make exactly the 1 MiB limit. The drain stops only above the limit, so with full
// chunks the 65th read is the last.
constexpr size_t kDrainChunk = 16 * 1024;
// Failed logins of one account from one address that cost nothing before
// the pause begins.
constexpr int kFreeLoginFailures = 3;
// A login form is a user name and a password.
constexpr std::uint64_t kLoginBodyLimit = 16 * 1024;

// The length goes along with the pointer, so a zero character inside the text does not cut it
// short.
std::string toStd(const QString &s)
{
    const QByteArray u = s.toUtf8();
    return std::string(u.constData(), size_t(u.size()));
}

// Puts the line together first and writes it with one call, so that lines from several threads do
// not mix.
void serverLog(const QString &text)
{
    const QByteArray line = QByteArrayLiteral("ktbe-server: ") + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// Form and path decoding: "%XX" and, in forms, '+' for a space. false on a
// broken escape.
bool percentDecode(std::string_view in, bool plusIsSpace, std::string *out)
{
    out->clear();
    out->reserve(in.size());
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            // In "a%2" the sign stands at 1 and 1 + 2 >= 3 refuses it; "a%2B" has size 4 and gives
            // 2 * 16 + 11 = 43, '+'.
            if (i + 2 >= in.size())
                return false;
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out->push_back(char(hi * 16 + lo));
            // Skips both digits; the loop's own step then moves past the escape. The result is not
            // decoded a second time: "%2541" becomes "%41".
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out->push_back(' ');
        } else {
            out->push_back(c);
        }
    }
    return true;
}

// Callers check this before they make a QString, because that conversion replaces broken sequences
// and different bytes could end up as the same name.
bool validUtf8(std::string_view s)
{
    QByteArrayView v(s.data(), qsizetype(s.size()));
    return v.isValidUtf8();
}

// OPENSSL_cleanse is a wipe the compiler may not drop as a dead store. It must run before clear(),
// since the size tells it how many bytes to overwrite.
void cleanse(std::string &s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

struct FormFields {
    std::map<std::string, std::string> values;
    // Covers every way out of login(), the early answers included.
    ~FormFields()
    {
        for (auto &kv : values)
            cleanse(kv.second);
    }
};

// Cuts first and decodes afterwards, so "password=a%26b" yields "a&b" instead of ending at the
// ampersand. A pair without '=' becomes a key with an empty value. Fields read before a broken
// escape stay in the form, so the caller must look at the return value.
bool parseForm(std::string_view body, FormFields *form)
{
    size_t pos = 0;
    // pos may equal the size, after a trailing '&' or for an empty body: that pass sees an empty
    // pair and skips it. An empty body thus returns true with no fields.
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos)
            amp = body.size();
        std::string_view pair = body.substr(pos, amp - pos);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            std::string key, value;
            if (!percentDecode(pair.substr(0, eq), true, &key))
                return false;
            if (eq != std::string_view::npos && !percentDecode(pair.substr(eq + 1), true, &value))
                return false;
            form->values[key] = std::move(value);
            cleanse(value);
        }
        pos = amp + 1;
    }
    return true;
}

// Shared by connections whose strands may run on different I/O threads; the mutex keeps a line and
// its flush together. m_on is set once at construction, so it can be read before the lock.
class AccessLog {
public:
    explicit AccessLog(bool on) : m_on(on) {}
    void write(const std::string &line)
    {
        if (!m_on)
            return;
        std::lock_guard lock(m_mutex);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

private:
    bool m_on;
    std::mutex m_mutex;
};

// The face a connection shows to the registry, free of the stream type, so that one registry holds
// plain and TLS connections alike. Both calls come from other threads and therefore post their
// work to the connection's strand.
class SessionBase {
public:
    virtual ~SessionBase() = default;
    virtual void stopIdle() = 0;
    virtual void shed() = 0;

    // The connection registry's fields, under Server::connMutex.
    std::string regAddress;
    bool regCounted = false;
    // regIdleIt points into Server::idle only while this is true; reading it at another time would
    // use a dead iterator.
    bool regIdle = false;
    std::list<SessionBase *>::iterator regIdleIt;
};

// Body bytes held for one request, given back when it goes.
class BodyHold {
public:
    // Takes over bytes that reserveBody() has already added to the counter; it adds nothing
    // itself, so building one by hand would make the counter too small when it goes.
    BodyHold(std::atomic<std::uint64_t> &used, std::uint64_t bytes) : m_used(used), m_bytes(bytes) {}
    ~BodyHold() { m_used -= m_bytes; }
    // A copy would give the same bytes back twice.
    BodyHold(const BodyHold &) = delete;
    BodyHold &operator=(const BodyHold &) = delete;

private:
    std::atomic<std::uint64_t> &m_used;
    std::uint64_t m_bytes;
};

// State shared by the connections of one run. Three kinds of access: opts is const and read
// without a lock, the counters are atomic, and the registry is guarded by connMutex. Members are
// built in the order they are declared, so ioc has to stay ahead of acceptor, which is constructed
// on it.
class Server {
public:
    // Values that would make no sense are raised here: at least one I/O thread, a cache time of
    // zero or more, and a login pause of at least one second. opts keeps the values as given, so
    // code that reads opts.ioThreads clamps again.
    explicit Server(const ServerOptions &o)
        : opts(o),
          ioc(std::max(1, o.ioThreads)),
          acceptor(ioc),
          cache(std::chrono::milliseconds(std::max(0, o.sessionCacheMs))),
          throttle(std::chrono::seconds(std::max(1, o.loginPauseMaxSeconds)), kFreeLoginFailures),
          workers(o.databaseUrl, o.threads, o.queueCapacity),
          logins(o.databaseUrl, o.loginThreads, o.loginQueueCapacity),
          log(o.accessLog)
    {
    }

    const ServerOptions opts;
    net::io_context ioc;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor;
    SessionCache cache;
    LoginThrottle throttle;
    WorkerPool workers;
    WorkerPool logins;
    AccessLog log;
    std::atomic<bool> stopping{false};
    std::atomic<int> liveSessions{0};
    // Sum of the bytes held by the living BodyHold objects; reserveBody() adds, their destructors
    // subtract.
    std::atomic<std::uint64_t> bodyBytes{0};
    // Wall-clock time of the last purge. Zero makes the first login that gets a database engine
    // run one.
    std::atomic<qint64> lastPurgeMs{0};
    // Defaults only: runServer() overwrites both caps before the first accept.
    int maxConnections = 1000;
    int maxPerAddress = 250;

    // Connection registry. Invariants: `counted` is the number of entries
    // with regCounted, `perAddress` their count per address (no zero
    // entries), `idle` lists exactly the counted entries with regIdle, the
    // one idle longest first. A shed connection is uncounted at once, so
    // the caps hold while it closes.
    std::mutex connMutex;
    // Weak, so that the registry does not keep a connection alive; the handlers and jobs in flight
    // do. A shed connection stays listed here until its destructor calls remove().
    std::unordered_map<SessionBase *, std::weak_ptr<SessionBase>> sessions;
    std::unordered_map<std::string, int> perAddress;
    std::list<SessionBase *> idle;
    int counted = 0;

    // Enters a new connection, making room at the expense of the connection that has been idle
    // longest. Returns false, with nothing entered, when a cap is reached and no idle connection
    // can go. The caller must then close the connection itself.
    bool admit(SessionBase *raw, std::weak_ptr<SessionBase> weak, const std::string &address)
    {
        // Outlives the lock below on purpose: dropping a victim's last reference runs its
        // destructor, which calls remove() and takes connMutex again. Inside the lock that would
        // deadlock.
        std::vector<std::shared_ptr<SessionBase>> victims;
        {
            std::lock_guard lock(connMutex);
            auto pick = [&](bool sameAddress) -> bool {
                for (SessionBase *s : idle) {
                    if (sameAddress && s->regAddress != address)
                        continue;
                    auto strong = sessions[s].lock();
                    // Erases s from the list being walked, so the loop must be left before its
                    // next step, as the return below does. A connection whose weak pointer has
                    // expired frees its place as well and merely needs no shed().
                    uncountLocked(s);
                    if (strong)
                        victims.push_back(std::move(strong));
                    return true;
                }
                return false;
            };
            // The address cap comes first, as its victim lowers the total too. With a cap of 250,
            // 250 counted and one of them idle, the victim brings the address to 249 and the
            // newcomer back to 250.
            auto found = perAddress.find(address);
            if (found != perAddress.end() && found->second >= maxPerAddress && !pick(true))
                return false;
            if (counted >= maxConnections && !pick(false))
                return false;
            // From here on the destructor's remove() has something to undo. For a connection
            // turned away above, remove() finds nothing counted and nothing to erase.
            sessions.emplace(raw, std::move(weak));
            raw->regAddress = address;
            raw->regCounted = true;
            ++counted;
            ++perAddress[address];
        }
        // The lock is released by now, and the victims are already uncounted, so the caps hold
        // although the sockets close a little later on their own strands.
        for (auto &v : victims)
            v->shed();
        return true;
    }

    // The caller holds connMutex. A second call changes nothing, which matters because a shed
    // connection is uncounted in admit() and comes here again from its destructor.
    void uncountLocked(SessionBase *s)
    {
        if (s->regIdle) {
            idle.erase(s->regIdleIt);
            s->regIdle = false;
        }
        if (!s->regCounted)
            return;
        s->regCounted = false;
        --counted;
        // The entry goes at zero; otherwise the map would keep one for each address that ever
        // connected.
        auto it = perAddress.find(s->regAddress);
        if (it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
    }

    // Ignores uncounted connections, so one that has been shed cannot slip back into the idle
    // list. Asking for the state it already has changes nothing and keeps its place in the order.
    void setIdle(SessionBase *s, bool nowIdle)
    {
        std::lock_guard lock(connMutex);
        if (!s->regCounted || s->regIdle == nowIdle)
            return;
        // New entries go to the end, which keeps the longest idle at the front, where admit()
        // starts looking.
        if (nowIdle)
            s->regIdleIt = idle.insert(idle.end(), s);
        else
            idle.erase(s->regIdleIt);
        s->regIdle = nowIdle;
    }

    void remove(SessionBase *raw)
    {
        std::lock_guard lock(connMutex);
        uncountLocked(raw);
        sessions.erase(raw);
    }

    // Claims room in the body budget before the body is read, or returns null and claims nothing.
    // The claim lasts as long as the returned object.
    std::shared_ptr<BodyHold> reserveBody(std::uint64_t bytes)
    {
        std::uint64_t cur = bodyBytes.load();
        do {
            // With a budget of 100 and 70 in use, a request for 40 gives 110 and is refused; one
            // for 30 just fits. When another thread changes the counter in between, the exchange
            // fails, reloads cur, and the test runs again on the new value.
            if (cur + bytes > opts.bodyBudget)
                return nullptr;
        } while (!bodyBytes.compare_exchange_weak(cur, cur + bytes));
        return std::make_shared<BodyHold>(bodyBytes, bytes);
    }

    void doAccept();
    void onAccept(beast::error_code ec, tcp::socket socket);
    void beginStop();
    void waitForSessions(std::shared_ptr<net::steady_timer> timer, Clock::time_point deadline);
};

// The headers common to the answers. no-store matters most for a login, whose body is the session
// token.
Response makeResponse(unsigned version, bhttp::status status, QByteArray body, std::optional<int> ktResult = {},
                      const char *contentType = "text/plain; charset=utf-8")
{
    Response res{status, version};
    res.set(bhttp::field::server, "ktbe-server");
    res.set(bhttp::field::content_type, contentType);
    res.set(bhttp::field::cache_control, "no-store");
    if (ktResult)
        res.set("X-Kt-Result", std::to_string(*ktResult));
    res.body() = std::move(body);
    return res;
}

QByteArray text(const QString &s) { return s.toUtf8(); }

// The request cycle of one connection, written once for both stream types. Derived supplies
// stream() for reading and writing, lowest() for timeouts and the executor, closeNow() and
// drainAndClose(). The handlers run on the connection's strand, so the request fields need no
// lock. One request is in progress at a time: the next head is not read until onWrite() has seen
// the answer out.
template <class Derived>
class Session : public SessionBase {
public:
    explicit Session(Server &srv, std::string remoteIp, std::string remote)
        : m_srv(srv), m_remoteIp(std::move(remoteIp)), m_remote(std::move(remote)),
          m_buffer(size_t(srv.opts.headerLimit) + 4096)
    {
        // Counted from construction, before admit() decides, because a stop waits for every
        // connection object and not just for the admitted ones.
        ++m_srv.liveSessions;
    }
    ~Session() override
    {
        // Leaves the registry before the count drops: once waitForSessions() reads zero, no
        // connection has registry work left to do.
        m_srv.remove(this);
        --m_srv.liveSessions;
    }

    // Called by beginStop() from outside the strand. The shared pointer keeps the connection alive
    // until the posted check has run.
    void stopIdle() override
    {
        auto self = derived().shared_from_this();
        net::post(derived().lowest().get_executor(), [self] {
            // Closes the connection if not a byte of a request has come. One with a request under
            // way is left alone: send() closes it after the answer because the server is stopping.
            if (self->m_waiting && self->m_buffer.size() == 0 && !(self->m_parser && self->m_parser->got_some()))
                self->derived().closeNow();
        });
    }

    // Unlike stopIdle() this closes whatever the connection is doing by the time the handler runs;
    // admit() has already given its place away.
    void shed() override
    {
        auto self = derived().shared_from_this();
        net::post(derived().lowest().get_executor(), [self] { self->derived().closeNow(); });
    }

protected:
    Derived &derived() { return static_cast<Derived &>(*this); }

    // Waiting for a request: the idle timeout until its first byte, then
    // the head timeout for the rest of its head.
    void doRead()
    {
        // Catches connections that get here after beginStop() went through the list, such as one
        // whose TLS handshake has just finished.
        if (m_srv.stopping) {
            derived().closeNow();
            return;
        }
        // A Beast parser serves one message, so every request needs a new one.
        m_parser.emplace();
        // The head is read with the largest limit of any address; route()
        // holds each request to its own (holdToBodyLimit) before its body is read.
        m_bodyLimit = m_srv.opts.bodyLimit;
        m_parser->body_limit(std::max(m_srv.opts.bodyLimit, m_srv.opts.importBodyLimit));
        m_parser->header_limit(m_srv.opts.headerLimit);
        m_hold.reset();
        m_waiting = true;
        // Remains idle until onHead(), not just until the first byte, so a client that sends its
        // head slowly can still be shed to make room.
        m_srv.setIdle(this, true);
        // Bytes of the next request may have come along with the previous one. Waiting for the
        // socket here could then wait for bytes that are already in the buffer.
        if (m_buffer.size() > 0)
            return readHead();
        // Gives the memory of the last request back, as the wait for the next one may be long.
        m_buffer.shrink_to_fit();
        derived().lowest().expires_after(std::chrono::seconds(m_srv.opts.readTimeoutSeconds));
        // Reads some bytes itself instead of starting with the header parser, so that the timeout
        // can change at the first byte. The buffer is empty here and may grow to headerLimit +
        // 4096, so 1024 bytes fit.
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
        // Set once for the whole head: sending it byte by byte does not extend the time.
        derived().lowest().expires_after(std::chrono::seconds(m_srv.opts.headTimeoutSeconds));
        bhttp::async_read_header(derived().stream(), m_buffer, *m_parser,
                                 beast::bind_front_handler(&Session::onHead, derived().shared_from_this()));
    }

    void onHead(beast::error_code ec, std::size_t)
    {
        // From here on the connection has a request: neither stopIdle() nor admit() may take it.
        // The log fields of the previous request are cleared before any answer can be logged.
        m_waiting = false;
        m_srv.setIdle(this, false);
        m_started = Clock::now();
        m_user.clear();
        m_result.reset();
        // The client is gone, the wait ran out or the connection is being closed, so there is
        // nobody to answer and nothing is logged.
        if (ec == bhttp::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::eof
            || ec == net::error::connection_reset || ec == beast::error::timeout) {
            derived().closeNow();
            return;
        }
        // Defaults for a head that broke off before its request line could be read; the refusals
        // below still need a version and a log entry.
        m_version = 11;
        m_logMethod = "-";
        m_logPath = "-";
        if (m_parser && !m_parser->get().target().empty()) {
            const auto &h = m_parser->get();
            m_version = h.version();
            m_logMethod = std::string(h.method_string());
            m_logPath = logPath(h.target());
        }
        // The parser checks a declared length against its limit when the head ends, so an
        // oversized body can show up here, before route() has run. m_bodyLimit is set just for the
        // number in the refusal's text.
        if (ec == bhttp::error::body_limit) {
            if (m_parser)
                m_bodyLimit = limitFor(std::string_view(m_parser->get().target().data(),
                                                        m_parser->get().target().size()));
            return tooLarge();
        }
        // After a parse error the parser is not done, so refuse() takes the draining way and the
        // connection closes; the start of a next request could not be found any more.
        if (ec == bhttp::error::header_limit)
            return refuse(makeResponse(m_version, bhttp::status::request_header_fields_too_large, text(QStringLiteral("请求头过大"))));
        if (ec)
            return refuse(makeResponse(m_version, bhttp::status::bad_request, text(QStringLiteral("请求格式错误"))));
        route();
    }

    // Drops the query, which may hold data that has no place in a log, and keeps at most 120
    // bytes. Spaces and control characters become '?', so a path can neither break the line nor
    // add a column: "/a\tb?x=1" is logged as "/a?b".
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

    // True while the parser still expects bytes of this request. They would otherwise be taken for
    // the start of the next one.
    bool bodyPending() const { return m_parser && !m_parser->is_done(); }

    // Answers without reading the body: a connection whose body is still
    // coming cannot take another request, so it closes after the answer.
    void refuse(Response &&res)
    {
        if (bodyPending())
            return sendAndDrain(std::move(res));
        send(std::move(res));
    }

    // Sends the number in m_bodyLimit, so that field must be set to the address's limit before the
    // call.
    void tooLarge()
    {
        m_result = err::BadParameter;
        sendAndDrain(makeResponse(m_version, bhttp::status::payload_too_large,
                                  text(QStringLiteral("参数文档过大（超过 %1 字节）").arg(m_bodyLimit)),
                                  err::BadParameter));
    }

    // Decides on the path alone, with the query cut off. The head has been read but the body has
    // not, so the refusals here go through refuse(), which closes the connection if a body is
    // still on its way.
    void route()
    {
        const auto &req = m_parser->get();
        m_keepAlive = req.keep_alive();
        std::string_view target(req.target().data(), req.target().size());
        target = target.substr(0, target.find('?'));
        const auto verb = req.method();

        // HTTP/1.1 demands the Host header; a 1.0 request may leave it out.
        if (m_version >= 11 && req.find(bhttp::field::host) == req.end())
            return refuse(makeResponse(m_version, bhttp::status::bad_request, text(QStringLiteral("请求缺少Host头"))));
        if (target == "/health") {
            if (verb != bhttp::verb::get && verb != bhttp::verb::head)
                return refuse(methodNotAllowed("GET"));
            // An answer to HEAD must not carry a body, so only GET gets the text.
            return refuse(makeResponse(m_version, bhttp::status::ok, verb == bhttp::verb::head ? QByteArray() : QByteArray("ok\n")));
        }
        if (target == "/login") {
            if (verb != bhttp::verb::post)
                return refuse(methodNotAllowed("POST"));
            const auto len = m_parser->content_length();
            // A declared length is turned down with a text of its own; a chunked body has no
            // length here and meets the limit while it is read.
            if (len && *len > kLoginBodyLimit)
                return refuse(makeResponse(m_version, bhttp::status::payload_too_large,
                                           text(QStringLiteral("登录请求过大"))));
            m_bodyLimit = kLoginBodyLimit;
            if (!holdToBodyLimit())
                return tooLarge();
            // The bare this is enough: readBody() runs the continuation either at once or from a
            // handler that holds the connection.
            return readBody([this] { login(); });
        }
        if (target == "/logout") {
            if (verb != bhttp::verb::post)
                return refuse(methodNotAllowed("POST"));
            // The body, if there is one, is not read; refuse() deals with it when the answer is
            // ready.
            return logout();
        }
        if (target.substr(0, 4) == "/bm/") {
            if (verb != bhttp::verb::post)
                return refuse(methodNotAllowed("POST"));
            std::string method(target.substr(4));
            m_bodyLimit = limitFor(target);
            if (!holdToBodyLimit())
                return tooLarge();
            // The session comes before the body: a caller without one gets 401 without any body
            // budget being claimed. The limit is set earlier still, so a declared length above it
            // needs no session lookup.
            return withSession([this, method = std::move(method)](const SessionCache::Caller &who) {
                readBody([this, method, who] { businessCall(who, method); });
            });
        }
        refuse(makeResponse(m_version, bhttp::status::not_found, text(QStringLiteral("没有这个地址"))));
    }

    // The body limit of an address: the bulk import's calls carry a whole
    // sheet; every other business call a small document.
    std::uint64_t limitFor(std::string_view target) const
    {
        // The larger of the two, so an import limit configured below the ordinary one does not
        // shrink the import.
        if (target == "/bm/XSSKM_Import" || target == "/bm/XSSKM_Import_Check")
            return std::max(m_srv.opts.bodyLimit, m_srv.opts.importBodyLimit);
        return m_srv.opts.bodyLimit;
    }

    // Sets this request's body limit on the parser (a chunked body meets
    // it while it is read); false when the declared length exceeds it.
    bool holdToBodyLimit()
    {
        // Replaces the wide limit set in doRead(). The declared length is compared by hand because
        // the parser did its own comparison when the head ended, against the old limit.
        m_parser->body_limit(m_bodyLimit);
        const auto len = m_parser->content_length();
        return !len || *len <= m_bodyLimit;
    }

    Response methodNotAllowed(const char *allow)
    {
        Response r = makeResponse(m_version, bhttp::status::method_not_allowed, text(QStringLiteral("不支持的请求方法")));
        r.set(bhttp::field::allow, allow);
        return r;
    }

    // Sets m_result for the log, so it belongs on the strand; a job on a worker has to post before
    // it calls this.
    Response busy(const QString &why = QStringLiteral("业务服务器忙，请稍后再试"))
    {
        m_result = err::Unavailable;
        Response r = makeResponse(m_version, bhttp::status::service_unavailable, text(why), err::Unavailable);
        r.set(bhttp::field::retry_after, "1");
        return r;
    }

    // Reads the body, within the body budget, then goes on with `next` on
    // this connection's strand.
    template <class Next>
    void readBody(Next next)
    {
        // No body, or one that came in whole together with the head: go on at once, without
        // claiming budget.
        if (!bodyPending())
            return next();
        const auto len = m_parser->content_length();
        // A chunked body does not tell its size, so the full limit is claimed: a chunked login
        // holds 16384 bytes of budget even if it sends 40.
        const std::uint64_t want = len ? *len : m_bodyLimit;
        m_hold = m_srv.reserveBody(want);
        if (!m_hold)
            return refuse(busy(QStringLiteral("服务器正在接收的请求过多，请稍后再试")));
        m_srv.setIdle(this, false);
        // One deadline for the whole body; it is not renewed as pieces arrive.
        derived().lowest().expires_after(std::chrono::seconds(m_srv.opts.readTimeoutSeconds));
        bhttp::async_read(derived().stream(), m_buffer, *m_parser,
                          [self = derived().shared_from_this(), next = std::move(next)](beast::error_code ec,
                                                                                         std::size_t) mutable {
                              // A chunked body went over the limit on the way. The client may
                              // still be sending, hence the answer that drains.
                              if (ec == bhttp::error::body_limit)
                                  return self->tooLarge();
                              if (ec) {
                                  // A broken or timed-out body gets no answer. The budget goes
                                  // back now rather than when the last reference to the connection
                                  // goes.
                                  self->m_hold.reset();
                                  self->derived().closeNow();
                                  return;
                              }
                              next();
                          });
    }

    // The scheme's case does not matter and spaces around the token are cut: "bearer  abc " gives
    // "abc". No header or another scheme gives nullopt; "Bearer " alone gives an empty string,
    // which the caller still has to check.
    static std::optional<std::string> bearer(const bhttp::request_header<> &req)
    {
        auto it = req.find(bhttp::field::authorization);
        if (it == req.end())
            return std::nullopt;
        std::string_view v(it->value().data(), it->value().size());
        // The length test comes first, since the comparison looks at seven characters.
        if (v.size() < 7 || !beast::iequals(beast::string_view(v.data(), 7), "Bearer "))
            return std::nullopt;
        v.remove_prefix(7);
        while (!v.empty() && v.front() == ' ')
            v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ')
            v.remove_suffix(1);
        return std::string(v);
    }

    void unauthorized()
    {
        Response r = makeResponse(m_version, bhttp::status::unauthorized,
                                  text(QStringLiteral("会话无效或已过期，请重新登录")), err::NotLoggedIn);
        r.set(bhttp::field::www_authenticate, "Bearer");
        m_result = err::NotLoggedIn;
        // Not send(): for a business call the body is still unread at this point.
        refuse(std::move(r));
    }

    // The detail goes to the server's log and the client gets a general text. Takes the version as
    // a parameter and touches no request field, so that workers can call it too.
    Response storageFault(unsigned version, const QString &detail)
    {
        serverLog(QStringLiteral("数据库出错：%1").arg(detail));
        Response r = makeResponse(version, bhttp::status::service_unavailable, text(QStringLiteral("数据库出错")),
                                  err::Unavailable);
        r.set(bhttp::field::retry_after, "1");
        return r;
    }

    // The caller's session, from the cache while it is fresh, else from the
    // database on a worker; `next` runs on this strand with the login.
    template <class Next>
    void withSession(Next next)
    {
        const auto token = bearer(m_parser->get());
        if (!token || !SessionCache::wellFormed(*token))
            return unauthorized();
        const QString hash = SessionCache::hashOf(*token);
        // A cached session goes on right here on the strand, without a worker or a database
        // lookup.
        if (auto who = m_srv.cache.fresh(hash)) {
            m_user = toStd(who->login);
            return next(*who);
        }
        auto self = derived().shared_from_this();
        Server *srv = &m_srv;
        const bool queued = m_srv.workers.trySubmit(
            [self, srv, hash, next = std::move(next)](kt::engine::Engine *engine, const QString &openError) mutable {
                kt::engine::SessionCheck c;
                // A worker without a database connection gets a null engine and the reason. That
                // counts as a storage error, not as an invalid session, so the client sees 503 and
                // keeps its token.
                if (!engine) {
                    c.status = kt::engine::SessionCheck::StorageError;
                    c.error = openError;
                } else {
                    c = engine->checkSession(hash);
                }
                // A storage error leaves the cache as it is, since the database gave no verdict on
                // the session.
                if (c.status == kt::engine::SessionCheck::Valid)
                    srv->cache.put(hash, c.user, c.login, c.expiresMs, c.idleSeconds);
                else if (c.status == kt::engine::SessionCheck::Invalid)
                    srv->cache.drop(hash);
                // Back to the strand before anything of the request is touched: next, m_user and
                // the answer all belong there.
                net::post(self->derived().lowest().get_executor(), [self, c, next = std::move(next)]() mutable {
                    if (c.status == kt::engine::SessionCheck::Valid) {
                        self->m_user = toStd(c.login);
                        return next(SessionCache::Caller{c.user, c.login});
                    }
                    if (c.status == kt::engine::SessionCheck::Invalid)
                        return self->unauthorized();
                    self->m_result = err::Unavailable;
                    self->refuse(self->storageFault(self->m_version, c.error));
                });
            });
        if (!queued)
            refuse(busy());
    }

    void logout()
    {
        const auto token = bearer(m_parser->get());
        // Nothing to end, so the answer is the same as after a successful logout.
        if (!token || !SessionCache::wellFormed(*token))
            return refuse(makeResponse(m_version, bhttp::status::no_content, {}));
        const QString hash = SessionCache::hashOf(*token);
        if (auto who = m_srv.cache.fresh(hash))
            m_user = toStd(who->login);
        // Before the database call, so that this process drops its cached copy even if the pool is
        // full or the delete fails.
        m_srv.cache.drop(hash);
        auto self = derived().shared_from_this();
        const unsigned version = m_version;
        const bool queued = m_srv.workers.trySubmit([self, hash, version](kt::engine::Engine *engine,
                                                                         const QString &openError) {
            QString why = openError;
            // With a null engine the call is skipped and why still holds the reason for the
            // missing connection.
            const bool ok = engine && engine->endSession(hash, &why);
            net::post(self->derived().lowest().get_executor(), [self, ok, why, version] {
                if (ok)
                    return self->refuse(makeResponse(version, bhttp::status::no_content, {}));
                self->refuse(self->storageFault(version, why));
            });
        });
        if (!queued)
            refuse(busy());
    }

    void login()
    {
        FormFields form;
        std::string &body = m_parser->get().body();
        const bool parsed = parseForm(body, &form);
        // The form now holds the decoded copy, so the raw body with the password is wiped, and the
        // budget goes back before the wait for a worker.
        cleanse(body);
        m_hold.reset();
        // A missing user field is a malformed request. A missing password is not: the [] lookup
        // creates it empty, and the login goes on to the password check.
        if (!parsed || !form.values.count("user") || !validUtf8(form.values["user"])
            || !validUtf8(form.values["password"])) {
            return send(makeResponse(m_version, bhttp::status::bad_request,
                                     text(QStringLiteral("登录请求格式错误：需要表单字段 user 和 password"))));
        }
        const QString user = QString::fromStdString(form.values["user"]).trimmed();
        // Gets the same answer as a wrong password, so the reply does not tell why the name was
        // turned down, and it costs no worker.
        if (user.isEmpty() || user.size() > 128)
            return send(makeResponse(m_version, bhttp::status::unauthorized, text(QStringLiteral("用户名或密码错误")),
                                     err::NotLoggedIn));
        // This process's table answers a guesser at once, without a worker;
        // the database's (below) paces the same pair on every server.
        const std::string key = toStd(user.toLower()) + '\x1f' + m_remoteIp;
        // A positive wait ends the attempt here. Once begin() has let it in, each path below must
        // settle the entry, with finish() after a verdict on the password and with abandon()
        // otherwise.
        if (const int wait = m_srv.throttle.begin(key); wait > 0)
            return send(paused(m_version, wait));
        QString pw = QString::fromStdString(form.values["password"]);
        auto self = derived().shared_from_this();
        const unsigned version = m_version;
        const QString address = QString::fromStdString(m_remoteIp);
        Server *srv = &m_srv;
        // Fair by client address: one address inventing user names (each a
        // fresh throttle entry) cannot take the login queue from the others.
        auto dropped = [self, srv, key] {
            // No password was checked, so the attempt is not counted. The answer is posted because
            // this may run outside the strand.
            srv->throttle.abandon(key);
            net::post(self->derived().lowest().get_executor(), [self] { self->send(self->busy()); });
        };
        const bool queued = m_srv.logins.trySubmitFair(
            m_remoteIp,
            [self, srv, user, pw, key, address, version](kt::engine::Engine *engine,
                                                         const QString &openError) mutable {
                Response r;
                // Ended sessions and old failed logins go about once a
                // minute, whether logins succeed or fail.
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                // The load is a cheap first test; the exchange picks one winner. If two workers at
                // time 100000 both load 0, the first gets 0 back and purges, the second gets
                // 100000 back, a difference of 0, and goes on.
                if (engine && now - srv->lastPurgeMs.load() > 60000 && now - srv->lastPurgeMs.exchange(now) > 60000)
                    engine->purgeExpiredSessions();
                const kt::engine::LoginPause before =
                    engine ? engine->loginPause(user, address) : kt::engine::LoginPause{};
                if (!engine) {
                    srv->throttle.abandon(key);
                    r = self->storageFault(version, openError);
                } else if (!before.ok) {
                    srv->throttle.abandon(key);
                    r = self->storageFault(version, before.error);
                } else if (before.waitMs > 0) {
                    // Paused by failures seen on any server: the password is
                    // not looked at, so a lucky guess would not tell.
                    srv->throttle.abandon(key);
                    // Rounded up to whole seconds, so a client that waits as told is not early:
                    // 500 ms gives 1, 1000 gives 1 and 1001 gives 2.
                    r = paused(version, int((before.waitMs + 999) / 1000));
                } else {
                    // Hands this process's table the count from the database, which includes
                    // failures seen by other servers, before the password is tried.
                    srv->throttle.limitFailures(key, before.failures);
                    const kt::engine::PasswordCheck c = engine->checkPassword(user, pw);
                    if (c.status == kt::engine::PasswordCheck::Ok) {
                        srv->throttle.finish(key, true);
                        QString why;
                        // Without earlier failures there is no live count to clear, and the usual
                        // login saves a write. If the delete fails, the login still succeeds.
                        if (before.failures > 0 && !engine->clearLoginFailures(user, address, &why))
                            serverLog(QStringLiteral("数据库出错：%1").arg(why));
                        r = self->openSession(*engine, version, user, c);
                    } else if (c.status == kt::engine::PasswordCheck::Wrong) {
                        srv->throttle.finish(key, false);
                        // The first three failures set no pause. The fourth gives 4 - 3 = 1 over
                        // and 500 ms, the fifth 1 s, the sixth 2 s, up to the configured ceiling.
                        // This answer is still a 401; the pause meets the next attempt.
                        const kt::engine::LoginPause after = engine->recordLoginFailure(
                            user, address, kFreeLoginFailures, qint64(srv->opts.loginPauseMaxSeconds) * 1000);
                        if (!after.ok)
                            serverLog(QStringLiteral("数据库出错：%1").arg(after.error));
                        r = makeResponse(version, bhttp::status::unauthorized, text(QStringLiteral("用户名或密码错误")),
                                         err::NotLoggedIn);
                    } else {
                        // The database did not answer: no verdict, nothing charged.
                        srv->throttle.abandon(key);
                        r = self->storageFault(version, c.error);
                    }
                }
                pw.fill(QChar(0));
                // m_user is written on the strand, so the outcome travels along as ok. It is read
                // from r in an earlier capture than the one that moves r away; swapping the two
                // would read an emptied response.
                net::post(self->derived().lowest().get_executor(),
                          [self, user, ok = r.result() == bhttp::status::ok, r = std::move(r)]() mutable {
                              if (ok)
                                  self->m_user = toStd(user);
                              self->send(std::move(r));
                          });
            },
            std::move(dropped));
        if (!queued) {
            // The worker's branches will not run, so the entry is settled here.
            m_srv.throttle.abandon(key);
            send(busy());
        }
    }

    // A 429 that carries the wait in its text and in Retry-After. Static, so a worker can build it
    // without touching the connection.
    static Response paused(unsigned version, int waitSeconds)
    {
        Response r = makeResponse(version, bhttp::status::too_many_requests,
                                  text(QStringLiteral("登录失败次数过多，请%1秒后再试").arg(waitSeconds)),
                                  err::NotLoggedIn);
        r.set(bhttp::field::retry_after, std::to_string(waitSeconds));
        return r;
    }

    // On a login worker, after the password matched.
    Response openSession(kt::engine::Engine &engine, unsigned version, const QString &user,
                         const kt::engine::PasswordCheck &c)
    {
        // Read before createSession() takes the time itself, so the end put in the cache is not
        // later than the one in the row, as long as the clock is not set back.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::string token = SessionCache::newToken();
        if (token.empty())
            return makeResponse(version, bhttp::status::service_unavailable, text(QStringLiteral("无法生成会话，请稍后再试")),
                                err::Unavailable);
        // The row and the cache both get the hash; the token itself goes to the client alone.
        const QString hash = SessionCache::hashOf(token);
        QString why;
        if (!engine.createSession(hash, c.user, c.credentialVersion, m_srv.opts.sessionIdleSeconds,
                                  m_srv.opts.sessionAbsoluteSeconds, &why)) {
            cleanse(token);
            return storageFault(version, why);
        }
        // After the row exists, so the cache does not vouch for a session the database refused.
        // The client's first call then finds it without a lookup.
        m_srv.cache.put(hash, c.user, user, now + qint64(m_srv.opts.sessionAbsoluteSeconds) * 1000,
                        m_srv.opts.sessionIdleSeconds);
        Response r = makeResponse(version, bhttp::status::ok, QByteArray(token.data(), qsizetype(token.size())));
        r.set("X-Kt-Session-Idle", std::to_string(m_srv.opts.sessionIdleSeconds));
        // Wipes the local copy; the answer has its own, made by the QByteArray above.
        cleanse(token);
        return r;
    }

    void businessCall(const SessionCache::Caller &who, const std::string &encodedMethod)
    {
        std::string method;
        // In a path '+' stands for itself, so it is not turned into a space. The limit of 200
        // counts decoded UTF-8 bytes, not characters.
        if (!percentDecode(encodedMethod, false, &method) || !validUtf8(method) || method.empty()
            || method.size() > 200) {
            m_result = err::UnknownMethod;
            return send(makeResponse(m_version, bhttp::status::not_found, text(QStringLiteral("业务方法名无效")),
                                     err::UnknownMethod));
        }
        auto self = derived().shared_from_this();
        // The body leaves the parser and goes to the job, with its budget claim beside it. The
        // worker can then read and free it without reaching into the connection.
        auto body = std::make_shared<std::string>(std::move(m_parser->get().body()));
        auto hold = std::move(m_hold);
        const unsigned version = m_version;
        const QString name = QString::fromStdString(method);
        const bool queued = m_srv.workers.trySubmit(
            [self, body, hold, version, who, name](kt::engine::Engine *engine, const QString &openError) mutable {
                kt::engine::CallResult cr;
                if (!engine) {
                    serverLog(QStringLiteral("无法连接数据库：%1").arg(openError));
                    cr = {err::Unavailable, {}, QStringLiteral("无法连接数据库")};
                } else {
                    cr = engine->callAs(who.user, who.login, name,
                                        QByteArrayView(body->data(), qsizetype(body->size())));
                }
                // Frees the memory first and gives the budget back second; the other way round,
                // new bodies could be admitted while this one still takes up room. Both happen
                // before the answer is sent, which may take long with a slow client.
                body->clear();
                body->shrink_to_fit();
                hold.reset();
                bhttp::status status = bhttp::status::ok;
                // Two codes have an HTTP status of their own. Other failures of a method go out as
                // 200 with the code in X-Kt-Result, so a client has to read that header.
                if (cr.code == err::UnknownMethod)
                    status = bhttp::status::not_found;
                else if (cr.code == err::Malformed)
                    status = bhttp::status::bad_request;
                // A code of zero or more carries the result as XML, a negative one the error text
                // as plain UTF-8.
                Response r = cr.code >= 0 ? makeResponse(version, status, std::move(cr.xml), cr.code,
                                                         "application/xml; charset=utf-8")
                                          : makeResponse(version, status, cr.error.toUtf8(), cr.code);
                net::post(self->derived().lowest().get_executor(),
                          [self, code = cr.code, r = std::move(r)]() mutable {
                              self->m_result = code;
                              self->send(std::move(r));
                          });
            });
        if (!queued)
            send(busy());
    }

    void send(Response &&res, bool forceClose = false)
    {
        // A client told to come back later gives its connection back, and
        // the server closes first: a flood of refused requests then holds
        // no connection, and no port of the client's stays in TIME_WAIT.
        const bool comeBackLater = res.result() == bhttp::status::service_unavailable
                                   || res.result() == bhttp::status::too_many_requests;
        // m_keepAlive is what the client asked for in this request; each of the other conditions
        // overrides it.
        const bool close = forceClose || comeBackLater || !m_keepAlive || m_srv.stopping;
        res.keep_alive(!close);
        if (!close)
            res.set(bhttp::field::keep_alive, "timeout=" + std::to_string(m_srv.opts.readTimeoutSeconds));
        // Sets Content-Length from the body's size; without it a client on a kept connection could
        // not tell where the answer ends.
        res.prepare_payload();
        // The write runs on after this function returns and refers to the message, so it has to
        // live in the connection until onWrite().
        m_res = std::move(res);
        derived().lowest().expires_after(std::chrono::seconds(m_srv.opts.writeTimeoutSeconds));
        bhttp::async_write(derived().stream(), m_res,
                           beast::bind_front_handler(&Session::onWrite, derived().shared_from_this(), close));
    }

    // An answer that refuses the rest of the request: send it, then read and
    // discard for a moment so that the client can read the answer instead of
    // a reset, and close.
    void sendAndDrain(Response &&res)
    {
        // Not cleared again, since this answer is the connection's last.
        m_drain = true;
        m_keepAlive = false;
        send(std::move(res), true);
    }

    void onWrite(bool close, beast::error_code ec, std::size_t bytes)
    {
        // Comes before m_res is emptied, because the log line takes the status from it. The
        // emptying frees the body before the wait for the next request.
        logLine(ec ? "write-failed" : nullptr, bytes);
        m_res = {};
        if (ec) {
            derived().closeNow();
            return;
        }
        if (close) {
            // The budget goes back as soon as the answer is out, not after a drain that may take
            // two seconds.
            m_hold.reset();
            if (m_drain) {
                // A draining connection has had its answer, so admit() may take its place for a
                // newcomer.
                m_srv.setIdle(this, true);
                derived().drainAndClose();
            } else {
                derived().closeNow();
            }
            return;
        }
        doRead();
    }

    void logLine(const char *note, std::size_t bytes)
    {
        if (!m_srv.opts.accessLog)
            return;
        // Measured from the end of the head to the end of the write, so the body, the queue and
        // the database count, while the idle wait before the request does not.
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

    Server &m_srv;
    std::string m_remoteIp;
    std::string m_remote;
    beast::flat_buffer m_buffer;
    std::optional<Parser> m_parser;
    std::shared_ptr<BodyHold> m_hold;
    std::uint64_t m_bodyLimit = 0;  // this request's, for the refusal's text
    Response m_res;
    // True from doRead() until onHead(); stopIdle() reads it on the strand.
    bool m_waiting = false;
    bool m_keepAlive = false;
    bool m_drain = false;
    unsigned m_version = 11;
    Clock::time_point m_started = Clock::now();
    std::string m_logMethod = "-";
    std::string m_logPath = "-";
    std::string m_user;
    std::optional<int> m_result;
    // Where drainSome() puts the bytes it throws away; sized when a drain starts, so other
    // connections do not pay for it.
    std::vector<char> m_scratch;
    size_t m_drained = 0;
};
// The connection without TLS: stream() and lowest() are the same object. It must be owned by a
// shared pointer, since the handlers keep it alive through shared_from_this().
class PlainSession : public Session<PlainSession>, public std::enable_shared_from_this<PlainSession> {
public:
    PlainSession(Server &srv, tcp::socket &&socket, std::string ip, std::string remote)
        : Session(srv, std::move(ip), std::move(remote)), m_stream(std::move(socket))
    {
    }
    beast::tcp_stream &stream() { return m_stream; }
    beast::tcp_stream &lowest() { return m_stream; }
    void run()
    {
        // Enters the strand before the first read, as onAccept() does not run on it.
        net::dispatch(m_stream.get_executor(), beast::bind_front_handler(&PlainSession::doRead, shared_from_this()));
    }
    // Errors are ignored, so closing twice, or closing after the client has left, does no harm.
    // Pending reads and writes end with an error and let go of the connection.
    void closeNow()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        m_stream.socket().close(ec);
    }
    void drainAndClose()
    {
        beast::error_code ec;
        // Closes the sending side only: the client sees the end of the answer while the server
        // still reads. Closing both ways with unread data could reset the connection before the
        // client has read the answer.
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_scratch.resize(kDrainChunk);
        m_drained = 0;
        // Set once for the whole drain. drainSome() does not renew it, so a client that keeps
        // sending gets no more than two seconds.
        m_stream.expires_after(std::chrono::seconds(2));
        drainSome();
    }

private:
    void drainSome()
    {
        m_stream.async_read_some(net::buffer(m_scratch), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->m_drained += n;
            // The end of the stream, the timeout and too many bytes all finish the drain in the
            // same way.
            if (ec || self->m_drained > kDrainLimit)
                return self->closeNow();
            self->drainSome();
        });
    }
    beast::tcp_stream m_stream;
};

// The connection with TLS: requests go through the encrypted stream, while timeouts, executor and
// closing use the TCP stream below it.
class TlsSession : public Session<TlsSession>, public std::enable_shared_from_this<TlsSession> {
public:
    TlsSession(Server &srv, tcp::socket &&socket, ssl::context &ctx, std::string ip, std::string remote)
        : Session(srv, std::move(ip), std::move(remote)), m_stream(std::move(socket), ctx)
    {
    }
    beast::ssl_stream<beast::tcp_stream> &stream() { return m_stream; }
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }
    void run()
    {
        net::dispatch(lowest().get_executor(), [self = shared_from_this()] {
            // The handshake has its own deadline. During it the connection counts against the caps
            // but is not idle, so admit() cannot shed it and this timeout is what ends a silent
            // client.
            self->lowest().expires_after(std::chrono::seconds(self->m_srv.opts.readTimeoutSeconds));
            self->m_stream.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
                if (ec)
                    return self->closeNow();
                self->doRead();
            });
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

// One accept is outstanding at a time; onAccept() starts the next.
void Server::doAccept()
{
    // The new strand becomes the socket's executor, which is what keeps the handlers of one
    // connection from running side by side.
    acceptor.async_accept(net::make_strand(ioc), beast::bind_front_handler(&Server::onAccept, this));
}

void Server::onAccept(beast::error_code ec, tcp::socket socket)
{
    // Closing the acceptor completes the pending accept with an error; returning without a new
    // accept lets the chain end.
    if (stopping || !acceptor.is_open())
        return;
    if (ec) {
        // Out of descriptors and the like: pause a moment rather than spin.
        auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
        // The handler holds the timer, which would otherwise be destroyed on return and cancel the
        // wait.
        timer->async_wait([this, timer](beast::error_code) { doAccept(); });
        return;
    }
    beast::error_code opt;
    // Small answers go out at once instead of waiting to be joined with later data. A failure
    // costs speed at most and is ignored.
    socket.set_option(tcp::no_delay(true), opt);
    std::string ip = "?", remote = "?";
    beast::error_code rec;
    const auto ep = socket.remote_endpoint(rec);
    // The client may be gone already and its address unknown. Such connections share the "?" entry
    // in the count per address.
    if (!rec) {
        ip = ep.address().to_string();
        remote = ip + ":" + std::to_string(ep.port());
    }
    // At a cap with nobody idle to make room for it: every connection is
    // busy with a request, so this one waits for nothing and goes at once.
    if (tls) {
        auto s = std::make_shared<TlsSession>(*this, std::move(socket), *tls, ip, remote);
        // An admitted connection lives on through the handlers that run() starts. A refused one is
        // closed and destroyed when s goes out of scope.
        if (admit(s.get(), s, ip))
            s->run();
        else
            s->closeNow();
    } else {
        auto s = std::make_shared<PlainSession>(*this, std::move(socket), ip, remote);
        if (admit(s.get(), s, ip))
            s->run();
        else
            s->closeNow();
    }
    doAccept();
}

void Server::beginStop()
{
    // The exchange lets the first call through and turns later ones back. The flag is set before
    // the list is read, so a connection that becomes idle afterwards sees it in doRead().
    if (stopping.exchange(true))
        return;
    serverLog(QStringLiteral("正在停止"));
    beast::error_code ec;
    acceptor.close(ec);
    // Strong pointers are collected under the lock and used after it. Letting go of a last one
    // under the lock would run remove(), which needs the same mutex.
    std::vector<std::shared_ptr<SessionBase>> live;
    {
        std::lock_guard lock(connMutex);
        for (auto &kv : sessions)
            if (auto s = kv.second.lock())
                live.push_back(std::move(s));
    }
    for (auto &s : live)
        s->stopIdle();
    live.clear();
    auto timer = std::make_shared<net::steady_timer>(ioc);
    waitForSessions(timer, Clock::now() + std::chrono::seconds(opts.stopGraceSeconds));
}

// Looks every 20 ms whether the last connection object is gone. At the deadline it stops the I/O
// loop anyway, so a slow request can delay the stop by the grace time at most.
void Server::waitForSessions(std::shared_ptr<net::steady_timer> timer, Clock::time_point deadline)
{
    if (liveSessions.load() == 0 || Clock::now() >= deadline) {
        ioc.stop();
        return;
    }
    timer->expires_after(std::chrono::milliseconds(20));
    timer->async_wait([this, timer, deadline](beast::error_code) { waitForSessions(timer, deadline); });
}

}  // namespace

// Returns 2 when the TLS files or the listening address cannot be used, 1 when the port cannot be
// opened, and 0 after a regular stop. Blocks until then.
int runServer(const ServerOptions &given)
{
    // Writing to a closed connection or pipe then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    ServerOptions options = given;
    // hardware_concurrency() may return 0 when it does not know, hence the lower bound.
    if (options.threads <= 0)
        options.threads = std::max(1, int(std::thread::hardware_concurrency()));

    // Descriptors: the soft limit up to the hard one, and the connection
    // caps below what is left after the database connections and files.
    rlimit lim{};
    // Assumed if the system does not tell its limit.
    long long fdLimit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        // A process may raise its soft limit up to the hard one without privileges. If that fails,
        // lim keeps the old value and the caps are worked out from it.
        if (lim.rlim_cur < lim.rlim_max) {
            rlimit raised = lim;
            raised.rlim_cur = lim.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                lim = raised;
        }
        // No limit counts as 1048576, so the sums below stay finite and fit an int.
        fdLimit = lim.rlim_cur == RLIM_INFINITY ? (1LL << 20) : (long long)lim.rlim_cur;
    }
    const long long reserve = 64 + 2LL * (options.threads + options.loginThreads);
    // With 8 business and 2 login threads the reserve is 64 + 2 * 10 = 84, and a limit of 1024
    // leaves 940. At least 16 remain even if the reserve exceeds the limit.
    const int fdRoom = int(std::clamp<long long>(fdLimit - reserve, 16, 1 << 20));
    int maxConnections = options.maxConnections > 0 ? options.maxConnections : std::min(10000, fdRoom);
    if (maxConnections > fdRoom) {
        serverLog(QStringLiteral("连接上限 %1 超过可用的文件描述符，改为 %2").arg(maxConnections).arg(fdRoom));
        maxConnections = fdRoom;
    }
    // By default a quarter of the total, but not under 64 unless the total itself is smaller: 940
    // gives 235, 200 gives 64 and 40 gives 40.
    const int perAddress = options.maxConnectionsPerAddress > 0
                               ? std::min(options.maxConnectionsPerAddress, maxConnections)
                               : std::min(maxConnections, std::max(64, maxConnections / 4));

    Server srv(options);
    srv.maxConnections = maxConnections;
    srv.maxPerAddress = perAddress;

    // Either file name alone shows that TLS was wanted, so half a pair is an error rather than a
    // silent fall back to plain HTTP.
    if (!options.tlsCertFile.isEmpty() || !options.tlsKeyFile.isEmpty()) {
        if (options.tlsCertFile.isEmpty() || options.tlsKeyFile.isEmpty()) {
            serverLog(QStringLiteral("--tls-cert 与 --tls-key 必须同时给出"));
            return 2;
        }
        try {
            srv.tls.emplace(ssl::context::tls_server);
            // With these versions switched off, TLS 1.2 is the oldest a client can use.
            srv.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                                 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
            srv.tls->use_certificate_chain_file(toStd(options.tlsCertFile));
            srv.tls->use_private_key_file(toStd(options.tlsKeyFile), ssl::context::pem);
        } catch (const std::exception &e) {
            serverLog(QStringLiteral("无法读取TLS证书或私钥：%1").arg(QString::fromLocal8Bit(e.what())));
            return 2;
        }
    }

    beast::error_code ec;
    std::string host = options.listenHost;
    // An IPv6 address may be given as in a URL: "[::1]" becomes "::1", the form make_address()
    // takes.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    net::ip::address address = net::ip::make_address(host, ec);
    if (ec) {
        // A host name ("localhost"): its first address, IPv4 first.
        tcp::resolver resolver(srv.ioc);
        beast::error_code rec;
        const auto results = resolver.resolve(host, "", rec);
        bool found = false;
        // The first pass takes IPv4 only, the second any address. A resolver error skips both,
        // leaves found false and ends in the message below.
        for (int pass = 0; pass < 2 && !found && !rec; ++pass) {
            for (const auto &r : results) {
                if (pass == 0 && !r.endpoint().address().is_v4())
                    continue;
                address = r.endpoint().address();
                found = true;
                break;
            }
        }
        if (!found) {
            serverLog(QStringLiteral("无法识别的监听地址 %1").arg(QString::fromStdString(host)));
            return 2;
        }
        ec = {};
    }
    const tcp::endpoint endpoint(address, options.port);
    srv.acceptor.open(endpoint.protocol(), ec);
    // Must come before bind(): it allows a restart while old connections of the same port are
    // still in TIME_WAIT. Each step runs only if the one before it worked, so ec keeps the first
    // failure.
    if (!ec)
        srv.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        srv.acceptor.bind(endpoint, ec);
    if (!ec)
        srv.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        serverLog(QStringLiteral("无法监听 %1:%2：%3")
                    .arg(QString::fromStdString(host))
                    .arg(options.port)
                    .arg(QString::fromLocal8Bit(ec.message().c_str())));
        return 1;
    }
    // Asked back from the socket, because port 0 lets the system choose one; the messages and the
    // port file below need the real number.
    const auto bound = srv.acceptor.local_endpoint(ec);

    // After the last early return, so a failed start has no pools to stop.
    srv.workers.start();
    srv.logins.start();

    // The signal arrives as an ordinary handler on an I/O thread, where beginStop() may lock and
    // allocate, which a raw signal handler must not do.
    net::signal_set stopSignals(srv.ioc, SIGINT, SIGTERM);
    stopSignals.async_wait([&srv](beast::error_code e, int) {
        if (!e)
            srv.beginStop();
    });
    srv.doAccept();

    const QString where = QStringLiteral("%1://%2:%3")
                              .arg(QLatin1String(srv.tls ? "https" : "http"),
                                   QString::fromStdString(bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                                                  : bound.address().to_string()))
                              .arg(bound.port());
    serverLog(QStringLiteral("正在监听 %1（%2 个业务线程，最多 %3 个连接，每个地址 %4 个，文件描述符上限 %5）")
                .arg(where)
                .arg(options.threads)
                .arg(maxConnections)
                .arg(perAddress)
                .arg(fdLimit));
    // On standard output too, for whoever started it with port 0.
    std::printf("%s\n", where.toUtf8().constData());
    std::fflush(stdout);
    if (!options.portFile.isEmpty()) {
        // commit() moves the finished file into place, so a reader does not see half a number. The
        // socket is listening by now, so whoever reads the port can connect at once.
        QSaveFile f(options.portFile);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(bound.port()) + "\n");
            f.commit();
        }
    }

    std::vector<std::thread> io;
    const int ioThreads = std::max(1, options.ioThreads);
    // The accept and the signal wait are already pending, so run() has work and does not return at
    // once. A strand may move between these threads from one handler to the next.
    for (int i = 0; i < ioThreads; ++i)
        io.emplace_back([&srv] { srv.ioc.run(); });
    for (auto &t : io)
        t.join();

    // The pools outlast the I/O loop: during the grace time, requests still under way need their
    // workers to produce the answers.
    srv.workers.stop();
    srv.logins.stop();
    serverLog(QStringLiteral("已停止"));
    return 0;
}

}  // namespace kt::http
