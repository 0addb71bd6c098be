// PyTorch 1.13's interpolate(mode="bilinear") on a float32 NCHW tensor, in the float and double
// arithmetic of its CPU kernels, then rounded half to even and clamped as an integer image is.
#include "libraries/torch.h"

#include "libraries/like_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Source pixels per output pixel along one axis (area_pixel_compute_scale): with align_corners
// the ratio of the end-to-end spans; else 1 / the factor given, or the ratio of the sizes, all
// in float.
float AxisScale(int in, int out, bool alignCorners, const std::optional<double>& factor)
{
    if (alignCorners)
        return out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1) : 0.0F;
    if (factor && *factor > 0.0)
        return static_cast<float>(1.0 / *factor);
    return static_cast<float>(in) / static_cast<float>(out);
}

// The taps of every output pixel along an axis: `width` source indices and weights each, those
// past a pixel's own count with weight 0 and left out of its sum.
struct Taps
{
    int width = 0;
    std::vector<int> count;
    std::vector<int> index;
    std::vector<float> weights;
};

// The two taps of plain bilinear (compute_source_index_and_lambda): the position in double
// from the float scale, truncated to the first tap; the second is the next pixel inside the
// image; the fraction rounded to float, and 1 less it in float.
Taps TwoTaps(int in, int out, bool alignCorners, const std::optional<double>& factor)
{
    const float scale = AxisScale(in, out, alignCorners, factor);
    Taps taps;
    taps.width = 2;
    for (int i = 0; i < out; ++i)
    {
        int first = i;
        int second = i;
        float lambda1 = 0.0F;
        float lambda0 = 1.0F;
        // Same size: a plain copy, whatever the factor.
        if (out != in)
        {
            double position = alignCorners ? static_cast<double>(scale) * i
                                           : static_cast<double>(scale) * (i + 0.5) - 0.5;
            if (!alignCorners && position < 0.0)
                position = 0.0;
            first = static_cast<int>(position);
            second = first + (first < in - 1 ? 1 : 0);
            lambda1 = static_cast<float>(position - first);
            lambda0 = 1.0F - lambda1;
        }
        taps.count.push_back(2);
        taps.index.insert(taps.index.end(), {first, second});
        taps.weights.insert(taps.weights.end(), {lambda0, lambda1});
    }
    return taps;
}

// The taps' ends as the kernel rounds them: half added in double, truncated towards zero.
int AddHalfTruncate(float value)
{
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): PyTorch's own rounding, matched on purpose.
    return static_cast<int>(static_cast<double>(value) + 0.5);
}

// The triangle 1 - |x| on (-1, 1) (aa_filter), its argument and result in float, 1 - x in
// double.
float Triangle(float x)
{
    if (x < 0.0F)
        x = -x;
    if (x < 1.0F)
        return static_cast<float>(1.0 - static_cast<double>(x));
    return 0.0F;
}

// The widened triangle of antialias=True (_compute_weights_aa), with its mix of float
// variables and double expressions.
Taps TriangleTaps(int in, int out, const std::optional<double>& factor)
{
    const float scale = AxisScale(in, out, false, factor);
    // Radius 1, widened by the scale when shrinking; the reciprocal in double, kept in float.
    const float support =
        scale >= 1.0F ? static_cast<float>(1.0 * static_cast<double>(scale)) : 1.0F;
    const float inverse =
        scale >= 1.0F ? static_cast<float>(1.0 / static_cast<double>(scale)) : 1.0F;
    Taps taps;
    taps.width = static_cast<int>(std::ceil(support)) * 2 + 1;
    const auto all = static_cast<std::size_t>(out) * static_cast<std::size_t>(taps.width);
    taps.weights.assign(all, 0.0F);
    taps.index.assign(all, 0);
    for (int i = 0; i < out; ++i)
    {
        // The centre, computed in double and kept in float; the taps' ends rounded half up.
        const auto centre = static_cast<float>(static_cast<double>(scale) * (i + 0.5));
        const int first = std::max(AddHalfTruncate(centre - support), 0);
        const int end = std::min(AddHalfTruncate(centre + support), in);
        const int count = end - first;
        const auto row = static_cast<std::size_t>(i) * static_cast<std::size_t>(taps.width);
        float* w = &taps.weights[row];
        for (int k = 0; k < count; ++k)
            taps.index[row + static_cast<std::size_t>(k)] = first + k;
        // Each weight: the distance from the centre in float, the half and the scaling in
        // double, then the triangle; their float sum divides them.
        float sum = 0.0F;
        for (int k = 0; k < count; ++k)
        {
            const float distance = static_cast<float>(k + first) - centre;
            w[k] = Triangle(static_cast<float>((static_cast<double>(distance) + 0.5) *
                                               static_cast<double>(inverse)));
            sum += w[k];
        }
        if (sum != 0.0F)
            for (int k = 0; k < count; ++k)
                w[k] /= sum;
        taps.count.push_back(count);
    }
    return taps;
}

