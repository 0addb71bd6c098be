// Reading and writing PNG: tiny files of every kind, made with libpng in the test, whose samples
// can be worked out by hand.
#include "formats/input_stream.h"
#include "formats/png_image.h"
#include "png_bytes.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

// The largest single allocation made through operator new, so that a test can tell that a
// reader did not allocate what a file's header promises before the data is there.
namespace
{
// Checks the PNG reader and writer in both directions. Recipes are encoded by libpng and decoded
// by ImageFromPng or ReadPng, while images encoded by PngBytes are decoded again and compared with
// values computed here. Damaged files are made by cutting or altering a valid file, or by
// assembling chunks by hand, and must end in an ImageError with an exact text. The replaced
// operator new records the largest single request in a process-wide counter, which a test has to
// reset just before the call it measures.
std::atomic<std::size_t> gLargestAllocation{0};
}

// Replaces the global operator new for the whole test program, so allocations by the standard
// containers are counted too. Memory that a C library takes straight from malloc does not pass
// through here.
void* operator new(std::size_t size)
{
    // An atomic maximum without a lock. A failed compare_exchange_weak puts the current value into
    // `largest`, so the loop compares again and stops as soon as another thread has stored
    // something at least as large.
    std::size_t largest = gLargestAllocation.load();
    while (size > largest && !gLargestAllocation.compare_exchange_weak(largest, size))
    {
    }
    // malloc(0) may return null, which would look like exhaustion here, whereas operator new must
    // return a non-null pointer even for size 0. Hence at least one byte is requested.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
// GCC takes the free in these for a mismatch once it inlines them beside a new expression.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Has to be replaced together with operator new: the blocks come from malloc, so they must go back
// through free.
void operator delete(void* block) noexcept
{
    std::free(block);
}
// The sized form, which compilers may call when they know the object's size. It must release
// memory the same way as the unsized one; free needs no size.
void operator delete(void* block, std::size_t /*size*/) noexcept
{
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace
{

using Samples = std::vector<int>;
using Rows = std::vector<std::vector<unsigned char>>;

// What the test writes with libpng: any colour type, depth, palette, transparency, interlacing
// and metadata. Rows are packed as the depth says, 16-bit samples most significant byte first.
struct PngRecipe
{
    int width;
    int height;
    int colorType;
    int depth;
    // One entry for each image row, without PNG's leading filter byte, which libpng adds itself.
    // An entry must hold at least the packed bytes of `width` pixels, since libpng reads that many
    // from its pointer.
    Rows rows;
    // This and the members below have defaults, so a recipe in braces can stop after `rows` and
    // leave out what it does not use.
    std::vector<png_color> palette = {};
    // Alpha for the first palette entries, in order; it may be shorter than the palette.
    std::vector<png_byte> paletteAlpha = {};
    std::optional<png_color_16> key = {}; // the transparent gray or RGB colour
    bool interlaced = false;
    // The raw, uncompressed ICC profile; empty means that no iCCP chunk is written.
    std::string icc = {};
};

// Returns the recipe as a complete PNG file in memory. If libpng reports an error, the current
// test is marked as failed and an empty string comes back, so the caller carries on with bytes
// that are no PNG.
std::string EncodePng(const PngRecipe& recipe)
{
    // Constructed before setjmp, so that a jump back from libpng does not leave the string's
    // lifetime.
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports errors by longjmp to this point, where setjmp
    // then returns nonzero. It must be set before the calls below, as they may fail.
    if (setjmp(png_jmpbuf(png)) != 0)
    {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test image";
        return "";
    }
    // The string's address travels as libpng's I/O pointer, and the callback appends each piece of
    // output to it.
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<char*>(data), size);
        },
        nullptr);
    // The header comes first because libpng checks the later settings, such as the palette's
    // length, against the depth and colour type.
    png_set_IHDR(png, info, static_cast<png_uint_32>(recipe.width),
                 static_cast<png_uint_32>(recipe.height), recipe.depth, recipe.colorType,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!recipe.palette.empty())
        png_set_PLTE(png, info, recipe.palette.data(), static_cast<int>(recipe.palette.size()));
    // For a palette, tRNS is a list of alphas; for gray or RGB it is a single colour, set by the
    // next branch. A recipe should fill at most one of the two.
    if (!recipe.paletteAlpha.empty())
        png_set_tRNS(png, info, recipe.paletteAlpha.data(),
                     static_cast<int>(recipe.paletteAlpha.size()), nullptr);
    if (recipe.key)
        png_set_tRNS(png, info, nullptr, 0, &*recipe.key);
    if (!recipe.icc.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(recipe.icc.data()),
                     static_cast<png_uint_32>(recipe.icc.size()));
    // Writes the header and the chunks set so far, so the palette, transparency and profile have
    // to be set before it.
    png_write_info(png, info);
    // For Adam7 this returns 7. Every pass is then given all the full rows, and libpng picks out
    // the pixels that belong to the pass.
    const int passes = recipe.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; pass++)
        for (const std::vector<unsigned char>& row : recipe.rows)
            png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// 16-bit samples as PNG stores them.
