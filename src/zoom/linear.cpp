/*
 * Resamples an image by mixing four neighbouring samples in linear light, and redoes the same
 * arithmetic step by step for a single explained sample. ZoomLinear fills in the header and picks
 * the sample type, ZoomAll cuts the output into tasks of rows, and ZoomRows finds the places whose
 * neighbours LinearPixel mixes. The tasks share one table that is only read, and each writes its
 * own rows, so they need no lock. ExplainInLinearLight and LightOf repeat LinearPixel's mix
 * without the table, so a change to the arithmetic in one belongs in the other too.
 */
#include "zoom/linear.h"

#include "rule/bilinear.h"
#include "rule/sampling.h"
#include "zoom/thread_pool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace
{

// Rows of output in each of the pool's tasks.
constexpr int kRowsPerTask = 16;

// Samples index the table directly, so none may exceed maxval, and `out` needs room for one sample
// per channel.
template <typename Sample>
void LinearPixel(const Sampling& sampling, const SourcePixels<Sample>& source,
                 const SampleSource& at, const std::vector<double>& table, Sample* out)
{
    const int channels = source.channels;
    const int maxval = source.maxval;
    if (at.Filled(sampling))
    {
        std::fill(out, out + channels, static_cast<Sample>(maxval));
        return;
    }
    // A named local, not a temporary: pointers in `p` may lead to it until the pixel is done.
    const std::array<Sample, 4> constant = PixelOf<Sample>(sampling.constant);
    const Sample* given = sampling.edges == EdgeRule::Constant ? constant.data() : nullptr;
    std::array<const Sample*, 4> p{};
    for (std::size_t n = 0; n < 4; n++)
        p[n] = NeighbourSamples(source, at.neighbours[n], given);
    const double fr = at.row.fraction;
    const double fc = at.column.fraction;
    const auto mix = [&](const std::array<double, 4>& v)
    { return BilinearValue<double>(v[0], v[1], v[2], v[3], fr, fc); };
    const auto light = [&](int k)
    {
        std::array<double, 4> v{};
        for (std::size_t n = 0; n < 4; n++)
            v[n] = table[p[n][k]];
        return v;
    };
    // The last channel, which is alpha only where hasAlpha says so; otherwise it is a colour, and
    // the test below stops before reading it.
    const int a = channels - 1;
    const bool opaque =
        !source.hasAlpha ||
        std::all_of(p.begin(), p.end(), [&](const Sample* pixel) { return pixel[a] == maxval; });
    // With every weight 1, weighting and dividing would change nothing but rounding, so both are
    // skipped and alpha is written as exactly maxval.
    if (opaque)
    {
        const int colours = source.hasAlpha ? a : channels;
        for (int k = 0; k < colours; k++)
            out[k] = static_cast<Sample>(FromLinear(mix(light(k)), maxval));
        if (source.hasAlpha)
            out[a] = static_cast<Sample>(maxval);
        return;
    }
    std::array<double, 4> alphas{};
    for (std::size_t n = 0; n < 4; n++)
        alphas[n] = static_cast<double>(p[n][a]) / maxval;
    const double alpha = mix(alphas);
    // Weighting keeps a transparent neighbour's colour out of the mix. Halfway between light 1 at
    // alpha 1 and light 0 at alpha 0, the weighted mix is 0.5 and alpha 0.5, so the colour comes
    // out as 1, not 0.5.
    for (int k = 0; k < a; k++)
    {
        std::array<double, 4> weighted = light(k);
        for (std::size_t n = 0; n < 4; n++)
            weighted[n] *= alphas[n];
        // Where the mixed alpha is 0 there is no colour to recover, and the division would be 0 /
        // 0.
        out[k] =
            alpha == 0 ? Sample{0} : static_cast<Sample>(FromLinear(mix(weighted) / alpha, maxval));
    }
    out[a] = static_cast<Sample>(
        std::clamp(std::floor(alpha * maxval + 0.5), 0.0, static_cast<double>(maxval)));
}

// `out` points at firstRow's first sample, not at the image's, and moves on pixel by pixel without
// gaps between rows.
template <typename Sample>
void ZoomRows(const Image& source, const std::vector<Sample>& samples, const ZoomSettings& settings,
              const std::vector<double>& table, int firstRow, int endRow, Sample* out)
{
    const SourcePixels<Sample> pixels = PixelsOf(source, samples);
    const Side rows = RowSide(source, settings);
    const Side columns = ColumnSide(source, settings);
    const auto channels = static_cast<std::size_t>(source.channels);
    for (int r = firstRow; r < endRow; r++)
    {
        const AxisPlace row = PlaceOnAxis(settings.sampling.coordinates, r, rows);
        for (int c = 0; c < settings.width; c++, out += channels)
        {
            const AxisPlace column = PlaceOnAxis(settings.sampling.coordinates, c, columns);
            LinearPixel(settings.sampling, pixels,
                        LocateSample(row, column, source.height, source.width), table, out);
        }
    }
}

template <typename Sample>
void ZoomAll(const Image& source, const std::vector<Sample>& samples, const ZoomSettings& settings,
             ThreadPool* pool, std::vector<Sample>& out)
{
    const std::vector<double> table = LinearTable(source.maxval);
    const std::size_t row =
        static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(source.channels);
    // Sized before any task starts: the tasks keep raw pointers into it, which a later resize
    // could invalidate.
    out.resize(row * static_cast<std::size_t>(settings.height));
    // Rounded up so that a short last task takes the remainder: a height of 40 gives 3 tasks, the
    // last making rows 32 to 39.
    const int tasks = (settings.height + kRowsPerTask - 1) / kRowsPerTask;
    const auto task = [&](int k)
    {
        const int first = k * kRowsPerTask;
        const int end = std::min(settings.height, first + kRowsPerTask);
        ZoomRows(source, samples, settings, table, first, end,
                 out.data() + row * static_cast<std::size_t>(first));
    };
    if (pool != nullptr)
        pool->Run(tasks, task);
    else
        for (int k = 0; k < tasks; k++)
            task(k);
}

} // namespace