// PyTorch's CPU kernels are built twice for x86: plainly, and for AVX2 with fused multiply-add
// allowed, the build it runs where the processor has AVX2 and FMA. Where the compiler fused a
// product into a sum, so does this code, with std::fma (this project itself compiles with
// contraction off); on other processors, and off x86, the plain arithmetic.
bool FusedKernels()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool fused = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return fused;
#else
    return false;
#endif
}

// Plain bilinear's mix of two samples; fused, the first product into the sum with the second.
float MixTwo(float first, float w0, float second, float w1, bool fused)
{
    return fused ? std::fma(first, w0, second * w1) : first * w0 + second * w1;
}

// Antialias' weighted sum of one output pixel's taps, read through `at`: the first product,
// then the rest added in order. Fused, the compiler made blocks of four of the rest into
// rounded products added one by one, and fused the products of those left over into their sums.
template <typename At> float MixTaps(const Taps& taps, int i, At at, bool fused)
{
    const auto row = static_cast<std::size_t>(i) * static_cast<std::size_t>(taps.width);
    const auto count = static_cast<std::size_t>(taps.count[static_cast<std::size_t>(i)]);
    const std::size_t blocked = fused ? (count - 1) / 4 * 4 : count;
    float sum = at(taps.index[row]) * taps.weights[row];
    for (std::size_t k = 1; k < count; ++k)
    {
        const float sample = at(taps.index[row + k]);
        if (k - 1 < blocked)
            sum += sample * taps.weights[row + k];
        else
            sum = std::fma(sample, taps.weights[row + k], sum);
    }
    return sum;
}

// The resize as bands, each channel on its own as float32 (a channel's kernel reads its samples
// alone), rounded and clamped back into the image's samples.
class TorchPlan final : public LikePlan
{
public:
    TorchPlan(const Image& header, const LikeRequest& request, TorchMode mode)
        : m_sourceWidth(header.width), m_channels(header.channels), m_maxval(header.maxval),
          m_mode(mode),
          // A contiguous N, C, H, W tensor is channels-last contiguous too when C is 1 or H x W
          // is 1, and PyTorch then takes its channels-last kernel.
          m_channelsLast(header.channels == 1 || (header.width == 1 && header.height == 1)),
          m_fused(FusedKernels()), m_across(AxisTaps(header.width, request.width, mode, request)),
          m_down(AxisTaps(header.height, request.height, mode, request))
    {
        m_width = request.width;
        m_height = request.height;
        m_kernels = m_fused && HasFusedKernels();
        if (m_kernels && mode == TorchMode::Antialias)
            BlockColumns(header.width);
    }

    std::pair<int, int> SourceRows(int begin, int end) const override
    {
        int first = m_down.index[static_cast<std::size_t>(begin) * Width(m_down)];
        int last = first + 1;
        for (int y = begin; y < end; ++y)
        {
            const std::size_t row = static_cast<std::size_t>(y) * Width(m_down);
            for (std::size_t t = 0;
                 t < static_cast<std::size_t>(m_down.count[static_cast<std::size_t>(y)]); ++t)
            {
                first = std::min(first, m_down.index[row + t]);
                last = std::max(last, m_down.index[row + t] + 1);
            }
        }
        return {first, last};
    }

