// PyTorch's bilinear interpolate: a case worked by hand, and every sample of a table of
// resizes against what Debian's PyTorch computes itself, rounded as an integer image is.
#include "libraries/libraries.h"
#include "libraries/torch.h"
#include "library_cases.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

const std::string kScript = std::string(BILINEAR_LIBRARY_SCRIPTS) + "/torch_resize.py";

// 3 x 3 to 2 x 2 with half-pixel positions: the scale is 1.5, so output 0 sits at
// 1.5 x 0.5 - 0.5 = 0.25 (taps 0 and 1, weights 0.75 and 0.25) and output 1 at 1.75 (taps 1
// and 2, weights 0.25 and 0.75), all exact in float. Rows first, then the rows' mixes:
//   (0,0): 10 x .75 + 20 x .25 = 12.5; 40 x .75 + 58 x .25 = 44.5; 12.5 x .75 + 44.5 x .25 = 20.5
//   (0,1): 27.5 and 59.5 -> 35.5          (1,0): 44.5 and 72.5 -> 44.5 x .25 + 72.5 x .75 = 65.5
//   (1,1): 59.5 and 80 x .25 + 91 x .75 = 88.25 -> 14.875 + 66.1875 = 81.0625
// torch.round takes halves to even: 20, 36, 66, 81.
TEST(Torch, ShrinksAThreeByThreeAsWorkedByHand)
{
    Image source;
    source.width = 3;
    source.height = 3;
    source.samples = {10, 20, 30, 40, 58, 60, 70, 80, 91};
    const Image result = ResizeTorch(source, {2, 2, std::nullopt}, TorchMode::HalfPixel);
    EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{20, 36, 66, 81}));
}

TEST(Torch, TakesEightAndSixteenBits)
{
    Image source;
    source.width = 1;
    source.height = 1;
    source.samples = {1};
    std::string why;
    EXPECT_TRUE(TorchTakes(source, why));
    EXPECT_THROW(ResizeTorch(source, {2, 0, std::nullopt}, TorchMode::Antialias), ImageError);
    source.maxval = 1000;
    EXPECT_FALSE(TorchTakes(source, why));
    EXPECT_NE(why, "");
    EXPECT_THROW(ResizeLike(Library::Torch, source, {2, 2, std::nullopt}), ImageError);
}

// scale_factor floors the product; 100 x 0.29 is 28.999999999999996 in double.
TEST(Torch, LengthFloorsTheProduct)
{
    EXPECT_EQ(TorchLength(100, 0.29), 28);
    EXPECT_EQ(TorchLength(7, 2.5), 17);
    EXPECT_EQ(LikeLength(Library::TorchAntialias, 43, 0.37), 15);
    EXPECT_THROW(TorchLength(10, 0.05), ImageError);
}

struct Resize
{
    int width, height, outWidth, outHeight;
    std::optional<double> factor;
};

// Sizes and factors: enlarging, shrinking (by 0.1 and 0.37 too), each axis on its own, one row
// and one column, a side kept, and the factor form, which also keeps a side whose floor is
// its own length (10 x 1.05) while the scale is 1 / 1.05. A single pixel's tensor is
// channels-last contiguous whatever its channels, and takes that kernel.
const std::vector<Resize> kResizes = {
    {7, 5, 17, 12, {}},  {9, 8, 18, 16, {}},   {50, 40, 5, 4, {}},   {43, 31, 15, 11, {}},
    {20, 9, 11, 25, {}}, {16, 12, 16, 5, {}},  {13, 12, 31, 12, {}}, {17, 1, 40, 3, {}},
    {30, 1, 9, 1, {}},   {1, 13, 2, 30, {}},   {5, 4, 3, 1, {}},     {3, 200, 2, 37, {}},
    {7, 5, 0, 0, 2.5},   {43, 31, 0, 0, 0.37}, {50, 40, 0, 0, 0.1},  {10, 10, 0, 0, 1.05},
    {11, 6, 0, 0, 1.7},  {29, 23, 0, 0, 0.6},  {1, 1, 3, 2, {}},
};

const std::vector<std::pair<TorchMode, const char*>> kModes = {
    {TorchMode::HalfPixel, "half-pixel"},
    {TorchMode::AlignCorners, "align-corners"},
    {TorchMode::Antialias, "antialias"},
};

TEST(Torch, EverySampleIsWhatPyTorchComputes)
{
    std::mt19937 random(1131);
    std::vector<LibraryCase> cases;
    std::vector<TorchMode> modes;
    for (const auto& [mode, option] : kModes)
        for (int maxval : {255, 65535})
            for (int channels : {1, 2, 3, 4})
                for (const Resize& resize : kResizes)
                {
                    const int width =
                        resize.factor ? TorchLength(resize.width, *resize.factor) : resize.outWidth;
                    const int height = resize.factor ? TorchLength(resize.height, *resize.factor)
                                                     : resize.outHeight;
                    const std::string name = std::string(option) + " " + std::to_string(maxval) +
                                             " " + std::to_string(channels) + "ch " +
                                             std::to_string(resize.width) + "x" +
                                             std::to_string(resize.height) + " to " +
                                             std::to_string(width) + "x" + std::to_string(height);
                    cases.push_back(
                        {"random " + name,
                         RandomSource(random, resize.width, resize.height, channels, maxval), width,
                         height, option, resize.factor});
                    modes.push_back(mode);
                    cases.push_back({"smooth " + name,
                                     SmoothSource(resize.width, resize.height, channels, maxval),
                                     width, height, option, resize.factor});
                    modes.push_back(mode);
                }
    std::string skipped;
    const std::vector<Image> expected = RunLibrary(kScript, cases, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Image ours = ResizeTorch(
            cases[i].source, {cases[i].width, cases[i].height, cases[i].factor}, modes[i]);
        EXPECT_EQ(FirstDifferentSample(expected[i], ours), "") << cases[i].name;
    }
}

} // namespace
