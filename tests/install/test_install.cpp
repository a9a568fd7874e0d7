// The product as a user installs it: `cmake --install` into an empty prefix
// and both programs run from there; the two Debian packages CPack makes,
// their contents, their desktop entry and what lintian says of them.

#include "tests/host/HostProcess.h"
#include "tests/support/ProcessRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kt::hosttest;

namespace {

using Outcome = kt::test::ProcessOutcome;

// Installs and packages the finished build with the real CMake, CPack and Debian tools, then uses
// the result from temporary directories. A tool is started through run, which hands back the exit
// code and both output texts for the tests to assert on. Two tests install into a new prefix and
// start programs there, with a separate home for the host; the third builds the packages and
// inspects their listings, control data and extracted files. Each test makes its own installation
// or packages, so their order doesn't matter, but the build in KT_BINARY_DIR must be complete
// beforehand.
Outcome run(const QString &program, const QStringList &args, const QString &dir = {}, int timeoutMs = 300000)
{
    QProcess p;
    // Without a directory the child inherits the working directory of the test process.
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    return kt::test::runToEnd(p, program, args, timeoutMs);
}

// Gives the files below root as relative paths, hidden ones included. Directories are not listed,
// so an empty one leaves no trace in the result.
QStringList filesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order; sorting lets two listings of the same tree be compared with
    // ==.
    out.sort();
    return out;
}

// What the dynamic loader resolves for the project's libraries: every one
// must come from inside root, none from the build tree.
void expectLibrariesFrom(const QString &program, const QString &root)
{
    const Outcome ldd = run(QStringLiteral("ldd"), {program});
    // A fatal assertion in this helper leaves only the helper: the calling test is marked failed
    // but goes on.
    ASSERT_EQ(ldd.code, 0) << ldd.err.toStdString();
    int ours = 0;
    for (const QString &line : ldd.out.split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QLatin1String("libkt")))
            continue;
        ++ours;
        // A resolved line looks like "libktdata.so => /prefix/lib/... (0x...)". The slash after
        // root keeps a sibling directory whose name merely begins with root's from matching, and a
        // library that is "not found" fails here too.
        EXPECT_TRUE(line.contains(QStringLiteral("=> ") + root + QLatin1Char('/')))
            << program.toStdString() << ": " << line.toStdString();
    }
    // With no libkt line at all the loop would check nothing and pass, so at least one is
    // demanded.
    EXPECT_GT(ours, 0) << ldd.out.toStdString();
}

// Paths are relative to the install prefix. The install test looks them up as they stand, the
// package test puts ./usr/ before them, so a file added to or moved in the desktop component must
// be changed here once for both.
const QStringList kDesktopFiles = {
    "bin/kt-host",
    "lib/ktxsskm/libktXSSKM.so",
    "lib/ktxsskm/libktCommon.so",
    "lib/ktxsskm/libktSkin.so",
    "lib/ktxsskm/libktbeLib.so",
    "lib/ktxsskm/libktLib.so",
    "lib/ktxsskm/libktplatform.so",
    "lib/ktxsskm/libktdata.so",
    "lib/ktxsskm/libktengine.so",
    "share/applications/ktxsskm.desktop",
    "share/icons/hicolor/scalable/apps/ktxsskm.svg",
    "share/man/man1/kt-host.1.gz",
    "share/doc/ktxsskm/copyright",
    "share/doc/ktxsskm/changelog.Debian.gz",
};
// The server's configuration file is not in this list; both tests that use the list append it,
// because in the package it lies in /etc and not below /usr.
const QStringList kServerFiles = {
    "bin/ktbe-server",
    "bin/ktrowset",
    "lib/ktbe-server/libktdata.so",
    "lib/ktbe-server/libktengine.so",
    "lib/systemd/system/ktbe-server.service",
    "share/man/man8/ktbe-server.8.gz",
    "share/man/man1/ktrowset.1.gz",
    "share/doc/ktbe-server/copyright",
    "share/doc/ktbe-server/changelog.Debian.gz",
};

}  // namespace

