#pragma once
// SessionEvents: on PostgreSQL, hears the ends of sessions that any server
// or the command line announces (NOTIFY on the channel kSessionChannel,
// sent by the engine in the ending transaction, so delivered at its
// commit) and drops them from this process's SessionCache at once:
// "t:<token hash>" one session (logout, a session pushed out by the cap),
// "u:<user id>" every session of a user (password change, `user logout`,
// removal).
//
// One thread with a libpq connection of its own, waiting on its socket.
// While that connection is down nothing is heard: on every (re)connection
// the whole cache goes, so that an end announced meanwhile cannot outlive
// the gap; between a loss and its detection the cache's staleness is the
// bound, as without announcements. Reconnects pause up to a second.
//
// Not supported: SQLite (there is nothing to listen on; the staleness
// bounds there), announcements of anything but session ends.

#include "server/http/SessionCache.h"

#include <QString>

#include <atomic>
#include <thread>

namespace kt::http {

class SessionEvents {
public:
    SessionEvents(QString databaseUrl, SessionCache &cache);
    ~SessionEvents();
    SessionEvents(const SessionEvents &) = delete;
    SessionEvents &operator=(const SessionEvents &) = delete;

    // Starts listening (PostgreSQL URLs only; otherwise does nothing).
    void start();
    void stop();
    // Announcements heard so far.
    std::uint64_t heard() const { return m_heard.load(); }

private:
    void run();

    QString m_url;
    SessionCache &m_cache;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_heard{0};
    std::thread m_thread;
};

}  // namespace kt::http
