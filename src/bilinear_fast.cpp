#include "bilinear_fast.h"

#include "bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{

// Where the processor has AVX2, a second copy of the marked loops uses it, chosen when the
// program starts; no -march flag is needed, and the binary runs on any x86-64.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif

std::size_t Index(int n)
{
    return static_cast<std::size_t>(n);
}

// One pair of source rows, interleaved: pairs[c] holds upper[c] in its low byte and lower[c]
// in its high byte, so that the four neighbours of column c are the 4 bytes at pairs + c.
VECTOR_CLONES
void Interleave(const unsigned char* __restrict upper, const unsigned char* __restrict lower,
                int count, std::uint16_t* __restrict pairs)
{
    for (int c = 0; c < count; c++)
        pairs[c] = static_cast<std::uint16_t>(upper[c] | lower[c] << 8);
}

// Where p00, p10, p01 and p11 lie in the 4 bytes read at pairs + c0, as an integer.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned kShift00 = 24, kShift10 = 16, kShift01 = 8, kShift11 = 0;
#else
constexpr unsigned kShift00 = 0, kShift10 = 8, kShift01 = 16, kShift11 = 24;
#endif

// The four-term mix across a row: a plain loop over arrays, which the compiler vectorises. FMA
// stays off in every copy, so every sample is the one BilinearValue gives.
VECTOR_CLONES
void MixRow(const std::uint16_t* __restrict pairs, const int* __restrict base,
            const double* __restrict fractions, int count, double fr, unsigned char* __restrict out)
{
    for (int j = 0; j < count; j++)
    {
        std::uint32_t w = 0;
        std::memcpy(&w, pairs + base[j], sizeof w);
        const double p00 = static_cast<int>(w >> kShift00 & 0xFFU);
        const double p10 = static_cast<int>(w >> kShift10 & 0xFFU);
        const double p01 = static_cast<int>(w >> kShift01 & 0xFFU);
        const double p11 = static_cast<int>(w >> kShift11 & 0xFFU);
        const double v = BilinearValue(p00, p01, p11, p10, fr, fractions[j]);
        out[j] = static_cast<unsigned char>(static_cast<int>(v));
    }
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

} // namespace

BilinearPlan::BilinearPlan(int nHeight, int nWidth, double dZoom, int nOutHeight, int nOutWidth)
    : m_nWidth(nWidth), m_nOutWidth(nOutWidth)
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
    std::vector<std::uint16_t> pairs(Index(m_nWidth));
    int interleaved = -1; // the upper source row of the pair that `pairs` holds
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
            Interleave(ppSource[r0], ppSource[r0 + 1], m_nWidth, pairs.data());
            interleaved = r0;
        }
        // The next pair of source rows is asked for while this row is mixed: rows start new
        // pages, where the processor's own prefetching stops.
        if (i + 1 < rowEnd && m_rowBase[Index(i + 1)] > r0 + 1)
            Prefetch(ppSource[m_rowBase[Index(i + 1)]], ppSource[m_rowBase[Index(i + 1)] + 1],
                     m_nWidth);
        MixRow(pairs.data(), m_columnBase.data(), m_columnFraction.data(), inside,
               m_rowFraction[Index(i)], out);
        std::fill(out + inside, out + m_nOutWidth, BILINEAR_OUTSIDE);
    }
}
