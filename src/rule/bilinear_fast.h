// The bilinear zoom again, organised for speed, with the very samples of the rule: the same
// position mapping, range test and four-term mix from bilinear.h (and MixPixel where there is
// alpha), run differently.
#ifndef BILINEAR_FAST_H
#define BILINEAR_FAST_H

#include <cstdint>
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

// What a pixel is made of: 1 to 4 channels (gray, gray and alpha, RGB, RGBA; alpha last) and
// the largest sample, which is white, opaque and the value of every channel outside.
struct PixelLayout
{
    int channels = 1;
    int maxval = 255;
};

// A source of `height` rows and `width` pixels, zoomed to outHeight x outWidth pixels, its
// rows by rowZoom and its columns by columnZoom.
struct ZoomGeometry
{
    int height;
    int width;
    double rowZoom;
    double columnZoom;
    int outHeight;
    int outWidth;
};

// What a zoom of one geometry needs to know of every output row and column, worked out once:
// source positions, fractions, and which rows and columns have all four neighbours.
class BilinearPlan
{
public:
    // The kernel is Portable or BestMixKernel().
    explicit BilinearPlan(const ZoomGeometry& geometry, PixelLayout layout = {},
                          MixKernel kernel = BestMixKernel());
    // 8-bit gray zoomed by dZoom both ways, as the demo zooms.
    BilinearPlan(int nHeight, int nWidth, double dZoom, int nOutHeight, int nOutWidth,
                 MixKernel kernel = BestMixKernel());

    // Fills output rows [rowBegin, rowEnd) of the flat output, whose rows are outWidth pixels
    // long, from the source rows (width pixels each). 8-bit samples need a maxval of at most
    // 255. Bands of rows may be filled from several threads at once.
    void ZoomRows(const std::uint8_t* const* ppSource, std::uint8_t* pOut, int rowBegin,
                  int rowEnd) const;
    void ZoomRows(const std::uint16_t* const* ppSource, std::uint16_t* pOut, int rowBegin,
                  int rowEnd) const;

private:
    template <typename Sample, typename QuadWord>
    void Rows(const Sample* const* ppSource, Sample* pOut, int rowBegin, int rowEnd) const;

    int m_nWidth;                         // source pixels in a row
    int m_nOutWidth;                      // output pixels in a row
    PixelLayout m_layout;                 // channels and maxval
    MixKernel m_kernel;                   // how the rows are mixed
    std::vector<int> m_rowBase;           // r0 of each output row, -1 where it is all outside
    std::vector<double> m_rowFraction;    // fr of each output row
    std::vector<int> m_pixelBase;         // c0 of each output pixel with four neighbours
    std::vector<int> m_sampleBase;        // the quad of each of their samples
    std::vector<double> m_sampleFraction; // fc of each of their samples
    std::vector<int> m_groupBase;         // for the AVX2 kernel's 8-bit loop, if it can
    std::vector<unsigned char> m_lanes;   // likewise
};

#endif
