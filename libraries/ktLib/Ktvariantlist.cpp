// TVariantList, the selection list of the support library (declared in
// Ktobjutils.h, where its storage and costs are described).

#include "libraries/ktLib/Ktobjutils.h"
#include "libraries/ktLib/VariantListCodec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kt {

using namespace variantlist_codec;

namespace {

// The scratch writer a lookup encodes its probe value into (a lookup is
// made per painted row; it allocates nothing once warm).
TVariantList::Writer &scratch()
{
    // One writer per thread, so lookups on different threads do not share a buffer. The writer
    // stays valid until the same thread calls this again, which empties it.
    thread_local TVariantList::Writer w;
    w.clear();
    return w;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

void TVariantList::Writer::reserve(qsizetype entries, qsizetype bytes)
{
    m_pool.reserve(size_t(std::max<qsizetype>(bytes, 0)));
    m_offsets.reserve(size_t(std::max<qsizetype>(entries, 0)));
    m_lengths.reserve(size_t(std::max<qsizetype>(entries, 0)));
    m_hashes.reserve(size_t(std::max<qsizetype>(entries, 0)));
}

// Writes seven bits at a time, low bits first, with the high bit set while more bytes follow: 300
// gives 0xAC 0x02, a count below 128 a single byte.
void TVariantList::Writer::putCount(quint64 n)
{
    while (n >= 0x80) {
        m_pool.push_back(char(quint8(n) | 0x80));
        n >>= 7;
    }
    m_pool.push_back(char(n));
}

// Writes the head alone. The caller must add exactly count values before endEntry, since readers
// rely on the count to find the array's end.
void TVariantList::Writer::beginArray(int count)
{
    putTag(quint8(Kind::Array));
    putCount(quint64(std::max(count, 0)));
}

void TVariantList::Writer::addNull() { putTag(quint8(Kind::Null)); }

void TVariantList::Writer::addInteger(qint64 v)
{
    putTag(quint8(Kind::Integer));
    put(&v, 8);
}

void TVariantList::Writer::addLatin1(const char *text, qsizetype n)
{
    putTag(quint8(Kind::String) | kLatin1);
    putCount(quint64(n));
    put(text, size_t(n));
}

void TVariantList::Writer::addText(QStringView text)
{
    const char16_t *u = text.utf16();
    const qsizetype n = text.size();
    char16_t wide = 0;
    // The OR is below 0x100 exactly when every code unit is. A text that fits Latin-1 must get the
    // narrow form: sameAs compares plain entries bytewise, and two forms would make equal texts
    // differ. One U+4E00 among 10 characters makes the payload 20 bytes, while the count stays 10.
    for (qsizetype i = 0; i < n; ++i)
        wide |= u[i];
    if (wide < 0x100) {
        putTag(quint8(Kind::String) | kLatin1);
        putCount(quint64(n));
        const size_t at = m_pool.size();
        m_pool.resize(at + size_t(n));
        char *out = m_pool.data() + at;
        for (qsizetype i = 0; i < n; ++i)
            out[i] = char(u[i]);
        return;
    }
    putTag(quint8(Kind::String));
    putCount(quint64(n));
    put(u, size_t(n) * 2);
}

// Appends one value to the pending entry and calls itself for array elements. Double, Currency,
// DateTime and Decimal clear m_plain, because such a value may equal one with other bytes. The
// flag stays cleared until endEntry, so a single Double inside an array makes sameAs decode the
// whole entry.
void TVariantList::Writer::addVariant(const Variant &v)
{
    switch (v.kind()) {
    case Kind::Empty:
        putTag(quint8(Kind::Empty));
        return;
    case Kind::Null:
        addNull();
        return;
    case Kind::Boolean:
        putTag(quint8(Kind::Boolean));
        m_pool.push_back(v.toBool() ? 1 : 0);
        return;
    case Kind::Integer:
        addInteger(v.toInt());
        return;
    case Kind::Double: {
        const double d = v.toDouble();
        putTag(quint8(Kind::Double));
        put(&d, 8);
        m_plain = false;
        return;
    }
    case Kind::Currency: {
        const qint64 units = v.currencyUnits();
        putTag(quint8(Kind::Currency));
        put(&units, 8);
        m_plain = false;
        return;
    }
    case Kind::DateTime: {
        const double d = v.dateTimeDays();
        putTag(quint8(Kind::DateTime));
        put(&d, 8);
        m_plain = false;
        return;
    }
    case Kind::Decimal: {
        // The canonical decimal text, which is plain ASCII.
        const QString text = v.toString();
        putTag(quint8(Kind::Decimal) | kLatin1);
        const QByteArray latin = text.toLatin1();
        putCount(quint64(latin.size()));
        put(latin.constData(), size_t(latin.size()));
        m_plain = false;
        return;
    }
    case Kind::String:
        addText(v.toString());
        return;
    case Kind::Array: {
        const QList<Variant> &elements = v.elements();
        beginArray(int(elements.size()));
        for (const Variant &e : elements)
            addVariant(e);
        return;
    }
    }
}

// Closes the bytes since m_begin as one entry. A value must have been added, since hashOf gets no
// length and reads from the first tag. The plain flag shares the 32-bit length word and offsets
// have 32 bits, hence the two bounds, tested before the parallel buffers grow.
void TVariantList::Writer::endEntry()
{
    const size_t length = m_pool.size() - m_begin;
    if (length >= kPlainBit || m_pool.size() > 0xFFFFFFFFu)
        throw std::length_error("TVariantList: more than 4 GB of entries");
    m_offsets.push_back(quint32(m_begin));
    m_lengths.push_back(quint32(length) | (m_plain ? kPlainBit : 0));
    m_hashes.push_back(hashOf(m_pool.data() + m_begin));
    m_begin = m_pool.size();
    m_plain = true;
}

void TVariantList::Writer::clear()
{
    m_pool.clear();
    m_offsets.clear();
    m_lengths.clear();
    m_hashes.clear();
    m_begin = 0;
    m_plain = true;
}

// ---------------------------------------------------------------------------
// The list

bool TVariantList::sameAs(qsizetype k, const char *bytes, quint32 length, bool plain) const
{
    const char *mine = m_entries.entry(k);
    // Between two plain entries, equal bytes and equal values are the same thing. One entry that
    // is not plain is enough to need the decoding below.
    if (plain && m_entries.plain(k))
        return length == m_entries.length(k) && std::memcmp(mine, bytes, length) == 0;
    // Numbers of different kinds, NaN, -0.0: Variant's own equality.
    return decode(mine) == decode(bytes);
}

// Walks from the hash's home and returns the slot of an equal entry, or the empty slot where it
// would go. It ends because grow keeps at least half the slots empty. The table must have slots
// already, and equal values must have equal hashes, since sameAs is asked just where hashes agree.
size_t TVariantList::probe(const char *bytes, quint32 length, bool plain, quint32 h) const
{
    size_t pos = home(h, m_mask);
    for (;;) {
        const Slot &s = m_slots[pos];
        if (s.index < 0)
            return pos;
        if (s.hash == h && sameAs(s.index, bytes, length, plain))
            return pos;
        pos = (pos + 1) & m_mask;
    }
}

void TVariantList::grow(qsizetype entries)
{
    // At most half full after room for that many distinct entries.
    size_t cap = 16;
    // 8 entries fit into 16 slots, 9 lead to 32. A power of two lets m_mask wrap the positions.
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
        // A slot stays if its home lies after the hole and not after j, counted round the table's
        // end. With 16 slots, hole 15 and j 1, home 0 stays, while home 14 moves, since its probe
        // would stop at the hole.
        const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
        if (!stays) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole].index = -1;
    --m_used;
}

// The writer must hold the new entry already. Growing comes before probing because it moves the
// slots. m_used counts distinct values, not entries.
void TVariantList::indexLast()
{
    const qsizetype k = m_entries.count() - 1;
    grow(m_used + 1);
    const size_t pos = probeEntry(k);
    if (m_slots[pos].index < 0) {  // an earlier duplicate keeps its index
        m_slots[pos] = Slot{m_entries.m_hashes[size_t(k)], qint32(k)};
        ++m_used;
    }
}

// Returns the new entry's own place, even if an equal one exists; IndexOf still gives the earlier
// place.
int TVariantList::Add(const Variant &v)
{
    m_entries.addVariant(v);
    m_entries.endEntry();
    indexLast();
    return Count() - 1;
}

Variant TVariantList::Get(int i) const
{
    if (i < 0 || i >= Count())
        return Variant();
    return decode(m_entries.entry(i));
}

namespace {

// An entry's values into *values, the texts written into the room of the
// ones decoded before.
void decodeValues(const char *p, TVariantList::Values *values, QList<QString> *texts)
{
    auto decodeAt = [&](qsizetype k) {
        const quint8 tag = quint8(*p);
        Variant &slot = values->list[k];
        if (Kind(tag & kKindMask) != Kind::String) {
            slot = decodeValue(p);
            return;
        }
        ++p;
        const qsizetype n = qsizetype(readCount(p));
        slot = Variant();  // lets go of the text decoded before
        if (texts->size() <= k)
            texts->resize(k + 1);
        QString &text = (*texts)[k];
        text.resize(n);  // no allocation unless the room is short or still shared
        char16_t *out = reinterpret_cast<char16_t *>(text.data());
        // Going through uchar keeps bytes above 0x7F positive: 0xE9 becomes U+00E9, not U+FFE9.
        if (tag & kLatin1) {
            for (qsizetype c = 0; c < n; ++c)
                out[c] = char16_t(uchar(p[c]));
            p += n;
        } else {
            std::memcpy(out, p, size_t(n) * 2);
            p += n * 2;
        }
        slot = Variant(text);
    };
    // shape is -1 for a single value, the element count for an array, and -2, set by the callers,
    // for no entry. An empty array has shape 0, which tells it from a missing entry although both
    // lists are empty.
    if (Kind(quint8(*p) & kKindMask) != Kind::Array) {
        values->list.resize(1);
        decodeAt(0);
        values->shape = -1;
        return;
    }
    ++p;
    const qsizetype n = qsizetype(readCount(p));
    values->list.resize(n);
    for (qsizetype k = 0; k < n; ++k)
        decodeAt(k);
    values->shape = int(n);
}

}  // namespace

void TVariantList::GetValues(int i, Values *values) const
{
    if (i < 0 || i >= Count()) {
        values->list.clear();
        values->shape = -2;
        return;
    }
    decodeValues(m_entries.entry(i), values, &values->m_texts);
}

// Decodes the values added since the last endEntry without closing the entry. An array begun here
// must have received its full count, or decoding would run past the pool's end.
void TVariantList::Writer::pendingValues(Values *values) const
{
    if (m_begin >= m_pool.size()) {
        values->list.clear();
        values->shape = -2;
        return;
    }
    decodeValues(m_pool.data() + m_begin, values, &values->m_texts);
}

QList<Variant> TVariantList::Items() const
{
    QList<Variant> out;
    out.reserve(Count());
    for (qsizetype k = 0; k < m_entries.count(); ++k)
        out.append(decode(m_entries.entry(k)));
    return out;
}

void TVariantList::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    const quint32 h = m_entries.m_hashes[size_t(i)];
    const bool duplicates = m_used != m_entries.count();
    const size_t at = probeEntry(i);
    const bool wasFirst = m_slots[at].index == i;
    const qsizetype n = m_entries.count();
    const qsizetype after = n - 1 - i;  // entries that move down
    // Probes read entries through their indexes, so the slots to lower are
    // found while the list is still as the table describes it.
    std::vector<size_t> moved;
    // With 1000 distinct entries, deleting place 900 leaves 99 behind it, and 396 < 1000 chooses
    // lookups; deleting place 700 leaves 299 and chooses the pass over the table.
    const bool few = after * 4 < m_used;
    if (few) {
        // Few entries behind i (a walk from the last entry backwards): look
        // each one up instead of visiting the whole table. An entry's first
        // occurrence moves exactly when its slot points at its place.
        moved.reserve(size_t(after));
        for (qsizetype k = i + 1; k < n; ++k) {
            const size_t pos = probeEntry(k);
            if (m_slots[pos].index == k)
                moved.push_back(pos);
        }
    }
    // The entry's bytes stay in the pool as garbage until compacted.
    const quint32 removedLength = m_entries.length(i);
    const bool removedPlain = m_entries.plain(i);
    const quint32 removedOffset = m_entries.m_offsets[size_t(i)];
    m_entries.m_offsets.erase(m_entries.m_offsets.begin() + i);
    m_entries.m_lengths.erase(m_entries.m_lengths.begin() + i);
    m_entries.m_hashes.erase(m_entries.m_hashes.begin() + i);
    // A slot that points at i itself keeps that index in both ways and is dealt with below. Empty
    // slots hold -1 and stay as they are.
    if (few) {
        for (size_t pos : moved)
            --m_slots[pos].index;
    } else {
        // Without a branch, so that the pass over the table vectorises.
        for (Slot &s : m_slots)
            s.index -= qint32(s.index > i);
    }
    if (wasFirst) {
        bool next = false;
        if (duplicates) {
            // A later duplicate, if any, becomes the first occurrence.
            const char *removed = m_entries.m_pool.data() + removedOffset;
            // The entries behind have moved down, so the search starts at i. The removed value can
            // still be compared because its bytes are still in the pool. Its slot can be handed on
            // in place, as an equal entry has the same hash.
            for (qsizetype k = i; k < m_entries.count(); ++k) {
                if (m_entries.m_hashes[size_t(k)] == h && sameAs(k, removed, removedLength, removedPlain)) {
                    m_slots[at].index = qint32(k);
                    next = true;
                    break;
                }
            }
        }
        if (!next)
            eraseSlot(at);
    }
    if (m_entries.count() == 0) {
        Clear();
        return;
    }
    if (removedOffset + removedLength == m_entries.m_pool.size() && m_entries.m_begin == m_entries.m_pool.size()) {
        // The last bytes of the pool: give them back at once.
        m_entries.m_pool.resize(removedOffset);
        m_entries.m_begin = removedOffset;
    } else {
        m_garbage += removedLength;
        // In a pool of 10000 bytes, 5001 bytes of garbage trigger this. Less than half the pool is
        // then copied, so the cost stays in proportion to what was deleted.
        if (m_garbage > 4096 && m_garbage * 2 > m_entries.m_pool.size())
            compact();
    }
}

