#pragma once
// TBaseListFrame: the reusable list of the module. A frame that shows one
// data set in a grid (DBGridEh1) and offers a fixed set of commands on it
// (new, view, edit, delete, review, withdraw, cancel review, refresh, find,
// close) as actions of ActionList1, items of PopupMenu1 and shortcuts.
//
// The frame owns no data and knows no business method. It asks its owner
// through events: OnRefresh supplies the data set; OnAddNode, OnOpenNode,
// OnEditNode, OnDelNode, OnVerifyNode, OnUndoNode and OnUnVerifyNode carry
// out a command on one record. A record is named by its NodeID: the value
// of its single key field, or an array (from 0) of the values of the key
// fields listed in LookField; Null names no record. After a command that
// reports a change the frame reloads and makes the record current again,
// found by locating its NodeID (O(1) amortised through the recordset's
// hash index), or falls back to the row position it had.
//
// A derived list sets LookField, the events and its columns (FindColumn,
// ApplyColumnSpec) in its constructor, binds its own data set to dsData and
// calls RefreshData (or lets its owner do so).
//
// Also here: row colours from the host's shared colour block, the frame's
// drawing of text, serial-number and check-box cells, Ctrl+C copying a
// cell, title-click sorting (SortEnabled), the "显示" column submenu
// (ColVisibility) and the serial-number column (bShowSerialNO).
//
// Failures: ReloadData and the public command handlers let errors (a key
// field the data set lacks, an exception of an event handler) go on to the
// caller as exceptions, after restoring the cursor and the display updates.
// When the same handlers run from an action, a menu item or a grid event,
// the frame shows the error text in a message box (the application's error
// message) instead of letting it cross the event loop.
//
// Multi-selection (MultiSelect): a check-box column "_Select" and a
// selection list of NodeIDs (TVariantList, hashed: membership is one probe)
// that changes by mouse (click, Ctrl+click, Shift+click ranges from an
// anchor, a click in the check-box column), by a click on the "选择" title
// (select all / clear) and by the revalidation after every reload, which
// keeps the entries whose records still exist and that OnCanSelect allows.
// The commands then work on the first selected entry. MultiSelectAction is
// only stored: a derived list raises it before an operation on several
// records. Select-all, ranges and the revalidation are linear in the number
// of records (key values are read by record number, located through the
// data set's hash index), and each ends in one repaint of the visible cells.
// The selection list, the anchor and the key fields are the frame's
// FrameSelection (Selection()); BaseListFrame_MultiSelect.cpp wires it to
// the grid's clicks.
//
// Review (VerifyEnabled, VerifyModes): the columns "state", VC_LLR and
// VC_FHR (user names from the host's dictionary "用户列表") and the
// visibility of acVerify, acUndo and acUnVerify. An empty mode set switches
// review off for good.
//
// Views (ViewName, BaseListFrame_View.cpp): the user's column order,
// widths, visibility, sort and frozen columns, kept on the server through
// the business client's LoadUserListView/SaveUserListView (the frame names
// no business method itself), saved a moment after the last change and
// applied when the list is named; "恢复默认列" returns to the list's own.
// The layout's text and the plan that arranges the columns are
// ColumnLayout's; the frame only applies the plan.
//
// Columns, title-click sorting, the "显示" submenu and the serial-number
// column: BaseListFrame_Columns.cpp.
//
// Filter (acFind, "查找"): acFindExecute opens TSelectForm
// (BaseListFrame_Select) and removes from the data set every loaded record
// that fails one of its conditions; the records come back with the next
// reload. FindEnabled switches the action's execute handler.

#include "ktlistframe_export.h"
#include "listframe/FrameSelection.h"
#include "platform/core/Variant.h"
#include "platform/grid/DBGridEh.h"
#include "platform/vcl/Actions.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"

#include <QColor>
#include <QFlags>
#include <QObject>
#include <QPair>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace kt {

class TADODataSet;
class TDataSource;
class Recordset;
class TVariantList;

