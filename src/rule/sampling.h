// The three choices that make one bilinear zoom differ from another: where an output sample
// sits in the source, what lies past the edge, and how the mix becomes a sample. The demo makes
// one choice for each; other libraries make others.
#ifndef SAMPLING_H
#define SAMPLING_H

#include "rule/bilinear.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Where output index i of a side sits in the source, for a side of L_in source and L_out
// output samples and the factor F between them.
enum class Coordinates
{
    Asymmetric,  // i / F: output 0 on source 0 (the demo)
    HalfPixel,   // (i + 0.5) / F - 0.5: the samples' centres line up
    AlignCorners // i * (L_in - 1) / (L_out - 1): the first and last samples line up
};

// What a neighbour past the edge of the source gives.
enum class EdgeRule
{
    Demo,    // the whole sample is the largest value, in every channel
    Clamp,   // the neighbour's row and column are clamped into the source
    Constant // the neighbour counts Sampling::constant in every channel
};

struct Sampling
{
    Coordinates coordinates = Coordinates::Asymmetric;
    EdgeRule edges = EdgeRule::Demo;
    int constant = 0; // for EdgeRule::Constant
    Rounding rounding = Rounding::Truncate;
    // --antialias: where a side shrinks, the triangle widened to 1/F source samples
    // (widened_plan.h) instead of the two neighbours.
    bool antialias = false;
};

// The modes' names, as the options take them and explanations print them, each spelled once
// here. The Name functions and the lists are for any thread; the lists are in the order help
// shows them. Parse functions take the whole text and give nothing for any other.
const char* CoordinatesName(Coordinates coordinates);
std::optional<Coordinates> ParseCoordinates(const std::string& text);
const std::vector<std::string>& CoordinatesNames();

const char* RoundingName(Rounding rounding);
std::optional<Rounding> ParseRounding(const std::string& text);
const std::vector<std::string>& RoundingNames();

// The largest constant an edge rule takes: white in 16 bits.
constexpr int kMaxEdgeConstant = 65535;

// An edge rule as it is named: demo, clamp, or a whole number 0..kMaxEdgeConstant (digits only).
struct EdgeChoice
{
    EdgeRule edges = EdgeRule::Demo;
    int constant = 0; // for EdgeRule::Constant
};
std::string EdgesName(const Sampling& sampling);
std::optional<EdgeChoice> ParseEdges(const std::string& text);
// The named rules, without the number.
const std::vector<std::string>& EdgesNames();

// One side of a zoom: its source samples, its output samples and the factor between them.
struct Side
{
    int lengthIn;
    int lengthOut;
    double factor;
};

// The source position of output index `index` on the side, each mode evaluated in double
// exactly as its formula is written.
double SamplePosition(Coordinates coordinates, int index, const Side& side);

// An output index placed on one axis of the source: its position, the neighbour before it
// (floor of the position) and how far past that neighbour it lies.
struct AxisPlace
{
    double position;
    int base;
    double fraction;
};

AxisPlace PlaceOnAxis(Coordinates coordinates, int index, const Side& side);

// One of the four neighbours of an output sample: where it lies, whether that is outside the
// source, and where it is read: its row and column clamped into the source. Only EdgeRule::Clamp
// reads a neighbour that lies outside.
struct Neighbour
{
    int row;
    int column;
    bool outside;
    int readRow;
    int readColumn;
};

// The neighbours of one output sample, in MixPixel's order: p00 (upper left), p01 (upper right),
// p11 (lower right), p10 (lower left).
struct SampleSource
{
    AxisPlace row;
    AxisPlace column;
    std::array<Neighbour, 4> neighbours;

    bool AnyOutside() const
    {
        return std::any_of(neighbours.begin(), neighbours.end(),
                           [](const Neighbour& n) { return n.outside; });
    }
    // The demo's edge rule fills the whole sample instead of mixing it.
    bool Filled(const Sampling& sampling) const
    {
        return sampling.edges == EdgeRule::Demo && AnyOutside();
    }
};

// The neighbours of the output sample at `row` and `column` on a source of height x width.
SampleSource LocateSample(const AxisPlace& row, const AxisPlace& column, int height, int width);

// A source image as the mix reads it: sample (r, c, k) at (width * r + c) * channels + k.
template <typename Sample> struct SourcePixels
{
    const Sample* samples;
    int height;
    int width;
    int channels; // at most 4, alpha last where hasAlpha
    bool hasAlpha;
    int maxval;
    // Where set, row r is read at rows[r] instead, and `samples` is not used: a source held a
    // few rows at a time.
    const Sample* const* rows = nullptr;

    const Sample* At(int r, int c) const
    {
        if (rows != nullptr)
            return rows[r] + std::size_t(c) * std::size_t(channels);
        return samples +
               (std::size_t(width) * std::size_t(r) + std::size_t(c)) * std::size_t(channels);
    }
};

// The samples a neighbour gives: read from the source, or `constant` (a pixel of
// Sampling::constant in every channel) for one outside under EdgeRule::Constant.
template <typename Sample>
const Sample* NeighbourSamples(const SourcePixels<Sample>& source, const Neighbour& neighbour,
                               const Sample* constant)
{
    if (neighbour.outside && constant != nullptr)
        return constant;
    return source.At(neighbour.readRow, neighbour.readColumn);
}

// A pixel of `value` in every channel.
template <typename Sample> std::array<Sample, 4> PixelOf(int value)
{
    std::array<Sample, 4> pixel{};
    pixel.fill(static_cast<Sample>(value));
    return pixel;
}

// Computes one output pixel for any Sampling: the edge rule, then MixPixel for the mix, the
// alpha rule and the rounding.
template <typename Sample>
void SamplePixel(const Sampling& sampling, const SourcePixels<Sample>& source,
                 const SampleSource& at, Sample* out)
{
    if (at.Filled(sampling))
    {
        std::fill(out, out + source.channels, static_cast<Sample>(source.maxval));
        return;
    }
    const std::array<Sample, 4> constant = PixelOf<Sample>(sampling.constant);
    const Sample* given = sampling.edges == EdgeRule::Constant ? constant.data() : nullptr;
    MixPixel(NeighbourSamples(source, at.neighbours[0], given),
             NeighbourSamples(source, at.neighbours[1], given),
             NeighbourSamples(source, at.neighbours[2], given),
             NeighbourSamples(source, at.neighbours[3], given), at.row.fraction, at.column.fraction,
             source.channels, source.hasAlpha, source.maxval, out, sampling.rounding);
}

#endif
