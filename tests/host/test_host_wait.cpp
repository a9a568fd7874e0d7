// A server that is slow to answer the first list load: the window says
// that it waits, and the user can stop waiting without ending the host.
#include "tests/host/HostProcess.h"
#include "tests/http/HttpTestSupport.h"
#include "tests/support/LoopbackRelay.h"

#include <QFile>
#include <QImage>
#include <QUrl>

#include <atomic>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kt::hosttest;
using kt::httptest::ServerProcess;
using kt::httptest::TestDatabase;

namespace {

// A relay between kt-host and a real ktbe-server that passes everything
// through except requests that start with `held`: those are kept from the
// server and never answered, as a server stuck on one query would.
// Requests on one connection come one after another, so a held request is
// the last thing its connection carries.
class HoldingRelay : public kt::test::LoopbackRelay {
public:
    HoldingRelay(int upstreamPort, QByteArray held) : LoopbackRelay(upstreamPort), m_held(std::move(held)) { start(); }
    ~HoldingRelay() override { stop(); }

    bool heldOne() const { return m_heldCount > 0; }

private:
    qsizetype fromClient(const char *buf, qsizetype n, Flow &flow) override
    {
        const qsizetype at = QByteArray::fromRawData(buf, n).indexOf(m_held);
        if (at < 0)
            return n;
        flow.holding = true;
        ++m_heldCount;
        return at;
    }

    QByteArray m_held;
    std::atomic<int> m_heldCount{0};
};
}  // namespace

TEST(HostWait, SlowFirstListLoadShowsWaitingAndCanBeCancelled)
{
    TestDatabase db;
    ASSERT_TRUE(db.initAndSeed());
    ServerProcess server;
    ASSERT_TRUE(server.start(db.url())) << server.log().toStdString();
    HoldingRelay relay(QUrl(server.address()).port(), QByteArrayLiteral("POST /bm/XSSKM_List "));
    ASSERT_GT(relay.port(), 0);

    HostHome home;
    const QString shot = home.file("waiting-list.png");
    const QString script = home.script("wait.txt", QStringLiteral("wait FrmWaiting 30\n"
                                                                  "has lblWaiting text 正在读取销售商科目…\n"
                                                                  "expect btnCancelWait text 取消\n"
                                                                  "shot %1\n"
                                                                  "click btnCancelWait\n"
                                                                  "gone FrmWaiting\n"
                                                                  "wait FrmXSSKM\n"
                                                                  "expect cbZtbh Value 1001\n"
                                                                  "rows DBGridEh1 0\n"
                                                                  "trigger acQuit\n")
                                                       .arg(shot));
    const HostRun r = home.run({QStringLiteral("--server"), QStringLiteral("http://127.0.0.1:%1").arg(relay.port()),
                                QStringLiteral("--user"), QStringLiteral("admin"), QStringLiteral("--password-stdin"),
                                QStringLiteral("--script"), script},
                               "demo-admin\n", 60000);
    EXPECT_TRUE(relay.heldOne());
    ASSERT_TRUE(r.finished) << describe(r);
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_LT(r.ms, 30000) << "the client's own timeout is 60 s; cancel must not wait for it. " << describe(r);
    // The list's failure is told in its own message box, with the text that
    // says the wait was given up.
    EXPECT_TRUE(r.err.contains(QStringLiteral("已取消等待服务器的回答（正在读取销售商科目）"))) << describe(r);
    const QImage img(shot);
    EXPECT_FALSE(img.isNull()) << describe(r);
}
