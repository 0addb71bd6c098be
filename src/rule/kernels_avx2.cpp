// The fast path's row loops in AVX2, four samples at a time. This file alone is compiled for
// AVX2, and its functions run only where the processor has it.
#if BILINEAR_AVX2

#include "rule/bilinear.h"
#include "rule/kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

void InterleaveRowsAvx2(const std::uint8_t* upper, const std::uint8_t* lower, int step, int count,
                        std::uint32_t* quads)
{
    // The quads from sample s on, a vector's worth.
    const auto quadsFrom = [&](int s)
    {
        const auto load = [](const std::uint8_t* from)
        { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)); };
        const __m256i up = load(upper + s);
        const __m256i down = load(lower + s);
        const __m256i upRight = load(upper + s + step);
        const __m256i downRight = load(lower + s + step);
        // The unpacks work within each 128-bit half: samples 0-7 and 16-23 first.
        const __m256i left0 = _mm256_unpacklo_epi8(up, down);
        const __m256i left1 = _mm256_unpackhi_epi8(up, down);
        const __m256i right0 = _mm256_unpacklo_epi8(upRight, downRight);
        const __m256i right1 = _mm256_unpackhi_epi8(upRight, downRight);
        const __m256i quads0 = _mm256_unpacklo_epi16(left0, right0); // 0-3, 16-19
        const __m256i quads1 = _mm256_unpackhi_epi16(left0, right0); // 4-7, 20-23
        const __m256i quads2 = _mm256_unpacklo_epi16(left1, right1); // 8-11, 24-27
        const __m256i quads3 = _mm256_unpackhi_epi16(left1, right1); // 12-15, 28-31
        auto* to = reinterpret_cast<__m256i*>(quads + s);
        _mm256_storeu_si256(to, _mm256_permute2x128_si256(quads0, quads1, 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(quads2, quads3, 0x20));
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(quads0, quads1, 0x31));
        _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(quads2, quads3, 0x31));
    };
    int s = 0;
    for (; s + 32 <= count; s += 32)
        quadsFrom(s);
    // The last vector ends at the row's last quad, over some made already: the same values
    // again, rather than the rest a sample at a time.
    if (s < count && count >= 32)
        quadsFrom(count - 32);
    else
        InterleaveRows(upper + s, lower + s, step, count - s, quads + s);
}

void InterleaveRowsAvx2(const std::uint16_t* upper, const std::uint16_t* lower, int step, int count,
                        std::uint64_t* quads)
{
    // The quads from sample s on, a vector's worth.
    const auto quadsFrom = [&](int s)
    {
        const auto load = [](const std::uint16_t* from)
        { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)); };
        const __m256i up = load(upper + s);
        const __m256i down = load(lower + s);
        const __m256i upRight = load(upper + s + step);
        const __m256i downRight = load(lower + s + step);
        // Within each 128-bit half again: samples 0-3 and 8-11 first.
        const __m256i left0 = _mm256_unpacklo_epi16(up, down);
        const __m256i left1 = _mm256_unpackhi_epi16(up, down);
        const __m256i right0 = _mm256_unpacklo_epi16(upRight, downRight);
        const __m256i right1 = _mm256_unpackhi_epi16(upRight, downRight);
        const __m256i quads0 = _mm256_unpacklo_epi32(left0, right0); // 0-1, 8-9
        const __m256i quads1 = _mm256_unpackhi_epi32(left0, right0); // 2-3, 10-11
        const __m256i quads2 = _mm256_unpacklo_epi32(left1, right1); // 4-5, 12-13
        const __m256i quads3 = _mm256_unpackhi_epi32(left1, right1); // 6-7, 14-15
        auto* to = reinterpret_cast<__m256i*>(quads + s);
        _mm256_storeu_si256(to, _mm256_permute2x128_si256(quads0, quads1, 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(quads2, quads3, 0x20));
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(quads0, quads1, 0x31));
        _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(quads2, quads3, 0x31));
    };
    int s = 0;
    for (; s + 16 <= count; s += 16)
        quadsFrom(s);
    // The last vector ends at the row's last quad, over some made already: the same values
    // again, rather than the rest a sample at a time.
    if (s < count && count >= 16)
        quadsFrom(count - 16);
    else
        InterleaveRows(upper + s, lower + s, step, count - s, quads + s);
}

