#include "shell/HostBridge.h"

#include "libraries/ktLib/Ktiniutils.h"
#include "libraries/ktbeLib/KtLibUtils.h"
#include "platform/core/TStrings.h"
#include "shell/GlobalMemory.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace kt {

namespace {

QString g_executableOverride;

double localNowDays()
{
    const QDateTime now = QDateTime::currentDateTime();
    static const QDate epoch(1899, 12, 30);
    // Whole days plus the elapsed fraction of the day: noon on 1900-01-01 gives 2.5.
    return double(epoch.daysTo(now.date())) + now.time().msecsSinceStartOfDay() / 86400000.0;
}

}  // namespace

int FillDictionary(const QString &name, TStrings *values, TStrings *items)
{
    const bool prefix = name == QStringLiteral(u"用户账套") || name == QStringLiteral(u"基金账套")
                        || name == QStringLiteral(u"管理账套");
    return FillDictionary(name, values, items, prefix);
}

int FillDictionary(const QString &name, TStrings *values, TStrings *items, bool prefix)
{
    if (!values || !items)
        return 0;
    const auto fill = GetLibProc<TFillDictionaryToItems>(QLatin1String(KtCommonDll), FillDictionaryToItemsExport);
    if (!fill)
        return 0;
    items->BeginUpdate();
    values->BeginUpdate();
    // The lists' change notification resumes in this order however the fill ends.
    const auto resume = qScopeGuard([items, values] {
        items->EndUpdate();
        values->EndUpdate();
    });
    const QByteArray name8 = name.toUtf8();
    const int n = fill(name8.constData(), values, items);
    if (n > 0 && prefix) {
        // A host that answers more entries than it wrote cannot make us read
        // past the lists.
        const int m = std::min({n, values->Count(), items->Count()});
        for (int i = 0; i < m; ++i)
            items->Put(i, values->Get(i) + QLatin1Char('_') + items->Get(i));
    }
    return n;
}

double CurrentDatabaseDate()
{
    if (const auto get = GetLibProc<TGetDatabaseDate>(QLatin1String(KtCommonDll), GetDatabaseDateExport))
        return get();
    return localNowDays();
}

double GetAccountDate()
{
    int step = 0;
    ReadIniValue(hostIniFile(), QStringLiteral("SysInfo"), QStringLiteral("AccountDateStep"), step);
    return std::trunc(CurrentDatabaseDate() + step);
}

void SkinDialog(QWidget *form, int flag)
{
    const auto skin = GetLibProc<TSkinDialogForm>(QLatin1String(KtSkinDll), SkinDialogFormExport);
    if (skin && GlobalMemory)
        skin(form, flag);
}

QString hostExecutablePath()
{
    if (!g_executableOverride.isEmpty())
        return g_executableOverride;
    // applicationFilePath needs an application object, so without one the path is empty, and
    // hostIniFileName then returns an empty name too.
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

void setHostExecutablePath(const QString &path)
{
    g_executableOverride = path;
}

QString hostIniFileName()
{
    const QString exe = hostExecutablePath();
    if (exe.isEmpty())
        return QString();
    const QFileInfo fi(exe);
    const QString file = fi.fileName();
    // Only the last dot counts, and not at position 0: host.bin gives host.ini, while .host and
    // host give .host.ini and host.ini.
    const qsizetype dot = file.lastIndexOf(u'.');
    const QString dir = exe.left(exe.size() - file.size());
    if (dot > 0)
        return dir + file.left(dot) + QStringLiteral(".ini");
    return exe + QStringLiteral(".ini");
}

QString hostIniFile()
{
    const QString beside = hostIniFileName();
    if (beside.isEmpty())
        return QString();
    const QFileInfo fi(beside);
    if (fi.exists()) {
        if (fi.isWritable())
            return beside;
    } else {
        // Root may write anywhere; what keeps an installed host out of its
        // program folder is that it is installed, not the folder's mode.
#ifdef KT_INSTALLED_LIBDIR
        const bool installed = QFileInfo(fi.absolutePath() + QStringLiteral("/" KT_INSTALLED_LIBDIR)).isDir();
#else
        const bool installed = false;
#endif
        if (!installed && QFileInfo(fi.absolutePath()).isWritable())
            return beside;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/ktxsskm/")
           + fi.fileName();
}

}  // namespace kt
