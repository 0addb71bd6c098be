// The bilinear zoom again, organised for speed, with the very samples of BilinearZoom: the
// same position mapping, range test and four-term mix from bilinear.h, run differently.
#ifndef BILINEAR_FAST_H
#define BILINEAR_FAST_H

#include <vector>

// How the rows are mixed: by plain loops that any processor runs, or four samples at a time
// with AVX2 (x86-64 builds with GCC or Clang, on processors that have it).
enum class MixKernel
{
    Portable,
    Avx2
};

// The fastest kernel this build has that the processor runs.
MixKernel BestMixKernel();
const char* MixKernelName(MixKernel kernel);

// What a zoom of one geometry needs to know of every output row and column, worked out once:
// source positions, fractions, and which rows and columns have all four neighbours.
class BilinearPlan
{
public:
    // The kernel is Portable or BestMixKernel().
    BilinearPlan(int nHeight, int nWidth, double dZoom, int nOutHeight, int nOutWidth,
                 MixKernel kernel = BestMixKernel());

    // Fills output rows [rowBegin, rowEnd) of the flat output, whose rows are nOutWidth long.
    // Bands of rows may be filled from several threads at once.
    void ZoomRows(const unsigned char* const* ppSource, unsigned char* pOut, int rowBegin,
                  int rowEnd) const;

private:
    int m_nWidth;                             // source columns
    int m_nOutWidth;                          // output columns
    MixKernel m_kernel;                       // how the rows are mixed
    std::vector<int> m_rowBase;               // r0 of each output row, -1 where it is all white
    std::vector<double> m_rowFraction;        // fr of each output row
    std::vector<int> m_columnBase;            // c0 of each output column with four neighbours
    std::vector<double> m_columnFraction;     // fc of those columns
    std::vector<unsigned char> m_columnLanes; // their words' places for the AVX2 kernel, if any
};

#endif
