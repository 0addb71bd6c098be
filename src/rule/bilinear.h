// The bilinear zoom rule: where an output sample comes from and how it is mixed.
// The demo, bilinear-zoom and the tests all use these definitions.
#ifndef BILINEAR_H
#define BILINEAR_H

#include <cmath>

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

// A mixed value as a sample: truncated toward zero, never rounded.
template <typename Sample> inline Sample TruncatedSample(double v)
{
    return static_cast<Sample>(static_cast<int>(v));
}

// How a mixed value becomes a sample: truncated (the demo's rule), or rounded to the nearest
// with halves up, floor(v + 0.5), as most libraries do.
enum class Rounding
{
    Truncate,
    Nearest
};

template <typename Sample> inline Sample RoundedSample(double v, Rounding rounding)
{
    return TruncatedSample<Sample>(rounding == Rounding::Nearest ? std::floor(v + 0.5) : v);
}

// Mixes one pixel of `channels` samples from its four neighbours p00, p01, p11 and p10 (each
// `channels` samples, alpha last where hasAlpha). Without alpha, or where all four neighbours
// are opaque (alpha maxval), every colour is mixed on its own, as the demo mixes its one
// channel, and the pixel is opaque. Otherwise the colours are mixed weighted by their alpha, so
// that the colour of a transparent neighbour, which nobody sees, does not bleed into the edge:
// colour = mix(colour x alpha) / mix(alpha), 0 where mix(alpha) is 0; alpha = mix(alpha).
template <typename Sample>
void MixPixel(const Sample* p00, const Sample* p01, const Sample* p11, const Sample* p10, double fr,
              double fc, int channels, bool hasAlpha, int maxval, Sample* out,
              Rounding rounding = Rounding::Truncate)
{
    const int a = channels - 1; // the alpha channel, where there is one
    const bool opaque =
        !hasAlpha || (p00[a] == maxval && p01[a] == maxval && p11[a] == maxval && p10[a] == maxval);
    if (opaque)
    {
        for (int k = 0; k < channels; k++)
            out[k] = RoundedSample<Sample>(
                BilinearValue<double>(p00[k], p01[k], p11[k], p10[k], fr, fc), rounding);
        // Four opaque neighbours make an opaque pixel, though their mix may fall an ulp short
        // of maxval and truncate to one less.
        if (hasAlpha)
            out[a] = static_cast<Sample>(maxval);
        return;
    }
    const double a00 = p00[a];
    const double a01 = p01[a];
    const double a11 = p11[a];
    const double a10 = p10[a];
    const double alpha = BilinearValue(a00, a01, a11, a10, fr, fc);
    for (int k = 0; k < a; k++)
    {
        const double weighted =
            BilinearValue(p00[k] * a00, p01[k] * a01, p11[k] * a11, p10[k] * a10, fr, fc);
        out[k] = alpha == 0 ? Sample{0} : RoundedSample<Sample>(weighted / alpha, rounding);
    }
    out[a] = RoundedSample<Sample>(alpha, rounding);
}

// Fills the flat output of nOutHeight x nOutWidth samples from the row-pointer source of
// nHeight x nWidth samples zoomed by dZoom. Prints nothing. The output geometry must not reach
// past the zoomed source (at most ZoomedLength of each side), so every source position fits
// an int.
void BilinearZoom(const unsigned char* const* ppSource, int nHeight, int nWidth, double dZoom,
                  unsigned char* pOut, int nOutHeight, int nOutWidth);

#endif