// Event types. Every event is a function object; empty means "not
// assigned".
// ADataSet: the frame's current data set (possibly null); the handler may
// hand back another one, or null.
using TRefreshEvent = std::function<void(TADODataSet *&ADataSet)>;
// NodeID arrives Null; true when a record was created, NodeID then names it.
using TAddNodeEvent = std::function<bool(Variant &NodeID)>;
// True when the record set changed.
using TEditNodeEvent = std::function<bool(const Variant &NodeID)>;
// CanSelect arrives true; the handler sets it to false to refuse.
using TCanSelectEvent = std::function<void(const Variant &NodeID, bool &CanSelect)>;
using TMultiSelectAction = std::function<void(QObject *Sender, Variant &ASelects, const QString &act)>;

// A change of one record made elsewhere (by another user), as a list's
// change feed reports it: the record's key, as the list's NodeID, and
// either its present values by field name or that it is gone.
struct TRecordChange {
    Variant NodeID;
    bool Deleted = false;
    QList<QPair<QString, Variant>> Values;
};
// Fills Changes with what changed since the previous call; false when
// nothing can be told now (no parameters, a failed call).
using TPollChangesEvent = std::function<bool(QList<TRecordChange> &Changes)>;

// The frame's picture strip: 31 pictures of 36 x 34 pixels whose indexes
// the actions carry (ImageIndex). The frame itself never paints them; tool
// bars of owners may.
class KTLISTFRAME_EXPORT TFrameImageList : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Width READ Width)
    Q_PROPERTY(int Height READ Height)
    Q_PROPERTY(int Count READ Count)
public:
    explicit TFrameImageList(QObject *parent = nullptr);
    int Width() const { return 36; }
    int Height() const { return 34; }
    int Count() const { return int(m_images.size()); }
    QPixmap Image(int index) const { return m_images.value(index); }

private:
    QList<QPixmap> m_images;
};

class KTLISTFRAME_EXPORT TBaseListFrame : public TFrame {
    Q_OBJECT
public:
    enum TVerifyMode : quint8 { vmUndo = 0x1, vmUnVerify = 0x2 };
    Q_DECLARE_FLAGS(TVerifyModes, TVerifyMode)
    Q_FLAG(TVerifyModes)

private:
    // Published properties, in their declaration order.
    Q_PROPERTY(QString ID READ ID WRITE SetID)
    Q_PROPERTY(bool SortEnabled READ SortEnabled WRITE SetSortEnabled)
    Q_PROPERTY(bool FindEnabled READ FindEnabled WRITE SetFindEnabled)
    Q_PROPERTY(bool ColVisibility READ ColVisibility WRITE SetColVisibility)
    Q_PROPERTY(bool MultiSelect READ GetMultiSelect WRITE SetMultiSelect)
    Q_PROPERTY(bool MultiSelectEx READ MultiSelectEx WRITE SetMultiSelectEx)
    Q_PROPERTY(kt::TCanSelectEvent OnCanSelect READ OnCanSelect WRITE SetOnCanSelect)
    Q_PROPERTY(kt::TMultiSelectAction MultiSelectAction READ MultiSelectAction WRITE SetMultiSelectAction)
    Q_PROPERTY(QString LookField READ LookField WRITE SetLookField)
    Q_PROPERTY(kt::TRefreshEvent OnRefresh READ OnRefresh WRITE SetOnRefresh)
    Q_PROPERTY(kt::TAddNodeEvent OnAddNode READ OnAddNode WRITE SetOnAddNode)
    Q_PROPERTY(kt::TEditNodeEvent OnEditNode READ OnEditNode WRITE SetOnEditNode)
    Q_PROPERTY(kt::TEditNodeEvent OnDelNode READ OnDelNode WRITE SetOnDelNode)
    Q_PROPERTY(kt::TEditNodeEvent OnOpenNode READ OnOpenNode WRITE SetOnOpenNode)
    Q_PROPERTY(bool VerifyEnabled READ VerifyEnabled WRITE SetVerifyEnabled)
    Q_PROPERTY(TVerifyModes VerifyModes READ VerifyModes WRITE SetVerifyModes)
    Q_PROPERTY(kt::TEditNodeEvent OnVerifyNode READ OnVerifyNode WRITE SetOnVerifyNode)
    Q_PROPERTY(kt::TEditNodeEvent OnUndoNode READ OnUndoNode WRITE SetOnUndoNode)
    Q_PROPERTY(kt::TEditNodeEvent OnUnVerifyNode READ OnUnVerifyNode WRITE SetOnUnVerifyNode)
    Q_PROPERTY(bool bShowSerialNO READ bShowSerialNO WRITE SetbShowSerialNO)
    // The class library's control property: hints of the frame's actions
    // show as menu-item tips and, while the pointer is on a menu item, in
    // the status bar of the frame's window; of a hint in two parts
    // ("short|long") both show the long part. On from creation.
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)
    // The name under which the user's layout of this list is kept on the
    // server (BaseListFrame_View.cpp). Empty (the default): the layout is
    // the list's own and is not kept.
    Q_PROPERTY(QString ViewName READ ViewName WRITE SetViewName)

