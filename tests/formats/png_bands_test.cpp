// The PNG writer with threads: bands of rows filtered and deflated at once, joined into one
// zlib stream. What it writes must read back as the image, pass pngcheck, and be hardly larger
// than what libpng writes alone.
#include "formats/png_image.h"
#include "image_bytes.h"
#include "png_bytes.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom/thread_pool.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::string Contents(std::FILE* file)
{
    std::string bytes;
    std::rewind(file);
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
    return bytes;
}

// The bytes WritePng writes with `threads` threads and bands of `bandRows` rows (0: its own
// choice); `rows` adds up what it reports as done.
std::string BandedPng(const Image& image, int threads, int bandRows, int* rows = nullptr)
{
    const FilePtr file(std::tmpfile(), std::fclose);
    if (file == nullptr)
        throw std::runtime_error("no temporary file");
    ThreadPool pool(threads);
    PngWriteOptions options;
    options.run = [&pool](int count, const std::function<void(int)>& task)
    { pool.Run(count, task); };
    options.bandRows = bandRows;
    if (rows != nullptr)
        options.rowsDone = [rows](int done) { *rows += done; }; // called under the writer's lock
    WritePng(image, file.get(), options);
    return Contents(file.get());
}

// Random samples up to the maxval, the same for every run.
Image RandomImage(int width, int height, int channels, int maxval)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.maxval = maxval;
    std::mt19937 random(static_cast<unsigned>(width * 7919 + height * 31 + channels));
    std::uniform_int_distribution<int> sample(0, maxval);
    const auto count = static_cast<std::size_t>(width * height * channels);
    for (std::size_t i = 0; i < count; i++)
        if (image.Wide())
            image.samples16.push_back(static_cast<std::uint16_t>(sample(random)));
        else
            image.samples.push_back(static_cast<std::uint8_t>(sample(random)));
    return image;
}

// The samples a PNG holds for the image: unchanged at maxval 255 or 65535, otherwise scaled to
// the one of the two that holds them, rounding to nearest.
std::vector<unsigned> Stored(const Image& image)
{
    const unsigned target = image.maxval > 255 ? 65535 : 255;
    const auto maxval = static_cast<unsigned>(image.maxval);
    std::vector<unsigned> stored;
    const auto scale = [&](unsigned v) { return (v * target + maxval / 2) / maxval; };
    for (unsigned v : image.samples)
        stored.push_back(scale(v));
    for (unsigned v : image.samples16)
        stored.push_back(scale(v));
    return stored;
}

std::vector<unsigned> Samples(const Image& image)
{
    std::vector<unsigned> samples(image.samples.begin(), image.samples.end());
    samples.insert(samples.end(), image.samples16.begin(), image.samples16.end());
    return samples;
}

TEST(PngBands, ReadBackAsTheImageForEveryLayoutDepthAndBanding)
{
    struct Banding
    {
        int threads;
        int bandRows;
    };
    // One thread, two, seven; bands of one row, of a few (the last one short), one for all.
    const Banding bandings[] = {{1, 0}, {1, 1}, {2, 1}, {2, 4}, {7, 1}, {7, 2}, {7, 0}};
    for (int channels = 1; channels <= 4; channels++)
        for (int maxval : {255, 65535, 1000, 100})
            for (const auto& [width, height] : {std::pair{13, 14}, std::pair{17, 1}})
                for (const Banding& banding : bandings)
                {
                    SCOPED_TRACE(testing::Message()
                                 << channels << " channels, maxval " << maxval << ", " << width
                                 << " x " << height << ", " << banding.threads
                                 << " threads, bands of " << banding.bandRows << " rows");
                    const Image image = RandomImage(width, height, channels, maxval);
                    int rows = 0;
                    const Image back =
                        ImageFromPng(BandedPng(image, banding.threads, banding.bandRows, &rows));
                    EXPECT_EQ(back.width, width);
                    EXPECT_EQ(back.height, height);
                    EXPECT_EQ(back.channels, channels);
                    EXPECT_EQ(back.maxval, maxval > 255 ? 65535 : 255);
                    EXPECT_EQ(Samples(back), Stored(image));
                    EXPECT_EQ(rows, height);
                }
}

