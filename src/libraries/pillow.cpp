// Pillow 9.4's BILINEAR resize of an 8-bit image, step by step as its libImaging does it:
// per axis a widened triangle in double, its weights in 22-bit fixed point, a horizontal pass
// into an 8-bit image and then a vertical one, and for LA and RGBA 8-bit premultiplied alpha.
#include "libraries/pillow.h"

#include "rule/bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace
{

// The fixed point of the weights: 32 bits less 8 for the sample and 2 for overshoot.
constexpr int kPrecisionBits = 22;

// One axis' taps: output i reads `count[i]` source samples from `first[i]` on, with the
// fixed-point weights `weights[i * width + k]`.
struct Taps
{
    int width = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::int32_t> weights;
};

// The triangle 1 - |x| on (-1, 1).
double Triangle(double x)
{
    if (x < 0.0)
        x = -x;
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Pillow's rounding of a position or a weight: half added, truncated towards zero.
int AddHalfTruncate(double value)
{
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): Pillow's own rounding, matched on purpose.
    return static_cast<int>(value + 0.5);
}

// The taps of an axis of `in` samples resized to `out`, in Pillow's double arithmetic and order.
Taps MakeTaps(int in, int out)
{
    // The ratio of the whole box (0 to in, as floats) to the output, and the support: the
    // triangle's radius 1 widened by the ratio when shrinking.
    const double scale = static_cast<double>(static_cast<float>(in) - 0.0F) / out;
    const double filterScale = std::max(scale, 1.0);
    const double support = 1.0 * filterScale;
    const double inverse = 1.0 / filterScale;

    Taps taps;
    taps.width = static_cast<int>(std::ceil(support)) * 2 + 1;
    taps.first.resize(static_cast<std::size_t>(out));
    taps.count.resize(static_cast<std::size_t>(out));
    taps.weights.assign(static_cast<std::size_t>(out) * static_cast<std::size_t>(taps.width), 0);
    std::vector<double> weights(static_cast<std::size_t>(taps.width));
    for (int i = 0; i < out; ++i)
    {
        // The output sample's centre in source coordinates, and the taps within the support,
        // rounded half up by truncation (negative values truncate towards 0, then clamp).
        const double centre = 0.0 + (i + 0.5) * scale;
        const int first = std::max(AddHalfTruncate(centre - support), 0);
        const int last = std::min(AddHalfTruncate(centre + support), in);
        const int count = last - first;
        // The triangle's weights and their sum, then each divided by the sum.
        double sum = 0.0;
        for (int k = 0; k < count; ++k)
        {
            const double w = Triangle((k + first - centre + 0.5) * inverse);
            weights[static_cast<std::size_t>(k)] = w;
            sum += w;
        }
        const auto row = static_cast<std::size_t>(i) * static_cast<std::size_t>(taps.width);
        for (int k = 0; k < count; ++k)
        {
            double w = weights[static_cast<std::size_t>(k)];
            if (sum != 0.0)
                w /= sum;
            // To fixed point, rounded half away from zero (the triangle is never negative).
            taps.weights[row + static_cast<std::size_t>(k)] =
                AddHalfTruncate(w * (1 << kPrecisionBits));
        }
        taps.first[static_cast<std::size_t>(i)] = first;
        taps.count[static_cast<std::size_t>(i)] = count;
    }
    return taps;
}

// A fixed-point sum back to 8 bits: its integer part, clamped.
std::uint8_t Clip8(std::int32_t sum)
{
    return static_cast<std::uint8_t>(std::clamp(sum >> kPrecisionBits, 0, 255));
}

// Samples of an image as Pillow holds them: rows of `width` pixels of `channels` bytes.
struct Plane
{
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<std::uint8_t> samples;

    std::uint8_t At(int x, int y, int c) const
    {
        return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)) *
                           static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(c)];
    }
    std::uint8_t& At(int x, int y, int c)
    {
        return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(x)) *
                           static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(c)];
    }
};

Plane NewPlane(int width, int height, int channels)
{
    Plane plane{width, height, channels, {}};
    plane.samples.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                         static_cast<std::size_t>(channels));
    return plane;
}

// The horizontal pass over the source rows from `firstRow` on, as many as `rows`.
Plane Horizontal(const Plane& in, const Taps& taps, int width, int firstRow, int rows)
{
    Plane out = NewPlane(width, rows, in.channels);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto i = static_cast<std::size_t>(x);
            const std::int32_t* k = &taps.weights[i * static_cast<std::size_t>(taps.width)];
            for (int c = 0; c < in.channels; ++c)
            {
                std::int32_t sum = 1 << (kPrecisionBits - 1);
                for (int t = 0; t < taps.count[i]; ++t)
                    sum += in.At(taps.first[i] + t, y + firstRow, c) * k[t];
                out.At(x, y, c) = Clip8(sum);
            }
        }
    return out;
}

