#include "xsskm/ktXSSKM_Exports.h"

#include "libraries/ktLib/Ktlocale.h"
#include "shell/LibraryStart.h"
#include "xsskm/ktXSSKM_Container.h"
#include "xsskm/ktXSSKM_List.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>

#include <exception>

namespace {

void setModuleError(const QString &sentence)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(kt::ModuleErrorProperty, sentence);
}

// The library start's failure as one sentence for the user, or empty when
// the start went well. The shell's message is "System Error. Code: n." and
// the system's text on a second line; it is kept whole, on one line.
QString startFailure()
{
    // A host that made its application object only after loading the
    // library gets the Chinese texts and faces now.
    kt::installMissingChineseUi();
    const QString raw = kt::ktShellStartError();
    if (raw.isEmpty())
        return {};
    return QStringLiteral("销售商科目模块无法启动：无法打开与主程序共享的显示设置区（%1）。").arg(raw.simplified());
}

}  // namespace

extern "C" QWidget *Show_XSSKM(const char16_t *, qint32, qint32 *result)
{
    if (result)
        *result = 0;
    const QString failure = startFailure();
    if (!failure.isEmpty()) {
        setModuleError(failure);
        return nullptr;
    }
    try {
        auto *w = new kt::TFrmXSSKM(nullptr);
        // Freed by the host, or at the latest when the application quits.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, w, [w] { delete w; });
        setModuleError(QString());
        return w;
    } catch (const std::exception &e) {
        setModuleError(QStringLiteral("销售商科目窗口无法创建：%1").arg(QString::fromUtf8(e.what()).simplified()));
        return nullptr;
    }
}

extern "C" kt::TBaseListFrame *SHOW_XSSKM_List(QWidget *parent, qint32 ywlb, TGetParamsFunc getParams, void *data)
{
    const QString failure = startFailure();
    if (!failure.isEmpty()) {
        setModuleError(failure);
        return nullptr;
    }
    try {
        auto *frame = new kt::TFramXSSKM_List(parent);
        frame->setObjectName(QString());
        frame->FGetParams = getParams;
        frame->FGetParamsData = data;
        frame->setParent(parent);
        frame->SetAlign(kt::alClient);
        frame->setVisible(true);
        if (parent)
            kt::realignControls(parent);
        frame->FYwlb = ywlb;
        setModuleError(QString());
        return frame;
    } catch (const std::exception &e) {
        setModuleError(QStringLiteral("销售商科目列表无法创建：%1").arg(QString::fromUtf8(e.what()).simplified()));
        return nullptr;
    }
}
