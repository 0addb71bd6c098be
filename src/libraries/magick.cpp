// ImageMagick 6.9.11 Q16's ResizeImage with the Triangle filter, step by step as its resize.c
// computes it: per axis a widened triangle in double, two passes (the cheaper order by the
// ratios), 16-bit quanta between them and at the end, alpha-weighted colours.
#include "libraries/magick.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr double kEpsilon = 1.0e-12;
constexpr int kQuantumRange = 65535;

// 1 / x, kept finite: x's sign over the epsilon where x is smaller than it in size.
double PerceptibleReciprocal(double x)
{
    const double sign = x < 0.0 ? -1.0 : 1.0;
    if (sign * x >= kEpsilon)
        return 1.0 / x;
    return sign / kEpsilon;
}

// A sum back to a 16-bit quantum: 0 below, the range above, else half added and truncated.
std::uint16_t ClampToQuantum(double value)
{
    if (std::isnan(value) || value <= 0.0)
        return 0;
    if (value >= kQuantumRange)
        return kQuantumRange;
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): ImageMagick's own rounding, on purpose.
    return static_cast<std::uint16_t>(value + 0.5);
}

// One axis' taps: output i reads weights[i].size() samples from first[i] on; bisect[i] is its
// centre in edge coordinates (0 = the first sample's left edge).
struct Taps
{
    std::vector<double> bisect;
    std::vector<int> first;
    std::vector<std::vector<double>> weights;
};

// The taps of an axis of `in` samples resized to `out`, in resize.c's double arithmetic.
Taps MakeTaps(int in, int out)
{
    const double factor = static_cast<double>(out) / static_cast<double>(in);
    // The support: the triangle's radius 1, widened by the ratio when shrinking (with the
    // epsilon, so that an exact 1 does not widen it by rounding).
    double scale = std::max(1.0 / factor + kEpsilon, 1.0);
    const double support = scale * 1.0;
    scale = PerceptibleReciprocal(scale);
    Taps taps;
    for (int i = 0; i < out; ++i)
    {
        const double bisect = (i + 0.5) / factor + kEpsilon;
        // NOLINTBEGIN(bugprone-incorrect-roundings): resize.c's own truncations.
        const auto start = static_cast<int>(std::max(bisect - support + 0.5, 0.0));
        const auto stop =
            static_cast<int>(std::min(bisect + support + 0.5, static_cast<double>(in)));
        // NOLINTEND(bugprone-incorrect-roundings)
        std::vector<double> weights;
        double density = 0.0;
        for (int n = start; n < stop; ++n)
        {
            const double x = std::fabs(scale * ((static_cast<double>(n) - bisect) + 0.5));
            const double weight = x < 1.0 ? 1.0 - x : 0.0;
            weights.push_back(weight);
            density += weight;
        }
        // Normalised by the reciprocal of their sum, unless that is 0 or 1.
        if (density != 0.0 && density != 1.0)
        {
            density = PerceptibleReciprocal(density);
            std::transform(weights.begin(), weights.end(), weights.begin(),
                           [density](double weight) { return weight * density; });
        }
        taps.bisect.push_back(bisect);
        taps.first.push_back(start);
        taps.weights.push_back(std::move(weights));
    }
    return taps;
}

// Quanta as ImageMagick holds them: rows of `width` pixels of `channels` quanta, alpha as
// opacity (the range less alpha).
struct Quanta
{
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<std::uint16_t> values;

    std::size_t Index(int x, int y) const
    {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)) *
               static_cast<std::size_t>(channels);
    }
};

// One output pixel of a pass, into `q`: the sum of its taps' quanta (from `p(t)`) times their
// weights in order; with alpha, each colour weighted by weight x alpha / range and divided by
// those weights' sum (its reciprocal, as above), opacity by the weight alone; each rounded to a
// quantum.
template <typename TapPixel>
void MixPixel(const std::vector<double>& weights, TapPixel p, int channels, bool alpha,
              std::uint16_t* q)
{
    const int colours = alpha ? channels - 1 : channels;
    std::array<double, 4> sums{}; // at most four channels
    double gamma = 0.0;
    for (std::size_t t = 0; t < weights.size(); ++t)
    {
        const std::uint16_t* pixel = p(t);
        double weight = weights[t];
        if (alpha)
        {
            const int opacity = pixel[colours];
            sums[static_cast<std::size_t>(colours)] += weight * opacity;
            weight = weight * (1.0 / kQuantumRange) * (kQuantumRange - opacity);
            gamma += weight;
        }
        for (int c = 0; c < colours; ++c)
            sums[static_cast<std::size_t>(c)] += weight * pixel[c];
    }
    const double divide = PerceptibleReciprocal(gamma);
    for (int c = 0; c < colours; ++c)
        q[c] = ClampToQuantum(alpha ? divide * sums[static_cast<std::size_t>(c)]
                                    : sums[static_cast<std::size_t>(c)]);
    if (alpha)
        q[colours] = ClampToQuantum(sums[static_cast<std::size_t>(colours)]);
}

