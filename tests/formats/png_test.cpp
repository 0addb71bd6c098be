// Reading and writing PNG: tiny files of every kind, made with libpng in the test, whose samples
// can be worked out by hand.
#include "formats/input_stream.h"
#include "formats/png_image.h"
#include "image_bytes.h"
#include "png_bytes.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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
    Rows rows;
    std::vector<png_color> palette = {};
    std::vector<png_byte> paletteAlpha = {};
    std::optional<png_color_16> key = {}; // the transparent gray or RGB colour
    bool interlaced = false;
    std::string icc = {};
};

std::string EncodePng(const PngRecipe& recipe)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0)
    {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test image";
        return "";
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(recipe.width),
                 static_cast<png_uint_32>(recipe.height), recipe.depth, recipe.colorType,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!recipe.palette.empty())
        png_set_PLTE(png, info, recipe.palette.data(), static_cast<int>(recipe.palette.size()));
    if (!recipe.paletteAlpha.empty())
        png_set_tRNS(png, info, recipe.paletteAlpha.data(),
                     static_cast<int>(recipe.paletteAlpha.size()), nullptr);
    if (recipe.key)
        png_set_tRNS(png, info, nullptr, 0, &*recipe.key);
    if (!recipe.icc.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(recipe.icc.data()),
                     static_cast<png_uint_32>(recipe.icc.size()));
    png_write_info(png, info);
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
        bytes.push_back(static_cast<unsigned char>(sample >> 8));
        bytes.push_back(static_cast<unsigned char>(sample & 0xff));
    }
    return bytes;
}

// A row's samples packed at the depth: below 8 bits several to a byte, most significant first.
std::vector<unsigned char> Packed(const std::vector<int>& values, int depth)
{
    if (depth == 16)
        return Wide(values);
    if (depth == 8)
        return {values.begin(), values.end()};
    const std::size_t perByte = static_cast<std::size_t>(8 / depth);
    std::vector<unsigned char> row((values.size() + perByte - 1) / perByte, 0);
    for (std::size_t i = 0; i < values.size(); i++)
        row[i / perByte] |= static_cast<unsigned char>(
            values[i] << (8 - depth * static_cast<int>(i % perByte + 1)));
    return row;
}

png_color_16 Key(int gray, int red = 0, int green = 0, int blue = 0)
{
    png_color_16 key{};
    key.gray = static_cast<png_uint_16>(gray);
    key.red = static_cast<png_uint_16>(red);
    key.green = static_cast<png_uint_16>(green);
    key.blue = static_cast<png_uint_16>(blue);
    return key;
}

struct ReadCase
{
    const char* name;
    PngRecipe recipe;
    int channels;
    int maxval;
    Samples expected; // every pixel's channels, row by row
};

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
    const std::vector<png_color> palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}};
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
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 9}, {3, 5}, {9, 10}, {17, 3}, {8, 8}};
    std::mt19937 random(11);
    for (const Layout& layout : layouts)
        for (const auto& size : sizes)
        {
            const int width = size[0];
            const int height = size[1];
            SCOPED_TRACE(testing::Message() << layout.name << ", " << width << " x " << height);
            const int maxval = (1 << layout.depth) - 1;
            std::uniform_int_distribution<int> sample(0, maxval);
            Rows rows;
            Samples expected;
            for (int r = 0; r < height; r++)
            {
                std::vector<int> values;
                for (int i = 0; i < width * layout.channels; i++)
                    values.push_back(sample(random));
                rows.push_back(Packed(values, layout.depth));
                // 1 bit reads as 255.
                for (int value : values)
                    expected.push_back(layout.depth == 1 ? value * 255 : value);
            }
            PngRecipe recipe{width, height, layout.colorType, layout.depth, rows};
            recipe.interlaced = true;
            ExpectRead({"interlaced", recipe, layout.channels, layout.depth == 16 ? 65535 : 255,
                        expected});
        }
}

TEST(Png, ReadsOnlyThePngsBytesFromTheInput)
{
    InputStream input(EncodePng({1, 1, PNG_COLOR_TYPE_GRAY, 8, {{42}}}) + "after");
    EXPECT_EQ(SamplesOf(ReadPng(input)), Samples{42});
    EXPECT_EQ(input.Peek(100), "after");
}

// A PNG's header as the writer wrote it: bit depth and colour type, IHDR's last bytes but three.
struct WrittenHeader
{
    int depth;
    int colorType;
};

WrittenHeader HeaderOf(const std::string& bytes)
{
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    return {static_cast<unsigned char>(bytes.at(24)), static_cast<unsigned char>(bytes.at(25))};
}

