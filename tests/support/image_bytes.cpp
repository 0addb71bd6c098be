/*
 * Moves images to and from bytes for the tests, drives a BandWriter from several threads, reads a
 * RowReader in chosen portions, and finds or cuts out JPEG segments. WriteInBands starts a writer,
 * has every band given to it by GiveBandsShuffled, and calls Finish only once the threads are
 * joined. SamplesInRows and ReadUntilDamaged both read through AppendRows, which checks that the
 * reader stays within its rows. The global operator new is replaced as well, to record the largest
 * request in one atomic shared by all threads.
 */
#include "image_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Initialized at compile time, so it is ready for allocations made while other globals are being
// constructed.
std::atomic<std::size_t> gLargestAllocation{0};
}

// Notes the size before asking for the memory, so a request that then fails is counted too.
void* operator new(std::size_t size)
{
    std::size_t largest = gLargestAllocation.load();
    // A failed exchange reloads `largest`, so the loop ends when this size is stored or another
    // thread has stored one at least as large.
    while (size > largest && !gLargestAllocation.compare_exchange_weak(largest, size))
    {
    }
    // malloc(0) may return null, which would look like a failure here, so one byte is asked for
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
// Has to be free, since the replaced operator new takes its blocks from malloc.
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
    // Allocations on any thread count from here on, so call this right before the read to be
    // measured.
    gLargestAllocation = 0;
}

std::size_t LargestAllocation()
{
    return gLargestAllocation.load();
}

namespace
{

// Band k from a copy of rows [first - RowsBefore(), last) of it, or from row 0 on.
void GiveBand(BandWriter& writer, const Image& image, int k)
{
    const int bandRows = writer.BandRows();
    // With bands of 8 rows, 1 row before and a height of 20, band 2 gets rows 15 to 19. Band 0 has
    // no row before it and starts at 0.
    const int first = std::max(0, k * bandRows - writer.RowsBefore());
    const int last = std::min(image.height, (k + 1) * bandRows);
    // Widened before the multiplication, so that the product is not computed in int.
    const auto row = static_cast<std::ptrdiff_t>(image.width) * image.channels;
    const auto copy = [&](const auto& samples)
    {
        using Sample = typename std::decay_t<decltype(samples)>::value_type;
        // Holds exactly the rows owed and lives only until Band returns.
        const std::vector<Sample> rows(samples.begin() + first * row, samples.begin() + last * row);
        writer.Band(k, rows.data());
    };
    if (image.Wide())
        copy(image.samples16);
    else
        copy(image.samples);
}

} // namespace

Image ReadBytes(Image (*read)(InputStream&), const std::string& bytes)
{
    InputStream input(bytes);
    return read(input);
}

std::string WrittenBytes(const std::function<void(std::FILE*)>& write)
{
    // Closes the file on every way out, which also deletes it; `write` must therefore leave it
    // open.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    if (!file)
    {
        ADD_FAILURE() << "no temporary file";
        return "";
    }
    write(file.get());
    // C requires a repositioning between writing to a stream and reading from it.
    std::rewind(file.get());
    std::string bytes;
    char buffer[4096];
    // Appends by count, so zero bytes in the output are kept.
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        bytes.append(buffer, got);
    return bytes;
}

void GiveBandsShuffled(BandWriter& writer, const Image& image, int threads)
{
    // Rounded up, so that a shorter last band counts: 20 rows in bands of 8 make 3.
    const int bands = (image.height + writer.BandRows() - 1) / writer.BandRows();
    std::vector<int> order(static_cast<std::size_t>(bands));
    std::iota(order.begin(), order.end(), 0);
    // Seeded with the number of bands, so a repeated run shuffles them the same way; which thread
    // takes which band still varies.
    std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(bands)));
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back(
            [&]()
            {
                // The atomic increment hands each place in the order to one thread only.
                for (std::size_t n; (n = next++) < order.size();)
                    try
                    {
                        GiveBand(writer, image, order[n]);
                    }
                    catch (...)
                    {
                        // An exception that left the thread's function would end the program, so
                        // the first is kept for the caller. The loop goes on with the remaining
                        // bands.
                        const std::lock_guard<std::mutex> lock(mutex);
                        if (!failure)
                            failure = std::current_exception();
                    }
            });
    // After the joins no thread uses the locals captured by reference, and `failure` can be read
    // without the lock.
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

