/*
 * Builds a list pane, a read-only grid with a pop-up menu and a set of actions over one data
 * source, and runs the commands its owner plugs in as events. An edit-type command picks a record
 * id from the selection or the current row, hands it to the owner's event, and reloads the list
 * when the event returns true. ReloadData is the hub: it calls the refresh event, takes over a
 * load that is still growing, restores the order, prunes the selection and finds the earlier
 * record again. A running load lives in FLoad and is advanced by a timer, so code that needs all
 * rows calls FinishLoad first and gives up when that returns false. The paint handlers read the
 * same selection and review state to colour and draw each cell.
 */
#include "listframe/Base_ListFrame.h"
#include "listframe/BaseListFrameParts.h"

#include "libraries/ktLib/Ktobjutils.h"
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Ktwaitform.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"
#include "platform/grid/GridCanvas.h"
#include "shell/GlobalMemory.h"
#include "shell/HostBridge.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QShowEvent>
#include <QStatusTipEvent>
#include <QToolTip>

#include <utility>

namespace kt {

using namespace listframe_parts;

namespace {

// Field names of the review columns. SetVerifyEnabled adds and deletes its columns by these same
// constants, so both directions stay in step.
const QString kState = QStringLiteral("state");
const QString kModifier = QStringLiteral("VC_LLR");
const QString kReviewer = QStringLiteral("VC_FHR");

QFont frameFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun")});
    f.setPixelSize(13);
    return f;
}

QString fieldNotFound(const QString &name)
{
    return QStringLiteral("Field '%1' not found").arg(name);
}

// The long hint: what follows "|" in a hint of two parts, else the hint.
QString longHint(const QString &hint)
{
    // With "Open|Open the record" the bar is at 4 and the text from 5 on is returned. Without a
    // bar indexOf gives -1 and the whole hint is used; "Open|" gives an empty string, for which
    // the event filter hides the tip.
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    return bar >= 0 ? hint.mid(bar + 1) : hint;
}

// Shows the long hint of the item under the pointer as the menu's tip; Qt's
// menu would show the whole hint, "|" and short part included. Items of
// other kinds are left to the menu.
class LongHintTips : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Returning false hands the event on to the menu untouched, so anything but a tool tip
        // over a TMenuItem, in a menu with tips switched on, keeps Qt's own behaviour.
        if (event->type() != QEvent::ToolTip)
            return false;
        auto *menu = qobject_cast<QMenu *>(watched);
        if (!menu || !menu->toolTipsVisible())
            return false;
        const auto *help = static_cast<QHelpEvent *>(event);
        auto *item = qobject_cast<TMenuItem *>(menu->actionAt(help->pos()));
        if (!item)
            return false;
        const QString tip = longHint(item->Hint());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, menu, menu->actionGeometry(item));
        // The event is consumed even when the tip was empty; otherwise QMenu would go on to show
        // its own tip with the unsplit hint.
        return true;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The picture strip

TFrameImageList::TFrameImageList(QObject *parent) : QObject(parent)
{
    // Plain numbered tiles: the frame carries the indexes, owners that show
    // a tool bar bring their own pictures.
    for (int i = 0; i < 31; ++i) {
        QPixmap pm(36, 34);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The hue steps by 37 degrees and wraps at 360, so neighbouring tiles differ clearly: tile
        // 9 has hue 333, tile 10 has 370 % 360 = 10. Pen and brush share the hue, and the pen is
        // darker and stronger.
        p.setPen(QColor::fromHsv((i * 37) % 360, 160, 120));
        p.setBrush(QColor::fromHsv((i * 37) % 360, 60, 240));
        p.drawRoundedRect(QRectF(4.5, 3.5, 27, 27), 5, 5);
        QFont f;
        f.setPixelSize(12);
        p.setFont(f);
        p.drawText(QRect(4, 3, 28, 28), Qt::AlignCenter, QString::number(i));
        // Painting ends before the pixmap is copied into the list, because QPixmap shares its data
        // and should not be copied while a painter is still active on it.
        p.end();
        m_images.append(pm);
    }
}

// ---------------------------------------------------------------------------
// Creation and destruction

TBaseListFrame::TBaseListFrame(QWidget *AOwner) : TFrame(AOwner)
{
    resize(557, 343);
    setFont(frameFont());
    // The components must exist before the lines below: SetShowHint works on PopupMenu1 and
    // ApplyActionHints looks through the actions created here.
    CreateComponents();
    if (parentWidget())
        kt::setTabOrder(this, 0);

    FCellParams = std::make_unique<TColCellParamsEh>();
    SetShowHint(true);
    FOldOnPopup = nullptr;
    FVerifyEnabled = false;
    // These modes take effect when review is first switched on: the cancel-review action then
    // shows and undo does not. SetVerifyModes ignores calls while review is off, so other modes
    // can be chosen only after SetVerifyEnabled(true).
    FVerifyModes = vmUnVerify;
    ApplyActionHints();
}

