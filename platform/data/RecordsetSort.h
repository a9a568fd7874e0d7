#pragma once
// Inside the data layer: the sort of a recordset's view (RecordsetSort.cpp).
// Not part of the layer's API.

#include "platform/data/RecordsetFilter.h"
#include "platform/data/RowStore.h"

#include <vector>

namespace kt {

// Puts `rows` (row ids of the store) in the order of `keys`, stable.
void sortRowsByKeys(const RowStore &st, const std::vector<SortKey> &keys, std::vector<quint32> &rows);

// Two rows by `keys` when every text key is plain ASCII: negative when a
// sorts before b, 0 for equal keys (ties are left to the caller).
int compareRowsByKeys(const RowStore &st, const std::vector<SortKey> &keys, quint32 a, quint32 b);

}  // namespace kt