// Copies the live entries in order into a fresh pool and gives them new offsets. Slots refer to
// places, which do not change, so the table stays valid. Bytes of an unfinished entry are not
// carried over.
void TVariantList::compact()
{
    Writer::Buffer<char> pool;
    size_t bytes = 0;
    for (qsizetype k = 0; k < m_entries.count(); ++k)
        bytes += m_entries.length(k);
    pool.reserve(bytes);
    for (qsizetype k = 0; k < m_entries.count(); ++k) {
        const char *p = m_entries.entry(k);
        const quint32 len = m_entries.length(k);
        m_entries.m_offsets[size_t(k)] = quint32(pool.size());
        pool.insert(pool.end(), p, p + len);
    }
    m_entries.m_pool.swap(pool);
    m_entries.m_begin = m_entries.m_pool.size();
    m_garbage = 0;
}

// Gives the first place of an equal value. The early return matters: a list that never held
// anything has no slots for probe to read.
int TVariantList::IndexOf(const Variant &v) const
{
    if (m_used == 0)
        return -1;
    Writer &w = scratch();
    w.addVariant(v);
    w.endEntry();
    const int index = m_slots[probe(w.entry(0), w.length(0), w.plain(0), w.m_hashes[0])].index;
    return index < 0 ? -1 : index;
}

