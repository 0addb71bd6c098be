// TensorFlow's tf.image.resize(..., "bilinear"), with and without antialias=True, on cases
// worked by hand in float32. TensorFlow cannot be installed here, so there is no run of the
// library itself; nor is it compared with PyTorch, whose float32 bilinear is another
// computation: PyTorch places the sample in double and mixes w0 x a + w1 x b, TensorFlow places
// it in float and mixes a + (b - a) x t, and the two can round differently next to a half (in
// the shrinking table below, w0 x a + w1 x b in float writes other samples than TensorFlow).
#include "libraries/libraries.h"
#include "libraries/tensorflow.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

Image Gray(int width, int height, std::vector<std::uint8_t> samples)
{
    Image image;
    image.width = width;
    image.height = height;
    image.samples = std::move(samples);
    return image;
}

std::vector<std::uint8_t> Resized(const Image& source, int width, int height, TensorFlowMode mode)
{
    return ResizeTensorFlow(source, {width, height, std::nullopt}, mode).samples;
}

// The source of the enlarging cases, and what 4 x 4 makes of it.
const std::vector<std::uint8_t> kSmall = {0, 4, 12, 8, 12, 28, 16, 36, 40};
const std::vector<std::uint8_t> kSmallEnlarged = {0,  2,  7,  12, 5,  8,  14, 22,
                                                  11, 17, 25, 32, 16, 28, 38, 40};

// 3 x 3 to 4 x 4. The scale is 3 / 4 = 0.75; output i sits at (i + 0.5) x 0.75 - 0.5: -0.125
// (floor -1 and ceil 0, both clamped to tap 0), 0.625 (taps 0 and 1, lerp 0.625), 1.375 (taps 1
// and 2, lerp 0.375), 2.125 (floor 2, ceil 3 clamped to 2: tap 2 alone), all exact in float,
// as is every sum below. Across each row first, a + (b - a) x lerp:
//    0  4 12 ->  0, 0 + 4 x .625 = 2.5,   4 + 8 x .375 = 7,     12
//    8 12 28 ->  8, 8 + 4 x .625 = 10.5, 12 + 16 x .375 = 18,   28
//   16 36 40 -> 16, 16 + 20 x .625 = 28.5, 36 + 4 x .375 = 37.5, 40
// then down the same way: row 0 is row 0's, row 1 is row 0's + (row 1's - row 0's) x .625
// (5, 7.5, 13.875, 22), row 2 is row 1's + (row 2's - row 1's) x .375 (11, 17.25, 25.3125,
// 32.5), row 3 is row 2's. Halves go to even: 2.5 -> 2, 7.5 -> 8, 32.5 -> 32, 28.5 -> 28,
// 37.5 -> 38.
TEST(TensorFlow, EnlargesAThreeByThreeAsWorkedByHand)
{
    EXPECT_EQ(Resized(Gray(3, 3, kSmall), 4, 4, TensorFlowMode::Bilinear), kSmallEnlarged);
}

// 4 x 4 to 3 x 3, where float32 decides. The scale is 4 / 3 = 1.3333334 in float, and the
// positions (i + 0.5) x 1.3333334 - 0.5 are 0.16666669 (taps 0 and 1), 1.5 (taps 1 and 2, lerp
// 0.5) and 2.8333335 (taps 2 and 3, lerp 0.8333335), where exactly they are 1/6 and 17/6.
// Rows 0 and 1 are equal, and so are rows 2 and 3, so that output rows 0 and 2 are the rows'
// own lerps (a + (a - a) x t is a):
//   2 17 0  3: 2 + 15 x 0.16666669 = 2 + 2.5000002 = 4.5 (the float nearest 4.5000002) -> 4;
//              17 + (0 - 17) x 0.5 = 8.5 -> 8; 0 + 3 x 0.8333335 = 2.5000005 -> 3
//   0  3 10 13: 0 + 3 x 0.16666669 = 0.50000006 -> 1; 3 + 7 x 0.5 = 6.5 -> 6;
//              10 + 3 x 0.8333335 = 10 + 2.5000005 = 12.5 (the float nearest) -> 12
// and the middle row, between them at lerp 0.5: 4.5 + (0.50000006 - 4.5) x 0.5 = 4.5 - 2 = 2.5
// -> 2; 8.5 + (6.5 - 8.5) x 0.5 = 7.5 -> 8; 2.5000005 + (12.5 - 2.5000005) x 0.5 = 2.5000005 + 5
// = 7.5000005 -> 8. Exact positions would give 2 (not 3) and 0 (not 1); w0 x a + w1 x b in
// float would give 5 (not 4) and 13 (not 12); halves up would give 5, 9, 3 (the middle row's
// first), 7 and 13.
TEST(TensorFlow, ShrinksAFourByFourAsWorkedByHandInFloat)
{
    const Image source = Gray(4, 4, {2, 17, 0, 3, 2, 17, 0, 3, 0, 3, 10, 13, 0, 3, 10, 13});
    EXPECT_EQ(Resized(source, 3, 3, TensorFlowMode::Bilinear),
              (std::vector<std::uint8_t>{4, 8, 3, 2, 8, 8, 1, 6, 12}));
}

