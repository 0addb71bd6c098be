#include "libraries/opencv.h"

#include "libraries/like_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// cv2.resize as OpenCV 4.6 computes it without IPP or OpenCL (Debian's build): a horizontal pass
// over each needed source row into a wider intermediate, then a vertical pass of two such rows.
// Every constant and every rounding below is the library's own; the comments say where it rounds.

namespace
{

// cvRound: the nearest integer, halves to even (the processor's default rounding).
long RoundEven(double value)
{
    return std::lrint(value);
}
long RoundEven(float value)
{
    return std::lrint(value);
}

template <typename Sample> Sample Saturate(long value)
{
    const long top = sizeof(Sample) == 1 ? 255 : 65535;
    return static_cast<Sample>(std::clamp(value, 0L, top));
}

// The samples of an image at the width Sample gives.
template <typename Sample> std::vector<Sample>& SamplesOf(Image& image)
{
    if constexpr (sizeof(Sample) == 1)
        return image.samples;
    else
        return image.samples16;
}
template <typename Sample> const std::vector<Sample>& SamplesOf(const Image& image)
{
    if constexpr (sizeof(Sample) == 1)
        return image.samples;
    else
        return image.samples16;
}

// The index of sample k of pixel (x, y) in an image `width` pixels wide, and a count of samples.
std::size_t SampleIndex(int x, int y, int k, int width, int channels)
{
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(x)) *
               static_cast<std::size_t>(channels) +
           static_cast<std::size_t>(k);
}
std::size_t SampleCount(int width, int height, int channels)
{
    return SampleIndex(0, height, 0, width, channels);
}

// What one resize call is: the sizes and OpenCV's inverse scales (output per source sample).
struct Call
{
    int width = 0;
    int height = 0;
    double inverseX = 0;
    double inverseY = 0;
};

// ---- INTER_LINEAR ----------------------------------------------------------------------------

// One output column or row of INTER_LINEAR: the first of its two source samples and the
// fraction towards the second, both as OpenCV computes them in float.
struct LinearTap
{
    int index = 0;
    float fraction = 0;
};

// The source position (i + 0.5) / inverse - 0.5, computed in double with OpenCV's own scale
// (1 / inverse, which is not the sizes' ratio when a factor was given) and then kept as float.
LinearTap LinearPosition(int i, double inverse)
{
    const double scale = 1. / inverse;
    float position = static_cast<float>((i + 0.5) * scale - 0.5);
    const int index = static_cast<int>(std::floor(position));
    position -= static_cast<float>(index);
    return {index, position};
}

// The columns: left of the first source sample the weights become (1, 0) on sample 0; from the
// first column whose right neighbour is past the last sample on, the column is the last sample
// itself (`plain`), whatever its fraction.
struct LinearColumns
{
    std::vector<LinearTap> taps;
    int plainFrom = 0; // OpenCV's xmax
};

LinearColumns LinearColumnsOf(int sourceWidth, int width, double inverse)
{
    LinearColumns columns;
    columns.plainFrom = width;
    for (int x = 0; x < width; ++x)
    {
        LinearTap tap = LinearPosition(x, inverse);
        if (tap.index < 0)
            tap = {0, 0.0F};
        if (tap.index + 1 >= sourceWidth)
        {
            columns.plainFrom = std::min(columns.plainFrom, x);
            if (tap.index >= sourceWidth - 1)
                tap = {sourceWidth - 1, 0.0F};
        }
        columns.taps.push_back(tap);
    }
    return columns;
}

// The rows: the fraction is kept as computed even above the first row or below the last; the two
// rows read are clamped into the source, so there both are the edge row.
struct LinearRow
{
    int upper = 0;
    int lower = 0;
    float fraction = 0;
};

std::vector<LinearRow> LinearRowsOf(int sourceHeight, int height, double inverse)
{
    std::vector<LinearRow> rows;
    for (int y = 0; y < height; ++y)
    {
        const LinearTap tap = LinearPosition(y, inverse);
        rows.push_back({std::clamp(tap.index, 0, sourceHeight - 1),
                        std::clamp(tap.index + 1, 0, sourceHeight - 1), tap.fraction});
    }
    return rows;
}

// 8 bits: the weights are 11-bit fixed point (1 = 2048), each rounded on its own from float.
constexpr int kCoefficientBits = 11;
constexpr int kCoefficientOne = 1 << kCoefficientBits;

int FixedWeight(float weight)
{
    return static_cast<int>(RoundEven(weight * static_cast<float>(kCoefficientOne)));
}

// The vertical pass, 8 bits: each row's sum (in 1/2048) loses its 4 lowest bits, is multiplied by
// its 11-bit weight and loses 16 more; the two are added and the last 2 bits rounded off, halves
// up. This truncates twice on the way, unlike one rounding of the exact mix.
std::uint8_t LinearMix8(int upper, int lower, int upperWeight, int lowerWeight)
{
    const int sum = ((upperWeight * (upper >> 4)) >> 16) + ((lowerWeight * (lower >> 4)) >> 16);
    return Saturate<std::uint8_t>((sum + 2) >> 2);
}

// ---- exact halving (INTER_AREA's fast path) -----------------------------------------------------

