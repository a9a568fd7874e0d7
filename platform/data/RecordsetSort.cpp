// The view's sort: the rows of a view put in the order of its sort keys,
// and two rows compared by them. Stable (equal keys keep their row order),
// NULL first ascending; text beyond ASCII in the zh_CN collation through
// sort keys computed once per sort, plain ASCII text folded unit by unit.
// O(n log n) comparisons; a text key costs one 32-byte item per row plus
// its folded text (one byte a character for a Latin-1 column of plain
// ASCII, two otherwise) or collation keys while the sort runs.

#include "platform/data/RecordsetSort.h"

#include "platform/data/TextCollation.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace kt {

namespace {

int sign(double x, double y)
{
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Sorts rows by one key made of code units (folded UTF-16 text, or the
// bytes of collation keys), stable, NULL first ascending. Each item carries
// 16 bytes of its key from unit `skip` on inline, packed so that comparing
// the two words compares those units; the key itself is read only when two
// heads are equal, so most comparisons stay in the one array of items.
// keyOf(row) answers the key of a non-NULL row as (units, count); the caller
// keeps the keys alive and guarantees every non-NULL key shares its first
// `skip` units. Costs one item (32 bytes) per row beside the keys.
template <typename Unit, typename KeyOf>
void sortByInlineHeads(const Column &c, bool desc, size_t skip, std::vector<quint32> &rows, KeyOf keyOf)
{
    constexpr size_t kPerWord = 8 / sizeof(Unit);
    constexpr quint32 kNullItem = 0xFFFFFFFFu;  // no text is that long
    struct Item {
        quint64 k1, k2;
        const Unit *p;
        quint32 len;  // kNullItem for NULL
        quint32 row;
    };
    auto pack = [](const Unit *q, size_t n, size_t from) {
        quint64 w = 0;
        for (size_t k = 0; k < kPerWord; ++k)
            w = (w << (8 * sizeof(Unit))) | (from + k < n ? q[from + k] : 0);
        return w;
    };
    std::vector<Item> items;
    items.reserve(rows.size());
    for (quint32 r : rows) {
        if (c.nulls[r]) {
            items.push_back({0, 0, nullptr, kNullItem, r});
            continue;
        }
        const auto [q, n] = keyOf(r);
        items.push_back({pack(q, n, skip), pack(q, n, skip + kPerWord), q, quint32(n), r});
    }
    auto less = [](const Item &a, const Item &b) {
        const bool na = a.len == kNullItem, nb = b.len == kNullItem;
        if (na || nb)
            return na && !nb;
        if (a.k1 != b.k1)
            return a.k1 < b.k1;
        if (a.k2 != b.k2)
            return a.k2 < b.k2;
        if constexpr (sizeof(Unit) == 1) {
            const int r = std::memcmp(a.p, b.p, std::min(a.len, b.len));
            return r != 0 ? r < 0 : a.len < b.len;
        } else {
            return std::basic_string_view<Unit>(a.p, a.len) < std::basic_string_view<Unit>(b.p, b.len);
        }
    };
    if (desc)
        std::stable_sort(items.begin(), items.end(), [&less](const Item &a, const Item &b) { return less(b, a); });
    else
        std::stable_sort(items.begin(), items.end(), less);
    for (size_t i = 0; i < items.size(); ++i)
        rows[i] = items[i].row;
}

// One text key in the collation's order: (key head, row) pairs sorted
// with the first 16 bytes of each key inline, the rest read only when
// two heads are equal.
void sortCollated(const Column &c, const CollationKeys &coll, bool desc, std::vector<quint32> &rows)
{
    sortByInlineHeads<quint8>(c, desc, 0, rows, [&coll](quint32 r) {
        return std::pair<const quint8 *, size_t>(coll.key(r), coll.length(r));
    });
}

// The column's arena folded unit by unit (foldUnit), in UTF-16, at the
// same offsets.
std::vector<char16_t> foldedUtf16(const Column &c)
{
    std::vector<char16_t> folded(c.arenaSize());
    if (c.wide) {
        for (size_t i = 0; i < folded.size(); ++i)
            folded[i] = foldUnit(c.utf16[i]);
    } else {
        const auto *p = reinterpret_cast<const uchar *>(c.latin1.data());
        for (size_t i = 0; i < folded.size(); ++i)
            folded[i] = foldUnit(p[i]);
    }
    return folded;
}

// One text key by its folded units (an arena at the column's offsets).
// The first units after the prefix that all texts share travel inline in
// each item, so most comparisons do not touch the text itself (texts like
// "Branch 00017" differ only after a common head).
template <typename Unit>
void sortFolded(const Column &c, bool desc, const std::vector<Unit> &folded, std::vector<quint32> &rows)
{
    size_t common = std::numeric_limits<size_t>::max();
    const Unit *first = nullptr;
    size_t firstLen = 0;
    for (quint32 r : rows) {
        if (c.nulls[r])
            continue;
        const Unit *q = folded.data() + c.off[r];
        const size_t n = c.textLength(r);
        if (!first) {
            first = q;
            firstLen = n;
            common = firstLen;
            continue;
        }
        size_t k = 0;
        const size_t lim = std::min<size_t>(common, n);
        while (k < lim && q[k] == first[k])
            ++k;
        common = k;
        if (common == 0)
            break;
    }
    if (common == std::numeric_limits<size_t>::max())
        common = 0;
    sortByInlineHeads<Unit>(c, desc, common, rows, [&](quint32 r) {
        return std::pair<const Unit *, size_t>(folded.data() + c.off[r], c.textLength(r));
    });
}

// Two non-NULL texts of one column folded unit by unit: -1, 0 or 1.
template <typename Unit>
int compareFolded(const Unit *x, quint32 nx, const Unit *y, quint32 ny)
{
    const quint32 n = std::min(nx, ny);
    quint32 i = 0;
    while (i < n && foldUnit(x[i]) == foldUnit(y[i]))
        ++i;
    if (i < n)
        return foldUnit(x[i]) < foldUnit(y[i]) ? -1 : 1;
    return nx < ny ? -1 : (nx > ny ? 1 : 0);
}

int compareDecimalCells(const Column &c, quint32 a, quint32 b)
{
    TextBuffer x, y;
    return Variant::compareDecimal(c.textUtf16(a, x), c.textUtf16(b, y));
}

}  // namespace

void sortRowsByKeys(const RowStore &st, const std::vector<SortKey> &sortKeys, std::vector<quint32> &rows)
{
    // Per key, what the comparison needs, prepared once: folded text for
    // text columns.
    struct Prepared {
        const Column *col;
        int field;
        bool desc;
        std::vector<char16_t> chars;  // folded, at the column's offsets
        std::unique_ptr<CollationKeys> coll;  // text beyond ASCII
    };
    // One text key, the common case of a title click: sort compact
    // (folded text, row) pairs, which keeps the comparisons in one array.
    if (sortKeys.size() == 1) {
        const SortKey &k = sortKeys.front();
        const Column &c = st.cols[size_t(k.field)];
        if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
            const bool plain = isPlainAscii(c, rows);
            if (!plain) {
                CollationKeys coll;
                if (coll.build(c, rows)) {
                    sortCollated(c, coll, k.desc, rows);
                    return;
                }
            }
            if (plain && !c.wide) {
                // Plain ASCII kept as Latin-1: folded into bytes, which
                // compare as the units do.
                std::vector<quint8> folded(c.latin1.size());
                for (size_t i = 0; i < folded.size(); ++i)
                    folded[i] = quint8(foldUnit(uchar(c.latin1[i])));
                sortFolded<quint8>(c, k.desc, folded, rows);
            } else {
                sortFolded<char16_t>(c, k.desc, foldedUtf16(c), rows);
            }
            return;
        }
    }
    std::vector<Prepared> keys;
    for (const SortKey &k : sortKeys) {
        Prepared p{&st.cols[size_t(k.field)], k.field, k.desc, {}, nullptr};
        const Column &c = *p.col;
        if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String && !isPlainAscii(c, rows)) {
            p.coll = std::make_unique<CollationKeys>();
            if (!p.coll->build(c, rows))
                p.coll.reset();
        }
        if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String && !p.coll)
            p.chars = foldedUtf16(c);
        keys.push_back(std::move(p));
    }
    auto cmp1 = [&st](const Prepared &p, quint32 a, quint32 b) -> int {
        const Column &c = *p.col;
        switch (c.storage) {
        case Column::Storage::Num: {
            if (c.nulls[a] || c.nulls[b])
                return int(c.nulls[b]) - int(c.nulls[a]);
            if (c.kind == Variant::Kind::Integer || c.kind == Variant::Kind::Currency || c.kind == Variant::Kind::Boolean) {
                const qint64 x = qint64(c.num[a]), y = qint64(c.num[b]);
                return x < y ? -1 : (x > y ? 1 : 0);
            }
            return sign(RowStore::doubleOf(c.num[a]), RowStore::doubleOf(c.num[b]));
        }
        case Column::Storage::Text: {
            if (c.nulls[a] || c.nulls[b])
                return int(c.nulls[b]) - int(c.nulls[a]);
            if (c.kind == Variant::Kind::Decimal)  // exact, on the canonical text
                return compareDecimalCells(c, a, b);
            if (p.coll)
                return p.coll->compare(a, b);
            const QStringView x(p.chars.data() + c.off[a], qsizetype(c.textLength(a)));
            const QStringView y(p.chars.data() + c.off[b], qsizetype(c.textLength(b)));
            const int r = x.compare(y);
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        case Column::Storage::Var:
            return Variant::compare(c.var[a], c.var[b], Qt::CaseInsensitive);
        }
        (void)st;
        return 0;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](quint32 a, quint32 b) {
        for (const Prepared &p : keys) {
            int c = cmp1(p, a, b);
            if (c != 0)
                return p.desc ? c > 0 : c < 0;
        }
        return false;
    });
}

