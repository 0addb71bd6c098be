/*
 * Works out once which source rows and columns each output row and column mixes, then runs output
 * rows through those lists. The constructor builds both lists and flattens the column one for the
 * whole-row loops; after that the plan is only read and working buffers belong to the thread,
 * which is what lets bands be filled concurrently. ZoomRows and ZoomBand both lead to Rows, which
 * sends pictures without alpha to the whole-row loops and takes the others pixel by pixel. Either
 * way the means down the columns for an output row are complete before anything is mixed across.
 */
#include "rule/widened_plan.h"

#include "rule/widened_kernels.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace
{

// For sizes and offsets that are already known to be non-negative; a negative int would turn into
// a huge offset.
std::size_t Index(int n)
{
    return static_cast<std::size_t>(n);
}

// The plain rule's two neighbours base and base + 1, weighted 1 - f and f, each outside one
// read as --edges says.
AxisTaps PlainTaps(const Sampling& sampling, int index, const Side& side)
{
    const AxisPlace place = PlaceOnAxis(sampling.coordinates, index, side);
    AxisTaps axis;
    axis.position = place.position;
    const double weights[2] = {1 - place.fraction, place.fraction};
    for (int n = 0; n < 2; n++)
    {
        // On a side of 4 samples, a place of -1 reads sample 0 and a place of 4 reads sample 3, or
        // both read kConstantTap under the constant rule. The demo rule gets the clamped index
        // too, although a sample it marks outside is painted without reading it.
        const int at = place.base + n;
        const bool outside = at < 0 || at >= side.lengthIn;
        axis.outside = axis.outside || outside;
        const int read = outside && sampling.edges == EdgeRule::Constant
                             ? kConstantTap
                             : std::clamp(at, 0, side.lengthIn - 1);
        // The two weights already sum to 1, so raw and final weight are the same and `total` keeps
        // its default of 1.
        axis.taps.push_back({at, read, weights[n], weights[n]});
    }
    return axis;
}

// One row tap's terms added to the sums of `count` values, each as MeanOver adds it, and the
// values' range kept.
template <typename Value>
void AddTap(double weight, const Value* row, std::size_t count, double* sum, double* low,
            double* high)
{
    // `low` and `high` must hold the infinities, and `sum` zeros, before the first tap of an
    // output row.
    for (std::size_t n = 0; n < count; n++)
    {
        const double v = row[n];
        sum[n] += weight * v;
        low[n] = std::min(low[n], v);
        high[n] = std::max(high[n], v);
    }
}

// Step 1 for every source column of a source with alpha, a row tap at a time along the rows:
// MeanOver's sum for each column at once, its terms still added top to bottom from 0, and its range
// kept beside. Fills means[0 .. width x count); `work` has room for 3 x width x count values.
template <typename Sample>
void AllColumnMeans(const AxisTaps& rowTaps, const SourcePixels<Sample>& source,
                    const Sample* constant, double* means, double* work)
{
    // `work` is cut into three runs of `values` doubles: the current tap's values, the lows and
    // the highs. An RGBA source 100 wide has 7 values a column, so each run is 700 long.
    const std::size_t channels = Index(source.channels);
    const std::size_t count = Index(MeanedValues(source.channels, source.hasAlpha));
    const std::size_t width = Index(source.width);
    const std::size_t values = width * count;
    double* const row = work;
    double* const low = row + values;
    double* const high = low + values;
    // `means` doubles as the running sum, so what the previous output row left there has to be
    // cleared first.
    std::fill(means, means + values, 0.0);
    std::fill(low, low + values, std::numeric_limits<double>::infinity());
    std::fill(high, high + values, -std::numeric_limits<double>::infinity());
    for (const AxisTap& tap : rowTaps.taps)
    {
        // A null `p` marks the constant tap: every column then reads the same constant pixel, with
        // no column offset added.
        const Sample* p = tap.index == kConstantTap ? nullptr : source.At(tap.index, 0);
        for (std::size_t c = 0; c < width; c++)
            for (std::size_t e = 0; e < count; e++)
                row[c * count + e] = MeanedValue(p != nullptr ? p + c * channels : constant,
                                                 static_cast<int>(e), source.channels);
        AddTap(tap.weight, row, values, means, low, high);
    }
    for (std::size_t n = 0; n < values; n++)
        means[n] = std::clamp(means[n], low[n], high[n]);
}

} // namespace

