// The password in a running kt-host: after the login, no readable copy of
// it is left in the process's memory (the transport keeps it in locked
// memory that is unreadable between uses), so a core dump or a stray read
// does not give it away.
#include "tests/host/HostProcess.h"
#include "tests/http/HttpTestSupport.h"

#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

using namespace kt::hosttest;
using kt::httptest::ServerProcess;
using kt::httptest::TestDatabase;

namespace {

// Copies of `needle` in the readable mappings of process `pid`.
int readableCopies(qint64 pid, const QByteArray &needle)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    const int mem = ::open(QStringLiteral("/proc/%1/mem").arg(pid).toLocal8Bit().constData(), O_RDONLY);
    if (mem < 0)
        return -1;
    int found = 0;
    QByteArray buf;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // The process's own memory (heap, stacks, anonymous mappings), not
        // the files it maps: a library holds the demo data's literals.
        if (f.size() < 2 || !f[1].startsWith('r') || line.contains(" /"))
            continue;
        const QList<QByteArray> range = f[0].split('-');
        bool ok1 = false, ok2 = false;
        const qulonglong from = range.value(0).toULongLong(&ok1, 16), to = range.value(1).toULongLong(&ok2, 16);
        // Reservations of a gigabyte or more are address space, not data
        // (a sanitizer's shadow, a thread arena's reserve).
        if (!ok1 || !ok2 || to <= from || to - from >= (1ull << 30) || line.contains("[vvar]")
            || line.contains("[vsyscall]"))
            continue;
        buf.resize(qsizetype(to - from));
        const ssize_t n = ::pread(mem, buf.data(), size_t(buf.size()), off_t(from));
        if (n <= 0)
            continue;
        const QByteArray region = buf.left(qsizetype(n));
        for (qsizetype at = region.indexOf(needle); at >= 0; at = region.indexOf(needle, at + 1))
            ++found;
    }
    ::close(mem);
    return found;
}

}  // namespace

TEST(HostSecrets, NoReadableCopyOfThePasswordAfterTheLogin)
{
#ifdef KT_SANITIZED
    GTEST_SKIP() << "a sanitizer keeps freed memory and its own copies of what the program handles";
#endif
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url(), {"--quiet"}));
    HostHome home;
    const QString shot = home.file("logged-in.png");
    const QString script = home.script("hold.txt", QStringLiteral("wait FrmHost\n"
                                                                  "shot %1\n"
                                                                  "wait NothingOfThisName 60\n")
                                                       .arg(shot));
    QProcess host;
    host.setProcessEnvironment(home.environment());
    host.setWorkingDirectory(home.path());
    host.start(hostBinary(), {QStringLiteral("--server"), server.address(), QStringLiteral("--user"),
                              QStringLiteral("admin"), QStringLiteral("--password-stdin"), QStringLiteral("--script"),
                              script});
    ASSERT_TRUE(host.waitForStarted(10000));
    host.write("demo-admin\n");
    host.closeWriteChannel();
    QDeadlineTimer deadline(30000);
    while (!QFile::exists(shot) && !deadline.hasExpired() && host.state() == QProcess::Running)
        host.waitForFinished(50);
    ASSERT_TRUE(QFile::exists(shot)) << host.readAllStandardError().toStdString();
    const int utf8 = readableCopies(host.processId(), QByteArrayLiteral("demo-admin"));
    const QString wide = QStringLiteral("demo-admin");
    const int utf16 = readableCopies(
        host.processId(), QByteArray(reinterpret_cast<const char *>(wide.utf16()), wide.size() * qsizetype(sizeof(QChar))));
    std::printf("readable copies of the password in kt-host after the login: %d (UTF-8) + %d (UTF-16)\n", utf8, utf16);
    host.kill();
    host.waitForFinished(5000);
    EXPECT_EQ(utf8, 0);
    EXPECT_EQ(utf16, 0);
}
