#include "libraries/ktLib/Ktobjutils.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <thread>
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

namespace {

// Appends packed bytes to a pool whose size runs ahead of the bytes used
// (grown by doubling, so that a put is a bounds check and a copy).
struct PoolWriter {
    std::vector<char> &pool;
    size_t used;
    char *room(size_t n)
    {
        if (used + n > pool.size())
            pool.resize(std::max({pool.size() * 2, used + n, size_t(256)}));
        char *p = pool.data() + used;
        used += n;
        return p;
    }
    template <class T>
    void put(const T &value)
    {
        std::memcpy(room(sizeof value), &value, sizeof value);
    }
};

void packInto(PoolWriter &w, const Variant &v, quint8 latin1Tag)
{
    using K = Variant::Kind;
    const K kind = v.kind();
    const quint8 tag = quint8(kind);
    switch (kind) {
    case K::Empty:
    case K::Null:
        w.put(tag);
        return;
    case K::Boolean:
        w.put(tag);
        w.put(char(v.toBool() ? 1 : 0));
        return;
    case K::Integer:
        w.put(tag);
        w.put(qint64(v.toInt()));
        return;
    case K::Currency:
        w.put(tag);
        w.put(qint64(v.currencyUnits()));
        return;
    case K::Double:
        w.put(tag);
        w.put(v.toDouble());
        return;
    case K::DateTime:
        w.put(tag);
        w.put(v.dateTimeDays());
        return;
    case K::String:
    case K::Decimal: {
        // A Decimal's text is its canonical form, so it unpacks unchanged.
        // Written as Latin-1 on the way; the first wider character rewinds
        // and writes the text as UTF-16.
        const QString text = v.toString();
        const size_t n = size_t(text.size());
        const size_t start = w.used;
        w.put(quint8(tag | latin1Tag));
        w.put(quint32(n));
        char *out = w.room(n);
        const char16_t *in = reinterpret_cast<const char16_t *>(text.utf16());
        bool latin1 = true;
        for (size_t k = 0; k < n; ++k) {
            if (in[k] > 0xff) {
                latin1 = false;
                break;
            }
            out[k] = char(in[k]);
        }
        if (!latin1) {
            w.used = start;
            w.put(tag);
            w.put(quint32(n));
            std::memcpy(w.room(n * sizeof(char16_t)), in, n * sizeof(char16_t));
        }
        return;
    }
    case K::Array: {
        const QList<Variant> &elements = v.elements();
        w.put(tag);
        w.put(quint32(elements.size()));
        for (const Variant &e : elements)
            packInto(w, e, latin1Tag);
        return;
    }
    }
}

}  // namespace

void TVariantList::pack(const Variant &v)
{
    // m_pool's size runs ahead of the bytes used, which end where the last
    // entry ends.
    PoolWriter w{m_pool, size_t(m_offsets.back())};
    packInto(w, v, kLatin1Tag);
    m_offsets.push_back(qsizetype(w.used));
}

