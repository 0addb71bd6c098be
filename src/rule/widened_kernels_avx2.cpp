// The widened triangle's loops in AVX2. This file alone among them is compiled for AVX2, and its
// functions run only where the processor has it. Each lane of a register holds a mean of its
// own, its products and sums in the order of the portable loops, so the bits are theirs.
#if BILINEAR_AVX2

#include "rule/bilinear.h"
#include "rule/widened_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace
{

// Means a block down the rows at a time: eight registers of four sums.
constexpr std::size_t kGroups = 8;
constexpr std::size_t kBlock = 4 * kGroups;

// Four samples from `p` as four 32-bit integers.
__m128i FourInts(const std::uint8_t* p)
{
    int four = 0;
    std::memcpy(&four, p, sizeof four);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
}

__m128i FourInts(const std::uint16_t* p)
{
    long long four = 0;
    std::memcpy(&four, p, sizeof four);
    return _mm_cvtepu16_epi32(_mm_cvtsi64_si128(four));
}

// The least and the largest of each of the block's samples over the rows, kept as samples:
// the range of whole numbers is the same in any type, and one instruction covers 32 or 16.
struct Range8
{
    __m256i low;
    __m256i high;
    explicit Range8(const std::uint8_t* p)
        : low(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))), high(low)
    {
    }
    void Add(const std::uint8_t* p)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        low = _mm256_min_epu8(low, v);
        high = _mm256_max_epu8(high, v);
    }
    void Store(std::uint8_t* lows, std::uint8_t* highs) const
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lows), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(highs), high);
    }
};

struct Range16
{
    __m256i low[2];
    __m256i high[2];
    explicit Range16(const std::uint16_t* p)
    {
        for (std::size_t h = 0; h < 2; h++)
            low[h] = high[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * h));
    }
    void Add(const std::uint16_t* p)
    {
        for (std::size_t h = 0; h < 2; h++)
        {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * h));
            low[h] = _mm256_min_epu16(low[h], v);
            high[h] = _mm256_max_epu16(high[h], v);
        }
    }
    void Store(std::uint16_t* lows, std::uint16_t* highs) const
    {
        for (std::size_t h = 0; h < 2; h++)
        {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lows + 16 * h), low[h]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(highs + 16 * h), high[h]);
        }
    }
};

template <typename Sample> struct RangeOf;
template <> struct RangeOf<std::uint8_t>
{
    using Type = Range8;
};
template <> struct RangeOf<std::uint16_t>
{
    using Type = Range16;
};

template <typename Sample>
void Down(const Sample* const* rows, const double* weights, std::size_t count, std::size_t values,
          double* means)
{
    std::size_t n = 0;
    for (; n + kBlock <= values; n += kBlock)
    {
        __m256d sum[kGroups];
        std::fill(std::begin(sum), std::end(sum), _mm256_setzero_pd());
        typename RangeOf<Sample>::Type range(rows[0] + n);
        for (std::size_t t = 0; t < count; t++)
        {
            const Sample* row = rows[t] + n;
            const __m256d weight = _mm256_broadcast_sd(weights + t);
            range.Add(row);
            _mm_prefetch(reinterpret_cast<const char*>(row + 8 * kBlock), _MM_HINT_T0);
            for (std::size_t g = 0; g < kGroups; g++)
                sum[g] = _mm256_add_pd(
                    sum[g], _mm256_mul_pd(weight, _mm256_cvtepi32_pd(FourInts(row + 4 * g))));
        }
        Sample lows[kBlock];
        Sample highs[kBlock];
        range.Store(lows, highs);
        for (std::size_t g = 0; g < kGroups; g++)
        {
            const __m256d low = _mm256_cvtepi32_pd(FourInts(lows + 4 * g));
            const __m256d high = _mm256_cvtepi32_pd(FourInts(highs + 4 * g));
            _mm256_storeu_pd(means + n + 4 * g, _mm256_min_pd(_mm256_max_pd(sum[g], low), high));
        }
    }
    // The last few, one at a time.
    for (; n < values; n++)
    {
        double sum = 0;
        Sample low = rows[0][n];
        Sample high = low;
        for (std::size_t t = 0; t < count; t++)
        {
            const Sample v = rows[t][n];
            sum += weights[t] * static_cast<double>(v);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        means[n] = std::clamp(sum, static_cast<double>(low), static_cast<double>(high));
    }
}

// RGB: the three means of a column are one register's first three lanes (the fourth is the
// next column's first, or the padding after the last, and is dropped).
template <typename Sample>
void AcrossThree(const double* means, const AcrossTaps& across, int maxval, Rounding rounding,
                 Sample* out)
{
    const __m256d half = _mm256_set1_pd(0.5);
    const bool nearest = rounding == Rounding::Nearest;
    for (int j = 0; j < across.outWidth; j++)
    {
        Sample* pixel = out + 3 * static_cast<std::size_t>(j);
        if (across.outside[j] != 0)
        {
            std::fill(pixel, pixel + 3, static_cast<Sample>(maxval));
            continue;
        }
        __m256d sum = _mm256_setzero_pd();
        __m256d low = _mm256_set1_pd(std::numeric_limits<double>::infinity());
        __m256d high = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
        for (int t = across.first[j]; t < across.first[j + 1]; t++)
        {
            const __m256d v =
                _mm256_loadu_pd(means + 3 * static_cast<std::size_t>(across.index[t]));
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_broadcast_sd(across.weight + t), v));
            low = _mm256_min_pd(low, v);
            high = _mm256_max_pd(high, v);
        }
        __m256d mean = _mm256_min_pd(_mm256_max_pd(sum, low), high);
        if (nearest)
            mean = _mm256_floor_pd(_mm256_add_pd(mean, half));
        alignas(16) int samples[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(samples), _mm256_cvttpd_epi32(mean));
        for (std::size_t k = 0; k < 3; k++)
            pixel[k] = static_cast<Sample>(samples[k]);
    }
}

} // namespace

void MeansDownAvx2(const std::uint8_t* const* rows, const double* weights, std::size_t count,
                   std::size_t values, double* means)
{
    Down(rows, weights, count, values, means);
}

void MeansDownAvx2(const std::uint16_t* const* rows, const double* weights, std::size_t count,
                   std::size_t values, double* means)
{
    Down(rows, weights, count, values, means);
}

void PixelsAcrossAvx2(const double* means, const AcrossTaps& across, int channels, int maxval,
                      Rounding rounding, std::uint8_t* out)
{
    if (channels == 3)
        AcrossThree(means, across, maxval, rounding, out);
    else
        PixelsAcross(means, across, channels, maxval, rounding, out);
}

void PixelsAcrossAvx2(const double* means, const AcrossTaps& across, int channels, int maxval,
                      Rounding rounding, std::uint16_t* out)
{
    if (channels == 3)
        AcrossThree(means, across, maxval, rounding, out);
    else
        PixelsAcross(means, across, channels, maxval, rounding, out);
}

#endif
