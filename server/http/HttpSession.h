#pragma once
// The connection side of the HTTP front (HttpSession.cpp): the accept loop
// (Server::doAccept, the caps through the registry), one session per
// connection over plain TCP or TLS, and the stop (Server::beginStop).
//
// A session reads a request head under the head timeout (the idle
// timeout before its first byte), hands it to route() as an Exchange,
// reads the body when the route asks for it (under the read timeout and
// within the body budget), writes the answer (under the write timeout),
// writes the access-log line, and then reads the next request or closes.
// An answer that refuses a body still coming is followed by a short drain
// (read and thrown away, at most 1 MiB within 2 s) so that the client sees
// the answer instead of a reset; over TLS the connection closes at once.
//
// Access log: one line per request, never a password, a token or a body:
//   <UTC time> <client:port, or the client a trusted proxy's X-Forwarded-For
//   names, without a port> <method> <path, at most 120 bytes, no query>
//   user=<login|-> status=<n> result=<code|-> bytes=<n> ms=<n.nn> [write-failed]
//
// With --proxy-protocol a trusted proxy's connection first has its PROXY
// header read (before TLS), under the head timeout.
//
// Not supported: request pipelining beyond one at a time, TLS close_notify.

#include "server/http/ServerContext.h"
