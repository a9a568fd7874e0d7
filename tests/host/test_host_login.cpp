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

TEST(HostLogin, MistypedPasswordKeepsTheDialogOpenAndTheNextTryLogsIn)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();

    HostHome home;
    const QString shot = home.file("login.png");
    const QString script = home.script(
        "login.txt", QStringLiteral("wait FrmLogin\n"
                                    "set edtUser admin\n"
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
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_TRUE(QFile::exists(shot)) << describe(r);
    const QImage img(shot);
    EXPECT_GT(img.width(), 200);

    // The settings remember the user and the server, never the password.
    QFile conf(home.path() + QStringLiteral("/.config/ktxsskm/kt-host.conf"));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly)) << conf.fileName().toStdString();
    const QByteArray saved = conf.readAll();
    EXPECT_TRUE(saved.contains(server.address().toUtf8())) << saved.toStdString();
    EXPECT_TRUE(saved.contains("admin")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("demo-admin")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("not-the-password")) << saved.toStdString();

    // The next start offers them; cancelling the dialog ends the host.
    const QString again = home.script("again.txt", QStringLiteral("wait FrmLogin\n"
                                                                  "expect edtUser text admin\n"
                                                                  "expect edtServer text %1\n"
                                                                  "expect edtPassword text \n"
                                                                  "click BBtnCancel\n")
                                                       .arg(server.address()));
    r = home.run({QStringLiteral("--server"), server.address(), QStringLiteral("--script"), again}, {}, 60000);
    EXPECT_EQ(r.code, 1) << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("登录已取消"))) << describe(r);
}