    void Zoom(const std::uint8_t* const* rows, std::uint8_t* out, int begin, int end) const override
    {
        if (m_maxval > 255)
            throw std::logic_error("TorchPlan: 8-bit rows for a 16-bit image");
        ZoomRows(rows, out, begin, end);
    }
    void Zoom(const std::uint16_t* const* rows, std::uint16_t* out, int begin,
              int end) const override
    {
        if (m_maxval <= 255)
            throw std::logic_error("TorchPlan: 16-bit rows for an 8-bit image");
        ZoomRows(rows, out, begin, end);
    }

private:
    static Taps AxisTaps(int in, int out, TorchMode mode, const LikeRequest& request)
    {
        return mode == TorchMode::Antialias
                   ? TriangleTaps(in, out, request.factor)
                   : TwoTaps(in, out, mode == TorchMode::AlignCorners, request.factor);
    }
    static std::size_t Width(const Taps& taps)
    {
        return static_cast<std::size_t>(taps.width);
    }

    // Antialias' columns for MixTorchTapBlocksFused: eight pixels a block, tap by tap, a tap
    // past a pixel's own reading its last sample with weight 0.
    void BlockColumns(int sourceWidth)
    {
        const std::size_t width = Width(m_across);
        m_blocks = static_cast<std::size_t>(m_width) / 8;
        const std::size_t all = m_blocks * width * 8;
        m_blockIndices.assign(all, 0);
        m_blockWeights.assign(all, 0.0F);
        m_blockFused.assign(all, 0);
        for (std::size_t x = 0; x < m_blocks * 8; ++x)
        {
            const std::size_t row = x * width;
            const auto count = static_cast<std::size_t>(m_across.count[x]);
            const std::size_t plain = (std::max<std::size_t>(count, 1) - 1) / 4 * 4 + 1;
            for (std::size_t k = 0; k < width; ++k)
            {
                const std::size_t at = ((x / 8) * width + k) * 8 + x % 8;
                m_blockIndices[at] = k < count ? m_across.index[row + k]
                                               : std::min(m_across.index[row] + static_cast<int>(k),
                                                          sourceWidth - 1);
                m_blockWeights[at] = k < count ? m_across.weights[row + k] : 0.0F;
                m_blockFused[at] = k >= plain && k < count ? -1 : 0;
            }
        }
    }

    // torch.round (halves to even in the default rounding mode), then clamped to the range.
    template <typename Sample> Sample Put(float value) const
    {
        const float rounded = std::nearbyint(value);
        return static_cast<Sample>(std::clamp(rounded, 0.0F, static_cast<float>(m_maxval)));
    }

    template <typename Sample>
    void ZoomRows(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        if (m_mode == TorchMode::Antialias)
            Antialias(rows, out, begin, end);
        else
            Bilinear(rows, out, begin, end);
    }

    // Output row y of the height's pass over the float rows `wide` (from source row `first`):
    // MixTaps' sums for the whole row at once, tap after tap, each sample's sum in the same order
    // as MixTaps' own.
    void Down(const std::vector<float>& wide, int first, int y, std::vector<float>& sums) const
    {
        const std::size_t width = sums.size();
        const auto row = static_cast<std::size_t>(y) * static_cast<std::size_t>(m_down.width);
        const auto count = static_cast<std::size_t>(m_down.count[static_cast<std::size_t>(y)]);
        const std::size_t blocked = m_fused ? (count - 1) / 4 * 4 : count;
        const auto tapRow = [&](std::size_t k)
        { return wide.data() + static_cast<std::size_t>(m_down.index[row + k] - first) * width; };
        const float* from = tapRow(0);
        const float w0 = m_down.weights[row];
        for (std::size_t x = 0; x < width; ++x)
            sums[x] = from[x] * w0;
        for (std::size_t k = 1; k < count; ++k)
        {
            from = tapRow(k);
            const float w = m_down.weights[row + k];
            if (k - 1 < blocked)
                for (std::size_t x = 0; x < width; ++x)
                    sums[x] += from[x] * w;
            else if (m_kernels)
                FuseTorchRow(from, w, sums.data(), width);
            else
                for (std::size_t x = 0; x < width; ++x)
                    sums[x] = std::fma(from[x], w, sums[x]);
        }
    }

    // Channel c of a source row as float32, m_sourceWidth of them into `to`.
    template <typename Sample> void ChannelOf(const Sample* row, std::size_t c, float* to) const
    {
        const auto channels = static_cast<std::size_t>(m_channels);
        const auto length = static_cast<std::size_t>(m_sourceWidth);
        const Sample* samples = row + c;
        if (channels == 1)
            for (std::size_t x = 0; x < length; ++x)
                to[x] = static_cast<float>(samples[x]);
        else
            for (std::size_t x = 0; x < length; ++x)
                to[x] = static_cast<float>(samples[x * channels]);
    }

