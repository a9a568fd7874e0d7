#pragma once
// The host's side of the shared display-settings block: the host creates
// the 352-byte block "GlobalMemoryVariantOf<handle>" before it loads a
// module and writes the grid colours into it; modules open it by the same
// name (the handle is the application object's "ktApplicationHandle"
// property, which the host sets to its process id).
//
// Not supported: other hosts' bytes of the block (left zero here).

#include <QString>
#include <QtGlobal>

class HostBlock {
public:
    struct Colors {
        quint32 grid = 0x00FFFFFF;          // white rows
        quint32 gridEvenRow = 0x00F7EFE6;   // light blue-grey even rows (0x00BBGGRR)
        quint32 gridSelected = 0x00E8C89B;  // soft blue highlight
        quint32 stateFont = 0x000000C0;     // dark red for unreviewed records
        bool operator==(const Colors &) const = default;
    };

    HostBlock() = default;
    ~HostBlock();
    HostBlock(const HostBlock &) = delete;
    HostBlock &operator=(const HostBlock &) = delete;

    // Creates (or opens) the block for `handle` and writes the colours.
    // false with *error set when the system refuses.
    bool create(qint64 handle, const Colors &colors, QString *error);
    // Writes new colours into the open block (grids read them when they
    // next paint). Does nothing when the block is not open.
    void setColors(const Colors &colors);
    QString name() const { return m_name; }

private:
    QString m_name;
    void *m_view = nullptr;
    int m_fd = -1;
};