std::vector<unsigned char> Wide(const std::vector<int>& samples)
{
    std::vector<unsigned char> bytes;
    for (int sample : samples)
    {
        // High byte first: 0x1234 becomes 0x12, 0x34.
        bytes.push_back(static_cast<unsigned char>(sample >> 8));
        bytes.push_back(static_cast<unsigned char>(sample & 0xff));
    }
    return bytes;
}

// Builds a transparent colour for PngRecipe::key. Gray comes first so that Key(100) is enough for
// a gray image; an RGB key passes 0 for gray, as in Key(0, 1, 2, 3).
png_color_16 Key(int gray, int red = 0, int green = 0, int blue = 0)
{
    // Value-initialised, so the palette index, which is not set below, is zero.
    png_color_16 key{};
    key.gray = static_cast<png_uint_16>(gray);
    key.red = static_cast<png_uint_16>(red);
    key.green = static_cast<png_uint_16>(green);
    key.blue = static_cast<png_uint_16>(blue);
    return key;
}

// Widens the samples to int, so that 8-bit and 16-bit images can be compared with the same kind of
// list. Wide() decides which of the two vectors is read.
Samples SamplesOf(const Image& image)
{
    return image.Wide() ? Samples(image.samples16.begin(), image.samples16.end())
                        : Samples(image.samples.begin(), image.samples.end());
}

struct ReadCase
{
    const char* name;
    PngRecipe recipe;
    // Channels after reading, which can differ from the file's: a palette gives 3, and
    // transparency adds one.
    int channels;
    int maxval;
    Samples expected; // every pixel's channels, row by row
};

// Encodes the recipe, reads it back and compares everything with the case. The checks are EXPECTs,
// so a wrong size or channel count does not hide the sample differences that follow.
void ExpectRead(const ReadCase& c)
{
    SCOPED_TRACE(c.name);
    const Image image = ImageFromPng(EncodePng(c.recipe));
    EXPECT_EQ(image.width, c.recipe.width);
    EXPECT_EQ(image.height, c.recipe.height);
    EXPECT_EQ(image.channels, c.channels);
    EXPECT_EQ(image.maxval, c.maxval);
    EXPECT_EQ(SamplesOf(image), c.expected);
    // Only the vector of the image's depth holds samples.
    EXPECT_TRUE(image.Wide() ? image.samples.empty() : image.samples16.empty());
}

