// TensorFlow's tf.image.resize(..., "bilinear") as its CPU kernels compute it, read from its
// published source (TensorFlow 2, two versions of each file read, up to 2.19; the arithmetic
// below is the same in both):
// - without antialias, resize_bilinear with half_pixel_centers=True: the scale in / out in
//   float, each position (i + 0.5) x scale - 0.5 in float, its floor and ceil clamped to the
//   image as the two taps, and lerps in the form a + (b - a) x t: across the two rows, then down;
// - with antialias=True, scale_and_translate with the triangle kernel: the scale out / in in
//   float, the triangle widened by in / out when shrinking, each weight in float times the
//   reciprocal of their float sum, the rows mixed first into a float image as wide as the
//   source, then the columns.
// Both give float32 images; the samples are then rounded half to even and clamped. TensorFlow's
// x86-64 wheels are built for AVX without FMA, so no product is fused into a sum; this project
// compiles with contraction off, so every float operation here rounds as written.
#include "libraries/tensorflow.h"

#include "rule/bilinear.h"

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

namespace
{

// One output index of resize_bilinear along an axis (compute_interpolation_weights): the
// lower and upper taps and the lerp between them, and the position they come from.
struct Lerp
{
    int lower = 0;
    int upper = 0;
    float lerp = 0.0F;
    float position = 0.0F;
};

std::vector<Lerp> Lerps(int in, int out)
{
    // CalculateResizeScale: the sizes as float, divided in float.
    const float scale = static_cast<float>(in) / static_cast<float>(out);
    std::vector<Lerp> lerps(static_cast<std::size_t>(out));
    for (int i = 0; i < out; ++i)
    {
        // HalfPixelScaler, all in float.
        const float position = (static_cast<float>(i) + 0.5F) * scale - 0.5F;
        const float floor = std::floor(position);
        Lerp& lerp = lerps[static_cast<std::size_t>(i)];
        lerp.lower = std::max(static_cast<int>(floor), 0);
        lerp.upper = std::min(static_cast<int>(std::ceil(position)), in - 1);
        lerp.lerp = position - floor;
        lerp.position = position;
    }
    return lerps;
}

// One output index of scale_and_translate along an axis (ComputeSpansCore): the first tap,
// the normalised weights of the taps from it, and the sample's place in edge coordinates (0 is
// the image's first edge, the first sample's centre 0.5).
struct Span
{
    int start = 0;
    std::vector<float> weights;
    float place = 0.0F;
};

// The triangle kernel: 1 - |x| inside (-1, 1), in float.
float Triangle(float x)
{
    x = std::abs(x);
    return x < 1.0F ? 1.0F - x : 0.0F;
}

std::vector<Span> Spans(int in, int out)
{
    // The scale from image_ops_impl.py: out / in as float32 tensors; its inverse in double,
    // kept in float; the translation is 0, whose product with the inverse is -0.
    const float scale = static_cast<float>(out) / static_cast<float>(in);
    const auto inverse = static_cast<float>(1.0 / static_cast<double>(scale));
    const float translate = -inverse * 0.0F;
    // The kernel is widened when shrinking only; its radius is 1.
    const float kernelScale = std::max(inverse, 1.0F);
    const float overKernelScale = 1.0F / kernelScale;
    std::vector<Span> spans(static_cast<std::size_t>(out));
    for (int x = 0; x < out; ++x)
    {
        Span& span = spans[static_cast<std::size_t>(x)];
        const float place = (static_cast<float>(x) + 0.5F) * inverse + translate;
        span.place = place;
        // A place outside the image gets no taps, and so 0.
        if (place < 0.0F || place > static_cast<float>(in))
            continue;
        const auto first = static_cast<std::int64_t>(std::ceil(place - kernelScale - 0.5F));
        const auto last = static_cast<std::int64_t>(std::floor(place + kernelScale - 0.5F));
        const std::int64_t end = std::clamp<std::int64_t>(last, 0, in - 1) + 1;
        const std::int64_t start = std::clamp<std::int64_t>(first, 0, in - 1);
        span.start = static_cast<int>(start);
        float sum = 0.0F;
        std::vector<float> weights;
        for (std::int64_t source = start; source < end; ++source)
        {
            const float distance = static_cast<float>(source) + 0.5F - place;
            const float weight = Triangle(distance * overKernelScale);
            sum += weight;
            weights.push_back(weight);
        }
        // Weights whose sum is next to nothing stay 0; else each times the sum's reciprocal.
        span.weights.assign(weights.size(), 0.0F);
        if (std::abs(sum) >= 1000.0F * std::numeric_limits<float>::min())
        {
            const float overSum = 1.0F / sum;
            for (std::size_t k = 0; k < weights.size(); ++k)
                span.weights[k] = weights[k] * overSum;
        }
    }
    return spans;
}

// Where channel c of column x of a row sits in a row-major buffer of rows `width` wide.
std::size_t Offset(int row, int width, int x, int channels, int c)
{
    return (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(x)) *
               static_cast<std::size_t>(channels) +
           static_cast<std::size_t>(c);
}

// A sample of the source as float.
float At(const Image& image, int x, int y, int channel)
{
    const std::size_t n = Offset(y, image.width, x, image.channels, channel);
    return image.Wide() ? static_cast<float>(image.samples16[n])
                        : static_cast<float>(image.samples[n]);
}

// A float result rounded half to even (the default rounding mode) and clamped to the depth.
int Written(float value, int maxval)
{
    const float rounded = std::nearbyint(value);
    return static_cast<int>(std::clamp(rounded, 0.0F, static_cast<float>(maxval)));
}

// compute_lerp: across the upper row and the lower row, then between them.
float MixLerps(const Image& source, const Lerp& across, const Lerp& down, int channel, float& top,
               float& bottom)
{
    const float topLeft = At(source, across.lower, down.lower, channel);
    const float topRight = At(source, across.upper, down.lower, channel);
    const float bottomLeft = At(source, across.lower, down.upper, channel);
    const float bottomRight = At(source, across.upper, down.upper, channel);
    top = topLeft + (topRight - topLeft) * across.lerp;
    bottom = bottomLeft + (bottomRight - bottomLeft) * across.lerp;
    return top + (bottom - top) * down.lerp;
}

// The sum of weight x sample from 0, in the taps' order, in float. (TensorFlow also adds the
// zero weights that pad a span to the widest one; adding 0 x sample changes no sum.)
template <typename Sample> float MixSpan(const Span& span, Sample sample)
{
    float sum = 0.0F;
    for (std::size_t k = 0; k < span.weights.size(); ++k)
        sum += span.weights[k] * sample(span.start + static_cast<int>(k));
    return sum;
}

// GatherRows: one sample of the float image of output rows and source columns.
float RowsPass(const Image& source, const Span& down, int x, int channel)
{
    return MixSpan(down, [&](int y) { return At(source, x, y, channel); });
}

void CheckRequest(const Image& source, const LikeRequest& request)
{
    std::string why;
    if (!TensorFlowTakes(source, why))
        throw ImageError(why);
    if (request.width < 1 || request.height < 1)
        throw ImageError("the zoomed image would be " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + ", with no samples");
    CheckImageSize(request.width, request.height, source.channels);
}

LikeAxis AxisOf(const Lerp& lerp)
{
    LikeAxis axis;
    axis.position = lerp.position;
    axis.first = lerp.lower;
    // Two taps where they differ; one where both are the same sample, which a + (a - a) x t
    // gives whatever the lerp.
    if (lerp.upper == lerp.lower)
        axis.weights = {1.0};
    else
        axis.weights = {1.0 - static_cast<double>(lerp.lerp), static_cast<double>(lerp.lerp)};
    return axis;
}

LikeAxis AxisOf(const Span& span)
{
    LikeAxis axis;
    axis.position = static_cast<double>(span.place) - 0.5;
    axis.first = span.start;
    axis.weights.assign(span.weights.begin(), span.weights.end());
    return axis;
}

} // namespace

