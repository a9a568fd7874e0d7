#pragma once
// A ktbe-server process for the benchmarks that measure it over HTTP: the
// binary beside the benchmark, its administration commands, and "serve" on a
// port of its own choosing (read back from --port-file), stopped when the
// object goes. Not a test fixture: failures are answered, not asserted.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>

namespace bench {

// $KT_BENCH_SERVER names another build's ktbe-server, for figures before
// and after a change side by side.
inline QString serverBinary()
{
    const QString other = qEnvironmentVariable("KT_BENCH_SERVER");
    return other.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/ktbe-server") : other;
}

// An administration command's exit code; -1 when it did not end normally.
inline int runAdmin(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(serverBinary(), args);
    p.closeWriteChannel();
    p.waitForFinished(600000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class ServerProcess {
public:
    // softFileLimit > 0: started with that soft limit of open files.
    bool start(const QString &url, const QStringList &extra = {}, rlim_t softFileLimit = 0)
    {
        const QString portFile = m_dir.path() + QStringLiteral("/port");
        m_proc.setStandardErrorFile(m_dir.path() + QStringLiteral("/log"));
        if (softFileLimit > 0) {
            m_proc.setChildProcessModifier([softFileLimit] {
                rlimit lim{};
                if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
                    lim.rlim_cur = std::min(lim.rlim_max, softFileLimit);
                    setrlimit(RLIMIT_NOFILE, &lim);
                }
            });
        }
        m_proc.start(serverBinary(), QStringList{"serve", "--db", url, "--listen", "127.0.0.1:0", "--port-file",
                                                 portFile, "--quiet"}
                                         + extra);
        if (!m_proc.waitForStarted(10000))
            return false;
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && m_proc.state() == QProcess::Running) {
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly) && (m_port = f.readAll().trimmed().toInt()) > 0)
                return true;
            QThread::msleep(10);
        }
        return false;
    }
    ~ServerProcess()
    {
        m_proc.terminate();
        if (!m_proc.waitForFinished(20000))
            m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    int port() const { return m_port; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    qint64 pid() const { return m_proc.processId(); }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    int m_port = 0;
};

}  // namespace bench