TEST(Png, ReadsEveryColourTypeAndDepthWithItsChannels)
{
    // Four entries, so that each 2-bit index has a colour. The 1-bit case passes only the first
    // two, the most a 1-bit palette can hold.
    const std::vector<png_color> palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}};
    // Packed rows by example: 0xb0 is 1011 0000, whose first four bits give 255, 0, 255, 255. The
    // 4-bit row 0x3c, 0xf0 holds 3, 12 and 15, which become 51, 204 and 255, and its last nibble
    // is padding. The 2-bit palette row 0xe0 starts with 11 and 10, which select entries 3 and 2.
    const ReadCase cases[] = {
        // Below 8 bits a gray sample v of depth d becomes v * 255 / (2^d - 1), as libpng's
        // expansion makes it: 1 bit x 255, 2 bits x 85, 4 bits x 17.
        {"1-bit gray", {4, 1, PNG_COLOR_TYPE_GRAY, 1, {{0xb0}}}, 1, 255, {255, 0, 255, 255}},
        {"2-bit gray", {4, 1, PNG_COLOR_TYPE_GRAY, 2, {{0x1b}}}, 1, 255, {0, 85, 170, 255}},
        {"4-bit gray", {3, 1, PNG_COLOR_TYPE_GRAY, 4, {{0x3c, 0xf0}}}, 1, 255, {51, 204, 255}},
        {"8-bit gray", {3, 1, PNG_COLOR_TYPE_GRAY, 8, {{0, 100, 255}}}, 1, 255, {0, 100, 255}},
        {"16-bit gray",
         {3, 1, PNG_COLOR_TYPE_GRAY, 16, {Wide({0, 0x8081, 0xffff})}},
         1,
         65535,
         {0, 0x8081, 0xffff}},
        {"8-bit gray and alpha",
         {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{10, 255, 20, 0}}},
         2,
         255,
         {10, 255, 20, 0}},
        {"16-bit gray and alpha",
         {1, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {Wide({0x1234, 0xabcd}), Wide({1, 0xfffe})}},
         2,
         65535,
         {0x1234, 0xabcd, 1, 0xfffe}},
        {"8-bit RGB",
         {2, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6}}},
         3,
         255,
         {1, 2, 3, 4, 5, 6}},
        {"16-bit RGB",
         {1, 1, PNG_COLOR_TYPE_RGB, 16, {Wide({0x0102, 0x0304, 0xff00})}},
         3,
         65535,
         {0x0102, 0x0304, 0xff00}},
        {"8-bit RGBA",
         {1, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {{1, 2, 3, 4}, {250, 251, 252, 253}}},
         4,
         255,
         {1, 2, 3, 4, 250, 251, 252, 253}},
        {"16-bit RGBA",
         {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {Wide({0xffff, 0, 0x0100, 0x8000})}},
         4,
         65535,
         {0xffff, 0, 0x0100, 0x8000}},
        // Palettes become RGB; indices packed most significant bits first.
        {"1-bit palette",
         {3, 1, PNG_COLOR_TYPE_PALETTE, 1, {{0x40}}, {palette[0], palette[1]}},
         3,
         255,
         {10, 20, 30, 40, 50, 60, 10, 20, 30}},
        {"2-bit palette",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 2, {{0xe0}}, palette},
         3,
         255,
         {1, 2, 3, 70, 80, 90}},
        {"4-bit palette",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 4, {{0x21}}, palette},
         3,
         255,
         {70, 80, 90, 40, 50, 60}},
        {"8-bit palette",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {{3, 0}}, palette},
         3,
         255,
         {1, 2, 3, 10, 20, 30}},
        // tRNS gives a palette alpha; entries beyond its list are opaque.
        {"palette with transparency",
         {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1, 2}}, palette, {128, 0}},
         4,
         255,
         {10, 20, 30, 128, 40, 50, 60, 0, 70, 80, 90, 255}},
        {"4-bit palette with transparency",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 4, {{0x10}}, palette, {7}},
         4,
         255,
         {40, 50, 60, 255, 10, 20, 30, 7}},
        // A transparent colour: that colour gets alpha 0, every other alpha maxval.
        {"gray with a transparent value",
         {2, 1, PNG_COLOR_TYPE_GRAY, 8, {{100, 7}}, {}, {}, Key(100)},
         2,
         255,
         {100, 0, 7, 255}},
        // The key is compared before scaling: 2-bit 1 is the transparent one, and shows as 85.
        {"2-bit gray with a transparent value",
         {4, 1, PNG_COLOR_TYPE_GRAY, 2, {{0x1b}}, {}, {}, Key(1)},
         2,
         255,
         {0, 255, 85, 0, 170, 255, 255, 255}},
        {"16-bit gray with a transparent value",
         {2, 1, PNG_COLOR_TYPE_GRAY, 16, {Wide({0x1234, 0x1235})}, {}, {}, Key(0x1234)},
         2,
         65535,
         {0x1234, 0, 0x1235, 0xffff}},
        {"RGB with a transparent colour",
         {2, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 1, 2, 4}}, {}, {}, Key(0, 1, 2, 3)},
         4,
         255,
         {1, 2, 3, 0, 1, 2, 4, 255}},
        {"16-bit RGB with a transparent colour",
         {1,
          2,
          PNG_COLOR_TYPE_RGB,
          16,
          {Wide({5, 6, 7}), Wide({5, 6, 8})},
          {},
          {},
          Key(0, 5, 6, 7)},
         4,
         65535,
         {5, 6, 7, 0, 5, 6, 8, 0xffff}},
    };
    for (const ReadCase& c : cases)
        ExpectRead(c);
}

