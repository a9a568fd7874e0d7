/*
 * Connects the business client and provides the dialog that asks for the login. tryLogin checks
 * the fields and calls hostConnect, which passes a non-HTTP address straight to ktbeConnect, or
 * has the worker make an HTTP transport while the caller waits. The worker leaves its result in a
 * shared Outcome, read only once the wait ends with an answer. A transport that was made is
 * wrapped and installed through ktbeSetTransport, and the dialog then accepts.
 */
#include "Login.h"

#include "HostSettings.h"
#include "ServerWait.h"

#include "libraries/ktbeLib/KtbeClient.h"
#include "libraries/ktbeLib/Secret.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool hostConnect(const std::shared_ptr<ServerWorker> &worker, const QString &address, const QString &user,
                 const QString &password, QString *error, bool *cancelled)
{
    *cancelled = false;
    const QString a = address.trimmed();
    // Any other address, such as "embedded:PATH", connects directly on the calling thread, without
    // the waiting window, and cannot be cancelled.
    if (!a.startsWith(QLatin1String("http://")) && !a.startsWith(QLatin1String("https://")))
        return ktbeConnect(a, user, password, error);
    if (user.trimmed().isEmpty()) {
        *error = QStringLiteral("请输入用户名");
        return false;
    }
    struct Outcome {
        std::unique_ptr<kt::be::Transport> transport;
        QString error;
    };
    // Shared, and captured by value along with the other inputs, because after a cancel the job
    // may still be running when this function has returned.
    auto out = std::make_shared<Outcome>();
    // The worker holds the password only in locked memory, not as a copy
    // of the caller's string, and the transport keeps one of its own.
    const std::shared_ptr<kt::be::Secret> secret = kt::be::Secret::fromString(password);
    // Without the secret the worker would have no password to send, so no login is tried.
    if (!secret) {
        *error = QStringLiteral("内存不足，无法登录");
        return false;
    }
    const bool answered = waitOnServer(*worker, QStringLiteral("正在登录业务服务器 %1…").arg(a), [out, a, user, secret] {
        QString pw;
        // The bytes are lent only for the callback, while the transport takes a QString; that copy
        // is wiped as soon as the call is over.
        secret->use([&pw](std::string_view bytes) { pw = QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); });
        out->transport = kt::be::makeHttpTransport(a, user, pw, &out->error);
        kt::be::wipe(pw);
    });
    if (!answered) {
        *cancelled = true;
        *error = QStringLiteral("已取消登录：服务器 %1 没有回答").arg(a);
        // A login that still succeeds later is dropped on the worker.
        worker->post([out] { out->transport.reset(); });
        return false;
    }
    // An answer without a transport is a refused login or a failed connection; the general text
    // serves only when no reason was given.
    if (!out->transport) {
        *error = out->error.isEmpty() ? QStringLiteral("登录失败") : out->error;
        return false;
    }
    // Installed only at this point, so a refused or cancelled HTTP login leaves the client's
    // current transport in place.
    ktbeSetTransport(std::make_unique<WaitingTransport>(worker, std::move(out->transport)), a);
    return true;
}

// A user or address given by the caller goes before the remembered one. The focus starts in the
// first field still to be filled: the user if empty, otherwise the password.
FrmLogin::FrmLogin(std::shared_ptr<ServerWorker> worker, const QString &address, const QString &user, QWidget *parent)
    : QDialog(parent)
    , m_worker(std::move(worker))
    , m_user(new QLineEdit(user.isEmpty() ? HostSettings::lastUser() : user, this))
    , m_password(new QLineEdit(this))
    , m_server(new QLineEdit(address.isEmpty() ? HostSettings::lastServer() : address, this))
    , m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("FrmLogin"));
    setWindowTitle(QStringLiteral("登录"));
    m_user->setObjectName(QStringLiteral("edtUser"));
    m_password->setObjectName(QStringLiteral("edtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_server->setObjectName(QStringLiteral("edtServer"));
    m_server->setPlaceholderText(QStringLiteral("http://主机:端口 或 https://主机:端口"));
    m_server->setMinimumWidth(280);
    if (m_server->text().startsWith(QLatin1String("embedded:")))
        m_server->setReadOnly(true);
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #c00000"));
    m_message->hide();

    auto *lay = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("用户(&U)"), m_user);
    form->addRow(QStringLiteral("密码(&P)"), m_password);
    form->addRow(QStringLiteral("服务器(&S)"), m_server);
    lay->addLayout(form);
    lay->addWidget(m_message);
    auto *buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("BBtnOK"));
    m_ok->setDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("BBtnCancel"));
    lay->addWidget(buttons);
    // OK leads to tryLogin rather than accept, so the dialog closes with success only after a
    // connection was made.
    connect(m_ok, &QPushButton::clicked, this, &FrmLogin::tryLogin);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    (m_user->text().isEmpty() ? m_user : m_password)->setFocus();
}

QString FrmLogin::address() const
{
    return m_server->text().trimmed();
}

QString FrmLogin::user() const
{
    return m_user->text().trimmed();
}

void FrmLogin::tryLogin()
{
    if (user().isEmpty()) {
        m_message->setText(QStringLiteral("请输入用户名"));
        m_message->show();
        m_user->setFocus();
        return;
    }
    if (address().isEmpty()) {
        m_message->setText(QStringLiteral("请输入服务器地址"));
        m_message->show();
        m_server->setFocus();
        return;
    }
    // Off while hostConnect may be waiting for the server, so that neither a click nor the Return
    // key starts a second login inside the first.
    m_ok->setEnabled(false);
    QString error;
    bool cancelled = false;
    const bool ok = hostConnect(m_worker, address(), user(), m_password->text(), &error, &cancelled);
    m_ok->setEnabled(true);
    if (ok) {
        // The transport keeps its own locked copy; the edit's goes now.
        m_password->clear();
        // An embedded address is not remembered, so the server offered next time stays the last
        // HTTP one, and the stored user stays with it.
        if (!address().startsWith(QLatin1String("embedded:")))
            HostSettings::rememberLogin(user(), address());
        accept();
        return;
    }
    m_message->setText(error);
    m_message->show();
    // The refused password stays but is selected, so typing replaces it and OK alone tries it
    // again.
    m_password->selectAll();
    m_password->setFocus();
}
