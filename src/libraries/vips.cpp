// libvips 8.14's vips_resize with the linear kernel, in the arithmetic of its C and orc code.
// Shrinking an axis (reducev, then reduceh): a box average by the whole factor
// floor(L / out / 2) (gap 2), its result rounded, then the triangle widened to the rest of the
// factor, its weights tabulated at 1/64 sample in 12-bit fixed point (8-bit vertical passes
// take orc's 6-bit weights). Enlarging: vips_affine's bilinear interpolator on both axes at
// once, output i at i / scale - 0.5, 12-bit weights; an axis that keeps its size is still
// shifted by half a sample. Edges copy the last sample; alpha is not premultiplied.
#include "libraries/vips.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

// The fixed point of vips' interpolation weights, and of the positions' 1/64 table steps.
constexpr int kInterpolateShift = 12;
constexpr int kInterpolateScale = 1 << kInterpolateShift;
constexpr int kTransformScale = 64;
// The reducing gap of vips_resize: the box shrink leaves at least twice the output's samples.
constexpr double kGap = 2.0;
// The regions vips computes, where a pass adds up its positions: the command line reads its
// file sequentially, so reducev's output passes through a line cache of 10-row strips; and
// once vips_shrinkv has run the pipeline asks for 128 x 128 tiles (its demand style), else for
// whole rows.
constexpr int kLineCacheRows = 10;
constexpr int kTileSide = 128;

// Samples as vips holds them between its passes, uchar or ushort, each in 16 bits here.
struct Plane
{
    int width = 0;
    int height = 0;
    int channels = 1;
    int maxval = 255;
    std::vector<std::uint16_t> samples;

    int At(int x, int y, int c) const
    {
        return samples[Index(x, y, c)];
    }
    // Every pass's result is within 0..maxval.
    void Set(int x, int y, int c, int value)
    {
        samples[Index(x, y, c)] = static_cast<std::uint16_t>(value);
    }
    // The sample at `along` on the axis and `across` on the other.
    int On(bool vertical, int along, int across, int c) const
    {
        return vertical ? At(across, along, c) : At(along, across, c);
    }
    void SetOn(bool vertical, int along, int across, int c, int value)
    {
        if (vertical)
            Set(across, along, c, value);
        else
            Set(along, across, c, value);
    }
    int Length(bool vertical) const
    {
        return vertical ? height : width;
    }

private:
    std::size_t Index(int x, int y, int c) const
    {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)) *
                   static_cast<std::size_t>(channels) +
               static_cast<std::size_t>(c);
    }
};

Plane NewPlane(const Plane& like, int width, int height)
{
    Plane plane{width, height, like.channels, like.maxval, {}};
    plane.samples.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                         static_cast<std::size_t>(like.channels));
    return plane;
}

// VIPS_ROUND_UINT, vips' rounding of a side: half added, truncated.
int RoundUint(double value)
{
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): vips' own rounding, matched on purpose.
    return static_cast<int>(value + 0.5);
}

// Weights of one output on the samples of a pass's input (or of the source), by index.
using Weights = std::map<int, double>;

// One reducing pass along an axis: the box factor, then the taps of each output.
struct Reduce
{
    int box = 1;         // the box shrink's whole factor (1: none)
    int length = 0;      // the output's side
    double shrink = 1.0; // what is left of the factor after the box
    double extra = 0.0;  // samples the output's span invents past the input's (in box samples)
    int points = 1;      // taps of each output
    int pad = 0;         // copies of the first sample before it (vips_embed)
    bool sixBit = false; // the orc path of 8-bit vertical passes: 2.6 fixed-point weights
    std::vector<int> ix; // each output's first tap, counted in the padded input
    std::vector<int> tx; // each output's table entry, 0 to 64: its fraction in 1/64
    std::vector<std::vector<int>> table; // the fixed-point weights of each entry
};

// The triangle widened to `shrink`, sampled at n points around the fraction x, normalised
// (calculate_coefficients_triangle).
std::vector<double> Triangle(double shrink, double x)
{
    const int n = 2 * static_cast<int>(std::rint(shrink)) + 1;
    const double half = x + n / 2.0 - 1;
    std::vector<double> c(static_cast<std::size_t>(n));
    double sum = 0;
    for (int i = 0; i < n; ++i)
    {
        const double xp = (i - half) / shrink;
        const double l = std::max(0.0, 1.0 - std::fabs(xp));
        c[static_cast<std::size_t>(i)] = l;
        sum += l;
    }
    std::transform(c.begin(), c.end(), c.begin(), [sum](double value) { return value / sum; });
    return c;
}

