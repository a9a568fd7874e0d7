#pragma once
// Many HTTP requests at once from one thread, for the tests and benchmarks
// that load ktbe-server: `count` connections to 127.0.0.1:port, each sending
// `head` and then `body` and reading one answer. Connections close with a
// reset, so thousands of them do not use up the loopback's ports in
// TIME_WAIT. Header-only, on Boost.Beast.

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <array>
#include <chrono>
#include <list>
#include <string>
#include <vector>

namespace kt::test {

// The status each connection got, in order (0: none within `timeout`).
inline std::vector<int> httpFlood(int port, int count, const std::string &head, const std::string &body,
                                  std::chrono::seconds timeout)
{
    namespace beast = boost::beast;
    namespace bhttp = boost::beast::http;
    namespace net = boost::asio;
    using tcp = net::ip::tcp;
    net::io_context ioc;
    struct Conn {
        explicit Conn(net::io_context &ioc) : stream(ioc) {}
        beast::tcp_stream stream;
        beast::flat_buffer buf;
        bhttp::response_parser<bhttp::string_body> parser;
        int status = 0;
    };
    std::list<Conn> conns;
    const tcp::endpoint to(net::ip::make_address("127.0.0.1"), std::uint16_t(port));
    for (int i = 0; i < count; ++i) {
        Conn &c = conns.emplace_back(ioc);
        c.stream.expires_after(timeout);
        c.stream.async_connect(to, [&c, &head, &body](beast::error_code ec) {
            if (ec)
                return;
            beast::error_code lec;
            c.stream.socket().set_option(net::socket_base::linger(true, 0), lec);
            const std::array<net::const_buffer, 2> bufs{net::buffer(head), net::buffer(body)};
            net::async_write(c.stream.socket(), bufs, [&c](beast::error_code, std::size_t) {
                // Read even after a failed write: the answer may be there.
                bhttp::async_read(c.stream, c.buf, c.parser, [&c](beast::error_code, std::size_t) {
                    if (c.parser.is_header_done())
                        c.status = c.parser.get().result_int();
                });
            });
        });
    }
    ioc.run();
    std::vector<int> out;
    out.reserve(conns.size());
    for (const Conn &c : conns)
        out.push_back(c.status);
    return out;
}

}  // namespace kt::test
