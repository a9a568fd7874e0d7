#pragma once
// The columns of TDBGridEh: TDBGridColumnsEh (the collection, in display
// order), TColumnEh (one column: field, width and its limits, alignment,
// check boxes, value lists, the cell-parameters event) and TColumnTitleEh
// (its caption, alignment, sort marker and title button).
//
// - A column reads its cells by record number through the grid's data
//   set, without moving the cursor; the recordset's field index is cached
//   per column and looked up again after SetFieldName or a model reset.
// - Value lists: the position of a KeyList text is kept in a hash, built
//   again after KeyList changes, so a cell's text costs O(1).
// - Every change of a column reaches the collection (columnChanged), which
//   becomes customised and tells the grid (columnsChanged); while it
//   rebuilds its default columns from the fields it says nothing until
//   the end.
//
// Not supported: lookup columns, column footers, column groups, images.

#include "ktplatform_export.h"
#include "platform/core/TStrings.h"
#include "platform/grid/GridCanvas.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace kt {

class TField;
class TDBGridEh;
class TColumnEh;
class TDBGridColumnsEh;

// Title sort markers.
enum TSortMarkerEh : int { smNoneEh = 0, smDownEh = 1, smUpEh = 2 };

// The parameters of one cell as a column computes them for display.
struct KTPLATFORM_EXPORT TColCellParamsEh {
    QString Text;                                  // the text shown
    Qt::CheckState CheckboxState = Qt::Unchecked;  // for check-box columns
    QFont Font;
    QColor FontColor = Qt::black;
    QColor Background = Qt::white;
    Qt::Alignment Alignment = Qt::AlignLeft;       // horizontal
    bool ReadOnly = true;
    int Col = -1;                                  // the column's index in Columns()
    int Row = -1;                                  // the record number (1-based), -1 for none
    TGridDrawState State = 0;
};

using TGetColCellParamsEventEh = std::function<void(QObject *Sender, bool EditMode, TColCellParamsEh *Params)>;

// The title of a column.
class KTPLATFORM_EXPORT TColumnTitleEh {
public:
    explicit TColumnTitleEh(TColumnEh *column) : m_column(column) {}

    // The caption shown; the field name while none was set.
    QString Caption() const;
    void SetCaption(const QString &caption);
    bool CaptionAssigned() const { return m_captionSet; }
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment alignment);
    TSortMarkerEh SortMarker() const { return m_sortMarker; }
    void SetSortMarker(TSortMarkerEh marker);
    // The title acts as a button (OnTitleBtnClick) when this or the grid's
    // TitleButtons is on.
    bool TitleButton() const { return m_titleButton; }
    void SetTitleButton(bool on);
    TColumnEh *Column() const { return m_column; }

private:
    TColumnEh *m_column;
    QString m_caption;
    bool m_captionSet = false;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    TSortMarkerEh m_sortMarker = smNoneEh;
    bool m_titleButton = false;
};

class KTPLATFORM_EXPORT TColumnEh : public QObject {
    Q_OBJECT
public:
    // Columns are made by TDBGridColumnsEh::Add; a column made here joins
    // the collection at its end in the same way. Deleting one removes it
    // from its collection.
    explicit TColumnEh(TDBGridColumnsEh *collection);
    ~TColumnEh() override;

    TDBGridColumnsEh *Collection() const { return m_collection; }
    TDBGridEh *Grid() const;