void WriteInBands(const Image& image, ImageFormat format, std::FILE* file, int threads,
                  int* rowsDone)
{
    // Declared before the writer, so that it outlives the callback that refers to it; atomic,
    // since bands are given from several threads.
    std::atomic<int> done{0};
    WriteOptions options;
    options.rowsDone = [&done](int rows) { done += rows; };
    const std::unique_ptr<BandWriter> writer = StartImage(image, format, options, file);
    GiveBandsShuffled(*writer, image, threads);
    writer->Finish();
    // Adds to the caller's count, which must therefore be initialized.
    if (rowsDone != nullptr)
        *rowsDone += done;
}

Image MakeImage(int width, int height, int channels, std::vector<std::uint8_t> samples)
{
    // The samples must number width x height x channels; maxval keeps the value a new Image has.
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
    // One row more than asked for, all filled with the pattern. For 2 rows of 4 pixels with 3
    // channels that is 36 samples, of which the last 12 must still hold it after the read.
    std::vector<Sample> rows(static_cast<std::size_t>(count + 1) * stride, kUntouched);
    reader.ReadRows(count, rows.data());
    const auto spare = rows.end() - static_cast<std::ptrdiff_t>(stride);
    EXPECT_EQ(std::count(spare, rows.end(), kUntouched), static_cast<std::ptrdiff_t>(stride))
        << "written past " << count << " rows";
    // Leaves out the spare row. When ReadRows throws, this is not reached and `samples` stays as
    // it was.
    samples.insert(samples.end(), rows.begin(), spare);
}

} // namespace

std::vector<int> SamplesInRows(RowReader& reader, const std::vector<int>& counts)
{
    std::vector<int> samples;
    std::vector<int> calls = counts;
    // The rest of the rows: a height of 10 after counts 3 and 4 leaves 3. Counts that cover the
    // whole height end in a call for 0 rows, and they must not add up to more.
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

DamagedRead ReadUntilDamaged(RowReader& reader, int before)
{
    const auto read = [&reader](int count, std::vector<int>& samples)
    {
        if (reader.Header().Wide())
            AppendRows<std::uint16_t>(reader, count, samples);
        else
            AppendRows<std::uint8_t>(reader, count, samples);
    };
    DamagedRead damaged;
    // Outside the try, so an error in the rows that should still be readable reaches the test.
    if (before > 0)
        read(before, damaged.first);
    try
    {
        // Only the error matters here, so these samples are dropped. Exceptions other than
        // ImageError pass through.
        std::vector<int> rest;
        read(reader.Header().height - before, rest);
    }
    catch (const ImageError& error)
    {
        damaged.message = error.what();
    }
    return damaged;
}

namespace
{

std::size_t SegmentEnd(const std::string& bytes, std::size_t at)
{
    // The two length bytes, high byte first, count themselves but not the marker: 0x00 0x10 puts
    // the end at + 18. The casts keep bytes from 0x80 up from turning negative. Four bytes must be
    // there from `at`.
    return at + 2 +
           (std::size_t{static_cast<unsigned char>(bytes[at + 2])} << 8 |
            static_cast<unsigned char>(bytes[at + 3]));
}

} // namespace

std::vector<std::size_t> JpegSegments(const std::string& bytes, unsigned char marker)
{
    std::vector<std::size_t> found;
    std::size_t at = 2; // after SOI
    // Room for four bytes is what SegmentEnd needs. A length that leads past the end also stops
    // the walk here, and 0xda begins the scan.
    while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xff &&
           static_cast<unsigned char>(bytes[at + 1]) != 0xda)
    {
        if (static_cast<unsigned char>(bytes[at + 1]) == marker)
            found.push_back(at);
        at = SegmentEnd(bytes, at);
    }
    return found;
}

std::string WithoutSegment(const std::string& bytes, std::size_t at)
{
    // The segment must lie wholly within the bytes, or the second substr throws std::out_of_range.
    return bytes.substr(0, at) + bytes.substr(SegmentEnd(bytes, at));
}