// Interlaced files hold the same pixels in seven passes; odd sizes leave some passes short or
// empty. Each is read against the pixels it was made from.
TEST(Png, ReadsInterlacedImagesOfEverySize)
{
    struct Layout
    {
        const char* name;
        int colorType;
        int depth;
        int channels; // in the file
    };
    const Layout layouts[] = {{"8-bit gray", PNG_COLOR_TYPE_GRAY, 8, 1},
                              {"16-bit RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4},
                              {"8-bit RGB", PNG_COLOR_TYPE_RGB, 8, 3},
                              {"1-bit gray", PNG_COLOR_TYPE_GRAY, 1, 1}};
    // In Adam7 the second pass starts at column 4 and the third at row 4, so 1 x 1 fills only the
    // first pass, and 3 x 5 has an empty second pass but a third with one row. 8 x 8 is exactly
    // one full tile.
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 9}, {3, 5}, {9, 10}, {17, 3}, {8, 8}};
    // A fixed seed, so the engine produces the same sequence on every run.
    std::mt19937 random(11);
    for (const Layout& layout : layouts)
        for (const auto& size : sizes)
        {
            const int width = size[0];
            const int height = size[1];
            SCOPED_TRACE(testing::Message() << layout.name << ", " << width << " x " << height);
            // The largest sample the file can hold at this depth: 1, 255 or 65535. For 1-bit gray
            // it differs from the maxval after reading, which is 255.
            const int maxval = (1 << layout.depth) - 1;
            std::uniform_int_distribution<int> sample(0, maxval);
            Rows rows;
            Samples expected;
            for (int r = 0; r < height; r++)
            {
                std::vector<int> values;
                for (int i = 0; i < width * layout.channels; i++)
                    values.push_back(sample(random));
                // The same values go two ways: packed into `row` for the file, and unpacked into
                // `expected` for the comparison.
                std::vector<unsigned char> row;
                if (layout.depth == 16)
                    row = Wide(values);
                else if (layout.depth == 8)
                    row.assign(values.begin(), values.end());
                else
                {
                    // One bit a sample, most significant first; 1 reads as 255.
                    row.assign(static_cast<std::size_t>((width + 7) / 8), 0);
                    // The row starts zeroed because the bits are ORed in. A width of 9 takes (9 +
                    // 7) / 8 = 2 bytes, and column 8 lands in byte 1, shifted by 7 - 0 = 7, its
                    // top bit.
                    for (int c = 0; c < width; c++)
                        row[static_cast<std::size_t>(c / 8)] |= static_cast<unsigned char>(
                            values[static_cast<std::size_t>(c)] << (7 - c % 8));
                }
                rows.push_back(row);
                for (int value : values)
                    expected.push_back(layout.depth == 1 ? value * 255 : value);
            }
            PngRecipe recipe{width, height, layout.colorType, layout.depth, rows};
            recipe.interlaced = true;
            // Interlacing must not show in the result: the expected samples are in plain row
            // order.
            ExpectRead({"interlaced", recipe, layout.channels, layout.depth == 16 ? 65535 : 255,
                        expected});
        }
}

// The reader must stop right after the PNG's last chunk, so that whatever follows in the same
// stream can still be read. Any byte taken too many would be missing from "after".
TEST(Png, ReadsOnlyThePngsBytesFromTheInput)
{
    InputStream input(EncodePng({1, 1, PNG_COLOR_TYPE_GRAY, 8, {{42}}}) + "after");
    EXPECT_EQ(SamplesOf(ReadPng(input)), Samples{42});
    // Asks for more than the five bytes left, so the comparison also shows that nothing of the PNG
    // remains before them.
    EXPECT_EQ(input.Peek(100), "after");
}

// A PNG's header as the writer wrote it: bit depth and colour type, IHDR's last bytes but three.
struct WrittenHeader
{
    int depth;
    int colorType;
};

// The offsets are fixed by the format: 8 bytes of signature, 4 of length, 4 of name, then width
// and height at 16 and 20, depth at 24 and colour type at 25. Output too short for these makes
// substr or at() throw, which fails the test.
WrittenHeader HeaderOf(const std::string& bytes)
{
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    return {static_cast<unsigned char>(bytes.at(24)), static_cast<unsigned char>(bytes.at(25))};
}

