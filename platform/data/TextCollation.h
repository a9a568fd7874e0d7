#pragma once
// TextCollation: the order in which the recordset sorts text that is not
// plain ASCII, the zh_CN collation of ICU (Chinese by pinyin, digits before
// Latin before Han), without case differences (ICU's secondary strength,
// as QCollator gives it with Qt::CaseInsensitive). Internal to libktdata.
//
// CollationKeys is the storage of one sort: the ICU sort key of each row's
// text, computed once, in one byte arena, so that a comparison is a memcmp
// and the sort stays n log n comparisons plus n key computations.
// Invariants: for every row given to build() that is not NULL,
// bytes[off[row] .. off[row] + len[row]) is its key; keys compare as byte
// strings (a shorter key that is a prefix of a longer one is smaller).
// Cost: about 25 bytes per Chinese name plus 8 bytes per row of the store.
//
// Not supported: other locales, numeric ("2" < "10") ordering, punctuation
// ignored. Plain-ASCII columns are not collated at all (see isPlainAscii):
// codes keep their code-point order.

#include "platform/data/RowStore.h"

#include <QtGlobal>

#include <cstring>
#include <memory>
#include <vector>

namespace kt {

// True when no non-NULL text of the rows has a unit outside ASCII; at once
// for a column whose whole arena is ASCII.
bool isPlainAscii(const Column &c, const std::vector<quint32> &rows);

class CollationKeys {
public:
    // The keys of column c for the given rows (Text storage). False when
    // ICU's collator cannot be opened; the caller then sorts by code point.
    bool build(const Column &c, const std::vector<quint32> &rows);

    const quint8 *key(quint32 row) const { return m_bytes.data() + m_off[row]; }
    quint32 length(quint32 row) const { return m_len[row]; }
    int compare(quint32 a, quint32 b) const
    {
        const quint32 la = m_len[a], lb = m_len[b];
        const int r = std::memcmp(key(a), key(b), std::min(la, lb));
        if (r != 0)
            return r < 0 ? -1 : 1;
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }

private:
    std::vector<quint8> m_bytes;
    std::vector<quint32> m_off;
    std::vector<quint32> m_len;
};

}  // namespace kt
