#include "rule/bilinear_fast.h"

#include "rule/bilinear.h"
#include "rule/bilinear_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace
{

// Pieces of an output row, mixed between requests for the next source rows.
constexpr int kPieces = 8;

std::size_t Index(int n)
{
    return static_cast<std::size_t>(n);
}

// Where piece `piece` of `count` columns starts, rounded down to a multiple of `unit`.
int PieceStart(int count, int piece, int unit)
{
    return static_cast<int>(std::int64_t{count} * piece / kPieces / unit * unit);
}

// Asks for columns [begin, end) of two source rows to be brought into the cache ahead of use.
void Prefetch(const unsigned char* upper, const unsigned char* lower, int begin, int end)
{
#if defined(__GNUC__) || defined(__clang__)
    for (int c = begin / 64 * 64; c < end; c += 64)
    {
        __builtin_prefetch(upper + c);
        __builtin_prefetch(lower + c);
    }
#else
    (void)upper;
    (void)lower;
    (void)begin;
    (void)end;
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
    void (*mix)(const std::uint32_t*, const RowColumns&, double, unsigned char*);
};

// For the AVX2 loop: the positions of each output column's two words among the eight from the
// c0 of its group of four, or nothing where some group's neighbours reach further.
std::vector<unsigned char> LanePositions(const std::vector<int>& base)
{
    std::vector<unsigned char> lanes(2 * base.size());
    for (std::size_t j = 0; j < base.size(); j++)
    {
        const int position = base[j] - base[j / 4 * 4];
        if (position + 1 >= 8)
            return {};
        lanes[2 * j] = static_cast<unsigned char>(position);
        lanes[2 * j + 1] = static_cast<unsigned char>(position + 1);
    }
    return lanes;
}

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

void MixRow(const std::uint32_t* words, const RowColumns& columns, double fr, unsigned char* out)
{
    for (int j = 0; j < columns.count; j++)
    {
        const std::uint32_t left = words[columns.base[j]];
        const std::uint32_t right = words[columns.base[j] + 1];
        const double p00 = static_cast<int>(left & 0xFFU);
        const double p10 = static_cast<int>(left >> 8 & 0xFFU);
        const double p01 = static_cast<int>(right & 0xFFU);
        const double p11 = static_cast<int>(right >> 8 & 0xFFU);
        const double v = BilinearValue(p00, p01, p11, p10, fr, columns.fractions[j]);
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
    if (kernel == MixKernel::Avx2)
        m_columnLanes = LanePositions(m_columnBase);
}

void BilinearPlan::ZoomRows(const unsigned char* const* ppSource, unsigned char* pOut, int rowBegin,
                            int rowEnd) const
{
    const int inside = static_cast<int>(m_columnBase.size());
    const RowColumns columns{m_columnBase.data(), m_columnFraction.data(),
                             m_columnLanes.empty() ? nullptr : m_columnLanes.data(), inside};
    const RowLoops loops = LoopsOf(m_kernel);
    std::vector<std::uint32_t> words(Index(m_nWidth + kWordsPadding));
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
        // The row is mixed in pieces, and before each piece a piece of the next pair of source
        // rows is asked for: rows start new pages, where the processor's own prefetching
        // stops, and a whole row asked for at once is more than it keeps track of. Pieces
        // start at multiples of 16 columns, where the vector loops start theirs.
        const int next = i + 1 < rowEnd ? m_rowBase[Index(i + 1)] : -1;
        for (int piece = 0; piece < kPieces; piece++)
        {
            if (next > r0 + 1)
                Prefetch(ppSource[next], ppSource[next + 1], PieceStart(m_nWidth, piece, 1),
                         PieceStart(m_nWidth, piece + 1, 1));
            const int begin = PieceStart(inside, piece, 16);
            const int end = piece + 1 == kPieces ? inside : PieceStart(inside, piece + 1, 16);
            const RowColumns part{
                columns.base + begin, columns.fractions + begin,
                columns.lanes == nullptr ? nullptr : columns.lanes + 2 * Index(begin), end - begin};
            loops.mix(words.data(), part, m_rowFraction[Index(i)], out + begin);
        }
        std::fill(out + inside, out + m_nOutWidth, BILINEAR_OUTSIDE);
    }
}