// vips_vector_to_fixed_point: the weights times `scale` rounded so that they sum to their
// rounded sum, the factor found by bisection and any residue spread over the first ones.
std::vector<int> ToFixedPoint(const std::vector<double>& in, int scale)
{
    const int n = static_cast<int>(in.size());
    const double fsum = std::accumulate(in.begin(), in.end(), 0.0);
    const int target = static_cast<int>(std::rint(fsum * scale));
    // The bracket is n / 2 either side, halved in integers.
    const int spread = (n + 1) / 2;
    double high = scale + spread;
    double low = scale - spread;
    std::vector<int> out(in.size());
    int sum = 0;
    do
    {
        const double guess = (high + low) / 2.0;
        sum = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            out[i] = static_cast<int>(std::rint(in[i] * guess));
            sum += out[i];
        }
        if (sum == target)
            break;
        if (sum < target)
            low = guess;
        if (sum > target)
            high = guess;
    } while (high - low > 0.01);
    if (sum != target)
    {
        const int eachError = (target - sum) / n;
        const int extraError = (target - sum) % n;
        const int direction = extraError > 0 ? 1 : -1;
        std::transform(out.begin(), out.end(), out.begin(),
                       [eachError](int value) { return value + eachError; });
        for (int i = 0; i < std::abs(extraError); ++i)
            out[static_cast<std::size_t>(i)] += direction;
    }
    return out;
}

// The plan of vips_reduceh / vips_reducev for a side of `in` samples and the factor `shrink`.
Reduce PlanReduce(int in, double shrink, bool sixBit, int region)
{
    Reduce reduce;
    reduce.length = RoundUint(static_cast<double>(in) / shrink);
    reduce.extra = reduce.length * shrink - in;
    reduce.shrink = shrink;
    reduce.box =
        std::max(1, static_cast<int>(std::floor(static_cast<double>(in) / reduce.length / kGap)));
    if (reduce.box > 1)
    {
        reduce.shrink /= reduce.box;
        reduce.extra /= reduce.box;
    }
    if (reduce.shrink == 1.0)
        return reduce;
    reduce.sixBit = sixBit;
    reduce.points = 2 * static_cast<int>(std::rint(reduce.shrink)) + 1;
    reduce.pad = static_cast<int>(std::ceil(reduce.points / 2.0)) - 1;
    for (int t = 0; t <= kTransformScale; ++t)
    {
        const std::vector<double> mask =
            Triangle(reduce.shrink, static_cast<float>(t) / kTransformScale);
        std::vector<int> fixed(mask.size());
        if (sixBit)
            fixed = ToFixedPoint(mask, 64);
        else
            for (std::size_t i = 0; i < mask.size(); ++i)
                fixed[i] = static_cast<int>(mask[i] * kInterpolateScale);
        reduce.table.push_back(std::move(fixed));
    }
    // Each output's place in the padded input: computed at the start of each region vips
    // makes, then `shrink` added for each next output (in double, so the sums drift); the
    // integer part is the first tap, the fraction in 1/128 rounded up to the table's 1/64.
    const double offset = (1 + reduce.extra) / 2.0 - 1;
    double position = 0.0;
    for (int i = 0; i < reduce.length; ++i)
    {
        if (i % region == 0)
            position = (i + 0.5) * reduce.shrink - 0.5 - offset;
        const int sx = static_cast<int>(position * kTransformScale * 2);
        const int six = sx & (kTransformScale * 2 - 1);
        reduce.ix.push_back(static_cast<int>(position));
        reduce.tx.push_back((six + 1) >> 1);
        position += reduce.shrink;
    }
    return reduce;
}

// vips_shrinkh / vips_shrinkv with ceil: each output the rounded mean of `box` samples, the
// last ones past the edge copies of the last sample.
Plane BoxShrink(const Plane& in, bool vertical, int box)
{
    const int inLength = in.Length(vertical);
    const int length = static_cast<int>(std::ceil(static_cast<double>(inLength) / box));
    Plane out = vertical ? NewPlane(in, in.width, length) : NewPlane(in, length, in.height);
    const int across = in.Length(!vertical);
    for (int o = 0; o < length; ++o)
        for (int a = 0; a < across; ++a)
            for (int c = 0; c < in.channels; ++c)
            {
                int sum = 0;
                for (int t = 0; t < box; ++t)
                    sum += in.On(vertical, std::min(o * box + t, inLength - 1), a, c);
                out.SetOn(vertical, o, a, c, (sum + box / 2) / box);
            }
    return out;
}

// The padded input's sample `e`: vips_embed with copied edges.
int Clamp(int e, int pad, int length)
{
    return std::clamp(e - pad, 0, length - 1);
}

