/*
 * Issues random tokens and resolves them back to logins through a map keyed by the token's digest.
 * create, lookup and remove all hash the token before they take the mutex, so the lock covers only
 * work on the map. Expired entries go in two ways: lookup erases the one it meets, and create
 * sweeps the whole map now and then.
 */
#include "server/http/TokenStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kt::http {

TokenStore::TokenStore(int idleSeconds, size_t maxSessions)
    : m_idleSeconds(idleSeconds > 0 ? idleSeconds : 1), m_maxSessions(maxSessions), m_lastSweep(Clock::now())
{
}

std::string TokenStore::digest(const std::string &token)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(token.data(), token.size(), md, &len, EVP_sha256(), nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char *>(md), len);
}

void TokenStore::sweepLocked(Clock::time_point now)
{
    m_lastSweep = now;
    const auto limit = std::chrono::seconds(m_idleSeconds);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (now - it->second.lastUsed > limit)
            it = m_sessions.erase(it);
        else
            ++it;
    }
}

std::string TokenStore::create(const QString &login)
{
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char c : raw) {
        // High nibble first: the byte 0xA7 becomes "a7", so 32 bytes give the 64 characters that
        // lookup demands.
        token.push_back(hex[c >> 4]);
        token.push_back(hex[c & 15]);
    }
    OPENSSL_cleanse(raw, sizeof raw);
    const std::string key = digest(token);
    if (key.empty())
        return {};
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    // A full store sweeps at once, without waiting for the minute to pass, so expired sessions
    // cannot keep a new login out.
    if (now - m_lastSweep > std::chrono::minutes(1) || m_sessions.size() >= m_maxSessions)
        sweepLocked(now);
    if (m_sessions.size() >= m_maxSessions)
        return {};
    m_sessions[key] = Entry{login, now};
    return token;
}

std::optional<QString> TokenStore::lookup(const std::string &token)
{
    if (token.size() != 64)
        return std::nullopt;
    // If hashing fails the key is empty and finds nothing, because create never stores an entry
    // under an empty key.
    const std::string key = digest(token);
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(key);
    if (it == m_sessions.end())
        return std::nullopt;
    if (now - it->second.lastUsed > std::chrono::seconds(m_idleSeconds)) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->second.lastUsed = now;
    return it->second.login;
}

void TokenStore::remove(const std::string &token)
{
    const std::string key = digest(token);
    std::lock_guard lock(m_mutex);
    m_sessions.erase(key);
}

size_t TokenStore::size()
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

}  // namespace kt::http
