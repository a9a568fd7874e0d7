#include "server/engine/Engine.h"

#include "platform/core/Log.h"
#include "server/engine/EnginePrivate.h"
#include "server/engine/ParamDoc.h"
#include "server/engine/Passwords.h"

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

std::atomic<quint64> g_connectionCounter{0};

std::shared_ptr<std::mutex> writeLockFor(const QString &path)
{
    static std::mutex guard;
    static QHash<QString, std::weak_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> g(guard);
    std::shared_ptr<std::mutex> m = locks.value(path).lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        locks.insert(path, m);
    }
    return m;
}

constexpr int kMaxRetries = 8;

QString sqlErrorText(const QSqlError &e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    return t;
}

// A file SQLite cannot use as a database: another kind of file (code 26,
// SQLITE_NOTADB) or a damaged one (11, SQLITE_CORRUPT). Empty for any other
// error.
QString unusableFileText(const QString &file, const QSqlError &e)
{
    const int code = e.nativeErrorCode().toInt() & 0xff;  // extended codes keep the primary one in the low byte
    if (code == 26)
        return QStringLiteral("文件%1不是数据库文件").arg(file);
    if (code == 11)
        return QStringLiteral("数据库文件%1已损坏（%2）").arg(file, sqlErrorText(e));
    return {};
}

// ---- schema ----
// Migrations are numbered from 1 and never edited once released: a change
// of schema is a new entry. Each entry is a list of statements with the
// placeholders {ID} (an auto-numbered 64-bit primary key), {BIGINT} and
// {WITHOUT_ROWID} (SQLite keeps such a table clustered on its primary key,
// which saves one B-tree lookup per row of the list's join); a statement
// that starts with {PG} runs on PostgreSQL only.
struct Migration {
    int version;
    QStringList statements;
};

