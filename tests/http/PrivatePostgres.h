#pragma once
// A PostgreSQL cluster of a test's own in a temporary folder (initdb, a free
// loopback port), so that stopping it disturbs no other test; stopped and
// removed on destruction.

#include "HttpTestSupport.h"

#include <QFileInfo>

namespace kt::httptest {

// A PostgreSQL cluster of this test's own in a temporary folder, so that
// stopping it disturbs no other test. Uses the programs and the user that
// scripts/pg-temp.sh exports (KT_TEST_PG_CTL, KT_TEST_PG_RUNAS).
class PrivatePostgres {
public:
    ~PrivatePostgres()
    {
        if (m_dir.isEmpty())
            return;
        run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "immediate", "-w", "stop"});
        run({"rm", "-rf", m_dir});
    }

    bool start(QString *why)
    {
        const QString ctl = qEnvironmentVariable("KT_TEST_PG_CTL");
        if (ctl.isEmpty() || !QFileInfo::exists(ctl)) {
            *why = QStringLiteral("KT_TEST_PG_CTL not set (scripts/pg-temp.sh): PostgreSQL restart test skipped");
            return false;
        }
        m_bin = QFileInfo(ctl).absolutePath();
        m_runAs = qEnvironmentVariable("KT_TEST_PG_RUNAS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString out;
        if (run({"mktemp", "-d", "/tmp/kt-pgr.XXXXXX"}, &out) != 0) {
            *why = QStringLiteral("mktemp failed");
            return false;
        }
        m_dir = out.trimmed();
        if (run({m_bin + "/initdb", "-D", m_dir + "/data", "-U", "ktest", "-A", "trust", "-E", "UTF8", "--no-locale"}, &out) != 0) {
            *why = QStringLiteral("initdb failed: ") + out;
            return false;
        }
        {
            net::io_context ioc;
            tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
            m_port = a.local_endpoint().port();
        }
        if (!startServer(&out)) {
            *why = QStringLiteral("pg_ctl start failed: ") + out;
            return false;
        }
        return true;
    }

    bool startServer(QString *out = nullptr)
    {
        return run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-l", m_dir + "/server.log", "-w", "-o",
                    QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1").arg(m_port).arg(m_dir), "start"},
                   out)
               == 0;
    }
    bool stopServer() { return run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "fast", "-w", "stop"}) == 0; }
    bool restartServer()
    {
        return run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-l", m_dir + "/server.log", "-m", "fast", "-w", "restart"}) == 0;
    }
    QString url() const { return QStringLiteral("postgresql://ktest@127.0.0.1:%1/postgres").arg(m_port); }
    bool initAndSeed() { return initAndSeedDemo(url()); }

private:
    int run(QStringList cmd, QString *out = nullptr)
    {
        QStringList all = m_runAs;
        all << cmd;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(all.takeFirst(), all);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        if (out)
            *out = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString m_bin;
    QStringList m_runAs;
    QString m_dir;
    int m_port = 0;
};

}  // namespace kt::httptest