// Each output of a reduce: 12-bit weights, the sum rounded half up and clipped; or orc's 16-bit
// sum from 32 of 6-bit terms, each product's low 16 bits, added with saturation, shifted by 6.
Plane ApplyReduce(const Plane& in, bool vertical, const Reduce& reduce)
{
    const int inLength = in.Length(vertical);
    Plane out =
        vertical ? NewPlane(in, in.width, reduce.length) : NewPlane(in, reduce.length, in.height);
    const int across = in.Length(!vertical);
    for (int o = 0; o < reduce.length; ++o)
    {
        const auto i = static_cast<std::size_t>(o);
        const std::vector<int>& k = reduce.table[static_cast<std::size_t>(reduce.tx[i])];
        for (int a = 0; a < across; ++a)
            for (int c = 0; c < in.channels; ++c)
            {
                int sample = 0;
                if (reduce.sixBit)
                {
                    int sum = 32;
                    for (int t = 0; t < reduce.points; ++t)
                    {
                        const int p =
                            in.On(vertical, Clamp(reduce.ix[i] + t, reduce.pad, inLength), a, c);
                        const auto product = static_cast<std::int16_t>(
                            static_cast<std::uint16_t>(p * k[static_cast<std::size_t>(t)]));
                        sum = std::clamp(sum + product, INT16_MIN, INT16_MAX);
                    }
                    sample = std::clamp(sum >> 6, 0, 255);
                }
                else
                {
                    int sum = 0;
                    for (int t = 0; t < reduce.points; ++t)
                        sum += k[static_cast<std::size_t>(t)] *
                               in.On(vertical, Clamp(reduce.ix[i] + t, reduce.pad, inLength), a, c);
                    sample = std::clamp((sum + kInterpolateScale / 2) >> kInterpolateShift, 0,
                                        in.maxval);
                }
                out.SetOn(vertical, o, a, c, sample);
            }
    }
    return out;
}

// vips_affine's bilinear scale by `a` across and `d` down: the inverse matrix in double, the
// output side the scaled side rounded, output (x, y) read at the padded input's (x / a + 0.5,
// y / d + 0.5), i.e. at x / a - 0.5 of the input, the across position added up along the row.
struct Affine
{
    double a = 1.0;
    double d = 1.0;
    double ia = 1.0;
    double id = 1.0;
    int width = 0;
    int height = 0;
};

Affine PlanAffine(int width, int height, double a, double d)
{
    Affine affine;
    affine.a = a;
    affine.d = d;
    const double det = a * d - 0.0 * 0.0;
    const double tmp = 1.0 / det;
    affine.ia = tmp * d;
    affine.id = tmp * a;
    affine.width = RoundUint(a * width);
    affine.height = RoundUint(d * height);
    return affine;
}

// The across positions of a row of the affine's output, in the input padded by 1: computed at
// the start of each region, the inverse scale added for each next sample.
std::vector<double> AcrossPositions(const Affine& affine, int region)
{
    std::vector<double> positions(static_cast<std::size_t>(affine.width));
    double ix = 0.0;
    for (int x = 0; x < affine.width; ++x)
    {
        if (x % region == 0)
            ix = affine.ia * x + 0.5;
        positions[static_cast<std::size_t>(x)] = ix;
        ix += affine.ia;
    }
    return positions;
}

double DownPosition(const Affine& affine, int y)
{
    return affine.id * y + 0.5;
}

// The fraction of a position in 12-bit fixed point, truncated.
int Fraction(double position)
{
    return static_cast<int>((position - static_cast<int>(position)) * kInterpolateScale);
}

// Rows [first, first + plane.height) of a plane `full` rows high: what a band holds of a pass's
// input or output.
struct RowSpan
{
    Plane plane;
    int first = 0;
    int full = 0;

    int At(int x, int y, int c) const
    {
        return plane.At(x, y - first, c);
    }
};

RowSpan Whole(Plane plane)
{
    const int height = plane.height;
    return {std::move(plane), 0, height};
}

// vips_shrinkv with ceil, rows [begin, end) of its output: each the rounded mean of `box` rows,
// those past the edge copies of the last.
RowSpan BoxShrinkDown(const RowSpan& in, int box, int begin, int end)
{
    RowSpan out{NewPlane(in.plane, in.plane.width, end - begin), begin,
                static_cast<int>(std::ceil(static_cast<double>(in.full) / box))};
    for (int o = begin; o < end; ++o)
        for (int x = 0; x < in.plane.width; ++x)
            for (int c = 0; c < in.plane.channels; ++c)
            {
                int sum = 0;
                for (int t = 0; t < box; ++t)
                    sum += in.At(x, std::min(o * box + t, in.full - 1), c);
                out.plane.Set(x, o - begin, c, (sum + box / 2) / box);
            }
    return out;
}

