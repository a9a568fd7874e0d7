#pragma once
// What every connection of one running server shares: the options, the TLS
// context, the session cache, the login throttle, the two worker pools, the
// access log, the body budget and the connection registry. The connection
// side (HttpSession) and the routes (Routes) both reach it; it answers no
// request itself.
//
// Connection registry. Invariants: `counted` is the number of entries with
// regCounted, `perAddress` their count per address (no zero entries),
// `idle` lists exactly the counted entries with regIdle, the one idle
// longest first. A shed connection is uncounted at once, so the caps hold
// while it closes. A connection from a trusted proxy counts under its
// peer's address until its client is known, then under the client's
// (rekey). admit() and rekey() scan the idle list for a victim (O(idle) at
// a cap), every other operation is O(1), all under connMutex.

#include "server/http/ClientAddress.h"
#include "server/http/HttpServer.h"
#include "server/http/LoginThrottle.h"
#include "server/http/Metrics.h"
#include "server/http/SessionCache.h"
#include "server/http/SessionEvents.h"
#include "server/http/WorkerPool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kt::http {

// Failed logins of one account from one address that cost nothing before
// the pause begins.
constexpr int kFreeLoginFailures = 3;

// One line per request to standard error, whole lines even from several
// I/O threads.
class AccessLog {
public:
    explicit AccessLog(bool on) : m_on(on) {}
    bool on() const { return m_on; }
    void write(const std::string &line);

private:
    bool m_on;
    std::mutex m_mutex;
};

// A connection as the registry sees it.
class SessionBase {
public:
    virtual ~SessionBase() = default;
    // Closes the connection if it waits for a request with nothing of one read.
    virtual void stopIdle() = 0;
    // Closes the connection now (it was idle longest at a cap).
    virtual void shed() = 0;

    // The connection registry's fields, under Server::connMutex.
    std::string regAddress;
    bool regCounted = false;
    bool regIdle = false;
    std::list<SessionBase *>::iterator regIdleIt;
};

// Body bytes held for one request, given back when it goes.
class BodyHold {
public:
    BodyHold(std::atomic<std::uint64_t> &used, std::uint64_t bytes) : m_used(used), m_bytes(bytes) {}
    ~BodyHold() { m_used -= m_bytes; }
    BodyHold(const BodyHold &) = delete;
    BodyHold &operator=(const BodyHold &) = delete;

private:
    std::atomic<std::uint64_t> &m_used;
    std::uint64_t m_bytes;
};

class Server {
public:
    using Clock = std::chrono::steady_clock;
    explicit Server(const ServerOptions &o);

    const ServerOptions opts;
    boost::asio::io_context ioc;
    std::optional<boost::asio::ssl::context> tls;
    boost::asio::ip::tcp::acceptor acceptor;
    TrustedProxies trusted;
    TrustedProxies metricsFrom;  // the addresses /metrics answers
    Metrics metrics;
    SessionCache cache;
    SessionEvents events;
    LoginThrottle throttle;
    WorkerPool workers;
    WorkerPool logins;
    AccessLog log;
    std::atomic<bool> stopping{false};
    std::atomic<int> liveSessions{0};
    std::atomic<std::uint64_t> bodyBytes{0};
    std::atomic<qint64> lastPurgeMs{0};
    // The last readiness check (/ready): when, and its verdict.
    std::atomic<qint64> readyCheckedMs{0};
    std::atomic<bool> readyOk{true};
    int maxConnections = 1000;
    int maxPerAddress = 250;

    std::mutex connMutex;
    std::unordered_map<SessionBase *, std::weak_ptr<SessionBase>> sessions;
    std::unordered_map<std::string, int> perAddress;
    std::list<SessionBase *> idle;
    int counted = 0;

    // false when a cap is reached and no idle connection can make room;
    // otherwise the idle victims (if any) are shed. fromProxy: the peer is
    // a trusted proxy, whose connections meet the per-address cap only
    // when rekey() names their client.
    bool admit(SessionBase *raw, std::weak_ptr<SessionBase> weak, const std::string &address,
               bool fromProxy = false);
    // Counts the connection under its client's address from now on (a
    // proxy named it); false when that address is at its cap and no idle
    // connection of it can make room.
    bool rekey(SessionBase *raw, const std::string &address);
    void setIdle(SessionBase *s, bool nowIdle);
    void remove(SessionBase *raw);
    // Null when the body budget cannot hold `bytes` more.
    std::shared_ptr<BodyHold> reserveBody(std::uint64_t bytes);

    // The accept loop and the stop (HttpSession.cpp).
    void doAccept();
    void onAccept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);
    void beginStop();

private:
    void uncountLocked(SessionBase *s);
    bool pickIdleLocked(const std::string *sameAddress, std::vector<std::shared_ptr<SessionBase>> *victims);
    void waitForSessions(std::shared_ptr<boost::asio::steady_timer> timer, Clock::time_point deadline);
};

}  // namespace kt::http
