// Three ktbe-server processes on one PostgreSQL behind haproxy, started
// with the configuration in docs/haproxy.cfg: each client keeps its own
// address (the login pause, the login queue), a spoofed X-Forwarded-For
// changes nothing, writes sent twice with one key land once although they
// reach different servers, a logout holds everywhere at once, and a
// stopped database is a 503 that the balancer and its checks see.

#include "Balancer.h"
#include "HttpTestSupport.h"
#include "PrivatePostgres.h"
#include "tests/support/EngineTestAccess.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

using namespace kt::httptest;

namespace {

struct Farm {
    std::vector<std::unique_ptr<ServerProcess>> servers;
    Balancer lb;

    bool start(const QString &url)
    {
        std::vector<const ServerProcess *> raw;
        for (int i = 0; i < 3; ++i) {
            servers.push_back(std::make_unique<ServerProcess>());
            if (!servers.back()->start(url, {"--quiet", "--trusted-proxy", "127.0.0.1", "--threads", "4"}))
                return false;
            raw.push_back(servers.back().get());
        }
        return lb.start(raw);
    }
};

RawAnswer login(int port, const std::string &user, const std::string &password, const std::string &from,
                const std::vector<std::pair<std::string, std::string>> &headers = {})
{
    return rawRequest(port, bhttp::verb::post, "/login", "user=" + user + "&password=" + password, {},
                      "application/x-www-form-urlencoded", std::chrono::seconds(30), from, headers);
}

int callStatus(int port, const std::string &token)
{
    return rawRequest(port, bhttp::verb::post, "/bm/XSSKM_Item", doc({{"JGID", "001"}, {"FundID", "1001"}}).toStdString(),
                      token)
        .status;
}

}  // namespace

TEST(HttpBalancer, ThreeServersBehindHaproxyKeepEachClientApart)
{
    if (!Balancer::available())
        GTEST_SKIP() << "haproxy not installed: balancer tests skipped";
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL not set: PostgreSQL tests skipped";
    TestDatabase db(true);
    ASSERT_TRUE(db.initAndSeed());
    Farm farm;
    ASSERT_TRUE(farm.start(db.url())) << farm.lb.log().toStdString();
    const int lb = farm.lb.port();

    // A guesser on one client, who writes a new X-Forwarded-For each time:
    // paused all the same, and the real user on another client is not.
    for (int i = 0; i < 6; ++i)
        login(lb, "admin", "wrong", "127.0.0.2", {{"X-Forwarded-For", "192.0.2." + std::to_string(i + 1)}});
    EXPECT_EQ(login(lb, "admin", "demo-admin", "127.0.0.2", {{"X-Forwarded-For", "192.0.2.77"}}).status, 429);
    const RawAnswer real = login(lb, "admin", "demo-admin", "127.0.0.3");
    ASSERT_EQ(real.status, 200) << real.body;
    const std::string token = real.body;

    // A login flood from one client: the others still log in.
    std::atomic<bool> flooding{true};
    std::atomic<int> flood{0};
    std::vector<std::thread> flooders;
    for (int t = 0; t < 24; ++t) {
        flooders.emplace_back([&, t] {
            for (int i = 0; flooding; ++i) {
                login(lb, "nobody" + std::to_string(t) + "x" + std::to_string(i), "guess", "127.0.0.4");
                ++flood;
            }
        });
    }
    while (flood.load() < 50)
        QThread::msleep(5);
    int admitted = 0;
    for (int i = 0; i < 10; ++i)
        admitted += login(lb, "viewer", "demo-viewer", "127.0.0.3").status == 200 ? 1 : 0;
    flooding = false;
    for (auto &t : flooders)
        t.join();
    EXPECT_EQ(admitted, 10) << "of 10 logins during a flood of " << flood.load();

    // One key, two sendings, round robin: two different servers, one write.
    const std::vector<std::pair<std::string, std::string>> key{{"Idempotency-Key", "b41a4c3e9f0d4d2e8a7b6c5d4e3f2a10"}};
    {
        QString why;
        auto e = kt::engine::Engine::open(db.url(), &why);
        ASSERT_TRUE(e) << why.toStdString();
        ASSERT_TRUE(e->addInstitution(QStringLiteral("LB01"), QStringLiteral("均衡测试机构"), 1, &why)) << why.toStdString();
    }
    const std::string add = doc({{"FundID", "1004"}, {"JGID", "LB01"}, {"KMBM", "2203LB"}}).toStdString();
    for (int i = 0; i < 2; ++i) {
        const RawAnswer a = rawRequest(lb, bhttp::verb::post, "/bm/XSSKM_Add", add, token, "application/xml; charset=utf-8",
                                       std::chrono::seconds(20), "127.0.0.3", key);
        EXPECT_EQ(a.result, "1") << i << " " << a.body;
    }
    {
        QString why;
        auto e = kt::engine::Engine::open(db.url(), &why);
        ASSERT_TRUE(e) << why.toStdString();
        EXPECT_EQ(kt::engine::EngineTestAccess::queryScalar(*e, QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_method = 'XSSKM_Add' AND "
                                                "vc_key = 'L_ZTBH=1004,VC_JGID=LB01'"),
                                 &why),
                  QStringLiteral("1"));
    }

    // A logout through the balancer holds on every server at once.
    for (auto &s : farm.servers)
        ASSERT_EQ(callStatus(s->port(), token), 200);
    EXPECT_EQ(rawRequest(lb, bhttp::verb::post, "/logout", "", token).status, 204);
    for (size_t i = 0; i < farm.servers.size(); ++i) {
        QElapsedTimer t;
        t.start();
        while (callStatus(farm.servers[i]->port(), token) != 401 && t.elapsed() < 5000)
            QThread::msleep(5);
        EXPECT_EQ(callStatus(farm.servers[i]->port(), token), 401) << i;
        std::printf("logout through the balancer: refused on server %zu after %lld ms\n", i,
                    static_cast<long long>(t.elapsed()));
    }

    // Each server logged the client, not the balancer.
    QString logs;
    for (auto &s : farm.servers)
        logs += s->log();
    EXPECT_FALSE(logs.contains(QStringLiteral("192.0.2."))) << "a spoofed address reached a log";
}

