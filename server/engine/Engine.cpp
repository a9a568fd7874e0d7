/*
 * Runs the business methods against one SQLite file or PostgreSQL database over a single
 * connection. open() chooses the database by its URL and sets the connection up; migrate() then
 * creates or upgrades the tables the methods need. A call passes through callAs(), which finds the
 * method, parses its parameters and hands a body to inRead() or inWriteTransaction(). These may
 * run the body again after a lock conflict or a lost connection, and turn a thrown MethodError or
 * SqlFailure into a CallResult. Connection, statement cache and transaction flag belong to one
 * engine; engines on the same SQLite path share a write mutex.
 */
#include "server/engine/Engine.h"

#include "platform/core/Log.h"
#include "server/engine/EnginePrivate.h"
#include "server/engine/ParamDoc.h"
#include "server/engine/Passwords.h"
#include "server/engine/PgUrl.h"
#include "server/engine/Schema.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlRecord>
#include <QThread>
#include <QUrl>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <random>
#include <thread>

#include <unistd.h>

namespace kt::engine {

namespace {

// Gives each engine its own Qt connection name. Adding a connection under a name in use would
// replace the one another engine works with.
std::atomic<quint64> g_connectionCounter{0};

// Hands out one mutex per database path, shared by the engines of this process that opened it. The
// table holds only weak pointers, so the mutex goes away with its last engine, and an expired
// entry is replaced at the next request.
std::shared_ptr<std::mutex> writeLockFor(const QString &path)
{
    static std::mutex guard;
    static QHash<QString, std::weak_ptr<std::mutex>> locks;
    // Held over both the lookup and the insert. Otherwise two threads could each find no live
    // mutex, make their own, and no longer exclude each other.
    std::lock_guard<std::mutex> g(guard);
    std::shared_ptr<std::mutex> m = locks.value(path).lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        locks.insert(path, m);
    }
    return m;
}

// Counts the repeats after the first run, so a body that keeps meeting a lock conflict runs nine
// times in all before the caller gets an error.
constexpr int kMaxRetries = 8;

}  // namespace

// Takes the database's own message first, then the driver's, and Qt's combined text only when both
// are blank.
QString sqlErrorText(const QSqlError &e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    return t;
}

namespace {

// A file SQLite cannot use as a database: another kind of file (code 26,
// SQLITE_NOTADB) or a damaged one (11, SQLITE_CORRUPT). Empty for any other
// error.
QString unusableFileText(const QString &file, const QSqlError &e)
{
    // For example, 267 & 0xff is 11, a damaged file. An error without a numeric code gives 0 and
    // so falls through to the empty answer.
    const int code = e.nativeErrorCode().toInt() & 0xff;  // extended codes keep the primary one in the low byte
    if (code == 26)
        return QStringLiteral("文件%1不是数据库文件").arg(file);
    if (code == 11)
        return QStringLiteral("数据库文件%1已损坏（%2）").arg(file, sqlErrorText(e));
    return {};
}

}  // namespace

// ---------------------------------------------------------------- Private

void Engine::Private::finalizeNative()
{
    // SQLite does not fully close a connection that still has unfinalized statements, so this has
    // to run before db.close(), as it does in the destructor and in reconnect().
    for (void *st : std::as_const(nativeStatements))
        sqlite3_finalize(static_cast<sqlite3_stmt *>(st));
    nativeStatements.clear();
    // Their session ends with the connection; nothing to deallocate.
    pgStatements.clear();
    pgStatementsConn = nullptr;
}

// The order matters: whatever was prepared on the connection goes first, then the connection is
// closed, then this object's handle to it is dropped. Only after that may removeDatabase() be
// called, since Qt complains about a connection that is still referenced.
Engine::Private::~Private()
{
    abandonRowStream();
    finalizeNative();
    statements.clear();
    // open() can give up before it has added a connection, for instance on an empty path, and then
    // there is none to close.
    if (db.isValid())
        db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

// Keeps one prepared query per SQL text. Values should be bound rather than written into the text,
// or the cache grows with every new value. Running the same text again reuses the same query
// object and ends the rows of its earlier run, so finish reading those first.
QSqlQuery &Engine::Private::prepared(const QString &sql)
{
    auto it = statements.find(sql);
    if (it != statements.end())
        return *it;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A statement that cannot be prepared is not cached; the next call tries it again.
    if (!q.prepare(sql))
        throw SqlFailure{q.lastError(), sql};
    return *statements.insert(sql, q);
}

// Binds the values by position and leaves the query before its first row. The caller has to step
// it with next() and call finish() when done, because the query stays in the cache with its rows
// open.
QSqlQuery &Engine::Private::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery &q = prepared(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        // The error is copied before finish(), which can clear it on the query.
        SqlFailure f{q.lastError(), sql};
        q.finish();
        throw f;
    }
    return q;
}

