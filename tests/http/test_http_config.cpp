// ktbe-server's settings as an administrator gives them: the configuration
// file (--config), the command line above it and the KTBE_* environment
// below it; wrong settings and wrong usage refused before any database is
// made; its log lines with the journal's levels.

#include "HttpTestSupport.h"
#include "tests/support/ProcessRun.h"

#include <QRegularExpression>

#include <sys/stat.h>

using namespace kt::httptest;

namespace {

using Outcome = kt::test::ProcessOutcome;

// ktbe-server with an environment of its own: no KTBE_* of the caller's,
// the data folder in dir, plus vars. Standard error goes to errFile when
// given.
Outcome runServer(const QStringList &args, const QString &dir, const QMap<QString, QString> &vars = {},
                  const QString &errFile = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The loop walks the copy of the names that keys() returns, so removing entries on the way is
    // fine. A KTBE_DB left in the caller's shell would otherwise change which database a test
    // opens, STATE_DIRECTORY would move the default one, and JOURNAL_STREAM could change the form
    // of the messages.
    for (const QString &k : env.keys())
        if (k.startsWith(QLatin1String("KTBE_")) || k == QLatin1String("JOURNAL_STREAM")
            || k == QLatin1String("STATE_DIRECTORY"))
            env.remove(k);
    // Both point into dir, so a default database would land under dir/data/ktbe-server. The tests
    // look for that folder to tell whether one was made.
    env.insert(QStringLiteral("HOME"), dir);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
    // Inserted after the removal above, so a test can set for itself the very variables that were
    // cleared.
    for (auto i = vars.cbegin(); i != vars.cend(); ++i)
        env.insert(i.key(), i.value());
    p.setProcessEnvironment(env);
    // The file is truncated at each start but stays the same file, with its device and inode. The
    // journal test needs that, since it works out JOURNAL_STREAM before the process runs.
    // Outcome.err has nothing of the output then.
    if (!errFile.isEmpty())
        p.setStandardErrorFile(errFile);
    return kt::test::runToEnd(p, serverBinary(), args, 60000);
}

// Returns the path so that a call can stand where the name is needed. The QFile closes on return,
// which flushes the text before a server reads it. EXPECT is used because ASSERT needs a function
// returning void.
QString writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    return path;
}

// A file that can't be opened reads as an empty string, so a caller for whom the file must exist
// has to check for that.
QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(ServerConfig, TheFileUnderTheCommandLineAndAboveTheEnvironment)
{
    // serve: the file's log level holds (no notice that it listens), its
    // listen address, which could not be served, gives way to the command
    // line's.
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    QTemporaryDir dir;
    const QString conf = writeFile(dir.filePath("server.conf"), "# the test's settings\n"
                                                                "\n"
                                                                "log-level = warning\n"
                                                                "listen = 999.1.1.1:80\n"
                                                                "quiet = true\n");
    ServerProcess srv;
    ASSERT_TRUE(srv.start(db.url(), {"--config", conf})) << srv.log().toStdString();
    // A login that works shows that the server listens on the command line's address, for nothing
    // can be bound to 999.1.1.1.
    EXPECT_TRUE(srv.connect("admin", "demo-admin"));
    // Stopped before its log is judged, so that the checks for absent lines cover the whole run,
    // its end included.
    EXPECT_EQ(srv.stop(), 0);
    EXPECT_FALSE(srv.log().contains(QStringLiteral("正在监听"))) << srv.log().toStdString();
    EXPECT_FALSE(srv.log().contains(QStringLiteral("/login"))) << "no access log: " << srv.log().toStdString();

    // Which database a command opens: command line, then file, then
    // environment.
    struct Case {
        bool file, env, command;
        const char *expected;
    };
    // Worked through for {true, true, false}: c.conf says db = sqlite:<d>/file.db, KTBE_DB names
    // env.db and there is no --db, so init must make file.db and nothing else.
    const Case cases[] = {
        {true, true, true, "command"}, {true, true, false, "file"}, {false, true, false, "env"},
        {true, false, false, "file"},  {false, false, true, "command"},
    };
    for (const Case &c : cases) {
        QTemporaryDir d;
        // Each source names a database of its own, so the name of the file that init creates tells
        // which source won.
        auto url = [&](const char *name) { return QStringLiteral("sqlite:") + d.filePath(name) + ".db"; };
        const QString f = writeFile(d.filePath("c.conf"), c.file ? ("db = " + url("file") + "\n").toUtf8() : "");
        QStringList args{"init", "--config", f};
        if (c.command)
            args << "--db" << url("command");
        const Outcome r = runServer(args, d.path(), c.env ? QMap<QString, QString>{{"KTBE_DB", url("env")}}
                                                          : QMap<QString, QString>{});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        // The whole list is compared, so a database made for a losing source fails the case as
        // well as a missing one.
        const QStringList made = QDir(d.path()).entryList({"*.db"}, QDir::Files);
        EXPECT_EQ(made, QStringList{QString::fromLatin1(c.expected) + ".db"})
            << "file " << c.file << " env " << c.env << " command " << c.command;
    }
}