// Enlarging, the triangle is not widened: the scale is 4 / 3 = 1.3333334, its inverse
// 1 / 1.3333334 = 0.74999998 -> 0.75 in float, the places (x + 0.5) x 0.75 = 0.375, 1.125,
// 1.875, 2.625 (the first pixel's centre is 0.5). Taps from ceil(place - 1.5) to
// floor(place + 0.5), clamped: 0 alone (weight 1); 0 and 1 at 1 - 0.625 = 0.375 and
// 1 - 0.375 = 0.625; 1 and 2 at 0.625 and 0.375; 2 alone. Each sum is 1 already, and these
// are resize_bilinear's taps and weights, so the numbers are the table above (every product
// and sum exact in float), rows first or not.
TEST(TensorFlowAntialias, EnlargesAThreeByThreeAsBilinearDoes)
{
    EXPECT_EQ(Resized(Gray(3, 3, kSmall), 4, 4, TensorFlowMode::Antialias), kSmallEnlarged);
}

// 4 x 4 to 3 x 3 with the widened triangle. The scale 3 / 4 = 0.75, its inverse 1.3333334 is
// also the triangle's half-width; the places (x + 0.5) x 1.3333334 are 0.6666667, 2 and
// 3.3333335. Taps from ceil(place - 1.3333334 - 0.5) to floor(place + 1.3333334 - 0.5), clamped:
//   0.6666667: taps 0, 1 at distances 0.16666669 and 0.8333333, times 1 / 1.3333334 = 0.75:
//              1 - 0.12500001 = 0.875 and 1 - 0.625 = 0.375; the sum 1.25, its reciprocal 0.8:
//              weights 0.7 and 0.3 (0.69999999 and 0.30000001)
//   2:         taps 1, 2: 0.625 and 0.625 -> 0.5 and 0.5
//   3.3333335: taps 2, 3: 0.37499988 and 0.87500012 -> 0.29999992 and 0.7000001
// Rows first, into a float image 3 rows by the source's 4 columns:
//   rows 0, 1:  43 29 50 26 (e.g. 40 x 0.7 + 50 x 0.3 = 28 + 15)
//   rows 1, 2:  25 40 30 45
//   rows 2, 3:  0 15.999999 2.9999993 28.999998 (0.29999992 x 10 + 0.7000001 x 0 and so on)
// then its columns. Two samples land next to a half:
//   (1, 2): 30 x 0.29999992 + 45 x 0.7000001 = 8.999998 + 31.500006 = 40.500004 -> 41
//   (2, 1): 15.999999 x 0.5 + 2.9999993 x 0.5 = 7.9999995 + 1.4999996 = 9.499999 -> 9
// where exact weights give 40.5 -> 40 and 9.5 -> 10, and the columns first give 40.5 -> 40 at
// (1, 2). The others: 38.800003 -> 39, 39.5 -> 40, 33.199997 -> 33, 29.5 -> 30, 35, 4.8 -> 5,
// 21.2 -> 21.
TEST(TensorFlowAntialias, ShrinksAFourByFourAsWorkedByHandInFloat)
{
    const Image source = Gray(4, 4, {40, 20, 50, 20, 50, 50, 50, 40, 0, 30, 10, 50, 0, 10, 0, 20});
    EXPECT_EQ(Resized(source, 3, 3, TensorFlowMode::Antialias),
              (std::vector<std::uint8_t>{39, 40, 33, 30, 35, 41, 5, 9, 21}));
}

