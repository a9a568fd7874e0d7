#pragma once
// SessionCache: what one server process remembers of the sessions that
// live in the database (kt_session). A token is 32 random bytes (OpenSSL
// RAND_bytes) as 64 hex digits; only its SHA-256 is kept, here and in the
// database, so a memory dump or a copy of the database shows no usable
// token.
//
// An entry answers without asking the database for `staleness` after the
// database last confirmed it; after that the caller checks the session
// again (Engine::checkSession) and puts the answer back. So a logout, a
// password change or `user logout` on any server or from the command line
// ends the session here within that time. The idle and the absolute limit
// are enforced here as well as in the database.
//
// Table: one entry per session used recently, bounded by `maxEntries`
// (a full table first drops entries past their staleness, then refuses to
// remember more, which only costs database checks). Thread-safe, one mutex;
// O(1) per operation apart from that sweep.
//
// Not supported: pushing a logout to the other servers (they notice within
// the staleness).

#include <QHashFunctions>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kt::http {

class SessionCache {
public:
    using Clock = std::chrono::steady_clock;
    explicit SessionCache(std::chrono::milliseconds staleness, size_t maxEntries = 200000);

    // A new token; empty when the random source fails.
    static std::string newToken();
    // 64 lower-case hex digits: anything else is refused without a look-up.
    static bool wellFormed(std::string_view token);
    // The SHA-256 of the token in hex, as the database keeps it.
    static QString hashOf(std::string_view token);

    struct Caller {
        qint64 user = 0;
        QString login;
    };
    // The caller of a session that the database confirmed within the
    // staleness and that is within its limits; marks it used.
    std::optional<Caller> fresh(const QString &hash);
    // The database confirmed the session just now.
    void put(const QString &hash, qint64 user, const QString &login, qint64 expiresMs, int idleSeconds);
    void drop(const QString &hash);
    size_t size();
    std::chrono::milliseconds staleness() const { return m_staleness; }

private:
    struct Entry {
        qint64 user = 0;
        QString login;
        qint64 expiresMs = 0;
        int idleSeconds = 0;
        Clock::time_point checkedAt;
        Clock::time_point lastUsed;
    };
    void sweepLocked(Clock::time_point now);

    std::mutex m_mutex;
    std::unordered_map<QString, Entry> m_entries;
    std::chrono::milliseconds m_staleness;
    size_t m_maxEntries;
};

}  // namespace kt::http
