// How much more memory this process may take, as the system's limits on it say, and what a
// thread started to share the work costs.
#ifndef MEMORY_H
#define MEMORY_H

#include <cstdint>
#include <limits>
#include <string>

// A limit of no bytes at all: none is set.
inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// What the limits on this process are and how much of each it uses now; kNoLimit where there
// is none, 0 for a use that cannot be told.
struct MemoryFacts
{
    std::uint64_t addressSpaceLimit = kNoLimit; // RLIMIT_AS: everything mapped
    std::uint64_t addressSpaceUsed = 0;         // VmSize
    std::uint64_t dataLimit = kNoLimit;         // RLIMIT_DATA: private writable mappings
    std::uint64_t dataUsed = 0;                 // VmData
    std::uint64_t cgroupLimit = kNoLimit;       // CgroupMemoryLimit
    std::uint64_t physical = kNoLimit;          // the machine's memory
    std::uint64_t resident = 0;                 // VmRSS
};

// The room left, in bytes of two kinds: a thread's stack or a reservation costs address space
// (`mapped`) but memory (`touched`) only for the pages written.
struct MemoryRoom
{
    std::uint64_t mapped = kNoLimit;  // more that may be mapped; kNoLimit: no limit on it
    std::uint64_t touched = kNoLimit; // more that may be written
};

// The room the facts leave: the least of each limit less its use, 0 where the use is over it.
MemoryRoom RoomOf(const MemoryFacts& facts);

// The least memory limit of the process's cgroup and every group above it, or kNoLimit for
// none. `membership` is the text of /proc/self/cgroup and `root` where the cgroup file systems
// are mounted (/sys/fs/cgroup): cgroup v2's memory.max, or v1's memory.limit_in_bytes in the
// memory controller's folder. A group folder that is missing is passed over.
std::uint64_t CgroupMemoryLimit(const std::string& membership, const std::string& root);

// The facts of this process now (Linux: getrlimit, /proc/self/status, the cgroups and the
// physical pages; Windows: the address space and physical memory left). Any thread may call it.
MemoryFacts CurrentMemoryFacts();

// RoomOf(CurrentMemoryFacts()).
MemoryRoom AvailableMemory();

// Under a limit on address space or data, glibc's malloc would reserve 64 MiB of it (128 MiB
// while it aligns them) for the arena of each thread that allocates: after this call threads
// share the arena they have. Does nothing where there is no such limit or no glibc. Call it
// before starting threads; it does not undo itself.
void ShareMallocArenasUnderLimits(const MemoryRoom& room);

// The stack a thread takes that is started with no size of its own (std::thread): glibc's
// default, 2 MiB on Windows (what a MinGW program reserves, the most there), else 8 MiB.
std::uint64_t DefaultThreadStackBytes();

#endif
