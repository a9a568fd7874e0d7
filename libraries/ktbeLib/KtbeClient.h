#pragma once
// The business client's connection: one per process, chosen by the host
// before the module runs. ktbeConnect picks the transport by the address:
//   "embedded:PATH"          the engine in-process on the SQLite file PATH
//                            (created, migrated and seeded with demo data on
//                            first use); an empty user logs in as "admin"
//                            without a password (whoever can open the file
//                            owns its data anyway), a named user must give
//                            their password;
//   "http://host:port",
//   "https://host:port"      ktbe-server; user and password are required.
// Calls are synchronous and serialised by a lock. The embedded engine's
// database connection belongs to the thread that connected, so calls come
// from that thread (the module calls from the UI thread only).
//
// Not supported: several connections at once, reconnecting with a new
// login behind the caller's back.

#include "ktbeLib_export.h"
#include "libraries/ktbeLib/Transport.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Connects (replacing any earlier connection). false with *error set to a
// text for the user when the address, the login or the server fails.
KTBELIB_EXPORT bool ktbeConnect(const QString &address, const QString &user, const QString &password,
                                QString *error);
KTBELIB_EXPORT void ktbeDisconnect();
KTBELIB_EXPORT bool ktbeIsConnected();
KTBELIB_EXPORT QString ktbeCurrentUser();     // empty when not connected
KTBELIB_EXPORT QString ktbeCurrentAddress();  // as given to ktbeConnect
// The connection can read but not change the data (a read-only database file).
KTBELIB_EXPORT bool ktbeCurrentReadOnly();
// The embedded database a host uses when given no address: the user's
// data folder + "/ktxsskm/demo.db" (QStandardPaths::AppDataLocation's
// generic parent).
KTBELIB_EXPORT QString ktbeDefaultEmbeddedPath();

// One business call on the current connection. Not connected: code
// kt::be::err::NotConnected with a text.
KTBELIB_EXPORT kt::be::CallResult ktbeCall(const QString &method, const QByteArray &paramXmlUtf8);
// The same as one sending of a user action named by idempotencyKey
// (kt::be::newIdempotencyKey; empty: a new one). A caller that sends the
// action again after a result with outcomeUnknown passes the same key, and
// a write the server applied already is answered, not applied twice.
KTBELIB_EXPORT kt::be::CallResult ktbeCall(const QString &method, const QByteArray &paramXmlUtf8,
                                           const QByteArray &idempotencyKey);

// The same call with its answer in pieces of about rowsPerPiece rows
// (Transport::openStream). A refusal or failure before any row: a null
// stream and *refusal. Each piece is read under the client's lock; a
// stream whose connection was replaced or closed meanwhile fails at its
// next piece with NotConnected. Failures count as ktbeCall's do for
// ktbeTakeLastFailure, those in mid-stream too.
KTBELIB_EXPORT std::unique_ptr<kt::be::CallStream> ktbeOpenStream(const QString &method,
                                                                   const QByteArray &paramXmlUtf8, int rowsPerPiece,
                                                                   kt::be::CallResult *refusal);

// The last call that failed, for a log: "METHOD: result code N: text";
// taking it clears it, and a call that succeeds clears it too, so it
// belongs to the failure the user is told about next. Empty when none.
KTBELIB_EXPORT QString ktbeTakeLastFailure();

// Installs a transport directly (tests, other hosts); takes ownership.
KTBELIB_EXPORT void ktbeSetTransport(std::unique_ptr<kt::be::Transport> transport, const QString &address);
