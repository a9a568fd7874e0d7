// ktbe-server: the accounting server's program. Administration commands
// (schema, demo data, users, rights) and the HTTP front, all against one
// database given by --db.

#include "platform/core/Log.h"
#include "server/engine/Engine.h"
#include "server/engine/Passwords.h"
#include "server/http/HttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>
#include <QTimeZone>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <termios.h>
#include <unistd.h>

namespace {

using kt::engine::Engine;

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

// Made only when a database is opened, never while options are checked.
QString defaultDatabaseUrl()
{
    const QByteArray env = qgetenv("KTBE_DB");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    // systemd's StateDirectory= names the service's own folder (it may list
    // several, separated by colons; the first is ours).
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    const QString dir = !state.isEmpty() ? state
                                         : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                               + QStringLiteral("/ktbe-server");
    kt::engine::makePrivateFolder(dir);
    return QStringLiteral("sqlite:") + dir + QStringLiteral("/ktbe.db");
}

void fail(const QString &text)
{
    kt::log::error(text);
}

const char *const kHelpHint = "（ktbe-server --help 显示用法）";

// A usage error: its one line and where the usage is.
int usageError(const QString &text)
{
    fail(text + QString::fromUtf8(kHelpHint));
    return 2;
}

// What a command did, on standard output.
void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

struct Args {
    QStringList positional;
    QMap<QString, QString> options;  // the last value of each
    QMap<QString, QStringList> repeated;  // every value of each, in order
    QStringList flags;
    // Where an option that did not come from the command line was set:
    // "FILE 第 N 行" or "环境变量 KTBE_X". Absent for the command line.
    QMap<QString, QString> origin;
};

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

std::unique_ptr<Engine> openMigrated(const Args &args, QString *urlOut = nullptr)
{
    const QString url = args.options.value(QStringLiteral("--db"), defaultDatabaseUrl());
    if (urlOut)
        *urlOut = url;
    QString error;
    auto engine = Engine::open(url, &error);
    if (!engine) {
        fail(QStringLiteral("无法打开数据库：%1").arg(error));
        return nullptr;
    }
    if (!engine->migrate(&error)) {
        fail(QStringLiteral("无法升级数据库 %1：%2").arg(engine->databaseUrlForLog(), error));
        return nullptr;
    }
    return engine;
}

bool readLine(std::string *line)
{
    line->clear();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line->push_back(char(c));
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return c != EOF || !line->empty();
}

// From a terminal: asked twice with the echo off. Otherwise: the first line
// of standard input.
bool readPassword(QString *password)
{
    const bool tty = isatty(STDIN_FILENO);
    std::string first, second;
    if (!tty) {
        if (!readLine(&first)) {
            fail(QStringLiteral("标准输入上没有密码"));
            return false;
        }
        *password = QString::fromUtf8(first.data(), qsizetype(first.size()));
        std::fill(first.begin(), first.end(), '\0');
        return true;
    }
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "密码：");
    std::fflush(stderr);
    readLine(&first);
    std::fprintf(stderr, "\n再次输入密码：");
    std::fflush(stderr);
    readLine(&second);
    std::fprintf(stderr, "\n");
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    const bool same = first == second;
    *password = QString::fromUtf8(first.data(), qsizetype(first.size()));
    std::fill(first.begin(), first.end(), '\0');
    std::fill(second.begin(), second.end(), '\0');
    if (!same) {
        fail(QStringLiteral("两次输入的密码不一致"));
        return false;
    }
    return true;
}

// "none" -> -1, "view" 0, "edit" 1, "delete" 2, "all" 3, combinations with
// commas, or a number 0..3. false for anything else.
bool parseRights(const QString &text, int *bits)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("none")) {
        *bits = -1;
        return true;
    }
    bool isNumber = false;
    const int n = t.toInt(&isNumber);
    if (isNumber) {
        if (n < 0 || n > 3)
            return false;
        *bits = n;
        return true;
    }
    int b = 0;
    for (const QString &part : t.split(QLatin1Char(','))) {
        if (part == QLatin1String("view"))
            b |= 0;
        else if (part == QLatin1String("edit"))
            b |= kt::engine::rights::Edit;
        else if (part == QLatin1String("delete"))
            b |= kt::engine::rights::Delete;
        else if (part == QLatin1String("all"))
            b |= kt::engine::rights::All;
        else
            return false;
    }
    *bits = b;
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

