/*
 * Small helpers for the HTTP front: they refuse a request head by its transfer coding, build
 * answers with the common headers, and pass strings and log lines on.
 */
#include "server/http/HttpMessage.h"

#include "server/engine/Protocol.h"

#include <cstdio>

namespace kt::http {

std::optional<Response> refuseHead(const Parser &head, unsigned version)
{
    // Any Transfer-Encoding is refused with 411, not only chunked, so a body has to declare its
    // length up front. nullopt means the head may go on.
    if (head.chunked() || head.get().find(bhttp::field::transfer_encoding) != head.get().end())
        return makeResponse(version, bhttp::status::length_required, text(QStringLiteral("需要Content-Length")));
    return std::nullopt;
}

Response makeResponse(unsigned version, bhttp::status status, QByteArray body, std::optional<int> ktResult,
                      const char *contentType)
{
    Response res{status, version};
    res.set(bhttp::field::server, "ktbe-server");
    res.set(bhttp::field::content_type, contentType);
    res.set(bhttp::field::cache_control, "no-store");
    // Without a result code the header is left out altogether, so 0 stays distinct from none.
    if (ktResult)
        res.set(kt::protocol::kResultHeader, std::to_string(*ktResult));
    res.body() = std::move(body);
    return res;
}

std::string toStd(const QString &s)
{
    const QByteArray u = s.toUtf8();
    return std::string(u.constData(), size_t(u.size()));
}

void serverLog(kt::log::Level level, const QString &text)
{
    kt::log::write(level, text);
}

void serverLog(const QString &text)
{
    kt::log::info(text);
}

}  // namespace kt::http
