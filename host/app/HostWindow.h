#pragma once
// The host's main window "FrmHost": a tab per module window ("tabModules"),
// a status line naming the connection and user, and the menus
//   系统: 颜色设置… (acColors), 退出 (acQuit)
//   模块: 销售商科目 (acOpenXSSKM)
//   账套: 选择账套… (acChooseBook: asks for a code in "FrmChooseBook",
//         edit "edtBookCode", and sends the module's window message 1594
//         with 9999 and the code), 重建业务列表
//         (acRebuildTree: RebuildTree through the window's IModuleForm).
// The module library is loaded by file name at the first pick and called
// through its export Show_XSSKM; it opens on the user's first account set.
// A pick opens the module's window once; a
// later pick brings it to the front. When the last page is closed the
// window says how to open it again.
//
// Ownership: the module's windows belong to this window; closeModules()
// frees them and then unloads the module, before the application object
// ends (main calls it after the event loop; the destructor does as well).
// Closing this window while a modal window runs its own event loop (the
// module's entry dialog, its history, a message box) first cancels those
// windows and closes again once their loops have returned, so that no
// module code is on the stack when the module goes.
//
// Not supported: several modules, docking layouts, saving the layout.

#include "HostBlock.h"

#include <QMainWindow>
#include <QPointer>

class QAction;
class QLabel;
class QLibrary;
class QStackedWidget;
class QTabWidget;

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    HostWindow(const QString &connectionText, HostBlock *block, QWidget *parent = nullptr);
    ~HostWindow() override;

    // Opens the distributor-subject window, or brings it to the front.
    // false (and the reason in a page) when the module is missing or gives
    // no window.
    bool openDistributorSubjects();
    // The module window of the current tab; null when there is none.
    QWidget *currentModuleWindow() const;
    // Message 1594 with 9999 and the code to the current module window.
    bool chooseAccountSet(qint64 code);
    // IModuleForm::RebuildTree of the current module window.
    bool rebuildTree();
    // Frees the module windows and unloads the module. Repeatable.
    void closeModules();
    // Why the last open failed (empty after a successful one).
    QString moduleError() const { return m_moduleError; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void addPage(QWidget *page, const QString &title, bool module);
    // The code of the user's first account set (managed before side
    // pockets, lowest code first); 0 when the user sees none.
    qint64 firstAccountSet() const;
    void removePage(QWidget *page);
    void askAccountSet();
    void editColors();
    void updateActions();
    // Cancels the modal windows and popups; true when something still runs
    // in a loop of its own, so that closing has to wait.
    bool closeModalWindowsFirst();

    HostBlock *m_block;
    QStackedWidget *m_stack;
    QTabWidget *m_tabs;
    QLabel *m_empty;
    QLabel *m_status;
    QAction *m_acChooseBook;
    QAction *m_acRebuild;
    QLibrary *m_module = nullptr;
    QPointer<QWidget> m_xsskm;
    QString m_moduleError;
    bool m_forwardingClose = false;
    int m_closeTries = 0;
};