// The grid, the menu and the other child objects are still alive while this body runs; Qt deletes
// them in the base class destructor, after the members of this class are gone. That is why the
// layout can still be saved here, and why each handler that captures the frame has to be taken off
// the grid first.
TBaseListFrame::~TBaseListFrame()
{
    // A load still running ends with the frame; its owner (a derived list,
    // gone already) gave it up in its own destructor.
    FLoad.reset();
    FStarting.reset();
    // A layout change made a moment ago is not lost with the window.
    if (ViewSavePending())
        SaveViewNow();
    // The grid paints through this frame's handlers; it must not call them
    // while the frame's members are going away.
    DBGridEh1->OnGetCellParams = nullptr;
    DBGridEh1->OnDrawColumnCell = nullptr;
    DBGridEh1->OnKeyDown = nullptr;
    DBGridEh1->OnDblClick = nullptr;
    DBGridEh1->OnTitleBtnClick = nullptr;
    DBGridEh1->OnTitleClick = nullptr;
    DBGridEh1->OnMouseDown = nullptr;
    if (TColumnEh *col = FindColumn(kSelect, false))
        col->SetOnGetCellParams(nullptr);
    if (PopupMenu1) {
        // The earlier handler is put back only if the one now installed is this frame's own hook.
        // A handler that somebody else has set since then is left in place.
        if (const PopupHook *h = PopupMenu1->OnPopup().target<PopupHook>(); h && h->frame == this)
            PopupMenu1->SetOnPopup(FOldOnPopup);
    }
    FCellParams.reset();
    FSelection.setOn(false);
}

// Gives each action without a hint its caption as hint. Hints already set are kept, so the method
// can run repeatedly, as it does from the constructor and on each show.
void TBaseListFrame::ApplyActionHints()
{
    for (TAction *a : findChildren<TAction *>()) {
        if (a->Hint().isEmpty() && !a->Caption().isEmpty())
            a->SetHint(a->Caption());
    }
}

void TBaseListFrame::showEvent(QShowEvent *event)
{
    // Actions a derived list adds in its own constructor exist only now.
    ApplyActionHints();
    TFrame::showEvent(event);
}

