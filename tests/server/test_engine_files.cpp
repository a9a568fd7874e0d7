// Opening an embedded database file that SQLite cannot use: the error names
// what is wrong with the file instead of the step that happened to fail.
#include "server/engine/Engine.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kt::engine::Engine;

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(EngineFiles, FileThatIsNoDatabaseOrDamagedIsReportedAsSuch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A healthy database to damage: created and migrated by the engine.
    const QString good = dir.filePath(QStringLiteral("good.db"));
    {
        QString e;
        auto engine = Engine::open(QStringLiteral("sqlite:") + good, &e);
        ASSERT_TRUE(engine) << e.toStdString();
        ASSERT_TRUE(engine->migrate(&e)) << e.toStdString();
    }
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    QByteArray damaged = g.readAll();
    g.close();
    ASSERT_GT(damaged.size(), 4096);
    // Keep the header, overwrite the rest of the first page (the schema).
    damaged.replace(100, 3000, QByteArray(3000, '\xff'));

    struct Case {
        const char *name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"text.db", QByteArray("just some notes, not a database\n").repeated(40), QStringLiteral("不是数据库文件")},
        {"damaged.db", damaged, QStringLiteral("已损坏")},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(writeFile(path, c.bytes));
        QString e;
        auto engine = Engine::open(QStringLiteral("sqlite:") + path, &e);
        if (engine)
            engine->migrate(&e);
        EXPECT_TRUE(e.contains(c.expected)) << c.name << ": " << e.toStdString();
        EXPECT_TRUE(e.contains(path)) << c.name << ": " << e.toStdString();
        EXPECT_FALSE(e.contains(QLatin1String("WAL"))) << c.name << ": " << e.toStdString();
    }
}