// Answers an invalid QVariant when there is no row, but a valid null one when the row holds NULL.
// Existence tests rely on isValid(). An aggregate such as MAX gives a row even on an empty table,
// so there the value has to be tested for null or converted, null becoming 0.
QVariant Engine::Private::scalar(const QString &sql, const QVariantList &values)
{
    QSqlQuery &q = exec(sql, values);
    QVariant v;
    if (q.next())
        v = q.value(0);
    else
        throwIfFailed(q, sql);
    // An unfinished SELECT would keep its read open on SQLite, and with it an old view of the
    // data.
    q.finish();
    return v;
}

void Engine::Private::throwIfFailed(QSqlQuery &q, const QString &sql)
{
    // A step that fails (an unreadable page, a dropped connection) ends the
    // rows like the last row does; only the error tells them apart.
    if (q.lastError().type() != QSqlError::NoError) {
        SqlFailure f{q.lastError(), sql};
        q.finish();
        throw f;
    }
}

void Engine::Private::execDirect(const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw SqlFailure{q.lastError(), sql};
}

void Engine::Private::begin()
{
    // IMMEDIATE takes SQLite's write lock at once: two writers then queue
    // on the busy timeout instead of deadlocking on a lock upgrade.
    execDirect(pg ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    // Set only once BEGIN has worked, so that a rollback() after a failed BEGIN does nothing.
    inTransaction = true;
}

void Engine::Private::commit()
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("COMMIT"))) {
        // The third value marks the failure as one of COMMIT, which callers treat differently
        // because the outcome may be unknown. inTransaction stays true, so the rollback() that
        // follows still ends a transaction that a busy SQLite left open.
        SqlFailure f{q.lastError(), QStringLiteral("COMMIT"), true};
        throw f;
    }
    inTransaction = false;
}

void Engine::Private::rollback()
{
    if (!inTransaction)
        return;
    inTransaction = false;
    // Cached queries may still hold rows read inside the transaction, if an exception left their
    // loop early; they are reset before it ends.
    for (auto &q : statements)
        q.finish();
    QSqlQuery q(db);
    q.exec(QStringLiteral("ROLLBACK"));  // fails harmlessly when the server dropped it already
}

// Tells conflicts with other transactions, which a fresh run can get past, from real errors. On
// PostgreSQL these are a serialization failure (40001) and a deadlock (40P01).
bool Engine::Private::isRetryable(const SqlFailure &f) const
{
    const QString code = f.error.nativeErrorCode();
    if (pg)
        return code == QLatin1String("40001") || code == QLatin1String("40P01");
    // SQLITE_BUSY (5) and SQLITE_LOCKED (6), also as extended codes.
    bool ok = false;
    // For example, 517 (a busy snapshot) & 0xff is 5. The message text below is the fallback when
    // the driver gives no usable number.
    const int c = code.toInt(&ok) & 0xff;
    if (ok && (c == 5 || c == 6))
        return true;
    const QString t = f.error.databaseText();
    return t.contains(QLatin1String("database is locked")) || t.contains(QLatin1String("database table is locked"));
}

// On SQLite the message text decides, so that other constraint failures, such as a missing foreign
// key or a NOT NULL column, do not count as duplicates.
bool Engine::Private::isUniqueViolation(const SqlFailure &f) const
{
    if (pg)
        return f.error.nativeErrorCode() == QLatin1String("23505");
    const QString t = f.error.databaseText();
    return t.contains(QLatin1String("UNIQUE constraint failed")) ||
           t.contains(QLatin1String("PRIMARY KEY must be unique"));
}

bool Engine::Private::connectionLost()
{
    if (!pg)
        return !db.isOpen();
    if (!db.isOpen())
        return true;
    // Qt goes on calling a connection open after the server has dropped it, so only a round trip
    // tells. Call this after rollback(): inside a failed PostgreSQL transaction the probe would be
    // refused on a living connection too.
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT 1")))
        return false;
    return true;
}

// Reopens the same connection with the settings it already has. The cached statements belong to
// the old session and are dropped first, so a query reference obtained from exec() before this
// call must not be used after it.
bool Engine::Private::reconnect(QString *error)
{
    finalizeNative();
    statements.clear();
    inTransaction = false;
    db.close();
    if (!db.open()) {
        if (error)
            *error = sqlErrorText(db.lastError());
        return false;
    }
    return true;
}

