// The bilinear zoom again, organised for speed, with the very samples of the rule under any
// Sampling: the positions of sampling.h, the four-term mix from bilinear.h (and MixPixel where
// there is alpha), run differently. The few pixels with a neighbour outside are white under the
// demo's edge rule and otherwise go through SamplePixel.
#ifndef BILINEAR_PLAN_H
#define BILINEAR_PLAN_H

#include "rule/sampling.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct RowColumns;

// How the rows are mixed: by plain loops that any processor runs, four samples at a time with
// AVX2 (x86-64 builds with GCC or Clang, on processors that have it), or two samples to a
// vector with WebAssembly SIMD (WebAssembly builds with -msimd128). Every kernel gives the
// same samples.
enum class MixKernel
{
    Portable,
    Avx2,
    WasmSimd
};

// The fastest kernel this build has that the processor runs: WasmSimd in a WebAssembly build
// with SIMD, Avx2 where the build and the processor have it, else Portable. Any thread may ask.
MixKernel BestMixKernel();
// "portable", "AVX2" or "WebAssembly SIMD", for reports; a static string.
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

class WidenedPlan;

// What a zoom of one geometry and Sampling needs to know of every output row and column,
// worked out once: source places, and which rows and columns have all four neighbours. Where
// the Sampling widens (Widens in widened_plan.h), every call is the WidenedPlan's instead.
class BilinearPlan
{
public:
    // The kernel is Portable or BestMixKernel(). A constant edge must be at most maxval.
    // Throws std::bad_alloc when memory runs out.
    explicit BilinearPlan(const ZoomGeometry& geometry, PixelLayout layout = {},
                          const Sampling& sampling = {}, MixKernel kernel = BestMixKernel());
    // 8-bit gray zoomed by dZoom both ways, as the demo zooms.
    BilinearPlan(int nHeight, int nWidth, double dZoom, int nOutHeight, int nOutWidth,
                 MixKernel kernel = BestMixKernel());

    // Fills output rows [rowBegin, rowEnd) of the flat output `out`, whose rows are outWidth
    // pixels long, from the flat `source`, whose rows are width pixels long; both are the
    // caller's. 8-bit samples need a maxval of at most 255. Bands of rows may be filled from
    // several threads at once.
    void ZoomRows(const std::uint8_t* source, std::uint8_t* out, int rowBegin, int rowEnd) const;
    void ZoomRows(const std::uint16_t* source, std::uint16_t* out, int rowBegin, int rowEnd) const;

    // The source rows [first, last) that output rows [rowBegin, rowEnd) may read.
    std::pair<int, int> SourceRows(int rowBegin, int rowEnd) const;

    // Whether the zoom widens (its calls are the WidenedPlan's): a row then costs about
    // 1 / (F x F) times as much as the plain rule's for a factor F below 1.
    bool Widened() const
    {
        return m_widened != nullptr;
    }

    // As ZoomRows, for a source held a few rows at a time: source row r is read at rows[r]
    // (only the rows SourceRows names need be there), and output row rowBegin is written at
    // `band`, the rows after it after it.
    void ZoomBand(const std::uint8_t* const* rows, std::uint8_t* band, int rowBegin,
                  int rowEnd) const;
    void ZoomBand(const std::uint16_t* const* rows, std::uint16_t* band, int rowBegin,
                  int rowEnd) const;

private:
    // The source row that the quads of output row i (of rows up to rowEnd) take as its lower
    // one: r0 + 1, or r0 itself where the row is the only one to read its pair, at fr 0 (no
    // position falls as i grows, so a row at fr 0 is the first on its pair, and the only one
    // where the next row is on another). Every term of the lower row is then multiplied by 0
    // (in whole numbers, floats and doubles alike), the mix is the same whatever its samples,
    // and the lower row is never read.
    int LowerOfPair(int i, int rowEnd) const;
    template <typename Sample, typename QuadWord>
    void Rows(const SourcePixels<Sample>& source, Sample* band, int rowBegin, int rowEnd) const;
    // Whether 8-bit rows are mixed in two steps (SplitColumns in kernels.h), and the rows so.
    bool Splits() const;
    void SplitRows(const SourcePixels<std::uint8_t>& source, std::uint8_t* band, int rowBegin,
                   int rowEnd) const;
    template <typename Sample> SourcePixels<Sample> Source(const Sample* samples) const;
    // The row loops' view of the output samples with four neighbours, for samples of
    // sampleBytes; it points into the plan.
    RowColumns Columns(std::size_t sampleBytes) const;
    template <typename Sample>
    void Edge(const SourcePixels<Sample>& source, const AxisPlace& row, int begin, int end,
              Sample* out) const;

    std::shared_ptr<const WidenedPlan> m_widened; // where the zoom widens; shared by copies
    int m_height;                                 // source rows
    int m_width;                                  // source pixels in a row
    int m_outWidth;                               // output pixels in a row
    PixelLayout m_layout;                         // channels and maxval
    Sampling m_sampling;                          // positions, edges and rounding
    MixKernel m_kernel;                           // how the rows are mixed
    std::vector<AxisPlace> m_rowPlace;            // r0 and fr of each output row
    std::vector<AxisPlace> m_columnPlace;         // c0 and fc of each output pixel
    int m_firstInside = 0;                        // the first output pixel with four neighbours
    std::vector<int> m_pixelBase;                 // c0 of each output pixel with four neighbours
    std::vector<int> m_sampleBase;                // the quad of each of their samples
    std::vector<double> m_sampleFraction;         // fc of each of their samples
    std::vector<float> m_narrowFraction;          // the same as floats, for the narrow 8-bit mix
    bool m_narrowExact = true;                    // whether each is a multiple of 1/128
    std::vector<std::int32_t> m_whole;            // where each is one of 1/64, their whole weights
    std::vector<int> m_groupBase;                 // for the AVX2 kernel's 8-bit loop, if it can
    std::vector<unsigned char> m_lanes;           // likewise
    bool m_eightTogether = false;             // whether groups of eight samples read eight quads
    int m_wordCount = 0;                      // the samples whose four bytes from c0 are in a row
    std::vector<int> m_splitGroupBase;        // for the AVX2 loops of the mix in two steps
    std::vector<std::uint64_t> m_splitPlaces; // likewise
};

#endif
