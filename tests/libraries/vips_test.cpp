// libvips' resize with the linear kernel: cases worked by hand, and every sample of a table of
// resizes against what Debian's vips command writes itself.
#include "formats/image_files.h"
#include "libraries/libraries.h"
#include "libraries/vips.h"
#include "library_cases.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

const std::string kScript = std::string(BILINEAR_LIBRARY_SCRIPTS) + "/vips_resize.py";

Image Gray(int width, int height, std::vector<std::uint8_t> samples)
{
    Image image;
    image.width = width;
    image.height = height;
    image.samples = std::move(samples);
    return image;
}

// 4 x 4 halved. Down first: 4 / 2 rows is 2, whole, so no box shrink (floor(4 / 2 / 2) = 1)
// and no offset; output 0 sits at 1.0 of the input padded by 2 copied rows (0.5 unpadded),
// fraction 0: the triangle of radius 2 over taps -1..3 gives 0.25 0.75 0.75 0.25 0 over their
// sum 2. 8-bit vertical passes take orc's 6-bit weights, 8 24 24 8 0, so row -1 (row 0 again)
// and row 0 weigh 32, row 1 24, row 2 8; output 1 mirrors it. The sum starts at 32, shifted by 6:
//   10  20  30  40            32 + 32x10 + 24x50 + 8x90 = 2272 -> 35;  then 45, 55, 65
//   50  60  70  80            32 + 8x50 + 24x90 + 32x255 = 10752 -> 168; then 45, 178, 55
//   90 100 110 120
//  255   0 255   0
// Then across, in 12 bits: 0.125 x 4096 = 512, 0.375 x 4096 = 1536, the same taps:
//   (2048x35 + 1536x45 + 512x55 + 2048) >> 12 = 41;  (512x45 + 1536x55 + 2048x65 + 2048) >> 12 = 59
//   (2048x168 + 1536x45 + 512x178 + 2048) >> 12 = 123; (512x45 + 1536x178 + 2048x55 + 2048) >> 12 =
//   100
TEST(Vips, HalvesAFourByFourAsWorkedByHand)
{
    const Image source =
        Gray(4, 4, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 255, 0, 255, 0});
    const Image result = ResizeVips(source, {2, 2, std::nullopt});
    EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{41, 59, 123, 100}));
}

// 2 x 2 doubled: vips_affine reads output i at i / 2 + 0.5 of the input padded by one copied
// sample, which is i / 2 - 0.5 unpadded: -0.5 (the first sample twice), 0, 0.5, 1; both axes
// alike. 12-bit weights: at 0.5 each corner of the 2 x 2 weighs (2048 x 2048) >> 12 = 1024.
//   0 100      0   0  50 100
// 200  40  ->  0   0  50 100
//            100 100  85  70      (1024 x (0 + 100 + 200 + 40) + 2048) >> 12 = 85
//            200 200 120  40
TEST(Vips, DoublesATwoByTwoAsWorkedByHand)
{
    const Image source = Gray(2, 2, {0, 100, 200, 40});
    const Image result = ResizeVips(source, {4, 4, std::nullopt});
    EXPECT_EQ(result.samples, (std::vector<std::uint8_t>{0, 0, 50, 100, 0, 0, 50, 100, 100, 100, 85,
                                                         70, 200, 200, 120, 40}));
}

