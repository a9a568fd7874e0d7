/*
 * Turns a Windows library name into this platform's file name, looks for that file in a list of
 * directories and resolves an export in it through dlopen and dlsym. The search path, its mode and
 * the set of held handles are one process-wide state behind a mutex. A look-up copies path and
 * mode under the lock, checks the disk without it, then locks again to load the library and
 * balance the references.
 */
#include "libraries/ktbeLib/KtLibUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <dlfcn.h>
#include <unistd.h>

namespace kt {

namespace {

struct SearchState {
    QMutex mutex;
    QStringList directories;
    LibrarySearch mode = LibrarySearch::ThenDefaults;
    // Handles this library holds one reference to; repeated dlopen calls on
    // them are balanced by dlclose at once. Holding a reference is not a
    // cache: every look-up still checks the file and asks the loader.
    QSet<void *> held;
};

SearchState &state()
{
    // Built on first use, which C++ makes thread-safe, so the state is also ready for calls made
    // while other statics are being set up.
    static SearchState s;
    return s;
}

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object Qt cannot give the path, so the kernel's link is read.
    // readlink writes no terminator, hence the length n is passed on.
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(buf, n)).absolutePath();
}

QStringList candidateDirs(const QStringList &dirs, LibrarySearch mode)
{
    QStringList out = dirs;
    if (mode == LibrarySearch::ThenDefaults) {
        const QString exe = executableDir();
        if (!exe.isEmpty()) {
            out << exe;
            out << QDir::cleanPath(exe + QStringLiteral("/../lib"));
#ifdef KT_INSTALLED_LIBDIR
            out << QDir::cleanPath(exe + QStringLiteral("/" KT_INSTALLED_LIBDIR));
#endif
        }
    }
    return out;
}

// Answers the loaded handle with no extra reference left behind.
void *openHeld(SearchState &s, const QByteArray &file)
{
    // RTLD_NOW makes unresolved symbols fail the load here and not in a later call; RTLD_LOCAL
    // keeps the library's symbols out of other libraries' look-ups.
    void *h = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return nullptr;
    if (s.held.contains(h))
        dlclose(h);  // balance this call; our first reference keeps it loaded
    else
        s.held.insert(h);
    return h;
}

}  // namespace

QString platformLibraryFileName(const QString &dllName)
{
    if (dllName.contains(u'/'))
        return dllName;
    // "ktCommon.DLL" loses its suffix and becomes "libktCommon.so"; "libfoo.so" stays as it is; a
    // bare ".dll" leaves nothing and gives an empty name.
    QString base = dllName;
    if (base.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        base.chop(4);
    if (base.isEmpty())
        return QString();
    if (!base.startsWith(QLatin1String("lib")))
        base.prepend(QLatin1String("lib"));
    if (!base.endsWith(QLatin1String(".so")))
        base.append(QLatin1String(".so"));
    return base;
}

void setLibrarySearchPath(const QStringList &directories, LibrarySearch mode)
{
    SearchState &s = state();
    QMutexLocker lock(&s.mutex);
    s.directories = directories;
    s.mode = mode;
}

QStringList librarySearchPath()
{
    SearchState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.directories;
}

LibrarySearch librarySearchMode()
{
    SearchState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.mode;
}

QString findLibraryFile(const QString &dllName)
{
    const QString file = platformLibraryFileName(dllName);
    if (file.isEmpty())
        return QString();
    if (file.contains(u'/'))
        return QFileInfo(file).isFile() ? QFileInfo(file).absoluteFilePath() : QString();
    QStringList dirs;
    LibrarySearch mode;
    {
        SearchState &s = state();
        QMutexLocker lock(&s.mutex);
        dirs = s.directories;
        mode = s.mode;
    }
    for (const QString &d : candidateDirs(dirs, mode)) {
        const QFileInfo fi(QDir(d), file);
        if (fi.isFile())
            return fi.absoluteFilePath();
    }
    return QString();
}

void *GetLibProcAddress(const QString &dllName, const char *procName)
{
    if (!procName || !*procName)
        return nullptr;
    const QString file = platformLibraryFileName(dllName);
    if (file.isEmpty())
        return nullptr;
    // Must come before the lock: findLibraryFile takes the same non-recursive mutex and would
    // deadlock.
    const QString path = findLibraryFile(dllName);
    SearchState &s = state();
    QMutexLocker lock(&s.mutex);
    void *h = nullptr;
    if (!path.isEmpty())
        h = openHeld(s, QFile::encodeName(path));
    else if (!file.contains(u'/') && s.mode == LibrarySearch::ThenDefaults)
        h = openHeld(s, QFile::encodeName(file));  // the loader's own search
    if (!h)
        return nullptr;
    // Drops an older loader error, so that dlerror afterwards speaks of this dlsym.
    dlerror();
    return dlsym(h, procName);
}

}  // namespace kt
