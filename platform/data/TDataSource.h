#pragma once
// TDataSource: the link between a data set and the controls showing it. It
// only holds the data set (not owned) and tells when another one is bound;
// the controls listen to the data set's own signals for its changes.

#include "ktdata_export.h"

#include <QObject>
#include <QPointer>

namespace kt {

class TADODataSet;

class KTDATA_EXPORT TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject *parent = nullptr) : QObject(parent) {}

    TADODataSet *DataSet() const { return m_dataSet.data(); }
    void SetDataSet(TADODataSet *dataSet);
    void setDataSet(TADODataSet *dataSet) { SetDataSet(dataSet); }

signals:
    // After another data set (or none) was bound, also when the bound data
    // set is destroyed.
    void dataSetChanged(kt::TADODataSet *dataSet);

private:
    QPointer<TADODataSet> m_dataSet;
    QMetaObject::Connection m_destroyed;
};

}  // namespace kt
