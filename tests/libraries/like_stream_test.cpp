// A library's plan makes each band from the source rows it names alone, and its stream gives the
// whole-image resize's samples whatever the bands, the rows a writer reads before them, the
// threads, the depth or the alpha; it reads the source only a little ahead of the bands and
// passes on a failure at either end.
#include "libraries/libraries.h"
#include "library_cases.h"
#include "zoom/like_stream.h"
#include "zoom/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

template <typename Sample> std::vector<Sample>& SamplesOf(Image& image)
{
    if constexpr (sizeof(Sample) == 1)
        return image.samples;
    else
        return image.samples16;
}

std::size_t RowLength(const Image& image)
{
    return std::size_t(image.width) * std::size_t(image.channels);
}

// Serves a whole image's rows, failing at row `failAt` if asked; counts the rows read.
class ImageRows : public RowReader
{
public:
    explicit ImageRows(const Image& image, int failAt = -1) : m_image(image), m_failAt(failAt)
    {
        m_header = image;
        m_header.samples.clear();
        m_header.samples16.clear();
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        Read(count, m_image.samples, to);
    }
    void ReadRows(int count, std::uint16_t* to) override
    {
        Read(count, m_image.samples16, to);
    }
    void Finish() override
    {
        ++m_finished;
    }

    std::atomic<int> m_read{0}; // by the one decoding task at a time, read by the bands
    int m_finished = 0;
    std::set<const void*> m_places; // where the rows were read to: the rows held at once

private:
    template <typename Sample> void Read(int count, const std::vector<Sample>& samples, Sample* to)
    {
        m_places.insert(to);
        ASSERT_LE(m_read + count, m_image.height) << "rows read past the end";
        for (int n = 0; n < count; ++n, ++m_read)
        {
            if (m_read == m_failAt)
                throw ImageError("damaged row " + std::to_string(m_failAt));
            const std::size_t length = RowLength(m_image);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(length * std::size_t(m_read)),
                        length, to + length * std::size_t(n));
        }
    }

    const Image& m_image;
    const int m_failAt;
};

// Puts the bands into an image, checking that each comes once and that the rows given before a
// band are the rows the band before it ended with; fails at band `failAt` if asked; notes how
// many source rows were read when band 0 came.
class ImageBands : public BandWriter
{
public:
    ImageBands(const Image& header, int bandRows, int rowsBefore, const ImageRows& reader,
               int failAt = -1)
        : m_image(header), m_bandRows(bandRows), m_rowsBefore(rowsBefore), m_reader(reader),
          m_failAt(failAt)
    {
        const std::size_t count = RowLength(header) * std::size_t(header.height);
        if (m_image.Wide())
            m_image.samples16.assign(count, 0);
        else
            m_image.samples.assign(count, 0);
    }

    int BandRows() const override
    {
        return m_bandRows;
    }
    int RowsBefore() const override
    {
        return m_rowsBefore;
    }
    bool WritesAsGiven() const override
    {
        return m_asGiven;
    }
    void Band(int k, const std::uint8_t* rows) override
    {
        Put<std::uint8_t>(k, rows);
    }
    void Band(int k, const std::uint16_t* rows) override
    {
        Put<std::uint16_t>(k, rows);
    }
    void Finish() override
    {
        ++m_finished;
    }

