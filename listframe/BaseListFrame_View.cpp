// Views that follow the user: the list frame's column layout (order,
// widths, visibility, sort, frozen columns) saved on the server under the
// frame's ViewName and applied again when the list is made, on whatever
// machine. Changes are saved a moment after the last one, so a drag that
// resizes a column step by step is one save.
//
// The layout text is JSON:
//   {"version":1,"columns":[{"field":"L_ZTBH","width":200,"visible":true},...],
//    "frozen":1,"sort":{"field":"VC_JGID","desc":true}}
// Columns are named by field, never by place, so a layout written by an
// older version of a list applies to the columns that still exist;
// columns it does not name stay in front when they lead the list, else
// follow the named ones.

#include "listframe/Base_ListFrame.h"

#include "libraries/ktbeLib/KtListView.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

namespace kt {

namespace {

// Long enough that a drag or a few clicks in a row make one save, short
// enough that a change is kept before the user leaves the list.
constexpr int kViewSaveDelayMs = 800;
constexpr int kMaxColumnWidth = 4000;

TColumnEh *sortedColumn(TDBGridColumnsEh *cols)
{
    for (int i = 0; i < cols->Count(); ++i)
        if (cols->Items(i)->Title()->SortMarker() != smNoneEh)
            return cols->Items(i);
    return nullptr;
}

}  // namespace

void TBaseListFrame::SetViewName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed == FViewName)
        return;
    if (FViewName.isEmpty()) {
        FDefaultView = ViewLayout();
        CreateViewCommands();
    }
    FViewName = trimmed;
    if (FViewName.isEmpty()) {
        FViewTimer->stop();
        return;
    }
    FSavedView = ViewLayout();
    QString saved;
    if (LoadUserListView(FViewName, &saved) && !saved.isEmpty())
        ApplyViewLayout(saved);
}

void TBaseListFrame::CreateViewCommands()
{
    if (FViewTimer)
        return;
    FViewTimer = new QTimer(this);
    FViewTimer->setSingleShot(true);
    FViewTimer->setInterval(kViewSaveDelayMs);
    connect(FViewTimer, &QTimer::timeout, this, [this] { SaveViewNow(); });
    connect(DBGridEh1->Columns(), &TDBGridColumnsEh::columnsChanged, this, [this](bool) { ScheduleViewSave(); });
    connect(DBGridEh1, &TDBGridEh::columnLayoutEdited, this, [this] { ScheduleViewSave(); });

    auto action = [this](const char *name, const QString &caption) {
        auto *a = new TAction(ActionList1);
        a->setObjectName(QString::fromLatin1(name));
        a->SetCaption(caption);
        a->SetHint(caption);
        return a;
    };
    acDefaultColumns = action("acDefaultColumns", QStringLiteral("恢复默认列"));
    acDefaultColumns->SetOnExecute([this](QObject *) { Guarded([&] { RestoreDefaultColumns(); }); });
    acFreezeColumns = action("acFreezeColumns", QStringLiteral("冻结至当前列"));
    acFreezeColumns->SetOnExecute([this](QObject *) {
        Guarded([&] {
            const int col = DBGridEh1->SelectedIndex();
            if (col >= 0) {
                DBGridEh1->SetFrozenCols(col + 1);
                ScheduleViewSave();
            }
        });
    });
    acFreezeColumns->SetOnUpdate([this](QObject *) { acFreezeColumns->SetEnabled(DBGridEh1->SelectedIndex() >= 0); });
    acUnfreezeColumns = action("acUnfreezeColumns", QStringLiteral("取消冻结列"));
    acUnfreezeColumns->SetOnExecute([this](QObject *) {
        Guarded([&] {
            DBGridEh1->SetFrozenCols(0);
            ScheduleViewSave();
        });
    });
    acUnfreezeColumns->SetOnUpdate([this](QObject *) { acUnfreezeColumns->SetEnabled(DBGridEh1->FrozenCols() > 0); });

    Nac_SepView = AddPopupItem("Nac_SepView", nullptr);
    NacFreezeColumns = AddPopupItem("NacFreezeColumns", acFreezeColumns);
    NacUnfreezeColumns = AddPopupItem("NacUnfreezeColumns", acUnfreezeColumns);
    NacDefaultColumns = AddPopupItem("NacDefaultColumns", acDefaultColumns);
}

