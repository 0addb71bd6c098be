// How one output sample is computed, step by step, in words and in a picture.
#ifndef EXPLAIN_H
#define EXPLAIN_H

#include "formats/image.h"
#include "rule/sampling.h"
#include "rule/widened_plan.h"
#include "zoom/zoom_settings.h"

#include <array>
#include <string>
#include <vector>

enum class Language
{
    Korean,
    English
};

// The mix of one channel, step by step.
struct ChannelSteps
{
    bool weighted = false;        // a colour mixed weighted by alpha
    bool opaque = false;          // the alpha of four opaque neighbours: opaque, whatever the mix
    std::array<double, 4> inputs; // what the mix takes of each neighbour: its sample, or x alpha
    std::array<double, 4> terms;  // each input's term, multiplied as BilinearValue writes it
    double sum = 0;               // BilinearValue of the inputs: the terms added left to right
    double alphaSum = 0;          // for a weighted colour, the mix of alpha it is divided by
    double value = 0;             // sum, or for a weighted colour sum / alphaSum (0 if that is 0)
    int rounded = 0;              // value as a sample
};

// The widened triangle's computation of one sample (widened_plan.h), in its steps.
struct WidenedSteps
{
    AxisTaps rows;             // the row taps, with their raw and normalised weights
    AxisTaps columns;          // the column taps
    int count = 0;             // MeanedValues: the samples, then each colour x alpha
    std::vector<int> values;   // what each tap gives, [row tap][column tap][channel]
    std::vector<Mean> down;    // step 1, [column tap][count]: the mean down each column
    std::vector<Mean> across;  // step 2, [count]: the mean of those across the columns
    std::vector<double> value; // step 4 before the rounding, channel by channel
};

// One channel's mix in linear light (--linear): each neighbour decoded by sRGB's curve (alpha
// only divided by maxval), mixed as the rule mixes, encoded back and rounded to nearest.
struct LightSteps
{
    bool alpha = false;             // the alpha channel, which has no curve
    bool weighted = false;          // a colour mixed weighted by alpha
    std::array<double, 4> light{};  // each neighbour's sample as linear light
    std::array<double, 4> inputs{}; // what the mix takes of each: its light, or x alpha
    double mix = 0;                 // BilinearValue of the inputs
    double alphaMix = 0;            // for a weighted colour, the mix of alpha it is divided by
    double value = 0;               // mix, or for a weighted colour mix / alphaMix (0 if that is 0)
    int written = 0;                // value encoded back (alpha: x maxval), to the nearest sample
};

struct Explanation
{
    int sourceHeight = 0;
    int sourceWidth = 0;
    int channels = 1;
    bool hasAlpha = false;
    int maxval = 255;
    ZoomSettings settings;
    int row = 0;
    int column = 0;
    SampleSource at{};
    std::array<double, 4> weights{};            // of p00, p01, p11 and p10
    std::array<std::array<int, 4>, 4> values{}; // what each neighbour gives, channel by channel
    bool filled = false;                        // the demo's edge rule gave the whole sample
    std::vector<ChannelSteps> steps;            // channel by channel; empty when filled
    std::vector<int> written;                   // the pixel as the zoom writes it
    bool widened = false; // by the widened triangle; then `widening`, not `at` to `steps`
    WidenedSteps widening;
    bool linear = false;           // mixed in linear light; then `light`, not `steps`
    std::vector<LightSteps> light; // channel by channel; empty when filled
};

// Works out output sample (row, column) of the zoom, with SamplePixel for the value written, or
// where the zoom widens with the widened triangle's own steps, as its plan takes them.
// Throws ImageError when it lies outside the output.
Explanation ExplainSample(const Image& source, const ZoomSettings& settings, int row, int column);

// The explanation as plain text, a line for each step.
std::string ExplanationText(const Explanation& explanation, Language language);

// The explanation as an SVG picture: the four neighbours at the corners of a unit square, the
// sample's position, and the four rectangles whose areas are the weights.
std::string ExplanationSvg(const Explanation& explanation, Language language);

#endif