// The accounts of the cases above. The 4 x 4 halved, at 0,0: down 6-bit weights on rows 0..3
// (row -1 counted on row 0), across 12-bit ones, reducev's rounded row between.
TEST(Vips, AccountsForASampleAsWorkedByHand)
{
    const Image source =
        Gray(4, 4, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 255, 0, 255, 0});
    const LikeAccount account = AccountVips(source, {2, 2, std::nullopt}, 0, 0);
    EXPECT_EQ(account.library, Library::Vips);
    EXPECT_EQ(account.values, (std::vector<int>{41}));
    EXPECT_TRUE(account.rowsFirst);
    for (const LikeAxis* axis : {&account.rows, &account.cols})
    {
        EXPECT_DOUBLE_EQ(axis->position, 0.5);
        EXPECT_EQ(axis->first, 0);
        EXPECT_EQ(axis->weights, (std::vector<double>{0.5, 0.375, 0.125, 0.0}));
    }
    EXPECT_EQ(account.between, (std::vector<double>{35, 45, 55, 65}));
    EXPECT_NE(account.arithmetic.find("6-bit"), std::string::npos) << account.arithmetic;
    const auto has = [](const LikeAccount& a, LikeDifference d)
    { return std::find(a.differences.begin(), a.differences.end(), d) != a.differences.end(); };
    EXPECT_TRUE(has(account, LikeDifference::WidenedTriangle));
    EXPECT_FALSE(has(account, LikeDifference::BoxShrink));
    EXPECT_FALSE(has(account, LikeDifference::OffsetPositions));

    // The 2 x 2 doubled above: output 0 at -0.5, both its taps on sample 0; output 2 at 0.5,
    // halfway between samples 0 and 1.
    const Image doubled = Gray(2, 2, {0, 100, 200, 40});
    const LikeAccount corner = AccountVips(doubled, {4, 4, std::nullopt}, 0, 0);
    EXPECT_DOUBLE_EQ(corner.cols.position, -0.5);
    EXPECT_EQ(corner.cols.first, 0);
    EXPECT_EQ(corner.cols.weights, (std::vector<double>{1.0}));
    const LikeAccount middle = AccountVips(doubled, {4, 4, std::nullopt}, 2, 2);
    EXPECT_EQ(middle.values, (std::vector<int>{85}));
    for (const LikeAxis* axis : {&middle.rows, &middle.cols})
    {
        EXPECT_DOUBLE_EQ(axis->position, 0.5);
        EXPECT_EQ(axis->weights, (std::vector<double>{0.5, 0.5}));
    }
    EXPECT_TRUE(middle.between.empty());
    EXPECT_TRUE(has(middle, LikeDifference::OffsetPositions));
    EXPECT_FALSE(has(middle, LikeDifference::WidenedTriangle));
    EXPECT_THROW(AccountVips(source, {2, 2, std::nullopt}, 2, 0), ImageError);
    EXPECT_THROW(AccountVips(source, {2, 2, std::nullopt}, 0, -1), ImageError);
}

// Every sample's account gives the written values, and its taps and weights, applied to the
// source, come within the passes' roundings of them: boxes, reduces and the affine, each axis
// shrunk or enlarged, 8 and 16 bits.
TEST(Vips, AccountsGiveTheWrittenSamples)
{
    struct Resize
    {
        int width, height, outWidth, outHeight, channels, maxval;
    };
    const Resize resizes[] = {
        {50, 40, 5, 4, 4, 255},  {7, 5, 17, 12, 1, 65535}, {13, 12, 31, 12, 3, 255},
        {16, 12, 16, 5, 2, 255}, {20, 9, 11, 25, 1, 255},  {43, 31, 15, 11, 3, 65535},
        {64, 48, 23, 9, 1, 255}, {9, 33, 20, 4, 1, 255},   {6, 6, 6, 6, 1, 255},
    };
    std::mt19937 random(5);
    for (const Resize& r : resizes)
    {
        SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + " to " +
                     std::to_string(r.outWidth) + "x" + std::to_string(r.outHeight));
        const Image source = RandomSource(random, r.width, r.height, r.channels, r.maxval);
        const LikeRequest request{r.outWidth, r.outHeight, std::nullopt};
        const Image written = ResizeVips(source, request);
        for (int row = 0; row < r.outHeight; ++row)
            for (int col = 0; col < r.outWidth; ++col)
            {
                const LikeAccount account = AccountVips(source, request, row, col);
                ASSERT_EQ(account.values.size(), static_cast<std::size_t>(r.channels));
                double rowSum = 0;
                for (double w : account.rows.weights)
                    rowSum += w;
                EXPECT_NEAR(rowSum, 1.0, 0.02);
                for (int c = 0; c < r.channels; ++c)
                {
                    const auto at = (static_cast<std::size_t>(row * r.outWidth + col)) *
                                        static_cast<std::size_t>(r.channels) +
                                    static_cast<std::size_t>(c);
                    const int value = source.Wide() ? written.samples16[at] : written.samples[at];
                    EXPECT_EQ(account.values[static_cast<std::size_t>(c)], value);
                    double mixed = 0;
                    for (std::size_t i = 0; i < account.rows.weights.size(); ++i)
                        for (std::size_t j = 0; j < account.cols.weights.size(); ++j)
                        {
                            const auto s = (static_cast<std::size_t>(account.rows.first) + i) *
                                               static_cast<std::size_t>(r.width) +
                                           static_cast<std::size_t>(account.cols.first) + j;
                            const auto k = s * static_cast<std::size_t>(r.channels) +
                                           static_cast<std::size_t>(c);
                            mixed += account.rows.weights[i] * account.cols.weights[j] *
                                     (source.Wide() ? source.samples16[k] : source.samples[k]);
                        }
                    EXPECT_NEAR(mixed, value, 3.0 + r.maxval / 1024.0) << row << "," << col;
                }
            }
    }
}