    // Antialias' width taps over one float row, into m_width floats.
    void AcrossRow(const float* line, float* to) const
    {
        if (m_kernels)
        {
            const std::size_t width = Width(m_across);
            const std::size_t blocked = m_blocks * 8;
            MixTorchTapBlocksFused(line, m_blockIndices.data(), m_blockWeights.data(),
                                   m_blockFused.data(), width, m_blocks, to);
            MixTorchTapsFused(line, m_across.index.data() + blocked * width,
                              m_across.weights.data() + blocked * width,
                              m_across.count.data() + blocked, width,
                              static_cast<std::size_t>(m_width) - blocked, to + blocked);
            return;
        }
        for (int x = 0; x < m_width; ++x)
            to[x] = MixTaps(
                m_across, x, [&](int column) { return line[static_cast<std::size_t>(column)]; },
                m_fused);
    }

    // Antialias: the width first into float rows, then the height.
    template <typename Sample>
    void Antialias(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const auto channels = static_cast<std::size_t>(m_channels);
        const std::size_t outRow = static_cast<std::size_t>(m_width) * channels;
        // The width first into float rows, then the height.
        const std::pair<int, int> read = SourceRows(begin, end);
        const int first = read.first;
        const int last = read.second;
        const auto width = static_cast<std::size_t>(m_width);
        std::vector<float> wide(static_cast<std::size_t>(last - first) * width);
        std::vector<float> sums(width);
        std::vector<float> line(static_cast<std::size_t>(m_sourceWidth));
        // The fused kernels take eight rows at once, side by side.
        const int grouped = m_kernels ? first + (last - first) / 8 * 8 : first;
        std::vector<float> lines(grouped > first ? 8 * line.size() : 0);
        std::vector<float> scratch(grouped > first ? 8 * (line.size() + width) : 0);
        for (std::size_t c = 0; c < channels; ++c)
        {
            for (int y = first; y < grouped; y += 8)
            {
                const float* from[8];
                float* to[8];
                for (std::size_t r = 0; r < 8; ++r)
                {
                    float* into = lines.data() + r * line.size();
                    ChannelOf(rows[y + static_cast<int>(r)], c, into);
                    from[r] = into;
                    to[r] = wide.data() + (static_cast<std::size_t>(y - first) + r) * width;
                }
                MixTorchTapRowsFused(from, line.size(), m_across.index.data(),
                                     m_across.weights.data(), m_across.count.data(),
                                     Width(m_across), width, scratch.data(), to);
            }
            for (int y = grouped; y < last; ++y)
            {
                // The row's channel as float32 once, then the width's taps over it.
                ChannelOf(rows[y], c, line.data());
                AcrossRow(line.data(), wide.data() + static_cast<std::size_t>(y - first) * width);
            }
            // The height, a row at a time.
            for (int y = begin; y < end; ++y)
            {
                Down(wide, first, y, sums);
                Sample* to = out + static_cast<std::size_t>(y - begin) * outRow;
                if (m_kernels)
                    PutTorchRow(sums.data(), width, channels, static_cast<float>(m_maxval), to + c);
                else
                    for (std::size_t x = 0; x < width; ++x)
                        to[x * channels + c] = Put<Sample>(sums[x]);
            }
        }
    }

    // Plain bilinear, each sample on its own.
    template <typename Sample>
    void Bilinear(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const auto channels = static_cast<std::size_t>(m_channels);
        const std::size_t outRow = static_cast<std::size_t>(m_width) * channels;
        // Sample (x, y) of channel c, as float32.
        const auto in = [&](std::size_t c, int x, int y)
        { return static_cast<float>(rows[y][static_cast<std::size_t>(x) * channels + c]); };
        // Fused, a row at a time in the vector build (its channels-last loop takes one
        // channel).
        const bool vector = m_kernels && (!m_channelsLast || channels == 1);
        std::vector<float> values(vector ? outRow : 0);
        for (int y = begin; y < end; ++y)
        {
            const auto r = 2 * static_cast<std::size_t>(y);
            const int upper = m_down.index[r];
            const int lower = m_down.index[r + 1];
            Sample* to = out + static_cast<std::size_t>(y - begin) * outRow;
            if (vector)
            {
                MixTorchRowFused(rows[upper], rows[lower], m_across.index.data(),
                                 m_across.weights.data(), m_down.weights[r], m_down.weights[r + 1],
                                 static_cast<std::size_t>(m_width), channels, m_channelsLast,
                                 values.data());
                PutTorchRow(values.data(), outRow, 1, static_cast<float>(m_maxval), to);
                continue;
            }
            for (int x = 0; x < m_width; ++x)
            {
                const auto col = 2 * static_cast<std::size_t>(x);
                const int left = m_across.index[col];
                const int right = m_across.index[col + 1];
                for (std::size_t c = 0; c < channels; ++c)
                {
                    const auto sample = [&](int sx, int sy) { return in(c, sx, sy); };
                    const float value =
                        m_channelsLast ? ChannelsLast(sample, r, col, upper, lower, left, right)
                                       : ChannelsFirst(sample, r, col, upper, lower, left, right);
                    to[static_cast<std::size_t>(x) * channels + c] = Put<Sample>(value);
                }
            }
        }
    }

