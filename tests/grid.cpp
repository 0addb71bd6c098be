/*
 * Works out a bilinear zoom directly from its rule, one output pixel at a time in double, so that
 * a test can hold another result against it, and supplies random inputs and mismatch texts. Every
 * Reference overload ends in the Picture one with separate row and column factors; a Grid goes
 * there as one-channel pixels with maxval 255 and is unpacked again afterwards. The random makers
 * advance the caller's generator, so for one seed the order of the calls decides which images come
 * out.
 */
#include "grid.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

// Runs to the larger of the two row counts, and a row that one side lacks prints as nothing, so
// grids of different heights still show in full.
std::string SideBySide(const Grid& expected, const Grid& actual)
{
    std::ostringstream text;
    text << "expected | actual\n";
    for (size_t r = 0; r < std::max(expected.size(), actual.size()); r++)
    {
        for (int sample : r < expected.size() ? expected[r] : std::vector<int>())
            text << ' ' << std::setw(3) << sample;
        text << " |";
        for (int sample : r < actual.size() ? actual[r] : std::vector<int>())
            text << ' ' << std::setw(3) << sample;
        text << '\n';
    }
    return text.str();
}

// Returns an empty string when no difference is found. The sizes are compared first because the
// loops index actual by expected's rows and columns; the width is read from the first row alone,
// so both pictures must be rectangular. A pixel of actual with too few channels is reported as
// "none".
std::string FirstDifference(const Picture& expected, const Picture& actual)
{
    const auto size = [](const Picture& p)
    {
        std::ostringstream text;
        text << (p.empty() ? 0 : p[0].size()) << " x " << p.size();
        return text.str();
    };
    if (size(expected) != size(actual))
        return size(expected) + " expected, " + size(actual) + " given";
    for (size_t r = 0; r < expected.size(); r++)
        for (size_t c = 0; c < expected[r].size(); c++)
            for (size_t k = 0; k < expected[r][c].size(); k++)
                if (k >= actual[r][c].size() || expected[r][c][k] != actual[r][c][k])
                {
                    std::ostringstream text;
                    text << "row " << r << ", column " << c << ", channel " << k << ": "
                         << expected[r][c][k] << " expected, "
                         << (k < actual[r][c].size() ? std::to_string(actual[r][c][k]) : "none")
                         << " given";
                    return text.str();
                }
    return "";
}

Grid RandomImage(std::mt19937& random, int height, int width)
{
    std::uniform_int_distribution<int> sample(0, 255);
    Grid grid(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width)));
    for (std::vector<int>& row : grid)
        for (int& s : row)
            s = sample(random);
    return grid;
}

Picture RandomPicture(std::mt19937& random, int height, int width, int channels, int maxval)
{
    std::uniform_int_distribution<int> sample(0, maxval);
    std::uniform_int_distribution<int> kind(0, 3);
    const bool alpha = channels == 2 || channels == 4;
    Picture picture(static_cast<size_t>(height),
                    std::vector<Pixel>(static_cast<size_t>(width), Pixel(size_t(channels))));
    for (std::vector<Pixel>& row : picture)
        for (Pixel& pixel : row)
        {
            for (int& s : pixel)
                s = sample(random);
            if (alpha)
            {
                // Half the pixels become opaque (0 and 1), a quarter fully transparent (2), and
                // the rest keep their random alpha (3). An alpha drawn evenly from 0..255 would be
                // 255 once in 256 times, so four opaque neighbours would hardly ever meet.
                const int k = kind(random);
                pixel.back() = k < 2 ? maxval : k == 2 ? 0 : pixel.back();
            }
        }
    return picture;
}

namespace
{

// The four-term mix of the upper left, upper right, lower right and lower left neighbours, in
// the order the rule states it.
double Mix(double p00, double p01, double p11, double p10, double fr, double fc)
{
    // The weights add up to 1: fr 0.5 and fc 0.25 give 0.375, 0.125, 0.125 and 0.375. Another
    // order of the products can round differently in double, and truncation can turn that into a
    // whole sample.
    return (1 - fr) * p00 * (1 - fc) + p01 * fc * (1 - fr) + p11 * fc * fr + (1 - fc) * p10 * fr;
}

// Truncation toward zero; every mixed value here is at least 0.
int Truncate(double v)
{
    return static_cast<int>(std::trunc(v));
}

} // namespace