// The scaling the writer promises, restated: (v * target + maxval / 2) / maxval.
int Scaled(int value, int maxval, int target)
{
    return static_cast<int>((std::int64_t{value} * target + maxval / 2) / maxval);
}

TEST(Png, WritesEachLayoutAtItsDepthAndColourType)
{
    const int colorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
    struct Depth
    {
        int maxval;
        int bits; // written
    };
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
            for (int i = 0; i < 5 * 3 * channels; i++)
                values.push_back(i == 0 ? depth.maxval : i == 1 ? 0 : sample(random));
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
            EXPECT_EQ(back.maxval, depth.bits == 16 ? 65535 : 255);
            Samples expected;
            for (int value : values)
                expected.push_back(Scaled(value, depth.maxval, back.maxval));
            EXPECT_EQ(SamplesOf(back), expected);
        }
}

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

std::string ReadFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const char kSrgbProfile[] = "/usr/share/color/icc/sRGB.icc"; // Debian's icc-profiles-free

// An Exif block: a big-endian TIFF header and an empty directory.
const std::string kExif("MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00", 14);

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

TEST(Png, WritesDensityPerMetre)
{
    struct Case
    {
        std::uint32_t density;
        DensityUnit unit;
        std::uint32_t written; // pHYs's number
        DensityUnit writtenUnit;
    };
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
        EXPECT_EQ(bytes.find("pHYs") != std::string::npos, c.written != 0);
        const Metadata back = ImageFromPng(bytes).metadata;
        EXPECT_EQ(back.densityX, c.written);
        EXPECT_EQ(back.densityY, c.written);
        EXPECT_EQ(back.unit, c.writtenUnit);
    }
}

// A file whose header declares an 8-bit gray image of the size given, then `data` as its
// compressed image data.
std::string DeclaringPng(std::uint32_t width, std::uint32_t height, const std::string& data)
{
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

TEST(Png, RefusesDamagedAndOversizedFilesWithOneLine)
{
    const std::string good = EncodePng({2, 2, PNG_COLOR_TYPE_GRAY, 8, {{1, 2}, {3, 4}}});
    std::string badHeaderCrc = good;
    badHeaderCrc[29] = static_cast<char>(badHeaderCrc[29] ^ 1); // IHDR's CRC
    const std::size_t idat = good.find("IDAT");
    // The CRC follows the chunk's data, whose length precedes its name.
    const std::size_t idatCrc = idat + 4 +
                                (std::size_t{static_cast<unsigned char>(good[idat - 2])} << 8 |
                                 static_cast<unsigned char>(good[idat - 1]));
    std::string badDataCrc = good;
    badDataCrc[idatCrc] = static_cast<char>(badDataCrc[idatCrc] ^ 1);
    // zlib's header, then a stored block that ends after one filter byte and one sample.
    const std::string aFewBytes("\x78\x01\x01\x02\x00\xfd\xff\x00\x00", 9);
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
    const std::string bomb = DeclaringPng(1000, 1000000, Deflated(std::string(3 * 1001, '\0')));
    ASSERT_LT(bomb.size(), 100u);
    ForgetAllocations();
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
    EXPECT_LT(LargestAllocation(), std::size_t{1} << 20);
}

// libpng checks a profile more strictly when writing than when reading; a profile of a class it
// does not know still goes out as it came in.
TEST(Png, KeepsAProfileOfAClassLibpngDoesNotKnow)
{
    std::string profile = ReadFile(kSrgbProfile);
    if (profile.empty())
        GTEST_SKIP() << "no ICC profile at " << kSrgbProfile << " (Debian's icc-profiles-free)";
    profile.replace(12, 4, "iNtr");
    const std::string plain = EncodePng({1, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}}});
    // The chunk goes right after IHDR: its name, a zero, compression method 0, the profile.
    const std::string withProfile = plain.substr(0, 33) +
                                    Chunk("iCCP", std::string("odd\0\0", 5) + Deflated(profile)) +
                                    plain.substr(33);
    const Image image = ImageFromPng(withProfile);
    EXPECT_TRUE(image.metadata.icc == profile);
    EXPECT_TRUE(ImageFromPng(PngBytes(image)).metadata.icc == profile);
}

