#pragma once
// A relay on loopback in front of a real server that passes everything
// through, except that the first `cuts` requests containing `match` (e.g.
// "POST /bm/XSSKM_Edit ") are passed to the server and their connection is
// then cut as the server's answer begins, the answer dropped: what a client
// sees when the balancer's server dies holding its request, after the
// write was done. Later matching requests pass as the others do.
//
// Requests on one connection come one after another, so once a matching
// request went out, the next bytes from the server are its answer. A match
// is looked for within one read from the client (a request line arrives
// whole). Header-only, POSIX sockets; a thread per connection, joined on
// destruction.

#include <QByteArray>

#include <atomic>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kt::test {

class CuttingRelay {
public:
    CuttingRelay(int upstreamPort, QByteArray match, int cuts)
        : m_upstream(upstreamPort), m_match(std::move(match)), m_cutsLeft(cuts)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::listen(m_listen, 16) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_accept = std::thread([this] { acceptLoop(); });
    }
    ~CuttingRelay()
    {
        m_stop = true;
        if (m_accept.joinable())
            m_accept.join();
        for (std::thread &t : m_threads)
            t.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    CuttingRelay(const CuttingRelay &) = delete;
    CuttingRelay &operator=(const CuttingRelay &) = delete;

    int port() const { return m_port; }
    // Matching requests passed to the server, cut or not.
    int matched() const { return m_matched; }
    // Connections cut after a matching request's answer began.
    int cut() const { return m_cut; }
    // Cuts the next `n` matching requests as well.
    void cutNext(int n) { m_cutsLeft += n; }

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
        bool cutting = false;
        char buf[65536];
        while (!m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0)
                    break;
                if (QByteArray::fromRawData(buf, n).contains(m_match)) {
                    ++m_matched;
                    if (m_cutsLeft.fetch_sub(1) > 0)
                        cutting = true;
                    else
                        ++m_cutsLeft;
                }
                if (::send(server, buf, size_t(n), MSG_NOSIGNAL) != n)
                    break;
            }
            if (p[1].revents) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0)
                    break;
                if (cutting) {
                    ++m_cut;
                    break;
                }
                if (::send(client, buf, size_t(n), MSG_NOSIGNAL) != n)
                    break;
            }
        }
        ::close(client);
        ::close(server);
    }

    int m_upstream;
    QByteArray m_match;
    std::atomic<int> m_cutsLeft;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_matched{0};
    std::atomic<int> m_cut{0};
    std::thread m_accept;
    std::vector<std::thread> m_threads;  // the accept thread's, until it has ended
};

}  // namespace kt::test