// The pass down the columns of quanta without alpha, into `out` (made for it): every quantum
// of a row has the same taps, so tap after tap over the whole row, each quantum's sum in the
// taps' order as MixPixel's.
void PassDown(const Quanta& in, const Taps& taps, Quanta& out)
{
    const std::size_t length =
        static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.channels);
    std::vector<double> sums(length);
    for (int y = 0; y < out.height; ++y)
    {
        const auto i = static_cast<std::size_t>(y);
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t t = 0; t < taps.weights[i].size(); ++t)
        {
            const std::uint16_t* from =
                &in.values[in.Index(0, taps.first[i] + static_cast<int>(t))];
            const double weight = taps.weights[i][t];
            for (std::size_t n = 0; n < length; ++n)
                sums[n] += weight * from[n];
        }
        std::uint16_t* to = &out.values[out.Index(0, y)];
        for (std::size_t n = 0; n < length; ++n)
            to[n] = ClampToQuantum(sums[n]);
    }
}

// One pass along rows (`across`) or columns, as HorizontalFilter and VerticalFilter do it.
Quanta Pass(const Quanta& in, const Taps& taps, bool across, bool alpha)
{
    Quanta out{across ? static_cast<int>(taps.first.size()) : in.width,
               across ? in.height : static_cast<int>(taps.first.size()),
               in.channels,
               {}};
    out.values.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                      static_cast<std::size_t>(out.channels));
    if (!across && !alpha)
    {
        PassDown(in, taps, out);
        return out;
    }
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
        {
            const auto i = static_cast<std::size_t>(across ? x : y);
            const auto tapPixel = [&](std::size_t t)
            {
                const int tap = taps.first[i] + static_cast<int>(t);
                return &in.values[across ? in.Index(tap, y) : in.Index(x, tap)];
            };
            MixPixel(taps.weights[i], tapPixel, in.channels, alpha, &out.values[out.Index(x, y)]);
        }
    return out;
}

// The source as quanta: 8 bits times 257, 16 bits as they are; alpha as opacity.
Quanta ToQuanta(const Image& source)
{
    Quanta quanta{source.width, source.height, source.channels, {}};
    const std::size_t count = source.Wide() ? source.samples16.size() : source.samples.size();
    quanta.values.resize(count);
    const auto channels = static_cast<std::size_t>(source.channels);
    for (std::size_t i = 0; i < count; ++i)
    {
        const int value = source.Wide() ? source.samples16[i] : source.samples[i] * 257;
        const bool isAlpha = source.HasAlpha() && i % channels == channels - 1;
        quanta.values[i] = static_cast<std::uint16_t>(isAlpha ? kQuantumRange - value : value);
    }
    return quanta;
}

// A quantum as the written sample: alpha back from opacity; at 8 bits scaled as
// ScaleQuantumToChar does, (q + 128 - (q + 128) / 256) / 256, or for a PNG file as its
// writer does: the quantum as held (opacity, for alpha) times 255 / 65535, truncated.
int Written(const Image& image, std::size_t i, std::uint16_t quantum, bool png)
{
    const auto channels = static_cast<std::size_t>(image.channels);
    const bool alpha = image.HasAlpha() && i % channels == channels - 1;
    if (png && !image.Wide())
    {
        const unsigned cut = quantum * 255U / static_cast<unsigned>(kQuantumRange);
        return static_cast<int>(alpha ? 255U - cut : cut);
    }
    unsigned value = quantum;
    if (alpha)
        value = kQuantumRange - value;
    if (image.Wide())
        return static_cast<int>(value);
    return static_cast<int>(((value + 128U) - ((value + 128U) >> 8U)) >> 8U);
}

