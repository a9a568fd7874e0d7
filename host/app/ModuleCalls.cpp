/*
 * Resolves the module's window-making export by name and passes two requests on to a module
 * window: a message and an interface call. Each request has a can-function that makes the same
 * test without acting, so the two must change together. Failure comes back as null or false.
 */
#include "ModuleCalls.h"

#include "shell/ktModuleForm.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QVariant>
#include <QWidget>

namespace {
// Show_XSSKM: text and number are not used; a non-null result pointer
// receives 0.
using ShowXsskmFn = QWidget *(*)(const char16_t *text, qint32 number, qint32 *result);
// The module's sentence for a window it could not make.
constexpr const char *kModuleErrorProperty = "ktModuleError";
}  // namespace

QWidget *showXsskm(QLibrary *module, QString *error)
{
    auto show = reinterpret_cast<ShowXsskmFn>(module->resolve("Show_XSSKM"));
    if (!show) {
        *error = QStringLiteral("模块 %1 已载入，但尚未提供销售商科目窗口（Show_XSSKM）。")
                     .arg(QFileInfo(module->fileName()).fileName());
        return nullptr;
    }
    qint32 code = -1;
    QWidget *w = show(u"", 0, &code);
    if (!w) {
        const QString why = qApp->property(kModuleErrorProperty).toString();
        *error = why.isEmpty() ? QStringLiteral("模块没有返回销售商科目窗口。") : why;
    }
    return w;
}

bool canSendAccountSetMessage(QWidget *window)
{
    return window != nullptr;
}

bool sendAccountSetMessage(QWidget *window, qint64 code)
{
    if (!window)
        return false;
    // sendEvent delivers before it returns and takes no ownership, so the message can live on the
    // stack.
    kt::TKtWindowMessage message(kt::WM_KT_SELECTBOOK, kt::SelectBookParam, qintptr(code));
    QCoreApplication::sendEvent(window, &message);
    return true;
}

bool canRebuildTree(QWidget *window)
{
    return qobject_cast<kt::IModuleForm *>(window) != nullptr;
}

bool callRebuildTree(QWidget *window)
{
    // The cast also gives null for a null window, so that needs no check of its own.
    auto *form = qobject_cast<kt::IModuleForm *>(window);
    if (!form)
        return false;
    form->RebuildTree();
    return true;
}
