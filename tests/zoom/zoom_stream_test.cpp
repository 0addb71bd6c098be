// The streamed zoom gives the rule's samples whatever the bands, the rows a writer reads before
// them, the threads or the factor, reads only a little ahead of the zoom, and passes on
// failures from either end without hanging.
#include "grid.h"
#include "pictures.h"
#include "zoom/thread_pool.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"
#include "zoom/zoom_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

// Serves a whole image's rows, failing at row `failAt` (or in Finish, for its height) if asked;
// with `inPlace`, an 8-bit image's rows where they lie, and then never into memory.
class ImageRows : public RowReader
{
public:
    explicit ImageRows(const Image& image, int failAt = -1, bool inPlace = false)
        : m_image(image), m_failAt(failAt), m_inPlace(inPlace && !image.Wide())
    {
        m_header = image;
        m_header.samples.clear();
        m_header.samples16.clear();
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        EXPECT_FALSE(m_inPlace) << "rows copied where they could be read in place";
        Read(count, m_image.samples, to);
    }
    void ReadRows(int count, std::uint16_t* to) override
    {
        Read(count, m_image.samples16, to);
    }
    std::uint64_t BytesInPlace() override
    {
        return m_inPlace ? Length() * std::size_t(m_image.height - m_read) : 0;
    }
    const std::uint8_t* RowsInPlace(int count) override
    {
        EXPECT_TRUE(m_inPlace);
        EXPECT_LE(m_read + count, m_image.height) << "rows read past the end";
        if (m_failAt >= m_read && m_failAt < m_read + count)
            throw ImageError("damaged row " + std::to_string(m_failAt));
        const std::uint8_t* rows = m_image.samples.data() + Length() * std::size_t(m_read.load());
        m_read += count;
        return rows;
    }
    void Finish() override
    {
        if (m_failAt == m_image.height)
            throw ImageError("damaged end");
        m_finished++;
    }

    std::atomic<int> m_read{0}; // rows read
    int m_finished = 0;
    std::thread::id m_lastThread; // the thread that read the last rows

private:
    std::size_t Length() const
    {
        return std::size_t(m_image.width) * std::size_t(m_image.channels);
    }

    template <typename Sample> void Read(int count, const std::vector<Sample>& samples, Sample* to)
    {
        ASSERT_LE(m_read + count, m_image.height) << "rows read past the end";
        for (int n = 0; n < count; n++, m_read++)
        {
            if (m_read == m_failAt)
                throw ImageError("damaged row " + std::to_string(m_failAt));
            const std::size_t length = Length();
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(length * std::size_t(m_read)),
                        length, to + length * std::size_t(n));
        }
        m_lastThread = std::this_thread::get_id();
    }

    const Image& m_image;
    int m_failAt;
    bool m_inPlace;
};

// Puts the bands into an image, keeping the rows given before each band to compare with the
// image's own at the end; fails at band `failAt` if asked.
class ImageBands : public BandWriter
{
public:
    ImageBands(const Image& header, int bandRows, int rowsBefore, int failAt = -1)
        : m_image(header), m_bandRows(bandRows), m_rowsBefore(rowsBefore), m_failAt(failAt)
    {
        const std::size_t count = Length() * std::size_t(header.height);
        if (m_image.Wide())
            m_image.samples16.resize(count);
        else
            m_image.samples.resize(count);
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
        return m_writesAsGiven;
    }
    void Band(int k, const std::uint8_t* rows) override
    {
        Put(k, rows, m_image.samples, m_before8);
    }
    void Band(int k, const std::uint16_t* rows) override
    {
        Put(k, rows, m_image.samples16, m_before16);
    }
    void Finish() override
    {
        m_finished++;
    }

    // The rows given before the bands, where they differ from the bands' own rows.
    std::string BeforeRowsDiffer() const
    {
        return m_image.Wide() ? Differ(m_before16, m_image.samples16)
                              : Differ(m_before8, m_image.samples);
    }

