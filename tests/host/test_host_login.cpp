// The login dialog against a real ktbe-server: a mistyped password keeps
// the dialog open with the server's words, the next try logs in, and the
// next start offers the same user and server but never the password.
#include "tests/host/HostProcess.h"
#include "tests/http/HttpTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

using namespace kt::hosttest;
using kt::httptest::ServerProcess;
using kt::httptest::TestDatabase;

// One script takes a single host process through three tries: an address where nothing answers,
// the real server with a wrong password, then the right password. The dialog must still be visible
// after the first two and gone after the third. A second host is then started in the same
// HostHome, so it reads the settings the first one left behind.
TEST(HostLogin, MistypedPasswordKeepsTheDialogOpenAndTheNextTryLogsIn)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();

    HostHome home;
    const QString shot = home.file("login.png");
    // The two-argument arg() fills both places in one pass: %1 is the server address, used once to
    // type it and once to check the connection label, and %2 is the picture's path. A percent sign
    // inside either value is therefore not taken for another placeholder.
    const QString script = home.script(
        "login.txt", QStringLiteral("wait FrmLogin\n"
                                    "expect BBtnOK text 确定\n"
                                    "expect BBtnCancel text 取消\n"
                                    "set edtUser admin\n"
                                    "set edtPassword demo-admin\n"
                                    "click BBtnOK\n"
                                    "has lblMessage text 无法连接业务服务器 http://127.0.0.1:1\n"
                                    "expect FrmLogin visible true\n"
                                    "set edtServer %1\n"
                                    "set edtPassword not-the-password\n"
                                    "click BBtnOK\n"
                                    "expect lblMessage visible true\n"
                                    "has lblMessage text 用户名或密码错误\n"
                                    "shot %2\n"
                                    "expect FrmLogin visible true\n"
                                    "set edtPassword demo-admin\n"
                                    "click BBtnOK\n"
                                    "gone FrmLogin\n"
                                    "wait FrmHost\n"
                                    "expect lblConnection text %1 · admin\n"
                                    "quit\n")
                         .arg(server.address(), shot));
    // The dialog starts on a wrong address; the user types the right one.
    HostRun r = home.run({QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("--script"), script}, {},
                 60000);
    // This script logs in and ends with quit, so 0 is expected; the run further down that cancels
    // the dialog expects 1.
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_TRUE(QFile::exists(shot)) << describe(r);
    // A missing or undecodable picture loads as a null QImage with width 0, so the width check
    // fails for those too.
    const QImage img(shot);
    EXPECT_GT(img.width(), 200);

    // The settings remember the user and the server, never the password.
    QFile conf(home.path() + QStringLiteral("/.config/ktxsskm/kt-host.conf"));
    // This has to be an ASSERT: without an open file readAll() gives an empty array, and the
    // checks that the passwords are absent would pass without having looked at anything.
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly)) << conf.fileName().toStdString();
    const QByteArray saved = conf.readAll();
    EXPECT_TRUE(saved.contains(server.address().toUtf8())) << saved.toStdString();
    // The bytes "admin" also occur inside "demo-admin", so this line proves a saved user name only
    // together with the next one, which rules the password out.
    EXPECT_TRUE(saved.contains("admin")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("demo-admin")) << saved.toStdString();
    // The refused password must not be kept either, not just the one that worked.
    EXPECT_FALSE(saved.contains("not-the-password")) << saved.toStdString();

    // The next start offers them; cancelling the dialog ends the host.
    const QString again = home.script("again.txt", QStringLiteral("wait FrmLogin\n"
                                                                  "expect edtUser text admin\n"
                                                                  "expect edtServer text %1\n"
                                                                  "expect edtPassword text \n"
                                                                  "click BBtnCancel\n")
                                                       .arg(server.address()));
    // No user is named in these arguments, so the "admin" the script expects in edtUser has to
    // come from what the first run stored. The expected text for edtPassword is empty.
    r = home.run({QStringLiteral("--server"), server.address(), QStringLiteral("--script"), again}, {}, 60000);
    EXPECT_EQ(r.code, 1) << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("登录已取消"))) << describe(r);
}

