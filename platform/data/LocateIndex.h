#pragma once
// LocateIndex: the hash index behind Recordset::find, one per key-field list
// and case mode, built for one view's order; and LocateIndexCache, the few
// indexes a view keeps (internal to libktdata).
//
// Layout: an open-addressing table of 64-bit entries with linear probing;
// its size is the smallest power of two that is at least twice the rows of
// the view (and at least 16). An entry holds the upper 32 bits of the key's
// hash (its tag) and the row id of the first row, in view order, with that
// key; `next` chains, per row id, the further rows with the same key in
// view order.
//
// Invariants: one entry per distinct key among the rows that were live in
// the view when it was built; a chain lists its rows in view order; text
// hashes fold case exactly as the case-insensitive equality does (both use
// foldUnit) and read a Latin-1 cell's characters as the UTF-16 units they
// equal, and a whole number hashes alike as integer, double, currency or
// decimal, so that equal keys of different kinds and storage meet. An index is
// current only while the view's order generation and the store's value
// generation and row count are those it was built at; rows deleted since
// stay in their chains and the lookup skips them.
//
// Costs (n rows in the view, k key fields):
//   build   O(n k), once per field list and order: the hashes are computed
//           in row-id order (sequential reads of the columns), then one
//           insert per row, walking the view backwards. Memory 16 to 32
//           bytes per view row for the table, 4 per store row for the
//           chains, and 8 per store row of scratch while building.
//   probe   the load is at most 1/2 (counted in distinct keys, so
//           duplicates lower it), hence about 1.5 probes expected for a key
//           that is present and 2.5 for one that is absent. A probe compares
//           the tag first; the cells are compared only when the tags agree,
//           which for different keys happens once in 2^32. A hit then walks
//           its chain to the first live row: O(1 + d) for d deleted rows
//           with the same key ahead of it.
//   evict   a view keeps at most kMaxIndexes; asking for another field list
//           then drops the oldest built (first in, first out, not least
//           recently used). A stale index is dropped when its field list is
//           asked for again and rebuilt in full: appends and value changes
//           are not applied incrementally. A new filter or sort drops all.
//
// Not supported: partial keys (scanForKeyPrefix scans, O(n k)), ranges,
// keeping an index up to date across appends and value changes.

#include "platform/core/Variant.h"
#include "platform/data/FieldTypes.h"

#include <QList>

#include <memory>
#include <vector>

namespace kt {

struct RowStore;

// No row: a free chain link, a lookup without a match, a row outside the
// view in the view's row id -> slot map.
constexpr quint32 kNoRow = 0xFFFFFFFFu;

// Brings a locate key value to its field's kind, so that "12" finds 12 in an
// integer field and 12 finds "12" in a text field; Empty becomes NULL.
// False when no row can have the key (text that is no number for a number
// field, no date for a date field).
bool coerceLocateKey(const FieldInfo &field, Variant *key);

// The 0-based slot of the first live row in `order` whose text key fields
// start with the key texts (equal ignoring case with `ci`) and whose other
// key fields equal their keys; kNoRow when none. O(n k).
quint32 scanForKeyPrefix(const RowStore &st, const std::vector<quint32> &order, const QList<int> &fields,
                         const Variant *keys, bool ci);

class LocateIndex {
public:
    // Indexes the live rows of a view: `order` its row ids in view order,
    // `inv` its row id -> slot map (kNoRow outside the view).
    LocateIndex(const RowStore &st, const std::vector<quint32> &order, const std::vector<quint32> &inv,
                const QList<int> &fields, bool ci, quint64 orderGen);

    bool isFor(const QList<int> &fields, bool ci) const;
    bool isCurrent(const RowStore &st, quint64 orderGen) const;
    // Row id of the first live row, in view order, whose key fields equal
    // the keys (one per field, coerced); kNoRow when none.
    quint32 lookup(const RowStore &st, const QList<int> &fields, const Variant *keys) const;

private:
    std::vector<int> m_fields;
    bool m_ci = false;
    quint64 m_orderGen = 0;
    quint64 m_valueGen = 0;
    quint32 m_rowCount = 0;
    quint32 m_mask = 0;
    std::vector<quint64> m_table;  // tag | row id of the chain's head, kEmptyEntry when free
    std::vector<quint32> m_next;   // per row id: next row with the same key in view order
};

class LocateIndexCache {
public:
    // Each index holds memory in proportion to the view, so only a few
    // field lists are kept at a time.
    static constexpr size_t kMaxIndexes = 4;

    // The current index for the field list, built when there is none.
    const LocateIndex &indexFor(const RowStore &st, const std::vector<quint32> &order,
                                const std::vector<quint32> &inv, quint64 orderGen, const QList<int> &fields,
                                bool ci);
    void clear() { m_indexes.clear(); }

private:
    std::vector<std::unique_ptr<LocateIndex>> m_indexes;  // oldest built first
};

}  // namespace kt
