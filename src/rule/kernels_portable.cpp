// The fast path's portable row loops: plain C++ that any processor runs. The vector kernels
// fall back on them for the samples that do not fill a vector.
#include "rule/bilinear.h"
#include "rule/kernels.h"

#include <cstdint>
#include <cstring>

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

namespace
{

// Samples per block of the split loops: short, fixed loops that compilers make vector loops of.
constexpr int kSplitBlock = 32;

// The doubles' samples of out[begin, end), as MixDown leaves them where the floats are near a
// whole number: BilinearValue of each sample's four neighbours in the source rows.
template <bool nearest>
void MixDownByTheRule(const std::uint8_t* upper, const std::uint8_t* lower,
                      const SplitColumns& columns, int begin, int end, double fr, std::uint8_t* out)
{
    const int step = columns.step;
    for (int j = begin; j < end; j++)
    {
        const int b = columns.base[j];
        const double p00 = upper[b];
        const double p01 = upper[b + step];
        const double p10 = lower[b];
        const double p11 = lower[b + step];
        out[j] = RowSample<std::uint8_t, nearest>(
            BilinearValue(p00, p01, p11, p10, fr, columns.ruleFractions[j]));
    }
}

// The step down of samples [begin, begin + kSplitBlock), written to out unless `checked` and
// some sample lies within kNarrowMargin of a whole number; whether written.
template <bool nearest, bool checked>
bool MixDownBlock(const float* upper, const float* lower, float fr, int begin, std::uint8_t* out)
{
    float values[kSplitBlock];
    for (int k = 0; k < kSplitBlock; k++)
        values[k] = Down(upper[begin + k], lower[begin + k], fr) + (nearest ? 0.5F : 0.0F);
    int whole[kSplitBlock];
    for (int k = 0; k < kSplitBlock; k++)
        whole[k] = static_cast<int>(values[k]);
    if (checked)
    {
        // An int, not a bool, for compilers to make a vector loop of it too.
        int near = 0;
        for (int k = 0; k < kSplitBlock; k++)
        {
            const float rest = values[k] - static_cast<float>(whole[k]);
            near |=
                static_cast<int>(rest < kNarrowMargin) | static_cast<int>(rest > 1 - kNarrowMargin);
        }
        if (near != 0)
            return false;
    }
    for (int k = 0; k < kSplitBlock; k++)
        out[begin + k] = static_cast<std::uint8_t>(whole[k]);
    return true;
}

template <bool nearest, bool checked>
void MixDownAs(const float* upperAcross, const float* lowerAcross, const std::uint8_t* upper,
               const std::uint8_t* lower, const SplitColumns& columns, double fr, std::uint8_t* out)
{
    const auto frNarrow = static_cast<float>(fr);
    int j = 0;
    for (; j + kSplitBlock <= columns.count; j += kSplitBlock)
        if (!MixDownBlock<nearest, checked>(upperAcross, lowerAcross, frNarrow, j, out))
            MixDownByTheRule<nearest>(upper, lower, columns, j, j + kSplitBlock, fr, out);
    MixDownByTheRule<nearest>(upper, lower, columns, j, columns.count, fr, out);
}

template <bool nearest>
void MixDownOf(const float* upperAcross, const float* lowerAcross, const std::uint8_t* upper,
               const std::uint8_t* lower, const SplitColumns& columns, double fr, std::uint8_t* out)
{
    if (columns.exact && SevenBitFraction(fr))
        MixDownAs<nearest, false>(upperAcross, lowerAcross, upper, lower, columns, fr, out);
    else
        MixDownAs<nearest, true>(upperAcross, lowerAcross, upper, lower, columns, fr, out);
}

} // namespace

void MixAcross(const std::uint8_t* row, const SplitColumns& columns, float* across)
{
    const int* base = columns.base;
    const float* fractions = columns.fractions;
    const int step = columns.step;
    int j = 0;
    // Where the right neighbour lies within the four bytes from the left one, the four are read
    // at once, little-endian (every processor this builds for), and taken apart by one shift
    // for the whole block.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const int words = 0;
#else
    const int words = step <= 3 ? columns.wordCount : 0;
#endif
    const auto shift = static_cast<unsigned>(8 * step);
    for (; j + kSplitBlock <= words; j += kSplitBlock)
    {
        std::uint32_t four[kSplitBlock];
        for (int k = 0; k < kSplitBlock; k++)
            std::memcpy(&four[k], row + base[j + k], sizeof four[k]);
        for (int k = 0; k < kSplitBlock; k++)
            across[j + k] = Across(static_cast<float>(four[k] & 255U),
                                   static_cast<float>(four[k] >> shift & 255U), fractions[j + k]);
    }
    for (; j + kSplitBlock <= columns.count; j += kSplitBlock)
    {
        // The neighbours gathered first, so that the mix below is a plain loop over arrays.
        std::uint8_t left[kSplitBlock];
        std::uint8_t right[kSplitBlock];
        for (int k = 0; k < kSplitBlock; k++)
        {
            left[k] = row[base[j + k]];
            right[k] = row[base[j + k] + step];
        }
        for (int k = 0; k < kSplitBlock; k++)
            across[j + k] = Across<float>(left[k], right[k], fractions[j + k]);
    }
    for (; j < columns.count; j++)
        across[j] = Across<float>(row[base[j]], row[base[j] + step], fractions[j]);
}

void MixDown(const float* upperAcross, const float* lowerAcross, const std::uint8_t* upper,
             const std::uint8_t* lower, const SplitColumns& columns, double fr, Rounding rounding,
             std::uint8_t* out)
{
    if (rounding == Rounding::Nearest)
        MixDownOf<true>(upperAcross, lowerAcross, upper, lower, columns, fr, out);
    else
        MixDownOf<false>(upperAcross, lowerAcross, upper, lower, columns, fr, out);
}
