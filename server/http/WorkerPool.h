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
// Jobs submitted with a key (the client's address, for password checks)
// share the queue fairly: the workers take the keys in turn, and when the
// queue is full a new job of a key with fewer waiting jobs pushes out the
// newest job of the key with the most (which is told through its
// `dropped` callback). So one address can fill an idle queue, but it
// cannot keep another address out of it.
//
// Queue structure: keyed jobs sit in one FIFO per key plus a rotation of
// the keys that have jobs; unkeyed jobs in one FIFO. Submitting and taking
// are O(1); a full queue's eviction scans the keys waiting (at most the
// capacity).
//
// Idle workers wait on a stack, each on its own condition: a job wakes the
// worker that went idle last, whose thread, caches and database
// connection are warm, so a light load stays on a few workers and a heavy
// one spreads over all of them.
//
// Not supported: priorities, cancelling queued jobs, resizing.

#include "server/engine/Engine.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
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
    // The fair form: false when the queue is full of jobs of keys with at
    // least as many waiting as `key`. `dropped` runs (on the submitting
    // thread of the job that pushed it out) when the job is pushed out.
    bool trySubmitFair(const std::string &key, Job job, std::function<void()> dropped);
    void stop();
    size_t pending();

private:
    void run();

    struct Waiter {
        std::condition_variable cv;
        bool woken = false;
    };
    // Wakes the worker idle for the shortest time, if any; under m_mutex.
    void wakeOneLocked();

    QString m_url;
    int m_threads;
    size_t m_capacity;
    std::mutex m_mutex;
    std::vector<Waiter *> m_idle;  // idle workers, the last to go idle on top
    std::deque<Job> m_queue;
    struct Keyed {
        Job job;
        std::function<void()> dropped;
    };
    std::unordered_map<std::string, std::deque<Keyed>> m_byKey;
    std::deque<std::string> m_rotation;  // keys with waiting jobs, each once
    size_t m_keyed = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace kt::http
