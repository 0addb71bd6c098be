// scikit-image 0.19.3's resize with order=1 and its defaults, step by step as it and SciPy 1.10's
// ndimage compute it in float64: the Gaussian pre-blur when shrinking, then the order-1 spline
// zoom with half-pixel positions and mirrored edges, the products and sums in their order.
#include "libraries/skimage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// A float64 plane of one channel, rows of `width`.
struct Plane
{
    int width = 0;
    int height = 0;
    std::vector<double> values;

    double At(int x, int y) const
    {
        return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// An index past either end of a line of `length`, mirrored about the end samples without
// repeating them (SciPy's 'mirror', numpy.pad's 'reflect'): -1 reads 1, length reads
// length - 2; the pattern repeats every 2 x (length - 1).
int Mirror(int index, int length)
{
    if (length <= 1)
        return 0;
    const int period = 2 * length - 2;
    if (index < 0)
    {
        index = period * (-index / period) + index;
        return index <= 1 - length ? index + period : -index;
    }
    if (index >= length)
    {
        index -= period * (index / period);
        if (index >= length)
            index = period - index;
    }
    return index;
}

// NumPy's sum of a float64 array: pairwise, in blocks of eight partial sums. The halving goes
// log2(count / 128) calls deep at most.
// NOLINTNEXTLINE(misc-no-recursion): NumPy's own order of the sums, matched on purpose.
double PairwiseSum(const double* values, std::size_t count)
{
    if (count < 8)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            sum += values[i];
        return sum;
    }
    if (count <= 128)
    {
        double partial[8];
        std::copy(values, values + 8, partial);
        std::size_t i = 8;
        for (; i < count - count % 8; i += 8)
            for (std::size_t k = 0; k < 8; ++k)
                partial[k] += values[i + k];
        double sum = ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
                     ((partial[4] + partial[5]) + (partial[6] + partial[7]));
        for (; i < count; ++i)
            sum += values[i];
        return sum;
    }
    std::size_t half = count / 2;
    half -= half % 8;
    return PairwiseSum(values, half) + PairwiseSum(values + half, count - half);
}

// The taps of scipy.ndimage.gaussian_filter1d for a sigma: radius int(4 sigma + 0.5), the
// exponentials of -0.5 / sigma^2 times x^2, each divided by their sum. Symmetric.
std::vector<double> GaussianKernel(double sigma)
{
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): Python's int(), matched on purpose.
    const int radius = static_cast<int>(4.0 * sigma + 0.5);
    const double scale = -0.5 / (sigma * sigma);
    std::vector<double> kernel;
    for (int x = -radius; x <= radius; ++x)
        kernel.push_back(NumpyExp(scale * static_cast<double>(x * x)));
    const double sum = PairwiseSum(kernel.data(), kernel.size());
    std::transform(kernel.begin(), kernel.end(), kernel.begin(),
                   [sum](double weight) { return weight / sum; });
    return kernel;
}

// The blur along one axis (correlate1d with a symmetric kernel): the centre's product, then
// each pair of mirrored neighbours summed before its weight multiplies them, outermost first.
Plane Blur(const Plane& in, double sigma, bool vertical)
{
    const std::vector<double> kernel = GaussianKernel(sigma);
    const int radius = static_cast<int>(kernel.size() / 2);
    const double* centre = kernel.data() + radius;
    const int length = vertical ? in.height : in.width;
    Plane out{in.width, in.height, std::vector<double>(in.values.size())};
    std::vector<double> line(static_cast<std::size_t>(length) +
                             2 * static_cast<std::size_t>(radius));
    const int lines = vertical ? in.width : in.height;
    for (int l = 0; l < lines; ++l)
    {
        // The line with `radius` mirrored samples either side.
        for (std::size_t t = 0; t < line.size(); ++t)
        {
            const int at = Mirror(static_cast<int>(t) - radius, length);
            line[t] = vertical ? in.At(l, at) : in.At(at, l);
        }
        for (int i = 0; i < length; ++i)
        {
            const double* sample = line.data() + i + radius;
            double sum = sample[0] * centre[0];
            for (int j = -radius; j < 0; ++j)
                sum += (sample[j] + sample[-j]) * centre[j];
            const auto index =
                vertical ? static_cast<std::size_t>(i) * static_cast<std::size_t>(in.width) +
                               static_cast<std::size_t>(l)
                         : static_cast<std::size_t>(l) * static_cast<std::size_t>(in.width) +
                               static_cast<std::size_t>(i);
            out.values[index] = sum;
        }
    }
    return out;
}

