#pragma once
// TokenStore: the server's session tokens. A login gets 32 random bytes
// (OpenSSL RAND_bytes) as 64 hex digits; the store keeps only the SHA-256 of
// each token, so a memory dump shows no usable token, and forgets a session
// after `idleSeconds` without a call. Thread-safe (one mutex; every
// operation is O(1) except the periodic sweep, which is linear in the number
// of sessions and runs at most once a minute).
//
// Not supported: sharing sessions between server instances, absolute
// lifetimes beyond the idle limit.

#include <QString>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kt::http {

class TokenStore {
public:
    explicit TokenStore(int idleSeconds, size_t maxSessions = 200000);
    // A new token for `login`; empty when the random source fails or the
    // store is full of live sessions.
    std::string create(const QString &login);
    // The login of a live session, refreshing its idle time.
    std::optional<QString> lookup(const std::string &token);
    void remove(const std::string &token);
    size_t size();
    int idleSeconds() const { return m_idleSeconds; }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        QString login;
        Clock::time_point lastUsed;
    };
    static std::string digest(const std::string &token);
    void sweepLocked(Clock::time_point now);

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_sessions;  // key: SHA-256 of the token (raw bytes)
    int m_idleSeconds;
    size_t m_maxSessions;
    Clock::time_point m_lastSweep;
};

}  // namespace kt::http
