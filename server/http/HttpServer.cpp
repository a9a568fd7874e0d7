/*
 * Turns the given options into a listening server and returns only once it has stopped. Limits and
 * options are settled first, then TLS and the listening socket, and the pools start after that, so
 * a bad configuration returns before there is a pool to shut down. The calling thread then waits
 * in join while the I/O threads run the shared io_context, until a signal reaches beginStop and
 * the context is stopped. It answers 2 for unusable options, 1 when the port cannot be listened
 * on, and 0 after a stop.
 */
#include "server/http/HttpServer.h"

#include "server/http/HttpMessage.h"
#include "server/http/HttpSession.h"
#include "server/http/ServerContext.h"

#include <QSaveFile>

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>

#include <openssl/ssl.h>

#include <stdexcept>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

namespace kt::http {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

int runServer(const ServerOptions &given)
{
    // Writing to a socket whose peer has closed raises SIGPIPE, and its default action ends the
    // process. Ignored, the write fails with an ordinary error that the session handles.
    std::signal(SIGPIPE, SIG_IGN);
    ServerOptions options = given;
    if (options.threads <= 0)
        options.threads = std::max(1, int(std::thread::hardware_concurrency()));

    // Descriptors: the soft limit up to the hard one, and the connection
    // caps below what is left after the database connections and files.
    rlimit lim{};
    // Stands when getrlimit itself fails.
    long long fdLimit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        // Raising the soft limit up to the hard one needs no privilege. If it fails, lim keeps the
        // old value and the caps below follow the limit really in force.
        if (lim.rlim_cur < lim.rlim_max) {
            rlimit raised = lim;
            raised.rlim_cur = lim.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                lim = raised;
        }
        // RLIM_INFINITY does not fit a signed count, so a large finite number takes its place in
        // the arithmetic.
        fdLimit = lim.rlim_cur == RLIM_INFINITY ? (1LL << 20) : (long long)lim.rlim_cur;
    }
    // With a limit of 1024, 8 workers and 2 login threads, 64 + 2 * 10 = 84 is set aside and 940
    // descriptors remain for connections.
    const long long reserve = 64 + 2LL * (options.threads + options.loginThreads);
    // The floor of 16 keeps the cap positive even when the reserve is larger than the limit.
    const int fdRoom = int(std::clamp<long long>(fdLimit - reserve, 16, 1 << 20));
    int maxConnections = options.maxConnections > 0 ? options.maxConnections : std::min(10000, fdRoom);
    // Only a number given in the options can get here, since the default is already held to
    // fdRoom.
    if (maxConnections > fdRoom) {
        serverLog(kt::log::Level::Warning, QStringLiteral("连接上限 %1 超过可用的文件描述符，改为 %2").arg(maxConnections).arg(fdRoom));
        maxConnections = fdRoom;
    }
    // A total of 940 gives 235 per address, a total of 100 gives 64, and a total of 40 gives 40,
    // because the share may not exceed the whole.
    const int perAddress = options.maxConnectionsPerAddress > 0
                               ? std::min(options.maxConnectionsPerAddress, maxConnections)
                               : std::min(maxConnections, std::max(64, maxConnections / 4));

    // Both lists go through one check. Each entry is parsed into a throwaway object, so that a bad
    // one ends the start with its option and text named.
    for (const auto &[option, list] : {std::pair{"--trusted-proxy", &options.trustedProxies},
                                       std::pair{"--metrics-from", &options.metricsFrom}}) {
        for (const std::string &p : *list) {
            TrustedProxies check;
            std::string why;
            if (!check.add(p, &why)) {
                serverLog(QStringLiteral("%1 需要 地址 或 地址/位数，收到「%2」")
                              .arg(QLatin1String(option), QString::fromStdString(p)));
                return 2;
            }
        }
    }
    if (options.proxyProtocol && options.trustedProxies.empty()) {
        // Taking a PROXY header from anybody would let every client choose
        // its address.
        serverLog(QStringLiteral("--proxy-protocol 需要同时给出 --trusted-proxy"));
        return 2;
    }
    Server srv(options);
    // The computed caps get fields of their own, because the options still hold the number as
    // given, which may be 0 or above the cap.
    srv.maxConnections = maxConnections;
    srv.maxPerAddress = perAddress;

