// ktbe-server: the accounting server's program. Administration commands
// (schema, demo data, users, rights) and the HTTP front, all against one
// database given by --db.

#include "server/engine/Engine.h"
#include "server/http/HttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <termios.h>
#include <unistd.h>

namespace {

using kt::engine::Engine;

const char *kUsage = R"(ktbe-server: the accounting server of the distributor-subject module.

Usage:
  ktbe-server init      [--db URL]     create the database or apply new migrations
  ktbe-server seed-demo [--db URL]     add the demo account sets, institutions,
                                       subjects and users (only into an empty database);
                                       their passwords come from KTBE_DEMO_PASSWORD_ADMIN,
                                       _CLERK and _VIEWER, else the published demo ones
  ktbe-server user add LOGIN [--name NAME] [--db URL]
                                       add a user; the password is read from
                                       standard input (asked twice, unechoed, on a terminal)
  ktbe-server user passwd LOGIN [--db URL]
                                       set a user's password (read the same way)
  ktbe-server grant LOGIN book ZTBH RIGHTS [book ZTBH RIGHTS | form NAME RIGHTS]... [--db URL]
  ktbe-server grant LOGIN form NAME RIGHTS ...
                                       set the user's rights on an account set
                                       (number ZTBH) or on a module form (its
                                       name, e.g. FrmXSSKM). RIGHTS is one of
                                         none    no rights row: the account set is invisible
                                         view    visible, read-only (0)
                                         edit    edit and add (1)
                                         delete  delete (2)
                                         all     edit, add and delete (3)
                                       or "edit,delete", or the number 0..3
  ktbe-server serve [options]          run the HTTP server until SIGTERM or SIGINT
      --listen HOST:PORT      address to listen on (default 127.0.0.1:8780;
                              port 0 picks a free one, see --port-file)
      --db URL                database (see below)
      --threads N             business workers, one database connection each (default 4)
      --login-threads N       password checks in parallel (default 2)
      --queue N               business calls allowed to wait before 503 (default 256)
      --body-limit BYTES      largest request body, suffix K or M allowed (default 1M)
      --header-limit BYTES    largest request header (default 16K)
      --read-timeout SEC      time for one request and for an idle connection (default 30)
      --write-timeout SEC     time for one answer (default 120)
      --session-idle SEC      a session ends after this long without a call (default 28800)
      --login-pause-max SEC   longest pause between password checks for one
                              account and client after failures (default 10)
      --tls-cert FILE --tls-key FILE
                              serve HTTPS with this PEM certificate chain and key
      --port-file FILE        write the port listened on into FILE
      --quiet                 no request log on standard error

Database URL:
  sqlite:/path/file.db                  a SQLite file (created when missing)
  postgresql://user[:pw]@host[:port]/db a PostgreSQL database
  Without --db: $KTBE_DB, else the SQLite file
  $XDG_DATA_HOME/ktbe-server/ktbe.db (usually ~/.local/share/ktbe-server/ktbe.db).

serve applies new migrations on start. Exit status: 0 success, 1 failure, 2 usage.
)";

QString defaultDatabaseUrl()
{
    const QByteArray env = qgetenv("KTBE_DB");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/ktbe-server");
    QDir().mkpath(dir);
    return QStringLiteral("sqlite:") + dir + QStringLiteral("/ktbe.db");
}

void fail(const QString &text)
{
    std::fprintf(stderr, "ktbe-server: %s\n", text.toLocal8Bit().constData());
}

struct Args {
    QStringList positional;
    QMap<QString, QString> options;
    QStringList flags;
};

// Options that take a value; everything else starting with "--" is a flag.
const QStringList kValued = {"--db", "--name", "--listen", "--threads", "--login-threads", "--queue",
                             "--body-limit", "--header-limit", "--read-timeout", "--write-timeout",
                             "--session-idle", "--login-pause-max", "--tls-cert", "--tls-key", "--port-file"};

