// Sessions of ktbe-server: kept in the database, so they end with a
// password change, a removed user or `user logout` wherever they were
// opened, and several servers on one PostgreSQL serve the same tokens and
// pace the same password guesser. The idle and the absolute limit; a damaged user table answered as a database
// fault, not as a wrong password.

#include "HttpTestSupport.h"
#include "tests/support/EngineTestAccess.h"

#include <QElapsedTimer>
#include <QSqlDatabase>

#include <algorithm>
#include <vector>

using namespace kt::httptest;
namespace err = kt::engine::err;

namespace {

// Each server trusts a session the database confirmed for this long; a
// logout or password change elsewhere takes effect within it.
constexpr int kStalenessMs = 400;
// What the test allows on top for the polling and the call itself.
constexpr int kSlackMs = 1500;

int callStatus(const ServerProcess &srv, const std::string &token)
{
    return rawRequest(srv.port(), bhttp::verb::post, "/bm/XSSKM_Item",
                      doc({{"JGID", "001"}, {"FundID", "1001"}}).toStdString(), token)
        .status;
}

// Polls until the token is refused on `srv`; answers the milliseconds it
// took, -1 when it was still accepted at the deadline.
qint64 msUntilRefused(const ServerProcess &srv, const std::string &token, int deadlineMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < deadlineMs) {
        const int s = callStatus(srv, token);
        if (s == 401)
            return t.elapsed();
        EXPECT_EQ(s, 200);
        QThread::msleep(10);
    }
    return -1;
}

void sessionsEndWithTheirCredential(TestDatabase &db)
{
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--session-cache-ms", QString::number(kStalenessMs)}));
    const QString url = db.url();
    QString out;

    // A password change ends the sessions opened with the old one.
    const std::string before = rawLogin(srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(callStatus(srv, before), 200);
    ASSERT_EQ(runAdmin({"user", "passwd", "admin", "--db", url}, "renewed-secret-pw\n", &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("已修改用户 admin 的密码"))) << out.toStdString();
    const qint64 passwd = msUntilRefused(srv, before);
    EXPECT_GE(passwd, 0) << "old token still accepted after the password change";
    EXPECT_LT(passwd, kStalenessMs + kSlackMs);
    int status = 0;
    EXPECT_TRUE(rawLogin(srv.port(), "admin", "demo-admin", &status).empty());
    EXPECT_EQ(status, 401);
    const std::string after = rawLogin(srv.port(), "admin", "renewed-secret-pw");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(callStatus(srv, after), 200);

    // `user logout` ends them at once, wherever they were opened.
    const std::string second = rawLogin(srv.port(), "admin", "renewed-secret-pw");
    ASSERT_EQ(runAdmin({"user", "logout", "admin", "--db", url}, {}, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("已结束用户 admin 的 2 个会话"))) << out.toStdString();
    for (const std::string &t : {after, second}) {
        const qint64 ms = msUntilRefused(srv, t);
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, kStalenessMs + kSlackMs);
    }

    // A removed user's session ends; another user's stays.
    const std::string clerk = rawLogin(srv.port(), "clerk", "demo-clerk");
    const std::string viewer = rawLogin(srv.port(), "viewer", "demo-viewer");
    ASSERT_FALSE(clerk.empty());
    ASSERT_EQ(runAdmin({"user", "remove", "clerk", "--db", url}, {}, &out), 0) << out.toStdString();
    EXPECT_GE(msUntilRefused(srv, clerk), 0);
    EXPECT_EQ(callStatus(srv, viewer), 200);

    // A logout on this server ends the session for its next call.
    const RawAnswer bye = rawRequest(srv.port(), bhttp::verb::post, "/logout", "", viewer);
    EXPECT_EQ(bye.status, 204);
    EXPECT_EQ(callStatus(srv, viewer), 401);
}

}  // namespace

TEST(HttpSessions, EndWithTheCredentialOnSqlite)
{
    TestDatabase db;
    sessionsEndWithTheirCredential(db);
}

TEST(HttpSessions, EndWithTheCredentialOnPostgres)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase db(true);
    sessionsEndWithTheirCredential(db);
}