public:
    // Creation (components, then the frame's own state) and destruction.
    explicit TBaseListFrame(QWidget *AOwner = nullptr);
    ~TBaseListFrame() override;

    // ---- components (objectName = the member's name) ----
    TDBGridEh *DBGridEh1;
    TDataSource *dsData;
    TPopupMenu *PopupMenu1;
    TActionList *ActionList1;
    TFrameImageList *ImageList;

    TAction *acAdd;
    TAction *acOpen;
    TAction *acEdit;
    TAction *acDel;
    TAction *acUndo;
    TAction *acVerify;
    TAction *acUnVerify;
    TAction *acRefresh;
    TAction *acFind;
    TAction *acClose;

    TMenuItem *NacOpen;
    TMenuItem *NacVerify;
    TMenuItem *Nac_Sep1;
    TMenuItem *NacAdd;
    TMenuItem *NacEdit;
    TMenuItem *NacDel;
    TMenuItem *NacUndo;
    TMenuItem *Nac_SepCheck;
    TMenuItem *NacUnVerify;
    TMenuItem *Nac_Sep2;
    TMenuItem *NacRefresh;
    TMenuItem *NacFind;

    // ---- published properties ----
    QString ID() const { return FID; }
    void SetID(const QString &id) { FID = id; }
    bool SortEnabled() const { return FSortEnabled; }
    void SetSortEnabled(bool on);
    bool FindEnabled() const;
    void SetFindEnabled(bool on);
    bool ColVisibility() const { return FColVisibility; }
    void SetColVisibility(bool on);
    bool MultiSelect() const { return GetMultiSelect(); }
    bool GetMultiSelect() const { return FSelection.isOn(); }
    bool MultiSelectEx() const { return FMultiSelectEx; }
    void SetMultiSelectEx(bool on) { FMultiSelectEx = on; }
    TCanSelectEvent OnCanSelect() const { return FOnCanSelect; }
    void SetOnCanSelect(TCanSelectEvent e) { FOnCanSelect = std::move(e); }
    TMultiSelectAction MultiSelectAction() const { return FMultiSelectAction; }
    void SetMultiSelectAction(TMultiSelectAction e) { FMultiSelectAction = std::move(e); }
    QString LookField() const { return FSelection.lookField(); }
    void SetLookField(const QString &value) { FSelection.setLookField(value); }
    TRefreshEvent OnRefresh() const { return FOnRefresh; }
    void SetOnRefresh(TRefreshEvent e) { FOnRefresh = std::move(e); }
    TAddNodeEvent OnAddNode() const { return FOnAddNode; }
    void SetOnAddNode(TAddNodeEvent e) { FOnAddNode = std::move(e); }
    TEditNodeEvent OnEditNode() const { return FOnEditNode; }
    void SetOnEditNode(TEditNodeEvent e) { FOnEditNode = std::move(e); }
    TEditNodeEvent OnDelNode() const { return FOnDelNode; }
    void SetOnDelNode(TEditNodeEvent e) { FOnDelNode = std::move(e); }
    TEditNodeEvent OnOpenNode() const { return FOnOpenNode; }
    void SetOnOpenNode(TEditNodeEvent e);
    bool VerifyEnabled() const { return FVerifyEnabled; }
    TVerifyModes VerifyModes() const { return FVerifyModes; }
    TEditNodeEvent OnVerifyNode() const { return FOnVerifyNode; }
    void SetOnVerifyNode(TEditNodeEvent e) { FOnVerifyNode = std::move(e); }
    TEditNodeEvent OnUndoNode() const { return FOnUndoNode; }
    void SetOnUndoNode(TEditNodeEvent e) { FOnUndoNode = std::move(e); }
    TEditNodeEvent OnUnVerifyNode() const { return FOnUnVerifyNode; }
    void SetOnUnVerifyNode(TEditNodeEvent e) { FOnUnVerifyNode = std::move(e); }
    bool bShowSerialNO() const { return FbShowSerialNO; }
    void SetbShowSerialNO(bool on);

    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool on);

    // ---- views that follow the user (BaseListFrame_View.cpp) ----
    // Assigning a name (once, after the derived list has set up its
    // columns) takes the current columns as the list's own layout, adds
    // "恢复默认列" and the frozen-column commands to the pop-up menu, and
    // applies the layout the user saved under that name, read through the
    // business client; from then on every change of column order, width,
    // visibility, sort or frozen columns is saved, a moment after the last
    // one. A view that cannot be read or saved leaves the list as it is and
    // says nothing: the layout is a convenience, never in the way.
    QString ViewName() const { return FViewName; }
    void SetViewName(const QString &name);
    // The layout as text (JSON): columns by field name in order with width
    // and visibility, the sort and the frozen-column count.
    QString ViewLayout() const;
    // Applies a layout; columns it names that the list no longer has are
    // skipped; columns it does not name stay in front when they lead the
    // list (the check-box and serial-number columns), else follow the named
    // ones. false for a text that is no layout (nothing changes).
    bool ApplyViewLayout(const QString &layout);
    QString DefaultViewLayout() const { return FDefaultView; }
    // The list's own layout again, unsorted; the saved view is removed.
    void RestoreDefaultColumns();
    // Saves a pending change at once (also run when the frame goes).
    void SaveViewNow();
    bool ViewSavePending() const;
    TAction *acDefaultColumns = nullptr;
    TAction *acFreezeColumns = nullptr;
    TAction *acUnfreezeColumns = nullptr;
    TMenuItem *Nac_SepView = nullptr;
    TMenuItem *NacDefaultColumns = nullptr;
    TMenuItem *NacFreezeColumns = nullptr;
    TMenuItem *NacUnfreezeColumns = nullptr;

    // ---- changes made elsewhere (BaseListFrame_Changes.cpp) ----
    // While the frame is shown and no dialog is open, every PollInterval
    // milliseconds (0, the default: never) it asks OnPollChanges for what
    // other users changed and merges that into its data set in place
    // (MergeChanges). A poll that falls while a modal dialog or a pop-up
    // is open waits for the next one after it closes.
    TPollChangesEvent OnPollChanges() const { return FOnPollChanges; }
    void SetOnPollChanges(TPollChangesEvent e) { FOnPollChanges = std::move(e); }
    int PollInterval() const { return FPollInterval; }
    void SetPollInterval(int ms);
    // One poll now, when the list may take changes (shown, no dialog).
    void PollChanges();
    struct TMergeResult {
        int Added = 0, Changed = 0, Deleted = 0;
        bool empty() const { return Added == 0 && Changed == 0 && Deleted == 0; }
    };
    // Merges the changes into the data set without reloading it: a record
    // the list lacks is appended, one it holds takes the present values
    // (counted only when one differs), a deleted one is removed. The
    // current record, the selection (less the deleted records), the sort,
    // the recordset's filter and the top row of the grid stay; a loaded
    // list that the find filter narrowed keeps its removed records out,
    // but a new record is not tested against the find conditions. Changed
    // and added rows are marked for a moment (RecordMarked), and a note
    // says what happened (ChangeNote; in the status bar of the frame's
    // window). Costs: one hash probe per change (the recordset's locate
    // index, rebuilt in O(n) when values changed since it was built), one
    // pass over the records for the editable view, and with a sort or
    // filter one more and O(log n) comparisons per added or changed record
    // (Recordset::placeRows); a change of no visible value costs nothing.
    TMergeResult MergeChanges(const QList<TRecordChange> &Changes);
    // What the records are called in the note ("记录" unless set).
    QString RecordNoun() const { return FRecordNoun; }
    void SetRecordNoun(const QString &noun) { FRecordNoun = noun; }
    QString ChangeNote() const { return FChangeNote; }
    bool RecordMarked(int recNo) const;

    // The selection list while multi-selection is on, else null.
    TVariantList *SelectList() const { return FSelection.list(); }
    // The record number at which a Shift+click range starts; -1 for none.
    int SelectAnchor() const { return FSelection.anchor(); }
    // The selection and the key fields, for whoever asks about the
    // selected records (the rights for several records, say).
    const FrameSelection &Selection() const { return FSelection; }

    // ---- virtual operations, in their slot order ----
    virtual void SetMultiSelect(bool on);
    virtual void SetVerifyEnabled(bool on);
    virtual void SetVerifyModes(TVerifyModes modes);
    // Reloads the records through OnRefresh and makes the record NodeID
    // current; a Null NodeID keeps the current record. Raises on failure
    // (after restoring the cursor and the display updates).
    virtual void ReloadData(const Variant &NodeID);

    // The frame's override: brought to the front, it takes the focus and
    // moves its action lists to the front of its window's lookup order.
    void SetZOrder(bool TopMost) override;

    // ---- record identity and loading ----
    void RefreshData() { ReloadData(Variant::null()); }

    // ---- a load that goes on after OnRefresh (a long list) ----
    // An OnRefresh handler may hand back a data set whose recordset is still
    // being filled: it calls BeginGrowingLoad before it returns, with the
    // step that reads on and the cancel that gives the load up. The reload
    // then shows the rows there are (the owner brings a screen's worth
    // first) and the frame calls the step between paints, on the
    // user-interface thread, for a few milliseconds at a time; the grid's
    // record count grows (the grid is told at most every tenth of a
    // second). The record current before the reload is made current again
    // when it arrives (unless the user moved meanwhile), or at the end by
    // locate and row position as a reload does. Whatever needs the whole
    // list waits for it first, under the wait form "正在读取" + RecordNoun
    // + "…": a sort (a title click, SortGridByField, the restored sort of a
    // reload or a view), a click on a title (select all), the find filter,
    // the commands that change records, the merge of other users' changes
    // (skipped while loading) and owners through FinishLoad (the export).
    // A new reload or the frame going ends the load (the owner's cancel).
    //
    // The step answers LoadMore, LoadDone, or LoadFailed after the owner
    // has put back the rows the user had before and told the user why;
    // the frame then makes the record current before the reload current
    // again.
    enum TLoadStep { LoadFailed = -1, LoadDone = 0, LoadMore = 1 };
    using TLoadStepEvent = std::function<TLoadStep(int budgetMs)>;
    void BeginGrowingLoad(TLoadStepEvent step, std::function<void()> cancel);
    bool LoadRunning() const { return FLoad != nullptr; }
    // Reads the rest of a running load now, under the wait form; false
    // when it failed. True at once when no load runs. Invokable, so that
    // the export and print actions, which know the frame only as their
    // source object, take the whole list.
    Q_INVOKABLE bool FinishLoad();
    // Gives a running load up through the owner's cancel (which puts back
    // the rows shown before it); nothing when none runs.
    void CancelLoad();
    // NodeID of the data set's current record, or Null.
    Variant CurrentNodeID();
    // NodeID of the current row of a data set, or (when DataSet is null) of
    // a recordset. Raises when a key field is missing.
    Variant BuildNodeID(TADODataSet *DataSet, Recordset *ARecordset);
    // Whether key values are read from the recordset behind the data set
    // (hidden key columns, decimals with more than 4 places).
    bool KeysFromRecordset() const { return FSelection.keysFromRecordset(); }
    // The key field names split from LookField.
    QStringList LookFields() const { return FSelection.lookFields(); }

    // ---- columns ----
    TColumnEh *FindColumn(const QString &FieldName, bool Create);
    void ApplyColumnSpec(TColumnEh *Column, const QString &Spec);
    // A column's value list from two comma-separated texts of equal length
    // (keys "0,1,2", display texts "无,上海,深圳"), split by the same rules.
    static void SetColumnValueList(TColumnEh *Column, const QString &Keys, const QString &Texts);

    // ---- filter conditions (acFind; the dialog is TSelectForm) ----
    // Whether the record's text meets the condition of an operator code
    // ("0" equal, "1" not equal, "2" begins with, "3" ends with, "4"
    // contains, "5" does not contain, "6" greater, "7" less, as numbers;
    // "99" always; others never) against the entered text. Both texts are
    // trimmed; with IsDate every "-" is dropped from both.
    static bool MatchCondition(const QString &AValue, const QString &ARecord, const QString &ACode, bool IsDate);
    // The keys of the grid column's value-list entries whose display text
    // meets the condition, each followed by ";" ("0;2;").
    static QString MatchedKeys(TDBGridEh *Grid, int ACol, const QString &AValue, const QString &ACode);

    // ---- sorting and the column menu ----
    void SortGridByField(TDBGridEh *Grid, const QString &FieldName);
    TMenuItem *FindMenuItem(TPopupMenu *Menu, const QString &Path, bool Create, TNotifyEvent OnClick);

    // The four colours the grid paints with, read from the host's shared
    // block at the time of the call; when no block is mapped, the system
    // window, window and highlight colours and red.
    struct GridColors {
        QColor Grid, EvenRow, Selected, StateFont;
    };
    static GridColors CurrentGridColors();
    // The class library's colour value (0x00BBGGRR, or a system colour with
    // the top byte 0x80) as a QColor.
    static QColor ColorFromTColor(quint32 color);

