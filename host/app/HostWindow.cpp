/*
 * Runs the main window: it loads the module library on demand, shows its window in a tab, and lets
 * the menus act on the current tab. openDistributorSubjects goes from library to window to
 * addPage, or ends in a label page that gives the reason for a failure. A property set on the
 * pages tells the two kinds apart, and the menu actions are enabled from it. Closing keeps a
 * strict order: modal windows end, pages are deleted, pending deletions run, and the library is
 * unloaded last, because the pages' code lives in it.
 */
#include "HostWindow.h"

#include "ColorDialog.h"
#include "HostSettings.h"
#include "ModuleCalls.h"

#include "libraries/ktbeLib/Dllinterface.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLibrary>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Dynamic property of a page: true for a module window, false for a label that reports a failed
// open.
const char *const kModulePage = "ktModulePage";

// The build tree keeps the module in ../lib, an installed tree in its
// private library folder.
QStringList moduleDirs()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    return {QDir::cleanPath(exeDir + QStringLiteral("/../lib")),
            QDir::cleanPath(exeDir + QStringLiteral("/" KT_INSTALLED_LIBDIR)), exeDir};
}

QString moduleFile()
{
    // The first folder that has the file wins, so a build tree's library is preferred to an
    // installed one; an empty result means none was found.
    for (const QString &dir : moduleDirs()) {
        const QString f = QDir::cleanPath(dir + QStringLiteral("/libktXSSKM.so"));
        if (QFileInfo::exists(f))
            return f;
    }
    return {};
}

QAction *addNamedAction(QMenu *menu, const char *name, const QString &text)
{
    QAction *a = menu->addAction(text);
    a->setObjectName(QLatin1String(name));
    return a;
}

}  // namespace

