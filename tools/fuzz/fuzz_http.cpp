// libFuzzer target for the HTTP front's handling of a request: its head
// and body parsed by Boost.Beast with the server's limits, read in two
// pieces as a socket may deliver them, then what the server does with it
// before any engine call: the refusals of the head alone (refuseHead), the
// login form (parseForm, validUtf8), the method name (percentDecode) and
// the parameter document (ParamDoc). Any input is answered or refused,
// never a crash, an assertion, a hang or a sanitizer report.

#include "server/engine/ParamDoc.h"
#include "server/http/FormDecoding.h"
#include "server/http/HttpMessage.h"
#include "server/http/HttpServer.h"
#include "server/http/Routes.h"

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte says where the input is split into two reads.
    const std::string_view in(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t split = std::min<size_t>(in.size(), data[0] * in.size() / 255);
    const kt::http::ServerOptions opts;
    kt::http::Parser p;
    p.eager(false);
    p.header_limit(opts.headerLimit);
    p.body_limit(std::max(opts.bodyLimit, opts.importBodyLimit));
    // What has arrived and the parser has not taken yet, as in a read loop.
    std::string pending;
    size_t given = 0;
    auto arrive = [&](size_t upTo) {
        pending.append(in.substr(given, upTo - given));
        given = upTo;
    };
    auto take = [&](bool headOnly) {
        boost::beast::error_code ec;
        while (!pending.empty() && !(headOnly ? p.is_header_done() : p.is_done())) {
            const std::size_t used = p.put(boost::asio::buffer(pending), ec);
            if (ec == boost::beast::http::error::need_more)
                return true;
            if (ec)
                return false;
            pending.erase(0, used);
            if (used == 0)
                return true;
        }
        return true;
    };
    arrive(split);
    if (!take(true))
        return 0;
    if (!p.is_header_done()) {
        arrive(in.size());
        if (!take(true) || !p.is_header_done())
            return 0;
    }
    if (kt::http::refuseHead(p, p.get().version()))
        return 0;  // no body of this request is parsed
    std::string_view target(p.get().target().data(), p.get().target().size());
    target = target.substr(0, target.find('?'));
    const std::string path(target);
    target = path;
    p.body_limit(kt::http::bodyLimitFor(opts, target));
    if (!take(false))
        return 0;
    if (!p.is_done()) {
        arrive(in.size());
        if (!take(false) || !p.is_done())
            return 0;
    }
    std::string &body = p.get().body();
    if (target == "/login") {
        kt::http::FormFields form;
        if (kt::http::parseForm(body, &form))
            for (const auto &f : form.values)
                (void)kt::http::validUtf8(f.second);
        return 0;
    }
    constexpr std::string_view bm = "/bm/";
    if (target.substr(0, bm.size()) == bm) {
        std::string method;
        if (!kt::http::percentDecode(target.substr(bm.size()), false, &method) || !kt::http::validUtf8(method))
            return 0;
        kt::engine::ParamDoc doc;
        QString error;
        if (!doc.parse(QByteArrayView(body.data(), qsizetype(body.size())), &error) && error.isEmpty())
            std::abort();
    }
    return 0;
}
