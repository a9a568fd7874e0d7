// ktbe-server: the accounting server's program. Administration commands
// (schema, demo data, users, rights) and the HTTP front, all against one
// database given by --db. This file reads the command line, the
// configuration file and the environment, and runs the command the table
// names; the commands themselves are in the files of their nouns.

#include "platform/core/Log.h"
#include "server/admin/Command.h"
#include "server/engine/Engine.h"
#include "server/http/HttpServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace kt::admin {

namespace {

const char *kUsage = R"(ktbe-server：销售商科目模块的业务服务器。

用法：
  ktbe-server init      [--db URL]     创建数据库，或应用新的架构迁移
  ktbe-server seed-demo [--db URL]     写入演示账套、机构、科目和用户（仅当数据库为空）；
                                       密码取自 KTBE_DEMO_PASSWORD_ADMIN、_CLERK、_VIEWER，
                                       未设置时为公开的演示密码
  ktbe-server book add ZTBH NAME [--kind managed|side-pocket]
                                       新增账套（编号、名称、类型：管理账套或侧袋账套）
  ktbe-server book list                列出账套
  ktbe-server book remove ZTBH         删除没有销售商科目的账套（连同其权限）
  ktbe-server institution add JGID NAME [--venue 0|1|2]
                                       新增机构（清算点：0 无，1 上海，2 深圳）
  ktbe-server institution list         列出机构
  ktbe-server institution import FILE.csv
                                       从CSV文件导入机构，每行：机构编号,名称,清算点
                                       （UTF-8；第一行可以是列名；已存在的机构跳过）
  ktbe-server user add LOGIN [--name NAME]
                                       新增用户；密码从标准输入读取（在终端上输入两次，不回显）
  ktbe-server user passwd LOGIN        修改用户密码（读取方式同上）；该用户的全部会话随即结束
  ktbe-server user list                列出用户及其当前会话数
  ktbe-server user remove LOGIN        删除用户（连同其权限和会话）
  ktbe-server user logout LOGIN        立即结束该用户的全部会话
  ktbe-server grant LOGIN book ZTBH RIGHTS [book ZTBH RIGHTS | form NAME RIGHTS]...
  ktbe-server grant LOGIN form NAME RIGHTS ...
                                       设置用户对账套（编号 ZTBH）或模块窗体（名称，如
                                       FrmXSSKM）的权限。RIGHTS 为：
                                         none    删除权限行：账套对该用户不可见
                                         view    可见，只读 (0)
                                         edit    修改和新增 (1)
                                         delete  删除 (2)
                                         all     修改、新增和删除 (3)
                                       或 "edit,delete"，或数字 0..3
  ktbe-server rights LOGIN             显示用户的全部权限
  ktbe-server audit [--since T] [--user LOGIN] [--book ZTBH] [--csv] [--limit N]
                                       显示审计记录：时间（本机时区）、用户、操作（新增、修改、
                                       删除、登录失败……）、账套编号和名称、机构或用户、修改前后的值；
                                       --limit N 只显示最新的 N 条；--since T 为 UTC 时间，如
                                       2026-01-31 或 2026-01-31T08:00；--csv 按存储的原样输出CSV
                                       （UTC 时间、方法名和键）
  ktbe-server serve [选项]             运行HTTP服务器，直到收到 SIGTERM 或 SIGINT
      --listen HOST:PORT      监听地址（默认 127.0.0.1:8780；端口 0 由系统选择，
                              选中的地址打印在标准输出上，另见 --port-file）
      --db URL                数据库（见下文）
      --threads N             业务线程数，每个一个数据库连接（默认：本机的CPU核数）
      --login-threads N       并行的密码校验数（默认 2）
      --queue N               等待中的业务调用上限，超出答 503（默认 256）
      --login-queue N         等待校验的登录上限（默认 64），由各客户端地址轮流使用：
                              一个地址占满时，其他地址的登录挤掉它最新的一个
      --body-limit BYTES      单个请求体的上限，可带 K 或 M（默认 1M）
      --import-body-limit BYTES  批量导入（XSSKM_Import、XSSKM_Import_Check）的请求体上限（默认 16M）
      --body-budget BYTES     所有连接正在接收的请求体合计上限，按实际收到的字节计，超出答 503（默认 64M）
      --body-budget-per-user BYTES
                              其中一个用户的请求可占用的上限（默认 --body-budget 的四分之一，至少 --body-limit）
      --login-body-budget BYTES
                              正在接收的登录请求体另有的合计上限（默认 1M）
      --answer-budget BYTES   已生成、等待发送的应答合计上限；超过 1M 的应答在超出时答 503（默认 256M）
      --large-answers-per-user N
                              一个用户同时等待发送的大应答（超过 1M）上限（默认 2）
      --max-views-per-user N  每个用户可保存的列布局数（默认 100）
      --min-rate BYTES        请求体和应答每秒至少传送的字节数，按最近 4 秒计；更慢的连接被断开（默认 32K）
      --header-limit BYTES    请求头上限（默认 16K）
      --max-connections N     连接总数上限（默认：按文件描述符上限，最多 10000）
      --max-connections-per-address N
                              每个客户端地址的连接上限（默认：总上限的四分之一，至少 64）；
                              在负载均衡之后按各客户端自己的地址计数（见 --trusted-proxy）
      --head-timeout SEC      从请求的第一个字节到请求头结束的时限（默认 10）
      --read-timeout SEC      连接空闲等待下一个请求、以及读取请求体的时限（默认 30）
      --write-timeout SEC     发送一个应答的时限（默认 120）
      --session-idle SEC      会话在这么久没有调用后结束（默认 28800）
      --session-absolute SEC  会话自登录起最长的有效时间（默认 86400）
      --session-cache-ms MS   会话经数据库确认后、不再查库而直接信任的时间（默认 2000）；
                              其他服务器上的注销或改密最迟在这段时间后生效（PostgreSQL 上随即通知各服务器）
      --max-sessions-per-user N  每个用户同时有效的会话上限，再登录时结束其最早的会话（默认 20）
      --login-pause-max SEC   同一账户和客户端多次登录失败后，两次校验之间的最长间隔（默认 10）
      --idempotency-ttl SEC   带 Idempotency-Key 的写操作的应答保留多久，期间同一键的重发
                              得到同一应答而不再写（默认 86400）
      --tls-cert FILE --tls-key FILE
                              以此 PEM 证书链和私钥提供 HTTPS
      --trusted-proxy ADDR[/BITS]
                              可信的代理或负载均衡（可重复）：来自它的连接以 X-Forwarded-For
                              中最后一个不是可信代理的地址为客户端地址；其他来源的该头被忽略
      --proxy-protocol        可信代理的连接以 PROXY 协议头（v1 或 v2）开始，其中的源地址
                              为客户端地址（需同时给出 --trusted-proxy）
      --metrics-from ADDR[/BITS]
                              允许访问 GET /metrics（Prometheus 文本格式的运行指标）的客户端地址
                              （可重复；默认仅本机回环地址）
      --port-file FILE        把监听的端口写入 FILE
      --quiet                 不在标准错误上输出请求日志
      --log-level LEVEL       日志级别：error、warning、notice、info（默认）或 debug
  ktbe-server --version | -V           显示版本
  ktbe-server --help | -h              显示本说明

其他设置：
  --min-password-length N 或环境变量 KTBE_MIN_PASSWORD_LENGTH：新密码的最小长度（默认 8）；
    新密码也不能全是空白、不能包含登录名，并须通过密码字典检查（libpwquality）
  --config FILE           从配置文件读取设置（每个命令都可用）：每行一项 名称 = 值，
                          名称为上面的选项去掉 "--"（如 listen = 0.0.0.0:8780、
                          quiet = true）；# 或 ; 开头的行是注释。命令行上的选项优先于
                          配置文件，配置文件优先于环境变量 KTBE_名称（大写，"-" 换成
                          "_"，如 KTBE_DB、KTBE_THREADS）。未知的名称或错误的值在启动时
                          即被拒绝，并指出行号

数据库地址：
  sqlite:/path/file.db                  SQLite 文件（不存在时创建）
  postgresql://user[:pw]@host[:port]/db PostgreSQL 数据库
  未给出 --db 时：$KTBE_DB；作为 systemd 服务运行时为其状态目录中的
  SQLite 文件 $STATE_DIRECTORY/ktbe.db（/var/lib/ktbe-server/ktbe.db）；否则
  $XDG_DATA_HOME/ktbe-server/ktbe.db（通常为 ~/.local/share/ktbe-server/ktbe.db）。

serve 在启动时应用新的迁移。退出码：0 成功，1 失败，2 用法或配置错误。
)";


