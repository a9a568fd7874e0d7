#pragma once
// HttpTransport: the business client's connection to ktbe-server over HTTP
// or HTTPS (Boost.Beast). It logs in with POST /login, keeps the session
// token, and runs each business call as POST /bm/<method> on one kept-alive
// connection with TCP_NODELAY set. When the session has expired (401) it
// logs in again once and repeats the call; a kept-alive connection that the
// server has closed is replaced once, before any answer has arrived. Every
// call carries an Idempotency-Key (128 random bits, new for each call), and
// a call whose connection broke after the request went out without an
// answer is sent once more with the same key: the server applies a write
// at most once and answers the retry with what it did.
//
// Every failure is a CallResult below 0 with a Chinese text, never an
// exception: kt::be::err::Unreachable (no connection, or the connection broke
// after the request was sent: the outcome of a write is then unknown and the
// text says so), Timeout, BrokenAnswer, LoginFailed. The server's own
// answers (X-Kt-Result and body) pass through unchanged, so both transports
// answer alike.
//
// HTTPS verifies the server's certificate and host name against the
// system's certificate authorities, plus the PEM file in $KTBE_CA_FILE or
// Options::caFile. Timeouts: $KTBE_HTTP_TIMEOUT seconds per call (default
// 60), connection set-up 10 s.
//
// The password stays in this object's memory (wiped on destruction) for
// logging in again after the session expires; it is never logged.
//
// Used by one thread at a time (the client library serialises calls). Not
// supported: proxies, HTTP redirects, client certificates.

#include "ktbeLib_export.h"
#include "libraries/ktbeLib/Transport.h"

#include <QString>

#include <memory>

namespace kt::be {

class KTBELIB_EXPORT HttpTransport : public Transport {
public:
    struct Options {
        int connectTimeoutMs = 10000;
        int callTimeoutMs = 60000;
        QString caFile;  // extra trusted certificate authorities (PEM)
        // Defaults from $KTBE_HTTP_TIMEOUT and $KTBE_CA_FILE.
        static Options fromEnvironment();
    };

    // Parses the address and logs in. Null with *error set (a text for the
    // user) when the address is wrong, the server cannot be reached or the
    // login is refused.
    static std::unique_ptr<HttpTransport> connect(const QString &address, const QString &user,
                                                  const QString &password, const Options &options, QString *error);
    ~HttpTransport() override;

    CallResult call(const QString &method, const QByteArray &paramXmlUtf8) override;
    QString user() const override;
    // Ends the session on the server (POST /logout); later calls log in again.
    void logout();
    // Whether the connection in use has TCP_NODELAY set (false when none is open).
    bool noDelay() const;

private:
    HttpTransport();
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace kt::be