// vips_reducev, rows [begin, end) of its output, in ApplyReduce's arithmetic.
RowSpan ReduceDown(const RowSpan& in, const Reduce& reduce, int begin, int end)
{
    RowSpan out{NewPlane(in.plane, in.plane.width, end - begin), begin, reduce.length};
    // Every sample of a row has the same taps: tap after tap over the whole row, each sample's
    // sum in the taps' order as before.
    const std::size_t length =
        static_cast<std::size_t>(in.plane.width) * static_cast<std::size_t>(in.plane.channels);
    std::vector<int> sums(length);
    for (int o = begin; o < end; ++o)
    {
        const auto i = static_cast<std::size_t>(o);
        const std::vector<int>& k = reduce.table[static_cast<std::size_t>(reduce.tx[i])];
        const auto tapRow = [&](int t)
        {
            const int y = Clamp(reduce.ix[i] + t, reduce.pad, in.full) - in.first;
            return in.plane.samples.data() + static_cast<std::size_t>(y) * length;
        };
        std::uint16_t* to = out.plane.samples.data() + static_cast<std::size_t>(o - begin) * length;
        if (reduce.sixBit)
        {
            std::fill(sums.begin(), sums.end(), 32);
            for (int t = 0; t < reduce.points; ++t)
            {
                const std::uint16_t* from = tapRow(t);
                const int weight = k[static_cast<std::size_t>(t)];
                for (std::size_t n = 0; n < length; ++n)
                {
                    const auto product =
                        static_cast<std::int16_t>(static_cast<std::uint16_t>(from[n] * weight));
                    sums[n] = std::clamp(sums[n] + product, INT16_MIN, INT16_MAX);
                }
            }
            for (std::size_t n = 0; n < length; ++n)
                to[n] = static_cast<std::uint16_t>(std::clamp(sums[n] >> 6, 0, 255));
        }
        else
        {
            std::fill(sums.begin(), sums.end(), 0);
            for (int t = 0; t < reduce.points; ++t)
            {
                const std::uint16_t* from = tapRow(t);
                const int weight = k[static_cast<std::size_t>(t)];
                for (std::size_t n = 0; n < length; ++n)
                    sums[n] += weight * from[n];
            }
            for (std::size_t n = 0; n < length; ++n)
                to[n] = static_cast<std::uint16_t>(std::clamp(
                    (sums[n] + kInterpolateScale / 2) >> kInterpolateShift, 0, in.plane.maxval));
        }
    }
    return out;
}

// The input rows [first, last) of the reduce's output rows [begin, end).
std::pair<int, int> ReduceRows(const Reduce& reduce, int inLength, int begin, int end)
{
    int first = inLength;
    int last = 0;
    for (int o = begin; o < end; ++o)
        for (const int t : {0, reduce.points - 1})
        {
            const int at = Clamp(reduce.ix[static_cast<std::size_t>(o)] + t, reduce.pad, inLength);
            first = std::min(first, at);
            last = std::max(last, at + 1);
        }
    return {first, last};
}

// The affine's two input rows of output row y.
std::pair<int, int> AffineRows(const Affine& affine, int inHeight, int y)
{
    const double iy = DownPosition(affine, y);
    return {Clamp(static_cast<int>(iy), 1, inHeight), Clamp(static_cast<int>(iy) + 1, 1, inHeight)};
}

// vips_affine's output rows [begin, end), from the input rows that they read.
Plane ApplyAffine(const RowSpan& in, const Affine& affine, int region, int begin, int end)
{
    Plane out = NewPlane(in.plane, affine.width, end - begin);
    const std::vector<double> across = AcrossPositions(affine, region);
    for (int y = begin; y < end; ++y)
    {
        const double iy = DownPosition(affine, y);
        const auto [y1, y2] = AffineRows(affine, in.full, y);
        const int fy = Fraction(iy);
        const int fyd = kInterpolateScale - fy;
        for (int x = 0; x < affine.width; ++x)
        {
            const double ix = across[static_cast<std::size_t>(x)];
            const int x1 = Clamp(static_cast<int>(ix), 1, in.plane.width);
            const int x2 = Clamp(static_cast<int>(ix) + 1, 1, in.plane.width);
            const int fx = Fraction(ix);
            const int c4 = (fy * fx) >> kInterpolateShift;
            const int c2 = (fyd * fx) >> kInterpolateShift;
            const int c3 = fy - c4;
            const int c1 = fyd - c2;
            for (int c = 0; c < in.plane.channels; ++c)
                out.Set(x, y - begin, c,
                        (c1 * in.At(x1, y1, c) + c2 * in.At(x2, y1, c) + c3 * in.At(x1, y2, c) +
                         c4 * in.At(x2, y2, c) + kInterpolateScale / 2) >>
                            kInterpolateShift);
        }
    }
    return out;
}

