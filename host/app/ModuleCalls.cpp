#include "ModuleCalls.h"

#include <QFileInfo>
#include <QLibrary>
#include <QWidget>

namespace {
// Show_XSSKM: text and number are not used; a non-null result pointer
// receives 0.
using ShowXsskmFn = QWidget *(*)(const char16_t *text, qint32 number, qint32 *result);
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
    if (!w)
        *error = QStringLiteral("模块没有返回窗口。");
    return w;
}

bool canSendAccountSetMessage(QWidget *)
{
    return false;
}

bool sendAccountSetMessage(QWidget *, qint64)
{
    return false;
}

bool canRebuildTree(QWidget *)
{
    return false;
}

bool callRebuildTree(QWidget *)
{
    return false;
}
