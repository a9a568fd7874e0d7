/*
 * Turns an event into one line on standard error and, under some conditions, a syslog entry too.
 * The setters fill process-wide settings that write reads on each call: the threshold and the
 * syslog switch are atomics, the program name sits behind a mutex. The journal test runs once and
 * its answer is kept, since it decides both the line's prefix and whether syslog is used.
 */
#include "platform/core/Log.h"

#include <QCoreApplication>
#include <QMutex>

#include <atomic>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace kt::log {

namespace {

std::atomic<int> g_threshold{int(Level::Info)};
std::atomic<bool> g_syslog{false};
QMutex g_programMutex;
QString g_program;

// JOURNAL_STREAM holds device:inode. Both are compared with descriptor 2 because a child process
// inherits the variable even when its standard error was redirected elsewhere; a missing or
// malformed value counts as no journal.
bool journalCheck()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const int colon = stream.indexOf(':');
    if (colon <= 0)
        return false;
    bool okDev = false, okIno = false;
    const qulonglong dev = stream.left(colon).toULongLong(&okDev);
    const qulonglong ino = stream.mid(colon + 1).toULongLong(&okIno);
    struct stat st {};
    if (!okDev || !okIno || fstat(STDERR_FILENO, &st) != 0)
        return false;
    return qulonglong(st.st_dev) == dev && qulonglong(st.st_ino) == ino;
}

QString program()
{
    QMutexLocker lock(&g_programMutex);
    if (!g_program.isEmpty())
        return g_program;
    return QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
}

}  // namespace

bool parseLevel(const QString &text, Level *level)
{
    static const struct {
        const char *name;
        Level level;
    } names[] = {{"error", Level::Error}, {"warning", Level::Warning}, {"notice", Level::Notice},
                 {"info", Level::Info},   {"debug", Level::Debug}};
    const QString t = text.trimmed().toLower();
    for (const auto &n : names) {
        if (t == QLatin1String(n.name) || t == QString::number(int(n.level))) {
            *level = n.level;
            return true;
        }
    }
    return false;
}

void setThreshold(Level level)
{
    g_threshold = int(level);
}

Level threshold()
{
    return Level(g_threshold.load());
}

void setProgram(const QString &name)
{
    QMutexLocker lock(&g_programMutex);
    g_program = name;
}

void setAlsoToSyslog(bool on)
{
    g_syslog = on;
}

bool stderrIsJournal()
{
    static const bool journal = journalCheck();
    return journal;
}

void write(Level level, const QString &text)
{
    // A larger number is less important: with the threshold at Info (6), Debug (7) is dropped and
    // Info passes.
    if (int(level) > g_threshold.load())
        return;
    const bool journal = stderrIsJournal();
    // One event is one line: a line break inside the text would start a
    // new record without a level in the journal.
    QString oneLine = text;
    // CRLF goes first so that it becomes one space; the other order would leave the carriage
    // return behind.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString name = program();
    QByteArray line;
    if (journal)
        line = '<' + QByteArray::number(int(level)) + '>';
    else if (!name.isEmpty())
        line = name.toUtf8() + ": ";
    line += oneLine.toUtf8();
    line += '\n';
    const char *p = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(left));
        if (n <= 0)
            break;
        p += n;
        left -= n;
    }
    if (g_syslog.load() && !journal && int(level) <= int(Level::Warning) && !isatty(STDERR_FILENO)) {
        // syslog names the program itself (its ident is the program's name).
        static const int priorities[] = {LOG_ERR, LOG_WARNING};
        // Error (3) gives index 0 and Warning (4) index 1, which is why the test above stops at
        // Warning. The fixed %s keeps percent signs in the text from being read as formats.
        syslog(LOG_USER | priorities[int(level) - int(Level::Error)], "%s", oneLine.toUtf8().constData());
    }
}

}  // namespace kt::log
