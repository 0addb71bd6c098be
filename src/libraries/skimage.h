// scikit-image 0.19's transform.resize(img, (H, W), order=1, preserve_range=True) with its
// defaults, then numpy.rint and clipped, sample for sample.
#ifndef SKIMAGE_H
#define SKIMAGE_H

#include "libraries/libraries.h"

// The side that transform.rescale(img, factor) makes: the length times the factor rounded
// halves to even, at least 1. Throws ImageError for a factor that is not a positive number
// and where the side would be beyond an int. Any thread.
int SkimageLength(int length, double factor);

// 8 and 16 bits (maxval 255 or 65535), 1 to 4 channels (channels last, each on its own); false
// with the reason in `why`.
bool SkimageTakes(const Image& source, std::string& why);

// The resize of the source to request.width x request.height (request.factor is not read:
// rescale passes the sizes on), every sample the one Debian's scikit-image 0.19.3 and SciPy
// 1.10 compute: float64 samples; when either side shrinks, scipy.ndimage.gaussian_filter with
// sigma max(0, (in / out - 1) / 2) per axis, rows first, truncated at 4 sigma, mirrored edges
// (mode 'reflect' in numpy.pad's words); then ndimage.zoom with order 1, grid_mode=True and
// the same edges; clipped to the source's lowest and highest sample, numpy.rint. The result is
// a new image of the source's channels, maxval and metadata. Throws ImageError for a source
// SkimageTakes refuses and an output size that is empty or too large. Any thread.
Image ResizeSkimage(const Image& source, const LikeRequest& request);

// Its plan for a source of `header`'s size, channels and maxval, whose bands give every sample
// ResizeSkimage does (the clip to the source's range changes none: see skimage.cpp). Throws
// ImageError as ResizeSkimage does. Any thread.
std::unique_ptr<LikePlan> PlanSkimage(const Image& header, const LikeRequest& request);

// How scikit-image computes the sample at (row, col): its zoom's positions and two taps per
// axis (after mirroring: the position folded back into the image, the taps past the last
// sample read mirrored), and the written values. The four products are summed at once, with
// no intermediate pass, so `between` is empty. Throws ImageError as ResizeSkimage does, and
// for a position outside the output. Any thread.
LikeAccount AccountSkimage(const Image& source, const LikeRequest& request, int row, int col);

// The exponential as NumPy 1.24 computes it over a float64 array on this processor: where it
// has AVX-512 (Skylake-X's set), the SVML routine NumPy is built with; elsewhere the C
// library's exp. Its last bit decides which weights the Gaussian gets. Any thread.
double NumpyExp(double x);

#endif