// The scaling the writer promises, restated: (v * target + maxval / 2) / maxval.
int Scaled(int value, int maxval, int target)
{
    // The product needs 64 bits: 65535 * 65535 is above the range of a 32-bit int. Adding half of
    // maxval before the division rounds to the nearest: 50 of 100 to 255 gives (12750 + 50) / 100
    // = 128.
    return static_cast<int>((std::int64_t{value} * target + maxval / 2) / maxval);
}

// Writes every channel count with maxvals that fit a PNG depth exactly and with some that do not,
// then reads the file back. The samples must come back scaled to the full range of the depth
// written.
TEST(Png, WritesEachLayoutAtItsDepthAndColourType)
{
    // Indexed by channels - 1.
    const int colorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
    struct Depth
    {
        int maxval;
        int bits; // written
    };
    // Maxvals up to 255 go out in 8 bits and larger ones in 16; 255 and 256 stand on either side
    // of that border.
    const Depth depths[] = {{255, 8}, {65535, 16}, {1, 8}, {100, 8}, {256, 16}, {1000, 16}};
    std::mt19937 random(3);
    for (int channels = 1; channels <= 4; channels++)
        for (const Depth& depth : depths)
        {
            SCOPED_TRACE(testing::Message() << channels << " channels, maxval " << depth.maxval);
            Image image;
            image.width = 5;
            image.height = 3;
            image.channels = channels;
            image.maxval = depth.maxval;
            std::uniform_int_distribution<int> sample(0, depth.maxval);
            Samples values;
            // The first sample is maxval and the second 0, so both ends of the range are covered
            // whatever the random values are. Even one channel has 15 samples, so both are
            // present.
            for (int i = 0; i < 5 * 3 * channels; i++)
                values.push_back(i == 0 ? depth.maxval : i == 1 ? 0 : sample(random));
            // Only the vector matching the maxval may be filled; the maxval is therefore set
            // before Wide() is asked.
            if (image.Wide())
                image.samples16.assign(values.begin(), values.end());
            else
                image.samples.assign(values.begin(), values.end());

            const std::string bytes = PngBytes(image);
            const WrittenHeader header = HeaderOf(bytes);
            EXPECT_EQ(header.depth, depth.bits);
            EXPECT_EQ(header.colorType, colorTypes[channels - 1]);
            const Image back = ImageFromPng(bytes);
            EXPECT_EQ(back.channels, channels);
            // A PNG read back does not carry the odd maxval: 100 returns as 255 and 1000 as 65535,
            // which is why the expected values are scaled to back.maxval.
            EXPECT_EQ(back.maxval, depth.bits == 16 ? 65535 : 255);
            Samples expected;
            for (int value : values)
                expected.push_back(Scaled(value, depth.maxval, back.maxval));
            EXPECT_EQ(SamplesOf(back), expected);
        }
}

// Fixed numbers rather than the Scaled helper, so a mistake shared by the helper and the writer
// would still show. For 999 of 1000: (999 * 65535 + 500) / 1000 = 65469.
TEST(Png, ScalesOddMaxvalsRoundingToNearest)
{
    struct Case
    {
        int maxval;
        int sample;
        int written;
    };
    const Case cases[] = {
        {100, 50, 128},     // 127.5 rounds up
        {100, 1, 3},        // 2.55
        {100, 2, 5},        // 5.1
        {3, 1, 85},         // exactly
        {1000, 500, 32768}, // 32767.5 rounds up
        {1000, 1, 66},      // 65.535
        {1000, 999, 65469}, // 65469.465
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sample << " of " << c.maxval);
        Image image;
        image.width = 1;
        image.height = 1;
        image.maxval = c.maxval;
        if (image.Wide())
            image.samples16 = {static_cast<std::uint16_t>(c.sample)};
        else
            image.samples = {static_cast<std::uint8_t>(c.sample)};
        EXPECT_EQ(SamplesOf(ImageFromPng(PngBytes(image))), Samples{c.written});
    }
}

// Returns the whole file, read in binary. A file that cannot be opened gives an empty string,
// which the callers take as a reason to skip.
std::string ReadFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const char kSrgbProfile[] = "/usr/share/color/icc/sRGB.icc"; // Debian's icc-profiles-free

// An Exif block: a big-endian TIFF header and an empty directory.
const std::string kExif("MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00", 14);

