// The loops of like_kernels.cpp compiled with -mavx2, word for word where the compiler's vector
// code of integer sums gives the same bits as the portable build's, and in intrinsics where it
// finds none (OpenCV's columns, picked by byte shuffles); integer sums either way, so the same
// bits.
#include "libraries/like_kernels.h"
#include "libraries/like_loops.h"

#include <algorithm>

#if defined(BILINEAR_AVX2)

#include <immintrin.h>

void MixOpenCvRows8Avx2(const int* upper, const int* lower, int upperWeight, int lowerWeight,
                        std::uint8_t* to, std::size_t count)
{
    like_loops::OpenCvRows8(upper, lower, upperWeight, lowerWeight, to, count);
}

void MixOpenCvColumns8Avx2(const std::uint8_t* row, const std::int32_t* offsets,
                           const std::int32_t* weights, const std::int32_t* windows,
                           const std::uint8_t* shuffles, int channels, std::int32_t* to,
                           std::size_t count)
{
    const auto one = [&](std::size_t i)
    {
        const auto at = static_cast<std::size_t>(offsets[i]);
        to[i] = row[at] * (weights[i] & 0xFFFF) +
                row[at + static_cast<std::size_t>(channels)] * (weights[i] >> 16);
    };
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const std::size_t block = i / 4;
        if (windows[block] < 0 || windows[block + 1] < 0)
        {
            for (std::size_t n = i; n < i + 8; ++n)
                one(n);
            continue;
        }
        // Each half's 16 bytes, its four pairs of taps picked and widened to 16 bits: one
        // multiply-add of the two weights sums each pair.
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(
                reinterpret_cast<const __m128i*>(row + static_cast<std::size_t>(windows[block])))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                row + static_cast<std::size_t>(windows[block + 1]))),
            1);
        const __m256i pick =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffles + 16 * block));
        const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_madd_epi16(_mm256_shuffle_epi8(bytes, pick), both));
    }
    for (; i < count; ++i)
        one(i);
}

void MixOpenCvExactRows8Avx2(const std::int32_t* upper, const std::int32_t* lower,
                             std::int32_t lowerWeight, std::uint8_t* to, std::size_t count)
{
    like_loops::OpenCvExactRows8(upper, lower, lowerWeight, to, count);
}

void MixPillowColumns8Avx2(const std::uint8_t* row, const int* first, const int* counts,
                           const std::int32_t* weights, std::size_t span, std::size_t outputs,
                           std::size_t rowLength, std::int32_t start, std::int32_t* sums)
{
    for (std::size_t x = 0; x < outputs; ++x)
    {
        const auto at = static_cast<std::size_t>(first[x]);
        if (at + span > rowLength)
        {
            sums[x] = like_loops::PillowColumn8(row, first, counts, weights, span, start, x);
            continue;
        }
        // Eight taps at a time, widened to 32 bits and multiplied by their weights (0 past the
        // count), the eight products then added up.
        __m256i acc = _mm256_setzero_si256();
        for (std::size_t k = 0; k < span; k += 8)
        {
            const __m256i taps = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at + k)));
            const __m256i w =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + x * span + k));
            acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(taps, w));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        sums[x] = start + _mm_cvtsi128_si32(sum);
    }
}

void AddPillowRowAvx2(const std::uint8_t* row, std::int32_t weight, std::int32_t* sums,
                      std::size_t count)
{
    like_loops::AddPillowRow(row, weight, sums, count);
}

#endif