const QList<Migration> &migrations()
{
    static const QList<Migration> list = {
        {1,
         {
             // Account sets: kind 1 managed, 2 side-pocket.
             "CREATE TABLE kt_account_set ("
             " l_ztbh {BIGINT} NOT NULL PRIMARY KEY,"
             " vc_name VARCHAR(100) NOT NULL,"
             " l_kind INTEGER NOT NULL CHECK (l_kind IN (1, 2)))",
             // Distributor institutions; the code is also their id.
             "CREATE TABLE kt_institution ("
             " vc_jgid VARCHAR(32) NOT NULL PRIMARY KEY,"
             " vc_jgmc VARCHAR(100) NOT NULL,"
             " l_sclb INTEGER NOT NULL CHECK (l_sclb IN (0, 1, 2))){WITHOUT_ROWID}",
             // Distributor subjects: one per account set and institution.
             "CREATE TABLE kt_subject ("
             " l_ztbh {BIGINT} NOT NULL REFERENCES kt_account_set (l_ztbh),"
             " vc_jgid VARCHAR(32) NOT NULL REFERENCES kt_institution (vc_jgid),"
             " vc_code VARCHAR(32) NOT NULL,"
             " PRIMARY KEY (l_ztbh, vc_jgid)){WITHOUT_ROWID}",
             "CREATE TABLE kt_user ("
             " l_id {ID},"
             " vc_login VARCHAR(64) NOT NULL UNIQUE,"
             " vc_name VARCHAR(100) NOT NULL,"
             " vc_hash VARCHAR(255) NOT NULL)",
             // No row: the account set is invisible to the user.
             "CREATE TABLE kt_book_right ("
             " l_user {BIGINT} NOT NULL REFERENCES kt_user (l_id) ON DELETE CASCADE,"
             " l_ztbh {BIGINT} NOT NULL REFERENCES kt_account_set (l_ztbh) ON DELETE CASCADE,"
             " l_rights INTEGER NOT NULL,"
             " PRIMARY KEY (l_user, l_ztbh))",
             "CREATE TABLE kt_form_right ("
             " l_user {BIGINT} NOT NULL REFERENCES kt_user (l_id) ON DELETE CASCADE,"
             " vc_form VARCHAR(64) NOT NULL,"
             " l_rights INTEGER NOT NULL,"
             " PRIMARY KEY (l_user, vc_form))",
             // Every write, in the transaction of the write.
             "CREATE TABLE kt_audit ("
             " l_id {ID},"
             " vc_login VARCHAR(64) NOT NULL,"
             " d_time VARCHAR(32) NOT NULL,"
             " vc_method VARCHAR(64) NOT NULL,"
             " vc_key VARCHAR(200) NOT NULL,"
             " vc_before VARCHAR(200),"
             " vc_after VARCHAR(200))",
         }},
        {2,
         {
             "CREATE INDEX kt_subject_jgid ON kt_subject (vc_jgid)",
             "CREATE INDEX kt_audit_time ON kt_audit (d_time)",
             "CREATE INDEX kt_book_right_ztbh ON kt_book_right (l_ztbh)",
         }},
        {3,
         {
             // Raised by every password change: a session remembers the
             // version it was opened with and ends when it differs.
             "ALTER TABLE kt_user ADD COLUMN l_cred_version {BIGINT} NOT NULL DEFAULT 1",
             // Logins are unique without regard to (ASCII) case.
             "CREATE UNIQUE INDEX kt_user_login_nocase ON kt_user (LOWER(vc_login))",
             // Sessions of the HTTP front, shared by every server process on
             // the database. Times in ms since 1970 (UTC).
             "CREATE TABLE kt_session ("
             " vc_token_hash VARCHAR(64) NOT NULL PRIMARY KEY,"
             " l_user {BIGINT} NOT NULL REFERENCES kt_user (l_id) ON DELETE CASCADE,"
             " l_cred_version {BIGINT} NOT NULL,"
             " d_created {BIGINT} NOT NULL,"
             " d_last_used {BIGINT} NOT NULL,"
             " d_expires {BIGINT} NOT NULL,"
             " l_idle_seconds INTEGER NOT NULL)",
             "CREATE INDEX kt_session_user ON kt_session (l_user)",
             "CREATE INDEX kt_session_expires ON kt_session (d_expires)",
         }},
        {4,
         {
             // The subject an audit row is about, taken from its key
             // ("L_ZTBH=1001,VC_JGID=001") by the database itself, so that
             // every row, however it was written, can be found by subject
             // and by account set (a subject's history, the deleted ones).
             "ALTER TABLE kt_audit ADD COLUMN l_ztbh {BIGINT} GENERATED ALWAYS AS ("
             "CASE WHEN vc_key LIKE 'L_ZTBH=%,VC_JGID=%' "
             "THEN CAST(substr(vc_key, 8, {INSTR}(vc_key, ',') - 8) AS {BIGINT}) END) {GENERATED}",
             "ALTER TABLE kt_audit ADD COLUMN vc_jgid VARCHAR(32) GENERATED ALWAYS AS ("
             "CASE WHEN vc_key LIKE 'L_ZTBH=%,VC_JGID=%' "
             "THEN substr(vc_key, {INSTR}(vc_key, ',VC_JGID=') + 9) END) {GENERATED}",
             "CREATE INDEX kt_audit_subject ON kt_audit (l_ztbh, vc_jgid, l_id)",
             // The deletes alone, so that an account set's deleted subjects
             // cost their own number, not the length of its trail.
             "CREATE INDEX kt_audit_deleted ON kt_audit (l_ztbh, l_id) WHERE vc_after IS NULL",
             // Each user's layout of each list (column order, widths,
             // visibility, sort, frozen columns), as the client wrote it.
             "CREATE TABLE kt_user_view ("
             " l_user {BIGINT} NOT NULL REFERENCES kt_user (l_id) ON DELETE CASCADE,"
             " vc_view VARCHAR(64) NOT NULL,"
             " vc_layout TEXT NOT NULL,"
             " d_saved VARCHAR(32) NOT NULL,"
             " PRIMARY KEY (l_user, vc_view))",
         }},
        {5,
         {
             // Failed logins per account (lower case) and client address,
             // shared by every server process on the database, so that a
             // guesser gains nothing by spreading over them. Times in ms
             // since 1970 (UTC).
             "CREATE TABLE kt_login_failure ("
             " vc_login VARCHAR(128) NOT NULL,"
             " vc_address VARCHAR(64) NOT NULL,"
             " l_failures INTEGER NOT NULL,"
             " d_last_failure {BIGINT} NOT NULL,"
             " d_next_allowed {BIGINT} NOT NULL,"
             " PRIMARY KEY (vc_login, vc_address)){WITHOUT_ROWID}",
             "CREATE INDEX kt_login_failure_time ON kt_login_failure (d_last_failure)",
         }},
        {6,
         {
             // The change feed of an open list: an account set's audit rows
             // after a given id are one range of this index.
             "CREATE INDEX kt_audit_book ON kt_audit (l_ztbh, l_id)",
             // Audit ids in commit order (PostgreSQL): the identity draws its
             // number at insert time, so two writers could commit ids n+1
             // before n, and a reader of the feed that saw n+1 would never ask
             // for n. The trigger draws the id again under a lock held to the
             // end of the transaction: from its first audit row on, a writer
             // waits for the one before it to finish. SQLite has one writer
             // per file anyway.
             "{PG}CREATE OR REPLACE FUNCTION kt_audit_commit_order() RETURNS trigger LANGUAGE plpgsql AS $$ "
             "BEGIN PERFORM pg_advisory_xact_lock(7415002); "
             "NEW.l_id := nextval(pg_get_serial_sequence('kt_audit', 'l_id')); RETURN NEW; END $$",
             "{PG}CREATE OR REPLACE TRIGGER kt_audit_commit_order BEFORE INSERT ON kt_audit "
             "FOR EACH ROW EXECUTE FUNCTION kt_audit_commit_order()",
         }},
        {7,
         {
             // The addresses each account (lower case) logged in from, so
             // that a pause of the account after failures from anywhere
             // does not keep its user out at a place used before. Times in
             // ms since 1970 (UTC).
             "CREATE TABLE kt_login_address ("
             " vc_login VARCHAR(128) NOT NULL,"
             " vc_address VARCHAR(64) NOT NULL,"
             " d_last_login {BIGINT} NOT NULL,"
             " PRIMARY KEY (vc_login, vc_address)){WITHOUT_ROWID}",
             "CREATE INDEX kt_login_address_time ON kt_login_address (d_last_login)",
         }},
        {8,
         {
             // Who made a change, as the user it was then: a login removed
             // and given to someone else is another id. Rows from before
             // are taken to be by the user who holds the login now.
             "ALTER TABLE kt_audit ADD COLUMN l_user {BIGINT}",
             "UPDATE kt_audit SET l_user = (SELECT u.l_id FROM kt_user u WHERE u.vc_login = kt_audit.vc_login)",
             // An account set's trail begins after the audit rows that
             // were there when it was made, so a number removed and used
             // again starts with no history. 0: all (sets made before).
             "ALTER TABLE kt_account_set ADD COLUMN l_since_audit {BIGINT} NOT NULL DEFAULT 0",
         }},
        {9,
         {
             // The answers of writes sent with an Idempotency-Key, per user
             // and key, written in the write's own transaction, so that a
             // retry on any server gets the answer instead of a second
             // write. A row is claimed (l_code NULL) before the write runs:
             // a second request with the key waits on it. vc_request: the
             // SHA-256 of method and document. Purged by d_created.
             "CREATE TABLE kt_idempotency ("
             " l_user {BIGINT} NOT NULL,"
             " vc_key VARCHAR(128) NOT NULL,"
             " vc_request VARCHAR(64) NOT NULL,"
             " l_code INTEGER,"
             " vc_answer TEXT,"
             " d_created {BIGINT} NOT NULL,"
             " PRIMARY KEY (l_user, vc_key)){WITHOUT_ROWID}",
             "CREATE INDEX kt_idempotency_time ON kt_idempotency (d_created)",
         }},
        {10,
         {
             // The commit-order trigger of migration 6 made every writer that
             // audits wait for the one before it up to its commit, which
             // serialised the commits of the whole farm. It gives way to the
             // open-id notice below, with which writers never wait for one
             // another.
             "{PG}DROP TRIGGER IF EXISTS kt_audit_commit_order ON kt_audit",
             "{PG}DROP FUNCTION IF EXISTS kt_audit_commit_order()",
             // Audit ids that are still to come (PostgreSQL): the identity
             // draws a number at insert time and two writers may commit n+1
             // before n, so a reader of the feed that saw n+1 must know that
             // n is still open. Each audit row draws its id again; the first
             // of a transaction shows it, until the transaction ends, as a
             // shared advisory lock (classid 7415004 + id / 2^31, objid id
             // mod 2^31) that every session sees in pg_locks, and notes in
             // the transaction's setting kt.audit_shown that it did (one
             // lock per transaction, however many rows it audits). Drawing
             // and showing happen under the shared lock 7415003, which a
             // reader takes exclusively for the moment it reads the open
             // ids, so no id is drawn but not yet shown then. Writers never
             // wait for one another; a reader waits for draws in progress
             // only. SQLite has one writer per file.
             "{PG}CREATE OR REPLACE FUNCTION kt_audit_show_id() RETURNS trigger LANGUAGE plpgsql AS $$ "
             "BEGIN PERFORM pg_advisory_lock_shared(7415003); "
             "BEGIN NEW.l_id := nextval(pg_get_serial_sequence('kt_audit', 'l_id')); "
             "IF coalesce(current_setting('kt.audit_shown', true), '') = '' THEN "
             "PERFORM pg_advisory_xact_lock_shared(7415004 + (NEW.l_id >> 31)::int, (NEW.l_id & 2147483647)::int); "
             "PERFORM set_config('kt.audit_shown', NEW.l_id::text, true); END IF; "
             "EXCEPTION WHEN OTHERS OR query_canceled THEN PERFORM pg_advisory_unlock_shared(7415003); RAISE; END; "
             "PERFORM pg_advisory_unlock_shared(7415003); RETURN NEW; END $$",
             "{PG}CREATE OR REPLACE TRIGGER kt_audit_show_id BEFORE INSERT ON kt_audit "
             "FOR EACH ROW EXECUTE FUNCTION kt_audit_show_id()",
             // The reader's side, in one call: every audit id up to the
             // answer is final (committed, or never to be).
             "{PG}CREATE OR REPLACE FUNCTION kt_audit_settled() RETURNS bigint LANGUAGE plpgsql AS $$ "
             "DECLARE drawn bigint; open bigint; "
             "BEGIN PERFORM pg_advisory_lock(7415003); "
             "BEGIN drawn := pg_sequence_last_value(pg_get_serial_sequence('kt_audit', 'l_id')::regclass); "
             "SELECT MIN(((l.classid::bigint - 7415004) << 31) + l.objid::bigint) INTO open FROM pg_locks l "
             "WHERE l.locktype = 'advisory' AND l.objsubid = 2 "
             "AND l.classid::bigint BETWEEN 7415004 AND 7415004 + 1048575 "
             "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()); "
             "EXCEPTION WHEN OTHERS OR query_canceled THEN PERFORM pg_advisory_unlock(7415003); RAISE; END; "
             "PERFORM pg_advisory_unlock(7415003); "
             "IF open IS NOT NULL THEN RETURN open - 1; END IF; RETURN coalesce(drawn, 0); END $$",
         }},
    };
    return list;
}

