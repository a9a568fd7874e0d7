// kt-host and ktrowset as a user starts them: options, exit statuses, and
// the one sentence that explains a run that cannot go on.
#include "tests/host/HostData.h"
#include "tests/host/HostProcess.h"

#include "shell/GlobalMemory.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace kt::hosttest;

namespace {

// A terminal sentence of kt-host in the product's language: no English
// word outside option names, paths and the program's name.
bool isChineseSentence(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("(--?[a-z][a-z-]*|kt-host|/[^ ：；，（）]*|DISPLAY|WAYLAND_DISPLAY|"
                                                  "ktbe-server|stray|no-such-option)")));
    return !text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}")));
}

}  // namespace

TEST(HostCli, HelpAndVersionAnswerAtOnce)
{
    HostHome home;
    struct Case {
        QString program;
        QStringList args;
        QString expected;
    } cases[] = {
        {hostBinary(), {QStringLiteral("--help")}, QStringLiteral("--password-stdin")},
        {hostBinary(), {QStringLiteral("-h")}, QStringLiteral("退出状态")},
        {hostBinary(), {QStringLiteral("--help")}, QStringLiteral("用法：kt-host")},
        {hostBinary(), {QStringLiteral("--version")}, QStringLiteral("kt-host 0.")},
        {QStringLiteral(KT_BINARY_DIR "/bin/ktrowset"), {QStringLiteral("--help")}, QStringLiteral("usage: ktrowset")},
        {QStringLiteral(KT_BINARY_DIR "/bin/ktrowset"), {QStringLiteral("-h")}, QStringLiteral("--csv")},
        {QStringLiteral(KT_BINARY_DIR "/bin/ktrowset"), {QStringLiteral("--version")}, QStringLiteral("ktrowset 0.")},
    };
    for (const Case &c : cases) {
        // No platform and no display: options are answered before any window.
        const HostRun r = home.run(c.args, {}, 20000, QString(), c.program);
        EXPECT_EQ(r.code, 0) << describe(r);
        EXPECT_TRUE(r.out.contains(c.expected)) << describe(r);
        EXPECT_FALSE(r.out.contains(QLatin1String("<executable_name>"))) << describe(r);
        if (c.program == hostBinary() && c.args.first() != QLatin1String("--version")) {
            EXPECT_FALSE(r.out.contains(QLatin1String("Usage")) || r.out.contains(QLatin1String("Options")) ||
                         r.out.contains(QLatin1String("Show this help")))
                << describe(r);
        }
    }
}

// --db names the user's own file: a missing one is refused in one
// sentence (a typo would otherwise show new demo data as if it were
// theirs) unless --create asks for it; the default demo database is still
// made by itself.
TEST(HostCli, MissingNamedDatabaseIsRefusedUnlessCreateIsGiven)
{
    HostHome home;
    const QString typo = home.file("mistyped.db");
    const QString png = home.file("s.png");
    HostRun r = home.run({QStringLiteral("--db"), typo, QStringLiteral("--screenshot"), png});
    EXPECT_EQ(r.code, 1) << describe(r);
    QStringList said = hostSentences(r);
    ASSERT_EQ(said.size(), 1) << describe(r);
    EXPECT_TRUE(said[0].contains(QStringLiteral("不存在"))) << describe(r);
    EXPECT_TRUE(said[0].contains(typo)) << describe(r);
    EXPECT_TRUE(said[0].contains(QLatin1String("--create"))) << describe(r);
    EXPECT_TRUE(isChineseSentence(said[0])) << describe(r);
    EXPECT_FALSE(QFile::exists(typo));
    EXPECT_FALSE(QFile::exists(png));

    r = home.run({QStringLiteral("--db"), typo, QStringLiteral("--create"), QStringLiteral("--screenshot"), png});
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_TRUE(QFile::exists(typo));
    EXPECT_FALSE(QImage(png).isNull());

    r = home.run({QStringLiteral("--create")});
    EXPECT_EQ(r.code, 2) << describe(r);

    ASSERT_FALSE(QFile::exists(home.demoDb()));
    r = home.run({QStringLiteral("--screenshot"), png});
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_TRUE(QFile::exists(home.demoDb())) << "the default demo database is made by itself";
}

