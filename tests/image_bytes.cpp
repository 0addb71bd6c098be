/*
 * Replaces the program's global operator new and delete to record the largest single request, and
 * carries images between memory and the readers and writers under test. To measure some code, call
 * ForgetAllocations, run the code, then ask LargestAllocation. SamplesInRows drives a RowReader in
 * chosen steps, checks each step for writes past its rows, and calls Finish at the end.
 */
#include "image_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <numeric>

namespace
{
// The largest single request, not a running total. It is atomic because operator new can run on
// several threads at once.
std::atomic<std::size_t> gLargestAllocation{0};
}

void* operator new(std::size_t size)
{
    // A failed exchange reloads largest, so the loop ends once this size is stored or another
    // thread has stored one at least as large. The size is recorded before malloc, so a request
    // that fails counts too.
    std::size_t largest = gLargestAllocation.load();
    while (size > largest && !gLargestAllocation.compare_exchange_weak(largest, size))
    {
    }
    // malloc(0) may return null, which would look like a lack of memory, so one byte is asked for
    // instead.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
// GCC takes the free in these for a mismatch once it inlines them beside a new expression.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept
{
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void ForgetAllocations()
{
    gLargestAllocation = 0;
}

std::size_t LargestAllocation()
{
    return gLargestAllocation.load();
}

Image ReadBytes(Image (*read)(InputStream&), const std::string& bytes)
{
    InputStream input(bytes);
    return read(input);
}

std::string WrittenBytes(const std::function<void(std::FILE*)>& write)
{
    // The temporary file vanishes when closed, and the pointer closes it even if write throws.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    if (!file)
    {
        ADD_FAILURE() << "no temporary file";
        return "";
    }
    write(file.get());
    // A stream that was just written must be repositioned before it is read.
    std::rewind(file.get());
    std::string bytes;
    char buffer[4096];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        bytes.append(buffer, got);
    return bytes;
}

Image MakeImage(int width, int height, int channels, std::vector<std::uint8_t> samples)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.samples = std::move(samples);
    return image;
}

std::vector<int> SamplesOf(const Image& image)
{
    if (image.Wide())
        return std::vector<int>(image.samples16.begin(), image.samples16.end());
    return std::vector<int>(image.samples.begin(), image.samples.end());
}

namespace
{

template <typename Sample> void AppendRows(RowReader& reader, int count, std::vector<int>& samples)
{
    const Image& header = reader.Header();
    const auto stride =
        static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.channels);
    constexpr Sample kUntouched = 0x5a;
    // Holds one row more than is asked for, filled with a marker; if the reader leaves that last
    // row alone, it kept within its count.
    std::vector<Sample> rows(static_cast<std::size_t>(count + 1) * stride, kUntouched);
    reader.ReadRows(count, rows.data());
    const auto spare = rows.end() - static_cast<std::ptrdiff_t>(stride);
    EXPECT_EQ(std::count(spare, rows.end(), kUntouched), static_cast<std::ptrdiff_t>(stride))
        << "written past " << count << " rows";
    samples.insert(samples.end(), rows.begin(), spare);
}

} // namespace

std::vector<int> SamplesInRows(RowReader& reader, const std::vector<int>& counts)
{
    std::vector<int> samples;
    std::vector<int> calls = counts;
    // A last call takes the rows that counts leaves over: height 10 with counts 3 and 4 adds a
    // call for 3, and counts that cover the whole height add a call for 0 rows. The counts must
    // not add up to more than the height.
    calls.push_back(reader.Header().height - std::accumulate(counts.begin(), counts.end(), 0));
    for (int count : calls)
    {
        if (reader.Header().Wide())
            AppendRows<std::uint16_t>(reader, count, samples);
        else
            AppendRows<std::uint8_t>(reader, count, samples);
    }
    reader.Finish();
    return samples;
}