// A PostgreSQL URL, libpq's form: postgresql://[user[:password]@]host[:port]
// [,host[:port]...][/database][?name=value&...]. Hosts may be [IPv6]
// literals. Of the query, the settings libpq reads for choosing and
// reaching a server pass through; others are refused, as a misspelt one
// would otherwise change nothing without a word.
struct PgAddress {
    QString user, password, database, forLog;
    QStringList hosts, ports, options;
    bool hasConnectTimeout = false;
};

bool parsePgUrl(const QString &url, PgAddress *out)
{
    static const QStringList kPassed = {QStringLiteral("target_session_attrs"), QStringLiteral("connect_timeout"),
                                        QStringLiteral("sslmode"),              QStringLiteral("sslrootcert"),
                                        QStringLiteral("load_balance_hosts"),   QStringLiteral("keepalives_idle")};
    QString rest = url.mid(url.indexOf(QLatin1String("://")) + 3);
    QString query;
    if (const int q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    if (const int slash = rest.indexOf(QLatin1Char('/')); slash >= 0) {
        out->database = QUrl::fromPercentEncoding(rest.mid(slash + 1).toUtf8());
        rest = rest.left(slash);
    }
    QString hostPart = rest;
    QString userForLog;
    if (const int at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QString info = rest.left(at);
        hostPart = rest.mid(at + 1);
        const int colon = info.indexOf(QLatin1Char(':'));
        out->user = QUrl::fromPercentEncoding((colon >= 0 ? info.left(colon) : info).toUtf8());
        if (colon >= 0)
            out->password = QUrl::fromPercentEncoding(info.mid(colon + 1).toUtf8());
        userForLog = (colon >= 0 ? info.left(colon) : info) + QLatin1Char('@');
    }
    out->forLog = QStringLiteral("postgresql://") + userForLog + hostPart + QLatin1Char('/') + out->database;
    for (const QString &h : hostPart.split(QLatin1Char(','))) {
        QString host = h, port = QStringLiteral("5432");
        if (host.startsWith(QLatin1Char('['))) {
            const int close = host.indexOf(QLatin1Char(']'));
            if (close < 0)
                return false;
            if (host.mid(close + 1).startsWith(QLatin1Char(':')))
                port = host.mid(close + 2);
            host = host.mid(1, close - 1);
        } else if (const int colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0) {
            port = host.mid(colon + 1);
            host = host.left(colon);
        }
        bool ok = false;
        const int n = port.toInt(&ok);
        if (host.isEmpty() || !ok || n <= 0 || n > 65535)
            return false;
        for (const QChar c : host)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char(':')
                  || c == QLatin1Char('_')))
                return false;
        out->hosts << host;
        out->ports << QString::number(n);
    }
    if (!query.isEmpty()) {
        out->forLog += QLatin1Char('?') + query;
        for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const int eq = pair.indexOf(QLatin1Char('='));
            const QString name = pair.left(eq);
            const QString value = QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
            if (eq <= 0 || !kPassed.contains(name) || value.isEmpty())
                return false;
            for (const QChar c : value)
                if (c.isSpace() || c == QLatin1Char(';') || c == QLatin1Char('\'') || c == QLatin1Char('\\'))
                    return false;
            out->options << name + QLatin1Char('=') + value;
            if (name == QLatin1String("connect_timeout"))
                out->hasConnectTimeout = true;
        }
    }
    return !out->hosts.isEmpty();
}