    Image m_image;
    std::set<int> m_bands;               // the bands given
    std::vector<int> m_readWhenGiven;    // for each band, the source rows read by then
    const ImageRows* m_reader = nullptr; // whose rows read are noted
    int m_finished = 0;
    bool m_writesAsGiven = false; // so that a thread beside the zoom may write the bands
    std::thread::id m_lastThread; // the thread that gave the last band

private:
    template <typename Sample> using Before = std::vector<std::pair<int, std::vector<Sample>>>;

    std::size_t Length() const
    {
        return std::size_t(m_image.width) * std::size_t(m_image.channels);
    }

    template <typename Sample>
    void Put(int k, const Sample* rows, std::vector<Sample>& samples, Before<Sample>& before)
    {
        if (k == m_failAt)
            throw ImageError("disk full at band " + std::to_string(k));
        const int first = k * m_bandRows;
        const int from = std::max(0, first - m_rowsBefore);
        const int last = std::min(m_image.height, first + m_bandRows);
        const std::lock_guard<std::mutex> lock(m_mutex);
        EXPECT_TRUE(m_bands.insert(k).second) << "band " << k << " given twice";
        m_lastThread = std::this_thread::get_id();
        if (m_reader != nullptr)
        {
            m_readWhenGiven.resize(std::max(m_readWhenGiven.size(), std::size_t(k) + 1));
            m_readWhenGiven[std::size_t(k)] = m_reader->m_read;
        }
        for (int r = from; r < last; r++)
        {
            const Sample* row = rows + Length() * std::size_t(r - from);
            if (r < first)
                before.emplace_back(r, std::vector<Sample>(row, row + Length()));
            else
                std::copy_n(row, Length(),
                            samples.begin() +
                                static_cast<std::ptrdiff_t>(Length() * std::size_t(r)));
        }
    }

    template <typename Sample>
    std::string Differ(const Before<Sample>& before, const std::vector<Sample>& samples) const
    {
        for (const auto& [r, row] : before)
            if (!std::equal(row.begin(), row.end(),
                            samples.begin() +
                                static_cast<std::ptrdiff_t>(Length() * std::size_t(r))))
                return "row " + std::to_string(r) + " given before a band differs from its own";
        return "";
    }

    int m_bandRows;
    int m_rowsBefore;
    int m_failAt;
    std::mutex m_mutex;
    Before<std::uint8_t> m_before8;
    Before<std::uint16_t> m_before16;
};

struct Layout
{
    int channels;
    int maxval;
};

// Streams the image through bands of `bandRows` with `rowsBefore` and checks every band came,
// once, with the rows before it right, and both ends were finished.
// How the source rows come: decoded into the ring, or read in place, their bands written by
// the zooming threads or, where the writer may, by a thread beside one that zooms.
enum class Rows
{
    Decoded,
    InPlace,
    InPlaceWrittenAside
};

Picture Streamed(const Image& source, const ZoomSettings& settings, int bandRows, int rowsBefore,
                 ThreadPool& pool, bool aside = true, Rows rows = Rows::Decoded)
{
    ImageRows reader(source, -1, rows != Rows::Decoded);
    ImageBands writer(ZoomedHeader(source, settings), bandRows, rowsBefore);
    writer.m_writesAsGiven = rows == Rows::InPlaceWrittenAside;
    ZoomStream(reader, settings, writer, pool, aside);
    const int bands = (settings.height - 1) / bandRows + 1;
    // One thread zooms: a thread beside it writes where it may and a band can be written while
    // the next is zoomed, and only then.
    if (pool.Threads() == 1 && !source.Wide())
    {
        EXPECT_EQ(writer.m_lastThread != std::this_thread::get_id(),
                  rows == Rows::InPlaceWrittenAside && bands > 1);
    }
    // A thread beside decodes where asked, and a band can be zoomed while the next is decoded.
    if (rows == Rows::Decoded && !settings.sampling.antialias)
    {
        EXPECT_EQ(reader.m_lastThread != std::this_thread::get_id(), aside && bands > 1);
    }
    EXPECT_EQ(static_cast<int>(writer.m_bands.size()), bands);
    EXPECT_EQ(writer.BeforeRowsDiffer(), "");
    EXPECT_EQ(reader.m_read, source.height);
    EXPECT_EQ(reader.m_finished, 1);
    EXPECT_EQ(writer.m_finished, 1);
    return ToPicture(writer.m_image);
}

