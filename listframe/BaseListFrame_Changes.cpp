// TBaseListFrame: the changes other users made, merged into the open list
// in place (declared in Base_ListFrame.h).
//
// The frame holds no change feed itself: a derived list answers
// OnPollChanges from its server. What the frame guarantees is the merge:
// the records are located by their keys before anything is written (so the
// recordset's hash index is built at most once per merge), then written
// through one editable view of the shared row store, and the data set's
// controls are told once. The marks of changed rows are bookmarks, which
// stay valid across sorts and deletes of other rows.

#include "listframe/Base_ListFrame.h"

#include "dialogs/Base_DlgForm.h"

#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include <QApplication>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>

namespace kt {

namespace {

constexpr int kMarkMs = 3000;  // how long a changed row stays marked

QList<Variant> keyValues(const Variant &nodeId, int n)
{
    QList<Variant> out;
    if (n == 1 && !nodeId.isArray()) {
        out << nodeId;
        return out;
    }
    if (!nodeId.isArray() || nodeId.count() < n)
        return {};
    for (int i = 0; i < n; ++i)
        out << nodeId.at(i);
    return out;
}

bool sameValue(const Variant &a, const Variant &b)
{
    if (a.isEmptyOrNull() || b.isEmptyOrNull())
        return a.isEmptyOrNull() == b.isEmptyOrNull();
    return Variant::compare(a, b, Qt::CaseSensitive) == 0;
}

}  // namespace

void TBaseListFrame::SetPollInterval(int ms)
{
    FPollInterval = qMax(0, ms);
    if (!FPollTimer) {
        FPollTimer = new QTimer(this);
        FPollTimer->setObjectName(QStringLiteral("PollTimer"));
        connect(FPollTimer, &QTimer::timeout, this, [this] { PollChanges(); });
    }
    if (FPollInterval > 0)
        FPollTimer->start(FPollInterval);
    else
        FPollTimer->stop();
}

void TBaseListFrame::PollChanges()
{
    // Nothing is merged under a dialog of the list (the entry dialog, a
    // message, the import): it would change what the dialog was opened on.
    if (!FOnPollChanges || FPolling || LoadRunning() || !isVisible() || TBaseDialogForm::ModalDepth() > 0 ||
        QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    FPolling = true;
    struct Done {
        bool &f;
        ~Done() { f = false; }
    } done{FPolling};
    QList<TRecordChange> changes;
    try {
        if (!FOnPollChanges(changes) || changes.isEmpty())
            return;
        const TMergeResult r = MergeChanges(changes);
        if (!r.empty())
            ShowChangeNote(r);
    } catch (const std::exception &) {
        // A poll that fails is tried again at the next tick; it is never in
        // the user's way.
    }
}

TBaseListFrame::TMergeResult TBaseListFrame::MergeChanges(const QList<TRecordChange> &Changes)
{
    TMergeResult result;
    if (!FinishLoad())
        return result;
    TADODataSet *ds = dsData->DataSet();
    if (!ds || !ds->Active() || FSelection.lookFields().isEmpty())
        return result;
    const RecordsetPtr rs = ds->Recordset();
    if (!rs || rs->readOnly())
        return result;
    QList<int> keys;
    for (const QString &name : FSelection.lookFields()) {
        const int f = rs->fieldIndex(name);
        if (f < 0)
            return result;
        keys << f;
    }

    // Every record located first, while the locate index is valid.
    std::vector<qint64> found;
    found.reserve(size_t(Changes.size()));
    for (const TRecordChange &c : Changes) {
        const QList<Variant> values = keyValues(c.NodeID, int(keys.size()));
        const int pos = values.isEmpty() ? 0 : rs->find(keys, values);
        found.push_back(pos > 0 ? rs->bookmarkAt(pos) : -1);
    }

    if (FMarkedIn.lock() != rs) {
        FMarked.clear();  // marks of a recordset since replaced by a reload
        FMarkedIn = rs;
    }
    const qint64 current = ds->GetBookmark();
    qint64 top = -1;
    if (const int row = DBGridEh1->rowAt(0); row >= 0 && row < rs->recordCount())
        top = rs->bookmarkAt(row + 1);

    ds->DisableControls();
    std::vector<qint64> moved;  // rows added or changed: they take their place by filter and sort
    {
        struct Resume {
            TADODataSet *ds;
            ~Resume() { ds->EnableControls(); }
        } resume{ds};
        const RecordsetPtr edit = rs->clone(Recordset::LockType::Optimistic);
        std::vector<qint64> gone;
        for (int i = 0; i < int(Changes.size()); ++i) {
            const TRecordChange &c = Changes.at(i);
            const qint64 bm = found[size_t(i)];
            if (c.Deleted) {
                if (bm >= 0)
                    gone.push_back(bm);
                continue;
            }
            if (bm >= 0) {
                if (!edit->setBookmark(bm))
                    continue;
                bool changed = false;
                for (const auto &[name, value] : c.Values) {
                    const int f = edit->fieldIndex(name);
                    if (f < 0 || keys.contains(f) || sameValue(edit->value(f), value))
                        continue;
                    edit->setValue(f, value);
                    changed = true;
                }
                if (changed) {
                    ++result.Changed;
                    FMarked.insert(bm);
                    moved.push_back(bm);
                }
                continue;
            }
            QList<Variant> row;
            for (int f = 0; f < edit->fieldCount(); ++f)
                row << Variant::null();
            const QList<Variant> keyVals = keyValues(c.NodeID, int(keys.size()));
            for (int k = 0; k < int(keys.size()) && k < int(keyVals.size()); ++k)
                row[keys[k]] = keyVals[k];
            for (const auto &[name, value] : c.Values) {
                const int f = edit->fieldIndex(name);
                if (f >= 0 && !keys.contains(f))
                    row[f] = value;
            }
            const qint64 added = edit->appendRow(row);
            FMarked.insert(added);
            moved.push_back(added);
            ++result.Added;
        }
        if (!gone.empty())
            result.Deleted = ds->DeleteBookmarks(gone);
        if (!moved.empty())
            rs->placeRows(moved);
        if (result.empty())
            return result;  // nothing to show: no reset, no repaint
        // The current record stays current; one that is gone leaves the
        // cursor on the one after it, where DeleteBookmarks put it.
        if (current >= 0)
            ds->GotoBookmark(current);
        const qint64 stay = ds->GetBookmark();
        int topRecNo = 0;
        if (top >= 0 && ds->GotoBookmark(top))
            topRecNo = ds->RecNo();
        if (stay >= 0)
            ds->GotoBookmark(stay);
        ds->RecordsChanged();
        // The grid is reset once, when the controls resume below; the
        // scroll position is put back after it.
        QTimer::singleShot(0, this, [this, topRecNo] {
            if (topRecNo > 0)
                DBGridEh1->verticalScrollBar()->setValue(topRecNo - 1);
        });
    }
    if (result.Deleted > 0 && SelectList()) {
        // The walk moves the cursor; the current record stays the user's.
        const qint64 here = ds->GetBookmark();
        ds->DisableControls();
        RevalidateSelection();
        if (here >= 0)
            ds->GotoBookmark(here);
        ds->EnableControls();
    }
    if (!FMarkTimer) {
        FMarkTimer = new QTimer(this);
        FMarkTimer->setSingleShot(true);
        connect(FMarkTimer, &QTimer::timeout, this, [this] {
            FMarked.clear();
            DBGridEh1->viewport()->update();
        });
    }
    if (!FMarked.isEmpty())
        FMarkTimer->start(kMarkMs);
    return result;
}

bool TBaseListFrame::RecordMarked(int recNo) const
{
    if (FMarked.isEmpty() || recNo <= 0)
        return false;
    TADODataSet *ds = dsData->DataSet();
    if (!ds || !ds->Active() || !ds->Recordset() || recNo > ds->RecordCount() || FMarkedIn.lock() != ds->Recordset())
        return false;
    return FMarked.contains(ds->Recordset()->bookmarkAt(recNo));
}

void TBaseListFrame::ShowChangeNote(const TMergeResult &r)
{
    QStringList parts;
    if (r.Added)
        parts << QStringLiteral("新增%1条").arg(r.Added);
    if (r.Changed)
        parts << QStringLiteral("修改%1条").arg(r.Changed);
    if (r.Deleted)
        parts << QStringLiteral("删除%1条").arg(r.Deleted);
    FChangeNote = QStringLiteral("其他用户") + parts.join(QStringLiteral("、")) + FRecordNoun;
    if (QStatusBar *bar = window()->findChild<QStatusBar *>()) {
        bar->showMessage(FChangeNote, 10000);
    } else {
        QStatusTipEvent tip(FChangeNote);
        QCoreApplication::sendEvent(this, &tip);
    }
}

}  // namespace kt