    // The channels-last kernel's sample: the four weights' products in float kept as double,
    // the sum in double, each product after the first two fused into it, and the result
    // rounded to float.
    template <typename In>
    float ChannelsLast(In in, std::size_t r, std::size_t col, int upper, int lower, int left,
                       int right) const
    {
        const double w00 = m_down.weights[r] * m_across.weights[col];
        const double w01 = m_down.weights[r] * m_across.weights[col + 1];
        const double w10 = m_down.weights[r + 1] * m_across.weights[col];
        const double w11 = m_down.weights[r + 1] * m_across.weights[col + 1];
        const double i00 = in(left, upper);
        const double i01 = in(right, upper);
        const double i10 = in(left, lower);
        const double i11 = in(right, lower);
        double sum = m_fused ? std::fma(i00, w00, i01 * w01) : i00 * w00 + i01 * w01;
        sum = m_fused ? std::fma(i10, w10, sum) : sum + i10 * w10;
        sum = m_fused ? std::fma(i11, w11, sum) : sum + i11 * w11;
        return static_cast<float>(sum);
    }

    // Channels first: the mix of two rows' mixes of two columns, in float.
    template <typename In>
    float ChannelsFirst(In in, std::size_t r, std::size_t col, int upper, int lower, int left,
                        int right) const
    {
        const auto row = [&](int source)
        {
            return MixTwo(in(left, source), m_across.weights[col], in(right, source),
                          m_across.weights[col + 1], m_fused);
        };
        return MixTwo(row(upper), m_down.weights[r], row(lower), m_down.weights[r + 1], m_fused);
    }

    const int m_sourceWidth;
    const int m_channels;
    const int m_maxval;
    const TorchMode m_mode;
    const bool m_channelsLast;
    const bool m_fused;
    bool m_kernels = false; // fused, and the vector build of the fused loops taken
    const Taps m_across;
    const Taps m_down;
    // Antialias with the fused kernels: the first m_blocks x 8 columns in blocks of eight.
    std::size_t m_blocks = 0;
    std::vector<std::int32_t> m_blockIndices;
    std::vector<float> m_blockWeights;
    std::vector<std::int32_t> m_blockFused;
};

} // namespace

int TorchLength(int length, double factor)
{
    // Checked in double first, so that a huge product never reaches the int conversion.
    const double side = static_cast<double>(length) * factor;
    if (!(side < static_cast<double>(kMaxSamples)))
        throw ImageError("the zoomed image would be too large");
    if (side < 1.0)
        throw ImageError("a zoomed side would be 0 pixels, with no samples");
    return static_cast<int>(std::floor(side));
}

bool TorchTakes(const Image& source, std::string& why)
{
    if (source.maxval != 255 && source.maxval != 65535)
    {
        why = "PyTorch's integer images are 8 or 16 bits (maxval 255 or 65535)";
        return false;
    }
    if (source.channels < 1 || source.channels > 4)
    {
        why = "1 to 4 channels are taken";
        return false;
    }
    return true;
}

std::unique_ptr<LikePlan> PlanTorch(const Image& header, const LikeRequest& request, TorchMode mode)
{
    std::string why;
    if (!TorchTakes(header, why))
        throw ImageError(why);
    if (request.width < 1 || request.height < 1)
        throw ImageError("the zoomed image would be " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + ", with no samples");
    CheckImageSize(request.width, request.height, header.channels);
    return std::make_unique<TorchPlan>(header, request, mode);
}