// Both passes in ImageMagick's order; the first pass's result in `between` where asked.
Quanta Resize(const Image& source, const LikeRequest& request, bool& rowsFirst, const Taps& across,
              const Taps& down, Quanta* between)
{
    const double xFactor = static_cast<double>(request.width) / source.width;
    const double yFactor = static_cast<double>(request.height) / source.height;
    rowsFirst = !(xFactor > yFactor);
    const bool alpha = source.HasAlpha();
    Quanta first = rowsFirst ? Pass(ToQuanta(source), down, false, alpha)
                             : Pass(ToQuanta(source), across, true, alpha);
    Quanta second = rowsFirst ? Pass(first, across, true, alpha) : Pass(first, down, false, alpha);
    if (between != nullptr)
        *between = std::move(first);
    return second;
}

Image Checked(const Image& source, const LikeRequest& request)
{
    std::string why;
    if (!MagickTakes(source, why))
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
    return result;
}

// The resize as bands: the source rows a band reads as quanta, both passes in ImageMagick's
// order over them, and the quanta written back.
class MagickPlan final : public LikePlan
{
public:
    // `result`: the output's header (its size, the source's channels and maxval); `png`: the
    // samples cut to 8 bits as ImageMagick's PNG writer cuts them.
    MagickPlan(Image result, int sourceWidth, int sourceHeight, bool png)
        : m_result(std::move(result)), m_sourceWidth(sourceWidth), m_png(png),
          m_across(MakeTaps(sourceWidth, m_result.width)),
          m_down(MakeTaps(sourceHeight, m_result.height)),
          m_rowsFirst(!(static_cast<double>(m_result.width) / sourceWidth >
                        static_cast<double>(m_result.height) / sourceHeight))
    {
        m_width = m_result.width;
        m_height = m_result.height;
    }

    std::pair<int, int> SourceRows(int begin, int end) const override
    {
        int first = m_down.first[static_cast<std::size_t>(begin)];
        int last = first + 1;
        for (int y = begin; y < end; ++y)
        {
            const auto i = static_cast<std::size_t>(y);
            first = std::min(first, m_down.first[i]);
            last = std::max(last, m_down.first[i] + static_cast<int>(m_down.weights[i].size()));
        }
        return {first, last};
    }

    void Zoom(const std::uint8_t* const* rows, std::uint8_t* out, int begin, int end) const override
    {
        if (m_result.Wide())
            throw std::logic_error("MagickPlan: 8-bit rows for a 16-bit image");
        ZoomRows(rows, out, begin, end);
    }
    void Zoom(const std::uint16_t* const* rows, std::uint16_t* out, int begin,
              int end) const override
    {
        if (!m_result.Wide())
            throw std::logic_error("MagickPlan: 16-bit rows for an 8-bit image");
        ZoomRows(rows, out, begin, end);
    }

private:
    template <typename Sample>
    void ZoomRows(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const auto [first, last] = SourceRows(begin, end);
        const auto channels = static_cast<std::size_t>(m_result.channels);
        const std::size_t rowLength = static_cast<std::size_t>(m_sourceWidth) * channels;
        // The rows as quanta: 8 bits times 257, 16 bits as they are; alpha as opacity.
        Quanta quanta{m_sourceWidth, last - first, m_result.channels, {}};
        quanta.values.resize(static_cast<std::size_t>(last - first) * rowLength);
        for (int y = first; y < last; ++y)
            for (std::size_t i = 0; i < rowLength; ++i)
            {
                const int value = sizeof(Sample) == 2 ? rows[y][i] : rows[y][i] * 257;
                const bool isAlpha = m_result.HasAlpha() && i % channels == channels - 1;
                quanta.values[static_cast<std::size_t>(y - first) * rowLength + i] =
                    static_cast<std::uint16_t>(isAlpha ? kQuantumRange - value : value);
            }
        // The band's vertical taps, counted from its first source row.
        Taps down;
        for (int y = begin; y < end; ++y)
        {
            down.first.push_back(m_down.first[static_cast<std::size_t>(y)] - first);
            down.weights.push_back(m_down.weights[static_cast<std::size_t>(y)]);
        }
        const bool alpha = m_result.HasAlpha();
        const Quanta zoomed = m_rowsFirst
                                  ? Pass(Pass(quanta, down, false, alpha), m_across, true, alpha)
                                  : Pass(Pass(quanta, m_across, true, alpha), down, false, alpha);
        for (std::size_t i = 0; i < zoomed.values.size(); ++i)
            out[i] = static_cast<Sample>(Written(m_result, i, zoomed.values[i], m_png));
    }

