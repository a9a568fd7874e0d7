// Views that follow the user: the list frame's column layout (order,
// widths, visibility, sort, frozen columns) saved on the server under the
// frame's ViewName and applied again when the list is made, on whatever
// machine. Changes are saved a moment after the last one, so a drag that
// resizes a column step by step is one save. The layout's text and the
// plan that arranges the columns are ColumnLayout's; here the frame reads
// its grid into a layout and applies a plan to it.

#include "listframe/Base_ListFrame.h"

#include "libraries/ktbeLib/KtListView.h"
#include "listframe/ColumnLayout.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include <QHeaderView>
#include <QTimer>

namespace kt {

namespace {

// Long enough that a drag or a few clicks in a row make one save, short
// enough that a change is kept before the user leaves the list.
constexpr int kViewSaveDelayMs = 800;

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
    ColumnLayout layout;
    layout.columns.reserve(cols->Count());
    for (int i = 0; i < cols->Count(); ++i) {
        const TColumnEh *c = cols->Items(i);
        layout.columns.append({c->FieldName(), c->Width(), c->Visible()});
    }
    layout.frozen = DBGridEh1->FrozenCols();
    if (const TColumnEh *c = sortedColumn(cols))
        layout.sort = ColumnLayout::Sort{c->FieldName(), c->Title()->SortMarker() == smDownEh};
    return layout.toJson();
}

bool TBaseListFrame::ApplyViewLayout(const QString &text)
{
    const std::optional<ColumnLayout> layout = ColumnLayout::fromJson(text);
    if (!layout)
        return false;
    TDBGridColumnsEh *cols = DBGridEh1->Columns();
    QList<ColumnLayout::Present> present;
    present.reserve(cols->Count());
    for (int i = 0; i < cols->Count(); ++i)
        present.append({cols->Items(i)->FieldName(), cols->Items(i)->Visible()});
    const ColumnLayout::Plan plan = layout->plan(present);

    const bool wasApplying = FApplyingView;
    FApplyingView = true;
    for (const ColumnLayout::Plan::Step &step : plan.steps) {
        cols->Move(step.from, step.to);
        TColumnEh *c = cols->Items(step.to);
        if (step.width > 0)
            c->SetWidth(step.width);
        if (step.visible)
            c->SetVisible(*step.visible);
    }
    if (plan.showFirst)
        cols->Items(0)->SetVisible(true);
    if (plan.frozen)
        DBGridEh1->SetFrozenCols(*plan.frozen);
    for (int i = 0; i < cols->Count(); ++i)
        cols->Items(i)->Title()->SetSortMarker(i != plan.sortColumn ? smNoneEh
                                               : plan.sortDescending ? smDownEh
                                                                     : smUpEh);
    FPendingSort = plan.sort;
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
    if (FPendingSort.isEmpty() || !ds || !ds->Active() || !ds->Recordset() || !FinishLoad())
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