    // With neither file given, srv.tls stays empty, and onAccept then makes plain sessions.
    if (!options.tlsCertFile.isEmpty() || !options.tlsKeyFile.isEmpty()) {
        if (options.tlsCertFile.isEmpty() || options.tlsKeyFile.isEmpty()) {
            serverLog(kt::log::Level::Error, QStringLiteral("--tls-cert 与 --tls-key 必须同时给出"));
            return 2;
        }
        try {
            srv.tls.emplace(ssl::context::tls_server);
            srv.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                                 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
            // TLS 1.3 with its own suites, and for TLS 1.2 only forward
            // secret ECDHE with AEAD ciphers (the usual "intermediate"
            // profile without its DHE suites): no static RSA key exchange,
            // no CBC, no SHA-1 MACs.
            SSL_CTX_set_min_proto_version(srv.tls->native_handle(), TLS1_2_VERSION);
            // OpenSSL reports failure here by its return value, so it is thrown to join the errors
            // Asio throws below. The list does not govern the TLS 1.3 suites.
            if (SSL_CTX_set_cipher_list(srv.tls->native_handle(),
                                        "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305")
                != 1)
                throw std::runtime_error("no TLS 1.2 cipher suite available");
            // The certificate goes in before the key, so that OpenSSL can compare the two while
            // loading the key.
            srv.tls->use_certificate_chain_file(toStd(options.tlsCertFile));
            srv.tls->use_private_key_file(toStd(options.tlsKeyFile), ssl::context::pem);
        } catch (const std::exception &e) {
            serverLog(kt::log::Level::Error, QStringLiteral("无法读取TLS证书或私钥：%1").arg(QString::fromLocal8Bit(e.what())));
            return 2;
        }
    }

    beast::error_code ec;
    std::string host = options.listenHost;
    // An IPv6 address may be given as in a URL: "[::1]" becomes "::1", the form make_address
    // reads.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    net::ip::address address = net::ip::make_address(host, ec);
    if (ec) {
        // A host name ("localhost"): its first address, IPv4 first.
        tcp::resolver resolver(srv.ioc);
        beast::error_code rec;
        const auto results = resolver.resolve(host, "", rec);
        bool found = false;
        // The first pass skips whatever is not IPv4, the second takes the first result of either
        // kind. A resolver error skips both and leaves found false.
        for (int pass = 0; pass < 2 && !found && !rec; ++pass) {
            for (const auto &r : results) {
                if (pass == 0 && !r.endpoint().address().is_v4())
                    continue;
                address = r.endpoint().address();
                found = true;
                break;
            }
        }
        if (!found) {
            serverLog(kt::log::Level::Error, QStringLiteral("无法识别的监听地址 %1").arg(QString::fromStdString(host)));
            return 2;
        }
        ec = {};
    }
    const tcp::endpoint endpoint(address, options.port);
    // Each step runs only if the one before succeeded, so ec keeps the first failure. The reuse
    // option must precede bind to let a restart take a port with connections still in TIME_WAIT.
    srv.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        srv.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        srv.acceptor.bind(endpoint, ec);
    if (!ec)
        srv.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        serverLog(kt::log::Level::Error, QStringLiteral("无法监听 %1:%2：%3")
                    .arg(QString::fromStdString(host))
                    .arg(options.port)
                    .arg(QString::fromLocal8Bit(ec.message().c_str())));
        return 1;
    }
    // With port 0 the system picks the port, so the address reported below is read back from the
    // socket.
    const auto bound = srv.acceptor.local_endpoint(ec);

    srv.events.start();
    srv.workers.start();
    srv.logins.start();

    // The handler runs on an I/O thread as ordinary code, not in signal context, so beginStop may
    // lock and log there.
    net::signal_set stopSignals(srv.ioc, SIGINT, SIGTERM);
    stopSignals.async_wait([&srv](beast::error_code e, int) {
        if (!e)
            srv.beginStop();
    });
    srv.doAccept();

    const QString where = QStringLiteral("%1://%2:%3")
                              .arg(QLatin1String(srv.tls ? "https" : "http"),
                                   QString::fromStdString(bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                                                  : bound.address().to_string()))
                              .arg(bound.port());
    serverLog(kt::log::Level::Notice, QStringLiteral("正在监听 %1（%2 个业务线程，最多 %3 个连接，每个地址 %4 个，文件描述符上限 %5）")
                .arg(where)
                .arg(options.threads)
                .arg(maxConnections)
                .arg(perAddress)
                .arg(fdLimit));
    // On standard output too, for whoever started it with port 0.
    std::printf("%s\n", where.toUtf8().constData());
    // Standard output into a pipe is buffered in blocks, and a parent waiting for this line would
    // otherwise not see it yet.
    std::fflush(stdout);
    if (!options.portFile.isEmpty()) {
        // QSaveFile writes to a temporary file and renames it on commit, so a reader polling for
        // the port does not find a half-written number.
        QSaveFile f(options.portFile);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(bound.port()) + "\n");
            f.commit();
        }
    }

    std::vector<std::thread> io;
    // Without at least one thread the join below would return at once and the server would stop as
    // soon as it started.
    const int ioThreads = std::max(1, options.ioThreads);
    for (int i = 0; i < ioThreads; ++i)
        io.emplace_back([&srv] { srv.ioc.run(); });
    for (auto &t : io)
        t.join();

    // The I/O threads have ended by now, so no connection handler can hand the pools more work
    // while they stop.
    srv.workers.stop();
    srv.logins.stop();
    srv.events.stop();
    serverLog(kt::log::Level::Notice, QStringLiteral("已停止"));
    return 0;
}

}  // namespace kt::http
