// The integer row loops of like_kernels that are plain C++, one text for each instruction set:
// like_kernels.cpp and like_kernels_avx2.cpp include it, each compiling the loops with its own
// flags. They are static, of internal linkage, so that neither file's copy can stand in for the
// other's. Integer sums: the same bits whichever way the compiler vectorises them.
#ifndef LIKE_LOOPS_H
#define LIKE_LOOPS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace like_loops
{

// OpenCV's vertical pass of 8-bit rows: each row's sums >> 4, times its weight >> 16, added,
// then (sum + 2) >> 2.
static inline void OpenCvRows8(const int* upper, const int* lower, int upperWeight, int lowerWeight,
                               std::uint8_t* to, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const int sum =
            ((upperWeight * (upper[i] >> 4)) >> 16) + ((lowerWeight * (lower[i] >> 4)) >> 16);
        to[i] = static_cast<std::uint8_t>(std::clamp((sum + 2) >> 2, 0, 255));
    }
}

// INTER_LINEAR_EXACT's vertical pass of 8-bit rows, in 32 bits (every sum fits).
static inline void OpenCvExactRows8(const std::int32_t* upper, const std::int32_t* lower,
                                    std::int32_t lowerWeight, std::uint8_t* to, std::size_t count)
{
    const std::int32_t upperWeight = 256 - lowerWeight;
    for (std::size_t i = 0; i < count; ++i)
        to[i] = static_cast<std::uint8_t>(
            (upper[i] * upperWeight + lower[i] * lowerWeight + (1 << 15)) >> 16);
}

// Pillow's horizontal sum of output x: its taps from first[x] on, times their weights, after start.
static inline std::int32_t PillowColumn8(const std::uint8_t* row, const int* first,
                                         const int* counts, const std::int32_t* weights,
                                         std::size_t span, std::int32_t start, std::size_t x)
{
    const std::uint8_t* from = row + first[x];
    const std::int32_t* w = weights + x * span;
    std::int32_t sum = start;
    for (int k = 0; k < counts[x]; ++k)
        sum += from[k] * w[k];
    return sum;
}

// One row of Pillow's vertical pass added to the sums.
static inline void AddPillowRow(const std::uint8_t* row, std::int32_t weight, std::int32_t* sums,
                                std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        sums[i] += row[i] * weight;
}

} // namespace like_loops

#endif