// The rule's own samples for every layout and depth, factors that enlarge, shrink and skip
// source rows (0.3, 0.07), sizes down to 1 x 1, bands of 1 row up, with rows before them, on
// one thread that decodes between bands, and on one or several beside a decoding thread, or
// with the 8-bit rows read where they lie, written by the zooming threads or beside them.
TEST(ZoomStream, SameSamplesAsTheRule)
{
    std::mt19937 random(23);
    ThreadPool one(1);
    ThreadPool two(2);
    ThreadPool five(5);
    for (const Layout& layout : {Layout{1, 255}, Layout{2, 255}, Layout{3, 65535}, Layout{4, 1000}})
        for (const auto& [height, width] : {std::pair{1, 1}, std::pair{6, 5}, std::pair{37, 23}})
        {
            const Picture source =
                RandomPicture(random, height, width, layout.channels, layout.maxval);
            const Image image = ToImage(source, layout.maxval);
            for (double zoom : {2.0, 0.5, 1.37, 0.3, 3.0, 0.07})
            {
                if (ZoomedLength(height, zoom) < 1 || ZoomedLength(width, zoom) < 1)
                    continue;
                const ZoomSettings settings = SettingsForZoom(image, zoom, Sampling{});
                const Picture expected = Reference(source, zoom, layout.maxval);
                for (const auto& [bandRows, rowsBefore] :
                     {std::pair{1, 0}, std::pair{4, 3}, std::pair{16, 0}, std::pair{3, 40}})
                    for (ThreadPool* pool : {&one, &two, &five})
                        for (const auto& [rows, aside] :
                             {std::pair{Rows::Decoded, true}, std::pair{Rows::Decoded, false},
                              std::pair{Rows::InPlace, true},
                              std::pair{Rows::InPlaceWrittenAside, true}})
                        {
                            // With no thread beside, the caller alone decodes and zooms.
                            if (!aside && pool != &one)
                                continue;
                            SCOPED_TRACE(testing::Message()
                                         << layout.channels << " channels, maxval " << layout.maxval
                                         << ", " << width << " x " << height << ", zoom " << zoom
                                         << ", bands of " << bandRows << " after " << rowsBefore
                                         << ", " << pool->Threads() << " threads, rows "
                                         << static_cast<int>(rows)
                                         << (aside ? "" : ", none decoding beside"));
                            const Picture actual =
                                Streamed(image, settings, bandRows, rowsBefore, *pool, aside, rows);
                            ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
                        }
            }
        }
}

// On this thread alone, with no thread beside or a single band to make, each band is made in
// pieces of a few source rows: rows of 2000 bytes take 65 to a piece, fewer than a band reads,
// and a band's rows before its own reach back past its pieces.
TEST(ZoomStream, BandsMadeHereInPiecesAsTheWholeImage)
{
    std::mt19937 random(43);
    ThreadPool one(1);
    const Image image = ToImage(RandomPicture(random, 90, 2000, 1, 255), 255);
    for (const auto& [zoom, antialias] :
         {std::pair{2.0, false}, std::pair{0.3, false}, std::pair{0.3, true}})
    {
        Sampling sampling;
        sampling.antialias = antialias;
        const ZoomSettings settings = SettingsForZoom(image, zoom, sampling);
        const Picture expected = ToPicture(ZoomImage(image, settings));
        for (const auto& [bandRows, rowsBefore, aside] :
             {std::tuple{100, 40, false}, std::tuple{7, 3, false}, std::tuple{1000, 0, true}})
        {
            SCOPED_TRACE(testing::Message() << "zoom " << zoom << (antialias ? " widened" : "")
                                            << ", bands of " << bandRows << " after " << rowsBefore
                                            << (aside ? ", one band" : ", none decoding beside"));
            const Picture actual = Streamed(image, settings, bandRows, rowsBefore, one, aside);
            ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
        }
    }
}

