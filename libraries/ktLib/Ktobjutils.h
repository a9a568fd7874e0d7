#pragma once
// Ktobjutils: object utilities of the support library.
//
// TVariantList: the list of Variants that holds, for instance, the NodeIDs
// of the selected records of a list. Entries are NodeIDs: one value, or an
// array of key values; equality is Variant's (arrays element by element,
// Integer 1 == Double 1.0, text case-sensitive). Get answers an entry as it
// was added (its kinds kept: an Integer stays an Integer).
//
// Storage
// -------
//   m_entries: every entry encoded into one byte pool (a Writer): per value
//              a tag (its kind) and its payload, numbers in 8 bytes, text
//              as Latin-1 when every character fits and as UTF-16 only
//              otherwise, an array as its count and its elements; beside
//              the pool, per entry its offset, its length (with a flag
//              "plain") and its hash. A NodeID of a short code and a number
//              takes about 21 bytes of pool and no allocation of its own.
//              An entry is plain when it holds only Empty, Null, Boolean,
//              Integer and text (arrays of them): two plain entries are
//              equal exactly when their bytes are, because the encoding of
//              those kinds is canonical. Any other pair is compared as the
//              Variants it decodes to.
//   m_slots:   an open-addressing table (linear probing, power-of-two size,
//              at most half full) of 8-byte slots {hash, index}: for every
//              distinct entry the index of its FIRST occurrence. A probe
//              compares the hashes (32 bits) and reads the entry's bytes
//              only when they match. Removal shifts the following slots
//              back (no tombstones).
// Invariants: the offsets, lengths and hashes hold Count() entries; entry
// k's bytes decode to a Variant equal to, and of the same kinds as, the
// one added; its hash is hashOf(its bytes), which agrees for equal entries
// (numbers are hashed by value, as Variant's qHash does); every distinct
// entry has exactly one slot, holding the lowest index at which it occurs;
// the table holds nothing else; m_used counts the slots, so the list holds
// duplicates exactly when m_used < Count(). Bytes of deleted entries stay
// in the pool (m_garbage counts them) until they are half of it.
// Costs (n entries): Add O(1) amortised (one probe; the table doubles when
// half full, reinserting from the stored hashes); Count O(1); Get O(1), but
// it decodes a Variant (its text and array are allocated); IndexOf O(1)
// expected (the probe value is encoded first); Clear frees a few large
// buffers, whatever n; Delete(i) O(n - i) expected, at most O(n): the
// offsets, lengths and hashes after i move down (12 bytes an entry, the
// pool stays), their first-occurrence indexes are lowered by one (looked
// up one by one when few entries follow i, else by one pass over the
// table), and when the deleted entry was the first of equal duplicates the
// next one is found by a forward scan (to the end of the list at worst;
// skipped while the list holds no duplicates); compacting the pool is O(n)
// after at least n/2 deleted bytes, O(1) amortised. Deleting from the last
// entry backwards is O(1) per entry; to remove many entries elsewhere use
// RemoveIf or Retain, O(n) in total, not Delete in a loop. AddAll (a bulk
// add: select all, a range) appends many entries and builds the table
// once, O(n + k) for k entries added to n, inserting in the order of the
// entries' home slots so that the table is written front to back rather
// than one cache miss per entry (from kParallelIndex entries on, slices of
// the entries are inserted on up to eight threads instead, each slot
// claimed by a compare-and-swap and, of equal entries, the lowest index
// winning it: a table built by insertions alone is valid in any order).
// Entries written by Writers (keys read straight from a store, on several
// threads if the caller likes) are appended without any Variant being
// made, each large writer copied into its place on a thread of its own.
// Items() and RemoveIf decode every entry, O(n). Memory: the pool plus 12
// bytes per entry (offset, length and hash) and 16 to 32 for the table
// (two to four 8-byte slots).
//
// Not supported: sorting, insertion in the middle, more than 4 GB of
// encoded entries, thread safety (a Writer may be filled on any thread;
// the list is used on one).
//
// doListSort: sorts a list of item pointers with a comparison function; a
// before b when compare(a, b) < 0. It is a stable merge sort (equal items
// keep their order), O(n log n), and stays within bounds even when the
// comparison is inconsistent (the order is then unspecified).

#include "ktLib_export.h"
#include "platform/core/Variant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstring>

#include <functional>
#include <memory>
#include <vector>
#include <type_traits>
#include <utility>

namespace kt {

class KTLIB_EXPORT TVariantList {
public:
    // One entry's values decoded for a lookup, kept between entries so that
    // a walk over many allocates nothing once warm: the next decoding
    // writes its texts into the room of the last one's. A Variant taken
    // from list and kept elsewhere stays whole (its text is then copied on
    // reuse instead).
    class Values {
    public:
        // An array's elements, or a scalar as the one value.
        QList<Variant> list;
        // The array's count, -1 for a scalar, -2 for no entry.
        int shape = -2;

    private:
        friend class TVariantList;
        QList<QString> m_texts;
    };