// n is the wanted total, not an addition. Further entries are reckoned at 24 bytes: 100 entries in
// 2000 bytes and n = 150 ask for a pool of 3200.
void TVariantList::Reserve(int n)
{
    if (n <= 0)
        return;
    m_entries.reserve(n, qsizetype(m_entries.m_pool.size()) + qsizetype(n - Count()) * 24);
    grow(n);
}

void TVariantList::Clear()
{
    // A few large buffers, whatever the number of entries.
    m_entries = Writer();
    m_garbage = 0;
    std::vector<Slot>().swap(m_slots);
    m_mask = 0;
    m_used = 0;
}

// pred sees the entries in order while the list is unchanged, and the removal follows in one go.
// An exception from pred therefore leaves the list as it was.
int TVariantList::RemoveIf(const std::function<bool(const Variant &)> &pred)
{
    std::vector<char> keep(size_t(Count()), 1);
    bool any = false;
    for (qsizetype k = 0; k < m_entries.count(); ++k) {
        if (pred(decode(m_entries.entry(k)))) {
            keep[size_t(k)] = 0;
            any = true;
        }
    }
    return any ? Retain(keep) : 0;
}

// Entries with a nonzero flag stay; places beyond the end of keep count as dropped. Five entries
// with keep {1, 0, 1} leave entries 0 and 2 and return 3, the number removed. Garbage is left
// behind in the old pool.
int TVariantList::Retain(const std::vector<char> &keep)
{
    const qsizetype n = m_entries.count();
    Writer kept;
    size_t bytes = 0;
    qsizetype count = 0;
    for (qsizetype k = 0; k < n; ++k) {
        if (size_t(k) < keep.size() && keep[size_t(k)]) {
            bytes += m_entries.length(k);
            ++count;
        }
    }
    if (count == n)
        return 0;
    kept.reserve(count, qsizetype(bytes));
    for (qsizetype k = 0; k < n; ++k) {
        if (size_t(k) >= keep.size() || !keep[size_t(k)])
            continue;
        kept.m_offsets.push_back(quint32(kept.m_pool.size()));
        // The raw word is copied, so the plain flag goes along with the length.
        kept.m_lengths.push_back(m_entries.m_lengths[size_t(k)]);
        kept.m_hashes.push_back(m_entries.m_hashes[size_t(k)]);
        const char *p = m_entries.entry(k);
        kept.m_pool.insert(kept.m_pool.end(), p, p + m_entries.length(k));
    }
    kept.m_begin = kept.m_pool.size();
    m_entries = std::move(kept);
    m_garbage = 0;
    rebuildIndex();
    return int(n - count);
}