// The scales vips_resize is given: the factor on both axes, or the sizes' ratios; and each
// kept at least 1 / the side, so that no side drops below 1 pixel.
std::pair<double, double> Scales(const Image& source, const LikeRequest& request)
{
    double hscale =
        request.factor ? *request.factor : static_cast<double>(request.width) / source.width;
    double vscale =
        request.factor ? *request.factor : static_cast<double>(request.height) / source.height;
    hscale = std::max(hscale, 1.0 / source.width);
    vscale = std::max(vscale, 1.0 / source.height);
    return {hscale, vscale};
}

// Everything vips does for one resize, kept for the account of a sample.
struct Passes
{
    bool down = false;   // reducev
    bool across = false; // reduceh
    Reduce vertical;
    Reduce horizontal;
    Plane afterDown; // reducev's result, for an account
    bool affine = false;
    Affine scale;
    int region = INT_MAX;  // the width of the regions the affine and reduceh make
    int boxedHeight = 0;   // the rows after the vertical box shrink (or the source's)
    int reducedHeight = 0; // the rows after the reduces, which the affine reads
    Plane result;
};

// What vips does for a source of `header`'s size and depth: each pass's plan, and the sides
// between them. Throws ImageError as ResizeVips does.
Passes PlanPasses(const Image& header, const LikeRequest& request)
{
    std::string why;
    if (!VipsTakes(header, why))
        throw ImageError(why);
    if (request.width < 1 || request.height < 1)
        throw ImageError("the zoomed image would be " + std::to_string(request.width) + " x " +
                         std::to_string(request.height) + ", with no samples");
    CheckImageSize(request.width, request.height, header.channels);

    const auto [hscale, vscale] = Scales(header, request);
    Passes passes;
    int width = header.width;
    int height = header.height;
    // Any shrinking first, down then across; the box shrink inside each reduce.
    if (vscale < 1.0)
    {
        passes.down = true;
        passes.vertical = PlanReduce(height, 1.0 / vscale, !header.Wide(), kLineCacheRows);
        if (passes.vertical.box > 1)
        {
            height = static_cast<int>(std::ceil(static_cast<double>(height) / passes.vertical.box));
            passes.region = kTileSide;
        }
        passes.boxedHeight = height;
        if (passes.vertical.shrink != 1.0)
            height = passes.vertical.length;
    }
    if (hscale < 1.0)
    {
        passes.across = true;
        passes.horizontal = PlanReduce(width, 1.0 / hscale, false, passes.region);
        if (passes.horizontal.box > 1)
            width = static_cast<int>(std::ceil(static_cast<double>(width) / passes.horizontal.box));
        if (passes.horizontal.shrink != 1.0)
            width = passes.horizontal.length;
    }
    passes.reducedHeight = height;
    // Then any enlarging, both axes in one affine; an axis not enlarged gets scale 1.
    if (hscale > 1.0 || vscale > 1.0)
    {
        passes.affine = true;
        passes.scale =
            PlanAffine(width, height, hscale > 1.0 ? hscale : 1.0, vscale > 1.0 ? vscale : 1.0);
        width = passes.scale.width;
        height = passes.scale.height;
    }
    if (width != request.width || height != request.height)
        throw ImageError("vips resize makes " + std::to_string(width) + " x " +
                         std::to_string(height) + " of these scales, not " +
                         std::to_string(request.width) + " x " + std::to_string(request.height));
    return passes;
}

// The passes over the source rows [first, ...) in `rows`, for output rows [begin, end): each
// pass makes the rows that the next one reads.
RowSpan ApplyPasses(const Passes& passes, RowSpan rows, int begin, int end)
{
    // The rows each pass's output needs, from the last pass back.
    int reducedBegin = begin;
    int reducedEnd = end;
    if (passes.affine)
    {
        reducedBegin = AffineRows(passes.scale, passes.reducedHeight, begin).first;
        reducedEnd = AffineRows(passes.scale, passes.reducedHeight, end - 1).second + 1;
    }
    int boxedBegin = reducedBegin;
    int boxedEnd = reducedEnd;
    if (passes.down && passes.vertical.shrink != 1.0)
        std::tie(boxedBegin, boxedEnd) =
            ReduceRows(passes.vertical, passes.boxedHeight, reducedBegin, reducedEnd);
    if (passes.down && passes.vertical.box > 1)
        rows = BoxShrinkDown(rows, passes.vertical.box, boxedBegin, boxedEnd);
    if (passes.down && passes.vertical.shrink != 1.0)
        rows = ReduceDown(rows, passes.vertical, reducedBegin, reducedEnd);
    if (passes.across)
    {
        if (passes.horizontal.box > 1)
            rows.plane = BoxShrink(rows.plane, false, passes.horizontal.box);
        if (passes.horizontal.shrink != 1.0)
            rows.plane = ApplyReduce(rows.plane, false, passes.horizontal);
    }
    if (passes.affine)
        rows = {ApplyAffine(rows, passes.scale, passes.region, begin, end), begin,
                passes.scale.height};
    return rows;
}

