#pragma once
// A PostgreSQL URL, libpq's form: postgresql://[user[:password]@]host[:port]
// [,host[:port]...][/database][?name=value&...]. Hosts may be [IPv6]
// literals. Of the query, the settings libpq reads for choosing and
// reaching a server pass through; others are refused, as a misspelt one
// would otherwise change nothing without a word.
//
// For the engine's own sources (Engine::open). Not supported: the
// key=value form of libpq's connection strings, service files.

#include <QString>
#include <QStringList>

namespace kt::engine {

struct PgAddress {
    QString user, password, database, forLog;
    QStringList hosts, ports, options;
    bool hasConnectTimeout = false;
};

// false when the URL is not of that form, or names a setting that is not
// passed; out->forLog is the URL without its password.
bool parsePgUrl(const QString &url, PgAddress *out);

}  // namespace kt::engine