Image ResizeTorch(const Image& source, const LikeRequest& request, TorchMode mode)
{
    return ZoomWithPlan(*PlanTorch(source, request, mode), source);
}

namespace
{

// One axis' taps as the kernel holds them; the second of plain bilinear's two is the next
// sample, or past the edge where the kernel reads the last one twice.
LikeAxis TorchAxis(const Taps& taps, int i, int in, int out, TorchMode mode,
                   const std::optional<double>& factor)
{
    const bool alignCorners = mode == TorchMode::AlignCorners;
    LikeAxis result;
    const float scale = AxisScale(in, out, alignCorners, factor);
    const auto row0 = static_cast<std::size_t>(i) * static_cast<std::size_t>(taps.width);
    result.first = taps.index[row0];
    if (mode == TorchMode::Antialias)
        result.position =
            static_cast<double>(static_cast<float>(static_cast<double>(scale) * (i + 0.5))) - 0.5;
    else if (in == out)
    {
        // The same side: the sample itself (weights 1 and 0 on it twice).
        result.position = i;
        result.weights = {1.0};
        return result;
    }
    else if (alignCorners)
        result.position = static_cast<double>(scale) * i;
    else
        result.position = std::max(static_cast<double>(scale) * (i + 0.5) - 0.5, 0.0);
    for (int k = 0; k < taps.count[static_cast<std::size_t>(i)]; ++k)
        result.weights.push_back(taps.weights[row0 + static_cast<std::size_t>(k)]);
    return result;
}

// The channels-last kernel's one sum of four: the weights' products in float kept as double.
float MixFour(const std::array<double, 4>& inputs, const std::array<double, 4>& weights, bool fused)
{
    double sum = fused ? std::fma(inputs[0], weights[0], inputs[1] * weights[1])
                       : inputs[0] * weights[0] + inputs[1] * weights[1];
    sum = fused ? std::fma(inputs[2], weights[2], sum) : sum + inputs[2] * weights[2];
    sum = fused ? std::fma(inputs[3], weights[3], sum) : sum + inputs[3] * weights[3];
    return static_cast<float>(sum);
}

// What the kernels need of one sample: its taps on both axes and the account's inputs.
struct TorchSample
{
    const Taps& across;
    const Taps& down;
    int row;
    int col;
    bool fused;
};

// The float sample the kernel reads at row tap r, column tap c, channel k.
float TorchInput(const LikeAccount& account, std::size_t r, std::size_t c, std::size_t k,
                 std::size_t channels)
{
    return static_cast<float>(account.inputs[(r * account.cols.weights.size() + c) * channels + k]);
}

// Antialias: the width first into a float row for each row tap, kept in `between`, then the
// height.
float AntialiasChannel(const TorchSample& at, std::size_t k, std::size_t channels,
                       LikeAccount& account, std::vector<double>& between)
{
    const auto rowFirst = static_cast<std::size_t>(account.rows.first);
    const auto colFirst = static_cast<std::size_t>(account.cols.first);
    std::vector<float> wide;
    for (std::size_t r = 0; r < account.rows.weights.size(); ++r)
        wide.push_back(MixTaps(
            at.across, at.col,
            [&](int column) {
                return TorchInput(account, r, static_cast<std::size_t>(column) - colFirst, k,
                                  channels);
            },
            at.fused));
    between.insert(between.end(), wide.begin(), wide.end());
    return MixTaps(
        at.down, at.row,
        [&](int sourceRow) { return wide[static_cast<std::size_t>(sourceRow) - rowFirst]; },
        at.fused);
}

// Plain bilinear: two columns of two rows, the same one twice at an edge; channels last in one
// sum, else each row's mix kept in `between` and then the two mixed.
float PlainChannel(const TorchSample& at, std::size_t k, std::size_t channels, bool channelsLast,
                   const LikeAccount& account, std::vector<double>& between)
{
    const auto c = 2 * static_cast<std::size_t>(at.col);
    const auto r = 2 * static_cast<std::size_t>(at.row);
    const auto tap = [](const Taps& taps, std::size_t index, int first, std::size_t count)
    { return std::min(static_cast<std::size_t>(taps.index[index] - first), count - 1); };
    const auto read = [&](std::size_t rowAt, std::size_t colAt)
    {
        return TorchInput(
            account, tap(at.down, rowAt, account.rows.first, account.rows.weights.size()),
            tap(at.across, colAt, account.cols.first, account.cols.weights.size()), k, channels);
    };
    const std::vector<float>& wr = at.down.weights;
    const std::vector<float>& wc = at.across.weights;
    if (channelsLast)
        return MixFour({read(r, c), read(r, c + 1), read(r + 1, c), read(r + 1, c + 1)},
                       {wr[r] * wc[c], wr[r] * wc[c + 1], wr[r + 1] * wc[c], wr[r + 1] * wc[c + 1]},
                       at.fused);
    const auto pass = [&](std::size_t rowAt)
    { return MixTwo(read(rowAt, c), wc[c], read(rowAt, c + 1), wc[c + 1], at.fused); };
    const float upper = pass(r);
    const float lower = pass(r + 1);
    between.push_back(upper);
    between.push_back(lower);
    return MixTwo(upper, wr[r], lower, wr[r + 1], at.fused);
}

std::vector<LikeDifference> TorchDifferences(const Image& source, const LikeRequest& request,
                                             TorchMode mode)
{
    std::vector<LikeDifference> differences = {mode == TorchMode::AlignCorners
                                                   ? LikeDifference::AlignCorners
                                                   : LikeDifference::HalfPixelCentres};
    if (mode == TorchMode::Antialias &&
        (request.width < source.width || request.height < source.height))
        differences.push_back(LikeDifference::WidenedTriangle);
    if (mode != TorchMode::AlignCorners)
        differences.push_back(LikeDifference::ClampedEdges);
    differences.push_back(LikeDifference::FloatArithmetic);
    differences.push_back(LikeDifference::HalfToEven);
    if (source.HasAlpha())
        differences.push_back(LikeDifference::StraightAlpha);
    return differences;
}

} // namespace

