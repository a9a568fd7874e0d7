/*
 * Turns PostgreSQL notifications about ended sessions into removals from the SessionCache, on one
 * background thread. That thread connects, issues LISTEN, clears the cache and then polls its
 * socket; any connection failure leads back to a new connect. The cache is held by reference and
 * must outlive this object, whose destructor stops and joins the thread.
 */
#include "server/http/SessionEvents.h"

#include "server/engine/Protocol.h"
#include "server/http/HttpMessage.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace kt::http {

namespace {

// How long one wait on the socket lasts before the stop flag is looked at.
constexpr int kPollMs = 200;

}  // namespace

SessionEvents::SessionEvents(QString databaseUrl, SessionCache &cache) : m_url(std::move(databaseUrl)), m_cache(cache) {}

SessionEvents::~SessionEvents()
{
    stop();
}

void SessionEvents::start()
{
    if (!m_url.startsWith(QLatin1String("postgresql://")) && !m_url.startsWith(QLatin1String("postgres://")))
        return;
    m_thread = std::thread([this] { run(); });
}

void SessionEvents::stop()
{
    // The flag is not reset, so a start() after this would launch a thread that ends at once. The
    // join can take as long as a connection attempt in progress.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void SessionEvents::run()
{
    const QByteArray conninfo = m_url.toUtf8();
    bool complained = false;
    int pauseMs = 50;
    while (!m_stop) {
        PGconn *conn = PQconnectdb(conninfo.constData());
        bool listening = conn && PQstatus(conn) == CONNECTION_OK;
        if (listening) {
            // LISTEN has to be in force before the cache is cleared below; the other way round, an
            // end announced between the two would go unheard while its entry could already be
            // back.
            PGresult *r = PQexec(conn, (std::string("LISTEN ") + kt::protocol::kSessionChannel).c_str());
            listening = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        if (!listening) {
            if (!complained)
                serverLog(QStringLiteral("无法收听会话结束的通知（%1），其他服务器上的注销最迟在会话缓存时间后生效")
                              .arg(conn ? QString::fromLocal8Bit(PQerrorMessage(conn)).trimmed() : QString()));
            complained = true;
            // A failed connect still returns an object that must be freed; null means libpq could
            // not allocate one.
            if (conn)
                PQfinish(conn);
            // Sleeps in 50 ms slices so that stop() is noticed early; the pause grows 50, 100,
            // 200, 400, 800, then stays at 1000.
            for (int waited = 0; waited < pauseMs && !m_stop; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pauseMs = std::min(1000, pauseMs * 2);
            continue;
        }
        if (complained)
            serverLog(QStringLiteral("重新收听会话结束的通知"));
        complained = false;
        pauseMs = 50;
        // Whatever ended while nobody listened is not known here.
        m_cache.dropAll();
        while (!m_stop) {
            pollfd p{PQsocket(conn), POLLIN, 0};
            const int ready = ::poll(&p, 1, kPollMs);
            if (ready < 0 && errno != EINTR)
                break;
            // A timeout or an interrupting signal just returns to the check of m_stop.
            if (ready <= 0)
                continue;
            if (!PQconsumeInput(conn))
                break;
            while (PGnotify *n = PQnotifies(conn)) {
                // Copied before PQfreemem, which releases the payload together with the
                // notification.
                const QString payload = QString::fromUtf8(n->extra);
                PQfreemem(n);
                ++m_heard;
                if (payload.startsWith(QLatin1String("t:"))) {
                    m_cache.dropEnded(payload.mid(2));
                } else if (payload.startsWith(QLatin1String("u:"))) {
                    bool ok = false;
                    // "u:42" drops user 42; a number that does not parse clears everything, since
                    // dropping too much costs only database checks.
                    const qint64 user = payload.mid(2).toLongLong(&ok);
                    if (ok)
                        m_cache.dropUser(user);
                    else
                        m_cache.dropAll();
                } else {
                    m_cache.dropAll();
                }
            }
            if (PQstatus(conn) != CONNECTION_OK)
                break;
        }
        PQfinish(conn);
    }
}

}  // namespace kt::http
