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

class KTBELIB_EXPORT Transport {
public:
    virtual ~Transport();
    // method: the business method's name; paramXmlUtf8: the parameter
    // document as UTF-8 (may be empty).
    virtual CallResult call(const QString &method, const QByteArray &paramXmlUtf8) = 0;
    // The login the transport is connected as.
    virtual QString user() const = 0;
    // The data can be read but not changed (a database file this process
    // may not write).
    virtual bool readOnly() const { return false; }
};

// "embedded:PATH": opens (creates, migrates and seeds on first use) the
// SQLite file PATH in this process. Defined in EmbeddedTransport.cpp.
KTBELIB_EXPORT std::unique_ptr<Transport> makeEmbeddedTransport(const QString &path, const QString &user,
                                                                const QString &password, QString *error);

// "http://host:port" or "https://host:port": logs in to ktbe-server.
// Defined in HttpTransport.cpp.
KTBELIB_EXPORT std::unique_ptr<Transport> makeHttpTransport(const QString &address, const QString &user,
                                                            const QString &password, QString *error);

}  // namespace kt::be
