/*
 * Publishes four colours to other processes through a named POSIX shared memory block, each as a
 * little-endian 32-bit value at a fixed offset. create() opens, sizes and maps the block before
 * writing the first colours; later setColors calls overwrite them in place.
 */
#include "HostBlock.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
constexpr size_t kBlockSize = 352;
constexpr size_t kGridColor = 256, kGridEvenRowColor = 260, kGridSelectedColor = 268, kStateFontColor = 308;

void put(void *view, size_t offset, quint32 value)
{
    qToLittleEndian(value, static_cast<uchar *>(view) + offset);
}
}  // namespace

HostBlock::~HostBlock()
{
    if (m_view)
        munmap(m_view, kBlockSize);
    // Tested apart from the view, so a block that was opened but could not be sized or mapped is
    // also closed and its name removed.
    if (m_fd >= 0) {
        ::close(m_fd);
        // The block lives as long as the host: remove the name so that a
        // later host with the same process id starts from a fresh block.
        shm_unlink(("/" + m_name).toLocal8Bit().constData());
    }
}

bool HostBlock::create(qint64 handle, const Colors &colors, QString *error)
{
    m_name = QStringLiteral("GlobalMemoryVariantOf%1").arg(handle);
    const QByteArray path = ("/" + m_name).toLocal8Bit();
    m_fd = shm_open(path.constData(), O_RDWR | O_CREAT, 0600);
    if (m_fd < 0 || ftruncate(m_fd, kBlockSize) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    m_view = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (m_view == MAP_FAILED) {
        // mmap reports failure as MAP_FAILED, not null; without this reset setColors and the
        // destructor would use a bad pointer.
        m_view = nullptr;
        *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    setColors(colors);
    return true;
}

void HostBlock::setColors(const Colors &colors)
{
    if (!m_view)
        return;
    put(m_view, kGridColor, colors.grid);
    put(m_view, kGridEvenRowColor, colors.gridEvenRow);
    put(m_view, kGridSelectedColor, colors.gridSelected);
    put(m_view, kStateFontColor, colors.stateFont);
}
