/*
 * Keeps the grid's column settings, turns a record's field values into the text or check state a
 * cell shows, and maintains the ordered list of columns. A setter stores its value and passes
 * through notifyChanged to columnChanged, which marks the collection customised and emits
 * columnsChanged. Columns join the list from their constructor and leave it from their destructor,
 * so plain new and delete keep it correct. Reads go from the grid to its data set by record number
 * and a cached field index, then through the value lists. The m_rebuilding flag silences all
 * notifications while default columns are made.
 */
#include "platform/grid/DBGridEhColumns.h"

#include "platform/data/TADODataSet.h"
#include "platform/grid/DBGridEh.h"

#include <QFontMetrics>
#include <QPalette>

namespace kt {

// ---- TColumnTitleEh ----

QString TColumnTitleEh::Caption() const
{
    // The flag decides, not the text: a caption deliberately set to empty stays empty instead of
    // falling back to the field name.
    return m_captionSet ? m_caption : m_column->FieldName();
}

void TColumnTitleEh::SetCaption(const QString &caption)
{
    m_caption = caption;
    m_captionSet = true;
    m_column->notifyChanged(false);
}

void TColumnTitleEh::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = horizontalPart(alignment);
    m_column->notifyChanged(false);
}

void TColumnTitleEh::SetSortMarker(TSortMarkerEh marker)
{
    // Setting the marker it already has must not turn a default collection into a customised one.
    if (marker == m_sortMarker)
        return;
    m_sortMarker = marker;
    m_column->notifyChanged(false);
}

void TColumnTitleEh::SetTitleButton(bool on)
{
    m_titleButton = on;
    m_column->notifyChanged(false);
}

// ---- TColumnEh ----

TColumnEh::TColumnEh(TDBGridColumnsEh *collection) : QObject(collection), m_collection(collection), m_title(this)
{
    // A key change only marks the hash stale; mapKey rebuilds it on the next read, so adding many
    // keys costs one rebuild. PickList needs no such mark because the hash holds positions, not
    // texts.
    m_keyList.addObserver([this] {
        m_keyIndexValid = false;
        notifyChanged(false);
    });
    m_pickList.addObserver([this] { notifyChanged(false); });
    // Joining comes last because it emits columnsChanged, and listeners must find a fully built
    // column. Without a collection the column stands alone: Grid() is null and Index() is -1.
    if (m_collection)
        m_collection->columnCreated(this);
}

TColumnEh::~TColumnEh()
{
    // A column on its way out is in no collection any more when the grid
    // hears of it (the focus then goes to the nearest column).
    if (TDBGridColumnsEh *collection = m_collection) {
        m_collection = nullptr;
        collection->columnDeleted(this);
    }
}

TDBGridEh *TColumnEh::Grid() const
{
    return m_collection ? m_collection->Grid() : nullptr;
}

void TColumnEh::notifyChanged(bool layout)
{
    if (m_collection)
        m_collection->columnChanged(this, layout);
}

void TColumnEh::SetFieldName(const QString &name)
{
    m_fieldName = name;
    // Drops the index found for the old name before anyone is notified, so a listener that reads a
    // cell already gets the new field.
    m_fieldIndex = -2;
    notifyChanged(false);
}

TField *TColumnEh::Field() const
{
    TDBGridEh *grid = Grid();
    TADODataSet *ds = grid ? grid->DataSet() : nullptr;
    if (!ds || !ds->Active() || m_fieldName.isEmpty())
        return nullptr;
    return ds->FieldByName(m_fieldName);
}

int TColumnEh::fieldIndex() const
{
    if (m_fieldIndex == -2) {
        TDBGridEh *grid = Grid();
        TADODataSet *ds = grid ? grid->DataSet() : nullptr;
        if (!ds || !ds->Recordset())
            return -1;  // not cached: the data set may come later
        // A name that is not found is cached as -1 too, so it is not searched again for each cell;
        // SetFieldName or resetFieldIndex starts a new search.
        m_fieldIndex = m_fieldName.isEmpty() ? -1 : ds->Recordset()->fieldIndex(m_fieldName);
    }
    return m_fieldIndex;
}

