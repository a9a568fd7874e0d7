// Sessions of the HTTP front in the database (kt_session), shared by every
// server process on it. A row holds the SHA-256 of the token (hex), the
// user, the user's credential version at login, the last use, the absolute
// end and the idle limit; the token itself is never stored.
//
// Costs: a check is one primary-key lookup joined to kt_user; the last use
// is written only when the stored one lags by more than a quarter of the
// idle limit (at most a minute), so a busy session does not turn every
// call into a write.
//
// Failed logins too (kt_login_failure): one row per account and client
// address with recent failures, and one per account for all addresses
// ("*"), kept 15 minutes after the last; a login reads the two rows (one
// index range), and the account's known address (kt_login_address, one
// primary-key lookup) only while the account is paused; a failure writes
// both rows and one audit row, a good login its known address.

#include "server/engine/Engine.h"
#include "server/engine/EnginePrivate.h"
#include "server/engine/ParamDoc.h"

#include <QDateTime>

#include <algorithm>

namespace kt::engine {

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
// Addresses a login is remembered at, after its last use.
constexpr qint64 kKnownAddressMs = 90LL * 24 * 3600 * 1000;

bool adminOk(const CallResult &r, QString *error)
{
    if (r.ok())
        return true;
    if (error)
        *error = r.error;
    return false;
}

}  // namespace

bool Engine::createSession(const QString &tokenHash, qint64 user, qint64 credentialVersion, int idleSeconds,
                           int absoluteSeconds, QString *error, int maxPerUser, QStringList *ended)
{
    const qint64 now = nowMs();
    return adminOk(d->inWriteTransaction([&]() -> CallResult {
        if (ended)
            ended->clear();
        d->exec(QStringLiteral("INSERT INTO kt_session (vc_token_hash, l_user, l_cred_version, d_created, "
                               "d_last_used, d_expires, l_idle_seconds) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {tokenHash, user, credentialVersion, now, now, now + qint64(std::max(1, absoluteSeconds)) * 1000,
                 std::max(1, idleSeconds)});
        if (maxPerUser > 0) {
            // Every login trims, so a user has at most the cap and this
            // one before it: the read is short.
            QStringList older;
            QSqlQuery &q = d->exec(QStringLiteral("SELECT vc_token_hash FROM kt_session WHERE l_user = ? AND vc_token_hash <> ? "
                                                  "ORDER BY d_created DESC, vc_token_hash DESC"),
                                   {user, tokenHash});
            while (q.next())
                older << q.value(0).toString();
            q.finish();
            for (qsizetype i = maxPerUser - 1; i < older.size(); ++i) {
                d->exec(QStringLiteral("DELETE FROM kt_session WHERE vc_token_hash = ?"), {older[i]});
                d->announceSessionEnd(QStringLiteral("t:") + older[i]);
                if (ended)
                    *ended << older[i];
            }
        }
        return {0, {}, {}};
    }),
                   error);
}

SessionCheck Engine::checkSession(const QString &tokenHash)
{
    SessionCheck out;
    qint64 lastUsed = 0;
    bool stale = false;
    const qint64 now = nowMs();
    const CallResult r = d->inRead([&]() -> CallResult {
        const QString sql = QStringLiteral(
            "SELECT s.l_user, u.vc_login, s.l_cred_version, u.l_cred_version, s.d_last_used, s.d_expires, "
            "s.l_idle_seconds FROM kt_session s JOIN kt_user u ON u.l_id = s.l_user WHERE s.vc_token_hash = ?");
        QSqlQuery &q = d->exec(sql, {tokenHash});
        if (!q.next()) {
            Private::throwIfFailed(q, sql);
            q.finish();
            return {0, {}, {}};
        }
        out.user = q.value(0).toLongLong();
        out.login = q.value(1).toString();
        stale = q.value(2).toLongLong() != q.value(3).toLongLong();
        lastUsed = q.value(4).toLongLong();
        out.expiresMs = q.value(5).toLongLong();
        out.idleSeconds = q.value(6).toInt();
        q.finish();
        return {1, {}, {}};
    });
    if (!r.ok()) {
        out.status = SessionCheck::StorageError;
        out.error = r.error;
        return out;
    }
    if (r.code == 0)
        return out;  // no such session
    const qint64 idleMs = qint64(std::max(1, out.idleSeconds)) * 1000;
    if (stale || now >= out.expiresMs || now - lastUsed > idleMs) {
        QString ignored;
        endSession(tokenHash, &ignored);
        out.status = SessionCheck::Invalid;
        return out;
    }
    out.status = SessionCheck::Valid;
    if (now - lastUsed > std::min<qint64>(60000, idleMs / 4)) {
        // Best effort: a failed refresh costs the session some idle time at
        // worst, never the call.
        d->inWriteTransaction([&]() -> CallResult {
            d->exec(QStringLiteral("UPDATE kt_session SET d_last_used = ? WHERE vc_token_hash = ? AND d_last_used < ?"),
                    {now, tokenHash, now});
            return {0, {}, {}};
        });
    }
    return out;
}

