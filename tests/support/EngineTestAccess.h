#pragma once
// EngineTestAccess: what tests and benchmarks do to an engine that no client
// and no server command may: run one SQL statement of their own (to set up a
// case, to look at the tables behind an answer, to break the database on
// purpose) and read the SELECT that "XSSKM_List" runs, to time it through the
// database's own client library. The engine names this struct its friend and
// keeps both private; only tests/ and bench/ include this header, no product
// target does.
//
// queryScalar: one statement without parameters; answers the first column
// of the first row (empty when there is none) and puts the database's text
// in *error when the statement fails.

#include "server/engine/Engine.h"

#include <QString>

namespace kt::engine {

struct EngineTestAccess {
    static QString queryScalar(Engine &engine, const QString &sql, QString *error = nullptr)
    {
        return engine.queryScalar(sql, error);
    }
    static QString listSelectSql() { return Engine::listSelectSql(); }
};

}  // namespace kt::engine