CallResult Engine::Private::unavailable(const QString &detail) const
{
    // The driver's text names the host, port, user and database: it goes
    // to the log of whoever runs the engine, never to the caller.
    kt::log::error(QStringLiteral("cannot reach the database %1: %2").arg(urlForLog, detail));
    return {err::Unavailable, {}, QStringLiteral("无法连接数据库")};
}

CallResult Engine::Private::failureResult(const SqlFailure &f) const
{
    // Tested before isRetryable(): a COMMIT that failed as busy must be reported as unconfirmed,
    // not as something to simply send again.
    if (f.duringCommit)
        return {err::Failed, {},
                QStringLiteral("提交修改时数据库出错（%1），无法确认本次修改是否已保存，请刷新后核对")
                    .arg(sqlErrorText(f.error))};
    if (isRetryable(f))
        return {err::Failed, {}, QStringLiteral("数据库繁忙，请稍后重试")};
    return {err::Failed, {}, QStringLiteral("数据库操作失败：%1").arg(sqlErrorText(f.error))};
}

// Commits whatever fn returns, even a result with a negative code; to undo its writes fn has to
// throw MethodError or SqlFailure. fn can run several times, so anything it changes outside the
// database must be set anew on each run.
CallResult Engine::Private::inWriteTransaction(const std::function<CallResult()> &fn)
{
    bool reconnected = false;
    std::minstd_rand rng(std::random_device{}());
    std::unique_lock<std::mutex> fileLock;
    // Set only for SQLite. Writers in this process queue here instead of on SQLite's busy timeout,
    // and the lock is kept across the retries. The mutex is not recursive, so fn must not start
    // another write transaction.
    if (fileWriteLock)
        fileLock = std::unique_lock<std::mutex>(*fileWriteLock);
    for (int attempt = 0;; ++attempt) {
        try {
            begin();
            CallResult r = fn();
            commit();
            return r;
        } catch (const MethodError &e) {
            // A refusal by the method itself is final: its writes are undone and it is not tried
            // again.
            rollback();
            return {e.code, {}, e.text};
        } catch (const SqlFailure &f) {
            // Comes before the checks below, because connectionLost() needs a connection that is
            // not inside a failed transaction.
            rollback();
            if (f.duringCommit) {
                // A lost connection at COMMIT leaves the outcome unknown:
                // never re-run, never claim success.
                if (connectionLost())
                    reconnect(nullptr);
                return failureResult(f);
            }
            if (isRetryable(f) && attempt < kMaxRetries) {
                // The wait doubles up to the sixth try and is spread at random, so that colliding
                // writers do not meet again in step. Attempt 0 gives ms = 5 and a pause of 2 to 6
                // ms; from attempt 5 on, ms = 160 and the pause is 80 to 239 ms.
                const int ms = 5 * (1 << std::min(attempt, 5));
                std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2 + int(rng() % unsigned(ms))));
                continue;
            }
            // COMMIT had not been sent, so nothing of this run is stored and it can be repeated
            // without applying the change twice. One reconnect per call; a second loss is
            // reported.
            if (!reconnected && connectionLost()) {
                reconnected = true;
                QString why;
                if (!reconnect(&why))
                    return unavailable(why);
                continue;
            }
            return failureResult(f);
        }
    }
}

// Opens no transaction, so on its own each statement in fn sees the data as of its own start. As
// with writes, fn may be run again from the beginning.
CallResult Engine::Private::inRead(const std::function<CallResult()> &fn)
{
    for (int attempt = 0;; ++attempt) {
        try {
            return fn();
        } catch (const MethodError &e) {
            return {e.code, {}, e.text};
        } catch (const SqlFailure &f) {
            // No rollback() does this here, so the queries the failed run left open are reset
            // before the next one, or they would keep their reads going.
            for (auto &q : statements)
                q.finish();
            if (isRetryable(f) && attempt < kMaxRetries) {
                // Grows evenly from 5 ms to 40 ms, 180 ms over all eight repeats.
                std::this_thread::sleep_for(std::chrono::milliseconds(5 * (attempt + 1)));
                continue;
            }
            if (attempt == 0 && connectionLost()) {
                QString why;
                if (!reconnect(&why))
                    return unavailable(why);
                // The loop's increment makes this 9, so neither the retry test nor the attempt ==
                // 0 test can hold again and the next failure is returned.
                attempt = kMaxRetries;  // one re-run after a reconnect, no more
                continue;
            }
            return failureResult(f);
        }
    }
}

// Throws rather than returning a marker, so a method body never goes on with an unknown user, and
// a surrounding write transaction is rolled back.
UserId Engine::Private::userId(const QString &login)
{
    const QVariant v = scalar(QStringLiteral("SELECT l_id FROM kt_user WHERE vc_login = ?"), {login});
    if (!v.isValid())
        throw MethodError{err::NotLoggedIn, QStringLiteral("用户『%1』不存在，请重新登录").arg(quoteForMessage(login))};
    return v.toLongLong();
}

