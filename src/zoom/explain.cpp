/*
 * Rebuilds the computation of one output sample and records its steps in an Explanation, leaving
 * the wording to others. ExplainSample checks the position, copies the facts of the source and
 * settings, then goes one of two ways: the widened triangle, or the mix of four neighbours. Those
 * fields have to be set first, because the helpers read them back from the Explanation instead of
 * taking them as arguments. Where samples are mixed, the written pixel comes from SamplePixel or
 * PixelFromColumns, not from the rounded steps.
 */
#include "zoom/explain.h"

#include "rule/bilinear.h"

#include <string>

namespace
{

// One neighbour's term: BilinearValue with that neighbour alone, so that each term is computed
// as the whole mix computes it and the four add up, left to right, to the mix exactly.
double Alone(const Explanation& e, std::size_t n, double v)
{
    std::array<double, 4> one{};
    one[n] = v;
    return BilinearValue(one[0], one[1], one[2], one[3], e.at.row.fraction, e.at.column.fraction);
}

// The mix of channel k, on its own or as a colour weighted by alpha (whose mix is alphaSum).
ChannelSteps MixSteps(const Explanation& e, std::size_t k, bool weighted, double alphaSum)
{
    const std::size_t alpha = std::size_t(e.channels - 1);
    ChannelSteps steps;
    steps.weighted = weighted;
    for (std::size_t n = 0; n < 4; n++)
    {
        const double v = e.values[n][k];
        // Weighting by alpha keeps transparent neighbours from tinting the colour. With four equal
        // weights, one neighbour of 200 at alpha 255 and three at alpha 0 give a sum of 12750 and
        // an alpha mix of 63.75, so the value is 200.
        steps.inputs[n] = weighted ? v * e.values[n][alpha] : v;
        steps.terms[n] = Alone(e, n, steps.inputs[n]);
    }
    const std::array<double, 4>& q = steps.inputs;
    steps.sum = BilinearValue(q[0], q[1], q[2], q[3], e.at.row.fraction, e.at.column.fraction);
    steps.alphaSum = alphaSum;
    // An alpha mix of 0 means no neighbour contributes colour, so the value is set to 0 instead of
    // dividing by zero.
    steps.value = !weighted ? steps.sum : alphaSum == 0 ? 0 : steps.sum / alphaSum;
    steps.rounded = weighted && alphaSum == 0
                        ? 0
                        : RoundedSample<int>(steps.value, e.settings.sampling.rounding);
    return steps;
}

// Requires e.at, e.channels and e.settings to be filled in, as Alone and MixSteps read them.
template <typename Sample>
void Explain(const Image& source, const std::vector<Sample>& samples, Explanation& e)
{
    const SourcePixels<Sample> pixels = PixelsOf(source, samples);
    const Sampling& sampling = e.settings.sampling;
    std::vector<Sample> written(static_cast<std::size_t>(source.channels));
    SamplePixel(sampling, pixels, e.at, written.data());
    e.written.assign(written.begin(), written.end());

    // An input of 1 for a single neighbour makes its term equal to its weight.
    for (std::size_t n = 0; n < 4; n++)
        e.weights[n] = Alone(e, n, 1);
    e.filled = e.at.Filled(sampling);
    const std::array<Sample, 4> constant = PixelOf<Sample>(sampling.constant);
    const Sample* given = sampling.edges == EdgeRule::Constant ? constant.data() : nullptr;
    const std::size_t channels = std::size_t(source.channels);
    // Stays true for an image without alpha, which therefore takes the unweighted path below.
    bool opaque = true;
    for (std::size_t n = 0; n < 4; n++)
    {
        const Sample* p = NeighbourSamples(pixels, e.at.neighbours[n], given);
        std::copy(p, p + channels, e.values[n].begin());
        if (source.HasAlpha() && e.values[n][channels - 1] != source.maxval)
            opaque = false;
    }
    // The weights and neighbour values are already recorded here; only the steps stay empty.
    if (e.filled)
        return;
    if (opaque)
    {
        for (std::size_t k = 0; k < channels; k++)
            e.steps.push_back(MixSteps(e, k, false, 0));
        if (source.HasAlpha())
        {
            // The mix of four equal maxval samples may land a hair below maxval in double, which
            // truncation would lower by one, so the rounded alpha is set outright.
            e.steps.back().opaque = true;
            e.steps.back().rounded = source.maxval;
        }
        return;
    }
    // Alpha is mixed before the colours because each of them divides by its unrounded sum, yet it
    // is appended last to keep channel order.
    const ChannelSteps alphaSteps = MixSteps(e, channels - 1, false, 0);
    for (std::size_t k = 0; k + 1 < channels; k++)
        e.steps.push_back(MixSteps(e, k, true, alphaSteps.sum));
    e.steps.push_back(alphaSteps);
}

// Records the taps first, then the means down the columns, across them, and the values before
// rounding. The e.row, e.column and e.settings fields must be set beforehand.
template <typename Sample>
void ExplainWidened(const Image& source, const std::vector<Sample>& samples, Explanation& e)
{
    const SourcePixels<Sample> pixels = PixelsOf(source, samples);
    const Sampling& sampling = e.settings.sampling;
    WidenedSteps& w = e.widening;
    w.rows = TapsOnAxis(sampling, e.row, RowSide(source, e.settings));
    w.columns = TapsOnAxis(sampling, e.column, ColumnSide(source, e.settings));
    w.count = MeanedValues(source.channels, source.HasAlpha());
    const std::array<Sample, 4> constant = PixelOf<Sample>(sampling.constant);
    const std::size_t channels = std::size_t(source.channels);
    for (const AxisTap& r : w.rows.taps)
        for (const AxisTap& c : w.columns.taps)
        {
            // kConstantTap is a marker, not a position, so it must not reach pixels.At; one such
            // index on either axis makes the whole tap constant.
            const bool given = r.index == kConstantTap || c.index == kConstantTap;
            const Sample* p = given ? constant.data() : pixels.At(r.index, c.index);
            w.values.insert(w.values.end(), p, p + channels);
        }
    // When the sample is filled, nothing overwrites this start value, so every channel is written
    // as maxval.
    std::vector<Sample> written(channels, static_cast<Sample>(source.maxval));
    e.filled = sampling.edges == EdgeRule::Demo && (w.rows.outside || w.columns.outside);
    if (!e.filled)
    {
        const std::size_t count = std::size_t(w.count);
        const std::size_t taps = w.columns.taps.size();
        std::vector<double> means(taps * count);
        w.down.resize(taps * count);
        for (std::size_t t = 0; t < taps; t++)
            ColumnMeans(w.rows, pixels, w.columns.taps[t].index, constant.data(),
                        means.data() + t * count, w.down.data() + t * count);
        // The means of a column read twice (a clamped neighbour) are those of its first tap.
        const auto meansAt = [&](int index)
        {
            // The search has no end test: the index asked for must be among w.columns.taps.
            std::size_t t = 0;
            while (w.columns.taps[t].index != index)
                t++;
            return means.data() + t * count;
        };
        w.across.resize(count);
        PixelFromColumns(w.columns, meansAt, pixels, sampling.rounding, written.data(),
                         w.across.data());
        std::vector<double> across(count);
        for (std::size_t n = 0; n < count; n++)
            across[n] = w.across[n].value;
        for (int k = 0; k < source.channels; k++)
            w.value.push_back(
                WidenedColour(across.data(), k, source.channels, source.HasAlpha(), source.maxval));
    }
    e.written.assign(written.begin(), written.end());
}

} // namespace

