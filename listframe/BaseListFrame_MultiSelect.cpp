// The list frame's multi-selection as the user works it: the check-box
// column, clicks, Ctrl+clicks and Shift+click ranges, the click on the
// "选择" title. What is selected, and how records are named, is the
// frame's FrameSelection.

#include "listframe/Base_ListFrame.h"
#include "listframe/BaseListFrameParts.h"

#include "libraries/ktLib/Ktobjutils.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

namespace kt {

using namespace listframe_parts;

// ---------------------------------------------------------------------------
// Multi-selection

// The grid handlers the frame installs while multi-selection is on; their
// type lets the frame recognise its own handlers when it takes them away.
struct TBaseListFrame::GridHook {
    // One type serves both grid events: the overload taking a column answers OnTitleClick, the one
    // with five arguments OnMouseDown. SetMultiSelect compares this pointer before it removes a
    // handler.
    TBaseListFrame *frame;
    void operator()(TColumnEh *column) const { frame->Guarded([&] { frame->GridTitleClick(column); }); }
    void operator()(QObject *sender, Qt::MouseButton button, Qt::KeyboardModifiers keys, int x, int y) const
    {
        frame->Guarded([&] { frame->GridMouseDown(sender, button, keys, x, y); });
    }
};

void TBaseListFrame::SetMultiSelect(bool on)
{
    if (on == GetMultiSelect())
        return;
    // The state lives in FSelection and is switched first, because the cell and mouse handlers
    // installed below do nothing while GetMultiSelect is false.
    FSelection.setOn(on);
    TDBGridEh *grid = DBGridEh1;
    if (on) {
        TColumnEh *col = FindColumn(kSelect, true);
        const TColumnEh *serial = FindColumn(kSerialNO, false);
        // The check boxes go right behind the serial-number column: with that at index 0 they get
        // 1, without it 0.
        const int position = serial ? serial->Index() + 1 : 0;
        ApplyColumnSpec(col, QStringLiteral("Width=30;Title=选择;Checkbox=true;Index=") + QString::number(position));
        // The box is not read from a field; its state is worked out from the selection each time
        // the grid asks for the cell. That is why changes to the selection are followed by
        // Invalidate.
        col->SetOnGetCellParams([this](QObject *s, bool editMode, TColCellParamsEh *params) {
            SelectColumnGetCellParams(s, editMode, params);
        });
        grid->OnTitleClick = GridHook{this};
        grid->OnMouseDown = GridHook{this};
        if (grid->FrozenCols() >= 0)
            grid->SetFrozenCols(grid->FrozenCols() + 1);
        const Variant current = CurrentNodeID();
        if (!current.isEmptyOrNull())
            FSelection.selectOnly(current);
        grid->Invalidate();
    } else {
        // Only this frame's own hook is taken away; a handler that someone else has set since then
        // stays.
        if (const GridHook *h = grid->OnTitleClick.target<GridHook>(); h && h->frame == this)
            grid->OnTitleClick = nullptr;
        if (const GridHook *h = grid->OnMouseDown.target<GridHook>(); h && h->frame == this)
            grid->OnMouseDown = nullptr;
        if (TColumnEh *col = FindColumn(kSelect, false))
            grid->Columns()->Delete(col->Index());
        if (grid->FrozenCols() > 0)
            grid->SetFrozenCols(grid->FrozenCols() - 1);
    }
}

bool TBaseListFrame::CanSelect(const Variant &NodeID)
{
    // Without a handler each record may be selected, and a handler that leaves the flag untouched
    // allows the record too.
    bool can = true;
    if (FOnCanSelect) {
        const TCanSelectEvent ask = FOnCanSelect;  // the handler may reassign the event
        ask(NodeID, can);
    }
    return can;
}

void TBaseListFrame::SelectColumnGetCellParams(QObject *, bool, TColCellParamsEh *Params)
{
    if (!Params || !GetMultiSelect())
        return;
    // A positive Row is a record number counted from 1; otherwise the current record is meant. A
    // record without a key shows an empty box.
    const Variant id = Params->Row > 0 ? NodeIDAtRecNo(Params->Row) : CurrentNodeID();
    Params->CheckboxState = !id.isEmptyOrNull() && FSelection.contains(id) ? Qt::Checked : Qt::Unchecked;
}

void TBaseListFrame::GridMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                                   int Y)
{
    auto *grid = qobject_cast<TDBGridEh *>(Sender);
    if (!grid)
        grid = DBGridEh1;
    TADODataSet *ds = dsData->DataSet();
    if (!ds || !ds->Active() || ds->IsEmpty() || !GetMultiSelect())
        return;
    const TGridCoord cell = grid->MouseCoord(X, Y);
    TColumnEh *column = cell.X >= 0 ? grid->ColumnAtGridCol(cell.X) : nullptr;
    // Clicks beside the columns and on the title rows end here; the title has its own handler,
    // GridTitleClick.
    if (!column || cell.Y < grid->TitleOffset())
        return;
    // Both the record number and the key further down come from the data set's current record, so
    // this handler relies on the grid having moved to the clicked row already.
    const int recNo = ds->RecNo();
    const bool onCheckBox = column->FieldName() == kSelect;
    // Masking drops other modifiers such as the keypad flag, so the comparison below means Ctrl
    // alone. Ctrl+Shift falls through to the range branch.
    const Qt::KeyboardModifiers held = Shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);

    // In the check-box column any button toggles the record, whatever keys are held, and the
    // anchor stays where it was. A Ctrl+click elsewhere also makes the record the new anchor.
    if (onCheckBox || (Button == Qt::LeftButton && held == Qt::ControlModifier)) {
        if (!onCheckBox)
            FSelection.setAnchor(recNo);
        const Variant id = CurrentNodeID();
        if (id.isEmptyOrNull() || !CanSelect(id))
            return;
        FSelection.toggle(id);
        grid->Invalidate();
    } else if (Button == Qt::LeftButton && (Shift & Qt::ShiftModifier)) {
        // The range replaces the old selection and may run upwards: anchor 7 and a click on record
        // 3 select from 3 to 7. Without an anchor the click only sets one.
        const int anchor = FSelection.anchor();
        if (anchor < 0) {
            FSelection.setAnchor(recNo);
            return;
        }
        FSelection.clear();
        SelectRecordRange(qMin(anchor, recNo), qMax(anchor, recNo), ds->Recordset() != nullptr);
        grid->Invalidate();
    } else if (Button == Qt::LeftButton) {
        FSelection.setAnchor(recNo);
        const Variant id = CurrentNodeID();
        if (id.isEmptyOrNull() || !CanSelect(id))
            return;
        // With FMultiSelectEx a plain click adds or removes the record like a Ctrl+click;
        // otherwise it leaves this record as the only one selected.
        if (FMultiSelectEx)
            FSelection.toggle(id);
        else
            FSelection.selectOnly(id);
        grid->Invalidate();
    } else {
        FSelection.setAnchor(-1);
    }
}

