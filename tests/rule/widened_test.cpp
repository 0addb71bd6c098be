// --antialias: the widened triangle on small tables worked out by hand, restated plainly on random
// pictures, and flat pictures that stay flat at factors whose weights do not add up to 1 exactly.
#include "grid.h"
#include "pictures.h"
#include "rule/bilinear_plan.h"
#include "rule/widened_plan.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

Sampling Widened(Coordinates coordinates, EdgeRule edges = EdgeRule::Clamp, int constant = 0,
                 Rounding rounding = Rounding::Truncate)
{
    Sampling sampling;
    sampling.coordinates = coordinates;
    sampling.edges = edges;
    sampling.constant = constant;
    sampling.rounding = rounding;
    sampling.antialias = true;
    return sampling;
}

Grid Zoomed(const Grid& source, int width, int height, const Sampling& sampling)
{
    const Picture picture = [&]
    {
        Picture p;
        for (const std::vector<int>& row : source)
        {
            p.emplace_back();
            for (int v : row)
                p.back().push_back({v});
        }
        return p;
    }();
    const Image image = ToImage(picture, 255);
    const Picture out =
        ToPicture(ZoomImage(image, SettingsForSize(image, width, height, sampling)));
    Grid grid;
    for (const auto& row : out)
    {
        grid.emplace_back();
        for (const Pixel& pixel : row)
            grid.back().push_back(pixel[0]);
    }
    return grid;
}

struct HandCase
{
    const char* name;
    Grid source;
    int width;
    int height;
    Sampling sampling;
    Grid expected;
};

// Each case's weights, worked out in the comments; F = 0.5 across 4 columns puts output column 0
// at x = 0.5 (half-pixel), 0 (asymmetric) or 0 (align-corners), column 1 at 2.5, 2 or 3.
const Grid kRow = {{10, 20, 30, 40}};
const Grid kFour = {{12, 200, 45, 90}, {77, 30, 160, 5}, {250, 100, 64, 128}, {9, 55, 180, 240}};
const Grid kTwoRows = {{10, 20, 30, 40}, {50, 60, 70, 80}};

