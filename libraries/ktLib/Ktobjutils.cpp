#include "libraries/ktLib/Ktobjutils.h"

#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <vector>

namespace kt {

namespace {

// The position bits come from the low end; a final mix spreads hashes whose
// low bits alone would cluster.
inline size_t home(size_t h, size_t mask)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h & mask;
}

}  // namespace

size_t TVariantList::probe(const Variant &v, size_t h) const
{
    size_t pos = home(h, m_mask);
    for (;;) {
        const Slot &s = m_slots[pos];
        if (s.index < 0 || (s.hash == h && m_items.at(s.index) == v))
            return pos;  // free, or the entry's slot
        pos = (pos + 1) & m_mask;
    }
}

void TVariantList::grow(qsizetype entries)
{
    // At most half full after room for that many distinct entries.
    size_t cap = 16;
    while (cap < size_t(entries) * 2)
        cap *= 2;
    if (cap <= m_slots.size())
        return;
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.assign(cap, Slot{0, -1});
    m_mask = cap - 1;
    for (const Slot &s : old) {
        if (s.index < 0)
            continue;
        size_t pos = home(s.hash, m_mask);
        while (m_slots[pos].index >= 0)
            pos = (pos + 1) & m_mask;
        m_slots[pos] = s;
    }
}

void TVariantList::eraseSlot(size_t pos)
{
    // Backward shift: every following slot of the run that may live in the
    // hole moves into it, so that no probe stops short at a gap.
    size_t hole = pos;
    size_t j = pos;
    for (;;) {
        j = (j + 1) & m_mask;
        if (m_slots[j].index < 0)
            break;
        const size_t h = home(m_slots[j].hash, m_mask);
        const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
        if (!stays) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole].index = -1;
    --m_used;
}

int TVariantList::Add(const Variant &v)
{
    const int i = int(m_items.size());
    const size_t h = kt::qHash(v);
    grow(m_used + 1);
    m_items.append(v);
    m_hashes.append(h);
    const size_t pos = probe(v, h);
    if (m_slots[pos].index < 0) {  // an earlier duplicate keeps its index
        m_slots[pos] = Slot{h, i};
        ++m_used;
    }
    return i;
}

Variant TVariantList::Get(int i) const
{
    if (i < 0 || i >= m_items.size())
        return Variant();
    return m_items.at(i);
}

void TVariantList::Delete(int i)
{
    if (i < 0 || i >= m_items.size())
        return;
    const Variant removed = m_items.at(i);
    const size_t h = m_hashes.at(i);
    const bool duplicates = m_used != m_items.size();
    const size_t at = probe(removed, h);
    const bool wasFirst = m_slots[at].index == i;
    const qsizetype after = m_items.size() - 1 - i;  // entries that move down
    // Probes read entries through their indexes, so the slots to lower are
    // found while the list is still as the table describes it.
    std::vector<size_t> moved;
    const bool few = after * 4 < m_used;
    if (few) {
        // Few entries behind i (a walk from the last entry backwards): look
        // each one up instead of visiting the whole table. An entry's first
        // occurrence moves exactly when its slot points at its place.
        moved.reserve(size_t(after));
        for (qsizetype k = i + 1; k < m_items.size(); ++k) {
            const size_t pos = probe(m_items.at(k), m_hashes.at(k));
            if (m_slots[pos].index == k)
                moved.push_back(pos);
        }
    }
    m_items.removeAt(i);
    m_hashes.removeAt(i);
    if (few) {
        for (size_t pos : moved)
            --m_slots[pos].index;
    } else {
        for (Slot &s : m_slots)
            if (s.index > i)
                --s.index;
    }
    if (!wasFirst)
        return;
    if (duplicates) {
        // A later duplicate, if any, becomes the first occurrence.
        for (int k = i; k < m_items.size(); ++k) {
            if (m_hashes.at(k) == h && m_items.at(k) == removed) {
                m_slots[at].index = k;
                return;
            }
        }
    }
    eraseSlot(at);
}

int TVariantList::IndexOf(const Variant &v) const
{
    if (m_used == 0)
        return -1;
    const int index = m_slots[probe(v, kt::qHash(v))].index;
    return index < 0 ? -1 : index;
}

void TVariantList::Reserve(int n)
{
    if (n <= 0)
        return;
    m_items.reserve(n);
    m_hashes.reserve(n);
    grow(n);
}

