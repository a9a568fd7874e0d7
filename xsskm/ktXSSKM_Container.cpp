/*
 * Runs a window that shows one list frame at a time, chosen by the tree node that is selected.
 * Selecting a node passes through the veto handler, creates the node's frame on first use,
 * refreshes it and rebinds the tool bar buttons to that frame's actions. The account set in the
 * combo box supplies the query parameters, and its rights, or those of each record's own account
 * set, decide which actions are enabled. The update handlers compare an action's owning frame with
 * the frame of the selected node, so the selection is the state they share. The tool pictures and
 * the bound buttons have to exist before FormCreate runs, and the tree is filled when the window
 * is shown.
 */
#include "xsskm/ktXSSKM_Container.h"

#include "libraries/ktLib/Ktobjutils.h"
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/Dllinterface.h"
#include "libraries/ktbeLib/Ktexportutils.h"
#include "libraries/ktbeLib/Ktxmloperate.h"
#include "listframe/Base_ListFrame.h"
#include "platform/data/Recordset.h"
#include "platform/data/TADODataSet.h"
#include "platform/data/TDataSource.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QLabel>
#include <QShowEvent>
#include <QStatusBar>
#include <QToolBar>

namespace kt {

namespace {

// Serves as object name and caption, and as the key for the form's grant when the object name has
// been emptied.
const QString kFormName = QStringLiteral("FrmXSSKM");
// Becomes the text of the tree node, and through it the title of both printouts and exports.
const QString kPageCaption = QStringLiteral("销售商科目");

QFont songFont()
{
    // Qt takes the first family in the list that is installed, so the Chinese and the Latin names
    // of the font are both offered. The size is in pixels, which keeps it independent of the
    // point-to-pixel resolution.
    QFont f;
    f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun")});
    f.setPixelSize(13);
    return f;
}

// The tool pictures: the ones the tool bar shows are drawn as small
// symbols, the rest as numbered tiles.
QPixmap toolPicture(int i)
{
    // The size equals the icon size set on the tool bar and its buttons; change them together or
    // the pictures get scaled.
    QPixmap pm(36, 34);
    // A new pixmap has undefined contents, so it is cleared before anything is painted on it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(40, 70, 120);
    p.setPen(QPen(ink, 2));
    // The case numbers are the image indexes handed to button() in the constructor and to the
    // actions in FormCreate. Renumbering a case here without those places puts the wrong symbol on
    // a button.
    switch (i) {
    case 0:  // delete
        p.setPen(QPen(QColor(190, 40, 40), 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(11, 9, 25, 25);
        p.drawLine(25, 9, 11, 25);
        break;
    case 3:  // close
        p.setBrush(QColor(235, 235, 235));
        p.drawRect(9, 6, 16, 22);
        p.setPen(QPen(QColor(190, 40, 40), 2.5));
        p.drawLine(22, 17, 31, 17);
        p.drawLine(27, 13, 31, 17);
        p.drawLine(27, 21, 31, 17);
        break;
    case 8: {  // edit
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(7, 5, 18, 24);
        p.setPen(QPen(QColor(200, 130, 20), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(14, 24, 29, 9);
        break;
    }
    case 9:  // export
        p.setBrush(QColor(225, 245, 225));
        p.setPen(QPen(QColor(30, 120, 60), 2));
        p.drawRect(6, 6, 20, 22);
        p.drawLine(6, 13, 26, 13);
        p.drawLine(6, 20, 26, 20);
        p.drawLine(14, 6, 14, 28);
        p.drawLine(22, 17, 32, 17);
        p.drawLine(28, 13, 32, 17);
        p.drawLine(28, 21, 32, 17);
        break;
    case 10:  // import: the export's sheet with the arrow coming in
        p.setBrush(QColor(225, 235, 250));
        p.setPen(QPen(ink, 2));
        p.drawRect(10, 6, 20, 22);
        p.drawLine(10, 13, 30, 13);
        p.drawLine(10, 20, 30, 20);
        p.drawLine(18, 6, 18, 28);
        p.setPen(QPen(QColor(30, 120, 60), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(3, 17, 14, 17);
        p.drawLine(10, 13, 14, 17);
        p.drawLine(10, 21, 14, 17);
        break;
    case 11:  // multi-selection: two ticked boxes
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(6, 6, 11, 11);
        p.drawRect(6, 19, 11, 11);
        p.setPen(QPen(QColor(30, 120, 60), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(8, 11, 11, 14);
        p.drawLine(11, 14, 16, 7);
        p.drawLine(8, 24, 11, 27);
        p.drawLine(11, 27, 16, 20);
        p.setPen(QPen(ink, 2));
        p.drawLine(21, 11, 31, 11);
        p.drawLine(21, 24, 31, 24);
        break;
    case 15:  // new
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(8, 5, 18, 24);
        p.setPen(QPen(QColor(30, 130, 60), 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(26, 19, 26, 31);
        p.drawLine(20, 25, 32, 25);
        break;
    case 17:  // view
        p.setBrush(QColor(220, 235, 250));
        p.drawEllipse(7, 6, 17, 17);
        p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(22, 21, 30, 29);
        break;
    case 19:  // print
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(11, 4, 14, 10);
        p.setBrush(QColor(200, 205, 215));
        p.drawRoundedRect(5, 13, 26, 12, 2, 2);
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(11, 21, 14, 9);
        break;
    case 20: {  // refresh
        p.setPen(QPen(QColor(30, 120, 60), 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc starts at 30 degrees and sweeps 280, ending at 310, which leaves a gap of 80
        // degrees on the right; the arrow head below sits at the 30 degree end.
        p.drawArc(QRectF(8, 6, 20, 20), 30 * 16, 280 * 16);
        QPainterPath head;
        head.moveTo(27, 4);
        head.lineTo(29, 13);
        head.lineTo(20, 11);
        head.closeSubpath();
        p.fillPath(head, QColor(30, 120, 60));
        break;
    }
    default: {
        // Stepping the hue by 37 degrees keeps neighbouring tiles apart in colour, and the modulo
        // keeps it in the valid range: picture 12 gives 444, which wraps to 84. Border and fill
        // share the hue and differ in saturation and brightness.
        p.setPen(QColor::fromHsv((i * 37) % 360, 120, 140));
        p.setBrush(QColor::fromHsv((i * 37) % 360, 40, 245));
        p.drawRoundedRect(QRectF(5.5, 4.5, 25, 25), 4, 4);
        QFont f;
        f.setPixelSize(11);
        p.setFont(f);
        p.drawText(QRect(5, 4, 26, 26), Qt::AlignCenter, QString::number(i));
    }
    }
    return pm;
}

// Odd numbers give the brighter, open folder and even ones the closed folder. The tree uses 2 for
// a node at rest and 3 for the selected one, so the pair has to stay even then odd.
QPixmap treePicture(int i)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const bool open = i % 2 == 1;
    p.setPen(QColor(150, 110, 30));
    p.setBrush(open ? QColor(250, 215, 110) : QColor(240, 195, 80));
    p.drawRoundedRect(QRectF(2.5, 5.5, 15, 11), 2, 2);
    p.drawRect(QRectF(2.5, 3.5, 6, 3));
    return pm;
}

// Climbs the parent chain, starting with the object itself, to the nearest list frame. Null, or an
// object outside any frame, gives null; the update handlers rely on this to recognise actions of a
// frame that is not the current one.
TBaseListFrame *ownerFrame(QObject *o)
{
    for (; o; o = o->parent())
        if (auto *f = qobject_cast<TBaseListFrame *>(o))
            return f;
    return nullptr;
}

// The parent owns the line, and the name has to be Latin-1 text.
QWidget *separator(QWidget *parent, const char *name)
{
    auto *s = new QFrame(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setFrameShape(QFrame::VLine);
    s->setFrameShadow(QFrame::Sunken);
    s->setFixedWidth(8);
    return s;
}

// Turns a standard exception into a message box, so that the caller carries on after the failed
// step. Qt does not support exceptions travelling through its signal and event dispatch, which is
// where the callers here run. Exceptions not derived from std::exception still pass.
void guarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        ktMsgBox(QString::fromUtf8(e.what()), QGuiApplication::applicationDisplayName(), MB_ICONERROR);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TktTreeView

TktTreeView::TktTreeView(QWidget *parent) : QTreeWidget(parent)
{
    // The signal names no item, so the selection is read back. An emptied selection is reported as
    // null, which the receiver has to accept.
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (OnChange) {
            const QList<QTreeWidgetItem *> sel = selectedItems();
            OnChange(sel.isEmpty() ? nullptr : sel.first());
        }
    });
    // Qt reports a collapse after it has happened, so a refusal is carried out by expanding the
    // item again. Without a handler the collapse stands.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) {
        bool allow = true;
        if (OnCollapsing)
            OnCollapsing(item, allow);
        if (!allow)
            item->setExpanded(true);
    });
}

// Qt asks here which selection change a mouse or key action should cause, and NoUpdate turns a
// refused one into none. Qt may ask more than once for a single click, so OnChanging should answer
// without side effects. An invalid index, such as a click below the last item, goes straight to
// the base class.
QItemSelectionModel::SelectionFlags TktTreeView::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    if (index.isValid() && OnChanging) {
        bool allow = true;
        OnChanging(itemFromIndex(index), allow);
        if (!allow)
            return QItemSelectionModel::NoUpdate;
    }
    return QTreeWidget::selectionCommand(index, event);
}

// Selection from code. Passing explicit flags to setCurrentItem bypasses selectionCommand, so the
// veto has to be asked here. True means the node is selected, also when it already was; in that
// case the selection does not change and OnChange does not run.
bool TktTreeView::SelectNode(QTreeWidgetItem *node)
{
    if (!node)
        return false;
    bool allow = true;
    if (OnChanging)
        OnChanging(node, allow);
    if (!allow)
        return false;
    setCurrentItem(node, 0, QItemSelectionModel::ClearAndSelect);
    return true;
}

// ---------------------------------------------------------------------------
// TFrmXSSKM

TFrmXSSKM::TFrmXSSKM(QWidget *parent) : TForm(parent)
{
    // The order of construction matters: the pictures come before the buttons that fetch them, the
    // tool bar before the panels placed below its height, and FormCreate last because it binds
    // buttons made here.
    setObjectName(kFormName);
    SetCaption(kFormName);
    setGeometry(243, 180, 1044, 529);
    setFont(songFont());
    setControlColor(this, clBtnFace());

    // The position in the list is the image index, so the pictures are appended strictly in order,
    // including the numbers that get a plain tile.
    for (int i = 0; i < 31; ++i)
        ImageList.append(toolPicture(i));
    for (int i = 0; i < 4; ++i)
        ilTreeView.append(treePicture(i));

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar1->setIconSize(QSize(36, 34));
    ToolBar1->setStyleSheet(QStringLiteral("QToolBar#ToolBar1 { border: none; border-bottom: 1px solid palette(mid); }"));
    setControlAlign(ToolBar1, alTop);
    // Besides setting the icon, this stores the image index as a dynamic property of the button.
    // tvYwlbChange copies it to the frame's actions, so that a button keeps its picture when
    // another action is bound to it.
    auto button = [this](const char *name, const QString &caption, int image) {
        auto *b = new QToolButton(ToolBar1);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        b->setIcon(ToolImage(image));
        b->setProperty("ImageIndex", image);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(36, 34));
        b->setFixedSize(43, 54);
        return b;
    };
    BtnOpen = button("BtnOpen", QStringLiteral("查看"), 17);
    btn1 = separator(ToolBar1, "btn1");
    btnAdd = button("btnAdd", QStringLiteral("新建"), 15);
    btnEdit = button("btnEdit", QStringLiteral("编辑"), 8);
    btnDel = button("btnDel", QStringLiteral("删除"), 0);
    btnMultiSelect = button("btnMultiSelect", QStringLiteral("多选"), 11);
    btn2 = separator(ToolBar1, "btn2");
    btnRefresh = button("btnRefresh", QStringLiteral("刷新"), 20);
    btn3 = separator(ToolBar1, "btn3");
    btnExcel = button("btnExcel", QStringLiteral("导出"), 9);
    btnImport = button("btnImport", QStringLiteral("导入"), 10);
    btnPrint = button("btnPrint", QStringLiteral("打印"), 19);
    btn5 = separator(ToolBar1, "btn5");
    btnClose = button("btnClose", QStringLiteral("关闭"), 3);
    // The order here is the order on the bar. The casts are needed because the elements of a
    // braced list in a range-for must all have one type.
    for (QWidget *w : {static_cast<QWidget *>(BtnOpen), btn1, static_cast<QWidget *>(btnAdd),
                       static_cast<QWidget *>(btnEdit), static_cast<QWidget *>(btnDel), static_cast<QWidget *>(btnMultiSelect), btn2,
                       static_cast<QWidget *>(btnRefresh), btn3, static_cast<QWidget *>(btnExcel),
                       static_cast<QWidget *>(btnImport), static_cast<QWidget *>(btnPrint), btn5, static_cast<QWidget *>(btnClose)})
        ToolBar1->addWidget(w);
    // The size hint depends on the buttons, so it is taken after they have been added. The panels
    // below read the resulting height.
    ToolBar1->setGeometry(0, 0, width(), ToolBar1->sizeHint().height());

    Panel2 = new TPanel(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->SetBevelOuter(bvNone);
    Panel2->SetBounds(0, ToolBar1->height(), width(), 42);
    Panel2->SetAlign(alTop);
    lblZTBH = new TLabel(QStringLiteral("账套"), Panel2);
    lblZTBH->setObjectName(QStringLiteral("lblZTBH"));
    lblZTBH->SetLeft(8);
    lblZTBH->SetTop(12);
    // (43, 65) on the form: 9 pixels into the panel below the tool bar.
    cbZtbh = new TktComboBook(Panel2);
    cbZtbh->setObjectName(QStringLiteral("cbZtbh"));
    cbZtbh->SetBounds(43, 9, 185, 20);
    cbZtbh->SetItemHeight(16);
    cbZtbh->SetEntryID(0);
    cbZtbh->SetShowAllSelect(true);
    cbZtbh->SetMultiSelect(false);
    cbZtbh->SetBookType(QStringLiteral("管理账套+侧袋账套"));
    cbZtbh->OnChange = [this](QObject *s) { cbztbhChange(s); };

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    // The count is a permanent widget at the right end and stays hidden until multi-selection is
    // on. The note gets the stretch and so fills the remaining width.
    lblSelected = new QLabel(StatusBar1);
    lblSelected->setObjectName(QStringLiteral("lblSelected"));
    StatusBar1->addPermanentWidget(lblSelected);
    lblSelected->hide();
    lblNote = new QLabel(StatusBar1);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    StatusBar1->addWidget(lblNote, 1);
    StatusBar1->setGeometry(0, height() - StatusBar1->sizeHint().height(), width(), StatusBar1->sizeHint().height());
    setControlAlign(StatusBar1, alBottom);

    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->SetBevelOuter(bvNone);
    Panel1->SetCaption(QStringLiteral("导航栏"));
    Panel1->SetBounds(0, ToolBar1->height() + 42, 169, height() - ToolBar1->height() - 42);
    Panel1->SetAlign(alLeft);
    Panel3 = new TPanel(Panel1);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->SetBounds(0, 0, 169, 35);
    Panel3->SetAlign(alTop);
    Label1 = new TLabel(QStringLiteral("【销售商科目业务列表】"), Panel3);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->SetLeft(8);
    Label1->SetTop(11);
    tvYwlb = new TktTreeView(Panel1);
    tvYwlb->setObjectName(QStringLiteral("tvYwlb"));
    setControlAlign(tvYwlb, alClient);
    tvYwlb->setHeaderHidden(true);
    tvYwlb->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvYwlb->setRootIsDecorated(false);
    // Together with the refusing collapse handler this keeps the tree open for good, by mouse and
    // by keyboard.
    tvYwlb->setItemsExpandable(false);
    tvYwlb->setIndentation(23);
    tvYwlb->setIconSize(QSize(20, 20));
    tvYwlb->setSelectionMode(QAbstractItemView::SingleSelection);
    // These handlers are in place before any node exists, so the first selection made by
    // RebuildTree already runs through them.
    tvYwlb->OnChanging = [this](QTreeWidgetItem *n, bool &allow) { tvYwlbChanging(n, allow); };
    tvYwlb->OnChange = [this](QTreeWidgetItem *n) { tvYwlbChange(n); };
    tvYwlb->OnCollapsing = [this](QTreeWidgetItem *n, bool &allow) { tvYwlbCollapsing(n, allow); };
    realignControls(Panel1);
    realignControls(this);

    FormCreate();
}

// The child widgets are destroyed by the base class after this body, when this object's own part
// is gone. A tree losing its items can still report a selection change, so its handlers are taken
// off first, and the flag stops tvYwlbChange as well.
TFrmXSSKM::~TFrmXSSKM()
{
    FDestroying = true;
    tvYwlb->OnChange = nullptr;
    tvYwlb->OnChanging = nullptr;
    tvYwlb->OnCollapsing = nullptr;
}

// An index outside the list, negative ones included, gives a null pixmap.
QPixmap TFrmXSSKM::ToolImage(int index) const { return ImageList.value(index); }

// Creates the window's own print and export actions, which the window owns as their parent. They
// have no source yet; tvYwlbChange sets it with each selected frame, and a frame that publishes an
// action of its own for one of these buttons takes the button over.
void TFrmXSSKM::FormCreate()
{
    FPrintAction = new TRepPrintAction(this);
    FPrintAction->setObjectName(QStringLiteral("actReportPrint"));
    FPrintAction->SetCaption(QStringLiteral("打印"));
    FPrintAction->SetHint(QStringLiteral("打印|打印预览"));
    FPrintAction->SetImageIndex(19);
    FPrintAction->SetShowPreview(true);
    BindButton(btnPrint, FPrintAction);

    FExportAction = new TRepExportExcel(this);
    FExportAction->setObjectName(QStringLiteral("actExportExcel"));
    FExportAction->SetCaption(QStringLiteral("导出"));
    FExportAction->SetHint(QStringLiteral("导出|导出到Excel文件"));
    FExportAction->SetImageIndex(9);
    FExportAction->SetShowTitle(true);
    FExportAction->SetShowProgress(true);
    BindButton(btnExcel, FExportAction);
}

// Does nothing when either side is null, so callers can pass the result of a failed cast and the
// button keeps the action it had.
void TFrmXSSKM::BindButton(QToolButton *button, TAction *action)
{
    if (!button || !action)
        return;
    // Qt's action shows its icon on the button; the picture comes from this
    // window's tool pictures by the action's image index.
    if (action->ImageIndex() >= 0)
        action->setIcon(ToolImage(action->ImageIndex()));
    // "short|long": the button shows the short hint.
    const QString hint = action->Hint();
    // For "打印|打印预览" the bar is at position 2: the tool tip becomes "打印" and the status tip "打印预览".
    // A hint without a bar leaves both tips as they are.
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    // A button keeps every action it was given and offers the others as a
    // menu; it runs one action at a time here.
    for (QAction *old : button->actions())
        button->removeAction(old);
    // This also adds the action to the button, which from then on follows the action's text, icon
    // and enabled state. That is how enabling an action in an update handler reaches the tool bar.
    button->setDefaultAction(action);
    if (bar >= 0) {
        action->setToolTip(hint.left(bar));
        action->setStatusTip(hint.mid(bar + 1));
    }
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. They are left out, since FormShow would throw away the open frame and load the list
// anew.
void TFrmXSSKM::showEvent(QShowEvent *e)
{
    TForm::showEvent(e);
    if (!e->spontaneous())
        FormShow();
}

// The navigation panel is hidden and the space given back before the tree is built, because
// building it opens the first list. The hidden tree still holds the selection that CurrentFrame
// reads.
void TFrmXSSKM::FormShow()
{
    Panel1->hide();
    realignControls(this);
    RebuildTree();
}

// The frames are collected before the tree is cleared, since the nodes are what leads to them.
// Each call therefore starts with a new frame, and choices made in the old one are lost.
void TFrmXSSKM::RebuildTree()
{
    // The frames of the earlier tree go with it: they are no longer
    // reachable from the tree or the tool bar.
    QList<QPointer<TBaseListFrame>> earlier;
    for (int i = 0; i < tvYwlb->topLevelItemCount(); ++i)
        if (auto *n = dynamic_cast<TYwlbNode *>(tvYwlb->topLevelItem(i)); n && n->FFrame)
            earlier.append(n->FFrame);

    tvYwlb->setUpdatesEnabled(false);
    {
        // Clearing would otherwise report a selection change in the middle of the rebuild. The
        // block has to end before SelectNode below: with signals still blocked OnChange would not
        // run and no frame would be opened.
        const QSignalBlocker block(tvYwlb);
        tvYwlb->clear();
    }
    TYwlbNode *first = nullptr;
    auto *node = new TYwlbNode;
    node->setText(0, kPageCaption);
    // This number goes to the show function and, through GetListParams, into the query parameters
    // as ywlb.
    node->FYwlb = 1;
    node->FShowFunc = &SHOW_XSSKM_List;
    node->setIcon(0, ilTreeView.value(2));
    // The tree takes ownership when the item is added, so a node that cannot show anything has to
    // be deleted by hand.
    if (node->FShowFunc) {
        tvYwlb->addTopLevelItem(node);
        first = node;
    } else {
        delete node;
    }
    tvYwlb->expandAll();
    tvYwlb->setUpdatesEnabled(true);
    // A frame may have been destroyed already, which the guarded pointer shows as null. The others
    // are deleted later, from the event loop, as one of their own handlers might still be running.
    for (const QPointer<TBaseListFrame> &f : earlier)
        if (f)
            f->deleteLater();
    // The cleared tree has no selection, so this counts as a change and goes on to tvYwlbChange,
    // which creates and loads the frame.
    if (first)
        tvYwlb->SelectNode(first);
}

// A node may be selected when it can create a frame or already has one. Null and items of another
// class fail the cast and are refused.
void TFrmXSSKM::tvYwlbChanging(QTreeWidgetItem *Node, bool &AllowChange)
{
    auto *n = dynamic_cast<TYwlbNode *>(Node);
    AllowChange = n && (n->FShowFunc || n->FFrame);
}

void TFrmXSSKM::tvYwlbCollapsing(QTreeWidgetItem *, bool &AllowCollapse) { AllowCollapse = false; }

// Brings the selected node's frame to the front. The steps build on each other: the frame is
// created and its update handlers installed, then the data is loaded, then the buttons are bound.
// A null node, which means an emptied selection, leaves the current page as it is.
void TFrmXSSKM::tvYwlbChange(QTreeWidgetItem *Node)
{
    if (FDestroying || !Node)
        return;
    auto *node = dynamic_cast<TYwlbNode *>(Node);
    if (!node)
        return;
    // Resets every top-level icon, because the node selected before is not passed in.
    for (int i = 0; i < tvYwlb->topLevelItemCount(); ++i)
        if (QTreeWidgetItem *it = tvYwlb->topLevelItem(i))
            it->setIcon(0, ilTreeView.value(it == Node ? 3 : 2));

    // The node keeps its frame, so this block runs on first use and later selections reuse the
    // frame with its handlers. GetListParams is handed over together with this window as its data
    // pointer.
    if (!node->FFrame && node->FShowFunc) {
        TBaseListFrame *frame = node->FShowFunc(this, node->FYwlb, &TFrmXSSKM::GetListParams, this);
        node->FFrame = frame;
        if (frame) {
            frame->acOpen->SetOnUpdate([this](QObject *s) { ListOpenUpdate(s); });
            frame->acAdd->SetOnUpdate([this](QObject *s) { ListAddUpdate(s); });
            frame->acEdit->SetOnUpdate([this](QObject *s) { ListEditUpdate(s); });
            frame->acDel->SetOnUpdate([this](QObject *s) { ListDelUpdate(s); });
            frame->acRefresh->SetOnUpdate([this](QObject *s) { ListRefreshUpdate(s); });
            frame->SetMultiSelectAction(
                [this](QObject *sender, Variant &sel, const QString &act) { GrantedSelection(sender, sel, act); });
            // Some actions are optional for a frame and are looked up by property name. A missing
            // property or one of another type is skipped.
            if (publishesProperty(frame, "acExcel")) {
                if (auto *a = qobject_cast<TAction *>(frame->property("acExcel").value<QObject *>())) {
                    a->SetOnUpdate([this](QObject *s) { ListExportUpdate(s); });
                    a->SetImageIndex(btnExcel->property("ImageIndex").toInt());
                }
            }
            if (publishesProperty(frame, "acMultiSelect")) {
                if (auto *a = qobject_cast<TAction *>(frame->property("acMultiSelect").value<QObject *>())) {
                    // Setting a handler replaces the one before it, so the frame's own is copied
                    // first and called ahead of the window's part. Without this copy the frame
                    // would lose its own updating of the action.
                    const TNotifyEvent own = a->OnUpdate();
                    a->SetOnUpdate([this, own](QObject *s) {
                        if (own)
                            own(s);
                        ListMultiSelectUpdate(s);
                    });
                }
            }
            if (publishesProperty(frame, "acPrint")) {
                if (auto *a = qobject_cast<TAction *>(frame->property("acPrint").value<QObject *>()))
                    a->SetImageIndex(btnPrint->property("ImageIndex").toInt());
            }
            // The frame's close action closes this window, also when the
            // window sits inside a host window (whose own window it is not
            // to close).
            frame->acClose->SetOnExecute([this](QObject *) { close(); });
        }
    }
    // Lets pending events such as repaints run before the load. User input stays excluded, so that
    // a click cannot start another selection while this one is half done.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Read again from the node, because the events just processed may have destroyed the frame.
    TBaseListFrame *frame = node->FFrame;
    if (!frame)
        return;
    // A failed load is reported and the method goes on, so the buttons, refresh among them, are
    // bound all the same and the user can try again.
    guarded([&] { frame->RefreshData(); });
    frame->BringToFront();
    FPrintAction->SetSource(frame);
    FExportAction->SetSource(frame);
    FPrintAction->SetTitle(node->text(0));
    FExportAction->SetTitle(node->text(0));

    BindButton(BtnOpen, frame->acOpen);
    BindButton(btnAdd, frame->acAdd);
    BindButton(btnEdit, frame->acEdit);
    BindButton(btnDel, frame->acDel);
    BindButton(btnRefresh, frame->acRefresh);
    BindButton(btnClose, frame->acClose);
    // Replaces the window's own export action on the button when the frame brings one.
    if (publishesProperty(frame, "acExcel"))
        BindButton(btnExcel, qobject_cast<TAction *>(frame->property("acExcel").value<QObject *>()));
    if (publishesProperty(frame, "acImport")) {
        if (auto *a = qobject_cast<TAction *>(frame->property("acImport").value<QObject *>())) {
            // The index has to be set before binding, since BindButton fetches the picture by it.
            // For the import button that is 10.
            a->SetImageIndex(btnImport->property("ImageIndex").toInt());
            BindButton(btnImport, a);
        }
    }
    if (publishesProperty(frame, "acPrint"))
        BindButton(btnPrint, qobject_cast<TAction *>(frame->property("acPrint").value<QObject *>()));
    if (publishesProperty(frame, "acMultiSelect")) {
        if (auto *a = qobject_cast<TAction *>(frame->property("acMultiSelect").value<QObject *>())) {
            a->SetImageIndex(btnMultiSelect->property("ImageIndex").toInt());
            BindButton(btnMultiSelect, a);
        }
    }
    runIdleUpdates();
}

// Passes no account set along: GetListParams reads the combo whenever it is asked. Before the
// first frame exists there is nothing to refresh.
void TFrmXSSKM::cbztbhChange(QObject *)
{
    if (TBaseListFrame *frame = CurrentFrame())
        guarded([&] { frame->RefreshData(); });
}

// A static callback, so the window comes in through the data pointer. False means there are no
// usable parameters, either for lack of a window or of a chosen account set, and Params is then
// left untouched.
bool TFrmXSSKM::GetListParams(void *Data, QString &Params)
{
    auto *self = static_cast<TFrmXSSKM *>(Data);
    if (!self)
        return false;
    const QString code = self->cbZtbh->Value();
    if (code.isEmpty())
        return false;
    // Gives the two elements a root to go into. Text already passed in is kept and has FundID and
    // ywlb set in it.
    if (Params.isEmpty())
        Params = QStringLiteral("<param/>");
    TYwlbNode *node = self->SelectedNode();
    TXMLOperator doc(Params);
    // Names and values pair up by position. With account set 1001 and the node built above, FundID
    // becomes 1001 and ywlb 1; without a selected node ywlb is 0.
    doc.SetElement(QString(), {QStringLiteral("FundID"), QStringLiteral("ywlb")},
                   {Variant(code), Variant(qint64(node ? node->FYwlb : 0))});
    Params = doc.XML();
    return true;
}

TYwlbNode *TFrmXSSKM::SelectedNode() const
{
    const QList<QTreeWidgetItem *> sel = tvYwlb->selectedItems();
    return sel.isEmpty() ? nullptr : dynamic_cast<TYwlbNode *>(sel.first());
}

// Null when nothing is selected, when the node has no frame yet, and when its frame has been
// destroyed.
TBaseListFrame *TFrmXSSKM::CurrentFrame() const
{
    TYwlbNode *n = SelectedNode();
    return n ? n->FFrame.data() : nullptr;
}

// Collects the keys of the current or selected records on which the user holds the right named by
// act. False means the question does not apply: another frame is on show, the data set is closed
// or empty, or multi-selection has no record. True with an empty list means that no right was
// found. The limit matters for multi-selection alone.
bool TFrmXSSKM::GrantedRecords(TBaseListFrame *frame, const QString &act, int limit, QList<Variant> *granted)
{
    granted->clear();
    TYwlbNode *node = SelectedNode();
    if (!node || !frame || node->FFrame != frame)
        return false;
    TADODataSet *ds = frame->dsData->DataSet();
    if (!ds || !ds->Active() || ds->IsEmpty())
        return false;
    const bool multi = frame->GetMultiSelect();
    if (multi && frame->Selection().count() < 1)
        return false;

    const QString a = act.toLower();
    // Edit is bit 1 and delete bit 2, so a grant of 3 allows both and a grant of 2 deleting alone.
    // An unknown act gets 0 and is refused throughout. Negative grants need the separate test,
    // because -1 has all bits set and would otherwise pass for full rights.
    const int bit = a == QLatin1String("edit") ? 1 : a == QLatin1String("delete") ? 2 : 0;
    auto holds = [bit](int grant) { return bit != 0 && grant >= 0 && (grant & bit) != 0; };

    // The account-set field that decides a record's rights. The review
    // state and the modifier play no part.
    QString bookField;
    // In multi-selection L_fundid takes precedence over L_ZTBH; for a single record L_ZTBH alone
    // is considered. With neither, the grant of the form decides for all records.
    if (multi && ds->FieldByName(QStringLiteral("L_fundid")))
        bookField = QStringLiteral("L_fundid");
    else if (ds->FieldByName(QStringLiteral("L_ZTBH")))
        bookField = QStringLiteral("L_ZTBH");
    int formGrant = -1;
    if (bookField.isEmpty())
        formGrant = GetFormGrantFunc(objectName().isEmpty() ? kFormName : objectName());

    // Without multi-selection the data set's current record is the one asked about, so the list
    // gets one key at most.
    if (!multi) {
        const bool ok = bookField.isEmpty() ? holds(formGrant)
                                            : holds(cbZtbh->GetBookGrant(ds->FieldByName(bookField)->AsInteger()));
        if (ok)
            granted->append(frame->CurrentNodeID());
        return true;
    }

    // Multi-selection: the frame's selection finds each selected record by
    // its key without moving the data set's cursor.
    if (!bookField.isEmpty()) {
        // A cheap test ahead of the walk through the selection, worthwhile because the update
        // handlers ask this question repeatedly.
        bool any = false;
        for (const TktBookEntry &b : cbZtbh->Books())
            any = any || holds(b.rights);
        if (!any)
            return true;  // no account set grants the right: nothing to walk
    } else if (!holds(formGrant)) {
        return true;
    }
    const RecordsetPtr rs = ds->Recordset();
    // The field is looked up once rather than for each record. When no account-set field exists
    // the form's grant was tested above, so the test below lets each record through.
    const int bookIndex = bookField.isEmpty() || !rs ? -1 : rs->fieldIndex(bookField);
    return frame->Selection().grantedKeys(
        ds,
        [&](const Recordset &records, int recNo) {
            return bookIndex < 0 || holds(cbZtbh->GetBookGrant(records.valueAt(recNo, bookIndex).toInt()));
        },
        limit, granted);
}

void TFrmXSSKM::GrantedSelection(QObject *Sender, Variant &Selection, const QString &act)
{
    // Set first, so that each early return leaves null as the answer for no permitted record. A
    // sender that is no list frame ends up there too.
    Selection = Variant::null();
    auto *frame = qobject_cast<TBaseListFrame *>(Sender);
    QList<Variant> granted;
    if (!GrantedRecords(frame, act, 0, &granted) || granted.isEmpty())
        return;
    // Element 0 counts the records with the right, elements 1.. name them;
    // in multi-selection the array has room for every selected record and
    // the elements after the last one found stay unassigned.
    const int size = frame->GetMultiSelect() ? frame->Selection().count() + 1 : 2;
    // With three records selected and two permitted, the array has four elements: 2, the two keys,
    // and one unassigned. Without multi-selection it has two: 1 and the key.
    QList<Variant> out(size);
    out[0] = Variant(qint64(granted.size()));
    std::copy(granted.cbegin(), granted.cend(), out.begin() + 1);
    Selection = Variant(out);
}

// Gives 0 both when the question does not apply and when the right is missing, since an action is
// disabled either way.
int TFrmXSSKM::GrantedCount(TBaseListFrame *frame, const QString &act, int limit)
{
    QList<Variant> granted;
    if (!GrantedRecords(frame, act, limit, &granted))
        return 0;
    return int(granted.size());
}

void TFrmXSSKM::ListOpenUpdate(QObject *Sender)
{
    auto *action = qobject_cast<TAction *>(Sender);
    if (!action)
        return;
    TBaseListFrame *frame = CurrentFrame();
    TADODataSet *ds = frame ? frame->dsData->DataSet() : nullptr;
    // Viewing asks for no right, just for a record to show, and in multi-selection for exactly
    // one. The owner test disables an action whose frame is not the one on show.
    action->SetEnabled(frame && ownerFrame(action) == frame && ds && ds->Active() && !ds->IsEmpty() &&
                       (!frame->GetMultiSelect() || frame->SelectList()->Count() == 1));
}

void TFrmXSSKM::ListAddUpdate(QObject *Sender)
{
    auto *action = qobject_cast<TAction *>(Sender);
    if (!action)
        return;
    TBaseListFrame *frame = CurrentFrame();
    // A new record has no account set of its own yet, so the one chosen in the combo decides. As
    // in GrantedRecords, a negative grant has to be excluded before its bits are tested.
    const int grant = cbZtbh->BookGrant();
    action->SetEnabled(frame && ownerFrame(action) == frame && grant >= 0 && (grant & 1) != 0);
}

void TFrmXSSKM::ListEditUpdate(QObject *Sender)
{
    auto *action = qobject_cast<TAction *>(Sender);
    if (!action)
        return;
    // Editing needs exactly one permitted record, and a limit of 2 is enough to tell one from
    // several. Selected records without the right do not count: five selected with one editable
    // still enables the action.
    action->SetEnabled(GrantedCount(ownerFrame(action), QStringLiteral("edit"), 2) == 1);
}

void TFrmXSSKM::ListDelUpdate(QObject *Sender)
{
    auto *action = qobject_cast<TAction *>(Sender);
    if (!action)
        return;
    // Deleting works on several records, so one permitted record is enough and the limit is 1.
    action->SetEnabled(GrantedCount(ownerFrame(action), QStringLiteral("delete"), 1) >= 1);
}

void TFrmXSSKM::ListExportUpdate(QObject *Sender)
{
    auto *action = qobject_cast<TAction *>(Sender);
    if (!action)
        return;
    // Without a current frame the action keeps its state. Otherwise it needs rows to export and a
    // handler to run.
    TBaseListFrame *frame = CurrentFrame();
    if (!frame)
        return;
    TADODataSet *ds = frame->dsData->DataSet();
    action->SetEnabled(ds && ds->Active() && !ds->IsEmpty() && action->HasExecuteHandler());
}

// Leaves the enabled state to the frame's own handler, which runs before it, and just keeps the
// count in the status bar. An action of another frame is ignored, so it cannot overwrite the count
// of the visible one.
void TFrmXSSKM::ListMultiSelectUpdate(QObject *Sender)
{
    auto *action = qobject_cast<TAction *>(Sender);
    TBaseListFrame *frame = CurrentFrame();
    if (!action || !frame || ownerFrame(action) != frame)
        return;
    const bool on = frame->GetMultiSelect() && frame->SelectList();
    if (on)
        lblSelected->setText(QStringLiteral("已选择 %1 条").arg(frame->SelectList()->Count()));
    lblSelected->setVisible(on);
}

// Uses the regular update of the refresh action to keep the status note current; the action's
// enabled state is not touched here.
void TFrmXSSKM::ListRefreshUpdate(QObject *Sender)
{
    auto *action = qobject_cast<TAction *>(Sender);
    TBaseListFrame *frame = CurrentFrame();
    if (!action || !frame || ownerFrame(action) != frame)
        return;
    // A long list goes on arriving after its first screen: the note says so
    // and how many records there are so far, until the whole list is in.
    if (frame->LoadRunning()) {
        // The data set may not be open yet at this stage of a load, and the note then counts 0.
        TADODataSet *ds = frame->dsData->DataSet();
        lblNote->setText(QStringLiteral("正在读取销售商科目…（已读取 %1 条）").arg(ds && ds->Active() ? ds->RecordCount() : 0));
        return;
    }
    // StaleRows is optional, and a frame without it counts as up to date. An empty note also
    // clears the text left from loading.
    const bool stale = publishesProperty(frame, "StaleRows") && frame->property("StaleRows").toBool();
    lblNote->setText(stale ? QStringLiteral("列表没有刷新成功，显示的是此前读取的数据；请稍后点「刷新」重试")
                           : QString());
}

void TFrmXSSKM::SelectBook(const QString &code)
{
    // A code the user may not see (or that does not exist) would blank the
    // combo and leave the rows of the account set before it on show, as if
    // they were the new one's: the choice stays as it is.
    if (cbZtbh->IndexOfValue(code) < 0) {
        ktMsgBox(QStringLiteral("账套%1不存在或您没有查看权限").arg(code), QStringLiteral("选择账套"), MB_ICONWARNING);
        return;
    }
    // Kept for the comparison below: choosing the account set already shown does not load the list
    // again.
    const QString before = cbZtbh->Value();
    cbZtbh->SetValue(code);
    // Assigning the combo does not run its OnChange; the page follows the
    // choice all the same, so that it never lists another account set than
    // the one shown.
    if (cbZtbh->Value() != before)
        cbztbhChange(cbZtbh);
}

bool TFrmXSSKM::event(QEvent *e)
{
    // Window messages posted as Qt events end here, also those with an unknown number or
    // parameter, and the base class does not see them.
    if (e->type() == KtWindowMessageType) {
        auto *m = static_cast<TKtWindowMessage *>(e);
        // The account set arrives as a number and is looked up by its decimal text, so an LParam
        // of 1001 selects the code "1001".
        if (m->Msg == WM_KT_SELECTBOOK && m->WParam == SelectBookParam)
            SelectBook(QString::number(m->LParam));
        return true;
    }
    return TForm::event(e);
}

}  // namespace kt
