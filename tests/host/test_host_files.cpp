// Files the programs make on the machine are their owner's alone, under the
// usual umask: the server's SQLite file with its -wal and -shm, the host's
// embedded demo database, the host's settings, and the folders they make.
#include "tests/host/HostProcess.h"
#include "tests/http/HttpTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

using namespace kt::hosttest;
using kt::httptest::ServerProcess;
using kt::httptest::TestDatabase;

namespace {

// The permission bits of a path, -1 when it does not exist.
int mode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Restores the umask the test found.
class Umask {
public:
    explicit Umask(mode_t m) : m_old(::umask(m)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

}  // namespace

TEST(HostFiles, ServerDatabaseAndItsFolderAreTheOwnersAlone)
{
    Umask usual(022);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/made/here");
    const QString file = folder + QStringLiteral("/kt.db");
    const QString url = QStringLiteral("sqlite:") + file;
    QString out;
    ASSERT_EQ(kt::httptest::runAdmin({QStringLiteral("init"), QStringLiteral("--db"), url}, {}, &out), 0)
        << out.toStdString();
    ServerProcess srv;
    ASSERT_TRUE(srv.start(url, {"--quiet"}));
    ASSERT_FALSE(kt::httptest::rawLogin(srv.port(), "admin", "x").size());  // the server has written to it
    for (const QString &f : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")})
        EXPECT_EQ(mode(f), 0600) << f.toStdString() << " " << std::oct << mode(f);
    for (const QString &d : {folder, dir.path() + QStringLiteral("/made")})
        EXPECT_EQ(mode(d), 0700) << d.toStdString() << " " << std::oct << mode(d);
    srv.stop();
}

TEST(HostFiles, EmbeddedDatabaseAndSettingsAreTheOwnersAlone)
{
    Umask usual(022);
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url(), {"--quiet"}));

    HostHome home;
    const QString shot = home.file("demo.png");
    HostRun r = home.run({QStringLiteral("--screenshot"), shot});
    ASSERT_EQ(r.code, 0) << describe(r);
    EXPECT_EQ(mode(home.demoDb()), 0600) << std::oct << mode(home.demoDb());
    EXPECT_EQ(mode(QFileInfo(home.demoDb()).absolutePath()), 0700);

    const QString script = home.script("login.txt", QStringLiteral("wait FrmLogin\n"
                                                                   "set edtUser admin\n"
                                                                   "set edtPassword demo-admin\n"
                                                                   "click BBtnOK\n"
                                                                   "wait FrmHost\n"
                                                                   "quit\n"));
    r = home.run({QStringLiteral("--server"), server.address(), QStringLiteral("--script"), script});
    ASSERT_EQ(r.code, 0) << describe(r);
    const QString conf = home.path() + QStringLiteral("/.config/ktxsskm/kt-host.conf");
    EXPECT_EQ(mode(conf), 0600) << std::oct << mode(conf);
    EXPECT_EQ(mode(QFileInfo(conf).absolutePath()), 0700) << std::oct << mode(QFileInfo(conf).absolutePath());
}
