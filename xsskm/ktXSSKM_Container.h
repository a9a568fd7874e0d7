#pragma once
// TFrmXSSKM: the module's container window. It hosts list pages, each a
// list frame made by a show function of the shape of SHOW_XSSKM_List and
// registered as a node (TYwlbNode) of the business-category tree tvYwlb;
// this module registers one page, "销售商科目" (category 1).
//
// It adds to the page what the page does not know: the account-set combo
// cbZtbh, whose code with the page's category makes up the page's parameter
// document (GetListParams); the tool bar, whose buttons run the current
// page's actions; the rights (GrantedSelection as the page's
// MultiSelectAction, and the update handlers of view, new, edit, delete and
// export), from the user's rights on each record's account set or on this
// window; and a print action and an Excel export action.
//
// Rights of a record: the delete or edit bit of its account set
// (TktComboBook::GetBookGrant; a negative answer, an account set the user
// cannot see, grants nothing). The account set is the record's "L_ZTBH"; in
// multi-selection the field "L_fundid" comes first where the data set has
// it. Only a data set with neither field falls back to the rights on this
// window ("FrmXSSKM").
//
// The host reaches the window through the export Show_XSSKM, the window
// message TKtWindowMessage 1594 (parameter 9999: choose the account set
// whose code is the second parameter, and reload the page when that changes
// the choice; a code the combo does not offer is answered with "账套…不存在
// 或您没有查看权限" and the choice stays) and the interface IModuleForm
// (HostQuery, RebuildTree).
//
// Each show rebuilds the tree and opens its first page with a new frame
// (as RebuildTree does); the frames of earlier builds are freed then, so
// hiding and showing the window (a host's tab switch) does not pile up
// loaded lists.
//
// Not supported: pages other than the distributor subjects, the navigation
// panel (it is hidden when the window is shown).

#include "ktxsskmparts_export.h"
#include "libraries/ktbeLib/Ktpubedit.h"
#include "platform/core/Variant.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "shell/ktModuleForm.h"
#include "xsskm/ktXSSKM_Exports.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

class QLabel;
class QStatusBar;
class QToolBar;

namespace kt {

class TBaseListFrame;
class TRepPrintAction;
class TRepExportExcel;
class TAction;

// A node of the business-category tree: one list page.
class KTXSSKMPARTS_EXPORT TYwlbNode : public QTreeWidgetItem {
public:
    TYwlbNode() : QTreeWidgetItem(UserType + 1) {}
    qint32 FYwlb = 0;
    TShowListFunc FShowFunc = nullptr;
    QPointer<TBaseListFrame> FFrame;
};

// The tree view: selection changes can be refused (OnChanging) and nodes
// kept from collapsing (OnCollapsing).
class KTXSSKMPARTS_EXPORT TktTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TktTreeView(QWidget *parent = nullptr);
    std::function<void(QTreeWidgetItem *node, bool &AllowChange)> OnChanging;
    std::function<void(QTreeWidgetItem *node)> OnChange;
    std::function<void(QTreeWidgetItem *node, bool &AllowCollapse)> OnCollapsing;
    // Selects the node as a click would (asks OnChanging first).
    bool SelectNode(QTreeWidgetItem *node);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
};

class KTXSSKMPARTS_EXPORT TFrmXSSKM : public TForm, public IModuleForm {
    Q_OBJECT
    Q_INTERFACES(kt::IModuleForm)

public:
    explicit TFrmXSSKM(QWidget *parent = nullptr);
    ~TFrmXSSKM() override;

    // ---- components (objectName = the member's name) ----
    QToolBar *ToolBar1;
    QToolButton *BtnOpen, *btnAdd, *btnEdit, *btnDel, *btnRefresh, *btnExcel, *btnPrint, *btnClose;
    QWidget *btn1, *btn2, *btn3, *btn5;  // separators
    QToolButton *btnImport;  // the page's "导入", when it has one
    QToolButton *btnMultiSelect;  // the page's "多选", when it has one
    // At the bottom: the number of selected records while the page is in
    // multi-selection ("已选择 N 条"), kept up to date when idle.
    QStatusBar *StatusBar1;
    QLabel *lblSelected;
    // A note on the rows shown: not fresh after a load that failed or was
    // cancelled (the page's "StaleRows").
    QLabel *lblNote;
    TPanel *Panel2;
    TLabel *lblZTBH;
    TktComboBook *cbZtbh;
    TPanel *Panel1;
    TPanel *Panel3;
    TLabel *Label1;
    TktTreeView *tvYwlb;
    // The tool pictures (31, 36 x 34) and the tree pictures (4, 20 x 20).
    QList<QPixmap> ImageList;
    QList<QPixmap> ilTreeView;

    // ---- IModuleForm ----
    int HostQuery() override { return 0; }
    void RebuildTree() override;

    // ---- event handlers ----
    void FormCreate();
    void FormShow();
    void tvYwlbChanging(QTreeWidgetItem *Node, bool &AllowChange);
    void tvYwlbCollapsing(QTreeWidgetItem *Node, bool &AllowCollapse);
    void tvYwlbChange(QTreeWidgetItem *Node);
    void cbztbhChange(QObject *Sender);
    static bool GetListParams(void *Data, QString &Params);
    void GrantedSelection(QObject *Sender, Variant &Selection, const QString &act);
    void ListOpenUpdate(QObject *Sender);
    void ListAddUpdate(QObject *Sender);
    void ListEditUpdate(QObject *Sender);
    void ListDelUpdate(QObject *Sender);
    void ListExportUpdate(QObject *Sender);
    // The page's "多选" when idle: after the page's own update handler,
    // the count of selected records in the status bar.
    void ListMultiSelectUpdate(QObject *Sender);
    // The page's "刷新" when idle: the note on rows that are not fresh.
    void ListRefreshUpdate(QObject *Sender);

    // The selected node and its frame (null when none).
    TYwlbNode *SelectedNode() const;
    TBaseListFrame *CurrentFrame() const;
    TRepPrintAction *PrintAction() const { return FPrintAction; }
    TRepExportExcel *ExportAction() const { return FExportAction; }
    // The number of records that hold the right, counting no further than
    // limit (0: all); what the update handlers need without walking a whole
    // selection.
    int GrantedCount(TBaseListFrame *frame, const QString &act, int limit);

protected:
    bool event(QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    // The records of frame that hold the right for act, in selection order,
    // at most limit of them (0: all); false when the preconditions fail.
    bool GrantedRecords(TBaseListFrame *frame, const QString &act, int limit, QList<Variant> *granted);
    void BindButton(QToolButton *button, TAction *action);
    QPixmap ToolImage(int index) const;
    void SelectBook(const QString &code);

    TRepPrintAction *FPrintAction = nullptr;
    TRepExportExcel *FExportAction = nullptr;
    bool FDestroying = false;
};

}  // namespace kt
