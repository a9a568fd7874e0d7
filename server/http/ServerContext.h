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
#include <string_view>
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

// ByteBudget: bytes held in memory for requests or answers in progress,
// bounded in total and, per key (a user's login), to a share of it.
// Invariants: `used` is the sum of every live hold's bytes, `byKey` the
// same sum per key (no zero entries), neither above its bound. Every
// operation is O(1) under one mutex; memory is one entry per key holding
// bytes now.
class ByteBudget {
public:
    // perKey 0: no share, only the total bounds a key.
    ByteBudget(std::uint64_t total, std::uint64_t perKey) : m_total(total), m_perKey(perKey) {}
    // false (and nothing taken) when the total or the key's share cannot hold n more.
    // ceiling: below the total, how far this take may fill the budget.
    bool take(const std::string &key, std::uint64_t n, bool *byShare = nullptr, std::uint64_t ceiling = 0);
    void give(const std::string &key, std::uint64_t n);
    // Takes n whatever the bounds (what must be sent anyway).
    void charge(const std::string &key, std::uint64_t n);
    std::uint64_t used() const;
    std::uint64_t total() const { return m_total; }

private:
    const std::uint64_t m_total;
    const std::uint64_t m_perKey;
    mutable std::mutex m_mutex;
    std::uint64_t m_used = 0;
    std::unordered_map<std::string, std::uint64_t> m_byKey;
};

// The bytes one request's body (or one answer) holds in a budget, charged
// as they arrive and given back together when the hold goes.
class BodyHold {
public:
    BodyHold(ByteBudget &budget, std::string key) : m_budget(budget), m_key(std::move(key)) {}
    ~BodyHold() { m_budget.give(m_key, m_bytes); }
    BodyHold(const BodyHold &) = delete;
    BodyHold &operator=(const BodyHold &) = delete;
    // Charges the hold up to `total` bytes; false when the budget cannot.
    bool growTo(std::uint64_t total, bool *byShare = nullptr, std::uint64_t ceiling = 0)
    {
        if (total <= m_bytes)
            return true;
        if (!m_budget.take(m_key, total - m_bytes, byShare, ceiling))
            return false;
        m_bytes = total;
        return true;
    }
    // Charges up to `total` whatever the bounds.
    void forceTo(std::uint64_t total)
    {
        if (total <= m_bytes)
            return;
        m_budget.charge(m_key, total - m_bytes);
        m_bytes = total;
    }
    std::uint64_t bytes() const { return m_bytes; }

private:
    ByteBudget &m_budget;
    std::string m_key;
    std::uint64_t m_bytes = 0;
};

// Large answers a user is being sent at once, so that one user asking for
// the whole list again and again cannot fill the answer budget alone.
class AnswerSlots {
public:
    explicit AnswerSlots(int perUser) : m_perUser(perUser) {}
    // false when the user already has perUser slots.
    bool take(const std::string &user);
    void give(const std::string &user);
    // Whether take() would succeed now.
    bool available(const std::string &user);

private:
    const int m_perUser;
    std::mutex m_mutex;
    std::unordered_map<std::string, int> m_byUser;
};

// The requests (method and document) whose last answer was large: a user
// at the limit of large answers is refused those before the work, not
// after it. Keyed by the request, not the method alone, so that a small
// question to a method that can answer large (one account set's list
// while another's is big) still goes through. At most kMaxEntries
// requests are remembered; past that the table starts again (a forgotten
// request is only built before it is refused).
class LargeMethods {
public:
    static std::string key(const std::string &method, std::string_view document)
    {
        return method + '\0' + std::to_string(std::hash<std::string_view>{}(document));
    }
    bool isLarge(const std::string &request)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_large.find(request);
        return it != m_large.end() && it->second;
    }
    void answered(const std::string &request, bool large)
    {
        std::lock_guard lock(m_mutex);
        if (!large) {
            m_large.erase(request);
            return;
        }
        if (m_large.size() >= kMaxEntries)
            m_large.clear();
        m_large[request] = true;
    }

private:
    static constexpr size_t kMaxEntries = 4096;
    std::mutex m_mutex;
    std::unordered_map<std::string, bool> m_large;
};

// What an answer waiting to be sent holds: its bytes and, for a large one,
// its sender's slot. Given back when the answer is written or dropped.
struct AnswerHold {
    AnswerHold(ByteBudget &budget, std::string user) : bytes(budget, user), user(std::move(user)) {}
    ~AnswerHold()
    {
        if (slotTable)
            slotTable->give(user);
    }
    BodyHold bytes;
    std::string user;
    AnswerSlots *slotTable = nullptr;
};

// Answers of more than this many bytes count as large (AnswerSlots); large
// answers fill at most seven eighths of the answer budget and are refused
// beyond it. Small ones (a write's answer among them: a write that was made
// is never answered 503) are always sent, and counted.
constexpr std::uint64_t kLargeAnswer = 1024 * 1024;
inline std::uint64_t largeAnswerCeiling(std::uint64_t budget) { return budget / 8 * 7; }

// How long a transfer may go on: a body or an answer must move at least
// minRate bytes a second, with at most kRateWindow seconds of credit banked
// (so a burst that filled the kernel's buffers does not buy minutes), and
// never past its whole timeout.
constexpr int kRateWindowSeconds = 4;
class TransferPace {
public:
    using Clock = std::chrono::steady_clock;
    TransferPace(std::uint64_t minRate, int timeoutSeconds)
        : m_minRate(minRate), m_end(Clock::now() + std::chrono::seconds(timeoutSeconds)),
          m_credit(Clock::now() + std::chrono::seconds(kRateWindowSeconds))
    {
    }
    // n more bytes moved now.
    void moved(std::uint64_t n)
    {
        if (m_minRate == 0)
            return;
        const auto now = Clock::now();
        const auto earned = std::chrono::microseconds(n * 1000000 / m_minRate);
        m_credit = std::min(std::max(m_credit, now) + earned, now + std::chrono::seconds(kRateWindowSeconds));
    }
    // The deadline of the next read or write.
    Clock::time_point deadline() const { return m_minRate == 0 ? m_end : std::min(m_end, m_credit); }

private:
    std::uint64_t m_minRate;
    Clock::time_point m_end;
    Clock::time_point m_credit;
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
    // Bodies of logged-in users' calls (a share each), the bodies of
    // logins (no session yet, a small budget of their own), and answers
    // waiting to be sent.
    ByteBudget bodies;
    ByteBudget loginBodies;
    ByteBudget answers;
    AnswerSlots largeAnswers;
    LargeMethods largeMethods;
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