// STATE_DIRECTORY is what systemd sets for a unit with StateDirectory=. The folder is made
// beforehand, as systemd does it, and with no --db, file or KTBE_DB the default ktbe.db has to
// appear in it.
TEST(ServerConfig, AsAServiceTheDefaultDatabaseIsInItsStateDirectory)
{
    QTemporaryDir d;
    const QString state = d.filePath("var/lib/ktbe-server");
    ASSERT_TRUE(QDir().mkpath(state));
    const Outcome r = runServer({"init"}, d.path(), {{"STATE_DIRECTORY", state}});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(state + "/ktbe.db"));
    EXPECT_FALSE(QFileInfo::exists(d.filePath("data/ktbe-server"))) << "not in the user's data folder";
}

TEST(ServerConfig, AWrongSettingIsRefusedWithItsLineBeforeAnyDatabase)
{
    struct Case {
        const char *line;   // the file's second line
        const char *says;   // besides the file's name and the line number
    };
    const Case cases[] = {
        {"thread = 4", "未知的设置 thread"},
        {"threads = abc", "--threads 需要一个正整数"},
        {"body-limit = lots", "--body-limit 需要一个大小"},
        {"listen = 127.0.0.1", "--listen 需要 主机:端口"},
        {"quiet = maybe", "quiet 需要 true 或 false"},
        {"log-level = loud", "--log-level 应为"},
        {"threads 4", "应为 名称 = 值"},
        {"db = sqlite:/elsewhere.db", "设置 db 已在第 1 行给出"},
        {"user = admin", "未知的设置 user"},  // one command's option, not a setting
    };
    for (const Case &c : cases) {
        QTemporaryDir d;
        // A real path that could be created, so a server that opened its database before checking
        // the rest of the file would leave never.db behind.
        const QString db = d.filePath("never.db");
        const QString f = writeFile(d.filePath("bad.conf"), ("db = sqlite:" + db + "\n" + c.line + "\n").toUtf8());
        // The same file is refused by both commands: init must reject a bad listen or threads line
        // although it does not listen.
        for (const char *command : {"serve", "init"}) {
            const Outcome r = runServer({command, "--config", f}, d.path());
            EXPECT_EQ(r.code, 2) << command << " with " << c.line << ": " << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(f + QStringLiteral(" 第 2 行："))) << c.line << ": " << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << c.line << ": " << r.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(db)) << c.line;
        }
    }
    // A wrong value from the environment says which variable.
    QTemporaryDir d;
    // No --config and no --db here: the variable is the sole source of the bad value, and the
    // default database folder shows whether anything was opened.
    const Outcome r = runServer({"serve"}, d.path(), {{"KTBE_THREADS", "abc"}});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("环境变量 KTBE_THREADS："))) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(d.filePath("data/ktbe-server"))) << "the default database folder was made";
}

TEST(ServerConfig, WrongUsageIsOneLineWithTheHintBeforeAnyDatabase)
{
    // These cover a malformed value, an unknown option, a value given to a switch, an unknown
    // command, no command at all, an option without its value, and a certificate given by itself.
    const QList<QStringList> cases = {
        {"serve", "--listen", "127.0.0.1"}, {"serve", "--threads", "abc"}, {"serve", "--bogus"},
        {"serve", "--quiet=yes"},           {"frobnicate"},                {},
        {"serve", "--config"},              {"serve", "--tls-cert", "cert.pem"},
    };
    for (const QStringList &args : cases) {
        QTemporaryDir d;
        const Outcome r = runServer(args, d.path());
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        // Skipping empty parts drops the piece after the final newline, so a single message counts
        // as one line. The ASSERT on the size also guards lines[0] below.
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QLatin1String("ktbe-server: "))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String("ktbe-server --help"))) << lines[0].toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(d.filePath("data/ktbe-server"))) << args.join(' ').toStdString();
    }
}

