/*
 * Paces password checks per key: begin() admits a check or names a wait in seconds, and finish()
 * records its outcome. An admitted check must be ended once, by finish() or abandon(), or its key
 * stays in flight and cannot be swept. One mutex guards the table.
 */
#include "server/http/LoginThrottle.h"

#include <algorithm>

namespace kt::http {

LoginThrottle::LoginThrottle(std::chrono::milliseconds maxPause, int freeFailures, size_t maxEntries)
    : m_maxPause(maxPause), m_freeFailures(freeFailures), m_maxEntries(maxEntries)
{
}

// The caller holds m_mutex. Entries with a check in flight are kept, so the table can still exceed
// its limit when all are busy.
void LoginThrottle::sweepLocked(Clock::time_point now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.inFlight == 0 && now - it->second.lastFailure > m_forgetAfter)
            it = m_entries.erase(it);
        else
            ++it;
    }
    // Still full: drop idle entries until there is room; a flood of invented
    // logins must not grow the table without bound.
    for (auto it = m_entries.begin(); m_entries.size() >= m_maxEntries && it != m_entries.end();) {
        if (it->second.inFlight == 0)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

int LoginThrottle::begin(const std::string &key)
{
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= m_maxEntries)
            sweepLocked(now);
        it = m_entries.emplace(key, Entry{}).first;
    } else if (it->second.failures > 0 && now - it->second.lastFailure > m_forgetAfter) {
        it->second = Entry{};
    }
    Entry &e = it->second;
    // Without a history of failures, logins run side by side (many clients
    // of one user); after a few failures, one check at a time and paced.
    if (e.failures >= m_freeFailures) {
        // The running check's outcome is not known yet, so one second is suggested.
        if (e.inFlight > 0)
            return 1;
        if (now < e.nextAllowed) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(e.nextAllowed - now).count();
            // Rounded up so that the client does not return too early: 1200 ms gives 2 s.
            return int(std::max<long long>(1, (wait + 999) / 1000));
        }
    }
    ++e.inFlight;
    return 0;
}

// Ends a check that gave no verdict, leaving the failure count as it was.
void LoginThrottle::abandon(const std::string &key)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it != m_entries.end() && it->second.inFlight > 0)
        --it->second.inFlight;
}

// Only ever lowers the count; below the free failures the pause is lifted too.
void LoginThrottle::limitFailures(const std::string &key, int failures)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.failures <= failures)
        return;
    it->second.failures = std::max(0, failures);
    if (it->second.failures < m_freeFailures)
        it->second.nextAllowed = {};
}

void LoginThrottle::finish(const std::string &key, bool success)
{
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    Entry &e = it->second;
    if (e.inFlight > 0)
        --e.inFlight;
    if (success) {
        // Other checks of this key may still be running and need the entry for their own finish().
        if (e.inFlight == 0)
            m_entries.erase(it);
        else
            e.failures = 0;
        return;
    }
    e.failures = std::min(e.failures + 1, 1000000);
    e.lastFailure = now;
    // With 3 free failures, the third gives 0 and no pause, the fourth 500 ms, the fifth 1 s.
    const int over = e.failures - m_freeFailures;
    if (over > 0) {
        // 0.5 s, 1 s, 2 s, ... up to the ceiling.
        const int shift = std::min(over - 1, 20);
        const auto pause = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(500LL << shift), m_maxPause);
        e.nextAllowed = now + pause;
    }
}

}  // namespace kt::http
