#pragma once
// ConnectionRegistry: the open connections of one server, counted in total
// and per client address against the two caps, with the idle ones (waiting
// for or sending a request head) in the order they went idle, so that a new
// connection at a cap can take the place of the one idle longest. It
// answers admissions and sheds victims; it never reads or writes a socket.
//
// Invariants, kept by this class alone (every field is private and every
// operation takes m_mutex): `m_counted` is the number of entries with
// `counted`, `m_perAddress` their count per address (no zero entries),
// `m_idle` lists exactly the counted entries with `idle`, the one idle
// longest first, and each such entry's `idleAt` points at its place there.
// A shed connection is uncounted at once, so the caps hold while it closes;
// it stays registered until it is removed. A connection from a trusted
// proxy counts under its peer's address until its client is known, then
// under the client's (rekey).
//
// Costs: admit() and rekey() scan the idle list for a victim (O(idle) at a
// cap), every other operation is O(1) (one hash lookup); memory is one
// entry per open connection and one per address with connections.
//
// Not supported: caps changed while running, priorities between
// connections other than idle time.

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kt::http {

// A connection as the registry sees it.
class SessionBase {
public:
    virtual ~SessionBase() = default;
    // Closes the connection if it waits for a request with nothing of one read.
    virtual void stopIdle() = 0;
    // Closes the connection now (it was idle longest at a cap).
    virtual void shed() = 0;
};

class ConnectionRegistry {
public:
    ConnectionRegistry(int maxConnections, int maxPerAddress);
    ConnectionRegistry(const ConnectionRegistry &) = delete;
    ConnectionRegistry &operator=(const ConnectionRegistry &) = delete;

    // false when a cap is reached and no idle connection can make room;
    // otherwise the idle victims (if any) are shed. fromProxy: the peer is
    // a trusted proxy, whose connections meet the per-address cap only
    // when rekey() names their client.
    bool admit(SessionBase *raw, std::weak_ptr<SessionBase> weak, const std::string &address,
               bool fromProxy = false);
    // Counts the connection under its client's address from now on (a
    // proxy named it); false when that address is at its cap and no idle
    // connection of it can make room.
    bool rekey(SessionBase *raw, const std::string &address);
    void setIdle(SessionBase *s, bool nowIdle);
    // Forgets the connection (it is closing); any connection, admitted or not.
    void remove(SessionBase *raw);
    // Every registered connection still alive, for the stop.
    std::vector<std::shared_ptr<SessionBase>> live();

    int maxConnections() const { return m_maxConnections; }
    int maxPerAddress() const { return m_maxPerAddress; }

private:
    struct Entry {
        std::weak_ptr<SessionBase> session;
        std::string address;
        bool counted = false;
        bool idle = false;
        std::list<Entry *>::iterator idleAt;
    };

    void uncountLocked(Entry &e);
    bool pickIdleLocked(const std::string *sameAddress, std::vector<std::shared_ptr<SessionBase>> *victims);
    bool atAddressCapLocked(const std::string &address) const;

    const int m_maxConnections;
    const int m_maxPerAddress;
    std::mutex m_mutex;
    // Node-based: an entry stays where it is while others come and go, so
    // the idle list may point at it.
    std::unordered_map<SessionBase *, Entry> m_entries;
    std::unordered_map<std::string, int> m_perAddress;
    std::list<Entry *> m_idle;
    int m_counted = 0;
};

}  // namespace kt::http