int TensorFlowLength(int length, double factor)
{
    // Checked in double first, so that a huge product never reaches the int conversion.
    if (!(length * factor < static_cast<double>(kMaxSamples)))
        throw ImageError("the zoomed image would be too large");
    const int side = ZoomedLength(length, factor);
    if (side < 1)
        throw ImageError("a zoomed side would be 0 pixels, with no samples");
    return side;
}

bool TensorFlowTakes(const Image& source, std::string& why)
{
    if (source.maxval != 255 && source.maxval != 65535)
    {
        why = "TensorFlow's images are 8 or 16 bits (maxval 255 or 65535)";
        return false;
    }
    if (source.channels < 1 || source.channels > 4)
    {
        why = "1 to 4 channels are taken";
        return false;
    }
    return true;
}

namespace
{

// The resize as bands: each channel on its own in float32, rounded and clamped at the end.
class TensorFlowPlan final : public LikePlan
{
public:
    TensorFlowPlan(const Image& header, const LikeRequest& request, TensorFlowMode mode)
        : m_sourceWidth(header.width), m_channels(header.channels), m_maxval(header.maxval),
          m_mode(mode), m_same(request.width == header.width && request.height == header.height)
    {
        m_width = request.width;
        m_height = request.height;
        if (mode == TensorFlowMode::Bilinear)
        {
            m_across = Lerps(header.width, request.width);
            m_down = Lerps(header.height, request.height);
        }
        else
        {
            m_acrossSpans = Spans(header.width, request.width);
            m_downSpans = Spans(header.height, request.height);
        }
    }