void TVariantList::rebuildIndex()
{
    std::vector<Slot>().swap(m_slots);
    m_mask = 0;
    m_used = 0;
    const size_t n = size_t(m_entries.count());
    if (n == 0)
        return;
    grow(qsizetype(n));
    // hardware_concurrency() may return 0, which std::max turns into 1; the entries are then
    // inserted on this thread by the code below.
    if (qsizetype(n) >= kParallelIndex) {
        const int threads = std::clamp(int(std::min<size_t>(n / size_t(kParallelIndex / 2), 8)), 1,
                                       std::max(1, int(std::thread::hardware_concurrency())));
        if (threads > 1) {
            insertInParallel(threads);
            return;
        }
    }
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
    const Writer::Buffer<quint32> &hashes = m_entries.m_hashes;
    // Bucket b is counted in start[b + 1], so that the running sum leaves the first place of
    // bucket b in start[b]. Entries in buckets 2, 0, 2 give 0, 1, 1, 3 and come out in the order
    // 1, 0, 2.
    std::vector<quint32> start((size_t(1) << bucketBits) + 1, 0);
    std::vector<quint32> homes(n);
    for (size_t k = 0; k < n; ++k) {
        homes[k] = quint32(home(hashes[k], m_mask));
        ++start[(homes[k] >> shift) + 1];
    }
    for (size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    std::vector<quint32> byHome(n);
    for (size_t k = 0; k < n; ++k)
        byHome[start[homes[k] >> shift]++] = quint32(k);
    std::vector<quint32>().swap(homes);
    for (const quint32 k : byHome) {
        const quint32 h = hashes[k];
        size_t pos = home(h, m_mask);
        for (;;) {
            Slot &s = m_slots[pos];
            if (s.index < 0) {
                s = Slot{h, qint32(k)};
                ++m_used;
                break;
            }
            if (s.hash == h &&
                sameAs(s.index, m_entries.entry(k), m_entries.length(k), m_entries.plain(k)))
                break;  // a duplicate: the first occurrence keeps the slot
            pos = (pos + 1) & m_mask;
        }
    }
}

// Fills the empty, already sized table from several threads, each with its own slice: 10 entries
// on 3 threads give 0-2, 3-5 and 6-9. The table must not grow meanwhile. A taken slot is never
// emptied and changes only to an equal entry, so threads with equal values, walking from one home,
// meet at the same slot.
void TVariantList::insertInParallel(int threads)
{
    const qsizetype n = m_entries.count();
    const Writer::Buffer<quint32> &hashes = m_entries.m_hashes;
    std::atomic<qsizetype> used{0};
    auto insertSlice = [&](int slice) {
        const qsizetype lo = n * slice / threads, hi = n * (slice + 1) / threads;
        qsizetype claimed = 0;
        for (qsizetype k = lo; k < hi; ++k) {
            const quint32 h = hashes[size_t(k)];
            const Slot mine{h, qint32(k)};
            size_t pos = home(h, m_mask);
            for (;;) {
                std::atomic_ref<Slot> slot(m_slots[pos]);
                Slot s = slot.load(std::memory_order_acquire);
                if (s.index < 0) {
                    if (slot.compare_exchange_strong(s, mine, std::memory_order_acq_rel)) {
                        // Counted just when an empty slot is won, so the slices add up to the
                        // number of distinct values.
                        ++claimed;
                        break;
                    }
                    continue;  // taken meanwhile: look at it again
                }
                // An earlier place replaces a later one, so the result does not depend on which
                // thread came first.
                if (s.hash == h && sameAs(s.index, m_entries.entry(k), m_entries.length(k), m_entries.plain(k))) {
                    // Equal entries: the first occurrence keeps the slot.
                    if (s.index < k || slot.compare_exchange_strong(s, mine, std::memory_order_acq_rel))
                        break;
                    continue;
                }
                pos = (pos + 1) & m_mask;
            }
        }
        used.fetch_add(claimed, std::memory_order_relaxed);
    };
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads - 1));
    for (int slice = 1; slice < threads; ++slice)
        workers.emplace_back(insertSlice, slice);
    insertSlice(0);
    for (std::thread &t : workers)
        t.join();
    m_used = used.load();
}

