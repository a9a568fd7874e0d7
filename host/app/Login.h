#pragma once
// Logging in: to the embedded database or to a ktbe-server. The HTTP login
// runs on the server worker (ServerWait.h), so a slow server shows the
// waiting window and can be given up on; a successful one installs the
// waiting transport as the business client's connection.
//
// FrmLogin is the login dialog: user "edtUser", password "edtPassword",
// server "edtServer" (an http(s) address, or the embedded database shown
// read-only), the message line "lblMessage", and "确定" ("BBtnOK") /
// "取消" ("BBtnCancel"). A refused login or an unreachable server is shown
// in the message line as the server or the client says it (the server's
// back-off text included) and the dialog stays open for another try; only
// "取消" gives up. It offers the last user and server from the settings and
// remembers them after a successful login, never the password.

#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class ServerWorker;

// Connects the business client. address: "embedded:PATH" or an http(s)
// address. false with *error set; *cancelled is set when the user gave up
// waiting for the server.
bool hostConnect(const std::shared_ptr<ServerWorker> &worker, const QString &address, const QString &user,
                 const QString &password, QString *error, bool *cancelled);

class FrmLogin : public QDialog {
    Q_OBJECT
public:
    // address: the server to offer (empty: the last one); an "embedded:"
    // address is shown and not editable.
    FrmLogin(std::shared_ptr<ServerWorker> worker, const QString &address, const QString &user,
             QWidget *parent = nullptr);
    QString address() const;
    QString user() const;

private:
    void tryLogin();

    std::shared_ptr<ServerWorker> m_worker;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QLineEdit *m_server;
    QLabel *m_message;
    QPushButton *m_ok;
};
