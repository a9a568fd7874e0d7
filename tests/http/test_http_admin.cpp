// ktbe-server's administration commands, HTTPS, and the clean stop.

#include "HttpTestSupport.h"

#include <atomic>
#include <thread>

using namespace kt::httptest;
namespace err = kt::engine::err;

TEST(HttpAdmin, UsersPasswordsAndGrants)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    const QString url = db.url();
    QString out;
    ASSERT_EQ(runAdmin({"--help"}, {}, &out), 0);
    EXPECT_TRUE(out.contains("grant LOGIN book ZTBH RIGHTS"));
    EXPECT_EQ(runAdmin({"frobnicate", "--db", url}, {}, &out), 2);

    ASSERT_EQ(runAdmin({"user", "add", "li", "--name", "李四", "--db", url}, "first-pw\n", &out), 0) << out.toStdString();
    EXPECT_FALSE(out.contains("first-pw"));
    EXPECT_EQ(runAdmin({"user", "add", "li", "--db", url}, "x\n", &out), 1);
    EXPECT_EQ(runAdmin({"user", "add", "wang", "--db", url}, "\n", &out), 1) << "empty password";
    EXPECT_EQ(runAdmin({"user", "passwd", "nobody", "--db", url}, "x\n", &out), 1);
    ASSERT_EQ(runAdmin({"user", "passwd", "li", "--db", url}, "second-pw\n", &out), 0) << out.toStdString();

    // Rights: none yet, so every account set is invisible.
    ASSERT_EQ(runAdmin({"grant", "li", "book", "1001", "edit", "book", "1002", "all", "form", "FrmXSSKM", "edit,delete",
                        "--db", url},
                       {}, &out),
              0)
        << out.toStdString();
    EXPECT_EQ(runAdmin({"grant", "li", "book", "1001", "superuser", "--db", url}, {}, &out), 2);
    EXPECT_EQ(runAdmin({"grant", "li", "book", "x", "all", "--db", url}, {}, &out), 2);
    EXPECT_EQ(runAdmin({"grant", "nobody", "book", "1001", "all", "--db", url}, {}, &out), 1);

    ServerProcess srv;
    ASSERT_TRUE(srv.start(url, {"--quiet"}));
    EXPECT_FALSE(srv.connect("li", "first-pw"));
    auto li = srv.connect("li", "second-pw");
    ASSERT_TRUE(li);
    EXPECT_GT(li->call("XSSKM_List", doc({{"FundID", "1001"}})).code, 0);
    EXPECT_GE(li->call("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "7"}})).code, 0);
    EXPECT_EQ(li->call("XSSKM_Del", doc({{"JGID", "001"}, {"FundID", "1001"}})).code, err::NoRight);
    EXPECT_EQ(li->call("XSSKM_Del", doc({{"JGID", "001"}, {"FundID", "1002"}})).code, 1);
    EXPECT_EQ(li->call("GetFormGrant", doc({{"FormName", "FrmXSSKM"}})).code, 3);
    EXPECT_LT(li->call("XSSKM_Edit", doc({{"FundID", "1003"}, {"JGID", "001"}, {"KMBM", "7"}})).code, 0);

    // Taking the row away makes the account set invisible again.
    ASSERT_EQ(runAdmin({"grant", "li", "book", "1001", "none", "--db", url}, {}, &out), 0) << out.toStdString();
    const CallResult gone = li->call("XSSKM_Edit", doc({{"FundID", "1001"}, {"JGID", "001"}, {"KMBM", "8"}}));
    EXPECT_LT(gone.code, 0);
    EXPECT_FALSE(gone.error.isEmpty());
}

TEST(HttpAdmin, HttpsWithVerifiedCertificate)
{
    QTemporaryDir dir;
    const QString key = dir.path() + "/key.pem", cert = dir.path() + "/cert.pem";
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                              "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "openssl cannot make a test certificate";

    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet", "--tls-cert", cert, "--tls-key", key})) << srv.log().toStdString();
    EXPECT_EQ(rawRequest(srv.port(), bhttp::verb::get, "/health", {}, {}, "", std::chrono::seconds(3)).status, 0)
        << "no plain answer on the TLS port";
    const QString address = QStringLiteral("https://localhost:%1").arg(srv.port());

    kt::be::HttpTransport::Options o;
    o.caFile = cert;
    QString error;
    auto t = kt::be::HttpTransport::connect(address, "admin", "demo-admin", o, &error);
    ASSERT_TRUE(t) << error.toStdString();
    EXPECT_GT(t->call("XSSKM_List", doc({{"FundID", "1001"}})).code, 0);
    EXPECT_TRUE(t->noDelay());

    // Without trusting the certificate: refused with a text.
    EXPECT_FALSE(kt::be::HttpTransport::connect(address, "admin", "demo-admin", {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("无法连接业务服务器"))) << error.toStdString();
    // Another host name than the certificate's.
    EXPECT_FALSE(kt::be::HttpTransport::connect(QStringLiteral("https://127.0.0.1:%1").arg(srv.port()), "admin",
                                                "demo-admin", o, &error));
    // Plain HTTP against the TLS port.
    EXPECT_FALSE(kt::be::HttpTransport::connect(QStringLiteral("http://127.0.0.1:%1").arg(srv.port()), "admin",
                                                "demo-admin", {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(srv.stop(), 0);
}

TEST(HttpAdmin, SigtermFinishesCallsInProgressAndStops)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--quiet"}));
    constexpr int kClients = 8;
    std::vector<std::unique_ptr<kt::be::HttpTransport>> ts;
    for (int c = 0; c < kClients; ++c) {
        ts.push_back(srv.connect("admin", "demo-admin"));
        ASSERT_TRUE(ts.back());
    }
    std::atomic<int> ok{0}, unreachable{0}, other{0};
    std::atomic<bool> stop{false};
    std::vector<std::string> others(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            while (!stop) {
                const CallResult r = ts[c]->call("XSSKM_List", doc({{"FundID", "-1"}}));
                if (r.code >= 0) {
                    ++ok;
                } else if (r.code == kt::be::err::Unreachable) {
                    ++unreachable;
                    return;  // the server is gone
                } else {
                    ++other;
                    others[c] = r.error.toStdString();
                    return;
                }
            }
        });
    }
    QDeadlineTimer deadline(20000);
    while (ok.load() < 100 && !deadline.hasExpired())
        QThread::msleep(1);
    EXPECT_EQ(srv.stop(), 0) << "clean exit on SIGTERM";
    stop = true;
    for (auto &t : threads)
        t.join();
    // Every call was answered whole, or found no server: none broken.
    EXPECT_EQ(other.load(), 0);
    for (const std::string &e : others)
        if (!e.empty())
            ADD_FAILURE() << e;
    EXPECT_GE(ok.load(), 100);
    EXPECT_TRUE(srv.log().contains(QStringLiteral("ktbe-server: 已停止")));
}
