#pragma once
// The HTTP front of ktbe-server (Boost.Beast over Asio, optional TLS).
//
//   GET  /health            200 "ok"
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
//                           queue of waiting requests is full.
//
// Threads: a few I/O threads run every connection (one strand each); the
// business calls run on a pool of workers with one database connection
// each; password checks run on a small pool of their own, so a stream of
// logins (or guesses) never holds up the calls of users already logged in.
// Every connection has read and write timeouts, a header and a body limit,
// and TCP_NODELAY set. SIGTERM or SIGINT stop the server cleanly: it stops
// accepting, closes idle connections, answers what is in progress (with
// "Connection: close") and returns.
//
// One line per request goes to standard error: time, client, method, path,
// caller, status, result code, bytes, milliseconds. Never a password, a
// token or a body.
//
// Not supported: HTTP/2, request pipelining beyond one at a time per
// connection, "Expect: 100-continue" (clients send the body at once),
// sessions shared between server instances.

#include <QString>

#include <cstdint>
#include <string>

namespace kt::http {

struct ServerOptions {
    QString databaseUrl;
    std::string listenHost = "127.0.0.1";
    std::uint16_t port = 8780;
    int threads = 4;             // business workers = database connections
    int loginThreads = 2;        // password checks
    int ioThreads = 2;
    size_t queueCapacity = 256;  // waiting business calls before 503
    size_t loginQueueCapacity = 64;
    std::uint64_t bodyLimit = 1024 * 1024;
    std::uint32_t headerLimit = 16 * 1024;
    int readTimeoutSeconds = 30;   // a whole request, and the idle wait between requests
    int writeTimeoutSeconds = 120; // a whole response
    int sessionIdleSeconds = 8 * 3600;
    int loginPauseMaxSeconds = 10;
    int stopGraceSeconds = 30;
    QString tlsCertFile;
    QString tlsKeyFile;
    QString portFile;  // written with the bound port once listening
    bool accessLog = true;
};

// Runs until SIGTERM or SIGINT. Answers 0 after a clean stop, otherwise
// prints the reason to standard error and answers a non-zero exit code.
int runServer(const ServerOptions &options);

}  // namespace kt::http
