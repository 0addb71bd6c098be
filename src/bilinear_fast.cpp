#include "bilinear_fast.h"

#include "bilinear.h"
#include "bilinear_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace
{

std::size_t Index(int n)
{
    return static_cast<std::size_t>(n);
}

// Asks for two source rows to be brought into the cache ahead of their use.
void Prefetch(const unsigned char* upper, const unsigned char* lower, int count)
{
#if defined(__GNUC__) || defined(__clang__)
    for (int c = 0; c < count; c += 64)
    {
        __builtin_prefetch(upper + c);
        __builtin_prefetch(lower + c);
    }
#else
    (void)upper;
    (void)lower;
    (void)count;
#endif
}

bool HasAvx2()
{
#if BILINEAR_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The two row loops of one kernel.
struct RowLoops
{
    void (*interleave)(const unsigned char*, const unsigned char*, int, std::uint32_t*);
    void (*mix)(const std::uint32_t*, const int*, const double*, int, double, unsigned char*);
};

RowLoops LoopsOf(MixKernel kernel)
{
#if BILINEAR_AVX2
    if (kernel == MixKernel::Avx2)
        return {InterleaveRowsAvx2, MixRowAvx2};
#endif
    (void)kernel;
    return {InterleaveRows, MixRow};
}

} // namespace

void InterleaveRows(const unsigned char* upper, const unsigned char* lower, int count,
                    std::uint32_t* words)
{
    for (int c = 0; c < count; c++)
        words[c] = PairWord(upper[c], lower[c]);
}

void MixRow(const std::uint32_t* words, const int* base, const double* fractions, int count,
            double fr, unsigned char* out)
{
    for (int j = 0; j < count; j++)
    {
        const std::uint32_t left = words[base[j]];
        const std::uint32_t right = words[base[j] + 1];
        const double p00 = static_cast<int>(left & 0xFFU);
        const double p10 = static_cast<int>(left >> 8 & 0xFFU);
        const double p01 = static_cast<int>(right & 0xFFU);
        const double p11 = static_cast<int>(right >> 8 & 0xFFU);
        const double v = BilinearValue(p00, p01, p11, p10, fr, fractions[j]);
        out[j] = static_cast<unsigned char>(static_cast<int>(v));
    }
}

MixKernel BestMixKernel()
{
    static const MixKernel best = HasAvx2() ? MixKernel::Avx2 : MixKernel::Portable;
    return best;
}

const char* MixKernelName(MixKernel kernel)
{
    return kernel == MixKernel::Avx2 ? "AVX2" : "portable";
}

BilinearPlan::BilinearPlan(int nHeight, int nWidth, double dZoom, int nOutHeight, int nOutWidth,
                           MixKernel kernel)
    : m_nWidth(nWidth), m_nOutWidth(nOutWidth), m_kernel(kernel)
{
    // Positions and fractions exactly as BilinearZoom forms them, once per row and column.
    m_rowBase.resize(Index(nOutHeight));
    m_rowFraction.resize(Index(nOutHeight));
    for (int i = 0; i < nOutHeight; i++)
    {
        double r = SourcePosition(i, dZoom);
        int r0 = static_cast<int>(std::floor(r));
        bool inside = r0 >= 0 && r0 < nHeight - 1;
        m_rowBase[Index(i)] = inside ? r0 : -1;
        m_rowFraction[Index(i)] = r - r0;
    }
    // c0 never falls as j grows, so the columns with four neighbours come first.
    for (int j = 0; j < nOutWidth; j++)
    {
        double c = SourcePosition(j, dZoom);
        int c0 = static_cast<int>(std::floor(c));
        if (c0 < 0 || c0 >= nWidth - 1)
            break;
        m_columnBase.push_back(c0);
        m_columnFraction.push_back(c - c0);
    }
}

void BilinearPlan::ZoomRows(const unsigned char* const* ppSource, unsigned char* pOut, int rowBegin,
                            int rowEnd) const
{
    const int inside = static_cast<int>(m_columnBase.size());
    const RowLoops loops = LoopsOf(m_kernel);
    std::vector<std::uint32_t> words(Index(m_nWidth));
    int interleaved = -1; // the upper source row of the pair that `words` holds
    for (int i = rowBegin; i < rowEnd; i++)
    {
        unsigned char* out = pOut + Index(m_nOutWidth) * Index(i);
        const int r0 = m_rowBase[Index(i)];
        if (r0 < 0)
        {
            std::fill(out, out + m_nOutWidth, BILINEAR_OUTSIDE);
            continue;
        }
        // Output rows that share a pair of source rows share its interleaving too.
        if (r0 != interleaved)
        {
            loops.interleave(ppSource[r0], ppSource[r0 + 1], m_nWidth, words.data());
            interleaved = r0;
        }
        // The next pair of source rows is asked for while this row is mixed: rows start new
        // pages, where the processor's own prefetching stops.
        if (i + 1 < rowEnd && m_rowBase[Index(i + 1)] > r0 + 1)
            Prefetch(ppSource[m_rowBase[Index(i + 1)]], ppSource[m_rowBase[Index(i + 1)] + 1],
                     m_nWidth);
        loops.mix(words.data(), m_columnBase.data(), m_columnFraction.data(), inside,
                  m_rowFraction[Index(i)], out);
        std::fill(out + inside, out + m_nOutWidth, BILINEAR_OUTSIDE);
    }
}
