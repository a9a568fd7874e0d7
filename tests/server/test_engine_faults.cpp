// The engine's error paths under real faults, injected into the database
// itself: triggers that fail a statement or the COMMIT (a deferred check),
// that answer "busy" a given number of times, or that end their own
// backend; a schema object in a migration's way. PostgreSQL counts each
// attempt in a sequence, which a rollback does not undo, so the tests see
// how often the engine ran the write.

#include "tests/server/EngineFixture.h"
#include "tests/support/EngineTestAccess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace kt::test {
namespace err = kt::engine::err;
namespace {

QString s(const char *t) { return QString::fromUtf8(t); }

class EngineFaultTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        seed();
        m_admin = open();
        ASSERT_TRUE(m_admin);
    }
    // On a connection of its own, so that a fault that ends the engine's
    // backend does not take the set-up with it.
    void sql(const QString &statement)
    {
        QString e;
        kt::engine::EngineTestAccess::queryScalar(*m_admin, statement, &e);
        ASSERT_TRUE(e.isEmpty()) << statement.toStdString() << ": " << e.toStdString();
    }
    // PostgreSQL: a trigger on every audit row (every write writes one)
    // that runs `action` while the attempt counter is at most `times`.
    // `deferred`: at COMMIT, as a deferred constraint trigger.
    void pgProbe(const QString &action, int times, bool deferred)
    {
        sql(QStringLiteral("CREATE SEQUENCE kt_probe_attempts"));
        sql(QStringLiteral("CREATE FUNCTION kt_probe() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "IF nextval('kt_probe_attempts') <= %1 THEN %2; END IF; RETURN NEW; END $$")
                .arg(times)
                .arg(action));
        sql(deferred ? QStringLiteral("CREATE CONSTRAINT TRIGGER kt_probe AFTER INSERT ON kt_audit "
                                      "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION kt_probe()")
                     : QStringLiteral("CREATE TRIGGER kt_probe AFTER INSERT ON kt_audit "
                                      "FOR EACH ROW EXECUTE FUNCTION kt_probe()"));
    }
    int pgAttempts()
    {
        return kt::engine::EngineTestAccess::queryScalar(*m_admin, QStringLiteral("SELECT last_value FROM kt_probe_attempts")).toInt();
    }
    QString backendPid() { return kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT pg_backend_pid()")); }
    QString code() { return kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = '001'")); }
    CallResult edit(const char *newCode)
    {
        return engine->call(QStringLiteral("admin"), QStringLiteral("XSSKM_Edit"),
                            doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", QString::fromLatin1(newCode)}}));
    }
    // Ends every other backend of the database and waits until the server
    // has let them go, so that the engine's next statement meets a closed
    // connection rather than racing the signal.
    void killOtherBackends()
    {
        const QString others = QStringLiteral("FROM pg_stat_activity WHERE datname = current_database() "
                                              "AND pid <> pg_backend_pid()");
        kt::engine::EngineTestAccess::queryScalar(*m_admin, QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) ") + others);
        QDeadlineTimer deadline(30000);
        while (kt::engine::EngineTestAccess::queryScalar(*m_admin, QStringLiteral("SELECT COUNT(*) ") + others) != QLatin1String("0") &&
               !deadline.hasExpired())
            QThread::yieldCurrentThread();
        ASSERT_EQ(kt::engine::EngineTestAccess::queryScalar(*m_admin, QStringLiteral("SELECT COUNT(*) ") + others), QStringLiteral("0"));
    }

    std::unique_ptr<Engine> m_admin;
};

// ---- the write path ----

struct WriteFault {
    const char *name;
    const char *backend;  // "pg", "sqlite" or "" for both
    // PostgreSQL: the trigger's action, how many attempts it hits, at COMMIT
    const char *pgAction;
    int times;
    bool deferred;
    // SQLite: statements that set the fault up
    std::initializer_list<const char *> sqlite;
    bool saved;           // the new code is in the database afterwards
    const char *answer;   // a part of the error text; nullptr: success
    int attempts;         // PostgreSQL: how often the write ran; 0: not counted
};

const WriteFault kWriteFaults[] = {
    {"FailedCommitIsNotClaimedAsSaved", "", "RAISE EXCEPTION 'probe' USING ERRCODE = '23514'", 1, true,
     {"CREATE TABLE kt_probe_parent (id INTEGER PRIMARY KEY)",
      "CREATE TABLE kt_probe_child (ref INTEGER REFERENCES kt_probe_parent (id) DEFERRABLE INITIALLY DEFERRED)",
      "CREATE TRIGGER kt_probe AFTER INSERT ON kt_audit BEGIN INSERT INTO kt_probe_child VALUES (-1); END"},
     false, "无法确认本次修改是否已保存", 1},
    {"FailingStatementIsNotRetried", "", "RAISE EXCEPTION 'probe failure'", 100, false,
     {"CREATE TRIGGER kt_probe AFTER INSERT ON kt_audit BEGIN SELECT RAISE(ABORT, 'probe failure'); END"},
     false, "数据库操作失败", 1},
    {"BusyDatabaseIsRetried", "pg", "RAISE EXCEPTION 'probe' USING ERRCODE = '40001'", 2, false, {}, true, nullptr, 3},
    {"DeadlockIsRetried", "pg", "RAISE EXCEPTION 'probe' USING ERRCODE = '40P01'", 3, false, {}, true, nullptr, 4},
    {"BusyToTheEndSaysSo", "pg", "RAISE EXCEPTION 'probe' USING ERRCODE = '40001'", 100, false, {}, false,
     "数据库繁忙，请稍后重试", 9},
    {"LockedDatabaseToTheEndSaysSo", "sqlite", nullptr, 0, false,
     {"CREATE TRIGGER kt_probe AFTER INSERT ON kt_audit BEGIN SELECT RAISE(ABORT, 'database is locked'); END"},
     false, "数据库繁忙，请稍后重试", 0},
    {"LostConnectionIsReopenedAndTheWriteRunAgain", "pg", "PERFORM pg_terminate_backend(pg_backend_pid())", 1, false,
     {}, true, nullptr, 2},
    {"LostConnectionAtCommitIsNeitherRetriedNorClaimed", "pg", "PERFORM pg_terminate_backend(pg_backend_pid())", 1,
     true, {}, false, "无法确认本次修改是否已保存", 1},
};

TEST_P(EngineFaultTest, WritePathAnswers)
{
    for (const WriteFault &f : kWriteFaults) {
        const QString backend = QString::fromLatin1(f.backend);
        if (!backend.isEmpty() && backend != QLatin1String(m_backend->isPg() ? "pg" : "sqlite"))
            continue;
        SCOPED_TRACE(f.name);
        const QString before = code();
        const QString pidBefore = m_backend->isPg() ? backendPid() : QString();
        if (m_backend->isPg()) {
            pgProbe(QString::fromUtf8(f.pgAction), f.times, f.deferred);
        } else {
            for (const char *statement : f.sqlite)
                sql(QString::fromLatin1(statement));
        }
        const CallResult r = edit("F1");
        if (f.answer) {
            EXPECT_EQ(r.code, err::Failed);
            EXPECT_TRUE(r.error.contains(s(f.answer))) << r.error.toStdString();
        } else {
            EXPECT_GE(r.code, 0) << r.error.toStdString();
        }
        EXPECT_EQ(code(), f.saved ? QStringLiteral("F1") : before);
        if (m_backend->isPg() && f.attempts > 0) {
            EXPECT_EQ(pgAttempts(), f.attempts);
        }
        // Whatever happened, the engine is usable again at once: the next
        // write, with the fault gone, is made (on a new backend when the
        // fault ended the old one).
        if (m_backend->isPg()) {
            sql(QStringLiteral("DROP TRIGGER kt_probe ON kt_audit"));
            sql(QStringLiteral("DROP FUNCTION kt_probe()"));
            sql(QStringLiteral("DROP SEQUENCE kt_probe_attempts"));
        } else {
            sql(QStringLiteral("DROP TRIGGER kt_probe"));
            sql(QStringLiteral("DROP TABLE IF EXISTS kt_probe_child"));
            sql(QStringLiteral("DROP TABLE IF EXISTS kt_probe_parent"));
        }
        const CallResult next = edit("N1");
        EXPECT_GE(next.code, 0) << next.error.toStdString();
        EXPECT_EQ(code(), QStringLiteral("N1"));
        if (m_backend->isPg() && QString::fromUtf8(f.pgAction).contains(QLatin1String("terminate"))) {
            EXPECT_NE(backendPid(), pidBefore);
        }
        ASSERT_GE(edit("B0").code, 0);
    }
}

// ---- a locked SQLite file ----

// The system call a thread of this process is in ("230" clock_nanosleep,
// as SQLite's busy handler waits; "202" futex, as a thread waits for a
// lock of ours), empty when it runs.
QString syscallOf(pid_t tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll().split(' ').value(0)).trimmed();
}

TEST_P(EngineFaultTest, ALockedFileIsWaitedForNotFailed)
{
    if (m_backend->isPg())
        GTEST_SKIP() << "SQLite only: PostgreSQL locks rows, not the file";
    // Another connection (another program, as far as SQLite can tell)
    // holds the file's write lock; a write waits for it within the busy
    // timeout and is made once the lock is free.
    auto other = open();
    QString e;
    kt::engine::EngineTestAccess::queryScalar(*other, QStringLiteral("BEGIN IMMEDIATE"), &e);
    ASSERT_TRUE(e.isEmpty()) << e.toStdString();
    std::atomic<pid_t> tid{0};
    CallResult r;
    std::thread writer([&]() {
        QString oe;
        auto mine = Engine::open(m_backend->url(), &oe);
        tid = pid_t(syscall(SYS_gettid));
        if (mine)
            r = mine->call(QStringLiteral("admin"), QStringLiteral("XSSKM_Edit"),
                           doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "L1"}}));
        else
            r = {err::Failed, {}, oe};
    });
    // Until the writer sleeps in SQLite's busy handler: it met the lock.
    const QString sleeping = QString::number(SYS_clock_nanosleep);
    QDeadlineTimer deadline(5000);
    while ((tid == 0 || syscallOf(tid) != sleeping) && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    const QString seen = tid ? syscallOf(tid) : QString();
    kt::engine::EngineTestAccess::queryScalar(*other, QStringLiteral("ROLLBACK"), &e);
    writer.join();
    EXPECT_EQ(seen, sleeping) << "the writer never waited for the lock";
    EXPECT_GE(r.code, 0) << r.error.toStdString();
    EXPECT_EQ(code(), QStringLiteral("L1"));
}