const HandCase kHandCases[] = {
    // x = 0.5: raw 1 - |c - 0.5| x 0.5 = 0.75, 0.75, 0.25 (c = -1's 0.25 dropped), sum 1.75:
    // (7.5 + 15 + 7.5) / 1.75 = 17.14; x = 2.5: (5 + 22.5 + 30) / 1.75 = 32.86.
    {"1 x 4, half-pixel", kRow, 2, 1, Widened(Coordinates::HalfPixel), {{17, 32}}},
    {"1 x 4, half-pixel, nearest",
     kRow,
     2,
     1,
     Widened(Coordinates::HalfPixel, EdgeRule::Clamp, 0, Rounding::Nearest),
     {{17, 33}}},
    // x = 0: raw 1, 0.5, sum 1.5: 20 / 1.5 = 13.33; x = 2: 0.5, 1, 0.5, sum 2: 60 / 2 = 30.
    {"1 x 4, asymmetric", kRow, 2, 1, Widened(Coordinates::Asymmetric), {{13, 30}}},
    // x = 3: raw 0.5 (c = 2), 1 (c = 3), sum 1.5: 55 / 1.5 = 36.67.
    {"1 x 4, align-corners", kRow, 2, 1, Widened(Coordinates::AlignCorners), {{13, 36}}},
    // F = 0.1, x = 4.5: raw 0.55, 0.65, ... 0.95, 0.95, ... 0.55, sum 7.5, over
    // 0, 70, 40, 10, 80, 50, 20, 90, 60, 30: 347.5 / 7.5 = 46.33.
    {"1 x 10 at 0.1, half-pixel",
     {{0, 70, 40, 10, 80, 50, 20, 90, 60, 30}},
     1,
     1,
     Widened(Coordinates::HalfPixel),
     {{46}}},
    // x = 0: raw 1, 0.9, ... 0.1, sum 5.5: 225 / 5.5 = 40.91.
    {"1 x 10 at 0.1, asymmetric",
     {{0, 70, 40, 10, 80, 50, 20, 90, 60, 30}},
     1,
     1,
     Widened(Coordinates::Asymmetric),
     {{40}}},
    // Both axes as the row above: half-pixel weights 3/7, 3/7, 1/7 and 1/7, 3/7, 3/7;
    // (0, 0) = 4600 / 49 = 93.88, (0, 1) = 4066 / 49 = 82.98, (1, 0) = 4939 / 49 = 100.80,
    // (1, 1) = 6498 / 49 = 132.61.
    {"4 x 4, half-pixel", kFour, 2, 2, Widened(Coordinates::HalfPixel), {{93, 82}, {100, 132}}},
    {"4 x 4, half-pixel, nearest",
     kFour,
     2,
     2,
     Widened(Coordinates::HalfPixel, EdgeRule::Clamp, 0, Rounding::Nearest),
     {{94, 83}, {101, 133}}},
    // Asymmetric: 2/3, 1/3 and 1/4, 1/2, 1/4: 632 / 9 = 70.22, 1115 / 12 = 92.92,
    // 1457 / 12 = 121.42, 861 / 8 = 107.625.
    {"4 x 4, asymmetric", kFour, 2, 2, Widened(Coordinates::Asymmetric), {{70, 92}, {121, 107}}},
    // Align-corners: 2/3, 1/3 and 1/3, 2/3 (c = 2, 3): 632 / 9, 620 / 9, 746 / 9, 1640 / 9.
    {"4 x 4, align-corners",
     kFour,
     2,
     2,
     Widened(Coordinates::AlignCorners),
     {{70, 68}, {82, 182}}},
    // A widened side drops what lies outside under every edge rule.
    {"4 x 4, half-pixel, edges 0",
     kFour,
     2,
     2,
     Widened(Coordinates::HalfPixel, EdgeRule::Constant, 0),
     {{93, 82}, {100, 132}}},
    {"4 x 4, half-pixel, edges demo",
     kFour,
     2,
     2,
     Widened(Coordinates::HalfPixel, EdgeRule::Demo),
     {{93, 82}, {100, 132}}},
    // Rows F = 2 keep the plain rule: at -0.25, 0.25, 0.75 and 1.25 they mix rows -1 and 0 by
    // 0.25 and 0.75, then 0 and 1 by 0.75, 0.25 and 0.25, 0.75, then 1 and 2 by 0.75, 0.25.
    // Across, each row as in "1 x 4, half-pixel": 120 / 7 = 17.14 and 230 / 7 = 32.86 for the
    // first, 400 / 7 = 57.14 and 510 / 7 = 72.86 for the second; row 1 is 0.75 of the first and
    // 0.25 of the second: 27.14 and 42.86; row 2 the other way round: 47.14 and 62.86.
    {"2 x 4 to 4 x 2, clamp",
     kTwoRows,
     2,
     4,
     Widened(Coordinates::HalfPixel),
     {{17, 32}, {27, 42}, {47, 62}, {57, 72}}},
    // Rows -1 and 2 count 0: 0.75 x 17.14 = 12.86, 0.75 x 32.86 = 24.64, 0.75 x 57.14 = 42.86,
    // 0.75 x 72.86 = 54.64.
    {"2 x 4 to 4 x 2, edges 0",
     kTwoRows,
     2,
     4,
     Widened(Coordinates::HalfPixel, EdgeRule::Constant, 0),
     {{12, 24}, {27, 42}, {47, 62}, {42, 54}}},
    // The demo's rule makes the rows with a neighbour outside white.
    {"2 x 4 to 4 x 2, demo",
     kTwoRows,
     2,
     4,
     Widened(Coordinates::HalfPixel, EdgeRule::Demo),
     {{255, 255}, {27, 42}, {47, 62}, {255, 255}}},
};

