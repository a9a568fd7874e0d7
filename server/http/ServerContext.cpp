#include "server/http/ServerContext.h"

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
      log(o.accessLog)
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
        if (counted >= maxConnections && !pickIdleLocked(nullptr, &victims))
            return false;
        sessions.emplace(raw, std::move(weak));
        raw->regAddress = address;
        raw->regCounted = true;
        ++counted;
        ++perAddress[address];
    }
    for (auto &v : victims)
        v->shed();
    return true;
}

bool Server::rekey(SessionBase *raw, const std::string &address)
{
    std::vector<std::shared_ptr<SessionBase>> victims;
    {
        std::lock_guard lock(connMutex);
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

std::shared_ptr<BodyHold> Server::reserveBody(std::uint64_t bytes)
{
    std::uint64_t cur = bodyBytes.load();
    do {
        if (cur + bytes > opts.bodyBudget)
            return nullptr;
    } while (!bodyBytes.compare_exchange_weak(cur, cur + bytes));
    return std::make_shared<BodyHold>(bodyBytes, bytes);
}

}  // namespace kt::http