// libpng's warning of a damaged profile quotes its name, which the file gives: a line break in
// it, or a terminal's escape, would make the warning two lines, or one the terminal acts on.
TEST(Png, TellsADroppedProfileInOnePrintableLine)
{
    std::string profile = ReadFile(kSrgbProfile);
    if (profile.empty())
        GTEST_SKIP() << "no ICC profile at " << kSrgbProfile << " (Debian's icc-profiles-free)";
    profile.replace(12, 4, "abst"); // a class libpng refuses in a PNG
    const std::string plain = EncodePng({1, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}}});
    const std::string name = "two\nlines \x1b[2J\xe9";
    const std::string withProfile =
        plain.substr(0, 33) + Chunk("iCCP", name + std::string("\0\0", 2) + Deflated(profile)) +
        plain.substr(33);
    std::vector<std::string> told;
    InputStream input(withProfile);
    const std::unique_ptr<RowReader> reader =
        OpenPng(input, [&](const std::string& warning) { told.push_back(warning); });
    EXPECT_TRUE(reader->Header().metadata.icc.empty());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "the damaged iCCP chunk is dropped (libpng: iCCP: profile 'two?lines "
                       "?[2J?': 'abst': invalid embedded Abstract ICC profile)");
}

TEST(Png, RefusesToWriteWhatItCannot)
{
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
    fiveChannels.channels = 5;
    fiveChannels.samples = {1, 2, 3, 4, 5};
    const struct
    {
        const char* name;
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

// A PNG of random samples in a layout, and what reading it gives.
struct Drawn
{
    std::string bytes;
    Samples expected;
};

struct RowLayout
{
    const char* name;
    int colorType;
    int depth;
    int values;   // samples a pixel in the file: 1 for an index into the palette
    int channels; // read
    bool palette; // four colours, the first two with transparency
    bool key;     // gray 7 is transparent
};

Drawn Draw(const RowLayout& layout, int width, int height, bool interlaced, std::mt19937& random)
{
    const std::vector<png_color> palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}};
    const std::vector<png_byte> paletteAlpha = {128, 0};
    const int most = layout.palette ? 3 : layout.key ? 15 : (1 << layout.depth) - 1;
    std::uniform_int_distribution<int> sample(0, most);
    Drawn drawn;
    Rows rows;
    for (int r = 0; r < height; r++)
    {
        std::vector<int> values;
        for (int i = 0; i < width * layout.values; i++)
            values.push_back(sample(random));
        rows.push_back(Packed(values, layout.depth));
        for (int value : values)
            if (layout.palette)
            {
                const png_color& colour = palette[static_cast<std::size_t>(value)];
                drawn.expected.insert(
                    drawn.expected.end(),
                    {colour.red, colour.green, colour.blue,
                     value < 2 ? paletteAlpha[static_cast<std::size_t>(value)] : 255});
            }
            else if (layout.key)
                drawn.expected.insert(drawn.expected.end(), {value, value == 7 ? 0 : 255});
            else // below 8 bits, v x 255 / (2^depth - 1)
                drawn.expected.push_back(layout.depth < 8 ? value * 255 / most : value);
    }
    PngRecipe recipe{width, height, layout.colorType, layout.depth, rows};
    if (layout.palette)
    {
        recipe.palette = palette;
        recipe.paletteAlpha = paletteAlpha;
    }
    if (layout.key)
        recipe.key = Key(7);
    recipe.interlaced = interlaced;
    drawn.bytes = EncodePng(recipe);
    return drawn;
}

