// The fast path gives the very samples of the rule, whatever the layout, depth, size, factor,
// kernel or split.
#include "grid.h"
#include "pictures.h"
#include "rule/bilinear_plan.h"
#include "zoom/thread_pool.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

// The kernel's name in the tests' list.
static void PrintTo(MixKernel kernel, std::ostream* to)
{
    *to << MixKernelName(kernel);
}

namespace
{

// The plan's rows filled in `bands` separate calls.
template <typename Sample>
void FillInBands(const BilinearPlan& plan, const std::vector<Sample>& in, std::vector<Sample>& out,
                 int outHeight, int bands)
{
    for (int band = 0; band < bands; band++)
        plan.ZoomRows(in.data(), out.data(), outHeight * band / bands,
                      outHeight * (band + 1) / bands);
}

// The source zoomed to outHeight x outWidth, rows by rowZoom and columns by columnZoom, by the
// given kernel.
Image Fast(const Image& source, int outHeight, int outWidth, double rowZoom, double columnZoom,
           const Sampling& sampling, int bands, MixKernel kernel)
{
    Image out = source;
    out.height = outHeight;
    out.width = outWidth;
    const BilinearPlan plan(
        {source.height, source.width, rowZoom, columnZoom, out.height, out.width},
        {source.channels, source.maxval}, sampling, kernel);
    const size_t count = size_t(out.height) * size_t(out.width) * size_t(out.channels);
    if (source.Wide())
    {
        out.samples16.assign(count, 0);
        FillInBands(plan, source.samples16, out.samples16, out.height, bands);
    }
    else
    {
        out.samples.assign(count, 0);
        FillInBands(plan, source.samples, out.samples, out.height, bands);
    }
    return out;
}

// The demo's choices, each side times its factor.
Image Fast(const Image& source, double rowZoom, double columnZoom, int bands, MixKernel kernel)
{
    return Fast(source, static_cast<int>(source.height * rowZoom),
                static_cast<int>(source.width * columnZoom), rowZoom, columnZoom, Sampling{}, bands,
                kernel);
}

const double kZooms[] = {2.5, 7.3, 0.3, 3.0001, 1.0 / 3, 0.999, 1.0, 2.0, 0.5, 1.37, 0.1};

// 8 bits, 8 bits whose white is not 255, an odd maxval and the full 16 bits.
const int kMaxvals[] = {255, 100, 1000, 65535};

class FastPath : public testing::TestWithParam<MixKernel>
{
protected:
    void SetUp() override
    {
        if (GetParam() != MixKernel::Portable && GetParam() != BestMixKernel())
            GTEST_SKIP() << "this build or processor has no " << MixKernelName(GetParam())
                         << ": its kernel is " << MixKernelName(BestMixKernel());
    }
};

TEST_P(FastPath, SameSamplesAsTheRule)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> side(1, 30);
    for (int channels = 1; channels <= 4; channels++)
        for (int maxval : kMaxvals)
            for (double zoom : kZooms)
                // From 1 x 1 up: single rows and columns, which are all outside, included.
                for (int n = 0; n < 8; n++)
                {
                    const int height = n < 3 ? 1 + n : side(random);
                    const int width = n < 3 ? 3 - n : side(random);
                    const Picture source = RandomPicture(random, height, width, channels, maxval);
                    const Picture expected = Reference(source, zoom, maxval);
                    if (expected.empty() || expected[0].empty())
                        continue;
                    for (int bands : {1, 3})
                    {
                        SCOPED_TRACE(testing::Message()
                                     << channels << " channels, maxval " << maxval << ", zoom "
                                     << zoom << ", " << width << " x " << height << ", " << bands
                                     << " bands");
                        const Picture actual =
                            ToPicture(Fast(ToImage(source, maxval), zoom, zoom, bands, GetParam()));
                        ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
                    }
                }
}

// Rows and columns zoomed apart, as for a given output size.
TEST_P(FastPath, RowsAndColumnsByTheirOwnFactors)
{
    std::mt19937 random(14);
    const double pairs[][2] = {{2.5, 0.3}, {0.3, 2.5}, {1.0, 7.3}, {0.5, 1.37}, {1.0 / 3, 3.0001}};
    for (int channels = 1; channels <= 4; channels++)
        for (int maxval : {255, 65535})
            for (const auto& pair : pairs)
            {
                SCOPED_TRACE(testing::Message()
                             << channels << " channels, maxval " << maxval << ", rows by "
                             << pair[0] << ", columns by " << pair[1]);
                const Picture source = RandomPicture(random, 29, 23, channels, maxval);
                const Picture expected = Reference(source, pair[0], pair[1], maxval);
                const Picture actual =
                    ToPicture(Fast(ToImage(source, maxval), pair[0], pair[1], 2, GetParam()));
                ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
            }
}