// Options that take a value; everything else starting with "--" is a flag.
const QStringList kValued = {"--config", "--log-level", "--db", "--name", "--listen", "--threads", "--login-threads", "--queue",
                             "--body-limit", "--header-limit", "--read-timeout", "--write-timeout",
                             "--session-idle", "--login-pause-max", "--tls-cert", "--tls-key", "--port-file",
                             "--kind", "--venue", "--since", "--user", "--book", "--limit", "--min-password-length",
                             "--login-queue", "--body-budget", "--body-budget-per-user", "--login-body-budget",
                             "--answer-budget", "--large-answers-per-user", "--min-rate", "--max-views-per-user", "--max-connections", "--import-body-limit",
                             "--max-connections-per-address", "--head-timeout", "--session-absolute",
                             "--session-cache-ms", "--trusted-proxy", "--idempotency-ttl",
                             "--max-sessions-per-user", "--metrics-from"};

const QStringList kFlags = {"--quiet", "--help", "--version", "--csv", "--proxy-protocol"};

// What names one invocation rather than the server's settings; everything
// else in kValued and kFlags is a setting, accepted in the configuration
// file (name without the dashes) and from the environment (KTBE_NAME).
const QStringList kCommandOnly = {"--config", "--help", "--version", "--csv", "--name", "--kind", "--venue",
                                  "--since", "--user", "--book", "--limit"};

