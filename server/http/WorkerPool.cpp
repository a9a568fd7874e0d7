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

bool WorkerPool::trySubmit(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_queue.size() >= m_capacity)
            return false;
        m_queue.push_back(std::move(job));
    }
    m_cv.notify_one();
    return true;
}

size_t WorkerPool::pending()
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void WorkerPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    for (auto &t : m_workers)
        if (t.joinable())
            t.join();
    m_workers.clear();
}

void WorkerPool::run()
{
    std::unique_ptr<kt::engine::Engine> engine;
    QString openError;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                break;  // stopping and drained
            job = std::move(m_queue.front());
            m_queue.pop_front();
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