// Answers -1 when there is no rights row, as distinct from 0, a row without any right. An account
// set that does not exist gives -1 too; bookAndRights() tells those two cases apart.
int Engine::Private::bookRights(UserId user, qint64 ztbh)
{
    const QVariant v =
        scalar(QStringLiteral("SELECT l_rights FROM kt_book_right WHERE l_user = ? AND l_ztbh = ?"), {user, ztbh});
    return v.isValid() ? v.toInt() : -1;
}

bool Engine::Private::bookAndRights(UserId user, qint64 ztbh, int *rightsBits)
{
    // The outer join answers both questions in one query. An account set on which the user has no
    // rights row still gives a row, with NULL rights: the result is true and -1. An unknown one
    // gives no row: false and -1.
    QSqlQuery &q = exec(QStringLiteral("SELECT r.l_rights FROM kt_account_set a "
                                       "LEFT JOIN kt_book_right r ON r.l_ztbh = a.l_ztbh AND r.l_user = ? "
                                       "WHERE a.l_ztbh = ?"),
                        {user, ztbh});
    const bool found = q.next();
    if (!found)
        throwIfFailed(q, q.lastQuery());
    *rightsBits = found && !q.value(0).isNull() ? q.value(0).toInt() : -1;
    q.finish();
    return found;
}

bool Engine::Private::bookExists(qint64 ztbh)
{
    return scalar(QStringLiteral("SELECT 1 FROM kt_account_set WHERE l_ztbh = ?"), {ztbh}).isValid();
}

// Starts no transaction of its own. The caller has to be in one together with the change it
// records, so that both are stored or neither. An invalid before or after value is written as
// NULL, and a login without a user leaves l_user NULL.
void Engine::Private::audit(const QString &login, const QString &method, const QString &key, const QVariant &before,
                            const QVariant &after)
{
    // The user's id as well as the login: the history names the person
    // who made the change, even after the login is given to someone else.
    exec(QStringLiteral("INSERT INTO kt_audit (vc_login, l_user, d_time, vc_method, vc_key, vc_before, vc_after) "
                        "VALUES (?, (SELECT l_id FROM kt_user WHERE vc_login = ?), ?, ?, ?, ?, ?)"),
         {login, login, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), method, key,
          before.isValid() ? before : QVariant(QMetaType::fromType<QString>()),
          after.isValid() ? after : QVariant(QMetaType::fromType<QString>())});
}

// ---------------------------------------------------------------- Engine

bool makePrivateFolder(const QString &path)
{
    // Cleaning removes a trailing slash, so that cutting at the last one really yields the parent:
    // "/a/b/" becomes "/a/b", then "/a".
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // A folder that exists already is accepted as it is; its permissions are not changed.
    if (QFileInfo(clean).isDir())
        return true;
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    // Missing parents are made first, with the same owner-only mode. In "/a" the last slash is at
    // 0, which ends the recursion at the root.
    if (slash > 0 && !makePrivateFolder(clean.left(slash)))
        return false;
    const QByteArray native = QFile::encodeName(clean);
    // EEXIST counts as success because another process may have made the folder since the check
    // above.
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}


Engine::Engine(std::unique_ptr<Private> p) : d(std::move(p)) {}
Engine::~Engine() = default;

