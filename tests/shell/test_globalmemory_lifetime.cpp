// The shell's block outside the ordinary start and stop: a stop that runs
// from the C library's exit handlers (after static destruction, as the
// module's unload routine does when a host never unloads it), and the
// blocks that killed hosts leave behind.
#include "shell/GlobalMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kt;

namespace {

// Set by the child case; read by the late stop below.
bool g_stopAtExit = false;
char g_blockFile[128] = {};

// Runs after every static destructor of this program (the executable's
// finalisers come last), as a module's unload routine does at exit.
__attribute__((destructor)) void stopAfterStaticDestruction()
{
    if (!g_stopAtExit)
        return;
    CloseGlobalMemory();
    struct stat st {};
    if (::stat(g_blockFile, &st) == 0)
        _exit(7);  // the block the stop should have removed is still there
}

}  // namespace

TEST(GlobalMemoryChild, DISABLED_StopAfterStaticDestruction)
{
    const qint64 handle = 9000000 + getpid();
    OpenGlobalMemory(handle);
    ASSERT_TRUE(GlobalMemoryCreatedHere());
    qstrncpy(g_blockFile, QFile::encodeName(QStringLiteral("/dev/shm/") + GlobalMemoryName(handle)).constData(),
             sizeof g_blockFile);
    g_stopAtExit = true;
}

TEST(GlobalMemoryLifetime, StopFromExitHandlersTouchesNoDestroyedObject)
{
#ifdef KT_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty())
        GTEST_SKIP() << "valgrind is not installed (scripts/install-deps.sh installs it)";
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(valgrind, {QStringLiteral("--error-exitcode=99"), QStringLiteral("-q"),
                       QCoreApplication::applicationFilePath(),
                       QStringLiteral("--gtest_filter=GlobalMemoryChild.DISABLED_StopAfterStaticDestruction"),
                       QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains(QLatin1String("Invalid read"))) << out.toStdString();
}

namespace {

bool touch(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly);
}

}  // namespace

TEST(GlobalMemoryLifetime, StaleBlocksOfEndedProcessesAreRemovedOthersKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted(10000));
    const qint64 gone = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(10000));
    ASSERT_GT(gone, 0);
    ASSERT_NE(::kill(pid_t(gone), 0), 0);

    const QString d = dir.path() + QLatin1Char('/');
    struct Case {
        QString name;
        bool removed;
    } cases[] = {
        {GlobalMemoryName(gone), true},                             // killed host
        {GlobalMemoryName(getpid()), false},                        // a host that runs
        {GlobalMemoryName(1), false},                               // init runs
        {GlobalMemoryName(gone) + QStringLiteral("x"), false},      // not a process id
        {QStringLiteral("GlobalMemoryVariantOf-%1").arg(gone), false},
        {QStringLiteral("GlobalMemoryVariantOf0%1").arg(gone), false},  // padded
        {QStringLiteral("OtherBlock%1").arg(gone), false},          // not ours
    };
    for (const Case &c : cases)
        ASSERT_TRUE(touch(d + c.name)) << c.name.toStdString();
    EXPECT_EQ(RemoveStaleGlobalMemory(dir.path()), 1);
    for (const Case &c : cases)
        EXPECT_EQ(QFile::exists(d + c.name), !c.removed) << c.name.toStdString();
}