// Creates the child objects in dependency order: the actions come before the menu items that link
// to them, and the data source before the grid is attached to it. The object names are set
// explicitly so that the children can be found by name.
void TBaseListFrame::CreateComponents()
{
    DBGridEh1 = new TDBGridEh(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    dsData = new TDataSource(this);
    dsData->setObjectName(QStringLiteral("dsData"));
    PopupMenu1 = new TPopupMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ActionList1 = new TActionList(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    ImageList = new TFrameImageList(this);
    ImageList->setObjectName(QStringLiteral("ImageList"));

    // Creates one action in ActionList1 from a table-like call. The handlers are member pointers
    // run through Guarded, so an exception ends in a message box and does not travel through Qt's
    // event loop. A null update handler means the enabled flag given here stands until other code
    // changes it.
    auto action = [this](const char *name, const QString &caption, int image, TShortCut shortCut, bool enabled,
                         bool visible, void (TBaseListFrame::*execute)(QObject *),
                         void (TBaseListFrame::*update)(QObject *)) {
        auto *a = new TAction(ActionList1);
        a->setObjectName(QString::fromLatin1(name));
        a->SetCaption(caption);
        a->SetImageIndex(image);
        a->SetShortCut(shortCut);
        a->SetEnabled(enabled);
        a->SetVisible(visible);
        if (execute)
            a->SetOnExecute([this, execute](QObject *s) { Guarded([&] { (this->*execute)(s); }); });
        if (update)
            a->SetOnUpdate([this, update](QObject *s) { Guarded([&] { (this->*update)(s); }); });
        return a;
    };
    using F = TBaseListFrame;
    acAdd = action("acAdd", QStringLiteral("新建"), 15, 45, true, true, &F::acAddExecute, nullptr);
    // acOpen starts invisible and is shown by SetOnOpenNode once a handler exists. Its update
    // handler is acSelectUpdate, so it is greyed while there is no record to act on.
    acOpen = action("acOpen", QStringLiteral("查看"), 17, 13, true, false, &F::acOpenExecute, &F::acSelectUpdate);
    acEdit = action("acEdit", QStringLiteral("编辑"), 8, 0, true, true, &F::acEditExecute, &F::acSelectUpdate);
    acDel = action("acDel", QStringLiteral("删除"), 0, 46, true, true, &F::acDelExecute, &F::acSelectUpdate);
    acUndo = action("acUndo", QStringLiteral("撤销"), 0, 0, false, false, &F::acUndoExecute, nullptr);
    acVerify = action("acVerify", QStringLiteral("复核"), 1, 0, false, false, &F::acVerifyExecute, nullptr);
    acUnVerify = action("acUnVerify", QStringLiteral("取消复核"), 2, 0, false, false, &F::acUnVerifyExecute, nullptr);
    acRefresh = action("acRefresh", QStringLiteral("刷新"), 20, 116, true, true, &F::acRefreshExecute, nullptr);
    acFind = action("acFind", QStringLiteral("查找"), 17, 16454, true, true, &F::acFindExecute, &F::acFindUpdate);
    acClose = action("acClose", QStringLiteral("关闭"), 3, 0, true, true, &F::acCloseExecute, nullptr);

    NacOpen = AddPopupItem("NacOpen", acOpen);
    NacOpen->SetDefault(true);
    NacVerify = AddPopupItem("NacVerify", acVerify);
    Nac_Sep1 = AddPopupItem("Nac_Sep1", nullptr);
    Nac_Sep1->SetVisible(false);
    NacAdd = AddPopupItem("NacAdd", acAdd);
    NacEdit = AddPopupItem("NacEdit", acEdit);
    // Set after AddPopupItem has linked the action, so that the item's own shortcut applies and
    // not the 0 carried by acEdit. The caption of NacUndo below is set after linking for the same
    // reason.
    NacEdit->SetShortCut(113);
    NacDel = AddPopupItem("NacDel", acDel);
    NacUndo = AddPopupItem("NacUndo", acUndo);
    NacUndo->SetCaption(QStringLiteral("撤回"));
    Nac_SepCheck = AddPopupItem("Nac_SepCheck", nullptr);
    NacUnVerify = AddPopupItem("NacUnVerify", acUnVerify);
    Nac_Sep2 = AddPopupItem("Nac_Sep2", nullptr);
    NacRefresh = AddPopupItem("NacRefresh", acRefresh);
    NacFind = AddPopupItem("NacFind", acFind);
    // A pop-up menu is a window of its own, where Qt's status tips stop;
    // with hints on, the frame passes the hovered item's hint on to its
    // own window (the status bar of a main window shows it).
    connect(PopupMenu1, &QMenu::hovered, this, [this](QAction *a) {
        if (!FShowHint || !a)
            return;
        QStatusTipEvent tip(longHint(a->statusTip()));
        QCoreApplication::sendEvent(this, &tip);
    });
    PopupMenu1->installEventFilter(new LongHintTips(PopupMenu1));
    // An empty status tip clears the text that the last hovered item left in the window once the
    // menu closes.
    connect(PopupMenu1, &QMenu::aboutToHide, this, [this] {
        if (!FShowHint)
            return;
        QStatusTipEvent tip{QString()};
        QCoreApplication::sendEvent(this, &tip);
    });

    // The grid: fills the frame, flat, read-only, over dsData.
    DBGridEh1->SetAlign(alClient);
    DBGridEh1->SetFlat(true);
    DBGridEh1->SetReadOnly(true);
    DBGridEh1->SetDataSource(dsData);
    DBGridEh1->SetPopupMenu(PopupMenu1);
    DBGridEh1->SetOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                          dgConfirmDelete | dgCancelOnExit);
    DBGridEh1->SetOptionsEh(dghFixed3D | dghHighlightFocus | dghClearSelection | dghRowHighlight);
    DBGridEh1->setFont(frameFont());
    DBGridEh1->SetTitleFont(frameFont());
    DBGridEh1->SetFooterFont(frameFont());
    DBGridEh1->SetFooterColor(clWindow());
    DBGridEh1->OnDblClick = [this](QObject *s) { Guarded([&] { GridListDblClick(s); }); };
    DBGridEh1->OnGetCellParams = [this](QObject *s, TColumnEh *c, QFont &f, QColor &fc, QColor &bg,
                                        TGridDrawState st) { DBGridEh1GetCellParams(s, c, f, fc, bg, st); };
    DBGridEh1->OnDrawColumnCell = [this](QObject *s, const QRect &r, int dc, TColumnEh *c, TGridDrawState st) {
        DBGridEh1DrawColumnCell(s, r, dc, c, st);
    };
    DBGridEh1->OnKeyDown = [this](QObject *s, int &key, Qt::KeyboardModifiers mods) {
        Guarded([&] { DBGridEh1KeyDown(s, key, mods); });
    };
    // Focus given to the frame goes on to the grid, so setFocus() in SetZOrder puts the keyboard
    // straight into the list.
    setFocusProxy(DBGridEh1);
}

// Appends an item to the pop-up menu, so the order of the calls is the order of the menu. A null
// action makes the item a separator, which the caption "-" stands for.
TMenuItem *TBaseListFrame::AddPopupItem(const char *name, TAction *action)
{
    auto *m = new TMenuItem(PopupMenu1);
    m->setObjectName(QString::fromLatin1(name));
    if (action)
        m->SetAction(action);
    else
        m->SetCaption(QStringLiteral("-"));
    PopupMenu1->Items()->Add(m);
    return m;
}

// Runs a handler and turns a std::exception into an error box, so callers carry on as if the
// handler had returned. The text is read as UTF-8, so messages thrown inside must be encoded that
// way. Exceptions of other types pass through.
void TBaseListFrame::Guarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        ktMsgBox(QString::fromUtf8(e.what()), QGuiApplication::applicationDisplayName(), MB_ICONERROR);
    }
}

// ---------------------------------------------------------------------------
// Record identity

TField *TBaseListFrame::RequireField(TADODataSet *ds, const QString &name) const
{
    TField *f = ds->FieldByName(name);
    // A missing field becomes an exception that names it, so callers can use the result without
    // testing for null.
    if (!f)
        throw EListFrameError(fieldNotFound(name));
    return f;
}

Variant TBaseListFrame::BuildNodeID(TADODataSet *DataSet, Recordset *ARecordset)
{
    return FSelection.buildNodeID(DataSet, ARecordset);
}

Variant TBaseListFrame::CurrentNodeID() { return FSelection.currentNodeID(dsData->DataSet()); }

