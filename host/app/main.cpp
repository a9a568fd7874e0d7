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
QString withAdvice(const QString &error)
{
    if (error.contains(QStringLiteral("不是数据库文件")) || error.contains(QStringLiteral("已损坏")))
        return error + QStringLiteral("。请删除或移走该文件，kt-host 下次启动时会重新创建并写入演示数据。");
    return error;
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

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Host of the distributor-subject module. Without --server it opens the embedded demo database\n"
        "in the user's data folder (created and seeded on first run) as the local administrator.\n"
        "Exit status: 0 done, 1 no connection or login (or it was cancelled), no module window or no\n"
        "screenshot, 2 wrong usage, 3 a --script command failed."));
    QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    QCommandLineOption server(QStringLiteral("server"),
                              QStringLiteral("Log in to the ktbe-server at URL (http://host:port or https://host:port)."),
                              QStringLiteral("url"));
    QCommandLineOption db(QStringLiteral("db"),
                          QStringLiteral("Use another embedded database file (not with --server)."), QStringLiteral("file"));
    QCommandLineOption user(QStringLiteral("user"),
                            QStringLiteral("Login name; with a server, or to log in to the embedded database as someone "
                                           "other than the local administrator."),
                            QStringLiteral("login"));
    QCommandLineOption pwStdin(QStringLiteral("password-stdin"),
                               QStringLiteral("Read the password from the first line of standard input (needed "
                                              "without a display or with --screenshot)."));
    QCommandLineOption shot(QStringLiteral("screenshot"),
                            QStringLiteral("Write what the window shows to a PNG file and exit (works without a display)."),
                            QStringLiteral("file"));
    QCommandLineOption script(QStringLiteral("script"),
                              QStringLiteral("Run the window commands in FILE, then go on (for tests and demonstrations)."),
                              QStringLiteral("file"));
    cli.addOptions({help, version, server, db, user, pwStdin, shot, script});
    if (!cli.parse(args))
        return say(cli.errorText() + QStringLiteral(" (kt-host --help lists the options)"), kUsage);
    if (cli.isSet(help)) {
        QString text = cli.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("kt-host"));
        std::cout << text.toStdString() << (text.endsWith(QLatin1Char('\n')) ? "" : "\n");
        return kOk;
    }
    if (cli.isSet(version)) {
        std::cout << "kt-host " KT_VERSION "\n";
        return kOk;
    }
    if (!cli.positionalArguments().isEmpty())
        return say(QStringLiteral("unexpected argument %1 (kt-host --help lists the options)")
                       .arg(cli.positionalArguments().first()),
                   kUsage);
    if (cli.isSet(server) && cli.isSet(db))
        return say(QStringLiteral("--db names an embedded database and --server a ktbe-server; give one of them"), kUsage);

    // Where the window can be seen decides whether anybody can be asked.
    const bool screenshot = cli.isSet(shot);
    const bool scripted = cli.isSet(script);
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.isEmpty() && !haveDisplay) {
        if (!screenshot && !scripted)
            return say(QStringLiteral("no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                                      "kt-host --screenshot FILE runs without one"),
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
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        password = QString::fromStdString(line);
    } else if (needPassword && !interactive) {
        if (toServer && login.isEmpty())
            return say(QStringLiteral("--server needs --user LOGIN and, without a login dialog, --password-stdin"), kFailed);
        return say(QStringLiteral("the password of %1 is needed and no login dialog can be shown here; "
                                  "give it on standard input with --password-stdin")
                       .arg(login),
                   kFailed);
    }
    if (toServer && login.isEmpty() && !interactive)
        return say(QStringLiteral("--server needs --user LOGIN when no login dialog can be shown"), kFailed);

    g_quietX11Fallback = x11Fallback;
    if (isHeadlessPlatform(platform) || x11Fallback)
        g_previousHandler = qInstallMessageHandler(quietOffscreenNotes);
    QApplication app(argc, argv);
    if (x11Fallback && isHeadlessPlatform(QGuiApplication::platformName())) {
        if (!screenshot && !scripted)
            return say(QStringLiteral("the X display %1 does not answer; kt-host --screenshot FILE runs without one")
                           .arg(qEnvironmentVariable("DISPLAY")),
                       kFailed);
        say(QStringLiteral("the X display %1 does not answer; running offscreen").arg(qEnvironmentVariable("DISPLAY")), kOk);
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
            error = address.startsWith(QLatin1String("embedded:")) ? withAdvice(error) : error;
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
        say(QStringLiteral("the shared display block cannot be created: %1").arg(blockError), kOk);
    HostSettings::ensureIniFile();

    {
        HostWindow window(QStringLiteral("%1 · %2").arg(ktbeCurrentAddress(), ktbeCurrentUser()), &block);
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
                    std::printf("kt-host: wrote %s\n", qPrintable(QFileInfo(file).absoluteFilePath()));
                else
                    say(QStringLiteral("cannot write %1").arg(file), kFailed);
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
