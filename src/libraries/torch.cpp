// PyTorch 1.13's interpolate(mode="bilinear") on a float32 NCHW tensor, in the float and double
// arithmetic of its CPU kernels, then rounded half to even and clamped as an integer image is.
#include "libraries/torch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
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

// A float plane of one channel.
struct Plane
{
    int width = 0;
    int height = 0;
    std::vector<float> values;

    float At(int x, int y) const
    {
        return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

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

// Plain bilinear, channels first (upsample_bilinear2d's generic kernel): each output the mix of
// two rows' mixes of two columns, in float.
Plane Bilinear(const Plane& in, const Taps& across, const Taps& down, bool fused)
{
    Plane out{static_cast<int>(across.count.size()), static_cast<int>(down.count.size()), {}};
    out.values.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
    {
        const auto r = 2 * static_cast<std::size_t>(y);
        for (int x = 0; x < out.width; ++x)
        {
            const auto c = 2 * static_cast<std::size_t>(x);
            const auto row = [&](int source)
            {
                return MixTwo(in.At(across.index[c], source), across.weights[c],
                              in.At(across.index[c + 1], source), across.weights[c + 1], fused);
            };
            out.values.push_back(MixTwo(row(down.index[r]), down.weights[r], row(down.index[r + 1]),
                                        down.weights[r + 1], fused));
        }
    }
    return out;
}

// Plain bilinear, channels last (the kernel a one-channel tensor gets, whose strides are both
// layouts'): the four weights products in float kept as double, the sum in double, each
// product after the first two fused into it, and the result rounded to float.
Plane BilinearChannelsLast(const Plane& in, const Taps& across, const Taps& down, bool fused)
{
    Plane out{static_cast<int>(across.count.size()), static_cast<int>(down.count.size()), {}};
    out.values.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
    {
        const auto r = 2 * static_cast<std::size_t>(y);
        for (int x = 0; x < out.width; ++x)
        {
            const auto c = 2 * static_cast<std::size_t>(x);
            const double w00 = down.weights[r] * across.weights[c];
            const double w01 = down.weights[r] * across.weights[c + 1];
            const double w10 = down.weights[r + 1] * across.weights[c];
            const double w11 = down.weights[r + 1] * across.weights[c + 1];
            const double i00 = in.At(across.index[c], down.index[r]);
            const double i01 = in.At(across.index[c + 1], down.index[r]);
            const double i10 = in.At(across.index[c], down.index[r + 1]);
            const double i11 = in.At(across.index[c + 1], down.index[r + 1]);
            double sum = fused ? std::fma(i00, w00, i01 * w01) : i00 * w00 + i01 * w01;
            sum = fused ? std::fma(i10, w10, sum) : sum + i10 * w10;
            sum = fused ? std::fma(i11, w11, sum) : sum + i11 * w11;
            out.values.push_back(static_cast<float>(sum));
        }
    }
    return out;
}

// Antialias: the width first into a float plane, then the height.
Plane Separable(const Plane& in, const Taps& across, const Taps& down, bool fused)
{
    Plane wide{static_cast<int>(across.count.size()), in.height, {}};
    for (int y = 0; y < wide.height; ++y)
        for (int x = 0; x < wide.width; ++x)
            wide.values.push_back(MixTaps(
                across, x, [&](int column) { return in.At(column, y); }, fused));
    Plane out{wide.width, static_cast<int>(down.count.size()), {}};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.values.push_back(MixTaps(
                down, y, [&](int row) { return wide.At(x, row); }, fused));
    return out;
}

// One channel of the image as float32.
Plane ChannelPlane(const Image& image, std::size_t channel)
{
    Plane plane{image.width, image.height, {}};
    const auto channels = static_cast<std::size_t>(image.channels);
    const std::size_t count =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    plane.values.resize(count);
    for (std::size_t p = 0; p < count; ++p)
        plane.values[p] = image.Wide() ? static_cast<float>(image.samples16[p * channels + channel])
                                       : static_cast<float>(image.samples[p * channels + channel]);
    return plane;
}

// Puts a float plane into a channel of the image: torch.round (halves to even in the default
// rounding mode), then clamped to the range.
void PutChannel(const Plane& plane, std::size_t channel, Image& image)
{
    const auto channels = static_cast<std::size_t>(image.channels);
    for (std::size_t p = 0; p < plane.values.size(); ++p)
    {
        const float rounded = std::nearbyint(plane.values[p]);
        const float clamped = std::clamp(rounded, 0.0F, static_cast<float>(image.maxval));
        if (image.Wide())
            image.samples16[p * channels + channel] = static_cast<std::uint16_t>(clamped);
        else
            image.samples[p * channels + channel] = static_cast<std::uint8_t>(clamped);
    }
}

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

Image ResizeTorch(const Image& source, const LikeRequest& request, TorchMode mode)
{
    std::string why;
    if (!TorchTakes(source, why))
        throw ImageError(why);
    if (request.width < 1 || request.height < 1)
        throw ImageError("the zoomed image would be " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + ", with no samples");
    CheckImageSize(request.width, request.height, source.channels);

    // Both axes' taps; a factor given sets the scale of both.
    const bool alignCorners = mode == TorchMode::AlignCorners;
    const Taps across = mode == TorchMode::Antialias
                            ? TriangleTaps(source.width, request.width, request.factor)
                            : TwoTaps(source.width, request.width, alignCorners, request.factor);
    const Taps down = mode == TorchMode::Antialias
                          ? TriangleTaps(source.height, request.height, request.factor)
                          : TwoTaps(source.height, request.height, alignCorners, request.factor);

    Image result;
    result.width = request.width;
    result.height = request.height;
    result.channels = source.channels;
    result.maxval = source.maxval;
    result.metadata = source.metadata;
    const auto pixels =
        static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height);
    if (result.Wide())
        result.samples16.resize(pixels * static_cast<std::size_t>(result.channels));
    else
        result.samples.resize(pixels * static_cast<std::size_t>(result.channels));

    // A contiguous N, C, H, W tensor is channels-last contiguous too when C is 1 or H x W is 1,
    // and PyTorch then takes its channels-last kernel.
    const bool channelsLast = source.channels == 1 || (source.width == 1 && source.height == 1);
    const bool fused = FusedKernels();
    for (std::size_t c = 0; c < static_cast<std::size_t>(source.channels); ++c)
    {
        // Each channel as float32, resized by the kernel PyTorch takes for it.
        const Plane plane = ChannelPlane(source, c);
        if (mode == TorchMode::Antialias)
            PutChannel(Separable(plane, across, down, fused), c, result);
        else if (channelsLast)
            PutChannel(BilinearChannelsLast(plane, across, down, fused), c, result);
        else
            PutChannel(Bilinear(plane, across, down, fused), c, result);
    }
    return result;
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
