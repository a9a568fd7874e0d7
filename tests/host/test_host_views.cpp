// Views and history through kt-host as a process: a column layout that a
// user makes in one kt-host (one machine: its own home folder) is there in
// another kt-host on another machine that logs in to the same ktbe-server
// as the same user, and not for another user; "恢复默认列" there brings the
// list's own layout back for the next start. On the embedded database, an
// add, an edit and a delete made in the window are listed under "历史" and
// "已删除的科目" in the window.
#include "tests/host/HostProcess.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/EngineTestAccess.h"

#include "server/engine/Engine.h"

using namespace kt::hosttest;
using kt::engine::Engine;
using kt::httptest::ServerProcess;
using kt::httptest::TestDatabase;

namespace {

const QString kOwnLayout =
    QStringLiteral("账套:200,机构编号:80,机构名称:120,销售商清算点:120,科目编码:80");
const QString kClerksLayout =
    QStringLiteral("科目编码:80,账套:200,机构编号:80,机构名称:175,销售商清算点:120");

QString scalar(const QString &url, const QString &sql)
{
    QString e;
    auto engine = Engine::open(url, &e);
    EXPECT_TRUE(engine) << e.toStdString();
    return engine ? kt::engine::EngineTestAccess::queryScalar(*engine, sql, &e) : QString();
}

HostRun runAs(const HostHome &home, const ServerProcess &server, const QString &user, const QString &password,
              const QString &name, const QString &script)
{
    return home.run({QStringLiteral("--server"), server.address(), QStringLiteral("--user"), user,
                     QStringLiteral("--password-stdin"), QStringLiteral("--script"), home.script(name, script)},
                    (password + QLatin1Char('\n')).toUtf8(), 120000);
}

QString opened(const QString &layout)
{
    return QStringLiteral("wait FrmXSSKM 30\n"
                          "book 1001\n"
                          "expect cbZtbh Value 1001\n"
                          "columns DBGridEh1 %1\n")
        .arg(layout);
}

TEST(HostViews, ALayoutMadeOnOneMachineIsThereOnAnotherForTheSameUser)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();

    // Machine one: the clerk widens a column and drags another to the front,
    // and closes the window at once.
    HostHome one;
    const HostRun a = runAs(one, server, QStringLiteral("clerk"), QStringLiteral("demo-clerk"), "a.txt",
                            opened(kOwnLayout) +
                                QStringLiteral("width DBGridEh1 机构名称 175\n"
                                               "move DBGridEh1 科目编码 0\n"
                                               "columns DBGridEh1 %1\n"
                                               "quit\n")
                                    .arg(kClerksLayout));
    ASSERT_EQ(a.code, 0) << describe(a);
    EXPECT_EQ(scalar(db.url(), QStringLiteral("SELECT COUNT(*) FROM kt_user_view v JOIN kt_user u ON u.l_id = v.l_user "
                                              "WHERE u.vc_login = 'clerk'")),
              QStringLiteral("1"));

    // Machine two, same user: the same layout. Another user: the list's own.
    HostHome two;
    const HostRun b = runAs(two, server, QStringLiteral("clerk"), QStringLiteral("demo-clerk"), "b.txt",
                            opened(kClerksLayout) + QStringLiteral("quit\n"));
    EXPECT_EQ(b.code, 0) << describe(b);
    const HostRun c = runAs(two, server, QStringLiteral("viewer"), QStringLiteral("demo-viewer"), "c.txt",
                            opened(kOwnLayout) + QStringLiteral("quit\n"));
    EXPECT_EQ(c.code, 0) << describe(c);

    // "恢复默认列" on machine two; machine one then starts with the list's own.
    const HostRun d = runAs(two, server, QStringLiteral("clerk"), QStringLiteral("demo-clerk"), "d.txt",
                            opened(kClerksLayout) +
                                QStringLiteral("trigger acDefaultColumns\n"
                                               "columns DBGridEh1 %1\n"
                                               "quit\n")
                                    .arg(kOwnLayout));
    EXPECT_EQ(d.code, 0) << describe(d);
    const HostRun e = runAs(one, server, QStringLiteral("clerk"), QStringLiteral("demo-clerk"), "e.txt",
                            opened(kOwnLayout) + QStringLiteral("quit\n"));
    EXPECT_EQ(e.code, 0) << describe(e);
}

TEST(HostViews, HistoryOfAnAddAnEditAndADeleteInTheEmbeddedWindow)
{
    HostHome home;
    const QString url = QStringLiteral("sqlite:") + home.demoDb();
    QDir().mkpath(QFileInfo(home.demoDb()).absolutePath());
    {
        QString err;
        auto engine = Engine::open(url, &err);
        ASSERT_TRUE(engine && engine->migrate(&err) && engine->seedDemo(&err)) << err.toStdString();
        ASSERT_TRUE(engine->addInstitution(QStringLiteral("098"), QStringLiteral("历史销售商"), 2, &err)) << err.toStdString();
    }
    const QString script = QStringLiteral(
        "wait FrmXSSKM 30\n"
        "book 1002\n"
        "expect cbZtbh Value 1002\n"
        // new
        "trigger acAdd\n"
        "wait FrmXSSKM_Edit\n"
        "set cmbJGMC 098\n"
        "set edtKmbm H-ADD\n"
        "click BBtnOK\n"
        "gone FrmXSSKM_Edit\n"
        // edit
        "select DBGridEh1 H-ADD\n"
        "trigger acEdit\n"
        "wait FrmXSSKM_Edit\n"
        "set edtKmbm H-EDIT\n"
        "click BBtnOK\n"
        "gone FrmXSSKM_Edit\n"
        // its history, newest first
        "select DBGridEh1 H-EDIT\n"
        "trigger acHistory\n"
        "wait FrmXSSKM_History\n"
        "rows DBGridEh1 2\n"
        "select DBGridEh1 H-EDIT\n"
        "has LabelDesc text 098\n"
        "click BBtnCancel\n"
        "gone FrmXSSKM_History\n"
        // delete, then find it among the deleted ones
        "select DBGridEh1 H-EDIT\n"
        "answer 1\n"
        "trigger acDel\n"
        "trigger acDeleted\n"
        "wait FrmXSSKM_Deleted\n"
        "select DBGridEh1 098\n"
        "click btnHistory\n"
        "wait FrmXSSKM_History\n"
        "rows DBGridEh1 3\n"
        "click BBtnCancel\n"
        "gone FrmXSSKM_History\n"
        "click BBtnCancel\n"
        "gone FrmXSSKM_Deleted\n"
        "quit\n");
    const HostRun r = home.run({QStringLiteral("--script"), home.script("history.txt", script)}, {}, 120000);
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_EQ(scalar(url, QStringLiteral("SELECT COUNT(*) FROM kt_audit WHERE vc_key = 'L_ZTBH=1002,VC_JGID=098'")),
              QStringLiteral("3"));
}

}  // namespace