// Options that may be given several times, on the command line and as
// several lines of the file; all their values count.
const QStringList kRepeatable = {"--trusted-proxy", "--metrics-from"};

bool isSetting(const QString &option)
{
    return (kValued.contains(option) || kFlags.contains(option)) && !kCommandOnly.contains(option);
}

QString environmentName(const QString &option)
{
    return QStringLiteral("KTBE_") + option.mid(2).toUpper().replace(QLatin1Char('-'), QLatin1Char('_'));
}

// "FILE 第 N 行：" or "环境变量 KTBE_X：" before a problem with an option that
// did not come from the command line.
QString originPrefix(const Args &args, const QString &option)
{
    const QString where = args.origin.value(option);
    return where.isEmpty() ? QString() : where + QStringLiteral("：");
}

// A wrong value of an option: from the command line a usage error, from
// the file or the environment with where it was set.
void optionFail(const Args &args, const QString &option, const QString &text)
{
    if (args.origin.contains(option))
        fail(originPrefix(args, option) + text);
    else
        usageError(text);
}

bool parseBoolean(const QString &text, bool *value)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on") || t == QLatin1String("1")) {
        *value = true;
        return true;
    }
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("off") || t == QLatin1String("0")) {
        *value = false;
        return true;
    }
    return false;
}