bool Engine::endSession(const QString &tokenHash, QString *error)
{
    return adminOk(d->inWriteTransaction([&]() -> CallResult {
        QSqlQuery &q = d->exec(QStringLiteral("DELETE FROM kt_session WHERE vc_token_hash = ?"), {tokenHash});
        if (q.numRowsAffected() > 0)
            d->announceSessionEnd(QStringLiteral("t:") + tokenHash);
        return {0, {}, {}};
    }),
                   error);
}

int Engine::endUserSessions(const QString &login, QString *error)
{
    int ended = 0;
    const CallResult r = d->inWriteTransaction([&]() -> CallResult {
        const QVariant id = d->scalar(QStringLiteral("SELECT l_id FROM kt_user WHERE vc_login = ?"), {login});
        if (!id.isValid())
            throw MethodError{err::NotFound, QStringLiteral("用户『%1』不存在").arg(quoteForMessage(login))};
        QSqlQuery &q = d->exec(QStringLiteral("DELETE FROM kt_session WHERE l_user = ?"), {id});
        ended = std::max(0, q.numRowsAffected());
        // A login checked against the old state right now would still open
        // a session with the old version: raise it, so that one ends too.
        d->exec(QStringLiteral("UPDATE kt_user SET l_cred_version = l_cred_version + 1 WHERE l_id = ?"), {id});
        d->announceSessionEnd(QStringLiteral("u:") + id.toString());
        d->audit(QStringLiteral("(admin)"), QStringLiteral("user logout"), QStringLiteral("VC_LOGIN=") + login, {},
                 QString::number(ended));
        return {0, {}, {}};
    });
    if (!adminOk(r, error))
        return -1;
    return ended;
}

int Engine::purgeExpiredSessions()
{
    int purged = 0;
    const qint64 now = nowMs();
    const CallResult r = d->inWriteTransaction([&]() -> CallResult {
        QSqlQuery &q = d->exec(QStringLiteral("DELETE FROM kt_session WHERE d_expires <= ? "
                                              "OR d_last_used + CAST(l_idle_seconds AS BIGINT) * 1000 < ?"),
                               {now, now});
        purged = std::max(0, q.numRowsAffected());
        d->exec(QStringLiteral("DELETE FROM kt_login_failure WHERE d_last_failure < ?"),
                {now - kLoginFailureMemoryMs});
        d->exec(QStringLiteral("DELETE FROM kt_login_address WHERE d_last_login < ?"), {now - kKnownAddressMs});
        return {0, {}, {}};
    });
    return r.ok() ? purged : -1;
}

namespace {

// The account part of the key: case does not make another account. A NUL
// (which PostgreSQL refuses in a text) is counted as a '?'.
QString loginKey(const QString &login)
{
    return login.trimmed().toLower().left(128).replace(QChar(0), QLatin1Char('?'));
}
QString addressKey(const QString &address) { return address.left(64); }
// The row that counts an account's failures from every address (no client
// address is "*").
const QString kAnyAddress = QStringLiteral("*");

// One more failure on a kt_login_failure row; answers the pause it brings.
int countFailure(Engine::Private &d, const QString &who, const QString &where, qint64 now, int freeFailures,
                 qint64 maxPauseMs, qint64 *waitMs)
{
    // One statement takes the row (or makes it) and counts, so two
    // servers counting at once both count.
    d.exec(QStringLiteral("INSERT INTO kt_login_failure (vc_login, vc_address, l_failures, d_last_failure, "
                          "d_next_allowed) VALUES (?, ?, 1, ?, 0) "
                          "ON CONFLICT (vc_login, vc_address) DO UPDATE SET "
                          "l_failures = CASE WHEN kt_login_failure.d_last_failure < ? THEN 1 "
                          "ELSE kt_login_failure.l_failures + 1 END, "
                          "d_next_allowed = CASE WHEN kt_login_failure.d_last_failure < ? THEN 0 "
                          "ELSE kt_login_failure.d_next_allowed END, "
                          "d_last_failure = ?"),
           {who, where, now, now - Engine::kLoginFailureMemoryMs, now - Engine::kLoginFailureMemoryMs, now});
    const int failures =
        d.scalar(QStringLiteral("SELECT l_failures FROM kt_login_failure WHERE vc_login = ? AND vc_address = ?"),
                 {who, where})
            .toInt();
    *waitMs = 0;
    const int over = failures - freeFailures;
    if (over > 0) {
        // 0.5 s, 1 s, 2 s, ... up to the ceiling.
        const int shift = std::min(over - 1, 20);
        *waitMs = std::min<qint64>(500LL << shift, std::max<qint64>(500, maxPauseMs));
        d.exec(QStringLiteral("UPDATE kt_login_failure SET d_next_allowed = ? WHERE vc_login = ? AND vc_address = ?"),
               {now + *waitMs, who, where});
    }
    return failures;
}

}  // namespace

