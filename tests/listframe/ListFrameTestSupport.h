#pragma once
// Shared pieces of the list-frame tests: a small distributor table kept by
// an "owner" that answers the frame's OnRefresh the way a derived list does
// (a new recordset from its rows, bound to its own data set), and helpers
// to read the grid's state.

#include "listframe/Base_ListFrame.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace kt::test {

struct Row {
    QString id;    // VC_JGID
    int ztbh = 1;  // L_ZTBH
    QString name;  // VC_JGMC
    int sclb = 0;  // L_SCLB
};

inline RecordsetPtr makeRecordset(const QList<Row> &rows)
{
    RecordsetPtr rs = Recordset::create();
    rs->addField(QStringLiteral("VC_JGID"), FieldType::WString, 20);
    rs->addField(QStringLiteral("L_ZTBH"), FieldType::Integer);
    rs->addField(QStringLiteral("VC_JGMC"), FieldType::WString, 60);
    rs->addField(QStringLiteral("L_SCLB"), FieldType::Integer);
    rs->reserve(int(rows.size()));
    for (const Row &r : rows)
        rs->appendRow({Variant(r.id), Variant(r.ztbh), Variant(r.name), Variant(r.sclb)});
    return rs;
}

// Eight distributors "J01".."J08" named "N1".."N8", all in account set 1.
inline QList<Row> eightRows()
{
    QList<Row> rows;
    for (int i = 1; i <= 8; ++i)
        rows.append({QStringLiteral("J%1").arg(i, 2, 10, QLatin1Char('0')), 1, QStringLiteral("N%1").arg(i), i % 3});
    return rows;
}

// The owner of a list: its own data set, the rows "on the server" (served
// ordered by name, as a list method returns them) and a count of reloads.
struct Owner {
    TADODataSet ds;
    QList<Row> rows;
    int refreshes = 0;

    void serve(TADODataSet *&d)
    {
        ++refreshes;
        QList<Row> ordered = rows;
        std::stable_sort(ordered.begin(), ordered.end(), [](const Row &a, const Row &b) { return a.name < b.name; });
        if (!d)
            d = &ds;
        d->setRecordset(makeRecordset(ordered));
    }

    void attach(TBaseListFrame &frame, const QString &lookField = QStringLiteral("VC_JGID,L_ZTBH"))
    {
        frame.dsData->SetDataSet(&ds);
        frame.SetLookField(lookField);
        frame.SetOnRefresh([this](TADODataSet *&d) { serve(d); });
    }

    int indexOf(const QString &id) const
    {
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].id == id)
                return i;
        return -1;
    }
};

inline Variant nodeId(const QString &id, int ztbh = 1)
{
    return Variant(QList<Variant>{Variant(id), Variant(ztbh)});
}

// The VC_JGID of the data set's current record.
inline QString currentId(TADODataSet &ds)
{
    TField *f = ds.FieldByName(QStringLiteral("VC_JGID"));
    return f ? f->AsString() : QString();
}

// VC_JGID of every record in data-set order.
inline QStringList idsInOrder(TADODataSet &ds)
{
    QStringList out;
    TField *f = ds.FieldByName(QStringLiteral("VC_JGID"));
    for (int i = 1; i <= ds.RecordCount(); ++i)
        out << ds.TextAt(i, f->Index());
    return out;
}

}  // namespace kt::test