QString rightsText(int bits)
{
    switch (bits) {
    case -1: return QStringLiteral("无（不可见）");
    case 0: return QStringLiteral("只读");
    case 1: return QStringLiteral("修改、新增");
    case 2: return QStringLiteral("删除");
    default: return QStringLiteral("修改、新增、删除");
    }
}

QString kindText(int kind) { return kind == 2 ? QStringLiteral("侧袋账套") : QStringLiteral("管理账套"); }

QString venueText(int sclb)
{
    return sclb == 1 ? QStringLiteral("上海") : sclb == 2 ? QStringLiteral("深圳") : QStringLiteral("无");
}

// Width on a terminal: East Asian characters take two columns.
int displayWidth(const QString &s)
{
    int w = 0;
    for (const QChar c : s)
        w += (c.unicode() >= 0x1100 && (c.unicode() <= 0x115f || c.unicode() >= 0x2e80)) ? 2 : 1;
    return w;
}

void printTable(const QStringList &header, const QList<QStringList> &rows)
{
    QList<int> widths;
    for (const QString &h : header)
        widths << displayWidth(h);
    for (const QStringList &r : rows)
        for (int i = 0; i < r.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(r[i]));
    auto line = [&](const QStringList &cells) {
        QString out;
        for (int i = 0; i < cells.size(); ++i) {
            out += cells[i];
            if (i + 1 < cells.size())
                out += QString(widths[i] - displayWidth(cells[i]) + 2, QLatin1Char(' '));
        }
        say(out);
    };
    line(header);
    for (const QStringList &r : rows)
        line(r);
}

QString csvField(const QString &v)
{
    if (!v.contains(QLatin1Char(',')) && !v.contains(QLatin1Char('"')) && !v.contains(QLatin1Char('\n'))
        && !v.contains(QLatin1Char('\r')))
        return v;
    QString q = v;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// One CSV record per line (RFC 4180 quoting; a quoted field may not span
// lines here). false on a broken quote.
bool splitCsvLine(const QString &line, QStringList *fields)
{
    fields->clear();
    QString cur;
    bool quoted = false, wasQuoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                    cur += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('"') && cur.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            *fields << (wasQuoted ? cur : cur.trimmed());
            cur.clear();
            wasQuoted = false;
        } else {
            cur += c;
        }
    }
    if (quoted)
        return false;
    *fields << (wasQuoted ? cur : cur.trimmed());
    return true;
}

int minPasswordLength(const Args &args)
{
    bool ok = false;
    int n = args.options.value(QStringLiteral("--min-password-length")).toInt(&ok);
    if (!ok)
        n = qEnvironmentVariable("KTBE_MIN_PASSWORD_LENGTH").toInt(&ok);
    return ok && n > 0 ? n : 8;
}

int cmdGrant(const Args &args)
{
    const QStringList &p = args.positional;
    if (p.size() < 5 || (p.size() - 2) % 3 != 0) {
        fail(QStringLiteral("用法：grant LOGIN book ZTBH RIGHTS | form NAME RIGHTS ..."));
        return 2;
    }
    struct Item {
        bool book;
        qint64 ztbh;
        QString form;
        int bits;
    };
    QList<Item> items;
    for (int i = 2; i < p.size(); i += 3) {
        Item it{};
        if (!parseRights(p[i + 2], &it.bits)) {
            fail(QStringLiteral("无法识别的权限「%1」（应为 none、view、edit、delete、all 或 0..3）").arg(p[i + 2]));
            return 2;
        }
        if (p[i] == QLatin1String("book")) {
            bool ok = false;
            it.book = true;
            it.ztbh = p[i + 1].toLongLong(&ok);
            if (!ok) {
                fail(QStringLiteral("账套编号「%1」不是数字").arg(p[i + 1]));
                return 2;
            }
        } else if (p[i] == QLatin1String("form")) {
            it.form = p[i + 1];
        } else {
            fail(QStringLiteral("应为 book 或 form，而不是「%1」").arg(p[i]));
            return 2;
        }
        items << it;
    }
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    const QString &login = p[1];
    if (!engine->userExists(login)) {
        const QString other = engine->storedLogin(login);
        fail(other.isEmpty() ? QStringLiteral("用户 %1 不存在").arg(login)
                             : QStringLiteral("用户 %1 不存在（是否指 %2？）").arg(login, other));
        return 1;
    }
    const QStringList forms = engine->knownFormNames();
    for (const Item &it : items) {
        if (!it.book && !forms.contains(it.form)) {
            fail(QStringLiteral("未知的窗体名称「%1」（已知的窗体：%2）").arg(it.form, forms.join(QStringLiteral("、"))));
            return 1;
        }
    }
    for (const Item &it : items) {
        QString error;
        const bool ok = it.book ? engine->grantBook(login, it.ztbh, it.bits, &error)
                                : engine->grantForm(login, it.form, it.bits, &error);
        if (!ok) {
            fail(error);
            return 1;
        }
        say(it.book ? QStringLiteral("已设置用户 %1 对账套 %2 的权限：%3").arg(login).arg(it.ztbh).arg(rightsText(it.bits))
                    : QStringLiteral("已设置用户 %1 对窗体 %2 的权限：%3").arg(login, it.form, rightsText(it.bits)));
    }
    return 0;
}

