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
// by `maxEntries`. When a new pair finds the table full, one linear sweep
// drops every idle entry (no check running) past `forgetAfter`, then, if
// still full, other idle entries in the hash table's order, not by age,
// until there is room. An entry with a check running is never dropped, so
// only those can hold the table above its bound. All other operations O(1)
// under one mutex.
//
// This table is one process's; the server keeps the same count in the
// database as well (Engine::recordLoginFailure), which paces a guesser
// across server processes. This one answers a paused pair without a
// worker and keeps checks of it from running side by side.
//
// A check is a Ticket: begin() hands one out, and the ticket gives its
// place back (no verdict) when it goes without finish(), so a check that
// never ran (queue full, job pushed out, pool stopped) cannot leave its
// pair blocked.

#include "server/http/ServerClock.h"

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kt::http {

class LoginThrottle {
public:
    using Clock = ServerClock::Steady;
    explicit LoginThrottle(std::chrono::milliseconds maxPause = std::chrono::seconds(10), int freeFailures = 3,
                           size_t maxEntries = 100000, ServerClock clock = {});
    LoginThrottle(const LoginThrottle &) = delete;
    LoginThrottle &operator=(const LoginThrottle &) = delete;

    // One check of one (login, address) pair. Move-only; the throttle must
    // outlive it. Not thread-safe itself: one owner at a time.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket &&other) noexcept;
        Ticket &operator=(Ticket &&other) noexcept;
        ~Ticket() { abandon(); }
        Ticket(const Ticket &) = delete;
        Ticket &operator=(const Ticket &) = delete;

        // The check may run now.
        bool admitted() const { return m_throttle != nullptr; }
        // Not admitted: the seconds (at least 1) the client has to wait.
        int waitSeconds() const { return m_wait; }
        // The verdict; the ticket is spent.
        void finish(bool success);
        // The check could not run (server busy, database down): no verdict.
        void abandon();
        // The shared count (in the database) holds fewer failures than this
        // table: they were forgiven elsewhere (a good login on another
        // server), so this table forgets them too.
        void limitFailures(int failures);

    private:
        friend class LoginThrottle;
        Ticket(LoginThrottle *throttle, std::string key, int wait)
            : m_throttle(throttle), m_key(std::move(key)), m_wait(wait)
        {
        }
        LoginThrottle *m_throttle = nullptr;  // null: refused or spent
        std::string m_key;
        int m_wait = 0;
    };

    Ticket begin(const std::string &key);

private:
    struct Entry {
        int failures = 0;
        int inFlight = 0;  // checks running now
        Clock::time_point nextAllowed{};
        Clock::time_point lastFailure{};
    };
    void sweepLocked(Clock::time_point now);
    void finish(const std::string &key, bool success);
    void abandon(const std::string &key);
    void limitFailures(const std::string &key, int failures);

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::chrono::milliseconds m_maxPause;
    int m_freeFailures;
    size_t m_maxEntries;
    std::chrono::minutes m_forgetAfter{15};
    ServerClock m_clock;
};

}  // namespace kt::http