public Q_SLOTS:
    // ---- published handlers (sender only) ----
    void acAddExecute(QObject *Sender);
    void acOpenExecute(QObject *Sender);
    void acEditExecute(QObject *Sender);
    void acDelExecute(QObject *Sender);
    void acVerifyExecute(QObject *Sender);
    void acUndoExecute(QObject *Sender);
    void acUnVerifyExecute(QObject *Sender);
    void acRefreshExecute(QObject *Sender);
    void acCloseExecute(QObject *Sender);
    void acSelectUpdate(QObject *Sender);
    virtual void acFindExecute(QObject *Sender);
    void acFindUpdate(QObject *Sender);
    void GridListDblClick(QObject *Sender);
    void GridPopupMenuPopup(QObject *Sender);
    void ColumnMenuItemClick(QObject *Sender);

public:
    // ---- grid handlers ----
    void DBGridEh1GetCellParams(QObject *Sender, TColumnEh *Column, QFont &AFont, QColor &AFontColor,
                                QColor &Background, TGridDrawState State);
    void DBGridEh1DrawColumnCell(QObject *Sender, const QRect &Rect, int DataCol, TColumnEh *Column,
                                 TGridDrawState State);
    void DBGridEh1KeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    void GridTitleBtnClick(QObject *Sender, int ACol, TColumnEh *Column);

    // ---- multi-selection handlers, installed while MultiSelect is on ----
    // Check state of the "_Select" cells: checked when the record is in the
    // selection list.
    void SelectColumnGetCellParams(QObject *Sender, bool EditMode, TColCellParamsEh *Params);
    // A click on the "_Select" title: clears a non-empty selection, else
    // selects every record that OnCanSelect allows.
    void GridTitleClick(TColumnEh *Column);
    // Selection by mouse; the grid has made the clicked record current.
    void GridMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

    // The selection-list walk after a reload: entries whose record is gone
    // or that OnCanSelect refuses are dropped. Nothing while multi-selection
    // is off. Run by ReloadData after the data set is bound.
    virtual void RevalidateSelection();

