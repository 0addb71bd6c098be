// Pillow 9.4's BILINEAR resize of an 8-bit image, step by step as its libImaging does it:
// per axis a widened triangle in double, its weights in 22-bit fixed point, a horizontal pass
// into an 8-bit image and then a vertical one, and for LA and RGBA 8-bit premultiplied alpha.
#include "libraries/pillow.h"

#include "libraries/like_kernels.h"

#include "rule/bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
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

// a * b / 255 rounded, as Pillow's MULDIV255 computes it.
std::uint8_t MulDiv255(unsigned a, unsigned b)
{
    const unsigned t = a * b + 128;
    return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

// RGBA to RGBa, LA to La: each colour of `count` samples times alpha over 255.
void Premultiply(std::uint8_t* samples, std::size_t count, int channels)
{
    const auto alpha = static_cast<std::size_t>(channels - 1);
    for (std::size_t p = 0; p < count; p += static_cast<std::size_t>(channels))
        for (std::size_t c = 0; c < alpha; ++c)
            samples[p + c] = MulDiv255(samples[p + c], samples[p + alpha]);
}

// Back: each colour times 255 over alpha, truncated and clamped; kept where alpha is 0 or 255.
void Unpremultiply(std::uint8_t* samples, std::size_t count, int channels)
{
    const auto alpha = static_cast<std::size_t>(channels - 1);
    for (std::size_t p = 0; p < count; p += static_cast<std::size_t>(channels))
    {
        const int a = samples[p + alpha];
        if (a == 0 || a == 255)
            continue;
        for (std::size_t c = 0; c < alpha; ++c)
            samples[p + c] = static_cast<std::uint8_t>(std::min(255 * samples[p + c] / a, 255));
    }
}

// The resize as bands: the premultiplied source rows a band reads, their horizontal pass into
// 8 bits, the vertical pass, and the colours divided by alpha again. A pass whose side keeps its
// size is left out; the same size both ways is a copy, without the premultiplied round trip.
class PillowPlan final : public LikePlan
{
public:
    PillowPlan(const Image& header, const LikeRequest& request)
        : m_sourceWidth(header.width), m_channels(header.channels), m_alpha(header.HasAlpha()),
          m_horizontal(request.width != header.width), m_vertical(request.height != header.height),
          m_across(MakeTaps(header.width, request.width)),
          m_down(MakeTaps(header.height, request.height))
    {
        m_width = request.width;
        m_height = request.height;
        // One channel: each output's taps padded to a multiple of 8 for the vector pass.
        if (m_channels == 1)
        {
            const auto width = static_cast<std::size_t>(m_across.width);
            m_span = (width + 7) / 8 * 8;
            m_spanned.assign(static_cast<std::size_t>(m_width) * m_span, 0);
            for (std::size_t x = 0; x < static_cast<std::size_t>(m_width); ++x)
                std::copy_n(m_across.weights.begin() + static_cast<std::ptrdiff_t>(x * width),
                            width, m_spanned.begin() + static_cast<std::ptrdiff_t>(x * m_span));
        }
    }

    std::pair<int, int> SourceRows(int begin, int end) const override
    {
        if (!m_vertical)
            return {begin, end};
        int first = m_down.first[static_cast<std::size_t>(begin)];
        int last = first;
        for (int y = begin; y < end; ++y)
        {
            const auto i = static_cast<std::size_t>(y);
            first = std::min(first, m_down.first[i]);
            last = std::max(last, m_down.first[i] + m_down.count[i]);
        }
        return {first, last};
    }

    void Zoom(const std::uint8_t* const* rows, std::uint8_t* out, int begin, int end) const override
    {
        const std::size_t outRow = RowLength(m_width);
        if (!m_horizontal && !m_vertical)
        {
            for (int y = begin; y < end; ++y)
                std::copy_n(rows[y], outRow, out + static_cast<std::size_t>(y - begin) * outRow);
            return;
        }
        // The rows between the passes, from the first source row the band reads.
        const auto [first, last] = SourceRows(begin, end);
        std::vector<std::uint8_t> between(static_cast<std::size_t>(last - first) * outRow);
        std::vector<std::uint8_t> premultiplied(RowLength(m_sourceWidth));
        std::vector<std::int32_t> columnSums(m_span > 0 ? outRow : 0);
        for (int y = first; y < last; ++y)
        {
            const std::uint8_t* row = rows[y];
            if (m_alpha)
            {
                std::copy_n(row, premultiplied.size(), premultiplied.begin());
                Premultiply(premultiplied.data(), premultiplied.size(), m_channels);
                row = premultiplied.data();
            }
            std::uint8_t* to = between.data() + static_cast<std::size_t>(y - first) * outRow;
            if (m_horizontal)
                Across(row, to, columnSums);
            else
                std::copy_n(row, outRow, to);
        }
        std::vector<std::int32_t> sums(outRow);
        for (int y = begin; y < end; ++y)
        {
            std::uint8_t* to = out + static_cast<std::size_t>(y - begin) * outRow;
            if (m_vertical)
            {
                // Integer sums: adding the taps row after row gives the sum tap after tap.
                const auto i = static_cast<std::size_t>(y);
                const std::int32_t* k = &m_down.weights[i * static_cast<std::size_t>(m_down.width)];
                std::fill(sums.begin(), sums.end(), 1 << (kPrecisionBits - 1));
                for (int t = 0; t < m_down.count[i]; ++t)
                {
                    const std::uint8_t* from =
                        between.data() +
                        static_cast<std::size_t>(m_down.first[i] + t - first) * outRow;
                    AddPillowRow(from, k[t], sums.data(), outRow);
                }
                for (std::size_t j = 0; j < outRow; ++j)
                    to[j] = Clip8(sums[j]);
            }
            else
                std::copy_n(between.data() + static_cast<std::size_t>(y - first) * outRow, outRow,
                            to);
            if (m_alpha)
                Unpremultiply(to, outRow, m_channels);
        }
    }

    void Zoom(const std::uint16_t* const* /*rows*/, std::uint16_t* /*out*/, int /*begin*/,
              int /*end*/) const override
    {
        throw std::logic_error("PillowPlan: Pillow resizes 8-bit samples only");
    }

private:
    std::size_t RowLength(int width) const
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(m_channels);
    }

    // The horizontal pass of one (premultiplied) source row into 8 bits: one channel in the
    // vector pass (its sums in `sums`, a sample each), more with the channels a constant, so
    // that the compiler unrolls them.
    void Across(const std::uint8_t* row, std::uint8_t* to, std::vector<std::int32_t>& sums) const
    {
        if (m_span > 0)
        {
            MixPillowColumns8(row, m_across.first.data(), m_across.count.data(), m_spanned.data(),
                              m_span, sums.size(), static_cast<std::size_t>(m_sourceWidth),
                              1 << (kPrecisionBits - 1), sums.data());
            for (std::size_t x = 0; x < sums.size(); ++x)
                to[x] = Clip8(sums[x]);
            return;
        }
        switch (m_channels)
        {
        case 1:
            return AcrossOf<1>(row, to);
        case 2:
            return AcrossOf<2>(row, to);
        case 3:
            return AcrossOf<3>(row, to);
        default:
            return AcrossOf<4>(row, to);
        }
    }

    template <std::size_t Channels> void AcrossOf(const std::uint8_t* row, std::uint8_t* to) const
    {
        for (std::size_t x = 0; x < static_cast<std::size_t>(m_width); ++x)
        {
            const std::int32_t* k = &m_across.weights[x * static_cast<std::size_t>(m_across.width)];
            const std::uint8_t* from = row + static_cast<std::size_t>(m_across.first[x]) * Channels;
            const auto count = static_cast<std::size_t>(m_across.count[x]);
            std::int32_t sums[Channels];
            for (std::size_t c = 0; c < Channels; ++c)
                sums[c] = 1 << (kPrecisionBits - 1);
            for (std::size_t t = 0; t < count; ++t)
                for (std::size_t c = 0; c < Channels; ++c)
                    sums[c] += from[t * Channels + c] * k[t];
            for (std::size_t c = 0; c < Channels; ++c)
                to[x * Channels + c] = Clip8(sums[c]);
        }
    }

    const int m_sourceWidth;
    const int m_channels;
    const bool m_alpha;
    const bool m_horizontal;
    const bool m_vertical;
    const Taps m_across;
    const Taps m_down;
    // One channel: the width's weights, m_span a pixel (0 for more channels).
    std::size_t m_span = 0;
    std::vector<std::int32_t> m_spanned;
};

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

std::unique_ptr<LikePlan> PlanPillow(const Image& header, const LikeRequest& request)
{
    std::string why;
    if (!PillowTakes(header, why))
        throw ImageError(why);
    if (request.width < 1 || request.height < 1)
        throw ImageError("the zoomed image would be " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + ", with no samples");
    CheckImageSize(request.width, request.height, header.channels);
    return std::make_unique<PillowPlan>(header, request);
}

Image ResizePillow(const Image& source, const LikeRequest& request)
{
    return ZoomWithPlan(*PlanPillow(source, request), source);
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
