// The pool starts as many threads as the room holds the work of, and those started later take
// part in every round as the first ones do.
#include "zoom/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace
{

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct FitCase
{
    const char* what;
    int asked;
    std::uint64_t perThread; // touched by each thread's work
    MemoryRoom room;
    int threads;
};

TEST(ThreadPool, StartsTheThreadsThatTheRoomHolds)
{
    const FitCase cases[] = {
        {"no limit", 8, 10 * kMiB, {}, 8},
        {"just one asked for", 1, 0, {}, 1},
        // 70 MiB of 80 used: 6 x 10 MiB and 5 stacks' written pages (64 KiB each) fit, 7 not.
        {"little memory", 8, 10 * kMiB, {kNoLimit, 80 * kMiB}, 6},
        // 14 MiB of 16: 7 workers' stacks of 2 MiB.
        {"little address space", 64, 0, {16 * kMiB, 16 * kMiB}, 8},
        {"not even one thread's work", 8, 100 * kMiB, {kNoLimit, 80 * kMiB}, 1},
        {"no room at all", 8, 0, {0, 0}, 1},
    };
    for (const FitCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ThreadPool pool(c.asked);
        EXPECT_EQ(pool.Threads(), 1) << "started before it was fitted";
        const std::uint64_t perThread = c.perThread;
        EXPECT_EQ(pool.Fit(
                      [&](int threads)
                      {
                          return MemoryNeed{static_cast<std::uint64_t>(threads) * perThread,
                                            static_cast<std::uint64_t>(threads) * perThread};
                      },
                      c.room),
                  c.threads);
        EXPECT_EQ(pool.Threads(), c.threads);
    }
}

// Every task of every round runs once before Run returns, on threads started in several Fits
// between rounds, the later ones joining the rounds after them; a later Fit with less room
// keeps the threads there are.
TEST(ThreadPool, ThreadsStartedBetweenRoundsJoinTheNextOnes)
{
    ThreadPool pool(6);
    const auto nothing = [](int) { return MemoryNeed{}; };
    std::vector<std::atomic<int>> runs(200);
    const auto round = [&]
    {
        for (std::atomic<int>& count : runs)
            count = 0;
        pool.Run(static_cast<int>(runs.size()),
                 [&](int k) { runs[static_cast<std::size_t>(k)]++; });
        for (std::size_t k = 0; k < runs.size(); k++)
            ASSERT_EQ(runs[k], 1) << "task " << k << " on " << pool.Threads() << " threads";
    };
    // Room for two workers' stacks (and an eighth to spare), then for all.
    EXPECT_EQ(pool.Fit(nothing, {5 * kMiB, 5 * kMiB}), 3);
    for (int n = 0; n < 20; n++)
        round();
    EXPECT_EQ(pool.Fit(nothing, {0, 0}), 3);
    EXPECT_EQ(pool.Fit(nothing, {}), 6);
    for (int n = 0; n < 20; n++)
        round();
}

} // namespace
