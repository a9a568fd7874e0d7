/*
 * Swaps the bound data set, dropping the old one's destroyed connection first so that its later
 * destruction cannot clear the new binding.
 */
#include "platform/data/TDataSource.h"

#include "platform/data/TADODataSet.h"

namespace kt {

void TDataSource::SetDataSet(TADODataSet *dataSet)
{
    if (m_dataSet.data() == dataSet)
        return;
    if (m_destroyed)
        disconnect(m_destroyed);
    m_dataSet = dataSet;
    if (dataSet)
        m_destroyed = connect(dataSet, &QObject::destroyed, this, [this] {
            m_dataSet.clear();
            emit dataSetChanged(nullptr);
        });
    emit dataSetChanged(dataSet);
}

}  // namespace kt
