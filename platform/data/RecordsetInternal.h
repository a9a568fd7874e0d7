#pragma once
// RecordsetInternal: the back door from a Recordset to its row store and view,
// for code that fills or walks the store directly: in libktdata the rowset
// reader and the recordset itself, above it the list frame's filter (which
// reads the cells of a million rows without a Variant each), and the layer's
// tests and benchmarks.
//
// It sits above both Recordset.h and RowStore.h, so neither has to include
// the other.

#include "ktdata_export.h"
#include "platform/data/Recordset.h"
#include "platform/data/RowStore.h"

#include <vector>

namespace kt {

struct RecordsetAccess {
    static RowStore &store(Recordset &rs) { return *rs.m_store; }
    static const RowStore &store(const Recordset &rs) { return *rs.m_store; }
    static const RecordsetView &view(const Recordset &rs) { return *rs.m_view; }
    // Live row ids of the view in view order.
    KTDATA_EXPORT static std::vector<quint32> rows(const Recordset &rs);
    // Bytes the view's order arrays hold (0 while the view is the identity).
    KTDATA_EXPORT static size_t viewOrderBytes(const Recordset &rs);
};

}  // namespace kt