bool parseArgs(const QStringList &in, Args *out, QString *error)
{
    for (int i = 0; i < in.size(); ++i) {
        const QString &a = in[i];
        if (a.startsWith(QLatin1String("--"))) {
            QString name = a, value;
            const int eq = a.indexOf(QLatin1Char('='));
            if (eq > 0) {
                name = a.left(eq);
                value = a.mid(eq + 1);
            }
            if (kValued.contains(name)) {
                if (eq < 0) {
                    if (i + 1 >= in.size()) {
                        *error = QStringLiteral("%1 needs a value").arg(name);
                        return false;
                    }
                    value = in[++i];
                }
                out->options[name] = value;
            } else if (name == QLatin1String("--quiet") || name == QLatin1String("--help")) {
                out->flags << name;
            } else {
                *error = QStringLiteral("unknown option %1").arg(a);
                return false;
            }
        } else {
            out->positional << a;
        }
    }
    return true;
}

std::unique_ptr<Engine> openMigrated(const Args &args, QString *urlOut = nullptr)
{
    const QString url = args.options.value(QStringLiteral("--db"), defaultDatabaseUrl());
    if (urlOut)
        *urlOut = url;
    QString error;
    auto engine = Engine::open(url, &error);
    if (!engine) {
        fail(QStringLiteral("cannot open the database: %1").arg(error));
        return nullptr;
    }
    if (!engine->migrate(&error)) {
        fail(QStringLiteral("cannot migrate the database %1: %2").arg(engine->databaseUrlForLog(), error));
        return nullptr;
    }
    return engine;
}

bool readLine(std::string *line)
{
    line->clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line->push_back(char(c));
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return c != EOF || !line->empty();
}

// From a terminal: asked twice with the echo off. Otherwise: the first line
// of standard input.
bool readPassword(QString *password)
{
    const bool tty = isatty(STDIN_FILENO);
    std::string first, second;
    if (!tty) {
        if (!readLine(&first)) {
            fail(QStringLiteral("no password on standard input"));
            return false;
        }
        *password = QString::fromUtf8(first.data(), qsizetype(first.size()));
        std::fill(first.begin(), first.end(), '\0');
        return true;
    }
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "Password: ");
    std::fflush(stderr);
    readLine(&first);
    std::fprintf(stderr, "\nPassword again: ");
    std::fflush(stderr);
    readLine(&second);
    std::fprintf(stderr, "\n");
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    const bool same = first == second;
    *password = QString::fromUtf8(first.data(), qsizetype(first.size()));
    std::fill(first.begin(), first.end(), '\0');
    std::fill(second.begin(), second.end(), '\0');
    if (!same) {
        fail(QStringLiteral("the two passwords differ"));
        return false;
    }
    return true;
}

// "none" -> -1, "view" 0, "edit" 1, "delete" 2, "all" 3, combinations with
// commas, or a number 0..3. false for anything else.
bool parseRights(const QString &text, int *bits)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("none")) {
        *bits = -1;
        return true;
    }
    bool isNumber = false;
    const int n = t.toInt(&isNumber);
    if (isNumber) {
        if (n < 0 || n > 3)
            return false;
        *bits = n;
        return true;
    }
    int b = 0;
    for (const QString &part : t.split(QLatin1Char(','))) {
        if (part == QLatin1String("view"))
            b |= 0;
        else if (part == QLatin1String("edit"))
            b |= kt::engine::rights::Edit;
        else if (part == QLatin1String("delete"))
            b |= kt::engine::rights::Delete;
        else if (part == QLatin1String("all"))
            b |= kt::engine::rights::All;
        else
            return false;
    }
    *bits = b;
    return true;
}

bool parseSize(const QString &text, quint64 *out)
{
    QString t = text.trimmed().toUpper();
    quint64 mult = 1;
    if (t.endsWith(QLatin1Char('K'))) {
        mult = 1024;
        t.chop(1);
    } else if (t.endsWith(QLatin1Char('M'))) {
        mult = 1024 * 1024;
        t.chop(1);
    } else if (t.endsWith(QLatin1Char('G'))) {
        mult = 1024ULL * 1024 * 1024;
        t.chop(1);
    }
    bool ok = false;
    const quint64 v = t.toULongLong(&ok);
    if (!ok || v == 0)
        return false;
    *out = v * mult;
    return true;
}