// Connects, but does not create or upgrade tables; that is left to migrate(). On failure it
// returns null with a message in error, and the half-built Private closes and removes its
// connection as it goes out of scope.
std::unique_ptr<Engine> Engine::open(const QString &databaseUrl, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    if (!sodiumReady()) {
        *error = QStringLiteral("无法初始化密码库");
        return nullptr;
    }
    auto p = std::make_unique<Private>();
    p->connectionName = QStringLiteral("ktengine-%1").arg(++g_connectionCounter);
    p->url = databaseUrl;
    if (databaseUrl.startsWith(QLatin1String("sqlite:"))) {
        QString path = databaseUrl.mid(7);
        if (path.startsWith(QLatin1String("//")))
            path = path.mid(2);  // sqlite:///abs/path
        if (path.isEmpty()) {
            *error = QStringLiteral("数据库地址缺少文件路径：%1").arg(databaseUrl);
            return nullptr;
        }
        const QFileInfo fi(path);
        if (!makePrivateFolder(fi.absolutePath())) {
            *error = QStringLiteral("无法创建数据库所在的文件夹：%1").arg(fi.absolutePath());
            return nullptr;
        }
        // Made here, for the owner alone, before SQLite would make it with
        // the umask's mode (usually world-readable): it holds the password
        // hashes and the audit trail.
        {
            const QByteArray native = QFile::encodeName(fi.absoluteFilePath());
            // O_EXCL makes this a no-op for a file that exists, whose mode stays as it is. A
            // failure is not reported here, as opening the database below will show it. SQLite
            // takes the empty file for a new database.
            const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
        p->urlForLog = QStringLiteral("sqlite:") + fi.absoluteFilePath();
        p->fileWriteLock = writeLockFor(fi.absoluteFilePath());
        p->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), p->connectionName);
        // A file this process may not write is read as it lies: "immutable"
        // needs neither the WAL's shared-memory file nor a lock beside it.
        p->readOnly = fi.exists() && fi.isFile() &&
                      (::access(QFile::encodeName(fi.absoluteFilePath()).constData(), W_OK) != 0 ||
                       ::access(QFile::encodeName(fi.absolutePath()).constData(), W_OK) != 0);
        if (p->readOnly) {
            // The immutable parameter can only be passed in a URI, which is why QSQLITE_OPEN_URI
            // is among the options below.
            QUrl file = QUrl::fromLocalFile(fi.absoluteFilePath());
            file.setQuery(QStringLiteral("immutable=1"));
            p->db.setDatabaseName(file.toString());
            p->db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=10000"));
        } else {
            p->db.setDatabaseName(fi.absoluteFilePath());
            // How long SQLite itself waits for a lock held by another connection before a
            // statement fails as busy and the retry loops take over.
            p->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        }
        if (!p->db.open()) {
            *error = QStringLiteral("无法打开数据库文件%1：%2").arg(fi.absoluteFilePath(), sqlErrorText(p->db.lastError()));
            return nullptr;
        }
        if (p->readOnly) {
            // SQLite reads nothing from the file when it opens it, so a wrong or damaged file
            // shows only at this first query.
            QSqlQuery q(p->db);
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
                *error = unusableFileText(fi.absoluteFilePath(), q.lastError());
                if (error->isEmpty())
                    *error = QStringLiteral("无法读取数据库文件%1：%2").arg(fi.absoluteFilePath(), sqlErrorText(q.lastError()));
                return nullptr;
            }
            return std::unique_ptr<Engine>(new Engine(std::move(p)));
        }
        try {
            QSqlQuery q(p->db);
            if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next() ||
                q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
                *error = unusableFileText(fi.absoluteFilePath(), q.lastError());
                if (error->isEmpty())
                    *error = QStringLiteral("数据库文件%1无法切换到WAL日志模式").arg(fi.absoluteFilePath());
                return nullptr;
            }
            q.finish();
            // The first read of the schema is where a damaged file shows;
            // say so here rather than as a failed migration.
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
                *error = unusableFileText(fi.absoluteFilePath(), q.lastError());
                if (error->isEmpty())
                    *error = QStringLiteral("无法读取数据库文件%1：%2").arg(fi.absoluteFilePath(), sqlErrorText(q.lastError()));
                return nullptr;
            }
            q.finish();
            // FULL: a write answered as done survives a power cut, not only
            // a crash of this process.
            p->execDirect(QStringLiteral("PRAGMA synchronous=FULL"));
            p->execDirect(QStringLiteral("PRAGMA foreign_keys=ON"));
        } catch (const SqlFailure &f) {
            *error = QStringLiteral("无法设置数据库%1：%2").arg(fi.absoluteFilePath(), sqlErrorText(f.error));
            return nullptr;
        }
    } else if (databaseUrl.startsWith(QLatin1String("postgresql://")) ||
               databaseUrl.startsWith(QLatin1String("postgres://"))) {
        PgAddress a;
        // On failure only the parser's loggable form or a bare placeholder goes into the message,
        // because the URL itself may contain the password.
        if (!parsePgUrl(databaseUrl, &a)) {
            *error = QStringLiteral("数据库地址无效：%1").arg(a.forLog.isEmpty() ? QStringLiteral("postgresql://…") : a.forLog);
            return nullptr;
        }
        p->pg = true;
        p->urlForLog = a.forLog;
        p->db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), p->connectionName);
        p->db.setUserName(a.user);
        p->db.setPassword(a.password);
        // Without a database name the user's name is used, which is also libpq's own default.
        p->db.setDatabaseName(a.database.isEmpty() ? a.user : a.database);
        // Several hosts go to libpq as lists (it tries them in turn, with
        // target_session_attrs choosing the primary); Qt's host and port
        // fields take one of each.
        QStringList options{QStringLiteral("host=") + a.hosts.join(QLatin1Char(',')),
                            QStringLiteral("port=") + a.ports.join(QLatin1Char(','))};
        // The URL's own options are added first, and the ten-second limit only when the URL sets
        // no connect timeout itself.
        options << a.options;
        if (!a.hasConnectTimeout)
            options << QStringLiteral("connect_timeout=10");
        options << QStringLiteral("application_name=ktengine");
        p->db.setConnectOptions(options.join(QLatin1Char(';')));
        if (!p->db.open()) {
            *error = QStringLiteral("无法连接数据库%1：%2").arg(p->urlForLog, sqlErrorText(p->db.lastError()));
            return nullptr;
        }
        try {
            // Only reduces the notices the server sends. The connection works without it, so a
            // failure is ignored.
            p->execDirect(QStringLiteral("SET client_min_messages = WARNING"));
        } catch (const SqlFailure &) {
        }
    } else {
        *error = QStringLiteral("不支持的数据库地址：%1（应为 sqlite:路径 或 postgresql://用户@主机:端口/库名）")
                     .arg(QUrl(databaseUrl).toString(QUrl::RemovePassword));
        return nullptr;
    }
    return std::unique_ptr<Engine>(new Engine(std::move(p)));
}