Variant TBaseListFrame::NodeIDAtRecNo(int recNo) { return FSelection.nodeIDAt(dsData->DataSet(), recNo); }

// Drops selected records that are gone or that may no longer be selected; CanSelect is asked again
// because the answer can change with the data. ReloadData finishes a running load before calling
// this when something is selected, or rows not yet read would count as gone.
void TBaseListFrame::RevalidateSelection()
{
    FSelection.revalidate(dsData->DataSet(), [this](const Variant &id) { return CanSelect(id); });
}

// ---------------------------------------------------------------------------
// Loading

void TBaseListFrame::ReloadData(const Variant &NodeIDIn)
{
    // Without a refresh event there is nothing to load from, and the call returns before it
    // touches a running load, the cursor or the data set.
    if (!FOnRefresh)
        return;
    // A load still running is given up for this one; the record it was to
    // make current is the one to keep.
    Variant carried;
    if (FLoad) {
        // While a load is still looking for its record, the current row is only one of the first
        // rows to arrive, so the pending id is preferred. With nothing pending, the current row is
        // the one the user is on.
        carried = FLoad->pending.isEmptyOrNull() ? CurrentNodeID() : FLoad->pending;
        CancelLoad();
    }
    TADODataSet *ds = dsData->DataSet();
    // The display updates suspended here are the ones resumed at the end:
    // a data set handed back in place of this one was never suspended by
    // the frame, and the one given up must not stay suspended.
    QPointer<TADODataSet> suspended;
    if (ds && ds->Active()) {
        ds->DisableControls();
        suspended = ds;
    }
    THourGlass hourGlass;
    // Turns the display updates on again at each way out, including the early returns and an
    // exception from the refresh event or RequireField. If the refresh deletes the old data set,
    // the QPointer is null and nothing is called.
    struct Resume {
        QPointer<TADODataSet> &ds;
        ~Resume()
        {
            if (ds)
                ds->EnableControls();
        }
    } resume{suspended};

    Variant NodeID = NodeIDIn;
    // Remains -1 unless the caller names a record, so the fallback by row number at the end
    // applies after commands such as a delete and not after a plain refresh.
    int recNo = -1;
    if (NodeID.isEmptyOrNull())
        NodeID = carried.isEmptyOrNull() ? CurrentNodeID() : carried;
    else if (ds && ds->Active())
        recNo = ds->RecNo();

    // The event is copied before the call, so the handler may reassign FOnRefresh without
    // destroying the function that is running.
    const TRefreshEvent refresh = FOnRefresh;
    // Clears any leftover start, so what takeLoad finds afterwards can only come from this
    // refresh.
    FStarting.reset();
    // A growing load begun by the handler is taken on here, also when a
    // step below fails.
    auto takeLoad = [&] {
        if (!FStarting)
            return;
        FLoad = std::move(FStarting);
        FLoad->origId = NodeID;
        FLoad->recNo = recNo;
        if (ds && ds->Active())
            FLoad->shown = ds->RecordCount();
        FLoad->sinceShown.start();
        FLoad->timer = new QTimer(this);
        // A single-shot timer of 0 ms fires once, after the events already waiting, so the window
        // stays responsive between steps. It has to be started again for each further step.
        FLoad->timer->setSingleShot(true);
        FLoad->timer->setInterval(0);
        connect(FLoad->timer, &QTimer::timeout, this, [this] {
            // An error of a step ends the load; it is shown, never let
            // through the event loop.
            Guarded([&] {
                // The load is cancelled before the error goes on to Guarded, so it is already
                // given up while the message box is open.
                try {
                    PumpLoad();
                } catch (...) {
                    CancelLoad();
                    throw;
                }
            });
        });
        FLoad->timer->start();
        // A click on a title (a sort, select all) reads the rest first.
        for (QHeaderView *h : DBGridEh1->findChildren<QHeaderView *>())
            if (h->orientation() == Qt::Horizontal) {
                h->viewport()->installEventFilter(this);
                // Held as QPointer because the header's viewport belongs to the grid and may be
                // destroyed before the load ends.
                FLoad->watched << QPointer<QObject>(h->viewport());
            }
    };
    if (FSortEnabled && ds) {
        // Remembered before the refresh, because reloading can lose the order or replace the data
        // set. It is put back only when the new data set has a record set and all rows have
        // arrived; sorting a part would leave later rows out of place.
        const QString sort = ds->Sort();
        refresh(ds);
        takeLoad();
        // The order of the rows that were shown needs all of the rows.
        if (!sort.isEmpty() && ds && ds->Recordset() && FinishLoad())
            ds->SetSort(sort);
    } else {
        refresh(ds);
        takeLoad();
    }

    // The handler may have pointed ds at another data set or at null. The source is switched
    // before the steps below, since RevalidateSelection and CurrentNodeID read the data set from
    // dsData.
    if (ds != dsData->DataSet())
        dsData->SetDataSet(ds);
    ApplyPendingSort(ds);
    if (ds && ds->Active())
        FSelection.decideKeySource(ds);
    // The selection keeps the records that still exist: all of them must
    // be there to tell.
    if (GetMultiSelect() && FSelection.count() > 0)
        FinishLoad();
    RevalidateSelection();

    if (ds && ds->Active()) {
        if (FSelection.lookField().isEmpty()) {
            // With no look-up field chosen yet, the first field of the data becomes the key.
            // Nothing is looked up in this pass, so the row falls to the code below.
            if (ds->FieldCount() > 0)
                SetLookField(ds->Fields().first()->FieldName());
        } else if (!NodeID.isEmptyOrNull() && !ds->IsEmpty()) {
            // Each key field is checked first, so a missing one is reported by name before Locate
            // is tried.
            for (const QString &name : FSelection.lookFields())
                RequireField(ds, name);
            if (ds->Locate(FSelection.lookField(), NodeID, LocateOptions{true, false}))
                return;
        }
    }
    if (FLoad) {
        // Not among the first rows: it is looked for as the rest arrives,
        // and the row position waits for the end.
        FLoad->pending = NodeID;
        FLoad->placed = ds && ds->Active() ? ds->RecNo() : 0;
        return;
    }
    // The record itself was not found, so the cursor stays near its old place. After deleting row
    // 12 of 12 the count is 11, recNo is cut to 11 and the new last row becomes current; after
    // deleting row 5, row 5 is the one that followed it. An empty result gives 0 and no move.
    if (recNo > 0 && ds) {
        if (recNo > ds->RecordCount())
            recNo = ds->RecordCount();
        if (ds->Active() && recNo > 0)
            ds->SetRecNo(recNo);
    }
}