// One axis of the order-1 zoom: output k sits at `position[k]` and reads `first[k]` and
// `second[k]` (its floor and the next, mirrored) with the weights `near[k]` and `far[k]`.
struct Taps
{
    std::vector<double> position; // in the image, after mirroring
    std::vector<int> start;       // its floor
    std::vector<int> first;
    std::vector<int> second;
    std::vector<double> near;
    std::vector<double> far;
};

// The zoom's positions: (k + 0.5) x in / out - 0.5, mirrored into the line; the first tap its
// floor, the weights 1 - the fraction and 1 less that; the taps mirrored at the ends.
Taps ZoomTaps(int in, int out)
{
    const double zoom = static_cast<double>(in) / static_cast<double>(out);
    Taps taps;
    for (int k = 0; k < out; ++k)
    {
        double position = static_cast<double>(k);
        position += 0.5;
        position *= zoom;
        position -= 0.5;
        if (in <= 1)
            position = 0.0;
        else if (position < 0.0)
        {
            // The position itself mirrored about 0 (or folded by periods), as SciPy maps it.
            const double period = 2.0 * in - 2.0;
            position = period * static_cast<double>(static_cast<std::int64_t>(-position / period)) +
                       position;
            position = position <= 1 - in ? position + period : -position;
        }
        else if (position > in - 1)
        {
            const double period = 2.0 * in - 2.0;
            position -= period * static_cast<double>(static_cast<std::int64_t>(position / period));
            if (position >= in)
                position = period - position;
        }
        const double start = std::floor(position);
        const double near = 1.0 - (position - start);
        const int first = static_cast<int>(start);
        taps.position.push_back(position);
        taps.start.push_back(first);
        taps.first.push_back(Mirror(first, in));
        taps.second.push_back(Mirror(first + 1, in));
        taps.near.push_back(near);
        taps.far.push_back(1.0 - near);
    }
    return taps;
}

int Sample(const Image& image, std::size_t i)
{
    return image.Wide() ? image.samples16[i] : image.samples[i];
}

// SVML's exp for float64 (NumPy's AVX-512 build): x / ln 2 truncated to sixteenths, n; a
// table of 2^(j/16); the rest r = x - n ln 2 in two fused steps; a polynomial in r; the
// result scaled by 2^floor(n).
double SvmlExp(double x)
{
    static constexpr double kPowers[16] = {
        0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
        0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
        0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
        0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0};
    constexpr double kInverseLn2 = 0x1.71547652b82fep+0;
    constexpr double kShifter = 0x1.8000000003ff0p+48;
    // x / ln 2 + the shifter rounded toward zero to a sixteenth: the nearest one, one less
    // where the exact sum lies below it (the sum is always positive here).
    const double nearest = std::fma(x, kInverseLn2, kShifter);
    double n = nearest - kShifter;
    if (std::fma(x, kInverseLn2, -n) < 0.0)
        n -= 0.0625;
    const double power = kPowers[static_cast<std::int64_t>(n * 16.0) & 15];
    double r = std::fma(-n, 0x1.62e42fefa39efp-1, x);
    r = std::fma(-0x1.abc9e3b39803fp-56, n, r);
    const double r2 = r * r;
    const double high = std::fma(0x1.72eb5ef0d213dp-10, r, 0x1.1106603d97c00p-7);
    const double middle = std::fma(0x1.555564bb4f5f0p-5, r, 0x1.5555554b508a2p-3);
    const double low = std::fma(r2, 0x1.0000000002622p-1, r);
    double p = std::fma(r2, high, middle);
    p = std::fma(r2 * r, p, low);
    return std::ldexp(std::fma(power, p, power), static_cast<int>(std::floor(n)));
}

// Whether NumPy takes its AVX-512 (Skylake-X) loops here.
bool NumpyHasAvx512Skx()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool skx =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq");
    return skx;
#else
    return false;
#endif
}