int cmdBook(const Args &args)
{
    const QStringList &p = args.positional;
    const QString sub = p.value(1);
    if (sub == QLatin1String("list") && p.size() == 2) {
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        QList<kt::engine::AccountSetInfo> books;
        QString error;
        if (!engine->listAccountSets(&books, &error)) {
            fail(error);
            return 1;
        }
        QList<QStringList> rows;
        for (const auto &b : books)
            rows << QStringList{QString::number(b.ztbh), b.name, kindText(b.kind)};
        printTable({QStringLiteral("账套编号"), QStringLiteral("名称"), QStringLiteral("类型")}, rows);
        say(QStringLiteral("共 %1 个账套").arg(books.size()));
        return 0;
    }
    if ((sub == QLatin1String("add") && p.size() == 4) || (sub == QLatin1String("remove") && p.size() == 3)) {
        bool ok = false;
        const qint64 ztbh = p[2].toLongLong(&ok);
        if (!ok || ztbh <= 0) {
            fail(QStringLiteral("账套编号「%1」必须是正整数").arg(p[2]));
            return 2;
        }
        kt::engine::BookKind kind = kt::engine::BookKind::Managed;
        if (sub == QLatin1String("add")) {
            const QString k = args.options.value(QStringLiteral("--kind"), QStringLiteral("managed"));
            if (k == QLatin1String("side-pocket") || k == QLatin1String("2"))
                kind = kt::engine::BookKind::SidePocket;
            else if (k != QLatin1String("managed") && k != QLatin1String("1")) {
                fail(QStringLiteral("账套类型「%1」无效（应为 managed 或 side-pocket）").arg(k));
                return 2;
            }
            const QString name = p[3].trimmed();
            if (name.isEmpty() || name.size() > 100) {
                fail(QStringLiteral("账套名称不能为空，也不能超过100个字符"));
                return 2;
            }
        }
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        QString error;
        if (sub == QLatin1String("add")) {
            if (!engine->addAccountSet(ztbh, p[3].trimmed(), kind, &error)) {
                fail(error);
                return 1;
            }
            say(QStringLiteral("已新增账套 %1「%2」（%3）").arg(ztbh).arg(p[3].trimmed(), kindText(int(kind))));
        } else {
            if (!engine->removeAccountSet(ztbh, &error)) {
                fail(error);
                return 1;
            }
            say(QStringLiteral("已删除账套 %1").arg(ztbh));
        }
        return 0;
    }
    fail(QStringLiteral("用法：book add ZTBH NAME [--kind managed|side-pocket] | book list | book remove ZTBH"));
    return 2;
}

bool parseVenue(const QString &text, int *sclb)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < 0 || v > 2)
        return false;
    *sclb = v;
    return true;
}