TEST(Install, IntoAnEmptyPrefixBothProgramsRunFromThere)
{
    QTemporaryDir tmp;
    const QString prefix = tmp.filePath(QStringLiteral("prefix"));
    // Only the parent directory exists at this point, so everything found below the prefix later
    // was put there by this command.
    const Outcome install = run(QStringLiteral(KT_CMAKE_COMMAND), {"--install", KT_BINARY_DIR, "--prefix", prefix});
    ASSERT_EQ(install.code, 0) << install.out.toStdString() << install.err.toStdString();

    const QStringList files = filesUnder(prefix);
    for (const QString &f : kDesktopFiles + kServerFiles + QStringList{"etc/ktbe-server/ktbe-server.conf"})
        EXPECT_TRUE(files.contains(f)) << f.toStdString() << " is missing; installed:\n"
                                       << files.join('\n').toStdString();
    // The paths are relative, so a "test" in the name of the temporary directory itself can't
    // trigger this.
    for (const QString &f : files)
        EXPECT_FALSE(f.contains(QLatin1String("test")) || f.contains(QLatin1String("bench")))
            << "nothing of the tests is installed: " << f.toStdString();

    expectLibrariesFrom(prefix + "/bin/kt-host", prefix);
    expectLibrariesFrom(prefix + "/bin/ktbe-server", prefix);
    // ldd follows what a file was linked against, not what a program loads while running, so the
    // module library is checked on its own.
    expectLibrariesFrom(prefix + "/lib/ktxsskm/libktXSSKM.so", prefix);

    // The unit names the installed program and configuration file.
    QFile unit(prefix + "/lib/systemd/system/ktbe-server.service");
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    // The prefix is known only from the install command, so a unit file with a path fixed at
    // configure time would fail here.
    EXPECT_TRUE(unit.readAll().contains(
        (QStringLiteral("ExecStart=") + prefix + "/bin/ktbe-server serve --config " + prefix
         + "/etc/ktbe-server/ktbe-server.conf")
            .toUtf8()));

    // The server: its version, and a database made and migrated.
    const Outcome version = run(prefix + "/bin/ktbe-server", {"--version"});
    EXPECT_EQ(version.code, 0) << version.err.toStdString();
    EXPECT_TRUE(version.out.startsWith(QLatin1String("ktbe-server "))) << version.out.toStdString();
    const QString db = tmp.filePath(QStringLiteral("server.db"));
    const Outcome init = run(prefix + "/bin/ktbe-server", {"init", "--db", "sqlite:" + db});
    EXPECT_EQ(init.code, 0) << init.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(db));

    // The host: the module and its service libraries found in the
    // installed tree, the demo database and the INI file in the user's
    // folders, nothing written beside the program.
    HostHome home;
    const QString png = home.file(QStringLiteral("installed.png"));
    // The offscreen platform of Qt draws without a display server, which lets the host run on a
    // machine that has none.
    const HostRun shot = home.run({QStringLiteral("--screenshot"), png}, {}, 120000, QStringLiteral("offscreen"),
                                  prefix + "/bin/kt-host");
    ASSERT_EQ(shot.code, 0) << describe(shot);
    // QImage is null both for a missing file and for one that can't be decoded, so this covers
    // either case.
    EXPECT_FALSE(QImage(png).isNull());
    EXPECT_TRUE(QFileInfo::exists(home.demoDb()));
    QFile ini(home.file(QStringLiteral(".config/ktxsskm/kt-host.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly)) << describe(shot);
    EXPECT_TRUE(ini.readAll().contains("AccountDateStep=0"));
    // The account-set column reads "code_name" only through the host's
    // dictionary library (libktCommon.so), looked up at run time.
    const QString script = home.script(QStringLiteral("dictionary.txt"), QStringLiteral("wait FrmXSSKM 60\n"
                                                                                       "book 1001\n"
                                                                                       "expect cbZtbh Value 1001\n"
                                                                                       "select DBGridEh1 1001_青松稳健增长基金\n"
                                                                                       "quit\n"));
    const HostRun scripted = home.run({QStringLiteral("--script"), script}, {}, 120000, QStringLiteral("offscreen"),
                                      prefix + "/bin/kt-host");
    EXPECT_EQ(scripted.code, 0) << describe(scripted);
    // The listing in files was taken before either program ran, so a file created or removed since
    // then makes the two differ. Names are compared, not contents.
    EXPECT_EQ(filesUnder(prefix), files) << "the host wrote into its installed tree";
}

TEST(Install, HostIniBesideTheInstalledProgramIsReadWhenItIsThereAndWritable)
{
    QTemporaryDir tmp;
    const QString prefix = tmp.filePath(QStringLiteral("prefix"));
    // The component argument limits this installation to the desktop files; the server is not
    // needed here.
    const Outcome install = run(QStringLiteral(KT_CMAKE_COMMAND),
                            {"--install", KT_BINARY_DIR, "--prefix", prefix, "--component", "desktop"});
    ASSERT_EQ(install.code, 0) << install.err.toStdString();
    // Placed by whoever runs the program from there: it is used, and the
    // user's folder gets none.
    QFile beside(prefix + "/bin/kt-host.ini");
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    // The value 3 differs from the 0 that the test above finds in the INI file of the user's
    // folder, so the two files can't be confused.
    beside.write("[SysInfo]\nAccountDateStep=3\n");
    // Closing flushes the buffered bytes; the host is a separate process and would otherwise
    // perhaps read an empty file.
    beside.close();
    HostHome home;
    const HostRun shot = home.run({QStringLiteral("--screenshot"), home.file(QStringLiteral("s.png"))}, {}, 120000,
                                  QStringLiteral("offscreen"), prefix + "/bin/kt-host");
    ASSERT_EQ(shot.code, 0) << describe(shot);
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral(".config/ktxsskm/kt-host.ini"))));
    ASSERT_TRUE(beside.open(QIODevice::ReadOnly));
    // The whole content is compared, so a key added or a line rewritten by the host would show as
    // well.
    EXPECT_EQ(beside.readAll(), QByteArray("[SysInfo]\nAccountDateStep=3\n"));
}

