// The memory this process may still take: the room its limits leave, the cgroup limits in a
// made-up hierarchy, and the real query under a limit of a child's own.
#include "run_program.h"
#include "system/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct RoomCase
{
    const char* what;
    MemoryFacts facts;
    MemoryRoom room;
};

TEST(MemoryRoom, IsTheLeastThatEachLimitLeaves)
{
    const RoomCase cases[] = {
        {"no limit at all", {}, {kNoLimit, kNoLimit}},
        {"the machine's memory alone",
         {kNoLimit, 30 * kMiB, kNoLimit, 20 * kMiB, kNoLimit, 8192 * kMiB, 10 * kMiB},
         {kNoLimit, 8182 * kMiB}},
        // What is written must be mapped too.
        {"ulimit -v",
         {200 * kMiB, 50 * kMiB, kNoLimit, 40 * kMiB, kNoLimit, 8192 * kMiB, 10 * kMiB},
         {150 * kMiB, 150 * kMiB}},
        {"a data limit tighter than the address space's",
         {1024 * kMiB, 100 * kMiB, 300 * kMiB, 250 * kMiB, kNoLimit, 8192 * kMiB, 10 * kMiB},
         {50 * kMiB, 50 * kMiB}},
        {"a cgroup's memory.max",
         {kNoLimit, 900 * kMiB, kNoLimit, 800 * kMiB, 256 * kMiB, 16384 * kMiB, 56 * kMiB},
         {kNoLimit, 200 * kMiB}},
        {"more used than the limits allow",
         {100 * kMiB, 120 * kMiB, kNoLimit, 90 * kMiB, 64 * kMiB, 16384 * kMiB, 70 * kMiB},
         {0, 0}},
    };
    for (const RoomCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const MemoryRoom room = RoomOf(c.facts);
        EXPECT_EQ(room.mapped, c.room.mapped);
        EXPECT_EQ(room.touched, c.room.touched);
    }
}

// cgroup limits, v2 and v1, in a made-up hierarchy: the least along the way up counts.
TEST(CgroupMemoryLimit, TakesTheLeastLimitOfTheGroupAndThoseAbove)
{
    const fs::path root =
        fs::temp_directory_path() / ("bilinear-zoom-memory-cgroups-" + std::to_string(getpid()));
    fs::remove_all(root);
    const auto put = [&](const fs::path& file, const std::string& text)
    {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text << "\n";
    };
    put("memory.max", "max");
    put("a/memory.max", "536870912");
    put("a/b/memory.max", "max");
    put("c/memory.max", "1073741824");
    put("c/d/memory.max", "12ab");
    // v1 writes a number near 2^63 for no limit.
    put("memory/x/memory.limit_in_bytes", "1073741824");
    put("memory/x/y/memory.limit_in_bytes", "9223372036854771712");
    put("memory/z/memory.limit_in_bytes", "268435456");

    const std::pair<const char*, std::uint64_t> cases[] = {
        {"0::/a/b\n", 512 * kMiB},
        {"0::/c/d\n", 1024 * kMiB},   // what is no number is no limit
        {"0::/\n", kNoLimit},         // "max"
        {"0::/not/here\n", kNoLimit}, // a container that sees its group as the root
        {"4:memory:/x/y\n", 1024 * kMiB},
        {"4:cpu,memory:/z\n0::/a/b\n", 256 * kMiB},
        {"3:cpu,cpuacct:/z\n", kNoLimit}, // no memory controller there
        {"", kNoLimit},
    };
    for (const auto& [membership, limit] : cases)
        EXPECT_EQ(CgroupMemoryLimit(membership, root.string()), limit) << membership;
    fs::remove_all(root);
}

// In a child given 64 MiB of address space beyond what it maps, the room told is about that.
TEST(AvailableMemory, TellsTheRoomUnderTheProcesssLimit)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer maps memory of its own as it goes";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const std::uint64_t used = CurrentMemoryFacts().addressSpaceUsed;
        const rlimit limit{used + 64 * kMiB, used + 64 * kMiB};
        if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        const MemoryRoom room = AvailableMemory();
        // Reading what the system tells maps a page or two.
        _exit(room.mapped <= 64 * kMiB && room.mapped >= 60 * kMiB && room.touched <= room.mapped
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit could be set; 1: not the room left";
}

} // namespace