// Where both scales are exactly 2, OpenCV averages each 2 x 2 block instead. With 1, 3 or 4
// channels the sum of four is rounded halves up, (sum + 2) / 4; with 2 channels its general loop
// takes sum x 0.25 in float, halves to even. Blocks cut by an odd source side (after a factor
// 0.5 rounded the side up) average the samples they have, halves to even.
// Sample k of output pixel (x, y): the average of its block, rounded as above.
// `upper` and `lower` are the block's source rows, lower nullptr where an odd source height
// cuts the block.
template <typename Sample>
long BlockAverage(const Sample* upper, const Sample* lower, int sourceWidth, int channels, int x,
                  int k)
{
    const auto at = [&](const Sample* row, int sx)
    { return static_cast<int>(row[SampleIndex(sx, 0, k, 0, channels)]); };
    if (lower != nullptr && 2 * x + 2 <= sourceWidth)
    {
        const int sum =
            at(upper, 2 * x) + at(upper, 2 * x + 1) + at(lower, 2 * x) + at(lower, 2 * x + 1);
        if (channels != 2)
            return (sum + 2) >> 2;
        return RoundEven(static_cast<float>(sum) * 0.25F);
    }
    int sum = 0;
    int count = 0;
    for (const Sample* row : {upper, lower})
    {
        if (row == nullptr)
            continue;
        for (int sx = 2 * x; sx < std::min(2 * x + 2, sourceWidth); ++sx)
        {
            sum += at(row, sx);
            ++count;
        }
    }
    return RoundEven(static_cast<float>(sum) / static_cast<float>(count));
}

// The block average of output pixel (x, y) of a whole source.
template <typename Sample> long BlockAverage(const Image& source, int x, int y, int k)
{
    const Sample* samples = SamplesOf<Sample>(source).data();
    const auto row = [&](int sy)
    {
        return sy < source.height ? samples + SampleIndex(0, sy, 0, source.width, source.channels)
                                  : nullptr;
    };
    return BlockAverage<Sample>(row(2 * y), row(2 * y + 1), source.width, source.channels, x, k);
}

// ---- INTER_LINEAR_EXACT ------------------------------------------------------------------------

// One axis of INTER_LINEAR_EXACT. The position (i + 0.5) x (1 / inverse) - 0.5 is in double;
// outputs before the first source sample take sample 0, outputs whose left neighbour is the last
// sample or beyond take the last sample, and the rest mix `index` and `index + 1` with the
// fraction rounded (halves to even) to `bits` bits: 8 for 8-bit samples, 16 for 16-bit ones.
struct ExactAxis
{
    std::vector<int> index;
    std::vector<std::uint32_t> weight; // towards index + 1, in 1 / 2^bits
    int mixFrom = 0;                   // OpenCV's minofst
    int mixTo = 0;                     // and maxofst
};

ExactAxis ExactAxisOf(int sourceLength, int length, double inverse, int bits)
{
    ExactAxis axis;
    axis.index.assign(static_cast<std::size_t>(length), 0);
    axis.weight.assign(static_cast<std::size_t>(length), 0);
    axis.mixTo = length;
    const double scale = 1. / inverse;
    for (int i = 0; i < length; ++i)
    {
        const double position = scale * (i + 0.5) - 0.5;
        const double floor = std::floor(position);
        const int index = static_cast<int>(floor);
        if (index >= 0 && sourceLength > 1)
        {
            if (index < sourceLength - 1)
            {
                axis.index[static_cast<std::size_t>(i)] = index;
                axis.weight[static_cast<std::size_t>(i)] =
                    static_cast<std::uint32_t>(RoundEven((position - floor) * double(1 << bits)));
            }
            else
                axis.mixTo = std::min(axis.mixTo, i);
        }
        else
            axis.mixFrom = std::max(axis.mixFrom, i + 1);
    }
    return axis;
}

// The horizontal pass of one source row: fixed point with `bits` fraction bits, the two products
// summed exactly (8 bits: in 16 bits, 16 bits: in 32, neither can overflow). Outputs before
// mixFrom take the first sample, those from there that are not before mixTo the last; the
// channels a constant, so that the compiler unrolls them.
template <std::size_t Channels, typename Sample>
void ExactRowOf(const Sample* row, int width, const ExactAxis& columns, int bits,
                std::uint32_t* out)
{
    const std::uint32_t one = 1U << bits;
    const std::size_t length = columns.index.size();
    const std::size_t from = std::min(static_cast<std::size_t>(columns.mixFrom), length);
    const std::size_t to =
        std::max(from, std::min(static_cast<std::size_t>(columns.mixTo), length));
    const Sample* last = row + static_cast<std::size_t>(width - 1) * Channels;
    for (std::size_t x = 0; x < from; ++x)
        for (std::size_t k = 0; k < Channels; ++k)
            out[x * Channels + k] = static_cast<std::uint32_t>(row[k]) << bits;
    for (std::size_t x = from; x < to; ++x)
    {
        const Sample* at = row + static_cast<std::size_t>(columns.index[x]) * Channels;
        const std::uint32_t right = columns.weight[x];
        const std::uint32_t left = one - right;
        for (std::size_t k = 0; k < Channels; ++k)
            out[x * Channels + k] = left * at[k] + right * at[k + Channels];
    }
    for (std::size_t x = to; x < length; ++x)
        for (std::size_t k = 0; k < Channels; ++k)
            out[x * Channels + k] = static_cast<std::uint32_t>(last[k]) << bits;
}

template <typename Sample>
void ExactRow(const Sample* row, int width, int channels, const ExactAxis& columns, int bits,
              std::uint32_t* out)
{
    switch (channels)
    {
    case 1:
        return ExactRowOf<1>(row, width, columns, bits, out);
    case 2:
        return ExactRowOf<2>(row, width, columns, bits, out);
    case 3:
        return ExactRowOf<3>(row, width, columns, bits, out);
    default:
        return ExactRowOf<4>(row, width, columns, bits, out);
    }
}