// A flat picture stays flat at every size, both ways, at both depths and in every channel:
// the weights' float sums are near enough 1.
TEST(TensorFlow, KeepsAFlatPictureFlat)
{
    const int sizes[][2] = {{1, 1}, {2, 3}, {5, 7}, {9, 4}, {23, 17}, {40, 2}, {3, 61}};
    for (const TensorFlowMode mode : {TensorFlowMode::Bilinear, TensorFlowMode::Antialias})
        for (const int maxval : {255, 65535})
            for (const auto& size : sizes)
            {
                Image source;
                source.width = 13;
                source.height = 11;
                source.channels = 3;
                source.maxval = maxval;
                const std::vector<int> colour = {maxval, 1, maxval / 3};
                for (int p = 0; p < 13 * 11; ++p)
                    for (const int value : colour)
                        if (maxval == 255)
                            source.samples.push_back(static_cast<std::uint8_t>(value));
                        else
                            source.samples16.push_back(static_cast<std::uint16_t>(value));
                const Image result =
                    ResizeTensorFlow(source, {size[0], size[1], std::nullopt}, mode);
                SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " +
                             std::to_string(maxval));
                ASSERT_EQ(result.maxval, maxval);
                for (std::size_t n = 0; n < static_cast<std::size_t>(size[0] * size[1] * 3); ++n)
                {
                    const int value = maxval == 255 ? result.samples[n] : result.samples16[n];
                    ASSERT_EQ(value, colour[n % 3]) << "sample " << n;
                }
            }
}

