#include "HostWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// The module's container export: text and number are not used; a non-null
// result pointer receives 0.
using ShowXsskmFn = QWidget *(*)(const char16_t *text, qint32 number, qint32 *result);

QString moduleFile()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    for (const QString &dir : {exeDir + "/../lib", exeDir}) {
        const QString f = QDir::cleanPath(dir + "/libktXSSKM.so");
        if (QFileInfo::exists(f))
            return f;
    }
    return {};
}
}  // namespace

HostWindow::HostWindow(const QString &connectionText, QWidget *parent)
    : QMainWindow(parent)
    , m_tabs(new QTabWidget(this))
    , m_status(new QLabel(connectionText, this))
{
    setObjectName("FrmHost");
    setWindowTitle(QStringLiteral("基金估值核算"));
    resize(1100, 650);
    m_tabs->setObjectName("tabModules");
    m_tabs->setTabsClosable(true);
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, [this](int i) {
        QWidget *w = m_tabs->widget(i);
        m_tabs->removeTab(i);
        w->deleteLater();
    });
    setCentralWidget(m_tabs);
    statusBar()->addPermanentWidget(m_status);

    QMenu *sys = menuBar()->addMenu(QStringLiteral("系统"));
    sys->addAction(QStringLiteral("退出"), qApp, &QApplication::closeAllWindows);
    QMenu *mods = menuBar()->addMenu(QStringLiteral("模块"));
    mods->addAction(QStringLiteral("销售商科目"), this, [this] { openDistributorSubjects(); });
}

bool HostWindow::openDistributorSubjects()
{
    const QString file = moduleFile();
    QString why;
    if (file.isEmpty()) {
        why = QStringLiteral("未找到模块 libktXSSKM.so（销售商科目模块尚未构建）。");
    } else {
        // The module stays loaded for the life of the host: its windows and
        // their code must outlive any tab.
        auto *lib = new QLibrary(file, qApp);
        lib->setLoadHints(QLibrary::ExportExternalSymbolsHint);
        auto show = reinterpret_cast<ShowXsskmFn>(lib->resolve("Show_XSSKM"));
        if (!lib->isLoaded()) {
            why = QStringLiteral("模块 %1 无法载入：%2").arg(file, lib->errorString());
        } else if (!show) {
            why = QStringLiteral("模块 %1 已载入，但尚未提供销售商科目窗口（Show_XSSKM）。").arg(QFileInfo(file).fileName());
        } else {
            qint32 code = -1;
            QWidget *w = show(u"", 0, &code);
            if (w) {
                w->setWindowFlags(Qt::Widget);
                m_tabs->setCurrentIndex(m_tabs->addTab(w, QStringLiteral("销售商科目")));
                w->show();
                return true;
            }
            why = QStringLiteral("模块没有返回窗口。");
        }
    }
    auto *page = new QWidget;
    auto *lay = new QVBoxLayout(page);
    auto *label = new QLabel(why, page);
    label->setObjectName("lblModuleMissing");
    label->setAlignment(Qt::AlignCenter);
    lay->addWidget(label);
    m_tabs->setCurrentIndex(m_tabs->addTab(page, QStringLiteral("销售商科目")));
    return false;
}
