// The bilinear zoom rule: where an output sample comes from and how it is mixed.
// The demo, bilinear-zoom and the tests all use these definitions.
#ifndef BILINEAR_H
#define BILINEAR_H

// One output side for a source side and a zoom factor; the product is truncated toward zero.
inline int ZoomedLength(int nLength, double dZoom)
{
    return static_cast<int>(nLength * dZoom);
}

// Source position of an output index. There is deliberately no half-sample offset:
// output 0 sits on source 0.
inline double SourcePosition(int nIndex, double dZoom)
{
    return nIndex / dZoom;
}

// The four-term mix of the neighbours p00 (upper left), p01 (upper right), p11 (lower right)
// and p10 (lower left) at the fractions fr (down) and fc (across). The terms are summed, and
// each multiplied, left to right exactly as written: a different order or a fused multiply-add
// changes some truncated samples. Real is double, or for the fast path a vector of doubles
// that this very text mixes lane by lane.
template <typename Real>
inline Real BilinearValue(Real p00, Real p01, Real p11, Real p10, Real fr, Real fc)
{
    return (1 - fr) * p00 * (1 - fc) + p01 * fc * (1 - fr) + p11 * fc * fr + (1 - fc) * p10 * fr;
}

// The sample that fills an output position whose neighbours would lie outside the source.
const unsigned char BILINEAR_OUTSIDE = 255;

// Fills the flat output of nOutHeight x nOutWidth samples from the row-pointer source of
// nHeight x nWidth samples zoomed by dZoom. Prints nothing. The output geometry must not reach
// past the zoomed source (at most ZoomedLength of each side), so every source position fits
// an int.
void BilinearZoom(const unsigned char* const* ppSource, int nHeight, int nWidth, double dZoom,
                  unsigned char* pOut, int nOutHeight, int nOutWidth);

#endif
