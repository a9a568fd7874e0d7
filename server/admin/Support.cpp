// What the command handlers share: where the messages go, the database
// they open, the tables they print.

#include "server/admin/Command.h"

#include "platform/core/Log.h"

#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

namespace kt::admin {

namespace {

const char *const kHelpHint = "（ktbe-server --help 显示用法）";

// Made only when a database is opened, never while options are checked.
QString defaultDatabaseUrl()
{
    const QByteArray env = qgetenv("KTBE_DB");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    // systemd's StateDirectory= names the service's own folder (it may list
    // several, separated by colons; the first is ours).
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    const QString dir = !state.isEmpty() ? state
                                         : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                               + QStringLiteral("/ktbe-server");
    kt::engine::makePrivateFolder(dir);
    return QStringLiteral("sqlite:") + dir + QStringLiteral("/ktbe.db");
}

// Width on a terminal: East Asian characters take two columns.
int displayWidth(const QString &s)
{
    int w = 0;
    for (const QChar c : s)
        w += (c.unicode() >= 0x1100 && (c.unicode() <= 0x115f || c.unicode() >= 0x2e80)) ? 2 : 1;
    return w;
}

}  // namespace

void fail(const QString &text)
{
    kt::log::error(text);
}

int usageError(const QString &text)
{
    fail(text + QString::fromUtf8(kHelpHint));
    return 2;
}

void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

std::unique_ptr<Engine> openMigrated(const Args &args, QString *urlOut)
{
    const QString url = args.options.value(QStringLiteral("--db"), defaultDatabaseUrl());
    if (urlOut)
        *urlOut = url;
    QString error;
    auto engine = Engine::open(url, &error);
    if (!engine) {
        fail(QStringLiteral("无法打开数据库：%1").arg(error));
        return nullptr;
    }
    if (!engine->migrate(&error)) {
        fail(QStringLiteral("无法升级数据库 %1：%2").arg(engine->databaseUrlForLog(), error));
        return nullptr;
    }
    return engine;
}

void printTable(const QStringList &header, const QList<QStringList> &rows)
{
    QList<int> widths;
    for (const QString &h : header)
        widths << displayWidth(h);
    for (const QStringList &r : rows)
        for (int i = 0; i < r.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(r[i]));
    auto line = [&](const QStringList &cells) {
        QString out;
        for (int i = 0; i < cells.size(); ++i) {
            out += cells[i];
            if (i + 1 < cells.size())
                out += QString(widths[i] - displayWidth(cells[i]) + 2, QLatin1Char(' '));
        }
        say(out);
    };
    line(header);
    for (const QStringList &r : rows)
        line(r);
}

}  // namespace kt::admin