    Image m_image;
    bool m_asGiven = false; // what WritesAsGiven says
    std::set<int> m_bands;
    std::set<std::thread::id> m_writers;              // the threads that gave bands
    std::vector<std::vector<std::uint16_t>> m_before; // each band's rows before its own
    int m_readAtFirstBand = -1;
    int m_finished = 0;

private:
    template <typename Sample> void Put(int k, const Sample* rows)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (k == m_failAt)
            throw ImageError("cannot write band " + std::to_string(k));
        EXPECT_TRUE(m_bands.insert(k).second) << "band " << k << " given twice";
        if (k == 0)
            m_readAtFirstBand = m_reader.m_read;
        m_writers.insert(std::this_thread::get_id());
        const int first = k * m_bandRows;
        const int before = std::min(first, m_rowsBefore);
        const int end = std::min(m_image.height, first + m_bandRows);
        const std::size_t length = RowLength(m_image);
        std::vector<Sample>& samples = SamplesOf<Sample>(m_image);
        // The rows before: as the image's own rows once every band is in.
        m_before.resize(std::max(m_before.size(), std::size_t(k) + 1));
        m_before[std::size_t(k)].assign(rows, rows + std::size_t(before) * length);
        std::copy_n(rows + std::size_t(before) * length, std::size_t(end - first) * length,
                    samples.begin() + static_cast<std::ptrdiff_t>(std::size_t(first) * length));
    }

    const int m_bandRows;
    const int m_rowsBefore;
    const ImageRows& m_reader;
    const int m_failAt;
    std::mutex m_mutex;
};

// The rows given before each band, where one differs from the image's own; else "".
std::string BeforeRowsDiffer(const ImageBands& bands, int bandRows)
{
    const std::size_t length = RowLength(bands.m_image);
    for (std::size_t k = 0; k < bands.m_before.size(); ++k)
    {
        const std::vector<std::uint16_t>& before = bands.m_before[k];
        const std::size_t start = k * std::size_t(bandRows) * length - before.size();
        for (std::size_t i = 0; i < before.size(); ++i)
        {
            const int own = bands.m_image.Wide() ? bands.m_image.samples16[start + i]
                                                 : bands.m_image.samples[start + i];
            if (before[i] != own)
                return "band " + std::to_string(k) + "'s rows before differ at sample " +
                       std::to_string(i);
        }
    }
    return "";
}

// Every library streams.
std::vector<Library> Streamed()
{
    std::vector<Library> all;
    for (const std::string& name : LibraryNames())
        all.push_back(*ParseLibrary(name));
    return all;
}
const std::vector<Library> kStreamed = Streamed();

struct Source
{
    const char* name;
    Image image;
};

// Gray, RGB and RGBA with alpha often 0 or full, in 8 and 16 bits; two-channel too.
std::vector<Source> Sources(int width, int height)
{
    std::mt19937 random(20261225);
    return {{"gray8", RandomSource(random, width, height, 1, 255)},
            {"rgb8", RandomSource(random, width, height, 3, 255)},
            {"rgba8", AlphaSource(random, width, height, 4, 255)},
            {"la8", AlphaSource(random, width, height, 2, 255)},
            {"gray16", RandomSource(random, width, height, 1, 65535)},
            {"rgba16", AlphaSource(random, width, height, 4, 65535)}};
}

// Enlarging, shrinking (to a tenth too), each axis its own way, halving exactly, the same size,
// and factors, of a source 41 x 30.
struct Resize
{
    const char* name;
    int width;
    int height;
    std::optional<double> factor;
};
const std::vector<Resize> kResizes = {
    {"enlarge", 97, 71, std::nullopt},
    {"shrink", 17, 11, std::nullopt},
    {"tenth", 4, 3, std::nullopt},
    {"wider, shorter", 90, 13, std::nullopt},
    {"narrower, taller", 9, 77, std::nullopt},
    {"one row", 23, 1, std::nullopt},
    {"same", 41, 30, std::nullopt},
    {"factor 0.5", 0, 0, 0.5},
    {"factor 2.3", 0, 0, 2.3},
    {"factor 0.37", 0, 0, 0.37},
};

LikeRequest RequestFor(Library library, const Image& source, const Resize& resize)
{
    if (!resize.factor)
        return {resize.width, resize.height, std::nullopt};
    return {LikeLength(library, source.width, *resize.factor),
            LikeLength(library, source.height, *resize.factor), resize.factor};
}

