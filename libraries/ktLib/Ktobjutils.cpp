#include "libraries/ktLib/Ktobjutils.h"

#include <vector>

namespace kt {

int TVariantList::Add(const Variant &v)
{
    const int i = int(m_items.size());
    m_items.append(v);
    // One probe: the slot is new exactly when the index grew; an earlier
    // duplicate keeps its index.
    const qsizetype before = m_index.size();
    int &slot = m_index[v];
    if (m_index.size() != before)
        slot = i;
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
    // Without duplicates (one index entry per list entry) no later equal
    // entry can take over, and the scan for one is skipped.
    const bool duplicates = m_index.size() != m_items.size();
    m_items.removeAt(i);
    const auto it = m_index.find(removed);
    const bool wasFirst = it != m_index.end() && it.value() == i;
    if (wasFirst)
        m_index.erase(it);
    const qsizetype after = m_items.size() - i;  // entries that moved down
    if (after * 4 < m_index.size()) {
        // Few entries behind i (a walk from the last entry backwards): look
        // each one up instead of visiting the whole index. An entry's first
        // occurrence moved exactly when the index pointed at its old place.
        for (qsizetype k = i; k < m_items.size(); ++k) {
            const auto j = m_index.find(m_items.at(k));
            if (j != m_index.end() && j.value() == k + 1)
                j.value() = int(k);
        }
    } else {
        for (auto j = m_index.begin(); j != m_index.end(); ++j) {
            if (j.value() > i)
                --j.value();
        }
    }
    if (wasFirst && duplicates) {
        // A later duplicate, if any, becomes the first occurrence.
        for (int k = i; k < m_items.size(); ++k) {
            if (m_items.at(k) == removed) {
                m_index.insert(removed, k);
                break;
            }
        }
    }
}

int TVariantList::IndexOf(const Variant &v) const
{
    const auto it = m_index.constFind(v);
    return it == m_index.constEnd() ? -1 : it.value();
}

void TVariantList::Reserve(int n)
{
    if (n <= 0)
        return;
    m_items.reserve(n);
    m_index.reserve(n);
}

void TVariantList::Clear()
{
    // The index first: it only lets go of its references, and the entries
    // are then freed in the order they were made, which the allocator
    // handles far faster than the index's hash order.
    m_index.clear();
    m_items.clear();
}

int TVariantList::RemoveIf(const std::function<bool(const Variant &)> &pred)
{
    const qsizetype removed = m_items.removeIf([&pred](const Variant &v) { return pred(v); });
    if (removed > 0)
        rebuildIndex();
    return int(removed);
}

void TVariantList::rebuildIndex()
{
    m_index.clear();
    m_index.reserve(m_items.size());
    for (int i = 0; i < m_items.size(); ++i)
        if (!m_index.contains(m_items.at(i)))
            m_index.insert(m_items.at(i), i);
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