namespace
{

// Everything here is inlined into the row loops, which then keep their constants in registers.
#define INLINE [[gnu::always_inline]] inline

// The top 16 bits of the double 2^52: a lane with them on top and a sample at the bottom reads
// as the double 2^52 + sample, exactly.
INLINE __m256i Marks()
{
    return _mm256_set1_epi64x(0x4330000000000000LL);
}

INLINE __m256d Unmarked(__m256i marked)
{
    return _mm256_sub_pd(_mm256_castsi256_pd(marked), _mm256_set1_pd(4503599627370496.0));
}

// 8 bits: each 8-byte lane holds a quad in its low half and the mark in its high half. The
// shuffle puts byte k of the quad at the bottom, keeps the mark and zeros the rest.
INLINE __m256d Neighbour(__m256i lanes, char k)
{
    const char z = -128; // a zero byte
    const auto k8 = static_cast<char>(k + 8);
    const __m256i spread = _mm256_setr_epi8(k, z, z, z, z, z, 6, 7, k8, z, z, z, z, z, 14, 15, //
                                            k, z, z, z, z, z, 6, 7, k8, z, z, z, z, z, 14, 15);
    return Unmarked(_mm256_shuffle_epi8(lanes, spread));
}

// 16 bits: each lane is a whole quad; quarter k goes to the bottom and the mark on top.
INLINE __m256d Neighbour16(__m256i lanes, char k)
{
    const char z = -128;
    const auto lo = static_cast<char>(2 * k);
    const auto hi = static_cast<char>(2 * k + 1);
    const auto lo8 = static_cast<char>(2 * k + 8);
    const auto hi8 = static_cast<char>(2 * k + 9);
    const __m256i spread = _mm256_setr_epi8(lo, hi, z, z, z, z, z, z, lo8, hi8, z, z, z, z, z, z, //
                                            lo, hi, z, z, z, z, z, z, lo8, hi8, z, z, z, z, z, z);
    return Unmarked(_mm256_or_si256(_mm256_shuffle_epi8(lanes, spread), Marks()));
}

// The four samples' 8-bit quads, each read on its own.
INLINE __m256i LanesApart(const std::uint32_t* quads, const int* base)
{
    const __m128i four =
        _mm_setr_epi32(static_cast<int>(quads[base[0]]), static_cast<int>(quads[base[1]]),
                       static_cast<int>(quads[base[2]]), static_cast<int>(quads[base[3]]));
    return _mm256_blend_epi32(_mm256_cvtepu32_epi64(four), Marks(), 0xAA);
}

// The same from the eight quads at the group's base, picked by their places.
INLINE __m256i LanesTogether(const std::uint32_t* quads, int groupBase, const unsigned char* lanes)
{
    const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quads + groupBase));
    int places = 0;
    std::memcpy(&places, lanes, sizeof places);
    const __m256i positions = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(places));
    return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(eight, positions), Marks(), 0xAA);
}

