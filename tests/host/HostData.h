#pragma once
// Test support: the database a kt-host run works on, read and prepared
// through the engine itself (the same SQL the server runs).

#include "server/engine/Engine.h"
#include "tests/support/EngineTestAccess.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kt::hosttest {

inline QString scalar(const QString &url, const QString &sql)
{
    QString e;
    auto engine = kt::engine::Engine::open(url, &e);
    EXPECT_TRUE(engine) << e.toStdString();
    if (!engine)
        return {};
    const QString v = kt::engine::EngineTestAccess::queryScalar(*engine, sql, &e);
    EXPECT_TRUE(e.isEmpty()) << sql.toStdString() << ": " << e.toStdString();
    return v;
}

// Creates, migrates and seeds the embedded database at `file` as the
// host's first run does; false (with a test failure) when it cannot.
inline bool seedDemoFile(const QString &file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QString e;
    auto engine = kt::engine::Engine::open(QStringLiteral("sqlite:") + file, &e);
    if (!engine || !engine->migrate(&e) || (engine->isEmpty() && !engine->seedDemo(&e))) {
        ADD_FAILURE() << e.toStdString();
        return false;
    }
    return true;
}

inline int subjectCount(const QString &url, qint64 ztbh)
{
    return scalar(url, QStringLiteral("SELECT count(*) FROM kt_subject WHERE l_ztbh = %1").arg(ztbh)).toInt();
}

}  // namespace kt::hosttest
