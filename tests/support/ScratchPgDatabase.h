#pragma once
// A PostgreSQL database of a test's or benchmark's own, created under the
// server that KT_TEST_PG_URL names and dropped (with its connections
// forced off) when the object goes.
//
// url() is empty when the variable is not set (configured() is false: the
// caller skips PostgreSQL) or when the database could not be made; then
// error() says why, so that a refused CREATE DATABASE is reported where it
// happens rather than as a failed connection later. Not supported: reusing
// a database between runs, other servers than the one the variable names.

#include "server/engine/Engine.h"
#include "tests/support/EngineTestAccess.h"

#include <QString>
#include <QUrl>
#include <QUuid>

namespace kt::test {

class ScratchPgDatabase {
public:
    explicit ScratchPgDatabase(const QString &prefix)
        : m_admin(qEnvironmentVariable("KT_TEST_PG_URL"))
    {
        if (m_admin.isEmpty())
            return;
        // The name is ours (prefix and hex digits), never outside input.
        m_name = prefix + QUuid::createUuid().toString(QUuid::Id128).left(16);
        auto admin = kt::engine::Engine::open(m_admin, &m_error);
        if (!admin)
            return;
        m_error.clear();
        kt::engine::EngineTestAccess::queryScalar(*admin, QStringLiteral("CREATE DATABASE ") + m_name, &m_error);
        if (!m_error.isEmpty())
            return;
        QUrl u(m_admin);
        u.setPath(QStringLiteral("/") + m_name);
        m_url = u.toString();
    }
    ~ScratchPgDatabase()
    {
        if (m_url.isEmpty())
            return;
        QString e;
        if (auto admin = kt::engine::Engine::open(m_admin, &e))
            kt::engine::EngineTestAccess::queryScalar(*admin, QStringLiteral("DROP DATABASE IF EXISTS ") + m_name + QStringLiteral(" WITH (FORCE)"), &e);
    }
    ScratchPgDatabase(const ScratchPgDatabase &) = delete;
    ScratchPgDatabase &operator=(const ScratchPgDatabase &) = delete;

    // Whether KT_TEST_PG_URL is set, before any database is made.
    static bool available() { return !qEnvironmentVariableIsEmpty("KT_TEST_PG_URL"); }

    bool configured() const { return !m_admin.isEmpty(); }
    QString url() const { return m_url; }
    QString error() const { return m_error; }

private:
    QString m_admin, m_name, m_url, m_error;
};

}  // namespace kt::test
