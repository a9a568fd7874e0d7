#pragma once
// The commands of ktbe-server as a table: each is a noun ("book", "user",
// "serve" …), a verb or none, how many words follow them, and the function
// that runs it with the parsed command line. main.cpp parses the command
// line (options, the configuration file, the environment) and dispatches by
// the table; each noun's handlers live in a file of their own (Books.cpp,
// Institutions.cpp, Users.cpp, Grants.cpp, Audit.cpp, Serve.cpp), and what
// they share is declared here.
//
// A handler answers the exit status: 0 done, 1 failed, 2 usage or
// configuration error; it writes what it did to standard output (say) and
// why it failed to the log (fail).
//
// Not supported: commands registered from outside, abbreviations of nouns
// or verbs, options between the words of a command that change its meaning.

#include "server/engine/Engine.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace kt::http {
struct ServerOptions;
}

namespace kt::admin {

using kt::engine::Engine;

struct Args {
    QStringList positional;
    QMap<QString, QString> options;  // the last value of each
    QMap<QString, QStringList> repeated;  // every value of each, in order
    QStringList flags;
    // Where an option that did not come from the command line was set:
    // "FILE 第 N 行" or "环境变量 KTBE_X". Absent for the command line.
    QMap<QString, QString> origin;
};

using Handler = int (*)(const Args &);

// `arguments`: the words after the noun and the verb; kOneOrMore for a
// command that checks its own.
constexpr int kOneOrMore = -1;

struct Command {
    const char *noun;
    const char *verb;  // empty: the noun alone
    int arguments;
    Handler handler;
};

// ---- shared by the handlers (Support.cpp) ----

void fail(const QString &text);
// A usage error: its one line and where the usage is; answers 2.
int usageError(const QString &text);
// What a command did, on standard output.
void say(const QString &text);
// The database of --db (or its default), opened and migrated; null after
// saying why not.
std::unique_ptr<Engine> openMigrated(const Args &args, QString *urlOut = nullptr);
// Columns aligned for a terminal, East Asian characters two wide.
void printTable(const QStringList &header, const QList<QStringList> &rows);

// The list commands: open the database, read the list, print one row a
// record and the count ("共 %1 个…"). 0, or 1 when the database cannot
// answer.
template <class Info>
int listCommand(const Args &args, bool (Engine::*list)(QList<Info> *, QString *), const QStringList &header,
                QStringList (*row)(const Info &), const QString &countText)
{
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    QList<Info> items;
    QString error;
    if (!((*engine).*list)(&items, &error)) {
        fail(error);
        return 1;
    }
    QList<QStringList> rows;
    for (const Info &i : items)
        rows << row(i);
    printTable(header, rows);
    say(countText.arg(items.size()));
    return 0;
}

// ---- option parsing (main.cpp) ----

// The option `name` as a positive number into *out when given; false after
// saying what is wrong.
bool positiveInt(const Args &args, const char *name, int *out);
// Every setting of serve, checked before any database is opened or made,
// so a wrong one costs nothing. 0, or the exit status.
int serveOptions(const Args &args, kt::http::ServerOptions *out);

// ---- words shared between nouns ----

// Rights bits as the grant command names them (-1: none, invisible).
QString rightsText(int bits);

// ---- the handlers ----

int cmdServe(const Args &args);
int cmdInit(const Args &args);
int cmdSeedDemo(const Args &args);
int cmdBookList(const Args &args);
int cmdBookAdd(const Args &args);
int cmdBookRemove(const Args &args);
int cmdInstitutionList(const Args &args);
int cmdInstitutionAdd(const Args &args);
int cmdInstitutionImport(const Args &args);
int cmdUserList(const Args &args);
int cmdUserAdd(const Args &args);
int cmdUserPasswd(const Args &args);
int cmdUserRemove(const Args &args);
int cmdUserLogout(const Args &args);
int cmdGrant(const Args &args);
int cmdRights(const Args &args);
int cmdAudit(const Args &args);

}  // namespace kt::admin