// A one-row image has a single row to read, whatever the height asked (the row taps clamp to
// it), so every output row is the row's own resize from the tables above: 0 4 12 to 4 wide is
// 0 2 7 12, and 2 17 0 3 to 3 wide is 4 8 3. A one-column image the same downwards.
TEST(TensorFlow, ResizesAOneRowImageAlongItsRow)
{
    struct Case
    {
        std::vector<std::uint8_t> line;
        int length;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {{{0, 4, 12}, 4, {0, 2, 7, 12}}, {{2, 17, 0, 3}, 3, {4, 8, 3}}};
    for (const TensorFlowMode mode : {TensorFlowMode::Bilinear, TensorFlowMode::Antialias})
        for (const Case& c : cases)
        {
            // Antialias shrinks 2 17 0 3 with its own weights: 0.69999999 x 2 + 0.30000001 x 17
            // = 1.4 + 5.1000004 = 6.5000005 -> 7, 8.5 -> 8, 0.29999992 x 0 + 0.7000001 x 3 =
            // 2.1000004 -> 2.
            const std::vector<std::uint8_t> expected =
                mode == TensorFlowMode::Antialias && c.length == 3
                    ? std::vector<std::uint8_t>{7, 8, 2}
                    : c.expected;
            const int count = static_cast<int>(c.line.size());
            for (const int other : {1, 3})
            {
                SCOPED_TRACE(std::to_string(count) + " -> " + std::to_string(c.length) + " by " +
                             std::to_string(other));
                const std::vector<std::uint8_t> wide =
                    Resized(Gray(count, 1, c.line), c.length, other, mode);
                const std::vector<std::uint8_t> tall =
                    Resized(Gray(1, count, c.line), other, c.length, mode);
                for (int r = 0; r < other; ++r)
                    for (int i = 0; i < c.length; ++i)
                    {
                        const auto n = static_cast<std::size_t>(i);
                        EXPECT_EQ(wide[static_cast<std::size_t>(r * c.length + i)], expected[n]);
                        EXPECT_EQ(tall[static_cast<std::size_t>(i * other + r)], expected[n]);
                    }
            }
        }
}

// Every channel on its own, alpha too (no premultiplying): an RGBA picture whose red is the
// shrinking table's source and whose alpha is 0 or 255 gives that table's numbers in red, and
// alpha and green mixed alone. At 16 bits the enlarging table times 257 stays exact in float:
// 2.5 x 257 = 642.5 -> 642, 7.5 x 257 = 1927.5 -> 1928, 13.875 x 257 = 3565.875 -> 3566 and so on.
TEST(TensorFlow, MixesEveryChannelOnItsOwnAtEitherDepth)
{
    const std::vector<std::uint8_t> red = {2, 17, 0, 3, 2, 17, 0, 3, 0, 3, 10, 13, 0, 3, 10, 13};
    Image rgba;
    rgba.width = 4;
    rgba.height = 4;
    rgba.channels = 4;
    for (std::size_t p = 0; p < 16; ++p)
        rgba.samples.insert(rgba.samples.end(),
                            {red[p], 200, 100, static_cast<std::uint8_t>(p % 3 == 0 ? 0 : 255)});
    const std::vector<std::uint8_t> result = Resized(rgba, 3, 3, TensorFlowMode::Bilinear);
    const std::vector<std::uint8_t> expected = {4, 8, 3, 2, 8, 8, 1, 6, 12};
    for (std::size_t p = 0; p < 9; ++p)
    {
        EXPECT_EQ(result[p * 4], expected[p]) << "pixel " << p;
        EXPECT_EQ(result[p * 4 + 1], 200) << "pixel " << p;
    }
    // Alpha's own lerp at (0, 0), over alpha 0 255 in row 0 and 255 255 in row 1: top =
    // 0 + 255 x 0.16666669 = 42.500004, bottom = 255, then 42.500004 + 212.5 x 0.16666669 =
    // 77.91667 -> 78.
    EXPECT_EQ(result[3], 78);

    Image wide;
    wide.width = 3;
    wide.height = 3;
    wide.maxval = 65535;
    for (const std::uint8_t value : kSmall)
        wide.samples16.push_back(static_cast<std::uint16_t>(value * 257));
    for (const TensorFlowMode mode : {TensorFlowMode::Bilinear, TensorFlowMode::Antialias})
        EXPECT_EQ(ResizeTensorFlow(wide, {4, 4, std::nullopt}, mode).samples16,
                  (std::vector<std::uint16_t>{0, 642, 1799, 3084, 1285, 1928, 3566, 5654, 2827,
                                              4433, 6505, 8352, 4112, 7324, 9638, 10280}));
}

TEST(TensorFlow, TakesEightAndSixteenBitsAndASizeOnly)
{
    Image odd = Gray(2, 2, {1, 2, 3, 4});
    odd.maxval = 1000;
    std::string why;
    EXPECT_FALSE(TensorFlowTakes(odd, why));
    EXPECT_NE(why, "");
    EXPECT_THROW(ResizeLike(Library::TensorFlow, odd, {3, 3, std::nullopt}), ImageError);
    EXPECT_THROW(ResizeLike(Library::TensorFlowAntialias, odd, {3, 3, std::nullopt}), ImageError);
    EXPECT_TRUE(TensorFlowTakes(Gray(2, 2, {1, 2, 3, 4}), why));
    EXPECT_THROW(
        ResizeTensorFlow(Gray(2, 2, {1, 2, 3, 4}), {2, 0, std::nullopt}, TensorFlowMode::Bilinear),
        ImageError);
    // The size alone: the tool's truncation of L x F (100 x 0.29 is 28.999999999999996), and a
    // factor handed on changes no position.
    EXPECT_EQ(LikeLength(Library::TensorFlow, 100, 0.29), 28);
    EXPECT_EQ(LikeLength(Library::TensorFlowAntialias, 10, 2.5), 25);
    EXPECT_THROW(TensorFlowLength(10, 0.05), ImageError);
    const Image source = Gray(3, 3, kSmall);
    EXPECT_EQ(ResizeTensorFlow(source, {4, 4, 1.37}, TensorFlowMode::Bilinear).samples,
              kSmallEnlarged);
    EXPECT_EQ(ParseLibrary("tensorflow-antialias"), Library::TensorFlowAntialias);
    EXPECT_STREQ(LibraryName(Library::TensorFlow), "tensorflow");
}

// The account of one sample: the hand-worked taps, weights and first-pass values, and the
// written values equal to the resize's at every sample.
TEST(TensorFlow, AccountsForASampleAsTheResizeComputesIt)
{
    const Image bilinear = Gray(4, 4, {2, 17, 0, 3, 2, 17, 0, 3, 0, 3, 10, 13, 0, 3, 10, 13});
    // Output (2, 0) of the shrinking table: rows 2 and 3 at lerp 0.8333335, columns 0 and 1 at
    // lerp 0.16666669, both rows' lerps 0.50000006.
    const LikeAccount lerp =
        AccountTensorFlow(bilinear, {3, 3, std::nullopt}, 2, 0, TensorFlowMode::Bilinear);
    EXPECT_EQ(lerp.library, Library::TensorFlow);
    EXPECT_EQ(lerp.values, (std::vector<int>{1}));
    EXPECT_EQ(lerp.rows.first, 2);
    EXPECT_FLOAT_EQ(static_cast<float>(lerp.rows.position), 2.8333335F);
    ASSERT_EQ(lerp.cols.weights.size(), 2U);
    EXPECT_FLOAT_EQ(static_cast<float>(lerp.cols.weights[1]), 0.16666669F);
    EXPECT_FALSE(lerp.rowsFirst);
    EXPECT_EQ(lerp.between, (std::vector<double>{0.50000006F, 0.50000006F}));

    const Image antialias =
        Gray(4, 4, {40, 20, 50, 20, 50, 50, 50, 40, 0, 30, 10, 50, 0, 10, 0, 20});
    // Output (1, 2) of the antialias table: rows 1 and 2 at 0.5 each, then columns 2 and 3 of
    // that row (30 and 45) at 0.29999992 and 0.7000001.
    const LikeAccount widened =
        AccountTensorFlow(antialias, {3, 3, std::nullopt}, 1, 2, TensorFlowMode::Antialias);
    EXPECT_EQ(widened.library, Library::TensorFlowAntialias);
    EXPECT_EQ(widened.values, (std::vector<int>{41}));
    EXPECT_TRUE(widened.rowsFirst);
    EXPECT_EQ(widened.rows.first, 1);
    EXPECT_EQ(widened.rows.weights, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(widened.cols.first, 2);
    EXPECT_EQ(widened.cols.weights, (std::vector<double>{0.29999992F, 0.7000001F}));
    EXPECT_EQ(widened.between, (std::vector<double>{30, 45}));

    // 7 wide to 2: the scale 2 / 7 = 0.2857143 in float, whose inverse in double is
    // 3.4999998 in float, not 3.5, so the first place is 0.5 x 3.4999998 = 1.7499999 (taps 0
    // to 4) and its first weight, times the float reciprocal of the weights' sum, 0.20930235,
    // where the inverse 3.5 would give 0.20930232.
    const LikeAccount seven = AccountTensorFlow(
        Gray(7, 1, {1, 2, 3, 4, 5, 6, 7}), {2, 1, std::nullopt}, 0, 0, TensorFlowMode::Antialias);
    EXPECT_EQ(seven.cols.position, 1.7499999F - 0.5);
    EXPECT_EQ(seven.cols.first, 0);
    ASSERT_EQ(seven.cols.weights.size(), 5U);
    EXPECT_EQ(seven.cols.weights[0], 0.20930235F);

    // Every sample of RGB resizes, both ways, enlarging and shrinking.
    Image colour;
    colour.width = 9;
    colour.height = 7;
    colour.channels = 3;
    for (int n = 0; n < 9 * 7 * 3; ++n)
        colour.samples.push_back(static_cast<std::uint8_t>((n * 37 + n / 5 * 11) % 256));
    for (const TensorFlowMode mode : {TensorFlowMode::Bilinear, TensorFlowMode::Antialias})
        for (const auto& [width, height] : {std::pair{4, 3}, std::pair{13, 5}, std::pair{9, 7}})
        {
            const LikeRequest request{width, height, std::nullopt};
            const Image result = ResizeTensorFlow(colour, request, mode);
            for (int row = 0; row < height; ++row)
                for (int col = 0; col < width; ++col)
                {
                    const LikeAccount account = AccountTensorFlow(colour, request, row, col, mode);
                    for (std::size_t c = 0; c < 3; ++c)
                        ASSERT_EQ(
                            account.values[c],
                            result.samples[static_cast<std::size_t>((row * width + col) * 3) + c])
                            << width << "x" << height << " at " << row << "," << col;
                }
        }
    EXPECT_THROW(AccountTensorFlow(colour, {4, 3, std::nullopt}, 3, 0, TensorFlowMode::Antialias),
                 ImageError);
}

class TensorFlowTool : public ScratchFolder
{
};

// bilinear-zoom --like tensorflow and tensorflow-antialias write the hand-worked tables.
TEST_F(TensorFlowTool, WritesTheTablesFromTheCommandLine)
{
    const std::string shrinking =
        Write("shrinking.pgm", std::string("P5\n4 4\n255\n") +
                                   std::string("\x02\x11\x00\x03\x02\x11\x00\x03\x00\x03\x0a\x0d"
                                               "\x00\x03\x0a\x0d",
                                               16));
    const std::string widened =
        Write("widened.pgm", std::string("P5\n4 4\n255\n") +
                                 std::string("\x28\x14\x32\x14\x32\x32\x32\x28\x00\x1e\x0a\x32"
                                             "\x00\x0a\x00\x14",
                                             16));
    struct Case
    {
        const char* like;
        std::string source;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {{"tensorflow", shrinking, {4, 8, 3, 2, 8, 8, 1, 6, 12}},
                          {"tensorflow-antialias", widened, {39, 40, 33, 30, 35, 41, 5, 9, 21}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.like);
        const std::string output = Path(std::string(c.like) + ".pgm");
        RunOptions options;
        options.args = {"--like", c.like, "--size", "3x3", c.source, output};
        const ProgramRun run = RunProgram(kZoomProgram, options);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        std::ifstream in(output, std::ios::binary);
        std::string magic;
        int width = 0;
        int height = 0;
        int maxval = 0;
        in >> magic >> width >> height >> maxval;
        in.get();
        const std::vector<std::uint8_t> samples{std::istreambuf_iterator<char>(in),
                                                std::istreambuf_iterator<char>()};
        EXPECT_EQ(magic, "P5");
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 3);
        EXPECT_EQ(samples, c.expected);
    }
}

} // namespace
