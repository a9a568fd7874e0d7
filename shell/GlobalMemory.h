#pragma once
// The host's shared display block, TGlobalMemory, and the shell's mapping of
// it.
//
// The block is a 352-byte POSIX shared-memory object named "/" + the block's
// name, "GlobalMemoryVariantOf%d" with the application handle (see
// ApplicationHandle.h), e.g. /dev/shm/GlobalMemoryVariantOf918. The host
// owns the layout; the module reads four colour fields and writes nothing.
// Colour values are the class library's encoding, 0x00BBGGRR or a system
// colour (top byte 0x80, low byte the system colour index), little-endian.
//
// OpenGlobalMemory opens the object read/write, or creates it (mode 0600,
// zero-filled, 352 bytes) when there is none. An object that exists but is
// shorter than 352 bytes (its creator has not sized it yet) is grown to 352
// bytes with zeros, so that reading a colour never runs past its end; it is
// never shrunk. Every failure (open, create, size, map) raises EOSError with
// errno and the system's text; after a failed map the descriptor is closed
// and nothing is kept.
//
// CloseGlobalMemory unmaps the view and closes the descriptor. It keeps no
// state in objects with destructors, so it is safe to call from the
// library's unload routine however late that runs (also from the C
// library's exit handlers, after static destruction). When this
// process created the object, it also removes the name, so a block the
// module had to create itself does not outlive it (a host that created its
// block removes it when it closes it); views still mapped elsewhere stay
// valid.
//
// Threads: the block is read without a lock; only the host writes it.

#include "ktshell_export.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <stdexcept>

namespace kt {

struct TGlobalMemory {
    quint8 HostArea0[256];      //   0..255: the host's
    quint32 GridColor;          // 256: background of every grid row
    quint32 GridEvenRowColor;   // 260: background of rows with an even record number
    quint8 HostArea1[4];        // 264..267: the host's
    quint32 GridSelectedColor;  // 268: background of highlighted rows
    quint8 HostArea2[36];       // 272..307: the host's
    quint32 StateFontColor;     // 308: font colour of records in review states 0, 2, 3, 4, 5
    quint8 HostArea3[40];       // 312..351: the host's
};
static_assert(sizeof(TGlobalMemory) == 352, "TGlobalMemory is 352 bytes");
static_assert(offsetof(TGlobalMemory, GridColor) == 256);
static_assert(offsetof(TGlobalMemory, GridEvenRowColor) == 260);
static_assert(offsetof(TGlobalMemory, GridSelectedColor) == 268);
static_assert(offsetof(TGlobalMemory, StateFontColor) == 308);
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the block's values are little-endian");

inline constexpr int GlobalMemorySize = 352;

// The mapped view; null before the start, after the stop and if the start
// failed.
extern KTSHELL_EXPORT TGlobalMemory *GlobalMemory;
// The descriptor of the open shared-memory object; -1 when none.
extern KTSHELL_EXPORT int GlobalMemoryHandle;

// An operating-system error: errno and the system's text for it.
class KTSHELL_EXPORT EOSError : public std::runtime_error {
public:
    EOSError(int errorCode, const QString &operation);
    int ErrorCode() const { return m_code; }
    QString SystemText() const { return m_systemText; }
    QString Message() const { return QString::fromUtf8(what()); }

private:
    int m_code;
    QString m_systemText;
};

// "GlobalMemoryVariantOf918" for the handle 918 (signed decimal).
KTSHELL_EXPORT QString GlobalMemoryName(qint64 applicationHandle);

// Opens or creates the block and maps it; returns at once when it is
// already open. Raises EOSError.
KTSHELL_EXPORT void OpenGlobalMemory(qint64 applicationHandle);
// Unmaps and closes (see above). Safe to call when nothing is open.
KTSHELL_EXPORT void CloseGlobalMemory();
// Whether this process created the open block (false when none is open).
KTSHELL_EXPORT bool GlobalMemoryCreatedHere();

// Removes the blocks left behind by hosts that were killed: every
// "GlobalMemoryVariantOf<pid>" in shmFolder (where the system keeps its
// shared-memory objects) that belongs to this user and whose pid no longer
// runs. Blocks named after a running process, names that are not exactly a
// process id, and other users' blocks are left alone. A handle that is not a
// process id (a host that publishes something else) is not cleaned up
// here. Answers the number removed. The host calls it once at start, before
// it creates its own block.
KTSHELL_EXPORT int RemoveStaleGlobalMemory(const QString &shmFolder = QStringLiteral("/dev/shm"));

// The four colours as the grid reads them, read from the block at the time
// of the call (nothing cached). available is false, and every colour 0,
// while no block is mapped.
struct HostGridColors {
    bool available = false;
    quint32 GridColor = 0;
    quint32 GridEvenRowColor = 0;
    quint32 GridSelectedColor = 0;
    quint32 StateFontColor = 0;
};
KTSHELL_EXPORT HostGridColors ReadHostGridColors();

}  // namespace kt
