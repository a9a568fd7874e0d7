/*
 * Keeps the shared accounts of a running server: which connections count against the caps, how
 * many bytes requests and answers hold, and how many large answers a user is being sent. A
 * connection enters through admit(), may change address through rekey(), moves on and off the idle
 * list with setIdle() and leaves through remove(). When a cap is reached, the longest idle
 * connection is uncounted under connMutex and shed after the lock is released. Budgets and slots
 * have their own mutexes, and what was taken must be given back under the same key.
 */
#include "server/http/ServerContext.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kt::http {

void AccessLog::write(const std::string &line)
{
    if (!m_on)
        return;
    std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Members are built in the order the class declares them, not in the order listed here: ioc must
// precede acceptor, and cache must precede events, which are handed them.
Server::Server(const ServerOptions &o)
    : opts(o),
      metrics(kt::engine::Engine::methodNames()),
      ioc(std::max(1, o.ioThreads)),
      acceptor(ioc),
      cache(std::chrono::milliseconds(std::max(0, o.sessionCacheMs))),
      events(o.databaseUrl, cache),
      throttle(std::chrono::seconds(std::max(1, o.loginPauseMaxSeconds)), kFreeLoginFailures),
      workers(o.databaseUrl, o.threads, o.queueCapacity),
      logins(o.databaseUrl, o.loginThreads, o.loginQueueCapacity),
      log(o.accessLog),
      bodies(o.bodyBudget, o.bodyBudgetPerUser),
      loginBodies(o.loginBodyBudget, 0),
      answers(o.answerBudget, 0),
      largeAnswers(std::max(1, o.largeAnswersPerUser))
{
    for (const std::string &p : o.trustedProxies)
        trusted.add(p, nullptr);  // checked by runServer before
    for (const std::string &p : o.metricsFrom)
        metricsFrom.add(p, nullptr);
    // With no addresses configured, metrics are limited to IPv4 and IPv6 loopback.
    if (o.metricsFrom.empty()) {
        metricsFrom.add("127.0.0.0/8", nullptr);
        metricsFrom.add("::1", nullptr);
    }
}

// The caller holds connMutex. uncountLocked() erases the entry the loop stands on, so the function
// must return right after it. An expired connection still frees its place but yields no victim to
// shed.
bool Server::pickIdleLocked(const std::string *sameAddress, std::vector<std::shared_ptr<SessionBase>> *victims)
{
    for (SessionBase *s : idle) {
        if (sameAddress && s->regAddress != *sameAddress)
            continue;
        auto strong = sessions[s].lock();
        uncountLocked(s);
        if (strong)
            victims->push_back(std::move(strong));
        return true;
    }
    return false;
}

bool Server::admit(SessionBase *raw, std::weak_ptr<SessionBase> weak, const std::string &address, bool fromProxy)
{
    std::vector<std::shared_ptr<SessionBase>> victims;
    {
        std::lock_guard lock(connMutex);
        // A proxy carries many clients: its connections are held to the
        // per-address cap under the address of the client they carry.
        auto found = perAddress.find(address);
        if (!fromProxy && found != perAddress.end() && found->second >= maxPerAddress
            && !pickIdleLocked(&address, &victims))
            return false;
        // A victim taken for the address cap has already lowered counted, so one victim can
        // satisfy both caps.
        if (counted >= maxConnections && !pickIdleLocked(nullptr, &victims))
            return false;
        sessions.emplace(raw, std::move(weak));
        raw->regAddress = address;
        raw->regCounted = true;
        ++counted;
        ++perAddress[address];
    }
    // Outside the lock, because connMutex is not recursive: a shed() that reached setIdle() or
    // remove() would deadlock.
    for (auto &v : victims)
        v->shed();
    return true;
}

bool Server::rekey(SessionBase *raw, const std::string &address)
{
    std::vector<std::shared_ptr<SessionBase>> victims;
    {
        std::lock_guard lock(connMutex);
        // A connection already shed stays uncounted; counting it again here would upset the
        // totals.
        if (!raw->regCounted || raw->regAddress == address)
            return true;
        auto found = perAddress.find(address);
        if (found != perAddress.end() && found->second >= maxPerAddress && !pickIdleLocked(&address, &victims))
            return false;
        auto old = perAddress.find(raw->regAddress);
        if (old != perAddress.end() && --old->second <= 0)
            perAddress.erase(old);
        raw->regAddress = address;
        ++perAddress[address];
    }
    for (auto &v : victims)
        v->shed();
    return true;
}

// Safe to repeat: a shed connection comes through here again in remove(), and regCounted stops a
// second decrement.
void Server::uncountLocked(SessionBase *s)
{
    if (s->regIdle) {
        idle.erase(s->regIdleIt);
        s->regIdle = false;
    }
    if (!s->regCounted)
        return;
    s->regCounted = false;
    --counted;
    auto it = perAddress.find(s->regAddress);
    if (it != perAddress.end() && --it->second <= 0)
        perAddress.erase(it);
}

void Server::setIdle(SessionBase *s, bool nowIdle)
{
    std::lock_guard lock(connMutex);
    if (!s->regCounted || s->regIdle == nowIdle)
        return;
    // Appending at the end keeps the longest idle connection first, where pickIdleLocked() starts.
    if (nowIdle)
        s->regIdleIt = idle.insert(idle.end(), s);
    else
        idle.erase(s->regIdleIt);
    s->regIdle = nowIdle;
}

void Server::remove(SessionBase *raw)
{
    std::lock_guard lock(connMutex);
    uncountLocked(raw);
    sessions.erase(raw);
}

bool ByteBudget::take(const std::string &key, std::uint64_t n, bool *byShare, std::uint64_t ceiling)
{
    std::lock_guard lock(m_mutex);
    if (byShare)
        *byShare = false;
    // With a total of 800 and a ceiling of 700, 650 used bytes leave room for 50 more but not 60.
    if (m_used + n > (ceiling > 0 ? std::min(ceiling, m_total) : m_total))
        return false;
    if (m_perKey > 0) {
        auto it = m_byKey.find(key);
        const std::uint64_t mine = it == m_byKey.end() ? 0 : it->second;
        if (mine + n > m_perKey) {
            if (byShare)
                *byShare = true;
            return false;
        }
        if (n > 0)
            m_byKey[key] = mine + n;
    }
    m_used += n;
    return true;
}

// n must not exceed what the key holds, since the counters are unsigned and would wrap; BodyHold
// returns exactly what it took.
void ByteBudget::give(const std::string &key, std::uint64_t n)
{
    if (n == 0)
        return;
    std::lock_guard lock(m_mutex);
    m_used -= n;
    if (m_perKey > 0) {
        auto it = m_byKey.find(key);
        if (it != m_byKey.end() && (it->second -= n) == 0)
            m_byKey.erase(it);
    }
}

void ByteBudget::charge(const std::string &key, std::uint64_t n)
{
    if (n == 0)
        return;
    std::lock_guard lock(m_mutex);
    // This may lift m_used above the total; take() then refuses further bytes until enough are
    // given back.
    m_used += n;
    if (m_perKey > 0)
        m_byKey[key] += n;
}

std::uint64_t ByteBudget::used() const
{
    std::lock_guard lock(m_mutex);
    return m_used;
}

bool AnswerSlots::take(const std::string &user)
{
    std::lock_guard lock(m_mutex);
    int &n = m_byUser[user];
    if (n >= m_perUser) {
        // The lookup above creates a missing entry, so a limit of zero would otherwise leave an
        // empty one behind.
        if (n == 0)
            m_byUser.erase(user);
        return false;
    }
    ++n;
    return true;
}

// Only a snapshot: another thread may take the last slot before the caller does, so the result of
// take() still decides.
bool AnswerSlots::available(const std::string &user)
{
    std::lock_guard lock(m_mutex);
    auto it = m_byUser.find(user);
    return it == m_byUser.end() || it->second < m_perUser;
}

void AnswerSlots::give(const std::string &user)
{
    std::lock_guard lock(m_mutex);
    auto it = m_byUser.find(user);
    if (it != m_byUser.end() && --it->second <= 0)
        m_byUser.erase(it);
}

}  // namespace kt::http