// Rows asked for one, three and the rest at a time come out as the whole image.
TEST(Png, ReadsRowsInAnyCountsAsTheyCome)
{
    const RowLayout layouts[] = {
        {"1-bit gray", PNG_COLOR_TYPE_GRAY, 1, 1, 1, false, false},
        {"2-bit gray", PNG_COLOR_TYPE_GRAY, 2, 1, 1, false, false},
        {"8-bit gray", PNG_COLOR_TYPE_GRAY, 8, 1, 1, false, false},
        {"16-bit gray and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2, 2, false, false},
        {"8-bit RGB", PNG_COLOR_TYPE_RGB, 8, 3, 3, false, false},
        {"16-bit RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, 4, false, false},
        {"4-bit palette with transparency", PNG_COLOR_TYPE_PALETTE, 4, 1, 4, true, false},
        {"8-bit gray with a transparent value", PNG_COLOR_TYPE_GRAY, 8, 1, 2, false, true},
    };
    std::mt19937 random(17);
    for (const RowLayout& layout : layouts)
        for (bool interlaced : {false, true})
        {
            SCOPED_TRACE(testing::Message() << layout.name << (interlaced ? ", interlaced" : ""));
            const Drawn drawn = Draw(layout, 6, 9, interlaced, random);
            InputStream input(drawn.bytes);
            const std::unique_ptr<RowReader> reader = OpenPng(input);
            const Image& header = reader->Header();
            EXPECT_EQ(header.width, 6);
            EXPECT_EQ(header.height, 9);
            EXPECT_EQ(header.channels, layout.channels);
            EXPECT_EQ(header.maxval, layout.depth == 16 ? 65535 : 255);
            EXPECT_EQ(SamplesInRows(*reader, {1, 3}), drawn.expected);
            EXPECT_EQ(SamplesOf(ImageFromPng(drawn.bytes)), drawn.expected);
        }
}

// The rows before the damage are served; the error comes with the first row it spoils (for an
// interlaced file, which is decoded whole, with the first row), never when the file is opened.
TEST(Png, ADamagedFileFailsAtTheRowsItSpoils)
{
    const RowLayout gray = {"8-bit gray", PNG_COLOR_TYPE_GRAY, 8, 1, 1, false, false};
    std::mt19937 random(23);
    // Random samples deflate badly: the image data runs over several chunks.
    const Drawn plain = Draw(gray, 100, 200, false, random);
    const Drawn interlaced = Draw(gray, 100, 200, true, random);
    // zlib's header, then a stored block that ends after one filter byte and one sample.
    const std::string aFewBytes("\x78\x01\x01\x02\x00\xfd\xff\x00\x00", 9);
    const struct
    {
        const char* name;
        std::string bytes;
        int rowsRead; // before the error
        Samples expected;
        const char* message;
    } cases[] = {
        {"cut in the image data", plain.bytes.substr(0, plain.bytes.size() / 2), 1,
         Samples(plain.expected.begin(), plain.expected.begin() + 100), "truncated PNG image"},
        {"interlaced, cut in the image data",
         interlaced.bytes.substr(0, interlaced.bytes.size() / 2),
         0,
         {},
         "truncated PNG image"},
        {"image data ending early",
         DeclaringPng(3, 3, aFewBytes),
         0,
         {},
         "damaged PNG image: Not enough image data"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        InputStream input(c.bytes);
        const std::unique_ptr<RowReader> reader = OpenPng(input);
        const DamagedRead read = ReadUntilDamaged(*reader, c.rowsRead);
        EXPECT_EQ(read.first, c.expected);
        EXPECT_EQ(read.message, c.message);
    }
}

// pHYs and eXIf before the image data are in the header at once; an eXIf after it is added
// when the reader is finished.
TEST(Png, TellsTheMetadataBeforeTheImageDataAtOnceAndAnExifAfterItAtTheEnd)
{
    const std::string plain = EncodePng({2, 2, PNG_COLOR_TYPE_GRAY, 8, {{1, 2}, {3, 4}}});
    const std::string density =
        Chunk("pHYs", BigEndian(2835) + BigEndian(1417) + std::string(1, '\x01'));
    const std::string exif = Chunk("eXIf", kExif);
    // After IHDR, and before IEND, the last 12 bytes.
    const std::string head = plain.substr(0, 33) + density;
    const std::string body = plain.substr(33, plain.size() - 45);
    const std::string end = plain.substr(plain.size() - 12);
    const struct
    {
        const char* name;
        std::string bytes;
        bool exifFirst;
    } cases[] = {
        {"Exif before the image data", head + exif + body + end, true},
        {"Exif after the image data", head + body + exif + end, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        InputStream input(c.bytes);
        const std::unique_ptr<RowReader> reader = OpenPng(input);
        const Metadata& metadata = reader->Header().metadata;
        EXPECT_EQ(metadata.densityX, 2835u);
        EXPECT_EQ(metadata.densityY, 1417u);
        EXPECT_EQ(metadata.unit, DensityUnit::PerMetre);
        EXPECT_EQ(metadata.exif, c.exifFirst ? kExif : "");
        EXPECT_EQ(SamplesInRows(*reader, {}), (Samples{1, 2, 3, 4}));
        EXPECT_EQ(metadata.exif, kExif);
        EXPECT_EQ(ImageFromPng(c.bytes).metadata.exif, kExif);
    }
}

// Rows of the other depth than the image's, or more than are left, are a mistake of the caller.
TEST(Png, RefusesRowsOfTheWrongDepthOrBeyondTheEnd)
{
    const std::string wide = EncodePng({1, 2, PNG_COLOR_TYPE_GRAY, 16, {Wide({1}), Wide({2})}});
    InputStream input(wide);
    const std::unique_ptr<RowReader> reader = OpenPng(input);
    std::uint8_t narrow[2] = {};
    EXPECT_THROW(reader->ReadRows(1, narrow), std::logic_error);
    std::uint16_t rows[3] = {};
    EXPECT_THROW(reader->ReadRows(3, rows), std::logic_error);
    reader->ReadRows(2, rows);
    EXPECT_EQ(rows[0], 1);
    EXPECT_EQ(rows[1], 2);
}

} // namespace