// The vertical pass; the taps' first rows count from the plane's first row, `rowOffset` above.
Plane Vertical(const Plane& in, const Taps& taps, int height, int rowOffset)
{
    Plane out = NewPlane(in.width, height, in.channels);
    for (int y = 0; y < height; ++y)
    {
        const auto i = static_cast<std::size_t>(y);
        const std::int32_t* k = &taps.weights[i * static_cast<std::size_t>(taps.width)];
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < in.channels; ++c)
            {
                std::int32_t sum = 1 << (kPrecisionBits - 1);
                for (int t = 0; t < taps.count[i]; ++t)
                    sum += in.At(x, taps.first[i] - rowOffset + t, c) * k[t];
                out.At(x, y, c) = Clip8(sum);
            }
    }
    return out;
}

// a * b / 255 rounded, as Pillow's MULDIV255 computes it.
std::uint8_t MulDiv255(unsigned a, unsigned b)
{
    const unsigned t = a * b + 128;
    return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

// RGBA to RGBa, LA to La: each colour times alpha over 255.
void Premultiply(Plane& plane)
{
    const int alpha = plane.channels - 1;
    for (std::size_t p = 0; p < plane.samples.size(); p += static_cast<std::size_t>(plane.channels))
        for (int c = 0; c < alpha; ++c)
            plane.samples[p + static_cast<std::size_t>(c)] =
                MulDiv255(plane.samples[p + static_cast<std::size_t>(c)],
                          plane.samples[p + static_cast<std::size_t>(alpha)]);
}

// Back: each colour times 255 over alpha, truncated and clamped; kept where alpha is 0 or 255.
void Unpremultiply(Plane& plane)
{
    const int alpha = plane.channels - 1;
    for (std::size_t p = 0; p < plane.samples.size(); p += static_cast<std::size_t>(plane.channels))
    {
        const int a = plane.samples[p + static_cast<std::size_t>(alpha)];
        if (a == 0 || a == 255)
            continue;
        for (int c = 0; c < alpha; ++c)
        {
            std::uint8_t& v = plane.samples[p + static_cast<std::size_t>(c)];
            v = static_cast<std::uint8_t>(std::min(255 * v / a, 255));
        }
    }
}

} // namespace

int PillowLength(int length, double factor)
{
    // Checked in double first, so that a huge product never reaches the int conversion.
    if (!(length * factor < static_cast<double>(kMaxSamples)))
        throw ImageError("the zoomed image would be too large");
    const int side = ZoomedLength(length, factor);
    if (side < 1)
        throw ImageError("a zoomed side would be 0 pixels, with no samples");
    return side;
}

bool PillowTakes(const Image& source, std::string& why)
{
    if (source.Wide() || source.maxval != 255)
    {
        why = "Pillow resizes 8-bit samples only (maxval 255) with BILINEAR";
        return false;
    }
    if (source.channels < 1 || source.channels > 4)
    {
        why = "Pillow's modes are L, LA, RGB and RGBA";
        return false;
    }
    return true;
}

Image ResizePillow(const Image& source, const LikeRequest& request)
{
    std::string why;
    if (!PillowTakes(source, why))
        throw ImageError(why);
    if (request.width < 1 || request.height < 1)
        throw ImageError("the zoomed image would be " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + ", with no samples");
    CheckImageSize(request.width, request.height, source.channels);

    Image result;
    result.width = request.width;
    result.height = request.height;
    result.channels = source.channels;
    result.maxval = source.maxval;
    result.metadata = source.metadata;
    // Same size: Pillow copies, without the premultiplied round trip.
    if (request.width == source.width && request.height == source.height)
    {
        result.samples = source.samples;
        return result;
    }

    Plane plane{source.width, source.height, source.channels, source.samples};
    if (source.HasAlpha())
        Premultiply(plane);

    // Both axes' taps first; the horizontal pass then makes only the rows the vertical one
    // reads, and a pass whose side keeps its size is left out.
    const Taps across = MakeTaps(source.width, request.width);
    const Taps down = MakeTaps(source.height, request.height);
    const bool horizontal = request.width != source.width;
    const bool vertical = request.height != source.height;
    int rowOffset = 0;
    if (horizontal)
    {
        const auto lastOutput = static_cast<std::size_t>(request.height - 1);
        const int firstRow = down.first.front();
        const int endRow = down.first[lastOutput] + down.count[lastOutput];
        plane = Horizontal(plane, across, request.width, firstRow, endRow - firstRow);
        rowOffset = firstRow;
    }
    if (vertical)
        plane = Vertical(plane, down, request.height, rowOffset);

    if (source.HasAlpha())
        Unpremultiply(plane);
    result.samples = std::move(plane.samples);
    return result;
}

