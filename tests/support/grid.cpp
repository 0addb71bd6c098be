/*
 * Formats and compares small pictures for failure messages, fills random ones from the caller's
 * generator, and works out zoomed pictures in plain floating-point arithmetic. Reference does so
 * for one fixed rule, Restatement for the conventions chosen in a Zoom. Both take one output pixel
 * at a time, map it back to a source position, split that into a whole part and a fraction, and
 * hand the four neighbours to the shared Mix. The gray overload of Reference wraps its samples in
 * one-channel pixels and goes through the picture overload.
 */
#include "grid.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

std::string SideBySide(const Grid& expected, const Grid& actual)
{
    std::ostringstream text;
    text << "expected | actual\n";
    // Runs to the height of the taller grid, so a mismatch in height still shows: the side that
    // has run out prints nothing.
    for (size_t r = 0; r < std::max(expected.size(), actual.size()); r++)
    {
        // The conditional yields a vector by value, here and below, and the range-for keeps it
        // alive until the loop ends.
        for (int sample : r < expected.size() ? expected[r] : std::vector<int>())
            text << ' ' << std::setw(3) << sample;
        text << " |";
        for (int sample : r < actual.size() ? actual[r] : std::vector<int>())
            text << ' ' << std::setw(3) << sample;
        text << '\n';
    }
    return text.str();
}

