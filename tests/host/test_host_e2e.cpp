// kt-host end to end: the real module in the real host, driven through the
// window's own actions, against the embedded database and against
// ktbe-server on PostgreSQL; afterwards the data and the audit trail are
// read back from the database itself.
#include "tests/host/HostData.h"
#include "tests/host/HostProcess.h"
#include "tests/http/HttpTestSupport.h"

#include "server/engine/Engine.h"

#include <QImage>
#include <QStandardPaths>

using namespace kt::hosttest;
using kt::engine::Engine;
using kt::httptest::ServerProcess;
using kt::httptest::TestDatabase;

namespace {

// A new institution, so the round trip never collides with the demo data.
const QString kJgid = QStringLiteral("099");

// Readies a database for the round trip: opens it, migrates the schema, seeds it on request and
// adds institution 099. A failure is recorded with the engine's message and returned as false.
// ADD_FAILURE does not stop a test, so callers wrap the call in ASSERT_TRUE.
bool prepare(const QString &url, bool seed)
{
    QString e;
    auto engine = Engine::open(url, &e);
    // The conditions run left to right and stop at the first failure, so e holds that step's
    // message. Seeding needs both the flag and an empty database; one that already has data keeps
    // it.
    if (!engine || !engine->migrate(&e) || (seed && engine->isEmpty() && !engine->seedDemo(&e))) {
        ADD_FAILURE() << e.toStdString();
        return false;
    }
    if (!engine->addInstitution(kJgid, QStringLiteral("测试销售商"), 1, &e)) {
        ADD_FAILURE() << e.toStdString();
        return false;
    }
    return true;
}

// Add, edit and delete one subject of account set 1002 through the
// container's actions and the entry dialog, checking the grid between.
QString roundTripScript(int before)
{
    // The row count must rise by one and then return to where it began: with before = 5 the script
    // expects 5 rows, 6 after the add and 5 after the delete, so %1 appears twice. Selecting
    // 2203.98 after the edit also shows that the new code reached the grid.
    return QStringLiteral(
               "wait FrmXSSKM 30\n"
               "book 1002\n"
               "expect cbZtbh Value 1002\n"
               "rows DBGridEh1 %1\n"
               "trigger acAdd\n"
               "wait FrmXSSKM_Edit\n"
               "set cmbJGMC %3\n"
               "set edtKmbm 2203.99\n"
               "click BBtnOK\n"
               "gone FrmXSSKM_Edit\n"
               "rows DBGridEh1 %2\n"
               "select DBGridEh1 2203.99\n"
               "trigger acEdit\n"
               "wait FrmXSSKM_Edit\n"
               "expect edtKmbm text 2203.99\n"
               "set edtKmbm 2203.98\n"
               "click BBtnOK\n"
               "gone FrmXSSKM_Edit\n"
               "select DBGridEh1 2203.98\n"
               "answer 1\n"
               "trigger acDel\n"
               "rows DBGridEh1 %1\n"
               "quit\n")
        .arg(before)
        .arg(before + 1)
        .arg(kJgid);
}

// Run after the round trip. The subject must be gone while its history stays: three audit rows in
// total and one for each method, so a duplicate or an extra entry fails as surely as a missing
// one.
void expectAudited(const QString &url, const QString &login)
{
    EXPECT_EQ(scalar(url, QStringLiteral("SELECT count(*) FROM kt_subject WHERE vc_jgid = '%1'").arg(kJgid)), "0");
    // In '%%2%' the outer percent signs are LIKE wildcards around place marker %2, giving '%099%'.
    // '%1002%' holds a marker too, %10, but two arguments fill just the two lowest numbers, %1 and
    // %2, so it stays as text. A third argument would land there and break the pattern.
    const QString where = QStringLiteral("vc_login = '%1' AND vc_key LIKE '%%2%' AND vc_key LIKE '%1002%'").arg(login, kJgid);
    EXPECT_EQ(scalar(url, QStringLiteral("SELECT count(*) FROM kt_audit WHERE %1").arg(where)), "3");
    for (const char *m : {"XSSKM_Add", "XSSKM_Edit", "XSSKM_Del"})
        EXPECT_EQ(scalar(url, QStringLiteral("SELECT count(*) FROM kt_audit WHERE %1 AND vc_method = '%2'")
                                  .arg(where, QLatin1String(m))),
                  "1")
            << m;
    // The audit row of the edit must carry the new code, 2203.98, in its after state; the code
    // first entered was 2203.99.
    EXPECT_TRUE(scalar(url, QStringLiteral("SELECT vc_after FROM kt_audit WHERE %1 AND vc_method = 'XSSKM_Edit'").arg(where))
                    .contains(QLatin1String("2203.98")));
}

// The viewer sees the list but may change nothing.
QString viewerScript(const QString &shot)
{
    // Row 001 is selected before the checks, so a missing selection cannot be why edit and delete
    // are disabled. acOpen must stay enabled, which shows that the window has not simply disabled
    // everything.
    return QStringLiteral("wait FrmXSSKM 30\n"
                          "book 1001\n"
                          "expect cbZtbh Value 1001\n"
                          "select DBGridEh1 001\n"
                          "expect acEdit enabled false\n"
                          "expect acDel enabled false\n"
                          "expect btnEdit enabled false\n"
                          "expect btnDel enabled false\n"
                          "expect acOpen enabled true\n"
                          "shot %1\n"
                          "quit\n")
        .arg(shot);
}

}  // namespace