Picture Reference(const Picture& source, double zoom, int maxval)
{
    return Reference(source, zoom, zoom, maxval);
}

// The source needs at least one row and one pixel, since the width and the channel count come from
// its first ones. Two or four channels mean that the last is alpha.
Picture Reference(const Picture& source, double rowZoom, double columnZoom, int maxval)
{
    const int height = static_cast<int>(source.size());
    const int width = static_cast<int>(source[0].size());
    const size_t channels = source[0][0].size();
    const bool alpha = channels == 2 || channels == 4;
    // Each side times the factor, the fraction dropped.
    const auto outHeight = static_cast<size_t>(height * rowZoom);
    const auto outWidth = static_cast<size_t>(width * columnZoom);
    // Every channel starts at maxval, and pixels skipped below for want of a neighbour keep it. A
    // source 3 wide at zoom 2 gives 6 columns: column 3 maps to 1.5 and is mixed from 1 and 2,
    // while columns 4 and 5 would need source column 3 and stay at maxval.
    Picture out(outHeight, std::vector<Pixel>(outWidth, Pixel(channels, maxval)));
    for (size_t i = 0; i < outHeight; i++)
        for (size_t j = 0; j < outWidth; j++)
        {
            // Plain division with no half-pixel shift, so output (0, 0) lies exactly on source (0,
            // 0).
            const double y = static_cast<double>(i) / rowZoom;
            const double x = static_cast<double>(j) / columnZoom;
            const double top = std::floor(y);
            const double left = std::floor(x);
            // Rows top and top + 1 and columns left and left + 1 must all be in the source.
            if (top + 1 > height - 1 || left + 1 > width - 1)
                continue;
            const double fr = y - top;
            const double fc = x - left;
            const Pixel& p00 = source[size_t(top)][size_t(left)];
            const Pixel& p01 = source[size_t(top)][size_t(left) + 1];
            const Pixel& p11 = source[size_t(top) + 1][size_t(left) + 1];
            const Pixel& p10 = source[size_t(top) + 1][size_t(left)];
            Pixel& to = out[i][j];
            const size_t a = channels - 1;
            const bool opaque = !alpha || (p00[a] == maxval && p01[a] == maxval &&
                                           p11[a] == maxval && p10[a] == maxval);
            if (opaque)
            {
                // With alpha this mixes the alpha channel too, and the result is then replaced by
                // maxval: weights that add up to a hair under 1 in double would otherwise truncate
                // to maxval - 1.
                for (size_t k = 0; k < channels; k++)
                    to[k] = Truncate(Mix(p00[k], p01[k], p11[k], p10[k], fr, fc));
                // Four opaque neighbours: an opaque pixel.
                if (alpha)
                    to[a] = maxval;
                continue;
            }
            // Premultiplied: each colour weighted by its pixel's alpha, then divided by the
            // mixed alpha.
            const double mixedAlpha = Mix(p00[a], p01[a], p11[a], p10[a], fr, fc);
            // One neighbour of colour 200 and alpha 255 beside three of alpha 0, with fr and fc
            // 0.5, gives 12750 / 63.75 = 200; the transparent pixels' colours do not count.
            for (size_t k = 0; k < a; k++)
            {
                const double weighted =
                    Mix(double(p00[k]) * p00[a], double(p01[k]) * p01[a], double(p11[k]) * p11[a],
                        double(p10[k]) * p10[a], fr, fc);
                // The mixed alpha is 0 when each neighbour with any weight is transparent; the
                // colour is then 0 instead of 0 / 0.
                to[k] = mixedAlpha == 0 ? 0 : Truncate(weighted / mixedAlpha);
            }
            // Truncated only here, since the colours above divide by the unrounded alpha.
            to[a] = Truncate(mixedAlpha);
        }
    return out;
}

Grid Reference(const Grid& source, double zoom)
{
    Picture picture;
    for (const std::vector<int>& row : source)
    {
        picture.emplace_back();
        for (int sample : row)
            picture.back().push_back(Pixel{sample});
    }
    Grid out;
    for (const std::vector<Pixel>& row : Reference(picture, zoom, 255))
    {
        out.emplace_back();
        for (const Pixel& pixel : row)
            out.back().push_back(pixel[0]);
    }
    return out;
}
