#pragma once
// The HTTP front of ktbe-server (Boost.Beast over Asio, optional TLS).
//
//   GET  /health            200 "ok" (liveness)
//   GET  /metrics           the process's figures (Prometheus text), to the
//                           addresses of --metrics-from only, else 403
//   GET  /ready             200 when a worker's database connection answers
//                           and the schema is current, else 503 (readiness,
//                           checked at most once a second)
//   POST /login             form fields user, password
//                           (application/x-www-form-urlencoded) -> 200 and the
//                           session token as the body; 401 wrong login;
//                           429 with Retry-After while the account is paused
//                           after repeated failures
//   POST /logout            Authorization: Bearer <token> -> 204
//   POST /bm/<method>       Authorization: Bearer <token>, body: the parameter
//                           document (UTF-8) -> 200, header X-Kt-Result: <code>,
//                           body: result XML (code >= 0) or error text (< 0).
//                           401 no valid session, 404 unknown method, 400
//                           malformed document, 413 body too large, 503 the
//                           queue of waiting requests is full or the
//                           database cannot be reached (-9; every 503 has
//                           Retry-After).
//
// Order of checks: the request head is read first, under its own short
// timeout; the target and the session token are checked on the head, and
// only an allowed request has its body read: others are answered (401,
// 404, 405) without it. The bytes of bodies being read are bounded across
// all connections as they arrive (the body budget, 503 when spent; each
// user a share of it; logins a small budget of their own), and so are the
// answers built and waiting to be sent (the answer budget; at most a few
// large answers per user at once). A body or an answer that moves slower
// than the minimum rate is dropped. Sessions live in the
// database (Engine::createSession), confirmed there at most every few
// seconds per session (SessionCache), so several servers on one database
// serve the same users.
//
// Connections: the soft limit of open files is raised to the hard one at
// start; connections are capped below it, in total and per client address;
// at a cap the connection idle longest (waiting for or sending a request
// head) is closed for the new one, so a flood of half-sent requests cannot
// keep anybody out and /health answers throughout.
//
// Threads: a few I/O threads run every connection (one strand each); the
// business calls and session checks run on a pool of workers with one
// database connection each; password checks run on a small pool of their
// own, so a stream of logins (or guesses) never holds up the calls of users
// already logged in. The login queue is shared fairly between client
// addresses (WorkerPool::trySubmitFair), each account is paced after
// failures from any address (not at an address it logged in from before),
// and each account and address pair is paced after failures: in this process (LoginThrottle, which also keeps
// checks of a paused pair from running side by side) and in the database
// (Engine::loginPause), so that every server paces the same guesser. Every connection has head, read and
// write timeouts, a header and a body limit, and TCP_NODELAY set. SIGTERM or
// SIGINT stop the server cleanly: it stops accepting, closes idle
// connections, answers what is in progress (with "Connection: close") and
// returns.
//
// One line per request goes to standard error: time, client, method, path,
// caller, status, result code, bytes, milliseconds. Never a password, a
// token or a body.
//
// The pieces: this file starts, listens and stops; HttpSession carries the
// connections; Routes answers the addresses above through an Exchange;
// ServerContext holds what they share.
//
// Behind a balancer: for a connection from a trusted proxy
// (--trusted-proxy) the client's address is the one X-Forwarded-For names
// (ClientAddress.h), or with --proxy-protocol the one of the connection's
// PROXY header; the login pause, the per-address connection cap, the login
// queue's fairness and the access log use it. From any other peer those
// headers are ignored (X-Forwarded-For) or refused (a PROXY header is not
// HTTP).
//
// Not supported: HTTP/2, request pipelining beyond one at a time per
// connection, "Expect: 100-continue" (clients send the body at once).

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace kt::http {

struct ServerOptions {
    QString databaseUrl;
    std::string listenHost = "127.0.0.1";
    std::uint16_t port = 8780;
    int threads = 0;             // business workers = database connections; 0: the machine's cores
    int loginThreads = 2;        // password checks
    int ioThreads = 2;
    size_t queueCapacity = 256;  // waiting business calls before 503
    size_t loginQueueCapacity = 64;
    std::uint64_t bodyLimit = 1024 * 1024;
    // The bulk import's calls carry a whole sheet (about 100 bytes a row).
    std::uint64_t importBodyLimit = 16ull * 1024 * 1024;
    std::uint64_t bodyBudget = 64ull * 1024 * 1024;  // body bytes buffered across all connections
    std::uint64_t bodyBudgetPerUser = 16ull * 1024 * 1024;  // of which one user's calls may hold (0: no share)
    std::uint64_t loginBodyBudget = 1024 * 1024;     // bodies of /login being read, apart from the above
    std::uint64_t answerBudget = 256ull * 1024 * 1024;  // answers built and waiting to be sent
    int largeAnswersPerUser = 2;   // answers over 1 MiB one user is sent at once
    std::uint64_t minRate = 32 * 1024;  // bytes a second a body or an answer must move (0: no floor)
    std::uint32_t headerLimit = 16 * 1024;
    int maxConnections = 0;            // 0: from the open-file limit (at most 10000)
    int maxConnectionsPerAddress = 0;  // 0: a quarter of maxConnections, at least 64
    int headTimeoutSeconds = 10;   // from the first byte of a request to the end of its head
    int readTimeoutSeconds = 30;   // the idle wait between requests, and a request's body
    int writeTimeoutSeconds = 120; // a whole response
    int sessionIdleSeconds = 8 * 3600;
    int sessionAbsoluteSeconds = 24 * 3600;
    int sessionCacheMs = 2000;     // how long a confirmed session is trusted without the database
    int maxSessionsPerUser = 20;   // a login beyond it ends the user's oldest session
    int loginPauseMaxSeconds = 10;
    int idempotencySeconds = 24 * 3600;  // how long the answer of a write with an Idempotency-Key is kept
    int stopGraceSeconds = 30;
    QString tlsCertFile;
    QString tlsKeyFile;
    QString portFile;  // written with the bound port once listening
    // Peers (ADDR or ADDR/BITS) whose X-Forwarded-For or PROXY header
    // names the client; from others those are ignored.
    std::vector<std::string> trustedProxies;
    // Connections from a trusted proxy begin with a PROXY header (v1 or v2).
    bool proxyProtocol = false;
    // Client addresses (ADDR or ADDR/BITS) that GET /metrics answers; none: loopback.
    std::vector<std::string> metricsFrom;
    bool accessLog = true;
};

// Runs until SIGTERM or SIGINT. Answers 0 after a clean stop, otherwise
// prints the reason to standard error and answers a non-zero exit code.
int runServer(const ServerOptions &options);

}  // namespace kt::http
