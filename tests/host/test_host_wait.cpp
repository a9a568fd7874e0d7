// A server that is slow to answer the first list load: the window says
// that it waits, and the user can stop waiting without ending the host.
#include "tests/host/HostProcess.h"
#include "tests/http/HttpTestSupport.h"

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
class HoldingRelay {
public:
    HoldingRelay(int upstreamPort, QByteArray held) : m_upstream(upstreamPort), m_held(std::move(held))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 16) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] { acceptLoop(); });
    }
    ~HoldingRelay()
    {
        m_stop = true;
        if (m_accept.joinable())
            m_accept.join();
        for (std::thread &t : m_threads)
            t.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    int port() const { return m_port; }
    bool heldOne() const { return m_heldCount > 0; }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        return a;
    }

    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                continue;
            // Joined in the destructor; the loop below ends on m_stop.
            m_threads.emplace_back([this, client] { relay(client); });
        }
    }

    void relay(int client)
    {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(m_upstream);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        bool holding = false;
        char buf[65536];
        while (!m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0)
                    break;
                if (!holding) {
                    const QByteArray chunk(buf, n);
                    const qsizetype at = chunk.indexOf(m_held);
                    const qsizetype pass = at < 0 ? n : at;
                    if (pass > 0 && ::send(server, buf, size_t(pass), MSG_NOSIGNAL) != pass)
                        break;
                    if (at >= 0) {
                        holding = true;
                        ++m_heldCount;
                    }
                }
            }
            if (p[1].revents) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0)
                    break;
                if (::send(client, buf, size_t(n), MSG_NOSIGNAL) != n)
                    break;
            }
        }
        ::close(client);
        ::close(server);
    }

    int m_upstream;
    QByteArray m_held;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_heldCount{0};
    std::thread m_accept;
    std::vector<std::thread> m_threads;  // the accept thread's, until it has ended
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