    std::pair<int, int> SourceRows(int begin, int end) const override
    {
        if (m_mode == TensorFlowMode::Bilinear)
        {
            if (m_same)
                return {begin, end};
            // The taps only go down as the output does.
            return {m_down[static_cast<std::size_t>(begin)].lower,
                    m_down[static_cast<std::size_t>(end - 1)].upper + 1};
        }
        int first = -1;
        int last = -1;
        for (int y = begin; y < end; ++y)
        {
            const Span& span = m_downSpans[static_cast<std::size_t>(y)];
            if (span.weights.empty())
                continue;
            const int spanEnd = span.start + static_cast<int>(span.weights.size());
            first = first < 0 ? span.start : std::min(first, span.start);
            last = std::max(last, spanEnd);
        }
        // Rows whose places lie outside the image read none; one row stands for them.
        if (first < 0)
            return {m_downSpans[static_cast<std::size_t>(begin)].start,
                    m_downSpans[static_cast<std::size_t>(begin)].start + 1};
        return {first, last};
    }

    void Zoom(const std::uint8_t* const* rows, std::uint8_t* out, int begin, int end) const override
    {
        if (m_maxval > 255)
            throw std::logic_error("TensorFlowPlan: 8-bit rows for a 16-bit image");
        ZoomRows(rows, out, begin, end);
    }
    void Zoom(const std::uint16_t* const* rows, std::uint16_t* out, int begin,
              int end) const override
    {
        if (m_maxval <= 255)
            throw std::logic_error("TensorFlowPlan: 16-bit rows for an 8-bit image");
        ZoomRows(rows, out, begin, end);
    }

private:
    template <typename Sample>
    void ZoomRows(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        if (m_mode == TensorFlowMode::Bilinear)
            Bilinear(rows, out, begin, end);
        else
            Antialias(rows, out, begin, end);
    }

    template <typename Sample>
    void Bilinear(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const auto channels = static_cast<std::size_t>(m_channels);
        const std::size_t outRow = static_cast<std::size_t>(m_width) * channels;
        const auto in = [&](int x, int y, std::size_t c)
        { return static_cast<float>(rows[y][static_cast<std::size_t>(x) * channels + c]); };
        const auto put = [&](float value) { return static_cast<Sample>(Written(value, m_maxval)); };
        for (int y = begin; y < end; ++y)
        {
            Sample* to = out + static_cast<std::size_t>(y - begin) * outRow;
            const Lerp& down = m_down[static_cast<std::size_t>(y)];
            for (int x = 0; x < m_width; ++x)
            {
                const Lerp& across = m_across[static_cast<std::size_t>(x)];
                for (std::size_t c = 0; c < channels; ++c)
                {
                    float value = 0.0F;
                    if (m_same)
                        value = in(x, y, c);
                    else
                    {
                        // compute_lerp: across the upper row and the lower row, then
                        // between them.
                        const float topLeft = in(across.lower, down.lower, c);
                        const float topRight = in(across.upper, down.lower, c);
                        const float bottomLeft = in(across.lower, down.upper, c);
                        const float bottomRight = in(across.upper, down.upper, c);
                        const float top = topLeft + (topRight - topLeft) * across.lerp;
                        const float bottom = bottomLeft + (bottomRight - bottomLeft) * across.lerp;
                        value = top + (bottom - top) * down.lerp;
                    }
                    to[static_cast<std::size_t>(x) * channels + c] = put(value);
                }
            }
        }
    }

    template <typename Sample>
    void Antialias(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const auto channels = static_cast<std::size_t>(m_channels);
        const std::size_t outRow = static_cast<std::size_t>(m_width) * channels;
        const auto in = [&](int x, int y, std::size_t c)
        { return static_cast<float>(rows[y][static_cast<std::size_t>(x) * channels + c]); };
        const auto put = [&](float value) { return static_cast<Sample>(Written(value, m_maxval)); };
        // The rows first, into float rows of the source's columns, then the columns.
        const std::size_t middleRow = static_cast<std::size_t>(m_sourceWidth) * channels;
        std::vector<float> middle(middleRow);
        for (int y = begin; y < end; ++y)
        {
            const Span& down = m_downSpans[static_cast<std::size_t>(y)];
            for (int x = 0; x < m_sourceWidth; ++x)
                for (std::size_t c = 0; c < channels; ++c)
                    middle[static_cast<std::size_t>(x) * channels + c] =
                        MixSpan(down, [&](int row) { return in(x, row, c); });
            Sample* to = out + static_cast<std::size_t>(y - begin) * outRow;
            for (int x = 0; x < m_width; ++x)
                for (std::size_t c = 0; c < channels; ++c)
                    to[static_cast<std::size_t>(x) * channels + c] = put(MixSpan(
                        m_acrossSpans[static_cast<std::size_t>(x)], [&](int column)
                        { return middle[static_cast<std::size_t>(column) * channels + c]; }));
        }
    }