TEST(Widened, HandWorkedTables)
{
    for (const HandCase& c : kHandCases)
    {
        SCOPED_TRACE(c.name);
        const Grid actual = Zoomed(c.source, c.width, c.height, c.sampling);
        EXPECT_EQ(actual, c.expected) << SideBySide(c.expected, actual);
    }
}

// Gray and alpha, 1 x 4 -> 1 x 2 half-pixel (weights 3/7, 3/7, 1/7 and 1/7, 3/7, 3/7): a
// transparent pixel's gray does not bleed in; alpha is its own mean; where every tap is opaque
// the gray is its plain mean and the pixel opaque.
TEST(Widened, AlphaWeightsTheColours)
{
    struct Case
    {
        const char* name;
        std::vector<Pixel> row;
        std::vector<Pixel> expected;
    };
    const Case cases[] = {
        // Column 0: alpha (3 x 255 + 0 + 255) / 7 = 145.71; gray (3 x 255 x 100 + 255 x 71) /
        // (4 x 255) = 92.75, the 200 of the transparent pixel left out. Column 1: alpha
        // (0 + 3 x 255 + 3 x 255) / 7 = 218.57; gray (3 x 71 + 3 x 2) / 6 = 36.5.
        {"one transparent", {{100, 255}, {200, 0}, {71, 255}, {2, 255}}, {{92, 145}, {36, 218}}},
        // (300 + 600 + 71) / 7 = 138.71 and (200 + 213 + 6) / 7 = 59.86, both opaque.
        {"all opaque", {{100, 255}, {200, 255}, {71, 255}, {2, 255}}, {{138, 255}, {59, 255}}},
        // Nothing left to see: colour 0, alpha 0.
        {"all transparent", {{100, 0}, {200, 0}, {71, 0}, {1, 0}}, {{0, 0}, {0, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Image image = ToImage(Picture{c.row}, 255);
        const Picture actual = ToPicture(
            ZoomImage(image, SettingsForSize(image, 2, 1, Widened(Coordinates::HalfPixel))));
        EXPECT_EQ(actual, Picture{c.expected}) << FirstDifference(Picture{c.expected}, actual);
    }
}

// Where no side shrinks the widened zoom is the plain rule, sample for sample.
TEST(Widened, NoShrinkingSideIsThePlainRule)
{
    std::mt19937 random(5);
    const Picture source = RandomPicture(random, 9, 7, 4, 255);
    const Image image = ToImage(source, 255);
    for (Sampling sampling : EveryConvention(255))
    {
        SCOPED_TRACE(Describe(sampling));
        const ZoomSettings plain = SettingsForSize(image, 13, 9, sampling);
        sampling.antialias = true;
        const ZoomSettings widened = SettingsForSize(image, 13, 9, sampling);
        EXPECT_EQ(ToPicture(ZoomImage(image, widened)), ToPicture(ZoomImage(image, plain)));
    }
}

// The taps of one output index on one axis, restated from the guide: a side that shrinks mixes
// every j inside with weight 1 - |j - x| F > 0, divided by their sum; else the two neighbours
// floor(x) and floor(x) + 1, weighted 1 - f and f, an outside one read as the edge rule says
// (index -1: the constant).
struct Tap
{
    int index;
    double weight;
};

std::vector<Tap> RestatedTaps(const Sampling& sampling, int i, int lengthIn, int lengthOut,
                              double factor, bool& outside)
{
    double x = 0;
    if (sampling.coordinates == Coordinates::Asymmetric)
        x = i / factor;
    else if (sampling.coordinates == Coordinates::HalfPixel)
        x = (i + 0.5) / factor - 0.5;
    else if (lengthOut > 1)
        x = double(i) * (lengthIn - 1) / (lengthOut - 1);
    std::vector<Tap> taps;
    if (factor < 1)
    {
        double sum = 0;
        for (int j = 0; j < lengthIn; j++)
            if (1 - std::fabs(j - x) * factor > 0)
            {
                taps.push_back({j, 1 - std::fabs(j - x) * factor});
                sum += taps.back().weight;
            }
        for (Tap& tap : taps)
            tap.weight /= sum;
        return taps;
    }
    const int base = int(std::floor(x));
    const double f = x - base;
    for (const Tap tap : {Tap{base, 1 - f}, Tap{base + 1, f}})
    {
        const bool out = tap.index < 0 || tap.index >= lengthIn;
        outside = outside || out;
        const int read = !out ? tap.index
                         : sampling.edges == EdgeRule::Constant
                             ? -1
                             : std::min(std::max(tap.index, 0), lengthIn - 1);
        taps.push_back({read, tap.weight});
    }
    return taps;
}

// The double value of one channel of one output pixel as a plain double sum over all taps,
// in an order of its own; gray only.
double RestatedValue(const Picture& source, const Sampling& sampling, const std::vector<Tap>& rows,
                     const std::vector<Tap>& columns)
{
    double value = 0;
    for (const Tap& c : columns)
        for (const Tap& r : rows)
        {
            const int v = r.index < 0 || c.index < 0
                              ? sampling.constant
                              : source[std::size_t(r.index)][std::size_t(c.index)][0];
            value += r.weight * c.weight * v;
        }
    return value;
}

// Random gray pictures under every convention, to sizes that shrink one side, the other or
// both: each sample is the restated value rounded, unless that value lies within a hair of a
// rounding boundary, where sums in another order may fall either side.
TEST(Widened, EveryConventionAsRestated)
{
    std::mt19937 random(41);
    const Picture source = RandomPicture(random, 23, 31, 1, 255);
    const Image image = ToImage(source, 255);
    for (Sampling sampling : EveryConvention(255))
    {
        sampling.antialias = true;
        for (const auto& [width, height] : {std::pair{7, 5}, std::pair{3, 40}, std::pair{50, 2},
                                            std::pair{1, 1}, std::pair{30, 22}})
        {
            SCOPED_TRACE(Describe(sampling) + ", to " + std::to_string(width) + " x " +
                         std::to_string(height));
            const ZoomSettings settings = SettingsForSize(image, width, height, sampling);
            const Picture actual = ToPicture(ZoomImage(image, settings));
            int near = 0;
            for (int i = 0; i < height; i++)
                for (int j = 0; j < width; j++)
                {
                    bool outside = false;
                    const std::vector<Tap> rows =
                        RestatedTaps(sampling, i, 23, height, settings.rowFactor, outside);
                    const std::vector<Tap> columns =
                        RestatedTaps(sampling, j, 31, width, settings.columnFactor, outside);
                    const int written = actual[std::size_t(i)][std::size_t(j)][0];
                    if (outside && sampling.edges == EdgeRule::Demo)
                    {
                        ASSERT_EQ(written, 255) << "at " << i << ", " << j;
                        continue;
                    }
                    const double v = RestatedValue(source, sampling, rows, columns);
                    const double shifted = sampling.rounding == Rounding::Nearest ? v + 0.5 : v;
                    if (std::fabs(shifted - std::round(shifted)) < 1e-9)
                    {
                        near++;
                        ASSERT_LE(std::fabs(written - std::floor(shifted)), 1);
                        continue;
                    }
                    ASSERT_EQ(written, int(std::floor(shifted))) << "at " << i << ", " << j;
                }
            EXPECT_LT(near, width * height / 4 + 1);
        }
    }
}

// A picture of one value stays that value, in every channel, at factors whose normalised
// weights add up to a hair more or less than 1 (1/3, 0.37, 0.1), truncated and rounded.
TEST(Widened, FlatStaysFlat)
{
    struct Flat
    {
        int channels;
        int maxval;
        std::vector<int> pixel;
    };
    const Flat flats[] = {
        {1, 255, {255}},
        {1, 255, {1}},
        {1, 255, {37}},
        {3, 255, {254, 0, 129}},
        {4, 255, {255, 3, 77, 255}},
        {4, 255, {200, 11, 99, 100}},
        {2, 65535, {65535, 40000}},
        {1, 65535, {65535}},
        {1, 1000, {999}},
    };
    for (const Flat& flat : flats)
    {
        const Picture source(61, std::vector<Pixel>(97, flat.pixel));
        const Image image = ToImage(source, flat.maxval);
        for (double zoom : {0.1, 0.37, 1.0 / 3, 0.29, 0.07, 0.999, 2.0 / 3})
            for (Coordinates coordinates :
                 {Coordinates::Asymmetric, Coordinates::HalfPixel, Coordinates::AlignCorners})
                for (Rounding rounding : {Rounding::Truncate, Rounding::Nearest})
                {
                    const Sampling sampling = Widened(coordinates, EdgeRule::Clamp, 0, rounding);
                    SCOPED_TRACE(testing::Message()
                                 << flat.channels << " channels, maxval " << flat.maxval
                                 << ", zoom " << zoom << ", " << Describe(sampling));
                    const ZoomSettings settings = SettingsForZoom(image, zoom, sampling);
                    const Picture expected(
                        std::size_t(settings.height),
                        std::vector<Pixel>(std::size_t(settings.width), flat.pixel));
                    const Picture actual = ToPicture(ZoomImage(image, settings));
                    ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
                }
    }
}

// The taps of one axis as the guide shows them: raw weights, their sum and the normalised ones.
TEST(Widened, TapsOfOneAxis)
{
    const AxisTaps taps = TapsOnAxis(Widened(Coordinates::HalfPixel), 0, Side{4, 2, 0.5});
    EXPECT_TRUE(taps.widened);
    EXPECT_EQ(taps.position, 0.5);
    ASSERT_EQ(taps.taps.size(), 3U);
    EXPECT_EQ(taps.taps[0].at, 0);
    EXPECT_EQ(taps.taps[2].at, 2);
    EXPECT_EQ(taps.taps[0].raw, 0.75);
    EXPECT_EQ(taps.taps[2].raw, 0.25);
    EXPECT_EQ(taps.total, 1.75);
    EXPECT_EQ(taps.taps[2].weight, 0.25 / 1.75);
    // A plain side under a constant edge reads the constant for its neighbour outside.
    const AxisTaps plain =
        TapsOnAxis(Widened(Coordinates::HalfPixel, EdgeRule::Constant, 9), 0, Side{2, 4, 2});
    EXPECT_FALSE(plain.widened);
    EXPECT_TRUE(plain.outside);
    ASSERT_EQ(plain.taps.size(), 2U);
    EXPECT_EQ(plain.taps[0].index, kConstantTap);
    EXPECT_EQ(plain.taps[0].weight, 0.25);
    EXPECT_EQ(plain.taps[1].index, 0);
}

// A zoom's samples, written out once more in the rule's own order: each source column's mean
// down the row taps, products added one after another from 0, clamped into the range of the
// values it mixed; the mean of those across the column taps in the same way; rounded. For
// pictures without alpha (1 or 3 channels); the taps are the plan's own, held to another
// restatement above.
template <typename Sample>
std::vector<Sample> StepsRestated(const std::vector<Sample>& source, int channels, int maxval,
                                  const ZoomGeometry& g, const Sampling& sampling)
{
    const Side rows{g.height, g.outHeight, g.rowZoom};
    const Side columns{g.width, g.outWidth, g.columnZoom};
    const auto mean = [](double sum, double low, double high)
    { return std::min(std::max(sum, low), high); };
    std::vector<Sample> out;
    for (int i = 0; i < g.outHeight; i++)
    {
        const AxisTaps down = TapsOnAxis(sampling, i, rows);
        for (int j = 0; j < g.outWidth; j++)
        {
            const AxisTaps across = TapsOnAxis(sampling, j, columns);
            for (int e = 0; e < channels; e++)
            {
                if (sampling.edges == EdgeRule::Demo && (down.outside || across.outside))
                {
                    out.push_back(Sample(maxval));
                    continue;
                }
                double sum = 0;
                double low = std::numeric_limits<double>::infinity();
                double high = -low;
                for (const AxisTap& c : across.taps)
                {
                    double columnSum = 0;
                    double columnLow = std::numeric_limits<double>::infinity();
                    double columnHigh = -columnLow;
                    for (const AxisTap& r : down.taps)
                    {
                        const double v = r.index < 0 || c.index < 0
                                             ? sampling.constant
                                             : source[(std::size_t(r.index) * std::size_t(g.width) +
                                                       std::size_t(c.index)) *
                                                          std::size_t(channels) +
                                                      std::size_t(e)];
                        const double product = r.weight * v;
                        columnSum = columnSum + product;
                        columnLow = std::min(columnLow, v);
                        columnHigh = std::max(columnHigh, v);
                    }
                    const double v = mean(columnSum, columnLow, columnHigh);
                    const double product = c.weight * v;
                    sum = sum + product;
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
                const double value = mean(sum, low, high);
                out.push_back(Sample(sampling.rounding == Rounding::Nearest
                                         ? int(std::floor(value + 0.5))
                                         : int(value)));
            }
        }
    }
    return out;
}

// The kernels this build and processor have.
std::vector<MixKernel> WidenedKernels()
{
    std::vector<MixKernel> kernels{MixKernel::Portable};
    if (BestMixKernel() == MixKernel::Avx2)
        kernels.push_back(MixKernel::Avx2);
    return kernels;
}

// Samples of a kind that finds a loop's slips: any value; only the ends of the range and one
// past them; one value with a few specks, whose flat means must come back exactly where a clamp
// left out or a sum drifted by an ulp truncates one lower; a slow ramp, whose means fall near
// halves.
enum class Fill
{
    Random,
    Ends,
    Specks,
    Ramp
};

template <typename Sample>
std::vector<Sample> Filled(Fill fill, int height, int width, int channels, int maxval,
                           std::mt19937& random)
{
    std::vector<Sample> samples(std::size_t(height) * std::size_t(width) * std::size_t(channels));
    std::uniform_int_distribution<int> any(0, maxval);
    std::uniform_int_distribution<int> end(0, 3);
    for (std::size_t n = 0; n < samples.size(); n++)
    {
        const int ends[] = {0, 1, maxval - 1, maxval};
        const int ramp = int(n / std::size_t(channels) % std::size_t(width)) * 3 +
                         int(n / std::size_t(channels * width)) + int(n % std::size_t(channels));
        const bool speck = any(random) % 40 == 0;
        const int flat[] = {maxval, std::min(37, maxval), 1};
        samples[n] =
            Sample(fill == Fill::Random   ? any(random)
                   : fill == Fill::Ends   ? ends[end(random) % (maxval > 1 ? 4 : 2)]
                   : fill == Fill::Specks ? (speck ? any(random) : flat[n % std::size_t(channels)])
                                          : ramp % (maxval + 1));
    }
    return samples;
}

struct BitsCase
{
    const char* name;
    int height;
    int width;
    int channels;
    int maxval;
    int outHeight;
    int outWidth;
    Fill fill;
};

// Rows and columns that shrink, one side that grows or keeps its length (its two neighbours,
// one outside at the edges), rows whose values do not fill the AVX2 loop's blocks of 32, a
// run of long column taps (x 0.08), 8 and 16 bits.
const BitsCase kBitsCases[] = {
    {"RGB 37 x 45 to 11 x 13", 37, 45, 3, 255, 11, 13, Fill::Random},
    {"RGB 37 x 45 to 11 x 13, ends", 37, 45, 3, 255, 11, 13, Fill::Ends},
    {"gray 50 x 70 to 7 x 100, ramp", 50, 70, 1, 255, 7, 100, Fill::Ramp},
    {"gray 50 x 70 to 7 x 100, ends", 50, 70, 1, 255, 7, 100, Fill::Ends},
    {"gray 61 x 97 to 6 x 9, specks", 61, 97, 1, 255, 6, 9, Fill::Specks},
    {"RGB 61 x 97 to 22 x 35, specks", 61, 97, 3, 255, 22, 35, Fill::Specks},
    {"RGB 30 x 80 to 10 x 8, 16 bits, specks", 30, 80, 3, 65535, 10, 8, Fill::Specks},
    {"RGB 9 x 40 to 20 x 9, 16 bits", 9, 40, 3, 65535, 20, 9, Fill::Random},
    {"RGB 9 x 40 to 20 x 9, 16 bits, ends", 9, 40, 3, 65535, 20, 9, Fill::Ends},
    {"gray 3 x 33 to 1 x 5, maxval 1000", 3, 33, 1, 1000, 1, 5, Fill::Ramp},
    {"RGB 64 x 11 to 6 x 11, ends", 64, 11, 3, 255, 6, 11, Fill::Ends},
    {"RGB 25 x 100 to 2 x 8, ramp", 25, 100, 3, 255, 2, 8, Fill::Ramp},
    {"gray 2 x 200 to 1 x 16, 16 bits, ramp", 2, 200, 1, 4095, 1, 16, Fill::Ramp},
};

template <typename Sample>
void ExpectRestatedBits(const BitsCase& c, const Sampling& sampling, std::mt19937& random)
{
    const std::vector<Sample> source =
        Filled<Sample>(c.fill, c.height, c.width, c.channels, c.maxval, random);
    const ZoomGeometry g{
        c.height,    c.width,   double(c.outHeight) / c.height, double(c.outWidth) / c.width,
        c.outHeight, c.outWidth};
    const std::vector<Sample> expected = StepsRestated(source, c.channels, c.maxval, g, sampling);
    const std::size_t rowLength = std::size_t(c.outWidth) * std::size_t(c.channels);
    for (MixKernel kernel : WidenedKernels())
    {
        SCOPED_TRACE(MixKernelName(kernel));
        const WidenedPlan plan(g, {c.channels, c.maxval}, sampling, kernel);
        std::vector<Sample> whole(expected.size());
        plan.ZoomRows(source.data(), whole.data(), 0, c.outHeight);
        ASSERT_EQ(whole, expected);
        // The stream's way: rows held apart, in two bands.
        std::vector<const Sample*> rows;
        for (int r = 0; r < c.height; r++)
            rows.push_back(source.data() + std::size_t(r) * std::size_t(c.width * c.channels));
        std::vector<Sample> banded(expected.size());
        const int middle = c.outHeight / 2;
        plan.ZoomBand(rows.data(), banded.data(), 0, middle);
        plan.ZoomBand(rows.data(), banded.data() + std::size_t(middle) * rowLength, middle,
                      c.outHeight);
        ASSERT_EQ(banded, expected);
    }
}

// Every kernel gives the restated bits, under every convention, whole or in bands.
TEST(Widened, KernelsGiveTheStepsBits)
{
    std::mt19937 random(23);
    for (const BitsCase& c : kBitsCases)
        for (Sampling sampling : EveryConvention(c.maxval))
        {
            sampling.antialias = true;
            SCOPED_TRACE(std::string(c.name) + ", " + Describe(sampling));
            if (c.maxval > 255)
                ExpectRestatedBits<std::uint16_t>(c, sampling, random);
            else
                ExpectRestatedBits<std::uint8_t>(c, sampling, random);
        }
}

} // namespace
