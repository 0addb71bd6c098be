// Pillow's BILINEAR resize: a case worked by hand, and every sample of a table of resizes
// against what Debian's Pillow writes itself.
#include "libraries/libraries.h"
#include "libraries/pillow.h"
#include "library_cases.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

const std::string kScript = std::string(BILINEAR_LIBRARY_SCRIPTS) + "/pillow_resize.py";

Image Gray(int width, int height, std::vector<std::uint8_t> samples)
{
    Image image;
    image.width = width;
    image.height = height;
    image.samples = std::move(samples);
    return image;
}

// 4 x 4 halved. Each output's centre is at 1 or 3; the support is 2, so the taps are 0..2 and
// 1..3 with triangle weights 0.75, 0.75, 0.25 (and mirrored), over their sum 1.75: 3/7, 3/7,
// 1/7. In 22-bit fixed point 3/7 x 2^22 = 1797558.86 -> 1797559 and 1/7 x 2^22 = 599186.29 ->
// 599186. Rows first, each sum with 2^21 added and shifted by 22:
//   10  20  30  40: 2097152 + 10x1797559 + 20x1797559 + 30x599186 = 73999502 -> 17;
//                   2097152 + 20x599186 + 30x1797559 + 40x1797559 = 139910002 -> 33
//   50  60  70  80: 241771662 -> 57, 307682162 -> 73
//   90 100 110 120: 409543822 -> 97, 475454322 -> 113
//  255   0 255   0: 613267127 -> 146, 460474697 -> 109
// then the columns of those 8-bit samples: 17 57 97 146 -> 193237560 -> 46 and
// 473057591 -> 112; 33 73 113 109 -> 260346424 -> 62 and 444895828 -> 106.
TEST(Pillow, HalvesAFourByFourAsWorkedByHand)
{
    const Image source =
        Gray(4, 4, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 255, 0, 255, 0});
    const Image result = ResizePillow(source, {2, 2, std::nullopt});
    EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{46, 62, 112, 106}));
}

// Premultiplied on the way in and divided on the way out, both in 8 bits. A 2 x 1 RGBA pair
// made 3 x 1 gives the middle pixel taps 0 and 1 at weights 1/2 and 1/2 each 2097152:
// (200, 100, 0, 255) stays; (100, 50, 250, 51) premultiplies to 100 x 51 / 255 = 20, 10, 50
// (MULDIV255: (100x51 + 128 = 5228; (5228 >> 8) + 5228 = 5248; >> 8 = 20)). The middle mixes
// (200 + 20) / 2 = 110, 55, 25, alpha (255 + 51) / 2 = 153, then 110 x 255 / 153 = 183.3 -> 183,
// 55 -> 91.67 -> 91, 25 -> 41.67 -> 41. The ends keep their premultiplied values: the second
// comes back as 20 x 255 / 51 = 100, 50, 250.
TEST(Pillow, PremultipliesAlphaInEightBits)
{
    Image source;
    source.width = 2;
    source.height = 1;
    source.channels = 4;
    source.samples = {200, 100, 0, 255, 100, 50, 250, 51};
    const Image result = ResizePillow(source, {3, 1, std::nullopt});
    EXPECT_EQ(result.samples,
              (std::vector<std::uint8_t>{200, 100, 0, 255, 183, 91, 41, 153, 100, 50, 250, 51}));
}

TEST(Pillow, TakesEightBitModesOnly)
{
    Image wide = Gray(2, 2, {});
    wide.maxval = 65535;
    wide.samples16 = {1, 2, 3, 4};
    std::string why;
    EXPECT_FALSE(PillowTakes(wide, why));
    EXPECT_NE(why, "");
    EXPECT_THROW(ResizeLike(Library::Pillow, wide, {3, 3, std::nullopt}), ImageError);
    Image odd = Gray(2, 2, {1, 2, 3, 4});
    odd.maxval = 100;
    EXPECT_FALSE(PillowTakes(odd, why));
    EXPECT_TRUE(PillowTakes(Gray(2, 2, {1, 2, 3, 4}), why));
    EXPECT_THROW(ResizePillow(Gray(2, 2, {1, 2, 3, 4}), {0, 2, std::nullopt}), ImageError);
}

// The tool's own truncation: 100 x 0.29 is 28.999999999999996 in double.
TEST(Pillow, LengthTruncatesTheProduct)
{
    EXPECT_EQ(PillowLength(100, 0.29), 28);
    EXPECT_EQ(PillowLength(10, 2.5), 25);
    EXPECT_THROW(PillowLength(10, 0.05), ImageError);
    EXPECT_THROW(PillowLength(1000000, 1e6), ImageError);
}

// Every mode, enlarging and shrinking (by 0.1 and 0.37 too), each axis on its own, one row and
// one column, a side that keeps its size, and images much taller and wider than the other side.
TEST(Pillow, EverySampleIsWhatPillowWrites)
{
    struct Resize
    {
        int width, height, outWidth, outHeight;
    };
    const std::vector<Resize> resizes = {
        {7, 5, 17, 12},   // enlarging
        {9, 8, 18, 16},   // doubling
        {50, 40, 5, 4},   // by 0.1
        {43, 31, 15, 11}, // by 0.37, truncated
        {20, 9, 11, 25},  // narrower and taller
        {16, 12, 16, 5},  // only the height
        {13, 12, 31, 12}, // only the width
        {17, 1, 40, 3},   // one row
        {30, 1, 9, 1},    // one row, shrunk
        {1, 13, 2, 30},   // one column
        {3, 400, 2, 37},  // much taller than wide
        {400, 3, 23, 5},  // much wider than tall
        {6, 6, 6, 6},     // the same size
        {1, 1, 4, 3},     // one pixel
    };
    std::mt19937 random(20261224);
    std::vector<LibraryCase> cases;
    for (int channels = 1; channels <= 4; ++channels)
        for (const Resize& resize : resizes)
        {
            const bool alpha = channels == 2 || channels == 4;
            const std::vector<std::pair<const char*, Image>> sources = {
                {"random", alpha
                               ? AlphaSource(random, resize.width, resize.height, channels, 255)
                               : RandomSource(random, resize.width, resize.height, channels, 255)},
                {"smooth", SmoothSource(resize.width, resize.height, channels, 255)},
            };
            for (const auto& [kind, source] : sources)
                cases.push_back({std::string(kind) + " " + std::to_string(channels) + "ch " +
                                     std::to_string(resize.width) + "x" +
                                     std::to_string(resize.height) + " to " +
                                     std::to_string(resize.outWidth) + "x" +
                                     std::to_string(resize.outHeight),
                                 source, resize.outWidth, resize.outHeight, "-", std::nullopt});
        }
    std::string skipped;
    const std::vector<Image> expected = RunLibrary(kScript, cases, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Image ours =
            ResizeLike(Library::Pillow, cases[i].source, {cases[i].width, cases[i].height, {}});
        EXPECT_EQ(FirstDifferentSample(expected[i], ours), "") << cases[i].name;
    }
}

} // namespace