QString dialect(QString sql, bool pg)
{
    sql.replace(QLatin1String("{ID}"), pg ? QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                          : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
    sql.replace(QLatin1String("{BIGINT}"), pg ? QLatin1String("BIGINT") : QLatin1String("INTEGER"));
    sql.replace(QLatin1String("{WITHOUT_ROWID}"), pg ? QLatin1String("") : QLatin1String(" WITHOUT ROWID"));
    sql.replace(QLatin1String("{INSTR}"), pg ? QLatin1String("strpos") : QLatin1String("instr"));
    // SQLite adds only computed-on-read generated columns to a table.
    sql.replace(QLatin1String("{GENERATED}"), pg ? QLatin1String("STORED") : QLatin1String("VIRTUAL"));
    return sql;
}

}  // namespace

// ---------------------------------------------------------------- Private

void Engine::Private::finalizeNative()
{
    for (void *st : std::as_const(nativeStatements))
        sqlite3_finalize(static_cast<sqlite3_stmt *>(st));
    nativeStatements.clear();
    // Their session ends with the connection; nothing to deallocate.
    pgStatements.clear();
    pgStatementsConn = nullptr;
}

Engine::Private::~Private()
{
    finalizeNative();
    statements.clear();
    if (db.isValid())
        db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

QSqlQuery &Engine::Private::prepared(const QString &sql)
{
    auto it = statements.find(sql);
    if (it != statements.end())
        return *it;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw SqlFailure{q.lastError(), sql};
    return *statements.insert(sql, q);
}

QSqlQuery &Engine::Private::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery &q = prepared(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        SqlFailure f{q.lastError(), sql};
        q.finish();
        throw f;
    }
    return q;
}

QVariant Engine::Private::scalar(const QString &sql, const QVariantList &values)
{
    QSqlQuery &q = exec(sql, values);
    QVariant v;
    if (q.next())
        v = q.value(0);
    else
        throwIfFailed(q, sql);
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
    inTransaction = true;
}

void Engine::Private::commit()
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("COMMIT"))) {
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
    for (auto &q : statements)
        q.finish();
    QSqlQuery q(db);
    q.exec(QStringLiteral("ROLLBACK"));  // fails harmlessly when the server dropped it already
}

bool Engine::Private::isRetryable(const SqlFailure &f) const
{
    const QString code = f.error.nativeErrorCode();
    if (pg)
        return code == QLatin1String("40001") || code == QLatin1String("40P01");
    // SQLITE_BUSY (5) and SQLITE_LOCKED (6), also as extended codes.
    bool ok = false;
    const int c = code.toInt(&ok) & 0xff;
    if (ok && (c == 5 || c == 6))
        return true;
    const QString t = f.error.databaseText();
    return t.contains(QLatin1String("database is locked")) || t.contains(QLatin1String("database table is locked"));
}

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
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT 1")))
        return false;
    return true;
}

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
    if (f.duringCommit)
        return {err::Failed, {},
                QStringLiteral("提交修改时数据库出错（%1），无法确认本次修改是否已保存，请刷新后核对")
                    .arg(sqlErrorText(f.error))};
    if (isRetryable(f))
        return {err::Failed, {}, QStringLiteral("数据库繁忙，请稍后重试")};
    return {err::Failed, {}, QStringLiteral("数据库操作失败：%1").arg(sqlErrorText(f.error))};
}