// Each case the stream is checked on: a library, a source and a resize it takes.
template <typename Check> void ForEachCase(int width, int height, const Check& check)
{
    for (const Source& source : Sources(width, height))
        for (const Library library : kStreamed)
        {
            std::string why;
            if (!LikeTakes(library, source.image, why))
                continue;
            for (const Resize& resize : kResizes)
            {
                const LikeRequest request = RequestFor(library, source.image, resize);
                const std::unique_ptr<LikePlan> plan = PlanLike(library, source.image, request);
                ASSERT_NE(plan, nullptr) << LibraryName(library);
                check(std::string(LibraryName(library)) + ", " + source.name + ", " + resize.name,
                      source.image, *plan, ResizeLike(library, source.image, request));
            }
        }
}

TEST(LikeStream, GivesTheWholeResizeWhateverTheBandsAndThreads)
{
    struct Bands
    {
        int rows;
        int before;
        int threads;
    };
    const Bands kBands[] = {{1, 0, 1}, {3, 2, 3}, {7, 0, 4}, {2, 5, 2}, {64, 1, 2}};
    // One pool of each size for every case, as a program's one pool runs one stream after another.
    std::vector<std::unique_ptr<ThreadPool>> pools;
    for (int threads = 1; threads <= 4; ++threads)
        pools.push_back(std::make_unique<ThreadPool>(threads));
    ForEachCase(
        41, 30,
        [&](const std::string& name, const Image& source, const LikePlan& plan, const Image& whole)
        {
            for (const Bands& bands : kBands)
            {
                SCOPED_TRACE(name + ", bands of " + std::to_string(bands.rows) + " (" +
                             std::to_string(bands.before) + " before), " +
                             std::to_string(bands.threads) + " threads");
                ImageRows reader(source);
                ImageBands writer(LikeHeader(source, plan), bands.rows, bands.before, reader);
                ThreadPool pool(bands.threads);
                LikeStream(reader, plan, writer, pool);
                ASSERT_EQ(FirstDifferentSample(whole, writer.m_image), "");
                EXPECT_EQ(BeforeRowsDiffer(writer, bands.rows), "");
                EXPECT_EQ(writer.m_bands.size(), std::size_t((plan.Height() - 1) / bands.rows + 1));
                EXPECT_EQ(writer.m_finished, 1);
                EXPECT_EQ(reader.m_read, source.height);
                EXPECT_EQ(reader.m_finished, 1);
            }
        });
}

// Every row outside the ones SourceRows names points to a row of other samples: a band that
// read one would differ.
TEST(LikePlan, MakesEachBandFromTheRowsItNames)
{
    ForEachCase(
        41, 30,
        [](const std::string& name, const Image& source, const LikePlan& plan, const Image& whole)
        {
            SCOPED_TRACE(name);
            const std::size_t length = RowLength(source);
            const std::size_t outLength = RowLength(whole);
            for (const int bandRows : {1, 4})
                for (int begin = 0; begin < plan.Height(); begin += bandRows)
                {
                    const int end = std::min(plan.Height(), begin + bandRows);
                    const std::pair<int, int> read = plan.SourceRows(begin, end);
                    const int first = read.first;
                    const int last = read.second;
                    ASSERT_LE(0, first);
                    ASSERT_LT(first, last);
                    ASSERT_LE(last, source.height);
                    const auto check = [&](const auto& samples, const auto& expected)
                    {
                        using Sample = std::decay_t<decltype(samples[0])>;
                        const std::vector<Sample> other(length, Sample(source.maxval / 3));
                        std::vector<const Sample*> rows(std::size_t(source.height), other.data());
                        for (int y = first; y < last; ++y)
                            rows[std::size_t(y)] = samples.data() + std::size_t(y) * length;
                        std::vector<Sample> band(std::size_t(end - begin) * outLength);
                        plan.Zoom(rows.data(), band.data(), begin, end);
                        ASSERT_TRUE(std::equal(
                            band.begin(), band.end(),
                            expected.begin() +
                                static_cast<std::ptrdiff_t>(std::size_t(begin) * outLength)))
                            << "output rows " << begin << " to " << end;
                    };
                    if (source.Wide())
                        check(source.samples16, whole.samples16);
                    else
                        check(source.samples, whole.samples);
                }
        });
}

