#include "formats/image.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

void CheckImageSize(std::int64_t width, std::int64_t height, int channels)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 1 || height < 1)
        throw ImageError("the image has no samples (" + size + ")");
    if (width > kMaxSide || height > kMaxSide)
        throw ImageError(size + " is too large (at most " + std::to_string(kMaxSide) +
                         " columns and as many rows)");
    // Both sides are at most 10^6 here, so the product cannot overflow.
    if (width * height * channels > kMaxSamples)
        throw ImageError(size + " is too large (at most " + std::to_string(kMaxSamples) +
                         " samples)");
}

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