CallResult Engine::Private::inWriteTransaction(const std::function<CallResult()> &fn)
{
    bool reconnected = false;
    std::minstd_rand rng(std::random_device{}());
    std::unique_lock<std::mutex> fileLock;
    if (fileWriteLock)
        fileLock = std::unique_lock<std::mutex>(*fileWriteLock);
    for (int attempt = 0;; ++attempt) {
        try {
            begin();
            CallResult r = fn();
            commit();
            return r;
        } catch (const MethodError &e) {
            rollback();
            return {e.code, {}, e.text};
        } catch (const SqlFailure &f) {
            rollback();
            if (f.duringCommit) {
                // A lost connection at COMMIT leaves the outcome unknown:
                // never re-run, never claim success.
                if (connectionLost())
                    reconnect(nullptr);
                return failureResult(f);
            }
            if (isRetryable(f) && attempt < kMaxRetries) {
                const int ms = 5 * (1 << std::min(attempt, 5));
                std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2 + int(rng() % unsigned(ms))));
                continue;
            }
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

CallResult Engine::Private::inRead(const std::function<CallResult()> &fn)
{
    for (int attempt = 0;; ++attempt) {
        try {
            return fn();
        } catch (const MethodError &e) {
            return {e.code, {}, e.text};
        } catch (const SqlFailure &f) {
            for (auto &q : statements)
                q.finish();
            if (isRetryable(f) && attempt < kMaxRetries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5 * (attempt + 1)));
                continue;
            }
            if (attempt == 0 && connectionLost()) {
                QString why;
                if (!reconnect(&why))
                    return unavailable(why);
                attempt = kMaxRetries;  // one re-run after a reconnect, no more
                continue;
            }
            return failureResult(f);
        }
    }
}

UserId Engine::Private::userId(const QString &login)
{
    const QVariant v = scalar(QStringLiteral("SELECT l_id FROM kt_user WHERE vc_login = ?"), {login});
    if (!v.isValid())
        throw MethodError{err::NotLoggedIn, QStringLiteral("用户『%1』不存在，请重新登录").arg(quoteForMessage(login))};
    return v.toLongLong();
}

int Engine::Private::bookRights(UserId user, qint64 ztbh)
{
    const QVariant v =
        scalar(QStringLiteral("SELECT l_rights FROM kt_book_right WHERE l_user = ? AND l_ztbh = ?"), {user, ztbh});
    return v.isValid() ? v.toInt() : -1;
}

bool Engine::Private::bookAndRights(UserId user, qint64 ztbh, int *rightsBits)
{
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
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makePrivateFolder(clean.left(slash)))
        return false;
    const QByteArray native = QFile::encodeName(clean);
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}


Engine::Engine(std::unique_ptr<Private> p) : d(std::move(p)) {}
Engine::~Engine() = default;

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
            QUrl file = QUrl::fromLocalFile(fi.absoluteFilePath());
            file.setQuery(QStringLiteral("immutable=1"));
            p->db.setDatabaseName(file.toString());
            p->db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=10000"));
        } else {
            p->db.setDatabaseName(fi.absoluteFilePath());
            p->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        }
        if (!p->db.open()) {
            *error = QStringLiteral("无法打开数据库文件%1：%2").arg(fi.absoluteFilePath(), sqlErrorText(p->db.lastError()));
            return nullptr;
        }
        if (p->readOnly) {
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
        if (!parsePgUrl(databaseUrl, &a)) {
            *error = QStringLiteral("数据库地址无效：%1").arg(a.forLog.isEmpty() ? QStringLiteral("postgresql://…") : a.forLog);
            return nullptr;
        }
        p->pg = true;
        p->urlForLog = a.forLog;
        p->db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), p->connectionName);
        p->db.setUserName(a.user);
        p->db.setPassword(a.password);
        p->db.setDatabaseName(a.database.isEmpty() ? a.user : a.database);
        // Several hosts go to libpq as lists (it tries them in turn, with
        // target_session_attrs choosing the primary); Qt's host and port
        // fields take one of each.
        QStringList options{QStringLiteral("host=") + a.hosts.join(QLatin1Char(',')),
                            QStringLiteral("port=") + a.ports.join(QLatin1Char(','))};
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
int Engine::latestSchemaVersion() { return migrations().last().version; }