TEST(HostEndToEnd, EmbeddedAddEditDeleteThroughTheWindow)
{
    HostHome home;
    const QString url = QStringLiteral("sqlite:") + home.demoDb();
    // The test opens the database before the host has run in this home, and SQLite does not create
    // missing directories.
    QDir().mkpath(QFileInfo(home.demoDb()).absolutePath());
    ASSERT_TRUE(prepare(url, true));
    // Counted before the host starts, as the script compares the grid with this number. Zero would
    // mean the demo subjects of account set 1002 are missing.
    const int before = subjectCount(url, 1002);
    ASSERT_GT(before, 0);
    const QString script = home.script("round.txt", roundTripScript(before));
    const HostRun r = home.run({QStringLiteral("--script"), script}, {}, 120000);
    EXPECT_EQ(r.code, 0) << describe(r);
    // No --user was passed, so this also checks that an embedded run without one is audited as
    // admin.
    expectAudited(url, QStringLiteral("admin"));
}

TEST(HostEndToEnd, ServerOnPostgresAddEditDeleteThroughTheWindow)
{
    if (!TestDatabase::postgresAvailable())
        GTEST_SKIP() << "KT_TEST_PG_URL is not set";
    TestDatabase db(true);
    ASSERT_TRUE(db.initAndSeed());
    // initAndSeed has already filled this database, so prepare is told not to seed and adds just
    // the institution, before the server starts.
    ASSERT_TRUE(prepare(db.url(), false));
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();
    const int before = subjectCount(db.url(), 1002);
    ASSERT_GT(before, 0);

    HostHome home;
    const QString script = home.script("round.txt", roundTripScript(before));
    // The script begins by waiting for the module's window and has no login steps, so the password
    // has to come through standard input.
    const HostRun r = home.run({QStringLiteral("--server"), server.address(), QStringLiteral("--user"), QStringLiteral("admin"),
                                QStringLiteral("--password-stdin"), QStringLiteral("--script"), script},
                               "demo-admin\n", 120000);
    EXPECT_EQ(r.code, 0) << describe(r);
    expectAudited(db.url(), QStringLiteral("admin"));
}

TEST(HostEndToEnd, ViewerSeesEditAndDeleteDisabledAndTheServerRefusesThem)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();

    HostHome home;
    const QString shot = home.file("viewer.png");
    const QString script = home.script("viewer.txt", viewerScript(shot));
    const HostRun r = home.run({QStringLiteral("--server"), server.address(), QStringLiteral("--user"),
                                QStringLiteral("viewer"), QStringLiteral("--password-stdin"), QStringLiteral("--script"), script},
                               "demo-viewer\n", 120000);
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_TRUE(QFile::exists(shot));

    // Sent anyway, past the window: the server refuses and changes nothing.
    const QString code = scalar(db.url(), QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = '001'"));
    // A second session of the same user, opened directly by the test, reaches the server's own
    // rights check without the disabled buttons in between.
    auto viewer = server.connect(QStringLiteral("viewer"), QStringLiteral("demo-viewer"));
    ASSERT_TRUE(viewer);
    const auto edit = viewer->call(QStringLiteral("XSSKM_Edit"),
                                   kt::httptest::doc({{"FundID", QStringLiteral("1001")},
                                                      {"JGID", QStringLiteral("001")},
                                                      {"KMBM", QStringLiteral("6666")}}));
    EXPECT_EQ(edit.code, kt::engine::err::NoRight) << edit.error.toStdString();
    const auto del = viewer->call(QStringLiteral("XSSKM_Del"),
                                  kt::httptest::doc({{"FundID", QStringLiteral("1001")}, {"JGID", QStringLiteral("001")}}));
    EXPECT_EQ(del.code, kt::engine::err::NoRight) << del.error.toStdString();
    // Compared with the code read before the calls, so an edit or a delete that took effect
    // despite its error code would show here.
    EXPECT_EQ(scalar(db.url(), QStringLiteral("SELECT vc_code FROM kt_subject WHERE l_ztbh = 1001 AND vc_jgid = '001'")), code);
    // Counts all audit entries of viewer, those from the window session included: neither looking
    // at the list nor a refused call may leave one.
    EXPECT_EQ(scalar(db.url(), QStringLiteral("SELECT count(*) FROM kt_audit WHERE vc_login = 'viewer'")), "0");
}