    // Entries in the list's encoding, written value by value: for bulk
    // readers that take key values straight from a store without making a
    // Variant per entry. An entry is the values added since the last
    // endEntry: one value, or beginArray(n) and then n values (arrays may
    // nest). Writers are independent of any list; AddAll takes them.
    class KTLIB_EXPORT Writer {
    public:
        void reserve(qsizetype entries, qsizetype bytes);
        void beginArray(int count);
        void addNull();
        void addInteger(qint64 v);
        // Text, stored as Latin-1 when every character fits.
        void addText(QStringView text);
        void addLatin1(const char *text, qsizetype n);
        void addVariant(const Variant &v);
        // Closes the entry: its hash is taken and it counts.
        void endEntry();
        // The values of the entry written since the last endEntry (what a
        // veto is asked about), as GetValues decodes them; shape -2 when
        // nothing was written.
        void pendingValues(Values *values) const;
        // Forgets the values added since the last endEntry.
        void dropEntry() { m_pool.resize(m_begin); m_plain = true; }
        qsizetype count() const { return qsizetype(m_offsets.size()); }
        void clear();

    private:
        friend class TVariantList;
        void put(const void *p, size_t n)
        {
            const size_t at = m_pool.size();
            m_pool.resize(at + n);
            std::memcpy(m_pool.data() + at, p, n);
        }
        void putCount(quint64 n);
        void putTag(quint8 tag) { m_pool.push_back(char(tag)); }
        // The entry's bytes start here.
        const char *entry(qsizetype k) const { return m_pool.data() + m_offsets[size_t(k)]; }
        quint32 length(qsizetype k) const { return m_lengths[size_t(k)] & ~kPlainBit; }
        bool plain(qsizetype k) const { return (m_lengths[size_t(k)] & kPlainBit) != 0; }

        // Grown without zeroing: every byte is written before it is read,
        // and a bulk add places the writers' buffers side by side on
        // several threads (whose first touch of the pages is then theirs).
        template <typename T>
        struct Uninitialised : std::allocator<T> {
            template <typename U>
            struct rebind {
                using other = Uninitialised<U>;
            };
            Uninitialised() = default;
            template <typename U>
            Uninitialised(const Uninitialised<U> &) noexcept
            {
            }
            template <typename U>
            void construct(U *p) noexcept
            {
                ::new (static_cast<void *>(p)) U;
            }
            template <typename U, typename... Args>
            void construct(U *p, Args &&...args)
            {
                ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
            }
        };
        template <typename T>
        using Buffer = std::vector<T, Uninitialised<T>>;

        Buffer<char> m_pool;
        Buffer<quint32> m_offsets;
        Buffer<quint32> m_lengths;  // with kPlainBit for a plain entry
        Buffer<quint32> m_hashes;
        size_t m_begin = 0;  // the open entry starts here in the pool
        bool m_plain = true;
    };

    TVariantList() = default;

    // Appends and answers the new entry's index.
    int Add(const Variant &v);
    // Appends every entry of the list in its order (duplicates as Add
    // keeps them) and builds the index once; the list is left empty.
    void AddAll(QList<Variant> &&entries);
    // The same for entries written by writers, in the writers' order; the
    // vector of writers is left empty.
    void AddAll(std::vector<Writer> &&parts);
    // A copy of entry i (0-based), of the kinds it was added as; Empty when
    // i is out of range.
    Variant Get(int i) const;
    Variant operator[](int i) const { return Get(i); }
    // Entry i's values into *values (out of range: none, shape -2).
    void GetValues(int i, Values *values) const;
    // Removes entry i; later entries move down. Out of range: nothing.
    void Delete(int i);
    // Index of the first entry equal to v, or -1.
    int IndexOf(const Variant &v) const;
    bool Contains(const Variant &v) const { return IndexOf(v) >= 0; }
    int Count() const { return int(m_entries.count()); }
    void Clear();
    // Room for n entries in all, so that adding that many does not grow
    // the list or rehash the index on the way.
    void Reserve(int n);
    // Removes every entry for which pred answers true; answers how many.
    // O(n) for the whole pass.
    int RemoveIf(const std::function<bool(const Variant &)> &pred);
    // Keeps entry k exactly when keep[k] is nonzero (keep has Count()
    // flags); answers how many went. O(n), no entry is decoded.
    int Retain(const std::vector<char> &keep);
    // Every entry decoded, in order: a list of the caller's own, O(n).
    QList<Variant> Items() const;

private:
    static constexpr quint32 kPlainBit = 0x80000000u;
    // From this many entries on, the table is built on several threads.
    static constexpr qsizetype kParallelIndex = 131072;
    // Aligned as one 64-bit word: the parallel build claims slots with one
    // compare-and-swap each.
    struct alignas(8) Slot {
        quint32 hash;
        qint32 index;  // -1: free
    };
    // The slot holding an entry equal to the given bytes (hash h), or the
    // free slot where it would go.
    size_t probe(const char *bytes, quint32 length, bool plain, quint32 h) const;
    size_t probeEntry(qsizetype k) const
    {
        return probe(m_entries.entry(k), m_entries.length(k), m_entries.plain(k), m_entries.m_hashes[size_t(k)]);
    }
    bool sameAs(qsizetype k, const char *bytes, quint32 length, bool plain) const;
    void grow(qsizetype entries);
    void eraseSlot(size_t pos);
    void rebuildIndex();
    void insertInParallel(int threads);
    void compact();
    // Indexes the entry just appended (index k).
    void indexLast();

    Writer m_entries;
    size_t m_garbage = 0;  // pool bytes of deleted entries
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