// Smooth colour fields with light noise, like a photograph, so that the filters and the
// matches across bands matter.
Image PhotoLike(int width, int height)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            for (int k = 0; k < 3; k++)
            {
                const int field =
                    (r * (k + 1) / 3 + c * (3 - k) / 4 + (r / 40 + c / 60) * 37) % 200;
                image.samples.push_back(static_cast<std::uint8_t>(30 + field + noise(random)));
            }
    return image;
}

// Graphics: flat tiles in a few grays and thin lines, rows that repeat far apart; deflated to
// a small part of themselves.
Image Graphics(int width, int height)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 1;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
        {
            const int tile = (c / 9 + r / 13 * 3) % 5;
            const bool line = c % 31 == 0 || (r * 7 + c) % 97 == 0;
            image.samples.push_back(static_cast<std::uint8_t>(line ? 0 : 60 + tile * 40));
        }
    return image;
}

TEST(PngBands, HardlyLargerThanLibpngAlone)
{
    const Image image = PhotoLike(600, 400);
    const std::size_t alone = PngBytes(image).size();
    for (int bandRows : {0, 16, 1})
    {
        SCOPED_TRACE(testing::Message() << "bands of " << bandRows << " rows");
        const std::string banded = BandedPng(image, 7, bandRows);
        EXPECT_EQ(Samples(ImageFromPng(banded)), Samples(image));
        EXPECT_LE(static_cast<double>(banded.size()), 1.05 * static_cast<double>(alone))
            << banded.size() << " bytes against libpng's " << alone;
    }
}

// StartPng's bands given in a shuffled order from several threads, each from a copy of only
// the rows it is owed, make the file of the bands given in order: also where the bands are
// fewer rows than those before them that prime the compressor, so that those rows reach back
// over several bands, or to the first row.
TEST(PngBands, InAnyOrderFromOnlyTheRowsOwedMakeTheSameFile)
{
    const Image images[] = {PhotoLike(300, 200), RandomImage(31, 90, 2, 65535),
                            RandomImage(1000, 60, 4, 1000)};
    for (const Image& image : images)
        for (int bandRows : {1, 3, 50, 0})
        {
            SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << ", bands of "
                                            << bandRows << " rows");
            const std::string shuffled = WrittenBytes(
                [&](std::FILE* file)
                {
                    const std::unique_ptr<BandWriter> writer =
                        StartPng(image, file, nullptr, bandRows);
                    GiveBandsShuffled(*writer, image, 4);
                    writer->Finish();
                });
            EXPECT_TRUE(shuffled == BandedPng(image, 1, bandRows));
        }
}

// The rows before a band filter its first row and prime its compressor: a band given other
// rows there makes a file that does not read back as the image.
TEST(PngBands, ReadTheRowsBeforeEachBand)
{
    // Graphics, whose bands are deflated with matches that reach into the rows before them.
    const Image image = Graphics(300, 200);
    const auto row = static_cast<std::ptrdiff_t>(image.width) * image.channels;
    const std::string wrong = WrittenBytes(
        [&](std::FILE* file)
        {
            const std::unique_ptr<BandWriter> writer = StartPng(image, file, nullptr, 50);
            for (int k = 0; k < 4; k++)
            {
                const int first = k * 50;
                const int before = std::min(first, writer->RowsBefore());
                const auto at = image.samples.begin() + first * row;
                std::vector<std::uint8_t> rows(at - before * row, at + 50 * row);
                // Band 2 gets its own first rows in place of those before it.
                if (k == 2)
                    std::copy(at, at + before * row, rows.begin());
                writer->Band(k, rows.data());
            }
            writer->Finish();
        });
    EXPECT_NE(wrong, BandedPng(image, 1, 50));
    bool readBack = false;
    try
    {
        readBack = Samples(ImageFromPng(wrong)) == Samples(image);
    }
    catch (const ImageError&)
    {
    }
    EXPECT_FALSE(readBack);
}

