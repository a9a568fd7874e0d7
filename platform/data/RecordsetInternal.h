#pragma once
// RecordsetInternal: the back door from a Recordset to its row store and view,
// for the code of libktdata that fills or walks the store directly (the
// rowset reader, the locate and filter code, the recordset itself) and for
// the layer's tests and benchmarks. Nothing outside platform/data uses it in
// the product.
//
// It sits above both Recordset.h and RowStore.h, so neither has to include
// the other.

#include "platform/data/Recordset.h"
#include "platform/data/RowStore.h"

#include <vector>

namespace kt {

struct RecordsetAccess {
    static RowStore &store(Recordset &rs) { return *rs.m_store; }
    static const RowStore &store(const Recordset &rs) { return *rs.m_store; }
    static const RecordsetView &view(const Recordset &rs) { return *rs.m_view; }
    // Live row ids of the view in view order.
    static std::vector<quint32> rows(const Recordset &rs);
};

}  // namespace kt