AxisTaps TapsOnAxis(const Sampling& sampling, int index, const Side& side)
{
    const double factor = side.factor;
    // Each axis decides for itself, so a zoom that shrinks the rows and enlarges the columns
    // widens only the rows. The negated test also sends a NaN factor to the plain rule.
    if (!(factor < 1))
        return PlainTaps(sampling, index, side);
    AxisTaps axis;
    axis.widened = true;
    const double x = SamplePosition(sampling.coordinates, index, side);
    axis.position = x;
    // Every place within 1/F of x, clamped in double first: 1/F may pass any int.
    const double reach = 1 / factor;
    // The clamps below need a side of at least one sample; with none, the upper bound of -1 would
    // lie under the lower bound of 0.
    const double last = side.lengthIn - 1.0;
    // With F = 0.5 and x = 3.5 the reach is 2, so places 1 to 6 are tried. Places 1 and 6 get
    // -0.25 and are skipped; 2 to 5 get 0.25, 0.75, 0.75, 0.25, which sum to 2 and become 0.125,
    // 0.375, 0.375, 0.125.
    const auto first = static_cast<int>(std::clamp(std::floor(x - reach), 0.0, last));
    const auto end = static_cast<int>(std::clamp(std::ceil(x + reach), 0.0, last));
    double total = 0;
    for (int at = first; at <= end; at++)
    {
        const double raw = 1 - std::fabs(at - x) * factor;
        // Rounding the ends outwards can include places at or beyond the reach, whose raw weight
        // is zero or negative.
        if (!(raw > 0))
            continue;
        axis.taps.push_back({at, at, raw, raw});
        total += raw;
    }
    // Past the reach of every place inside (no position of a zoom's own sizes lies there):
    // the nearest sample alone.
    if (axis.taps.empty())
    {
        // Guarantees at least one tap, which keeps the division below away from a zero total and
        // gives every mean a value.
        const int nearest = static_cast<int>(std::clamp(std::round(x), 0.0, last));
        axis.taps.push_back({nearest, nearest, 1, 1});
        total = 1;
    }
    axis.total = total;
    // Near an edge the surviving taps share the full weight: with F = 0.5 and x = 0.5, raws 0.75,
    // 0.75, 0.25 total 1.75 and become 3/7, 3/7, 1/7.
    for (AxisTap& tap : axis.taps)
        tap.weight = tap.raw / total;
    return axis;
}

WidenedPlan::WidenedPlan(const ZoomGeometry& geometry, PixelLayout layout, const Sampling& sampling,
                         MixKernel kernel)
    : m_height(geometry.height), m_width(geometry.width), m_outWidth(geometry.outWidth),
      m_layout(layout), m_sampling(sampling), m_avx2(kernel == MixKernel::Avx2)
{
    // Rows and columns carry separate lengths and factors, so their taps are independent of each
    // other.
    const Side rows{geometry.height, geometry.outHeight, geometry.rowZoom};
    const Side columns{geometry.width, geometry.outWidth, geometry.columnZoom};
    m_rows.reserve(Index(geometry.outHeight));
    for (int i = 0; i < geometry.outHeight; i++)
        m_rows.push_back(TapsOnAxis(sampling, i, rows));
    m_columns.reserve(Index(geometry.outWidth));
    for (int j = 0; j < geometry.outWidth; j++)
        m_columns.push_back(TapsOnAxis(sampling, j, columns));
    // Running offsets with a leading 0: columns of 2, 2 and 3 taps give 0, 2, 4, 7, so column j
    // owns entries first[j] up to, but not including, first[j + 1].
    m_acrossFirst.push_back(0);
    for (const AxisTaps& column : m_columns)
    {
        for (const AxisTap& tap : column.taps)
        {
            m_constantColumn = m_constantColumn || tap.index == kConstantTap;
            // kConstantTap is -1 and cannot serve as an array offset. The constant's means sit
            // straight after the last source column, so m_width addresses them without a branch in
            // the loops.
            m_acrossIndex.push_back(tap.index == kConstantTap ? m_width : tap.index);
            m_acrossWeight.push_back(tap.weight);
        }
        m_acrossFirst.push_back(static_cast<int>(m_acrossIndex.size()));
        m_acrossOutside.push_back(sampling.edges == EdgeRule::Demo && column.outside ? 1 : 0);
    }
}

