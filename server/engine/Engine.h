#pragma once
// Engine: the accounting server's business engine. It owns the storage
// (SQLite file or PostgreSQL database through Qt SQL), the schema and its
// numbered migrations, users with argon2id password hashes, rights per user
// and account set and per user and module form, the audit trail of every
// write, and the business methods that the clients call by name with an XML
// parameter document. Every answer of a method is a CallResult (Protocol.h,
// with the result codes and the rights bits): code >= 0 and an ADO
// persisted-XML rowset, or code < 0 and a Chinese error text for the user.
//
// Threads: one Engine is one database connection and must be used by one
// thread at a time, the thread that opened it (Qt SQL connections are bound
// to their thread). Servers open one Engine per worker thread; several
// Engines, in one process or many, may share one SQLite file or one
// PostgreSQL database. Static members are thread-safe.
//
// Sessions of the HTTP front live in the database too (kt_session: the
// SHA-256 of each token, never the token, the user's credential version at
// login, the idle and the absolute limit), so that several server processes
// on one database serve the same users; a password change, a removed user
// or `user logout` ends them everywhere.
//
// Not supported: nested calls, schema downgrades, methods registered from
// outside, caching of rights (every call reads them afresh).

#include "ktengine_export.h"
#include "server/engine/Protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kt::engine {

using UserId = qint64;

// The outcome of a password check. StorageError is not a wrong password:
// the database could not answer (the text says why, for the log).
struct PasswordCheck {
    enum Status { Ok, Wrong, StorageError };
    Status status = Wrong;
    qint64 user = 0;
    qint64 credentialVersion = 0;
    QString error;
};

// A session row looked up by its token's hash.
struct SessionCheck {
    enum Status { Valid, Invalid, StorageError };
    Status status = Invalid;
    qint64 user = 0;
    QString login;
    qint64 expiresMs = 0;    // absolute end, ms since 1970 (UTC)
    int idleSeconds = 0;
    QString error;
};

// The shared pause after failed logins for one account from one address.
struct LoginPause {
    bool ok = true;          // false: the database could not answer (error says why)
    qint64 waitMs = 0;       // > 0: no password may be checked before then
    int failures = 0;        // recent failures counted (account and address)
    int accountFailures = 0; // recent failures of the account from any address
    bool knownAddress = false;  // the account logged in from this address before
    QString error;
};

struct UserInfo {
    qint64 id = 0;
    QString login;
    QString name;
    int sessions = 0;  // live sessions now
};

struct AccountSetInfo {
    qint64 ztbh = 0;
    QString name;
    int kind = 1;
};

struct InstitutionInfo {
    QString jgid;
    QString name;
    int sclb = 0;
};

struct RightInfo {
    bool book = true;   // false: a module form
    qint64 ztbh = 0;
    QString name;       // account-set name, or the form's name
    int rights = 0;
};

struct AuditFilter {
    QString since;      // ISO 8601 UTC, empty: from the start
    QString login;      // empty: everyone
    qint64 ztbh = 0;    // 0: every account set
    int limit = 100000;
    // The newest `limit` records (still oldest first) rather than the
    // oldest.
    bool newest = false;
};

struct AuditRow {
    qint64 id = 0;
    QString login, time, method, key, before, after;
};

// One answer of a business method read in pieces (Engine::openStream), so
// that a client shows the first rows of a long list before the last ones
// are read. The pieces joined are byte for byte the answer callAs() gives.
// Used on the engine's own thread, like the engine. A stream that outlives
// its engine ends with a failure at its next piece.
class KTENGINE_EXPORT RowStream {
public:
    ~RowStream();
    RowStream(const RowStream &) = delete;
    RowStream &operator=(const RowStream &) = delete;

    // Appends the next piece, of at most `rows` rows (the schema before the
    // first, the closing tags after the last), to *out and answers true;
    // false at the end (nothing appended) or on a failure.
    bool next(int rows, QByteArray *out);
    bool atEnd() const;
    // Once next() answered false: the answer's code (>= 0, the number of
    // rows) and, on a failure, code < 0 and the text for the user. Before
    // the end, code 0.
    const CallResult &result() const;