bool positiveInt(const Args &args, const char *name, int *out)
{
    const QString key = QString::fromLatin1(name);
    if (!args.options.contains(key))
        return true;
    bool ok = false;
    const int v = args.options.value(key).toInt(&ok);
    if (!ok || v <= 0) {
        fail(QStringLiteral("%1 needs a positive number").arg(key));
        return false;
    }
    *out = v;
    return true;
}

int cmdServe(const Args &args)
{
    kt::http::ServerOptions o;
    QString url;
    {
        // Migrate once here; the workers then open their own connections.
        auto engine = openMigrated(args, &url);
        if (!engine)
            return 1;
        std::fprintf(stderr, "ktbe-server: database %s (schema %d)\n",
                     engine->databaseUrlForLog().toLocal8Bit().constData(), engine->schemaVersion());
    }
    o.databaseUrl = url;
    if (args.options.contains(QStringLiteral("--listen"))) {
        const QString l = args.options.value(QStringLiteral("--listen"));
        const int colon = l.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? l.mid(colon + 1).toInt(&ok) : -1;
        if (!ok || port < 0 || port > 65535) {
            fail(QStringLiteral("--listen needs HOST:PORT"));
            return 2;
        }
        QString host = l.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        o.listenHost = host.toStdString();
        o.port = std::uint16_t(port);
    }
    int queue = int(o.queueCapacity);
    if (!positiveInt(args, "--threads", &o.threads) || !positiveInt(args, "--login-threads", &o.loginThreads)
        || !positiveInt(args, "--queue", &queue) || !positiveInt(args, "--read-timeout", &o.readTimeoutSeconds)
        || !positiveInt(args, "--write-timeout", &o.writeTimeoutSeconds)
        || !positiveInt(args, "--session-idle", &o.sessionIdleSeconds)
        || !positiveInt(args, "--login-pause-max", &o.loginPauseMaxSeconds))
        return 2;
    o.queueCapacity = size_t(queue);
    o.ioThreads = std::clamp(int(std::thread::hardware_concurrency()) / 4, 1, 4);
    if (args.options.contains(QStringLiteral("--body-limit"))) {
        quint64 limit = 0;
        if (!parseSize(args.options.value(QStringLiteral("--body-limit")), &limit)) {
            fail(QStringLiteral("--body-limit needs a size"));
            return 2;
        }
        o.bodyLimit = limit;
    }
    quint64 header = o.headerLimit;
    if (args.options.contains(QStringLiteral("--header-limit"))) {
        if (!parseSize(args.options.value(QStringLiteral("--header-limit")), &header) || header > 1024 * 1024) {
            fail(QStringLiteral("--header-limit needs a size up to 1M"));
            return 2;
        }
        o.headerLimit = std::uint32_t(header);
    }
    o.tlsCertFile = args.options.value(QStringLiteral("--tls-cert"));
    o.tlsKeyFile = args.options.value(QStringLiteral("--tls-key"));
    o.portFile = args.options.value(QStringLiteral("--port-file"));
    o.accessLog = !args.flags.contains(QStringLiteral("--quiet"));
    return kt::http::runServer(o);
}

