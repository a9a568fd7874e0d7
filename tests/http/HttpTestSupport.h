#pragma once
// Test support for the HTTP suite: a real ktbe-server process on a free
// loopback port with a database of its own (a SQLite file in a temporary
// folder, or a fresh PostgreSQL database under KT_TEST_PG_URL), raw HTTP
// requests with deadlines for the status-level checks, and the resident
// memory of the server process.

#include "libraries/ktbeLib/HttpTransport.h"
#include "tests/support/ParamDoc.h"
#include "tests/support/ScratchPgDatabase.h"
#include "server/engine/Engine.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

namespace kt::httptest {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using kt::engine::CallResult;

inline QString serverBinary()
{
    return QStringLiteral(KT_BINARY_DIR "/bin/ktbe-server");
}

// A parameter document: root element `root` with the attributes in order,
// built through the DOM.
inline QByteArray doc(std::initializer_list<std::pair<const char *, QString>> attrs, const char *root = "param")
{
    return kt::test::paramDoc(attrs, root);
}

// Runs one ktbe-server administration command; answers its exit code.
inline int runAdmin(const QStringList &args, const QByteArray &input = {}, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(serverBinary(), args);
    if (!p.waitForStarted(10000))
        return -1000;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1001;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1002;
}

// init + seed-demo on the database at `url` through the program itself;
// a failed step is a test failure with what the program said.
inline bool initAndSeedDemo(const QString &url)
{
    QString out;
    if (runAdmin({QStringLiteral("init"), QStringLiteral("--db"), url}, {}, &out) != 0) {
        ADD_FAILURE() << "init: " << out.toStdString();
        return false;
    }
    if (runAdmin({QStringLiteral("seed-demo"), QStringLiteral("--db"), url}, {}, &out) != 0) {
        ADD_FAILURE() << "seed-demo: " << out.toStdString();
        return false;
    }
    return true;
}

// A fresh database: SQLite in a temporary folder, or PostgreSQL (a database
// of its own under KT_TEST_PG_URL, dropped on destruction).
class TestDatabase {
public:
    explicit TestDatabase(bool postgres = false) : m_pg(postgres)
    {
        if (!m_pg) {
            m_url = QStringLiteral("sqlite:") + m_dir.path() + QStringLiteral("/kt.db");
            return;
        }
        m_scratch = std::make_unique<kt::test::ScratchPgDatabase>(QStringLiteral("kt_http_"));
        if (m_scratch->url().isEmpty())
            ADD_FAILURE() << "no PostgreSQL database: " << m_scratch->error().toStdString();
        m_url = m_scratch->url();
    }
    static bool postgresAvailable() { return kt::test::ScratchPgDatabase::available(); }
    QString url() const { return m_url; }
    QString sqlitePath() const { return m_dir.path() + QStringLiteral("/kt.db"); }
    QString dir() const { return m_dir.path(); }
    bool isPg() const { return m_pg; }