bool Engine::isPostgres() const { return d->pg; }
bool Engine::readOnly() const { return d->readOnly; }
QString Engine::databaseUrlForLog() const { return d->urlForLog; }

// Gives 0 both for a database without the migrations table and for any read error, so 0 does not
// prove that the database is new.
int Engine::schemaVersion() const
{
    try {
        const QVariant v = d->scalar(QStringLiteral("SELECT MAX(version) FROM kt_schema_migrations"));
        return v.isValid() ? v.toInt() : 0;
    } catch (const SqlFailure &) {
        return 0;
    }
}

// A schema newer than this program knows passes too; only an older one is refused. The loop runs
// at most twice, since only the first attempt can lead to a reconnect.
bool Engine::ready(QString *error)
{
    for (int attempt = 0;; ++attempt) {
        try {
            const QVariant v = d->scalar(QStringLiteral("SELECT MAX(version) FROM kt_schema_migrations"));
            const int have = v.isValid() ? v.toInt() : 0;
            if (have < latestSchemaVersion()) {
                if (error)
                    *error = QStringLiteral("数据库结构版本为 %1，本服务器需要 %2").arg(have).arg(latestSchemaVersion());
                return false;
            }
            return true;
        } catch (const SqlFailure &f) {
            // A connection that broke since the last call is opened again
            // once: readiness is whether the database can be reached now.
            if (attempt == 0 && d->connectionLost()) {
                QString why;
                if (d->reconnect(&why))
                    continue;
                if (error)
                    *error = why;
                return false;
            }
            if (error)
                *error = sqlErrorText(f.error);
            return false;
        }
    }
}

// Applies all pending migrations in one transaction, so a failure leaves the schema at its former
// version. A read-only file cannot be upgraded and passes only when its version matches exactly.
bool Engine::migrate(QString *error)
{
    if (d->readOnly) {
        if (schemaVersion() == latestSchemaVersion())
            return true;
        if (error)
            *error = QStringLiteral("数据库文件%1只能读取，而它需要先升级到本版本的结构；请用有写权限的账户打开一次")
                         .arg(d->urlForLog.mid(7));
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        try {
            d->begin();
            if (d->pg) {
                // Two servers starting together: the second waits here.
                d->execDirect(QStringLiteral("SELECT pg_advisory_xact_lock(7415001)"));
            }
            d->execDirect(QStringLiteral("CREATE TABLE IF NOT EXISTS kt_schema_migrations ("
                                         " version INTEGER NOT NULL PRIMARY KEY,"
                                         " applied VARCHAR(32) NOT NULL)"));
            int current = 0;
            {
                // Kept in its own block so that the query is closed before the migrations alter
                // tables; an open read could make SQLite refuse a schema change as locked.
                QSqlQuery q(d->db);
                if (!q.exec(QStringLiteral("SELECT MAX(version) FROM kt_schema_migrations")))
                    throw SqlFailure{q.lastError(), q.lastQuery()};
                if (q.next() && !q.value(0).isNull())
                    current = q.value(0).toInt();
            }
            // The migrations run in list order, and those up to the recorded version are passed
            // over: with current = 8, version 9 is the first to run.
            for (const Migration &m : migrations()) {
                if (m.version <= current)
                    continue;
                for (const QString &s : m.statements) {
                    // "{PG}" marks a statement of PostgreSQL alone.
                    if (s.startsWith(QLatin1String("{PG}"))) {
                        // On SQLite the statement is skipped, yet the migration is still recorded
                        // as applied, so version numbers mean the same on both databases.
                        if (d->pg)
                            d->execDirect(dialect(s.mid(4), true));
                        continue;
                    }
                    d->execDirect(dialect(s, d->pg));
                }
                // Recorded in the same transaction as the migration's statements, so a version is
                // never listed without its changes, nor applied twice.
                QSqlQuery q(d->db);
                q.prepare(QStringLiteral("INSERT INTO kt_schema_migrations (version, applied) VALUES (?, ?)"));
                q.addBindValue(m.version);
                q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
                if (!q.exec())
                    throw SqlFailure{q.lastError(), q.lastQuery()};
            }
            d->commit();
            // Queries prepared before the upgrade were made for the old tables; they are prepared
            // anew when next used.
            d->statements.clear();
            return true;
        } catch (const SqlFailure &f) {
            d->rollback();
            // A repeat reads the recorded version again and so passes over whatever is already
            // committed. The pauses grow from 20 ms to 160 ms.
            if (d->isRetryable(f) && attempt < kMaxRetries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
                continue;
            }
            if (attempt == 0 && !f.duringCommit && d->connectionLost() && d->reconnect(nullptr))
                continue;
            if (error) {
                // A damaged page behind a readable schema shows up here first:
                // it is the file, not the upgrade, that needs the user.
                *error = d->pg ? QString() : unusableFileText(d->db.databaseName(), f.error);
                if (error->isEmpty())
                    *error = QStringLiteral("数据库升级失败：%1（%2）").arg(sqlErrorText(f.error), f.statement.left(80));
            }
            return false;
        }
    }
}