// The straight piece serves the darkest samples: with maxval 255, sample 10 (0.0392) is divided by
// 12.92, while 11 (0.0431) takes the power.
double ToLinear(int sample, int maxval)
{
    const double v = static_cast<double>(sample) / maxval;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Light 0.5 with maxval 255 encodes to about 0.7354, or 187.52, and is written as 188. Negative
// light takes the straight piece, so pow never gets it, and is clamped to 0.
int FromLinear(double light, int maxval)
{
    const double v = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    return static_cast<int>(
        std::clamp(std::floor(v * maxval + 0.5), 0.0, static_cast<double>(maxval)));
}

std::vector<double> LinearTable(int maxval)
{
    // One entry more than maxval, so that maxval itself is a valid index: 256 entries for 255.
    std::vector<double> table(static_cast<std::size_t>(maxval) + 1);
    for (int s = 0; s <= maxval; s++)
        table[static_cast<std::size_t>(s)] = ToLinear(s, maxval);
    return table;
}

Image ZoomLinear(const Image& source, const ZoomSettings& settings, ThreadPool* pool)
{
    Image zoomed;
    zoomed.width = settings.width;
    zoomed.height = settings.height;
    zoomed.channels = source.channels;
    zoomed.maxval = source.maxval;
    zoomed.metadata = source.metadata;
    // Only the vector that matches the source's width is filled; the other stays empty.
    if (source.Wide())
        ZoomAll(source, source.samples16, settings, pool, zoomed.samples16);
    else
        ZoomAll(source, source.samples, settings, pool, zoomed.samples);
    return zoomed;
}

namespace
{

// Channel k of the explained sample in linear light, as LinearPixel mixes it.
LightSteps LightOf(const Explanation& e, std::size_t k, bool opaque,
                   const std::array<double, 4>& alphas)
{
    const int maxval = e.maxval;
    LightSteps s;
    s.alpha = e.hasAlpha && k == static_cast<std::size_t>(e.channels - 1);
    s.weighted = !s.alpha && !opaque;
    for (std::size_t n = 0; n < 4; n++)
    {
        // Alpha bypasses the curve: its entries are already sample / maxval.
        s.light[n] = s.alpha ? alphas[n] : ToLinear(e.values[n][k], maxval);
        s.inputs[n] = s.weighted ? s.light[n] * alphas[n] : s.light[n];
    }
    const auto mix = [&](const std::array<double, 4>& v) {
        return BilinearValue<double>(v[0], v[1], v[2], v[3], e.at.row.fraction,
                                     e.at.column.fraction);
    };
    s.mix = mix(s.inputs);
    s.value = s.mix;
    if (s.alpha)
        s.written = opaque ? maxval
                           : static_cast<int>(std::clamp(std::floor(s.mix * maxval + 0.5), 0.0,
                                                         static_cast<double>(maxval)));
    else if (s.weighted)
    {
        // Set only for weighted channels, as the divisor that turns the premultiplied mix back
        // into a colour.
        s.alphaMix = mix(alphas);
        s.value = s.alphaMix == 0 ? 0.0 : s.mix / s.alphaMix;
        s.written = s.alphaMix == 0 ? 0 : FromLinear(s.value, maxval);
    }
    else
        s.written = FromLinear(s.mix, maxval);
    return s;
}

} // namespace

void ExplainInLinearLight(Explanation& e)
{
    // Set before the return below, so a filled sample is marked as linear too.
    e.linear = true;
    if (e.filled)
        return;
    const auto channels = static_cast<std::size_t>(e.channels);
    const std::size_t a = channels - 1;
    const bool opaque = !e.hasAlpha || std::all_of(e.values.begin(), e.values.end(),
                                                   [&](const std::array<int, 4>& pixel)
                                                   { return pixel[a] == e.maxval; });
    // Stays zero without alpha, which is harmless: the sample then counts as opaque and LightOf
    // uses no weights.
    std::array<double, 4> alphas{};
    if (e.hasAlpha)
        for (std::size_t n = 0; n < 4; n++)
            alphas[n] = static_cast<double>(e.values[n][a]) / e.maxval;
    // Emptied first so that a repeated call does not append: entry k must stay channel k.
    e.light.clear();
    for (std::size_t k = 0; k < channels; k++)
    {
        e.light.push_back(LightOf(e, k, opaque, alphas));
        e.written[k] = e.light.back().written;
    }
}
