/*
 * Cuts a PostgreSQL URL into its parts from the outside in: query, database, user information,
 * then the host list and the options. Results are appended to the lists in out, so it should come
 * in fresh, and after a false return it may be partly filled. hosts and ports run in step: the
 * port at an index belongs to the host at that index.
 */
#include "server/engine/PgUrl.h"

#include <QUrl>

namespace kt::engine {

bool parsePgUrl(const QString &url, PgAddress *out)
{
    static const QStringList kPassed = {QStringLiteral("target_session_attrs"), QStringLiteral("connect_timeout"),
                                        QStringLiteral("sslmode"),              QStringLiteral("sslrootcert"),
                                        QStringLiteral("load_balance_hosts"),   QStringLiteral("keepalives_idle")};
    QString rest = url.mid(url.indexOf(QLatin1String("://")) + 3);
    QString query;
    // The query goes first, so that a slash or an @ inside an option's value is not taken for a
    // separator.
    if (const int q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    if (const int slash = rest.indexOf(QLatin1Char('/')); slash >= 0) {
        out->database = QUrl::fromPercentEncoding(rest.mid(slash + 1).toUtf8());
        rest = rest.left(slash);
    }
    QString hostPart = rest;
    QString userForLog;
    // The last @ ends the user information and the first colon in it ends the user: u:a:b@c@db1
    // gives user u, password a:b@c and host db1. A slash or question mark in the password must be
    // percent-encoded, since those cuts come earlier.
    if (const int at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QString info = rest.left(at);
        hostPart = rest.mid(at + 1);
        const int colon = info.indexOf(QLatin1Char(':'));
        out->user = QUrl::fromPercentEncoding((colon >= 0 ? info.left(colon) : info).toUtf8());
        if (colon >= 0)
            out->password = QUrl::fromPercentEncoding(info.mid(colon + 1).toUtf8());
        userForLog = (colon >= 0 ? info.left(colon) : info) + QLatin1Char('@');
    }
    // Set before the hosts are checked, so a caller has it even when one of them is refused.
    out->forLog = QStringLiteral("postgresql://") + userForLog + hostPart + QLatin1Char('/') + out->database;
    for (const QString &h : hostPart.split(QLatin1Char(','))) {
        QString host = h, port = QStringLiteral("5432");
        // The brackets keep the address's own colons apart from the port's: [::1]:5433 gives host
        // ::1 and port 5433.
        if (host.startsWith(QLatin1Char('['))) {
            const int close = host.indexOf(QLatin1Char(']'));
            if (close < 0)
                return false;
            if (host.mid(close + 1).startsWith(QLatin1Char(':')))
                port = host.mid(close + 2);
            host = host.mid(1, close - 1);
        } else if (const int colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0) {
            port = host.mid(colon + 1);
            host = host.left(colon);
        }
        bool ok = false;
        const int n = port.toInt(&ok);
        // An empty entry, as in db1,,db2, is refused here, and so is a colon with no port after
        // it.
        if (host.isEmpty() || !ok || n <= 0 || n > 65535)
            return false;
        for (const QChar c : host)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char(':')
                  || c == QLatin1Char('_')))
                return false;
        out->hosts << host;
        // Written back from the number, so 05433 is stored as 5433.
        out->ports << QString::number(n);
    }
    if (!query.isEmpty()) {
        out->forLog += QLatin1Char('?') + query;
        for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const int eq = pair.indexOf(QLatin1Char('='));
            const QString name = pair.left(eq);
            const QString value = QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
            // eq is -1 for a bare name and 0 for a missing one; both are refused.
            if (eq <= 0 || !kPassed.contains(name) || value.isEmpty())
                return false;
            // Runs on the decoded value, so a space sent as %20 is refused too.
            for (const QChar c : value)
                if (c.isSpace() || c == QLatin1Char(';') || c == QLatin1Char('\'') || c == QLatin1Char('\\'))
                    return false;
            out->options << name + QLatin1Char('=') + value;
            if (name == QLatin1String("connect_timeout"))
                out->hasConnectTimeout = true;
        }
    }
    return !out->hosts.isEmpty();
}

}  // namespace kt::engine