    struct Private;  // implementation detail

private:
    friend class Engine;
    explicit RowStream(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

// Account-set kinds.
enum class BookKind { Managed = 1, SidePocket = 2 };

// Creates the folder and its missing parents for the owner alone (0700);
// folders that exist keep their mode. False when one cannot be made.
KTENGINE_EXPORT bool makePrivateFolder(const QString &path);

class KTENGINE_EXPORT Engine {
public:
    // "sqlite:/path/file.db" (the file is created when missing, readable
    // by its owner alone, 0600, as are its -wal and -shm, which SQLite
    // makes with the file's mode; a missing folder is made 0700) or
    // "postgresql://user[:password]@host[:port]/database". Opens the
    // connection; does not migrate. Null with *error set on failure.
    static std::unique_ptr<Engine> open(const QString &databaseUrl, QString *error);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    bool isPostgres() const;
    QString databaseUrlForLog() const;  // the URL without its password
    // A SQLite file that this process may not write (its permissions, its
    // folder's, or a read-only file system) is opened for reading only:
    // every write method then answers NoRight with a text that says why,
    // and the rights answered to GetBookGrantList and GetFormGrant carry
    // no write bit, so that clients offer no new, edit or delete.
    bool readOnly() const;

    // Saved list views ("UserListView") one user may keep, for every engine
    // of this process (default 100; ktbe-server --max-views-per-user).
    static void setMaxViewsPerUser(int n);
    static int maxViewsPerUser();

    // Applies the numbered migrations not yet applied, each in its own
    // transaction; running it again changes nothing. Safe when several
    // processes start at once. A read-only database must be up to date.
    bool migrate(QString *error);
    int schemaVersion() const;          // highest applied migration, 0 when none
    static int latestSchemaVersion();
    // Whether the database answers on this connection (opened again once
    // when it broke) and its schema is at latestSchemaVersion(); *error
    // says why not (for the log: it may name host and user).
    bool ready(QString *error);

    // Demo data with invented names: account sets of both kinds, a dozen
    // institutions on venues 0/1/2, subjects for most pairs, and the users
    // "admin" (all rights), "clerk" (edit but no delete, some account sets),
    // "viewer" (view only). Passwords: see docs/protocol.md. Does nothing
    // when account sets exist already.
    bool seedDemo(QString *error);
    bool isEmpty() const;  // no account set and no user yet

    // Verifies the password (argon2id). Takes the same time for an unknown
    // login as for a wrong password.
    std::optional<UserId> authenticate(const QString &login, const QString &password);
    // The same check, telling a wrong password from a database that could
    // not answer; with the user's credential version for the session.
    PasswordCheck checkPassword(const QString &login, const QString &password);
    bool userExists(const QString &login);

    // Sessions. tokenHash: the SHA-256 of the token in hex. A session is
    // valid while its user exists with the credential version it was
    // created with, it was used within its idle limit and its absolute end
    // has not come. checkSession moves the last use forward (written only
    // when the stored one lags by more than a few seconds).
    // maxPerUser > 0: the user's oldest sessions beyond that many (this one
    // counted) end in the same transaction; *ended names them.
    bool createSession(const QString &tokenHash, qint64 user, qint64 credentialVersion, int idleSeconds,
                       int absoluteSeconds, QString *error, int maxPerUser = 0, QStringList *ended = nullptr);
    SessionCheck checkSession(const QString &tokenHash);
    bool endSession(const QString &tokenHash, QString *error);
    // Ends every session of the user; answers how many, -1 on failure.
    int endUserSessions(const QString &login, QString *error);
    // Deletes sessions past their limits, and failed-login records older
    // than the time they are remembered; answers how many sessions, -1 on
    // failure.
    int purgeExpiredSessions();

    // Failed logins per account (matched without regard to case) and client
    // address, in the database so that every server process on it paces the
    // same guesser. The first `freeFailures` cost nothing; from then on each
    // failure pauses the pair for 0.5 s, doubling up to `maxPauseMs`. A pair
    // without a failure for 15 minutes starts afresh.
    static constexpr qint64 kLoginFailureMemoryMs = 15 * 60 * 1000;
    //
    // The account is paced too, whatever the address: after
    // kFreeAccountFailures failures from anywhere, 0.5 s doubling up to the
    // same ceiling, so guesses spread over many addresses gain nothing.
    // That pause does not hold at an address the account logged in from
    // before (recordLoginSuccess), so a guesser cannot keep its user out.
    static constexpr int kFreeAccountFailures = 10;
    LoginPause loginPause(const QString &login, const QString &address);
    // Counts one failure and answers the pause it brings (0 while free);
    // writes the failure to the audit trail (method "login failed", the
    // name as given, key "VC_ADDRESS=<address>").
    LoginPause recordLoginFailure(const QString &login, const QString &address, int freeFailures,
                                  qint64 maxPauseMs);
    bool clearLoginFailures(const QString &login, const QString &address, QString *error);
    // A good login: forgives the pair's failures and remembers the address.
    bool recordLoginSuccess(const QString &login, const QString &address, QString *error);

    // Runs one business method for the caller `login` (already
    // authenticated by the transport). Never throws.
    CallResult call(const QString &login, const QString &method, QByteArrayView paramXml);
    // The same for a transport whose session names the caller's id as well,
    // which saves looking it up by login. Rights are still read afresh, so
    // an id whose user was removed meanwhile is refused like one without
    // rights.
    CallResult callAs(UserId user, const QString &login, const QString &method, QByteArrayView paramXml);
    // A write that may come again (a client's retry after a lost answer):
    // with a non-empty idempotency key, the answer is kept per user and key
    // in the write's own transaction; a later call with the same key and
    // the same method and document answers the kept answer without writing
    // (*replayed true), the same key with another request is refused (-4).
    // A refused write (the method threw) keeps nothing. Reads ignore the
    // key. Keys: 1 to 128 of [A-Za-z0-9_-].
    CallResult callAs(UserId user, const QString &login, const QString &method, QByteArrayView paramXml,
                      const QString &idempotencyKey, bool *replayed);
    static bool validIdempotencyKey(const QString &key);
    // A read as a stream of pieces: the parameters and the caller's rights
    // are checked and the statement is prepared here, so that a refusal or
    // a failure is answered in *refusal (with a null stream) before any
    // row, in the words callAs() would answer. "XSSKM_List" on SQLite reads
    // its rows as the pieces are asked for; any other method (or database)
    // answers whole in the first piece. One stream is open per engine:
    // opening another, or any other business call, first reads the rest
    // of the open one into its memory, so that nothing interleaves on the
    // connection.
    std::unique_ptr<RowStream> openStream(UserId user, const QString &login, const QString &method,
                                          QByteArrayView paramXml, CallResult *refusal);
    // Forgets the answers kept before `olderThanMs` (ms since 1970, UTC);
    // answers how many, -1 on failure.
    int purgeIdempotencyKeys(qint64 olderThanMs);
    static bool hasMethod(const QString &name);
    static QStringList methodNames();

    // Administration (server commands, tests). Each answers false with a
    // text on failure. Rights < 0 removes the rights row (invisible).
    bool addUser(const QString &login, const QString &displayName, const QString &password, QString *error);
    bool setPassword(const QString &login, const QString &password, QString *error);
    bool grantBook(const QString &login, qint64 ztbh, int rightsBits, QString *error);
    bool grantForm(const QString &login, const QString &formName, int rightsBits, QString *error);
    bool addAccountSet(qint64 ztbh, const QString &name, BookKind kind, QString *error);
    bool addInstitution(const QString &jgid, const QString &name, int sclb, QString *error);
    // Removes the user with their rights and sessions (the audit trail keeps
    // the login).
    bool removeUser(const QString &login, QString *error);
    // Removes an account set that holds no subjects, with its rights rows.
    bool removeAccountSet(qint64 ztbh, QString *error);
    // Each answers false with a text when the database cannot answer.
    bool listUsers(QList<UserInfo> *out, QString *error);
    bool listAccountSets(QList<AccountSetInfo> *out, QString *error);
    bool listInstitutions(QList<InstitutionInfo> *out, QString *error);
    bool listRights(const QString &login, QList<RightInfo> *out, QString *error);
    bool listAudit(const AuditFilter &filter, QList<AuditRow> *out, QString *error);
    // The module forms that ask for their rights, and any form that has a
    // rights row already.
    QStringList knownFormNames();
    // The login as stored, matched without regard to case; empty when none.
    QString storedLogin(const QString &login);

    struct Private;  // implementation detail, declared for the engine's own sources

private:
    // Tests and benchmarks only, through tests/support/EngineTestAccess.h:
    // one SQL statement (no parameters), answering the first column of the
    // first row; and the SELECT that "XSSKM_List" runs for one account set
    // (one '?', the account set).
    friend struct EngineTestAccess;
    QString queryScalar(const QString &sql, QString *error = nullptr);
    static QString listSelectSql();

    explicit Engine(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

}  // namespace kt::engine