void TVariantList::AddAll(QList<Variant> &&entries)
{
    if (entries.isEmpty())
        return;
    std::vector<Writer> parts(1);
    Writer &w = parts.front();
    w.reserve(entries.size(), entries.size() * 24);
    for (const Variant &v : entries) {
        w.addVariant(v);
        w.endEntry();
    }
    // Lets go of the source values before the joining and indexing, which need memory of their
    // own.
    entries = QList<Variant>();
    AddAll(std::move(parts));
}

// Appends the closed entries of the writers in order; bytes beyond a writer's m_begin belong to an
// unfinished entry and are left out. Entries already in the list keep their places, so they stay
// the first occurrence of their values.
void TVariantList::AddAll(std::vector<Writer> &&parts)
{
    m_entries.dropEntry();
    qsizetype added = 0;
    size_t bytes = 0;
    for (const Writer &w : parts) {
        added += w.count();
        bytes += w.m_begin;
    }
    if (added == 0) {
        parts.clear();
        return;
    }
    if (m_entries.count() == 0 && parts.size() == 1) {
        m_entries = std::move(parts.front());
        m_entries.dropEntry();
        m_garbage = 0;
    } else {
        Writer &e = m_entries;
        if (e.m_pool.size() + bytes > 0xFFFFFFFFu)
            throw std::length_error("TVariantList: more than 4 GB of entries");
        // Every writer's place in the joined buffers is known beforehand, so
        // each is copied there (and freed) on a thread of its own when there
        // are several large ones.
        struct Place {
            size_t byte;
            size_t entry;
        };
        std::vector<Place> places;
        // Starting from 100 bytes and 4 entries, a part of 40 bytes and 2 entries puts the next
        // one at byte 140, entry 6.
        Place at{e.m_pool.size(), size_t(e.count())};
        for (const Writer &w : parts) {
            places.push_back(at);
            at.byte += w.m_begin;
            at.entry += size_t(w.count());
        }
        e.m_pool.resize(at.byte);
        e.m_offsets.resize(at.entry);
        e.m_lengths.resize(at.entry);
        e.m_hashes.resize(at.entry);
        auto place = [&](size_t p) {
            Writer &w = parts[p];
            const Place &to = places[p];
            if (w.m_begin > 0)
                std::memcpy(e.m_pool.data() + to.byte, w.m_pool.data(), w.m_begin);
            const size_t k = size_t(w.count());
            // A part's offsets count from its own pool: 12 in a part placed at byte 100 becomes
            // 112.
            for (size_t i = 0; i < k; ++i)
                e.m_offsets[to.entry + i] = quint32(to.byte) + w.m_offsets[i];
            if (k > 0) {
                std::memcpy(e.m_lengths.data() + to.entry, w.m_lengths.data(), k * sizeof(quint32));
                std::memcpy(e.m_hashes.data() + to.entry, w.m_hashes.data(), k * sizeof(quint32));
            }
            w = Writer();
        };
        std::vector<std::thread> workers;
        if (parts.size() > 1 && added >= kParallelIndex) {
            for (size_t p = 1; p < parts.size(); ++p)
                workers.emplace_back(place, p);
            place(0);
        } else {
            for (size_t p = 0; p < parts.size(); ++p)
                place(p);
        }
        for (std::thread &t : workers)
            t.join();
        e.m_begin = e.m_pool.size();
    }
    parts.clear();
    rebuildIndex();
}

}  // namespace kt