// The source rows that output rows [begin, end) read.
std::pair<int, int> SourceRowsOf(const Passes& passes, int sourceHeight, int begin, int end)
{
    int first = begin;
    int last = end;
    if (passes.affine)
    {
        first = AffineRows(passes.scale, passes.reducedHeight, begin).first;
        last = AffineRows(passes.scale, passes.reducedHeight, end - 1).second + 1;
    }
    if (passes.down && passes.vertical.shrink != 1.0)
        std::tie(first, last) = ReduceRows(passes.vertical, passes.boxedHeight, first, last);
    if (passes.down && passes.vertical.box > 1)
    {
        const int box = passes.vertical.box;
        first = std::min(first * box, sourceHeight - 1);
        last = std::min(last * box, sourceHeight);
    }
    return {first, last};
}

// Everything vips does, on the whole image; the planes between the passes kept only for an
// account.
Passes Run(const Image& source, const LikeRequest& request, bool keepPlanes)
{
    Passes passes = PlanPasses(source, request);
    Plane plane{source.width, source.height, source.channels, source.maxval, {}};
    if (source.Wide())
        plane.samples.assign(source.samples16.begin(), source.samples16.end());
    else
        plane.samples.assign(source.samples.begin(), source.samples.end());
    if (keepPlanes && passes.down)
    {
        RowSpan down = Whole(plane);
        if (passes.vertical.box > 1)
            down = BoxShrinkDown(down, passes.vertical.box, 0, passes.boxedHeight);
        if (passes.vertical.shrink != 1.0)
            down = ReduceDown(down, passes.vertical, 0, passes.vertical.length);
        passes.afterDown = std::move(down.plane);
    }
    else if (keepPlanes)
        passes.afterDown = plane;
    passes.result = ApplyPasses(passes, Whole(std::move(plane)), 0, request.height).plane;
    return passes;
}

// The resize as bands: the passes over the source rows each band reads.
class VipsPlan final : public LikePlan
{
public:
    VipsPlan(const Image& header, const LikeRequest& request)
        : m_passes(PlanPasses(header, request)), m_sourceWidth(header.width),
          m_sourceHeight(header.height), m_channels(header.channels), m_maxval(header.maxval)
    {
        m_width = request.width;
        m_height = request.height;
    }

    std::pair<int, int> SourceRows(int begin, int end) const override
    {
        return SourceRowsOf(m_passes, m_sourceHeight, begin, end);
    }

    void Zoom(const std::uint8_t* const* rows, std::uint8_t* out, int begin, int end) const override
    {
        if (m_maxval > 255)
            throw std::logic_error("VipsPlan: 8-bit rows for a 16-bit image");
        ZoomRows(rows, out, begin, end);
    }
    void Zoom(const std::uint16_t* const* rows, std::uint16_t* out, int begin,
              int end) const override
    {
        if (m_maxval <= 255)
            throw std::logic_error("VipsPlan: 16-bit rows for an 8-bit image");
        ZoomRows(rows, out, begin, end);
    }

private:
    template <typename Sample>
    void ZoomRows(const Sample* const* rows, Sample* out, int begin, int end) const
    {
        const auto [first, last] = SourceRows(begin, end);
        const std::size_t rowLength =
            static_cast<std::size_t>(m_sourceWidth) * static_cast<std::size_t>(m_channels);
        RowSpan span{
            {m_sourceWidth, last - first, m_channels, m_maxval, {}}, first, m_sourceHeight};
        span.plane.samples.resize(static_cast<std::size_t>(last - first) * rowLength);
        for (int y = first; y < last; ++y)
            std::copy_n(
                rows[y], rowLength,
                span.plane.samples.begin() +
                    static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - first) * rowLength));
        const RowSpan zoomed = ApplyPasses(m_passes, std::move(span), begin, end);
        std::transform(zoomed.plane.samples.begin(), zoomed.plane.samples.end(), out,
                       [](std::uint16_t value) { return static_cast<Sample>(value); });
    }

    const Passes m_passes;
    const int m_sourceWidth;
    const int m_sourceHeight;
    const int m_channels;
    const int m_maxval;
};

// One axis of the account: the weights each pass gives the samples of its input, composed down
// to the source's samples, and the place of the output sample in the source.
struct AxisAccount
{
    Weights weights; // on the source's samples
    double position = 0.0;
};

// The weights on the source of a sample of a pass's output, from its weights on the pass's
// input and the weights of each input sample on the source.
template <typename Inner> Weights Compose(const Weights& outer, const Inner& inner)
{
    Weights composed;
    for (const auto& [index, weight] : outer)
        for (const auto& [source, w] : inner(index))
            composed[source] += weight * w;
    return composed;
}