// Takes a setting that the command line did not give. Flags take a Boolean.
bool takeSetting(Args *args, const QString &option, const QString &value, const QString &where, QString *error)
{
    if (kFlags.contains(option)) {
        bool on = false;
        if (!parseBoolean(value, &on)) {
            *error = QStringLiteral("%1：%2 需要 true 或 false").arg(where, option.mid(2));
            return false;
        }
        if (!args->flags.contains(option)) {
            if (on)
                args->flags << option;
            args->origin[option] = where;  // also when off: it hides the environment's
        }
        return true;
    }
    if (args->options.contains(option) && !args->origin.contains(option))
        return true;  // the command line wins
    if (args->options.contains(option) && !kRepeatable.contains(option))
        return true;
    args->options[option] = value;
    args->repeated[option] << value;
    args->origin[option] = where;
    return true;
}

// The configuration file: one "name = value" a line, # or ; comments, blank
// lines. Unknown names, lines without "=", empty values and a name given
// twice are refused with their line number.
bool readConfigFile(const QString &file, Args *args, QString *error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取配置文件 %1：%2").arg(file, f.errorString());
        return false;
    }
    QStringDecoder dec(QStringDecoder::Utf8);
    QString all = dec.decode(f.readAll());
    if (dec.hasError()) {
        *error = QStringLiteral("配置文件 %1 不是 UTF-8 文本").arg(file);
        return false;
    }
    if (all.startsWith(QChar(0xfeff)))
        all.remove(0, 1);
    const QStringList lines = all.split(QLatin1Char('\n'));
    QMap<QString, int> seen;
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        const QString where = QStringLiteral("%1 第 %2 行").arg(file).arg(n + 1);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            *error = QStringLiteral("%1：应为 名称 = 值").arg(where);
            return false;
        }
        QString name = line.left(eq).trimmed();
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 2);
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        const QString option = QStringLiteral("--") + name;
        if (!isSetting(option)) {
            *error = QStringLiteral("%1：未知的设置 %2").arg(where, name);
            return false;
        }
        if (seen.contains(name) && !kRepeatable.contains(QStringLiteral("--") + name)) {
            *error = QStringLiteral("%1：设置 %2 已在第 %3 行给出").arg(where, name).arg(seen.value(name));
            return false;
        }
        seen[name] = n + 1;
        if (value.isEmpty()) {
            *error = QStringLiteral("%1：设置 %2 需要一个值").arg(where, name);
            return false;
        }
        if (!takeSetting(args, option, value, where, error))
            return false;
    }
    return true;
}

// KTBE_NAME for every setting that neither the command line nor the file
// gave.
bool readEnvironment(Args *args, QString *error)
{
    for (const QStringList *table : {&kValued, &kFlags}) {
        for (const QString &option : *table) {
            if (!isSetting(option))
                continue;
            const QString var = environmentName(option);
            if (!qEnvironmentVariableIsSet(var.toLatin1().constData()))
                continue;
            const QString value = qEnvironmentVariable(var.toLatin1().constData());
            if (value.isEmpty() || args->options.contains(option) || args->flags.contains(option)
                || args->origin.contains(option))
                continue;
            if (!takeSetting(args, option, value, QStringLiteral("环境变量 %1").arg(var), error))
                return false;
        }
    }
    return true;
}

bool parseArgs(const QStringList &in, Args *out, QString *error)
{
    for (int i = 0; i < in.size(); ++i) {
        const QString &a = in[i];
        if (a == QLatin1String("-h")) {
            out->flags << QStringLiteral("--help");
        } else if (a == QLatin1String("-V")) {
            out->flags << QStringLiteral("--version");
        } else if (a.startsWith(QLatin1String("--"))) {
            QString name = a, value;
            const int eq = a.indexOf(QLatin1Char('='));
            if (eq > 0) {
                name = a.left(eq);
                value = a.mid(eq + 1);
            }
            if (kValued.contains(name)) {
                if (eq < 0) {
                    if (i + 1 >= in.size()) {
                        *error = QStringLiteral("选项 %1 需要一个值").arg(name);
                        return false;
                    }
                    value = in[++i];
                }
                out->options[name] = value;
                out->repeated[name] << value;
            } else if (kFlags.contains(name)) {
                if (eq > 0) {
                    *error = QStringLiteral("选项 %1 不带值").arg(name);
                    return false;
                }
                out->flags << name;
            } else {
                *error = QStringLiteral("未知的选项 %1").arg(a);
                return false;
            }
        } else {
            out->positional << a;
        }
    }
    return true;
}

