#pragma once
// Internals of Engine shared by its source files: the connection, the
// statement cache, the failure types and the transaction runner.
//
// Failures inside a method travel as exceptions up to Engine::call, which
// turns them into a CallResult: MethodError carries a business refusal (code
// and text for the user), SqlFailure a database error. Nothing escapes call.

#include "server/engine/Engine.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>

namespace kt::engine {

struct MethodError {
    int code;
    QString text;
};

struct SqlFailure {
    QSqlError error;
    QString statement;
    bool duringCommit = false;
};

class ParamDoc;

// The database's own words for an error, else the driver's, else Qt's.
QString sqlErrorText(const QSqlError &e);

struct Engine::Private {
    QString connectionName;
    QString url;
    QString urlForLog;
    bool pg = false;
    // A SQLite file this process may only read: opened read-only, no
    // migration, no write, and nobody's rights include writing.
    bool readOnly = false;
    QSqlDatabase db;
    QHash<QString, QSqlQuery> statements;  // prepared once per connection
    // SQLite statements prepared on the connection's own handle
    // (sqlite3_stmt*), reset after each use, finalized before the
    // connection closes.
    QHash<QString, void *> nativeStatements;
    // PostgreSQL statements prepared on the connection's own libpq handle:
    // the statement's name by its text, and the connection they belong to
    // (prepared statements live as long as the session, through rollbacks).
    QHash<QString, QByteArray> pgStatements;
    void *pgStatementsConn = nullptr;
    // Forgets both caches; called before the connection closes or is
    // replaced.
    void finalizeNative();
    bool inTransaction = false;
    // The stream reading on this connection (Engine::openStream), if any.
    // Any other use of the connection drains it first.
    RowStream *openRowStream = nullptr;
    void drainRowStream();
    // The connection closes: the open stream ends with a failure.
    void abandonRowStream();
    // SQLite takes one writer at a time per file anyway; writers of this
    // process queue on this mutex (fair, no sleeping) instead of polling in
    // SQLite's busy handler. Other processes still meet the busy timeout.
    std::shared_ptr<std::mutex> fileWriteLock;

    ~Private();

    // Prepared, forward-only statement for `sql` (cached). Throws SqlFailure.
    QSqlQuery &prepared(const QString &sql);
    // Binds the values in order and executes. Throws SqlFailure.
    QSqlQuery &exec(const QString &sql, const QVariantList &values = {});
    // Executes and answers the first column of the first row, or an
    // invalid QVariant when there is no row. The statement is finished.
    QVariant scalar(const QString &sql, const QVariantList &values = {});
    // Throws SqlFailure when the query's last step failed.
    static void throwIfFailed(QSqlQuery &q, const QString &sql);
    // -9 "无法连接数据库"; the detail goes to standard error only.
    CallResult unavailable(const QString &detail) const;
    // A statement outside the cache (DDL, transaction control).
    void execDirect(const QString &sql);

    void begin();
    void commit();
    void rollback();

    bool isRetryable(const SqlFailure &f) const;   // serialization failure, deadlock, busy
    bool isUniqueViolation(const SqlFailure &f) const;
    bool connectionLost();                          // probes the connection
    bool reconnect(QString *error);

    // Runs fn in one write transaction; retries serialization failures and
    // deadlocks a bounded number of times and re-runs once after a lost
    // connection when the loss came before the commit.
    CallResult inWriteTransaction(const std::function<CallResult()> &fn);
    // Runs a read; re-runs once after a lost connection.
    CallResult inRead(const std::function<CallResult()> &fn);
    CallResult failureResult(const SqlFailure &f) const;

    // The caller's id; throws MethodError NotLoggedIn.
    UserId userId(const QString &login);
    // -1 when the user has no rights row for the account set.
    int bookRights(UserId user, qint64 ztbh);
    // Both in one statement: false when the account set does not exist;
    // *rightsBits -1 when the user has no rights row.
    bool bookAndRights(UserId user, qint64 ztbh, int *rightsBits);
    bool bookExists(qint64 ztbh);
    void audit(const QString &login, const QString &method, const QString &key, const QVariant &before,
               const QVariant &after);
    // On PostgreSQL, tells every server listening that a session ended
    // ("t:" + token hash) or every session of a user ("u:" + id); sent
    // with the transaction's commit, dropped with its rollback. Nothing on
    // SQLite.
    void announceSessionEnd(const QString &payload);
};

// The outcome of an administration call as its Boolean and text.
inline bool resultOk(const CallResult &r, QString *error)
{
    if (r.ok())
        return true;
    if (error)
        *error = r.error;
    return false;
}

// The business methods (Methods.cpp).
using MethodFn = CallResult (*)(Engine::Private &, const QString &login, UserId user, const ParamDoc &);
MethodFn findMethod(const QString &name, bool *writes);
QStringList allMethodNames();

}  // namespace kt::engine