// ---------------------------------------------------------------------------
// Commands

Variant TBaseListFrame::CommandNodeID(bool firstSelectedOnly)
{
    // Without multiple selection the current row is the target. With it, the first ticked record
    // is used however many are ticked. With nothing ticked the result depends on the flag: null,
    // which makes the command do nothing, or the current row.
    if (!GetMultiSelect())
        return CurrentNodeID();
    if (FSelection.count() > 0)
        return FSelection.list()->Get(0);
    return firstSelectedOnly ? Variant::null() : CurrentNodeID();
}

// Common path of the commands that change a record. The load is finished before the id is taken,
// so the target is read from complete data. A true result from the handler reloads with the same
// id, which keeps the cursor on the record or, if it was removed, near its row.
void TBaseListFrame::RunEditCommand(const TEditNodeEvent &event, bool firstSelectedOnly)
{
    if (!event || !FinishLoad())
        return;
    const TEditNodeEvent handler = event;  // the handler may reassign the event
    const Variant id = CommandNodeID(firstSelectedOnly);
    if (id.isEmptyOrNull())
        return;
    if (handler(id))
        ReloadData(id);
}

void TBaseListFrame::acAddExecute(QObject *)
{
    if (!FOnAddNode || !FinishLoad())
        return;
    const TAddNodeEvent handler = FOnAddNode;
    // Starts as null for the handler to fill with the id of the new record, which the reload then
    // makes current. If it stays null, ReloadData keeps to the record that was current before.
    Variant id = Variant::null();
    if (handler(id))
        ReloadData(id);
}

// Opening a record neither waits for a running load nor reloads afterwards, and the handler's
// result is not used. With nothing ticked it acts on the current row.
void TBaseListFrame::acOpenExecute(QObject *)
{
    if (!FOnOpenNode)
        return;
    const TEditNodeEvent handler = FOnOpenNode;
    const Variant id = CommandNodeID(false);
    if (!id.isEmptyOrNull())
        handler(id);
}

// Edit may fall back to the current row when multiple selection is on and nothing is ticked. The
// other commands pass true and then do nothing, so a delete or a review step cannot hit a row the
// user has not ticked.
void TBaseListFrame::acEditExecute(QObject *) { RunEditCommand(FOnEditNode, false); }
void TBaseListFrame::acDelExecute(QObject *) { RunEditCommand(FOnDelNode, true); }
void TBaseListFrame::acVerifyExecute(QObject *) { RunEditCommand(FOnVerifyNode, true); }
void TBaseListFrame::acUndoExecute(QObject *) { RunEditCommand(FOnUndoNode, true); }
void TBaseListFrame::acUnVerifyExecute(QObject *) { RunEditCommand(FOnUnVerifyNode, true); }
void TBaseListFrame::acRefreshExecute(QObject *) { RefreshData(); }

// Closes the form that holds the frame. When the frame is itself the top window, nothing is
// closed.
void TBaseListFrame::acCloseExecute(QObject *)
{
    QWidget *form = GetParentForm(this);
    if (form && form != this)
        form->close();
}

// Enables an action only if it has a handler and there is an open data set with rows; with
// multiple selection on, at least one record must be ticked as well. It works on the sender, so
// several actions share it.
void TBaseListFrame::acSelectUpdate(QObject *Sender)
{
    auto *action = qobject_cast<TAction *>(Sender);
    if (!action)
        return;
    TADODataSet *ds = dsData->DataSet();
    action->SetEnabled(ds && ds->Active() && !ds->IsEmpty() && action->HasExecuteHandler() &&
                       (!GetMultiSelect() || FSelection.count() > 0));
}

// There is no separate flag: having an execute handler is the enabled state. acFindUpdate tests
// the same thing, so SetFindEnabled(false) also greys the action at its next update.
bool TBaseListFrame::FindEnabled() const { return acFind->HasExecuteHandler(); }

