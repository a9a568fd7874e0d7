#pragma once
// The one way the benchmarks fill a database with data to measure: account
// sets of generated institutions and subjects (Engine::seedScale:
// institutions S0000001.. and one subject of each in the account set), or
// empty account sets of a given kind, each granted to one user; with
// `settle`, the planner's statistics are gathered afterwards (and on
// PostgreSQL the new rows' hint bits set by VACUUM), so that no timed read
// pays for them.
//
// The database must be migrated already. Prints one line per account set
// with the time its rows took. Not supported: subjects of varying shape
// (every generated subject is alike), data the benchmark reads back from a
// fixture.

#include "server/engine/Engine.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <vector>

namespace bench {

struct SeedBook {
    qint64 ztbh = 0;
    QString name;
    int subjects = 0;  // 0: an empty account set of `kind`
    kt::engine::BookKind kind = kt::engine::BookKind::Managed;
};

struct Seed {
    std::vector<SeedBook> books;
    QString login = QStringLiteral("admin");
    QString password;  // not empty: `login` is a new user with this password
    int rights = kt::engine::rights::All;
    bool settle = false;
};

// False with *error at the first step that fails.
inline bool seed(kt::engine::Engine &engine, const Seed &s, const QString &label, QString *error)
{
    if (!s.password.isEmpty() && !engine.addUser(s.login, s.login, s.password, error))
        return false;
    for (const SeedBook &b : s.books) {
        QElapsedTimer t;
        t.start();
        const bool made = b.subjects > 0 ? engine.seedScale(b.ztbh, b.name, b.subjects, error)
                                         : engine.addAccountSet(b.ztbh, b.name, b.kind, error);
        if (!made || !engine.grantBook(s.login, b.ztbh, s.rights, error))
            return false;
        std::printf("%s: account set %lld seeded with %d subjects in %.2f s\n", qPrintable(label), b.ztbh, b.subjects,
                    t.elapsed() / 1000.0);
    }
    if (s.settle) {
        QString e;
        engine.queryScalar(engine.isPostgres() ? QStringLiteral("VACUUM ANALYZE") : QStringLiteral("ANALYZE"), &e);
        if (!e.isEmpty()) {
            *error = e;
            return false;
        }
    }
    return true;
}

}  // namespace bench