std::string FirstDifference(const Picture& expected, const Picture& actual)
{
    // Width x height, the width taken from the first row; a picture without rows gives "0 x 0".
    const auto size = [](const Picture& p)
    {
        std::ostringstream text;
        text << (p.empty() ? 0 : p[0].size()) << " x " << p.size();
        return text.str();
    };
    // Must come before the loops, which use expected's row and column numbers to index actual.
    if (size(expected) != size(actual))
        return size(expected) + " expected, " + size(actual) + " given";
    // Goes by row, then column, then channel. A channel that actual's pixel lacks counts as a
    // difference and is reported as "none"; it is tested first so that the value is not read.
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
    // Both bounds are included.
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
            // Alpha is drawn here like any other channel; the choice below may then replace it.
            for (int& s : pixel)
                s = sample(random);
            if (alpha)
            {
                // Of the four equally likely kinds, 0 and 1 make the pixel opaque, 2 makes it
                // see-through, and 3 keeps the alpha drawn above.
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
    // fr is the share of the lower row and fc that of the right column, so the four weights add up
    // to 1. With 10, 20, 40, 30 clockwise from the upper left, fr = 0.5 and fc = 0.25, this is
    // 3.75 + 2.5 + 5 + 11.25 = 22.5.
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

Picture Reference(const Picture& source, double rowZoom, double columnZoom, int maxval)
{
    // The source needs at least one row and one pixel, since the width and the channels are read
    // from the first.
    const int height = static_cast<int>(source.size());
    const int width = static_cast<int>(source[0].size());
    const size_t channels = source[0][0].size();
    const bool alpha = channels == 2 || channels == 4;
    // Each side times the factor, the fraction dropped.
    const auto outHeight = static_cast<size_t>(height * rowZoom);
    // 5 columns at 1.5 give 7.5, so 7.
    const auto outWidth = static_cast<size_t>(width * columnZoom);
    // Starts out white in every channel, alpha included; the pixels skipped below stay that way.
    Picture out(outHeight, std::vector<Pixel>(outWidth, Pixel(channels, maxval)));
    for (size_t i = 0; i < outHeight; i++)
        for (size_t j = 0; j < outWidth; j++)
        {
            const double y = static_cast<double>(i) / rowZoom;
            const double x = static_cast<double>(j) / columnZoom;
            // With 4 rows at zoom 2, output row 5 sits at 2.5 and mixes rows 2 and 3. Rows 6 and 7
            // sit at 3 and 3.5 and would need row 4, so they stay white, even though row 6 falls
            // exactly on a source row.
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
            // The last channel, which is alpha only where `alpha` says so; `opaque` tests that
            // first.
            const size_t a = channels - 1;
            const bool opaque = !alpha || (p00[a] == maxval && p01[a] == maxval &&
                                           p11[a] == maxval && p10[a] == maxval);
            if (opaque)
            {
                // Alpha goes through the mix too and is then overwritten: the weights can add up
                // to slightly less than 1 in floating point, and truncation would make that maxval
                // - 1.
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
            for (size_t k = 0; k < a; k++)
            {
                // Halfway between colour 200 at alpha 255 and colour 100 at alpha 0, the weighted
                // mix is 25500 and the mixed alpha 127.5, which gives 200: the see-through
                // neighbour's colour has no say.
                const double weighted =
                    Mix(double(p00[k]) * p00[a], double(p01[k]) * p01[a], double(p11[k]) * p11[a],
                        double(p10[k]) * p10[a], fr, fc);
                // Where no neighbour with any weight has alpha, the division would be 0 / 0, so
                // the colours are set to 0.
                to[k] = mixedAlpha == 0 ? 0 : Truncate(weighted / mixedAlpha);
            }
            // Truncated only now, as the division above needs the fraction: 127.5 is stored as
            // 127.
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
    // One channel means no alpha, so each pixel takes the opaque path, and 255 is the white for
    // positions without four neighbours.
    for (const std::vector<Pixel>& row : Reference(picture, zoom, 255))
    {
        out.emplace_back();
        for (const Pixel& pixel : row)
            out.back().push_back(pixel[0]);
    }
    return out;
}

namespace
{

double Position(Coordinates coordinates, int i, int lengthIn, int lengthOut, double factor)
{
    switch (coordinates)
    {
    case Coordinates::Asymmetric:
        return i / factor;
    case Coordinates::HalfPixel:
        // Can fall outside the source: i = 0 at factor 2 gives -0.25.
        return (i + 0.5) / factor - 0.5;
    case Coordinates::AlignCorners:
        // The last output index lands on the last source index. A single output pixel would divide
        // by 0, so it takes position 0.
        return lengthOut == 1 ? 0 : i * (lengthIn - 1.0) / (lengthOut - 1.0);
    }
    return 0;
}

int Rounded(double v, Rounding rounding)
{
    // Halves go up: 2.5 becomes 3, where the truncation below makes it 2.
    if (rounding == Rounding::Nearest)
        return static_cast<int>(std::floor(v + 0.5));
    return static_cast<int>(v);
}

Pixel RestatedPixel(const Picture& source, int maxval, const Zoom& zoom, int i, int j)
{
    const Sampling& s = zoom.sampling;
    const int height = static_cast<int>(source.size());
    const int width = static_cast<int>(source[0].size());
    const int channels = static_cast<int>(source[0][0].size());
    const double r = Position(s.coordinates, i, height, zoom.height, zoom.rowFactor);
    const double c = Position(s.coordinates, j, width, zoom.width, zoom.columnFactor);
    // Floor and not a bare cast, which would turn -0.25 into 0 and leave a negative fraction.
    // Floor gives -1 and a fraction of 0.75.
    const int r0 = static_cast<int>(std::floor(r));
    const int c0 = static_cast<int>(std::floor(c));
    const double fr = r - r0;
    const double fc = c - c0;
    // Asks for all four neighbours, even where a fraction of 0 gives some of them no weight.
    const bool inside = r0 >= 0 && r0 + 1 < height && c0 >= 0 && c0 + 1 < width;
    if (s.edges == EdgeRule::Demo && !inside)
        return Pixel(size_t(channels), maxval);
    // Neighbour n (0 upper left, 1 upper right, 2 lower right, 3 lower left), channel k.
    const auto p = [&](int n, int k)
    {
        // The numbering runs clockwise, in the order Mix takes its arguments.
        int row = r0 + (n >= 2 ? 1 : 0);
        int column = c0 + (n == 1 || n == 2 ? 1 : 0);
        const bool out = row < 0 || row >= height || column < 0 || column >= width;
        // The constant stands for every channel of the missing neighbour, alpha too, so a constant
        // other than maxval makes that neighbour not opaque.
        if (out && s.edges == EdgeRule::Constant)
            return static_cast<double>(s.constant);
        // Past the edge the nearest row and column are repeated. Under Demo this changes nothing,
        // as all four neighbours are inside by now.
        row = std::min(std::max(row, 0), height - 1);
        column = std::min(std::max(column, 0), width - 1);
        return static_cast<double>(source[size_t(row)][size_t(column)][size_t(k)]);
    };
    const auto mix = [&](double p00, double p01, double p11, double p10)
    { return Mix(p00, p01, p11, p10, fr, fc); };

    Pixel pixel(static_cast<size_t>(channels));
    const int a = channels - 1;
    const bool hasAlpha = channels == 2 || channels == 4;
    bool opaque = !hasAlpha;
    if (hasAlpha)
        opaque = p(0, a) == maxval && p(1, a) == maxval && p(2, a) == maxval && p(3, a) == maxval;
    if (opaque)
    {
        for (int k = 0; k < channels; k++)
            pixel[size_t(k)] = Rounded(mix(p(0, k), p(1, k), p(2, k), p(3, k)), s.rounding);
        // Four opaque neighbours make an opaque pixel.
        if (hasAlpha)
            pixel[size_t(a)] = maxval;
        return pixel;
    }
    // Colours weighted by alpha: mix(colour x alpha) / mix(alpha).
    const double alpha = mix(p(0, a), p(1, a), p(2, a), p(3, a));
    for (int k = 0; k < a; k++)
    {
        const double weighted =
            mix(p(0, k) * p(0, a), p(1, k) * p(1, a), p(2, k) * p(2, a), p(3, k) * p(3, a));
        // Divides by the alpha before rounding, and rounds once at the end; an alpha of 0 gives
        // colours of 0.
        pixel[size_t(k)] = alpha == 0 ? 0 : Rounded(weighted / alpha, s.rounding);
    }
    pixel[size_t(a)] = Rounded(alpha, s.rounding);
    return pixel;
}

} // namespace

Picture Restatement(const Picture& source, int maxval, const Zoom& zoom)
{
    // The size is taken from the zoom as given, not worked out from the factors as in Reference.
    Picture out(size_t(zoom.height), std::vector<Pixel>(size_t(zoom.width)));
    for (int i = 0; i < zoom.height; i++)
        for (int j = 0; j < zoom.width; j++)
            out[size_t(i)][size_t(j)] = RestatedPixel(source, maxval, zoom, i, j);
    return out;
}