TEST(Vips, TakesEightAndSixteenBits)
{
    Image odd = Gray(2, 2, {1, 2, 3, 4});
    odd.maxval = 100;
    std::string why;
    EXPECT_FALSE(VipsTakes(odd, why));
    EXPECT_NE(why, "");
    EXPECT_THROW(ResizeLike(Library::Vips, odd, {3, 3, std::nullopt}), ImageError);
    Image wide = Gray(2, 2, {});
    wide.maxval = 65535;
    wide.samples16 = {1, 2, 3, 4};
    EXPECT_TRUE(VipsTakes(wide, why));
    EXPECT_THROW(ResizeVips(Gray(2, 2, {1, 2, 3, 4}), {0, 2, std::nullopt}), ImageError);
    // A size that the factor does not make.
    EXPECT_THROW(ResizeVips(Gray(2, 2, {1, 2, 3, 4}), {5, 5, 2.0}), ImageError);
}

// vips rounds: enlarging the product, shrinking the side over the shrink 1 / factor (which
// can fall just short of a half), and keeps at least 1 pixel.
TEST(Vips, LengthRoundsAsVipsDoes)
{
    EXPECT_EQ(VipsLength(100, 0.29), 29);
    EXPECT_EQ(VipsLength(10, 1.25), 13); // 12.5 rounds up
    EXPECT_EQ(VipsLength(25, 0.22), 5);  // 25 / (1 / 0.22) = 5.4999999999999991, not 5.5
    EXPECT_EQ(VipsLength(45, 0.7), 32);  // 45 / (1 / 0.7) = 31.5, not 31.499999999999996
    EXPECT_EQ(VipsLength(10, 0.25), 3);  // 2.5 rounds up
    EXPECT_EQ(VipsLength(10, 0.01), 1);  // never below 1
    EXPECT_EQ(VipsLength(7, 1.0), 7);
    EXPECT_THROW(VipsLength(1000000, 1e6), ImageError);
}

