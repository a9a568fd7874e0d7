// The module library as the host sees it: what it exports, and that loading
// it attaches to the host's shared display block (creating a zero block
// when the host made none) and unloading it detaches again.
#include <QCoreApplication>
#include <QVariant>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kModule = QStringLiteral(KT_BINARY_DIR "/lib/libktXSSKM.so");

QByteArray blockPath(qint64 handle)
{
    return QByteArrayLiteral("/GlobalMemoryVariantOf") + QByteArray::number(handle);
}

// Size of the shared-memory object, -1 when there is none.
qint64 blockSize(qint64 handle)
{
    const int fd = shm_open(blockPath(handle).constData(), O_RDONLY, 0);
    if (fd < 0)
        return -1;
    struct stat st {};
    fstat(fd, &st);
    ::close(fd);
    return st.st_size;
}

// Runs this test binary again with one test selected, so that every load
// of the module happens in a fresh process (a library that uses Qt's
// meta-object system may stay resident after it is unloaded).
int runChild(const char *testName)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=ModuleChild.%1").arg(QLatin1String(testName)),
             QStringLiteral("--gtest_also_run_disabled_tests")});
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

TEST(Module, ExportsOnlyItsEntryPoints)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), kModule});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    const QStringList lines = QString::fromLatin1(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        ASSERT_EQ(f.size(), 3) << line.toStdString();
        if (f[1] == "T" || f[1] == "D" || f[1] == "B" || f[1] == "R" || f[1] == "W" || f[1] == "u") {
            EXPECT_TRUE(f[2] == "Show_XSSKM" || f[2] == "SHOW_XSSKM_List") << "unexpected export " << f[2].toStdString();
        }
    }
}

TEST(Module, LoadWithoutHostBlockCreatesZeroBlockAndUnloadRemovesIt)
{
    EXPECT_EQ(runChild("DISABLED_LoadWithoutHostBlock"), 0);
}

TEST(Module, LoadOpensHostBlockAndLeavesItAsItWas)
{
    EXPECT_EQ(runChild("DISABLED_LoadWithHostBlock"), 0);
}

// The two cases above, each run in a child process.
TEST(ModuleChild, DISABLED_LoadWithoutHostBlock)
{
    const qint64 handle = 7000000 + getpid();
    qApp->setProperty("ktApplicationHandle", QVariant::fromValue(handle));
    ASSERT_EQ(blockSize(handle), -1);
    QLibrary lib(kModule);
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    EXPECT_EQ(blockSize(handle), 352);
    const int fd = shm_open(blockPath(handle).constData(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    auto *view = static_cast<const uchar *>(mmap(nullptr, 352, PROT_READ, MAP_SHARED, fd, 0));
    ::close(fd);
    for (int i = 0; i < 352; ++i)
        ASSERT_EQ(view[i], 0) << "byte " << i;
    munmap(const_cast<uchar *>(view), 352);
    ASSERT_TRUE(lib.unload());
    EXPECT_EQ(blockSize(handle), -1) << "a block the module created must go with it";
}

TEST(ModuleChild, DISABLED_LoadWithHostBlock)
{
    const qint64 handle = 8000000 + getpid();
    qApp->setProperty("ktApplicationHandle", QVariant::fromValue(handle));
    const int fd = shm_open(blockPath(handle).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 352), 0);
    auto *view = static_cast<uchar *>(mmap(nullptr, 352, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    qToLittleEndian<quint32>(0x00F0E0D0, view + 256);
    qToLittleEndian<quint32>(0x00C0B0A0, view + 308);
    QByteArray before(reinterpret_cast<const char *>(view), 352);

    QLibrary lib(kModule);
    ASSERT_TRUE(lib.load()) << lib.errorString().toStdString();
    lib.unload();
    EXPECT_EQ(blockSize(handle), 352) << "the host's block outlives the module";
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(view), 352), before);
    munmap(view, 352);
    shm_unlink(blockPath(handle).constData());
}