// The four samples' 16-bit quads.
INLINE __m256i LanesApart16(const std::uint64_t* quads, const int* base)
{
    const auto at = [quads](int n)
    {
        long long quad = 0;
        std::memcpy(&quad, quads + n, sizeof quad);
        return quad;
    };
    const __m128i first = _mm_insert_epi64(_mm_cvtsi64_si128(at(base[0])), at(base[1]), 1);
    const __m128i second = _mm_insert_epi64(_mm_cvtsi64_si128(at(base[2])), at(base[3]), 1);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

// Four output samples from their quads' four neighbours, truncated to int, or rounded to the
// nearest: a mix is never below 0, so truncating v + 0.5 is floor(v + 0.5), as in RowSample.
// Upper left is the quad's first part, lower left its second, upper right its third, lower
// right its fourth.
template <bool wide, bool nearest>
INLINE __m128i MixFour(__m256i lanes, const double* fractions, __m256d fr)
{
    const auto neighbour = [lanes](char k)
    { return wide ? Neighbour16(lanes, k) : Neighbour(lanes, k); };
    const __m256d p00 = neighbour(0);
    const __m256d p10 = neighbour(1);
    const __m256d p01 = neighbour(2);
    const __m256d p11 = neighbour(3);
    const __m256d fc = _mm256_loadu_pd(fractions);
    const __m256d v = BilinearValue(p00, p01, p11, p10, fr, fc);
    return _mm256_cvttpd_epi32(nearest ? _mm256_add_pd(v, _mm256_set1_pd(0.5)) : v);
}

// Sixteen 8-bit samples from sample j on, four at a time; the quads read together or apart.
template <bool together, bool nearest>
INLINE void MixSixteen(const std::uint32_t* quads, const RowColumns& columns, int j, __m256d fr,
                       std::uint8_t* out)
{
    __m128i four[4];
    for (int k = j; k < j + 16; k += 4)
    {
        const __m256i lanes =
            together ? LanesTogether(quads, columns.groupBase[k / 4], columns.lanes + k)
                     : LanesApart(quads, columns.base + k);
        four[(k - j) / 4] = MixFour<false, nearest>(lanes, columns.fractions + k, fr);
    }
    // Every sample is below 256, so the saturating packs only narrow.
    const __m128i samples =
        _mm_packus_epi16(_mm_packus_epi32(four[0], four[1]), _mm_packus_epi32(four[2], four[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), samples);
}

// Eight samples' 8-bit quads: two groups of four, each picked from the eight at its base, or
// where `shared` both from the same eight.
template <bool shared>
INLINE __m256i EightTogether(const std::uint32_t* quads, const int* groupBase,
                             const unsigned char* lanes)
{
    const auto load = [quads](int at)
    { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quads + at)); };
    long long places = 0;
    std::memcpy(&places, lanes, sizeof places);
    const __m256i positions = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(places));
    const __m256i first = _mm256_permutevar8x32_epi32(load(groupBase[0]), positions);
    if (shared)
        return first;
    const __m256i second = _mm256_permutevar8x32_epi32(load(groupBase[1]), positions);
    return _mm256_blend_epi32(first, second, 0xF0);
}

// The same, each quad read on its own.
INLINE __m256i EightApart(const std::uint32_t* quads, const int* base)
{
    const auto at = [quads, base](int k) { return static_cast<int>(quads[base[k]]); };
    return _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
}

// Eight narrow mixes truncated to int (rounded where `nearest`), and where `checked` the mask of
// the lanes that lie within kNarrowMargin of a whole number.
struct NarrowWholes
{
    __m256i whole;
    int near;
};

template <bool nearest, bool checked> INLINE NarrowWholes NarrowWhole(__m256 mixed)
{
    const __m256 v = nearest ? _mm256_add_ps(mixed, _mm256_set1_ps(0.5F)) : mixed;
    const __m256i whole = _mm256_cvttps_epi32(v);
    if (!checked)
        return {whole, 0};
    const __m256 rest = _mm256_sub_ps(v, _mm256_cvtepi32_ps(whole));
    const __m256 low = _mm256_cmp_ps(rest, _mm256_set1_ps(kNarrowMargin), _CMP_LT_OQ);
    const __m256 high = _mm256_cmp_ps(rest, _mm256_set1_ps(1 - kNarrowMargin), _CMP_GT_OQ);
    return {whole, _mm256_movemask_ps(_mm256_or_ps(low, high))};
}