Explanation ExplainSample(const Image& source, const ZoomSettings& settings, int row, int column)
{
    // Checked before any tap or neighbour is worked out; for a height of 10, rows 0 to 9 pass and
    // 10 throws.
    if (row < 0 || row >= settings.height)
        throw ImageError("row " + std::to_string(row) +
                         " is outside the output, whose rows are 0 to " +
                         std::to_string(settings.height - 1));
    if (column < 0 || column >= settings.width)
        throw ImageError("column " + std::to_string(column) +
                         " is outside the output, whose columns are 0 to " +
                         std::to_string(settings.width - 1));
    Explanation e;
    e.sourceHeight = source.height;
    e.sourceWidth = source.width;
    e.channels = source.channels;
    e.hasAlpha = source.HasAlpha();
    e.maxval = source.maxval;
    e.settings = settings;
    e.row = row;
    e.column = column;
    // A widened sample returns from here, so `at`, `weights` and `steps` keep their defaults and
    // readers must test `widened` first.
    if (Widens(settings.sampling, settings.rowFactor, settings.columnFactor))
    {
        e.widened = true;
        if (source.Wide())
            ExplainWidened(source, source.samples16, e);
        else
            ExplainWidened(source, source.samples, e);
        return e;
    }
    const Coordinates coordinates = settings.sampling.coordinates;
    e.at = LocateSample(PlaceOnAxis(coordinates, row, RowSide(source, settings)),
                        PlaceOnAxis(coordinates, column, ColumnSide(source, settings)),
                        source.height, source.width);
    if (source.Wide())
        Explain(source, source.samples16, e);
    else
        Explain(source, source.samples, e);
    return e;
}