TEST(HostCli, WrongUsageIsRefusedInOneSentence)
{
    HostHome home;
    struct Case {
        QStringList args;
        QString expected;
    } cases[] = {
        {{QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--db"), home.file("x.db")},
         QStringLiteral("--db")},
        {{QStringLiteral("--no-such-option")}, QStringLiteral("no-such-option")},
        {{QStringLiteral("stray")}, QStringLiteral("stray")},
    };
    for (const Case &c : cases) {
        const HostRun r = home.run(c.args, {}, 20000);
        EXPECT_EQ(r.code, 2) << describe(r);
        const QStringList said = hostSentences(r);
        ASSERT_EQ(said.size(), 1) << describe(r);
        EXPECT_TRUE(said[0].contains(c.expected)) << describe(r);
        EXPECT_TRUE(isChineseSentence(said[0])) << describe(r);
        EXPECT_FALSE(QFile::exists(home.demoDb())) << "refused before anything was opened";
    }
}

// Nobody can type a password: no display, or a screenshot run. The host
// must say so at once instead of waiting for a dialog nobody sees.
TEST(HostCli, NoDisplayAndNoPasswordFailsWithinSeconds)
{
    HostHome home;
    const QStringList toServer{QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--user"),
                               QStringLiteral("admin")};
    const QStringList shot{QStringLiteral("--screenshot"), home.file("s.png")};
    struct Case {
        QStringList args;
        QString platform;
        QString expected;
    } cases[] = {
        // No display at all: nothing could be shown, let alone a dialog.
        {toServer, QString(), QStringLiteral("DISPLAY")},
        {toServer, QStringLiteral("offscreen"), QStringLiteral("--password-stdin")},
        {toServer + shot, QString(), QStringLiteral("--password-stdin")},
        {toServer + shot, QStringLiteral("offscreen"), QStringLiteral("--password-stdin")},
        // The embedded database asks a named user for the password too.
        {QStringList{QStringLiteral("--user"), QStringLiteral("clerk")} + shot, QString(), QStringLiteral("--password-stdin")},
    };
    for (const Case &c : cases) {
        const HostRun r = home.run(c.args, {}, 15000, c.platform);
        ASSERT_TRUE(r.finished) << "still waiting for a password after 15 s";
        EXPECT_NE(r.code, 0) << describe(r);
        EXPECT_LT(r.ms, 10000) << describe(r);
        const QStringList said = hostSentences(r);
        ASSERT_EQ(said.size(), 1) << describe(r);
        EXPECT_TRUE(said[0].contains(c.expected)) << describe(r);
        EXPECT_FALSE(QFile::exists(home.file("s.png")));
    }
}

TEST(HostCli, NoDisplayWithoutScreenshotSaysHowToRun)
{
    HostHome home;
    const HostRun r = home.run({}, {}, 15000, QString());
    EXPECT_EQ(r.code, 1) << describe(r);
    const QStringList said = hostSentences(r);
    ASSERT_EQ(said.size(), 1) << describe(r);
    EXPECT_TRUE(said[0].contains(QLatin1String("--screenshot"))) << describe(r);
}

TEST(HostCli, EmbeddedNamedUserLogsInWithPasswordFromStandardInput)
{
    HostHome home;
    const QString png = home.file("clerk.png");
    HostRun r = home.run({QStringLiteral("--user"), QStringLiteral("clerk"), QStringLiteral("--password-stdin"),
                          QStringLiteral("--screenshot"), png},
                         "wrong\n");
    EXPECT_EQ(r.code, 1) << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("用户名或密码错误"))) << describe(r);
    EXPECT_FALSE(QFile::exists(png));

    r = home.run({QStringLiteral("--user"), QStringLiteral("clerk"), QStringLiteral("--password-stdin"),
                  QStringLiteral("--screenshot"), png},
                 "demo-clerk\n");
    EXPECT_TRUE(QFile::exists(png)) << describe(r);
    EXPECT_TRUE(r.out.contains(QLatin1String("clerk.png"))) << describe(r);
}

