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

Server::Server(const ServerOptions &o, int maxConnections, int maxPerAddress)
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
      largeAnswers(std::max(1, o.largeAnswersPerUser)),
      connections(maxConnections, maxPerAddress)
{
    for (const std::string &p : o.trustedProxies)
        trusted.add(p, nullptr);  // checked by runServer before
    for (const std::string &p : o.metricsFrom)
        metricsFrom.add(p, nullptr);
    if (o.metricsFrom.empty()) {
        metricsFrom.add("127.0.0.0/8", nullptr);
        metricsFrom.add("::1", nullptr);
    }
}

bool ByteBudget::take(const std::string &key, std::uint64_t n, bool *byShare, std::uint64_t ceiling)
{
    std::lock_guard lock(m_mutex);
    if (byShare)
        *byShare = false;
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
        if (n == 0)
            m_byUser.erase(user);
        return false;
    }
    ++n;
    return true;
}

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