    bool initAndSeed() { return initAndSeedDemo(m_url); }

private:
    bool m_pg;
    QTemporaryDir m_dir;
    QString m_url;
    std::unique_ptr<kt::test::ScratchPgDatabase> m_scratch;
};

// One raw HTTP exchange with a deadline, for the checks below the client.
struct RawAnswer {
    int status = 0;  // 0: no answer (connection refused, closed or timed out)
    std::string body;
    std::string result;  // X-Kt-Result, empty when absent
    std::string contentEncoding;  // empty when absent
    std::string vary;
    std::string retryAfter;  // Retry-After, empty when absent
    std::string error;
};

// `from`: the local address to send from (any of 127.0.0.0/8 on Linux),
// so that a test can be several clients; empty: the system's choice.
inline RawAnswer rawRequest(int port, bhttp::verb verb, const std::string &target, const std::string &body = {},
                            const std::string &token = {}, const char *contentType = "application/xml; charset=utf-8",
                            std::chrono::milliseconds timeout = std::chrono::seconds(20), const std::string &from = {},
                            const std::vector<std::pair<std::string, std::string>> &headers = {})
{
    RawAnswer a;
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    if (!from.empty()) {
        beast::error_code bec;
        stream.socket().open(tcp::v4(), bec);
        if (!bec)
            stream.socket().bind(tcp::endpoint(net::ip::make_address(from), 0), bec);
        if (bec) {
            a.error = bec.message();
            return a;
        }
    }
    bhttp::request<bhttp::string_body> req{verb, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    if (!token.empty())
        req.set(bhttp::field::authorization, "Bearer " + token);
    for (const auto &[name, value] : headers)
        req.insert(name, value);
    if (!body.empty() || verb == bhttp::verb::post) {
        req.set(bhttp::field::content_type, contentType);
        req.body() = body;
    }
    req.prepare_payload();
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(512ULL * 1024 * 1024);
    beast::error_code result;
    stream.expires_after(timeout);
    stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), std::uint16_t(port)),
                         [&](beast::error_code ec) {
                             if (ec) {
                                 result = ec;
                                 return;
                             }
                             stream.socket().set_option(tcp::no_delay(true));
                             // Closed with a reset, not into TIME_WAIT: the
                             // floods of one-shot requests in these tests
                             // would otherwise use up the loopback's ports.
                             stream.socket().set_option(net::socket_base::linger(true, 0));
                             bhttp::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
                                 // Read even after a failed write: the server may
                                 // have answered before closing.
                                 bhttp::async_read(stream, buffer, parser, [&, wec](beast::error_code rec, std::size_t) {
                                     result = rec ? rec : wec;
                                 });
                             });
                         });
    ioc.run();
    if (parser.is_done() || (parser.is_header_done() && !result)) {
        auto &res = parser.get();
        a.status = res.result_int();
        a.body = res.body();
        if (auto it = res.find("X-Kt-Result"); it != res.end())
            a.result = std::string(it->value());
        if (auto it = res.find(bhttp::field::content_encoding); it != res.end())
            a.contentEncoding = std::string(it->value());
        if (auto it = res.find(bhttp::field::vary); it != res.end())
            a.vary = std::string(it->value());
        if (auto it = res.find(bhttp::field::retry_after); it != res.end())
            a.retryAfter = std::string(it->value());
    }
    if (result)
        a.error = result.message();
    return a;
}

inline std::string rawLogin(int port, const std::string &user, const std::string &password, int *status = nullptr,
                            const std::string &from = {})
{
    const RawAnswer a = rawRequest(port, bhttp::verb::post, "/login", "user=" + user + "&password=" + password, {},
                                   "application/x-www-form-urlencoded", std::chrono::seconds(20), from);
    if (status)
        *status = a.status;
    return a.status == 200 ? a.body : std::string();
}

// Whether this host can send from `address` (a loopback address other than
// 127.0.0.1 needs the whole 127.0.0.0/8 routed to lo), so that a test that
// plays several clients can skip where it cannot.
inline bool canSendFrom(const std::string &address)
{
    net::io_context ioc;
    tcp::socket s(ioc);
    beast::error_code ec;
    s.open(tcp::v4(), ec);
    if (!ec)
        s.bind(tcp::endpoint(net::ip::make_address(address), 0), ec);
    return !ec;
}