QString TBaseListFrame::ViewLayout() const
{
    TDBGridColumnsEh *cols = DBGridEh1->Columns();
    QJsonArray columns;
    for (int i = 0; i < cols->Count(); ++i) {
        const TColumnEh *c = cols->Items(i);
        columns.append(QJsonObject{{QStringLiteral("field"), c->FieldName()},
                                   {QStringLiteral("width"), c->Width()},
                                   {QStringLiteral("visible"), c->Visible()}});
    }
    QJsonObject o{{QStringLiteral("version"), 1},
                  {QStringLiteral("columns"), columns},
                  {QStringLiteral("frozen"), DBGridEh1->FrozenCols()}};
    if (const TColumnEh *c = sortedColumn(cols))
        o.insert(QStringLiteral("sort"), QJsonObject{{QStringLiteral("field"), c->FieldName()},
                                                     {QStringLiteral("desc"), c->Title()->SortMarker() == smDownEh}});
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool TBaseListFrame::ApplyViewLayout(const QString &layout)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(layout.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value(QStringLiteral("columns")).isArray())
        return false;
    const QJsonObject o = doc.object();
    TDBGridColumnsEh *cols = DBGridEh1->Columns();
    const bool wasApplying = FApplyingView;
    FApplyingView = true;
    const QJsonArray saved = o.value(QStringLiteral("columns")).toArray();
    const int frozenSaved = o.value(QStringLiteral("frozen")).toInt(0);
    // Columns the layout does not name that lead the list now (the
    // check-box or serial-number column switched on since) keep the front.
    QSet<QString> named;
    for (const QJsonValue &v : saved)
        named.insert(v.toObject().value(QStringLiteral("field")).toString().toUpper());
    int lead = 0;
    while (lead < cols->Count() && !named.contains(cols->Items(lead)->FieldName().toUpper()))
        ++lead;
    if (lead == cols->Count())
        lead = 0;  // none of its columns exists: the layout places nothing
    int place = lead, frozen = 0;
    QSet<const TColumnEh *> placed;
    for (int k = 0; k < saved.size(); ++k) {
        const QJsonObject entry = saved.at(k).toObject();
        const QString field = entry.value(QStringLiteral("field")).toString();
        TColumnEh *c = field.isEmpty() ? nullptr : cols->FindColumnByName(field);
        if (!c || placed.contains(c) || cols->IndexOf(c) < lead)
            continue;  // gone since the layout was saved, or named twice
        placed.insert(c);
        cols->Move(cols->IndexOf(c), place);
        const int width = entry.value(QStringLiteral("width")).toInt(-1);
        if (width > 0 && width <= kMaxColumnWidth)
            c->SetWidth(width);
        if (entry.contains(QStringLiteral("visible")))
            c->SetVisible(entry.value(QStringLiteral("visible")).toBool(true));
        if (k < frozenSaved)
            ++frozen;
        ++place;
    }
    // A layout never leaves the list without a column to see.
    bool anyVisible = false;
    for (int i = 0; i < cols->Count() && !anyVisible; ++i)
        anyVisible = cols->Items(i)->Visible();
    if (!anyVisible && cols->Count() > 0)
        cols->Items(0)->SetVisible(true);
    if (o.contains(QStringLiteral("frozen")))
        DBGridEh1->SetFrozenCols(frozen > 0 ? frozen + lead : 0);

    const QJsonObject sort = o.value(QStringLiteral("sort")).toObject();
    TColumnEh *sortColumn = cols->FindColumnByName(sort.value(QStringLiteral("field")).toString());
    if (sortColumn && sortColumn->FieldName().isEmpty())
        sortColumn = nullptr;
    const bool desc = sort.value(QStringLiteral("desc")).toBool(false);
    for (int i = 0; i < cols->Count(); ++i) {
        TColumnEh *c = cols->Items(i);
        c->Title()->SetSortMarker(c == sortColumn ? (desc ? smDownEh : smUpEh) : smNoneEh);
    }
    FPendingSort = sortColumn ? sortColumn->FieldName() + (desc ? QStringLiteral(" DESC") : QStringLiteral(" ASC"))
                              : QString();
    TADODataSet *ds = dsData->DataSet();
    if (ds && ds->Active()) {
        if (FPendingSort.isEmpty())
            ds->SetSort(QString());
        else
            ApplyPendingSort(ds);
    }
    FApplyingView = wasApplying;
    FSavedView = ViewLayout();
    if (FViewTimer)
        FViewTimer->stop();
    return true;
}

void TBaseListFrame::ApplyPendingSort(TADODataSet *ds)
{
    if (FPendingSort.isEmpty() || !ds || !ds->Active() || !ds->Recordset())
        return;
    const QString field = FPendingSort.section(QLatin1Char(' '), 0, 0);
    if (!ds->FindField(field)) {
        FPendingSort.clear();
        return;
    }
    ds->SetSort(FPendingSort);
    FPendingSort.clear();
}

void TBaseListFrame::RestoreDefaultColumns()
{
    if (FDefaultView.isEmpty())
        return;
    ApplyViewLayout(FDefaultView);
    if (!FViewName.isEmpty())
        SaveUserListView(FViewName, QString());
    FSavedView = ViewLayout();
}

bool TBaseListFrame::ViewSavePending() const { return FViewTimer && FViewTimer->isActive(); }

void TBaseListFrame::ScheduleViewSave()
{
    if (FViewName.isEmpty() || FApplyingView || !FViewTimer)
        return;
    FViewTimer->start();
}

void TBaseListFrame::SaveViewNow()
{
    if (FViewTimer)
        FViewTimer->stop();
    if (FViewName.isEmpty())
        return;
    const QString layout = ViewLayout();
    if (layout == FSavedView)
        return;
    // A failed save keeps FSavedView, so the next change tries again.
    if (SaveUserListView(FViewName, layout))
        FSavedView = layout;
}

}  // namespace kt
