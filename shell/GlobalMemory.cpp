#include "shell/GlobalMemory.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt {

TGlobalMemory *GlobalMemory = nullptr;
int GlobalMemoryHandle = -1;

namespace {

bool g_created = false;
QByteArray g_objectName;  // "/GlobalMemoryVariantOf<handle>" of the open block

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
    g_objectName = name;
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
            shm_unlink(g_objectName.constData());
    }
    g_created = false;
    g_objectName.clear();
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