// A file of another kind, and a database whose schema page was
// overwritten: each is named for what it is, with what to do about it.
TEST(HostCli, FileThatIsNoDatabaseOrIsDamagedIsReportedWithWhatToDo)
{
    HostHome home;
    const QString notes = home.file("notes.db");
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("meeting notes, not a database\n").repeated(50));
    }
    const QString damaged = home.file("damaged.db");
    ASSERT_TRUE(seedDemoFile(damaged));
    {
        // Past SQLite's 100-byte file header, over the rest of the first page.
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_GT(f.size(), 4096);
        ASSERT_TRUE(f.seek(100));
        f.write(QByteArray(4096 - 100, 'Z'));
    }
    ASSERT_FALSE(QFile::exists(damaged + QStringLiteral("-wal"))) << "the seeded file must be whole on its own";
    // A whole first page and damaged tables behind it: the schema reads,
    // the first table the upgrade step looks at does not.
    const QString damagedTables = home.file("damaged-tables.db");
    ASSERT_TRUE(seedDemoFile(damagedTables));
    {
        QFile f(damagedTables);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const qint64 size = f.size();
        ASSERT_TRUE(f.seek(4096));
        f.write(QByteArray(size - 4096, 'Z'));
    }
    struct Case {
        QString file;
        QString expected;
    } cases[] = {
        {notes, QStringLiteral("不是数据库文件")},
        {damaged, QStringLiteral("已损坏")},
        {damagedTables, QStringLiteral("已损坏")},
    };
    for (const Case &c : cases) {
        const HostRun r = home.run({QStringLiteral("--db"), c.file, QStringLiteral("--screenshot"), home.file("s.png")});
        EXPECT_EQ(r.code, 1) << describe(r);
        EXPECT_FALSE(r.crashed);
        const QStringList said = hostSentences(r);
        ASSERT_EQ(said.size(), 1) << describe(r);
        EXPECT_TRUE(said[0].contains(c.expected)) << describe(r);
        // The user named the file: it is theirs, never to be deleted.
        EXPECT_FALSE(said[0].contains(QStringLiteral("删除"))) << describe(r);
        EXPECT_TRUE(said[0].contains(QStringLiteral("--db"))) << describe(r);
        EXPECT_TRUE(said[0].contains(c.file)) << describe(r);
        EXPECT_FALSE(said[0].contains(QLatin1String("WAL"))) << describe(r);
        EXPECT_FALSE(QFile::exists(home.file("s.png")));
    }
    // A folder where the file should be: the database's own words come
    // after a Chinese sentence, in parentheses.
    {
        const QString folder = home.file("folder.db");
        ASSERT_TRUE(QDir().mkpath(folder));
        const HostRun r = home.run({QStringLiteral("--db"), folder, QStringLiteral("--screenshot"), home.file("s.png")});
        EXPECT_EQ(r.code, 1) << describe(r);
        const QStringList said = hostSentences(r);
        ASSERT_EQ(said.size(), 1) << describe(r);
        EXPECT_TRUE(said[0].contains(QStringLiteral("（unable to open database file"))) << describe(r);
        EXPECT_TRUE(said[0].contains(QStringLiteral("无法打开数据库文件，请检查"))) << describe(r);
    }
    // The demo database kt-host made itself may be moved away to be made anew.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(home.demoDb()).absolutePath()));
    ASSERT_TRUE(QFile::copy(notes, home.demoDb()));
    const HostRun r = home.run({QStringLiteral("--screenshot"), home.file("s.png")});
    EXPECT_EQ(r.code, 1) << describe(r);
    const QStringList said = hostSentences(r);
    ASSERT_EQ(said.size(), 1) << describe(r);
    EXPECT_TRUE(said[0].contains(QStringLiteral("请删除或移走该文件"))) << describe(r);
}

TEST(HostCli, BlockOfAKilledHostIsRemovedByTheNextHost)
{
    HostHome home;
    // A process id that no longer runs, as a killed host leaves behind.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted(10000));
    const qint64 gone = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(10000));
    const QString stale = QStringLiteral("/dev/shm/") + kt::GlobalMemoryName(gone);
    {
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(352, '\0'));
    }
    const HostRun r = home.run({QStringLiteral("--screenshot"), home.file("s.png")});
    EXPECT_TRUE(r.finished) << describe(r);
    EXPECT_FALSE(QFile::exists(stale)) << describe(r);
    QFile::remove(stale);
}