// The 8-bit columns of a horizontal pass as MixOpenCvColumns8 takes them: per sample its first
// tap and its pair of weights, and per block of four samples the 16 source bytes that hold
// their taps and where in them each tap is, where they fit.
struct Columns8
{
    std::vector<std::int32_t> offsets;
    std::vector<std::int32_t> weights;
    std::vector<std::int32_t> windows;
    std::vector<std::uint8_t> shuffles;

    // Mixes the columns of one source row into `to`, a sample for each offset.
    void Mix(const std::uint8_t* row, int channels, std::int32_t* to) const
    {
        MixOpenCvColumns8(row, offsets.data(), weights.data(), windows.data(), shuffles.data(),
                          channels, to, offsets.size());
    }
};

// Output pixel x's taps are source samples first(x) + k and first(x) + k + channels with
// weights left(x) and right(x) (at most 2^15 - 1 each), for x in [from, to) of a source row of
// rowSamples samples.
template <typename First, typename Left, typename Right>
Columns8 Columns8Of(std::size_t from, std::size_t to, int channelCount, std::size_t rowSamples,
                    First first, Left left, Right right)
{
    Columns8 columns;
    const auto channels = static_cast<std::size_t>(channelCount);
    for (std::size_t x = from; x < to; ++x)
        for (std::size_t k = 0; k < channels; ++k)
        {
            columns.offsets.push_back(static_cast<std::int32_t>(first(x) + k));
            columns.weights.push_back(left(x) | (right(x) << 16));
        }
    const std::size_t count = columns.offsets.size();
    for (std::size_t block = 0; 4 * block + 4 <= count; ++block)
    {
        // The channels of one pixel follow those of the one before, whose taps may lie
        // further on.
        const auto taps = columns.offsets.begin() + static_cast<std::ptrdiff_t>(4 * block);
        const auto [low, high] = std::minmax_element(taps, taps + 4);
        const auto window = static_cast<std::size_t>(*low);
        const auto last = static_cast<std::size_t>(*high);
        const bool fits = last + channels - window < 16 && window + 16 <= rowSamples;
        columns.windows.push_back(fits ? static_cast<std::int32_t>(window) : -1);
        for (std::size_t n = 0; n < 4; ++n)
        {
            const std::size_t at =
                static_cast<std::size_t>(taps[static_cast<std::ptrdiff_t>(n)]) - window;
            const auto byte = [&](std::size_t offset)
            { return fits ? static_cast<std::uint8_t>(offset) : std::uint8_t{0}; };
            columns.shuffles.insert(columns.shuffles.end(),
                                    {byte(at), 0x80, byte(at + channels), 0x80});
        }
    }
    // The blocks are read two at a time; the last half-filled pair is mixed one by one.
    columns.windows.push_back(-1);
    columns.shuffles.resize(columns.shuffles.size() + 16);
    return columns;
}

// ---- the call --------------------------------------------------------------------------------

// Exact halving both ways goes to the block average (for INTER_LINEAR_EXACT not with 2
// channels, whose block average OpenCV does not count as exact). OpenCV tests the scale
// 1 / inverse against the rounded integer within DBL_EPSILON.
bool Halving(const Call& call, OpenCvMode mode, int channels)
{
    const double scaleX = 1. / call.inverseX;
    const double scaleY = 1. / call.inverseY;
    const double epsilon = std::numeric_limits<double>::epsilon();
    const bool halving = std::abs(scaleX - 2.) < epsilon && std::abs(scaleY - 2.) < epsilon;
    return halving && (mode == OpenCvMode::Linear || channels != 2);
}

} // namespace

int OpenCvLength(int length, double factor)
{
    if (!(factor > 0) || !std::isfinite(factor))
        throw ImageError("the factor must be a positive number");
    const double product = length * factor;
    if (!(product < 2147483647.))
        throw ImageError("the zoomed image would be too large");
    const long rounded = RoundEven(product);
    if (rounded < 1)
        throw ImageError("the zoomed image would have no pixels");
    return static_cast<int>(rounded);
}

bool OpenCvTakes(const Image& source, std::string& why)
{
    if (source.maxval != 255 && source.maxval != 65535)
    {
        why = "takes 8-bit and 16-bit samples only (maxval 255 or 65535), not maxval " +
              std::to_string(source.maxval);
        return false;
    }
    if (source.channels < 1 || source.channels > 4)
    {
        why = "takes 1 to 4 channels, not " + std::to_string(source.channels);
        return false;
    }
    return true;
}

