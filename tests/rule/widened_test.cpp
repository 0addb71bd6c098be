// --antialias: the widened triangle on small tables worked out by hand, restated plainly on random
// pictures, and flat pictures that stay flat at factors whose weights do not add up to 1 exactly.
#include "grid.h"
#include "pictures.h"
#include "rule/bilinear_plan.h"
#include "rule/widened_plan.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace
