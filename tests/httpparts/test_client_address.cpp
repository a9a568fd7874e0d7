// The client's address behind a proxy: trusted networks, X-Forwarded-For
// walked from the right, and the PROXY protocol's two header versions.
#include "server/http/ClientAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kt::http;
namespace ip = boost::asio::ip;

namespace {

TrustedProxies trusting(std::initializer_list<const char *> specs)
{
    TrustedProxies t;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns one.
    for (const char *s : specs)
        EXPECT_TRUE(t.add(s, nullptr)) << s;
    return t;
}

}  // namespace

TEST(ClientAddress, TrustedNetworks)
{
    const TrustedProxies t = trusting({"10.1.0.0/16", "192.168.5.7", "fd00::/8", "127.0.0.0/31"});
    struct Case {
        const char *address;
        bool trusted;
    } cases[] = {
        {"10.1.200.3", true},  {"10.2.0.1", false},      {"192.168.5.7", true}, {"192.168.5.8", false},
        {"fd12::1", true},     {"fe80::1", false},       {"127.0.0.1", true},   {"127.0.0.2", false},
        {"::ffff:10.1.0.9", true},  // an IPv4 peer on a dual-stack socket
    };
    for (const Case &c : cases)
        EXPECT_EQ(t.trusts(ip::make_address(c.address)), c.trusted) << c.address;

    // One object takes all the broken specs, so the final empty() shows that a refused spec leaves
    // nothing behind, not even its address part.
    TrustedProxies bad;
    std::string why;
    for (const char *spec : {"", "10.0.0.0/33", "fd00::/129", "10.0.0.0/", "10.0.0.0/8x", "proxy.example", "10.0.0"}) {
        EXPECT_FALSE(bad.add(spec, &why)) << spec;
        EXPECT_FALSE(why.empty());
    }
    EXPECT_TRUE(bad.empty());
}

