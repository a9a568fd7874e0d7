/*
 * Runs blocking server work on one background thread while the calling thread waits, first plainly
 * and then in a local event loop behind a dialog. Tasks pass through a mutex-guarded queue, and
 * the end of each awaited one is reported through a small shared record. The transport sends its
 * calls down this path. Cancelling ends only the wait, so a task has to own whatever it touches.
 */
#include "ServerWait.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {
// How long an answer may take before the waiting window appears.
constexpr int kShowAfterMs = 400;
}  // namespace

// Owned jointly by the worker object and its thread; the mutex guards every other field. busy
// covers a task that has left the queue but not yet ended, which an empty queue alone would not
// show.
struct ServerWorker::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool stop = false;
    bool busy = false;
};

ServerWorker::ServerWorker() : m_state(std::make_shared<State>())
{
    // The thread captures the state and not this, because it is detached and may outlive the
    // object.
    std::thread([s = m_state] {
        std::unique_lock lock(s->mutex);
        for (;;) {
            s->wake.wait(lock, [&] { return s->stop || !s->tasks.empty(); });
            // stop alone does not end the loop: tasks still queued are run first.
            if (s->tasks.empty())
                break;  // stop, and nothing left to run
            auto task = std::move(s->tasks.front());
            s->tasks.pop_front();
            s->busy = true;
            // Unlocked while the task runs, so that post() never has to wait for a slow call.
            lock.unlock();
            task();
            // Destroys the captures before the lock is retaken and while busy is still set. A
            // destructor that posts would otherwise deadlock on the mutex.
            task = nullptr;
            lock.lock();
            s->busy = false;
            s->idle.notify_all();
        }
        s->idle.notify_all();
    }).detach();
}

ServerWorker::~ServerWorker()
{
    // The timed wait below releases this lock while it sleeps, so the thread can go on. Its 3
    // seconds cover the running task and all those queued behind it together.
    std::unique_lock lock(m_state->mutex);
    m_state->stop = true;
    m_state->wake.notify_all();
    // The thread holds its own reference to the state, so giving up on a
    // task that hangs leaves nothing dangling.
    m_state->idle.wait_for(lock, std::chrono::seconds(3), [&] { return !m_state->busy && m_state->tasks.empty(); });
}

void ServerWorker::post(std::function<void()> task)
{
    std::lock_guard lock(m_state->mutex);
    m_state->tasks.push_back(std::move(task));
    m_state->wake.notify_one();
}

// Must not be called from a task on the same worker, since the new task could not start until its
// caller had ended.
bool waitOnServer(ServerWorker &worker, const QString &what, std::function<void()> work)
{
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared, because abandoned work still sets the flag after this function has returned.
    auto done = std::make_shared<Done>();
    worker.post([done, work = std::move(work)] {
        work();
        // The flag is set under the lock only after the work has ended, so a waiter that sees it
        // also sees all that the work wrote.
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
    // Most answers come quickly: wait without touching the event loop.
    {
        std::unique_lock lock(done->mutex);
        if (done->cv.wait_for(lock, std::chrono::milliseconds(kShowAfterMs), [&] { return done->done; }))
            return true;
    }
    // Without a QApplication there can be no widgets, so this wait has no cancel.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        std::unique_lock lock(done->mutex);
        done->cv.wait(lock, [&] { return done->done; });
        return true;
    }

    QDialog dlg(QApplication::activeWindow());
    dlg.setObjectName(QStringLiteral("FrmWaiting"));
    dlg.setWindowTitle(QStringLiteral("等待服务器"));
    dlg.setWindowModality(Qt::ApplicationModal);
    auto *lay = new QVBoxLayout(&dlg);
    auto *label = new QLabel(&dlg);
    label->setObjectName(QStringLiteral("lblWaiting"));
    auto *bar = new QProgressBar(&dlg);
    bar->setRange(0, 0);  // busy, no figures
    auto *cancel = new QPushButton(QStringLiteral("取消"), &dlg);
    cancel->setObjectName(QStringLiteral("btnCancelWait"));
    lay->addWidget(label);
    lay->addWidget(bar);
    lay->addWidget(cancel, 0, Qt::AlignRight);
    QElapsedTimer waited;
    waited.start();
    auto showText = [&] {
        // The clock starts only after the first silent wait, so that time is added back: 600 ms on
        // it gives (600 + 400) / 1000 = 1 second. Below one second the plain text stands.
        const qint64 seconds = (waited.elapsed() + kShowAfterMs) / 1000;
        label->setText(seconds < 1 ? what : QStringLiteral("%1（已等待 %2 秒）").arg(what).arg(seconds));
    };
    showText();

    QEventLoop loop;
    bool cancelled = false;
    QObject::connect(cancel, &QPushButton::clicked, &loop, [&] {
        cancelled = true;
        loop.quit();
    });
    QObject::connect(&dlg, &QDialog::rejected, &loop, [&] {  // Escape, the close button
        cancelled = true;
        loop.quit();
    });
    // Bounded polling of the worker's flag; the seconds shown tick along.
    QTimer poll;
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        std::lock_guard lock(done->mutex);
        if (done->done)
            loop.quit();
        else if (++ticks % 20 == 0)
            showText();
    });
    poll.start(50);
    dlg.show();
    loop.exec();
    dlg.hide();
    // The loop also ends when the application is told to quit.
    std::lock_guard lock(done->mutex);
    // A cancel wins even if the answer arrived in the meantime.
    return !cancelled && done->done;
}