    QString FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &name);
    // The data set's field of that name, or null (no data set, closed, or
    // no such field).
    TField *Field() const;

    int Width() const { return m_width; }
    void SetWidth(int width);          // kept within MinWidth..MaxWidth
    int MinWidth() const { return m_minWidth; }
    void SetMinWidth(int width);       // 0: no limit
    int MaxWidth() const { return m_maxWidth; }
    void SetMaxWidth(int width);       // 0: no limit

    TColumnTitleEh *Title() { return &m_title; }
    const TColumnTitleEh *Title() const { return &m_title; }

    // Horizontal alignment of the cell text: Qt::AlignLeft, AlignRight or
    // AlignHCenter.
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment alignment);
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool on);
    // Cells show check boxes: checked for a true or non-zero value (or the
    // first key of KeyList when one is given), unchecked otherwise; a
    // handler in OnGetCellParams may decide instead.
    bool Checkboxes() const { return m_checkboxes; }
    void SetCheckboxes(bool on);
    bool AutoFitColWidth() const { return m_autoFit; }
    void SetAutoFitColWidth(bool on);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    int Index() const;
    void SetIndex(int index);          // moves the column, clamped
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on) { m_readOnly = on; }
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }

    // Value list: a cell shows PickList[i] where KeyList[i] is the field's
    // value as text; a value without an entry is shown as it is. Changing
    // either list repaints the grid.
    TStrings &KeyList() { return m_keyList; }
    TStrings &PickList() { return m_pickList; }
    const TStrings &KeyList() const { return m_keyList; }
    const TStrings &PickList() const { return m_pickList; }

    const TGetColCellParamsEventEh &OnGetCellParams() const { return m_onGetCellParams; }
    void SetOnGetCellParams(TGetColCellParamsEventEh handler);

    // The text the column shows for a record (1-based), without moving the
    // data set; DisplayText() for the current record (the painted one
    // while painting).
    QString DisplayText(int recNo) const;
    QString DisplayText() const;
    Qt::CheckState CheckboxState(int recNo) const;

    // Fills the parameters from the column's settings for the current
    // record (the painted one while painting): text, check state,
    // alignment, the grid's font.
    void FillColCellParams(TColCellParamsEh *params) const;
    // FillColCellParams, then OnGetCellParams.
    void GetColCellParams(bool EditMode, TColCellParamsEh *params);

    // ---- for the title, the collection and the grid ----
    // Tells the collection that the column's look (or, with layout, the
    // set of columns) changed; the title calls it for its own settings.
    void notifyChanged(bool layout);
    // The field is looked up again by name on the next read: the data
    // set's fields may have changed (the grid's model calls it on a reset).
    void resetFieldIndex() { m_fieldIndex = -2; }
    // A width the user gave by dragging the title's edge, already within
    // MinWidth..MaxWidth: kept without laying the grid out again and
    // without making the collection customised.
    void keepUserWidth(int width) { m_width = width; }

private:
    int recNoForDisplay() const;
    int fieldIndex() const;
    QString mapKey(const QString &key) const;

    TDBGridColumnsEh *m_collection;
    QString m_fieldName;
    int m_width = 64;
    int m_minWidth = 0;
    int m_maxWidth = 0;
    TColumnTitleEh m_title;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    bool m_wordWrap = false;
    bool m_checkboxes = false;
    bool m_autoFit = true;
    bool m_visible = true;
    bool m_readOnly = false;
    int m_tag = 0;
    TStrings m_keyList;
    TStrings m_pickList;
    mutable QHash<QString, int> m_keyIndex;  // KeyList text -> position
    mutable bool m_keyIndexValid = false;
    mutable int m_fieldIndex = -2;  // recordset field index; -2: not looked up yet
    TGetColCellParamsEventEh m_onGetCellParams;
};

class KTPLATFORM_EXPORT TDBGridColumnsEh : public QObject {
    Q_OBJECT
public:
    enum TDBGridColumnsState { csDefault, csCustomized };

    explicit TDBGridColumnsEh(TDBGridEh *grid);
    ~TDBGridColumnsEh() override;

    TDBGridEh *Grid() const { return m_grid; }
    int Count() const { return int(m_columns.size()); }
    TColumnEh *Items(int index) const { return m_columns.value(index); }
    TColumnEh *operator[](int index) const { return Items(index); }
    int IndexOf(const TColumnEh *column) const;
    // Appends a column (the collection becomes customised).
    TColumnEh *Add();
    void Delete(int index);
    void Clear();
    // The first column bound to the field name, ignoring case, or null.
    TColumnEh *FindColumnByName(const QString &fieldName) const;
    // Moves the column at from to the place to (clamped).
    void Move(int from, int to);

    TDBGridColumnsState State() const { return m_state; }
    // csDefault drops the columns and mirrors the data set's fields;
    // csCustomized keeps the columns as they are.
    void SetState(TDBGridColumnsState state);
    // In the default state: the columns again from the data set's fields.
    void RebuildColumns();

signals:
    // The set or order of columns changed (layout), or a column's look.
    void columnsChanged(bool layout);

public:
    // ---- for the columns ----
    // A column being made joins the collection at its end (once); the
    // collection becomes customised unless it is rebuilding its defaults.
    void columnCreated(TColumnEh *column);
    // A column being deleted leaves the list (nothing when it is no longer
    // in it, as while the collection clears or rebuilds itself).
    void columnDeleted(TColumnEh *column);
    // A column's settings changed: the collection becomes customised and
    // tells the grid, unless it is rebuilding its defaults.
    void columnChanged(TColumnEh *column, bool layout);

private:

    TDBGridEh *m_grid;
    QList<TColumnEh *> m_columns;
    TDBGridColumnsState m_state = csDefault;
    bool m_rebuilding = false;
};

}  // namespace kt
