#pragma once
// The business protocol that the engine, the HTTP front and the client
// share, QtCore only: the result of a call, the result codes, the rights
// bits, the HTTP names and the result code's HTTP status. A client includes
// this and nothing of the engine.
//
// Wire form of a business call: POST <kBusinessPrefix><method> with the
// parameter document as the body; the answer carries the result code in
// <kResultHeader> and the result rowset (code >= 0) or the error text
// (code < 0) as its body, under httpStatusFor(code).

#include <QByteArray>
#include <QString>

#include <string>
#include <string.h>

namespace kt::engine {

// Result codes below 0. Success is 0 or more (reads: the number of rows;
// writes: the number of records written).
namespace err {
constexpr int Failed = -1;          // database failure, text says what
constexpr int NotLoggedIn = -2;     // unknown or missing caller
constexpr int NoRight = -3;         // the caller lacks the right
constexpr int BadParameter = -4;    // missing, empty, too long or non-numeric parameter
constexpr int NotFound = -5;        // unknown account set / institution, record gone
constexpr int Duplicate = -6;       // the key exists already (add)
constexpr int UnknownMethod = -7;   // no method of that name
constexpr int Malformed = -8;       // the parameter document is not well-formed XML,
                                    // holds a DOCTYPE or is not UTF-8
constexpr int Unavailable = -9;     // the database cannot be reached
constexpr int Changed = -10;        // the record is no longer what the caller saw (OldCode):
                                    // changed or deleted by someone else since
}  // namespace err

struct CallResult {
    int code = 0;
    QByteArray xml;  // the result rowset (UTF-8) when code >= 0
    QString error;   // the text for the user when code < 0
    // A client-side failure after the request went out with no answer: a
    // write may have been applied. Sending it again with the same
    // Idempotency-Key is safe; the engine itself never sets it.
    bool outcomeUnknown = false;
    bool ok() const { return code >= 0; }
};

// Rights bits, per account set and per module form.
namespace rights {
constexpr int View = 0;    // a rights row with no bit: visible, read-only
constexpr int Edit = 1;    // edit, and add to the account set
constexpr int Delete = 2;
constexpr int All = Edit | Delete;
}  // namespace rights

}  // namespace kt::engine

namespace kt::protocol {

inline constexpr char kHealthPath[] = "/health";
inline constexpr char kReadyPath[] = "/ready";
inline constexpr char kMetricsPath[] = "/metrics";
inline constexpr char kLoginPath[] = "/login";
inline constexpr char kLogoutPath[] = "/logout";
inline constexpr char kBusinessPrefix[] = "/bm/";
inline constexpr char kResultHeader[] = "X-Kt-Result";
inline constexpr char kSessionIdleHeader[] = "X-Kt-Session-Idle";
// The PostgreSQL channel on which ended sessions are announced:
// "t:<token hash>" or "u:<user id>".
inline constexpr char kSessionChannel[] = "kt_session_end";
// A write's key for retries (Engine::callAs): the same key, the same answer.
inline constexpr char kIdempotencyKeyHeader[] = "Idempotency-Key";

// The HTTP status a business call's answer goes out under: a method that
// does not exist and a document that cannot be read are the request's
// fault; a database that cannot be reached is the server's (503, so that
// balancers, monitoring and retry rules see it as a failure); every other
// code (a refusal the user reads) is a good answer.
constexpr int httpStatusFor(int code)
{
    if (code == kt::engine::err::UnknownMethod)
        return 404;
    if (code == kt::engine::err::Malformed)
        return 400;
    if (code == kt::engine::err::Unavailable)
        return 503;
    return 200;
}

// Overwrites what held a password or a token (so it does not linger in
// freed memory) and empties it.
inline void cleanse(std::string &s)
{
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
    s.clear();
}

}  // namespace kt::protocol
