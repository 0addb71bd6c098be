// ImageMagick's Triangle resize: cases worked by hand, the account of one sample, and every
// sample of a table of resizes against what Debian's convert writes itself.
#include "libraries/libraries.h"
#include "libraries/magick.h"
#include "library_cases.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

const std::string kScript = std::string(BILINEAR_LIBRARY_SCRIPTS) + "/magick_resize.py";

Image Gray(int width, int height, std::vector<std::uint8_t> samples)
{
    Image image;
    image.width = width;
    image.height = height;
    image.samples = std::move(samples);
    return image;
}

// 4 x 1 halved to 2 x 1 (the height keeps its size: one row, weight 1). The ratio is 0.5, so
// the support is 1 / 0.5 + 1e-12 (2 and a little), and output 0's centre is (0 + 0.5) / 0.5 +
// 1e-12 = 1 (and a little) from the left edge. Its taps run from int(1 - 2 + 0.5) = 0 (clamped
// from -0.5) to int(1 + 2 + 0.5) = 3, exclusive, with weights 1 - |(n - 1 + 0.5) / 2|: 0.75,
// 0.75, 0.25, over their sum 1.75: 3/7, 3/7, 1/7. Output 1 (centre 3) takes taps 1..3 at 1/7,
// 3/7, 3/7. Samples 0 70 140 210 become quanta times 257:
//   (0 x 3 + 70 x 3 + 140) / 7 x 257 = 50 x 257 = 12850, written back as 8 bits: 50
//   (70 + 140 x 3 + 210 x 3) / 7 x 257 = 160 x 257 = 41120: 160
// A 16-bit source keeps its quanta: 0 1000 2001 3001 gives (3000 + 2001) / 7 = 714.43 -> 714
// and (1000 + 6003 + 9003) / 7 = 2286.57 -> 2287.
TEST(Magick, HalvesAFourByOneAsWorkedByHand)
{
    EXPECT_EQ(ResizeMagick(Gray(4, 1, {0, 70, 140, 210}), {2, 1, std::nullopt}).samples,
              (std::vector<std::uint8_t>{50, 160}));
    Image wide;
    wide.width = 4;
    wide.height = 1;
    wide.maxval = 65535;
    wide.samples16 = {0, 1000, 2001, 3001};
    EXPECT_EQ(ResizeMagick(wide, {2, 1, std::nullopt}).samples16,
              (std::vector<std::uint16_t>{714, 2287}));
}

// Colours weighted by alpha. A 2 x 1 gray and alpha pair made 3 x 1: the middle pixel's centre
// is 1.5 / 1.5 = 1 from the left edge, taps 0 and 1 at 1/2 each. Gray 200 at alpha 255 and gray
// 100 at alpha 51 are quanta 51400 (opacity 0) and 25700 (opacity 65535 - 13107 = 52428). The
// colour's weights are 1/2 x 65535 / 65535 = 0.5 and 1/2 x 13107 / 65535 = 0.1: (0.5 x 51400 +
// 0.1 x 25700) / 0.6 = 47116.67 -> 47117, written as 183; opacity (0 + 52428) / 2 = 26214, alpha
// 39321: 153. Straight mixing would give gray 150.
TEST(Magick, WeightsColoursByAlpha)
{
    Image source;
    source.width = 2;
    source.height = 1;
    source.channels = 2;
    source.samples = {200, 255, 100, 51};
    const Image result = ResizeMagick(source, {3, 1, std::nullopt});
    EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{200, 255, 183, 153, 100, 51}));
}

// The account: the 4 x 1 case's taps, and on a shrunk colour image the values of every sample
// equal to the written image's, the first pass's quanta mixed by the second pass's weights
// giving the written sample.
TEST(Magick, AccountsForOneSample)
{
    const LikeAccount half = AccountMagick(Gray(4, 1, {0, 70, 140, 210}), {2, 1, {}}, 0, 1);
    EXPECT_EQ(half.values, (std::vector<int>{160}));
    EXPECT_EQ(half.cols.first, 1);
    ASSERT_EQ(half.cols.weights.size(), 3U);
    EXPECT_NEAR(half.cols.weights[0], 1.0 / 7, 1e-12);
    EXPECT_NEAR(half.cols.position, 2.5, 1e-9);
    EXPECT_EQ(half.differences.front(), LikeDifference::WidenedTriangle);

    std::mt19937 random(69);
    const Image source = RandomSource(random, 13, 11, 3, 65535);
    const LikeRequest request{5, 7, std::nullopt};
    const Image written = ResizeLike(Library::Magick, source, request);
    for (int row = 0; row < request.height; ++row)
        for (int col = 0; col < request.width; ++col)
        {
            const LikeAccount account = AccountMagick(source, request, row, col);
            // 5 / 13 is not larger than 7 / 11: down first, then across.
            EXPECT_TRUE(account.rowsFirst);
            for (std::size_t c = 0; c < 3; ++c)
            {
                double sum = 0.0;
                for (std::size_t t = 0; t < account.cols.weights.size(); ++t)
                    sum += account.cols.weights[t] * account.between[t * 3 + c];
                const std::size_t at =
                    (static_cast<std::size_t>(row) * 5 + static_cast<std::size_t>(col)) * 3 + c;
                EXPECT_EQ(account.values[c], written.samples16[at]);
                EXPECT_EQ(static_cast<int>(sum + 0.5), written.samples16[at]);
            }
        }
    EXPECT_THROW(AccountMagick(source, request, 0, 5), ImageError);
}

