/*
 * Keeps the count of open connections and decides who gives way when a cap is reached. A
 * connection enters through admit(), may move to another address with rekey(), switches in and out
 * of the idle list through setIdle() and leaves with remove(). Victims are chosen and uncounted
 * under the mutex but shed only after it is released, held alive by shared pointers meanwhile: the
 * mutex is not recursive, so a shed() that came back into the registry would otherwise deadlock.
 */
#include "server/http/ConnectionRegistry.h"

namespace kt::http {

ConnectionRegistry::ConnectionRegistry(int maxConnections, int maxPerAddress)
    : m_maxConnections(maxConnections), m_maxPerAddress(maxPerAddress)
{
}

bool ConnectionRegistry::atAddressCapLocked(const std::string &address) const
{
    auto found = m_perAddress.find(address);
    return found != m_perAddress.end() && found->second >= m_maxPerAddress;
}

bool ConnectionRegistry::pickIdleLocked(const std::string *sameAddress,
                                        std::vector<std::shared_ptr<SessionBase>> *victims)
{
    // The list runs from the longest idle on, so the first match is the victim. Uncounting erases
    // it from this very list, which is why the loop returns at once. A session that has already
    // expired still frees its place, with nothing to shed.
    for (Entry *e : m_idle) {
        if (sameAddress && e->address != *sameAddress)
            continue;
        auto strong = e->session.lock();
        uncountLocked(*e);
        if (strong)
            victims->push_back(std::move(strong));
        return true;
    }
    return false;
}

bool ConnectionRegistry::admit(SessionBase *raw, std::weak_ptr<SessionBase> weak, const std::string &address,
                               bool fromProxy)
{
    std::vector<std::shared_ptr<SessionBase>> victims;
    {
        std::lock_guard lock(m_mutex);
        // A proxy carries many clients: its connections are held to the
        // per-address cap under the address of the client they carry.
        if (!fromProxy && atAddressCapLocked(address) && !pickIdleLocked(&address, &victims))
            return false;
        // A victim taken for the address cap has already brought m_counted below the total cap, so
        // this test cannot then refuse and leave that victim unshed. raw must not be registered
        // yet, or one entry would be counted twice.
        if (m_counted >= m_maxConnections && !pickIdleLocked(nullptr, &victims))
            return false;
        Entry &e = m_entries[raw];
        e.session = std::move(weak);
        e.address = address;
        e.counted = true;
        ++m_counted;
        ++m_perAddress[address];
    }
    for (auto &v : victims)
        v->shed();
    return true;
}

bool ConnectionRegistry::rekey(SessionBase *raw, const std::string &address)
{
    std::vector<std::shared_ptr<SessionBase>> victims;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(raw);
        // A connection already shed is no longer counted and must not enter the counts again under
        // a new address.
        if (it == m_entries.end() || !it->second.counted || it->second.address == address)
            return true;
        Entry &e = it->second;
        if (atAddressCapLocked(address) && !pickIdleLocked(&address, &victims))
            return false;
        // A victim counts under `address`, so it is never this connection.
        auto old = m_perAddress.find(e.address);
        // The old count goes first, because e.address is its key and is overwritten next. The
        // total does not change.
        if (old != m_perAddress.end() && --old->second <= 0)
            m_perAddress.erase(old);
        e.address = address;
        ++m_perAddress[address];
    }
    for (auto &v : victims)
        v->shed();
    return true;
}

void ConnectionRegistry::uncountLocked(Entry &e)
{
    if (e.idle) {
        m_idle.erase(e.idleAt);
        e.idle = false;
    }
    if (!e.counted)
        return;
    e.counted = false;
    --m_counted;
    auto it = m_perAddress.find(e.address);
    if (it != m_perAddress.end() && --it->second <= 0)
        m_perAddress.erase(it);
}

void ConnectionRegistry::setIdle(SessionBase *s, bool nowIdle)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(s);
    if (it == m_entries.end())
        return;
    Entry &e = it->second;
    // Repeating the same state keeps the connection's place in the queue and avoids a second list
    // node. An uncounted one never returns to the list.
    if (!e.counted || e.idle == nowIdle)
        return;
    if (nowIdle)
        e.idleAt = m_idle.insert(m_idle.end(), &e);
    else
        m_idle.erase(e.idleAt);
    e.idle = nowIdle;
}

void ConnectionRegistry::remove(SessionBase *raw)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(raw);
    if (it == m_entries.end())
        return;
    // Must precede the erase: the idle list points into the entry.
    uncountLocked(it->second);
    m_entries.erase(it);
}

std::vector<std::shared_ptr<SessionBase>> ConnectionRegistry::live()
{
    std::vector<std::shared_ptr<SessionBase>> out;
    std::lock_guard lock(m_mutex);
    out.reserve(m_entries.size());
    for (auto &kv : m_entries)
        if (auto s = kv.second.session.lock())
            out.push_back(std::move(s));
    return out;
}

}  // namespace kt::http