void TBaseListFrame::SetFindEnabled(bool on)
{
    if (on == FindEnabled())
        return;
    if (on)
        acFind->SetOnExecute([this](QObject *s) {
            Guarded([&] {
                // The rest of the rows is read first, and the search is dropped if that does not
                // succeed.
                if (FinishLoad())
                    acFindExecute(s);
            });
        });
    else
        acFind->SetOnExecute(nullptr);
}

void TBaseListFrame::acFindUpdate(QObject *Sender)
{
    auto *action = qobject_cast<TAction *>(Sender);
    if (!action)
        return;
    TADODataSet *ds = dsData->DataSet();
    action->SetEnabled(ds && ds->Active() && !ds->IsEmpty() && action->HasExecuteHandler());
}

// Does what choosing the item would do: its action comes first, then its own click handler, and
// the frame's standard action only if it has neither. An owner can thus redirect the double click
// by changing the default item.
void TBaseListFrame::RunDefaultItem(TMenuItem *item, TAction *fallback)
{
    if (TAction *a = item->Action())
        a->Execute();
    else if (item->OnClick())
        item->OnClick()(item);
    else
        fallback->Execute();
}

void TBaseListFrame::GridListDblClick(QObject *)
{
    const QPoint pos = DBGridEh1->MousePos();
    // The cell comes from the mouse position, so a double click on a title or outside the cells
    // starts no command. With one title row, TitleOffset is 1 and a hit with Y = 0 is ignored.
    const TGridCoord cell = DBGridEh1->MouseCoord(pos.x(), pos.y());
    if (cell.X < 0 || cell.Y < DBGridEh1->TitleOffset())
        return;
    if (NacEdit->Default())
        RunDefaultItem(NacEdit, acEdit);
    if (NacOpen->Default())
        RunDefaultItem(NacOpen, acOpen);
}

void TBaseListFrame::SetOnOpenNode(TEditNodeEvent e)
{
    FOnOpenNode = std::move(e);
    // Only setting a real handler makes the command visible and the default for a double click,
    // together with the separator that CreateComponents had hidden.
    if (FOnOpenNode) {
        acOpen->SetVisible(true);
        Nac_Sep1->SetVisible(true);
        NacOpen->SetDefault(true);
    }
}

void TBaseListFrame::SetZOrder(bool TopMost)
{
    TFrame::SetZOrder(TopMost);
    if (!TopMost)
        return;
    if (canFocus(this))
        setFocus();
    QWidget *form = GetParentForm(this);
    if (!form || form == this)
        return;
    TFormActionLists *lists = TFormActionLists::of(form);
    const int n = lists->Count();
    // Starts at 1 because a list at 0 is in front already. Moving entry i to 0 shifts only the
    // entries before it, so the indexes still to be visited and the count remain valid.
    for (int i = 1; i < n; ++i) {
        TActionList *list = lists->Items(i);
        bool owned = false;
        // Walks up the parents, so lists belonging to objects nested inside the frame count as its
        // own too. A null list has no parent to start from and is passed over.
        for (QObject *p = list ? list->parent() : nullptr; p && !owned; p = p->parent())
            owned = p == this;
        if (owned)
            lists->Move(i, 0);
    }
}

// ---------------------------------------------------------------------------
// Review

void TBaseListFrame::ApplyVerifyActionsVisibility()
{
    // Review itself needs only the switch; undo and cancel-review each need their mode bit as
    // well. Whatever changes FVerifyEnabled or FVerifyModes has to call this afterwards.
    acVerify->SetVisible(FVerifyEnabled);
    acUndo->SetVisible(FVerifyEnabled && (FVerifyModes & vmUndo));
    acUnVerify->SetVisible(FVerifyEnabled && (FVerifyModes & vmUnVerify));
}

// Switches review on or off together with its three columns. When no modes are set, a request to
// switch on counts as off, so the method returns without adding anything.
void TBaseListFrame::SetVerifyEnabled(bool on)
{
    if (on == FVerifyEnabled)
        return;
    const bool state = FVerifyModes ? on : false;
    if (state == FVerifyEnabled)
        return;
    FVerifyEnabled = state;
    TDBGridEh *grid = DBGridEh1;
    if (state) {
        // The state column goes directly after the tick column, or after the serial number column
        // when there is no multiple selection. If that column has index 0, the state gets 1; if
        // neither is there, it comes first.
        int position = 0;
        if (GetMultiSelect()) {
            const TColumnEh *select = FindColumn(kSelect, false);
            position = select ? select->Index() + 1 : 0;
        } else if (FbShowSerialNO) {
            const TColumnEh *serial = FindColumn(kSerialNO, false);
            position = serial ? serial->Index() + 1 : 0;
        }
        TColumnEh *col = FindColumn(kState, true);
        ApplyColumnSpec(col, QStringLiteral("Width=30;Title=状态;align=center;Index=") + QString::number(position));
        // The two lists are matched by position: a stored 0 shows as 未复核, 1 as 复核 and 5 as 作废.
        // Both need the same number of entries in the same order.
        SetColumnValueList(col, QStringLiteral("0,1,2,3,4,5"), QStringLiteral("未复核,复核,新增,修改,删除,作废"));
        for (const auto &[field, title] : {std::pair{kModifier, QStringLiteral("Width=60;Title=修改人")},
                                           std::pair{kReviewer, QStringLiteral("Width=60;Title=复核人")}}) {
            TColumnEh *user = FindColumn(field, true);
            ApplyColumnSpec(user, title);
            FillDictionary(QStringLiteral("用户列表"), &user->KeyList(), &user->PickList());
        }
        if (grid->FrozenCols() >= 0)
            grid->SetFrozenCols(grid->FrozenCols() + 1);
    } else {
        for (const QString &field : {kState, kModifier, kReviewer}) {
            // The index is read from the column just before deleting, because each deletion shifts
            // the columns behind it. Columns that are no longer there are skipped.
            if (TColumnEh *col = FindColumn(field, false))
                grid->Columns()->Delete(col->Index());
        }
        if (grid->FrozenCols() > 0)
            grid->SetFrozenCols(grid->FrozenCols() - 1);
    }
    ApplyVerifyActionsVisibility();
}

