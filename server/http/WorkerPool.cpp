/*
 * Hands submitted jobs to threads that each run them on their own Engine. Unkeyed and keyed jobs
 * count together against the capacity, and m_mutex guards both queues, the rotation, the idle
 * stack and the stop flag. A submitter queues its job and wakes at most one idle worker; run takes
 * one job under the lock and executes it after releasing it. stop sets the flag and wakes the
 * sleepers, and a worker leaves once both queues are empty.
 */
#include "server/http/WorkerPool.h"

namespace kt::http {

WorkerPool::WorkerPool(QString databaseUrl, int threads, size_t queueCapacity)
    : m_url(std::move(databaseUrl)), m_threads(threads > 0 ? threads : 1), m_capacity(queueCapacity > 0 ? queueCapacity : 1)
{
}

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::start()
{
    for (int i = 0; i < m_threads; ++i)
        m_workers.emplace_back([this] { run(); });
}

void WorkerPool::wakeOneLocked()
{
    if (m_idle.empty())
        return;  // every worker is busy and looks at the queue when done
    Waiter *w = m_idle.back();
    m_idle.pop_back();
    w->woken = true;
    w->cv.notify_one();
}

bool WorkerPool::trySubmit(Job job)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_queue.size() + m_keyed >= m_capacity)
        return false;
    m_queue.push_back(std::move(job));
    wakeOneLocked();
    return true;
}

bool WorkerPool::trySubmitFair(const std::string &key, Job job, std::function<void()> dropped)
{
    std::function<void()> pushedOut;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        if (m_queue.size() + m_keyed >= m_capacity) {
            auto mine = m_byKey.find(key);
            const size_t own = mine == m_byKey.end() ? 0 : mine->second.size();
            auto victim = m_byKey.end();
            // Only a key with at least two more waiting jobs than this one can lose a job. If this
            // key has 2, one with 4 gives up its newest and both end at 3; one with 3 would merely
            // swap places, so the submit is refused.
            for (auto it = m_byKey.begin(); it != m_byKey.end(); ++it)
                if (it->second.size() > own + 1 && (victim == m_byKey.end() || it->second.size() > victim->second.size()))
                    victim = it;
            if (victim == m_byKey.end())
                return false;
            pushedOut = std::move(victim->second.back().dropped);
            victim->second.pop_back();
            --m_keyed;  // never empties it: it held more than own + 1 >= 1
        }
        auto &q = m_byKey[key];
        // A key enters the rotation only with its first waiting job, so it holds one turn however
        // many follow.
        if (q.empty())
            m_rotation.push_back(key);
        q.push_back({std::move(job), std::move(dropped)});
        ++m_keyed;
        wakeOneLocked();
    }
    // Called after the lock is released, so the callback may use the pool without deadlocking.
    if (pushedOut)
        pushedOut();
    return true;
}

size_t WorkerPool::pending()
{
    std::lock_guard lock(m_mutex);
    return m_queue.size() + m_keyed;
}

void WorkerPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        while (!m_idle.empty())
            wakeOneLocked();
    }
    for (auto &t : m_workers)
        if (t.joinable())
            t.join();
    m_workers.clear();
}

void WorkerPool::run()
{
    std::unique_ptr<kt::engine::Engine> engine;
    QString openError;
    Waiter self;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // A busy worker may take the job before the woken one gets the lock, so the condition
            // is tested again and the worker goes back on the stack.
            while (!m_stopping && m_queue.empty() && m_keyed == 0) {
                self.woken = false;
                m_idle.push_back(&self);
                self.cv.wait(lock, [&self] { return self.woken; });
            }
            if (m_queue.empty() && m_keyed == 0)
                break;  // stopping and drained
            // Unkeyed jobs go first; keyed ones are taken only when none of these wait.
            if (!m_queue.empty()) {
                job = std::move(m_queue.front());
                m_queue.pop_front();
            } else {
                // The next key in turn; it goes to the back while it has more.
                std::string key = std::move(m_rotation.front());
                m_rotation.pop_front();
                auto it = m_byKey.find(key);
                job = std::move(it->second.front().job);
                it->second.pop_front();
                --m_keyed;
                if (it->second.empty())
                    m_byKey.erase(it);
                else
                    m_rotation.push_back(std::move(key));
            }
        }
        if (!engine) {
            openError.clear();
            engine = kt::engine::Engine::open(m_url, &openError);
        }
        job(engine.get(), openError);
    }
    engine.reset();  // the connection is closed in the thread that opened it
}

}  // namespace kt::http
