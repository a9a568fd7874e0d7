#pragma once
// The messages of the HTTP front: the request parser, the response whose
// body is a QByteArray (sent from where it lies: the engine's result XML
// goes out without a copy into a second string), and the helpers every
// part of the front answers with.

#include "platform/core/Log.h"
#include <QByteArray>
#include <QString>

#include <boost/beast/http.hpp>

#include <optional>
#include <string>

namespace kt::http {

namespace bhttp = boost::beast::http;

// A response body that is a QByteArray, sent from where it lies: the
// engine's result XML goes out without a copy into a second string.
struct ByteArrayBody {
    using value_type = QByteArray;
    static std::uint64_t size(const value_type &v) { return std::uint64_t(v.size()); }
    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;
        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields> &, const value_type &body) : m_body(body)
        {
        }
        void init(boost::beast::error_code &ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code &ec)
        {
            ec = {};
            if (m_sent || m_body.isEmpty())
                return boost::none;
            m_sent = true;
            return {{const_buffers_type(m_body.constData(), size_t(m_body.size())), false}};
        }

    private:
        const value_type &m_body;
        bool m_sent = false;
    };
};

using Parser = bhttp::request_parser<bhttp::string_body>;
using Response = bhttp::response<ByteArrayBody>;

Response makeResponse(unsigned version, bhttp::status status, QByteArray body, std::optional<int> ktResult = {},
                      const char *contentType = "text/plain; charset=utf-8");
inline QByteArray text(const QString &s) { return s.toUtf8(); }
// The answer a request earns from its head alone, before it is routed, or
// nothing. A body sent with Transfer-Encoding (chunked) is answered 411
// "需要Content-Length" and never parsed: Boost.Beast 1.74 fails an
// assertion when a chunked body's last chunk arrives split across reads,
// and the client always sends Content-Length.
std::optional<Response> refuseHead(const Parser &head, unsigned version);
std::string toStd(const QString &s);
// One event to standard error (platform/core/Log.h: the journal's level
// prefix, or "ktbe-server: " first).
void serverLog(kt::log::Level level, const QString &text);
// An event of level info.
void serverLog(const QString &text);

}  // namespace kt::http
