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

// How many CPUs this process may run on: those of its affinity mask, fewer where a cgroup's
// CPU quota allows less time than that (Linux), and at least 1.
int AvailableCpus();

// The CPUs' worth of time that the cgroup quotas allow, rounded up, or 0 for no quota.
// `membership` is the text of /proc/self/cgroup and `root` where the cgroup file systems are
// mounted (/sys/fs/cgroup): cgroup v2's cpu.max, or v1's cpu.cfs_quota_us and cpu.cfs_period_us
// in the cpu controller's folder, in the process's group and every group above it.
int CgroupCpuLimit(const std::string& membership, const std::string& root);

#endif
