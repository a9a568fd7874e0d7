/*
 * Carries list layouts to and from the server through one business method: a request with the view
 * name alone reads the layout, one that also has a Layout element writes it. In both directions a
 * negative result of BussinessMethod means failure.
 */
#include "libraries/ktbeLib/KtListView.h"

#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/KtbeUtils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"

namespace kt {

namespace {

const QString kMethod = QStringLiteral("UserListView");

}  // namespace

bool LoadUserListView(const QString &viewName, QString *layout, QString *error)
{
    layout->clear();
    TXMLOperator doc(QStringLiteral("<param/>"));
    doc.SetElement(QString(), {QStringLiteral("ViewName")}, {Variant(viewName)});
    Variant result;
    QString text;
    if (BussinessMethod(kMethod, doc.XML(), result, text) < 0) {
        if (error)
            *error = text;
        return false;
    }
    QString readError;
    RecordsetPtr rs = XmlToRecordSet(result.toString(), &readError);
    if (!rs) {
        if (error)
            *error = readError;
        // No recordset and no error text counts as nothing saved: the call succeeds, and *layout
        // keeps the empty value set at the start.
        return readError.isEmpty();
    }
    if (rs->recordCount() > 0) {
        rs->moveFirst();
        const Variant v = rs->value(QStringLiteral("VC_LAYOUT"));
        if (!v.isEmptyOrNull())
            *layout = v.toString();
    }
    return true;
}

bool SaveUserListView(const QString &viewName, const QString &layout, QString *error)
{
    TXMLOperator doc(QStringLiteral("<param/>"));
    doc.SetElement(QString(), {QStringLiteral("ViewName"), QStringLiteral("Layout")}, {Variant(viewName), Variant(layout)});
    Variant result;
    QString text;
    if (BussinessMethod(kMethod, doc.XML(), result, text) < 0) {
        if (error)
            *error = text;
        return false;
    }
    return true;
}

}  // namespace kt