QString waitingWords(const QString &method)
{
    static const struct {
        const char *method;
        const char *words;  // UTF-8
    } kWords[] = {
        {"XSSKM_List", "正在读取销售商科目…"},
        {"XSSKM_Item", "正在读取销售商科目…"},
        {"XSSKM_Add", "正在保存…"},
        {"XSSKM_Edit", "正在保存…"},
        {"XSSKM_Del", "正在删除…"},
        {"XSSKM_History", "正在读取修改历史…"},
        {"XSSKM_Get_TaXssList", "正在读取机构列表…"},
        {"XSSKM_Import_Check", "正在检查要导入的数据…"},
        {"XSSKM_Import", "正在导入…"},
        {"GetZTMC_List_Trade", "正在读取账套名称…"},
        {"GetBookGrantList", "正在读取账套及权限…"},
        {"GetFormGrant", "正在读取权限…"},
        {"GetDictionary", "正在读取字典…"},
        {"GetDatabaseDate", "正在读取业务日期…"},
        {"UserListView", "正在读取或保存列表布局…"},
    };
    // Exact, case-sensitive match. Every text, the fallback included, ends in the single character
    // "…", which callWithKey cuts off for its message; a new entry must end so too.
    for (const auto &w : kWords)
        if (method == QLatin1String(w.method))
            return QString::fromUtf8(w.words);
    return QStringLiteral("正在等待业务服务器…");
}

WaitingTransport::WaitingTransport(std::shared_ptr<ServerWorker> worker, std::unique_ptr<kt::be::Transport> inner)
    : m_worker(std::move(worker)), m_inner(std::move(inner)), m_user(m_inner ? m_inner->user() : QString())
{
}

WaitingTransport::~WaitingTransport()
{
    // The connection was made on the worker; it ends there too.
    m_worker->post([inner = std::move(m_inner)]() mutable { inner.reset(); });
}

kt::be::CallResult WaitingTransport::call(const QString &method, const QByteArray &paramXmlUtf8)
{
    return callWithKey(method, paramXmlUtf8, {});
}

kt::be::CallResult WaitingTransport::callWithKey(const QString &method, const QByteArray &paramXmlUtf8,
                                                 const QByteArray &idempotencyKey)
{
    // On the heap and shared, since the worker may fill it after the caller has given up.
    auto result = std::make_shared<kt::be::CallResult>();
    // The key is made here, not on the worker, so that a call given up on
    // and the same call sent again carry one key.
    const QByteArray key = idempotencyKey.isEmpty() ? kt::be::newIdempotencyKey() : idempotencyKey;
    const bool answered =
        waitOnServer(*m_worker, waitingWords(method), [inner = m_inner, result, method, paramXmlUtf8, key] {
            *result = inner->callWithKey(method, paramXmlUtf8, key);
        });
    // The result must not be read here: the worker may still be writing it.
    if (!answered)
        return {kt::be::err::Timeout, {},
                QStringLiteral("已取消等待服务器的回答（%1）。若这是一次修改，是否已保存未知，请刷新后核对。")
                    .arg(waitingWords(method).chopped(1)),
                true};
    return *result;
}
