#pragma once
// Test support for the engine suite: one fresh database per test, on SQLite
// (a file in a temporary folder) or on PostgreSQL (a database of its own
// under KT_TEST_PG_URL, dropped afterwards; the test is skipped when the
// variable is not set).

#include "platform/data/RowsetXml.h"
#include "server/engine/Engine.h"
#include "tests/support/EngineTestAccess.h"
#include "tests/support/ParamDoc.h"
#include "tests/support/SchemaUndo.h"
#include "tests/support/ScratchPgDatabase.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace kt::test {

using kt::engine::CallResult;
using kt::engine::Engine;

// A database put back to an earlier version, for the upgrade tests; a
// migration the table does not know yet fails the test that uses it.
inline QStringList undoMigrationsAfter(int version)
{
    const int known = kt::test::schemaUndoKnownVersion();
    if (known != Engine::latestSchemaVersion())
        ADD_FAILURE() << "tests/support/SchemaUndo.h knows migrations up to " << known << ", the engine has "
                      << Engine::latestSchemaVersion();
    return kt::test::schemaUndoAfter(version);
}

// A parameter document: root element `root` with the attributes in order.
inline QByteArray doc(std::initializer_list<std::pair<const char *, QString>> attrs, const char *root = "param")
{
    return paramDoc(attrs, root);
}

inline RecordsetPtr rows(const CallResult &r)
{
    EXPECT_GE(r.code, 0) << r.error.toStdString();
    const rowset::ReadResult rr = rowset::read(r.xml);
    EXPECT_TRUE(rr.ok()) << rr.error.toStdString();
    EXPECT_TRUE(rr.recordset) << "no rowset in: " << r.xml.left(200).toStdString();
    return rr.recordset;
}

class Backend {
public:
    // "sqlite" or "pg"
    explicit Backend(const QString &kind) : m_kind(kind) {}
    ~Backend() { drop(); }

    bool available(QString *why) const
    {
        if (m_kind == QLatin1String("pg") && !ScratchPgDatabase::available()) {
            *why = QStringLiteral("KT_TEST_PG_URL not set: PostgreSQL tests skipped");
            return false;
        }
        return true;
    }

    // Creates the database and answers its URL.
    QString create()
    {
        if (m_kind == QLatin1String("sqlite")) {
            m_url = QStringLiteral("sqlite:") + m_dir.path() + QStringLiteral("/test.db");
            return m_url;
        }
        m_pg = std::make_unique<ScratchPgDatabase>(QStringLiteral("kt_test_"));
        EXPECT_FALSE(m_pg->url().isEmpty()) << m_pg->error().toStdString();
        m_url = m_pg->url();
        return m_url;
    }

    void drop() { m_pg.reset(); }

    QString url() const { return m_url; }
    bool isPg() const { return m_kind == QLatin1String("pg"); }

private:
    QString m_kind;
    QTemporaryDir m_dir;
    QString m_url;
    std::unique_ptr<ScratchPgDatabase> m_pg;
};

class EngineTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        m_backend = std::make_unique<Backend>(QString::fromLatin1(GetParam()));
        QString why;
        if (!m_backend->available(&why))
            GTEST_SKIP() << why.toStdString();
        m_backend->create();
        engine = open();
        ASSERT_TRUE(engine);
        QString err;
        ASSERT_TRUE(engine->migrate(&err)) << err.toStdString();
    }
    void TearDown() override
    {
        engine.reset();
        m_backend.reset();
    }

    std::unique_ptr<Engine> open()
    {
        QString err;
        auto e = Engine::open(m_backend->url(), &err);
        EXPECT_TRUE(e) << err.toStdString();
        return e;
    }
    void seed()
    {
        QString err;
        ASSERT_TRUE(engine->seedDemo(&err)) << err.toStdString();
    }
    int count(const QString &sql) { return kt::engine::EngineTestAccess::queryScalar(*engine, sql).toInt(); }
    CallResult call(const QString &login, const char *method, const QByteArray &params)
    {
        return engine->call(login, QString::fromLatin1(method), params);
    }

    std::unique_ptr<Backend> m_backend;
    std::unique_ptr<Engine> engine;
};

}  // namespace kt::test
