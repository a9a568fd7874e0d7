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
// On PostgreSQL the ends of sessions are announced (SessionEvents): an
// announced session or user goes at once, and the staleness is the bound
// only for an announcement that was missed.

#include "server/http/ServerClock.h"

#include <QHashFunctions>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kt::http {

class SessionCache {
public:
    using Clock = ServerClock::Steady;
    explicit SessionCache(std::chrono::milliseconds staleness, size_t maxEntries = 200000, ServerClock clock = {});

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
    // The database confirmed the session just now. `seen`: generation()
    // before the database was asked; when something was announced ended
    // since, the answer may predate it and is not kept.
    void put(const QString &hash, qint64 user, const QString &login, qint64 expiresMs, int idleSeconds,
             std::optional<std::uint64_t> seen = std::nullopt);
    void drop(const QString &hash);
    // Announced by another server or the command line: the session ended,
    // every session of the user ended (a scan of the table), or the
    // announcements may have been missed (everything goes). Each raises
    // the generation.
    void dropEnded(const QString &hash);
    void dropUser(qint64 user);
    void dropAll();
    std::uint64_t generation() const { return m_generation.load(); }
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
    std::atomic<std::uint64_t> m_generation{0};
    std::chrono::milliseconds m_staleness;
    size_t m_maxEntries;
    ServerClock m_clock;
};

}  // namespace kt::http
