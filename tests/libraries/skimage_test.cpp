// scikit-image's resize: cases worked by hand, the account of one sample, and every sample of a
// table of resizes against what Debian's scikit-image computes itself, rounded by numpy.rint.
#include "libraries/libraries.h"
#include "libraries/skimage.h"
#include "library_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

const std::string kScript = std::string(BILINEAR_LIBRARY_SCRIPTS) + "/skimage_resize.py";

Image Gray(int width, int height, std::vector<std::uint8_t> samples)
{
    Image image;
    image.width = width;
    image.height = height;
    image.samples = std::move(samples);
    return image;
}

// 4 x 1 enlarged to 8 x 1 (no blur: nothing shrinks). The ratio is 0.5, so output k sits at
// (k + 0.5) x 0.5 - 0.5: -0.25, 0.25, 0.75, ..., 3.25. The ends are mirrored: -0.25 reads as
// 0.25 (taps 0 and 1 at 0.75 and 0.25), 3.25 as taps 3 and 4, which mirrors to 2. Samples
// 0 40 100 10:
//   -0.25 -> 0 x .75 + 40 x .25 = 10       0.25 -> 10          0.75 -> 0 x .25 + 40 x .75 = 30
//    1.25 -> 40 x .75 + 100 x .25 = 55     1.75 -> 85          2.25 -> 100 x .75 + 10 x .25 = 77.5
//    2.75 -> 32.5                          3.25 -> 10 x .75 + 100 x .25 = 32.5
// numpy.rint takes halves to even: 77.5 -> 78, 32.5 -> 32.
TEST(Skimage, EnlargesAFourByOneAsWorkedByHand)
{
    const Image result = ResizeSkimage(Gray(4, 1, {0, 40, 100, 10}), {8, 1, std::nullopt});
    EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{10, 10, 30, 55, 85, 78, 32, 32}));
}

// 3 x 3 to 1 x 1: the ratio 3, sigma (3 - 1) / 2 = 1 on both axes, radius int(4 + 0.5) = 4, so
// the kernel is exp(-x^2 / 2) for x = -4..4 over its sum, g0..g4 by distance. The 3-sample lines
// are mirrored with period 4, so from the centre the offsets -4..4 read samples
// 1 2 1 0 [1] 2 1 0 1. The output sits at (0 + 0.5) x 3 - 0.5 = 1, the centre, with weights 1
// and 0: the blurred centre itself. A flat image stays flat; a lone 255 at the centre gets the
// centre's weight along each line, g0 + 2 g2 + 2 g4 = 0.39894 + 0.10798 + 0.00027 = 0.50719,
// squared 0.25724, times 255 = 65.6 -> 66.
TEST(Skimage, ShrinksWithTheGaussianBlur)
{
    const Image flat = ResizeSkimage(Gray(3, 3, std::vector<std::uint8_t>(9, 77)), {1, 1, {}});
    EXPECT_EQ(flat.samples, (std::vector<std::uint8_t>{77}));
    double g[5];
    double sum = 0.0;
    for (int x = -4; x <= 4; ++x)
        sum += std::exp(-0.5 * x * x);
    for (int x = 0; x <= 4; ++x)
        g[x] = std::exp(-0.5 * x * x) / sum;
    const double line = g[0] + 2 * g[2] + 2 * g[4];
    ASSERT_NEAR(line * line * 255, 65.6, 0.05);
    const Image dot = ResizeSkimage(Gray(3, 3, {0, 0, 0, 0, 255, 0, 0, 0, 0}), {1, 1, {}});
    EXPECT_EQ(dot.samples, (std::vector<std::uint8_t>{66}));
}