LikeAccount AccountTorch(const Image& source, const LikeRequest& request, TorchMode mode, int row,
                         int col)
{
    std::string why;
    if (!TorchTakes(source, why))
        throw ImageError(why);
    if (request.width < 1 || request.height < 1)
        throw ImageError("the zoomed image would be " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + ", with no samples");
    CheckImageSize(request.width, request.height, source.channels);
    CheckLikeSample(row, col, request.width, request.height);

    const bool alignCorners = mode == TorchMode::AlignCorners;
    const bool antialias = mode == TorchMode::Antialias;
    const Taps across = antialias
                            ? TriangleTaps(source.width, request.width, request.factor)
                            : TwoTaps(source.width, request.width, alignCorners, request.factor);
    const Taps down = antialias
                          ? TriangleTaps(source.height, request.height, request.factor)
                          : TwoTaps(source.height, request.height, alignCorners, request.factor);
    LikeAccount account;
    account.cols = TorchAxis(across, col, source.width, request.width, mode, request.factor);
    account.rows = TorchAxis(down, row, source.height, request.height, mode, request.factor);
    FillLikeInputs(source, account);

    const TorchSample at{across, down, row, col, FusedKernels()};
    const bool channelsLast = source.channels == 1 || (source.width == 1 && source.height == 1);
    const auto channels = static_cast<std::size_t>(source.channels);
    // The first pass, channel by channel; the account holds it tap by tap.
    std::vector<double> between;
    for (std::size_t k = 0; k < channels; ++k)
    {
        const float value = antialias
                                ? AntialiasChannel(at, k, channels, account, between)
                                : PlainChannel(at, k, channels, channelsLast, account, between);
        account.values.push_back(static_cast<int>(
            std::clamp(std::nearbyint(value), 0.0F, static_cast<float>(source.maxval))));
    }
    const std::size_t rowTaps = between.size() / channels;
    account.between.resize(between.size());
    for (std::size_t k = 0; k < channels; ++k)
        for (std::size_t t = 0; t < rowTaps; ++t)
            account.between[t * channels + k] = between[k * rowTaps + t];

    account.arithmetic = std::string("float32 weights and sums") +
                         (at.fused ? ", fused multiply-adds (the AVX2 kernel)" : "") +
                         (channelsLast && !antialias ? ", the four weights in one sum" : "") +
                         ", torch.round halves to even";
    account.differences = TorchDifferences(source, request, mode);
    return account;
}