protected:
    // Offers the NodeID of every record numbered lo..hi (1-based, in the
    // data set's order) to OnCanSelect and adds the allowed ones to the
    // selection list. With byRecordset the keys are read by record number
    // from the recordset behind the data set, nothing moves; otherwise the
    // data set's cursor walks them under suspended display updates and
    // returns to its bookmark (also on failure). Linear in hi - lo.
    void SelectRecordRange(int lo, int hi, bool byRecordset);
    // Every record that OnCanSelect allows, in the order of the recordset
    // as it was loaded (its filter applied, its sort not): a read-only
    // clone is walked, or, without byRecordset, the data set's cursor.
    void SelectAllRecords(bool byRecordset);
    // NodeID of a record given by its number, read without moving any
    // cursor (painting); Null when a key field is missing.
    Variant NodeIDAtRecNo(int recNo);
    // Runs fn; an error is shown as the application shows errors. For the
    // entry points that Qt calls (actions, menu items, grid events).
    void Guarded(const std::function<void()> &fn);
    // Every action of the frame (a derived list's too) whose hint is empty
    // shows its caption as hint. Run at creation and when first shown.
    void ApplyActionHints();
    // Appends an item to the grid's pop-up menu, bound to an action; with
    // no action a separator. objectName = name.
    TMenuItem *AddPopupItem(const char *name, TAction *action);
    void showEvent(QShowEvent *event) override;