bool parseSize(const QString &text, quint64 *out)
{
    QString t = text.trimmed().toUpper();
    quint64 mult = 1;
    if (t.endsWith(QLatin1Char('K'))) {
        mult = 1024;
        t.chop(1);
    } else if (t.endsWith(QLatin1Char('M'))) {
        mult = 1024 * 1024;
        t.chop(1);
    } else if (t.endsWith(QLatin1Char('G'))) {
        mult = 1024ULL * 1024 * 1024;
        t.chop(1);
    }
    bool ok = false;
    const quint64 v = t.toULongLong(&ok);
    if (!ok || v == 0)
        return false;
    *out = v * mult;
    return true;
}


bool sizeOption(const Args &args, const char *name, quint64 *out)
{
    const QString key = QString::fromLatin1(name);
    if (!args.options.contains(key))
        return true;
    if (!parseSize(args.options.value(key), out)) {
        optionFail(args, key, QStringLiteral("选项 %1 需要一个大小（可带 K、M 或 G）").arg(key));
        return false;
    }
    return true;
}

// The commands. A noun given with a verb that fits none of its rows, or
// with the wrong number of words, answers its usage line.
const Command kCommands[] = {
    {"serve", "", 0, cmdServe},
    {"init", "", 0, cmdInit},
    {"seed-demo", "", 0, cmdSeedDemo},
    {"user", "list", 0, cmdUserList},
    {"user", "add", 1, cmdUserAdd},
    {"user", "passwd", 1, cmdUserPasswd},
    {"user", "remove", 1, cmdUserRemove},
    {"user", "logout", 1, cmdUserLogout},
    {"book", "list", 0, cmdBookList},
    {"book", "add", 2, cmdBookAdd},
    {"book", "remove", 1, cmdBookRemove},
    {"institution", "list", 0, cmdInstitutionList},
    {"institution", "add", 2, cmdInstitutionAdd},
    {"institution", "import", 1, cmdInstitutionImport},
    {"grant", "", kOneOrMore, cmdGrant},
    {"rights", "", 1, cmdRights},
    {"audit", "", 0, cmdAudit},
};

const struct {
    const char *noun, *usage;
} kNounUsage[] = {
    {"user", "用法：user add|passwd|remove|logout LOGIN，或 user list"},
    {"book", "用法：book add ZTBH NAME [--kind managed|side-pocket] | book list | book remove ZTBH"},
    {"institution", "用法：institution add JGID NAME [--venue 0|1|2] | institution list | institution import FILE.csv"},
};

bool fits(const Command &c, const QStringList &p)
{
    if (p[0] != QLatin1String(c.noun))
        return false;
    const bool hasVerb = *c.verb != '\0';
    if (hasVerb && (p.size() < 2 || p[1] != QLatin1String(c.verb)))
        return false;
    const qsizetype words = p.size() - 1 - (hasVerb ? 1 : 0);
    return c.arguments == kOneOrMore ? words >= 1 : words == c.arguments;
}

// The exit status of the command the words name.
int dispatch(const Args &args)
{
    const QStringList &p = args.positional;
    for (const Command &c : kCommands)
        if (fits(c, p))
            return c.handler(args);
    for (const auto &n : kNounUsage) {
        if (p.size() >= 2 && p[0] == QLatin1String(n.noun)) {
            fail(QString::fromUtf8(n.usage));
            return 2;
        }
    }
    return usageError(QStringLiteral("未知的命令：%1").arg(p.join(QLatin1Char(' '))));
}

}  // namespace