// Channel c of the source as the zoom reads it: blurred when either side shrinks, each axis by
// its own ratio (a sigma of 0, or one within 1e-15 of it, leaves that axis alone), the rows'
// axis first.
Plane BlurredPlane(const Image& source, const LikeRequest& request, std::size_t c)
{
    const auto channels = static_cast<std::size_t>(source.channels);
    const auto pixels =
        static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
    Plane plane{source.width, source.height, std::vector<double>(pixels)};
    for (std::size_t p = 0; p < pixels; ++p)
        plane.values[p] = Sample(source, p * channels + c);
    const bool shrinking = request.width < source.width || request.height < source.height;
    const double rowSigma =
        std::max(0.0, (static_cast<double>(source.height) / request.height - 1.0) / 2.0);
    const double colSigma =
        std::max(0.0, (static_cast<double>(source.width) / request.width - 1.0) / 2.0);
    if (shrinking && rowSigma > 1e-15)
        plane = Blur(plane, rowSigma, true);
    if (shrinking && colSigma > 1e-15)
        plane = Blur(plane, colSigma, false);
    return plane;
}

// The resize as bands, each channel on its own: the blurred rows that a band's zoom reads, each
// blurred down from the source rows within 4 sigma of it (mirrored at the edges) and then
// across, and the zoom of those rows.
//
// scikit-image clips the zoom to the source's lowest and highest sample before numpy.rint,
// which only the whole source tells. The zoom's weights and the Gaussian's are positive and sum
// to 1 but for a few ulps, so that a result lies within the source's range but for far less
// than half a sample: rounding gives the same integer clipped or not, and clamping to the depth
// instead keeps every sample while each band needs only its own rows.
class SkimagePlan final : public LikePlan
{
public:
    SkimagePlan(const Image& header, const LikeRequest& request)
        : m_sourceWidth(header.width), m_sourceHeight(header.height), m_channels(header.channels),
          m_maxval(header.maxval), m_across(ZoomTaps(header.width, request.width)),
          m_down(ZoomTaps(header.height, request.height))
    {
        m_width = request.width;
        m_height = request.height;
        // Blurred when either side shrinks, each axis by its own ratio (a sigma of 0, or one
        // within 1e-15 of it, leaves that axis alone), the rows' axis first.
        const bool shrinking = request.width < header.width || request.height < header.height;
        const double rowSigma =
            std::max(0.0, (static_cast<double>(header.height) / request.height - 1.0) / 2.0);
        const double colSigma =
            std::max(0.0, (static_cast<double>(header.width) / request.width - 1.0) / 2.0);
        if (shrinking && rowSigma > 1e-15)
            m_rowKernel = GaussianKernel(rowSigma);
        if (shrinking && colSigma > 1e-15)
            m_colKernel = GaussianKernel(colSigma);
    }

    std::pair<int, int> SourceRows(int begin, int end) const override
    {
        const auto [first, last] = BlurredRows(begin, end);
        if (m_rowKernel.empty())
            return {first, last};
        // The rows within the radius of any of them, each mirrored into the image.
        const int radius = static_cast<int>(m_rowKernel.size() / 2);
        int low = m_sourceHeight;
        int high = 0;
        for (int r = first - radius; r < last + radius; ++r)
        {
            const int at = Mirror(r, m_sourceHeight);
            low = std::min(low, at);
            high = std::max(high, at + 1);
        }
        return {low, high};
    }

    void Zoom(const std::uint8_t* const* rows, std::uint8_t* out, int begin, int end) const override
    {
        if (m_maxval > 255)
            throw std::logic_error("SkimagePlan: 8-bit rows for a 16-bit image");
        ZoomRows(rows, out, begin, end);
    }
    void Zoom(const std::uint16_t* const* rows, std::uint16_t* out, int begin,
              int end) const override
    {
        if (m_maxval <= 255)
            throw std::logic_error("SkimagePlan: 16-bit rows for an 8-bit image");
        ZoomRows(rows, out, begin, end);
    }

private:
    // The rows of the blurred plane that output rows [begin, end) read.
    std::pair<int, int> BlurredRows(int begin, int end) const
    {
        int first = m_sourceHeight;
        int last = 0;
        for (int y = begin; y < end; ++y)
            for (const int r : {m_down.first[static_cast<std::size_t>(y)],
                                m_down.second[static_cast<std::size_t>(y)]})
            {
                first = std::min(first, r);
                last = std::max(last, r + 1);
            }
        return {first, last};
    }

