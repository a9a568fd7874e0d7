#include "server/http/ServerContext.h"

#include <algorithm>
#include <cstdio>
#include <thread>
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
    : m_opts(o),
      m_ioc(std::max(1, o.ioThreads)),
      m_acceptor(m_ioc),
      m_metrics(kt::engine::Engine::methodNames()),
      m_cache(std::chrono::milliseconds(std::max(0, o.sessionCacheMs))),
      m_events(o.databaseUrl, m_cache),
      m_throttle(std::chrono::seconds(std::max(1, o.loginPauseMaxSeconds)), kFreeLoginFailures),
      m_workers(o.databaseUrl, o.threads, o.queueCapacity),
      m_logins(o.databaseUrl, o.loginThreads, o.loginQueueCapacity),
      m_log(o.accessLog),
      m_bodies(o.bodyBudget, o.bodyBudgetPerUser),
      m_loginBodies(o.loginBodyBudget, 0),
      m_answers(o.answerBudget, 0),
      m_largeAnswers(std::max(1, o.largeAnswersPerUser)),
      m_connections(maxConnections, maxPerAddress)
{
    for (const std::string &p : o.trustedProxies)
        m_trusted.add(p, nullptr);  // checked by runServer before
    for (const std::string &p : o.metricsFrom)
        m_metricsFrom.add(p, nullptr);
    if (o.metricsFrom.empty()) {
        m_metricsFrom.add("127.0.0.0/8", nullptr);
        m_metricsFrom.add("::1", nullptr);
    }
}

void Server::listen(const boost::asio::ip::tcp::endpoint &at, boost::beast::error_code &ec)
{
    m_acceptor.open(at.protocol(), ec);
    if (!ec)
        m_acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(at, ec);
    if (!ec)
        m_acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
}

bool Server::claimPurge(qint64 nowMs)
{
    return !(nowMs - m_lastPurgeMs.load() <= 60000 || nowMs - m_lastPurgeMs.exchange(nowMs) <= 60000);
}

std::optional<bool> Server::recentReadiness(qint64 nowMs) const
{
    if (nowMs - m_readyCheckedMs.load() < 1000)
        return m_readyOk.load();
    return std::nullopt;
}

bool Server::recordReadiness(bool ok, qint64 nowMs)
{
    const bool was = m_readyOk.exchange(ok);
    m_readyCheckedMs = nowMs;
    return was;
}

void Server::startBackground()
{
    m_events.start();
    m_workers.start();
    m_logins.start();
}

void Server::stopBackground()
{
    m_workers.stop();
    m_logins.stop();
    m_events.stop();
}

void Server::runIo(int threads)
{
    std::vector<std::thread> io;
    for (int i = 0; i < std::max(1, threads); ++i)
        io.emplace_back([this] { m_ioc.run(); });
    for (auto &t : io)
        t.join();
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