    const Image m_result;
    const int m_sourceWidth;
    const bool m_png;
    const Taps m_across;
    const Taps m_down;
    const bool m_rowsFirst;
};

} // namespace

int MagickLength(int length, double factor)
{
    if (!(factor > 0.0) || !std::isfinite(factor))
        throw ImageError("the factor must be a positive number");
    // Checked in double first, so that a huge product never reaches the int conversion.
    const double side = std::floor(static_cast<double>(length) * factor + 0.5);
    if (!(side < static_cast<double>(kMaxSamples)))
        throw ImageError("the zoomed image would be too large");
    if (side < 1.0)
        throw ImageError("a zoomed side would be 0 pixels, with no samples");
    return static_cast<int>(side);
}

bool MagickTakes(const Image& source, std::string& why)
{
    if (source.maxval != 255 && source.maxval != 65535)
    {
        why = "ImageMagick's files here are 8 or 16 bits (maxval 255 or 65535)";
        return false;
    }
    if (source.channels < 1 || source.channels > 4)
    {
        why = "gray, gray and alpha, RGB and RGBA are taken";
        return false;
    }
    return true;
}

std::unique_ptr<LikePlan> PlanMagick(const Image& header, const LikeRequest& request)
{
    return std::make_unique<MagickPlan>(Checked(header, request), header.width, header.height,
                                        request.writtenAsPng);
}

Image ResizeMagick(const Image& source, const LikeRequest& request)
{
    return ZoomWithPlan(*PlanMagick(source, request), source);
}

LikeAccount AccountMagick(const Image& source, const LikeRequest& request, int row, int col)
{
    const Image written = ResizeMagick(source, request);
    if (row < 0 || col < 0 || row >= written.height || col >= written.width)
        throw ImageError("the sample " + std::to_string(row) + "," + std::to_string(col) +
                         " is outside the zoomed image");
    const Taps across = MakeTaps(source.width, request.width);
    const Taps down = MakeTaps(source.height, request.height);
    LikeAccount account;
    account.library = Library::Magick;
    Quanta between;
    (void)Resize(source, request, account.rowsFirst, across, down, &between);
    const auto channels = static_cast<std::size_t>(written.channels);
    const std::size_t at =
        (static_cast<std::size_t>(row) * static_cast<std::size_t>(written.width) +
         static_cast<std::size_t>(col)) *
        channels;
    for (std::size_t c = 0; c < channels; ++c)
        account.values.push_back(written.Wide() ? written.samples16[at + c]
                                                : written.samples[at + c]);
    const auto axis = [](const Taps& taps, int index)
    {
        const auto i = static_cast<std::size_t>(index);
        return LikeAxis{taps.bisect[i] - 0.5, taps.first[i], taps.weights[i]};
    };
    account.rows = axis(down, row);
    account.cols = axis(across, col);
    // The second pass mixes the first's quanta along its own axis, at the output's other index.
    const LikeAxis& second = account.rowsFirst ? account.cols : account.rows;
    for (std::size_t t = 0; t < second.weights.size(); ++t)
    {
        const int tap = second.first + static_cast<int>(t);
        const std::size_t index =
            account.rowsFirst ? between.Index(tap, row) : between.Index(col, tap);
        for (std::size_t c = 0; c < channels; ++c)
        {
            double value = between.values[index + c];
            if (source.HasAlpha() && c == channels - 1)
                value = kQuantumRange - value;
            // Held as 16-bit quanta, shown in the image's own scale (1/257 of one at 8 bits).
            account.between.push_back(value * source.maxval / kQuantumRange);
        }
    }
    account.arithmetic = "double weights, 16-bit quanta between the passes and at the end, half up";
    if (request.writtenAsPng && !source.Wide())
        account.arithmetic += "; cut to 8 bits as its PNG writer does (truncated)";
    const bool shrinking = request.width < source.width || request.height < source.height;
    if (shrinking)
        account.differences.push_back(LikeDifference::WidenedTriangle);
    account.differences.insert(account.differences.end(),
                               {LikeDifference::HalfPixelCentres, LikeDifference::ClampedEdges,
                                LikeDifference::IntermediateRounded, LikeDifference::HalfUp});
    if (source.HasAlpha())
        account.differences.push_back(LikeDifference::Premultiplied);
    return account;
}
