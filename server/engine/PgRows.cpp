#include "server/engine/PgRows.h"

#include <QSqlDriver>

#include <libpq-fe.h>

#include <atomic>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kt::engine {

namespace {
constexpr size_t kLargeResult = 16u << 20;
}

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

namespace {

[[noreturn]] void throwFailure(PGconn *conn, PGresult *res, const QString &sql)
{
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char *message = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QSqlError e(QString(), QString::fromUtf8(message ? message : PQerrorMessage(conn)).trimmed(),
                      QSqlError::StatementError, QString::fromLatin1(state ? state : ""));
    PQclear(res);
    throw SqlFailure{e, sql};
}

// 26000: the session does not know the prepared statement; 0A000: "cached
// plan must not change result type" after the table changed.
bool preparedStatementGone(PGresult *res)
{
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    return state && (qstrcmp(state, "26000") == 0 || qstrcmp(state, "0A000") == 0);
}

}  // namespace

PgRows::PgRows(Engine::Private &d, PGconn *conn, const QString &sql, const QVariantList &values)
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
    if (d.pgStatementsConn != conn) {
        d.pgStatements.clear();
        d.pgStatementsConn = conn;
    }
    for (int attempt = 0;; ++attempt) {
        QByteArray name = d.pgStatements.value(sql);
        if (name.isEmpty()) {
            // Names are never reused within a session, so a statement
            // prepared again after its plan went stale cannot collide
            // with the old one.
            static std::atomic<quint64> counter{0};
            name = "kt_rows_" + QByteArray::number(++counter);
            PGresult *prep = PQprepare(conn, name.constData(), dollarPlaceholders(sql).c_str(), int(params.size()),
                                       nullptr);
            if (PQresultStatus(prep) != PGRES_COMMAND_OK)
                throwFailure(conn, prep, sql);
            PQclear(prep);
            d.pgStatements.insert(sql, name);
        }
        m_res = PQexecPrepared(conn, name.constData(), int(params.size()), params.data(), nullptr, nullptr, 0);
        if (PQresultStatus(m_res) == PGRES_TUPLES_OK)
            break;
        PGresult *failed = std::exchange(m_res, nullptr);
        // Inside a transaction the failure has aborted it; only the caller
        // can start again then.
        if (attempt == 0 && preparedStatementGone(failed) && PQtransactionStatus(conn) == PQTRANS_IDLE) {
            PQclear(failed);
            d.pgStatements.remove(sql);
            PQclear(PQexec(conn, ("DEALLOCATE " + name).constData()));  // our own name, no outside text
            continue;
        }
        throwFailure(conn, failed, sql);
    }
    m_rows = PQntuples(m_res);
}

PgRows::~PgRows()
{
    const bool large = m_res && PQresultMemorySize(m_res) > kLargeResult;
    PQclear(m_res);
#ifdef __GLIBC__
    // A large result lies in thousands of small blocks of this thread's
    // heap; freed, they stay resident with the allocator, and every worker
    // thread that once read a large list would keep its own copy of that
    // memory. Hand it back now.
    if (large)
        malloc_trim(0);
#else
    Q_UNUSED(large);
#endif
}

bool PgRows::isNull(int col) const { return PQgetisnull(m_res, m_row, col) != 0; }
const char *PgRows::text(int col) const { return PQgetvalue(m_res, m_row, col); }
int PgRows::length(int col) const { return PQgetlength(m_res, m_row, col); }

}  // namespace kt::engine