int cmdGrant(const Args &args)
{
    const QStringList &p = args.positional;
    if (p.size() < 5 || (p.size() - 2) % 3 != 0) {
        fail(QStringLiteral("usage: grant LOGIN book ZTBH RIGHTS | form NAME RIGHTS ..."));
        return 2;
    }
    struct Item {
        bool book;
        qint64 ztbh;
        QString form;
        int bits;
    };
    QList<Item> items;
    for (int i = 2; i < p.size(); i += 3) {
        Item it{};
        if (!parseRights(p[i + 2], &it.bits)) {
            fail(QStringLiteral("unknown rights \"%1\" (none, view, edit, delete, all or 0..3)").arg(p[i + 2]));
            return 2;
        }
        if (p[i] == QLatin1String("book")) {
            bool ok = false;
            it.book = true;
            it.ztbh = p[i + 1].toLongLong(&ok);
            if (!ok) {
                fail(QStringLiteral("account set number \"%1\" is not a number").arg(p[i + 1]));
                return 2;
            }
        } else if (p[i] == QLatin1String("form")) {
            it.form = p[i + 1];
        } else {
            fail(QStringLiteral("expected book or form, not \"%1\"").arg(p[i]));
            return 2;
        }
        items << it;
    }
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    const QString &login = p[1];
    for (const Item &it : items) {
        QString error;
        const bool ok = it.book ? engine->grantBook(login, it.ztbh, it.bits, &error)
                                : engine->grantForm(login, it.form, it.bits, &error);
        if (!ok) {
            fail(error);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ktbe-server"));
    QStringList raw = app.arguments();
    raw.removeFirst();
    Args args;
    QString error;
    if (!parseArgs(raw, &args, &error)) {
        fail(error);
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (args.flags.contains(QStringLiteral("--help")) || args.positional.isEmpty()
        || args.positional[0] == QLatin1String("help")) {
        std::fputs(kUsage, stdout);
        return args.positional.isEmpty() && !args.flags.contains(QStringLiteral("--help")) ? 2 : 0;
    }
    const QString cmd = args.positional[0];
    const QStringList &p = args.positional;

    if (cmd == QLatin1String("serve") && p.size() == 1)
        return cmdServe(args);
    if (cmd == QLatin1String("init") && p.size() == 1) {
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        std::fprintf(stderr, "ktbe-server: %s at schema %d\n", engine->databaseUrlForLog().toLocal8Bit().constData(),
                     engine->schemaVersion());
        return 0;
    }
    if (cmd == QLatin1String("seed-demo") && p.size() == 1) {
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        const bool wasEmpty = engine->isEmpty();
        if (!wasEmpty)
            std::fprintf(stderr, "ktbe-server: the database holds data already; the demo seed adds nothing\n");
        if (!engine->seedDemo(&error)) {
            fail(error);
            return 1;
        }
        if (wasEmpty) {
            for (const char *setting : {"KTBE_DEMO_PASSWORD_ADMIN", "KTBE_DEMO_PASSWORD_CLERK", "KTBE_DEMO_PASSWORD_VIEWER"})
                if (!qEnvironmentVariableIsSet(setting))
                    std::fprintf(stderr,
                                 "ktbe-server: %s not set: its demo user has the published demo password; "
                                 "change it with 'user passwd' before others can reach this server\n",
                                 setting);
        }
        return 0;
    }
    if (cmd == QLatin1String("user") && p.size() == 3
        && (p[1] == QLatin1String("add") || p[1] == QLatin1String("passwd"))) {
        const QString login = p[2].trimmed();
        if (login.isEmpty()) {
            fail(QStringLiteral("the login is empty"));
            return 2;
        }
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        if (p[1] == QLatin1String("add") && engine->userExists(login)) {
            fail(QStringLiteral("user %1 exists already").arg(login));
            return 1;
        }
        if (p[1] == QLatin1String("passwd") && !engine->userExists(login)) {
            fail(QStringLiteral("no user %1").arg(login));
            return 1;
        }
        QString password;
        if (!readPassword(&password))
            return 1;
        if (password.isEmpty()) {
            fail(QStringLiteral("the password is empty"));
            return 1;
        }
        const bool ok = p[1] == QLatin1String("add")
                            ? engine->addUser(login, args.options.value(QStringLiteral("--name"), login), password, &error)
                            : engine->setPassword(login, password, &error);
        password.fill(QChar(0));
        if (!ok) {
            fail(error);
            return 1;
        }
        return 0;
    }
    if (cmd == QLatin1String("grant") && p.size() >= 2)
        return cmdGrant(args);

    fail(QStringLiteral("unknown command: %1").arg(p.join(QLatin1Char(' '))));
    std::fputs(kUsage, stderr);
    return 2;
}