// On PostgreSQL a logout, a password change and `user logout` are
// announced: three servers that would trust a session for ten minutes
// drop it at once.
TEST(HttpSessions, EndsAreAnnouncedToEveryServerOnPostgres)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase db(true);
    ASSERT_TRUE(db.initAndSeed());
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<ServerProcess>());
        ASSERT_TRUE(servers.back()->start(db.url(), {"--quiet", "--session-cache-ms", "600000"}));
    }
    const auto everywhereRefused = [&](const std::string &token, const char *what) {
        for (size_t i = 0; i < servers.size(); ++i) {
            const qint64 ms = msUntilRefused(*servers[i], token, 5000);
            EXPECT_GE(ms, 0) << what << ": still accepted on server " << i;
            std::printf("%s: refused on server %zu after %lld ms\n", what, i, static_cast<long long>(ms));
        }
    };
    const auto usedEverywhere = [&](const std::string &token) {
        ASSERT_FALSE(token.empty());
        for (auto &s : servers)
            ASSERT_EQ(callStatus(*s, token), 200);
    };

    const std::string a = rawLogin(servers[0]->port(), "admin", "demo-admin");
    usedEverywhere(a);
    EXPECT_EQ(rawRequest(servers[0]->port(), bhttp::verb::post, "/logout", "", a).status, 204);
    everywhereRefused(a, "logout");

    const std::string b = rawLogin(servers[1]->port(), "clerk", "demo-clerk");
    const std::string viewer = rawLogin(servers[1]->port(), "viewer", "demo-viewer");
    usedEverywhere(b);
    usedEverywhere(viewer);
    QString out;
    ASSERT_EQ(runAdmin({"user", "passwd", "clerk", "--db", db.url()}, "renewed-secret-pw\n", &out), 0)
        << out.toStdString();
    everywhereRefused(b, "user passwd");
    for (auto &s : servers)
        EXPECT_EQ(callStatus(*s, viewer), 200) << "another user's session stays";

    ASSERT_EQ(runAdmin({"user", "logout", "viewer", "--db", db.url()}, {}, &out), 0) << out.toStdString();
    everywhereRefused(viewer, "user logout");
}

// One client that logs in again and again without logging out: the user
// keeps the newest sessions up to the cap, the oldest end.
void sessionsPerUserAreCapped(TestDatabase &db)
{
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess a, b;
    ASSERT_TRUE(a.start(db.url(), {"--quiet"}));
    ASSERT_TRUE(b.start(db.url(), {"--quiet"}));
    const std::string other = rawLogin(a.port(), "viewer", "demo-viewer");
    ASSERT_FALSE(other.empty());
    std::vector<std::string> tokens;
    for (int i = 0; i < 30; ++i) {
        tokens.push_back(rawLogin((i % 2 ? b : a).port(), "clerk", "demo-clerk"));
        ASSERT_FALSE(tokens.back().empty()) << i;
        // Used where it was made, so that both servers hold it in their caches.
        ASSERT_EQ(callStatus(i % 2 ? b : a, tokens.back()), 200) << i;
    }
    QString why;
    auto e = kt::engine::Engine::open(db.url(), &why);
    ASSERT_TRUE(e) << why.toStdString();
    EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*e, QStringLiteral("SELECT COUNT(*) FROM kt_session s JOIN kt_user u ON u.l_id = s.l_user "
                                            "WHERE u.vc_login = 'clerk'"),
                             &why)
                  .toInt(),
              20)
        << why.toStdString();
    for (int i = 0; i < 30; ++i) {
        // The server that made a pushed-out session forgets it at once; the
        // other knows within its cache's bound (at once on PostgreSQL).
        const ServerProcess &maker = i % 2 ? b : a;
        if (i < 10)
            EXPECT_EQ(callStatus(maker, tokens[size_t(i)]), 401) << i;
        else
            EXPECT_EQ(callStatus(maker, tokens[size_t(i)]), 200) << i;
    }
    EXPECT_EQ(callStatus(a, other), 200) << "another user's session stays";
}

TEST(HttpSessions, ThirtyLoginsOfOneUserLeaveTwentySessionsOnSqlite)
{
    TestDatabase db;
    sessionsPerUserAreCapped(db);
}

TEST(HttpSessions, ThirtyLoginsOfOneUserLeaveTwentySessionsOnPostgres)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase db(true);
    sessionsPerUserAreCapped(db);
}

