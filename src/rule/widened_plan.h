// The widened triangle (--antialias): where a side shrinks (F < 1), each output sample mixes every
// source sample within 1/F of its position, weighted by the triangle 1 - |distance| x F, the
// weights divided by their sum over the taps inside the source. A side with F >= 1 keeps the
// plain rule's two neighbours. Everything is in double; the order of every sum is fixed here, so
// the whole image, its bands, its threads and the explanation give the same bits:
//   1. for each source column a sample reads, the mean down its row taps, top to bottom;
//   2. the mean of those column means across its column taps, left to right;
//   3. each mean clamped into the range of the values it averaged (a mean never leaves it; the
//      clamp takes back rounding's drift past it, so a flat picture stays flat at any factor);
//   4. the alpha rule, then Sampling::rounding.
// Edges: taps of a widened side outside the source are dropped and the rest renormalised, under
// every --edges; a plain side's neighbour outside follows --edges as the plain rule does (demo:
// the whole sample is the largest value; clamp: the nearest inside; N: counts N).
#ifndef WIDENED_PLAN_H
#define WIDENED_PLAN_H

#include "rule/bilinear_plan.h"
#include "rule/sampling.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

// The index a tap reads for Sampling::constant: a plain side's neighbour outside under
// EdgeRule::Constant.
constexpr int kConstantTap = -1;

// One source sample that an output index mixes on one axis.
struct AxisTap
{
    int at;        // where it lies; outside the source only on a plain side
    int index;     // the row or column read: `at`, clamped, or kConstantTap
    double raw;    // its weight before the normalisation: 1 - |at - position| x F, or 1 - f, f
    double weight; // raw / total on a widened side; raw on a plain side
};

// The taps of one output index on one axis, in the order of their place.
struct AxisTaps
{
    double position = 0;  // SamplePosition of the index
    bool widened = false; // F < 1: the widened triangle; else the plain rule's two neighbours
    bool outside = false; // a plain side's neighbour lies outside the source
    double total = 1;     // the sum of the raw weights, left to right (1 on a plain side)
    std::vector<AxisTap> taps;
};

// The taps of output index `index` on the side, with --coordinates and --edges of `sampling`.
// A widened side's weights are formed as AxisTap says, in double, and summed in order of place,
// a tap of weight 0 left out; a plain side keeps both neighbours, even one of weight 0, which
// the demo's edge rule looks at as the plain rule does. Throws std::bad_alloc. Any thread.
AxisTaps TapsOnAxis(const Sampling& sampling, int index, const Side& side);

// Whether the zoom with these factors takes the widened triangle: --antialias, and some side
// shrinks. Otherwise it is the plain rule throughout.
inline bool Widens(const Sampling& sampling, double rowFactor, double columnFactor)
{
    return sampling.antialias && (rowFactor < 1 || columnFactor < 1);
}

// A weighted mean as the widened zoom forms it: the sum of weight x value in tap order, from 0,
// and the same clamped into [low, high], the range of the values.
struct Mean
{
    double sum = 0;
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    double value = 0;
};

// `valueOf(tap)` is the value tap `tap` gives.
template <typename ValueOf> Mean MeanOver(const AxisTaps& axis, const ValueOf& valueOf)
{
    Mean mean;
    for (const AxisTap& tap : axis.taps)
    {
        const double v = valueOf(tap);
        mean.sum += tap.weight * v;
        mean.low = std::min(mean.low, v);
        mean.high = std::max(mean.high, v);
    }
    mean.value = axis.taps.empty() ? 0 : std::clamp(mean.sum, mean.low, mean.high);
    return mean;
}

// What the passes average of a pixel of `channels` samples: the samples themselves, and where
// there is alpha (last) each colour times alpha after them, for the colours weighted by alpha.
inline int MeanedValues(int channels, bool hasAlpha)
{
    return hasAlpha ? 2 * channels - 1 : channels;
}

// Value `e` of MeanedValues for the pixel p of `channels` samples.
template <typename Sample> double MeanedValue(const Sample* p, int e, int channels)
{
    if (e < channels)
        return p[e];
    return static_cast<double>(p[e - channels]) * p[channels - 1];
}

// Step 1 for one source column: the MeanedValues means down the row taps of `rowTaps`, for
// column `column` of the source (kConstantTap: the constant's column, Sampling::constant in
// every channel) into means[0 ..). `constant` is a pixel of Sampling::constant.
template <typename Sample>
void ColumnMeans(const AxisTaps& rowTaps, const SourcePixels<Sample>& source, int column,
                 const Sample* constant, double* means, Mean* steps = nullptr)
{
    const int count = MeanedValues(source.channels, source.hasAlpha);
    for (int e = 0; e < count; e++)
    {
        const Mean mean =
            MeanOver(rowTaps,
                     [&](const AxisTap& tap)
                     {
                         const bool given = tap.index == kConstantTap || column == kConstantTap;
                         const Sample* p = given ? constant : source.At(tap.index, column);
                         return MeanedValue(p, e, source.channels);
                     });
        means[e] = mean.value;
        if (steps != nullptr)
            steps[e] = mean;
    }
}

