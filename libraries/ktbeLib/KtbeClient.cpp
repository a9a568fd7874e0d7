#include "libraries/ktbeLib/KtbeClient.h"

#include "libraries/ktbeLib/KtErrorText.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <exception>
#include <utility>

namespace kt::be {

Transport::~Transport() = default;

// Weak: ktbeLib links without the HTTP transport; an http(s) address then
// answers a clear refusal instead of failing to load.
__attribute__((weak)) std::unique_ptr<Transport> makeHttpTransport(const QString &address, const QString &user,
                                                                   const QString &password, QString *error);

}  // namespace kt::be

namespace {

struct Connection {
    QMutex mutex;
    std::unique_ptr<kt::be::Transport> transport;
    QString address;
};

Connection &connection()
{
    static Connection c;
    return c;
}

}  // namespace

bool ktbeConnect(const QString &address, const QString &user, const QString &password, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    std::unique_ptr<kt::be::Transport> t;
    const QString a = address.trimmed();
    try {
        if (a.startsWith(QLatin1String("embedded:"))) {
            t = kt::be::makeEmbeddedTransport(a.mid(9), user, password, error);
        } else if (a.startsWith(QLatin1String("http://")) || a.startsWith(QLatin1String("https://"))) {
            if (&kt::be::makeHttpTransport == nullptr) {
                *error = QStringLiteral("本程序不支持连接网络业务服务器");
                return false;
            }
            if (user.trimmed().isEmpty()) {
                *error = QStringLiteral("请输入用户名");
                return false;
            }
            t = kt::be::makeHttpTransport(a, user, password, error);
        } else {
            *error = QStringLiteral("无法识别的服务器地址「%1」（应为 embedded:文件路径 或 http(s)://主机:端口）").arg(a);
            return false;
        }
    } catch (const std::exception &e) {
        *error = QStringLiteral("连接业务服务器失败：%1").arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
    if (!t) {
        if (error->isEmpty())
            *error = QStringLiteral("连接业务服务器失败");
        *error = kt::explainLibraryWords(*error);
        return false;
    }
    Connection &c = connection();
    {
        QMutexLocker lock(&c.mutex);
        c.transport = std::move(t);
        c.address = a;
    }
    // The engine's database driver is a Qt plug-in: close the connection
    // while the application object still exists, not in static destruction.
    static bool cleanupRegistered = false;
    if (!cleanupRegistered && QCoreApplication::instance()) {
        cleanupRegistered = true;
        qAddPostRoutine(ktbeDisconnect);
    }
    return true;
}

void ktbeDisconnect()
{
    Connection &c = connection();
    std::unique_ptr<kt::be::Transport> old;
    {
        QMutexLocker lock(&c.mutex);
        old = std::move(c.transport);
        c.address.clear();
    }
}

bool ktbeIsConnected()
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    return c.transport != nullptr;
}

QString ktbeCurrentUser()
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    return c.transport ? c.transport->user() : QString();
}

QString ktbeCurrentAddress()
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    return c.transport ? c.address : QString();
}

bool ktbeCurrentReadOnly()
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    return c.transport && c.transport->readOnly();
}

QString ktbeDefaultEmbeddedPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/ktxsskm/demo.db");
}

namespace {

struct LastFailure {
    QMutex mutex;
    QString text;
};

LastFailure &lastFailure()
{
    static LastFailure f;
    return f;
}

kt::be::CallResult callTransport(const QString &method, const QByteArray &paramXmlUtf8)
{
    Connection &c = connection();
    QMutexLocker lock(&c.mutex);
    if (!c.transport)
        return {kt::be::err::NotConnected, {}, QStringLiteral("尚未连接到业务服务器，请先登录")};
    try {
        kt::be::CallResult r = c.transport->call(method, paramXmlUtf8);
        // The database's and the system's own words inside a failure's
        // text read as Chinese sentences.
        if (r.code < 0 && !r.error.isEmpty())
            r.error = kt::explainLibraryWords(r.error);
        return r;
    } catch (const std::exception &e) {
        return {kt::engine::err::Failed, {}, QStringLiteral("业务调用失败：%1").arg(QString::fromLocal8Bit(e.what()))};
    } catch (...) {
        return {kt::engine::err::Failed, {}, QStringLiteral("业务调用失败")};
    }
}

}  // namespace

kt::be::CallResult ktbeCall(const QString &method, const QByteArray &paramXmlUtf8)
{
    kt::be::CallResult r = callTransport(method, paramXmlUtf8);
    LastFailure &f = lastFailure();
    QMutexLocker lock(&f.mutex);
    f.text = r.ok() ? QString() : QStringLiteral("%1: result code %2: %3").arg(method).arg(r.code).arg(r.error);
    return r;
}

QString ktbeTakeLastFailure()
{
    LastFailure &f = lastFailure();
    QMutexLocker lock(&f.mutex);
    return std::exchange(f.text, QString());
}

void ktbeSetTransport(std::unique_ptr<kt::be::Transport> transport, const QString &address)
{
    Connection &c = connection();
    std::unique_ptr<kt::be::Transport> old;
    QMutexLocker lock(&c.mutex);
    old = std::move(c.transport);
    c.transport = std::move(transport);
    c.address = c.transport ? address : QString();
}