void TColumnEh::SetWidth(int width)
{
    // The maximum is applied after the minimum and so wins if they conflict: with minimum 100 and
    // maximum 60, a request for 80 becomes 100, then 60.
    if (m_minWidth > 0)
        width = qMax(width, m_minWidth);
    if (m_maxWidth > 0)
        width = qMin(width, m_maxWidth);
    width = qMax(width, 0);
    if (width == m_width)
        return;
    m_width = width;
    notifyChanged(false);
}

void TColumnEh::SetMinWidth(int width)
{
    m_minWidth = qMax(0, width);
    // Written directly rather than through SetWidth, so that one notification covers both the
    // limit and the width.
    if (m_minWidth > 0 && m_width < m_minWidth)
        m_width = m_minWidth;
    notifyChanged(false);
}

void TColumnEh::SetMaxWidth(int width)
{
    m_maxWidth = qMax(0, width);
    if (m_maxWidth > 0 && m_width > m_maxWidth)
        m_width = m_maxWidth;
    notifyChanged(false);
}

void TColumnEh::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = horizontalPart(alignment);
    notifyChanged(false);
}

void TColumnEh::SetWordWrap(bool on)
{
    m_wordWrap = on;
    notifyChanged(false);
}

void TColumnEh::SetCheckboxes(bool on)
{
    m_checkboxes = on;
    notifyChanged(false);
}

void TColumnEh::SetAutoFitColWidth(bool on)
{
    m_autoFit = on;
    notifyChanged(false);
}

void TColumnEh::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    notifyChanged(false);
}

int TColumnEh::Index() const
{
    return m_collection ? m_collection->IndexOf(this) : -1;
}

void TColumnEh::SetIndex(int index)
{
    if (m_collection)
        m_collection->Move(Index(), index);
}

void TColumnEh::SetOnGetCellParams(TGetColCellParamsEventEh handler)
{
    m_onGetCellParams = std::move(handler);
    notifyChanged(false);
}

QString TColumnEh::mapKey(const QString &key) const
{
    if (!m_keyIndexValid) {
        m_keyIndex.clear();
        const QStringList &keys = m_keyList.lines();
        // Walking backwards lets earlier positions overwrite later ones: for keys 1, 2, 1 the text
        // "1" is stored as 2, then replaced by 0.
        for (int i = keys.size() - 1; i >= 0; --i)
            m_keyIndex.insert(keys.at(i), i);  // the first of equal keys wins
        m_keyIndexValid = true;
    }
    const auto it = m_keyIndex.constFind(key);
    // KeyList may be longer than PickList: with three keys and two texts, the third key is shown
    // as itself.
    if (it == m_keyIndex.constEnd() || it.value() >= m_pickList.Count())
        return key;
    return m_pickList.Get(it.value());
}

QString TColumnEh::DisplayText(int recNo) const
{
    TDBGridEh *grid = Grid();
    TADODataSet *ds = grid ? grid->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return {};
    const int fi = fieldIndex();
    if (fi < 0)
        return {};
    const QString text = ds->TextAt(recNo, fi);
    if (m_keyList.Count() > 0)
        return mapKey(text);
    return text;
}

int TColumnEh::recNoForDisplay() const
{
    TDBGridEh *grid = Grid();
    if (!grid)
        return -1;
    // Record numbers start at 1 and PaintingRecNo() is -1 outside a paint. While record 7 is
    // painted the answer is 7, even if record 3 is current.
    if (grid->PaintingRecNo() > 0)
        return grid->PaintingRecNo();
    TADODataSet *ds = grid->DataSet();
    return ds ? ds->RecNo() : -1;
}

QString TColumnEh::DisplayText() const
{
    return DisplayText(recNoForDisplay());
}