// The resident memory of a process in KiB (VmRSS), -1 when unknown.
inline long residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A ktbe-server "serve" process on 127.0.0.1 and a port it chose itself
// (written to a port file, so no other process can take it in between).
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }

    // The soft limit of open files the process starts with (0: inherited).
    void setSoftFileLimit(rlim_t limit) { m_softFiles = limit; }

    bool start(const QString &databaseUrl, const QStringList &extra = {})
    {
        m_port = 0;
        m_url = databaseUrl;
        m_extra = extra;
        return startAgain();
    }

    // Starts on the same database and options (after stop() or kill()).
    bool startAgain()
    {
        QFile::remove(portFile());
        m_proc = std::make_unique<QProcess>();
        m_proc->setStandardErrorFile(m_dir.path() + QStringLiteral("/server.log"), QIODevice::Append);
        m_proc->setStandardOutputFile(QProcess::nullDevice());
        // A restart keeps its port, so that connected clients find it again.
        const QString listen = QStringLiteral("127.0.0.1:%1").arg(m_port);
        QStringList args{QStringLiteral("serve"),    QStringLiteral("--db"), m_url,      QStringLiteral("--listen"),
                         listen,                     QStringLiteral("--port-file"),      portFile()};
        args << m_extra;
        if (m_softFiles > 0) {
            const rlim_t soft = m_softFiles;
            m_proc->setChildProcessModifier([soft] {
                rlimit l{};
                if (getrlimit(RLIMIT_NOFILE, &l) == 0) {
                    l.rlim_cur = std::min(soft, l.rlim_max);
                    setrlimit(RLIMIT_NOFILE, &l);
                }
            });
        }
        m_proc->start(serverBinary(), args);
        if (!m_proc->waitForStarted(10000))
            return false;
        // Bounded polling: the port file, then /health.
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (m_proc->state() != QProcess::Running)
                return false;
            QFile f(portFile());
            if (f.open(QIODevice::ReadOnly)) {
                m_port = f.readAll().trimmed().toInt();
                // A TLS server is ready once it has written the port (its
                // /health does not speak plain HTTP).
                if (m_port > 0 && m_extra.contains(QStringLiteral("--tls-cert")))
                    return true;
                if (m_port > 0 && rawRequest(m_port, bhttp::verb::get, "/health", {}, {}, "", std::chrono::seconds(2)).status == 200)
                    return true;
            }
            QThread::msleep(10);
        }
        return false;
    }

    // SIGTERM and wait; answers the exit code (-1 when it had to be killed).
    int stop()
    {
        if (!m_proc || m_proc->state() == QProcess::NotRunning)
            return m_proc ? m_proc->exitCode() : 0;
        m_proc->terminate();
        if (!m_proc->waitForFinished(20000)) {
            m_proc->kill();
            m_proc->waitForFinished(5000);
            return -1;
        }
        return m_proc->exitStatus() == QProcess::NormalExit ? m_proc->exitCode() : -1;
    }

    void killHard()
    {
        if (m_proc && m_proc->state() != QProcess::NotRunning) {
            ::kill(pid_t(m_proc->processId()), SIGKILL);
            m_proc->waitForFinished(10000);
        }
    }

    bool running() const { return m_proc && m_proc->state() == QProcess::Running; }
    int port() const { return m_port; }
    qint64 pid() const { return m_proc ? m_proc->processId() : 0; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString log() const
    {
        QFile f(m_dir.path() + QStringLiteral("/server.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::unique_ptr<kt::be::HttpTransport> connect(const QString &user, const QString &password,
                                                   QString *error = nullptr)
    {
        QString e;
        auto t = kt::be::HttpTransport::connect(address(), user, password, kt::be::HttpTransport::Options{}, &e);
        if (error)
            *error = e;
        return t;
    }

private:
    QString portFile() const { return m_dir.path() + QStringLiteral("/port"); }
    QTemporaryDir m_dir;
    QString m_url;
    QStringList m_extra;
    std::unique_ptr<QProcess> m_proc;
    int m_port = 0;
    rlim_t m_softFiles = 0;
};

// Raises this process's soft limit of open files to the hard one, for
// tests that hold many connections; answers the new soft limit.
inline rlim_t raiseOwnFileLimit()
{
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0)
        return 0;
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    getrlimit(RLIMIT_NOFILE, &l);
    return l.rlim_cur;
}

// A self-signed certificate for localhost (RSA key without a passphrase,
// two days valid) written by the openssl command; false when openssl is
// missing or fails, which the TLS tests take as a reason to skip.
inline bool makeSelfSignedCertificate(const QString &keyPath, const QString &certPath)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost")});
    return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}

// Demo logins and their passwords.
inline QString demoPassword(const QString &login)
{
    return QStringLiteral("demo-") + login;
}

}  // namespace kt::httptest