TEST(HttpSessions, IdleAndAbsoluteLimits)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    {
        ServerProcess srv;
        ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--session-idle", "1", "--session-cache-ms", "100"}));
        const std::string unused = rawLogin(srv.port(), "admin", "demo-admin");
        const std::string used = rawLogin(srv.port(), "admin", "demo-admin");
        ASSERT_FALSE(unused.empty());
        // Used every few tens of milliseconds, a session outlives its idle
        // limit twice over; the unused one does not.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2500) {
            ASSERT_EQ(callStatus(srv, used), 200) << "after " << t.elapsed() << " ms";
            QThread::msleep(50);
        }
        EXPECT_EQ(callStatus(srv, unused), 401);
    }
    {
        ServerProcess srv;
        ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--session-absolute", "1", "--session-cache-ms", "100"}));
        const std::string token = rawLogin(srv.port(), "admin", "demo-admin");
        ASSERT_FALSE(token.empty());
        // However busy, it ends at its absolute limit.
        const qint64 ms = msUntilRefused(srv, token, 10000);
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 1000 + kSlackMs);
    }
}

TEST(HttpSessions, TwoServersOnOnePostgresShareSessions)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase db(true);
    ASSERT_TRUE(db.initAndSeed());
    const QStringList opts{"--quiet", "--session-cache-ms", QString::number(kStalenessMs)};
    ServerProcess a, b;
    ASSERT_TRUE(a.start(db.url(), opts));
    ASSERT_TRUE(b.start(db.url(), opts));

    // A token from one works on the other.
    const std::string token = rawLogin(a.port(), "admin", "demo-admin");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(callStatus(b, token), 200);

    // Many calls on the second server with the token from the first keep
    // working on its session cache (what a small call costs there is a
    // figure of bench_server, not a check here: timings on a shared machine
    // decide nothing).
    auto t = b.connect("admin", "demo-admin");
    ASSERT_TRUE(t);
    const QByteArray item = doc({{"JGID", "001"}, {"FundID", "1001"}});
    for (int i = 0; i < 200; ++i)
        ASSERT_GE(t->call("XSSKM_Item", item).code, 0);
    EXPECT_EQ(callStatus(b, token), 200);

    // A logout on one ends it on the other within the staleness.
    EXPECT_EQ(rawRequest(a.port(), bhttp::verb::post, "/logout", "", token).status, 204);
    EXPECT_EQ(callStatus(a, token), 401);
    const qint64 logout = msUntilRefused(b, token);
    EXPECT_GE(logout, 0);
    EXPECT_LT(logout, kStalenessMs + kSlackMs);

    // A password change through the command ends the sessions on both.
    const std::string onA = rawLogin(a.port(), "clerk", "demo-clerk");
    const std::string onB = rawLogin(b.port(), "clerk", "demo-clerk");
    ASSERT_FALSE(onA.empty());
    ASSERT_FALSE(onB.empty());
    EXPECT_EQ(callStatus(b, onA), 200);
    EXPECT_EQ(callStatus(a, onB), 200);
    QString out;
    ASSERT_EQ(runAdmin({"user", "passwd", "clerk", "--db", db.url()}, "fresh-pass-77q\n", &out), 0) << out.toStdString();
    for (const ServerProcess *srv : {&a, &b}) {
        for (const std::string &tok : {onA, onB}) {
            const qint64 ended = msUntilRefused(*srv, tok);
            EXPECT_GE(ended, 0);
            EXPECT_LT(ended, kStalenessMs + kSlackMs);
        }
    }
    EXPECT_FALSE(rawLogin(b.port(), "clerk", "fresh-pass-77q").empty());
}