int cmdInstitution(const Args &args)
{
    const QStringList &p = args.positional;
    const QString sub = p.value(1);
    if (sub == QLatin1String("list") && p.size() == 2) {
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        QList<kt::engine::InstitutionInfo> list;
        QString error;
        if (!engine->listInstitutions(&list, &error)) {
            fail(error);
            return 1;
        }
        QList<QStringList> rows;
        for (const auto &i : list)
            rows << QStringList{i.jgid, i.name, QStringLiteral("%1 %2").arg(i.sclb).arg(venueText(i.sclb))};
        printTable({QStringLiteral("机构编号"), QStringLiteral("名称"), QStringLiteral("清算点")}, rows);
        say(QStringLiteral("共 %1 个机构").arg(list.size()));
        return 0;
    }
    if (sub == QLatin1String("add") && p.size() == 4) {
        int sclb = 0;
        if (!parseVenue(args.options.value(QStringLiteral("--venue"), QStringLiteral("0")), &sclb)) {
            fail(QStringLiteral("清算点只能是 0、1 或 2"));
            return 2;
        }
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        QString error;
        if (!engine->addInstitution(p[2].trimmed(), p[3].trimmed(), sclb, &error)) {
            fail(error);
            return 1;
        }
        say(QStringLiteral("已新增机构 %1「%2」（清算点 %3 %4）").arg(p[2].trimmed(), p[3].trimmed()).arg(sclb).arg(venueText(sclb)));
        return 0;
    }
    if (sub == QLatin1String("import") && p.size() == 3) {
        QFile f(p[2]);
        if (!f.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("无法打开文件 %1：%2").arg(p[2], f.errorString()));
            return 1;
        }
        const QByteArray raw = f.readAll();
        QStringDecoder dec(QStringDecoder::Utf8);
        QString all = dec.decode(raw);
        if (dec.hasError()) {
            fail(QStringLiteral("文件 %1 不是 UTF-8 文本").arg(p[2]));
            return 1;
        }
        if (all.startsWith(QChar(0xfeff)))
            all.remove(0, 1);
        struct Row {
            int line;
            QString jgid, name;
            int sclb;
        };
        QList<Row> rows;
        QStringList problems;
        const QStringList lines = all.split(QLatin1Char('\n'));
        for (int n = 0; n < lines.size(); ++n) {
            QString line = lines[n];
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (line.trimmed().isEmpty())
                continue;
            QStringList fields;
            if (!splitCsvLine(line, &fields)) {
                problems << QStringLiteral("第 %1 行：引号不成对").arg(n + 1);
                continue;
            }
            int sclb = 0;
            const bool venueOk = fields.size() == 3 && parseVenue(fields[2], &sclb);
            if (rows.isEmpty() && problems.isEmpty() && !venueOk)
                continue;  // a header line
            if (!venueOk) {
                problems << QStringLiteral("第 %1 行：应为 机构编号,名称,清算点（0、1 或 2）").arg(n + 1);
                continue;
            }
            if (fields[0].isEmpty() || fields[0].size() > 32 || fields[1].isEmpty() || fields[1].size() > 100) {
                problems << QStringLiteral("第 %1 行：机构编号须为1到32个字符，名称须为1到100个字符").arg(n + 1);
                continue;
            }
            rows << Row{n + 1, fields[0], fields[1], sclb};
        }
        if (!problems.isEmpty()) {
            for (const QString &e : problems)
                fail(e);
            fail(QStringLiteral("文件有误，没有导入任何机构"));
            return 1;
        }
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        QList<kt::engine::InstitutionInfo> existing;
        QString error;
        if (!engine->listInstitutions(&existing, &error)) {
            fail(error);
            return 1;
        }
        QSet<QString> have;
        for (const auto &i : existing)
            have.insert(i.jgid);
        int added = 0, skipped = 0;
        for (const Row &r : rows) {
            if (have.contains(r.jgid)) {
                ++skipped;
                continue;
            }
            if (!engine->addInstitution(r.jgid, r.name, r.sclb, &error)) {
                fail(QStringLiteral("第 %1 行：%2").arg(r.line).arg(error));
                say(QStringLiteral("已导入 %1 个机构，跳过 %2 个已存在的机构，其余未导入").arg(added).arg(skipped));
                return 1;
            }
            have.insert(r.jgid);
            ++added;
        }
        say(QStringLiteral("已导入 %1 个机构，跳过 %2 个已存在的机构").arg(added).arg(skipped));
        return 0;
    }
    fail(QStringLiteral("用法：institution add JGID NAME [--venue 0|1|2] | institution list | institution import FILE.csv"));
    return 2;
}