Qt::CheckState TColumnEh::CheckboxState(int recNo) const
{
    TDBGridEh *grid = Grid();
    TADODataSet *ds = grid ? grid->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return Qt::Unchecked;
    const int fi = fieldIndex();
    if (fi < 0)
        return Qt::Unchecked;
    const Variant v = ds->ValueAt(recNo, fi);
    if (m_keyList.Count() > 0) {
        // First key: checked; second: unchecked; anything else: grayed.
        const QString text = v.toString();
        // Key comparison is exact, including case. With keys Y and N, "Y" is checked, "N"
        // unchecked and "X" grayed, while a null that matches neither key is unchecked.
        if (text == m_keyList.Get(0))
            return Qt::Checked;
        if (m_keyList.Count() > 1 && text == m_keyList.Get(1))
            return Qt::Unchecked;
        return v.isEmptyOrNull() ? Qt::Unchecked : Qt::PartiallyChecked;
    }
    if (v.isEmptyOrNull())
        return Qt::Unchecked;
    // Text is checked for "true" in any case or for a non-zero number: "0.5" is checked, while "0"
    // and "abc" are not.
    if (v.isText()) {
        const QString t = v.toString().trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return Qt::Checked;
        bool ok = false;
        const double d = t.toDouble(&ok);
        return ok && d != 0 ? Qt::Checked : Qt::Unchecked;
    }
    return v.toBool() ? Qt::Checked : Qt::Unchecked;
}

// Without a record the text is empty, the box unchecked and Row -1. State is left as the caller
// set it, and so are the font and colours when there is no grid.
void TColumnEh::FillColCellParams(TColCellParamsEh *params) const
{
    if (!params)
        return;
    TDBGridEh *grid = Grid();
    const int recNo = recNoForDisplay();
    params->Text = recNo > 0 ? DisplayText(recNo) : QString();
    params->CheckboxState = (m_checkboxes && recNo > 0) ? CheckboxState(recNo) : Qt::Unchecked;
    params->Alignment = m_alignment;
    params->Col = Index();
    params->Row = recNo > 0 ? recNo : -1;
    params->ReadOnly = m_readOnly || (grid && grid->ReadOnly());
    // During a paint the canvas holds this cell's own font and colours, so a column handler starts
    // from them rather than from the grid's defaults.
    if (grid && grid->PaintingRecNo() > 0) {
        const TCanvas *canvas = grid->Canvas();
        params->Font = canvas->Font();
        params->FontColor = canvas->FontColor();
        params->Background = canvas->BrushColor();
    } else if (grid) {
        params->Font = grid->font();
        params->FontColor = grid->palette().color(QPalette::Text);
        params->Background = grid->Color();
    }
}

void TColumnEh::GetColCellParams(bool EditMode, TColCellParamsEh *params)
{
    FillColCellParams(params);
    if (m_onGetCellParams && params) {
        // Calls a copy, so a handler that replaces itself through SetOnGetCellParams does not
        // destroy the function still running.
        const TGetColCellParamsEventEh handler = m_onGetCellParams;
        handler(this, EditMode, params);
    }
}

// ---- TDBGridColumnsEh ----

TDBGridColumnsEh::TDBGridColumnsEh(TDBGridEh *grid) : QObject(grid), m_grid(grid) {}

// Columns are deleted here, not left to QObject's child cleanup, because their destructors call
// back into this collection and its list must still exist then.
TDBGridColumnsEh::~TDBGridColumnsEh()
{
    const QList<TColumnEh *> columns = m_columns;
    m_columns.clear();
    for (TColumnEh *c : columns)
        delete c;  // no longer in the list: columnDeleted finds nothing to do
}

int TDBGridColumnsEh::IndexOf(const TColumnEh *column) const
{
    return int(m_columns.indexOf(const_cast<TColumnEh *>(column)));
}

TColumnEh *TDBGridColumnsEh::Add()
{
    return new TColumnEh(this);  // joins through columnCreated
}

void TDBGridColumnsEh::columnCreated(TColumnEh *column)
{
    if (!column || IndexOf(column) >= 0)
        return;
    if (!m_rebuilding)
        m_state = csCustomized;
    m_columns.append(column);
    if (!m_rebuilding)
        emit columnsChanged(true);
}

