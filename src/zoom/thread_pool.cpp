#include "zoom/thread_pool.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace
{

// What n - 1 workers' stacks take beyond those of `started`: all their address space, and the
// few pages of each that are written.
MemoryNeed StacksOf(int threads, int started)
{
    const auto more = static_cast<std::uint64_t>(std::max(0, threads - 1 - started));
#if defined(_WIN32)
    const std::uint64_t stack = DefaultThreadStackBytes();
#else
    const std::uint64_t stack = ThreadPool::kWorkerStackBytes;
#endif
    return {more * stack, more * (std::uint64_t{64} << 10)};
}

MemoryNeed Sum(const MemoryNeed& a, const MemoryNeed& b)
{
    return {a.mapped + b.mapped, a.touched + b.touched};
}

#if !defined(_WIN32)
// A worker's body, handed to the thread it runs on.
void* RunWorker(void* body)
{
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}
#endif

} // namespace

bool FitsIn(const MemoryNeed& need, const MemoryRoom& room)
{
    const auto fits = [](std::uint64_t bytes, std::uint64_t left)
    { return left == kNoLimit || bytes <= left - left / 8; };
    return fits(need.mapped, room.mapped) && fits(need.touched, room.touched);
}

ThreadPool::ThreadPool(int threads, Count count)
    : m_asked(std::max(threads, 1)), m_threadCount(count)
{
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
#if defined(_WIN32)
    for (std::thread& worker : m_workers)
        worker.join();
#else
    for (pthread_t worker : m_workers)
        (void)pthread_join(worker, nullptr);
#endif
}

int ThreadPool::Fit(const WorkNeed& need)
{
    return Fit(need, AvailableMemory());
}

int ThreadPool::Fit(const WorkNeed& need, const MemoryRoom& room)
{
    return Fit(need, room, m_asked);
}

int ThreadPool::Fit(const WorkNeed& need, const MemoryRoom& room, int most)
{
    m_fitted = true;
    // The room was measured with the workers there are: it counts their stacks already, and
    // the work's need for as many threads is what they will add.
    const int started = Threads() - 1;
    const auto fits = [&](int threads)
    { return FitsIn(Sum(need(threads), StacksOf(threads, started)), room); };
    // The most threads that fit, the need growing with them.
    int least = Threads();
    most = std::max(least, std::min(most, m_asked));
    m_fewerForTheWork = most < m_asked;
    while (least < most)
    {
        const int middle = least + (most - least + 1) / 2;
        if (fits(middle))
            least = middle;
        else
            most = middle - 1;
    }
    m_fewerForTheWork = m_fewerForTheWork && least == most;
    if (least > Threads())
    {
        // Threads share the arenas before the first of them allocates.
        ShareMallocArenasUnderLimits(room);
        while (Threads() < least && StartWorker())
        {
        }
    }
    return Threads();
}

bool ThreadPool::StartWorker()
{
    // Started between rounds, the worker waits for the next one.
    const unsigned round = m_round;
    try
    {
#if defined(_WIN32)
        m_workers.emplace_back([this, round] { Work(round); });
#else
        auto body = std::make_unique<std::function<void()>>([this, round] { Work(round); });
        m_workers.emplace_back(); // its place first: once started, it is joined
        pthread_attr_t attributes;
        bool started = pthread_attr_init(&attributes) == 0;
        if (started)
        {
            started = pthread_attr_setstacksize(&attributes,
                                                static_cast<std::size_t>(kWorkerStackBytes)) == 0 &&
                      pthread_create(&m_workers.back(), &attributes, RunWorker, body.get()) == 0;
            (void)pthread_attr_destroy(&attributes);
        }
        if (!started)
        {
            m_workers.pop_back();
            return false;
        }
        (void)body.release(); // the worker's now
#endif
        return true;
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
    return false;
}

void ThreadPool::Run(int count, const std::function<void(int)>& task)
{
    if (!m_fitted)
        (void)Fit([](int) { return MemoryNeed{}; });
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

void ThreadPool::Work(unsigned joined)
{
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

int ThreadsForWork(const ThreadPool& pool, int bands, std::uint64_t samples)
{
    if (!pool.MayTakeFewer())
        return pool.Asked();
    return static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(1, bands)),
                                std::max<std::uint64_t>(1, samples / kSamplesPerThread)));
}
