/*
 * Checks how the module attaches to a shared memory block named after the application handle, and
 * how it lets go again. The fixture publishes a handle of its own for each test, and the tests
 * then play the host by creating the block, leaving it out or putting an obstacle in its place.
 * ktShellStart fills the global view and descriptor, ReadHostGridColors reads through them, and
 * ktShellStop resets both. That state is global to the process, so each test has to end stopped
 * for the next to begin clean.
 */
#include "shell/ApplicationHandle.h"
#include "shell/GlobalMemory.h"
#include "shell/LibraryStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QVariant>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kt;

namespace {

// shm_open wants a leading slash. On Linux the same object appears as a file under /dev/shm, which
// is where shmExists looks for it.
QByteArray shmName(qint64 handle)
{
    return "/" + GlobalMemoryName(handle).toLatin1();
}

bool shmExists(qint64 handle)
{
    return QFile::exists(QStringLiteral("/dev/shm/") + GlobalMemoryName(handle));
}

// A host that published a unique application handle for the test.
class GlobalMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process 1234 gets a handle from 123400000 to 123499999, so test processes running side
        // by side cannot meet in one block.
        m_handle = qint64(getpid()) * 100000 + QRandomGenerator::global()->bounded(100000);
        setKtApplicationHandle(m_handle);
        // Removes a block left by an earlier run that had the same handle.
        shm_unlink(shmName(m_handle).constData());
    }
    void TearDown() override
    {
        // Stopping comes first, while the handle is still published. The steps after it also clean
        // up when a test broke off early, and do nothing when the name is already gone.
        ktShellStop();
        shm_unlink(shmName(m_handle).constData());
        QDir().rmdir(QStringLiteral("/dev/shm/") + GlobalMemoryName(m_handle));
        qApp->setProperty(ApplicationHandleProperty, QVariant());
    }
    qint64 m_handle = 0;
};

// What the host does before it loads the module: create, size and fill the
// block. Answers the host's own view.
quint8 *hostCreatesBlock(qint64 handle, off_t size = GlobalMemorySize)
{
    // O_EXCL makes this fail when the block already exists, so a view returned from here is always
    // of a block the test created.
    const int fd = shm_open(shmName(handle).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return nullptr;
    if (size > 0 && ftruncate(fd, size) != 0) {
        ::close(fd);
        return nullptr;
    }
    // An empty object cannot be mapped, so this answers null but leaves the unsized block in
    // place.
    if (size == 0) {
        ::close(fd);
        return nullptr;
    }
    // The mapping stays valid after the descriptor is closed; the caller releases it with munmap.
    void *p = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<quint8 *>(p);
}

// Lowest byte first: 0x00F0E0D0 at offset 256 is stored as D0 E0 F0 00.
void putLE32(quint8 *block, int offset, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        block[offset + i] = quint8(v >> (8 * i));
}

}  // namespace

TEST(GlobalMemoryName, SignedDecimalWithoutPadding)
{
    EXPECT_EQ(GlobalMemoryName(918), QStringLiteral("GlobalMemoryVariantOf918"));
    EXPECT_EQ(GlobalMemoryName(-5), QStringLiteral("GlobalMemoryVariantOf-5"));
    EXPECT_EQ(GlobalMemoryName(0), QStringLiteral("GlobalMemoryVariantOf0"));
}

TEST(ApplicationHandle, PublishedPropertyElseProcessId)
{
    qApp->setProperty(ApplicationHandleProperty, QVariant());
    EXPECT_EQ(ktApplicationHandle(), qint64(getpid()));
    setKtApplicationHandle(918);
    EXPECT_EQ(ktApplicationHandle(), 918);
    // A property that does not convert to a number counts as absent, and the process id is used.
    qApp->setProperty(ApplicationHandleProperty, QStringLiteral("not a handle"));
    EXPECT_EQ(ktApplicationHandle(), qint64(getpid()));
    qApp->setProperty(ApplicationHandleProperty, QVariant());
}