// Metadata must survive a round trip unchanged, both from a file libpng wrote and from one that
// PngBytes wrote.
TEST(Png, KeepsTheProfileExifAndDensityByteForByte)
{
    const std::string profile = ReadFile(kSrgbProfile);
    if (profile.empty())
        GTEST_SKIP() << "no ICC profile at " << kSrgbProfile << " (Debian's icc-profiles-free)";

    // A profile made by another writer is read as the file holds it.
    PngRecipe recipe{1, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}}};
    recipe.icc = profile;
    EXPECT_EQ(ImageFromPng(EncodePng(recipe)).metadata.icc, profile);

    Image image;
    image.width = 2;
    image.height = 1;
    image.channels = 3;
    image.samples = {1, 2, 3, 4, 5, 6};
    image.metadata.icc = profile;
    image.metadata.exif = kExif;
    // The two densities differ, so exchanging X and Y would be noticed. They are already per
    // metre, the unit PNG stores, so no rounding is involved.
    image.metadata.densityX = 2835;
    image.metadata.densityY = 1417;
    image.metadata.unit = DensityUnit::PerMetre;
    const Image back = ImageFromPng(PngBytes(image));
    EXPECT_EQ(back.metadata.icc, profile);
    EXPECT_EQ(back.metadata.exif, kExif);
    EXPECT_EQ(back.metadata.densityX, 2835u);
    EXPECT_EQ(back.metadata.densityY, 1417u);
    EXPECT_EQ(back.metadata.unit, DensityUnit::PerMetre);
    EXPECT_EQ(back.samples, image.samples);
}

// PNG's pHYs chunk knows only metres or no unit, so densities per inch and per centimetre are
// converted and come back per metre.
TEST(Png, WritesDensityPerMetre)
{
    struct Case
    {
        std::uint32_t density;
        DensityUnit unit;
        std::uint32_t written; // pHYs's number
        DensityUnit writtenUnit;
    };
    // Per inch divides by 0.0254 and rounds to the nearest; per centimetre multiplies by 100, so
    // 40 becomes 4000. Without a unit the number stays as it is.
    const Case cases[] = {
        {72, DensityUnit::PerInch, 2835, DensityUnit::PerMetre},   // 72 / 0.0254 = 2834.6
        {300, DensityUnit::PerInch, 11811, DensityUnit::PerMetre}, // 11811.02
        {40, DensityUnit::PerCentimetre, 4000, DensityUnit::PerMetre},
        {3, DensityUnit::None, 3, DensityUnit::None},    // the aspect ratio alone
        {0, DensityUnit::PerInch, 0, DensityUnit::None}, // no density: no pHYs
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.density);
        Image image;
        image.width = 1;
        image.height = 1;
        image.samples = {0};
        image.metadata.densityX = c.density;
        image.metadata.densityY = c.density;
        image.metadata.unit = c.unit;
        const std::string bytes = PngBytes(image);
        // The chunk's name must appear exactly when a density is expected. Reading back alone
        // could not tell a missing chunk from one holding zeros.
        EXPECT_EQ(bytes.find("pHYs") != std::string::npos, c.written != 0);
        const Metadata back = ImageFromPng(bytes).metadata;
        EXPECT_EQ(back.densityX, c.written);
        EXPECT_EQ(back.densityY, c.written);
        EXPECT_EQ(back.unit, c.writtenUnit);
    }
}

// The byte order of all of PNG's integers: 1000001 is 0x000f4241 and becomes 00 0f 42 41. The
// braces build a string of exactly four characters, zero bytes included.
std::string BigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xff),
            static_cast<char>(value >> 8 & 0xff), static_cast<char>(value & 0xff)};
}

// A chunk with its length and a correct CRC.
std::string Chunk(const std::string& type, const std::string& data)
{
    // The CRC covers the name and the data but not the length, and the length counts the data
    // alone.
    const std::string named = type + data;
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(named.data()),
                            static_cast<uInt>(named.size()));
    return BigEndian(static_cast<std::uint32_t>(data.size())) + named +
           BigEndian(static_cast<std::uint32_t>(crc));
}

// A file whose header declares an 8-bit gray image of the size given, then `data` as its
// compressed image data.
std::string DeclaringPng(std::uint32_t width, std::uint32_t height, const std::string& data)
{
    // The five bytes after the sizes are depth 8, then zeros for gray, compression, filter and no
    // interlacing. Their count is passed explicitly, since the string would otherwise end at the
    // first zero. All CRCs are correct, so only the declared size or the data can be refused.
    return std::string("\x89PNG\r\n\x1a\n") +
           Chunk("IHDR", BigEndian(width) + BigEndian(height) + std::string("\x08\0\0\0\0", 5)) +
           Chunk("IDAT", data) + Chunk("IEND", "");
}

