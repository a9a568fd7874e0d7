#pragma once
// Ktobjutils: object utilities of the support library.
//
// TVariantList: the list of Variants that holds, for instance, the NodeIDs
// of the selected records of a list. Entries are NodeIDs: one value, or an
// array of key values; equality is Variant's (arrays element by element,
// Integer 1 == Double 1.0, text case-sensitive).
//
// Storage
// -------
//   m_items:  the entries in order (QList<Variant>).
//   m_hashes: qHash of each entry, parallel to m_items.
//   m_slots:  an open-addressing table (linear probing, power-of-two size,
//             at most half full) of {hash, index}: for every distinct entry
//             the index of its FIRST occurrence in m_items. A probe compares
//             the stored hashes and reads an entry only when they match, so
//             a lookup touches one table line and, on a hit, the entry.
//             Removal shifts the following slots back (no tombstones).
// Invariants: m_hashes[k] == qHash(m_items[k]); every distinct entry of
// m_items has exactly one slot, holding the lowest index at which it occurs
// and its hash; the table holds nothing else; m_used counts the slots, so
// the list holds duplicates exactly when m_used < Count().
// Costs (n entries): Add O(1) amortised (one probe; the table doubles when
// half full, reinserting from the stored hashes); Get, Count O(1); IndexOf
// O(1) expected; Clear O(n), freeing the entries in the order they were
// made; Delete(i) O(n - i) expected, at most O(n): the entries after i move
// down, so their first-occurrence indexes are lowered by one (looked up one
// by one when few entries follow i, else by one pass over the table), and
// when the deleted entry was the first of equal duplicates the next one is
// found by a forward scan (to the end of the list at worst; skipped while
// the list holds no duplicates). Deleting from the last entry backwards is
// O(1) per entry; to remove many entries elsewhere use RemoveIf, O(n) in
// total, not Delete in a loop. AddAll (a bulk add: select all, a range)
// appends many entries and builds the table once, O(n + k) for k entries
// added to n, inserting in the order of the entries' home slots so that the
// table is written front to back rather than one cache miss per entry.
// Clear of a large list hands the entries to a worker thread to be freed
// there, so the caller waits O(1) for them. Memory: 24 bytes per entry for
// hash and table besides the entries themselves.
//
// Not supported: sorting, insertion in the middle, thread safety.
//
// doListSort: sorts a list of item pointers with a comparison function; a
// before b when compare(a, b) < 0. It is a stable merge sort (equal items
// keep their order), O(n log n), and stays within bounds even when the
// comparison is inconsistent (the order is then unspecified).

#include "ktLib_export.h"
#include "platform/core/Variant.h"

#include <QHash>
#include <QList>

#include <functional>
#include <vector>
#include <type_traits>
#include <utility>

namespace kt {

class KTLIB_EXPORT TVariantList {
public:
    TVariantList() = default;

    // Appends and answers the new entry's index.
    int Add(const Variant &v);
    // Appends every entry of the list in its order (duplicates as Add
    // keeps them) and builds the index once; the list is left empty.
    void AddAll(QList<Variant> &&entries);
    // A copy of entry i (0-based); Empty when i is out of range.
    Variant Get(int i) const;
    Variant operator[](int i) const { return Get(i); }
    // Removes entry i; later entries move down. Out of range: nothing.
    void Delete(int i);
    // Index of the first entry equal to v, or -1.
    int IndexOf(const Variant &v) const;
    bool Contains(const Variant &v) const { return IndexOf(v) >= 0; }
    int Count() const { return int(m_items.size()); }
    void Clear();
    // Room for n entries in all, so that adding that many does not grow
    // the list or rehash the index on the way.
    void Reserve(int n);
    // Removes every entry for which pred answers true; answers how many.
    // O(n) for the whole pass.
    int RemoveIf(const std::function<bool(const Variant &)> &pred);
    const QList<Variant> &Items() const { return m_items; }

private:
    // From this many entries on, Clear frees them on a worker thread.
    static constexpr qsizetype kReleaseAside = 65536;
    struct Slot {
        size_t hash;
        int index;  // -1: free
    };
    // The slot holding an entry equal to v (hash h), or the free slot where
    // it would go.
    size_t probe(const Variant &v, size_t h) const;
    void grow(qsizetype entries);
    void eraseSlot(size_t pos);
    void rebuildIndex();

    QList<Variant> m_items;
    QList<size_t> m_hashes;
    std::vector<Slot> m_slots;  // empty until the first entry
    size_t m_mask = 0;
    qsizetype m_used = 0;
};

// The comparison of two item pointers, as a TList sort takes it.
using TListSortCompare = int (*)(void *item1, void *item2);

// Sorts the list in place. Lists of fewer than two items are left alone.
KTLIB_EXPORT void doListSort(QList<void *> &list, TListSortCompare compare);
KTLIB_EXPORT void doListSort(QList<void *> &list, const std::function<int(void *, void *)> &compare);

// Any other callable (a lambda, with or without captures).
template <class Compare>
    requires std::is_invocable_r_v<int, Compare &, void *, void *>
void doListSort(QList<void *> &list, Compare compare)
{
    doListSort(list, std::function<int(void *, void *)>(std::move(compare)));
}

// Typed convenience: the same sort over a list of T*.
template <class T>
void doListSort(QList<T *> &list, const std::function<int(T *, T *)> &compare)
{
    QList<void *> tmp;
    tmp.reserve(list.size());
    for (T *p : list)
        tmp.append(p);
    doListSort(tmp, std::function<int(void *, void *)>(
                        [&compare](void *a, void *b) { return compare(static_cast<T *>(a), static_cast<T *>(b)); }));
    for (qsizetype i = 0; i < tmp.size(); ++i)
        list[i] = static_cast<T *>(tmp[i]);
}

}  // namespace kt