// Every convention on every layout and depth, at awkward factors, each side its own factor as
// for --size, or one factor for both sides and each side that factor times the source's.
TEST_P(FastPath, EveryConventionAsRestated)
{
    std::mt19937 random(15);
    std::uniform_int_distribution<int> side(1, 12);
    const double pairs[][2] = {{2.5, 2.5}, {0.3, 0.3}, {1.37, 1.37}, {1.0 / 3, 1.0 / 3},
                               {7.3, 7.3}, {2.5, 0.3}, {0.3, 2.5},   {1.0, 3.0001}};
    int run = 0;
    for (int channels = 1; channels <= 4; channels++)
        for (int maxval : kMaxvals)
            for (const Sampling& sampling : EveryConvention(maxval))
                for (const auto& pair : pairs)
                {
                    const int height = side(random);
                    const int width = side(random);
                    const Picture source = RandomPicture(random, height, width, channels, maxval);
                    // By size: a length of 1 to 30, its factor the output length over the
                    // source's.
                    const bool bySize = run % 2 == 1;
                    const int bands = run % 3 == 0 ? 3 : 1;
                    run++;
                    Zoom zoom{static_cast<int>(height * pair[0]), static_cast<int>(width * pair[1]),
                              pair[0], pair[1], sampling};
                    if (bySize)
                    {
                        zoom.height = 1 + side(random) * 5 / 2;
                        zoom.width = 1 + side(random) * 5 / 2;
                        zoom.rowFactor = static_cast<double>(zoom.height) / height;
                        zoom.columnFactor = static_cast<double>(zoom.width) / width;
                    }
                    if (zoom.height < 1 || zoom.width < 1)
                        continue;
                    SCOPED_TRACE(testing::Message()
                                 << channels << " channels, maxval " << maxval << ", "
                                 << Describe(sampling) << ", " << width << " x " << height << " to "
                                 << zoom.width << " x " << zoom.height << ", " << bands
                                 << " bands");
                    const Picture expected = Restatement(source, maxval, zoom);
                    const Picture actual = ToPicture(
                        Fast(ToImage(source, maxval), zoom.height, zoom.width, zoom.rowFactor,
                             zoom.columnFactor, sampling, bands, GetParam()));
                    ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
                }
}

// Rows wide enough for the vector loops' groups and pieces, with the pixels of the edge
// columns on either side of them, and the rows of the edges, under every convention.
TEST_P(FastPath, EveryConventionOnWideRows)
{
    std::mt19937 random(16);
    for (int channels : {1, 2, 4})
        for (int maxval : {255, 65535})
        {
            const Picture source = RandomPicture(random, 7, 97, channels, maxval);
            for (const Sampling& sampling : EveryConvention(maxval))
                for (const Zoom& zoom : {Zoom{17, 301, 17.0 / 7, 301.0 / 97, sampling},
                                         Zoom{3, 40, 3.0 / 7, 40.0 / 97, sampling}})
                {
                    SCOPED_TRACE(testing::Message() << channels << " channels, maxval " << maxval
                                                    << ", " << Describe(sampling) << ", to "
                                                    << zoom.width << " x " << zoom.height);
                    const Picture expected = Restatement(source, maxval, zoom);
                    const Picture actual =
                        ToPicture(Fast(ToImage(source, maxval), zoom.height, zoom.width,
                                       zoom.rowFactor, zoom.columnFactor, sampling, 2, GetParam()));
                    ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
                }
        }
}