HostWindow::HostWindow(const QString &connectionText, HostBlock *block, QWidget *parent)
    : QMainWindow(parent)
    , m_block(block)
    , m_stack(new QStackedWidget(this))
    , m_tabs(new QTabWidget(m_stack))
    , m_empty(new QLabel(m_stack))
    , m_status(new QLabel(connectionText, this))
{
    setObjectName(QStringLiteral("FrmHost"));
    setWindowTitle(QStringLiteral("基金估值核算"));
    resize(1100, 650);
    m_tabs->setObjectName(QStringLiteral("tabModules"));
    m_tabs->setTabsClosable(true);
    m_tabs->setDocumentMode(true);
    // The signal gives an index, but removePage takes the widget, whose identity does not shift
    // when other tabs go.
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, [this](int i) { removePage(m_tabs->widget(i)); });
    // updateActions uses two actions that are created further down. No tab is added before then,
    // so the signal cannot reach them too early.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { updateActions(); });
    m_empty->setObjectName(QStringLiteral("lblNoModule"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setText(QStringLiteral("没有打开的模块窗口。请从菜单「模块」→「销售商科目」重新打开。"));
    m_stack->addWidget(m_tabs);
    m_stack->addWidget(m_empty);
    m_stack->setCurrentWidget(m_empty);
    setCentralWidget(m_stack);
    m_status->setObjectName(QStringLiteral("lblConnection"));
    statusBar()->addPermanentWidget(m_status);

    QMenu *sys = menuBar()->addMenu(QStringLiteral("系统(&S)"));
    connect(addNamedAction(sys, "acColors", QStringLiteral("颜色设置(&C)…")), &QAction::triggered, this,
            &HostWindow::editColors);
    sys->addSeparator();
    QAction *quit = addNamedAction(sys, "acQuit", QStringLiteral("退出(&X)"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu *mods = menuBar()->addMenu(QStringLiteral("模块(&M)"));
    connect(addNamedAction(mods, "acOpenXSSKM", QStringLiteral("销售商科目(&X)")), &QAction::triggered, this,
            [this] { openDistributorSubjects(); });

    QMenu *book = menuBar()->addMenu(QStringLiteral("账套(&B)"));
    m_acChooseBook = addNamedAction(book, "acChooseBook", QStringLiteral("选择账套(&Z)…"));
    connect(m_acChooseBook, &QAction::triggered, this, &HostWindow::askAccountSet);
    m_acRebuild = addNamedAction(book, "acRebuildTree", QStringLiteral("重建业务列表(&R)"));
    connect(m_acRebuild, &QAction::triggered, this, [this] { rebuildTree(); });
    updateActions();
}

HostWindow::~HostWindow()
{
    // Has to happen in the destructor's body, while the tabs, the actions and the library object,
    // all children of this window, still exist.
    closeModules();
}

bool HostWindow::openDistributorSubjects()
{
    // m_xsskm is a QPointer and turns null when its window is deleted, so a pick after the tab was
    // closed opens a new window.
    if (m_xsskm) {
        m_tabs->setCurrentWidget(m_xsskm);
        m_stack->setCurrentWidget(m_tabs);
        return true;
    }
    // A page that explains an earlier failure gives way to the new try.
    for (int i = m_tabs->count() - 1; i >= 0; --i)
        if (!m_tabs->widget(i)->property(kModulePage).toBool())
            removePage(m_tabs->widget(i));

    const QString file = moduleFile();
    m_moduleError.clear();
    if (file.isEmpty()) {
        const QStringList dirs = moduleDirs();
        m_moduleError = QStringLiteral("未找到模块 libktXSSKM.so（应在 %1 或 %2 中）。")
                            .arg(QDir::toNativeSeparators(dirs[0]), QDir::toNativeSeparators(dirs[1]));
    } else {
        // The library object is made once and kept. Later opens reuse it, whether the library is
        // still loaded or was unloaded by closeModules.
        if (!m_module) {
            m_module = new QLibrary(file, this);
            // The hint makes the module's symbols available to libraries loaded after it; it has
            // to be set before load().
            m_module->setLoadHints(QLibrary::ExportExternalSymbolsHint);
        }
        if (!m_module->isLoaded() && !m_module->load()) {
            m_moduleError = QStringLiteral("模块 %1 无法载入：%2").arg(file, m_module->errorString());
        } else {
            // A null window falls through to the label page below, with the reason that showXsskm
            // left in m_moduleError.
            QWidget *w = showXsskm(m_module, &m_moduleError);
            if (w) {
                m_xsskm = w;
                addPage(w, QStringLiteral("销售商科目"), true);
                // The window opens on no account set; start with the user's
                // first one, as the account-set menu would choose it.
                const qint64 first = firstAccountSet();
                // 0 means that no account set was found; the window then stays open without one,
                // and the open still counts as a success.
                if (first > 0)
                    sendAccountSetMessage(w, first);
                return true;
            }
        }
    }
    auto *label = new QLabel(m_moduleError);
    label->setObjectName(QStringLiteral("lblModuleMissing"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    addPage(label, QStringLiteral("销售商科目"), false);
    return false;
}

qint64 HostWindow::firstAccountSet() const
{
    QList<KtBookGrant> books;
    // A negative result is a failed query. It is treated like an empty list, since the caller only
    // needs to know whether there is a code to send.
    if (ktbeBookGrants(QStringLiteral("管理账套+侧袋账套"), &books, nullptr) < 0 || books.isEmpty())
        return 0;
    // The managed account sets come before their side pockets.
    const KtBookGrant *pick = nullptr;
    // Picks the smallest pair of kind and code. With (1, 500), (0, 900), (0, 120) the pick goes
    // from 500 to 900 for the lower kind, then to 120 for the lower code.
    for (const KtBookGrant &b : books)
        if (!pick || (b.kind < pick->kind) || (b.kind == pick->kind && b.ztbh < pick->ztbh))
            pick = &b;
    return pick->ztbh;
}

void HostWindow::addPage(QWidget *page, const QString &title, bool module)
{
    // Set before the page joins the tabs: adding the first tab emits currentChanged, and
    // updateActions reads this property at once.
    page->setProperty(kModulePage, module);
    if (module) {
        // Inside a tab the module's window is a page, not a window of its own.
        page->setWindowFlags(Qt::Widget);
        // Lets eventFilter see the page's own close event; removePage takes the filter off again.
        page->installEventFilter(this);
    }
    m_tabs->setCurrentIndex(m_tabs->addTab(page, title));
    m_stack->setCurrentWidget(m_tabs);
    page->show();
    updateActions();
}

void HostWindow::removePage(QWidget *page)
{
    // Null is expected: the delayed call from eventFilter passes a QPointer whose page may have
    // been deleted in the meantime.
    if (!page)
        return;
    const int i = m_tabs->indexOf(page);
    // removeTab only takes the page out of the tabs and does not delete it, so the delete below is
    // still needed.
    if (i >= 0)
        m_tabs->removeTab(i);
    page->removeEventFilter(this);
    delete page;
    if (m_tabs->count() == 0)
        m_stack->setCurrentWidget(m_empty);
    updateActions();
}

QWidget *HostWindow::currentModuleWindow() const
{
    // Null both when there is no tab and when the current tab is only the label of a failed open.
    QWidget *w = m_tabs->currentWidget();
    return w && w->property(kModulePage).toBool() ? w : nullptr;
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A module window that closes itself ("关闭") leaves its tab; the host
    // frees it. Its own close handling runs first and may refuse.
    if (event->type() == QEvent::Close && !m_forwardingClose && m_tabs->indexOf(static_cast<QWidget *>(watched)) >= 0) {
        // The resent event passes through this filter again. The flag lets that second pass
        // through to the page, whose answer can then be read from the event; returning true below
        // keeps the page from handling the same close twice.
        m_forwardingClose = true;
        QCoreApplication::sendEvent(watched, event);
        m_forwardingClose = false;
        if (event->isAccepted()) {
            QPointer<QWidget> w = static_cast<QWidget *>(watched);
            // The page may still be on the call stack, closing itself, so it is deleted only from
            // the event loop. The QPointer covers a page that is gone by then.
            QTimer::singleShot(0, this, [this, w] { removePage(w); });
        }
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    if (closeModalWindowsFirst()) {
        event->ignore();
        // Again from the main loop, once the modal loops have returned.
        QTimer::singleShot(20, this, &QWidget::close);
        return;
    }
    // The tries are counted per closing, so a later one starts with the full wait again.
    m_closeTries = 0;
    closeModules();
    QMainWindow::closeEvent(event);
}

bool HostWindow::closeModalWindowsFirst()
{
    // A window that will not go gives up the wait after ten seconds.
    constexpr int kMaxTries = 500;
    // The main loop alone is level 1; a higher level means that a nested loop, such as a dialog's
    // exec(), has not returned yet.
    bool waiting = QThread::currentThread()->loopLevel() > 1;
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        waiting = true;
    }
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible() || w->windowModality() == Qt::NonModal)
            continue;
        // Cancel: an open edit is dropped, nothing is saved.
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
        waiting = true;
    }
    if (!waiting)
        return false;
    // closeEvent retries every 20 ms, so 500 tries make the ten seconds. Try 501 returns false and
    // the closing goes ahead.
    return ++m_closeTries <= kMaxTries;
}

void HostWindow::closeModules()
{
    // Backwards, because removing a tab shifts the indexes after it. A second run finds no tabs
    // and an unloaded library and changes nothing.
    for (int i = m_tabs->count() - 1; i >= 0; --i)
        removePage(m_tabs->widget(i));
    // Deletions the module asked for must run while its code is loaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_module && m_module->isLoaded())
        m_module->unload();
}

void HostWindow::askAccountSet()
{
    // A dialog of our own rather than QInputDialog: its parts carry names
    // and its buttons speak the same words as every other dialog.
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("FrmChooseBook"));
    dlg.setWindowTitle(QStringLiteral("选择账套"));
    auto *code = new QLineEdit(&dlg);
    code->setObjectName(QStringLiteral("edtBookCode"));
    // At most 18 digits, so that toLongLong below cannot overflow: the largest qint64 has 19. An
    // empty edit is not acceptable input either, which keeps the OK button disabled.
    code->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,18}")), code));
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("账套代码(&Z)："), code);
    auto *buttons = new QDialogButtonBox(&dlg);
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BBtnOK"));
    ok->setDefault(true);
    ok->setEnabled(false);
    QPushButton *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("BBtnCancel"));
    connect(code, &QLineEdit::textChanged, ok, [ok, code] { ok->setEnabled(code->hasAcceptableInput()); });
    connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    auto *lay = new QVBoxLayout(&dlg);
    lay->addLayout(form);
    lay->addWidget(buttons);
    code->setFocus();
    if (dlg.exec() != QDialog::Accepted || !code->hasAcceptableInput())
        return;
    chooseAccountSet(code->text().toLongLong());
}

bool HostWindow::chooseAccountSet(qint64 code)
{
    QWidget *w = currentModuleWindow();
    // False when the current tab is no module window; the code is then not sent at all.
    return w && sendAccountSetMessage(w, code);
}

bool HostWindow::rebuildTree()
{
    QWidget *w = currentModuleWindow();
    return w && callRebuildTree(w);
}

void HostWindow::editColors()
{
    FrmColors dlg(HostSettings::colors(), this);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // Saved for the next run first, then published in the shared block, which must hold the new
    // colours before the repaint below. The block may be null.
    HostSettings::setColors(dlg.colors());
    if (m_block)
        m_block->setColors(dlg.colors());
    // Grids read the block when they paint.
    for (int i = 0; i < m_tabs->count(); ++i)
        for (QWidget *child : m_tabs->widget(i)->findChildren<QWidget *>())
            child->update();
}

void HostWindow::updateActions()
{
    QWidget *w = currentModuleWindow();
    // A null window ends the test before the module is asked, so both actions are off on an empty
    // window or a failure label.
    m_acChooseBook->setEnabled(w && canSendAccountSetMessage(w));
    m_acRebuild->setEnabled(w && canRebuildTree(w));
}