namespace
{

// The call that resize makes of the request: its sizes and inverse scales. Throws ImageError as
// ResizeOpenCv does.
Call CallFor(const Image& source, const LikeRequest& request)
{
    std::string why;
    if (!OpenCvTakes(source, why))
        throw ImageError(why);
    if (source.width < 1 || source.height < 1)
        throw ImageError("the image has no pixels");
    Call call;
    if (request.factor)
    {
        // resize(src, None, fx=F, fy=F): the sides rounded, and the positions from F itself.
        call.width = OpenCvLength(source.width, *request.factor);
        call.height = OpenCvLength(source.height, *request.factor);
        call.inverseX = *request.factor;
        call.inverseY = *request.factor;
    }
    else
    {
        if (request.width < 1 || request.height < 1)
            throw ImageError("the zoomed image would have no pixels");
        call.width = request.width;
        call.height = request.height;
        call.inverseX = static_cast<double>(call.width) / source.width;
        call.inverseY = static_cast<double>(call.height) / source.height;
    }
    CheckImageSize(call.width, call.height, source.channels);
    return call;
}

// ---- the plan: any band of output rows from the source rows it reads --------------------------

class OpenCvPlan final : public LikePlan
{
public:
    OpenCvPlan(const Image& header, const Call& call, OpenCvMode mode)
        : m_sourceWidth(header.width), m_sourceHeight(header.height), m_channels(header.channels),
          m_wide(header.Wide())
    {
        m_width = call.width;
        m_height = call.height;
        if (call.width == header.width && call.height == header.height)
            m_kind = Kind::Copy;
        else if (Halving(call, mode, header.channels))
            m_kind = Kind::Halving;
        else if (mode == OpenCvMode::Linear)
        {
            m_kind = Kind::Linear;
            const LinearColumns columns = LinearColumnsOf(header.width, call.width, call.inverseX);
            m_plainFrom = columns.plainFrom;
            for (const LinearTap& tap : columns.taps)
            {
                m_offsets.push_back(SampleIndex(tap.index, 0, 0, 0, m_channels));
                m_left.push_back(FixedWeight(1.0F - tap.fraction));
                m_right.push_back(FixedWeight(tap.fraction));
                m_leftFloat.push_back(1.0F - tap.fraction);
                m_rightFloat.push_back(tap.fraction);
            }
            m_rows = LinearRowsOf(header.height, call.height, call.inverseY);
            if (!m_wide)
                m_columns8 = Columns8Of(
                    0, static_cast<std::size_t>(m_plainFrom), m_channels,
                    SampleCount(header.width, 1, m_channels),
                    [&](std::size_t x) { return m_offsets[x]; },
                    [&](std::size_t x) { return m_left[x]; },
                    [&](std::size_t x) { return m_right[x]; });
        }
        else
        {
            m_kind = Kind::Exact;
            m_bits = header.Wide() ? 16 : 8;
            m_exactColumns = ExactAxisOf(header.width, call.width, call.inverseX, m_bits);
            m_exactRows = ExactAxisOf(header.height, call.height, call.inverseY, m_bits);
            if (!m_wide)
            {
                const std::size_t length = m_exactColumns.index.size();
                m_exactFrom = std::min(static_cast<std::size_t>(m_exactColumns.mixFrom), length);
                m_exactTo = std::max(
                    m_exactFrom, std::min(static_cast<std::size_t>(m_exactColumns.mixTo), length));
                const auto weight = [&](std::size_t x)
                { return static_cast<std::int32_t>(m_exactColumns.weight[x]); };
                m_exactColumns8 = Columns8Of(
                    m_exactFrom, m_exactTo, m_channels, SampleCount(header.width, 1, m_channels),
                    [&](std::size_t x)
                    {
                        return static_cast<std::size_t>(m_exactColumns.index[x]) *
                               static_cast<std::size_t>(m_channels);
                    },
                    [&](std::size_t x) { return 256 - weight(x); }, weight);
            }
        }
    }

    std::pair<int, int> SourceRows(int begin, int end) const override
    {
        switch (m_kind)
        {
        case Kind::Copy:
            return {begin, end};
        case Kind::Halving:
            return {2 * begin, std::min(2 * end, m_sourceHeight)};
        case Kind::Linear:
            // The rows only go down as the output does.
            return {m_rows[static_cast<std::size_t>(begin)].upper,
                    m_rows[static_cast<std::size_t>(end - 1)].lower + 1};
        case Kind::Exact:
            break;
        }
        return {ExactRowsOf(begin).first, ExactRowsOf(end - 1).second + 1};
    }

    void Zoom(const std::uint8_t* const* rows, std::uint8_t* out, int begin, int end) const override
    {
        if (m_wide)
            throw std::logic_error("OpenCvPlan: 8-bit rows for a 16-bit image");
        ZoomRows(rows, out, begin, end);
    }
    void Zoom(const std::uint16_t* const* rows, std::uint16_t* out, int begin,
              int end) const override
    {
        if (!m_wide)
            throw std::logic_error("OpenCvPlan: 16-bit rows for an 8-bit image");
        ZoomRows(rows, out, begin, end);
    }

private:
    enum class Kind
    {
        Copy,
        Halving,
        Linear,
        Exact
    };

    std::size_t RowSamples() const
    {
        return SampleCount(m_width, 1, m_channels);
    }

    // INTER_LINEAR_EXACT's two source rows of output row y (the same one twice at an edge).
    std::pair<int, int> ExactRowsOf(int y) const
    {
        if (y < m_exactRows.mixFrom)
            return {0, 0};
        if (y >= m_exactRows.mixTo)
            return {m_sourceHeight - 1, m_sourceHeight - 1};
        const int index = m_exactRows.index[static_cast<std::size_t>(y)];
        return {index, index + 1};
    }

    template <typename Sample>
    void ZoomRows(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const std::size_t rowSamples = RowSamples();
        switch (m_kind)
        {
        case Kind::Copy:
            for (int y = begin; y < end; ++y)
                std::copy_n(rows[y], rowSamples,
                            out + static_cast<std::size_t>(y - begin) * rowSamples);
            return;
        case Kind::Halving:
            Halve(rows, out, begin, end);
            return;
        case Kind::Linear:
            if constexpr (sizeof(Sample) == 1)
                Linear<Sample, int>(rows, out, begin, end);
            else
                Linear<Sample, float>(rows, out, begin, end);
            return;
        case Kind::Exact:
            break;
        }
        Exact(rows, out, begin, end);
    }