// The widened triangle gives the same bits streamed in bands of any height, on any number of
// threads, as the whole image on the caller's thread: sides that shrink, one of them only, and
// a source row read by many bands (0.07 reaches 14 rows each way).
TEST(ZoomStream, WidenedSameBitsAsTheWholeImage)
{
    std::mt19937 random(31);
    ThreadPool one(1);
    ThreadPool five(5);
    for (const Layout& layout : {Layout{1, 255}, Layout{2, 255}, Layout{3, 65535}, Layout{4, 1000}})
    {
        const Picture source = RandomPicture(random, 61, 23, layout.channels, layout.maxval);
        const Image image = ToImage(source, layout.maxval);
        for (Sampling sampling : EveryConvention(layout.maxval))
            for (const auto& [width, height] :
                 {std::pair{7, 18}, std::pair{40, 4}, std::pair{2, 90}})
            {
                // The rounding comes after every sum: one of them does for the bits.
                if (sampling.rounding == Rounding::Nearest)
                    continue;
                sampling.antialias = true;
                SCOPED_TRACE(testing::Message()
                             << layout.channels << " channels, maxval " << layout.maxval << ", "
                             << Describe(sampling) << ", to " << width << " x " << height);
                const ZoomSettings settings = SettingsForSize(image, width, height, sampling);
                const Picture expected = ToPicture(ZoomImage(image, settings));
                ASSERT_EQ(ToPicture(ZoomImage(image, settings, &five)), expected);
                for (const auto& [bandRows, rowsBefore, pool] :
                     {std::tuple{1, 0, &five}, std::tuple{4, 3, &one}, std::tuple{3, 40, &five}})
                {
                    const Picture actual = Streamed(image, settings, bandRows, rowsBefore, *pool);
                    ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
                }
            }
    }
}

// Every convention, each side by its own factor as --size gives them, streamed as restated.
TEST(ZoomStream, EveryConvention)
{
    std::mt19937 random(29);
    ThreadPool pool(3);
    for (const Layout& layout : {Layout{1, 255}, Layout{4, 65535}})
    {
        const Picture source = RandomPicture(random, 23, 37, layout.channels, layout.maxval);
        const Image image = ToImage(source, layout.maxval);
        for (const Sampling& sampling : EveryConvention(layout.maxval))
            for (const auto& [width, height] : {std::pair{53, 31}, std::pair{11, 9}})
            {
                SCOPED_TRACE(testing::Message()
                             << layout.channels << " channels, " << Describe(sampling) << ", to "
                             << width << " x " << height);
                const ZoomSettings settings = SettingsForSize(image, width, height, sampling);
                const Picture expected =
                    Restatement(source, layout.maxval,
                                {settings.height, settings.width, settings.rowFactor,
                                 settings.columnFactor, sampling});
                const Picture actual = Streamed(image, settings, 3, 2, pool);
                ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
            }
    }
}