// The account of a sample: the hand-worked 4 x 1 case's ends, and the values of every sample
// of a shrunk colour image equal to the written image's.
TEST(Skimage, AccountsForOneSample)
{
    const Image line = Gray(4, 1, {0, 40, 100, 10});
    const LikeAccount left = AccountSkimage(line, {8, 1, std::nullopt}, 0, 0);
    EXPECT_EQ(left.values, (std::vector<int>{10}));
    EXPECT_EQ(left.cols.position, 0.25);
    EXPECT_EQ(left.cols.first, 0);
    EXPECT_EQ(left.cols.weights, (std::vector<double>{0.75, 0.25}));
    const LikeAccount right = AccountSkimage(line, {8, 1, std::nullopt}, 0, 7);
    EXPECT_EQ(right.values, (std::vector<int>{32}));
    EXPECT_EQ(right.cols.position, 3.25);
    EXPECT_EQ(right.cols.first, 3);
    EXPECT_EQ(right.rows.weights, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(left.differences.front(), LikeDifference::HalfPixelCentres);

    const Image source = SmoothSource(23, 17, 3, 65535);
    const LikeRequest request{9, 5, std::nullopt};
    const Image written = ResizeLike(Library::Skimage, source, request);
    for (int row = 0; row < request.height; ++row)
        for (int col = 0; col < request.width; ++col)
        {
            const LikeAccount account = AccountSkimage(source, request, row, col);
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_EQ(account.values[c], written.samples16[(static_cast<std::size_t>(row) * 9 +
                                                                static_cast<std::size_t>(col)) *
                                                                   3 +
                                                               c]);
            EXPECT_EQ(account.differences.front(), LikeDifference::GaussianPreBlur);
        }
    EXPECT_THROW(AccountSkimage(source, request, 5, 0), ImageError);
}

TEST(Skimage, TakesEightAndSixteenBits)
{
    Image source = Gray(1, 1, {1});
    std::string why;
    EXPECT_TRUE(SkimageTakes(source, why));
    EXPECT_THROW(ResizeSkimage(source, {2, 0, std::nullopt}), ImageError);
    source.maxval = 1000;
    EXPECT_FALSE(SkimageTakes(source, why));
    EXPECT_NE(why, "");
    EXPECT_THROW(ResizeLike(Library::Skimage, source, {2, 2, std::nullopt}), ImageError);
}

// rescale's side: the product rounded halves to even, at least 1.
TEST(Skimage, LengthRoundsTheProduct)
{
    EXPECT_EQ(SkimageLength(100, 0.29), 29);
    EXPECT_EQ(SkimageLength(5, 0.5), 2);
    EXPECT_EQ(SkimageLength(7, 0.5), 4);
    EXPECT_EQ(SkimageLength(10, 0.01), 1);
    EXPECT_EQ(LikeLength(Library::Skimage, 43, 0.37), 16);
    EXPECT_THROW(SkimageLength(10, -1.0), ImageError);
    EXPECT_THROW(SkimageLength(1000000, 1e6), ImageError);
}

// Every sample of gray and colour, 8 and 16 bits, random and smooth, enlarging and shrinking
// (0.1, 0.37), each axis on its own, one row and one column, a blur wider than its image, one
// whose kernel has more than 128 taps (NumPy sums those in halves), and
// ratios just over 1 whose sigma rounds to a one-tap kernel; and small enlargements whose
// fractions have many bits, where the second weight's 1 - (1 - f) is not f and a ramp lands on
// halves.
TEST(Skimage, EverySampleIsWhatScikitImageComputes)
{
    struct Resize
    {
        int width, height, outWidth, outHeight;
    };
    const std::vector<Resize> resizes = {
        {7, 5, 17, 12},  {9, 8, 18, 16},   {50, 40, 5, 4},   {43, 31, 16, 11}, {20, 9, 11, 25},
        {16, 12, 16, 5}, {13, 12, 31, 12}, {17, 1, 40, 3},   {30, 1, 9, 1},    {1, 13, 2, 30},
        {30, 12, 3, 1},  {11, 10, 10, 9},  {64, 48, 32, 24}, {6, 6, 6, 6},     {1, 1, 3, 2},
        {2, 2, 3, 5},    {4, 4, 6, 14},    {4, 2, 18, 9},
    };
    std::mt19937 random(1903);
    std::vector<LibraryCase> cases;
    for (int maxval : {255, 65535})
        for (int channels : {1, 3, 4})
            for (const Resize& resize : resizes)
            {
                const std::string name =
                    std::to_string(maxval) + " " + std::to_string(channels) + "ch " +
                    std::to_string(resize.width) + "x" + std::to_string(resize.height) + " to " +
                    std::to_string(resize.outWidth) + "x" + std::to_string(resize.outHeight);
                cases.push_back(
                    {"random " + name,
                     RandomSource(random, resize.width, resize.height, channels, maxval),
                     resize.outWidth, resize.outHeight, "-", std::nullopt});
                cases.push_back({"smooth " + name,
                                 SmoothSource(resize.width, resize.height, channels, maxval),
                                 resize.outWidth, resize.outHeight, "-", std::nullopt});
            }
    std::string skipped;
    const std::vector<Image> expected = RunLibrary(kScript, cases, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Image ours =
            ResizeLike(Library::Skimage, cases[i].source, {cases[i].width, cases[i].height, {}});
        EXPECT_EQ(FirstDifferentSample(expected[i], ours), "") << cases[i].name;
    }
}

} // namespace