// Alpha is inferred from the channel count alone: 2 and 4 channels have it, 1 and 3 do not.
template <typename Sample> SourcePixels<Sample> WidenedPlan::Source(const Sample* samples) const
{
    const int channels = m_layout.channels;
    return {samples, m_height, m_width, channels, channels == 2 || channels == 4, m_layout.maxval};
}

void WidenedPlan::ZoomRows(const std::uint8_t* source, std::uint8_t* out, int rowBegin,
                           int rowEnd) const
{
    // `out` is the start of the whole output, while Rows writes from the start of the band it is
    // given, hence the shift by rowBegin rows.
    Rows(Source(source), out + Index(m_outWidth * m_layout.channels) * Index(rowBegin), rowBegin,
         rowEnd);
}

void WidenedPlan::ZoomRows(const std::uint16_t* source, std::uint16_t* out, int rowBegin,
                           int rowEnd) const
{
    Rows(Source(source), out + Index(m_outWidth * m_layout.channels) * Index(rowBegin), rowBegin,
         rowEnd);
}

void WidenedPlan::ZoomBand(const std::uint8_t* const* rows, std::uint8_t* band, int rowBegin,
                           int rowEnd) const
{
    // The samples are reached through the row pointers, so the flat pointer stays null. `band`
    // already points at the first output row wanted and is not shifted.
    SourcePixels<std::uint8_t> source = Source<std::uint8_t>(nullptr);
    source.rows = rows;
    Rows(source, band, rowBegin, rowEnd);
}

void WidenedPlan::ZoomBand(const std::uint16_t* const* rows, std::uint16_t* band, int rowBegin,
                           int rowEnd) const
{
    SourcePixels<std::uint16_t> source = Source<std::uint16_t>(nullptr);
    source.rows = rows;
    Rows(source, band, rowBegin, rowEnd);
}

std::pair<int, int> WidenedPlan::SourceRows(int rowBegin, int rowEnd) const
{
    // The range starts inverted so that the first real tap sets both ends. Output rows tapping 2,
    // 3 and 3, 4 give [2, 5); if every tap reads the constant, the result is the empty range
    // [m_height, m_height). Rows that the demo edge paints whole still count their clamped taps.
    int first = m_height;
    int last = 0;
    for (int i = rowBegin; i < rowEnd; i++)
        for (const AxisTap& tap : m_rows[Index(i)].taps)
            if (tap.index != kConstantTap)
            {
                first = std::min(first, tap.index);
                last = std::max(last, tap.index + 1);
            }
    return {first, std::max(first, last)};
}

template <typename Sample>
void WidenedPlan::OpaqueRows(const SourcePixels<Sample>& source, Sample* band, int rowBegin,
                             int rowEnd) const
{
    const std::size_t channels = Index(m_layout.channels);
    const std::size_t values = Index(m_width) * channels;
    const bool demo = m_sampling.edges == EdgeRule::Demo;
    const std::array<Sample, 4> constant = PixelOf<Sample>(m_sampling.constant);
    // Kept by each thread from band to band, as in Rows: step 1's means of every source column,
    // the constant's column after them, and room for PixelsAcross to read past it.
    thread_local std::vector<double> means;
    // The 4 spare doubles let a four-wide load at the last column, or at the constant's column,
    // stay inside the buffer.
    means.assign(values + channels + 4, 0.0);
    thread_local std::vector<const Sample*> rows;
    thread_local std::vector<double> weights;
    thread_local std::vector<Sample> constantRow;
    const AcrossTaps across{m_acrossFirst.data(), m_acrossIndex.data(), m_acrossWeight.data(),
                            m_acrossOutside.data(), m_outWidth};
    for (int i = rowBegin; i < rowEnd; i++)
    {
        Sample* out = band + Index(m_outWidth) * channels * Index(i - rowBegin);
        const AxisTaps& rowTaps = m_rows[Index(i)];
        // Painted before any tap is gathered, since one row neighbour outside settles every pixel
        // of the row.
        if (demo && rowTaps.outside)
        {
            std::fill(out, out + Index(m_outWidth) * channels,
                      static_cast<Sample>(m_layout.maxval));
            continue;
        }
        rows.clear();
        weights.clear();
        for (const AxisTap& tap : rowTaps.taps)
        {
            if (tap.index == kConstantTap)
            {
                // The down loops want a full row for each tap, so the constant pixel is repeated
                // across the width. Should two taps of one output row both read it, the second
                // resize keeps the same size, and the pointer already pushed stays valid.
                constantRow.resize(values);
                for (std::size_t n = 0; n < values; n++)
                    constantRow[n] = constant[n % channels];
                rows.push_back(constantRow.data());
            }
            else
                rows.push_back(source.At(tap.index, 0));
            weights.push_back(tap.weight);
        }
        // Every tap in this column gives the constant, so the clamp makes each mean exactly that.
        // The down pass writes only the first `values` entries and leaves these alone.
        if (m_constantColumn)
            ColumnMeans(rowTaps, source, kConstantTap, constant.data(), means.data() + values);
#if BILINEAR_AVX2
        // Chosen per plan at run time; the `continue` keeps the portable loops from forming the
        // same row again.
        if (m_avx2)
        {
            MeansDownAvx2(rows.data(), weights.data(), rows.size(), values, means.data());
            PixelsAcrossAvx2(means.data(), across, m_layout.channels, m_layout.maxval,
                             m_sampling.rounding, out);
            continue;
        }
#else
        (void)m_avx2;
#endif
        MeansDown(rows.data(), weights.data(), rows.size(), values, means.data());
        PixelsAcross(means.data(), across, m_layout.channels, m_layout.maxval, m_sampling.rounding,
                     out);
    }
}