TEST_F(GlobalMemoryTest, NoBlockCreatesZeroFilledBlockOf352Bytes)
{
    ASSERT_FALSE(shmExists(m_handle));
    // Holds only if the tests before this one stopped the module.
    ASSERT_EQ(GlobalMemory, nullptr);
    ASSERT_EQ(GlobalMemoryHandle, -1);

    ktShellStart();
    ASSERT_NE(GlobalMemory, nullptr);
    ASSERT_GE(GlobalMemoryHandle, 0);
    EXPECT_TRUE(GlobalMemoryCreatedHere());
    EXPECT_TRUE(ktShellStartError().isEmpty());
    EXPECT_TRUE(shmExists(m_handle));

    struct stat st {};
    ASSERT_EQ(fstat(GlobalMemoryHandle, &st), 0);
    EXPECT_EQ(st.st_size, 352);
    const auto *bytes = reinterpret_cast<const quint8 *>(GlobalMemory);
    for (int i = 0; i < GlobalMemorySize; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;

    const HostGridColors c = ReadHostGridColors();
    EXPECT_TRUE(c.available);
    EXPECT_EQ(c.GridColor, 0u);
    EXPECT_EQ(c.GridEvenRowColor, 0u);
    EXPECT_EQ(c.GridSelectedColor, 0u);
    EXPECT_EQ(c.StateFontColor, 0u);

    ktShellStop();
    EXPECT_EQ(GlobalMemory, nullptr);
    EXPECT_EQ(GlobalMemoryHandle, -1);
    EXPECT_FALSE(shmExists(m_handle)) << "a block the module created goes with it";
    EXPECT_FALSE(ReadHostGridColors().available);
}

TEST_F(GlobalMemoryTest, BlockCreatedByHostShowsHostColoursAndIsNotWritten)
{
    quint8 *host = hostCreatesBlock(m_handle);
    ASSERT_NE(host, nullptr) << std::strerror(errno);
    // The bytes start 3, 10, 17 and so on, so a colour read from a wrong offset or a stray write
    // would show.
    for (int i = 0; i < GlobalMemorySize; ++i)
        host[i] = quint8(i * 7 + 3);
    putLE32(host, 256, 0x00F0E0D0);  // GridColor
    putLE32(host, 260, 0x00C0FFC0);  // GridEvenRowColor
    putLE32(host, 268, 0x8000000D);  // GridSelectedColor: system colour 13
    putLE32(host, 308, 0x000000FF);  // StateFontColor: red
    QByteArray before(reinterpret_cast<const char *>(host), GlobalMemorySize);

    ktShellStart();
    ASSERT_NE(GlobalMemory, nullptr);
    EXPECT_FALSE(GlobalMemoryCreatedHere());
    HostGridColors c = ReadHostGridColors();
    EXPECT_TRUE(c.available);
    EXPECT_EQ(c.GridColor, 0x00F0E0D0u);
    EXPECT_EQ(c.GridEvenRowColor, 0x00C0FFC0u);
    EXPECT_EQ(c.GridSelectedColor, 0x8000000Du);
    EXPECT_EQ(c.StateFontColor, 0x000000FFu);

    // The host changes a colour while the module is attached: read afresh.
    putLE32(host, 256, 0x00123456);
    // The snapshot is taken again because the test itself has just changed the block; the
    // comparison after the stop must show only writes by the module.
    before = QByteArray(reinterpret_cast<const char *>(host), GlobalMemorySize);
    EXPECT_EQ(ReadHostGridColors().GridColor, 0x00123456u);

    ktShellStop();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(host), GlobalMemorySize), before)
        << "the module never writes the block";
    EXPECT_TRUE(shmExists(m_handle)) << "the host's block outlives the module";
    munmap(host, GlobalMemorySize);
}

TEST_F(GlobalMemoryTest, UnsizedHostBlockIsGrownNotFaulted)
{
    // A host that has created the block but not yet sized it. Touching a mapping of an empty
    // object raises SIGBUS, so the start has to grow it first. The descriptor stays open to
    // measure the same object afterwards.
    const int fd = shm_open(shmName(m_handle).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ktShellStart();
    ASSERT_NE(GlobalMemory, nullptr);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 352);
    EXPECT_EQ(ReadHostGridColors().StateFontColor, 0u);
    ::close(fd);
}

TEST_F(GlobalMemoryTest, SecondStartKeepsTheViewAndStopIsRepeatable)
{
    ktShellStart();
    TGlobalMemory *first = GlobalMemory;
    const int fd = GlobalMemoryHandle;
    ktShellStart();
    EXPECT_EQ(GlobalMemory, first);
    EXPECT_EQ(GlobalMemoryHandle, fd);
    ktShellStop();
    // The second stop finds nothing attached and must leave the cleared state as it is.
    ktShellStop();
    EXPECT_EQ(GlobalMemory, nullptr);
    EXPECT_EQ(GlobalMemoryHandle, -1);
}

TEST_F(GlobalMemoryTest, FailureRaisesSystemErrorAndKeepsNothing)
{
    // A directory in the block's place: opening it fails whoever runs the
    // test (the C library reports EINVAL for it, the kernel EISDIR).
    const QString dir = QStringLiteral("/dev/shm/") + GlobalMemoryName(m_handle);
    ASSERT_TRUE(QDir().mkdir(dir));
    try {
        ktShellStart();
        FAIL() << "no exception";
    } catch (const EOSError &e) {
        EXPECT_TRUE(e.ErrorCode() == EINVAL || e.ErrorCode() == EISDIR) << e.ErrorCode();
        EXPECT_EQ(e.SystemText(), QString::fromLocal8Bit(std::strerror(e.ErrorCode())));
        EXPECT_TRUE(e.Message().contains(e.SystemText())) << e.what();
        EXPECT_TRUE(e.Message().contains(GlobalMemoryName(m_handle))) << e.what();
    }
    // A failed start must not leave a half-made view or an open descriptor, while its error text
    // stays readable after the exception.
    EXPECT_EQ(GlobalMemory, nullptr);
    EXPECT_EQ(GlobalMemoryHandle, -1);
    EXPECT_FALSE(ktShellStartError().isEmpty());
    EXPECT_FALSE(ReadHostGridColors().available);
    // The directory has to go before the next start, which needs the name for its own block.
    ASSERT_TRUE(QDir().rmdir(dir));

    // Once the obstacle is gone a start succeeds and clears the error.
    ktShellStart();
    EXPECT_NE(GlobalMemory, nullptr);
    EXPECT_TRUE(ktShellStartError().isEmpty());
}