TEST(HttpBalancer, AStoppedDatabaseIsA503TheBalancerSees)
{
    if (!Balancer::available())
        GTEST_SKIP() << "haproxy not installed: balancer tests skipped";
    PrivatePostgres pg;
    QString why;
    if (!pg.start(&why))
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(pg.initAndSeed());
    Farm farm;
    ASSERT_TRUE(farm.start(pg.url())) << farm.lb.log().toStdString();
    const int lb = farm.lb.port();
    const std::string token = rawLogin(lb, "clerk", "demo-clerk");
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(callStatus(lb, token), 200);

    ASSERT_TRUE(pg.stopServer());
    const RawAnswer down = rawRequest(lb, bhttp::verb::post, "/bm/XSSKM_List", doc({{"FundID", "1001"}}).toStdString(), token);
    EXPECT_EQ(down.status, 503) << down.body;
    for (auto &s : farm.servers) {
        QDeadlineTimer soon(5000);
        while (rawRequest(s->port(), bhttp::verb::get, "/ready", {}, {}, "").status != 503 && !soon.hasExpired())
            QThread::msleep(20);
        EXPECT_EQ(rawRequest(s->port(), bhttp::verb::get, "/ready", {}, {}, "").status, 503);
        EXPECT_EQ(rawRequest(s->port(), bhttp::verb::get, "/health", {}, {}, "").status, 200);
    }

    // Back: the checks put the servers in again, and the same token works.
    ASSERT_TRUE(pg.startServer());
    QDeadlineTimer back(30000);
    int status = 0;
    while ((status = callStatus(lb, token)) != 200 && !back.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(status, 200);
    int ok = 0;
    for (int i = 0; i < 9; ++i)
        ok += callStatus(lb, token) == 200 ? 1 : 0;
    EXPECT_EQ(ok, 9) << "every server back in rotation";
}