TEST(LikeStream, ReadsTheSourceOnlyAFewBandsAhead)
{
    // 400 rows halved by OpenCV in bands of 4 rows on one thread: the first band needs 8
    // source rows, and the stream reads no more than two rounds of two bands ahead.
    std::mt19937 random(7);
    const Image source = RandomSource(random, 30, 400, 1, 255);
    const LikeRequest request{15, 200, std::nullopt};
    const std::unique_ptr<LikePlan> plan = PlanLike(Library::OpenCv, source, request);
    ImageRows reader(source);
    ImageBands writer(LikeHeader(source, *plan), 4, 0, reader);
    ThreadPool pool(1);
    LikeStream(reader, *plan, writer, pool);
    EXPECT_EQ(FirstDifferentSample(ResizeLike(Library::OpenCv, source, request), writer.m_image),
              "");
    EXPECT_GE(writer.m_readAtFirstBand, 8);
    EXPECT_LE(writer.m_readAtFirstBand, 4 * 4 * 2);
}

// Threads not asked for are sized to the work, as the taught rule's: a thread for each 2 M
// output samples, a band each at most; where an output no smaller than the source is written
// as given, one, and its bands written by a thread beside it, as they are for one asked for; a
// count asked for is kept to.
TEST(LikeStream, TakesTheThreadsTheWorkHasRoomFor)
{
    std::mt19937 random(13);
    const Image source = RandomSource(random, 100, 100, 1, 255);
    const struct
    {
        int width;
        int height;
        int bandRows;
        bool asGiven;
        int asked;
        ThreadPool::Count count;
        int threads;
        bool aside; // the bands written on another thread than the caller's
    } cases[] = {
        {300, 300, 1500, false, 5, ThreadPool::Count::AtMost, 1, false},   // 90,000 samples
        {2000, 3000, 1500, false, 5, ThreadPool::Count::AtMost, 2, false}, // 6 M, 2 bands
        {3000, 3000, 500, false, 5, ThreadPool::Count::AtMost, 4, false},  // 9 M, 6 bands
        {3000, 3000, 500, true, 5, ThreadPool::Count::AtMost, 1, true},
        {300, 300, 50, true, 1, ThreadPool::Count::Asked, 1, true},
        {50, 50, 10, true, 1, ThreadPool::Count::Asked, 1, false}, // smaller than the source
        {300, 300, 1500, true, 5, ThreadPool::Count::Asked, 5, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", bands of "
                                        << c.bandRows << (c.asGiven ? ", written as given" : "")
                                        << ", " << c.asked << " threads asked");
        const LikeRequest request{c.width, c.height, std::nullopt};
        const std::unique_ptr<LikePlan> plan = PlanLike(Library::OpenCv, source, request);
        ImageRows reader(source);
        ImageBands writer(LikeHeader(source, *plan), c.bandRows, 0, reader);
        writer.m_asGiven = c.asGiven;
        ThreadPool pool(c.asked, c.count);
        LikeStream(reader, *plan, writer, pool);
        EXPECT_EQ(pool.Threads(), c.threads);
        if (c.threads == 1)
        {
            EXPECT_EQ(writer.m_writers.count(std::this_thread::get_id()) == 0, c.aside);
        }
        EXPECT_EQ(
            FirstDifferentSample(ResizeLike(Library::OpenCv, source, request), writer.m_image), "");
    }
}