int Engine::schemaVersion() const
{
    try {
        const QVariant v = d->scalar(QStringLiteral("SELECT MAX(version) FROM kt_schema_migrations"));
        return v.isValid() ? v.toInt() : 0;
    } catch (const SqlFailure &) {
        return 0;
    }
}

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
                QSqlQuery q(d->db);
                if (!q.exec(QStringLiteral("SELECT MAX(version) FROM kt_schema_migrations")))
                    throw SqlFailure{q.lastError(), q.lastQuery()};
                if (q.next() && !q.value(0).isNull())
                    current = q.value(0).toInt();
            }
            for (const Migration &m : migrations()) {
                if (m.version <= current)
                    continue;
                for (const QString &s : m.statements) {
                    // "{PG}" marks a statement of PostgreSQL alone.
                    if (s.startsWith(QLatin1String("{PG}"))) {
                        if (d->pg)
                            d->execDirect(dialect(s.mid(4), true));
                        continue;
                    }
                    d->execDirect(dialect(s, d->pg));
                }
                QSqlQuery q(d->db);
                q.prepare(QStringLiteral("INSERT INTO kt_schema_migrations (version, applied) VALUES (?, ?)"));
                q.addBindValue(m.version);
                q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
                if (!q.exec())
                    throw SqlFailure{q.lastError(), q.lastQuery()};
            }
            d->commit();
            d->statements.clear();
            return true;
        } catch (const SqlFailure &f) {
            d->rollback();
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

bool Engine::isEmpty() const
{
    try {
        return !d->scalar(QStringLiteral("SELECT 1 FROM kt_account_set")).isValid() &&
               !d->scalar(QStringLiteral("SELECT 1 FROM kt_user")).isValid();
    } catch (const SqlFailure &) {
        return true;
    }
}

namespace {

bool adminResult(const CallResult &r, QString *error)
{
    if (r.ok())
        return true;
    if (error)
        *error = r.error;
    return false;
}

}  // namespace

bool Engine::addUser(const QString &login, const QString &displayName, const QString &password, QString *error)
{
    if (login.trimmed().isEmpty() || login.size() > 64) {
        if (error)
            *error = QStringLiteral("登录名不能为空，也不能超过64个字符");
        return false;
    }
    const QByteArray hash = hashPassword(password);
    if (hash.isEmpty()) {
        if (error)
            *error = QStringLiteral("无法计算密码散列");
        return false;
    }
    return adminResult(d->inWriteTransaction([&]() -> CallResult {
        try {
            d->exec(QStringLiteral("INSERT INTO kt_user (vc_login, vc_name, vc_hash) VALUES (?, ?, ?)"),
                    {login, displayName.isEmpty() ? login : displayName, QString::fromLatin1(hash)});
        } catch (const SqlFailure &f) {
            if (d->isUniqueViolation(f))
                throw MethodError{err::Duplicate, QStringLiteral("用户『%1』已存在").arg(login)};
            throw;
        }
        d->audit(QStringLiteral("(admin)"), QStringLiteral("user add"), QStringLiteral("VC_LOGIN=") + login, {},
                 displayName);
        return {0, {}, {}};
    }),
                       error);
}

void Engine::Private::announceSessionEnd(const QString &payload)
{
    if (!pg)
        return;
    QSqlQuery &q = exec(QStringLiteral("SELECT pg_notify(?, ?)"), {QString::fromLatin1(kt::protocol::kSessionChannel), payload});
    q.finish();
}

bool Engine::setPassword(const QString &login, const QString &password, QString *error)
{
    const QByteArray hash = hashPassword(password);
    if (hash.isEmpty()) {
        if (error)
            *error = QStringLiteral("无法计算密码散列");
        return false;
    }
    return adminResult(d->inWriteTransaction([&]() -> CallResult {
        QSqlQuery &q = d->exec(
            QStringLiteral("UPDATE kt_user SET vc_hash = ?, l_cred_version = l_cred_version + 1 WHERE vc_login = ?"),
            {QString::fromLatin1(hash), login});
        if (q.numRowsAffected() != 1)
            throw MethodError{err::NotFound, QStringLiteral("用户『%1』不存在").arg(login)};
        // The new version already ends them; deleting the rows also frees them.
        d->exec(QStringLiteral("DELETE FROM kt_session WHERE l_user IN (SELECT l_id FROM kt_user WHERE vc_login = ?)"),
                {login});
        const QVariant id = d->scalar(QStringLiteral("SELECT l_id FROM kt_user WHERE vc_login = ?"), {login});
        d->announceSessionEnd(QStringLiteral("u:") + id.toString());
        d->audit(QStringLiteral("(admin)"), QStringLiteral("user passwd"), QStringLiteral("VC_LOGIN=") + login, {},
                 {});
        return {0, {}, {}};
    }),
                       error);
}

bool Engine::grantBook(const QString &login, qint64 ztbh, int rightsBits, QString *error)
{
    return adminResult(d->inWriteTransaction([&]() -> CallResult {
        const UserId user = d->userId(login);
        if (!d->bookExists(ztbh))
            throw MethodError{err::NotFound, QStringLiteral("账套%1不存在").arg(ztbh)};
        const int before = d->bookRights(user, ztbh);
        d->exec(QStringLiteral("DELETE FROM kt_book_right WHERE l_user = ? AND l_ztbh = ?"), {user, ztbh});
        if (rightsBits >= 0)
            d->exec(QStringLiteral("INSERT INTO kt_book_right (l_user, l_ztbh, l_rights) VALUES (?, ?, ?)"),
                    {user, ztbh, rightsBits & rights::All});
        d->audit(QStringLiteral("(admin)"), QStringLiteral("grant"),
                 QStringLiteral("VC_LOGIN=%1,L_ZTBH=%2").arg(login).arg(ztbh),
                 before >= 0 ? QVariant(QString::number(before)) : QVariant(),
                 rightsBits >= 0 ? QVariant(QString::number(rightsBits & rights::All)) : QVariant());
        return {0, {}, {}};
    }),
                       error);
}

bool Engine::grantForm(const QString &login, const QString &formName, int rightsBits, QString *error)
{
    return adminResult(d->inWriteTransaction([&]() -> CallResult {
        const UserId user = d->userId(login);
        if (formName.isEmpty() || formName.size() > 64)
            throw MethodError{err::BadParameter, QStringLiteral("窗体名称不能为空，也不能超过64个字符")};
        d->exec(QStringLiteral("DELETE FROM kt_form_right WHERE l_user = ? AND vc_form = ?"), {user, formName});
        if (rightsBits >= 0)
            d->exec(QStringLiteral("INSERT INTO kt_form_right (l_user, vc_form, l_rights) VALUES (?, ?, ?)"),
                    {user, formName, rightsBits & rights::All});
        d->audit(QStringLiteral("(admin)"), QStringLiteral("grant form"),
                 QStringLiteral("VC_LOGIN=%1,VC_FORM=%2").arg(login, formName), {},
                 rightsBits >= 0 ? QVariant(QString::number(rightsBits & rights::All)) : QVariant());
        return {0, {}, {}};
    }),
                       error);
}

bool Engine::addAccountSet(qint64 ztbh, const QString &name, BookKind kind, QString *error)
{
    return adminResult(d->inWriteTransaction([&]() -> CallResult {
        try {
            d->exec(QStringLiteral("INSERT INTO kt_account_set (l_ztbh, vc_name, l_kind, l_since_audit) VALUES (?, ?, ?, "
                                   "(SELECT COALESCE(MAX(l_id), 0) FROM kt_audit))"),
                    {ztbh, name, int(kind)});
        } catch (const SqlFailure &f) {
            if (d->isUniqueViolation(f))
                throw MethodError{err::Duplicate, QStringLiteral("账套%1已存在").arg(ztbh)};
            throw;
        }
        d->audit(QStringLiteral("(admin)"), QStringLiteral("account set add"), QStringLiteral("L_ZTBH=%1").arg(ztbh),
                 {}, name);
        return {0, {}, {}};
    }),
                       error);
}

bool Engine::addInstitution(const QString &jgid, const QString &name, int sclb, QString *error)
{
    return adminResult(d->inWriteTransaction([&]() -> CallResult {
        if (jgid.isEmpty() || jgid.size() > 32)
            throw MethodError{err::BadParameter, QStringLiteral("机构编号不能为空，也不能超过32个字符")};
        if (sclb < 0 || sclb > 2)
            throw MethodError{err::BadParameter, QStringLiteral("销售商清算点只能是0、1或2")};
        try {
            d->exec(QStringLiteral("INSERT INTO kt_institution (vc_jgid, vc_jgmc, l_sclb) VALUES (?, ?, ?)"),
                    {jgid, name, sclb});
        } catch (const SqlFailure &f) {
            if (d->isUniqueViolation(f))
                throw MethodError{err::Duplicate, QStringLiteral("机构「%1」已存在").arg(jgid)};
            throw;
        }
        d->audit(QStringLiteral("(admin)"), QStringLiteral("institution add"), QStringLiteral("VC_JGID=") + jgid, {},
                 name);
        return {0, {}, {}};
    }),
                       error);
}

bool Engine::seedDemo(QString *error)
{
    struct Book { qint64 id; const char *name; BookKind kind; };
    static const Book books[] = {
        {1001, "青松稳健增长基金", BookKind::Managed},  {1002, "明湖价值精选基金", BookKind::Managed},
        {1003, "远山债券增强基金", BookKind::Managed},  {1004, "星河货币市场基金", BookKind::Managed},
        {2001, "青松稳健增长基金侧袋", BookKind::SidePocket}, {2002, "明湖价值精选基金侧袋", BookKind::SidePocket},
    };
    static const char *const institutions[] = {"晨光证券", "北辰银行", "东篱证券",   "南湖财富",
                                               "西岭银行", "松涛基金销售", "云帆证券", "金桥银行",
                                               "白鹭财富", "青禾证券", "海棠银行",   "石泉基金销售"};
    try {
        if (d->scalar(QStringLiteral("SELECT 1 FROM kt_account_set")).isValid())
            return true;
    } catch (const SqlFailure &f) {
        if (error)
            *error = QStringLiteral("无法读取数据库：%1").arg(sqlErrorText(f.error));
        return false;
    }
    // Hashing is slow on purpose: do it before taking the write lock.
    // The demo passwords are settings (KTBE_DEMO_PASSWORD_ADMIN, _CLERK,
    // _VIEWER); their defaults are public and meant for a demo only.
    struct DemoUser { const char *login; const char *name; const char *password; const char *setting; };
    static const DemoUser users[] = {{"admin", "系统管理员", "demo-admin", "KTBE_DEMO_PASSWORD_ADMIN"},
                                     {"clerk", "业务专员", "demo-clerk", "KTBE_DEMO_PASSWORD_CLERK"},
                                     {"viewer", "查询人员", "demo-viewer", "KTBE_DEMO_PASSWORD_VIEWER"}};
    QList<QByteArray> hashes;
    for (const DemoUser &u : users) {
        const QString password = qEnvironmentVariableIsSet(u.setting) ? qEnvironmentVariable(u.setting)
                                                                       : QString::fromUtf8(u.password);
        hashes.append(hashPassword(password));
        if (hashes.last().isEmpty()) {
            if (error)
                *error = QStringLiteral("无法计算密码散列");
            return false;
        }
    }
    return adminResult(d->inWriteTransaction([&]() -> CallResult {
        if (d->scalar(QStringLiteral("SELECT 1 FROM kt_account_set")).isValid())
            return {0, {}, {}};  // another process seeded meanwhile
        const QString who = QStringLiteral("(seed)");
        for (const Book &b : books)
            d->exec(QStringLiteral("INSERT INTO kt_account_set (l_ztbh, vc_name, l_kind, l_since_audit) VALUES (?, ?, ?, "
                                   "(SELECT COALESCE(MAX(l_id), 0) FROM kt_audit))"),
                    {b.id, QString::fromUtf8(b.name), int(b.kind)});
        for (int i = 0; i < 12; ++i)
            d->exec(QStringLiteral("INSERT INTO kt_institution (vc_jgid, vc_jgmc, l_sclb) VALUES (?, ?, ?)"),
                    {QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0')), QString::fromUtf8(institutions[i]),
                     i % 3});
        int bi = 0;
        for (const Book &b : books) {
            for (int i = 0; i < 12; ++i) {
                if ((bi + i) % 5 == 4)
                    continue;  // most pairs, not all: the dialog has something to add
                const QString jgid = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
                const QString code = QStringLiteral("2203%1").arg(i + 1, 2, 10, QLatin1Char('0'));
                d->exec(QStringLiteral("INSERT INTO kt_subject (l_ztbh, vc_jgid, vc_code) VALUES (?, ?, ?)"),
                        {b.id, jgid, code});
                d->audit(who, QStringLiteral("XSSKM_Add"), QStringLiteral("L_ZTBH=%1,VC_JGID=%2").arg(b.id).arg(jgid),
                         {}, code);
            }
            ++bi;
        }
        for (int u = 0; u < 3; ++u) {
            try {
                d->exec(QStringLiteral("INSERT INTO kt_user (vc_login, vc_name, vc_hash) VALUES (?, ?, ?)"),
                        {QString::fromUtf8(users[u].login), QString::fromUtf8(users[u].name),
                         QString::fromLatin1(hashes[u])});
            } catch (const SqlFailure &f) {
                if (!d->isUniqueViolation(f))
                    throw;  // a user of that name exists already: keep it
            }
        }
        auto uid = [&](const char *login) { return d->userId(QString::fromUtf8(login)); };
        auto grant = [&](UserId user, qint64 ztbh, int bits) {
            d->exec(QStringLiteral("DELETE FROM kt_book_right WHERE l_user = ? AND l_ztbh = ?"), {user, ztbh});
            d->exec(QStringLiteral("INSERT INTO kt_book_right (l_user, l_ztbh, l_rights) VALUES (?, ?, ?)"),
                    {user, ztbh, bits});
        };
        auto grantForm = [&](UserId user, int bits) {
            d->exec(QStringLiteral("DELETE FROM kt_form_right WHERE l_user = ? AND vc_form = ?"),
                    {user, QStringLiteral("FrmXSSKM")});
            d->exec(QStringLiteral("INSERT INTO kt_form_right (l_user, vc_form, l_rights) VALUES (?, ?, ?)"),
                    {user, QStringLiteral("FrmXSSKM"), bits});
        };
        const UserId admin = uid("admin"), clerk = uid("clerk"), viewer = uid("viewer");
        for (const Book &b : books)
            grant(admin, b.id, rights::All);
        grant(clerk, 1001, rights::Edit);
        grant(clerk, 1002, rights::Edit);
        grant(clerk, 2001, rights::Edit);
        grant(clerk, 1003, rights::All);
        for (qint64 id : {1001, 1002, 1003, 1004})
            grant(viewer, id, rights::View);
        grantForm(admin, rights::All);
        grantForm(clerk, rights::Edit);
        grantForm(viewer, rights::View);
        return {0, {}, {}};
    }),
                       error);
}

std::optional<UserId> Engine::authenticate(const QString &login, const QString &password)
{
    const PasswordCheck c = checkPassword(login, password);
    if (c.status != PasswordCheck::Ok)
        return std::nullopt;
    return c.user;
}

PasswordCheck Engine::checkPassword(const QString &login, const QString &password)
{
    PasswordCheck out;
    // No login holds a NUL, and PostgreSQL cannot even compare one: such a
    // name is an unknown user, at an unknown user's cost.
    if (login.contains(QChar(0))) {
        verifyDummy(password);
        return out;
    }
    QVariant id;
    qint64 version = 0;
    QByteArray hash;
    const CallResult r = d->inRead([&]() -> CallResult {
        const QString sql = QStringLiteral("SELECT l_id, vc_hash, l_cred_version FROM kt_user WHERE vc_login = ?");
        QSqlQuery &q = d->exec(sql, {login});
        if (q.next()) {
            id = q.value(0);
            hash = q.value(1).toString().toLatin1();
            version = q.value(2).toLongLong();
        } else {
            Private::throwIfFailed(q, sql);
        }
        q.finish();
        return {0, {}, {}};
    });
    if (!r.ok()) {
        // Nothing was checked: not a wrong password, and no time spent on a
        // verification that would tell nothing.
        out.status = PasswordCheck::StorageError;
        out.error = r.error;
        return out;
    }
    if (!id.isValid()) {
        verifyDummy(password);
        return out;
    }
    if (!verifyPassword(hash, password))
        return out;
    out.status = PasswordCheck::Ok;
    out.user = id.toLongLong();
    out.credentialVersion = version;
    return out;
}

bool Engine::userExists(const QString &login)
{
    try {
        return d->scalar(QStringLiteral("SELECT 1 FROM kt_user WHERE vc_login = ?"), {login}).isValid();
    } catch (const SqlFailure &) {
        return false;
    }
}

bool Engine::hasMethod(const QString &name)
{
    bool writes = false;
    return findMethod(name, &writes) != nullptr;
}

QStringList Engine::methodNames() { return allMethodNames(); }

CallResult Engine::call(const QString &login, const QString &method, QByteArrayView paramXml)
{
    return callAs(0, login, method, paramXml);
}

CallResult Engine::callAs(UserId knownUser, const QString &login, const QString &method, QByteArrayView paramXml)
{
    return callAs(knownUser, login, method, paramXml, QString(), nullptr);
}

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

int Engine::purgeIdempotencyKeys(qint64 olderThanMs)
{
    int purged = 0;
    const CallResult r = d->inWriteTransaction([&]() -> CallResult {
        QSqlQuery &q = d->exec(QStringLiteral("DELETE FROM kt_idempotency WHERE d_created < ?"), {olderThanMs});
        purged = std::max(0, q.numRowsAffected());
        return {0, {}, {}};
    });
    return r.ok() ? purged : -1;
}

CallResult Engine::callAs(UserId knownUser, const QString &login, const QString &method, QByteArrayView paramXml,
                          const QString &idempotencyKey, bool *replayed)
{
    if (replayed)
        *replayed = false;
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
        if (!d->db.isOpen()) {
            QString e;
            if (!d->reconnect(&e))
                return d->unavailable(e);
        }
        auto body = [&]() -> CallResult {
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
        h.addData(QByteArrayView("\0", 1));
        h.addData(paramXml);
        const QString request = QString::fromLatin1(h.result().toHex());
        auto keyed = [&]() -> CallResult {
            if (replayed)
                *replayed = false;
            const UserId user = knownUser > 0 ? knownUser : d->userId(login);
            // The claim: a second request with this key (on any server)
            // waits here until the first one's transaction ends, then
            // finds its answer.
            QSqlQuery &claim = d->exec(QStringLiteral("INSERT INTO kt_idempotency (l_user, vc_key, vc_request, d_created) "
                                                      "VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                                       {user, idempotencyKey, request, QDateTime::currentMSecsSinceEpoch()});
            if (claim.numRowsAffected() == 0) {
                QSqlQuery &q = d->exec(QStringLiteral("SELECT vc_request, l_code, vc_answer FROM kt_idempotency "
                                                      "WHERE l_user = ? AND vc_key = ?"),
                                       {user, idempotencyKey});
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
                if (c >= 0)
                    return {c, answer.toUtf8(), {}};
                return {c, {}, answer};
            }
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
