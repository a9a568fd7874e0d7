/*
 * Sends each request head to its route and builds the answer. Database and password work runs as
 * jobs on the worker or login queue; a job posts its result back to the connection, and a full
 * queue is answered with busy. Login and business calls read a body first, and a business call
 * does so only after withSession() has found its caller. Answers given before the body is read go
 * through refuse(), those after it through send(). Jobs share the server's session cache,
 * throttle, metrics and memory budgets, so what a job takes has to be given back on each way out.
 */
#include "server/http/Routes.h"

#include "server/http/AnswerEncoding.h"

#include "server/engine/Engine.h"
#include "server/engine/Protocol.h"
#include "server/http/Exchange.h"
#include "server/http/FormDecoding.h"

#include <QDateTime>

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kt::http {
namespace {

namespace beast = boost::beast;
namespace err = kt::engine::err;

// A login form is a user name and a password.
constexpr std::uint64_t kLoginBodyLimit = 16 * 1024;

// HTTP requires a 405 to name the allowed methods, which is why the Allow header is set here and
// not left to the callers.
Response methodNotAllowed(unsigned version, const char *allow)
{
    Response r = makeResponse(version, bhttp::status::method_not_allowed, text(QStringLiteral("不支持的请求方法")));
    r.set(bhttp::field::allow, allow);
    return r;
}

// Gives the token without the scheme and the spaces around it: "bearer  abc " gives "abc", as the
// scheme is matched in any case. No header or another scheme gives nullopt. A bare "Bearer " gives
// an empty string, so callers still test the token with wellFormed().
std::optional<std::string> bearer(const bhttp::request_header<> &req)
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

// Sets the result code on the exchange as well as in the answer. The WWW-Authenticate header is
// what HTTP asks of a 401.
void unauthorized(Exchange &ex)
{
    Response r = makeResponse(ex.version(), bhttp::status::unauthorized,
                              text(QStringLiteral("会话无效或已过期，请重新登录")), err::NotLoggedIn);
    r.set(bhttp::field::www_authenticate, "Bearer");
    ex.setResult(err::NotLoggedIn);
    ex.refuse(std::move(r));
}

// The detail goes to the log only; the client gets a general message and a hint to retry after a
// second. The failure is counted here, so a caller that uses this must not count it again.
Response storageFault(Server &srv, unsigned version, const QString &detail)
{
    srv.metrics.databaseError();
    serverLog(kt::log::Level::Error, QStringLiteral("数据库出错：%1").arg(detail));
    Response r = makeResponse(version, bhttp::status::service_unavailable, text(QStringLiteral("数据库出错")),
                              err::Unavailable);
    r.set(bhttp::field::retry_after, "1");
    return r;
}

// Carries the same result code as a wrong password; the status 429 and Retry-After tell the two
// apart. `waitSeconds` has to be rounded up by the caller.
Response paused(unsigned version, int waitSeconds)
{
    Response r = makeResponse(version, bhttp::status::too_many_requests,
                              text(QStringLiteral("登录失败次数过多，请%1秒后再试").arg(waitSeconds)),
                              err::NotLoggedIn);
    r.set(bhttp::field::retry_after, std::to_string(waitSeconds));
    return r;
}

// Ended sessions, old failed logins and the kept answers of writes past
// their time go about once a minute, on whichever worker comes first.
void purgeNowAndThen(Server &srv, kt::engine::Engine &engine)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The plain load turns most calls away cheaply. When several workers get past it together, the
    // exchange lets one through: the first gets the old time back, the next gets the time just
    // stored, finds almost no difference and returns.
    if (now - srv.lastPurgeMs.load() <= 60000 || now - srv.lastPurgeMs.exchange(now) <= 60000)
        return;
    engine.purgeExpiredSessions();
    // Answers kept since before this moment may go. The seconds are widened before the
    // multiplication: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
    engine.purgeIdempotencyKeys(now - qint64(srv.opts.idempotencySeconds) * 1000);
}

// The caller's session, from the cache while it is fresh, else from the
// database on a worker; `next` runs on the strand with the caller.
template <class Next>
void withSession(Exchange &ex, Next next)
{
    const auto token = bearer(ex.request());
    // A token of the wrong shape is refused before it is hashed, so it costs neither a cache
    // lookup nor a worker.
    if (!token || !SessionCache::wellFormed(*token))
        return unauthorized(ex);
    Server &srv = ex.server();
    const QString hash = SessionCache::hashOf(*token);
    // On a hit `next` runs at once, within this call; otherwise it runs later, from the posted
    // lambda. It must not count on either.
    if (auto who = srv.cache.fresh(hash)) {
        ex.setUser(toStd(who->login));
        return next(*who);
    }
    // The job and the lambda it posts run after this function has returned, so they carry `self`
    // and not the reference `ex`.
    auto self = ex.self();
    const bool queued = srv.workers.trySubmit(
        [self, srv = &srv, hash, next = std::move(next)](kt::engine::Engine *engine, const QString &openError) mutable {
            kt::engine::SessionCheck c;
            // Read before the database is asked and handed to put() with the result, so that the
            // cache can tell whether it changed while the check ran. Read afterwards, it would say
            // nothing about that time.
            const std::uint64_t seen = srv->cache.generation();
            if (!engine) {
                c.status = kt::engine::SessionCheck::StorageError;
                c.error = openError;
            } else {
                c = engine->checkSession(hash);
            }
            // Only a clear answer touches the cache. A storage error says nothing about the
            // session, so an entry already there stays.
            if (c.status == kt::engine::SessionCheck::Valid)
                srv->cache.put(hash, c.user, c.login, c.expiresMs, c.idleSeconds, seen);
            else if (c.status == kt::engine::SessionCheck::Invalid)
                srv->cache.drop(hash);
            // The cache is updated on the worker, but the exchange is answered only from the
            // posted lambda, which keeps its state on the strand.
            self->post([self, srv, c, next = std::move(next)]() mutable {
                if (c.status == kt::engine::SessionCheck::Valid) {
                    self->setUser(toStd(c.login));
                    return next(SessionCache::Caller{c.user, c.login});
                }
                if (c.status == kt::engine::SessionCheck::Invalid)
                    return unauthorized(*self);
                self->setResult(err::Unavailable);
                self->refuse(storageFault(*srv, self->version(), c.error));
            });
        });
    // `next` may already have been moved into the refused job, so busy is the only answer left
    // here.
    if (!queued)
        ex.refuse(ex.busy());
}

// The figures of this process, for the addresses of --metrics-from only.
void metrics(Exchange &ex)
{
    Server &srv = ex.server();
    beast::error_code ec;
    // With `ec` a malformed address is reported instead of thrown, and it is then refused like an
    // address that is not on the list.
    const auto client = boost::asio::ip::make_address(ex.remoteIp(), ec);
    if (ec || !srv.metricsFrom.trusts(client))
        return ex.refuse(makeResponse(ex.version(), bhttp::status::forbidden, text(QStringLiteral("不允许从此地址访问"))));
    Metrics::Gauges g;
    g.sessions = srv.cache.size();
    // Held at zero before the conversion, since a negative count would turn into a huge unsigned
    // number.
    g.connections = std::uint64_t(std::max(0, srv.liveSessions.load()));
    g.workerQueue = srv.workers.pending();
    g.loginQueue = srv.logins.pending();
    g.bodyBytes = srv.bodies.used() + srv.loginBodies.used();
    g.bodyBudget = srv.bodies.total() + srv.loginBodies.total();
    g.answerBytes = srv.answers.used();
    g.answerBudget = srv.answers.total();
    const std::string body = srv.metrics.render(g);
    // A HEAD request gets the same status and content type with an empty body.
    Response r = makeResponse(ex.version(), bhttp::status::ok,
                              ex.request().method() == bhttp::verb::head ? QByteArray()
                                                                         : QByteArray(body.data(), qsizetype(body.size())),
                              std::nullopt, "text/plain; version=0.0.4; charset=utf-8");
    ex.refuse(std::move(r));
}

// Readiness: the database answers on a worker's connection and its schema
// is current. One check a second at most; the answers in between come from
// the last one, so a balancer's probes cost the database nothing more.
void ready(Exchange &ex)
{
    Server &srv = ex.server();
    const bool head = ex.request().method() == bhttp::verb::head;
    const unsigned version = ex.version();
    // Captures plain values only, because it is copied into the job and used after this function
    // has returned.
    auto answer = [version, head](bool ok) {
        Response r = makeResponse(version, ok ? bhttp::status::ok : bhttp::status::service_unavailable,
                                  head ? QByteArray() : ok ? QByteArray("ready\n") : text(QStringLiteral("无法连接数据库")));
        if (!ok)
            r.set(bhttp::field::retry_after, "1");
        return r;
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Within a second of the last finished check its result is given again: a check 400 ms ago
    // answers from `readyOk`, one 1000 ms ago leads to a new one.
    if (now - srv.readyCheckedMs.load() < 1000)
        return ex.refuse(answer(srv.readyOk.load()));
    auto self = ex.self();
    const bool queued = srv.workers.trySubmit([self, srv = &srv, answer](kt::engine::Engine *engine,
                                                                        const QString &openError) {
        QString why = openError;
        // Without an engine, `why` keeps the reason the connection could not be opened; otherwise
        // ready() may fill it in.
        const bool ok = engine && engine->ready(&why);
        // The result is stored before the time. In the other order a probe could see a fresh time
        // and still read the old result.
        const bool was = srv->readyOk.exchange(ok);
        srv->readyCheckedMs = QDateTime::currentMSecsSinceEpoch();
        // Logged only when ready turns to not ready, so a long outage does not write a line for
        // each probe.
        if (!ok && was)
            serverLog(QStringLiteral("未就绪：%1").arg(why));
        self->post([self, ok, answer] { self->refuse(answer(ok)); });
    });
    // Busy is not unready: taking a loaded server out of rotation would
    // only load the others more.
    if (!queued)
        ex.refuse(answer(srv.readyOk.load()));
}

void logout(Exchange &ex)
{
    const auto token = bearer(ex.request());
    // Without a usable token there is no session to end, so the client gets the same 204 as after
    // a logout that worked.
    if (!token || !SessionCache::wellFormed(*token))
        return ex.refuse(makeResponse(ex.version(), bhttp::status::no_content, {}));
    Server &srv = ex.server();
    const QString hash = SessionCache::hashOf(*token);
    // The login is looked up before the drop below, which takes away the entry it comes from. When
    // the cache has no fresh entry, no user is set.
    if (auto who = srv.cache.fresh(hash))
        ex.setUser(toStd(who->login));
    // Dropped before the job is queued, so the entry goes even when the queue is full. The session
    // itself ends only in endSession(), and the client hears 204 only once that has worked.
    srv.cache.drop(hash);
    auto self = ex.self();
    const unsigned version = ex.version();
    const bool queued = srv.workers.trySubmit([self, srv = &srv, hash, version](kt::engine::Engine *engine,
                                                                                const QString &openError) {
        QString why = openError;
        const bool ok = engine && engine->endSession(hash, &why);
        self->post([self, srv, ok, why, version] {
            if (ok)
                return self->refuse(makeResponse(version, bhttp::status::no_content, {}));
            self->refuse(storageFault(*srv, version, why));
        });
    });
    if (!queued)
        ex.refuse(ex.busy());
}

// On a login worker, after the password matched.
Response openSession(Server &srv, kt::engine::Engine &engine, unsigned version, const QString &user,
                     const kt::engine::PasswordCheck &c)
{
    // Taken before the session is stored, so the time the database needs does not lengthen the
    // cached expiry. A limit of 3600 seconds gives `now` + 3,600,000 ms below.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::string token = SessionCache::newToken();
    // An empty token means none could be made. It must not go on to be hashed and stored, as a
    // session would then exist for an empty token.
    if (token.empty()) {
        Response r = makeResponse(version, bhttp::status::service_unavailable,
                                  text(QStringLiteral("无法生成会话，请稍后再试")), err::Unavailable);
        r.set(bhttp::field::retry_after, "1");
        return r;
    }
    // The database and the cache are given the hash; the token itself goes only into the answer to
    // the client.
    const QString hash = SessionCache::hashOf(token);
    QString why;
    QStringList ended;
    // The password check's credential version goes along with the new session. `ended` receives
    // the hashes of the sessions closed to keep the user within the limit.
    if (!engine.createSession(hash, c.user, c.credentialVersion, srv.opts.sessionIdleSeconds,
                              srv.opts.sessionAbsoluteSeconds, &why, srv.opts.maxSessionsPerUser, &ended)) {
        cleanse(token);
        return storageFault(srv, version, why);
    }
    // Those sessions are gone from the database, so their cached entries have to go too, or this
    // process would go on accepting them until the entries ran out.
    for (const QString &old : ended)
        srv.cache.dropEnded(old);
    // Only after createSession() has succeeded, so the cache never holds a new session that the
    // database refused.
    srv.cache.put(hash, c.user, user, now + qint64(srv.opts.sessionAbsoluteSeconds) * 1000,
                  srv.opts.sessionIdleSeconds);
    Response r = makeResponse(version, bhttp::status::ok, QByteArray(token.data(), qsizetype(token.size())));
    r.set(kt::protocol::kSessionIdleHeader, std::to_string(srv.opts.sessionIdleSeconds));
    // The response has its own copy by now, so the local one can be wiped. The failure path above
    // wipes it as well.
    cleanse(token);
    return r;
}

void login(Exchange &ex)
{
    FormFields form;
    std::string &body = ex.request().body();
    // The order matters: the fields are copied out first, then the raw body with the password is
    // wiped, and only then is its share of the body budget given back. This comes before the
    // checks, so a bad form releases it too.
    const bool parsed = parseForm(body, &form);
    cleanse(body);
    ex.releaseBody();
    if (!parsed || !form.values.count("user") || !validUtf8(form.values["user"])
        || !validUtf8(form.values["password"])) {
        return ex.send(makeResponse(ex.version(), bhttp::status::bad_request,
                                    text(QStringLiteral("登录请求格式错误：需要表单字段 user 和 password"))));
    }
    // Trimmed here and lowered for the throttle key below, so " Anna " and "anna" from one client
    // address share one entry. The length limit counts UTF-16 units after trimming.
    const QString user = QString::fromStdString(form.values["user"]).trimmed();
    if (user.isEmpty() || user.size() > 128)
        return ex.send(makeResponse(ex.version(), bhttp::status::bad_request, text(QStringLiteral("请输入用户名"))));
    Server *srv = &ex.server();
    // This process's table answers a guesser at once, without a worker;
    // the database's (below) paces the same pair on every server.
    const std::string key = toStd(user.toLower()) + '\x1f' + ex.remoteIp();
    // Shared by the job and its `dropped` callback; whichever of them
    // goes last without a verdict gives the check's place back.
    auto ticket = std::make_shared<LoginThrottle::Ticket>(srv->throttle.begin(key));
    // A pair refused here takes no place in the login queue and does not reach the database.
    if (!ticket->admitted())
        return ex.send(paused(ex.version(), ticket->waitSeconds()));
    QString pw = QString::fromStdString(form.values["password"]);
    auto self = ex.self();
    const unsigned version = ex.version();
    const QString address = QString::fromStdString(ex.remoteIp());
    // Fair by client address: one address inventing user names (each a
    // fresh throttle entry) cannot take the login queue from the others.
    auto dropped = [self, ticket] {
        ticket->abandon();
        self->post([self] { self->send(self->busy()); });
    };
    const bool queued = srv->logins.trySubmitFair(
        ex.remoteIp(),
        [self, srv, user, pw, ticket, address, version](kt::engine::Engine *engine,
                                                        const QString &openError) mutable {
            Response r;
            if (engine)
                purgeNowAndThen(*srv, *engine);
            // A missing engine leaves a default value here, which is not looked at because the
            // first branch below catches that case.
            const kt::engine::LoginPause before =
                engine ? engine->loginPause(user, address) : kt::engine::LoginPause{};
            if (!engine) {
                ticket->abandon();
                r = storageFault(*srv, version, openError);
            } else if (!before.ok) {
                ticket->abandon();
                r = storageFault(*srv, version, before.error);
            } else if (before.waitMs > 0) {
                // Paused by failures seen on any server: the password is
                // not looked at, so a lucky guess would not tell.
                ticket->abandon();
                // Rounded up to whole seconds: 1 ms becomes 1, 2000 ms stays 2 and 2001 ms becomes
                // 3.
                r = paused(version, int((before.waitMs + 999) / 1000));
            } else {
                // Before the verdict is entered, so that a wrong password is counted on top of the
                // corrected number of failures.
                ticket->limitFailures(before.failures);
                const kt::engine::PasswordCheck c = engine->checkPassword(user, pw);
                if (c.status == kt::engine::PasswordCheck::Ok) {
                    ticket->finish(true);
                    QString why;
                    // A failure to record is logged and the session still opened, because the
                    // password has matched.
                    if (!engine->recordLoginSuccess(user, address, &why))
                        serverLog(kt::log::Level::Error, QStringLiteral("数据库出错：%1").arg(why));
                    r = openSession(*srv, *engine, version, user, c);
                } else if (c.status == kt::engine::PasswordCheck::Wrong) {
                    ticket->finish(false);
                    const kt::engine::LoginPause after = engine->recordLoginFailure(
                        user, address, kFreeLoginFailures, qint64(srv->opts.loginPauseMaxSeconds) * 1000);
                    // The client is told of the wrong password even when the count could not be
                    // stored; this process's own table has it from finish() above.
                    if (!after.ok)
                        serverLog(kt::log::Level::Error, QStringLiteral("数据库出错：%1").arg(after.error));
                    r = makeResponse(version, bhttp::status::unauthorized, text(QStringLiteral("用户名或密码错误")),
                                     err::NotLoggedIn);
                } else {
                    // The database did not answer: no verdict, nothing charged.
                    ticket->abandon();
                    r = storageFault(*srv, version, c.error);
                }
            }
            pw.fill(QChar(0));
            // Captures are set up from left to right, so `ok` is read before `r` is moved. The
            // user is set only when a session was opened: a right password with a failed
            // createSession() leaves it unset.
            self->post([self, user, ok = r.result() == bhttp::status::ok, r = std::move(r)]() mutable {
                if (ok)
                    self->setUser(toStd(user));
                self->send(std::move(r));
            });
        },
        std::move(dropped));
    // The job was not taken, so no verdict will come and the place is given back here.
    if (!queued) {
        ticket->abandon();
        ex.send(ex.busy());
    }
}

void businessCall(Exchange &ex, const SessionCache::Caller &who, const std::string &encodedMethod)
{
    std::string method;
    // The limit counts decoded bytes: a Chinese character sent as nine characters of percent code
    // counts as three. An empty or undecodable name is answered with 404 before a worker is asked.
    if (!percentDecode(encodedMethod, false, &method) || !validUtf8(method) || method.empty()
        || method.size() > 200) {
        ex.setResult(err::UnknownMethod);
        return ex.send(makeResponse(ex.version(), bhttp::status::not_found, text(QStringLiteral("业务方法名无效")),
                                    err::UnknownMethod));
    }
    QString key;
    // Without the header the key stays empty and is passed on that way.
    if (auto it = ex.request().find(kt::protocol::kIdempotencyKeyHeader); it != ex.request().end())
        key = QString::fromLatin1(it->value().data(), qsizetype(it->value().size())).trimmed();
    auto self = ex.self();
    // Body and budget hold leave the exchange and go with the job, so that the job can free both
    // as soon as the call is over, before the answer is sent.
    auto body = std::make_shared<std::string>(std::move(ex.request().body()));
    auto hold = ex.takeBodyHold();
    const unsigned version = ex.version();
    const QString name = QString::fromStdString(method);
    // Read here, on the strand, so the job need not touch the request.
    const auto accepted = ex.request()[bhttp::field::accept_encoding];
    const AnswerEncoding encoding = chooseEncoding(std::string_view(accepted.data(), accepted.size()));
    Server *srv = &ex.server();
    const bool queued = srv->workers.trySubmit(
        [self, srv, body, hold, version, who, name, key, encoding](kt::engine::Engine *engine,
                                                                   const QString &openError) mutable {
            kt::engine::CallResult cr;
            // Before any work: a method that answered large before, for a
            // user already sent as many large answers as allowed, would
            // only build an answer to throw away.
            const std::string user = toStd(who.login);
            const std::string methodName = toStd(name);
            // Built from the method name and the body, so it has to be made before the body is
            // cleared. The same key is used after the call to note how large the answer was.
            const std::string request = LargeMethods::key(methodName, *body);
            // Both must hold: a request not known as large goes ahead even when the user's slots
            // are all taken, and take() decides once its size is known.
            if (srv->largeMethods.isLarge(request) && !srv->largeAnswers.available(user)) {
                body->clear();
                hold.reset();
                self->post([self] {
                    self->send(self->busy(QStringLiteral("您同时请求的大结果过多，请等前面的结果收完再试")));
                });
                return;
            }
            bool replayed = false;
            if (!engine) {
                serverLog(kt::log::Level::Error, QStringLiteral("无法连接数据库：%1").arg(openError));
                // A missing connection becomes an ordinary result, so the counting, the answer
                // budget and the status below treat it like any other failure.
                cr = {err::Unavailable, {}, QStringLiteral("无法连接数据库")};
            } else {
                purgeNowAndThen(*srv, *engine);
                // The clock starts after the purge, so housekeeping does not count as time of the
                // call.
                const auto began = std::chrono::steady_clock::now();
                cr = engine->callAs(who.user, who.login, name, QByteArrayView(body->data(), qsizetype(body->size())),
                                    key, &replayed);
                srv->metrics.call(name, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            }
            if (replayed)
                srv->metrics.replay();
            if (cr.code == err::Unavailable || cr.code == err::Failed)
                srv->metrics.databaseError();
            // Memory first, then the budget: in the other order the budget would offer bytes that
            // are still in use.
            body->clear();
            body->shrink_to_fit();
            hold.reset();
            // The answer waits in memory until the client has read it: it
            // is held to the answer budget, and a large one to its user's
            // slots, or the client is told to come back later.
            auto answer = std::make_shared<AnswerHold>(srv->answers, toStd(who.login));
            // An error text is counted at three bytes per UTF-16 unit, the most UTF-8 needs for
            // one: ten Chinese characters count as 30 bytes.
            const std::uint64_t size = std::uint64_t(cr.code >= 0 ? cr.xml.size() : cr.error.size() * 3);
            QString refusal;
            // Errors are left out, since a short error text says nothing about how large the
            // method's real answer is.
            if (cr.code >= 0)
                srv->largeMethods.answered(request, size > kLargeAnswer);
            // A small answer is added to the budget without a chance of refusal. A large one first
            // needs a slot of its user and then room under the ceiling, so either can turn it
            // down.
            if (size <= kLargeAnswer) {
                answer->bytes.forceTo(size);
            } else if (!srv->largeAnswers.take(answer->user)) {
                refusal = QStringLiteral("您同时请求的大结果过多，请等前面的结果收完再试");
            } else {
                // Set only once the slot is taken, so that a refused answer does not carry a slot
                // it never had.
                answer->slotTable = &srv->largeAnswers;
                if (!answer->bytes.growTo(size, nullptr, largeAnswerCeiling(srv->answers.total())))
                    refusal = QStringLiteral("服务器正在发送的结果过多，请稍后再试");
            }
            // The call has already run; only its answer is given up. The result and the hold are
            // released before busy is posted, so they do not wait for a slow client.
            if (!refusal.isEmpty()) {
                cr = {};
                answer.reset();
                self->post([self, refusal] { self->send(self->busy(refusal)); });
                return;
            }
            const auto status = bhttp::status(kt::protocol::httpStatusFor(cr.code));
            // Large results go out compressed when the client asks for it;
            // the worker compresses, so the connection's strand only sends.
            // The budget above holds the uncompressed size, which is what
            // lies in memory while the answer is compressed.
            QByteArray packed;
            // Kept apart from `compress` because Vary is needed on the uncompressed form too: a
            // cache must know that another client could get a different encoding of it.
            const bool compressible = cr.code >= 0 && cr.xml.size() >= kMinCompressed;
            // If the compression fails, `cr.xml` is untouched and goes out as it is, without a
            // Content-Encoding header.
            const bool compress = compressible && encoding != AnswerEncoding::Identity
                && compressAnswer(encoding, cr.xml, &packed);
            if (compress)
                cr.xml = std::move(packed);
            // A code of zero or above carries the XML result, a negative one the error text.
            Response r = cr.code >= 0 ? makeResponse(version, status, std::move(cr.xml), cr.code,
                                                     "application/xml; charset=utf-8")
                                      : makeResponse(version, status, cr.error.toUtf8(), cr.code);
            if (compressible)
                r.set(bhttp::field::vary, "Accept-Encoding");
            if (compress)
                r.set(bhttp::field::content_encoding, encodingToken(encoding));
            if (status == bhttp::status::service_unavailable)
                r.set(bhttp::field::retry_after, "1");
            // The hold is handed to the exchange before send(), so the bytes stay counted while
            // the answer is being written.
            self->post([self, code = cr.code, answer = std::move(answer), r = std::move(r)]() mutable {
                self->setResult(code);
                self->holdAnswer(std::move(answer));
                self->send(std::move(r));
            });
        });
    if (!queued)
        ex.send(ex.busy());
}

}  // namespace

// Expects the target without its query. The method name is compared as it was sent, before percent
// decoding, so an import written with percent codes gets the ordinary limit.
std::uint64_t bodyLimitFor(const ServerOptions &opts, std::string_view target)
{
    constexpr std::string_view bm = kt::protocol::kBusinessPrefix;
    if (target.starts_with(bm)) {
        const std::string_view method = target.substr(bm.size());
        // The larger of the two limits wins, so an import limit set below the general one does not
        // shrink it: 8 MiB and 4 MiB give 8 MiB.
        if (method == "XSSKM_Import" || method == "XSSKM_Import_Check")
            return std::max(opts.bodyLimit, opts.importBodyLimit);
    }
    return opts.bodyLimit;
}

void route(Exchange &ex)
{
    const auto &req = ex.request();
    std::string_view target(req.target().data(), req.target().size());
    // With no question mark find() returns npos and substr() keeps the whole target.
    target = target.substr(0, target.find('?'));
    const auto verb = req.method();
    const unsigned version = ex.version();

    // Comes before the paths are compared, so a head that is refused reaches none of the routes.
    if (std::optional<Response> no = refuseHead(ex.parser(), version))
        return ex.refuse(std::move(*no));
    // Beast writes HTTP/1.1 as 11. That version requires a Host header; HTTP/1.0 does not, so such
    // a request passes.
    if (version >= 11 && req.find(bhttp::field::host) == req.end())
        return ex.refuse(makeResponse(version, bhttp::status::bad_request, text(QStringLiteral("请求缺少Host头"))));
    if (target == kt::protocol::kHealthPath) {
        if (verb != bhttp::verb::get && verb != bhttp::verb::head)
            return ex.refuse(methodNotAllowed(version, "GET"));
        // Answered on the spot without a worker or the database, so it shows that the process
        // responds and no more; readiness has its own path.
        return ex.refuse(makeResponse(version, bhttp::status::ok,
                                      verb == bhttp::verb::head ? QByteArray() : QByteArray("ok\n")));
    }
    if (target == kt::protocol::kMetricsPath) {
        if (verb != bhttp::verb::get && verb != bhttp::verb::head)
            return ex.refuse(methodNotAllowed(version, "GET"));
        return metrics(ex);
    }
    if (target == kt::protocol::kReadyPath) {
        if (verb != bhttp::verb::get && verb != bhttp::verb::head)
            return ex.refuse(methodNotAllowed(version, "GET"));
        return ready(ex);
    }
    if (target == kt::protocol::kLoginPath) {
        if (verb != bhttp::verb::post)
            return ex.refuse(methodNotAllowed(version, "POST"));
        // A declared length over 16384 bytes is refused at once. A chunked body declares none, so
        // the limit set on the exchange below has to cover it.
        const auto len = ex.parser().content_length();
        if (len && *len > kLoginBodyLimit)
            return ex.refuse(makeResponse(version, bhttp::status::payload_too_large,
                                          text(QStringLiteral("登录请求过大"))));
        if (!ex.holdToBodyLimit(kLoginBodyLimit))
            return ex.tooLarge();
        // Logins draw on a body budget of their own, so business bodies cannot use it up. The user
        // is not known yet, so none is named here.
        return ex.readBody(ex.server().loginBodies, {}, [&ex] { login(ex); });
    }
    if (target == kt::protocol::kLogoutPath) {
        if (verb != bhttp::verb::post)
            return ex.refuse(methodNotAllowed(version, "POST"));
        return logout(ex);
    }
    constexpr std::string_view bm = kt::protocol::kBusinessPrefix;
    if (target.substr(0, bm.size()) == bm) {
        if (verb != bhttp::verb::post)
            return ex.refuse(methodNotAllowed(version, "POST"));
        // A copy, because the lambdas below run after this function's local view is gone.
        std::string method(target.substr(bm.size()));
        if (!ex.holdToBodyLimit(bodyLimitFor(ex.server().opts, target)))
            return ex.tooLarge();
        // The session is settled before the body is read, so a caller without a valid one takes
        // nothing from the body budget. The body is then read under the caller's login.
        return withSession(ex, [&ex, method = std::move(method)](const SessionCache::Caller &who) {
            ex.readBody(ex.server().bodies, toStd(who.login), [&ex, method, who] { businessCall(ex, who, method); });
        });
    }
    ex.refuse(makeResponse(version, bhttp::status::not_found, text(QStringLiteral("没有这个地址"))));
}

}  // namespace kt::http
