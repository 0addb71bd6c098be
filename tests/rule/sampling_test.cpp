// The three conventions of a bilinear zoom: worked out by hand on tiny images, and against a
// plain restatement of their formulas on random images of every layout.
#include "grid.h"
#include "rule/sampling.h"
#include "zoom/thread_pool.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

// Builds a one-channel image row by row. Channels and maxval keep the defaults of Image, which the
// tests here count on to mean gray with a largest sample of 255. The grid needs at least one row,
// since the width is read from grid[0], and every row must be that long. Values must lie in 0 to
// 255 to survive the cast.
Image GrayImage(const Grid& grid)
{
    Image image;
    image.height = static_cast<int>(grid.size());
    image.width = static_cast<int>(grid[0].size());
    for (const std::vector<int>& row : grid)
        for (int sample : row)
            image.samples.push_back(static_cast<unsigned char>(sample));
    return image;
}

// The way back from GrayImage, for comparing whole grids. It reads the 8-bit samples with a stride
// of one sample per pixel, so it fits one-channel images of 8 bits: at width 4, row 2 is samples 8
// to 11.
Grid GridOf(const Image& image)
{
    Grid grid;
    for (int r = 0; r < image.height; r++)
        grid.emplace_back(image.samples.begin() + image.width * r,
                          image.samples.begin() + image.width * (r + 1));
    return grid;
}

// Lets a table row state a whole convention in one expression. The constant comes last because it
// belongs to EdgeRule::Constant; with the other two edge rules the tests leave it at 0.
Sampling Conventions(Coordinates coordinates, EdgeRule edges, Rounding rounding, int constant = 0)
{
    Sampling sampling;
    sampling.coordinates = coordinates;
    sampling.edges = edges;
    sampling.constant = constant;
    sampling.rounding = rounding;
    return sampling;
}

// Checks the position function alone, before any mixing or edge rule comes into play, so a failure
// here points at the coordinates and not at the samples.
TEST(Sampling, PositionsOfEachMode)
{
    struct Case
    {
        Coordinates coordinates;
        // Source length, output length and factor, in that order.
        Side side;
        // The length of this list also sets how many output indices are checked.
        std::vector<double> positions; // of output 0, 1, ...
    };
    // The expected values follow i / factor for Asymmetric, (i + 0.5) / factor - 0.5 for HalfPixel
    // and i x (in - 1) / (out - 1) for AlignCorners. For 5 samples to 2 at index 1 that is 1 / 0.4
    // = 2.5, 1.5 / 0.4 - 0.5 = 3.25 and 1 x 4 / 1 = 4. With one output sample the last formula
    // would divide by zero, hence the case of its own that expects 0.
    const Case cases[] = {
        // 2 source samples, 4 output samples, factor 2.
        {Coordinates::Asymmetric, {2, 4, 2}, {0, 0.5, 1, 1.5}},
        {Coordinates::HalfPixel, {2, 4, 2}, {-0.25, 0.25, 0.75, 1.25}},
        {Coordinates::AlignCorners, {2, 4, 2}, {0, 1.0 / 3, 2.0 / 3, 1}},
        // Shrinking 5 samples to 2, factor 0.4.
        {Coordinates::Asymmetric, {5, 2, 0.4}, {0, 2.5}},
        {Coordinates::HalfPixel, {5, 2, 0.4}, {0.75, 3.25}},
        {Coordinates::AlignCorners, {5, 2, 0.4}, {0, 4}},
        // One output sample: align-corners puts it on the first source sample.
        {Coordinates::AlignCorners, {7, 1, 1.0 / 7}, {0}},
        {Coordinates::HalfPixel, {7, 1, 1.0 / 7}, {3}},
    };
    for (const Case& c : cases)
    {
        for (std::size_t i = 0; i < c.positions.size(); i++)
        {
            SCOPED_TRACE(testing::Message()
                         << "mode " << static_cast<int>(c.coordinates) << ", L_in "
                         << c.side.lengthIn << ", L_out " << c.side.lengthOut << ", i " << i);
            // Compared within a few ulps, because 0.4 and 1/3 have no exact binary form and the
            // listed values may be rounded differently. The check against SourcePosition below
            // uses plain equality instead, as those two must agree to the last bit.
            EXPECT_DOUBLE_EQ(SamplePosition(c.coordinates, static_cast<int>(i), c.side),
                             c.positions[i]);
        }
    }
    // The demo's mode is the demo's own position function, bit for bit.
    for (double zoom : {0.1, 1.37, 3.0, 1.0 / 3})
        for (int i = 0; i < 50; i++)
            EXPECT_EQ(SamplePosition(Coordinates::Asymmetric, i, {10, 50, zoom}),
                      SourcePosition(i, zoom));
}