// Halves worked out by hand, on a row long enough for the vector loops: the columns alternate 0
// and `high`, so that zoomed by 2 each odd output column is exactly high / 2 with high odd. The
// nearest rounds it up, truncation down. The last column clamps onto the last source column,
// and the second row onto the last source row.
TEST_P(FastPath, HalvesRoundUpOnlyWhenNearest)
{
    for (int maxval : {255, 65535})
        for (Rounding rounding : {Rounding::Truncate, Rounding::Nearest})
        {
            const int high = maxval == 255 ? 3 : 65535;
            const int half = high / 2 + (rounding == Rounding::Nearest ? 1 : 0);
            std::vector<Pixel> row;
            for (int c = 0; c < 40; c++)
                row.push_back({c % 2 == 1 ? high : 0});
            std::vector<Pixel> zoomed;
            for (int c = 0; c < 40; c++)
            {
                zoomed.push_back(row[size_t(c)]);
                zoomed.push_back({c == 39 ? high : half});
            }
            const Sampling sampling{Coordinates::Asymmetric, EdgeRule::Clamp, 0, rounding};
            SCOPED_TRACE(testing::Message() << "maxval " << maxval << ", " << Describe(sampling));
            const Picture expected = {zoomed, zoomed};
            const Picture actual =
                ToPicture(Fast(ToImage({row, row}, maxval), 2, 80, 1, 2, sampling, 1, GetParam()));
            EXPECT_EQ(actual, expected) << FirstDifference(expected, actual);
        }
}

// 8-bit pictures whose mixes land on or right beside whole numbers, where the narrow mix must
// leave the sample to the doubles: flat ones, whose four equal neighbours mix to themselves in
// truth but often an ulp short in doubles (truncated to one less), and ones of two levels. At
// factors whose fractions are multiples of 1/128 (the narrow mix exact), of 1/256 (not), and
// neither, in rows long enough for the vector loops.
TEST_P(FastPath, NarrowMixLeavesNearWholeNumbersToTheDoubles)
{
    std::mt19937 random(18);
    const double zooms[][2] = {{1.37, 1.37}, {2.5, 0.3},  {3.0001, 7.3}, {2.0, 1.37},
                               {1.37, 0.5},  {4.0, 0.25}, {128.0, 64.0}, {256.0, 256.0}};
    int shortOfFlat = 0; // samples of flat pictures that the rule truncates to one less
    for (int channels : {1, 3})
        for (int levels : {1, 2})
            for (const auto& zoom : zooms)
            {
                const int height = zoom[0] > 64 ? 2 : 9;
                const int width = zoom[1] > 32 ? 3 : 71;
                const int flat = 1 + static_cast<int>(random() % 255);
                Picture source(size_t(height), std::vector<Pixel>{size_t(width)});
                for (std::vector<Pixel>& row : source)
                    for (Pixel& pixel : row)
                        for (int k = 0; k < channels; k++)
                            pixel.push_back(levels == 1 ? flat : 255 * int(random() % 2));
                const Picture expected = Reference(source, zoom[0], zoom[1], 255);
                for (const std::vector<Pixel>& row : expected)
                    for (const Pixel& pixel : row)
                        for (int sample : pixel)
                            shortOfFlat += levels == 1 && sample == flat - 1;
                SCOPED_TRACE(testing::Message()
                             << channels << " channels, " << levels << " levels, rows by "
                             << zoom[0] << ", columns by " << zoom[1]);
                const Picture actual =
                    ToPicture(Fast(ToImage(source, 255), zoom[0], zoom[1], 2, GetParam()));
                ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
            }
    // Otherwise the pictures would not reach the samples that this test is about.
    EXPECT_GT(shortOfFlat, 0);
}

// The name of each kernel in the tests' names.
std::string KernelTestName(const testing::TestParamInfo<MixKernel>& kernel)
{
    switch (kernel.param)
    {
    case MixKernel::Avx2:
        return "Avx2";
    case MixKernel::WasmSimd:
        return "WasmSimd";
    case MixKernel::Portable:
        break;
    }
    return "Portable";
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastPath,
                         testing::Values(MixKernel::Portable, MixKernel::Avx2, MixKernel::WasmSimd),
                         KernelTestName);

// Wide enough for rows mixed in several pieces, and for both ways of reading the vector
// loops' quads (0.3 reads them apart); on several threads, through ZoomImage.
TEST(ZoomImage, ThreadsChangeNothing)
{
    std::mt19937 random(12);
    for (int channels = 1; channels <= 4; channels++)
        for (int maxval : {255, 65535})
        {
            const Picture source = RandomPicture(random, 67, 131, channels, maxval);
            const Image image = ToImage(source, maxval);
            for (double zoom : {2.5, 0.3, 1.37})
            {
                const Picture expected = Reference(source, zoom, maxval);
                for (int threads : {1, 2, 7})
                {
                    SCOPED_TRACE(testing::Message()
                                 << channels << " channels, maxval " << maxval << ", zoom " << zoom
                                 << ", " << threads << " threads");
                    ThreadPool pool(threads);
                    const Picture actual = ToPicture(ZoomImage(image, zoom, &pool));
                    ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
                    // The pool serves a second image as well as the first.
                    ASSERT_EQ(ToPicture(ZoomImage(image, zoom, &pool)), expected);
                }
            }
        }
}

// ZoomImage by settings serves every convention through the fast path, on any number of
// threads.
TEST(ZoomImage, ConventionsOnThreads)
{
    std::mt19937 random(17);
    for (int channels : {1, 4})
        for (int maxval : {255, 65535})
        {
            const Picture source = RandomPicture(random, 41, 53, channels, maxval);
            const Image image = ToImage(source, maxval);
            for (const Sampling& sampling : EveryConvention(maxval))
            {
                const ZoomSettings settings = SettingsForSize(image, 131, 67, sampling);
                const Picture expected =
                    Restatement(source, maxval,
                                {settings.height, settings.width, settings.rowFactor,
                                 settings.columnFactor, sampling});
                for (int threads : {1, 3, 8})
                {
                    SCOPED_TRACE(testing::Message()
                                 << channels << " channels, maxval " << maxval << ", "
                                 << Describe(sampling) << ", " << threads << " threads");
                    ThreadPool pool(threads);
                    const Picture actual = ToPicture(ZoomImage(image, settings, &pool));
                    ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
                }
            }
        }
}

struct HandCase
{
    const char* name;
    int maxval;
    Picture source;   // 2 x 2 pixels
    Picture expected; // the 2 x 2 pixels with four neighbours; the rest is white
};

// Zoomed by 2, output (i, j) sits at source (i / 2, j / 2): fractions 0 and 1/2, so every mix
// is the truncated mean of one, two or four neighbours; rows and columns 2 and 3 lie outside.
// clang-format off
const HandCase kHandCases[] = {
    {"gray", 255,
     {{{10}, {21}}, {{30}, {41}}},
     // (10 + 21) / 2 = 15.5; (10 + 21 + 41 + 30) / 4 = 25.5
     {{{10}, {15}}, {{20}, {25}}}},
    {"gray, maxval 1000", 1000,
     {{{0}, {1000}}, {{600}, {3}}},
     // (0 + 1000 + 3 + 600) / 4 = 400.75
     {{{0}, {500}}, {{300}, {400}}}},
    {"gray and alpha, a transparent corner", 255,
     {{{200, 255}, {100, 255}}, {{0, 0}, {50, 255}}},
     // Below (0, 0): alpha (255 + 0) / 2 = 127.5, gray (200 x 255 + 0 x 0) / 2 / 127.5 = 200,
     // where the naive mean would be 100. At (1, 1): alpha 765 / 4 = 191.25, gray
     // (200 + 100 + 50) x 255 / 4 / 191.25 = 116.67 (naive 87).
     {{{200, 255}, {150, 255}}, {{200, 127}, {116, 191}}}},
    {"gray and alpha, maxval 1000", 1000,
     {{{800, 1000}, {400, 1000}}, {{0, 0}, {200, 1000}}},
     // (800 x 1000) / 2 / 500 = 800; (800 + 400 + 200) x 1000 / 4 / 750 = 466.67
     {{{800, 1000}, {600, 1000}}, {{800, 500}, {466, 750}}}},
    {"gray and alpha, all transparent", 255,
     {{{90, 0}, {10, 0}}, {{30, 0}, {70, 0}}},
     // The mixed alpha is 0, and so is every colour.
     {{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}}},
    {"RGB", 255,
     {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 255}}},
     {{{255, 0, 0}, {127, 127, 0}}, {{127, 0, 127}, {127, 127, 127}}}},
    {"RGB, 16 bits", 65535,
     {{{65535, 0, 0}, {0, 65535, 0}}, {{0, 0, 65535}, {65535, 65535, 65535}}},
     {{{65535, 0, 0}, {32767, 32767, 0}}, {{32767, 0, 32767}, {32767, 32767, 32767}}}},
    {"RGBA opaque, as RGB", 255,
     {{{255, 0, 0, 255}, {0, 255, 0, 255}}, {{0, 0, 255, 255}, {255, 255, 255, 255}}},
     {{{255, 0, 0, 255}, {127, 127, 0, 255}}, {{127, 0, 127, 255}, {127, 127, 127, 255}}}},
    // Opaque red beside blue at alpha 51 (a fifth), in both rows. Halfway: alpha
    // (255 + 51) / 2 = 153, red 255 x 255 / 2 / 153 = 212.5, blue 255 x 51 / 2 / 153 = 42.5;
    // the naive means would be 127 and 127, a dark fringe.
    {"RGBA, a half-transparent edge", 255,
     {{{255, 0, 0, 255}, {0, 0, 255, 51}}, {{255, 0, 0, 255}, {0, 0, 255, 51}}},
     {{{255, 0, 0, 255}, {212, 0, 42, 153}}, {{255, 0, 0, 255}, {212, 0, 42, 153}}}},
    // The same at 16 bits, alpha 13107 = 65535 x 3 / 5 halfway: red 65535 x 5 / 6 = 54612.5,
    // blue 13107 x 5 / 6 = 10922.5.
    {"RGBA, a half-transparent edge, 16 bits", 65535,
     {{{65535, 0, 0, 65535}, {0, 0, 65535, 13107}}, {{65535, 0, 0, 65535}, {0, 0, 65535, 13107}}},
     {{{65535, 0, 0, 65535}, {54612, 0, 10922, 39321}},
      {{65535, 0, 0, 65535}, {54612, 0, 10922, 39321}}}},
};
// clang-format on

