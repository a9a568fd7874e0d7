/*
 * Keeps the grid colours and the last login's user and server in the user's QSettings store, and
 * creates the INI file with a default step when it is missing. Each read or write opens the store
 * afresh, so nothing is cached between calls. The two writers, setColors and rememberLogin, end in
 * makePrivate, which flushes the values and then narrows the file's mode; the readers leave the
 * mode alone.
 */
#include "HostSettings.h"

#include "shell/HostBridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QSettings>

#include <cerrno>

#include <sys/stat.h>

namespace {

QSettings store()
{
    // QSettings cannot be copied; the unnamed return value is built directly in the caller's
    // object.
    return QSettings(QStringLiteral("ktxsskm"), QStringLiteral("kt-host"));
}

// Missing folders of `path` made for the owner alone.
bool makePrivateFolder(const QString &path)
{
    // cleanPath drops a trailing slash, so the last slash found below really separates the parent
    // folder.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makePrivateFolder(clean.left(slash)))
        return false;
    // EEXIST counts as success because another process may make the folder between the check above
    // and this call.
    return ::mkdir(QFile::encodeName(clean).constData(), 0700) == 0 || errno == EEXIST;
}

// The settings name the last user and server: the file is the owner's
// alone (0600), in a folder of the owner's alone when it is made here.
// QSettings keeps a file's mode when it rewrites it.
void makePrivate(QSettings &s)
{
    const QFileInfo fi(s.fileName());
    if (!fi.absoluteDir().exists())
        makePrivateFolder(fi.absolutePath());
    // The values must be on disk first: until then a new store may have no file whose mode could
    // be set.
    s.sync();
    QFile::setPermissions(s.fileName(), QFile::ReadOwner | QFile::WriteOwner);
}

quint32 readColor(QSettings &s, const char *key, quint32 fallback)
{
    bool ok = false;
    const QString v = s.value(QLatin1String(key)).toString();
    // Without the "0x" prefix ok stays false and the fallback is returned, as it is for bad digits
    // or a missing key.
    const quint32 c = v.startsWith(QLatin1String("0x")) ? v.mid(2).toUInt(&ok, 16) : 0;
    return ok ? c : fallback;
}

QString hex(quint32 c)
{
    // toUpper also raises the prefix, so it is put back: 0xff8000 becomes "0x00ff8000", then
    // "0X00FF8000", then "0x00FF8000", which readColor accepts.
    return QStringLiteral("0x%1").arg(c, 8, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

}  // namespace

namespace HostSettings {

HostBlock::Colors colors()
{
    QSettings s = store();
    const HostBlock::Colors d;
    HostBlock::Colors c;
    s.beginGroup(QStringLiteral("Colors"));
    c.grid = readColor(s, "GridColor", d.grid);
    c.gridEvenRow = readColor(s, "GridEvenRowColor", d.gridEvenRow);
    c.gridSelected = readColor(s, "GridSelectedColor", d.gridSelected);
    c.stateFont = readColor(s, "StateFontColor", d.stateFont);
    return c;
}

void setColors(const HostBlock::Colors &c)
{
    QSettings s = store();
    s.beginGroup(QStringLiteral("Colors"));
    s.setValue(QStringLiteral("GridColor"), hex(c.grid));
    s.setValue(QStringLiteral("GridEvenRowColor"), hex(c.gridEvenRow));
    s.setValue(QStringLiteral("GridSelectedColor"), hex(c.gridSelected));
    s.setValue(QStringLiteral("StateFontColor"), hex(c.stateFont));
    s.endGroup();
    makePrivate(s);
}

QString lastUser()
{
    return store().value(QStringLiteral("Login/User")).toString();
}

QString lastServer()
{
    return store().value(QStringLiteral("Login/Server")).toString();
}

void rememberLogin(const QString &user, const QString &server)
{
    QSettings s = store();
    s.setValue(QStringLiteral("Login/User"), user);
    s.setValue(QStringLiteral("Login/Server"), server);
    makePrivate(s);
}

QString iniFile()
{
    return kt::hostIniFile();
}

bool ensureIniFile()
{
    const QString file = iniFile();
    if (QFileInfo::exists(file))
        return true;
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    // NewOnly refuses a file that appeared after the check above, so its contents are not
    // overwritten.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    f.write("; kt-host settings read by its modules.\n"
            "; AccountDateStep: days added to the database date to give the account date.\n"
            "[SysInfo]\n"
            "AccountDateStep=0\n");
    return true;
}

}  // namespace HostSettings
