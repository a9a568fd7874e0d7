#pragma once
// The client's own address behind a proxy or balancer.
//
// TrustedProxies: the networks (`--trusted-proxy ADDR[/BITS]`, IPv4 or
// IPv6; an IPv4 address mapped into IPv6 counts as IPv4) whose word on a
// client's address is taken. Matching is a scan of the list (a handful of
// entries), no allocation.
//
// forwardedClient(): for a request from a trusted proxy, the last address
// of X-Forwarded-For (all its header lines in order, comma-separated) that
// is not itself a trusted proxy; the walk stops at an entry that is not an
// address (the hop to its right is then the client as far as anybody
// trusted can tell). From any other peer the header means nothing: an
// untrusted client cannot choose its address by a header.
//
// parseProxyHeader(): the PROXY protocol's header (version 1, text, and
// version 2, binary) that a balancer sends before the connection's first
// byte of its own. "UNKNOWN" (v1) and LOCAL (v2, the balancer's own health
// checks) and address families other than TCP over IPv4/IPv6 name no
// client: the peer stands. TLV fields of v2 are skipped.
//
// Not supported: the Forwarded header (RFC 7239), ports in
// X-Forwarded-For entries, PROXY v2 over UDP or UNIX sockets.

#include <boost/asio/ip/address.hpp>

#include <array>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt::http {

// IPv4-mapped IPv6 addresses as IPv4, everything else unchanged.
boost::asio::ip::address canonicalAddress(const boost::asio::ip::address &a);

class TrustedProxies {
public:
    // "ADDR" or "ADDR/BITS"; false with *error set when it is neither.
    bool add(const std::string &spec, std::string *error);
    bool empty() const { return m_nets.empty(); }
    bool trusts(const boost::asio::ip::address &a) const;

private:
    struct Net {
        bool v4 = true;
        std::array<unsigned char, 16> bytes{};
        int bits = 0;
    };
    std::vector<Net> m_nets;
};

// The client behind `peer` by X-Forwarded-For; `peer` itself when it is not
// trusted or the header names nobody.
boost::asio::ip::address forwardedClient(const boost::asio::ip::address &peer,
                                         const std::vector<std::string_view> &headerLines,
                                         const TrustedProxies &trusted);

struct ProxyHeader {
    enum Status { NeedMore, Done, Bad };
    Status status = NeedMore;
    std::size_t length = 0;  // bytes of the header (Done)
    std::optional<boost::asio::ip::address> source;  // none: the peer stands
    std::uint16_t sourcePort = 0;
};

// The longest header either version may have that this server reads
// (v1: 107 bytes; v2: 16 and at most this much of addresses and TLVs).
constexpr std::size_t kProxyHeaderLimit = 16 + 1024;

ProxyHeader parseProxyHeader(const unsigned char *data, std::size_t size);

}  // namespace kt::http
