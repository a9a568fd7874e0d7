// Guessing passwords at ktbe-server: guesses at one account spread over
// many client addresses, the audit trail of failed logins, and login names
// the database cannot hold.

#include "HttpTestSupport.h"

#include <cstdio>

using namespace kt::httptest;

namespace {

int auditRows(const TestDatabase &db, const QString &login, const QString &method)
{
    QString out;
    if (runAdmin({QStringLiteral("audit"), QStringLiteral("--db"), db.url(), QStringLiteral("--user"), login,
                  QStringLiteral("--csv")},
                 {}, &out)
        != 0)
        return -1;
    return int(out.count(method));
}

void nulInTheLogin(TestDatabase &db)
{
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url()));
    // Like any unknown name: 401, counted, and the pause comes after three.
    std::vector<int> statuses;
    for (int i = 0; i < 5; ++i) {
        int status = 0;
        rawLogin(srv.port(), "ad%00min", "x", &status);
        statuses.push_back(status);
    }
    EXPECT_EQ(statuses[0], 401);
    EXPECT_EQ(statuses[3], 401);
    EXPECT_EQ(statuses[4], 429) << "counted like other failures";
    EXPECT_EQ(srv.log().indexOf(QStringLiteral("数据库出错")), -1) << srv.log().toStdString();
    EXPECT_FALSE(rawLogin(srv.port(), "admin", "demo-admin").empty());
}

}  // namespace

// Sixty guesses at one account, each from another address: after a few
// the account is paused wherever the guesses come from, yet its user logs
// in from an address used before; each failure is in the audit trail.
TEST(HttpGuessing, GuessesFromManyAddressesPauseTheAccount)
{
    if (!canSendFrom("127.0.0.61"))
        GTEST_SKIP() << "cannot send from 127.0.0.2 .. 127.0.0.61";
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--login-pause-max", "30"}));
    ASSERT_FALSE(rawLogin(srv.port(), "admin", "demo-admin", nullptr, "127.0.0.1").empty());

    int checked = 0, paused = 0;
    for (int i = 0; i < 60; ++i) {
        int status = 0;
        rawLogin(srv.port(), "admin", "guess" + std::to_string(i), &status, "127.0.0." + std::to_string(i + 2));
        checked += status == 401 ? 1 : 0;
        paused += status == 429 ? 1 : 0;
    }
    std::printf("60 guesses at one account from 60 addresses: %d got a password check, %d paused\n", checked, paused);
    EXPECT_EQ(checked + paused, 60);
    EXPECT_LE(checked, 14);
    EXPECT_GE(checked, 10) << "the first ten are free";

    // Its user, at an address it logged in from before, is not paused; the
    // right password from a new address is not looked at.
    int status = 0;
    rawLogin(srv.port(), "admin", "demo-admin", &status, "127.0.0.90");
    EXPECT_EQ(status, 429);
    EXPECT_FALSE(rawLogin(srv.port(), "admin", "demo-admin", nullptr, "127.0.0.1").empty());
    // Another account is not paused anywhere.
    EXPECT_FALSE(rawLogin(srv.port(), "viewer", "demo-viewer", nullptr, "127.0.0.90").empty());

    EXPECT_EQ(auditRows(db, QStringLiteral("admin"), QStringLiteral("login failed")), checked);
    rawLogin(srv.port(), "nobody", "guess", &status, "127.0.0.2");
    EXPECT_EQ(auditRows(db, QStringLiteral("nobody"), QStringLiteral("login failed")), 1) << "unknown names too";
}

TEST(HttpGuessing, NulInTheLoginIsAnUnknownUserOnSqlite)
{
    TestDatabase db;
    nulInTheLogin(db);
}

TEST(HttpGuessing, NulInTheLoginIsAnUnknownUserOnPostgres)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase db(true);
    nulInTheLogin(db);
}
