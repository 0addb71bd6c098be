#include "zoom/thread_pool.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

ThreadPool::ThreadPool(int threads)
{
    m_workers.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
    try
    {
        for (int n = 1; n < threads; n++)
            m_workers.emplace_back([this] { Work(); });
    }
    catch (const std::system_error&)
    {
        // The system will not start another thread (a process limit, no room for its stack):
        // those already running share the work.
    }
    catch (const std::bad_alloc&)
    {
        // No memory for the thread's own state: the same.
    }
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void ThreadPool::Run(int count, const std::function<void(int)>& task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_task = &task;
        m_count = count;
        m_next = 0;
        m_working = static_cast<int>(m_workers.size());
        m_error = nullptr;
        m_round++;
    }
    m_wake.notify_all();
    TakeTasks();

    std::unique_lock<std::mutex> lock(m_mutex);
    m_settled.wait(lock, [this] { return m_working == 0; });
    m_task = nullptr;
    if (m_error)
        std::rethrow_exception(m_error);
}

void ThreadPool::Work()
{
    unsigned joined = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || m_round != joined; });
            if (m_stopping)
                return;
            joined = m_round;
        }
        TakeTasks();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_working--;
        }
        m_settled.notify_one();
    }
}

void ThreadPool::TakeTasks()
{
    for (;;)
    {
        int k = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_next == m_count)
                return;
            k = m_next++;
        }
        try
        {
            (*m_task)(k);
        }
        catch (...)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_error == nullptr)
                m_error = std::current_exception();
        }
    }
}