TEST(ServerConfig, TheShippedFileDocumentsEverySettingWithAValidDefault)
{
    const QString shipped = readFile(QStringLiteral(KT_SOURCE_DIR "/packaging/server/ktbe-server.conf"));
    ASSERT_FALSE(shipped.isEmpty());
    // Every line that is a setting is commented out.
    const QRegularExpression setting(QStringLiteral("^#([a-z][a-z0-9-]*) = (.+)$"), QRegularExpression::MultilineOption);
    // A setting has no space after its #, which keeps prose comments out. "#threads = 4" gives the
    // name "threads" and the line "threads = 4" for the file built at the end.
    QStringList names, uncommented;
    for (auto it = setting.globalMatch(shipped); it.hasNext();) {
        const auto m = it.next();
        names << m.captured(1);
        uncommented << m.captured(1) + " = " + m.captured(2);
    }
    for (const QString &line : shipped.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith('#')) << "not commented out: " << line.toStdString();
    // Every setting serve lists in its help is there.
    QTemporaryDir d;
    const Outcome help = runServer({"--help"}, d.path());
    ASSERT_EQ(help.code, 0);
    // Matches options that the help indents by exactly six spaces, and takes the name without its
    // dashes so that it compares with the names in the file.
    const QRegularExpression option(QStringLiteral("^ {6}--([a-z][a-z0-9-]*)"), QRegularExpression::MultilineOption);
    int listed = 0;
    for (auto it = option.globalMatch(help.out); it.hasNext();) {
        const QString name = it.next().captured(1);
        ++listed;
        EXPECT_TRUE(names.contains(name)) << "--" << name.toStdString() << " is not documented in ktbe-server.conf";
    }
    // Guards the loop above: if the layout of the help changed, the pattern would match nothing
    // and the loop would pass without checking a single option.
    EXPECT_GT(listed, 20);
    // All of them uncommented make a file the server accepts.
    const QString f = writeFile(d.filePath("all.conf"), uncommented.join('\n').toUtf8());
    // The command line outranks the file, so --db keeps the database in the temporary folder
    // whatever the shipped file gives as its default.
    const Outcome r = runServer({"init", "--config", f, "--db", "sqlite:" + d.filePath("k.db")}, d.path());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
}

TEST(ServerLog, LevelsForTheJournalPlainTextOtherwise)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    QTemporaryDir d;
    const QString log = d.filePath("stderr");
    // Builds the value systemd gives JOURNAL_STREAM, the device and inode numbers of the stream as
    // decimals with a colon between. The file must exist already, which is why the log is created
    // before each use.
    auto journalOf = [](const QString &file) {
        struct stat st {};
        EXPECT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
        return QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
    };

    // A refusal is an error.
    writeFile(log, "");
    // The variable names the very file that standard error goes to, so the server takes it for the
    // journal and puts the syslog priority in front; 3 is an error.
    runServer({"serve", "--threads", "abc"}, d.path(), {{"JOURNAL_STREAM", journalOf(log)}}, log);
    EXPECT_TRUE(readFile(log).startsWith(QLatin1String("<3>"))) << readFile(log).toStdString();
    // The same without the journal (another file behind the variable).
    runServer({"serve", "--threads", "abc"}, d.path(), {{"JOURNAL_STREAM", journalOf(d.path())}}, log);
    // Here the variable held the folder's inode, which is not that of standard error, so the
    // message comes without a prefix. The second run truncated the log, so the first run's line is
    // gone.
    EXPECT_TRUE(readFile(log).startsWith(QStringLiteral("ktbe-server: 选项 --threads"))) << readFile(log).toStdString();

    // A server's start and stop are notices; --log-level error keeps them out.
    for (const char *level : {"info", "error"}) {
        // Empties the log between the two levels, so that the notices of the "info" pass are not
        // counted against "error".
        writeFile(log, "");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("JOURNAL_STREAM", journalOf(log));
        p.setProcessEnvironment(env);
        p.setStandardErrorFile(log, QIODevice::Append);
        const QString portFile = d.filePath("port");
        // The port file is the sign that the server is up. One left from the first pass would end
        // the wait below at once.
        QFile::remove(portFile);
        p.start(serverBinary(), {"serve", "--db", db.url(), "--listen", "127.0.0.1:0", "--port-file", portFile,
                                 "--log-level", level, "--quiet"});
        ASSERT_TRUE(p.waitForStarted(10000));
        QDeadlineTimer deadline(30000);
        // waitForFinished(20) serves as the pause and also notices a server that exits early, so a
        // failed start ends the loop without using up the 30 seconds.
        while (!QFileInfo::exists(portFile) && !deadline.hasExpired() && p.state() == QProcess::Running)
            p.waitForFinished(20);
        ASSERT_TRUE(QFileInfo::exists(portFile)) << readFile(log).toStdString();
        // Sends SIGTERM. The log is read after the process has ended, when the notice of its stop
        // has been written.
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(20000));
        const QStringList lines = readFile(log).split('\n', Qt::SkipEmptyParts);
        if (QByteArray(level) == "info") {
            ASSERT_FALSE(lines.isEmpty());
            // Each line needs its own prefix, since the journal takes the level line by line.
            // Priority 5, checked below, is a notice.
            for (const QString &l : lines)
                EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[3-7]>")).match(l).hasMatch()) << l.toStdString();
            EXPECT_FALSE(lines.filter(QRegularExpression(QStringLiteral("^<5>正在监听"))).isEmpty())
                << lines.join('\n').toStdString();
            EXPECT_FALSE(lines.filter(QRegularExpression(QStringLiteral("^<5>已停止"))).isEmpty())
                << lines.join('\n').toStdString();
        } else {
            // Start and stop are notices, below error, so an orderly run leaves nothing at all.
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        }
    }
}