    // correlate1d with a symmetric kernel at index i of a line read through `at` (mirrored
    // there): the centre's product, then each pair of mirrored neighbours summed before its
    // weight multiplies them, outermost first.
    template <typename At>
    static double Correlate(const std::vector<double>& kernel, int i, int length, At at)
    {
        const int radius = static_cast<int>(kernel.size() / 2);
        const double* centre = kernel.data() + radius;
        double sum = at(i) * centre[0];
        for (int j = -radius; j < 0; ++j)
            sum += (at(Mirror(i + j, length)) + at(Mirror(i - j, length))) * centre[j];
        return sum;
    }

    // The blurred rows that output rows [begin, end) read (two an output row, which a big
    // shrink spreads far apart), and where each is among them: place[r - first], -1 for a row
    // in [first, last) that none reads.
    std::vector<int> NeededRows(int begin, int end, int first, int last,
                                std::vector<int>& place) const
    {
        place.assign(static_cast<std::size_t>(last - first), -1);
        std::vector<int> needed;
        for (int y = begin; y < end; ++y)
            for (const int r : {m_down.first[static_cast<std::size_t>(y)],
                                m_down.second[static_cast<std::size_t>(y)]})
                if (place[static_cast<std::size_t>(r - first)] < 0)
                {
                    place[static_cast<std::size_t>(r - first)] = static_cast<int>(needed.size());
                    needed.push_back(r);
                }
        return needed;
    }

    template <typename Sample>
    void ZoomRows(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const auto channels = static_cast<std::size_t>(m_channels);
        const auto width = static_cast<std::size_t>(m_sourceWidth);
        const std::size_t outRow = static_cast<std::size_t>(m_width) * channels;
        const std::pair<int, int> read = BlurredRows(begin, end);
        const int first = read.first;
        const int last = read.second;
        // Only the blurred rows the zoom reads, each at its place among them.
        std::vector<int> place;
        const std::vector<int> needed = NeededRows(begin, end, first, last, place);
        std::vector<double> blurred(needed.size() * width);
        std::vector<double> down(width);
        for (std::size_t c = 0; c < channels; ++c)
        {
            const auto in = [&](int x, int y)
            { return static_cast<double>(rows[y][static_cast<std::size_t>(x) * channels + c]); };
            for (std::size_t n = 0; n < needed.size(); ++n)
            {
                const int r = needed[n];
                for (int x = 0; x < m_sourceWidth; ++x)
                    down[static_cast<std::size_t>(x)] =
                        m_rowKernel.empty() ? in(x, r)
                                            : Correlate(m_rowKernel, r, m_sourceHeight,
                                                        [&](int y) { return in(x, y); });
                double* to = blurred.data() + n * width;
                for (int x = 0; x < m_sourceWidth; ++x)
                    to[x] =
                        m_colKernel.empty()
                            ? down[static_cast<std::size_t>(x)]
                            : Correlate(m_colKernel, x, m_sourceWidth,
                                        [&](int at) { return down[static_cast<std::size_t>(at)]; });
            }
            const auto at = [&](int x, int r)
            {
                return blurred[static_cast<std::size_t>(
                                   place[static_cast<std::size_t>(r - first)]) *
                                   width +
                               static_cast<std::size_t>(x)];
            };
            for (int y = begin; y < end; ++y)
            {
                const auto i = static_cast<std::size_t>(y);
                Sample* to = out + static_cast<std::size_t>(y - begin) * outRow;
                for (std::size_t x = 0; x < m_across.first.size(); ++x)
                {
                    // Its four samples each times its row's weight and then its column's, in
                    // the order top left, top right, bottom left, bottom right, from 0.
                    double sum = 0.0;
                    sum +=
                        at(m_across.first[x], m_down.first[i]) * m_down.near[i] * m_across.near[x];
                    sum +=
                        at(m_across.second[x], m_down.first[i]) * m_down.near[i] * m_across.far[x];
                    sum +=
                        at(m_across.first[x], m_down.second[i]) * m_down.far[i] * m_across.near[x];
                    sum +=
                        at(m_across.second[x], m_down.second[i]) * m_down.far[i] * m_across.far[x];
                    const double clamped = std::clamp(sum, 0.0, static_cast<double>(m_maxval));
                    to[x * channels + c] = static_cast<Sample>(std::nearbyint(clamped));
                }
            }
        }
    }