struct BadCase
{
    const char* name;
    std::string bytes;
    const char* message; // the whole of the error's text
};

// Each case has one fault, and the exact text shows which check caught it. Inputs that end within
// the signature count as no PNG, while those that end later count as truncated.
TEST(Png, RefusesDamagedAndOversizedFilesWithOneLine)
{
    const std::string good = EncodePng({2, 2, PNG_COLOR_TYPE_GRAY, 8, {{1, 2}, {3, 4}}});
    std::string badHeaderCrc = good;
    // Offset 29 is 8 bytes of signature, 4 of length, 4 of name and 13 of header data. One flipped
    // bit there leaves the header itself intact.
    badHeaderCrc[29] = static_cast<char>(badHeaderCrc[29] ^ 1); // IHDR's CRC
    // The position of the chunk's name. The two bytes just before it are the low half of the
    // length, enough for so small an image; four bytes of name plus that length lead to the first
    // CRC byte.
    const std::size_t idat = good.find("IDAT");
    // The CRC follows the chunk's data, whose length precedes its name.
    const std::size_t idatCrc = idat + 4 +
                                (std::size_t{static_cast<unsigned char>(good[idat - 2])} << 8 |
                                 static_cast<unsigned char>(good[idat - 1]));
    std::string badDataCrc = good;
    badDataCrc[idatCrc] = static_cast<char>(badDataCrc[idatCrc] ^ 1);
    // zlib's header, then a stored block that ends after one filter byte and one sample.
    const std::string aFewBytes("\x78\x01\x01\x02\x00\xfd\xff\x00\x00", 9);
    // The size cases carry too little data as well, yet expect the message about the size, so that
    // check has to come before the data is decoded. 1000000 x 1074 keeps each side within its
    // limit, but its 1074000000 samples exceed 1073741824; a height of 1073 would fit.
    const BadCase cases[] = {
        {"not a PNG", "P5 1 1 255\n\x01", "not a readable PNG image"},
        {"empty", "", "not a readable PNG image"},
        {"cut in the signature", good.substr(0, 5), "not a readable PNG image"},
        {"cut in the header", good.substr(0, 20), "truncated PNG image"},
        {"cut in the image data", good.substr(0, idat + 10), "truncated PNG image"},
        {"cut before the end", good.substr(0, good.size() - 6), "truncated PNG image"},
        {"wrong CRC in the header", badHeaderCrc, "damaged PNG image: IHDR: CRC error"},
        {"wrong CRC in the image data", badDataCrc, "damaged PNG image: IDAT: CRC error"},
        {"image data ending early", DeclaringPng(3, 3, aFewBytes),
         "damaged PNG image: Not enough image data"},
        {"columns beyond the limit", DeclaringPng(1000001, 1, aFewBytes),
         "1000001 x 1 is too large (at most 1000000 columns and as many rows)"},
        {"rows beyond the limit", DeclaringPng(1, 1000001, aFewBytes),
         "1 x 1000001 is too large (at most 1000000 columns and as many rows)"},
        {"too many samples", DeclaringPng(1000000, 1074, aFewBytes),
         "1000000 x 1074 is too large (at most 1073741824 samples)"},
        {"no samples", DeclaringPng(0, 5, aFewBytes), "the image has no samples (0 x 5)"},
    };
    for (const BadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            // Returning normally is a failure too. An exception of another type is not caught here
            // and fails the test.
            ImageFromPng(c.bytes);
            ADD_FAILURE() << "accepted";
        }
        catch (const ImageError& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The bytes compressed as PNG's image data is.
std::string Deflated(const std::string& bytes)
{
    std::string packed(compressBound(static_cast<uLong>(bytes.size())), '\0');
    // Both input and output for compress: the room available going in, the bytes used coming out.
    // compressBound gives the worst case, so the buffer suffices, and the string is then cut to
    // the real size.
    uLongf size = static_cast<uLongf>(packed.size());
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                       reinterpret_cast<const Bytef*>(bytes.data()),
                       static_cast<uLong>(bytes.size())),
              Z_OK);
    packed.resize(size);
    return packed;
}

