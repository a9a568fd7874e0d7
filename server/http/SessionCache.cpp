/*
 * Holds checked sessions in memory, keyed by token hash, so that repeated requests need not each
 * reach the database. A miss in fresh() is meant to be followed by a database check whose answer
 * goes to put(), along with the generation read before that check. The drops for announced ends
 * raise the generation under the mutex that put() compares it under, so an answer older than such
 * an end is not stored. Staleness and idle time run on the steady clock, the absolute expiry on
 * wall-clock milliseconds.
 */
#include "server/http/SessionCache.h"

#include <QDateTime>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kt::http {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

SessionCache::SessionCache(std::chrono::milliseconds staleness, size_t maxEntries, ServerClock clock)
    : m_staleness(staleness), m_maxEntries(maxEntries > 0 ? maxEntries : 1), m_clock(std::move(clock))
{
}

std::string SessionCache::newToken()
{
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1)
        return {};
    std::string token;
    token.reserve(64);
    for (unsigned char c : raw) {
        token.push_back(kHex[c >> 4]);
        token.push_back(kHex[c & 15]);
    }
    // A plain memset of a buffer about to go out of scope could be optimised away; this call is
    // not.
    OPENSSL_cleanse(raw, sizeof raw);
    return token;
}

bool SessionCache::wellFormed(std::string_view token)
{
    if (token.size() != 64)
        return false;
    for (char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QString SessionCache::hashOf(std::string_view token)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(token.data(), token.size(), md, &len, EVP_sha256(), nullptr) != 1)
        return {};
    QString out;
    out.reserve(int(len) * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.append(QLatin1Char(kHex[md[i] >> 4]));
        out.append(QLatin1Char(kHex[md[i] & 15]));
    }
    return out;
}

std::optional<SessionCache::Caller> SessionCache::fresh(const QString &hash)
{
    const auto now = m_clock.steady();
    const qint64 wallMs = m_clock.wallMs();
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(hash);
    if (it == m_entries.end())
        return std::nullopt;
    Entry &e = it->second;
    // With an idle limit of 60 s, an entry unused for exactly 60 s still passes, while reaching
    // expiresMs exactly ends it.
    if (wallMs >= e.expiresMs || now - e.lastUsed > std::chrono::seconds(e.idleSeconds)) {
        m_entries.erase(it);
        return std::nullopt;
    }
    // A stale entry stays in the table, its idle time not refreshed, so that put() can renew it in
    // place.
    if (now - e.checkedAt > m_staleness)
        return std::nullopt;
    e.lastUsed = now;
    return Caller{e.user, e.login};
}

void SessionCache::put(const QString &hash, qint64 user, const QString &login, qint64 expiresMs, int idleSeconds,
                       std::optional<std::uint64_t> seen)
{
    const auto now = m_clock.steady();
    std::lock_guard lock(m_mutex);
    // The generation is shared by all sessions: if seen is 7 and any announced end has made it 8,
    // the answer is discarded, at the cost of another database check.
    if (seen && *seen != m_generation.load())
        return;
    auto it = m_entries.find(hash);
    if (it == m_entries.end()) {
        if (m_entries.size() >= m_maxEntries)
            sweepLocked(now);
        if (m_entries.size() >= m_maxEntries)
            return;
        it = m_entries.emplace(hash, Entry{}).first;
    }
    Entry &e = it->second;
    e.user = user;
    e.login = login;
    e.expiresMs = expiresMs;
    e.idleSeconds = idleSeconds > 0 ? idleSeconds : 1;
    e.checkedAt = now;
    e.lastUsed = now;
}

void SessionCache::drop(const QString &hash)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(hash);
}

void SessionCache::dropEnded(const QString &hash)
{
    std::lock_guard lock(m_mutex);
    // Raised even when the hash is not cached, because a check of that session may be under way
    // and its put() must be refused.
    ++m_generation;
    m_entries.erase(hash);
}

void SessionCache::dropUser(qint64 user)
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.user == user)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void SessionCache::dropAll()
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_entries.clear();
}

size_t SessionCache::size()
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void SessionCache::sweepLocked(Clock::time_point now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Judged by checkedAt, not lastUsed: past the staleness an entry cannot answer anyway. The
        // caller holds m_mutex.
        if (now - it->second.checkedAt > m_staleness)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

}  // namespace kt::http
