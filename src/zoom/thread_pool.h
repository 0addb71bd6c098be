// A fixed set of worker threads, started once, among which bands of work are shared out.
#ifndef THREAD_POOL_H
#define THREAD_POOL_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ThreadPool
{
public:
    // `threads` counts the caller, which works too: up to threads - 1 workers are started.
    // Where the system refuses a thread, the pool makes do with those it has, down to the
    // caller alone; Threads() tells how many there are.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int Threads() const
    {
        return static_cast<int>(m_workers.size()) + 1;
    }

    // Runs task(k) for every k in [0, count) and returns when all are done; the first
    // exception a task throws is thrown here, after the other tasks.
    void Run(int count, const std::function<void(int)>& task);

private:
    void Work();
    void TakeTasks();

    std::vector<std::thread> m_workers;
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

#endif