// A tall image is not decoded whole before its first band: the rows read by the time a band is
// given stay within two rounds of bands of the rows that band reads.
TEST(ZoomStream, DecodesOnlyAheadOfTheZoom)
{
    std::mt19937 random(31);
    const Image image = ToImage(RandomPicture(random, 5000, 3, 1, 255), 255);
    for (const auto& [threads, aside] :
         {std::pair{1, false}, std::pair{1, true}, std::pair{3, true}})
    {
        SCOPED_TRACE(testing::Message()
                     << threads << " threads" << (aside ? " and one decoding" : ""));
        ThreadPool pool(threads);
        const ZoomSettings settings = SettingsForZoom(image, 1, Sampling{});
        ImageRows reader(image);
        ImageBands writer(ZoomedHeader(image, settings), 8, 0);
        writer.m_reader = &reader;
        ZoomStream(reader, settings, writer, pool, aside);
        // A round has at most two bands a thread, and the next round is decoded during it.
        const int ahead = 2 * (2 * threads * 8) + 2;
        for (std::size_t k = 0; k < writer.m_readWhenGiven.size(); k++)
            ASSERT_LE(writer.m_readWhenGiven[k], static_cast<int>(k + 1) * 8 + ahead)
                << "band " << k;
    }
}

// Bands held up by a slow band 0 until it is done.
class SlowFirstBand : public ImageBands
{
public:
    using ImageBands::ImageBands;