    // The first `count` pixels of a row of whole 2 x 2 blocks: the four samples' sum, halves
    // up; the channels a constant, so that the compiler makes vectors of them.
    template <std::size_t Channels, typename Sample>
    static void HalveWhole(const Sample* upper, const Sample* lower, Sample* to, std::size_t count)
    {
        for (std::size_t x = 0; x < count; ++x)
            for (std::size_t k = 0; k < Channels; ++k)
            {
                const std::size_t at = 2 * x * Channels + k;
                to[x * Channels + k] = static_cast<Sample>(
                    (upper[at] + upper[at + Channels] + lower[at] + lower[at + Channels] + 2) >> 2);
            }
    }

    // The 2 x 2 block averages of output rows [begin, end).
    template <typename Sample>
    void Halve(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const std::size_t rowSamples = RowSamples();
        for (int y = begin; y < end; ++y)
        {
            Sample* to = out + static_cast<std::size_t>(y - begin) * rowSamples;
            const Sample* upper = rows[2 * static_cast<std::ptrdiff_t>(y)];
            const Sample* lower =
                2 * y + 1 < m_sourceHeight ? rows[2 * static_cast<std::ptrdiff_t>(y) + 1] : nullptr;
            // Whole blocks of 1, 3 or 4 channels: the four samples' sum, halves up.
            int whole = 0;
            if (lower != nullptr && m_channels != 2)
            {
                whole = std::min(m_width, m_sourceWidth / 2);
                const auto count = static_cast<std::size_t>(whole);
                if (m_channels == 1)
                    HalveWhole<1>(upper, lower, to, count);
                else if (m_channels == 3)
                    HalveWhole<3>(upper, lower, to, count);
                else
                    HalveWhole<4>(upper, lower, to, count);
            }
            for (int x = whole; x < m_width; ++x)
                for (int k = 0; k < m_channels; ++k)
                    to[SampleIndex(x, 0, k, 0, m_channels)] = Saturate<Sample>(
                        BlockAverage(upper, lower, m_sourceWidth, m_channels, x, k));
        }
    }