LoginPause Engine::loginPause(const QString &login, const QString &address)
{
    LoginPause out;
    const qint64 now = nowMs();
    const QString who = loginKey(login);
    const CallResult r = d->inRead([&]() -> CallResult {
        const QString sql = QStringLiteral("SELECT vc_address, l_failures, d_last_failure, d_next_allowed "
                                           "FROM kt_login_failure WHERE vc_login = ? AND vc_address IN (?, ?)");
        QSqlQuery &q = d->exec(sql, {who, addressKey(address), kAnyAddress});
        qint64 pairWait = 0, accountWait = 0;
        while (q.next()) {
            if (now - q.value(2).toLongLong() > kLoginFailureMemoryMs)
                continue;
            const qint64 wait = std::max<qint64>(0, q.value(3).toLongLong() - now);
            if (q.value(0).toString() == kAnyAddress) {
                out.accountFailures = q.value(1).toInt();
                accountWait = wait;
            } else {
                out.failures = q.value(1).toInt();
                pairWait = wait;
            }
        }
        Private::throwIfFailed(q, sql);
        q.finish();
        out.waitMs = pairWait;
        if (accountWait > 0) {
            out.knownAddress = d->scalar(QStringLiteral("SELECT 1 FROM kt_login_address WHERE vc_login = ? "
                                                        "AND vc_address = ? AND d_last_login >= ?"),
                                         {who, addressKey(address), now - kKnownAddressMs})
                                   .isValid();
            if (!out.knownAddress)
                out.waitMs = std::max(out.waitMs, accountWait);
        }
        return {0, {}, {}};
    });
    if (!r.ok()) {
        out.ok = false;
        out.error = r.error;
    }
    return out;
}

LoginPause Engine::recordLoginFailure(const QString &login, const QString &address, int freeFailures,
                                      qint64 maxPauseMs)
{
    LoginPause out;
    const qint64 now = nowMs();
    const QString who = loginKey(login), where = addressKey(address);
    const CallResult r = d->inWriteTransaction([&]() -> CallResult {
        out.failures = countFailure(*d, who, where, now, freeFailures, maxPauseMs, &out.waitMs);
        qint64 accountWait = 0;
        out.accountFailures = countFailure(*d, who, kAnyAddress, now, kFreeAccountFailures, maxPauseMs, &accountWait);
        // The name as given (not every guess is at an existing account),
        // shortened to the trail's column.
        d->audit(login.trimmed().left(64).replace(QChar(0), QLatin1Char('?')), QStringLiteral("login failed"),
                 QStringLiteral("VC_ADDRESS=") + where, {}, {});
        return {0, {}, {}};
    });
    if (!r.ok()) {
        out.ok = false;
        out.error = r.error;
    }
    return out;
}

bool Engine::recordLoginSuccess(const QString &login, const QString &address, QString *error)
{
    const QString who = loginKey(login), where = addressKey(address);
    const qint64 now = nowMs();
    return adminOk(d->inWriteTransaction([&]() -> CallResult {
        d->exec(QStringLiteral("DELETE FROM kt_login_failure WHERE vc_login = ? AND vc_address = ?"), {who, where});
        d->exec(QStringLiteral("INSERT INTO kt_login_address (vc_login, vc_address, d_last_login) VALUES (?, ?, ?) "
                               "ON CONFLICT (vc_login, vc_address) DO UPDATE SET d_last_login = excluded.d_last_login"),
                {who, where, now});
        return {0, {}, {}};
    }),
                   error);
}

bool Engine::clearLoginFailures(const QString &login, const QString &address, QString *error)
{
    return adminOk(d->inWriteTransaction([&]() -> CallResult {
        d->exec(QStringLiteral("DELETE FROM kt_login_failure WHERE vc_login = ? AND vc_address = ?"),
                {loginKey(login), addressKey(address)});
        return {0, {}, {}};
    }),
                   error);
}

}  // namespace kt::engine