// A server that takes the connection and never answers.
TEST(HostCli, SlowServerShowsWaitingAndTheLoginCanBeCancelled)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);  // the kernel completes the handshake; nobody reads
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    const int port = ntohs(a.sin_port);

    HostHome home;
    const QString shot = home.file("waiting.png");
    const QString script = home.script("cancel.txt", QStringLiteral("wait FrmWaiting 20\n"
                                                                    "expect lblWaiting visible true\n"
                                                                    "shot %1\n"
                                                                    "click btnCancelWait\n")
                                                         .arg(shot));
    const HostRun r = home.run({QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:%1").arg(port),
                                QStringLiteral("--user"), QStringLiteral("admin"), QStringLiteral("--password-stdin"),
                                QStringLiteral("--script"), script},
                               "demo-admin\n", 30000);
    ::close(fd);
    ASSERT_TRUE(r.finished) << describe(r);
    EXPECT_EQ(r.code, 1) << describe(r);
    EXPECT_LT(r.ms, 20000) << "the client's own timeout is 60 s; cancel must not wait for it. " << describe(r);
    EXPECT_TRUE(r.err.contains(QStringLiteral("已取消登录"))) << describe(r);
    EXPECT_TRUE(QFile::exists(shot)) << describe(r);
}

// DISPLAY names an X server that does not answer (a closed session, a
// login without X forwarding): a screenshot run goes on offscreen, any
// other run says so in one sentence instead of aborting.
TEST(HostCli, DisplayThatDoesNotAnswer)
{
    int n = 59999;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
        --n;
    HostHome home;
    home.setDisplay(QStringLiteral(":%1").arg(n));
    const QString png = home.file("s.png");
    struct Case {
        QStringList args;
        int code;
        QString expected;
    } cases[] = {
        {{QStringLiteral("--screenshot"), png}, 0, QStringLiteral("改为在后台运行")},
        {{}, 1, QStringLiteral("--screenshot")},
    };
    for (const Case &c : cases) {
        const HostRun r = home.run(c.args, {}, 30000, QString());
        ASSERT_TRUE(r.finished) << describe(r);
        EXPECT_FALSE(r.crashed) << describe(r);
        EXPECT_EQ(r.code, c.code) << describe(r);
        const QStringList said = hostSentences(r);
        ASSERT_EQ(said.size(), 1) << describe(r);
        EXPECT_TRUE(said[0].contains(QStringLiteral("没有响应"))) << describe(r);
        EXPECT_TRUE(said[0].contains(c.expected)) << describe(r);
        EXPECT_FALSE(r.err.contains(QLatin1String("qt.qpa"))) << describe(r);
    }
    EXPECT_FALSE(QImage(png).isNull());
}

// A database file the user may only read (a colleague's copy, a read-only
// share) opens for viewing: the list shows, 新建/编辑/删除 are disabled,
// the status bar says why, and the file stays as it was.
TEST(HostCli, ReadOnlyDatabaseOpensForViewing)
{
    HostHome home;
    const QString folder = home.file("shared");
    const QString file = folder + QStringLiteral("/demo.db");
    ASSERT_TRUE(seedDemoFile(file));
    const int rows = subjectCount(QStringLiteral("sqlite:") + file, 1001);
    ASSERT_GT(rows, 0);
    ASSERT_FALSE(QFile::exists(file + QStringLiteral("-wal")) && QFileInfo(file + QStringLiteral("-wal")).size() > 0);
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
                                         QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup;
    ASSERT_TRUE(QFile::setPermissions(file, readOnly));
    ASSERT_TRUE(QFile::setPermissions(folder, readOnly | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                  QFileDevice::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(home.path(), all));
    const QByteArray before = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // The superuser may write any file: the host runs as nobody then.
    QStringList wrapper;
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            GTEST_SKIP() << "running as root without setpriv: a read-only file cannot be shown to the host";
        wrapper = {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    }
    const QString script = home.script("readonly.txt", QStringLiteral("wait FrmXSSKM 30\n"
                                                                       "expect cbZtbh Value 1001\n"
                                                                       "rows DBGridEh1 %1\n"
                                                                       "select DBGridEh1 001\n"
                                                                       "expect acAdd enabled false\n"
                                                                       "expect acEdit enabled false\n"
                                                                       "expect acDel enabled false\n"
                                                                       "expect acOpen enabled true\n"
                                                                       "has lblConnection text 只读\n"
                                                                       "trigger acQuit\n")
                                                           .arg(rows));
    QFile::setPermissions(script, readOnly);
    const HostRun r = home.run({QStringLiteral("--db"), file, QStringLiteral("--script"), script}, {}, 120000,
                               QStringLiteral("offscreen"), hostBinary(), wrapper);
    QFile::setPermissions(folder, all);
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_FALSE(r.err.contains(QLatin1String("WAL"))) << describe(r);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == before) << "the file is as it was";
    EXPECT_FALSE(QFile::exists(file + QStringLiteral("-wal")));
}
