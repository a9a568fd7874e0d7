#pragma once
// The routes of the HTTP front, apart from the connection that carries
// them (HttpSession): what each address answers, given a request whose head
// has been read (see HttpServer.h for the addresses and their answers).
//
//   /health    answered at once
//   /login     the body (a form) read, the password checked on a login
//              worker under the login throttle, a session opened
//   /logout    the session ended on a business worker
//   /bm/<m>    the session checked (cache, else a business worker) before
//              the body is read, then the call run on a business worker
//
// A route answers through its Exchange only; a continuation that leaves
// the strand for a worker comes back with Exchange::post.

#include <cstdint>
#include <string_view>

namespace kt::http {

class Exchange;
struct ServerOptions;

void route(Exchange &ex);

// The body limit of an address: the bulk import's calls carry a whole
// sheet; every other business call a small document.
std::uint64_t bodyLimitFor(const ServerOptions &opts, std::string_view target);

}  // namespace kt::http