// Eight output samples by the narrow mix (kernels.h), truncated to int; where `checked`, the
// lanes that lie within kNarrowMargin of a whole number are added to `near`.
template <bool nearest, bool checked>
INLINE __m256i NarrowEight(__m256i lanes, const float* fractions, __m256 fr, int& near)
{
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256 p00 = _mm256_cvtepi32_ps(_mm256_and_si256(lanes, byte));
    const __m256 p10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(lanes, 8), byte));
    const __m256 p01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(lanes, 16), byte));
    const __m256 p11 = _mm256_cvtepi32_ps(_mm256_srli_epi32(lanes, 24));
    const NarrowWholes eight = NarrowWhole<nearest, checked>(
        NarrowValue(p00, p01, p11, p10, fr, _mm256_loadu_ps(fractions)));
    near |= eight.near;
    return eight.whole;
}

// Sixteen 8-bit samples from sample j on by the narrow mix; where `checked` finds one near a
// whole number, all sixteen by the doubles again.
template <bool together, bool shared, bool nearest, bool checked>
INLINE void MixSixteenNarrow(const std::uint32_t* quads, const RowColumns& columns, int j,
                             __m256 fr, __m256d frDouble, std::uint8_t* out)
{
    const auto lanes = [&](int k)
    {
        return together ? EightTogether<shared>(quads, columns.groupBase + k / 4, columns.lanes + k)
                        : EightApart(quads, columns.base + k);
    };
    int near = 0;
    const __m256i first = NarrowEight<nearest, checked>(lanes(j), columns.narrow + j, fr, near);
    const __m256i second =
        NarrowEight<nearest, checked>(lanes(j + 8), columns.narrow + j + 8, fr, near);
    if (checked && near != 0)
    {
        MixSixteen<together, nearest>(quads, columns, j, frDouble, out);
        return;
    }
    // Every sample is in [0, 255], so the saturating packs only narrow; the 256-bit pack works
    // within halves, and the permutation puts its four quarters back in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
    const __m128i samples =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), samples);
}

// Eight output samples by the whole-number mix (kernels.h): the row's weights pair the quads'
// upper and lower neighbours, the samples' own weights the sums left and right.
template <bool nearest>
INLINE __m256i WholeEight(__m256i lanes, const std::int32_t* weights, __m256i rowWeights)
{
    const __m256i columns = _mm256_maddubs_epi16(lanes, rowWeights);
    const __m256i mixed =
        _mm256_madd_epi16(columns, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)));
    return _mm256_srli_epi32(nearest ? _mm256_add_epi32(mixed, _mm256_set1_epi32(2048)) : mixed,
                             12);
}

// How a row's samples are mixed: by the doubles, by the narrow mix, checked or exact, or by
// the whole-number mix.
enum class Mix
{
    Double,
    NarrowChecked,
    NarrowExact,
    Whole
};

// Sixteen 8-bit samples from sample j on by the whole-number mix.
template <bool together, bool shared, bool nearest>
INLINE void MixSixteenWhole(const std::uint32_t* quads, const RowColumns& columns, int j,
                            __m256i rowWeights, std::uint8_t* out)
{
    const auto lanes = [&](int k)
    {
        return together ? EightTogether<shared>(quads, columns.groupBase + k / 4, columns.lanes + k)
                        : EightApart(quads, columns.base + k);
    };
    const __m256i first = WholeEight<nearest>(lanes(j), columns.whole + j, rowWeights);
    const __m256i second = WholeEight<nearest>(lanes(j + 8), columns.whole + j + 8, rowWeights);
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
    const __m128i samples =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), samples);
}

