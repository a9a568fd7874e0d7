// The view's sort: the rows of a view put in the order of its sort keys,
// and two rows compared by them. Stable (equal keys keep their row order),
// NULL first ascending; text beyond ASCII in the zh_CN collation through
// sort keys computed once per sort, plain ASCII text folded unit by unit.
// O(n log n) comparisons; a text key costs one 32-byte item per row plus
// its folded text or collation keys while the sort runs.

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
    struct Item {
        quint64 k1, k2;
        const Unit *p;
        quint32 len;  // kNullLen for NULL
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
        if (c.len[r] == Column::kNullLen) {
            items.push_back({0, 0, nullptr, Column::kNullLen, r});
            continue;
        }
        const auto [q, n] = keyOf(r);
        items.push_back({pack(q, n, skip), pack(q, n, skip + kPerWord), q, quint32(n), r});
    }
    auto less = [](const Item &a, const Item &b) {
        const bool na = a.len == Column::kNullLen, nb = b.len == Column::kNullLen;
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

}  // namespace

void sortRowsByKeys(const RowStore &st, const std::vector<SortKey> &sortKeys, std::vector<quint32> &rows)
{
    // Per key, what the comparison needs, prepared once: folded text for
    // text columns.
    struct Prepared {
        const Column *col;
        int field;
        bool desc;
        std::vector<char16_t> chars;
        std::vector<quint32> off, len;
        std::unique_ptr<CollationKeys> coll;  // text beyond ASCII
    };
    // One text key, the common case of a title click: sort compact
    // (folded text, row) pairs, which keeps the comparisons in one array.
    if (sortKeys.size() == 1) {
        const SortKey &k = sortKeys.front();
        const Column &c = st.cols[size_t(k.field)];
        if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String && !isPlainAscii(c, rows)) {
            CollationKeys coll;
            if (coll.build(c, rows)) {
                sortCollated(c, coll, k.desc, rows);
                return;
            }
        }
        if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String) {
            std::vector<char16_t> folded(c.chars.size());
            for (size_t i = 0; i < c.chars.size(); ++i)
                folded[i] = foldUnit(c.chars[i]);
            // The first eight units after the prefix that all texts
            // share travel inline in each item, so most comparisons do
            // not touch the text itself (texts like "Branch 00017" differ
            // only after a common head).
            size_t common = std::numeric_limits<size_t>::max();
            const char16_t *first = nullptr;
            size_t firstLen = 0;
            for (quint32 r : rows) {
                if (c.len[r] == Column::kNullLen)
                    continue;
                const char16_t *q = folded.data() + c.off[r];
                if (!first) {
                    first = q;
                    firstLen = c.len[r];
                    common = firstLen;
                    continue;
                }
                size_t k = 0;
                const size_t lim = std::min<size_t>(common, c.len[r]);
                while (k < lim && q[k] == first[k])
                    ++k;
                common = k;
                if (common == 0)
                    break;
            }
            if (common == std::numeric_limits<size_t>::max())
                common = 0;
            sortByInlineHeads<char16_t>(c, k.desc, common, rows, [&](quint32 r) {
                return std::pair<const char16_t *, size_t>(folded.data() + c.off[r], c.len[r]);
            });
            return;
        }
    }
    std::vector<Prepared> keys;
    for (const SortKey &k : sortKeys) {
        Prepared p{&st.cols[size_t(k.field)], k.field, k.desc, {}, {}, {}, nullptr};
        const Column &c = *p.col;
        if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String && !isPlainAscii(c, rows)) {
            p.coll = std::make_unique<CollationKeys>();
            if (!p.coll->build(c, rows))
                p.coll.reset();
        }
        if (c.storage == Column::Storage::Text && c.kind == Variant::Kind::String && !p.coll) {
            p.chars.resize(c.chars.size());
            for (size_t i = 0; i < c.chars.size(); ++i)
                p.chars[i] = foldUnit(c.chars[i]);
        }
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
            const bool na = c.len[a] == Column::kNullLen, nb = c.len[b] == Column::kNullLen;
            if (na || nb)
                return int(nb) - int(na);
            if (c.kind == Variant::Kind::Decimal)  // exact, on the canonical text
                return Variant::compareDecimal(st.text(a, p.field), st.text(b, p.field));
            if (p.coll)
                return p.coll->compare(a, b);
            const QStringView x(p.chars.data() + c.off[a], qsizetype(c.len[a]));
            const QStringView y(p.chars.data() + c.off[b], qsizetype(c.len[b]));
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
            const bool na = c.len[a] == Column::kNullLen, nb = c.len[b] == Column::kNullLen;
            if (na || nb) {
                r = int(nb) - int(na);
            } else if (c.kind == Variant::Kind::Decimal) {
                r = Variant::compareDecimal(st.text(a, k.field), st.text(b, k.field));
            } else {
                const char16_t *x = c.chars.data() + c.off[a], *y = c.chars.data() + c.off[b];
                const quint32 n = std::min(c.len[a], c.len[b]);
                quint32 i = 0;
                while (i < n && foldUnit(x[i]) == foldUnit(y[i]))
                    ++i;
                if (i < n)
                    r = foldUnit(x[i]) < foldUnit(y[i]) ? -1 : 1;
                else
                    r = c.len[a] < c.len[b] ? -1 : (c.len[a] > c.len[b] ? 1 : 0);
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