// ---- an unreachable database ----

TEST_P(EngineFaultTest, UnreachableDatabaseSaysSoWithoutItsAddress)
{
    if (!m_backend->isPg())
        GTEST_SKIP() << "PostgreSQL only: a SQLite file does not go away";
    // The database refuses new connections: the reconnect fails, and the
    // answer is the short sentence, never the driver's text. (A database
    // cannot shut its own door: that is done from the server's own one.)
    QString e;
    auto server = Engine::open(qEnvironmentVariable("KT_TEST_PG_URL"), &e);
    ASSERT_TRUE(server) << e.toStdString();
    const QString name = kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT current_database()"));
    const auto allowConnections = [&](bool allow) {
        QString ae;
        kt::engine::EngineTestAccess::queryScalar(*server, QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS %2").arg(name, allow ? "true" : "false"), &ae);
        ASSERT_TRUE(ae.isEmpty()) << ae.toStdString();
    };
    allowConnections(false);
    killOtherBackends();
    const CallResult r = edit("U1");
    allowConnections(true);
    EXPECT_EQ(r.code, err::Unavailable);
    EXPECT_EQ(r.error, s("无法连接数据库"));
    EXPECT_GE(edit("U2").code, 0);
    EXPECT_EQ(code(), QStringLiteral("U2"));
}

// ---- migrations ----

TEST_P(EngineFaultTest, MigrationPaths)
{
    // Back to version 2: what the later migrations add is taken away, and
    // each case then upgrades again.
    const auto downgrade = [&]() {
        for (const QString &undo : undoMigrationsAfter(2))
            sql(undo);
        ASSERT_EQ(engine->schemaVersion(), 2);
    };
    const QString latest = QString::number(Engine::latestSchemaVersion());
    QString e;

    // A table in the way of a later migration: the upgrade fails as a whole
    // and says so, and the database stays at the version it had.
    downgrade();
    sql(QStringLiteral("CREATE TABLE kt_session (x INTEGER)"));
    EXPECT_FALSE(engine->migrate(&e));
    EXPECT_TRUE(e.contains(s("数据库升级失败"))) << e.toStdString();
    EXPECT_EQ(engine->schemaVersion(), 2);
    QString columnError;
    kt::engine::EngineTestAccess::queryScalar(*engine, QStringLiteral("SELECT COUNT(l_cred_version) FROM kt_user"), &columnError);
    EXPECT_FALSE(columnError.isEmpty()) << "the failed upgrade left a part of itself behind";
    sql(QStringLiteral("DROP TABLE kt_session"));
    ASSERT_TRUE(engine->migrate(&e)) << e.toStdString();
    EXPECT_EQ(engine->schemaVersion(), Engine::latestSchemaVersion());

    if (!m_backend->isPg())
        return;
    // The connection lost before the upgrade: reopened, then upgraded.
    downgrade();
    const QString pid = backendPid();
    killOtherBackends();
    EXPECT_TRUE(engine->migrate(&e)) << e.toStdString();
    EXPECT_EQ(engine->schemaVersion(), Engine::latestSchemaVersion());
    EXPECT_NE(backendPid(), pid);

    // A busy database during the upgrade (a serialisation failure on the
    // first two schema statements): retried until it goes through.
    downgrade();
    sql(QStringLiteral("CREATE SEQUENCE kt_probe_attempts"));
    sql(QStringLiteral("CREATE FUNCTION kt_probe_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
                       "IF nextval('kt_probe_attempts') <= 2 THEN RAISE EXCEPTION 'probe' USING ERRCODE = '40001'; END IF; END $$"));
    sql(QStringLiteral("CREATE EVENT TRIGGER kt_probe_ddl ON ddl_command_start EXECUTE FUNCTION kt_probe_ddl()"));
    const bool migrated = engine->migrate(&e);
    const int attempts = pgAttempts();
    sql(QStringLiteral("DROP EVENT TRIGGER kt_probe_ddl"));
    EXPECT_TRUE(migrated) << e.toStdString();
    EXPECT_GE(attempts, 3);
    EXPECT_EQ(engine->schemaVersion(), Engine::latestSchemaVersion());
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*m_admin, QStringLiteral("SELECT COUNT(*) FROM kt_schema_migrations")), latest);
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineFaultTest, ::testing::Values("sqlite", "pg"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
}  // namespace kt::test
