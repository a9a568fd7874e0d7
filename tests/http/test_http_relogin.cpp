// The client's session over its life against a real ktbe-server: when the
// server ends it (`user logout`, also while the server is down and then
// started again) the client logs in again once and repeats the call; when
// that login is refused the call says so; logout() ends the session on the
// server and a later call opens a new one.

#include "HttpTestSupport.h"
#include "tests/support/EngineTestAccess.h"

using namespace kt::httptest;
namespace err = kt::engine::err;

namespace {

class ClientSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_db.initAndSeed());
        // The server asks the database about a session on every call, so
        // that a session ended by the administrator is refused at once.
        ASSERT_TRUE(m_srv.start(m_db.url(), {"--quiet", "--session-cache-ms", "1"})) << m_srv.log().toStdString();
        QString e;
        m_client = m_srv.connect(QStringLiteral("admin"), demoPassword(QStringLiteral("admin")), &e);
        ASSERT_TRUE(m_client) << e.toStdString();
        m_probe = kt::engine::Engine::open(m_db.url(), &e);
        ASSERT_TRUE(m_probe) << e.toStdString();
    }

    // The sessions the database holds for a login.
    int sessions(const char *login)
    {
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM kt_session s JOIN kt_user u ON u.l_id = s.l_user "
                                           "WHERE u.vc_login = '%1'")
                                .arg(QLatin1String(login));
        return kt::engine::EngineTestAccess::queryScalar(*m_probe, sql).toInt();
    }
    CallResult item() { return m_client->call(QStringLiteral("XSSKM_Item"), doc({{"JGID", "001"}, {"FundID", "1001"}})); }
    void admin(const QStringList &args, const QByteArray &input = {})
    {
        QString out;
        ASSERT_EQ(runAdmin(QStringList(args) << QStringLiteral("--db") << m_db.url(), input, &out), 0) << out.toStdString();
    }

    TestDatabase m_db;
    ServerProcess m_srv;
    std::unique_ptr<kt::be::HttpTransport> m_client;
    std::unique_ptr<kt::engine::Engine> m_probe;
};

TEST_F(ClientSession, LogsInAgainOnceWhenTheServerEndedTheSession)
{
    ASSERT_EQ(item().code, 1);
    ASSERT_EQ(sessions("admin"), 1);
    struct Case {
        const char *name;
        bool restart;  // the session is ended while the server is down
    };
    for (const Case c : {Case{"ended by the administrator", false}, Case{"ended while the server was down", true}}) {
        SCOPED_TRACE(c.name);
        if (c.restart) {
            ASSERT_EQ(m_srv.stop(), 0);
        }
        admin({QStringLiteral("user"), QStringLiteral("logout"), QStringLiteral("admin")});
        ASSERT_EQ(sessions("admin"), 0);
        if (c.restart) {
            ASSERT_TRUE(m_srv.startAgain()) << m_srv.log().toStdString();
        }
        // The call is answered (not refused): the client logged in again
        // and repeated it, in one new session.
        const CallResult r = item();
        EXPECT_EQ(r.code, 1) << r.error.toStdString();
        EXPECT_FALSE(r.xml.isEmpty());
        EXPECT_EQ(sessions("admin"), 1);
        EXPECT_EQ(item().code, 1);
        EXPECT_EQ(sessions("admin"), 1);
    }
    // A login that is refused then is the answer: once, not in a loop.
    admin({QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("admin")}, "Tq7#plover-Ridge9\n");
    ASSERT_EQ(sessions("admin"), 0);
    const CallResult refused = item();
    EXPECT_EQ(refused.code, kt::be::err::LoginFailed);
    EXPECT_TRUE(refused.error.contains(QStringLiteral("登录业务服务器失败"))) << refused.error.toStdString();
    EXPECT_EQ(sessions("admin"), 0);
}

TEST_F(ClientSession, LogoutEndsTheSessionOnTheServer)
{
    ASSERT_EQ(item().code, 1);
    // Another session of the same user is not touched.
    const std::string other = rawLogin(m_srv.port(), "admin", "demo-admin");
    ASSERT_FALSE(other.empty());
    ASSERT_EQ(sessions("admin"), 2);
    m_client->logout();
    EXPECT_EQ(sessions("admin"), 1);
    EXPECT_EQ(rawRequest(m_srv.port(), bhttp::verb::post, "/bm/XSSKM_Item",
                         doc({{"JGID", "001"}, {"FundID", "1001"}}).toStdString(), other)
                  .status,
              200);
    m_client->logout();  // a second one has nothing to end
    EXPECT_EQ(sessions("admin"), 1);
    // The next call opens a session of its own.
    const CallResult r = item();
    EXPECT_EQ(r.code, 1) << r.error.toStdString();
    EXPECT_EQ(sessions("admin"), 2);
}

}  // namespace