// The ring holds a few pieces' rows, not a band's nor the source's:
// - Pillow's 0.02 down a 3000-row source in one band of 60 rows: each output row reads about
//   100 source rows, and the band all of them. Held to about 200 rows, the stream makes the band
//   a row or so at a time and holds a few hundred rows; one thread alone, no more than the
//   piece it makes.
// - Rows of 2048 bytes, 64 to a piece of 128 KiB: one thread alone decodes each piece's rows
//   just before it makes the piece, and holds those (with the one below them); threads that
//   decode a round ahead hold four pieces' rows or more.
TEST(LikeStream, HoldsTheRowsOfAFewPieces)
{
    const struct
    {
        Library library;
        int width; // of the source
        int height;
        LikeRequest request;
        int bandRows;
        std::size_t heldBytes;
        int threads;
        std::size_t least; // rows held
        std::size_t most;
    } cases[] = {
        {Library::Pillow, 64, 3000, {8, 60, std::nullopt}, 60, 64 * 200, 1, 100, 200},
        {Library::Pillow, 64, 3000, {8, 60, std::nullopt}, 60, 64 * 200, 3, 101, 600},
        {Library::OpenCv, 2048, 400, {2048, 400, std::nullopt}, 400, kLikeHeldBytes, 1, 64, 65},
        {Library::OpenCv, 2048, 400, {2048, 400, std::nullopt}, 400, kLikeHeldBytes, 2, 256, 400},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << LibraryName(c.library) << ", " << c.width << " x "
                                        << c.height << ", " << c.threads << " threads");
        std::mt19937 random(11);
        const Image source = RandomSource(random, c.width, c.height, 1, 255);
        const std::unique_ptr<LikePlan> plan = PlanLike(c.library, source, c.request);
        ImageRows reader(source);
        ImageBands writer(LikeHeader(source, *plan), c.bandRows, 0, reader);
        ThreadPool pool(c.threads);
        LikeStream(reader, *plan, writer, pool, c.heldBytes);
        EXPECT_EQ(FirstDifferentSample(ResizeLike(c.library, source, c.request), writer.m_image),
                  "");
        EXPECT_EQ(writer.m_bands.size(), 1U);
        EXPECT_GE(reader.m_places.size(), c.least);
        EXPECT_LE(reader.m_places.size(), c.most);
    }
}

TEST(LikeStream, PassesOnAFailureOfEitherEnd)
{
    std::mt19937 random(9);
    const Image source = RandomSource(random, 20, 60, 3, 255);
    const LikeRequest request{33, 90, std::nullopt};
    // Written as given on one thread, the bands are written beside it.
    for (const Library library : kStreamed)
        for (const int threads : {1, 3})
            for (const bool asGiven : {false, true})
            {
                SCOPED_TRACE(std::string(LibraryName(library)) + ", " + std::to_string(threads) +
                             " threads" + (asGiven ? ", written as given" : ""));
                const std::unique_ptr<LikePlan> plan = PlanLike(library, source, request);
                {
                    ImageRows reader(source, 37);
                    ImageBands writer(LikeHeader(source, *plan), 5, 0, reader);
                    writer.m_asGiven = asGiven;
                    ThreadPool pool(threads);
                    EXPECT_THROW(LikeStream(reader, *plan, writer, pool), ImageError);
                    EXPECT_EQ(writer.m_finished, 0);
                }
                {
                    ImageRows reader(source);
                    ImageBands writer(LikeHeader(source, *plan), 5, 0, reader, 6);
                    writer.m_asGiven = asGiven;
                    ThreadPool pool(threads);
                    EXPECT_THROW(LikeStream(reader, *plan, writer, pool), ImageError);
                    EXPECT_EQ(writer.m_finished, 0);
                    EXPECT_EQ(writer.m_bands.count(6), 0U);
                }
            }
}

TEST(LikePlan, RefusesWhatResizeLikeRefuses)
{
    std::mt19937 random(3);
    EXPECT_THROW(
        PlanLike(Library::Pillow, RandomSource(random, 8, 8, 1, 65535), {5, 5, std::nullopt}),
        ImageError);
    EXPECT_THROW(
        PlanLike(Library::OpenCv, RandomSource(random, 8, 8, 1, 255), {0, 5, std::nullopt}),
        ImageError);
}

} // namespace
