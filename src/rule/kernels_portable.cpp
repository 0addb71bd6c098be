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

} // namespace

void MixRow(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
            std::uint8_t* out)
{
    MixRowRounded(quads, columns, fr, rounding, out);
}

void MixRow(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
            std::uint16_t* out)
{
    MixRowRounded(quads, columns, fr, rounding, out);
}
