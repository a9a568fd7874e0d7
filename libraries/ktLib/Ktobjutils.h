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
//   m_pool:    the entries in order, each packed into bytes: a kind tag and
//              its payload (numbers as 8 bytes, text as Latin-1 when every
//              character fits, else UTF-16, arrays as a count and their
//              elements packed the same way). A NodeID of a code and a
//              number takes about 30 bytes and no allocation of its own.
//   m_offsets: where entry k starts in m_pool; m_offsets[Count()] is the
//              pool's used size.
//   m_hashes:  qHash of each entry (of the Variant it was added as),
//              parallel to the entries.
//   m_slots:   an open-addressing table (linear probing, power-of-two size,
//              at most half full) of {high half of the hash, index}: for
//              every distinct entry the index of its FIRST occurrence. A
//              probe compares the halves, then the stored full hashes, and
//              unpacks an entry only when they match, so a lookup touches
//              one table line and, on a hit, the entry.
//              Removal shifts the following slots back (no tombstones).
// Invariants: unpacking entry k answers a Variant equal to the one added
// (same kind and value); m_hashes[k] == qHash of it; every distinct entry
// has exactly one slot, holding the lowest index at which it occurs and the
// high half of its hash; the table holds nothing else; m_used counts the
// slots, so the list holds duplicates exactly when m_used < Count().
// Costs (n entries): Add O(1) amortised (one probe; the table doubles when
// half full, reinserting from the stored hashes); Count O(1); Get O(1) but
// it unpacks a Variant (allocations of its text and array); IndexOf O(1)
// expected; Clear O(1) in the number of entries (a few large buffers are
// freed); Delete(i) O(n - i) expected, at most O(n): the entries after i
// move down, so their first-occurrence indexes are lowered by one (looked
// up one by one when few entries follow i, else by one pass over the
// table), and when the deleted entry was the first of equal duplicates the
// next one is found by a forward scan (to the end of the list at worst;
// skipped while the list holds no duplicates). Deleting from the last entry
// backwards is O(1) per entry; to remove many entries elsewhere use
// RemoveIf, O(n) in total, not Delete in a loop. AddAll (a bulk add: select
// all, a range) packs many entries and builds the table once, O(n + k) for
// k entries added to n, inserting in the order of the entries' home slots
// so that the table is written front to back rather than one cache miss per
// entry; a large batch is packed on a thread of its own meanwhile (the
// index compares the batch's Variants until then), and the Variants it is
// handed are freed on a worker thread. Items() unpacks every entry into a
// new list, O(n); the list keeps nothing of it.
// Memory: about 32 bytes per entry for offsets, hash and table besides the
// packed entries.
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
    int Count() const { return int(count()); }
    void Clear();
    // Room for n entries in all, so that adding that many does not grow
    // the list or rehash the index on the way.
    void Reserve(int n);
    // Removes every entry for which pred answers true; answers how many.
    // O(n) for the whole pass.
    int RemoveIf(const std::function<bool(const Variant &)> &pred);
    // Every entry unpacked, in order: a list of the caller's own, O(n).
    QList<Variant> Items() const;

private:
    // From this many entries on, AddAll packs them on a thread of its own
    // and frees the handed Variants on a worker thread.
    static constexpr qsizetype kReleaseAside = 65536;
    // The tag of a packed text whose characters all fit in Latin-1.
    static constexpr quint8 kLatin1Tag = 0x80;
    // A slot is 8 bytes: the index and the hash's high half, which settles
    // most mismatches without reading the entry's full hash.
    struct Slot {
        quint32 tag;
        int index;  // -1: free
    };
    static quint32 tagOf(size_t h) { return quint32(quint64(h) >> 32); }
    // The slot holding an entry equal to v (hash h), or the free slot where
    // it would go.
    size_t probe(const Variant &v, size_t h) const;
    void grow(qsizetype entries);
    void eraseSlot(size_t pos);
    // Entries from first on are compared as the batch's Variants, when a
    // batch is given.
    void rebuildIndex(const QList<Variant> *batch = nullptr, qsizetype first = 0);
    bool sameEntry(qsizetype a, qsizetype b, const QList<Variant> *batch, qsizetype first) const;
    void pack(const Variant &v);
    Variant unpack(qsizetype k) const;
    bool entryEquals(qsizetype k, const Variant &v) const { return unpack(k) == v; }
    qsizetype count() const { return qsizetype(m_offsets.size()) - 1; }

    std::vector<char> m_pool;
    std::vector<qsizetype> m_offsets{0};
    std::vector<size_t> m_hashes;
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