// The 8-bit samples of a row sixteen at a time, as far as they fill sixteens; returns how far.
template <bool together, bool shared, bool nearest, Mix mix>
int MixSixteens(const std::uint32_t* quads, const RowColumns& at, double fr, std::uint8_t* out)
{
    const __m256d frs = _mm256_set1_pd(fr);
    const __m256 frNarrow = _mm256_set1_ps(static_cast<float>(fr));
    const auto b = static_cast<char>(fr * 64);
    const auto notB = static_cast<char>(64 - b);
    const __m256i rowWeights =
        _mm256_setr_epi8(notB, b, notB, b, notB, b, notB, b, notB, b, notB, b, notB, b, notB, b, //
                         notB, b, notB, b, notB, b, notB, b, notB, b, notB, b, notB, b, notB, b);
    int j = 0;
    for (; j + 16 <= at.count; j += 16)
    {
        if (mix == Mix::Whole)
            MixSixteenWhole<together, shared, nearest>(quads, at, j, rowWeights, out);
        else if (mix == Mix::Double)
            MixSixteen<together, nearest>(quads, at, j, frs, out);
        else
            MixSixteenNarrow<together, shared, nearest, mix == Mix::NarrowChecked>(
                quads, at, j, frNarrow, frs, out);
    }
    return j;
}

template <bool nearest, Mix mix>
int MixSixteensOf(const std::uint32_t* quads, const RowColumns& at, double fr, std::uint8_t* out)
{
    if (at.lanes == nullptr)
        return MixSixteens<false, false, nearest, mix>(quads, at, fr, out);
    if (at.eightTogether && mix != Mix::Double)
        return MixSixteens<true, true, nearest, mix>(quads, at, fr, out);
    return MixSixteens<true, false, nearest, mix>(quads, at, fr, out);
}

template <bool nearest>
void Mix8(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
          std::uint8_t* out)
{
    // A copy, which the stores of samples cannot change.
    const RowColumns at = columns;
    int j = 0;
    if (at.narrow == nullptr)
        j = MixSixteensOf<nearest, Mix::Double>(quads, at, fr, out);
    else if (at.whole != nullptr && SixBitFraction(fr))
        j = MixSixteensOf<nearest, Mix::Whole>(quads, at, fr, out);
    else if (at.narrowExact && SevenBitFraction(fr))
        j = MixSixteensOf<nearest, Mix::NarrowExact>(quads, at, fr, out);
    else
        j = MixSixteensOf<nearest, Mix::NarrowChecked>(quads, at, fr, out);
    const RowColumns rest{at.base + j,   at.fractions + j,
                          nullptr,       nullptr,
                          at.count - j,  at.narrow != nullptr ? at.narrow + j : nullptr,
                          at.narrowExact};
    MixRow(quads, rest, fr, rounding, out + j);
}

template <bool nearest>
void Mix16(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
           std::uint16_t* out)
{
    const RowColumns at = columns;
    const __m256d frs = _mm256_set1_pd(fr);
    int j = 0;
    for (; j + 8 <= at.count; j += 8)
    {
        const __m128i first =
            MixFour<true, nearest>(LanesApart16(quads, at.base + j), at.fractions + j, frs);
        const __m128i second =
            MixFour<true, nearest>(LanesApart16(quads, at.base + j + 4), at.fractions + j + 4, frs);
        // Every sample is below 65536, so the saturating pack only narrows.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi32(first, second));
    }
    const RowColumns rest{at.base + j, at.fractions + j, nullptr, nullptr, at.count - j};
    MixRow(quads, rest, fr, rounding, out + j);
}

// The 16 bytes of a row that hold a group's neighbours, the left ones picked into bytes 0 to 3
// and the right ones into 4 to 7.
INLINE __m128i GroupNeighbours(const std::uint8_t* row, int groupBase, const std::uint64_t* places)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + groupBase));
    return _mm_shuffle_epi8(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(places)));
}

// Eight samples' left neighbours, as 32-bit lanes, and their right ones; read by groups of four
// where both groups have a base, else one by one.
struct EightNeighbours
{
    __m256i left;
    __m256i right;
};

