// The loops of like_kernels.cpp, word for word, compiled with -mavx2: the compiler's vector code
// of integer sums gives the same bits as the portable build's.
#include "libraries/like_kernels.h"

#include <algorithm>

#if defined(BILINEAR_AVX2)

void MixOpenCvRows8Avx2(const int* upper, const int* lower, int upperWeight, int lowerWeight,
                        std::uint8_t* to, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const int sum =
            ((upperWeight * (upper[i] >> 4)) >> 16) + ((lowerWeight * (lower[i] >> 4)) >> 16);
        to[i] = static_cast<std::uint8_t>(std::clamp((sum + 2) >> 2, 0, 255));
    }
}

void AddPillowRowAvx2(const std::uint8_t* row, std::int32_t weight, std::int32_t* sums,
                      std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        sums[i] += row[i] * weight;
}

#endif