Weights BoxWeights(int o, int box, int length)
{
    Weights weights;
    for (int t = 0; t < box; ++t)
        weights[std::min(o * box + t, length - 1)] += 1.0 / box;
    return weights;
}

Weights ReduceWeights(const Reduce& reduce, int o, int length)
{
    const auto i = static_cast<std::size_t>(o);
    const std::vector<int>& k = reduce.table[static_cast<std::size_t>(reduce.tx[i])];
    const double scale = reduce.sixBit ? 64.0 : kInterpolateScale;
    Weights weights;
    for (int t = 0; t < reduce.points; ++t)
        weights[Clamp(reduce.ix[i] + t, reduce.pad, length)] +=
            k[static_cast<std::size_t>(t)] / scale;
    return weights;
}

Weights AffineWeights(double position, int length)
{
    const int fraction = Fraction(position);
    Weights weights;
    weights[Clamp(static_cast<int>(position), 1, length)] +=
        static_cast<double>(kInterpolateScale - fraction) / kInterpolateScale;
    weights[Clamp(static_cast<int>(position) + 1, 1, length)] +=
        static_cast<double>(fraction) / kInterpolateScale;
    return weights;
}

// The account of output `o` along one axis: the box and the reduce where the axis shrinks,
// then the affine where it runs (`affinePosition` its place in its padded input).
AxisAccount AccountAxis(bool reduced, const Reduce& reduce, int sourceLength, bool affine,
                        double affinePosition, int o)
{
    const int boxed =
        reduce.box > 1 ? static_cast<int>(std::ceil(static_cast<double>(sourceLength) / reduce.box))
                       : sourceLength;
    const bool reduces = reduced && reduce.shrink != 1.0;
    // A sample of the reduce's output on the source, and its place there: the box's sample b
    // is the mean of box samples from b x box, centred at b x box + (box - 1) / 2.
    const auto onSource = [&](int r)
    {
        Weights weights = reduces ? ReduceWeights(reduce, r, boxed) : Weights{{r, 1.0}};
        if (reduced && reduce.box > 1)
            weights =
                Compose(weights, [&](int b) { return BoxWeights(b, reduce.box, sourceLength); });
        return weights;
    };
    const auto boxToSource = [&](double b)
    { return reduced && reduce.box > 1 ? b * reduce.box + (reduce.box - 1) / 2.0 : b; };
    AxisAccount account;
    if (affine)
    {
        const int length = reduced ? reduce.length : sourceLength;
        account.weights = Compose(AffineWeights(affinePosition, length), onSource);
        // The affine reads its input at affinePosition - 1; a reduced input's sample u sits at
        // (u + 0.5) x shrink - extra / 2 - 0.5 of the box's output.
        const double u = affinePosition - 1.0;
        account.position = reduces ? boxToSource((u + 0.5) * reduce.shrink - reduce.extra / 2 - 0.5)
                                   : boxToSource(u);
        return account;
    }
    account.weights = onSource(o);
    if (reduces)
    {
        // The triangle's peak: the table's fraction past the first tap, less the padding.
        const auto i = static_cast<std::size_t>(o);
        account.position = boxToSource(reduce.ix[i] + reduce.tx[i] / 64.0 +
                                       (reduce.points - 1) / 2.0 - reduce.pad - 0.5);
    }
    else
        account.position = boxToSource(o);
    return account;
}

LikeAxis ToLikeAxis(const AxisAccount& account)
{
    LikeAxis axis;
    axis.position = account.position;
    axis.first = account.weights.begin()->first;
    const int last = account.weights.rbegin()->first;
    axis.weights.assign(static_cast<std::size_t>(last - axis.first) + 1, 0.0);
    for (const auto& [index, weight] : account.weights)
        axis.weights[static_cast<std::size_t>(index - axis.first)] = weight;
    return axis;
}

// A factor for words: four significant digits.
std::string Short(double value)
{
    std::ostringstream text;
    text << std::setprecision(4) << value;
    return text.str();
}

// What each pass does, in a few words.
std::string Arithmetic(const Passes& passes)
{
    std::vector<std::string> steps;
    const auto reduceWords = [](const Reduce& reduce, const char* axis)
    {
        std::string words;
        if (reduce.box > 1)
            words = "the mean of " + std::to_string(reduce.box) + " " + axis + ", rounded";
        if (reduce.shrink != 1.0)
            words += std::string(words.empty() ? "" : "; ") + "the triangle widened to " +
                     Short(reduce.shrink) + " over " + std::to_string(reduce.points) + " taps, " +
                     (reduce.sixBit ? "6" : "12") + "-bit weights at 1/64 sample, rounded";
        return words;
    };
    if (passes.down)
        steps.push_back("down: " + reduceWords(passes.vertical, "rows"));
    if (passes.across)
        steps.push_back("across: " + reduceWords(passes.horizontal, "columns"));
    if (passes.affine)
        steps.emplace_back("2 x 2 bilinear at i / scale - 0.5, 12-bit weights, rounded half up");
    if (steps.empty())
        return "a copy";
    std::string text = steps.front();
    for (std::size_t i = 1; i < steps.size(); ++i)
        text += ", then " + steps[i];
    return text;
}