INLINE EightNeighbours NeighboursOfEight(const std::uint8_t* row, const SplitColumns& at, int j)
{
    if (at.groupBase != nullptr && (at.groupBase[j / 4] | at.groupBase[j / 4 + 1]) >= 0)
    {
        const __m128i first = GroupNeighbours(row, at.groupBase[j / 4], at.places + j / 4);
        const __m128i second = GroupNeighbours(row, at.groupBase[j / 4 + 1], at.places + j / 4 + 1);
        // The left neighbours of both groups in bytes 0 to 7, the right ones in 8 to 15.
        const __m128i both = _mm_unpacklo_epi32(first, second);
        return {_mm256_cvtepu8_epi32(both), _mm256_cvtepu8_epi32(_mm_srli_si128(both, 8))};
    }
    const int* base = at.base + j;
    const int step = at.step;
    const auto left = [row, base](int k) { return static_cast<int>(row[base[k]]); };
    const auto right = [row, base, step](int k) { return static_cast<int>(row[base[k] + step]); };
    return {
        _mm256_setr_epi32(left(0), left(1), left(2), left(3), left(4), left(5), left(6), left(7)),
        _mm256_setr_epi32(right(0), right(1), right(2), right(3), right(4), right(5), right(6),
                          right(7))};
}

// Four samples of the doubles from j on, as MixDownAvx2 leaves them where the floats are near a
// whole number: the four neighbours of each from the source rows, mixed by BilinearValue.
template <bool nearest>
INLINE __m128i RuleFour(const std::uint8_t* upper, const std::uint8_t* lower,
                        const SplitColumns& at, int j, __m256d fr)
{
    __m256d p00;
    __m256d p01;
    __m256d p10;
    __m256d p11;
    if (at.groupBase != nullptr && at.groupBase[j / 4] >= 0)
    {
        const __m128i up = GroupNeighbours(upper, at.groupBase[j / 4], at.places + j / 4);
        const __m128i down = GroupNeighbours(lower, at.groupBase[j / 4], at.places + j / 4);
        const auto wide = [](__m128i four) { return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(four)); };
        p00 = wide(up);
        p01 = wide(_mm_srli_si128(up, 4));
        p10 = wide(down);
        p11 = wide(_mm_srli_si128(down, 4));
    }
    else
    {
        const int* base = at.base + j;
        const int step = at.step;
        const auto four = [base](const std::uint8_t* row, int offset)
        {
            return _mm256_setr_pd(row[base[0] + offset], row[base[1] + offset],
                                  row[base[2] + offset], row[base[3] + offset]);
        };
        p00 = four(upper, 0);
        p01 = four(upper, step);
        p10 = four(lower, 0);
        p11 = four(lower, step);
    }
    const __m256d v = BilinearValue(p00, p01, p11, p10, fr, _mm256_loadu_pd(at.ruleFractions + j));
    return _mm256_cvttpd_epi32(nearest ? _mm256_add_pd(v, _mm256_set1_pd(0.5)) : v);
}

// Sixteen samples from j on by the step down, or where `checked` finds one near a whole number,
// by the doubles.
template <bool nearest, bool checked>
INLINE void DownSixteen(const float* upperAcross, const float* lowerAcross,
                        const std::uint8_t* upper, const std::uint8_t* lower,
                        const SplitColumns& at, int j, __m256 fr, __m256d frDouble,
                        std::uint8_t* out)
{
    int near = 0;
    const auto eight = [&](int k)
    {
        const NarrowWholes mixed = NarrowWhole<nearest, checked>(
            Down(_mm256_loadu_ps(upperAcross + k), _mm256_loadu_ps(lowerAcross + k), fr));
        near |= mixed.near;
        return mixed.whole;
    };
    const __m256i first = eight(j);
    const __m256i second = eight(j + 8);
    if (checked && near != 0)
    {
        __m128i four[4];
        for (int k = 0; k < 4; k++)
            four[k] = RuleFour<nearest>(upper, lower, at, j + 4 * k, frDouble);
        // Every sample is below 256, so the saturating packs only narrow.
        const __m128i samples = _mm_packus_epi16(_mm_packus_epi32(four[0], four[1]),
                                                 _mm_packus_epi32(four[2], four[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), samples);
        return;
    }
    // The 256-bit pack works within halves; the permutation puts its quarters back in order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
    const __m128i samples =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), samples);
}