    const int m_sourceWidth;
    const int m_sourceHeight;
    const int m_channels;
    const int m_maxval;
    const Taps m_across;
    const Taps m_down;
    std::vector<double> m_rowKernel; // empty where that axis is not blurred
    std::vector<double> m_colKernel;
};

} // namespace

double NumpyExp(double x)
{
    // SVML's range: beyond about 707.7 in size it takes a slower path, never reached here.
    if (NumpyHasAvx512Skx() && std::fabs(x) < 0x1.61da04cbafe44p+9)
        return SvmlExp(x);
    return std::exp(x);
}

LikeAccount AccountSkimage(const Image& source, const LikeRequest& request, int row, int col)
{
    const Image written = ResizeSkimage(source, request);
    if (row < 0 || col < 0 || row >= written.height || col >= written.width)
        throw ImageError("the sample " + std::to_string(row) + "," + std::to_string(col) +
                         " is outside the zoomed image");
    LikeAccount account;
    account.library = Library::Skimage;
    const auto channels = static_cast<std::size_t>(written.channels);
    const auto at = (static_cast<std::size_t>(row) * static_cast<std::size_t>(written.width) +
                     static_cast<std::size_t>(col)) *
                    channels;
    for (std::size_t c = 0; c < channels; ++c)
        account.values.push_back(Sample(written, at + c));
    const auto axis = [](int in, int out, int index)
    {
        const Taps taps = ZoomTaps(in, out);
        const auto k = static_cast<std::size_t>(index);
        return LikeAxis{taps.position[k], taps.start[k], {taps.near[k], taps.far[k]}};
    };
    account.rows = axis(source.height, request.height, row);
    account.cols = axis(source.width, request.width, col);
    // The samples the four taps read: the blurred ones, an index past an edge mirrored.
    for (std::size_t c = 0; c < channels; ++c)
    {
        const Plane plane = BlurredPlane(source, request, c);
        for (std::size_t r = 0; r < account.rows.weights.size(); ++r)
            for (std::size_t k = 0; k < account.cols.weights.size(); ++k)
            {
                const int y = Mirror(account.rows.first + static_cast<int>(r), source.height);
                const int x = Mirror(account.cols.first + static_cast<int>(k), source.width);
                const std::size_t tap = r * account.cols.weights.size() + k;
                if (account.inputs.size() < (tap + 1) * channels)
                    account.inputs.resize((tap + 1) * channels);
                account.inputs[tap * channels + c] = plane.At(x, y);
            }
    }
    account.arithmetic = "float64, numpy.rint (half to even)";
    const bool shrinking = request.width < source.width || request.height < source.height;
    if (shrinking)
        account.differences.push_back(LikeDifference::GaussianPreBlur);
    account.differences.insert(account.differences.end(),
                               {LikeDifference::HalfPixelCentres, LikeDifference::ReflectedEdges,
                                LikeDifference::FloatArithmetic, LikeDifference::HalfToEven});
    return account;
}

int SkimageLength(int length, double factor)
{
    if (!(factor > 0.0) || !std::isfinite(factor))
        throw ImageError("the factor must be a positive number");
    // Checked in double first, so that a huge product never reaches the int conversion.
    const double side = std::nearbyint(static_cast<double>(length) * factor);
    if (!(side < static_cast<double>(kMaxSamples)))
        throw ImageError("the zoomed image would be too large");
    return std::max(static_cast<int>(side), 1);
}

bool SkimageTakes(const Image& source, std::string& why)
{
    if (source.maxval != 255 && source.maxval != 65535)
    {
        why = "scikit-image's integer images here are 8 or 16 bits (maxval 255 or 65535)";
        return false;
    }
    if (source.channels < 1 || source.channels > 4)
    {
        why = "1 to 4 channels are taken";
        return false;
    }
    return true;
}

std::unique_ptr<LikePlan> PlanSkimage(const Image& header, const LikeRequest& request)
{
    std::string why;
    if (!SkimageTakes(header, why))
        throw ImageError(why);
    if (request.width < 1 || request.height < 1)
        throw ImageError("the zoomed image would be " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + ", with no samples");
    CheckImageSize(request.width, request.height, header.channels);
    return std::make_unique<SkimagePlan>(header, request);
}

Image ResizeSkimage(const Image& source, const LikeRequest& request)
{
    return ZoomWithPlan(*PlanSkimage(source, request), source);
}
