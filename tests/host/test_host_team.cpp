// Two kt-host processes on one ktbe-server, as two clerks at two machines:
// a subject one adds appears in the other's open list by itself, within
// the list's poll interval, and the other's current record stays.
#include "tests/host/HostData.h"
#include "tests/host/HostProcess.h"
#include "tests/http/HttpTestSupport.h"

#include "server/engine/Engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

using namespace kt::hosttest;
using kt::engine::Engine;
using kt::httptest::ServerProcess;
using kt::httptest::TestDatabase;

namespace {

// Runs the whole scenario on SQLite or PostgreSQL; the flag changes only the database. The watcher
// opens its list and signals that it is ready, the clerk's host adds a subject and exits, and only
// then is the watcher told to look for the new row. It returns void because the ASSERT macros
// leave the function with a plain return.
void teamRun(bool postgres)
{
    TestDatabase db(postgres);
    ASSERT_TRUE(db.initAndSeed());
    {
        QString e;
        auto engine = Engine::open(db.url(), &e);
        ASSERT_TRUE(engine) << e.toStdString();
        // The clerk needs an institution without a subject in this book, as a second subject for
        // the same one is refused.
        ASSERT_TRUE(engine->addInstitution(QStringLiteral("098"), QStringLiteral("同事销售商"), 2, &e)) << e.toStdString();
    }
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();
    // The baseline for both row checks: if it is 12, the watcher must first show 12 rows and later
    // 13.
    const int before = subjectCount(db.url(), 1002);
    ASSERT_GT(before, 1);
    const QString current =
        scalar(db.url(), QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1002 AND vc_jgid = '002'"));
    ASSERT_FALSE(current.isEmpty());

    // The watcher: admin with the list of 1002 open, polling every second.
    HostHome watcherHome;
    ASSERT_TRUE(QDir().mkpath(watcherHome.file(QStringLiteral(".config/ktxsskm"))));
    {
        // Written before the watcher starts, so that it is there to be read at startup; the end of
        // the block closes the file and flushes it.
        QFile conf(watcherHome.file(QStringLiteral(".config/ktxsskm/kt-host.conf")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[Lists]\nPollSeconds=1\n");
    }
    // The two files are the handshake: the watcher's shot creates the first once its list is
    // shown, and the test creates the second after the clerk is done.
    const QString ready = watcherHome.file(QStringLiteral("ready.png"));
    const QString go = watcherHome.file(QStringLiteral("go"));
    // Each arg() call takes the lowest placeholders still left, so the order of the calls matters:
    // %1 is the old count, then %2, %3 and %4 are the current code and the two files, and %5 is
    // the new count.
    const QString script = watcherHome.script(
        "watch.txt", QStringLiteral("wait FrmXSSKM 30\n"
                                     "book 1002\n"
                                     "expect cbZtbh Value 1002\n"
                                     "rows DBGridEh1 %1\n"
                                     "select DBGridEh1 %2\n"
                                     "shot %3\n"
                                     "file %4 120\n"
                                     // one poll interval and a margin
                                     "rows DBGridEh1 %5 3\n"
                                     "current DBGridEh1 %2\n"
                                     "select DBGridEh1 2203.77\n"
                                     "current DBGridEh1 同事销售商\n"
                                     "quit\n")
                          .arg(before)
                          .arg(current, ready, go)
                          .arg(before + 1));
    // Started directly instead of through run(), since it has to stay alive while the clerk's host
    // runs. If an ASSERT leaves early, the QProcess destructor kills it.
    QProcess watcher;
    watcher.setProcessEnvironment(watcherHome.environment());
    watcher.setWorkingDirectory(watcherHome.path());
    watcher.start(hostBinary(), {QStringLiteral("--server"), server.address(), QStringLiteral("--user"),
                                 QStringLiteral("admin"), QStringLiteral("--password-stdin"), QStringLiteral("--script"),
                                 script});
    ASSERT_TRUE(watcher.waitForStarted(10000));
    watcher.write("demo-admin\n");
    watcher.closeWriteChannel();
    // Until its list is loaded and shown (or it ended early).
    QElapsedTimer t;
    t.start();
    // waitForFinished(50) serves as the pause between looks and also keeps the process state up to
    // date, so a watcher that dies ends the loop at once.
    while (!QFileInfo::exists(ready) && watcher.state() != QProcess::NotRunning && t.elapsed() < 120000)
        watcher.waitForFinished(50);
    ASSERT_TRUE(QFileInfo::exists(ready)) << QString::fromUtf8(watcher.readAllStandardError()).toStdString();

    // The colleague: clerk on another machine adds a subject to 1002.
    HostHome clerkHome;
    const QString add = clerkHome.script("add.txt", QStringLiteral("wait FrmXSSKM 30\n"
                                                                   "book 1002\n"
                                                                   "expect cbZtbh Value 1002\n"
                                                                   "trigger acAdd\n"
                                                                   "wait FrmXSSKM_Edit\n"
                                                                   "set cmbJGMC 098\n"
                                                                   "set edtKmbm 2203.77\n"
                                                                   "click BBtnOK\n"
                                                                   "gone FrmXSSKM_Edit\n"
                                                                   "quit\n"));
    const HostRun r = clerkHome.run({QStringLiteral("--server"), server.address(), QStringLiteral("--user"),
                                     QStringLiteral("clerk"), QStringLiteral("--password-stdin"), QStringLiteral("--script"), add},
                                    "demo-clerk\n", 120000);
    ASSERT_EQ(r.code, 0) << describe(r);
    // Confirms in the database that exactly one subject was added, so a later failure in the
    // watcher concerns its refresh and not the add.
    ASSERT_EQ(subjectCount(db.url(), 1002), before + 1);

    // Go: the watcher must now show it within the poll interval, with its
    // current record where it was.
    {
        // Opening for writing creates the file, and its existence is the whole signal; nothing is
        // written to it.
        QFile f(go);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(watcher.waitForFinished(120000));
    // Checked along with the exit code, because the code means something only after a normal exit.
    EXPECT_EQ(watcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watcher.exitCode(), 0) << QString::fromUtf8(watcher.readAllStandardError()).toStdString();
}

}  // namespace

TEST(HostTeam, ASubjectOneHostAddsAppearsInTheOthersOpenListWithinThePollInterval) { teamRun(false); }

TEST(HostTeam, TheSameOnPostgres)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL is not set";
    teamRun(true);
}