void TBaseListFrame::SetVerifyModes(TVerifyModes modes)
{
    if (!FVerifyEnabled || modes == FVerifyModes)
        return;
    FVerifyModes = modes;
    // An empty set of modes switches review off altogether, and SetVerifyEnabled then removes the
    // columns and hides the actions, so nothing more is needed here.
    if (!modes) {
        SetVerifyEnabled(false);
        return;
    }
    ApplyVerifyActionsVisibility();
}

// ---------------------------------------------------------------------------
// Hints

void TBaseListFrame::SetShowHint(bool on)
{
    // The flag is kept besides the menu's setting because the status tips sent on hovering and on
    // hiding the menu test it too.
    FShowHint = on;
    PopupMenu1->setToolTipsVisible(on);
}

// ---------------------------------------------------------------------------
// Presentation

QColor TBaseListFrame::ColorFromTColor(quint32 color)
{
    // A top byte of 0x80 marks a system colour whose index is in the low byte: 0x8000000F gives
    // 15, the button face. It is taken from the current palette, and an index not listed falls
    // back to the window colour.
    if ((color & 0xFF000000u) == 0x80000000u) {
        const QPalette pal = QGuiApplication::palette();
        switch (color & 0xFFu) {
        case 4: return pal.color(QPalette::Window);            // menu
        case 5: return pal.color(QPalette::Base);              // window
        case 7: return pal.color(QPalette::WindowText);        // menu text
        case 8: return pal.color(QPalette::Text);              // window text
        case 12: return pal.color(QPalette::Mid);              // application workspace
        case 13: return pal.color(QPalette::Highlight);        // highlight
        case 14: return pal.color(QPalette::HighlightedText);  // highlight text
        case 15: return pal.color(QPalette::Button);           // button face
        case 16: return pal.color(QPalette::Dark);             // button shadow
        case 17: return pal.color(QPalette::Disabled, QPalette::Text);  // gray text
        case 18: return pal.color(QPalette::ButtonText);       // button text
        case 20: return pal.color(QPalette::Light);            // button highlight
        case 21: return pal.color(QPalette::Shadow);           // 3-D dark shadow
        case 22: return pal.color(QPalette::Midlight);         // 3-D light
        case 23: return pal.color(QPalette::ToolTipText);      // info text
        case 24: return pal.color(QPalette::ToolTipBase);      // info background
        default: return pal.color(QPalette::Window);
        }
    }
    // Other values hold red in the lowest byte, then green, then blue, the reverse of the usual
    // RGB notation: 0x00B3ECFF becomes QColor(255, 236, 179).
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

// Takes the colours from the host when it offers them, otherwise from the palette. In the
// fallback, plain and even rows share one colour, so the list shows no stripes.
TBaseListFrame::GridColors TBaseListFrame::CurrentGridColors()
{
    const HostGridColors c = ReadHostGridColors();
    if (!c.available) {
        const QPalette pal = QGuiApplication::palette();
        return {pal.color(QPalette::Base), pal.color(QPalette::Base), pal.color(QPalette::Highlight), clRed()};
    }
    return {ColorFromTColor(c.GridColor), ColorFromTColor(c.GridEvenRowColor), ColorFromTColor(c.GridSelectedColor),
            ColorFromTColor(c.StateFontColor)};
}

// Decides font and background of one cell. The backgrounds have a fixed precedence: selected, then
// marked as changed, then the stripe of even rows, then plain. An unmarked row 4 is striped and
// row 3 is plain, but a ticked row 4 shows the selection colour.
void TBaseListFrame::DBGridEh1GetCellParams(QObject *Sender, TColumnEh *Column, QFont &AFont, QColor &AFontColor,
                                            QColor &Background, TGridDrawState State)
{
    auto *grid = qobject_cast<TDBGridEh *>(Sender);
    if (!grid)
        grid = DBGridEh1;
    TADODataSet *ds = grid->DataSet();
    const bool open = ds && ds->Active();
    // While painting, this is the row being drawn, which need not be the current record. A
    // negative value means no row is being painted, and the current record is used.
    int recNo = grid->PaintingRecNo();
    if (recNo < 0 && open)
        recNo = ds->RecNo();

    bool highlighted;
    // With multiple selection the ticked records are highlighted, not the grid's cursor row. The
    // count is tested first, so no record id is built for each cell while nothing is ticked.
    if (GetMultiSelect())
        highlighted = FSelection.count() > 0 && FSelection.contains(NodeIDAtRecNo(recNo));
    else
        highlighted = (State & gdSelected) && open && !ds->IsEmpty();

    const GridColors colors = CurrentGridColors();
    Background = colors.Grid;
    if (highlighted) {
        Background = colors.Selected;
        if (Column && sameField(Column->FieldName(), kSerialNO))
            AFont.setBold(true);
    } else if (open && RecordMarked(recNo)) {
        Background = QColor(255, 236, 179);  // changed by someone else a moment ago
    } else if (open && recNo > 0 && recNo % 2 == 0) {
        Background = colors.EvenRow;
    }
    AFontColor = clBlack();
    if (FVerifyEnabled && open) {
        if (TField *state = ds->FieldByName(QStringLiteral("state"))) {
            // The state is read from the row being painted without moving the data set's cursor.
            const Variant v = recNo > 0 ? ds->ValueAt(recNo, state->Index()) : state->Value();
            const qint64 s = v.toInt();
            // State 1, reviewed, stays black, and the other listed states take the host's state
            // colour. An empty value is excluded explicitly, so it is not taken for state 0.
            if (!v.isEmptyOrNull() && (s == 0 || s == 2 || s == 3 || s == 4 || s == 5))
                AFontColor = colors.StateFont;
        }
    }
}

// Draws a data cell itself, handing check box columns to DrawCheckBoxCell. The serial number
// column shows the number of the painted row and not a field value, so the numbering follows the
// order on display.
void TBaseListFrame::DBGridEh1DrawColumnCell(QObject *Sender, const QRect &Rect, int, TColumnEh *Column,
                                             TGridDrawState)
{
    if (!Column)
        return;
    auto *grid = qobject_cast<TDBGridEh *>(Sender);
    if (!grid)
        grid = DBGridEh1;
    if (Column->Checkboxes()) {
        DrawCheckBoxCell(Rect, Column);
        return;
    }
    TCanvas *canvas = grid->Canvas();
    *FCellParams = TColCellParamsEh();
    // FCellParams is one object reused for each cell, so it is reset just before this call;
    // otherwise settings of the previous cell could carry over.
    Column->GetColCellParams(false, FCellParams.get());
    QString text;
    if (sameField(Column->FieldName(), kSerialNO)) {
        const int recNo = grid->PaintingRecNo();
        if (recNo != -1)
            text = QString::number(recNo);
    } else {
        text = FCellParams->Text;
    }
    int flags = int(horizontalPart(Column->Alignment()));
    // Our grid draws no 3-D data cells (only its fixed cells can be 3-D),
    // so the text sits 2 pixels inside the cell, 1 at top and bottom when
    // the grid is flat.
    const QRect cell = Rect;
    const QRect textRect = grid->Flat() ? cell.adjusted(2, 1, -2, -1) : cell.adjusted(2, 2, -2, -2);
    canvas->FillRect(cell);
    if (Column->WordWrap())
        flags |= Qt::TextWordWrap | Qt::AlignTop;
    else
        flags |= Qt::TextSingleLine | Qt::AlignVCenter;
    canvas->TextRect(textRect, text, flags);
}

// Draws the box of a check box column. In the select column, a record that the owner refuses gets
// an empty, disabled box whatever its value.
void TBaseListFrame::DrawCheckBoxCell(const QRect &Rect, TColumnEh *Column)
{
    TDBGridEh *grid = Column->Grid() ? Column->Grid() : DBGridEh1;
    TCanvas *canvas = grid->Canvas();
    canvas->FillRect(Rect);
    // Where the grid's own painter puts its check boxes.
    const QRect box = checkBoxRect(Rect);

    // Stays true unless the owner's event changes it, so rows count as selectable when there is no
    // handler and in check box columns other than the select column.
    bool canSelect = true;
    if (GetMultiSelect() && FOnCanSelect && Column->FieldName() == kSelect) {
        const TCanSelectEvent ask = FOnCanSelect;
        ask(NodeIDAtRecNo(grid->PaintingRecNo()), canSelect);
    }
    if (canSelect) {
        TColCellParamsEh params;
        Column->GetColCellParams(false, &params);
        canvas->DrawCheckBox(box, params.CheckboxState, true, grid->Flat());
    } else {
        canvas->DrawCheckBox(box, Qt::Unchecked, false, grid->Flat());
    }
}

// Ctrl+C copies the selected cell as it is displayed, so a column with a value list gives the
// shown text and not the stored key. The clipboard is left alone when no field is selected or the
// field has no column.
void TBaseListFrame::DBGridEh1KeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)
{
    if (Key != Qt::Key_C || !(Shift & Qt::ControlModifier))
        return;
    auto *grid = qobject_cast<TDBGridEh *>(Sender);
    if (!grid)
        grid = DBGridEh1;
    TField *field = grid->SelectedField();
    if (!field)
        return;
    if (TColumnEh *col = FindColumn(field->FieldName(), false))
        QGuiApplication::clipboard()->setText(col->DisplayText());
}

}  // namespace kt