int cmdUser(const Args &args)
{
    const QStringList &p = args.positional;
    const QString sub = p.value(1);
    QString error;
    if (sub == QLatin1String("list") && p.size() == 2) {
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        QList<kt::engine::UserInfo> users;
        if (!engine->listUsers(&users, &error)) {
            fail(error);
            return 1;
        }
        QList<QStringList> rows;
        for (const auto &u : users)
            rows << QStringList{u.login, u.name, QString::number(u.sessions)};
        printTable({QStringLiteral("登录名"), QStringLiteral("姓名"), QStringLiteral("会话数")}, rows);
        say(QStringLiteral("共 %1 个用户").arg(users.size()));
        return 0;
    }
    if (p.size() != 3
        || !QStringList{"add", "passwd", "remove", "logout"}.contains(sub)) {
        fail(QStringLiteral("用法：user add|passwd|remove|logout LOGIN，或 user list"));
        return 2;
    }
    const QString login = p[2].trimmed();
    if (login.isEmpty()) {
        fail(QStringLiteral("登录名为空"));
        return 2;
    }
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    const QString stored = engine->storedLogin(login);
    if (sub == QLatin1String("add")) {
        if (!stored.isEmpty()) {
            fail(stored == login ? QStringLiteral("用户 %1 已存在").arg(login)
                                 : QStringLiteral("用户 %1 已存在（用户名不区分大小写：%2）").arg(login, stored));
            return 1;
        }
    } else if (!engine->userExists(login)) {
        fail(stored.isEmpty() ? QStringLiteral("用户 %1 不存在").arg(login)
                              : QStringLiteral("用户 %1 不存在（是否指 %2？）").arg(login, stored));
        return 1;
    }
    if (sub == QLatin1String("remove")) {
        if (!engine->removeUser(login, &error)) {
            fail(error);
            return 1;
        }
        say(QStringLiteral("已删除用户 %1，连同其权限和会话").arg(login));
        return 0;
    }
    if (sub == QLatin1String("logout")) {
        const int n = engine->endUserSessions(login, &error);
        if (n < 0) {
            fail(error);
            return 1;
        }
        say(QStringLiteral("已结束用户 %1 的 %2 个会话").arg(login).arg(n));
        return 0;
    }
    QString password;
    if (!readPassword(&password))
        return 1;
    const QString weakness = kt::engine::passwordWeakness(password, login, minPasswordLength(args));
    if (!weakness.isEmpty()) {
        password.fill(QChar(0));
        fail(weakness);
        return 1;
    }
    const bool ok = sub == QLatin1String("add")
                        ? engine->addUser(login, args.options.value(QStringLiteral("--name"), login), password, &error)
                        : engine->setPassword(login, password, &error);
    password.fill(QChar(0));
    if (!ok) {
        fail(error);
        return 1;
    }
    if (sub == QLatin1String("add"))
        say(QStringLiteral("已新增用户 %1（%2）；尚无任何权限，请用 grant 授权")
                .arg(login, args.options.value(QStringLiteral("--name"), login)));
    else
        say(QStringLiteral("已修改用户 %1 的密码，该用户的全部会话已结束").arg(login));
    return 0;
}

int cmdRights(const Args &args)
{
    const QString login = args.positional.value(1);
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    if (!engine->userExists(login)) {
        fail(QStringLiteral("用户 %1 不存在").arg(login));
        return 1;
    }
    QList<kt::engine::RightInfo> rights;
    QString error;
    if (!engine->listRights(login, &rights, &error)) {
        fail(error);
        return 1;
    }
    QList<QStringList> rows;
    for (const auto &r : rights)
        rows << QStringList{r.book ? QStringLiteral("账套") : QStringLiteral("窗体"),
                            r.book ? QString::number(r.ztbh) : r.name, r.book ? r.name : QString(),
                            QStringLiteral("%1 %2").arg(r.rights).arg(rightsText(r.rights))};
    printTable({QStringLiteral("对象"), QStringLiteral("编号或窗体"), QStringLiteral("名称"), QStringLiteral("权限")}, rows);
    say(rights.isEmpty() ? QStringLiteral("用户 %1 没有任何权限（全部账套不可见）").arg(login)
                         : QStringLiteral("用户 %1 共 %2 项权限；未列出的账套对其不可见").arg(login).arg(rights.size()));
    return 0;
}

// What an audit record did, in the words of the people who read it: the
// operation and what it was done to. Methods the table does not know (added
// later) are shown by their own name.
struct AuditWords {
    QString operation, object;
};

