// kt-host: the host application. Connects to the accounting server (the
// embedded demo database by default), publishes the shared display block,
// loads the distributor-subject module and shows its window in a tab.
// Before the application object ends it frees the module's windows and
// unloads the module, so nothing of the module runs from the C library's
// exit handlers.
#include "FailureLog.h"
#include "HostBlock.h"
#include "HostScript.h"
#include "HostSettings.h"
#include "HostWindow.h"
#include "Login.h"
#include "ServerWait.h"

#include "libraries/ktLib/Ktlocale.h"
#include "libraries/ktLib/Ktwinutils.h"
#include "libraries/ktbeLib/KtbeClient.h"
#include "libraries/ktbeLib/Secret.h"
#include "platform/core/Log.h"
#include "shell/ApplicationHandle.h"
#include "shell/GlobalMemory.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;  // no connection or login, login cancelled, no module window, no screenshot
constexpr int kUsage = 2;
// 3: a --script command failed (HostScript.h)

// One sentence on standard error (a failure when status is not kOk).
int say(const QString &sentence, int status)
{
    kt::log::write(status == kOk ? kt::log::Level::Notice : kt::log::Level::Error, sentence);
    return status;
}

bool isHeadlessPlatform(const QString &platform)
{
    const QString p = platform.section(QLatin1Char(':'), 0, 0);
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// The advice that goes with an embedded database the engine cannot use.
// Only the demo database, which kt-host made itself, may be moved out of
// the way to be made anew; a file the user named is the user's.
QString withAdvice(const QString &error, bool named)
{
    if (!error.contains(QStringLiteral("不是数据库文件")) && !error.contains(QStringLiteral("已损坏")))
        return error;
    if (named)
        return error + QStringLiteral("。请确认 --db 指定的是本系统的数据库文件；该文件没有被改动。");
    return error + QStringLiteral("。请删除或移走该文件，kt-host 下次启动时会重新创建并写入演示数据。");
}

// The help of kt-host --help, in the words of the rest of the product.
QString helpText()
{
    return QStringLiteral(
        "用法：kt-host [选项]\n"
        "销售商科目模块的宿主程序。不带 --server 时打开用户数据文件夹中的内置演示数据库\n"
        "（第一次运行时创建并写入演示数据），以本机管理员身份登录。\n"
        "\n"
        "选项：\n"
        "  -h, --help             显示本帮助后退出。\n"
        "  --version              显示版本后退出。\n"
        "  --server <url>         登录到 ktbe-server（http://主机:端口 或 https://主机:端口）。\n"
        "  --db <file>            使用另一个内置数据库文件（不能与 --server 同用）；文件不存在时\n"
        "                         拒绝运行，除非同时给出 --create。\n"
        "  --create               与 --db 同用：文件不存在时新建数据库并写入演示数据。\n"
        "  --user <login>         登录名；用于 --server，或以本机管理员以外的用户打开内置数据库。\n"
        "  --password-stdin       从标准输入的第一行读取密码（没有显示器或使用 --screenshot 时需要）。\n"
        "  --screenshot <file>    把窗口的内容写入 PNG 文件后退出（没有显示器也可以）。\n"
        "  --script <file>        执行文件中的窗口命令，然后继续运行（用于测试和演示）。\n"
        "\n"
        "退出状态：0 完成；1 无法连接或登录（或已取消）、没有模块窗口或没有截图；\n"
        "2 用法错误；3 --script 中的命令失败。\n");
}

// The offscreen platform notes every window it cannot size by hints; that
// says nothing to the user of a screenshot run.
QtMessageHandler g_previousHandler = nullptr;

bool g_quietX11Fallback = false;

void quietOffscreenNotes(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("This plugin does not support")))
        return;
    // Without a login session (a container, a service) there is no runtime
    // folder; Qt's fallback serves, and the note would be the first thing
    // a user of the run command reads.
    if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    // An X display that cannot be reached is said once, in our words.
    if (g_quietX11Fallback && context.category &&
        (qstrcmp(context.category, "qt.qpa.xcb") == 0 || qstrcmp(context.category, "qt.qpa.plugin") == 0))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("kt-host"));
    QCoreApplication::setOrganizationName(QStringLiteral("ktxsskm"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KT_VERSION));
    FailureLog::install();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    // The texts of the options are in helpText(); Qt's own help and
    // error texts are English, so neither is shown.
    QCommandLineParser cli;
    QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    QCommandLineOption version(QStringLiteral("version"), QString());
    QCommandLineOption server(QStringLiteral("server"), QString(), QStringLiteral("url"));
    QCommandLineOption db(QStringLiteral("db"), QString(), QStringLiteral("file"));
    QCommandLineOption create(QStringLiteral("create"), QString());
    QCommandLineOption user(QStringLiteral("user"), QString(), QStringLiteral("login"));
    QCommandLineOption pwStdin(QStringLiteral("password-stdin"), QString());
    QCommandLineOption shot(QStringLiteral("screenshot"), QString(), QStringLiteral("file"));
    QCommandLineOption script(QStringLiteral("script"), QString(), QStringLiteral("file"));
    cli.addOptions({help, version, server, db, create, user, pwStdin, shot, script});
    const QString seeHelp = QStringLiteral("（kt-host --help 列出全部选项）");
    if (!cli.parse(args)) {
        if (!cli.unknownOptionNames().isEmpty())
            return say(QStringLiteral("没有选项 %1%2")
                           .arg(QLatin1String(cli.unknownOptionNames().first().size() == 1 ? "-" : "--") +
                                    cli.unknownOptionNames().first(),
                                seeHelp),
                       kUsage);
        return say(QStringLiteral("选项缺少它的值：%1%2").arg(cli.errorText(), seeHelp), kUsage);
    }
    if (cli.isSet(help)) {
        std::cout << helpText().toStdString();
        return kOk;
    }
    if (cli.isSet(version)) {
        std::cout << "kt-host " KT_VERSION "\n";
        return kOk;
    }
    if (!cli.positionalArguments().isEmpty())
        return say(QStringLiteral("多余的参数 %1%2").arg(cli.positionalArguments().first(), seeHelp), kUsage);
    if (cli.isSet(server) && cli.isSet(db))
        return say(QStringLiteral("--db 指定内置数据库，--server 指定 ktbe-server，只能给出其中一个"), kUsage);
    if (cli.isSet(create) && !cli.isSet(db))
        return say(QStringLiteral("--create 只与 --db 同用（默认的演示数据库会自动创建）"), kUsage);
    // A typo in the path must not show a new demo database as if it were
    // the user's: only the default demo database is made by itself.
    if (cli.isSet(db) && !cli.isSet(create) && !QFileInfo::exists(cli.value(db)))
        return say(QStringLiteral("数据库文件 %1 不存在；请检查路径，要新建一个演示数据库请加上 --create")
                       .arg(QFileInfo(cli.value(db)).absoluteFilePath()),
                   kFailed);

    // Where the window can be seen decides whether anybody can be asked.
    const bool screenshot = cli.isSet(shot);
    const bool scripted = cli.isSet(script);
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.isEmpty() && !haveDisplay) {
        if (!screenshot && !scripted)
            return say(QStringLiteral("没有可以显示窗口的显示器（DISPLAY 和 WAYLAND_DISPLAY 都没有设置）；"
                                      "kt-host --screenshot 文件 不需要显示器"),
                       kFailed);
        platform = QStringLiteral("offscreen");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // An X display named in DISPLAY may not answer (a closed session, a
    // login without X forwarding). Qt would abort; ask it to fall back to
    // the offscreen platform instead, which serves a screenshot or a
    // script, and otherwise say so below.
    const bool x11Fallback = platform.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (x11Fallback)
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    // A script drives the login dialog as a user would.
    const bool interactive = (!isHeadlessPlatform(platform) && !screenshot) || scripted;

    const bool toServer = cli.isSet(server);
    const QString login = cli.value(user).trimmed();
    const bool needPassword = toServer || !login.isEmpty();
    QString password;
    if (cli.isSet(pwStdin)) {
        // Read byte by byte past the C library's buffering, into a buffer
        // that never grows (no stale copies), and wiped at once.
        std::string line;
        line.reserve(4096);
        char c = 0;
        while (line.size() < line.capacity() - 1 && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        c = 0;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        password = QString::fromUtf8(line.data(), qsizetype(line.size()));
        kt::be::wipe(line.data(), line.capacity());
    } else if (needPassword && !interactive) {
        if (toServer && login.isEmpty())
            return say(QStringLiteral("--server 需要 --user 登录名，没有登录对话框时还需要 --password-stdin"), kFailed);
        return say(QStringLiteral("需要 %1 的密码，而这里不能显示登录对话框；请用 --password-stdin 从标准输入给出")
                       .arg(login),
                   kFailed);
    }
    if (toServer && login.isEmpty() && !interactive)
        return say(QStringLiteral("不能显示登录对话框时，--server 需要 --user 登录名"), kFailed);

    g_quietX11Fallback = x11Fallback;
    if (isHeadlessPlatform(platform) || x11Fallback)
        g_previousHandler = qInstallMessageHandler(quietOffscreenNotes);
    QApplication app(argc, argv);
    if (x11Fallback && isHeadlessPlatform(QGuiApplication::platformName())) {
        if (!screenshot && !scripted)
            return say(QStringLiteral("X 显示器 %1 没有响应；kt-host --screenshot 文件 不需要显示器")
                           .arg(qEnvironmentVariable("DISPLAY")),
                       kFailed);
        say(QStringLiteral("X 显示器 %1 没有响应，改为在后台运行").arg(qEnvironmentVariable("DISPLAY")), kOk);
    }
    kt::installChineseUi(&app);
    const QString address =
        toServer ? cli.value(server).trimmed()
                 : QStringLiteral("embedded:") + QFileInfo(cli.isSet(db) ? cli.value(db) : ktbeDefaultEmbeddedPath()).absoluteFilePath();

    std::unique_ptr<HostScript> runner;
    if (scripted) {
        QString why;
        runner = HostScript::load(cli.value(script), &why);
        if (!runner)
            return say(why, kUsage);
        runner->start();  // the login's waiting window can be driven too
    }

    auto worker = std::make_shared<ServerWorker>();
    int status = kOk;
    {
        QString error;
        bool cancelled = false;
        bool connected = false;
        if (!needPassword || cli.isSet(pwStdin)) {
            connected = hostConnect(worker, address, login, password, &error, &cancelled);
            kt::be::wipe(password);
            if (!connected && !address.startsWith(QLatin1String("embedded:")) && interactive && !scripted && !cancelled) {
                // A wrong password from standard input: let the user try again.
                FrmLogin dlg(worker, address, login);
                connected = dlg.exec() == QDialog::Accepted;
                if (!connected)
                    error = QStringLiteral("登录已取消");
            }
        } else {
            FrmLogin dlg(worker, address, login);
            connected = dlg.exec() == QDialog::Accepted;
            if (!connected)
                error = QStringLiteral("登录已取消");
        }
        if (runner && runner->failed())
            return 3;
        if (!connected) {
            error = address.startsWith(QLatin1String("embedded:")) ? withAdvice(error, cli.isSet(db)) : error;
            if (interactive && address.startsWith(QLatin1String("embedded:")))
                kt::ktMsgBox(error, QStringLiteral("打开数据库"), 16);
            ktbeDisconnect();
            return say(error, kFailed);
        }
    }

    // Modules name the shared block after this value (shell/ApplicationHandle.h).
    const qint64 handle = qint64(getpid());
    kt::setKtApplicationHandle(handle);
    kt::RemoveStaleGlobalMemory();
    HostBlock block;
    QString blockError;
    if (!block.create(handle, HostSettings::colors(), &blockError))
        say(QStringLiteral("无法创建与模块共享的显示设置：%1").arg(blockError), kOk);
    HostSettings::ensureIniFile();

    {
        QString connection = QStringLiteral("%1 · %2").arg(ktbeCurrentAddress(), ktbeCurrentUser());
        if (ktbeCurrentReadOnly())
            connection += QStringLiteral(" · 只读：数据库文件不能写入，新建、编辑和删除不可用");
        HostWindow window(connection, &block);
        window.show();
        const bool opened = window.openDistributorSubjects();
        if (!opened)
            say(window.moduleError(), kOk);
        if (screenshot) {
            const QString file = cli.value(shot);
            QTimer::singleShot(0, &window, [&window, file, opened] {
                // Let pending layouts, paints and idle updates run first.
                for (int i = 0; i < 3; ++i)
                    QCoreApplication::processEvents();
                const bool ok = window.grab().save(file, "PNG");
                if (ok)
                    std::printf("kt-host: 已写入 %s\n", qPrintable(QFileInfo(file).absoluteFilePath()));
                else
                    say(QStringLiteral("无法写入截图文件 %1").arg(file), kFailed);
                std::fflush(stdout);
                QCoreApplication::exit(ok && opened ? kOk : kFailed);
            });
        }
        if (runner)
            runner->setWindow(&window);
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
        status = app.exec();
        if (runner)
            runner->setWindow(nullptr);
        window.closeModules();
    }
    if (runner && runner->failed())
        status = 3;
    runner.reset();
    ktbeDisconnect();
    worker.reset();
    return status;
}
