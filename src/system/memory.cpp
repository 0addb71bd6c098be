/*
 * Works out how many more bytes this process may map and how many it may write. CurrentMemoryFacts
 * gathers limits and present use from the system, on Linux through CgroupMemoryLimit for the
 * cgroup part, and RoomOf subtracts one from the other. A source that cannot be read counts as no
 * limit or as zero use, so it never tightens the result. Because kNoLimit is the largest 64-bit
 * value, std::min combines limits without a special case for an absent one.
 */
#include "system/memory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{

namespace fs = std::filesystem;

// What is left of `limit` after `used`, 0 where nothing is, kNoLimit where there is no limit.
std::uint64_t Left(std::uint64_t limit, std::uint64_t used)
{
    // Tested first, since subtracting from kNoLimit would give a huge but finite number that
    // callers comparing with kNoLimit would take for a real limit.
    if (limit == kNoLimit)
        return kNoLimit;
    return limit > used ? limit - used : 0;
}

// cgroup v1 writes a huge number for no limit: anything from 2^62 up is taken for none.
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 62;

// The bytes a memory limit file holds, or kNoLimit for "max", nothing readable or no number.
std::uint64_t LimitIn(const fs::path& file)
{
    std::ifstream in(file);
    std::string word;
    // The digits test matters because std::stoull would accept "-1" and wrap it, or read "12abc"
    // as 12. After it, only a number too big for the type can throw.
    if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return kNoLimit;
    try
    {
        const unsigned long long bytes = std::stoull(word);
        return bytes >= kNoLimitFrom ? kNoLimit : bytes;
    }
    catch (const std::out_of_range&)
    {
        return kNoLimit;
    }
}

// The least limit from the group's folder up to the hierarchy's root.
std::uint64_t LeastLimit(const fs::path& hierarchy, const std::string& group, const char* file)
{
    std::uint64_t least = kNoLimit;
    // The leading slash has to go: appending an absolute path would replace the hierarchy. "/a/b"
    // is looked up as a/b, then a, then the hierarchy's own folder, where the empty path ends the
    // loop.
    fs::path relative = fs::path(group).relative_path();
    for (;;)
    {
        least = std::min(least, LimitIn(hierarchy / relative / file));
        if (relative.empty())
            return least;
        relative = relative.parent_path();
    }
}

#if !defined(_WIN32)
std::uint64_t LimitOf(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kNoLimit;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}
#endif

} // namespace

MemoryRoom RoomOf(const MemoryFacts& facts)
{
    MemoryRoom room;
    room.mapped = std::min(Left(facts.addressSpaceLimit, facts.addressSpaceUsed),
                           Left(facts.dataLimit, facts.dataUsed));
    // With a cgroup limit of 4 GiB, 16 GiB of physical memory and 1 GiB resident, 3 GiB is left.
    room.touched = Left(std::min(facts.cgroupLimit, facts.physical), facts.resident);
    // What can be written must be mapped first.
    room.touched = std::min(room.touched, room.mapped);
    return room;
}

std::uint64_t CgroupMemoryLimit(const std::string& membership, const std::string& root)
{
    std::uint64_t least = kNoLimit;
    std::istringstream lines(membership);
    for (std::string line; std::getline(lines, line);)
    {
        // "ID:CONTROLLERS:PATH"; cgroup v2 is "0::PATH".
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        // A v1 line counts only if it lists memory as a whole name, which the added commas ensure:
        // "cpu,memory" matches, "name=systemd" does not. Where v2 and v1 lines both occur, the
        // smaller limit wins.
        if (line.compare(0, second + 1, "0::") == 0)
            least = std::min(least, LeastLimit(root, group, "memory.max"));
        else if (("," + controllers + ",").find(",memory,") != std::string::npos)
            least = std::min(least,
                             LeastLimit(fs::path(root) / "memory", group, "memory.limit_in_bytes"));
    }
    return least;
}

MemoryFacts CurrentMemoryFacts()
{
    MemoryFacts facts;
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
    {
        facts.addressSpaceLimit = status.ullTotalVirtual;
        facts.addressSpaceUsed = status.ullTotalVirtual - status.ullAvailVirtual;
        facts.physical = status.ullAvailPhys; // others' pages are not ours to take
    }
#else
    facts.addressSpaceLimit = LimitOf(RLIMIT_AS);
    facts.dataLimit = LimitOf(RLIMIT_DATA);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, which would turn into a huge unsigned value here.
    if (pages > 0 && pageSize > 0)
        facts.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
#if defined(__linux__)
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        // "VmSize:\t  123456 kB"
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kibibytes = 0;
        // Lines whose second field is not a number, such as the process name, are skipped.
        if (!(fields >> name >> kibibytes))
            continue;
        if (name == "VmSize:")
            facts.addressSpaceUsed = kibibytes << 10;
        else if (name == "VmData:")
            facts.dataUsed = kibibytes << 10;
        else if (name == "VmRSS:")
            facts.resident = kibibytes << 10;
    }
    std::ifstream in("/proc/self/cgroup");
    std::ostringstream membership;
    membership << in.rdbuf();
    facts.cgroupLimit = CgroupMemoryLimit(membership.str(), "/sys/fs/cgroup");
#endif
#endif
    return facts;
}

MemoryRoom AvailableMemory()
{
    return RoomOf(CurrentMemoryFacts());
}

void ShareMallocArenasUnderLimits(const MemoryRoom& room)
{
#if defined(__GLIBC__)
    // An exhausted limit, with mapped at 0, counts as a limit too.
    if (room.mapped != kNoLimit)
        (void)mallopt(M_ARENA_MAX, 1);
#else
    (void)room;
#endif
}

std::uint64_t DefaultThreadStackBytes()
{
#if defined(__GLIBC__)
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0)
    {
        std::size_t size = 0;
        // The outcome is kept so that the attributes are destroyed whether or not the size could
        // be read.
        const bool known = pthread_attr_getstacksize(&attributes, &size) == 0;
        (void)pthread_attr_destroy(&attributes);
        if (known && size > 0)
            return size;
    }
    return std::uint64_t{8} << 20;
#elif defined(_WIN32)
    return std::uint64_t{2} << 20;
#else
    return std::uint64_t{8} << 20;
#endif
}