bool positiveInt(const Args &args, const char *name, int *out)
{
    const QString key = QString::fromLatin1(name);
    if (!args.options.contains(key))
        return true;
    bool ok = false;
    const int v = args.options.value(key).toInt(&ok);
    if (!ok || v <= 0) {
        optionFail(args, key, QStringLiteral("选项 %1 需要一个正整数").arg(key));
        return false;
    }
    *out = v;
    return true;
}

// Every setting of serve, checked before any database is opened or made,
// so a wrong one costs nothing. 0, or the exit status.
int serveOptions(const Args &args, kt::http::ServerOptions *out)
{
    kt::http::ServerOptions &o = *out;
    if (args.options.contains(QStringLiteral("--listen"))) {
        const QString l = args.options.value(QStringLiteral("--listen"));
        const int colon = l.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int port = colon > 0 ? l.mid(colon + 1).toInt(&ok) : -1;
        if (!ok || port < 0 || port > 65535) {
            optionFail(args, QStringLiteral("--listen"), QStringLiteral("--listen 需要 主机:端口"));
            return 2;
        }
        QString host = l.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        o.listenHost = host.toStdString();
        o.port = std::uint16_t(port);
    }
    int queue = int(o.queueCapacity);
    if (!positiveInt(args, "--threads", &o.threads) || !positiveInt(args, "--login-threads", &o.loginThreads)
        || !positiveInt(args, "--queue", &queue) || !positiveInt(args, "--read-timeout", &o.readTimeoutSeconds)
        || !positiveInt(args, "--write-timeout", &o.writeTimeoutSeconds)
        || !positiveInt(args, "--head-timeout", &o.headTimeoutSeconds)
        || !positiveInt(args, "--session-idle", &o.sessionIdleSeconds)
        || !positiveInt(args, "--session-absolute", &o.sessionAbsoluteSeconds)
        || !positiveInt(args, "--session-cache-ms", &o.sessionCacheMs)
        || !positiveInt(args, "--login-pause-max", &o.loginPauseMaxSeconds)
        || !positiveInt(args, "--idempotency-ttl", &o.idempotencySeconds)
        || !positiveInt(args, "--max-sessions-per-user", &o.maxSessionsPerUser)
        || !positiveInt(args, "--max-connections", &o.maxConnections)
        || !positiveInt(args, "--max-connections-per-address", &o.maxConnectionsPerAddress))
        return 2;
    o.queueCapacity = size_t(queue);
    int loginQueue = int(o.loginQueueCapacity);
    if (!positiveInt(args, "--login-queue", &loginQueue)
        || !positiveInt(args, "--large-answers-per-user", &o.largeAnswersPerUser))
        return 2;
    int maxViews = kt::engine::Engine::maxViewsPerUser();
    if (!positiveInt(args, "--max-views-per-user", &maxViews))
        return 2;
    kt::engine::Engine::setMaxViewsPerUser(maxViews);
    o.loginQueueCapacity = size_t(loginQueue);
    int minLength = 8;
    if (!positiveInt(args, "--min-password-length", &minLength))
        return 2;
    o.ioThreads = std::clamp(int(std::thread::hardware_concurrency()) / 4, 1, 4);
    quint64 limit = o.bodyLimit, budget = o.bodyBudget, header = o.headerLimit, importLimit = o.importBodyLimit;
    quint64 perUser = 0, loginBudget = o.loginBodyBudget, answerBudget = o.answerBudget, minRate = o.minRate;
    if (!sizeOption(args, "--body-budget-per-user", &perUser) || !sizeOption(args, "--login-body-budget", &loginBudget)
        || !sizeOption(args, "--answer-budget", &answerBudget) || !sizeOption(args, "--min-rate", &minRate))
        return 2;
    if (!sizeOption(args, "--body-limit", &limit) || !sizeOption(args, "--body-budget", &budget)
        || !sizeOption(args, "--header-limit", &header) || !sizeOption(args, "--import-body-limit", &importLimit))
        return 2;
    o.importBodyLimit = importLimit;
    if (header > 1024 * 1024) {
        optionFail(args, QStringLiteral("--header-limit"), QStringLiteral("--header-limit 最大为 1M"));
        return 2;
    }
    o.bodyLimit = limit;
    o.bodyBudget = std::max(budget, limit);
    // A user's share holds at least one ordinary body.
    o.bodyBudgetPerUser = std::max(perUser > 0 ? perUser : o.bodyBudget / 4, limit);
    o.loginBodyBudget = std::max<quint64>(loginBudget, 16 * 1024);
    o.answerBudget = answerBudget;
    o.minRate = minRate;
    o.headerLimit = std::uint32_t(header);
    o.tlsCertFile = args.options.value(QStringLiteral("--tls-cert"));
    o.tlsKeyFile = args.options.value(QStringLiteral("--tls-key"));
    if (o.tlsCertFile.isEmpty() != o.tlsKeyFile.isEmpty()) {
        const QString given = o.tlsCertFile.isEmpty() ? QStringLiteral("--tls-key") : QStringLiteral("--tls-cert");
        optionFail(args, given, QStringLiteral("--tls-cert 与 --tls-key 必须同时给出"));
        return 2;
    }
    o.portFile = args.options.value(QStringLiteral("--port-file"));
    o.accessLog = !args.flags.contains(QStringLiteral("--quiet"));
    for (const QString &p : args.repeated.value(QStringLiteral("--trusted-proxy")))
        o.trustedProxies.push_back(p.trimmed().toStdString());
    o.proxyProtocol = args.flags.contains(QStringLiteral("--proxy-protocol"));
    for (const QString &p : args.repeated.value(QStringLiteral("--metrics-from")))
        o.metricsFrom.push_back(p.trimmed().toStdString());
    return 0;
}

}  // namespace kt::admin