private:
    struct PopupHook;  // marks the OnPopup handler the frame installs
    void CreateComponents();
    void RunEditCommand(const TEditNodeEvent &event, bool firstSelectedOnly);
    Variant CommandNodeID(bool firstSelectedOnly);
    void RunDefaultItem(TMenuItem *item, TAction *fallback);
    void DrawCheckBoxCell(const QRect &Rect, TColumnEh *Column);
    struct GridHook;  // marks the grid handlers the frame installs
    bool CanSelect(const Variant &NodeID);
    void ApplyVerifyActionsVisibility();
    TField *RequireField(TADODataSet *ds, const QString &name) const;
    void ScheduleViewSave();
    void ApplyPendingSort(TADODataSet *ds);
    void CreateViewCommands();

    QString FID;
    bool FSortEnabled = false;
    bool FColVisibility = false;
    bool FMultiSelectEx = false;
    TCanSelectEvent FOnCanSelect;
    TMultiSelectAction FMultiSelectAction;
    TRefreshEvent FOnRefresh;
    TAddNodeEvent FOnAddNode;
    TEditNodeEvent FOnEditNode;
    TEditNodeEvent FOnDelNode;
    TEditNodeEvent FOnOpenNode;
    bool FVerifyEnabled = false;
    TVerifyModes FVerifyModes = vmUnVerify;
    TEditNodeEvent FOnVerifyNode;
    TEditNodeEvent FOnUndoNode;
    TEditNodeEvent FOnUnVerifyNode;
    bool FbShowSerialNO = false;
    bool FShowHint = false;

    // Private state.
    FrameSelection FSelection;  // key fields, selection list, anchor
    TNotifyEvent FOldOnPopup;
    std::unique_ptr<TColCellParamsEh> FCellParams;

    // The growing load (Base_ListFrame.cpp).
    struct GrowingLoad;
    std::unique_ptr<GrowingLoad> FLoad;
    std::unique_ptr<GrowingLoad> FStarting;  // begun inside OnRefresh, taken on by the reload
    void PumpLoad();
    // Tells the grid of the rows that came (keeping its scroll position)
    // and re-finds the reload's record among them.
    void ShowArrivedRows();
    void EndLoad(TLoadStep how);
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Changes made elsewhere.
    void ShowChangeNote(const TMergeResult &r);
    TPollChangesEvent FOnPollChanges;
    int FPollInterval = 0;
    bool FPolling = false;
    class QTimer *FPollTimer = nullptr;
    class QTimer *FMarkTimer = nullptr;
    QSet<qint64> FMarked;  // bookmarks of rows changed by the last merges
    std::weak_ptr<Recordset> FMarkedIn;  // the recordset they are bookmarks of
    QString FRecordNoun = QStringLiteral("记录");
    QString FChangeNote;

    // Views.
    QString FViewName;
    QString FDefaultView;   // the list's own layout, taken when named
    QString FSavedView;     // the layout as last read or saved
    QString FPendingSort;   // a restored sort waiting for the first records
    bool FApplyingView = false;
    class QTimer *FViewTimer = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TBaseListFrame::TVerifyModes)

}  // namespace kt

Q_DECLARE_METATYPE(kt::TRefreshEvent)
Q_DECLARE_METATYPE(kt::TAddNodeEvent)
Q_DECLARE_METATYPE(kt::TEditNodeEvent)
Q_DECLARE_METATYPE(kt::TCanSelectEvent)
Q_DECLARE_METATYPE(kt::TMultiSelectAction)