// Tiny images zoomed under each convention, every sample worked out on paper. Where a mix lands
// on quarters, the numbers are exact in binary, so truncation and rounding can be checked too.
TEST(Sampling, TinyImagesAsWorkedOutByHand)
{
    // The last sample of three is 101 and not 100 so that the picture is not a perfect slope: at
    // (1.75, 1.75) the slope alone would give 87.5, and the extra 1 at weight 0.75 x 0.75 makes it
    // 88.0625.
    const Grid two = {{0, 100}, {200, 40}};
    const Grid three = {{0, 10, 20}, {40, 50, 60}, {80, 90, 101}};
    // What the demo's edge rule writes wherever one of the four neighbours is outside, whatever
    // its weight.
    const int white = 255;
    using C = Coordinates;
    using E = EdgeRule;
    using R = Rounding;
    struct Case
    {
        const char* name;
        // A reference, so the grids above must outlive the table.
        const Grid& source;
        int width; // the output's, by --size
        int height;
        Sampling sampling;
        Grid expected;
    };
    // One sample traced through the half-pixel rows: output (1, 1) sits at (0.25, 0.25), and 100 x
    // 0.1875 + 200 x 0.1875 + 40 x 0.0625 = 58.75, so 58 truncated and 59 rounded. With constant
    // 0, output (1, 0) sits at column -0.25, where the outside neighbour takes a quarter of the
    // weight: 50 x 0.75 = 37.5, so 37 or 38, which also shows that a half rounds up.
    const Case cases[] = {
        // 2 x 2 by 2: positions 0, 0.5, 1, 1.5 on each side. Rows and columns from 1 on have
        // their lower or right neighbours outside.
        {"2x2 asymmetric demo",
         two,
         4,
         4,
         Conventions(C::Asymmetric, E::Demo, R::Truncate),
         {{0, 50, white, white},
          {100, 85, white, white},
          Grid::value_type(4, white),
          Grid::value_type(4, white)}},
        {"2x2 asymmetric clamp: the last row and column repeat",
         two,
         4,
         4,
         Conventions(C::Asymmetric, E::Clamp, R::Truncate),
         {{0, 50, 100, 100}, {100, 85, 70, 70}, {200, 120, 40, 40}, {200, 120, 40, 40}}},
        {"2x2 asymmetric 0: fading to black past the edge",
         two,
         4,
         4,
         Conventions(C::Asymmetric, E::Constant, R::Truncate, 0),
         {{0, 50, 100, 50}, {100, 85, 70, 35}, {200, 120, 40, 20}, {100, 60, 20, 10}}},
        // Half-pixel by 2: positions -0.25, 0.25, 0.75, 1.25; the mixes fall on quarters.
        {"2x2 half-pixel demo: only the middle has four neighbours",
         two,
         4,
         4,
         Conventions(C::HalfPixel, E::Demo, R::Truncate),
         {Grid::value_type(4, white),
          {white, 58, 76, white},
          {white, 126, 78, white},
          Grid::value_type(4, white)}},
        {"2x2 half-pixel clamp truncated",
         two,
         4,
         4,
         Conventions(C::HalfPixel, E::Clamp, R::Truncate),
         {{0, 25, 75, 100}, {50, 58, 76, 85}, {150, 126, 78, 55}, {200, 160, 80, 40}}},
        {"2x2 half-pixel clamp rounded",
         two,
         4,
         4,
         Conventions(C::HalfPixel, E::Clamp, R::Nearest),
         {{0, 25, 75, 100}, {50, 59, 76, 85}, {150, 126, 79, 55}, {200, 160, 80, 40}}},
        {"2x2 half-pixel 0 truncated",
         two,
         4,
         4,
         Conventions(C::HalfPixel, E::Constant, R::Truncate, 0),
         {{0, 18, 56, 56}, {37, 58, 76, 63}, {112, 126, 78, 41}, {112, 120, 60, 22}}},
        {"2x2 half-pixel 0 rounded",
         two,
         4,
         4,
         Conventions(C::HalfPixel, E::Constant, R::Nearest, 0),
         {{0, 19, 56, 56}, {38, 59, 76, 64}, {113, 126, 79, 41}, {113, 120, 60, 23}}},
        // Align-corners to 3 x 3: positions 0, 0.5, 1; the last sits on the last source sample,
        // whose lower neighbour has weight 0 but is outside all the same.
        {"2x2 align-corners demo",
         two,
         3,
         3,
         Conventions(C::AlignCorners, E::Demo, R::Truncate),
         {{0, 50, white}, {100, 85, white}, {white, white, white}}},
        {"2x2 align-corners clamp",
         two,
         3,
         3,
         Conventions(C::AlignCorners, E::Clamp, R::Truncate),
         {{0, 50, 100}, {100, 85, 70}, {200, 120, 40}}},
        {"2x2 align-corners 255: a neighbour of weight 0 adds nothing",
         two,
         3,
         3,
         Conventions(C::AlignCorners, E::Constant, R::Nearest, 255),
         {{0, 50, 100}, {100, 85, 70}, {200, 120, 40}}},
        // 3 x 3 to 2 x 2, factor 2/3 on each side. Asymmetric: positions 0 and 1.5.
        {"3x3 asymmetric shrunk",
         three,
         2,
         2,
         Conventions(C::Asymmetric, E::Demo, R::Nearest),
         {{0, 15}, {60, 75}}},
        // Half-pixel: positions 0.25 and 1.75; the mixes are 12.5, 27.5, 72.5 and 88.0625.
        {"3x3 half-pixel shrunk truncated",
         three,
         2,
         2,
         Conventions(C::HalfPixel, E::Demo, R::Truncate),
         {{12, 27}, {72, 88}}},
        {"3x3 half-pixel shrunk rounded",
         three,
         2,
         2,
         Conventions(C::HalfPixel, E::Clamp, R::Nearest),
         {{13, 28}, {73, 88}}},
        // Align-corners: positions 0 and 2, the four corners.
        {"3x3 align-corners demo",
         three,
         2,
         2,
         Conventions(C::AlignCorners, E::Demo, R::Truncate),
         {{0, white}, {white, white}}},
        {"3x3 align-corners clamp keeps the corners",
         three,
         2,
         2,
         Conventions(C::AlignCorners, E::Clamp, R::Truncate),
         {{0, 20}, {80, 101}}},
        {"3x3 align-corners 7",
         three,
         2,
         2,
         Conventions(C::AlignCorners, E::Constant, R::Truncate, 7),
         {{0, 20}, {80, 101}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Image source = GrayImage(c.source);
        // The whole route a caller takes: the size and convention become settings, and the
        // settings drive the zoom, here without a pool. Comparing grids checks the output's size
        // along with its samples.
        const Grid actual =
            GridOf(ZoomImage(source, SettingsForSize(source, c.width, c.height, c.sampling)));
        EXPECT_EQ(actual, c.expected) << SideBySide(c.expected, actual);
    }
}

// A random image; alpha, where there is one, is often opaque, sometimes 0 and else anything.
Image RandomLayout(std::mt19937& random, int height, int width, int channels, int maxval)
{
    // The layout is filled in before the code below asks HasAlpha() and Wide() about it.
    Image image;
    image.height = height;
    image.width = width;
    image.channels = channels;
    image.maxval = maxval;
    std::uniform_int_distribution<int> sample(0, maxval);
    std::uniform_int_distribution<int> kind(0, 3);
    // Gathered as ints first, since the depth decides which of the two sample vectors receives
    // them; the other stays empty.
    std::vector<int> samples;
    for (int n = 0; n < height * width; n++)
    {
        for (int k = 0; k < channels; k++)
        {
            int v = sample(random);
            if (image.HasAlpha() && k == channels - 1)
            {
                // Of the four equally likely kinds, 0 and 1 give an opaque pixel, 2 a transparent
                // one, and 3 keeps the value already drawn. Plain random alpha would hardly ever
                // hit 0 or maxval at 16 bits.
                const int which = kind(random);
                v = which < 2 ? maxval : which == 2 ? 0 : v;
            }
            samples.push_back(v);
        }
    }
    if (image.Wide())
        image.samples16.assign(samples.begin(), samples.end());
    else
        for (int v : samples)
            image.samples.push_back(static_cast<unsigned char>(v));
    return image;
}

// Reads one pixel as ints whatever the depth, so that results compare directly with the pixels of
// a Picture. Row i and column j must lie inside the image; nothing checks them here.
std::vector<int> WrittenPixel(const Image& image, int i, int j)
{
    std::vector<int> pixel;
    for (int k = 0; k < image.channels; k++)
    {
        // Samples are interleaved, row after row. In an image 5 wide with 3 channels, pixel (2, 4)
        // starts at (5 x 2 + 4) x 3 = 42. Each factor is widened first, so the product is not
        // computed in int.
        const std::size_t at = (std::size_t(image.width) * std::size_t(i) + std::size_t(j)) *
                                   std::size_t(image.channels) +
                               std::size_t(k);
        pixel.push_back(image.Wide() ? image.samples16[at] : image.samples[at]);
    }
    return pixel;
}

// What the conventions restated in grid.cpp give for the settings.
Picture Restated(const Image& source, const ZoomSettings& settings)
{
    // Restatement works on nested pixels, so the flat samples are unpacked first.
    Picture picture(std::size_t(source.height), std::vector<Pixel>(std::size_t(source.width)));
    for (int r = 0; r < source.height; r++)
        for (int c = 0; c < source.width; c++)
            picture[std::size_t(r)][std::size_t(c)] = WrittenPixel(source, r, c);
    // Size and factors are taken from the settings, so both sides zoom by the same numbers and the
    // comparison is about the samples alone.
    return Restatement(picture, source.maxval,
                       {settings.height, settings.width, settings.rowFactor, settings.columnFactor,
                        settings.sampling});
}

// Every convention, on every layout and depth, by factor and by size, on one thread and on
// several: sample for sample what the restated formulas give.
TEST(Sampling, EveryConventionAndLayoutAgainstTheFormulas)
{
    const Coordinates coordinates[] = {Coordinates::Asymmetric, Coordinates::HalfPixel,
                                       Coordinates::AlignCorners};
    std::vector<std::pair<EdgeRule, int>> edges = {{EdgeRule::Demo, 0},
                                                   {EdgeRule::Clamp, 0},
                                                   {EdgeRule::Constant, 0},
                                                   {EdgeRule::Constant, 1}};
    const Rounding roundings[] = {Rounding::Truncate, Rounding::Nearest};
    struct Layout
    {
        int channels;
        int maxval;
    };
    // 1000 and 15 make white something other than the largest value of the sample's type.
    const Layout layouts[] = {{1, 255},   {2, 255},  {3, 255},   {4, 255},
                              {1, 65535}, {3, 1000}, {4, 65535}, {2, 15}};
    const double zooms[] = {2.5, 0.3, 1.37, 1.0 / 3, 7};
    // A fixed seed repeats the same run. The exact images may still differ between standard
    // libraries, which does no harm because the expected samples are computed from each image.
    std::mt19937 random(12);
    std::uniform_int_distribution<int> side(1, 9);
    ThreadPool pool(3);
    int run = 0;
    for (const Layout& layout : layouts)
    {
        for (Coordinates mode : coordinates)
        {
            for (const std::pair<EdgeRule, int>& edge : edges)
            {
                for (Rounding rounding : roundings)
                {
                    Sampling sampling = Conventions(mode, edge.first, rounding, edge.second);
                    // A constant within the image's range: 1 stands for its largest sample.
                    if (edge.first == EdgeRule::Constant && edge.second == 1)
                        sampling.constant = layout.maxval;
                    const Image source = RandomLayout(random, side(random), side(random),
                                                      layout.channels, layout.maxval);
                    // The run number picks the factor and, by its parity, whether the factor or a
                    // size is used: run 2 zooms by 1.37, run 3 goes by size.
                    const double zoom = zooms[run % 5];
                    const bool bySize = run % 2 == 1;
                    // Drawn even when the factor is used, so the choice does not shift the random
                    // sequence.
                    const int width = side(random);
                    const int height = side(random);
                    SCOPED_TRACE(testing::Message()
                                 << "run " << run << ": " << source.width << " x " << source.height
                                 << ", " << layout.channels << " channels, maxval " << layout.maxval
                                 << ", mode " << static_cast<int>(mode) << ", edges "
                                 << static_cast<int>(edge.first) << " " << sampling.constant
                                 << ", rounding " << static_cast<int>(rounding));
                    // Advanced after the trace has printed it and before a run can be skipped, so
                    // skipped images still move the choices on. The pool test below therefore sees
                    // the next number: the run traced as 2 is the first to use the pool.
                    run++;
                    ZoomSettings settings;
                    // A factor can shrink a side to nothing: 3 x 0.3 = 0.9 truncates to 0. Sizes
                    // are drawn from 1 to 9, so runs by size do not meet this.
                    try
                    {
                        settings = bySize ? SettingsForSize(source, width, height, sampling)
                                          : SettingsForZoom(source, zoom, sampling);
                    }
                    catch (const ImageError&)
                    {
                        continue; // a factor that leaves no samples of this tiny image
                    }
                    const Image zoomed =
                        ZoomImage(source, settings, run % 3 == 0 ? &pool : nullptr);
                    // The size and layout are asserted before any sample is read, because the
                    // loops below index the expected picture by the zoomed image's own size.
                    ASSERT_EQ(zoomed.height, settings.height);
                    ASSERT_EQ(zoomed.width, settings.width);
                    ASSERT_EQ(zoomed.channels, source.channels);
                    ASSERT_EQ(zoomed.maxval, source.maxval);
                    const Picture expected = Restated(source, settings);
                    for (int i = 0; i < zoomed.height; i++)
                        for (int j = 0; j < zoomed.width; j++)
                            ASSERT_EQ(WrittenPixel(zoomed, i, j),
                                      expected[std::size_t(i)][std::size_t(j)])
                                << "at " << i << ", " << j;
                }
            }
        }
    }
}

// A larger image at awkward factors, with all the conventions the libraries use, and the demo's
// own by --size.
TEST(Sampling, LargerImagesAgainstTheFormulas)
{
    std::mt19937 random(4);
    const Sampling choices[] = {
        Sampling{},
        Conventions(Coordinates::HalfPixel, EdgeRule::Clamp, Rounding::Nearest),
        Conventions(Coordinates::AlignCorners, EdgeRule::Clamp, Rounding::Truncate),
        Conventions(Coordinates::HalfPixel, EdgeRule::Constant, Rounding::Truncate, 0),
    };
    ThreadPool pool(4);
    for (const Sampling& sampling : choices)
    {
        // Width then height, for a source 40 wide and 30 high: both sides enlarged unevenly, both
        // exactly doubled, and columns shrunk while rows grow tenfold.
        for (const std::pair<int, int>& size :
             std::vector<std::pair<int, int>>{{137, 61}, {80, 60}, {23, 300}})
        {
            const Image source = RandomLayout(random, 30, 40, 1, 255);
            const ZoomSettings settings =
                SettingsForSize(source, size.first, size.second, sampling);
            const Image zoomed = ZoomImage(source, settings, &pool);
            const Picture expected = Restated(source, settings);
            for (int i = 0; i < zoomed.height; i++)
                for (int j = 0; j < zoomed.width; j++)
                    ASSERT_EQ(WrittenPixel(zoomed, i, j), expected[std::size_t(i)][std::size_t(j)])
                        << "at " << i << ", " << j << " of " << size.first << "x" << size.second
                        << ", mode " << static_cast<int>(sampling.coordinates);
        }
    }
}

// Each request must be refused while the settings are made, before ZoomImage is involved, and with
// a message that tells the user which limit was met.
TEST(Sampling, SettingsRefuseWhatCannotBeMade)
{
    const Image source = GrayImage({{1, 2}, {3, 4}});
    Sampling bright;
    bright.edges = EdgeRule::Constant;
    // One above the largest sample of the 8-bit source.
    bright.constant = 256;
    struct Case
    {
        const char* name;
        // Wrapped in a function so that the error is thrown inside the try block below and not
        // while the table is built. The lambdas capture by reference, so source and bright must
        // outlive the table.
        std::function<void()> make;
        const char* message;
    };
    // 2 x 0.1 truncates to 0 on both sides. 65536 x 65536 is 2^32, beyond the limit of 2^30
    // samples and beyond a 32-bit int too. 2000000 x 1 is well under that limit, so there it is
    // the side itself that is refused. 2 x 1e12 does not fit in an int.
    const Case cases[] = {
        {"no rows", [&] { SettingsForZoom(source, 0.1, Sampling{}); }, "would be 0 x 0"},
        {"too many samples", [&] { SettingsForSize(source, 1 << 16, 1 << 16, Sampling{}); },
         "would be 65536 x 65536, more than 1073741824 samples"},
        {"too many columns", [&] { SettingsForSize(source, 2000000, 1, Sampling{}); },
         "2000000 x 1"},
        {"factor too large", [&] { SettingsForZoom(source, 1e12, Sampling{}); }, "too large"},
        {"constant above white", [&] { SettingsForSize(source, 3, 3, bright); },
         "--edges 256 is more than its largest sample, 255"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            c.make();
            // Reached when nothing was thrown; it records the failure and lets the remaining cases
            // run.
            ADD_FAILURE() << "accepted";
        }
        catch (const ImageError& error)
        {
            // The expected text may stand anywhere in the message, so the wording around it can
            // change freely.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

} // namespace