// Any read error counts as empty, which covers a database whose tables migrate() has not made yet.
// Otherwise both account sets and users have to be absent.
bool Engine::isEmpty() const
{
    try {
        return !d->scalar(QStringLiteral("SELECT 1 FROM kt_account_set")).isValid() &&
               !d->scalar(QStringLiteral("SELECT 1 FROM kt_user")).isValid();
    } catch (const SqlFailure &) {
        return true;
    }
}

bool Engine::hasMethod(const QString &name)
{
    bool writes = false;
    return findMethod(name, &writes) != nullptr;
}

QStringList Engine::methodNames() { return allMethodNames(); }

// Passes 0 as the user id, meaning that the id is looked up from the login when the method runs.
CallResult Engine::call(const QString &login, const QString &method, QByteArrayView paramXml)
{
    return callAs(0, login, method, paramXml);
}

CallResult Engine::callAs(UserId knownUser, const QString &login, const QString &method, QByteArrayView paramXml)
{
    return callAs(knownUser, login, method, paramXml, QString(), nullptr);
}

// Compares ASCII ranges instead of asking QChar for letters, which would let in letters of other
// scripts.
bool Engine::validIdempotencyKey(const QString &key)
{
    if (key.isEmpty() || key.size() > 128)
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_'))
            return false;
    }
    return true;
}

// Despite its name, olderThanMs is a point in time in milliseconds since the epoch, not an age:
// keys created before it are deleted. Returns the number deleted, or -1 when the database failed.
int Engine::purgeIdempotencyKeys(qint64 olderThanMs)
{
    int purged = 0;
    const CallResult r = d->inWriteTransaction([&]() -> CallResult {
        QSqlQuery &q = d->exec(QStringLiteral("DELETE FROM kt_idempotency WHERE d_created < ?"), {olderThanMs});
        // Qt reports -1 when the number of rows is unknown; that must not look like the failure
        // value returned below.
        purged = std::max(0, q.numRowsAffected());
        return {0, {}, {}};
    });
    return r.ok() ? purged : -1;
}

// Unknown methods, malformed parameters and writes to a read-only file are refused before the
// database is asked anything. The idempotency key matters only for writing methods; for a reading
// one it is neither checked nor stored.
CallResult Engine::callAs(UserId knownUser, const QString &login, const QString &method, QByteArrayView paramXml,
                          const QString &idempotencyKey, bool *replayed)
{
    if (replayed)
        *replayed = false;
    d->drainRowStream();
    try {
        bool writes = false;
        const MethodFn fn = findMethod(method, &writes);
        if (!fn)
            return {err::UnknownMethod, {}, QStringLiteral("未知的业务方法『%1』").arg(quoteForMessage(printable(method)))};
        ParamDoc params;
        QString why;
        if (!params.parse(paramXml, &why))
            return {err::Malformed, {}, why};
        if (writes && d->readOnly)
            return {err::NoRight, {},
                    QStringLiteral("数据库文件%1以只读方式打开，不能新建、修改或删除").arg(d->urlForLog.mid(7))};
        // Catches a connection that an earlier failed reconnect left closed. One that broke
        // unnoticed is found by the retry loops when a statement fails.
        if (!d->db.isOpen()) {
            QString e;
            if (!d->reconnect(&e))
                return d->unavailable(e);
        }
        auto body = [&]() -> CallResult {
            // Looked up inside the body, so that it is covered by the retries and, for a write,
            // belongs to the same transaction. An id above 0 from the caller is used without a
            // lookup.
            const UserId user = knownUser > 0 ? knownUser : d->userId(login);
            return fn(*d, login, user, params);
        };
        if (!writes)
            return d->inRead(body);
        if (idempotencyKey.isEmpty())
            return d->inWriteTransaction(body);
        if (!validIdempotencyKey(idempotencyKey))
            return {err::BadParameter, {}, QStringLiteral("Idempotency-Key 只能由1到128个字母、数字、“-”或“_”组成")};
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(method.toUtf8());
        // The zero byte keeps method and parameters apart: without it, "ab" with "c" and "a" with
        // "bc" would hash alike. The parameters count byte for byte, so the same values written
        // differently are another request.
        h.addData(QByteArrayView("\0", 1));
        h.addData(paramXml);
        const QString request = QString::fromLatin1(h.result().toHex());
        auto keyed = [&]() -> CallResult {
            // Reset on each run, because an earlier run that was rolled back may have set it.
            if (replayed)
                *replayed = false;
            const UserId user = knownUser > 0 ? knownUser : d->userId(login);
            // The claim: a second request with this key (on any server)
            // waits here until the first one's transaction ends, then
            // finds its answer.
            QSqlQuery &claim = d->exec(QStringLiteral("INSERT INTO kt_idempotency (l_user, vc_key, vc_request, d_created) "
                                                      "VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                                       {user, idempotencyKey, request, QDateTime::currentMSecsSinceEpoch()});
            // No row inserted means that this user has already used the key. The user id is part
            // of the lookup, so two users can choose the same key without meeting.
            if (claim.numRowsAffected() == 0) {
                QSqlQuery &q = d->exec(QStringLiteral("SELECT vc_request, l_code, vc_answer FROM kt_idempotency "
                                                      "WHERE l_user = ? AND vc_key = ?"),
                                       {user, idempotencyKey});
                // The row that blocked the insert can be gone again by now, for instance purged in
                // between; the caller is asked to try again.
                if (!q.next())
                    throw MethodError{err::Failed, QStringLiteral("数据库繁忙，请稍后重试")};
                const QString storedRequest = q.value(0).toString();
                const QVariant code = q.value(1);
                const QString answer = q.value(2).toString();
                q.finish();
                if (storedRequest != request)
                    throw MethodError{err::BadParameter,
                                      QStringLiteral("Idempotency-Key 已用于另一个请求，不能用于本次请求")};
                if (replayed)
                    *replayed = true;
                const int c = code.toInt();
                // vc_answer holds the answer XML when the code is 0 or more and the error text
                // when it is negative, as written by the UPDATE below.
                if (c >= 0)
                    return {c, answer.toUtf8(), {}};
                return {c, {}, answer};
            }
            // A negative result that is returned is stored with the key and replayed later. A
            // thrown MethodError or SqlFailure rolls the claim back as well, so the same key can
            // be used again.
            CallResult r = fn(*d, login, user, params);
            d->exec(QStringLiteral("UPDATE kt_idempotency SET l_code = ?, vc_answer = ? WHERE l_user = ? AND vc_key = ?"),
                    {r.code, r.code >= 0 ? QString::fromUtf8(r.xml) : r.error, user, idempotencyKey});
            return r;
        };
        return d->inWriteTransaction(keyed);
    } catch (const MethodError &e) {
        return {e.code, {}, e.text};
    } catch (const SqlFailure &f) {
        return d->failureResult(f);
    } catch (const std::exception &e) {
        return {err::Failed, {}, QStringLiteral("服务器内部错误：%1").arg(QString::fromLocal8Bit(e.what()))};
    } catch (...) {
        return {err::Failed, {}, QStringLiteral("服务器内部错误")};
    }
}

// Runs the given text as it is, outside the cache and without retry. No row, NULL and a failure
// all give an empty string; only error tells a failure, and it is left untouched on success, so
// the caller should clear it first.
QString Engine::queryScalar(const QString &sql, QString *error)
{
    try {
        QSqlQuery q(d->db);
        if (!q.exec(sql))
            throw SqlFailure{q.lastError(), sql};
        return q.next() ? q.value(0).toString() : QString();
    } catch (const SqlFailure &f) {
        if (error)
            *error = sqlErrorText(f.error);
        return {};
    }
}

}  // namespace kt::engine