void TVariantList::Clear()
{
    if (m_items.size() >= kReleaseAside) {
        // Freeing a large selection entry by entry takes longer than a
        // click may (every key owns its text and its array); the entries go
        // to a worker thread and are freed there, in the order they were
        // made. Their texts and arrays are reference-counted atomically, so
        // entries still shared with this thread's values stay valid.
        auto doomed = std::make_shared<QList<Variant>>(std::move(m_items));
        m_items = QList<Variant>();
        QThreadPool::globalInstance()->start([doomed] { doomed->clear(); });
    }
    // The entries are freed in the order they were made, which the
    // allocator handles far faster than any hash order.
    m_items.clear();
    m_hashes.clear();
    std::vector<Slot>().swap(m_slots);
    m_mask = 0;
    m_used = 0;
}

int TVariantList::RemoveIf(const std::function<bool(const Variant &)> &pred)
{
    QList<Variant> items;
    QList<size_t> hashes;
    items.reserve(m_items.size());
    hashes.reserve(m_items.size());
    for (qsizetype k = 0; k < m_items.size(); ++k) {
        if (pred(m_items.at(k)))
            continue;
        items.append(m_items.at(k));
        hashes.append(m_hashes.at(k));
    }
    const int removed = int(m_items.size() - items.size());
    if (removed > 0) {
        m_items.swap(items);
        m_hashes.swap(hashes);
        items.clear();
        rebuildIndex();
    }
    return removed;
}

void TVariantList::rebuildIndex()
{
    std::vector<Slot>().swap(m_slots);
    m_mask = 0;
    m_used = 0;
    const size_t n = size_t(m_items.size());
    if (n == 0)
        return;
    grow(qsizetype(n));
    // The entries are inserted in the order of their home slots (a stable
    // counting sort on the home's top bits), so the table fills from front
    // to back and an insertion touches lines the previous ones brought into
    // the cache, instead of one cache miss per entry. Stable: of equal
    // entries (equal hashes, one home) the first occurrence comes first and
    // keeps the slot.
    const size_t cap = m_slots.size();
    int bits = 0;
    while ((size_t(1) << bits) < cap)
        ++bits;
    const int bucketBits = std::min(bits, 16);
    const int shift = bits - bucketBits;
    std::vector<quint32> start((size_t(1) << bucketBits) + 1, 0);
    std::vector<quint32> homes(n);
    for (size_t k = 0; k < n; ++k) {
        homes[k] = quint32(home(m_hashes.at(qsizetype(k)), m_mask));
        ++start[(homes[k] >> shift) + 1];
    }
    for (size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    std::vector<quint32> byHome(n);
    for (size_t k = 0; k < n; ++k)
        byHome[start[homes[k] >> shift]++] = quint32(k);
    std::vector<quint32>().swap(homes);
    for (const quint32 k : byHome) {
        const size_t h = m_hashes.at(qsizetype(k));
        const size_t pos = probe(m_items.at(qsizetype(k)), h);
        if (m_slots[pos].index < 0) {
            m_slots[pos] = Slot{h, int(k)};
            ++m_used;
        }
    }
}

void TVariantList::AddAll(QList<Variant> &&entries)
{
    if (entries.isEmpty())
        return;
    const qsizetype first = m_items.size();
    if (first == 0)
        m_items = std::move(entries);
    else
        m_items.append(std::move(entries));
    entries = QList<Variant>();
    m_hashes.reserve(m_items.size());
    for (qsizetype k = first; k < m_items.size(); ++k)
        m_hashes.append(kt::qHash(m_items.at(k)));
    rebuildIndex();
}

void doListSort(QList<void *> &list, TListSortCompare compare)
{
    if (!compare)
        return;
    doListSort(list, std::function<int(void *, void *)>(compare));
}

void doListSort(QList<void *> &list, const std::function<int(void *, void *)> &compare)
{
    const qsizetype n = list.size();
    if (n < 2 || !compare)
        return;
    // Bottom-up merge sort between two buffers. Every index stays inside
    // its run whatever the comparison answers, and taking from the left run
    // unless the right item is strictly smaller keeps equal items in order.
    std::vector<void *> a(list.begin(), list.end());
    std::vector<void *> b(static_cast<size_t>(n));
    for (qsizetype width = 1; width < n; width *= 2) {
        for (qsizetype lo = 0; lo < n; lo += 2 * width) {
            const qsizetype mid = std::min(lo + width, n);
            const qsizetype hi = std::min(lo + 2 * width, n);
            qsizetype i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                if (compare(a[size_t(j)], a[size_t(i)]) < 0)
                    b[size_t(k++)] = a[size_t(j++)];
                else
                    b[size_t(k++)] = a[size_t(i++)];
            }
            while (i < mid)
                b[size_t(k++)] = a[size_t(i++)];
            while (j < hi)
                b[size_t(k++)] = a[size_t(j++)];
        }
        a.swap(b);
    }
    for (qsizetype i = 0; i < n; ++i)
        list[i] = a[size_t(i)];
}

}  // namespace kt
