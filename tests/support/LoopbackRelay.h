#pragma once
// A relay on loopback in front of a real server: every connection made to
// port() is joined to a connection of its own to the upstream port, and the
// bytes go both ways, except as a derived relay decides. The derived class
// sees what the client sends (fromClient: how much of it to pass on, and
// whether to hold back the rest of the connection's requests) and may mark
// the connection to be cut as the server's next bytes (an answer) arrive.
// Requests on one connection come one after another, so a request held or
// cut is the last thing its connection carries. Header-only, POSIX sockets;
// a thread per connection. A derived class calls start() at the end of its
// constructor and stop() first in its destructor, so that no connection's
// thread runs while its own members are built or torn down.

#include <QtGlobal>

#include <atomic>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kt::test {

class LoopbackRelay {
public:
    LoopbackRelay(const LoopbackRelay &) = delete;
    LoopbackRelay &operator=(const LoopbackRelay &) = delete;

    int port() const { return m_port; }
    // Connections cut as their answer began.
    int cut() const { return m_cut; }

protected:
    // What a derived relay decides for one connection.
    struct Flow {
        bool holding = false;  // pass nothing more from the client
        bool cutting = false;  // cut when the server's next bytes arrive
    };

    explicit LoopbackRelay(int upstreamPort) : m_upstream(upstreamPort) {}
    virtual ~LoopbackRelay() { stop(); }

    // n bytes the client sent: answers how many of them, from the first, go
    // to the server; may set flow.holding or flow.cutting.
    virtual qsizetype fromClient(const char *buf, qsizetype n, Flow &flow) = 0;

    void start()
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

    void stop()
    {
        m_stop = true;
        if (m_accept.joinable())
            m_accept.join();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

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
            // Joined in stop(); the loop below ends on m_stop.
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
        Flow flow;
        char buf[65536];
        while (!m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0)
                    break;
                if (!flow.holding) {
                    const qsizetype pass = fromClient(buf, qsizetype(n), flow);
                    if (pass > 0 && ::send(server, buf, size_t(pass), MSG_NOSIGNAL) != pass)
                        break;
                }
            }
            if (p[1].revents) {
                const ssize_t n = ::read(server, buf, sizeof buf);
                if (n <= 0)
                    break;
                if (flow.cutting) {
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
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_cut{0};
    std::thread m_accept;
    std::vector<std::thread> m_threads;  // the accept thread's, until it has ended
};

}  // namespace kt::test