TEST(ZoomImage, HandWorkedLayoutsAndDepths)
{
    for (const HandCase& c : kHandCases)
    {
        SCOPED_TRACE(c.name);
        const size_t channels = c.source[0][0].size();
        Picture expected(4, std::vector<Pixel>(4, Pixel(channels, c.maxval)));
        for (size_t i = 0; i < 2; i++)
            for (size_t j = 0; j < 2; j++)
                expected[i][j] = c.expected[i][j];
        const Image source = ToImage(c.source, c.maxval);
        const Image zoomed = ZoomImage(source, 2.0);
        EXPECT_EQ(zoomed.channels, source.channels);
        EXPECT_EQ(zoomed.maxval, c.maxval);
        const Picture actual = ToPicture(zoomed);
        EXPECT_EQ(actual, expected) << FirstDifference(expected, actual);
    }
}

// An opaque alpha changes nothing: RGBA with every alpha at maxval zooms as RGB does, and its
// alpha as a gray image of maxval alone (which is not always maxval: the mix of four maxvals
// can fall an ulp short, and is truncated).
TEST(ZoomImage, OpaqueRgbaIsRgb)
{
    std::mt19937 random(13);
    for (int maxval : {255, 65535})
    {
        Picture rgb = RandomPicture(random, 23, 37, 3, maxval);
        Picture rgba = rgb;
        for (std::vector<Pixel>& row : rgba)
            for (Pixel& pixel : row)
                pixel.push_back(maxval);
        for (double zoom : {2.5, 1.37, 0.5})
        {
            SCOPED_TRACE(testing::Message() << "maxval " << maxval << ", zoom " << zoom);
            // The colours of RGB, and opaque everywhere (outside too).
            Picture expected = ToPicture(ZoomImage(ToImage(rgb, maxval), zoom));
            for (std::vector<Pixel>& row : expected)
                for (Pixel& pixel : row)
                    pixel.push_back(maxval);
            const Picture actual = ToPicture(ZoomImage(ToImage(rgba, maxval), zoom));
            ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
        }
    }
}

TEST(ThreadPool, RunsEveryTaskOnceAndPassesOnErrors)
{
    ThreadPool pool(4);
    std::vector<int> runs(100);
    pool.Run(100, [&](int k) { runs[static_cast<size_t>(k)]++; });
    EXPECT_EQ(runs, std::vector<int>(100, 1));
    EXPECT_THROW(pool.Run(10,
                          [](int k)
                          {
                              if (k == 7)
                                  throw std::runtime_error("task 7");
                          }),
                 std::runtime_error);
    pool.Run(0, [](int) { FAIL() << "no task to run"; });
}

} // namespace