int main(int argc, char **argv)
{
    using namespace kt::admin;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ktbe-server"));
    kt::log::setProgram(QStringLiteral("ktbe-server"));
    QStringList raw = app.arguments();
    raw.removeFirst();
    Args args;
    QString error;
    if (!parseArgs(raw, &args, &error))
        return usageError(error);
    if (args.flags.contains(QStringLiteral("--version"))) {
        std::printf("ktbe-server %s（数据库架构版本 %d）\n", KT_PROJECT_VERSION, Engine::latestSchemaVersion());
        return 0;
    }
    if (args.flags.contains(QStringLiteral("--help"))
        || (!args.positional.isEmpty() && args.positional[0] == QLatin1String("help"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.positional.isEmpty())
        return usageError(QStringLiteral("缺少命令"));
    // The command line first, then the file, then the environment: each
    // fills in only what the one before left unset.
    if (args.options.contains(QStringLiteral("--config"))
        && !readConfigFile(args.options.value(QStringLiteral("--config")), &args, &error)) {
        fail(error);
        return 2;
    }
    if (!readEnvironment(&args, &error)) {
        fail(error);
        return 2;
    }
    if (args.options.contains(QStringLiteral("--log-level"))) {
        kt::log::Level level;
        if (!kt::log::parseLevel(args.options.value(QStringLiteral("--log-level")), &level)) {
            optionFail(args, QStringLiteral("--log-level"),
                       QStringLiteral("--log-level 应为 error、warning、notice、info 或 debug"));
            return 2;
        }
        kt::log::setThreshold(level);
    }
    // Every command checks the server's settings it was given, so that a
    // wrong file is found by the first command that reads it.
    {
        kt::http::ServerOptions unused;
        if (args.positional[0] != QLatin1String("serve"))
            if (const int status = serveOptions(args, &unused))
                return status;
    }
    return dispatch(args);
}