    // The horizontal pass of one source row: 8 bits in 1/2048 (ints), 16 bits in float; the
    // channels a constant, so that the compiler unrolls them.
    template <typename Sample, typename Sum> void Across(const Sample* row, Sum* to) const
    {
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

    template <std::size_t Channels, typename Sample, typename Sum>
    void AcrossOf(const Sample* row, Sum* to) const
    {
        const auto plainFrom = static_cast<std::size_t>(m_plainFrom);
        std::size_t x = 0;
        if constexpr (sizeof(Sample) == 1)
        {
            m_columns8.Mix(row, m_channels, to);
            x = plainFrom;
        }
        for (; x < plainFrom; ++x)
        {
            const Sample* at = row + m_offsets[x];
            for (std::size_t k = 0; k < Channels; ++k)
            {
                if constexpr (sizeof(Sample) == 1)
                    to[x * Channels + k] = at[k] * m_left[x] + at[k + Channels] * m_right[x];
                else
                    to[x * Channels + k] = static_cast<float>(at[k]) * m_leftFloat[x] +
                                           static_cast<float>(at[k + Channels]) * m_rightFloat[x];
            }
        }
        for (x = plainFrom; x < m_offsets.size(); ++x)
            for (std::size_t k = 0; k < Channels; ++k)
            {
                if constexpr (sizeof(Sample) == 1)
                    to[x * Channels + k] = row[m_offsets[x] + k] * kCoefficientOne;
                else
                    to[x * Channels + k] = static_cast<float>(row[m_offsets[x] + k]);
            }
    }

    // INTER_LINEAR: each needed source row's horizontal pass once, kept while the next output
    // rows read it too.
    template <typename Sample, typename Sum>
    void Linear(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const std::size_t rowSamples = RowSamples();
        std::vector<Sum> passes[2] = {std::vector<Sum>(rowSamples), std::vector<Sum>(rowSamples)};
        int passed[2] = {-1, -1};
        // The pass of source row y, into the slot that does not hold `keep`.
        const auto pass = [&](int y, int keep) -> const Sum*
        {
            for (int slot = 0; slot < 2; ++slot)
                if (passed[slot] == y)
                    return passes[slot].data();
            const int slot = passed[0] == keep ? 1 : 0;
            Across(rows[y], passes[slot].data());
            passed[slot] = y;
            return passes[slot].data();
        };
        for (int y = begin; y < end; ++y)
        {
            const LinearRow& row = m_rows[static_cast<std::size_t>(y)];
            const Sum* upper = pass(row.upper, row.lower);
            const Sum* lower = pass(row.lower, row.upper);
            Sample* to = out + static_cast<std::size_t>(y - begin) * rowSamples;
            if constexpr (sizeof(Sample) == 1)
            {
                const int upperWeight = FixedWeight(1.0F - row.fraction);
                const int lowerWeight = FixedWeight(row.fraction);
                MixOpenCvRows8(upper, lower, upperWeight, lowerWeight, to, rowSamples);
            }
            else
            {
                // 16 bits: the two rows mixed in float, then rounded halves to even.
                const float upperWeight = 1.0F - row.fraction;
                const float lowerWeight = row.fraction;
                for (std::size_t i = 0; i < rowSamples; ++i)
                    to[i] = Saturate<Sample>(
                        RoundEven(upper[i] * upperWeight + lower[i] * lowerWeight));
            }
        }
    }

    // INTER_LINEAR_EXACT's horizontal pass of one 8-bit source row, in 1/256: the edges'
    // columns their sample, the others mixed in vectors.
    void ExactRow8(const std::uint8_t* row, std::int32_t* to) const
    {
        const auto channels = static_cast<std::size_t>(m_channels);
        const std::uint8_t* last = row + static_cast<std::size_t>(m_sourceWidth - 1) * channels;
        for (std::size_t i = 0; i < m_exactFrom * channels; ++i)
            to[i] = row[i % channels] << 8;
        m_exactColumns8.Mix(row, m_channels, to + m_exactFrom * channels);
        for (std::size_t i = m_exactTo * channels; i < RowSamples(); ++i)
            to[i] = last[i % channels] << 8;
    }

    // INTER_LINEAR_EXACT of 8-bit samples: the same sums as the 16-bit ones below, each of
    // which fits in 32 bits here (a pass below 2^16, its mix below 2^24).
    void Exact8(const std::uint8_t* const* rows, std::uint8_t* out, int begin, int end) const
    {
        const std::size_t rowSamples = RowSamples();
        std::vector<std::int32_t> passes[2] = {std::vector<std::int32_t>(rowSamples),
                                               std::vector<std::int32_t>(rowSamples)};
        int passed[2] = {-1, -1};
        const auto pass = [&](int y, int keep) -> const std::int32_t*
        {
            for (int slot = 0; slot < 2; ++slot)
                if (passed[slot] == y)
                    return passes[slot].data();
            const int slot = passed[0] == keep ? 1 : 0;
            ExactRow8(rows[y], passes[slot].data());
            passed[slot] = y;
            return passes[slot].data();
        };
        for (int y = begin; y < end; ++y)
        {
            std::uint8_t* to = out + static_cast<std::size_t>(y - begin) * rowSamples;
            if (y < m_exactRows.mixFrom || y >= m_exactRows.mixTo)
            {
                const int edge = ExactRowsOf(y).first;
                const std::int32_t* row = pass(edge, edge);
                for (std::size_t i = 0; i < rowSamples; ++i)
                    to[i] = static_cast<std::uint8_t>((row[i] + 128) >> 8);
                continue;
            }
            const int index = m_exactRows.index[static_cast<std::size_t>(y)];
            const auto lowerWeight =
                static_cast<std::int32_t>(m_exactRows.weight[static_cast<std::size_t>(y)]);
            const std::int32_t* upper = pass(index, index + 1);
            const std::int32_t* lower = pass(index + 1, index);
            MixOpenCvExactRows8(upper, lower, lowerWeight, to, rowSamples);
        }
    }

    // INTER_LINEAR_EXACT: the fractions in `bits` bits, the sums exact.
    template <typename Sample>
    void Exact(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        if constexpr (sizeof(Sample) == 1)
        {
            Exact8(rows, out, begin, end);
            return;
        }
        const int bits = m_bits;
        const std::uint64_t one = std::uint64_t{1} << bits;
        const std::size_t rowSamples = RowSamples();
        std::vector<std::uint32_t> passes[2] = {std::vector<std::uint32_t>(rowSamples),
                                                std::vector<std::uint32_t>(rowSamples)};
        int passed[2] = {-1, -1};
        const auto pass = [&](int y, int keep) -> const std::vector<std::uint32_t>&
        {
            for (int slot = 0; slot < 2; ++slot)
                if (passed[slot] == y)
                    return passes[slot];
            const int slot = passed[0] == keep ? 1 : 0;
            ExactRow(rows[y], m_sourceWidth, m_channels, m_exactColumns, bits, passes[slot].data());
            passed[slot] = y;
            return passes[slot];
        };
        for (int y = begin; y < end; ++y)
        {
            Sample* to = out + static_cast<std::size_t>(y - begin) * rowSamples;
            if (y < m_exactRows.mixFrom || y >= m_exactRows.mixTo)
            {
                // Above the first row or at the last: that row's pass, rounded back, halves up.
                const int edge = ExactRowsOf(y).first;
                const std::vector<std::uint32_t>& row = pass(edge, edge);
                for (std::size_t i = 0; i < rowSamples; ++i)
                    to[i] =
                        Saturate<Sample>(static_cast<long>((row[i] + (1U << (bits - 1))) >> bits));
                continue;
            }
            // Between: the two rows' products in 2 x bits fraction bits, summed exactly and
            // rounded once, halves up.
            const int index = m_exactRows.index[static_cast<std::size_t>(y)];
            const std::uint64_t lowerWeight = m_exactRows.weight[static_cast<std::size_t>(y)];
            const std::vector<std::uint32_t>& upper = pass(index, index + 1);
            const std::vector<std::uint32_t>& lower = pass(index + 1, index);
            for (std::size_t i = 0; i < rowSamples; ++i)
            {
                const std::uint64_t sum = upper[i] * (one - lowerWeight) + lower[i] * lowerWeight;
                to[i] = Saturate<Sample>(
                    static_cast<long>((sum + (std::uint64_t{1} << (2 * bits - 1))) >> (2 * bits)));
            }
        }
    }

    const int m_sourceWidth;
    const int m_sourceHeight;
    const int m_channels;
    const bool m_wide;
    Kind m_kind = Kind::Copy;
    // INTER_LINEAR: per output column its first tap's sample offset and weights (11-bit for 8
    // bits, float for 16), the plain columns from m_plainFrom on; per output row its two rows.
    std::vector<std::size_t> m_offsets;
    std::vector<int> m_left;
    std::vector<int> m_right;
    std::vector<float> m_leftFloat;
    std::vector<float> m_rightFloat;
    int m_plainFrom = 0;
    std::vector<LinearRow> m_rows;
    // 8 bits: the columns before m_plainFrom, for the vector pass.
    Columns8 m_columns8;
    // INTER_LINEAR_EXACT's axes.
    int m_bits = 8;
    ExactAxis m_exactColumns;
    ExactAxis m_exactRows;
    // 8 bits: the columns that mix two samples, [m_exactFrom, m_exactTo), for the vector pass.
    std::size_t m_exactFrom = 0;
    std::size_t m_exactTo = 0;
    Columns8 m_exactColumns8;
};

} // namespace

std::unique_ptr<LikePlan> PlanOpenCv(const Image& header, const LikeRequest& request,
                                     OpenCvMode mode)
{
    return std::make_unique<OpenCvPlan>(header, CallFor(header, request), mode);
}

Image ResizeOpenCv(const Image& source, const LikeRequest& request, OpenCvMode mode)
{
    return ZoomWithPlan(*PlanOpenCv(source, request, mode), source);
}

namespace
{

// The source sample (x, y, k), an edge's for a place past it.
int SourceAt(const Image& source, int x, int y, int k)
{
    x = std::clamp(x, 0, source.width - 1);
    y = std::clamp(y, 0, source.height - 1);
    const std::size_t i = SampleIndex(x, y, k, source.width, source.channels);
    return source.Wide() ? source.samples16[i] : source.samples[i];
}

// The block average's account: the block's samples, each weighing 1 / their count, in one sum.
void AccountHalving(const Image& source, int row, int col, LikeAccount& account)
{
    const auto axis = [](int i, int length)
    {
        LikeAxis taps;
        taps.position = 2 * i + 0.5;
        taps.first = 2 * i;
        const int count = std::min(2 * i + 2, length) - 2 * i;
        taps.weights.assign(static_cast<std::size_t>(count), 1.0 / count);
        return taps;
    };
    account.rows = axis(row, source.height);
    account.cols = axis(col, source.width);
    for (int k = 0; k < source.channels; ++k)
        account.values.push_back(
            static_cast<int>(source.Wide() ? BlockAverage<std::uint16_t>(source, col, row, k)
                                           : BlockAverage<std::uint8_t>(source, col, row, k)));
    const bool whole = 2 * row + 2 <= source.height && 2 * col + 2 <= source.width;
    account.arithmetic = whole && source.channels != 2
                             ? "2 x 2 block average: integer sum, (sum + 2) / 4"
                             : "block average: sum / count in float, halves to even";
    account.differences = {LikeDifference::HalfPixelCentres, whole && source.channels != 2
                                                                 ? LikeDifference::HalfUp
                                                                 : LikeDifference::HalfToEven};
}

// INTER_LINEAR's account: the horizontal pass of the two rows, then the vertical mix.
void AccountLinear(const Image& source, const Call& call, int row, int col, LikeAccount& account)
{
    const LinearColumns columns = LinearColumnsOf(source.width, call.width, call.inverseX);
    const LinearTap column = columns.taps[static_cast<std::size_t>(col)];
    const bool plain = col >= columns.plainFrom;
    const LinearTap rowTap = LinearPosition(row, call.inverseY);
    account.cols.position = static_cast<float>((col + 0.5) * (1. / call.inverseX) - 0.5);
    account.rows.position = static_cast<float>((row + 0.5) * (1. / call.inverseY) - 0.5);
    account.cols.first = column.index;
    account.rows.first = rowTap.index;
    const bool wide = source.Wide();
    const int channels = source.channels;
    std::vector<double> upper(static_cast<std::size_t>(channels));
    std::vector<double> lower(upper.size());
    if (!wide)
    {
        const int left = FixedWeight(1.0F - column.fraction);
        const int right = FixedWeight(column.fraction);
        account.cols.weights = plain ? std::vector<double>{1.0}
                                     : std::vector<double>{double(left) / kCoefficientOne,
                                                           double(right) / kCoefficientOne};
        const int upperWeight = FixedWeight(1.0F - rowTap.fraction);
        const int lowerWeight = FixedWeight(rowTap.fraction);
        account.rows.weights = {double(upperWeight) / kCoefficientOne,
                                double(lowerWeight) / kCoefficientOne};
        for (int k = 0; k < channels; ++k)
        {
            const auto pass = [&](int y)
            {
                return plain ? SourceAt(source, column.index, y, k) * kCoefficientOne
                             : SourceAt(source, column.index, y, k) * left +
                                   SourceAt(source, column.index + 1, y, k) * right;
            };
            const int up = pass(rowTap.index);
            const int down = pass(rowTap.index + 1);
            upper[static_cast<std::size_t>(k)] = double(up) / kCoefficientOne;
            lower[static_cast<std::size_t>(k)] = double(down) / kCoefficientOne;
            account.values.push_back(LinearMix8(up, down, upperWeight, lowerWeight));
        }
        account.weightBits = kCoefficientBits;
        account.arithmetic = "11-bit weights, integer sums; the rows' sums >> 4, x weight >> 16, "
                             "added, (sum + 2) >> 2";
        account.differences = {LikeDifference::HalfPixelCentres, LikeDifference::ClampedEdges,
                               LikeDifference::FixedPointWeights, LikeDifference::HalfUp};
    }
    else
    {
        const float left = 1.0F - column.fraction;
        const float right = column.fraction;
        account.cols.weights = plain ? std::vector<double>{1.0} : std::vector<double>{left, right};
        const float upperWeight = 1.0F - rowTap.fraction;
        const float lowerWeight = rowTap.fraction;
        account.rows.weights = {upperWeight, lowerWeight};
        for (int k = 0; k < channels; ++k)
        {
            const auto pass = [&](int y)
            {
                return plain ? static_cast<float>(SourceAt(source, column.index, y, k))
                             : static_cast<float>(SourceAt(source, column.index, y, k)) * left +
                                   static_cast<float>(SourceAt(source, column.index + 1, y, k)) *
                                       right;
            };
            const float up = pass(rowTap.index);
            const float down = pass(rowTap.index + 1);
            upper[static_cast<std::size_t>(k)] = up;
            lower[static_cast<std::size_t>(k)] = down;
            account.values.push_back(
                Saturate<std::uint16_t>(RoundEven(up * upperWeight + down * lowerWeight)));
        }
        account.arithmetic = "float32 weights and sums, rounded halves to even";
        account.differences = {LikeDifference::HalfPixelCentres, LikeDifference::ClampedEdges,
                               LikeDifference::FloatArithmetic, LikeDifference::HalfToEven};
    }
    account.between = upper;
    account.between.insert(account.between.end(), lower.begin(), lower.end());
}

// INTER_LINEAR_EXACT's account: the fractions in 8 or 16 bits, the sums exact, rounded once.
void AccountLinearExact(const Image& source, const Call& call, int row, int col,
                        LikeAccount& account)
{
    const int bits = source.Wide() ? 16 : 8;
    const std::uint64_t one = std::uint64_t{1} << bits;
    const ExactAxis columns = ExactAxisOf(source.width, call.width, call.inverseX, bits);
    const ExactAxis rows = ExactAxisOf(source.height, call.height, call.inverseY, bits);
    // One axis' taps: the first or last sample alone outside the mixing range.
    const auto axis = [&](const ExactAxis& taps, int i, int length, double inverse)
    {
        LikeAxis out;
        out.position = (1. / inverse) * (i + 0.5) - 0.5;
        if (i < taps.mixFrom || i >= taps.mixTo)
        {
            out.first = i < taps.mixFrom ? 0 : length - 1;
            out.weights = {1.0};
            return out;
        }
        const std::uint32_t w = taps.weight[static_cast<std::size_t>(i)];
        out.first = taps.index[static_cast<std::size_t>(i)];
        out.weights = {double(one - w) / double(one), double(w) / double(one)};
        return out;
    };
    account.cols = axis(columns, col, source.width, call.inverseX);
    account.rows = axis(rows, row, source.height, call.inverseY);
    const auto fixed = [&](double weight)
    { return static_cast<std::uint64_t>(weight * double(one)); };
    for (std::size_t t = 0; t < account.rows.weights.size(); ++t)
        for (int k = 0; k < source.channels; ++k)
        {
            std::uint64_t sum = 0;
            for (std::size_t c = 0; c < account.cols.weights.size(); ++c)
                sum += fixed(account.cols.weights[c]) *
                       static_cast<std::uint64_t>(
                           SourceAt(source, account.cols.first + static_cast<int>(c),
                                    account.rows.first + static_cast<int>(t), k));
            account.between.push_back(double(sum) / double(one));
        }
    const auto channels = static_cast<std::size_t>(source.channels);
    for (std::size_t k = 0; k < channels; ++k)
    {
        std::uint64_t sum = 0;
        int shift = bits;
        if (account.rows.weights.size() == 1)
            sum = fixed(account.between[k]);
        else
        {
            shift = 2 * bits;
            for (std::size_t t = 0; t < 2; ++t)
                sum += fixed(account.rows.weights[t]) * fixed(account.between[t * channels + k]);
        }
        const std::uint64_t rounded = (sum + (std::uint64_t{1} << (shift - 1))) >> shift;
        account.values.push_back(static_cast<int>(
            std::min<std::uint64_t>(rounded, static_cast<std::uint64_t>(source.maxval))));
    }
    account.weightBits = bits;
    account.arithmetic = bits == 8 ? "fractions in 1/256, exact integer sums, rounded halves up"
                                   : "fractions in 1/65536, exact integer sums, rounded halves up";
    account.differences = {LikeDifference::HalfPixelCentres, LikeDifference::ClampedEdges,
                           LikeDifference::FixedPointWeights, LikeDifference::HalfUp};
}

} // namespace

LikeAccount AccountOpenCv(const Image& source, const LikeRequest& request, OpenCvMode mode, int row,
                          int col)
{
    const Call call = CallFor(source, request);
    CheckLikeSample(row, col, call.width, call.height);
    LikeAccount account;
    if (call.width == source.width && call.height == source.height)
    {
        // The same size: a copy.
        account.rows = {double(row), row, {1.0}};
        account.cols = {double(col), col, {1.0}};
        for (int k = 0; k < source.channels; ++k)
            account.values.push_back(SourceAt(source, col, row, k));
        account.arithmetic = "a plain copy";
    }
    else if (Halving(call, mode, source.channels))
        AccountHalving(source, row, col, account);
    else if (mode == OpenCvMode::Linear)
        AccountLinear(source, call, row, col, account);
    else
        AccountLinearExact(source, call, row, col, account);
    if (source.HasAlpha() && !account.differences.empty())
        account.differences.push_back(LikeDifference::StraightAlpha);
    FillLikeInputs(source, account);
    return account;
}