namespace {

template <class T>
T readAt(const char *&p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

Variant unpackAt(const char *&p, quint8 latin1Tag)
{
    using K = Variant::Kind;
    const quint8 tag = quint8(*p++);
    const bool latin1 = (tag & latin1Tag) != 0;
    switch (K(tag & ~latin1Tag)) {
    case K::Empty:
        return Variant();
    case K::Null:
        return Variant::null();
    case K::Boolean:
        return Variant(*p++ != 0);
    case K::Integer:
        return Variant(readAt<qint64>(p));
    case K::Currency:
        return Variant::fromCurrencyUnits(readAt<qint64>(p));
    case K::Double:
        return Variant(readAt<double>(p));
    case K::DateTime:
        return Variant::fromDateTime(readAt<double>(p));
    case K::String:
    case K::Decimal: {
        const quint32 len = readAt<quint32>(p);
        QString text;
        if (latin1) {
            text = QString::fromLatin1(p, qsizetype(len));
            p += len;
        } else {
            text.resize(qsizetype(len));
            std::memcpy(text.data(), p, size_t(len) * sizeof(QChar));
            p += size_t(len) * sizeof(QChar);
        }
        if (K(tag & ~latin1Tag) == K::Decimal)
            return Variant::fromDecimalText(text);
        return Variant(text);
    }
    case K::Array: {
        const quint32 n = readAt<quint32>(p);
        QList<Variant> elements;
        elements.reserve(qsizetype(n));
        for (quint32 k = 0; k < n; ++k)
            elements.append(unpackAt(p, latin1Tag));
        return Variant(elements);
    }
    }
    return Variant();
}

}  // namespace

bool TVariantList::sameEntry(qsizetype a, qsizetype b, const QList<Variant> *batch, qsizetype first) const
{
    // Entries from first on are read from the batch they came in, while
    // they may still be being packed.
    auto entry = [&](qsizetype k) { return batch && k >= first ? batch->at(k - first) : unpack(k); };
    return entry(a) == entry(b);
}

Variant TVariantList::unpack(qsizetype k) const
{
    const char *p = m_pool.data() + m_offsets[size_t(k)];
    return unpackAt(p, kLatin1Tag);
}

size_t TVariantList::probe(const Variant &v, size_t h) const
{
    size_t pos = home(h, m_mask);
    for (;;) {
        const Slot &s = m_slots[pos];
        if (s.index < 0 || (s.tag == tagOf(h) && m_hashes[size_t(s.index)] == h && entryEquals(s.index, v)))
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
        size_t pos = home(m_hashes[size_t(s.index)], m_mask);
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
        const size_t h = home(m_hashes[size_t(m_slots[j].index)], m_mask);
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
    const int i = int(count());
    const size_t h = kt::qHash(v);
    grow(m_used + 1);
    pack(v);
    m_hashes.push_back(h);
    const size_t pos = probe(v, h);
    if (m_slots[pos].index < 0) {  // an earlier duplicate keeps its index
        m_slots[pos] = Slot{tagOf(h), i};
        ++m_used;
    }
    return i;
}

Variant TVariantList::Get(int i) const
{
    if (i < 0 || i >= count())
        return Variant();
    return unpack(i);
}

QList<Variant> TVariantList::Items() const
{
    QList<Variant> items;
    items.reserve(count());
    for (qsizetype k = 0; k < count(); ++k)
        items.append(unpack(k));
    return items;
}

void TVariantList::Delete(int i)
{
    if (i < 0 || i >= count())
        return;
    const Variant removed = unpack(i);
    const size_t h = m_hashes[size_t(i)];
    const bool duplicates = m_used != count();
    const size_t at = probe(removed, h);
    const bool wasFirst = m_slots[at].index == i;
    const qsizetype after = count() - 1 - i;  // entries that move down
    // Probes read entries through their indexes, so the slots to lower are
    // found while the list is still as the table describes it.
    std::vector<size_t> moved;
    const bool few = after * 4 < m_used;
    if (few) {
        // Few entries behind i (a walk from the last entry backwards): look
        // each one up instead of visiting the whole table. An entry's first
        // occurrence moves exactly when its slot points at its place.
        moved.reserve(size_t(after));
        for (qsizetype k = i + 1; k < count(); ++k) {
            const size_t pos = probe(unpack(k), m_hashes[size_t(k)]);
            if (m_slots[pos].index == k)
                moved.push_back(pos);
        }
    }
    const qsizetype begin = m_offsets[size_t(i)];
    const qsizetype size = m_offsets[size_t(i) + 1] - begin;
    m_pool.erase(m_pool.begin() + begin, m_pool.begin() + begin + size);
    m_offsets.erase(m_offsets.begin() + i);
    for (size_t k = size_t(i); k < m_offsets.size(); ++k)
        m_offsets[k] -= size;
    m_hashes.erase(m_hashes.begin() + i);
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
        for (qsizetype k = i; k < count(); ++k) {
            if (m_hashes[size_t(k)] == h && entryEquals(k, removed)) {
                m_slots[at].index = int(k);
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
    m_offsets.reserve(size_t(n) + 1);
    m_hashes.reserve(size_t(n));
    grow(n);
}

void TVariantList::Clear()
{
    // The packed entries are a few large buffers: freed at once.
    std::vector<char>().swap(m_pool);
    m_offsets.assign(1, 0);
    m_offsets.shrink_to_fit();
    std::vector<size_t>().swap(m_hashes);
    std::vector<Slot>().swap(m_slots);
    m_mask = 0;
    m_used = 0;
}

int TVariantList::RemoveIf(const std::function<bool(const Variant &)> &pred)
{
    std::vector<char> pool;
    std::vector<qsizetype> offsets;
    std::vector<size_t> hashes;
    pool.reserve(m_pool.size());
    offsets.reserve(m_offsets.size());
    hashes.reserve(m_hashes.size());
    offsets.push_back(0);
    for (qsizetype k = 0; k < count(); ++k) {
        if (pred(unpack(k)))
            continue;
        pool.insert(pool.end(), m_pool.begin() + m_offsets[size_t(k)], m_pool.begin() + m_offsets[size_t(k) + 1]);
        offsets.push_back(qsizetype(pool.size()));
        hashes.push_back(m_hashes[size_t(k)]);
    }
    const int removed = int(count() - qsizetype(hashes.size()));
    if (removed > 0) {
        m_pool.swap(pool);
        m_offsets.swap(offsets);
        m_hashes.swap(hashes);
        rebuildIndex();
    }
    return removed;
}

void TVariantList::rebuildIndex(const QList<Variant> *batch, qsizetype first)
{
    std::vector<Slot>().swap(m_slots);
    m_mask = 0;
    m_used = 0;
    const size_t n = size_t(count());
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
        homes[k] = quint32(home(m_hashes[k], m_mask));
        ++start[(homes[k] >> shift) + 1];
    }
    for (size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    std::vector<quint32> byHome(n);
    for (size_t k = 0; k < n; ++k)
        byHome[start[homes[k] >> shift]++] = quint32(k);
    std::vector<quint32>().swap(homes);
    for (const quint32 k : byHome) {
        const size_t h = m_hashes[k];
        // Without a stored hash that matches, no entry needs unpacking: a
        // plain walk to the first free slot.
        size_t pos = home(h, m_mask);
        bool duplicate = false;
        for (; m_slots[pos].index >= 0; pos = (pos + 1) & m_mask) {
            const Slot &s = m_slots[pos];
            if (s.tag == tagOf(h) && m_hashes[size_t(s.index)] == h && sameEntry(qsizetype(s.index), qsizetype(k), batch, first)) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate) {
            m_slots[pos] = Slot{tagOf(h), int(k)};
            ++m_used;
        }
    }
}

void TVariantList::AddAll(QList<Variant> &&entries)
{
    if (entries.isEmpty())
        return;
    const qsizetype first = count();
    const qsizetype k = entries.size();
    // The batch is packed into a pool of its own, on a thread of its own for
    // a large batch, while this thread hashes the entries and builds the
    // index (which compares the batch's entries as the Variants they are
    // until they are packed). Keys of one list have one shape, so the
    // first entry's size times the count (and a little) is room for all.
    std::vector<char> pool;
    std::vector<qsizetype> offsets;
    auto packBatch = [&entries, &pool, &offsets, k] {
        PoolWriter w{pool, 0};
        packInto(w, entries.first(), kLatin1Tag);
        pool.resize(w.used * size_t(k) * 9 / 8 + 256);
        w.used = 0;
        offsets.reserve(size_t(k));
        for (const Variant &v : std::as_const(entries)) {
            packInto(w, v, kLatin1Tag);
            offsets.push_back(qsizetype(w.used));
        }
        pool.resize(w.used);
    };
    std::thread packer;
    if (k >= kReleaseAside)
        packer = std::thread(packBatch);
    else
        packBatch();
    m_hashes.reserve(m_hashes.size() + size_t(k));
    for (const Variant &v : std::as_const(entries))
        m_hashes.push_back(kt::qHash(v));
    // The index counts entries by their offsets' length: room for the
    // batch's, filled in once it is packed.
    const qsizetype base = m_offsets.back();
    m_offsets.resize(m_offsets.size() + size_t(k), base);
    rebuildIndex(&entries, first);
    if (packer.joinable())
        packer.join();
    for (qsizetype i = 0; i < k; ++i)
        m_offsets[size_t(first + i) + 1] = base + offsets[size_t(i)];
    if (base == 0 && m_pool.empty()) {
        m_pool.swap(pool);
    } else {
        m_pool.resize(size_t(base));
        m_pool.insert(m_pool.end(), pool.begin(), pool.end());
    }
    if (k >= kReleaseAside) {
        // The handed Variants are no longer needed; freeing a million of
        // them (each owns its text and its array) is left to a worker.
        // The worker starts once the events already posted (the grid's
        // repaint) are handled, so that its frees do not compete with the
        // paint's allocations.
        auto doomed = std::make_shared<QList<Variant>>(std::move(entries));
        auto release = [doomed] { QThreadPool::globalInstance()->start([doomed] { doomed->clear(); }); };
        QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread())
            QTimer::singleShot(0, app, release);
        else
            release();
    }
    entries = QList<Variant>();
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
