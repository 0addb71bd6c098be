// The fast path's row loops in AVX2, four samples at a time. This file alone is compiled for
// AVX2, and its functions run only where the processor has it.
#if BILINEAR_AVX2

#include "rule/bilinear.h"
#include "rule/bilinear_rows.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

void InterleaveRowsAvx2(const unsigned char* upper, const unsigned char* lower, int count,
                        std::uint32_t* words)
{
    const __m256i mark = _mm256_set1_epi16(static_cast<short>(kWordMark));
    int c = 0;
    for (; c + 32 <= count; c += 32)
    {
        const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + c));
        const __m256i down = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + c));
        // The unpacks work within each 128-bit half: columns 0-7 and 16-23 first.
        const __m256i pairs0 = _mm256_unpacklo_epi8(up, down);
        const __m256i pairs1 = _mm256_unpackhi_epi8(up, down);
        const __m256i words0 = _mm256_unpacklo_epi16(pairs0, mark); // 0-3, 16-19
        const __m256i words1 = _mm256_unpackhi_epi16(pairs0, mark); // 4-7, 20-23
        const __m256i words2 = _mm256_unpacklo_epi16(pairs1, mark); // 8-11, 24-27
        const __m256i words3 = _mm256_unpackhi_epi16(pairs1, mark); // 12-15, 28-31
        auto* to = reinterpret_cast<__m256i*>(words + c);
        _mm256_storeu_si256(to, _mm256_permute2x128_si256(words0, words1, 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(words2, words3, 0x20));
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(words0, words1, 0x31));
        _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(words2, words3, 0x31));
    }
    InterleaveRows(upper + c, lower + c, count - c, words + c);
}

namespace
{

// Everything here is inlined into the row loop, which then keeps its constants in registers.
#define INLINE [[gnu::always_inline]] inline

// The 8 bytes of the words c and c + 1.
INLINE long long WordsAt(const std::uint32_t* words, int c)
{
    long long both = 0;
    std::memcpy(&both, words + c, sizeof both);
    return both;
}

// A shuffle that puts byte k of each 8-byte lane at the bottom of the lane, the lane's mark
// (bytes 2 and 3) at its top and zeros between: the lane then reads as the double
// 2^52 + sample, exactly.
INLINE __m256i Spread(char k)
{
    const char z = -128; // a zero byte
    const auto k8 = static_cast<char>(k + 8);
    return _mm256_setr_epi8(k, z, z, z, z, z, 2, 3, k8, z, z, z, z, z, 10, 11, //
                            k, z, z, z, z, z, 2, 3, k8, z, z, z, z, z, 10, 11);
}

INLINE __m256d Neighbour(__m256i lanes, __m256i spread)
{
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_shuffle_epi8(lanes, spread)), two52);
}

// One 8-byte lane per sample of four, holding the words of its columns c0 and c0 + 1.
INLINE __m256i LanesApart(const std::uint32_t* words, const int* base)
{
    const __m128i first =
        _mm_insert_epi64(_mm_cvtsi64_si128(WordsAt(words, base[0])), WordsAt(words, base[1]), 1);
    const __m128i second =
        _mm_insert_epi64(_mm_cvtsi64_si128(WordsAt(words, base[2])), WordsAt(words, base[3]), 1);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
}

// The same lanes from the eight words at the first sample's c0, picked by their positions.
INLINE __m256i LanesTogether(const std::uint32_t* words, const int* base,
                             const unsigned char* lanes)
{
    const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + base[0]));
    const __m256i positions =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes)));
    return _mm256_permutevar8x32_epi32(eight, positions);
}

// Four output samples from their lanes, truncated to int.
INLINE __m128i MixFour(__m256i lanes, const double* fractions, __m256d fr)
{
    // Upper left is byte 0 of a lane, lower left byte 1, upper right 4, lower right 5.
    const __m256d p00 = Neighbour(lanes, Spread(0));
    const __m256d p10 = Neighbour(lanes, Spread(1));
    const __m256d p01 = Neighbour(lanes, Spread(4));
    const __m256d p11 = Neighbour(lanes, Spread(5));
    const __m256d fc = _mm256_loadu_pd(fractions);
    return _mm256_cvttpd_epi32(BilinearValue(p00, p01, p11, p10, fr, fc));
}

// Sixteen samples from column j on, four at a time; the lanes are read together or apart.
template <bool together>
INLINE void MixSixteen(const std::uint32_t* words, const int* base, const double* fractions,
                       const unsigned char* lanes, int j, __m256d fr, unsigned char* out)
{
    __m128i four[4];
    for (int k = j; k < j + 16; k += 4)
    {
        const __m256i lanes4 = together
                                   ? LanesTogether(words, base + k, lanes + 2 * std::ptrdiff_t{k})
                                   : LanesApart(words, base + k);
        four[(k - j) / 4] = MixFour(lanes4, fractions + k, fr);
    }
    // Every sample is below 256, so the saturating packs only narrow.
    const __m128i samples =
        _mm_packus_epi16(_mm_packus_epi32(four[0], four[1]), _mm_packus_epi32(four[2], four[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), samples);
}

#undef INLINE

} // namespace

void MixRowAvx2(const std::uint32_t* words, const RowColumns& columns, double fr,
                unsigned char* out)
{
    // Copies, which the stores of samples cannot change.
    const int* base = columns.base;
    const double* fractions = columns.fractions;
    const unsigned char* lanes = columns.lanes;
    const int count = columns.count;
    const __m256d frs = _mm256_set1_pd(fr);
    int j = 0;
    if (lanes != nullptr)
        for (; j + 16 <= count; j += 16)
            MixSixteen<true>(words, base, fractions, lanes, j, frs, out);
    else
        for (; j + 16 <= count; j += 16)
            MixSixteen<false>(words, base, fractions, lanes, j, frs, out);
    const RowColumns rest{base + j, fractions + j, nullptr, count - j};
    MixRow(words, rest, fr, out + j);
}

#endif