// Two rows by the sort keys, as sortRows orders them when every text
// key is plain ASCII (text folded unit by unit as it compares, so that
// nothing is prepared per column): negative when a sorts before b.
// Ties are left to the caller.
int compareRowsByKeys(const RowStore &st, const std::vector<SortKey> &sortKeys, quint32 a, quint32 b)
{
    for (const SortKey &k : sortKeys) {
        const Column &c = st.cols[size_t(k.field)];
        int r = 0;
        switch (c.storage) {
        case Column::Storage::Num:
            if (c.nulls[a] || c.nulls[b]) {
                r = int(c.nulls[b]) - int(c.nulls[a]);
            } else if (c.kind == Variant::Kind::Integer || c.kind == Variant::Kind::Currency ||
                       c.kind == Variant::Kind::Boolean) {
                const qint64 x = qint64(c.num[a]), y = qint64(c.num[b]);
                r = x < y ? -1 : (x > y ? 1 : 0);
            } else {
                r = sign(RowStore::doubleOf(c.num[a]), RowStore::doubleOf(c.num[b]));
            }
            break;
        case Column::Storage::Text: {
            if (c.nulls[a] || c.nulls[b]) {
                r = int(c.nulls[b]) - int(c.nulls[a]);
            } else if (c.kind == Variant::Kind::Decimal) {
                r = compareDecimalCells(c, a, b);
            } else if (c.wide) {
                r = compareFolded(c.utf16.data() + c.off[a], c.textLength(a), c.utf16.data() + c.off[b], c.textLength(b));
            } else {
                const auto *p = reinterpret_cast<const uchar *>(c.latin1.data());
                r = compareFolded(p + c.off[a], c.textLength(a), p + c.off[b], c.textLength(b));
            }
            break;
        }
        case Column::Storage::Var:
            r = Variant::compare(c.var[a], c.var[b], Qt::CaseInsensitive);
            r = r < 0 ? -1 : (r > 0 ? 1 : 0);
            break;
        }
        if (r != 0)
            return k.desc ? -r : r;
    }
    return 0;
}

}  // namespace kt
