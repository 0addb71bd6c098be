// A set of worker threads, started as the memory there is allows and kept until the end, among
// which bands of work are shared out.
#ifndef THREAD_POOL_H
#define THREAD_POOL_H

#include "system/memory.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <thread>
#else
#include <pthread.h>
#endif

// Bytes that some work takes: address space mapped, and how much of it is written.
struct MemoryNeed
{
    std::uint64_t mapped = 0;
    std::uint64_t touched = 0;
};

// Whether the need fits in the room with an eighth of the room to spare, as the pool fits
// its threads.
bool FitsIn(const MemoryNeed& need, const MemoryRoom& room);

// What the work of `threads` threads (the caller counted) needs in all, beside the workers'
// own stacks: the more threads, the more it needs, never less.
using WorkNeed = std::function<MemoryNeed(int threads)>;

class ThreadPool
{
public:
    // The stack each worker is started with, where the system lets the pool choose (POSIX);
    // the pool's tasks call codecs, not deep recursions.
    static constexpr std::uint64_t kWorkerStackBytes = std::uint64_t{2} << 20;

    // Whether the threads asked for are a number to keep to, where there is work and memory
    // for them (--threads N), or the most that small work may take fewer of (the default).
    enum class Count
    {
        Asked,
        AtMost
    };

    // Up to `threads` threads, the caller counted, which works too. None is started yet: Fit
    // starts them, or else the first Run.
    explicit ThreadPool(int threads, Count count = Count::Asked);
    // Joins the workers. Not while Run runs.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The threads asked for.
    int Asked() const
    {
        return m_asked;
    }

    // Whether the work may take fewer threads than asked where it is small.
    bool MayTakeFewer() const
    {
        return m_threadCount == Count::AtMost;
    }

    // The threads there are: the workers started and the caller.
    int Threads() const
    {
        return static_cast<int>(m_workers.size()) + 1;
    }

    // Starts more workers, up to the threads asked for, while need(n) for n threads and the
    // stacks of the workers not yet started fit in `room` with an eighth of it to spare; where
    // the system refuses a thread, it makes do with those it has. Never fewer threads than
    // there are, and at least the caller alone, however little the room. Returns Threads().
    // Called by the thread that calls Run, not during a Run; throws what need throws.
    int Fit(const WorkNeed& need, const MemoryRoom& room);
    // The same, with at most `most` threads (never fewer than there are), for work too small
    // for all those asked.
    int Fit(const WorkNeed& need, const MemoryRoom& room, int most);
    // Whether the last Fit kept to fewer threads than asked because the work was small.
    bool FewerForTheWork() const
    {
        return m_fewerForTheWork;
    }
    // Fit in the memory there is now (AvailableMemory).
    int Fit(const WorkNeed& need);

    // Runs task(k) for every k in [0, count) and returns when all are done; the first
    // exception a task throws is thrown here, after the other tasks. Before any Fit, first fits
    // the threads' stacks alone. One caller at a time.
    void Run(int count, const std::function<void(int)>& task);

private:
    bool StartWorker();
    void Work(unsigned joined);
    void TakeTasks();

    const int m_asked;
    const Count m_threadCount; // whether small work may take fewer threads
    bool m_fitted = false;
    bool m_fewerForTheWork = false;
#if defined(_WIN32)
    std::vector<std::thread> m_workers;
#else
    std::vector<pthread_t> m_workers;
#endif
    std::mutex m_mutex;
    std::condition_variable m_wake;    // a new round of tasks, or the end
    std::condition_variable m_settled; // a worker finished its part of the round
    const std::function<void(int)>* m_task = nullptr;
    int m_count = 0;      // tasks in this round
    int m_next = 0;       // the next task to take
    int m_working = 0;    // workers still in this round
    unsigned m_round = 0; // counts rounds, so that a worker joins each once
    bool m_stopping = false;
    std::exception_ptr m_error;
};

// Where the pool may take fewer threads than asked, each zooms and encodes at least about this
// many output samples: a millisecond or more of work, against the tenth of one that starting a
// thread and handing it bands costs, and the source's decoding that no thread speeds up.
constexpr std::uint64_t kSamplesPerThread = std::uint64_t{1} << 21;

// The threads that work of `samples` output samples in `bands` bands has room for, where the
// pool may take fewer than asked: a band each at most, and kSamplesPerThread each. A count asked
// for is kept to. Any thread.
int ThreadsForWork(const ThreadPool& pool, int bands, std::uint64_t samples);

#endif
