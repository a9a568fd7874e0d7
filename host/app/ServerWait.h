#pragma once
// Waiting on a slow server without freezing the window: the host's HTTP
// connection runs on a worker thread of its own, and the user interface
// thread waits for each answer. A call that has not come back after a
// moment shows the waiting window "FrmWaiting" (the text "lblWaiting" with
// the seconds waited, the button "btnCancelWait" "取消"); Cancel stops the
// wait at once and answers the caller as if no answer had come
// (kt::be::err::Timeout with a text that says the outcome is unknown). The
// abandoned call still finishes on the worker; later calls queue behind it.
//
// The waiting window is application-modal, so no input reaches the other
// windows while it is up. Timers and painting do run meanwhile; a business
// call made from them while another one waits would wait on the client's
// lock, so nothing the host runs from a timer calls the server, and the
// module's open lists ask for other users' changes from their timer only
// while no modal window (this one included) is up.
//
// Only for the HTTP transport: the embedded engine's database connection
// belongs to the thread that opened it, and a local file answers at once.
//
// Not supported: progress figures, aborting the request on the wire.

#include "libraries/ktbeLib/Transport.h"

#include <functional>
#include <memory>

class ServerWorker;

// Runs `work` on the worker and waits for it with the waiting window;
// `what` says in the user's words what is awaited ("正在登录…",
// "正在读取销售商科目…"). false when the user cancelled (the work still
// runs to its end on the worker).
bool waitOnServer(ServerWorker &worker, const QString &what, std::function<void()> work);

// What a business method does, as the waiting window says it:
// "XSSKM_List" -> "正在读取销售商科目…", "XSSKM_Edit" -> "正在保存…"; a
// method it does not know is "正在等待业务服务器…".
QString waitingWords(const QString &method);

// One thread that runs the tasks given to it in order. Shared by the login
// and the transport below, so the connection is made and used on one
// thread.
class ServerWorker {
public:
    ServerWorker();
    // Stops the thread. A task still running (a call the user gave up on) is
    // waited for at most a few seconds; after that the thread is left to end
    // on its own with the state it owns.
    ~ServerWorker();
    ServerWorker(const ServerWorker &) = delete;
    ServerWorker &operator=(const ServerWorker &) = delete;

    void post(std::function<void()> task);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The HTTP transport moved onto the worker: every call runs there, waited
// for with waitOnServer. The inner transport is destroyed on the worker.
class WaitingTransport : public kt::be::Transport {
public:
    WaitingTransport(std::shared_ptr<ServerWorker> worker, std::unique_ptr<kt::be::Transport> inner);
    ~WaitingTransport() override;
    kt::be::CallResult call(const QString &method, const QByteArray &paramXmlUtf8) override;
    QString user() const override { return m_user; }

private:
    std::shared_ptr<ServerWorker> m_worker;
    std::shared_ptr<kt::be::Transport> m_inner;
    QString m_user;
};