TEST(Magick, TakesEightAndSixteenBits)
{
    Image source = Gray(1, 1, {1});
    std::string why;
    EXPECT_TRUE(MagickTakes(source, why));
    EXPECT_THROW(ResizeMagick(source, {0, 2, std::nullopt}), ImageError);
    source.maxval = 4095;
    EXPECT_FALSE(MagickTakes(source, why));
    EXPECT_NE(why, "");
    EXPECT_THROW(ResizeLike(Library::Magick, source, {2, 2, std::nullopt}), ImageError);
}

// -resize's percentage rounds half up: 5 x 0.5 = 2.5 gives 3.
TEST(Magick, LengthRoundsHalfUp)
{
    EXPECT_EQ(MagickLength(5, 0.5), 3);
    EXPECT_EQ(MagickLength(43, 0.37), 16);
    EXPECT_EQ(LikeLength(Library::Magick, 100, 0.29), 29);
    EXPECT_THROW(MagickLength(10, 0.04), ImageError);
    EXPECT_THROW(MagickLength(10, 0.0), ImageError);
}

// Every sample of gray, gray and alpha, RGB and RGBA, 8 and 16 bits, random and smooth:
// enlarging and shrinking (0.1, 0.37), each axis on its own (so each pass order), one row and
// one column, the same size, and factors as -resize's percentages.
TEST(Magick, EverySampleIsWhatConvertWrites)
{
    struct Resize
    {
        int width, height, outWidth, outHeight;
        std::optional<double> factor;
    };
    const std::vector<Resize> resizes = {
        {7, 5, 17, 12, {}},   {50, 40, 5, 4, {}},  {43, 31, 15, 11, {}}, {20, 9, 11, 25, {}},
        {9, 20, 25, 11, {}},  {16, 12, 16, 5, {}}, {13, 12, 31, 12, {}}, {17, 1, 40, 3, {}},
        {30, 1, 9, 1, {}},    {1, 13, 2, 30, {}},  {6, 6, 6, 6, {}},     {1, 1, 3, 2, {}},
        {43, 31, 0, 0, 0.37}, {11, 6, 0, 0, 1.7},
    };
    std::mt19937 random(6911);
    std::vector<LibraryCase> cases;
    for (int maxval : {255, 65535})
        for (int channels = 1; channels <= 4; ++channels)
            for (const Resize& resize : resizes)
            {
                const int width =
                    resize.factor ? MagickLength(resize.width, *resize.factor) : resize.outWidth;
                const int height =
                    resize.factor ? MagickLength(resize.height, *resize.factor) : resize.outHeight;
                const std::string name = std::to_string(maxval) + " " + std::to_string(channels) +
                                         "ch " + std::to_string(resize.width) + "x" +
                                         std::to_string(resize.height) + " to " +
                                         std::to_string(width) + "x" + std::to_string(height);
                const bool alpha = channels == 2 || channels == 4;
                const std::string option = resize.factor ? "percent" : "-";
                cases.push_back(
                    {"random " + name,
                     alpha ? AlphaSource(random, resize.width, resize.height, channels, maxval)
                           : RandomSource(random, resize.width, resize.height, channels, maxval),
                     width, height, option, resize.factor});
                cases.push_back({"smooth " + name,
                                 SmoothSource(resize.width, resize.height, channels, maxval), width,
                                 height, option, resize.factor});
            }
    std::string skipped;
    const std::vector<Image> expected = RunLibrary(kScript, cases, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Image ours =
            ResizeLike(Library::Magick, cases[i].source, {cases[i].width, cases[i].height, {}});
        EXPECT_EQ(FirstDifferentSample(expected[i], ours), "") << cases[i].name;
    }
}

} // namespace
