#pragma once
// Exchange: one connection's request in progress, as the routes see it. The
// connection (HttpSession) reads the head, hands the exchange to route(),
// and does what the routes ask: read the body, send an answer, run a
// continuation on the connection's strand. The routes never touch the
// stream, the timeouts or the draining; the connection never looks at a
// path beyond the body limit that goes with it.
//
// Everything here runs on the connection's strand, apart from self() and
// post(), which the workers call to come back to it.

#include "server/http/HttpMessage.h"
#include "server/http/ServerContext.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kt::http {

class Exchange : public SessionBase {
public:
    Exchange(Server &srv, std::string remoteIp, std::string remote, bool peerTrusted)
        : m_srv(srv), m_remoteIp(std::move(remoteIp)), m_remote(std::move(remote)), m_connIp(m_remoteIp),
          m_connRemote(m_remote), m_peerTrusted(peerTrusted)
    {
    }

    // Keeps the connection alive in a continuation.
    virtual std::shared_ptr<Exchange> self() = 0;
    // Runs `f` on the connection's strand.
    template <class F>
    void post(F &&f)
    {
        boost::asio::post(executor(), std::forward<F>(f));
    }
    // Sends the answer; the connection then reads the next request or
    // closes (forceClose, "Connection: close", a stop, 429 and 503).
    virtual void send(Response &&res, bool forceClose = false) = 0;
    // Reads the body, charging `budget` (under `key`'s share) as its bytes
    // arrive and at no less than the minimum rate, then runs `next` on the
    // strand; answers itself when the budget is spent or the body too
    // large, and drops a body that is too slow.
    virtual void readBody(ByteBudget &budget, std::string key, std::function<void()> next) = 0;
    // What the answer about to be sent holds; given back once it is written.
    void holdAnswer(std::shared_ptr<AnswerHold> hold) { m_answerHold = std::move(hold); }

    // Answers without reading the body: a connection whose body is still
    // coming cannot take another request, so it closes after the answer.
    void refuse(Response &&res);
    // 413 with this request's body limit, then close.
    void tooLarge();
    // 503 with Retry-After.
    Response busy(const QString &why = QStringLiteral("业务服务器忙，请稍后再试"));

    Server &server() { return m_srv; }
    bhttp::request<bhttp::string_body> &request() { return m_parser->get(); }
    Parser &parser() { return *m_parser; }
    bool bodyPending() const { return m_parser && !m_parser->is_done(); }
    // Sets this request's body limit on the parser (a chunked body meets
    // it while it is read); false when the declared length exceeds it.
    bool holdToBodyLimit(std::uint64_t limit);
    // The body budget this request's body holds; the caller gives it back
    // when it has done with the body.
    std::shared_ptr<BodyHold> takeBodyHold() { return std::move(m_hold); }
    void releaseBody() { m_hold.reset(); }

    unsigned version() const { return m_version; }
    // The client's address: the peer's, or the one a trusted proxy names
    // for this request.
    const std::string &remoteIp() const { return m_remoteIp; }
    bool keepAlive() const { return m_keepAlive; }
    // For the access log.
    void setUser(std::string login) { m_user = std::move(login); }
    void setResult(int code) { m_result = code; }

protected:
    virtual boost::asio::any_io_executor executor() = 0;
    virtual void sendAndDrain(Response &&res) = 0;

    Server &m_srv;
    std::string m_remoteIp;    // this request's client
    std::string m_remote;      // the same with the port, for the log
    std::string m_connIp;      // the connection's: the peer, or its PROXY header's source
    std::string m_connRemote;
    bool m_peerTrusted = false;
    bool m_proxyHeaderRead = false;  // the connection's client came in a PROXY header
    std::optional<Parser> m_parser;
    std::shared_ptr<BodyHold> m_hold;
    std::shared_ptr<AnswerHold> m_answerHold;
    std::uint64_t m_bodyLimit = 0;  // this request's, for the refusal's text
    bool m_keepAlive = false;
    unsigned m_version = 11;
    std::string m_user;
    std::optional<int> m_result;
};

}  // namespace kt::http
