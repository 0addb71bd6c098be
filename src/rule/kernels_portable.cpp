// The fast path's portable row loops: plain C++ that any processor runs. The vector kernels
// fall back on them for the samples that do not fill a vector.
#include "rule/bilinear.h"
#include "rule/kernels.h"

#include <cstdint>

void InterleaveRows(const std::uint8_t* upper, const std::uint8_t* lower, int step, int count,
                    std::uint32_t* quads)
{
    for (int s = 0; s < count; s++)
        quads[s] = Quad(upper[s], lower[s], upper[s + step], lower[s + step]);
}

void InterleaveRows(const std::uint16_t* upper, const std::uint16_t* lower, int step, int count,
                    std::uint64_t* quads)
{
    for (int s = 0; s < count; s++)
        quads[s] = Quad(upper[s], lower[s], upper[s + step], lower[s + step]);
}

namespace
{

// The portable row loop of either depth: the quad's parts are its four quarters.
template <bool nearest, typename QuadWord, typename Sample>
void MixRowAs(const QuadWord* quads, const RowColumns& columns, double fr, Sample* out)
{
    constexpr unsigned bits = 8 * sizeof(Sample);
    constexpr QuadWord mask = (QuadWord{1} << bits) - 1;
    for (int j = 0; j < columns.count; j++)
    {
        const QuadWord quad = quads[columns.base[j]];
        const double p00 = static_cast<int>(quad & mask);
        const double p10 = static_cast<int>(quad >> bits & mask);
        const double p01 = static_cast<int>(quad >> 2 * bits & mask);
        const double p11 = static_cast<int>(quad >> 3 * bits);
        out[j] =
            RowSample<Sample, nearest>(BilinearValue(p00, p01, p11, p10, fr, columns.fractions[j]));
    }
}

template <typename QuadWord, typename Sample>
void MixRowRounded(const QuadWord* quads, const RowColumns& columns, double fr, Rounding rounding,
                   Sample* out)
{
    if (rounding == Rounding::Nearest)
        MixRowAs<true>(quads, columns, fr, out);
    else
        MixRowAs<false>(quads, columns, fr, out);
}

// Samples per block of the narrow loop: short, fixed loops that compilers make vector loops of.
constexpr int kBlock = 32;

// The narrow mix of a block of 8-bit samples from base[0] and fractions[0] on, written to out
// unless `checked` and some sample lies within kNarrowMargin of a whole number; whether written.
template <bool nearest, bool checked>
bool MixBlockNarrow(const std::uint32_t* quads, const int* base, const float* fractions, float fr,
                    std::uint8_t* out)
{
    // The quads gathered first, so that the mix below is a plain loop over arrays.
    std::uint32_t gathered[kBlock];
    for (int k = 0; k < kBlock; k++)
        gathered[k] = quads[base[k]];
    float values[kBlock];
    for (int k = 0; k < kBlock; k++)
    {
        const std::uint32_t quad = gathered[k];
        const auto part = [quad](unsigned n)
        { return static_cast<float>(static_cast<int>((quad >> n) & 255U)); };
        values[k] = NarrowValue(part(0), part(16), part(24), part(8), fr, fractions[k]) +
                    (nearest ? 0.5F : 0.0F);
    }
    int whole[kBlock];
    for (int k = 0; k < kBlock; k++)
        whole[k] = static_cast<int>(values[k]);
    if (checked)
    {
        // An int, not a bool, for compilers to make a vector loop of it too.
        int near = 0;
        for (int k = 0; k < kBlock; k++)
        {
            const float rest = values[k] - static_cast<float>(whole[k]);
            near |=
                static_cast<int>(rest < kNarrowMargin) | static_cast<int>(rest > 1 - kNarrowMargin);
        }
        if (near != 0)
            return false;
    }
    for (int k = 0; k < kBlock; k++)
        out[k] = static_cast<std::uint8_t>(whole[k]);
    return true;
}

template <bool nearest, bool checked>
void MixRowNarrow(const std::uint32_t* quads, const RowColumns& columns, double fr,
                  std::uint8_t* out)
{
    const auto frNarrow = static_cast<float>(fr);
    int j = 0;
    for (; j + kBlock <= columns.count; j += kBlock)
        if (!MixBlockNarrow<nearest, checked>(quads, columns.base + j, columns.narrow + j, frNarrow,
                                              out + j))
            MixRowAs<nearest>(
                quads,
                RowColumns{columns.base + j, columns.fractions + j, nullptr, nullptr, kBlock}, fr,
                out + j);
    MixRowAs<nearest>(
        quads,
        RowColumns{columns.base + j, columns.fractions + j, nullptr, nullptr, columns.count - j},
        fr, out + j);
}

template <bool nearest>
void MixRowNarrowOf(const std::uint32_t* quads, const RowColumns& columns, double fr,
                    std::uint8_t* out)
{
    if (columns.narrowExact && SevenBitFraction(fr))
        MixRowNarrow<nearest, false>(quads, columns, fr, out);
    else
        MixRowNarrow<nearest, true>(quads, columns, fr, out);
}

} // namespace

void MixRow(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
            std::uint8_t* out)
{
    if (columns.narrow == nullptr)
        MixRowRounded(quads, columns, fr, rounding, out);
    else if (rounding == Rounding::Nearest)
        MixRowNarrowOf<true>(quads, columns, fr, out);
    else
        MixRowNarrowOf<false>(quads, columns, fr, out);
}

void MixRow(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
            std::uint16_t* out)
{
    MixRowRounded(quads, columns, fr, rounding, out);
}
