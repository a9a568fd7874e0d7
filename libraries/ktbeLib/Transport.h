#pragma once
// Transport: how the business client reaches the engine. The embedded
// transport runs the engine in this process on a SQLite file; the HTTP
// transport talks to ktbe-server. Both give the same answers for the same
// calls: CallResult with code >= 0 and the result rowset, or code < 0 and a
// text for the user. A transport never throws; failures of its own (no
// answer, timeout, broken answer) are codes of kt::be::err below.
//
// A transport is used by one thread at a time; the client library
// serialises calls through its own lock.

#include "ktbeLib_export.h"
#include "server/engine/Protocol.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace kt::be {

using kt::engine::CallResult;

// Client-side failures, below the engine's own codes.
namespace err {
constexpr int NotConnected = -100;  // "尚未连接到业务服务器"
constexpr int Unreachable = -101;   // the server cannot be reached
constexpr int Timeout = -102;       // no answer in time
constexpr int BrokenAnswer = -103;  // the answer is not a valid reply
constexpr int LoginFailed = -104;   // refused or expired session
}  // namespace err

// One answer read in pieces (Transport::openStream): the pieces joined are
// the answer's XML, byte for byte what call() answers.
class KTBELIB_EXPORT CallStream {
public:
    virtual ~CallStream();
    // Appends the next piece to *out and answers true; false at the end or
    // on a failure (result() then says which).
    virtual bool next(QByteArray *out) = 0;
    // Once next() answered false: the answer's code (>= 0) at the end, or
    // code < 0 and the text for the user. Code 0 before the end.
    virtual CallResult result() const = 0;
};

class KTBELIB_EXPORT Transport {
public:
    virtual ~Transport();
    // method: the business method's name; paramXmlUtf8: the parameter
    // document as UTF-8 (may be empty).
    virtual CallResult call(const QString &method, const QByteArray &paramXmlUtf8) = 0;
    // The same call as one sending of a user action: idempotencyKey names
    // the action (newIdempotencyKey), and the caller that sends it again
    // after an unknown outcome passes the same key, so that a server that
    // applied it already answers what it did instead of doing it twice. An
    // empty key is a new one. A transport without such a server (the
    // embedded engine answers or fails in this process) ignores it.
    virtual CallResult callWithKey(const QString &method, const QByteArray &paramXmlUtf8,
                                   const QByteArray &idempotencyKey)
    {
        (void)idempotencyKey;
        return call(method, paramXmlUtf8);
    }
    // The same call with its answer in pieces of about rowsPerPiece rows,
    // for a list shown before its last rows are read. A refusal or a
    // failure before any row is answered in *refusal with a null stream.
    // This default makes the whole call and hands its answer out in
    // slices of bytes (a transport that gets the answer whole, as HTTP
    // does, still lets the caller decode it as it goes).
    virtual std::unique_ptr<CallStream> openStream(const QString &method, const QByteArray &paramXmlUtf8,
                                                   int rowsPerPiece, CallResult *refusal);
    // The login the transport is connected as.
    virtual QString user() const = 0;
    // The data can be read but not changed (a database file this process
    // may not write).
    virtual bool readOnly() const { return false; }
};

// A new Idempotency-Key: 128 bits from the system's random generator, as
// 32 lowercase hex digits.
KTBELIB_EXPORT QByteArray newIdempotencyKey();

// "embedded:PATH": opens (creates, migrates and seeds on first use) the
// SQLite file PATH in this process. Defined in EmbeddedTransport.cpp.
KTBELIB_EXPORT std::unique_ptr<Transport> makeEmbeddedTransport(const QString &path, const QString &user,
                                                                const QString &password, QString *error);

// "http://host:port" or "https://host:port": logs in to ktbe-server.
// Defined in HttpTransport.cpp.
KTBELIB_EXPORT std::unique_ptr<Transport> makeHttpTransport(const QString &address, const QString &user,
                                                            const QString &password, QString *error);

}  // namespace kt::be
