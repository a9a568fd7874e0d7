/*
 * Works out which address a connection or request really comes from. Addresses are brought to one
 * canonical form before they are compared, so TrustedProxies can match a peer by family and prefix
 * bits. forwardedClient() walks the forwarding header from the nearest hop outwards for as long as
 * the hops are trusted. parseProxyHeader() tells the two header versions apart by their first
 * bytes and passes them to parseV1() or parseV2(); it keeps no state, so a caller that gets
 * NeedMore calls again with the same bytes and more behind them.
 */
#include "server/http/ClientAddress.h"

#include <algorithm>
#include <cstring>

namespace kt::http {

namespace ip = boost::asio::ip;

// A dual-stack socket reports IPv4 peers in mapped form; without this step they would never match
// an IPv4 network. The mapped test has to come first, since the conversion throws for any other
// IPv6 address.
ip::address canonicalAddress(const ip::address &a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, a.to_v6());
    return a;
}

namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Takes an IPv6 address with or without brackets. The length limit keeps overlong header entries
// from being copied into a string, and the error_code overload turns bad text into nullopt instead
// of an exception.
std::optional<ip::address> addressOf(std::string_view s)
{
    s = trimmed(s);
    if (s.size() > 2 && s.front() == '[' && s.back() == ']')
        s = s.substr(1, s.size() - 2);
    if (s.empty() || s.size() > 64)
        return std::nullopt;
    boost::system::error_code ec;
    const ip::address a = ip::make_address(std::string(s), ec);
    if (ec)
        return std::nullopt;
    return canonicalAddress(a);
}

}  // namespace

bool TrustedProxies::add(const std::string &spec, std::string *error)
{
    std::string_view s(spec);
    // -1 stands for no prefix given, which later becomes the full 32 or 128; -2 stands for a
    // malformed one.
    int bits = -1;
    const auto slash = s.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view b = s.substr(slash + 1);
        bits = 0;
        if (b.empty() || b.size() > 3)
            bits = -2;
        // "24" goes 0, 2, 24. Once bits is -2 the test bits >= 0 keeps it there, so "2x4", an
        // empty prefix and one of four digits all end as malformed.
        for (char c : b)
            bits = (c >= '0' && c <= '9' && bits >= 0) ? bits * 10 + (c - '0') : -2;
        s = s.substr(0, slash);
    }
    const auto a = addressOf(s);
    Net n;
    if (a) {
        n.v4 = a->is_v4();
        const int max = n.v4 ? 32 : 128;
        n.bits = bits == -1 ? max : bits;
        // The limit follows the canonical family: a mapped IPv6 address has become IPv4 by now and
        // takes at most 32 bits. Here -1 marks the network as unusable for the check below.
        if (bits < -1 || n.bits > max)
            n.bits = -1;
        if (n.v4) {
            const auto b = a->to_v4().to_bytes();
            std::memcpy(n.bytes.data(), b.data(), 4);
        } else {
            const auto b = a->to_v6().to_bytes();
            std::memcpy(n.bytes.data(), b.data(), 16);
        }
    }
    if (!a || n.bits < 0) {
        if (error)
            *error = "not an address or network: " + spec;
        return false;
    }
    m_nets.push_back(n);
    return true;
}

bool TrustedProxies::trusts(const ip::address &given) const
{
    const ip::address a = canonicalAddress(given);
    std::array<unsigned char, 16> bytes{};
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        std::memcpy(bytes.data(), b.data(), 4);
    } else {
        const auto b = a.to_v6().to_bytes();
        std::memcpy(bytes.data(), b.data(), 16);
    }
    for (const Net &n : m_nets) {
        if (n.v4 != a.is_v4())
            continue;
        // Only the prefix is compared, so host bits left in a configured network do no harm. For
        // /20, whole is 2 and rest is 4: two bytes must be equal, then the third under the mask
        // 0xF0. With /0 no byte is compared and every address of that family matches.
        const int whole = n.bits / 8, rest = n.bits % 8;
        if (std::memcmp(bytes.data(), n.bytes.data(), size_t(whole)) != 0)
            continue;
        if (rest) {
            const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
            if ((bytes[size_t(whole)] & mask) != (n.bytes[size_t(whole)] & mask))
                continue;
        }
        return true;
    }
    return false;
}

// With a trusted peer P and the header "X, C, Q", where Q is trusted and C is not, client goes
// from P to Q to C and the walk ends; X, which C could have written itself, is never read. If
// every entry is trusted, the leftmost one is the answer. Empty entries are skipped.
ip::address forwardedClient(const ip::address &peer, const std::vector<std::string_view> &headerLines,
                            const TrustedProxies &trusted)
{
    ip::address client = canonicalAddress(peer);
    if (!trusted.trusts(client))
        return client;
    // From the right: each hop appended the address it saw.
    for (auto line = headerLines.rbegin(); line != headerLines.rend(); ++line) {
        std::string_view rest = *line;
        while (true) {
            const auto comma = rest.rfind(',');
            const std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
            if (!trimmed(entry).empty()) {
                const auto a = addressOf(entry);
                if (!a)
                    return client;
                client = *a;
                if (!trusted.trusts(client))
                    return client;
            }
            if (comma == std::string_view::npos)
                break;
            rest = rest.substr(0, comma);
        }
    }
    return client;
}