namespace
{

// One axis' taps as the pass applies them, or the sample itself where the pass is left out.
LikeAxis PillowAxis(int i, int in, int out, bool pass)
{
    LikeAxis taps;
    if (!pass)
    {
        taps = {double(i), i, {1.0}};
        return taps;
    }
    const Taps all = MakeTaps(in, out);
    const auto at = static_cast<std::size_t>(i);
    taps.position = (i + 0.5) * (static_cast<double>(in) / out) - 0.5;
    taps.first = all.first[at];
    for (int k = 0; k < all.count[at]; ++k)
        taps.weights.push_back(
            all.weights[at * static_cast<std::size_t>(all.width) + static_cast<std::size_t>(k)] /
            double(1 << kPrecisionBits));
    return taps;
}

// RGBA to RGBa in the inputs, as Premultiply does to the image.
void PremultiplyInputs(std::vector<double>& inputs, std::size_t channels)
{
    for (std::size_t p = 0; p < inputs.size(); p += channels)
        for (std::size_t k = 0; k + 1 < channels; ++k)
            inputs[p + k] = MulDiv255(static_cast<unsigned>(inputs[p + k]),
                                      static_cast<unsigned>(inputs[p + channels - 1]));
}

// And back, as Unpremultiply does.
void UnpremultiplyValues(std::vector<int>& values)
{
    const int a = values.back();
    if (a == 0 || a == 255)
        return;
    for (std::size_t k = 0; k + 1 < values.size(); ++k)
        values[k] = std::min(255 * values[k] / a, 255);
}

// A weighted sum in 22-bit fixed point, half added first, back to 8 bits.
template <typename Value> int Mix22(const std::vector<double>& weights, Value value)
{
    std::int32_t sum = 1 << (kPrecisionBits - 1);
    for (std::size_t t = 0; t < weights.size(); ++t)
        sum += static_cast<std::int32_t>(value(t)) *
               static_cast<std::int32_t>(weights[t] * (1 << kPrecisionBits));
    return Clip8(sum);
}

std::vector<LikeDifference> PillowDifferences(const Image& source, const LikeRequest& request)
{
    std::vector<LikeDifference> differences = {LikeDifference::HalfPixelCentres};
    if (request.width < source.width || request.height < source.height)
        differences.push_back(LikeDifference::WidenedTriangle);
    differences.push_back(LikeDifference::ClampedEdges);
    differences.push_back(LikeDifference::FixedPointWeights);
    if (request.width != source.width && request.height != source.height)
        differences.push_back(LikeDifference::IntermediateRounded);
    differences.push_back(LikeDifference::HalfUp);
    if (source.HasAlpha())
        differences.push_back(LikeDifference::Premultiplied);
    return differences;
}

} // namespace

LikeAccount AccountPillow(const Image& source, const LikeRequest& request, int row, int col)
{
    std::string why;
    if (!PillowTakes(source, why))
        throw ImageError(why);
    if (request.width < 1 || request.height < 1)
        throw ImageError("the zoomed image would be " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + ", with no samples");
    CheckImageSize(request.width, request.height, source.channels);
    CheckLikeSample(row, col, request.width, request.height);

    LikeAccount account;
    const bool horizontal = request.width != source.width;
    const bool vertical = request.height != source.height;
    const auto channels = static_cast<std::size_t>(source.channels);
    account.rows = PillowAxis(row, source.height, request.height, vertical);
    account.cols = PillowAxis(col, source.width, request.width, horizontal);
    FillLikeInputs(source, account);
    if (!horizontal && !vertical)
    {
        // Pillow copies, without the premultiplied round trip.
        account.values.assign(account.inputs.begin(), account.inputs.end());
        account.arithmetic = "a plain copy";
        return account;
    }
    if (source.HasAlpha())
        PremultiplyInputs(account.inputs, channels);

    const std::size_t columnTaps = account.cols.weights.size();
    for (std::size_t r = 0; r < account.rows.weights.size(); ++r)
        for (std::size_t k = 0; k < channels; ++k)
            account.between.push_back(
                !horizontal
                    ? account.inputs[r * columnTaps * channels + k]
                    : Mix22(account.cols.weights, [&](std::size_t c)
                            { return account.inputs[(r * columnTaps + c) * channels + k]; }));
    for (std::size_t k = 0; k < channels; ++k)
        account.values.push_back(!vertical ? static_cast<int>(account.between[k])
                                           : Mix22(account.rows.weights, [&](std::size_t r)
                                                   { return account.between[r * channels + k]; }));
    if (source.HasAlpha())
        UnpremultiplyValues(account.values);

    account.weightBits = kPrecisionBits;
    account.arithmetic = "22-bit weights, integer sums + 2^21, >> 22, 8 bits between the passes";
    account.differences = PillowDifferences(source, request);
    return account;
}