    const int m_sourceWidth;
    const int m_channels;
    const int m_maxval;
    const TensorFlowMode m_mode;
    const bool m_same;
    std::vector<Lerp> m_across;
    std::vector<Lerp> m_down;
    std::vector<Span> m_acrossSpans;
    std::vector<Span> m_downSpans;
};

// The bilinear account: across each of the two rows first, then between them.
void AccountBilinear(const Image& source, const LikeRequest& request, int row, int col,
                     LikeAccount& account)
{
    account.library = Library::TensorFlow;
    const Lerp across = Lerps(source.width, request.width)[static_cast<std::size_t>(col)];
    const Lerp down = Lerps(source.height, request.height)[static_cast<std::size_t>(row)];
    const bool same = request.width == source.width && request.height == source.height;
    account.rows = AxisOf(down);
    account.cols = AxisOf(across);
    account.rowsFirst = false;
    std::vector<double> bottoms;
    for (int c = 0; c < source.channels; ++c)
    {
        // The output's place is the source's only where the sizes are the same.
        float top = same ? At(source, col, row, c) : 0.0F;
        float bottom = top;
        const float value = same ? top : MixLerps(source, across, down, c, top, bottom);
        account.values.push_back(Written(value, source.maxval));
        account.between.push_back(top);
        bottoms.push_back(bottom);
    }
    if (account.rows.weights.size() == 2)
        account.between.insert(account.between.end(), bottoms.begin(), bottoms.end());
    account.arithmetic = "float32, top + (bottom - top) x lerp, half to even";
    account.differences = {LikeDifference::HalfPixelCentres, LikeDifference::ClampedEdges,
                           LikeDifference::FloatArithmetic, LikeDifference::HalfToEven};
}

// The antialias account: the rows' sums at the columns' taps, then their mix.
void AccountAntialias(const Image& source, const LikeRequest& request, int row, int col,
                      LikeAccount& account)
{
    account.library = Library::TensorFlowAntialias;
    const Span across = Spans(source.width, request.width)[static_cast<std::size_t>(col)];
    const Span down = Spans(source.height, request.height)[static_cast<std::size_t>(row)];
    account.rows = AxisOf(down);
    account.cols = AxisOf(across);
    account.rowsFirst = true;
    const int taps = static_cast<int>(across.weights.size());
    std::vector<float> middle;
    for (int k = 0; k < taps; ++k)
        for (int c = 0; c < source.channels; ++c)
            middle.push_back(RowsPass(source, down, across.start + k, c));
    account.between.assign(middle.begin(), middle.end());
    for (int c = 0; c < source.channels; ++c)
    {
        const float value =
            MixSpan(across, [&](int column)
                    { return middle[Offset(0, taps, column - across.start, source.channels, c)]; });
        account.values.push_back(Written(value, source.maxval));
    }
    account.arithmetic = "float32, weights times their sum's reciprocal, rows first, half to even";
    if (request.width < source.width || request.height < source.height)
        account.differences.push_back(LikeDifference::WidenedTriangle);
    account.differences.insert(account.differences.end(),
                               {LikeDifference::HalfPixelCentres, LikeDifference::ClampedEdges,
                                LikeDifference::FloatArithmetic, LikeDifference::HalfToEven});
}

} // namespace

std::unique_ptr<LikePlan> PlanTensorFlow(const Image& header, const LikeRequest& request,
                                         TensorFlowMode mode)
{
    CheckRequest(header, request);
    return std::make_unique<TensorFlowPlan>(header, request, mode);
}

Image ResizeTensorFlow(const Image& source, const LikeRequest& request, TensorFlowMode mode)
{
    return ZoomWithPlan(*PlanTensorFlow(source, request, mode), source);
}

LikeAccount AccountTensorFlow(const Image& source, const LikeRequest& request, int row, int col,
                              TensorFlowMode mode)
{
    CheckRequest(source, request);
    if (row < 0 || row >= request.height || col < 0 || col >= request.width)
        throw ImageError("the sample " + std::to_string(row) + "," + std::to_string(col) +
                         " is outside the " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + " output");
    LikeAccount account;
    if (mode == TensorFlowMode::Bilinear)
        AccountBilinear(source, request, row, col, account);
    else
        AccountAntialias(source, request, row, col, account);
    if (source.channels == 2 || source.channels == 4)
        account.differences.push_back(LikeDifference::StraightAlpha);
    return account;
}