namespace {

constexpr unsigned char kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

ProxyHeader parseV1(const unsigned char *data, std::size_t size)
{
    ProxyHeader h;
    constexpr std::size_t kV1Max = 107;
    const void *crlf = nullptr;
    for (std::size_t i = 0; i + 1 < size && i + 1 < kV1Max; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n') {
            crlf = data + i;
            break;
        }
    }
    // Fewer than 107 bytes without a line end may still grow into a full header; from 107 on no
    // valid one can follow, so the caller does not wait forever.
    if (!crlf) {
        h.status = size >= kV1Max ? ProxyHeader::Bad : ProxyHeader::NeedMore;
        return h;
    }
    const std::size_t lineLength = std::size_t(static_cast<const unsigned char *>(crlf) - data);
    const std::string_view line(reinterpret_cast<const char *>(data), lineLength);
    std::vector<std::string_view> words;
    std::size_t from = 0;
    // Each single space separates, so a doubled space yields an empty word and the count of six
    // below fails.
    while (from <= line.size()) {
        const auto sp = line.find(' ', from);
        words.push_back(line.substr(from, sp == std::string_view::npos ? std::string_view::npos : sp - from));
        if (sp == std::string_view::npos)
            break;
        from = sp + 1;
    }
    h.length = lineLength + 2;
    // Whatever follows UNKNOWN on the line is ignored; source stays empty while length still
    // covers the whole line.
    if (words.size() >= 2 && words[0] == "PROXY" && words[1] == "UNKNOWN") {
        h.status = ProxyHeader::Done;
        return h;
    }
    if (words.size() != 6 || words[0] != "PROXY" || (words[1] != "TCP4" && words[1] != "TCP6")) {
        h.status = ProxyHeader::Bad;
        return h;
    }
    const auto src = addressOf(words[2]);
    const auto dst = addressOf(words[3]);
    int port = 0;
    bool portOk = !words[4].empty() && words[4].size() <= 5;
    for (char c : words[4]) {
        portOk = portOk && c >= '0' && c <= '9';
        port = port * 10 + (c - '0');
    }
    if (!src || !dst || !portOk || port > 65535 || (words[1] == "TCP4") != src->is_v4()) {
        h.status = ProxyHeader::Bad;
        return h;
    }
    h.status = ProxyHeader::Done;
    h.source = *src;
    h.sourcePort = std::uint16_t(port);
    return h;
}

ProxyHeader parseV2(const unsigned char *data, std::size_t size)
{
    ProxyHeader h;
    if (size < 16)
        return h;
    const unsigned versionCommand = data[12];
    const unsigned family = data[13];
    // The length is big-endian and counts only what follows the 16 fixed bytes. It is checked
    // against the limit before the wait for the rest, so an oversized header is refused as soon as
    // its first 16 bytes are in.
    const std::size_t length = (std::size_t(data[14]) << 8) | data[15];
    if ((versionCommand >> 4) != 2 || (versionCommand & 0xF) > 1 || 16 + length > kProxyHeaderLimit) {
        h.status = ProxyHeader::Bad;
        return h;
    }
    if (size < 16 + length)
        return h;
    h.status = ProxyHeader::Done;
    h.length = 16 + length;
    if ((versionCommand & 0xF) == 0)  // LOCAL: the balancer speaking for itself
        return h;
    // The block holds source address, destination address, source port, destination port: 4+4+2+2
    // = 12 bytes for IPv4 with the source port at 8, 16+16+2+2 = 36 for IPv6 with it at 32. Port
    // bytes 0xDC 0x04 give 220 * 256 + 4 = 56324.
    const unsigned char *a = data + 16;
    if (family == 0x11 && length >= 12) {  // TCP over IPv4
        ip::address_v4::bytes_type b;
        std::memcpy(b.data(), a, 4);
        h.source = ip::address_v4(b);
        h.sourcePort = std::uint16_t((a[8] << 8) | a[9]);
    } else if (family == 0x21 && length >= 36) {  // TCP over IPv6
        ip::address_v6::bytes_type b;
        std::memcpy(b.data(), a, 16);
        h.source = canonicalAddress(ip::address_v6(b));
        // A known family with too short a block is an error; an unknown family stays Done without
        // a source.
        h.sourcePort = std::uint16_t((a[32] << 8) | a[33]);
    } else if (family == 0x11 || family == 0x21) {
        h.status = ProxyHeader::Bad;
    }
    return h;
}

}  // namespace

ProxyHeader parseProxyHeader(const unsigned char *data, std::size_t size)
{
    ProxyHeader h;
    // Compares only the bytes that have arrived. The two versions differ in their first byte, so a
    // partial match fits just one of them and means NeedMore.
    const std::size_t sig = std::min<std::size_t>(size, sizeof kV2Signature);
    if (std::memcmp(data, kV2Signature, sig) == 0)
        return sig < sizeof kV2Signature ? h : parseV2(data, size);
    static constexpr char kV1[] = "PROXY ";
    const std::size_t v1 = std::min<std::size_t>(size, sizeof kV1 - 1);
    if (std::memcmp(data, kV1, v1) == 0)
        return v1 < sizeof kV1 - 1 ? h : parseV1(data, size);
    h.status = ProxyHeader::Bad;
    return h;
}

}  // namespace kt::http
