#include "server/engine/PgRows.h"

#include <QSqlDriver>

#include <libpq-fe.h>

#include <vector>

namespace kt::engine {

PGconn *PgRows::handleOf(Engine::Private &d)
{
    if (!d.pg || !d.db.isOpen())
        return nullptr;
    const QVariant h = d.db.driver()->handle();
    // Qt names the type after the struct behind libpq's typedef.
    if (!h.isValid() || (qstrcmp(h.typeName(), "PGconn*") != 0 && qstrcmp(h.typeName(), "pg_conn*") != 0))
        return nullptr;
    PGconn *conn = *static_cast<PGconn *const *>(h.constData());
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        return nullptr;
    if (PQtransactionStatus(conn) == PQTRANS_ACTIVE) {
        // Qt's driver reads forward-only queries row by row and leaves the
        // closing result of a finished one unread until its next query.
        for (auto &q : d.statements)
            q.finish();
        while (PGresult *r = PQgetResult(conn))
            PQclear(r);
        if (PQtransactionStatus(conn) == PQTRANS_ACTIVE)
            return nullptr;
    }
    return conn;
}

std::string PgRows::dollarPlaceholders(const QString &sql)
{
    const QByteArray in = sql.toUtf8();
    std::string out;
    out.reserve(size_t(in.size()) + 16);
    int n = 0;
    bool quoted = false;
    for (char c : in) {
        if (c == '\'')
            quoted = !quoted;
        if (c == '?' && !quoted)
            out += '$' + std::to_string(++n);
        else
            out += c;
    }
    return out;
}

PgRows::PgRows(PGconn *conn, const QString &sql, const QVariantList &values)
{
    std::vector<QByteArray> texts(size_t(values.size()));
    std::vector<const char *> params(size_t(values.size()), nullptr);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant &v = values.at(i);
        if (v.isNull())
            continue;
        if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
            texts[size_t(i)] = QByteArray::number(v.toLongLong());
        else
            texts[size_t(i)] = v.toString().toUtf8();
        params[size_t(i)] = texts[size_t(i)].constData();
    }
    const std::string text = dollarPlaceholders(sql);
    m_res = PQexecParams(conn, text.c_str(), int(params.size()), nullptr, params.data(), nullptr, nullptr, 0);
    if (PQresultStatus(m_res) != PGRES_TUPLES_OK) {
        const char *state = m_res ? PQresultErrorField(m_res, PG_DIAG_SQLSTATE) : nullptr;
        const char *message = m_res ? PQresultErrorField(m_res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const QSqlError e(QString(), QString::fromUtf8(message ? message : PQerrorMessage(conn)).trimmed(),
                          QSqlError::StatementError, QString::fromLatin1(state ? state : ""));
        PQclear(m_res);
        m_res = nullptr;
        throw SqlFailure{e, sql};
    }
    m_rows = PQntuples(m_res);
}

PgRows::~PgRows()
{
    PQclear(m_res);
}

bool PgRows::isNull(int col) const { return PQgetisnull(m_res, m_row, col) != 0; }
const char *PgRows::text(int col) const { return PQgetvalue(m_res, m_row, col); }
int PgRows::length(int col) const { return PQgetlength(m_res, m_row, col); }

}  // namespace kt::engine
