// A PostgreSQL primary with a synchronous streaming standby, both in
// temporary folders: ktbe-server on the two-host URL keeps writing while
// the primary dies (-m immediate) and the standby is promoted, and every
// write it acknowledged is on the new primary.

#include "HttpTestSupport.h"
#include "bench/BenchSeed.h"
#include "tests/support/EngineTestAccess.h"

#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace kt::httptest;

namespace {

// A cluster of this test's own, run as the user scripts/pg-temp.sh names.
class Cluster {
public:
    // Binding to port 0 lets the system pick a free port. The acceptor closes at the end of the
    // constructor, which frees the port for PostgreSQL, and the number stays the same for the
    // cluster's whole life.
    explicit Cluster(QString bin, QStringList runAs, QString dir) : m_bin(std::move(bin)), m_runAs(std::move(runAs)), m_dir(std::move(dir))
    {
        net::io_context ioc;
        tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        m_port = a.local_endpoint().port();
    }
    // Also runs for a cluster that was stopped or not started; pg_ctl then fails and the result is
    // ignored.
    ~Cluster() { run({m_bin + "/pg_ctl", "-D", m_dir, "-m", "immediate", "-w", "stop"}); }

    // Puts the run-as words before the command and starts the first word as the program; without
    // any, the command's own first word is the program. start() takes the list by reference, so it
    // sees it after takeFirst(). A timeout, a failed start and a crash all give -1, so callers
    // compare with 0.
    int run(QStringList cmd, QString *out = nullptr) const
    {
        QStringList all = m_runAs;
        all << cmd;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(all.takeFirst(), all);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        if (out)
            *out = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // -w returns once the server is ready, and -l sends its output to <dir>.log, not into the pipe
    // that run() reads. The socket goes into the parent folder, which the run-as user owns.
    // Options in extra hold for this start alone, as they are not written to postgresql.conf.
    bool start(const QString &extra, QString *out)
    {
        return run({m_bin + "/pg_ctl", "-D", m_dir, "-l", m_dir + ".log", "-w", "-o",
                    QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 %3").arg(m_port).arg(QFileInfo(m_dir).path(), extra),
                    "start"},
                   out)
               == 0;
    }
    // An immediate stop skips the shutdown checkpoint and does not wait for clients, much like a
    // crash.
    bool stopImmediately() { return run({m_bin + "/pg_ctl", "-D", m_dir, "-m", "immediate", "-w", "stop"}) == 0; }
    bool promote(QString *out) { return run({m_bin + "/pg_ctl", "-D", m_dir, "-w", "promote"}, out) == 0; }
    int port() const { return m_port; }
    QString dir() const { return m_dir; }
    QString url() const { return QStringLiteral("postgresql://ktest@127.0.0.1:%1/postgres").arg(m_port); }

private:
    QString m_bin;
    QStringList m_runAs;
    QString m_dir;
    int m_port = 0;
};

// Pads to seven digits, so 7 gives S0000007. These have to be the identifiers that seedScale
// creates, since the adds refer to them.
QString jgid(int k)
{
    return QStringLiteral("S%1").arg(k, 7, 10, QLatin1Char('0'));
}

}  // namespace

TEST(HttpFailover, PromotedStandbyHoldsEveryAcknowledgedWrite)
{
    const QString ctl = qEnvironmentVariable("KT_TEST_PG_CTL");
    if (ctl.isEmpty() || !QFileInfo::exists(ctl))
        GTEST_SKIP() << "KT_TEST_PG_CTL not set (scripts/pg-temp.sh): failover test skipped";
    // initdb and pg_basebackup are taken from the folder of pg_ctl, so that all the tools are of
    // one PostgreSQL version.
    const QString bin = QFileInfo(ctl).absolutePath();
    const QStringList runAs = qEnvironmentVariable("KT_TEST_PG_RUNAS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out;
    {
        QProcess mk;
        mk.start(QStringLiteral("mktemp"), {"-d", "/tmp/kt-pgf.XXXXXX"});
        ASSERT_TRUE(mk.waitForFinished(10000));
        out = QString::fromLocal8Bit(mk.readAll()).trimmed();
    }
    const QString root = out;
    // Declared before the clusters and so destroyed after them: both servers are stopped before
    // their folders are removed.
    struct Cleanup {
        QString root;
        ~Cleanup() { QProcess::execute(QStringLiteral("rm"), {"-rf", root}); }
    } cleanup{root};
    // mktemp -d makes a folder that its owner alone may enter, so the user the clusters run as
    // must own it before initdb can create anything there.
    if (!runAs.isEmpty()) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {"postgres:", root}), 0);
    }

    Cluster primary(bin, runAs, root + "/primary");
    Cluster standby(bin, runAs, root + "/standby");
    ASSERT_EQ(primary.run({bin + "/initdb", "-D", primary.dir(), "-U", "ktest", "-A", "trust", "-E", "UTF8", "--no-locale"},
                          &out),
              0)
        << out.toStdString();
    // Synchronous: a commit is acknowledged once the standby has it.
    ASSERT_TRUE(primary.start("-c wal_level=replica -c max_wal_senders=4 -c synchronous_commit=on "
                              "-c synchronous_standby_names=*",
                              &out))
        << out.toStdString();
    // -R writes standby.signal and the connection to the primary, so the copy starts as its
    // standby. -X stream uses a second connection for the WAL, which max_wal_senders has to allow
    // for.
    ASSERT_EQ(standby.run({bin + "/pg_basebackup", "-h", "127.0.0.1", "-p", QString::number(primary.port()), "-U", "ktest",
                           "-D", standby.dir(), "-R", "-X", "stream"},
                          &out),
              0)
        << out.toStdString();
    // Must run before the first write, because a commit on the primary waits until a synchronous
    // standby confirms it. synchronous_standby_names was given on the primary's command line and
    // is not in the copied configuration, so after its promotion this server commits without
    // waiting for a standby.
    ASSERT_TRUE(standby.start("-c hot_standby=on", &out)) << out.toStdString();

    // libpq tries the hosts in turn and keeps the one that accepts writes: the primary at first,
    // the promoted standby later. The server's URL need not change.
    const QString both = QStringLiteral("postgresql://ktest@127.0.0.1:%1,127.0.0.1:%2/postgres?target_session_attrs=read-write")
                             .arg(primary.port())
                             .arg(standby.port());
    ASSERT_EQ(runAdmin({"init", "--db", both}, {}, &out), 0) << out.toStdString();
    ASSERT_EQ(runAdmin({"seed-demo", "--db", both}, {}, &out), 0) << out.toStdString();
    constexpr int kInstitutions = 4000;
    {
        QString why;
        auto e = kt::engine::Engine::open(both, &why);
        ASSERT_TRUE(e) << why.toStdString();
        ASSERT_TRUE(bench::seedScale(*e, 9001, QStringLiteral("规模测试账套"), kInstitutions, &why)) << why.toStdString();
    }
    ServerProcess srv;
    ASSERT_TRUE(srv.start(both, {"--quiet", "--threads", "4"}));

    // Two writers add subjects to 1004, each its own institutions, and go
    // on after failures: a failed add is tried again (the same key would
    // have been answered as done; a new one says "exists" when it was).
    std::mutex m;
    std::set<int> acknowledged;
    std::atomic<int> failures{0}, afterPromotion{0};
    std::atomic<bool> promoted{false}, stop{false};
    std::vector<std::thread> writers;
    // Writer 0 takes 1, 3, 5 and so on, writer 1 takes 2, 4, 6, so they don't meet on a key. w is
    // captured by value because the loop changes it; the rest is by reference, so the threads must
    // be joined before these variables go.
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            auto t = srv.connect("admin", "demo-admin");
            if (!t)
                return;
            for (int k = 1 + w; k <= kInstitutions && !stop; k += 2) {
                // With 20 ms after each failure, 400 tries give a key at least 8 seconds before
                // the writer moves on to its next one.
                for (int tries = 0; tries < 400 && !stop; ++tries) {
                    const CallResult r =
                        t->call("XSSKM_Add", doc({{"FundID", "1004"}, {"JGID", jgid(k)}, {"KMBM", "F" + QString::number(k)}}));
                    if (r.code == 1) {
                        std::lock_guard lock(m);
                        acknowledged.insert(k);
                        // Counts successes whose answer came after promote() had returned, which
                        // is the proof that writing resumed.
                        if (promoted)
                            ++afterPromotion;
                        break;
                    }
                    if (r.code == kt::engine::err::Duplicate)
                        break;  // made by a try whose answer was lost
                    ++failures;
                    QThread::msleep(20);
                }
            }
        });
    }
    // Waits for 100 acknowledged adds so that the primary dies in the middle of a stream. The lock
    // is released before the sleep, or the writers could not record their results.
    QDeadlineTimer warm(60000);
    while (!warm.hasExpired()) {
        {
            std::lock_guard lock(m);
            if (acknowledged.size() >= 100)
                break;
        }
        QThread::msleep(5);
    }
    // The primary is down before the standby is promoted, so there are not two servers accepting
    // writes. The flag follows once pg_ctl has waited for the promotion to finish.
    ASSERT_TRUE(primary.stopImmediately());
    ASSERT_TRUE(standby.promote(&out)) << out.toStdString();
    promoted = true;
    QDeadlineTimer after(90000);
    while (afterPromotion.load() < 100 && !after.hasExpired())
        QThread::msleep(10);
    // Ends both loops, also between retries. After the joins nothing else touches acknowledged, so
    // it is read below without the lock.
    stop = true;
    for (auto &t : writers)
        t.join();
    EXPECT_GE(afterPromotion.load(), 100) << "writes did not resume on the promoted standby";
    std::printf("%zu writes acknowledged, %d after the promotion, %d failed calls during the switch\n",
                acknowledged.size(), afterPromotion.load(), failures.load());

    // Every acknowledged write is on the new primary, with its audit row.
    QString why;
    // Opened by the standby's own address, so what is read comes from the new primary and from no
    // other server.
    auto e = kt::engine::Engine::open(standby.url(), &why);
    ASSERT_TRUE(e) << why.toStdString();
    std::set<int> present;
    {
        kt::engine::CallResult r = e->call(QStringLiteral("admin"), QStringLiteral("XSSKM_List"), doc({{"FundID", "1004"}}));
        ASSERT_GE(r.code, 0) << r.error.toStdString();
        const QString xml = QString::fromUtf8(r.xml);
        // The identifier is looked for with its quotes, single or double, so it has to be a whole
        // value and not part of a longer one.
        for (int k : acknowledged)
            if (xml.contains(QLatin1Char('"') + jgid(k) + QLatin1Char('"'))
                || xml.contains(QLatin1Char('\'') + jgid(k) + QLatin1Char('\'')))
                present.insert(k);
    }
    std::vector<int> lost;
    for (int k : acknowledged)
        if (!present.count(k))
            lost.push_back(k);
    EXPECT_TRUE(lost.empty()) << lost.size() << " acknowledged writes lost, the first " << (lost.empty() ? 0 : lost[0]);
    // Counts subjects without an audit row, including those whose answer was lost. For S0000007
    // the audit key must be L_ZTBH=1004,VC_JGID=S0000007.
    const QString noAudit = kt::engine::EngineTestAccess::queryScalar(*e, 
        QStringLiteral("SELECT COUNT(*) FROM kt_subject s WHERE s.l_ztbh = 1004 AND s.vc_jgid LIKE 'S%' AND NOT EXISTS "
                       "(SELECT 1 FROM kt_audit a WHERE a.vc_method = 'XSSKM_Add' AND a.vc_key = 'L_ZTBH=1004,VC_JGID=' || s.vc_jgid)"),
        &why);
    EXPECT_EQ(noAudit, QStringLiteral("0")) << why.toStdString();
    EXPECT_EQ(srv.stop(), 0);
}