namespace {

// Wrong passwords for one account from one address, sent to two servers in
// turn: the pause after failures is counted in the database, so it begins
// after the same failures as on one server and holds on both; a good login
// on one forgives them on both.
void loginPauseIsShared(TestDatabase &db)
{
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess a, b;
    ASSERT_TRUE(a.start(db.url(), {"--quiet"}));
    ASSERT_TRUE(b.start(db.url(), {"--quiet"}));
    const ServerProcess *servers[] = {&a, &b};

    // Three failures are free; the fourth pauses the pair for half a
    // second, so the attempt right after it is refused unchecked. Were each
    // server counting for itself, 401 would come eight times first.
    int checked = 0, status = 0, attempt = 0;
    for (; attempt < 12; ++attempt) {
        rawLogin(servers[attempt % 2]->port(), "clerk", "guess" + std::to_string(attempt), &status);
        if (status != 401)
            break;
        ++checked;
    }
    EXPECT_EQ(status, 429) << "after " << checked << " failures";
    EXPECT_GE(checked, 4);
    EXPECT_LE(checked, 5) << "the pause began only after each server had counted its own";
    // The right password is not looked at on the other server either.
    rawLogin(servers[(attempt + 1) % 2]->port(), "clerk", "demo-clerk", &status);
    EXPECT_EQ(status, 429) << "paused on one server, not on the other";

    // Once the pause is over, the good login there forgives the failures on
    // both: three more are free again.
    QDeadlineTimer deadline(15000);
    std::string token;
    while (token.empty() && !deadline.hasExpired()) {
        token = rawLogin(b.port(), "clerk", "demo-clerk", &status);
        if (token.empty()) {
            ASSERT_EQ(status, 429);
            QThread::msleep(50);
        }
    }
    ASSERT_FALSE(token.empty());
    for (int i = 0; i < 3; ++i) {
        rawLogin(servers[i % 2]->port(), "clerk", "again" + std::to_string(i), &status);
        EXPECT_EQ(status, 401) << "failure " << i + 1 << " after the good login";
    }
    // Another account from the same address was never paused.
    EXPECT_FALSE(rawLogin(a.port(), "viewer", "demo-viewer").empty());
}

}  // namespace

TEST(HttpSessions, TwoServersShareTheLoginPauseOnSqlite)
{
    TestDatabase db;
    loginPauseIsShared(db);
}

TEST(HttpSessions, TwoServersShareTheLoginPauseOnPostgres)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase db(true);
    loginPauseIsShared(db);
}

// Overwrites every page of the table's B-trees (table and indexes) with
// garbage, as a failing disk would leave them.
bool damageTable(const QString &path, const char *table)
{
    QString why;
    QStringList pages;
    {
        auto e = kt::engine::Engine::open(QStringLiteral("sqlite:") + path, &why);
        if (!e)
            return false;
        pages = kt::engine::EngineTestAccess::queryScalar(*e, QStringLiteral("SELECT group_concat(rootpage) FROM sqlite_master WHERE tbl_name = '%1'")
                                   .arg(QLatin1String(table)),
                               &why)
                    .split(QLatin1Char(','));
        const QString pageSize = kt::engine::EngineTestAccess::queryScalar(*e, QStringLiteral("PRAGMA page_size"), &why);
        pages.prepend(pageSize);
        kt::engine::EngineTestAccess::queryScalar(*e, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), &why);
    }
    const qint64 pageSize = pages.takeFirst().toLongLong();
    QFile f(path);
    if (pageSize <= 0 || !f.open(QIODevice::ReadWrite))
        return false;
    for (const QString &p : pages) {
        const qint64 n = p.toLongLong();
        if (n <= 1)
            return false;
        f.seek((n - 1) * pageSize);
        f.write(QByteArray(int(pageSize), char(0xEE)));
    }
    return f.flush();
}

TEST(HttpSessions, ADamagedUserTableIsNotAWrongPassword)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ASSERT_TRUE(damageTable(db.sqlitePath(), "kt_user"));
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url())) << srv.log().toStdString();
    // Wrong or right, the database could not tell: 503, and nothing charged
    // to the pause after failed logins (which would answer 429).
    for (const char *password : {"wrong-1", "wrong-2", "wrong-3", "wrong-4", "wrong-5", "demo-admin"}) {
        const RawAnswer a = rawRequest(srv.port(), bhttp::verb::post, "/login",
                                       std::string("user=admin&password=") + password, {},
                                       "application/x-www-form-urlencoded");
        EXPECT_EQ(a.status, 503) << password << ": " << a.body;
        EXPECT_EQ(QString::fromStdString(a.body), QStringLiteral("数据库出错"));
        EXPECT_EQ(a.result, "-9");
    }
    EXPECT_TRUE(srv.log().contains(QStringLiteral("数据库出错："))) << "the detail goes to the log";
}