// Every band count at 8 and 16 bits, enlarging and shrinking (by 0.1 and 0.37 too, where the
// box shrink comes first), each axis on its own and one enlarged while the other shrinks, one
// row and one column, and factors given to vips as the scale.
TEST(Vips, EverySampleIsWhatVipsWrites)
{
    struct Resize
    {
        int width, height, outWidth, outHeight;
        std::optional<double> factor;
    };
    const std::vector<Resize> resizes = {
        {7, 5, 17, 12, {}},     // enlarging
        {9, 8, 18, 16, {}},     // doubling
        {50, 40, 5, 4, {}},     // by 0.1: a box of 5, then a reduce by 2
        {43, 31, 15, 11, {}},   // by 0.37
        {64, 48, 23, 9, {}},    // a box of 2 across, 2 down, and the rest
        {20, 9, 11, 25, {}},    // narrower and taller
        {16, 12, 16, 5, {}},    // only the height, shrunk
        {13, 12, 31, 12, {}},   // only the width, enlarged: the rows still shift by half
        {12, 13, 12, 40, {}},   // only the height, enlarged
        {17, 1, 40, 3, {}},     // one row
        {30, 1, 9, 1, {}},      // one row, shrunk
        {1, 13, 2, 30, {}},     // one column
        {6, 6, 6, 6, {}},       // the same size
        {1, 1, 4, 3, {}},       // one pixel
        {300, 7, 1000, 5, {}},  // a long row, enlarged across (positions added up)
        {3, 778, 3, 640, {}},   // reducev's positions restart at each 10-row strip
        {53, 40, 636, 5, {}},   // after a box shrink down, the affine's at each 128-wide tile
        {778, 50, 640, 10, {}}, // and reduceh's too
        {23, 17, 0, 0, 1.37},   // a factor
        {40, 30, 0, 0, 0.29},   // a factor, shrinking
        {25, 45, 0, 0, 0.22},   // 25 / (1 / 0.22) is just below 5.5: 5, not 6
        {45, 8, 0, 0, 0.7},     // 45 / (1 / 0.7) is 31.5: 32, not 31
    };
    std::mt19937 random(20261225);
    std::vector<LibraryCase> cases;
    for (int maxval : {255, 65535})
        for (int channels = 1; channels <= 4; ++channels)
            for (const Resize& resize : resizes)
            {
                const int outWidth =
                    resize.factor ? VipsLength(resize.width, *resize.factor) : resize.outWidth;
                const int outHeight =
                    resize.factor ? VipsLength(resize.height, *resize.factor) : resize.outHeight;
                const bool alpha = channels == 2 || channels == 4;
                const std::vector<std::pair<const char*, Image>> sources = {
                    {"random",
                     alpha ? AlphaSource(random, resize.width, resize.height, channels, maxval)
                           : RandomSource(random, resize.width, resize.height, channels, maxval)},
                    {"smooth", SmoothSource(resize.width, resize.height, channels, maxval)},
                };
                for (const auto& [kind, source] : sources)
                    cases.push_back({std::string(kind) + " " + std::to_string(channels) +
                                         "ch maxval " + std::to_string(maxval) + " " +
                                         std::to_string(resize.width) + "x" +
                                         std::to_string(resize.height) + " to " +
                                         std::to_string(outWidth) + "x" + std::to_string(outHeight),
                                     source, outWidth, outHeight, "-", resize.factor});
            }
    std::string skipped;
    const std::vector<Image> expected = RunLibrary(kScript, cases, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Image ours = ResizeLike(Library::Vips, cases[i].source,
                                      {cases[i].width, cases[i].height, cases[i].factor});
        EXPECT_EQ(FirstDifferentSample(expected[i], ours), "") << cases[i].name;
    }
}

using VipsCommand = ScratchFolder;

// bilinear-zoom --like vips against the vips command on the same file: a 16-bit RGBA PNG and an
// 8-bit PGM, by a size and by factors (0.22 makes 25 x 0.22 = 5.5 into 5, as vips does).
TEST_F(VipsCommand, TheToolWritesWhatTheCommandWrites)
{
    const std::string vips = "/usr/bin/vips";
    if (!std::filesystem::exists(vips))
        GTEST_SKIP() << "the vips command is not installed (Debian's libvips-tools)";
    std::mt19937 random(11);
    const std::string png = Path("in.png");
    const std::string pgm = Path("in.pgm");
    WriteImageFile(png, AlphaSource(random, 23, 17, 4, 65535), ImageFormat::Png);
    WriteImageFile(pgm, RandomSource(random, 25, 19, 1, 255), ImageFormat::Pgm);
    struct Case
    {
        std::string input;
        std::vector<std::string> size;  // bilinear-zoom's words
        std::vector<std::string> scale; // the vips command's
    };
    const std::vector<Case> cases = {
        {png, {"--size", "41x9"}, {"1.7826086956521738", "--vscale", "0.52941176470588236"}},
        {pgm, {"-z", "1.37"}, {"1.37"}},
        {pgm, {"-z", "0.22"}, {"0.22"}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n)
    {
        const Case& c = cases[n];
        SCOPED_TRACE(c.size[0] + " " + c.size[1]);
        const std::string extension = c.input == png ? ".png" : ".pgm";
        const std::string ours = Path("ours" + std::to_string(n) + extension);
        const std::string theirs = Path("theirs" + std::to_string(n) + extension);
        RunOptions zoom;
        zoom.args = {"--like", "vips", c.size[0], c.size[1], c.input, ours};
        const ProgramRun zoomed = RunProgram(kZoomProgram, zoom);
        ASSERT_EQ(zoomed.exitStatus, 0) << zoomed.err;
        RunOptions command;
        command.args = {"resize", c.input, theirs};
        command.args.insert(command.args.end(), c.scale.begin(), c.scale.end());
        command.args.insert(command.args.end(), {"--kernel", "linear"});
        const ProgramRun resized = RunProgram(vips, command);
        ASSERT_EQ(resized.exitStatus, 0) << resized.err;
        EXPECT_EQ(FirstDifferentSample(ReadImageFile(theirs), ReadImageFile(ours)), "");
    }
}

} // namespace
