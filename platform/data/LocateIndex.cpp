#include "platform/data/LocateIndex.h"

#include "platform/data/RowStore.h"

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace kt {

namespace {

// A free table entry (no row id or tag can make all 64 bits one: row ids
// stay below kNoRow).
constexpr quint64 kEmptyEntry = ~quint64(0);
// The part of an entry that holds the tag; the low 32 bits are the row id.
constexpr quint64 kTagMask = 0xFFFFFFFF00000000ULL;
// Table size: a power of two of at least this many slots, and at least
// kSlotsPerRow slots per view row, so that the load stays at most 1/2.
constexpr size_t kMinTableSlots = 16;
constexpr size_t kSlotsPerRow = 2;

// Seed of a row's combined key hash.
constexpr size_t kKeyHashSeed = 0x12345;
// Hash of a NULL (or Empty) cell or key, whatever the column's kind.
constexpr size_t kNullHash = 0x5eed;
// Mixed into the hash of a date, so that a date and a number of the same
// value hash apart (a key for a date field is always coerced to a date, so
// the cell and the key agree).
constexpr size_t kDateHashSalt = 0xda7e;
// FNV-1a over the UTF-16 units of a text.
constexpr size_t kFnvOffsetBasis = 1469598103934665603ULL;
constexpr size_t kFnvPrime = 1099511628211ULL;
// Combining: the 64-bit golden ratio (as in boost::hash_combine), then the
// two multipliers of MurmurHash3's 64-bit finaliser.
constexpr size_t kGoldenRatio64 = 0x9e3779b97f4a7c15ULL;
constexpr size_t kMurmurMul1 = 0xff51afd7ed558ccdULL;
constexpr size_t kMurmurMul2 = 0xc4ceb9fe1a85ec53ULL;
// Whole numbers below this magnitude hash as the qint64 they equal, so that
// 12, 12.0, currency 12 and decimal 12 meet; it stays inside qint64's range.
constexpr double kWholeNumberHashLimit = 9e18;

inline size_t mix(size_t h, size_t v)
{
    // Combine, then avalanche (the 64-bit finaliser of MurmurHash3) so that
    // the low bits used as the table slot depend on every input bit.
    h ^= v + kGoldenRatio64 + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= kMurmurMul1;
    h ^= h >> 33;
    h *= kMurmurMul2;
    h ^= h >> 33;
    return h;
}

// Over the code units as a column stores them (Latin-1 bytes or UTF-16):
// a Latin-1 character hashes as the UTF-16 unit it equals.
template <typename Unit>
size_t hashUnits(const Unit *p, size_t n, bool ci)
{
    size_t h = kFnvOffsetBasis;
    for (size_t k = 0; k < n; ++k) {
        const char16_t u = ci ? foldUnit(char16_t(p[k])) : char16_t(p[k]);
        h = (h ^ u) * kFnvPrime;
    }
    return h;
}

size_t hashText(QStringView s, bool ci)
{
    return hashUnits(s.utf16(), size_t(s.size()), ci);
}

size_t hashNumber(double d)
{
    if (d == std::floor(d) && std::fabs(d) < kWholeNumberHashLimit)
        return ::qHash(qint64(d));
    return ::qHash(d);
}

template <typename UnitA, typename UnitB>
bool unitsEqual(const UnitA *a, size_t na, const UnitB *b, size_t nb, bool ci)
{
    if (na != nb)
        return false;
    if (ci) {
        for (size_t i = 0; i < na; ++i)
            if (foldUnit(char16_t(a[i])) != foldUnit(char16_t(b[i])))
                return false;
        return true;
    }
    if constexpr (std::is_same_v<UnitA, UnitB>)
        return na == 0 || std::memcmp(a, b, na * sizeof(UnitA)) == 0;
    for (size_t i = 0; i < na; ++i)
        if (char16_t(a[i]) != char16_t(b[i]))
            return false;
    return true;
}

bool textEqual(QStringView a, QStringView b, bool ci)
{
    return unitsEqual(a.utf16(), size_t(a.size()), b.utf16(), size_t(b.size()), ci);
}

// A non-NULL text cell against a key text.
bool cellTextEquals(const Column &c, quint32 row, QStringView key, bool ci)
{
    return c.visitText(row, [&](const auto *p, quint32 n) { return unitsEqual(p, n, key.utf16(), size_t(key.size()), ci); });
}

size_t hashVariant(const Variant &v, bool ci)
{
    using K = Variant::Kind;
    switch (v.kind()) {
    case K::Empty:
    case K::Null:
        return kNullHash;
    case K::String:
        return hashText(v.toString(), ci);
    case K::Boolean:
        return hashNumber(v.toBool() ? 1.0 : 0.0);
    case K::Integer:
    case K::Double:
    case K::Currency:
    case K::Decimal:
        return hashNumber(v.toDouble());
    case K::DateTime:
        return hashNumber(v.dateTimeDays()) ^ kDateHashSalt;
    case K::Array:
        return kt::qHash(v);
    }
    return 0;
}

size_t hashCell(const RowStore &st, quint32 row, int col, bool ci)
{
    const Column &c = st.cols[size_t(col)];
    switch (c.storage) {
    case Column::Storage::Num:
        if (c.nulls[row])
            return kNullHash;
        if (c.kind == Variant::Kind::DateTime)
            return hashNumber(st.numAsDouble(row, col)) ^ kDateHashSalt;
        return hashNumber(st.numAsDouble(row, col));
    case Column::Storage::Text: {
        if (c.nulls[row])
            return kNullHash;
        if (c.kind == Variant::Kind::String)
            return c.visitText(row, [ci](const auto *p, quint32 n) { return hashUnits(p, n, ci); });
        TextBuffer buf;
        return hashNumber(st.text(row, col, buf).toDouble());
    }
    case Column::Storage::Var:
        return hashVariant(c.var[row], ci);
    }
    return 0;
}

bool variantKeyEqual(const Variant &cell, const Variant &key, bool ci)
{
    if (cell.isEmptyOrNull() || key.isEmptyOrNull())
        return cell.isEmptyOrNull() && key.isEmptyOrNull();
    if (cell.isText() && key.isText())
        return textEqual(cell.toString(), key.toString(), ci);
    if (cell.kind() == Variant::Kind::Boolean || key.kind() == Variant::Kind::Boolean) {
        if (cell.kind() == key.kind())
            return cell.toBool() == key.toBool();
        return false;
    }
    return cell == key;
}

bool cellEqualsKey(const RowStore &st, quint32 row, int col, const Variant &key, bool ci)
{
    const Column &c = st.cols[size_t(col)];
    if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
        if (c.nulls[row])
            return key.isEmptyOrNull();
        return key.isText() && cellTextEquals(c, row, key.toString(), ci);
    }
    return variantKeyEqual(st.value(row, col), key, ci);
}

bool cellEqualsCell(const RowStore &st, quint32 a, quint32 b, int col, bool ci)
{
    const Column &c = st.cols[size_t(col)];
    switch (c.storage) {
    case Column::Storage::Num:
        return c.nulls[a] == c.nulls[b] && c.num[a] == c.num[b];
    case Column::Storage::Text:
        if (c.nulls[a] || c.nulls[b])
            return c.nulls[a] == c.nulls[b];
        // Both cells are stored alike (one column), so their units compare.
        return c.visitText(a, [&](const auto *p, quint32 n) {
            return c.visitText(b, [&](const auto *q, quint32 m) {
                return unitsEqual(p, n, q, m, ci && c.kind == Variant::Kind::String);
            });
        });
    case Column::Storage::Var:
        return variantKeyEqual(c.var[a], c.var[b], ci);
    }
    return false;
}

bool rowStartsWithKeys(const RowStore &st, quint32 r, const QList<int> &fields, const Variant *keys, bool ci)
{
    for (int i = 0; i < fields.size(); ++i) {
        const Column &c = st.cols[size_t(fields[i])];
        bool match;
        if (keys[i].isText() && c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
            TextBuffer buf;
            match = !c.nulls[r]
                && c.textUtf16(r, buf).startsWith(keys[i].toString(), ci ? Qt::CaseInsensitive : Qt::CaseSensitive);
        } else if (keys[i].isText()) {
            match = st.value(r, fields[i]).toString().startsWith(keys[i].toString(),
                                                                  ci ? Qt::CaseInsensitive : Qt::CaseSensitive);
        } else {
            match = cellEqualsKey(st, r, fields[i], keys[i], ci);
        }
        if (!match)
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Key coercion and the partial-key scan

bool coerceLocateKey(const FieldInfo &fi, Variant *key)
{
    Variant &k = *key;
    if (k.isEmpty())
        k = Variant::null();
    if (k.isNull())
        return true;
    if (isTextType(fi.type) && !k.isText()) {
        k = Variant(k.toString());
    } else if ((isNumericType(fi.type) || fi.type == FieldType::Boolean) && k.isText()) {
        bool ok = false;
        const double d = k.toString().trimmed().toDouble(&ok);
        if (!ok)
            return false;
        const QString t = k.toString().trimmed();
        bool iok = false;
        const qint64 iv = t.toLongLong(&iok);
        k = iok ? Variant(iv) : Variant(d);
        if (fi.type == FieldType::Boolean)
            k = Variant(d != 0);
    } else if (isDateType(fi.type) && k.isText()) {
        double days = 0;
        if (!Variant::parseDateTime(k.toString(), &days))
            return false;
        k = Variant::fromDateTime(days);
    } else if (isDateType(fi.type) && k.isNumeric()) {
        k = Variant::fromDateTime(k.toDouble());
    } else if (fi.type == FieldType::Boolean && k.isNumeric()) {
        k = Variant(k.toDouble() != 0);
    }
    return true;
}

quint32 scanForKeyPrefix(const RowStore &st, const std::vector<quint32> &order, const QList<int> &fields,
                         const Variant *keys, bool ci)
{
    for (quint32 s = 0; s < order.size(); ++s) {
        const quint32 r = order[s];
        if (!st.deleted[r] && rowStartsWithKeys(st, r, fields, keys, ci))
            return s;
    }
    return kNoRow;
}

// ---------------------------------------------------------------------------
// The index

LocateIndex::LocateIndex(const RowStore &st, const std::vector<quint32> &order, const std::vector<quint32> &inv,
                         const QList<int> &fields, bool ci, quint64 orderGen)
    : m_fields(fields.begin(), fields.end()),
      m_ci(ci),
      m_orderGen(orderGen),
      m_valueGen(st.valueGeneration),
      m_rowCount(st.rowCount)
{
    size_t cap = kMinTableSlots;
    while (cap < order.size() * kSlotsPerRow)
        cap *= 2;
    m_mask = quint32(cap - 1);
    m_table.assign(cap, kEmptyEntry);
    m_next.assign(st.rowCount, kNoRow);
    auto rowHash = [&](quint32 r) {
        size_t h = kKeyHashSeed;
        for (int f : fields)
            h = mix(h, hashCell(st, r, f, ci));
        return h;
    };
    // Hashes first, in row order, so that the cells are read sequentially
    // rather than in the (sorted) view order.
    std::vector<size_t> hashes(st.rowCount, 0);
    for (quint32 r = 0; r < st.rowCount; ++r)
        if (!st.deleted[r] && r < inv.size() && inv[r] != kNoRow)
            hashes[r] = rowHash(r);
    // Walk the view backwards and put each row at the head of its key's
    // chain, so that a chain lists its rows in view order.
    for (size_t s = order.size(); s-- > 0;) {
        const quint32 r = order[s];
        if (st.deleted[r])
            continue;
        const size_t hr = hashes[r];
        const quint64 tag = quint64(hr >> 32) << 32;
        size_t i = hr & m_mask;
        for (;;) {
            const quint64 e = m_table[i];
            if (e == kEmptyEntry) {
                m_table[i] = tag | r;
                break;
            }
            if ((e & kTagMask) == tag) {
                const quint32 h = quint32(e);
                bool same = true;
                for (int f : fields)
                    if (!cellEqualsCell(st, h, r, f, ci)) {
                        same = false;
                        break;
                    }
                if (same) {
                    m_next[r] = h;
                    m_table[i] = tag | r;
                    break;
                }
            }
            i = (i + 1) & m_mask;
        }
    }
}

bool LocateIndex::isFor(const QList<int> &fields, bool ci) const
{
    return m_ci == ci && m_fields.size() == size_t(fields.size())
        && std::equal(m_fields.begin(), m_fields.end(), fields.begin());
}

bool LocateIndex::isCurrent(const RowStore &st, quint64 orderGen) const
{
    return m_orderGen == orderGen && m_valueGen == st.valueGeneration && m_rowCount == st.rowCount;
}

quint32 LocateIndex::lookup(const RowStore &st, const QList<int> &fields, const Variant *keys) const
{
    size_t h = kKeyHashSeed;
    for (int k = 0; k < fields.size(); ++k)
        h = mix(h, hashVariant(keys[k], m_ci));
    size_t i = h & m_mask;
    const quint64 tag = quint64(h >> 32) << 32;
    for (;;) {
        const quint64 e = m_table[i];
        if (e == kEmptyEntry)
            return kNoRow;
        if ((e & kTagMask) != tag) {
            i = (i + 1) & m_mask;
            continue;
        }
        const quint32 r = quint32(e);
        bool same = true;
        for (int k = 0; k < fields.size(); ++k)
            if (!cellEqualsKey(st, r, fields[k], keys[k], m_ci)) {
                same = false;
                break;
            }
        if (same) {
            for (quint32 x = r; x != kNoRow; x = m_next[x])
                if (!st.deleted[x])
                    return x;
            return kNoRow;
        }
        i = (i + 1) & m_mask;
    }
}

// ---------------------------------------------------------------------------
// The indexes of one view

const LocateIndex &LocateIndexCache::indexFor(const RowStore &st, const std::vector<quint32> &order,
                                              const std::vector<quint32> &inv, quint64 orderGen,
                                              const QList<int> &fields, bool ci)
{
    LocateIndex *found = nullptr;
    bool stale = false;
    for (auto &p : m_indexes)
        if (p->isFor(fields, ci)) {
            if (p->isCurrent(st, orderGen))
                found = p.get();
            else {
                p.reset();
                stale = true;
            }
        }
    if (stale)
        m_indexes.erase(std::remove(m_indexes.begin(), m_indexes.end(), nullptr), m_indexes.end());
    if (found)
        return *found;
    if (m_indexes.size() >= kMaxIndexes)
        m_indexes.erase(m_indexes.begin());
    m_indexes.push_back(std::make_unique<LocateIndex>(st, order, inv, fields, ci, orderGen));
    return *m_indexes.back();
}

}  // namespace kt
