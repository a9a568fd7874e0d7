/*
 * Decides whether a column's text needs collating and, if it does, turns the text of each given
 * row into an ICU sort key. isPlainAscii answers the first question by looking for a unit of 0x80
 * or above; build() writes the keys end to end and fills the offsets and lengths that key() and
 * compare() read.
 */
#include "platform/data/TextCollation.h"

#include <unicode/ucol.h>

namespace kt {

bool isPlainAscii(const Column &c, const std::vector<quint32> &rows)
{
    if (c.ascii)
        return true;  // not one unit of the arena is beyond ASCII
    for (quint32 r : rows) {
        if (c.nulls[r])
            continue;
        const bool plain = c.visitText(r, [](const auto *p, quint32 n) {
            for (quint32 k = 0; k < n; ++k)
                if (p[k] >= 0x80)
                    return false;
            return true;
        });
        if (!plain)
            return false;
    }
    return true;
}

bool CollationKeys::build(const Column &c, const std::vector<quint32> &rows)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, void (*)(UCollator *)> collator(ucol_open("zh_CN", &status), ucol_close);
    if (U_FAILURE(status) || !collator)
        return false;
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    // Indexed by the store's row number, not by the place in rows; NULL rows keep length 0.
    m_off.assign(c.nulls.size(), 0);
    m_len.assign(c.nulls.size(), 0);
    m_bytes.clear();
    // Chinese names give keys of about twice their length in bytes.
    m_bytes.reserve(rows.size() * 24);
    std::vector<quint8> buf(256);
    TextBuffer wide;
    for (quint32 r : rows) {
        if (c.nulls[r])
            continue;
        const QStringView t = c.textUtf16(r, wide);
        const quint32 n = quint32(t.size());
        const auto *text = reinterpret_cast<const UChar *>(t.utf16());
        int32_t need = ucol_getSortKey(collator.get(), text, int32_t(n), buf.data(), int32_t(buf.size()));
        // ICU answers the length it needs even when the buffer is too small: for 300 against 256
        // the buffer grows to 300, stays so for later rows, and the key is made again.
        if (need > int32_t(buf.size())) {
            buf.resize(size_t(need));
            need = ucol_getSortKey(collator.get(), text, int32_t(n), buf.data(), int32_t(buf.size()));
        }
        m_off[r] = quint32(m_bytes.size());
        m_len[r] = quint32(need);
        m_bytes.insert(m_bytes.end(), buf.data(), buf.data() + need);
    }
    return true;
}

}  // namespace kt