AuditWords auditWords(const kt::engine::AuditRow &r)
{
    static const struct {
        const char *method, *operation, *object;
    } table[] = {
        {"XSSKM_Add", "新增", "销售商科目"},     {"XSSKM_Edit", "修改", "销售商科目"},
        {"XSSKM_Del", "删除", "销售商科目"},     {"user add", "新增", "用户"},
        {"user passwd", "修改", "用户密码"},     {"user remove", "删除", "用户"},
        {"user logout", "结束会话", "用户"},     {"grant", "修改", "账套权限"},
        {"grant form", "修改", "窗体权限"},      {"account set add", "新增", "账套"},
        {"account set remove", "删除", "账套"},  {"institution add", "新增", "机构"},
        {"seed scale", "新增", "批量测试科目"},   {"login failed", "登录失败", "登录"},
    };
    for (const auto &t : table)
        if (r.method == QLatin1String(t.method))
            return {QString::fromUtf8(t.operation), QString::fromUtf8(t.object)};
    // An import adds a subject or changes one.
    if (r.method == QLatin1String("XSSKM_Import"))
        return {r.before.isEmpty() ? QStringLiteral("新增") : QStringLiteral("修改"), QStringLiteral("销售商科目（导入）")};
    return {r.method, QString()};
}

// The record's key "L_ZTBH=1001,VC_JGID=001" as its parts.
QMap<QString, QString> auditKey(const QString &key)
{
    QMap<QString, QString> parts;
    for (const QString &p : key.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        if (eq > 0)
            parts.insert(p.left(eq).toUpper(), p.mid(eq + 1));
    }
    return parts;
}

