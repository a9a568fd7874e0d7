#pragma once
// WorkerPool: a fixed set of threads, each owning one Engine (one database
// connection, opened in that thread and used only there), fed by a bounded
// queue. A full queue refuses new work at once instead of letting waiting
// requests pile up; the HTTP front answers 503 then.
//
// A worker whose connection could not be opened tries again on its next job
// and hands the job a null Engine with the reason when that fails too.
// stop() lets the queued jobs run, then joins the threads.
//
// Not supported: priorities, cancelling queued jobs, resizing.

#include "server/engine/Engine.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kt::http {

class WorkerPool {
public:
    // engine: null when the database cannot be opened; openError says why.
    using Job = std::function<void(kt::engine::Engine *engine, const QString &openError)>;

    WorkerPool(QString databaseUrl, int threads, size_t queueCapacity);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void start();
    // false when the queue is full or the pool is stopping.
    bool trySubmit(Job job);
    void stop();
    size_t pending();

private:
    void run();

    QString m_url;
    int m_threads;
    size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace kt::http
