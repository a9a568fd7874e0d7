// The database and the server: `init` (create or migrate), `seed-demo` and
// `serve` (migrate, then run the HTTP front until SIGTERM or SIGINT).

#include "server/admin/Command.h"

#include "platform/core/Log.h"
#include "server/http/HttpServer.h"

namespace kt::admin {

int cmdServe(const Args &args)
{
    kt::http::ServerOptions o;
    if (const int status = serveOptions(args, &o))
        return status;
    {
        // Migrate once here; the workers then open their own connections.
        auto engine = openMigrated(args, &o.databaseUrl);
        if (!engine)
            return 1;
        kt::log::notice(QStringLiteral("数据库 %1（架构版本 %2）")
                            .arg(engine->databaseUrlForLog())
                            .arg(engine->schemaVersion()));
    }
    return kt::http::runServer(o);
}

int cmdInit(const Args &args)
{
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    say(QStringLiteral("数据库 %1 已就绪（架构版本 %2）").arg(engine->databaseUrlForLog()).arg(engine->schemaVersion()));
    return 0;
}

int cmdSeedDemo(const Args &args)
{
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    QString error;
    const bool wasEmpty = engine->isEmpty();
    if (!engine->seedDemo(&error)) {
        fail(error);
        return 1;
    }
    if (!wasEmpty) {
        say(QStringLiteral("数据库中已有数据，未写入演示数据"));
        return 0;
    }
    say(QStringLiteral("已写入演示数据：6 个账套、12 个机构及其销售商科目，用户 admin、clerk、viewer"));
    for (const char *setting : {"KTBE_DEMO_PASSWORD_ADMIN", "KTBE_DEMO_PASSWORD_CLERK", "KTBE_DEMO_PASSWORD_VIEWER"})
        if (!qEnvironmentVariableIsSet(setting))
            fail(QStringLiteral("未设置 %1：对应的演示用户使用公开的演示密码；"
                                "在他人能访问本服务器之前，请用 user passwd 修改")
                     .arg(QLatin1String(setting)));
    return 0;
}

}  // namespace kt::admin