TEST(Packages, TwoDebianPackagesWithTheirFilesDependenciesAndNoLintianError)
{
    QTemporaryDir tmp;
    const QString out = tmp.filePath(QStringLiteral("packages"));
    // The adjacent literals are joined by the compiler, so KT_BINARY_DIR has to be defined as a
    // string literal.
    const Outcome cpack = run(QStringLiteral(KT_CPACK_COMMAND),
                          {"-G", "DEB", "--config", KT_BINARY_DIR "/CPackConfig.cmake", "-B", out}, tmp.path());
    ASSERT_EQ(cpack.code, 0) << cpack.out.toStdString() << cpack.err.toStdString();
    const QStringList debs = QDir(out).entryList({"*.deb"}, QDir::Files, QDir::Name);
    ASSERT_EQ(debs.size(), 2) << debs.join(' ').toStdString();
    // When no name matches, value(0) gives an empty string instead of failing. The path then names
    // the output directory, and the isFile check below stops the test.
    const QString desktop = out + "/" + debs.filter(QRegularExpression("^ktxsskm_")).value(0);
    const QString server = out + "/" + debs.filter(QRegularExpression("^ktbe-server_")).value(0);
    ASSERT_TRUE(QFileInfo(desktop).isFile() && QFileInfo(server).isFile()) << debs.join(' ').toStdString();

    struct Package {
        QString deb;
        QStringList files;
        QStringList depends;  // some of what dpkg-shlibdeps must have found
    };
    const Package packages[] = {
        {desktop, kDesktopFiles, {"libqt6widgets6", "libqt6sql6", "libxlsxwriter", "libsodium"}},
        {server, kServerFiles + QStringList{"etc/ktbe-server/ktbe-server.conf"},
         {"libqt6core6", "libqt6sql6", "libpq5", "libssl3", "adduser"}},
    };
    for (const Package &p : packages) {
        const Outcome list = run(QStringLiteral("dpkg-deb"), {"--contents", p.deb});
        ASSERT_EQ(list.code, 0) << list.err.toStdString();
        for (const QString &f : p.files) {
            // Archive members begin with "./". So bin/kt-host becomes ./usr/bin/kt-host, while
            // etc/ktbe-server/ktbe-server.conf becomes ./etc/ktbe-server/ktbe-server.conf.
            const QString path = f.startsWith(QLatin1String("etc/")) ? "./" + f : "./usr/" + f;
            // The leading space and the line end pin the match to the whole last column. Without
            // them a longer name, such as kt-host-extra, would pass for kt-host. The path is
            // escaped because its dots would otherwise match other characters.
            EXPECT_TRUE(list.out.contains(QRegularExpression(QStringLiteral(" ") + QRegularExpression::escape(path) + "$",
                                                             QRegularExpression::MultilineOption)))
                << path.toStdString() << " not in " << p.deb.toStdString() << ":\n" << list.out.toStdString();
        }
        // /usr/local is CMake's default prefix on Unix, and a package must not place files there.
        EXPECT_FALSE(list.out.contains(QLatin1String("/usr/local/"))) << list.out.toStdString();
        const Outcome depends = run(QStringLiteral("dpkg-deb"), {"--field", p.deb, "Depends"});
        // Names are matched as substrings, so a version bound or a suffixed name such as
        // libssl3t64 is accepted. If the query itself fails, its output lacks the names and these
        // checks fail.
        for (const QString &d : p.depends)
            EXPECT_TRUE(depends.out.contains(d)) << p.deb.toStdString() << " Depends: " << depends.out.toStdString();
    }
    // The packages own no file in common, so both can be installed.
    const Outcome a = run(QStringLiteral("dpkg-deb"), {"--contents", desktop});
    const Outcome b = run(QStringLiteral("dpkg-deb"), {"--contents", server});
    // Takes the last column of the lines whose mode string begins with '-', which are regular
    // files. Directories such as ./usr/ begin with 'd' and occur in both packages, so they must be
    // left out of the intersection.
    auto filesOf = [](const QString &listing) {
        QSet<QString> s;
        for (const QString &l : listing.split('\n'))
            if (l.startsWith('-'))
                s.insert(l.section(' ', -1));
        return s;
    };
    EXPECT_TRUE(filesOf(a.out).intersect(filesOf(b.out)).isEmpty());

    // The server's package: the configuration is a conffile, the unit runs
    // the packaged program confined, the system user is made on install.
    const QString control = tmp.filePath(QStringLiteral("control"));
    ASSERT_EQ(run(QStringLiteral("dpkg-deb"), {"--control", server, control}).code, 0);
    QFile conffiles(control + "/conffiles"), postinst(control + "/postinst");
    ASSERT_TRUE(conffiles.open(QIODevice::ReadOnly) && postinst.open(QIODevice::ReadOnly));
    // Equality, not a search: the package may declare no other conffile. dpkg keeps an
    // administrator's edits to such a file on upgrade.
    EXPECT_EQ(conffiles.readAll().trimmed(), QByteArray("/etc/ktbe-server/ktbe-server.conf"));
    EXPECT_TRUE(postinst.readAll().contains("adduser --system"));
    const QString root = tmp.filePath(QStringLiteral("root"));
    ASSERT_EQ(run(QStringLiteral("dpkg-deb"), {"--extract", server, root}).code, 0);
    // Both packages go into one root, so the checks below find the unit, the desktop entry and all
    // manual pages under the same path.
    ASSERT_EQ(run(QStringLiteral("dpkg-deb"), {"--extract", desktop, root}).code, 0);
    QFile unit(root + "/usr/lib/systemd/system/ktbe-server.service");
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QString unitText = QString::fromUtf8(unit.readAll());
    // Each text must fill a whole line, so an extra option after ExecStart would fail.
    // ProtectSystem=strict makes the file system read-only for the service, and StateDirectory
    // then provides the directory it can still write to.
    for (const char *line : {"ExecStart=/usr/bin/ktbe-server serve --config /etc/ktbe-server/ktbe-server.conf",
                             "User=ktbe-server", "StateDirectory=ktbe-server", "ProtectSystem=strict",
                             "NoNewPrivileges=true", "PrivateTmp=true", "Restart=on-failure", "KillSignal=SIGTERM"})
        EXPECT_TRUE(unitText.contains(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(line) + "$",
                                                         QRegularExpression::MultilineOption)))
            << line << " not in the unit:\n" << unitText.toStdString();

    // The desktop entry: valid, Chinese with an English fallback, in
    // Office/Finance, with the icon the package carries.
    const QString entry = root + "/usr/share/applications/ktxsskm.desktop";
    QFile e(entry);
    ASSERT_TRUE(e.open(QIODevice::ReadOnly));
    const QString entryText = QString::fromUtf8(e.readAll());
    // The newline before the key ties it to the start of a line, and the end stays open:
    // "Comment=" accepts whatever text follows. The first line of the file can't match, but that
    // is the group header.
    for (const QString &key : {QStringLiteral("Name=Distributor Subjects"), QStringLiteral("Name[zh_CN]=销售商科目"),
                               QStringLiteral("Comment="), QStringLiteral("Comment[zh_CN]="),
                               QStringLiteral("Categories=Office;Finance;"), QStringLiteral("Icon=ktxsskm"),
                               QStringLiteral("Exec=kt-host")})
        EXPECT_TRUE(entryText.contains(QStringLiteral("\n") + key)) << key.toStdString();
    // A missing file has size 0 as well, so absence and emptiness both fail.
    EXPECT_TRUE(QFileInfo(root + "/usr/share/icons/hicolor/scalable/apps/ktxsskm.svg").size() > 0);
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        const Outcome v = run(QStringLiteral("desktop-file-validate"), {entry});
        EXPECT_EQ(v.code, 0) << v.out.toStdString() << v.err.toStdString();
        // Output is checked besides the exit code, so a mere warning or hint also fails the test.
        EXPECT_TRUE(v.out.trimmed().isEmpty()) << v.out.toStdString();
    } else {
        // A missing validator is a failure, whereas a missing lintian further down only skips.
        ADD_FAILURE() << "desktop-file-validate is missing (scripts/install-deps.sh installs desktop-file-utils)";
    }
    // The manual pages format without a warning.
    for (const char *page : {"/usr/share/man/man1/kt-host.1.gz", "/usr/share/man/man8/ktbe-server.8.gz"}) {
        // The option -l formats a local file instead of searching the manual path, and cat as
        // pager keeps man from waiting for a key.
        const Outcome m = run(QStringLiteral("man"), {"--warnings", "-l", "-E", "UTF-8", "-P", "cat", root + page});
        EXPECT_EQ(m.code, 0) << page << m.err.toStdString();
        EXPECT_TRUE(m.err.trimmed().isEmpty()) << page << ": " << m.err.toStdString();
        EXPECT_TRUE(m.out.contains(QLatin1String("EXIT STATUS"))) << page;
    }

    // The skip leaves the test at once, so this part has to stay last. Failures recorded above
    // still count, because a failed test is not reported as skipped.
    if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
        GTEST_SKIP() << "lintian is not installed (scripts/install-deps.sh installs it)";
    // A limit of 0 makes lintian print all occurrences of a tag. It gets ten minutes instead of
    // the usual five.
    const Outcome lint = run(QStringLiteral("lintian"), {"--tag-display-limit", "0", desktop, server}, {}, 600000);
    // Errors start with "E: "; warnings and notes are let through.
    const QStringList errors = lint.out.split('\n').filter(QRegularExpression("^E: "));
    EXPECT_TRUE(errors.isEmpty()) << lint.out.toStdString();
    // The exit code need not be zero, since the verdict rests on the error lines.
    EXPECT_NE(lint.code, -1) << lint.err.toStdString();
}