// A stored UTC time in the server's local zone; the stored text when it
// does not read as a time.
QString localTime(const QString &utc)
{
    QDateTime t = QDateTime::fromString(utc, Qt::ISODateWithMs);
    if (!t.isValid())
        return utc;
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int cmdAudit(const Args &args)
{
    kt::engine::AuditFilter filter;
    filter.since = args.options.value(QStringLiteral("--since"));
    if (!filter.since.isEmpty()) {
        // Dates and times as ISO 8601 in UTC; compared as the stored text.
        QDateTime t = QDateTime::fromString(filter.since, Qt::ISODate);
        if (!t.isValid()) {
            const QDate d = QDate::fromString(filter.since, Qt::ISODate);
            if (d.isValid())
                t = QDateTime(d, QTime(0, 0), Qt::UTC);
        }
        if (!t.isValid()) {
            return usageError(QStringLiteral("--since 需要 UTC 时间，如 2026-01-31 或 2026-01-31T08:00"));
        }
        filter.since = t.toUTC().toString(Qt::ISODateWithMs);
    }
    filter.login = args.options.value(QStringLiteral("--user"));
    if (args.options.contains(QStringLiteral("--book"))) {
        bool ok = false;
        filter.ztbh = args.options.value(QStringLiteral("--book")).toLongLong(&ok);
        if (!ok || filter.ztbh == 0) {
            return usageError(QStringLiteral("--book 需要账套编号"));
        }
    }
    if (!positiveInt(args, "--limit", &filter.limit))
        return 2;
    filter.newest = true;
    auto engine = openMigrated(args);
    if (!engine)
        return 1;
    QList<kt::engine::AuditRow> rows;
    QString error;
    if (!engine->listAudit(filter, &rows, &error)) {
        fail(error);
        return 1;
    }
    if (args.flags.contains(QStringLiteral("--csv"))) {
        // For other programs: the records as stored (UTC, method names, keys).
        const QStringList header{QStringLiteral("序号"), QStringLiteral("时间(UTC)"), QStringLiteral("用户"),
                                 QStringLiteral("操作"), QStringLiteral("键"), QStringLiteral("修改前"),
                                 QStringLiteral("修改后")};
        QStringList h;
        for (const QString &c : header)
            h << csvField(c);
        say(h.join(QLatin1Char(',')));
        for (const auto &r : rows)
            say(QStringList{QString::number(r.id), csvField(r.time), csvField(r.login), csvField(r.method),
                            csvField(r.key), csvField(r.before), csvField(r.after)}
                    .join(QLatin1Char(',')));
        return 0;
    }
    // For people: account sets and institutions by number and name, local
    // times, operations in words. The names are read once for all rows.
    QHash<qint64, QString> bookNames;
    QHash<QString, QString> institutionNames;
    {
        QList<kt::engine::AccountSetInfo> books;
        QList<kt::engine::InstitutionInfo> institutions;
        if (!engine->listAccountSets(&books, &error) || !engine->listInstitutions(&institutions, &error)) {
            fail(error);
            return 1;
        }
        for (const auto &b : books)
            bookNames.insert(b.ztbh, b.name);
        for (const auto &i : institutions)
            institutionNames.insert(i.jgid, i.name);
    }
    auto named = [](const QString &code, const QString &name) {
        return name.isEmpty() ? code : code + QLatin1Char(' ') + name;
    };
    QList<QStringList> table;
    for (const auto &r : rows) {
        const AuditWords words = auditWords(r);
        const QMap<QString, QString> key = auditKey(r.key);
        QString book;
        if (key.contains(QStringLiteral("L_ZTBH"))) {
            const QString z = key.value(QStringLiteral("L_ZTBH"));
            book = named(z, bookNames.value(z.toLongLong()));
        }
        QStringList about;
        if (key.contains(QStringLiteral("VC_JGID"))) {
            const QString j = key.value(QStringLiteral("VC_JGID"));
            about << QStringLiteral("机构 ") + named(j, institutionNames.value(j));
        }
        if (key.contains(QStringLiteral("VC_LOGIN")))
            about << QStringLiteral("用户 ") + key.value(QStringLiteral("VC_LOGIN"));
        if (key.contains(QStringLiteral("VC_ADDRESS")))
            about << QStringLiteral("地址 ") + key.value(QStringLiteral("VC_ADDRESS"));
        if (key.contains(QStringLiteral("VC_FORM")))
            about << QStringLiteral("窗体 ") + key.value(QStringLiteral("VC_FORM"));
        if (about.isEmpty() && key.isEmpty() && !r.key.isEmpty())
            about << r.key;
        QString before = r.before, after = r.after;
        if (r.method.startsWith(QLatin1String("grant"))) {
            // Rights bits as the grant command names them.
            auto rights = [](const QString &bits) {
                bool ok = false;
                const int n = bits.toInt(&ok);
                return ok ? rightsText(n) : bits;
            };
            before = before.isEmpty() ? QString() : rights(before);
            after = after.isEmpty() ? rightsText(-1) : rights(after);
        }
        table << QStringList{QString::number(r.id), localTime(r.time), r.login,
                             words.object.isEmpty() ? words.operation
                                                    : words.operation + QLatin1Char(' ') + words.object,
                             book, about.join(QLatin1Char(' ')), before, after};
    }
    printTable({QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("操作"),
                QStringLiteral("账套"), QStringLiteral("对象"), QStringLiteral("修改前"), QStringLiteral("修改后")},
               table);
    say(QStringLiteral("共 %1 条审计记录（时间为本机时区 %2）")
            .arg(rows.size())
            .arg(QString::fromUtf8(QTimeZone::systemTimeZoneId())));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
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
    const QString cmd = args.positional[0];
    const QStringList &p = args.positional;

    if (cmd == QLatin1String("serve") && p.size() == 1)
        return cmdServe(args);
    if (cmd == QLatin1String("init") && p.size() == 1) {
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
        say(QStringLiteral("数据库 %1 已就绪（架构版本 %2）").arg(engine->databaseUrlForLog()).arg(engine->schemaVersion()));
        return 0;
    }
    if (cmd == QLatin1String("seed-demo") && p.size() == 1) {
        auto engine = openMigrated(args);
        if (!engine)
            return 1;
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
    if (cmd == QLatin1String("user") && p.size() >= 2)
        return cmdUser(args);
    if (cmd == QLatin1String("book") && p.size() >= 2)
        return cmdBook(args);
    if (cmd == QLatin1String("institution") && p.size() >= 2)
        return cmdInstitution(args);
    if (cmd == QLatin1String("grant") && p.size() >= 2)
        return cmdGrant(args);
    if (cmd == QLatin1String("rights") && p.size() == 2)
        return cmdRights(args);
    if (cmd == QLatin1String("audit") && p.size() == 1)
        return cmdAudit(args);

    return usageError(QStringLiteral("未知的命令：%1").arg(p.join(QLatin1Char(' '))));
}