// The value that step 4 makes of channel k from the means across (MeanedValues of them),
// before the rounding. As MixPixel: where every tap is opaque (and so, by the clamp, exactly
// their mean) the colours are mixed on their own; else weighted by alpha, 0 where no alpha is
// left, and never past maxval.
inline double WidenedColour(const double* means, int k, int channels, bool hasAlpha, int maxval)
{
    if (!hasAlpha || k == channels - 1)
        return means[k];
    const double alpha = means[channels - 1];
    if (alpha == maxval)
        return means[k];
    return alpha == 0 ? 0 : std::min(static_cast<double>(maxval), means[channels + k] / alpha);
}

// Steps 2 to 4 for one output pixel: `meansAt(index)` gives ColumnMeans of source column
// `index` (or kConstantTap). Fills `channels` samples of `out`; `across` (MeanedValues of
// them), where given, receives each mean across.
template <typename Sample, typename MeansAt>
void PixelFromColumns(const AxisTaps& columnTaps, const MeansAt& meansAt,
                      const SourcePixels<Sample>& source, Rounding rounding, Sample* out,
                      Mean* across = nullptr)
{
    const int channels = source.channels;
    const int count = MeanedValues(channels, source.hasAlpha);
    double means[7];
    for (int e = 0; e < count; e++)
    {
        const Mean mean =
            MeanOver(columnTaps, [&](const AxisTap& tap) { return meansAt(tap.index)[e]; });
        means[e] = mean.value;
        if (across != nullptr)
            across[e] = mean;
    }
    for (int k = 0; k < channels; k++)
        out[k] = RoundedSample<Sample>(
            WidenedColour(means, k, channels, source.hasAlpha, source.maxval), rounding);
}

// The whole zoom by the widened triangle, its taps worked out once per output row and column.
class WidenedPlan
{
public:
    // A constant edge must be at most maxval. `kernel` picks the row loops: Avx2 those of
    // widened_kernels_avx2.cpp (where the build has them), anything else the portable ones;
    // both give the same bits. Throws std::bad_alloc.
    WidenedPlan(const ZoomGeometry& geometry, PixelLayout layout, const Sampling& sampling,
                MixKernel kernel = BestMixKernel());

    // As BilinearPlan's: output rows [rowBegin, rowEnd) of the flat output from the flat source;
    // bands of rows may be filled from several threads at once, and give the same bits.
    void ZoomRows(const std::uint8_t* source, std::uint8_t* out, int rowBegin, int rowEnd) const;
    void ZoomRows(const std::uint16_t* source, std::uint16_t* out, int rowBegin, int rowEnd) const;
    // The source rows [first, last) that output rows [rowBegin, rowEnd) read.
    std::pair<int, int> SourceRows(int rowBegin, int rowEnd) const;
    // As ZoomRows for a source held a few rows at a time (see BilinearPlan::ZoomBand).
    void ZoomBand(const std::uint8_t* const* rows, std::uint8_t* band, int rowBegin,
                  int rowEnd) const;
    void ZoomBand(const std::uint16_t* const* rows, std::uint16_t* band, int rowBegin,
                  int rowEnd) const;

private:
    template <typename Sample>
    void Rows(const SourcePixels<Sample>& source, Sample* band, int rowBegin, int rowEnd) const;
    // Rows for a source without alpha, whose means are its samples: by the loops of
    // widened_kernels.h, straight from the source rows.
    template <typename Sample>
    void OpaqueRows(const SourcePixels<Sample>& source, Sample* band, int rowBegin,
                    int rowEnd) const;
    template <typename Sample> SourcePixels<Sample> Source(const Sample* samples) const;

    int m_height;
    int m_width;
    int m_outWidth;
    PixelLayout m_layout;
    Sampling m_sampling;
    std::vector<AxisTaps> m_rows;
    std::vector<AxisTaps> m_columns;
    bool m_avx2;
    // m_columns flat, for PixelsAcross (AcrossTaps says what each holds).
    std::vector<int> m_acrossFirst;
    std::vector<int> m_acrossIndex;
    std::vector<double> m_acrossWeight;
    std::vector<unsigned char> m_acrossOutside;
    bool m_constantColumn = false; // some column tap reads the constant
};

#endif
