#pragma once
// PgRows: one SELECT run through the PostgreSQL connection's own libpq
// handle (the one Qt's driver opened), read value by value as text without
// a QVariant or a UTF-16 copy in between. The select path of the business
// methods uses it; everything else goes through Qt SQL.
//
// The statement's '?' placeholders become $1, $2 ... (outside quoted
// literals); values are sent as parameters, never pasted into the text
// (NULL, integers, everything else as UTF-8 text; the server infers the
// types). Each statement text is prepared once per connection (named
// "kt_rows_N", kept in Engine::Private::pgStatements), so a call is parsed
// and planned once, not on every run; a prepared statement the session
// no longer knows (DEALLOCATE, DISCARD) or whose plan no longer fits (the
// table changed) is prepared again once. The whole result arrives in one
// piece (one round trip); its memory is freed when the object goes, and
// after a large result (over 16 MB) the heap is trimmed so that the freed
// blocks go back to the system.
//
// Not supported: binary results, statements with more than one result,
// being used while a Qt query on the same connection is still being read
// (handleOf answers null then, and the caller takes the Qt path).

#include "server/engine/EnginePrivate.h"

#include <string>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace kt::engine {

class PgRows {
public:
    // The connection's libpq handle, or null when the connection is not
    // PostgreSQL or is busy with another statement.
    static PGconn *handleOf(Engine::Private &d);
    // Runs the statement; throws SqlFailure with the server's SQLSTATE as
    // the native error code.
    PgRows(Engine::Private &d, PGconn *conn, const QString &sql, const QVariantList &values);
    ~PgRows();
    PgRows(const PgRows &) = delete;
    PgRows &operator=(const PgRows &) = delete;

    int rowCount() const { return m_rows; }
    // Moves to the next row; false after the last.
    bool next() { return ++m_row < m_rows; }
    bool isNull(int col) const;
    const char *text(int col) const;
    int length(int col) const;

    static std::string dollarPlaceholders(const QString &sql);

private:
    PGresult *m_res = nullptr;
    int m_rows = 0;
    int m_row = -1;
};

}  // namespace kt::engine