template <bool nearest, bool checked>
void DownRow(const float* upperAcross, const float* lowerAcross, const std::uint8_t* upper,
             const std::uint8_t* lower, const SplitColumns& columns, double fr, Rounding rounding,
             std::uint8_t* out)
{
    // A copy, which the stores of samples cannot change.
    const SplitColumns at = columns;
    const __m256 frs = _mm256_set1_ps(static_cast<float>(fr));
    const __m256d frDouble = _mm256_set1_pd(fr);
    int j = 0;
    for (; j + 16 <= at.count; j += 16)
        DownSixteen<nearest, checked>(upperAcross, lowerAcross, upper, lower, at, j, frs, frDouble,
                                      out);
    SplitColumns rest = at;
    rest.base += j;
    rest.fractions += j;
    rest.ruleFractions += j;
    rest.count -= j;
    MixDown(upperAcross + j, lowerAcross + j, upper, lower, rest, fr, rounding, out + j);
}

template <bool nearest>
void DownRowOf(const float* upperAcross, const float* lowerAcross, const std::uint8_t* upper,
               const std::uint8_t* lower, const SplitColumns& columns, double fr, Rounding rounding,
               std::uint8_t* out)
{
    if (columns.exact && SevenBitFraction(fr))
        DownRow<nearest, false>(upperAcross, lowerAcross, upper, lower, columns, fr, rounding, out);
    else
        DownRow<nearest, true>(upperAcross, lowerAcross, upper, lower, columns, fr, rounding, out);
}

#undef INLINE

} // namespace

void MixAcrossAvx2(const std::uint8_t* row, const SplitColumns& columns, float* across)
{
    const SplitColumns at = columns;
    int j = 0;
    for (; j + 8 <= at.count; j += 8)
    {
        const EightNeighbours eight = NeighboursOfEight(row, at, j);
        const __m256 left = _mm256_cvtepi32_ps(eight.left);
        const __m256 right = _mm256_cvtepi32_ps(eight.right);
        _mm256_storeu_ps(across + j, Across(left, right, _mm256_loadu_ps(at.fractions + j)));
    }
    SplitColumns rest = at;
    rest.base += j;
    rest.fractions += j;
    rest.count -= j;
    rest.wordCount = std::max(0, rest.wordCount - j);
    MixAcross(row, rest, across + j);
}

void MixDownAvx2(const float* upperAcross, const float* lowerAcross, const std::uint8_t* upper,
                 const std::uint8_t* lower, const SplitColumns& columns, double fr,
                 Rounding rounding, std::uint8_t* out)
{
    if (rounding == Rounding::Nearest)
        DownRowOf<true>(upperAcross, lowerAcross, upper, lower, columns, fr, rounding, out);
    else
        DownRowOf<false>(upperAcross, lowerAcross, upper, lower, columns, fr, rounding, out);
}

void MixRowAvx2(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
                std::uint8_t* out)
{
    if (rounding == Rounding::Nearest)
        Mix8<true>(quads, columns, fr, rounding, out);
    else
        Mix8<false>(quads, columns, fr, rounding, out);
}

void MixRowAvx2(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
                std::uint16_t* out)
{
    if (rounding == Rounding::Nearest)
        Mix16<true>(quads, columns, fr, rounding, out);
    else
        Mix16<false>(quads, columns, fr, rounding, out);
}

#endif