template <typename Sample>
void WidenedPlan::Rows(const SourcePixels<Sample>& source, Sample* band, int rowBegin,
                       int rowEnd) const
{
    // Without alpha the means are of the samples themselves and can be taken straight from the
    // source rows; with alpha, products of colour and alpha must be averaged too.
    if (!source.hasAlpha)
    {
        OpaqueRows(source, band, rowBegin, rowEnd);
        return;
    }
    const std::size_t channels = Index(m_layout.channels);
    const std::size_t count = Index(MeanedValues(source.channels, source.hasAlpha));
    const bool demo = m_sampling.edges == EdgeRule::Demo;
    const std::array<Sample, 4> constant = PixelOf<Sample>(m_sampling.constant);
    // Step 1's means of every source column, and after them the constant's column.
    const std::size_t values = Index(m_width) * count;
    // Kept by each thread from band to band: a band is often one row, and memory this large
    // comes fresh from the system, page by page, each time it is allocated.
    thread_local std::vector<double> scratch;
    // Holds the column means (values), the constant's column (count) and AllColumnMeans' workspace
    // (3 x values). A plain resize is enough because each part is written before it is read for
    // every output row.
    scratch.resize(4 * values + count);
    double* const means = scratch.data();
    // Maps a tap's index to its run of `count` means. The tap lists used here keep kConstantTap,
    // unlike the flattened ones, so it is translated to the slot after the last column.
    const auto meansAt = [&](int column)
    { return means + (column == kConstantTap ? Index(m_width) : Index(column)) * count; };
    for (int i = rowBegin; i < rowEnd; i++)
    {
        Sample* out = band + Index(m_outWidth) * channels * Index(i - rowBegin);
        const AxisTaps& rowTaps = m_rows[Index(i)];
        if (demo && rowTaps.outside)
        {
            std::fill(out, out + Index(m_outWidth) * channels,
                      static_cast<Sample>(m_layout.maxval));
            continue;
        }
        // Both calls must finish before the pixel loop, which looks up source columns in any order
        // and may also ask for the constant's.
        AllColumnMeans(rowTaps, source, constant.data(), means, scratch.data() + values + count);
        ColumnMeans(rowTaps, source, kConstantTap, constant.data(), meansAt(kConstantTap));
        for (int j = 0; j < m_outWidth; j++)
        {
            const AxisTaps& column = m_columns[Index(j)];
            Sample* pixel = out + Index(j) * channels;
            // The column's outside mark is tested per pixel here; rows marked outside have already
            // been painted above.
            if (demo && column.outside)
                std::fill(pixel, pixel + channels, static_cast<Sample>(m_layout.maxval));
            else
                PixelFromColumns(column, meansAt, source, m_sampling.rounding, pixel);
        }
    }
}
