// The zoom in linear light against a restatement of its own here: sRGB's curve written out from
// IEC 61966-2-1, the positions from each mode's formula, the edges and the premultiplied mix.
#include "image_bytes.h"
#include "zoom/linear.h"
#include "zoom/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace
{

// Checks ZoomLinear and the conversions under it by computing each sample a second time, in
// doubles and unrounded. Small builds a source, SamplesOf turns source and result into plain ints,
// and Expected finds one output channel through Position, Decode and Encode, so that a zoomed
// sample may lie at most half a step from it. The last two tests fill an Explanation with
// ExplainSample and then hand it to ExplainInLinearLight, in that order, before they read its
// samples or its text.
TEST(Linear, TheCurveAtHandWorkedPoints)
{
    EXPECT_EQ(ToLinear(0, 255), 0.0);
    EXPECT_EQ(ToLinear(255, 255), 1.0);
    // 10 is the last 8-bit sample on the straight part: 10/255 = 0.0392 lies below the curve's
    // limit of 0.04045, while 11/255 = 0.0431 lies above it.
    EXPECT_DOUBLE_EQ(ToLinear(10, 255), 10.0 / 255 / 12.92); // on the straight part
    EXPECT_NEAR(ToLinear(128, 255), 0.2158605, 1e-7);        // ((128/255 + 0.055) / 1.055)^2.4
    // Half the light is 1.055 x 0.5^(1/2.4) - 0.055 = 0.735357 of white: 187.52 at 8 bits.
    EXPECT_EQ(FromLinear(0.5, 255), 188);
    EXPECT_EQ(FromLinear(0.5, 65535), 48192); // 48192.4
    // Light outside 0 to 1 is held to the ends of the range, not wrapped or passed on.
    EXPECT_EQ(FromLinear(-0.1, 255), 0);
    EXPECT_EQ(FromLinear(1.5, 255), 255);
    // There and back is every sample itself, at 8 and 16 bits and at an odd maxval.
    for (const int maxval : {255, 65535, 1000})
    {
        // Misses are counted and checked once per maxval, so a broken curve gives one failure and
        // not up to 65536 of them.
        int wrong = 0;
        for (int s = 0; s <= maxval; s++)
            wrong += FromLinear(ToLinear(s, maxval), maxval) != s ? 1 : 0;
        EXPECT_EQ(wrong, 0) << maxval;
    }
}

// sRGB's curve, restated.
double Decode(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double Encode(double light)
{
    // The limit is Decode's own, carried over to light: 0.04045 / 12.92 = 0.0031308, so both
    // functions change branch at the same point.
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
}

// Gives the place in the source, along one side, that output index i reads. It can lie before 0 or
// past in - 1, and the caller has to settle what is found there.
double Position(Coordinates coordinates, int i, int in, int out)
{
    // The factor comes from the two lengths, so it agrees with the zoom only where the settings'
    // factors are set to the same quotient.
    const double factor = static_cast<double>(out) / in;
    switch (coordinates)
    {
    case Coordinates::Asymmetric:
        return i / factor;
    case Coordinates::HalfPixel:
        // From 3 to 7 samples, i = 0 gives 0.5 x 3/7 - 0.5 = -0.286 and i = 6 gives 2.286, so both
        // ends reach outside the source.
        return (i + 0.5) / factor - 0.5;
    case Coordinates::AlignCorners:
        // A single output sample would divide by zero, so it takes position 0. Otherwise the ends
        // meet exactly: from 3 to 7, i = 6 gives 6 x 2 / 6 = 2.
        return out == 1 ? 0 : static_cast<double>(i) * (in - 1) / (out - 1);
    }
    return 0;
}

// The expected sample before its rounding, channel k of output (r, c).
double Expected(const Image& in, const std::vector<int>& samples, const Sampling& sampling,
                int outWidth, int outHeight, int r, int c, int k)
{
    const double max = in.maxval;
    const double y = Position(sampling.coordinates, r, in.height, outHeight);
    const double x = Position(sampling.coordinates, c, in.width, outWidth);
    // Floor and not a bare cast, which rounds towards zero: -0.286 must give row -1 with a
    // fraction of 0.714, not row 0 with a negative weight.
    const int r0 = static_cast<int>(std::floor(y));
    const int c0 = static_cast<int>(std::floor(x));
    const double fy = y - r0;
    const double fx = x - c0;
    // Corners in the order upper left, upper right, lower left, lower right.
    const int rows[4] = {r0, r0, r0 + 1, r0 + 1};
    const int columns[4] = {c0, c0 + 1, c0, c0 + 1};
    // The four weights sum to 1, and one of them is 0 wherever a position falls exactly on a row
    // or column.
    const double weights[4] = {(1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx};
    double value[4][4] = {};
    bool outside = false;
    for (int n = 0; n < 4; n++)
    {
        // A neighbour counts as outside even when its weight is 0: with AlignCorners the last row
        // sits at 2 of 3 exactly, yet its lower neighbours are in row 3.
        const bool out =
            rows[n] < 0 || rows[n] >= in.height || columns[n] < 0 || columns[n] >= in.width;
        outside = outside || out;
        // The nearest row and column inside serve the Clamp rule, and they also keep the index
        // valid under Demo, whose neighbours are read before its early return below.
        const int rr = std::min(std::max(rows[n], 0), in.height - 1);
        const int cc = std::min(std::max(columns[n], 0), in.width - 1);
        for (int j = 0; j < in.channels; j++)
            value[n][j] =
                out && sampling.edges == EdgeRule::Constant
                    ? sampling.constant
                    : samples[static_cast<std::size_t>((rr * in.width + cc) * in.channels + j)];
    }
    // One neighbour outside is enough to make the whole output pixel maxval, alpha included.
    if (outside && sampling.edges == EdgeRule::Demo)
        return max;
    const int a = in.channels - 1;
    const bool alpha = in.HasAlpha();
    // Without alpha, or with all four alphas at maxval, the mix runs unweighted. Under Constant
    // the constant fills the alpha channel too, so an outside neighbour usually ends this case.
    bool opaque = !alpha;
    if (alpha)
        opaque =
            value[0][a] == max && value[1][a] == max && value[2][a] == max && value[3][a] == max;
    if (alpha && k == a)
    {
        if (opaque)
            return max;
        // Alpha is mixed as stored, as a share of maxval; the curve is for colour only.
        double mixed = 0;
        for (int n = 0; n < 4; n++)
            mixed += weights[n] * value[n][a] / max;
        return mixed * max;
    }
    double light = 0;
    double cover = 0;
    for (int n = 0; n < 4; n++)
    {
        // Each colour counts by its coverage. White at full alpha and black at alpha 0, half each,
        // give light 0.5 and cover 0.5, so the quotient is 1 and the hidden black doesn't darken
        // the white.
        const double coverage = opaque ? 1 : value[n][a] / max;
        light += weights[n] * Decode(value[n][k] / max) * coverage;
        cover += weights[n] * coverage;
    }
    // With no coverage there is no colour to recover, and light / cover would be 0 / 0; the colour
    // channels are 0 then.
    if (cover == 0)
        return 0;
    return Encode(opaque ? light : light / cover) * max;
}

Image Small(int channels, int maxval)
{
    Image image;
    image.width = 3;
    image.height = 3;
    image.channels = channels;
    image.maxval = maxval;
    // Each 2 x 2 block of this picture holds a pixel that is not opaque, so the opaque case with
    // alpha comes up only where clamping repeats pixels, as at the upper left corner. The 0 and
    // the 1 test no coverage and very little.
    const int alphas[9] = {maxval, maxval, 0, maxval / 2, maxval, maxval / 3, maxval, 1, maxval};
    for (int p = 0; p < 9; p++)
        for (int k = 0; k < channels; k++)
        {
            const bool isAlpha = image.HasAlpha() && k == channels - 1;
            // The remainder keeps the value within maxval: at p = 8, k = 2 and 255 it is 478 x 255
            // / 400 = 304, which becomes 48. At 65535 the product is about 31 million and still
            // fits an int.
            const int v = isAlpha ? alphas[p] : (p * 37 + k * 91) * maxval / 400 % (maxval + 1);
            if (maxval > 255)
                image.samples16.push_back(static_cast<std::uint16_t>(v));
            else
                image.samples.push_back(static_cast<std::uint8_t>(v));
        }
    return image;
}

TEST(Linear, ZoomsAsRestatedUnderEveryConvention)
{
    const Coordinates modes[] = {Coordinates::Asymmetric, Coordinates::HalfPixel,
                                 Coordinates::AlignCorners};
    ThreadPool pool(3);
    for (const int channels : {1, 2, 3, 4})
        for (const int maxval : {255, 65535})
            for (const Coordinates mode : modes)
                for (const EdgeRule edges : {EdgeRule::Demo, EdgeRule::Clamp, EdgeRule::Constant})
                    for (const auto& [outWidth, outHeight] : {std::pair{7, 5}, std::pair{2, 1}})
                    {
                        SCOPED_TRACE(std::to_string(channels) + " channels, maxval " +
                                     std::to_string(maxval) + ", mode " +
                                     std::to_string(static_cast<int>(mode)) + ", edges " +
                                     std::to_string(static_cast<int>(edges)) + ", " +
                                     std::to_string(outWidth) + "x" + std::to_string(outHeight));
                        const Image source = Small(channels, maxval);
                        const std::vector<int> samples = SamplesOf(source);
                        ZoomSettings settings;
                        settings.width = outWidth;
                        settings.height = outHeight;
                        // These must be the quotients that Position works out from the lengths, or
                        // the two sides would sample different places.
                        settings.columnFactor = static_cast<double>(outWidth) / 3;
                        settings.rowFactor = static_cast<double>(outHeight) / 3;
                        settings.sampling.coordinates = mode;
                        settings.sampling.edges = edges;
                        settings.sampling.constant = maxval / 5;
                        const std::vector<int> zoomed =
                            SamplesOf(ZoomLinear(source, settings, &pool));
                        // An assertion that stops the test, because the loops below index zoomed
                        // by this size.
                        ASSERT_EQ(zoomed.size(),
                                  static_cast<std::size_t>(outWidth * outHeight * channels));
                        int wrong = 0;
                        std::string first;
                        for (int r = 0; r < outHeight; r++)
                            for (int c = 0; c < outWidth; c++)
                                for (int k = 0; k < channels; k++)
                                {
                                    // The value is left unrounded, so that a tie such as 127.5
                                    // accepts either neighbour and the test doesn't hang on the
                                    // last bit of a power.
                                    const double e = Expected(source, samples, settings.sampling,
                                                              outWidth, outHeight, r, c, k);
                                    const int got = zoomed[static_cast<std::size_t>(
                                        (r * outWidth + c) * channels + k)];
                                    // Nearest, allowing only for the last bits of the double.
                                    if (std::abs(got - e) > 0.5 + 1e-6 && wrong++ == 0)
                                        first = std::to_string(r) + "," + std::to_string(c) +
                                                " channel " + std::to_string(k) + ": " +
                                                std::to_string(got) + " for " + std::to_string(e);
                                }
                        EXPECT_EQ(wrong, 0) << first;
                    }
}

// A flat picture stays flat, alpha and all, whatever the size and the coordinates.
TEST(Linear, AFlatPictureStaysFlat)
{
    // The alphas 100 of 255 and 999 of 1000 are not opaque, so these pixels take the way through
    // multiplying by coverage and dividing again, which has to give the colour back exactly.
    for (const auto& [channels, maxval, pixel] :
         {std::tuple{1, 255, std::vector<int>{77}},
          std::tuple{3, 65535, std::vector<int>{1234, 40000, 9}},
          std::tuple{4, 255, std::vector<int>{200, 10, 99, 100}},
          std::tuple{2, 1000, std::vector<int>{3, 999}}})
    {
        Image flat;
        flat.width = 5;
        flat.height = 4;
        flat.channels = channels;
        flat.maxval = maxval;
        std::vector<int> expected;
        for (int p = 0; p < 20; p++)
            for (const int v : pixel)
            {
                if (maxval > 255)
                    flat.samples16.push_back(static_cast<std::uint16_t>(v));
                else
                    flat.samples.push_back(static_cast<std::uint8_t>(v));
            }
        for (const Coordinates mode :
             {Coordinates::Asymmetric, Coordinates::HalfPixel, Coordinates::AlignCorners})
        {
            ZoomSettings settings;
            settings.width = 11;
            settings.height = 3;
            settings.columnFactor = 11.0 / 5;
            // The rows shrink from 4 to 3 while the columns grow from 5 to 11, so one run covers
            // both directions.
            settings.rowFactor = 3.0 / 4;
            settings.sampling.coordinates = mode;
            // Clamp is needed here: the other rules bring in maxval or a constant at the border,
            // and the picture would not stay flat.
            settings.sampling.edges = EdgeRule::Clamp;
            const std::vector<int> zoomed = SamplesOf(ZoomLinear(flat, settings));
            std::vector<int> same;
            // 33 pixels are the 11 x 3 of the output.
            for (int p = 0; p < 33; p++)
                same.insert(same.end(), pixel.begin(), pixel.end());
            EXPECT_EQ(zoomed, same) << channels << " channels";
        }
    }
}

} // namespace

// The explanation in linear light writes what the zoom writes, sample for sample.
TEST(Linear, TheExplanationWritesTheZoomsSamples)
{
    for (const int channels : {1, 2, 4})
        for (const int maxval : {255, 65535})
            for (const EdgeRule edges : {EdgeRule::Demo, EdgeRule::Clamp, EdgeRule::Constant})
            {
                SCOPED_TRACE(std::to_string(channels) + " channels, maxval " +
                             std::to_string(maxval) + ", edges " +
                             std::to_string(static_cast<int>(edges)));
                const Image source = Small(channels, maxval);
                ZoomSettings settings;
                settings.width = 7;
                settings.height = 5;
                settings.columnFactor = 7.0 / 3;
                settings.rowFactor = 5.0 / 3;
                settings.sampling.coordinates = Coordinates::HalfPixel;
                settings.sampling.edges = edges;
                settings.sampling.constant = maxval / 5;
                const std::vector<int> zoomed = SamplesOf(ZoomLinear(source, settings));
                for (int r = 0; r < settings.height; r++)
                    for (int c = 0; c < settings.width; c++)
                    {
                        Explanation e = ExplainSample(source, settings, r, c);
                        // Works on the explanation that ExplainSample has just filled, so
                        // e.written has to be read after this call.
                        ExplainInLinearLight(e);
                        // Offset of the pixel's first channel; the samples of a pixel lie side by
                        // side, and all of them are compared at once.
                        const auto at =
                            static_cast<std::size_t>((r * settings.width + c) * channels);
                        const std::vector<int> written(
                            zoomed.begin() + static_cast<std::ptrdiff_t>(at),
                            zoomed.begin() + static_cast<std::ptrdiff_t>(at) + channels);
                        EXPECT_EQ(e.written, written) << r << "," << c;
                    }
            }
}

// Black and white halved at half-pixel centres: the four neighbours 0, 1, 0, 1 in linear light,
// mixed a quarter each to 0.5, which sRGB's curve gives back as 1.055 x 0.5^(1/2.4) - 0.055 =
// 0.73536, x 255 = 187.52: 188, where the stored samples would mix to 127.5.
TEST(Linear, TheExplanationTellsTheWayThereAndBack)
{
    Image board;
    board.width = 2;
    board.height = 2;
    board.samples = {0, 255, 255, 0};
    ZoomSettings settings;
    settings.width = 1;
    settings.height = 1;
    // The only output sample sits at 0.5 / 0.5 - 0.5 = 0.5 on both sides, so all four neighbours
    // lie inside with weight 0.25 and no edge rule comes into play.
    settings.columnFactor = 0.5;
    settings.rowFactor = 0.5;
    settings.sampling.coordinates = Coordinates::HalfPixel;
    Explanation e = ExplainSample(board, settings, 0, 0);
    ExplainInLinearLight(e);
    const std::string text = ExplanationText(e, Language::English);
    // The text goes round the square, p00, p01, p11, p10, and the terms of the mix follow that
    // order, unlike the row by row order in Expected.
    for (const char* line : {"  p00 0 -> 0, p01 255 -> 1, p11 0 -> 0, p10 255 -> 1\n",
                             "  mix = 0.25 x 0 + 0.25 x 1 + 0.25 x 0 + 0.25 x 1 = 0.5\n",
                             "rounded to nearest: 188\n", "Value written: 188\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}