// The same script as against the server, here with no server process: the embedded database must
// lead to the same disabled actions.
TEST(HostEndToEnd, EmbeddedViewerSeesEditAndDeleteDisabled)
{
    HostHome home;
    const QString shot = home.file("viewer.png");
    const QString script = home.script("viewer.txt", viewerScript(shot));
    const HostRun r = home.run({QStringLiteral("--user"), QStringLiteral("viewer"), QStringLiteral("--password-stdin"),
                                QStringLiteral("--script"), script},
                               "demo-viewer\n", 120000);
    EXPECT_EQ(r.code, 0) << describe(r);
}

// The screenshot run a new user starts: ten times in a row, each exits 0
// and shows the grid in the host's colours.
TEST(HostEndToEnd, ScreenshotRunsExitCleanlyAndShowTheList)
{
    HostHome home;
    const QColor evenRow(0xE6, 0xEF, 0xF7);  // the host's default even-row colour
    // The ten runs share one home, so the later ones start on the demo database that the first one
    // left behind.
    for (int i = 0; i < 10; ++i) {
        const QString png = home.file(QStringLiteral("shot%1.png").arg(i));
        const HostRun r = home.run({QStringLiteral("--screenshot"), png});
        ASSERT_EQ(r.code, 0) << "run " << i << ": " << describe(r);
        EXPECT_TRUE(r.out.contains(png)) << describe(r);
        // What a user of the run command reads: where the picture is, and
        // no notes of the platform beside it.
        EXPECT_TRUE(r.err.trimmed().isEmpty()) << describe(r);
        const QImage img(png);
        ASSERT_FALSE(img.isNull()) << png.toStdString();
        EXPECT_GE(img.width(), 800);
        EXPECT_GE(img.height(), 400);
        // Every second pixel of every second line is sampled, a quarter of the picture: 800 by 400
        // gives 80000 samples. More than 500 must match the colour exactly, about 2000 real
        // pixels, so a blank window or an empty grid in other colours fails.
        int even = 0;
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                even += img.pixelColor(x, y) == evenRow;
        EXPECT_GT(even, 500) << "run " << i << ": no grid rows in the even-row colour";
    }
    EXPECT_TRUE(QFile::exists(home.demoDb())) << "the demo database is kept";
}

// Both ways a run ends: the screenshot's own exit, and 退出 from the menu
// after the window was used. The module must be gone before the
// application object, with nothing of it left for the exit handlers.
TEST(HostEndToEnd, ScreenshotRunAndMenuQuitAreCleanUnderValgrind)
{
#ifdef KT_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty())
        GTEST_SKIP() << "valgrind is not installed (scripts/install-deps.sh installs it)";
    HostHome home;
    const QString png = home.file(QStringLiteral("v.png"));
    // The wait is 120 seconds here against 30 in the other scripts, because valgrind slows the
    // host down a great deal.
    const QString quit = home.script("quit.txt", QStringLiteral("wait FrmXSSKM 120\n"
                                                                "book 1002\n"
                                                                "expect cbZtbh Value 1002\n"
                                                                "trigger acQuit\n"));
    const QStringList runs[] = {{QStringLiteral("--screenshot"), png}, {QStringLiteral("--script"), quit}};
    for (const QStringList &args : runs) {
        // With --error-exitcode=99 valgrind exits with 99 when it found errors and otherwise
        // passes on the host's own status. A status of 0 therefore covers both a clean memory
        // report and a normal end of the host.
        const HostRun r = home.run(args, {}, 300000, QStringLiteral("offscreen"), hostBinary(),
                                   {valgrind, QStringLiteral("--error-exitcode=99"), QStringLiteral("-q")});
        EXPECT_EQ(r.code, 0) << describe(r);
        // These three texts add the kind of memory error to the test's output, which the status
        // alone does not tell.
        EXPECT_FALSE(r.err.contains(QLatin1String("Invalid read"))) << describe(r);
        EXPECT_FALSE(r.err.contains(QLatin1String("Invalid write"))) << describe(r);
        EXPECT_FALSE(r.err.contains(QLatin1String("Invalid free"))) << describe(r);
    }
    EXPECT_TRUE(QFile::exists(png));
}