std::vector<LikeDifference> Differences(const Passes& passes, bool alpha)
{
    std::vector<LikeDifference> differences;
    if (!passes.down && !passes.across && !passes.affine)
        return differences;
    const bool box =
        (passes.down && passes.vertical.box > 1) || (passes.across && passes.horizontal.box > 1);
    const bool reduce = (passes.down && passes.vertical.shrink != 1.0) ||
                        (passes.across && passes.horizontal.shrink != 1.0);
    if (box)
        differences.push_back(LikeDifference::BoxShrink);
    if (reduce)
        differences.push_back(LikeDifference::WidenedTriangle);
    if (passes.affine)
        differences.push_back(LikeDifference::OffsetPositions);
    differences.push_back(LikeDifference::FixedPointWeights);
    int count = passes.affine ? 1 : 0;
    for (const auto& [shrinks, pass] :
         {std::pair(passes.down, &passes.vertical), std::pair(passes.across, &passes.horizontal)})
        if (shrinks)
            count += (pass->box > 1 ? 1 : 0) + (pass->shrink != 1.0 ? 1 : 0);
    if (count > 1)
        differences.push_back(LikeDifference::IntermediateRounded);
    if (reduce)
        differences.push_back(LikeDifference::HalfPixelCentres);
    differences.push_back(LikeDifference::ClampedEdges);
    differences.push_back(LikeDifference::HalfUp);
    if (alpha)
        differences.push_back(LikeDifference::StraightAlpha);
    return differences;
}

} // namespace

int VipsLength(int length, double factor)
{
    // Checked in double first, so that a huge product never reaches the int conversion.
    if (!(length * factor < static_cast<double>(kMaxSamples)))
        throw ImageError("the zoomed image would be too large");
    const double scale = std::max(factor, 1.0 / length);
    if (scale < 1.0)
        return RoundUint(static_cast<double>(length) / (1.0 / scale));
    if (scale > 1.0)
        return RoundUint(scale * length);
    return length;
}

bool VipsTakes(const Image& source, std::string& why)
{
    if (source.maxval != 255 && source.maxval != 65535)
    {
        why = "vips resizes 8-bit and 16-bit samples here (maxval 255 or 65535)";
        return false;
    }
    if (source.channels < 1 || source.channels > 4)
    {
        why = "1 to 4 bands are taken";
        return false;
    }
    return true;
}

std::unique_ptr<LikePlan> PlanVips(const Image& header, const LikeRequest& request)
{
    return std::make_unique<VipsPlan>(header, request);
}

Image ResizeVips(const Image& source, const LikeRequest& request)
{
    return ZoomWithPlan(*PlanVips(source, request), source);
}

LikeAccount AccountVips(const Image& source, const LikeRequest& request, int row, int col)
{
    const Passes passes = Run(source, request, true);
    if (row < 0 || row >= passes.result.height || col < 0 || col >= passes.result.width)
        throw ImageError("the sample " + std::to_string(row) + "," + std::to_string(col) +
                         " is outside the " + std::to_string(passes.result.width) + " x " +
                         std::to_string(passes.result.height) + " output");
    LikeAccount account;
    account.library = Library::Vips;
    for (int c = 0; c < source.channels; ++c)
        account.values.push_back(passes.result.At(col, row, c));
    const double down = passes.affine ? DownPosition(passes.scale, row) : 0.0;
    const double across =
        passes.affine ? AcrossPositions(passes.scale, passes.region)[static_cast<std::size_t>(col)]
                      : 0.0;
    account.rows = ToLikeAxis(
        AccountAxis(passes.down, passes.vertical, source.height, passes.affine, down, row));
    account.cols = ToLikeAxis(
        AccountAxis(passes.across, passes.horizontal, source.width, passes.affine, across, col));
    // Down first; the pass across mixes reducev's rounded results, at the source's columns.
    account.rowsFirst = passes.down;
    if (passes.down && passes.across && !passes.affine)
        for (std::size_t t = 0; t < account.cols.weights.size(); ++t)
            for (int c = 0; c < source.channels; ++c)
                account.between.push_back(
                    passes.afterDown.At(account.cols.first + static_cast<int>(t), row, c));
    account.arithmetic = Arithmetic(passes);
    account.differences = Differences(passes, source.HasAlpha());
    return account;
}