    void Band(int k, const std::uint8_t* rows) override
    {
        if (k == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        else if (!m_firstDone)
            m_furthest = std::max(m_furthest.load(), k);
        ImageBands::Band(k, rows);
        if (k == 0)
            m_firstDone = true;
    }

    std::atomic<bool> m_firstDone{false};
    std::atomic<int> m_furthest{0}; // the furthest band begun before band 0 was done
};

// By default the threads are sized to the work: rows in place zoomed to an output no smaller
// than the source take one zooming thread and the writer beside it, where the writer writes the
// bands as given (its writing then outweighs the zoom); a writer that encodes takes more.
TEST(ZoomStream, AWriteBoundZoomTakesOneThreadBesideTheWriter)
{
    std::mt19937 random(47);
    const Image image = ToImage(RandomPicture(random, 26, 26, 1, 255), 255);
    // 2600 x 2600: work for three threads at 2 M samples each.
    const ZoomSettings settings = SettingsForZoom(image, 100, Sampling{});
    for (bool asGiven : {true, false})
    {
        SCOPED_TRACE(asGiven ? "written as given" : "encoded");
        ThreadPool pool(5, ThreadPool::Count::AtMost);
        ImageRows reader(image, -1, true);
        ImageBands writer(ZoomedHeader(image, settings), 16, 0);
        writer.m_writesAsGiven = asGiven;
        ZoomStream(reader, settings, writer, pool);
        if (asGiven)
        {
            EXPECT_EQ(pool.Threads(), 1);
            EXPECT_NE(writer.m_lastThread, std::this_thread::get_id());
        }
        else
            EXPECT_EQ(pool.Threads(), 3);
        EXPECT_EQ(static_cast<int>(writer.m_bands.size()), (2600 - 1) / 16 + 1);
    }
}

// Where the ring holds the whole source, nothing else would hold the bands back: behind a slow
// band, those done early would pile up in memory, encoded, waiting for it to be written. No
// band begins more than two bands a thread after the oldest not done.
TEST(ZoomStream, BandsWaitForTheOldestOneNotDone)
{
    std::mt19937 random(41);
    const Image image = ToImage(RandomPicture(random, 2, 2, 1, 255), 255);
    ThreadPool pool(3);
    const ZoomSettings settings = SettingsForSize(image, 64, 2000, Sampling{});
    ImageRows reader(image);
    SlowFirstBand writer(ZoomedHeader(image, settings), 1, 0);
    ZoomStream(reader, settings, writer, pool);
    ASSERT_EQ(pool.Threads(), 3);
    EXPECT_LT(writer.m_furthest, 2 * 3);
    EXPECT_EQ(static_cast<int>(writer.m_bands.size()), 2000);
}

// A damaged row, or a damaged end, and a failed band are thrown from ZoomStream, on one thread
// and on several, without leaving the decoding thread behind.
TEST(ZoomStream, FailuresComeThrough)
{
    std::mt19937 random(37);
    const Image image = ToImage(RandomPicture(random, 300, 7, 3, 255), 255);
    const ZoomSettings settings = SettingsForZoom(image, 2, Sampling{});
    for (const auto& [threads, aside, rows] :
         {std::tuple{1, false, Rows::Decoded}, std::tuple{1, true, Rows::Decoded},
          std::tuple{4, true, Rows::Decoded}, std::tuple{1, true, Rows::InPlace},
          std::tuple{4, true, Rows::InPlace}, std::tuple{1, true, Rows::InPlaceWrittenAside},
          std::tuple{4, true, Rows::InPlaceWrittenAside}})
    {
        const bool inPlace = rows != Rows::Decoded;
        ThreadPool pool(threads);
        for (int failAt : {0, 150, 299, 300})
        {
            SCOPED_TRACE(testing::Message()
                         << threads << " threads" << (aside ? " and one decoding" : "") << ", rows "
                         << static_cast<int>(rows) << ", reader fails at " << failAt);
            ImageRows reader(image, failAt, inPlace);
            ImageBands writer(ZoomedHeader(image, settings), 4, 1);
            writer.m_writesAsGiven = rows == Rows::InPlaceWrittenAside;
            try
            {
                ZoomStream(reader, settings, writer, pool, aside);
                ADD_FAILURE() << "nothing thrown";
            }
            catch (const ImageError& error)
            {
                EXPECT_EQ(std::string(error.what()),
                          failAt < 300 ? "damaged row " + std::to_string(failAt) : "damaged end");
            }
            EXPECT_EQ(writer.m_finished, 0);
        }
        for (int failAt : {0, 70, 149})
        {
            SCOPED_TRACE(testing::Message()
                         << threads << " threads" << (aside ? " and one decoding" : "") << ", rows "
                         << static_cast<int>(rows) << ", writer fails at " << failAt);
            ImageRows reader(image, -1, inPlace);
            ImageBands writer(ZoomedHeader(image, settings), 4, 1, failAt);
            writer.m_writesAsGiven = rows == Rows::InPlaceWrittenAside;
            try
            {
                ZoomStream(reader, settings, writer, pool, aside);
                ADD_FAILURE() << "nothing thrown";
            }
            catch (const ImageError& error)
            {
                EXPECT_EQ(std::string(error.what()), "disk full at band " + std::to_string(failAt));
            }
        }
    }
}

// The same for a widened zoom, whose few large bands are zoomed in pieces on several threads:
// a failure at either end still comes through, and nothing is finished.
TEST(ZoomStream, WidenedFailuresComeThrough)
{
    std::mt19937 random(38);
    const Image image = ToImage(RandomPicture(random, 300, 7, 3, 255), 255);
    Sampling sampling;
    sampling.antialias = true;
    sampling.edges = EdgeRule::Clamp;
    // 600 rows in 3 bands of 200; the columns shrink.
    const ZoomSettings settings = SettingsForSize(image, 3, 600, sampling);
    for (const auto& [threads, aside] : {std::pair{1, false}, std::pair{4, true}})
    {
        ThreadPool pool(threads);
        for (int failAt : {0, 150, 300})
        {
            SCOPED_TRACE(testing::Message() << threads << " threads, reader fails at " << failAt);
            ImageRows reader(image, failAt);
            ImageBands writer(ZoomedHeader(image, settings), 200, 0);
            EXPECT_THROW(ZoomStream(reader, settings, writer, pool, aside), ImageError);
            EXPECT_EQ(writer.m_finished, 0);
        }
        for (int failAt : {0, 1, 2})
        {
            SCOPED_TRACE(testing::Message() << threads << " threads, writer fails at " << failAt);
            ImageRows reader(image);
            ImageBands writer(ZoomedHeader(image, settings), 200, 0, failAt);
            try
            {
                ZoomStream(reader, settings, writer, pool, aside);
                ADD_FAILURE() << "nothing thrown";
            }
            catch (const ImageError& error)
            {
                EXPECT_EQ(std::string(error.what()), "disk full at band " + std::to_string(failAt));
            }
        }
    }
}

} // namespace
