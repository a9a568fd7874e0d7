#pragma once
// LoginThrottle: slows password guessing. Every check already costs one
// argon2id verification; on top of that, failed logins for one account from
// one client address space out the next check: the first few failures are
// free (and may run side by side), then the pause doubles from half a second
// up to a ceiling. From then on an attempt that comes before its time, or
// while another check for the same account and address runs, is refused at
// once without looking at the password, so parallel guessing gains nothing. Keying by address as well
// keeps a guesser from locking the real user out from elsewhere.
//
// Table: one entry per (login, address) with recent failures, forgotten
// after `forgetAfter` without a failure or on a successful login; bounded
// by `maxEntries` (oldest-swept first). All operations O(1) under one
// mutex, apart from a linear sweep when the table is full.
//
// This table is one process's; the server keeps the same count in the
// database as well (Engine::recordLoginFailure), which paces a guesser
// across server processes. This one answers a paused pair without a
// worker and keeps checks of it from running side by side.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kt::http {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginThrottle(std::chrono::milliseconds maxPause = std::chrono::seconds(10), int freeFailures = 3,
                           size_t maxEntries = 100000);

    // 0: the check may run now (the caller must call finish() or abandon()
    // later); otherwise the seconds (at least 1) the client has to wait.
    int begin(const std::string &key);
    void finish(const std::string &key, bool success);
    // The check could not run (server busy, database down): no verdict.
    void abandon(const std::string &key);
    // The shared count (in the database) holds fewer failures than this
    // table: they were forgiven elsewhere (a good login on another server),
    // so this table forgets them too.
    void limitFailures(const std::string &key, int failures);

private:
    struct Entry {
        int failures = 0;
        int inFlight = 0;  // checks running now
        Clock::time_point nextAllowed{};
        Clock::time_point lastFailure{};
    };
    void sweepLocked(Clock::time_point now);

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::chrono::milliseconds m_maxPause;
    int m_freeFailures;
    size_t m_maxEntries;
    std::chrono::minutes m_forgetAfter{15};
};

}  // namespace kt::http