// 10^9 samples declared, within the limits, and under a hundred bytes that hold three rows:
// refused when the data runs out, having held no more than those rows.
TEST(Png, RefusesAHugeDeclaredSizeWithoutAllocatingIt)
{
    // A row is 1001 bytes, a filter byte and 1000 samples, and three of them are supplied for a
    // million declared rows. Zeros compress so well that the file stays below the 100 bytes
    // asserted next.
    const std::string bomb = DeclaringPng(1000, 1000000, Deflated(std::string(3 * 1001, '\0')));
    ASSERT_LT(bomb.size(), 100u);
    // Reset only after the file has been built, so that the measurement covers the read alone. The
    // counter holds the largest single request, not the total, and the limit checked below is 1
    // MiB.
    gLargestAllocation = 0;
    try
    {
        ImageFromPng(bomb);
        ADD_FAILURE() << "accepted";
    }
    catch (const ImageError& error)
    {
        EXPECT_STREQ(error.what(), "damaged PNG image: Not enough image data");
    }
    // A few rows; not the 10^9 samples of the image.
    EXPECT_LT(gLargestAllocation.load(), std::size_t{1} << 20);
}

// libpng checks a profile more strictly when writing than when reading; a profile of a class it
// does not know still goes out as it came in.
TEST(Png, KeepsAProfileOfAClassLibpngDoesNotKnow)
{
    std::string profile = ReadFile(kSrgbProfile);
    if (profile.empty())
        GTEST_SKIP() << "no ICC profile at " << kSrgbProfile << " (Debian's icc-profiles-free)";
    // Bytes 12 to 15 of an ICC header name the profile's class. Replacing four bytes by four keeps
    // the length, which the header also states.
    profile.replace(12, 4, "iNtr");
    // The profile is spliced into a finished file instead of going through EncodePng, because
    // libpng might refuse to write it. 33 bytes are the signature (8) and the whole IHDR chunk
    // (25); iCCP has to come before the image data.
    const std::string plain = EncodePng({1, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}}});
    // The chunk goes right after IHDR: its name, a zero, compression method 0, the profile.
    const std::string withProfile = plain.substr(0, 33) +
                                    Chunk("iCCP", std::string("odd\0\0", 5) + Deflated(profile)) +
                                    plain.substr(33);
    const Image image = ImageFromPng(withProfile);
    EXPECT_TRUE(image.metadata.icc == profile);
    // The second trip: the image just read is written by PngBytes and read again, so the writer
    // must accept the unknown class as well.
    EXPECT_TRUE(ImageFromPng(PngBytes(image)).metadata.icc == profile);
}

// Images that contradict themselves must be refused with an exact message, not written in part.
TEST(Png, RefusesToWriteWhatItCannot)
{
    // 2 x 2 with one channel needs four samples; three are given.
    Image wrongSize;
    wrongSize.width = 2;
    wrongSize.height = 2;
    wrongSize.samples = {1, 2, 3};
    Image aboveMaxval;
    aboveMaxval.width = 1;
    aboveMaxval.height = 1;
    aboveMaxval.maxval = 100;
    aboveMaxval.samples = {101};
    Image fiveChannels;
    fiveChannels.width = 1;
    fiveChannels.height = 1;
    // Five samples do fill one pixel of five channels, so the channel count is the only thing
    // wrong.
    fiveChannels.channels = 5;
    fiveChannels.samples = {1, 2, 3, 4, 5};
    const struct
    {
        const char* name;
        // References to the images above, which outlive this array.
        const Image& image;
        const char* message;
    } cases[] = {
        {"samples missing", wrongSize, "cannot encode PNG: the samples do not fill the image"},
        {"a sample above maxval", aboveMaxval, "cannot encode PNG: sample 101 exceeds maxval 100"},
        {"five channels", fiveChannels, "cannot encode PNG: 5 channels of maxval 255"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            PngBytes(c.image);
            ADD_FAILURE() << "written";
        }
        catch (const ImageError& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(Png, ReportsAFailingWrite)
{
    // Linux's /dev/full accepts opening but fails every write with ENOSPC, whose system text ends
    // the expected message. The test owns the stream and closes it itself after the exception, so
    // WritePng must leave it open.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    (void)std::setvbuf(full, nullptr, _IONBF, 0); // so that the first write fails
    Image image;
    image.width = 1;
    image.height = 1;
    image.samples = {0};
    try
    {
        WritePng(image, full);
        ADD_FAILURE() << "written";
    }
    catch (const ImageError& error)
    {
        EXPECT_STREQ(error.what(), "cannot write: No space left on device");
    }
    (void)std::fclose(full);
}

} // namespace
