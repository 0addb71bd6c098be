/*
 * Chooses, at each call, between an AVX2 build and a portable build of the integer row loops that
 * imitate OpenCV's and Pillow's 8-bit passes. Each public Mix or Add function tests the processor
 * and forwards its arguments to one of the two. Both builds must give identical bits, so a change
 * to a sum has to reach both; most share their loop body through like_loops, but the OpenCV column
 * sum is written out separately in each.
 */
#include "libraries/like_kernels.h"
#include "libraries/like_loops.h"

#include <algorithm>

namespace
{

bool HasAvx2()
{
#if defined(BILINEAR_AVX2)
    // The static is set once, on the first call, and C++ makes that initialisation thread-safe, so
    // later calls from any thread only read the flag.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

} // namespace

bool HasFusedKernels()
{
#if defined(BILINEAR_AVX2)
    // AVX2 and FMA are separate processor features, so both are tested before the fused loops may
    // run.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
#else
    return false;
#endif
}

namespace
{

void MixOpenCvRows8Portable(const int* upper, const int* lower, int upperWeight, int lowerWeight,
                            std::uint8_t* to, std::size_t count)
{
    like_loops::OpenCvRows8(upper, lower, upperWeight, lowerWeight, to, count);
}

void MixOpenCvColumns8Portable(const std::uint8_t* row, const std::int32_t* offsets,
                               const std::int32_t* weights, int channels, std::int32_t* to,
                               std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto at = static_cast<std::size_t>(offsets[i]);
        // Both weights travel in one int32, left in the low half. With weights 1536 and 512 and
        // samples 100 and 200, the sum is 153600 + 102400 = 256000, which is 125 x 2048.
        to[i] = row[at] * (weights[i] & 0xFFFF) +
                row[at + static_cast<std::size_t>(channels)] * (weights[i] >> 16);
    }
}

void MixOpenCvExactRows8Portable(const std::int32_t* upper, const std::int32_t* lower,
                                 std::int32_t lowerWeight, std::uint8_t* to, std::size_t count)
{
    like_loops::OpenCvExactRows8(upper, lower, lowerWeight, to, count);
}

void MixPillowColumns8Portable(const std::uint8_t* row, const int* first, const int* counts,
                               const std::int32_t* weights, std::size_t span, std::size_t outputs,
                               std::int32_t start, std::int32_t* sums)
{
    for (std::size_t x = 0; x < outputs; ++x)
        sums[x] = like_loops::PillowColumn8(row, first, counts, weights, span, start, x);
}

void AddPillowRowPortable(const std::uint8_t* row, std::int32_t weight, std::int32_t* sums,
                          std::size_t count)
{
    // Adds to what sums already holds, so the caller sets the starting value before the first tap.
    like_loops::AddPillowRow(row, weight, sums, count);
}

} // namespace

void MixOpenCvRows8(const int* upper, const int* lower, int upperWeight, int lowerWeight,
                    std::uint8_t* to, std::size_t count)
{
    if (HasAvx2())
        MixOpenCvRows8Avx2(upper, lower, upperWeight, lowerWeight, to, count);
    else
        MixOpenCvRows8Portable(upper, lower, upperWeight, lowerWeight, to, count);
}

void MixOpenCvColumns8(const std::uint8_t* row, const std::int32_t* offsets,
                       const std::int32_t* weights, const std::int32_t* windows,
                       const std::uint8_t* shuffles, int channels, std::int32_t* to,
                       std::size_t count)
{
    // Only the vector build uses windows and shuffles; they must pick the same taps as offsets, or
    // the two builds would differ.
    if (HasAvx2())
        MixOpenCvColumns8Avx2(row, offsets, weights, windows, shuffles, channels, to, count);
    else
        MixOpenCvColumns8Portable(row, offsets, weights, channels, to, count);
}

void MixOpenCvExactRows8(const std::int32_t* upper, const std::int32_t* lower,
                         std::int32_t lowerWeight, std::uint8_t* to, std::size_t count)
{
    if (HasAvx2())
        MixOpenCvExactRows8Avx2(upper, lower, lowerWeight, to, count);
    else
        MixOpenCvExactRows8Portable(upper, lower, lowerWeight, to, count);
}

void MixPillowColumns8(const std::uint8_t* row, const int* first, const int* counts,
                       const std::int32_t* weights, std::size_t span, std::size_t outputs,
                       std::size_t rowLength, std::int32_t start, std::int32_t* sums)
{
    // rowLength only guards the vector build's wide reads: with span 8 and a row of 100, first[x]
    // = 92 still fits, while 93 takes the scalar path.
    if (HasAvx2())
        MixPillowColumns8Avx2(row, first, counts, weights, span, outputs, rowLength, start, sums);
    else
        MixPillowColumns8Portable(row, first, counts, weights, span, outputs, start, sums);
}

void AddPillowRow(const std::uint8_t* row, std::int32_t weight, std::int32_t* sums,
                  std::size_t count)
{
    if (HasAvx2())
        AddPillowRowAvx2(row, weight, sums, count);
    else
        AddPillowRowPortable(row, weight, sums, count);
}