void TBaseListFrame::GridTitleClick(TColumnEh *Column)
{
    if (!Column || Column->FieldName() != kSelect || !GetMultiSelect())
        return;
    FSelection.setAnchor(-1);
    // Any selection at all is cleared first: with 3 of 10 records selected, one click empties the
    // selection and a second selects all that CanSelect allows.
    if (FSelection.count() > 0) {
        FSelection.clear();
    } else {
        TADODataSet *ds = dsData->DataSet();
        SelectAllRecords(ds && ds->Recordset() != nullptr);
    }
    DBGridEh1->Invalidate();
}

// Without an OnCanSelect handler no veto is handed on, so that a bulk
// selection reads the keys without making a NodeID per record.
void TBaseListFrame::SelectRecordRange(int lo, int hi, bool byRecordset)
{
    FrameSelection::Allowed veto;
    // The handler is looked at once, before the range is walked; if there is one, each candidate
    // goes through CanSelect.
    if (FOnCanSelect)
        veto = [this](const Variant &id) { return CanSelect(id); };
    FSelection.selectRange(dsData->DataSet(), lo, hi, byRecordset, veto);
}

void TBaseListFrame::SelectAllRecords(bool byRecordset)
{
    FrameSelection::Allowed veto;
    if (FOnCanSelect)
        veto = [this](const Variant &id) { return CanSelect(id); };
    FSelection.selectAll(dsData->DataSet(), byRecordset, veto);
}

}  // namespace kt
