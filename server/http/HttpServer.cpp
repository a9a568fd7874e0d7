#include "server/http/HttpServer.h"

#include "server/engine/Engine.h"
#include "server/http/LoginThrottle.h"
#include "server/http/TokenStore.h"
#include "server/http/WorkerPool.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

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
using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;
using Clock = std::chrono::steady_clock;
namespace err = kt::engine::err;

constexpr size_t kDrainLimit = 4 * 1024 * 1024;

std::string toStd(const QString &s)
{
    const QByteArray u = s.toUtf8();
    return std::string(u.constData(), size_t(u.size()));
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
            if (i + 2 >= in.size())
                return false;
            const int hi = hexValue(in[i + 1]);
            const int lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out->push_back(char(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out->push_back(' ');
        } else {
            out->push_back(c);
        }
    }
    return true;
}

bool validUtf8(std::string_view s)
{
    QByteArrayView v(s.data(), qsizetype(s.size()));
    return v.isValidUtf8();
}

void cleanse(std::string &s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

struct FormFields {
    std::map<std::string, std::string> values;
    ~FormFields()
    {
        for (auto &kv : values)
            cleanse(kv.second);
    }
};

bool parseForm(std::string_view body, FormFields *form)
{
    size_t pos = 0;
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

class SessionBase {
public:
    virtual ~SessionBase() = default;
    virtual void stopIdle() = 0;
};

class Server {
public:
    explicit Server(const ServerOptions &o)
        : opts(o),
          ioc(std::max(1, o.ioThreads)),
          acceptor(ioc),
          tokens(o.sessionIdleSeconds),
          throttle(std::chrono::seconds(std::max(1, o.loginPauseMaxSeconds))),
          workers(o.databaseUrl, o.threads, o.queueCapacity),
          logins(o.databaseUrl, o.loginThreads, o.loginQueueCapacity),
          log(o.accessLog)
    {
    }

    const ServerOptions opts;
    net::io_context ioc;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor;
    TokenStore tokens;
    LoginThrottle throttle;
    WorkerPool workers;
    WorkerPool logins;
    AccessLog log;
    std::atomic<bool> stopping{false};
    std::atomic<int> liveSessions{0};

    std::mutex sessionsMutex;
    std::unordered_map<SessionBase *, std::weak_ptr<SessionBase>> sessions;

    void add(SessionBase *raw, std::weak_ptr<SessionBase> weak)
    {
        std::lock_guard lock(sessionsMutex);
        sessions.emplace(raw, std::move(weak));
    }
    void remove(SessionBase *raw)
    {
        std::lock_guard lock(sessionsMutex);
        sessions.erase(raw);
    }

    void doAccept();
    void onAccept(beast::error_code ec, tcp::socket socket);
    void beginStop();
    void waitForSessions(std::shared_ptr<net::steady_timer> timer, Clock::time_point deadline);
};

Response makeResponse(unsigned version, bhttp::status status, std::string body, std::optional<int> ktResult = {},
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

template <class Derived>
class Session : public SessionBase {
public:
    explicit Session(Server &srv, std::string remoteIp, std::string remote)
        : m_srv(srv), m_remoteIp(std::move(remoteIp)), m_remote(std::move(remote))
    {
        ++m_srv.liveSessions;
    }
    ~Session() override
    {
        m_srv.remove(this);
        --m_srv.liveSessions;
    }

    void stopIdle() override
    {
        auto self = derived().shared_from_this();
        net::post(derived().lowest().get_executor(), [self] {
            if (self->m_reading && self->m_buffer.size() == 0 && !(self->m_parser && self->m_parser->got_some()))
                self->derived().closeNow();
        });
    }

protected:
    Derived &derived() { return static_cast<Derived &>(*this); }

    void doRead()
    {
        if (m_srv.stopping) {
            derived().closeNow();
            return;
        }
        m_parser.emplace();
        m_parser->body_limit(m_srv.opts.bodyLimit);
        m_parser->header_limit(m_srv.opts.headerLimit);
        m_reading = true;
        derived().lowest().expires_after(std::chrono::seconds(m_srv.opts.readTimeoutSeconds));
        bhttp::async_read(derived().stream(), m_buffer, *m_parser,
                          beast::bind_front_handler(&Session::onRead, derived().shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t)
    {
        m_reading = false;
        m_started = Clock::now();
        m_user.clear();
        m_result.reset();
        if (ec == bhttp::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::eof
            || ec == net::error::connection_reset) {
            derived().closeNow();
            return;
        }
        if (ec == beast::error::timeout) {
            derived().closeNow();
            return;
        }
        m_version = 11;
        m_logMethod = "-";
        m_logPath = "-";
        if (m_parser && !m_parser->get().target().empty()) {
            const auto &h = m_parser->get();
            m_version = h.version();
            m_logMethod = std::string(h.method_string());
            m_logPath = logPath(h.target());
        }
        if (ec == bhttp::error::body_limit) {
            m_result = err::BadParameter;
            sendAndDrain(makeResponse(m_version, bhttp::status::payload_too_large,
                                      toStd(QStringLiteral("参数文档过大（超过 %1 字节）").arg(m_srv.opts.bodyLimit)),
                                      err::BadParameter));
            return;
        }
        if (ec == bhttp::error::header_limit) {
            sendAndDrain(makeResponse(m_version, bhttp::status::request_header_fields_too_large,
                                      "请求头过大"));
            return;
        }
        if (ec) {
            sendAndDrain(makeResponse(m_version, bhttp::status::bad_request, "请求格式错误"));
            return;
        }
        handle(m_parser->release());
    }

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

    void handle(Request &&req)
    {
        m_keepAlive = req.keep_alive();
        std::string_view target(req.target().data(), req.target().size());
        target = target.substr(0, target.find('?'));
        const auto verb = req.method();

        if (target == "/health") {
            if (verb != bhttp::verb::get && verb != bhttp::verb::head)
                return send(methodNotAllowed("GET"));
            return send(makeResponse(m_version, bhttp::status::ok, verb == bhttp::verb::head ? "" : "ok\n"));
        }
        if (target == "/login") {
            if (verb != bhttp::verb::post)
                return send(methodNotAllowed("POST"));
            return login(std::move(req));
        }
        if (target == "/logout") {
            if (verb != bhttp::verb::post)
                return send(methodNotAllowed("POST"));
            if (auto token = bearer(req)) {
                if (auto who = m_srv.tokens.lookup(*token))
                    m_user = toStd(*who);
                m_srv.tokens.remove(*token);
            }
            return send(makeResponse(m_version, bhttp::status::no_content, {}));
        }
        if (target.substr(0, 4) == "/bm/") {
            if (verb != bhttp::verb::post)
                return send(methodNotAllowed("POST"));
            return businessCall(std::move(req), target.substr(4));
        }
        send(makeResponse(m_version, bhttp::status::not_found, "没有这个地址"));
    }

    Response methodNotAllowed(const char *allow)
    {
        Response r = makeResponse(m_version, bhttp::status::method_not_allowed, "不支持的请求方法");
        r.set(bhttp::field::allow, allow);
        return r;
    }

    static std::optional<std::string> bearer(const Request &req)
    {
        auto it = req.find(bhttp::field::authorization);
        if (it == req.end())
            return std::nullopt;
        std::string_view v(it->value().data(), it->value().size());
        if (v.size() < 7 || !beast::iequals(beast::string_view(v.data(), 7), "Bearer "))
            return std::nullopt;
        v.remove_prefix(7);
        while (!v.empty() && v.front() == ' ')
            v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ')
            v.remove_suffix(1);
        return std::string(v);
    }

    void login(Request &&req)
    {
        FormFields form;
        const bool parsed = parseForm(req.body(), &form);
        cleanse(req.body());
        if (!parsed || !form.values.count("user") || !validUtf8(form.values["user"])
            || !validUtf8(form.values["password"])) {
            return send(makeResponse(m_version, bhttp::status::bad_request, "登录请求格式错误：需要表单字段 user 和 password"));
        }
        const QString user = QString::fromStdString(form.values["user"]).trimmed();
        if (user.isEmpty() || user.size() > 128)
            return send(makeResponse(m_version, bhttp::status::bad_request, "请输入用户名"));
        std::string key = toStd(user.toCaseFolded()) + '\n' + m_remoteIp;
        const int wait = m_srv.throttle.begin(key);
        if (wait > 0) {
            Response r = makeResponse(m_version, bhttp::status::too_many_requests,
                                      toStd(QStringLiteral("登录失败次数过多，请 %1 秒后再试").arg(wait)),
                                      err::NotLoggedIn);
            r.set(bhttp::field::retry_after, std::to_string(wait));
            return send(std::move(r));
        }
        auto self = derived().shared_from_this();
        auto password = std::make_shared<FormFields>();
        password->values["p"] = std::move(form.values["password"]);
        const unsigned version = m_version;
        Server *srv = &m_srv;
        const bool queued = m_srv.logins.trySubmit(
            [self, srv, key, user, password, version](kt::engine::Engine *engine, const QString &openError) {
                Response r;
                QString pw = QString::fromStdString(password->values["p"]);
                cleanse(password->values["p"]);
                if (!engine) {
                    srv->throttle.abandon(key);
                    r = makeResponse(version, bhttp::status::service_unavailable,
                                     toStd(QStringLiteral("无法连接数据库：%1").arg(openError)), err::Unavailable);
                } else if (engine->authenticate(user, pw)) {
                    srv->throttle.finish(key, true);
                    std::string token = srv->tokens.create(user);
                    if (token.empty()) {
                        r = makeResponse(version, bhttp::status::service_unavailable, "会话数已满，请稍后再试",
                                         err::Unavailable);
                    } else {
                        r = makeResponse(version, bhttp::status::ok, token);
                        r.set("X-Kt-Session-Idle", std::to_string(srv->tokens.idleSeconds()));
                        cleanse(token);
                    }
                } else {
                    srv->throttle.finish(key, false);
                    r = makeResponse(version, bhttp::status::unauthorized, "用户名或密码错误", err::NotLoggedIn);
                }
                pw.fill(QChar(0));
                net::post(self->derived().lowest().get_executor(),
                          [self, user, ok = r.result() == bhttp::status::ok, r = std::move(r)]() mutable {
                              if (ok)
                                  self->m_user = toStd(user);
                              self->send(std::move(r));
                          });
            });
        if (!queued) {
            m_srv.throttle.abandon(key);
            send(makeResponse(m_version, bhttp::status::service_unavailable, "业务服务器忙，请稍后再试",
                              err::Unavailable));
        }
    }

    void businessCall(Request &&req, std::string_view encodedMethod)
    {
        std::optional<QString> who;
        if (auto token = bearer(req))
            who = m_srv.tokens.lookup(*token);
        if (!who) {
            Response r = makeResponse(m_version, bhttp::status::unauthorized, "会话无效或已过期，请重新登录",
                                      err::NotLoggedIn);
            r.set(bhttp::field::www_authenticate, "Bearer");
            m_result = err::NotLoggedIn;
            return send(std::move(r));
        }
        m_user = toStd(*who);
        std::string method;
        if (!percentDecode(encodedMethod, false, &method) || !validUtf8(method) || method.empty()
            || method.size() > 200) {
            m_result = err::UnknownMethod;
            return send(makeResponse(m_version, bhttp::status::not_found, "业务方法名无效", err::UnknownMethod));
        }
        auto self = derived().shared_from_this();
        auto body = std::make_shared<std::string>(std::move(req.body()));
        const unsigned version = m_version;
        const QString login = *who;
        const QString name = QString::fromStdString(method);
        const bool queued = m_srv.workers.trySubmit(
            [self, body, version, login, name](kt::engine::Engine *engine, const QString &openError) {
                kt::engine::CallResult cr;
                if (!engine) {
                    cr = {err::Unavailable, {}, QStringLiteral("无法连接数据库：%1").arg(openError)};
                } else {
                    cr = engine->call(login, name, QByteArrayView(body->data(), qsizetype(body->size())));
                }
                body->clear();
                body->shrink_to_fit();
                bhttp::status status = bhttp::status::ok;
                if (cr.code == err::UnknownMethod)
                    status = bhttp::status::not_found;
                else if (cr.code == err::Malformed)
                    status = bhttp::status::bad_request;
                Response r;
                if (cr.code >= 0)
                    r = makeResponse(version, status, std::string(cr.xml.constData(), size_t(cr.xml.size())), cr.code,
                                     "application/xml; charset=utf-8");
                else
                    r = makeResponse(version, status, toStd(cr.error), cr.code);
                net::post(self->derived().lowest().get_executor(),
                          [self, code = cr.code, r = std::move(r)]() mutable {
                              self->m_result = code;
                              self->send(std::move(r));
                          });
            });
        if (!queued) {
            m_result = err::Unavailable;
            Response r = makeResponse(m_version, bhttp::status::service_unavailable, "业务服务器忙，请稍后再试",
                                      err::Unavailable);
            r.set(bhttp::field::retry_after, "1");
            send(std::move(r));
        }
    }

    void send(Response &&res, bool forceClose = false)
    {
        const bool close = forceClose || !m_keepAlive || m_srv.stopping;
        res.keep_alive(!close);
        if (!close)
            res.set(bhttp::field::keep_alive, "timeout=" + std::to_string(m_srv.opts.readTimeoutSeconds));
        res.prepare_payload();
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
        m_drain = true;
        m_keepAlive = false;
        send(std::move(res), true);
    }

    void onWrite(bool close, beast::error_code ec, std::size_t bytes)
    {
        logLine(ec ? "write-failed" : nullptr, bytes);
        m_res = {};
        if (ec) {
            derived().closeNow();
            return;
        }
        if (close) {
            if (m_drain)
                derived().drainAndClose();
            else
                derived().closeNow();
            return;
        }
        doRead();
    }

    void logLine(const char *note, std::size_t bytes)
    {
        if (!m_srv.opts.accessLog)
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

    Server &m_srv;
    std::string m_remoteIp;
    std::string m_remote;
    beast::flat_buffer m_buffer;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_parser;
    Response m_res;
    bool m_reading = false;
    bool m_keepAlive = false;
    bool m_drain = false;
    unsigned m_version = 11;
    Clock::time_point m_started = Clock::now();
    std::string m_logMethod = "-";
    std::string m_logPath = "-";
    std::string m_user;
    std::optional<int> m_result;
    std::vector<char> m_scratch;
    size_t m_drained = 0;
};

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
        net::dispatch(m_stream.get_executor(), beast::bind_front_handler(&PlainSession::doRead, shared_from_this()));
    }
    void closeNow()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        m_stream.socket().close(ec);
    }
    void drainAndClose()
    {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_scratch.resize(64 * 1024);
        m_drained = 0;
        m_stream.expires_after(std::chrono::seconds(2));
        drainSome();
    }

private:
    void drainSome()
    {
        m_stream.async_read_some(net::buffer(m_scratch), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->m_drained += n;
            if (ec || self->m_drained > kDrainLimit)
                return self->closeNow();
            self->drainSome();
        });
    }
    beast::tcp_stream m_stream;
};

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

void Server::doAccept()
{
    acceptor.async_accept(net::make_strand(ioc), beast::bind_front_handler(&Server::onAccept, this));
}

void Server::onAccept(beast::error_code ec, tcp::socket socket)
{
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
    std::string ip = "?", remote = "?";
    beast::error_code rec;
    const auto ep = socket.remote_endpoint(rec);
    if (!rec) {
        ip = ep.address().to_string();
        remote = ip + ":" + std::to_string(ep.port());
    }
    if (tls) {
        auto s = std::make_shared<TlsSession>(*this, std::move(socket), *tls, ip, remote);
        add(s.get(), s);
        s->run();
    } else {
        auto s = std::make_shared<PlainSession>(*this, std::move(socket), ip, remote);
        add(s.get(), s);
        s->run();
    }
    doAccept();
}

void Server::beginStop()
{
    if (stopping.exchange(true))
        return;
    std::fprintf(stderr, "ktbe-server: stopping\n");
    beast::error_code ec;
    acceptor.close(ec);
    std::vector<std::shared_ptr<SessionBase>> live;
    {
        std::lock_guard lock(sessionsMutex);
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

int runServer(const ServerOptions &options)
{
    std::signal(SIGPIPE, SIG_IGN);
    Server srv(options);

    if (!options.tlsCertFile.isEmpty() || !options.tlsKeyFile.isEmpty()) {
        if (options.tlsCertFile.isEmpty() || options.tlsKeyFile.isEmpty()) {
            std::fprintf(stderr, "ktbe-server: --tls-cert and --tls-key go together\n");
            return 2;
        }
        try {
            srv.tls.emplace(ssl::context::tls_server);
            srv.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                                 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
            srv.tls->use_certificate_chain_file(toStd(options.tlsCertFile));
            srv.tls->use_private_key_file(toStd(options.tlsKeyFile), ssl::context::pem);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "ktbe-server: cannot load the TLS certificate or key: %s\n", e.what());
            return 2;
        }
    }

    beast::error_code ec;
    const auto address = net::ip::make_address(options.listenHost, ec);
    if (ec) {
        std::fprintf(stderr, "ktbe-server: bad listen address %s\n", options.listenHost.c_str());
        return 2;
    }
    const tcp::endpoint endpoint(address, options.port);
    srv.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        srv.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        srv.acceptor.bind(endpoint, ec);
    if (!ec)
        srv.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "ktbe-server: cannot listen on %s:%u: %s\n", options.listenHost.c_str(),
                     unsigned(options.port), ec.message().c_str());
        return 1;
    }
    const auto bound = srv.acceptor.local_endpoint(ec);

    srv.workers.start();
    srv.logins.start();

    net::signal_set stopSignals(srv.ioc, SIGINT, SIGTERM);
    stopSignals.async_wait([&srv](beast::error_code e, int) {
        if (!e)
            srv.beginStop();
    });
    srv.doAccept();

    std::fprintf(stderr, "ktbe-server: listening on %s://%s:%u (%d workers)\n", srv.tls ? "https" : "http",
                 bound.address().to_string().c_str(), unsigned(bound.port()), options.threads);
    if (!options.portFile.isEmpty()) {
        QSaveFile f(options.portFile);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(bound.port()) + "\n");
            f.commit();
        }
    }

    std::vector<std::thread> io;
    const int ioThreads = std::max(1, options.ioThreads);
    for (int i = 0; i < ioThreads; ++i)
        io.emplace_back([&srv] { srv.ioc.run(); });
    for (auto &t : io)
        t.join();

    srv.workers.stop();
    srv.logins.stop();
    std::fprintf(stderr, "ktbe-server: stopped\n");
    return 0;
}

}  // namespace kt::http
