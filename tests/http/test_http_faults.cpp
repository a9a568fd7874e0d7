// Faults under a running ktbe-server: the server killed with SIGKILL in the
// middle of a stream of writes (SQLite and PostgreSQL), and PostgreSQL
// stopped and restarted under connected clients.

#include "HttpTestSupport.h"
#include "PrivatePostgres.h"
#include "bench/BenchSeed.h"
#include "tests/support/EngineTestAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace kt::httptest;
namespace err = kt::engine::err;

namespace {

// Takes the server or its database away under connected clients, then compares what the clients
// were told with what is stored. killDuringWrites streams numbered inserts, kills the server,
// inspects the database directly and finally restarts the server for the same client; one test
// runs it on SQLite and one on PostgreSQL. The outage test uses PrivatePostgres for a cluster it
// may stop and restart, and expectRecovers to see that old clients work on. Institution ids and
// subject codes are both computed from one number, so any write can be checked later without
// storing what was sent.
bool holdsValue(const QByteArray &xml, const QString &v)
{
    const QByteArray u = v.toUtf8();
    return xml.contains("'" + u + "'") || xml.contains("\"" + u + "\"");
}

// Pads to seven digits, so 12 gives S0000012. This has to match the ids that seedScale creates,
// since the stream adds subjects for those institutions.
QString jgid(int k)
{
    return QStringLiteral("S%1").arg(k, 7, 10, QLatin1Char('0'));
}

QString codeFor(int k)
{
    return QStringLiteral("K%1").arg(k);
}

qint64 scalar(kt::engine::Engine &e, const QString &sql)
{
    QString why;
    const QString v = kt::engine::EngineTestAccess::queryScalar(e, sql, &why);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString() << " in " << sql.toStdString();
    return v.toLongLong();
}

void killDuringWrites(TestDatabase &db)
{
    ASSERT_TRUE(db.initAndSeed());
    constexpr int kInstitutions = 3000;
    {
        QString why;
        auto e = kt::engine::Engine::open(db.url(), &why);
        ASSERT_TRUE(e) << why.toStdString();
        // Institutions S0000001.. with a subject in account set 9001; the
        // stream below adds their subjects to 1004.
        ASSERT_TRUE(bench::seedScale(*e, 9001, QStringLiteral("规模测试账套"), kInstitutions, &why)) << why.toStdString();
    }
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    auto t = srv.connect("admin", "demo-admin");
    ASSERT_TRUE(t);

    std::mutex m;
    std::vector<int> succeeded;
    std::atomic<int> okCount{0};
    int failedAt = -1;
    CallResult failure;
    std::thread writer([&] {
        for (int k = 1; k <= kInstitutions; ++k) {
            const CallResult r = t->call("XSSKM_Add", doc({{"FundID", "1004"}, {"JGID", jgid(k)}, {"KMBM", codeFor(k)}}));
            std::lock_guard lock(m);
            if (r.code < 0) {
                failedAt = k;
                failure = r;
                return;
            }
            succeeded.push_back(k);
            ++okCount;
        }
    });
    QDeadlineTimer deadline(60000);
    while (okCount.load() < 40 && !deadline.hasExpired())
        QThread::msleep(1);
    srv.killHard();
    writer.join();
    ASSERT_GE(okCount.load(), 40);
    ASSERT_GT(failedAt, 0) << "the stream outran the kill";
    EXPECT_LT(failure.code, 0);
    EXPECT_FALSE(failure.error.isEmpty());

    if (!db.isPg()) {
        const QString conn = QStringLiteral("integrity-") + QUuid::createUuid().toString();
        {
            QSqlDatabase sq = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
            sq.setDatabaseName(db.sqlitePath());
            ASSERT_TRUE(sq.open());
            QSqlQuery q(sq);
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")));
            ASSERT_TRUE(q.next());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        }
        QSqlDatabase::removeDatabase(conn);
    }
    {
        // Every write is whole: no subject without its audit line, no audit
        // line without its subject, and nothing beyond what was sent.
        QString why;
        auto e = kt::engine::Engine::open(db.url(), &why);
        ASSERT_TRUE(e) << why.toStdString();
        const qint64 rows = scalar(*e, QStringLiteral("SELECT COUNT(*) FROM kt_subject WHERE l_ztbh = 1004 AND vc_jgid LIKE 'S%'"));
        const qint64 withoutAudit = scalar(
            *e, QStringLiteral("SELECT COUNT(*) FROM kt_subject s WHERE s.l_ztbh = 1004 AND s.vc_jgid LIKE 'S%' AND NOT EXISTS "
                               "(SELECT 1 FROM kt_audit a WHERE a.vc_method = 'XSSKM_Add' AND "
                               "a.vc_key = 'L_ZTBH=1004,VC_JGID=' || s.vc_jgid)"));
        const qint64 auditWithout = scalar(
            *e, QStringLiteral("SELECT COUNT(*) FROM kt_audit a WHERE a.vc_method = 'XSSKM_Add' AND a.vc_key LIKE "
                               "'L_ZTBH=1004,VC_JGID=S%' AND NOT EXISTS (SELECT 1 FROM kt_subject s WHERE s.l_ztbh = 1004 "
                               "AND a.vc_key = 'L_ZTBH=1004,VC_JGID=' || s.vc_jgid)"));
        EXPECT_EQ(withoutAudit, 0);
        EXPECT_EQ(auditWithout, 0);
        // The write in flight at the kill may or may not have been made.
        EXPECT_TRUE(rows == qint64(succeeded.size()) || rows == qint64(succeeded.size()) + 1)
            << rows << " rows, " << succeeded.size() << " answered success";
    }

    // Restarted on the same database: the same client logs in again by
    // itself and finds every write that was answered as a success.
    ASSERT_TRUE(srv.startAgain()) << srv.log().toStdString();
    for (int k : succeeded) {
        const CallResult r = t->call("XSSKM_Item", doc({{"JGID", jgid(k)}, {"FundID", "1004"}}));
        ASSERT_EQ(r.code, 1) << k << " " << r.error.toStdString();
        EXPECT_TRUE(holdsValue(r.xml, codeFor(k))) << k;
    }
    const CallResult inFlight = t->call("XSSKM_Item", doc({{"JGID", jgid(failedAt)}, {"FundID", "1004"}}));
    EXPECT_GE(inFlight.code, 0);
    if (inFlight.code == 1) {
        EXPECT_TRUE(holdsValue(inFlight.xml, codeFor(failedAt)));
    }
    // Writes work again.
    const CallResult again =
        t->call("XSSKM_Add", doc({{"FundID", "1004"}, {"JGID", jgid(kInstitutions)}, {"KMBM", codeFor(kInstitutions)}}));
    EXPECT_EQ(again.code, 1) << again.error.toStdString();
    EXPECT_EQ(srv.stop(), 0);
}

// The first call may fail with a clear text (the loss is noticed); one of
// the next few must work again.
void expectRecovers(kt::be::HttpTransport &t, const char *who)
{
    bool recovered = false;
    // Stops at the first success and allows four attempts without a pause. An attempt that fails
    // must still bring an error text.
    for (int i = 0; i < 4 && !recovered; ++i) {
        const CallResult r = t.call("XSSKM_List", doc({{"FundID", "1001"}}));
        if (r.code >= 0)
            recovered = true;
        else
            EXPECT_FALSE(r.error.isEmpty()) << who;
    }
    EXPECT_TRUE(recovered) << who;
}

}  // namespace