// After a few refusals the server makes the next try wait; the dialog
// shows the server's own words for that and stays open.
TEST(HostLogin, ServerBackOffIsShownAsTheServerSaysIt)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();

    HostHome home;
    QString tries;
    // Builds five tries in a row, wrong-0 to wrong-4. Each one sets a password, clicks OK and
    // checks that the button is enabled before the next password is typed.
    for (int i = 0; i < 5; ++i)
        tries += QStringLiteral("set edtPassword wrong-%1\nclick BBtnOK\nexpect BBtnOK enabled true\n").arg(i);
    // The back-off message is checked in two pieces because the number of seconds between them
    // depends on the moment of the try.
    const QString script = home.script("backoff.txt", QStringLiteral("wait FrmLogin\n"
                                                                     "set edtUser clerk\n"
                                                                     "%1"
                                                                     "has lblMessage text 登录失败次数过多，请\n"
                                                                     "has lblMessage text 秒后再试\n"
                                                                     "expect FrmLogin visible true\n"
                                                                     "click BBtnCancel\n")
                                                          .arg(tries));
    // The script ends by cancelling the dialog with nobody logged in, hence exit code 1 and the
    // cancelled-login message.
    const HostRun r = home.run({QStringLiteral("--server"), server.address(), QStringLiteral("--script"), script}, {}, 60000);
    EXPECT_EQ(r.code, 1) << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("登录已取消"))) << describe(r);
}

// --user on the embedded database asks for the password in the same
// dialog, with the database shown and not editable.
TEST(HostLogin, EmbeddedNamedUserIsAskedForThePassword)
{
    // No ServerProcess is started here; the host works on its own embedded database in this home.
    HostHome home;
    const QString script = home.script("embedded.txt", QStringLiteral("wait FrmLogin\n"
                                                                      "expect edtUser text clerk\n"
                                                                      "expect edtServer readOnly true\n"
                                                                      "has edtServer text embedded:\n"
                                                                      "set edtPassword not-the-password\n"
                                                                      "click BBtnOK\n"
                                                                      "has lblMessage text 用户名或密码错误\n"
                                                                      "expect FrmLogin visible true\n"
                                                                      "set edtPassword demo-clerk\n"
                                                                      "click BBtnOK\n"
                                                                      "gone FrmLogin\n"
                                                                      "wait FrmXSSKM 30\n"
                                                                      "has lblConnection text · clerk\n"
                                                                      "trigger acQuit\n"));
    // Only the user is given. With neither --server nor --password-stdin, the password has to be
    // typed by the script, first wrong and then right.
    const HostRun r = home.run({QStringLiteral("--user"), QStringLiteral("clerk"), QStringLiteral("--script"), script}, {},
                               60000);
    EXPECT_EQ(r.code, 0) << describe(r);
    QFile conf(home.path() + QStringLiteral("/.config/ktxsskm/kt-host.conf"));
    // The check applies only if the settings file can be opened. Its absence is accepted, since
    // then it holds no password.
    if (conf.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(conf.readAll().contains("demo-clerk"));
    }
}

// HTTPS with a self-signed certificate: the host trusts the certificate
// given in KTBE_CA_FILE, and refuses the server without it.
TEST(HostLogin, HttpsServerIsTrustedThroughTheCertificateFile)
{
    // Declared before the server so that it is destroyed after it: the certificate and key the
    // server is started with lie in this home.
    HostHome home;
    const QString key = home.file("key.pem"), cert = home.file("cert.pem");
    // Decided before the database and the server are set up, so a machine without a usable openssl
    // skips the test at little cost.
    if (!kt::httptest::makeSelfSignedCertificate(key, cert))
        GTEST_SKIP() << "openssl cannot make a test certificate";
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url(), {QStringLiteral("--quiet"), QStringLiteral("--tls-cert"), cert,
                                        QStringLiteral("--tls-key"), key}))
        << server.log().toStdString();
    // The address is put together here with the host name localhost, because a TLS client compares
    // the name in the URL with the one in the certificate.
    const QString address = QStringLiteral("https://localhost:%1").arg(server.port());
    const QString png = home.file("tls.png");
    // Both runs below use these same arguments, so the environment variable is the only thing that
    // differs between them.
    const QStringList args{QStringLiteral("--server"), address, QStringLiteral("--user"), QStringLiteral("admin"),
                           QStringLiteral("--password-stdin"), QStringLiteral("--screenshot"), png};

    HostRun r = home.run(args, "demo-admin\n");
    EXPECT_EQ(r.code, 1) << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("无法连接业务服务器"))) << describe(r);
    // Besides showing that the refused run got no further, this makes sure that a picture found
    // after the next run was made by that run.
    EXPECT_FALSE(QFile::exists(png));

    // Set on the home, so it reaches the host started by the next run() and not the one that has
    // already ended.
    home.setVariable(QStringLiteral("KTBE_CA_FILE"), cert);
    r = home.run(args, "demo-admin\n");
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_FALSE(QImage(png).isNull()) << describe(r);
}
