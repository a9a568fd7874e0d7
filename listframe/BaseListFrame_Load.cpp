// The growing load: a long list shown from its first screen on and read on
// between paints (see BeginGrowingLoad in Base_ListFrame.h).

#include "listframe/Base_ListFrame.h"
#include "listframe/BaseListFrameParts.h"

#include "libraries/ktbeLib/Ktwaitform.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "platform/vcl/Actions.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>

namespace kt {

namespace {

// Slices of the load between paints, and how often the grid hears of the
// rows that came.
constexpr int kLoadSliceMs = 8;
constexpr int kShowRowsEveryMs = 100;

bool sameKeyValue(const Variant &a, const Variant &b)
{
    if (a.isEmptyOrNull() || b.isEmptyOrNull())
        return a.isEmptyOrNull() && b.isEmptyOrNull();
    if (a.isNumeric() && b.isNumeric())
        return a.toDouble() == b.toDouble();
    return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The growing load

void TBaseListFrame::BeginGrowingLoad(TLoadStepEvent step, std::function<void()> cancel)
{
    FStarting = std::make_unique<GrowingLoad>();
    FStarting->step = std::move(step);
    FStarting->cancel = std::move(cancel);
}

void TBaseListFrame::PumpLoad()
{
    if (!FLoad)
        return;
    const TLoadStep r = FLoad->step(kLoadSliceMs);
    if (!FLoad)
        return;  // ended meanwhile (a message of the step's, a new reload)
    if (r == LoadMore) {
        if (FLoad->sinceShown.elapsed() >= kShowRowsEveryMs)
            ShowArrivedRows();
        FLoad->timer->start();
        return;
    }
    EndLoad(r);
}

void TBaseListFrame::ShowArrivedRows()
{
    TADODataSet *ds = dsData->DataSet();
    if (!FLoad || !ds || !ds->Active())
        return;
    const int n = ds->RecordCount();
    if (n == FLoad->shown)
        return;
    bool found = false;
    if (!FLoad->pending.isEmptyOrNull()) {
        if (ds->RecNo() != FLoad->placed) {
            FLoad->pending = Variant::null();  // the user moved: their choice stands
        } else {
            const QStringList names = FSelection.lookFields();
            QList<int> fields;
            for (const QString &name : names)
                fields << RequireField(ds, name)->Index();
            const Variant &id = FLoad->pending;
            for (int r = FLoad->shown + 1; r <= n && !found; ++r) {
                bool same = true;
                for (int k = 0; k < int(fields.size()) && same; ++k)
                    same = sameKeyValue(ds->ValueAt(r, fields[k]), fields.size() == 1 ? id : id.at(k));
                if (same) {
                    found = true;
                    ds->SetRecNo(r);
                    FLoad->placed = r;
                    FLoad->pending = Variant::null();
                }
            }
        }
    }
    // The rows came below what the user looks at: the view stays where it
    // is, unless it is to show the record just found.
    QScrollBar *bar = DBGridEh1->verticalScrollBar();
    const int at = bar->value();
    FLoad->shown = n;
    FLoad->sinceShown.restart();
    ds->RecordsChanged();
    if (!found)
        bar->setValue(at);
    // No user input comes with the rows: the actions and the owner's notes
    // (the records read so far) are brought up to date all the same.
    scheduleIdleUpdates();
}

void TBaseListFrame::EndLoad(TLoadStep how)
{
    if (!FLoad)
        return;
    if (how == LoadDone)
        ShowArrivedRows();
    std::unique_ptr<GrowingLoad> load = std::move(FLoad);
    scheduleIdleUpdates();  // the load's end changes what the actions and notes say
    for (const QPointer<QObject> &w : std::as_const(load->watched))
        if (w)
            w->removeEventFilter(this);
    load->watched.clear();
    TADODataSet *ds = dsData->DataSet();
    if (!ds || !ds->Active() || FSelection.lookField().isEmpty())
        return;
    if (how == LoadFailed) {
        // The rows the user had before are back: so is the record that was
        // current among them.
        if (!load->origId.isEmptyOrNull() && !ds->IsEmpty())
            ds->Locate(FSelection.lookField(), load->origId, LocateOptions{true, false});
        return;
    }
    if (load->pending.isEmptyOrNull() || ds->RecNo() != load->placed)
        return;
    if (!ds->IsEmpty() && ds->Locate(FSelection.lookField(), load->pending, LocateOptions{true, false}))
        return;
    int recNo = load->recNo;
    if (recNo > 0) {
        recNo = std::min(recNo, ds->RecordCount());
        if (recNo > 0)
            ds->SetRecNo(recNo);
    }
}

bool TBaseListFrame::FinishLoad()
{
    if (!FLoad)
        return true;
    FLoad->timer->stop();
    ShowWaitForm(QStringLiteral("正在读取%1…").arg(FRecordNoun));
    TLoadStep r = LoadMore;
    while (FLoad && r == LoadMore)
        r = FLoad->step(250);
    CloseWaitForm();
    EndLoad(r);
    return r != LoadFailed;
}

void TBaseListFrame::CancelLoad()
{
    std::unique_ptr<GrowingLoad> load = std::move(FLoad);
    if (!load)
        return;
    scheduleIdleUpdates();  // the load's end changes what the actions and notes say
    for (const QPointer<QObject> &w : std::as_const(load->watched))
        if (w)
            w->removeEventFilter(this);
    load->watched.clear();
    if (load->cancel)
        load->cancel();
}

bool TBaseListFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (FLoad && event->type() == QEvent::MouseButtonPress) {
        for (const QPointer<QObject> &w : std::as_const(FLoad->watched))
            if (w == watched) {
                Guarded([&] { FinishLoad(); });
                break;
            }
    }
    return TFrame::eventFilter(watched, event);
}

}  // namespace kt