// The image data of a PNG: its IDAT chunks' bytes, joined.
std::string ImageData(const std::string& png)
{
    std::string data;
    for (std::size_t at = 8; at + 12 <= png.size();)
    {
        const std::size_t length = std::size_t{static_cast<unsigned char>(png[at])} << 24 |
                                   std::size_t{static_cast<unsigned char>(png[at + 1])} << 16 |
                                   std::size_t{static_cast<unsigned char>(png[at + 2])} << 8 |
                                   std::size_t{static_cast<unsigned char>(png[at + 3])};
        if (png.compare(at + 4, 4, "IDAT") == 0)
            data += png.substr(at + 8, length);
        at += 12 + length;
    }
    return data;
}

// The filtered rows of a PNG: its image data inflated.
std::string Inflated(const std::string& data)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw std::runtime_error("inflateInit failed");
    std::string rows;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK)
    {
        char buffer[65536];
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        rows.append(buffer, sizeof buffer - stream.avail_out);
    }
    (void)inflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("the image data does not inflate");
    return rows;
}

// Filtered bytes deflated after the dictionary at level 6, with the filtered strategy and a
// match looked for in `chain` earlier places (good 8, lazy 16, nice 128), or with chain 0 by
// Huffman coding alone; ended by a sync flush or, for the last band, the final block.
std::string DeflatedBand(const std::string& dictionary, const std::string& band, int chain,
                         bool last)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, chain == 0 ? Z_HUFFMAN_ONLY : Z_FILTERED) !=
            Z_OK ||
        (chain != 0 && deflateTune(&stream, 8, 16, 128, chain) != Z_OK))
        throw std::runtime_error("deflateInit2 failed");
    if (!dictionary.empty())
        (void)deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                   static_cast<uInt>(dictionary.size()));
    std::string out(deflateBound(&stream, static_cast<uLong>(band.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(band.data()));
    stream.avail_in = static_cast<uInt>(band.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    (void)deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - stream.avail_out);
    (void)deflateEnd(&stream);
    return out;
}

// The image data of bands of `bandRows` rows of these filtered rows, as the rule has it: one
// zlib header; each band deflated on its own, primed with the 32 KiB of filtered bytes before
// it: by Huffman coding alone where its first 64 KiB come out no larger that way than with
// matches looked for in 4 places, else with the 4 places, or, where that makes less than an
// eighth of the band, the smaller of that and a search of 128 places; then the Adler-32 of all
// the filtered bytes.
std::string BandedData(const std::string& rows, std::size_t rowBytes, std::size_t bandRows)
{
    std::string data = "\x78\x9c";
    const std::size_t band = bandRows * rowBytes;
    for (std::size_t first = 0; first < rows.size(); first += band)
    {
        const std::size_t primed = std::min<std::size_t>(first, 32768);
        const std::string dictionary = rows.substr(first - primed, primed);
        const std::string bytes = rows.substr(first, band);
        const bool last = first + bytes.size() == rows.size();
        const std::string sample = bytes.substr(0, 65536);
        const bool whole = sample.size() == bytes.size();
        const bool huffman = DeflatedBand(dictionary, sample, 0, whole && last).size() <=
                             DeflatedBand(dictionary, sample, 4, whole && last).size();
        std::string piece = DeflatedBand(dictionary, bytes, huffman ? 0 : 4, last);
        if (!huffman && piece.size() < bytes.size() / 8)
            piece = std::min(piece, DeflatedBand(dictionary, bytes, 128, last),
                             [](const std::string& a, const std::string& b)
                             { return a.size() < b.size(); });
        data += piece;
    }
    const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(rows.data()),
                                static_cast<uInt>(rows.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        data += static_cast<char>(adler >> shift & 0xff);
    return data;
}

// Each band's rows filtered as libpng filters them, the image data made of them by the rule,
// for bands smaller and larger than the rows that prime them, and wider than 32 KiB.
TEST(PngBands, ImageDataIsLibpngsFilteredRowsDeflatedBandByBand)
{
    const Image images[] = {PhotoLike(300, 200), RandomImage(31, 90, 2, 65535), PhotoLike(12000, 6),
                            Graphics(500, 300)};
    for (const Image& image : images)
    {
        const std::string rows = Inflated(ImageData(PngBytes(image)));
        const std::size_t rowBytes = rows.size() / static_cast<std::size_t>(image.height);
        for (int bandRows : {1, 3, 50})
        {
            SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << ", bands of "
                                            << bandRows << " rows");
            EXPECT_TRUE(ImageData(BandedPng(image, 4, bandRows)) ==
                        BandedData(rows, rowBytes, static_cast<std::size_t>(bandRows)));
        }
    }
}

const char kExif[] = "MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00";

TEST(PngBands, KeepTheMetadata)
{
    Image image = RandomImage(5, 9, 4, 255);
    image.metadata.exif.assign(kExif, sizeof kExif - 1);
    image.metadata.densityX = 2835;
    image.metadata.densityY = 1417;
    image.metadata.unit = DensityUnit::PerMetre;
    std::ifstream profile("/usr/share/color/icc/sRGB.icc", std::ios::binary);
    image.metadata.icc.assign(std::istreambuf_iterator<char>(profile), {});
    const Image back = ImageFromPng(BandedPng(image, 2, 2));
    EXPECT_EQ(back.metadata.icc, image.metadata.icc);
    EXPECT_EQ(back.metadata.exif, image.metadata.exif);
    EXPECT_EQ(back.metadata.densityX, 2835u);
    EXPECT_EQ(back.metadata.densityY, 1417u);
    EXPECT_EQ(back.metadata.unit, DensityUnit::PerMetre);
}

// A folder of its own: the suites of several builds run at once.
using PngBandsFile = ScratchFolder;

TEST_F(PngBandsFile, PassPngcheck)
{
    if (std::string(BILINEAR_DEMO_PNGCHECK).empty())
        GTEST_SKIP() << "pngcheck not found (Debian's pngcheck): the files are not checked by it";
    const std::string path = Path("png-bands.png");
    const Image images[] = {PhotoLike(300, 200), RandomImage(31, 1, 2, 65535),
                            RandomImage(9, 40, 1, 255)};
    for (const Image& image : images)
        for (int bandRows : {0, 1, 7})
        {
            SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << ", bands of "
                                            << bandRows << " rows");
            std::ofstream(path, std::ios::binary) << BandedPng(image, 7, bandRows);
            RunOptions options;
            options.args = {"-q", path};
            const ProgramRun run = RunProgram(BILINEAR_DEMO_PNGCHECK, options);
            EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        }
}

TEST(PngBands, RefuseASampleAboveTheMaxval)
{
    Image image = RandomImage(4, 6, 1, 100);
    image.samples[21] = 101;
    EXPECT_THROW(BandedPng(image, 2, 1), ImageError);
}

TEST(PngBands, ReportAFullDisk)
{
    const FilePtr full(std::fopen("/dev/full", "wb"), std::fclose);
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    ThreadPool pool(3);
    PngWriteOptions options;
    options.run = [&pool](int count, const std::function<void(int)>& task)
    { pool.Run(count, task); };
    options.bandRows = 8;
    try
    {
        WritePng(RandomImage(300, 100, 3, 255), full.get(), options);
        ADD_FAILURE() << "no error";
    }
    catch (const ImageError& error)
    {
        EXPECT_STREQ(error.what(), "cannot write: No space left on device");
    }
}

} // namespace
