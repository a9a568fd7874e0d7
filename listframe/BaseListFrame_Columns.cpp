// The list frame's columns: finding and creating them, the column spec
// texts, title-click sorting, the "显示" column submenu and the
// serial-number column.

#include "listframe/Base_ListFrame.h"
#include "listframe/BaseListFrameParts.h"

#include "libraries/ktLib/Ktstrutils.h"
#include "listframe/DelimitedText.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

namespace kt {

using namespace listframe_parts;

// ---------------------------------------------------------------------------
// Columns

TColumnEh *TBaseListFrame::FindColumn(const QString &FieldName, bool Create)
{
    // The scan compares with sameField and returns the first column bound to the field, so asking
    // again for a column created earlier finds that one instead of adding a second.
    TDBGridColumnsEh *cols = DBGridEh1->Columns();
    for (int i = 0; i < cols->Count(); ++i) {
        if (sameField(cols->Items(i)->FieldName(), FieldName))
            return cols->Items(i);
    }
    if (!Create)
        return nullptr;
    // A new column gets only its field and a centred title here; width, caption and position are
    // the caller's business, as SetbShowSerialNO and SetMultiSelect show with the spec they apply
    // next.
    TColumnEh *col = cols->Add();
    col->SetFieldName(FieldName);
    col->Title()->SetAlignment(Qt::AlignHCenter);
    return col;
}

void TBaseListFrame::ApplyColumnSpec(TColumnEh *Column, const QString &Spec)
{
    if (!Column || Spec.isEmpty())
        return;
    // One separator serves the whole spec: a single semicolon anywhere makes commas plain text, so
    // a title may hold commas as long as the items are parted by semicolons. The upper-casing lets
    // keys be written in any case.
    const QChar sep = Spec.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(',');
    const QStringList items = splitDelimitedText(upperAscii(Spec), sep);
    for (const QString &item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = item.left(eq);
        const QString value = trimBlanks(QStringView(item).mid(eq + 1));
        // An item with nothing after the equals sign leaves the property as it was; "Title=" does
        // not blank the caption.
        if (value.isEmpty())
            continue;
        int n = 0;
        bool b = false;
        if (key == QLatin1String("WIDTH")) {
            if (readInteger(value, &n))
                Column->SetWidth(n);
        } else if (key == QLatin1String("TITLE")) {
            Column->Title()->SetCaption(value);
        } else if (key == QLatin1String("ALIGNMENT") || key == QLatin1String("ALIGN")) {
            // The word is searched for inside the value, so "taRightJustify" sets right alignment
            // just as "right" does. A value with none of the three words changes nothing.
            if (value.contains(QLatin1String("LEFT")))
                Column->SetAlignment(Qt::AlignLeft);
            else if (value.contains(QLatin1String("RIGHT")))
                Column->SetAlignment(Qt::AlignRight);
            else if (value.contains(QLatin1String("CENTER")))
                Column->SetAlignment(Qt::AlignHCenter);
        } else if (key == QLatin1String("WORDWRAP")) {
            if (readBoolean(value, &b))
                Column->SetWordWrap(b);
        } else if (key == QLatin1String("CHECKBOX") || key == QLatin1String("CHECKBOXS")) {
            if (readBoolean(value, &b))
                Column->SetCheckboxes(b);
        } else if (key == QLatin1String("AUTOWIDTH")) {
            if (readBoolean(value, &b))
                Column->SetAutoFitColWidth(b);
        } else if (key == QLatin1String("INDEX")) {
            // An unreadable number becomes -1, which the range test below turns down. With 5
            // columns the indices 0 to 4 are accepted, and a column that belongs to no collection
            // is not moved.
            if (!readInteger(value, &n))
                n = -1;
            if (Column->Collection() && n >= 0 && n < Column->Collection()->Count())
                Column->SetIndex(n);
        }
    }
}

void TBaseListFrame::SetColumnValueList(TColumnEh *Column, const QString &Keys, const QString &Texts)
{
    if (!Column)
        return;
    // Entry i of the keys belongs to entry i of the texts, so both must be given in the same
    // order. Each call replaces both lists, and a column with keys is then filtered by its display
    // texts in acFindExecute.
    Column->KeyList().Assign(splitDelimitedText(Keys, QLatin1Char(',')));
    Column->PickList().Assign(splitDelimitedText(Texts, QLatin1Char(',')));
}

// ---------------------------------------------------------------------------
// Sorting

void TBaseListFrame::SetSortEnabled(bool on)
{
    if (on == FSortEnabled)
        return;
    FSortEnabled = on;
    if (on) {
        DBGridEh1->SetTitleButtons(true);
        DBGridEh1->OnTitleBtnClick = [this](QObject *s, int col, TColumnEh *c) {
            Guarded([&] { GridTitleBtnClick(s, col, c); });
        };
    } else {
        DBGridEh1->SetTitleButtons(false);
        DBGridEh1->OnTitleBtnClick = nullptr;
    }
}

void TBaseListFrame::GridTitleBtnClick(QObject *, int, TColumnEh *Column)
{
    MouseCapture capture(this);
    // FinishLoad comes last, so a click on a title without a field does not force the rest of a
    // growing load to be read. If that load fails, nothing is sorted.
    if (!Column || !Column->Field() || !FinishLoad())
        return;
    // The key is taken before the sort, because record numbers mean something else afterwards;
    // Locate then returns to the same record at its new place.
    const Variant id = CurrentNodeID();
    SortGridByField(Column->Grid() ? Column->Grid() : DBGridEh1, Column->FieldName());
    if (!id.isEmptyOrNull()) {
        if (TADODataSet *ds = dsData->DataSet())
            ds->Locate(FSelection.lookField(), id, LocateOptions{true, false});
    }
}

void TBaseListFrame::SortGridByField(TDBGridEh *Grid, const QString &FieldName)
{
    if (FieldName.isEmpty() || !Grid || !FinishLoad())
        return;
    TADODataSet *ds = Grid->DataSet();
    if (!ds || !ds->Active())
        return;
    // The direction comes from the marks already on the titles. No mark gives ASC; a mark on the
    // same field is reversed, so up becomes DESC; a mark on another field hands its direction on,
    // so sorting B while A is marked down gives B DESC.
    TDBGridColumnsEh *cols = Grid->Columns();
    QString direction = QStringLiteral(" ASC");
    for (int i = 0; i < cols->Count(); ++i) {
        TColumnEh *c = cols->Items(i);
        TSortMarkerEh marker = c->Title()->SortMarker();
        if (marker == smNoneEh)
            continue;
        if (sameField(c->FieldName(), FieldName))
            marker = marker == smUpEh ? smDownEh : smUpEh;
        direction = marker == smUpEh ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    }
    ds->SetSort(FieldName + direction);
    const bool descending = direction == QLatin1String(" DESC");
    // Marks are written only after the sort order is set, and all other columns lose theirs, so
    // that the next call finds a single mark to read its direction from.
    for (int i = 0; i < cols->Count(); ++i) {
        TColumnEh *c = cols->Items(i);
        c->Title()->SetSortMarker(sameField(c->FieldName(), FieldName) ? (descending ? smDownEh : smUpEh) : smNoneEh);
    }
    ScheduleViewSave();
}

// ---------------------------------------------------------------------------
// The column submenu

void TBaseListFrame::SetColVisibility(bool on)
{
    if (on == FColVisibility)
        return;
    FColVisibility = on;
    TPopupMenu *menu = DBGridEh1->PopupMenu();
    if (!menu)
        return;
    if (on) {
        // The hook is recognised by its type and frame. Saving the frame's own hook into
        // FOldOnPopup would lose the handler that was there before and leave nothing to put back
        // when the option is switched off.
        const PopupHook *h = menu->OnPopup().target<PopupHook>();
        if (!h || h->frame != this) {
            FOldOnPopup = menu->OnPopup();
            menu->SetOnPopup(PopupHook{this});
        }
    } else {
        menu->SetOnPopup(FOldOnPopup);
        TMenuItem *root = menu->Items();
        if (TMenuItem *show = root->Find(kShowCaption)) {
            // The submenu is hidden rather than deleted, together with a separator directly above
            // it; GridPopupMenuPopup finds both again and shows them.
            show->SetVisible(false);
            const int i = root->IndexOf(show);
            if (i > 0 && root->Items(i - 1)->Caption() == QLatin1String("-"))
                root->Items(i - 1)->SetVisible(false);
        }
    }
}

TMenuItem *TBaseListFrame::FindMenuItem(TPopupMenu *Menu, const QString &Path, bool Create, TNotifyEvent OnClick)
{
    const QString path = Path.trimmed();
    if (!Menu || path.isEmpty())
        return nullptr;
    TMenuItem *level = Menu->Items();
    TMenuItem *found = nullptr;
    // Each part of the path is looked up below the item found for the part before: "A|B" finds A
    // at the top level, then B under A. With Create, missing levels are added on the way down;
    // without it the first gap ends the search.
    for (const QString &caption : StrToArray(path, QStringLiteral("|"))) {
        found = level->Find(caption);
        if (!found) {
            if (!Create)
                return nullptr;
            found = new TMenuItem(Menu);
            found->SetCaption(caption);
            level->Add(found);
        }
        level = found;
    }
    // Only the last item of the path gets the handler, and it gets it on each call, even if the
    // item existed before. Passing nullptr therefore clears a handler.
    if (found)
        found->SetOnClick(std::move(OnClick));
    return found;
}

void TBaseListFrame::GridPopupMenuPopup(QObject *Sender)
{
    if (FOldOnPopup) {
        // The copy keeps the function alive while it runs, should the handler change FOldOnPopup.
        // It is called even when the column submenu is off.
        const TNotifyEvent old = FOldOnPopup;
        old(Sender);
    }
    if (!FColVisibility)
        return;
    TPopupMenu *menu = DBGridEh1->PopupMenu();
    if (!menu)
        return;
    TMenuItem *show = FindMenuItem(menu, kShowCaption, true, nullptr);
    show->SetVisible(true);
    TMenuItem *root = menu->Items();
    const int at = root->IndexOf(show);
    // A separator is needed only when something stands above the submenu. Inserting at its index
    // pushes the submenu down: with it at 3, the line takes 3 and the submenu moves to 4.
    if (at > 0) {
        TMenuItem *before = root->Items(at - 1);
        if (before->Caption() == QLatin1String("-")) {
            before->SetVisible(true);
        } else {
            auto *sep = new TMenuItem(menu);
            sep->SetCaption(QStringLiteral("-"));
            root->Insert(at, sep);
        }
    }
    TDBGridColumnsEh *cols = DBGridEh1->Columns();
    for (int i = 0; i < cols->Count(); ++i) {
        TColumnEh *c = cols->Items(i);
        TMenuItem *item = FindMenuItem(menu, kShowCaption + QLatin1Char('|') + c->Title()->Caption(), true,
                                       [this](QObject *s) { Guarded([&] { ColumnMenuItemClick(s); }); });
        // The tag carries the column's index to ColumnMenuItemClick. Columns can be moved, added
        // or deleted between popups, so tag and check mark are renewed each time the menu opens.
        item->SetTag(i);
        item->SetChecked(c->Visible());
    }
}

void TBaseListFrame::ColumnMenuItemClick(QObject *Sender)
{
    MouseCapture capture(this);
    auto *item = qobject_cast<TMenuItem *>(Sender);
    if (!item || item->Tag() < 0)
        return;
    TPopupMenu *menu = item->GetParentMenu();
    // The grid is the one the menu was opened over, and the tag is checked against that grid's
    // columns before it is used as an index.
    auto *grid = menu ? qobject_cast<TDBGridEh *>(menu->PopupComponent()) : nullptr;
    if (!grid || item->Tag() >= grid->Columns()->Count())
        return;
    TDBGridColumnsEh *cols = grid->Columns();
    const int tag = item->Tag();
    // A checked item means the column is about to be hidden, which needs some other visible
    // column. Showing a column needs no such test.
    if (item->Checked()) {
        bool otherVisible = false;
        for (int i = 0; i < cols->Count() && !otherVisible; ++i)
            otherVisible = i != tag && cols->Items(i)->Visible();
        if (!otherVisible)
            return;  // the last visible column stays
    }
    cols->Items(tag)->SetVisible(!item->Checked());
}

// ---------------------------------------------------------------------------
// The serial-number column

void TBaseListFrame::SetbShowSerialNO(bool on)
{
    if (on == FbShowSerialNO)
        return;
    FbShowSerialNO = on;
    // Without an anchor the next Shift+click sets a new one instead of selecting a range.
    FSelection.setAnchor(-1);
    if (on) {
        TColumnEh *col = FindColumn(kSerialNO, true);
        ApplyColumnSpec(col, QStringLiteral("Width=30;Title=序号;Index=0"));
        // Equal minimum and maximum pin the width at 30.
        col->SetMinWidth(30);
        col->SetMaxWidth(30);
        // The new column stands in front, so the frozen count grows by one to keep the same
        // columns frozen: 2 becomes 3. A negative count is left alone.
        if (DBGridEh1->FrozenCols() >= 0)
            DBGridEh1->SetFrozenCols(DBGridEh1->FrozenCols() + 1);
        if (DBGridEh1->Options() & dgIndicator)
            DBGridEh1->SetOptions(DBGridEh1->Options() & ~TDBGridOptions(dgIndicator));
        col->SetAlignment(Qt::AlignHCenter);
        DBGridEh1->SetTitleButtons(false);
        DBGridEh1->OnTitleBtnClick = nullptr;
    } else {
        // Create is false here, so that switching off does not add the column just to delete it.
        if (TColumnEh *col = FindColumn(kSerialNO, false))
            DBGridEh1->Columns()->Delete(DBGridEh1->Columns()->IndexOf(col));
        if (DBGridEh1->FrozenCols() > 0)
            DBGridEh1->SetFrozenCols(DBGridEh1->FrozenCols() - 1);
    }
}

}  // namespace kt