TEST(ClientAddress, ForwardedForFromTheRight)
{
    const TrustedProxies t = trusting({"127.0.0.1", "10.0.0.0/8"});
    struct Case {
        const char *peer;
        std::vector<std::string_view> lines;
        const char *client;
    } cases[] = {
        // An untrusted peer's header means nothing.
        {"192.0.2.5", {"203.0.113.9"}, "192.0.2.5"},
        // The hop the trusted proxy saw.
        {"127.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
        // What the client wrote before it is not looked at.
        {"127.0.0.1", {"198.51.100.1, 203.0.113.9"}, "203.0.113.9"},
        {"127.0.0.1", {"198.51.100.1", "203.0.113.9"}, "203.0.113.9"},
        // Trusted hops are skipped.
        {"127.0.0.1", {"203.0.113.9, 10.4.4.4"}, "203.0.113.9"},
        {"127.0.0.1", {"203.0.113.9 ,10.4.4.4 , "}, "203.0.113.9"},
        // No header, or nothing but trusted hops: the last trusted one.
        {"127.0.0.1", {}, "127.0.0.1"},
        {"127.0.0.1", {"10.4.4.4, 10.5.5.5"}, "10.4.4.4"},
        // A broken entry ends the walk at the hop to its right.
        {"127.0.0.1", {"203.0.113.9, unknown, 10.4.4.4"}, "10.4.4.4"},
        {"127.0.0.1", {"garbage"}, "127.0.0.1"},
        {"127.0.0.1", {"[2001:db8::7]"}, "2001:db8::7"},
        {"127.0.0.1", {"::ffff:203.0.113.9"}, "203.0.113.9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(forwardedClient(ip::make_address(c.peer), c.lines, t).to_string(), c.client) << c.peer;
}

namespace {

ProxyHeader parse(const std::string &bytes)
{
    return parseProxyHeader(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

std::string v2(unsigned char command, unsigned char family, const std::string &addresses)
{
    // The length is given because the signature holds a NUL as its fifth byte; without it the
    // string would end after four bytes.
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    // The high half of this byte is the version, 2, and the low half the command, so command 1
    // gives 0x21.
    h.push_back(char(0x20 | command));
    h.push_back(char(family));
    // The size of the address block goes in two bytes, high byte first: 216 bytes are written as
    // 0x00 0xD8.
    h.push_back(char(addresses.size() >> 8));
    h.push_back(char(addresses.size() & 0xff));
    return h + addresses;
}

}  // namespace

TEST(ClientAddress, ProxyHeaderVersionOne)
{
    const std::string line = "PROXY TCP4 203.0.113.9 127.0.0.1 40123 8780\r\n";
    const ProxyHeader h = parse(line + "GET / HTTP/1.1\r\n");
    ASSERT_EQ(h.status, ProxyHeader::Done);
    // The length runs through the header's CRLF and leaves out the request behind it, so it marks
    // where the HTTP begins.
    EXPECT_EQ(h.length, line.size());
    ASSERT_TRUE(h.source);
    EXPECT_EQ(h.source->to_string(), "203.0.113.9");
    EXPECT_EQ(h.sourcePort, 40123);

    const ProxyHeader six = parse("PROXY TCP6 2001:db8::7 ::1 5 6\r\n");
    ASSERT_EQ(six.status, ProxyHeader::Done);
    EXPECT_EQ(six.source->to_string(), "2001:db8::7");

    // UNKNOWN is a valid header without a usable address: Done with an empty source, which callers
    // must check before reading it.
    const ProxyHeader unknown = parse("PROXY UNKNOWN whatever\r\n");
    EXPECT_EQ(unknown.status, ProxyHeader::Done);
    EXPECT_FALSE(unknown.source);

    // Every prefix of a good header asks for more.
    for (size_t n = 0; n < line.size(); ++n)
        EXPECT_EQ(parse(line.substr(0, n)).status, ProxyHeader::NeedMore) << n;

    // In order: not a PROXY line at all, a missing port, an IPv6 address under TCP4, a port above
    // 65535, a port that is not a number, and an unsupported protocol.
    for (const char *bad : {"GET / HTTP/1.1\r\n", "PROXY TCP4 203.0.113.9 127.0.0.1 40123\r\n",
                            "PROXY TCP4 2001:db8::7 127.0.0.1 1 2\r\n", "PROXY TCP4 1.2.3.4 5.6.7.8 70000 1\r\n",
                            "PROXY TCP4 1.2.3.4 5.6.7.8 x1 1\r\n", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n"})
        EXPECT_EQ(parse(bad).status, ProxyHeader::Bad) << bad;
    // The text is 126 bytes long. Past the 107 that a version 1 line may take, the answer must
    // turn from NeedMore to Bad, or a peer that never ends its line would be waited for without
    // end.
    EXPECT_EQ(parse("PROXY " + std::string(120, 'x')).status, ProxyHeader::Bad) << "no line end in 107 bytes";
}

TEST(ClientAddress, ProxyHeaderVersionTwo)
{
    // TCP over IPv4: source, destination, source port, destination port,
    // then a TLV that is skipped.
    std::string a4 = std::string("\xCB\x00\x71\x09", 4) + std::string("\x7F\x00\x00\x01", 4) + "\x9C\xBB" + "\x22\x4C";
    // The TLV is a type byte, a two-byte length of 1 and one byte of value. It makes the block 16
    // bytes and the whole header 32.
    a4 += std::string("\x04\x00\x01X", 4);
    const std::string h4 = v2(1, 0x11, a4);
    const ProxyHeader p4 = parse(h4 + "GET");
    ASSERT_EQ(p4.status, ProxyHeader::Done);
    // The skipped TLV still counts in the length; otherwise its bytes would be taken for the start
    // of the request.
    EXPECT_EQ(p4.length, h4.size());
    ASSERT_TRUE(p4.source);
    EXPECT_EQ(p4.source->to_string(), "203.0.113.9");
    EXPECT_EQ(p4.sourcePort, 40123);
    // Prefixes that already hold both addresses and ports but cut the TLV also ask for more: the
    // declared length decides, not the fields needed.
    for (size_t n = 0; n < h4.size(); ++n)
        EXPECT_EQ(parse(h4.substr(0, n)).status, ProxyHeader::NeedMore) << n;

    // Two addresses of 16 bytes and two ports of 2 make 36; the source port sits at offset 32,
    // high byte first, so 0 and 9 read as 9.
    std::string a6(36, '\0');
    a6[0] = char(0x20);
    a6[1] = char(0x01);
    a6[2] = char(0x0d);
    a6[3] = char(0xb8);
    a6[15] = 7;
    a6[32] = 0;
    a6[33] = 9;
    const ProxyHeader p6 = parse(v2(1, 0x21, a6));
    ASSERT_EQ(p6.status, ProxyHeader::Done);
    EXPECT_EQ(p6.source->to_string(), "2001:db8::7");
    EXPECT_EQ(p6.sourcePort, 9);

    // LOCAL (the balancer's own check) and other families name nobody.
    const ProxyHeader local = parse(v2(0, 0x00, {}));
    EXPECT_EQ(local.status, ProxyHeader::Done);
    EXPECT_FALSE(local.source);
    const ProxyHeader unix = parse(v2(1, 0x31, std::string(216, 'u')));
    EXPECT_EQ(unix.status, ProxyHeader::Done);
    EXPECT_FALSE(unix.source);

    // The block is complete by its own declared length of 5, yet IPv4 needs 12 bytes, so more
    // input could not mend it: Bad, not NeedMore.
    EXPECT_EQ(parse(v2(1, 0x11, "short")).status, ProxyHeader::Bad);
    EXPECT_EQ(parse(v2(5, 0x11, a4)).status, ProxyHeader::Bad) << "unknown command";
    std::string wrongVersion = h4;
    // Byte 12 is the first after the signature; 0x31 keeps command 1 but claims version 3.
    wrongVersion[12] = char(0x31);
    EXPECT_EQ(parse(wrongVersion).status, ProxyHeader::Bad);
    EXPECT_EQ(parse(v2(1, 0x11, std::string(2000, 'x'))).status, ProxyHeader::Bad) << "over the limit";
}