void TDBGridColumnsEh::Delete(int index)
{
    // Items gives null for an index out of range, so such a call does nothing. The column's
    // destructor takes it off the list and notifies.
    if (TColumnEh *c = Items(index))
        delete c;
}

void TDBGridColumnsEh::Clear()
{
    if (m_columns.isEmpty())
        return;
    // Emptying the list before the deletes makes clearing ten columns raise one signal instead of
    // ten.
    const QList<TColumnEh *> columns = m_columns;
    m_columns.clear();
    for (TColumnEh *c : columns)
        delete c;  // no longer in the list: columnDeleted finds nothing to do
    if (!m_rebuilding) {
        m_state = csCustomized;
        emit columnsChanged(true);
    }
}

TColumnEh *TDBGridColumnsEh::FindColumnByName(const QString &fieldName) const
{
    for (TColumnEh *c : m_columns)
        if (c->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void TDBGridColumnsEh::Move(int from, int to)
{
    if (from < 0 || from >= Count())
        return;
    // The target is the final place after the move: with five columns, 99 becomes 4, the last.
    to = qBound(0, to, Count() - 1);
    if (from == to)
        return;
    m_columns.move(from, to);
    m_state = csCustomized;
    emit columnsChanged(true);
}

void TDBGridColumnsEh::SetState(TDBGridColumnsState state)
{
    if (state == m_state)
        return;
    // Stored before the rebuild, since RebuildColumns returns at once in any other state. Asking
    // for csDefault again does nothing; call RebuildColumns to refresh.
    m_state = state;
    if (state == csDefault)
        RebuildColumns();
}

void TDBGridColumnsEh::RebuildColumns()
{
    if (m_state != csDefault)
        return;
    // Without this flag the first Add would make the collection customised, and later rebuilds
    // would be refused.
    m_rebuilding = true;
    const QList<TColumnEh *> old = m_columns;
    m_columns.clear();
    for (TColumnEh *c : old)
        delete c;
    TADODataSet *ds = m_grid ? m_grid->DataSet() : nullptr;
    // With no open data set the collection ends up empty, and the signal below is still sent.
    if (ds && ds->Active()) {
        const QFontMetrics fm(m_grid->font());
        const QList<TFieldDef> &defs = ds->FieldDefs();
        const QList<TField *> &fields = ds->Fields();
        for (int i = 0; i < fields.size(); ++i) {
            if (!fields.at(i)->Visible() || (i < defs.size() && defs.at(i).hiddenCol()))
                continue;
            TColumnEh *c = Add();
            const QString name = fields.at(i)->FieldName();
            // Width is counted in digits, from 4 to 30: size 50 gives 30 and a two-letter name of
            // size 1 gives 4. If a digit is 7 pixels wide, those become 216 and 34.
            const int chars = qBound(4, qMax(fields.at(i)->Size(), int(name.size())), 30);
            // Rebuilding: the setters tell nobody until the end.
            c->SetFieldName(name);
            c->SetWidth(fm.horizontalAdvance(QLatin1Char('0')) * chars + 6);
        }
    }
    // Cleared before the signal, so a change a listener makes to a column counts as customising
    // again.
    m_rebuilding = false;
    emit columnsChanged(true);
}

void TDBGridColumnsEh::columnDeleted(TColumnEh *column)
{
    const int i = IndexOf(column);
    if (i < 0)
        return;
    // Removed before the signal, so listeners never meet the dying column in the list.
    m_columns.removeAt(i);
    if (!m_rebuilding) {
        m_state = csCustomized;
        emit columnsChanged(true);
    }
}

void TDBGridColumnsEh::columnChanged(TColumnEh *, bool layout)
{
    if (m_rebuilding)
        return;
    m_state = csCustomized;
    // The column setters here pass false, so hiding a column or changing its width arrives as a
    // change of look; adding, removing and moving columns emit true.
    emit columnsChanged(layout);
}

}  // namespace kt
