#include "system/large_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

void PreferLargePages(void* data, std::size_t size)
{
#if defined(__linux__)
    // Below two large pages there is nothing to gain.
    if (size < (std::size_t{4} << 20))
        return;
    // madvise wants whole pages; large pages fill the aligned parts of the range.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(data) % page) % page;
    // A refusal only leaves the small pages.
    (void)madvise(static_cast<unsigned char*>(data) + skip, (size - skip) / page * page,
                  MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void ReserveSamples(std::vector<unsigned char>& samples, std::size_t count)
{
    samples.reserve(count);
    PreferLargePages(samples.data(), samples.capacity());
}