TEST(HttpFaults, KillDuringWritesOnSqlite)
{
    TestDatabase db;
    killDuringWrites(db);
}

TEST(HttpFaults, KillDuringWritesOnPostgres)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase db(true);
    killDuringWrites(db);
}

TEST(HttpFaults, PostgresStoppedAndRestartedUnderConnectedClients)
{
    PrivatePostgres pg;
    QString why;
    if (!pg.start(&why))
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(pg.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(pg.url(), {"--quiet", "--threads", "3"}));
    std::vector<std::unique_ptr<kt::be::HttpTransport>> clients;
    for (const char *u : {"admin", "clerk", "viewer", "admin"}) {
        clients.push_back(srv.connect(u, demoPassword(u)));
        ASSERT_TRUE(clients.back());
        ASSERT_GE(clients.back()->call("XSSKM_List", doc({{"FundID", "1001"}})).code, 0);
    }

    const std::string token = rawLogin(srv.port(), "clerk", "demo-clerk");
    ASSERT_FALSE(token.empty());
    const auto get = [&](const char *path) { return rawRequest(srv.port(), bhttp::verb::get, path, {}, {}, ""); };
    const auto listRaw = [&] {
        return rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_List", doc({{"FundID", "1001"}}).toStdString(), token);
    };
    EXPECT_EQ(get("/ready").status, 200);

    // Down: every call fails at once with a text, none hangs or succeeds.
    ASSERT_TRUE(pg.stopServer());
    {
        // A failure of the database is a failure for whoever counts
        // statuses: 503 with Retry-After, the code beside it. The server
        // itself lives on (/health) but is not ready.
        const RawAnswer call = listRaw();
        EXPECT_EQ(call.status, 503) << call.body;
        EXPECT_EQ(call.result, "-9") << call.body;
        EXPECT_FALSE(call.retryAfter.empty());
        EXPECT_EQ(get("/health").status, 200);
        QDeadlineTimer soon(5000);
        RawAnswer r = get("/ready");
        while (r.status != 503 && !soon.hasExpired()) {
            QThread::msleep(50);
            r = get("/ready");
        }
        EXPECT_EQ(r.status, 503) << r.body;
        EXPECT_FALSE(r.retryAfter.empty());
    }
    for (auto &c : clients) {
        const CallResult r = c->call("XSSKM_List", doc({{"FundID", "1001"}}));
        EXPECT_LT(r.code, 0);
        EXPECT_FALSE(r.error.isEmpty());
        const CallResult w = c->call("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "99"}}));
        EXPECT_LT(w.code, 0);
        // Where the database is and who the server is there stays in the
        // server's log.
        const QUrl where(pg.url());
        for (const CallResult *x : {&r, &w}) {
            for (const QString &secret : {where.host(), QString::number(where.port()), where.userName(),
                                          QStringLiteral("postgres"), QStringLiteral("无法连接数据库：")})
                EXPECT_FALSE(x->error.contains(secret)) << x->error.toStdString();
        }
    }
    EXPECT_TRUE(srv.log().contains(QString::number(QUrl(pg.url()).port()))) << "the detail is logged";
    // Up again: the same clients work on.
    ASSERT_TRUE(pg.startServer());
    {
        QDeadlineTimer soon(10000);
        RawAnswer r = get("/ready");
        while (r.status != 200 && !soon.hasExpired()) {
            QThread::msleep(50);
            r = get("/ready");
        }
        EXPECT_EQ(r.status, 200) << r.body;
        RawAnswer call = listRaw();
        for (int i = 0; i < 4 && call.status != 200; ++i)
            call = listRaw();
        EXPECT_EQ(call.status, 200) << call.body;
    }
    for (auto &c : clients)
        expectRecovers(*c, "after start");
    const CallResult edit = clients[0]->call("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "22039901"}}));
    EXPECT_EQ(edit.code, 1) << edit.error.toStdString();

    // Restarted between two calls.
    ASSERT_TRUE(pg.restartServer());
    for (auto &c : clients)
        expectRecovers(*c, "after restart");
    const CallResult item = clients[1]->call("XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}}));
    EXPECT_TRUE(holdsValue(item.xml, "22039901")) << item.xml.toStdString();
    EXPECT_EQ(srv.stop(), 0);
}
