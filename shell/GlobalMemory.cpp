#include "shell/GlobalMemory.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt {

TGlobalMemory *GlobalMemory = nullptr;
int GlobalMemoryHandle = -1;

namespace {

// The library stop may run from the C library's exit handlers, after this
// file's objects with destructors are gone; so the state it reads is plain
// data, valid until the process ends.
bool g_created = false;
char g_objectName[96] = {};  // "/GlobalMemoryVariantOf<handle>" of the open block

}  // namespace

EOSError::EOSError(int errorCode, const QString &operation)
    : std::runtime_error(QStringLiteral("System Error. Code: %1.\n%2 (%3)")
                             .arg(errorCode)
                             .arg(QString::fromLocal8Bit(std::strerror(errorCode)), operation)
                             .toStdString()),
      m_code(errorCode),
      m_systemText(QString::fromLocal8Bit(std::strerror(errorCode)))
{
}

QString GlobalMemoryName(qint64 applicationHandle)
{
    return QStringLiteral("GlobalMemoryVariantOf%1").arg(applicationHandle);
}

void OpenGlobalMemory(qint64 applicationHandle)
{
    if (GlobalMemoryHandle >= 0)
        return;
    const QByteArray name = "/" + QFile::encodeName(GlobalMemoryName(applicationHandle));
    const QString shown = QString::fromLocal8Bit(name);
    bool created = false;
    int fd = shm_open(name.constData(), O_RDWR, 0);
    if (fd < 0 && errno == ENOENT) {
        fd = shm_open(name.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            created = true;
        else if (errno == EEXIST)  // the host created it in the meantime
            fd = shm_open(name.constData(), O_RDWR, 0);
    }
    if (fd < 0)
        throw EOSError(errno, QStringLiteral("shm_open %1").arg(shown));

    auto fail = [&](const char *what) {
        const int e = errno;
        ::close(fd);
        if (created)
            shm_unlink(name.constData());
        throw EOSError(e, QStringLiteral("%1 %2").arg(QLatin1String(what), shown));
    };
    struct stat st {};
    if (fstat(fd, &st) != 0)
        fail("fstat");
    // Reading past the end of a shared object faults, so an object its
    // creator has not sized yet is brought to the block's size (zeros).
    if (st.st_size < GlobalMemorySize && ftruncate(fd, GlobalMemorySize) != 0)
        fail("ftruncate");
    void *view = mmap(nullptr, GlobalMemorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
        fail("mmap");

    GlobalMemoryHandle = fd;
    GlobalMemory = static_cast<TGlobalMemory *>(view);
    g_created = created;
    qstrncpy(g_objectName, name.constData(), sizeof g_objectName);
}

void CloseGlobalMemory()
{
    if (GlobalMemory) {
        munmap(GlobalMemory, GlobalMemorySize);
        GlobalMemory = nullptr;
    }
    if (GlobalMemoryHandle >= 0) {
        ::close(GlobalMemoryHandle);
        GlobalMemoryHandle = -1;
        if (g_created)
            shm_unlink(g_objectName);
    }
    g_created = false;
    g_objectName[0] = 0;
}

int RemoveStaleGlobalMemory(const QString &shmFolder)
{
    const QString prefix = GlobalMemoryName(0).chopped(1);
    const uid_t me = getuid();
    int removed = 0;
    const QStringList names = QDir(shmFolder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::System);
    for (const QString &n : names) {
        bool ok = false;
        const qint64 pid = n.mid(prefix.size()).toLongLong(&ok);
        // Only names that are exactly prefix + a process id; another user's
        // block is none of our business.
        if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || GlobalMemoryName(pid) != n)
            continue;
        struct stat st {};
        const QByteArray file = QFile::encodeName(shmFolder + QLatin1Char('/') + n);
        if (::stat(file.constData(), &st) != 0 || st.st_uid != me)
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;  // that process still runs (or is not ours to ask)
        if (::unlink(file.constData()) == 0)
            ++removed;
    }
    return removed;
}

bool GlobalMemoryCreatedHere()
{
    return GlobalMemoryHandle >= 0 && g_created;
}

HostGridColors ReadHostGridColors()
{
    HostGridColors c;
    const TGlobalMemory *m = GlobalMemory;
    if (!m)
        return c;
    c.available = true;
    c.GridColor = m->GridColor;
    c.GridEvenRowColor = m->GridEvenRowColor;
    c.GridSelectedColor = m->GridSelectedColor;
    c.StateFontColor = m->StateFontColor;
    return c;
}

}  // namespace kt
