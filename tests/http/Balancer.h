#pragma once
// haproxy with the project's own configuration (docs/haproxy.cfg) in front
// of ktbe-server processes, for the tests of what a balancer changes.
// Skipped (available() false) where haproxy is not installed. The port is
// one the kernel just handed out and closed again; haproxy is started in
// the foreground and stopped with SIGTERM.

#include "HttpTestSupport.h"

#include <QStandardPaths>

namespace kt::httptest {

class Balancer {
public:
    ~Balancer() { stop(); }

    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("haproxy"), {"/usr/sbin", "/usr/local/sbin"}); }
    static bool available() { return !program().isEmpty(); }

    // In front of exactly three servers; true once a request through it
    // reaches one of them.
    bool start(const std::vector<const ServerProcess *> &servers)
    {
        if (servers.size() != 3)
            return false;
        {
            net::io_context ioc;
            tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
            m_port = a.local_endpoint().port();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KT_LB_BIND"), QStringLiteral("127.0.0.1:%1").arg(m_port));
        for (int i = 0; i < 3; ++i)
            env.insert(QStringLiteral("KT_SERVER%1").arg(i + 1), QStringLiteral("127.0.0.1:%1").arg(servers[size_t(i)]->port()));
        m_proc = std::make_unique<QProcess>();
        m_proc->setProcessEnvironment(env);
        m_proc->setProcessChannelMode(QProcess::MergedChannels);
        m_proc->setStandardOutputFile(m_dir.path() + QStringLiteral("/haproxy.log"));
        m_proc->start(program(), {"-db", "-f", QStringLiteral(KT_SOURCE_DIR "/docs/haproxy.cfg")});
        if (!m_proc->waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (m_proc->waitForFinished(0))
                return false;
            if (rawRequest(m_port, bhttp::verb::get, "/health", {}, {}, "", std::chrono::seconds(2)).status == 200)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    void stop()
    {
        if (!m_proc || m_proc->state() == QProcess::NotRunning)
            return;
        m_proc->terminate();
        if (!m_proc->waitForFinished(10000)) {
            m_proc->kill();
            m_proc->waitForFinished(5000);
        }
    }

    int port() const { return m_port; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString log() const
    {
        QFile f(m_dir.path() + QStringLiteral("/haproxy.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_proc;
    int m_port = 0;
};

}  // namespace kt::httptest
