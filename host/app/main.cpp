// kt-host: the host application. Connects to the accounting server (the
// embedded demo database by default), publishes the shared display block,
// and opens the distributor-subject module.
#include "HostBlock.h"
#include "HostWindow.h"

#include "libraries/ktLib/Ktlocale.h"
#include "libraries/ktbeLib/ktbeClient.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

bool askLogin(QString *user, QString *password)
{
    QDialog dlg;
    dlg.setObjectName("FrmLogin");
    dlg.setWindowTitle(QStringLiteral("登录"));
    auto *form = new QFormLayout(&dlg);
    auto *edtUser = new QLineEdit(*user, &dlg);
    edtUser->setObjectName("edtUser");
    auto *edtPassword = new QLineEdit(&dlg);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("用户"), edtUser);
    form->addRow(QStringLiteral("密码"), edtPassword);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    *user = edtUser->text();
    *password = edtPassword->text();
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    kt::installChineseUi(&app);
    app.setApplicationName("ktxsskm");
    app.setOrganizationName("ktxsskm");
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Host of the distributor-subject module."));
    cli.addHelpOption();
    QCommandLineOption server("server", "Accounting server address (http://host:port or https://...). "
                                        "Without it the embedded demo database is used.", "url");
    QCommandLineOption db("db", "Embedded database file (default: the user's data folder).", "file");
    QCommandLineOption user("user", "Login name (embedded default: admin).", "login");
    QCommandLineOption pwStdin("password-stdin", "Read the password from the first line of standard input.");
    QCommandLineOption shot("screenshot", "Write what the window shows to a PNG file, then quit.", "file");
    cli.addOptions({server, db, user, pwStdin, shot});
    cli.process(app);

    QString login = cli.value(user);
    QString password;
    if (cli.isSet(pwStdin)) {
        QTextStream in(stdin);
        password = in.readLine();
    }
    QString address;
    if (cli.isSet(server)) {
        address = cli.value(server);
        if (!cli.isSet(pwStdin) && !askLogin(&login, &password))
            return 1;
    } else {
        address = "embedded:" + (cli.isSet(db) ? cli.value(db) : ktbeDefaultEmbeddedPath());
    }
    QString error;
    if (!ktbeConnect(address, login, password, &error)) {
        std::fprintf(stderr, "kt-host: %s\n", qPrintable(error));
        if (!cli.isSet(shot) && qEnvironmentVariable("QT_QPA_PLATFORM") != "offscreen")
            QMessageBox::critical(nullptr, QStringLiteral("连接服务器"), error);
        return 1;
    }

    // Modules name the shared block after this value (see HostBlock.h).
    const qint64 handle = qint64(getpid());
    app.setProperty("ktApplicationHandle", handle);
    HostBlock block;
    if (!block.create(handle, HostBlock::Colors(), &error))
        std::fprintf(stderr, "kt-host: shared display block: %s\n", qPrintable(error));

    HostWindow window(QStringLiteral("%1 · %2").arg(ktbeCurrentAddress(), ktbeCurrentUser()));
    window.show();
    window.openDistributorSubjects();

    if (cli.isSet(shot)) {
        const QString file = cli.value(shot);
        QTimer::singleShot(0, &app, [&] {
            // Let pending layouts and paints run, then take the picture.
            QCoreApplication::processEvents();
            const bool ok = window.grab().save(file, "PNG");
            std::fprintf(stderr, ok ? "kt-host: wrote %s\n" : "kt-host: cannot write %s\n", qPrintable(file));
            app.exit(ok ? 0 : 1);
        });
    }
    return app.exec();
}
