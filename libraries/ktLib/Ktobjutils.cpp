#include "libraries/ktLib/Ktobjutils.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace kt {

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
