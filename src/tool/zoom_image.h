// The demo's bilinear zoom applied to a whole Image.
#ifndef ZOOM_IMAGE_H
#define ZOOM_IMAGE_H

#include "formats/image.h"

#include <cstdint>
#include <string>

class BilinearPlan;
class ThreadPool;

// Parses a zoom factor: a finite number greater than 0 with nothing after it. Throws
// ImageError saying what is wrong.
double ParseZoom(const std::string& text);

// The zoomed image, sample for sample what BilinearZoom gives (for each channel, with alpha
// mixed by MixPixel), computed by the fast path on the pool's threads (or on the caller's
// alone). It keeps the source's channels, maxval and metadata. Throws ImageError when the
// result would have no rows or columns or more than kMaxSamples samples; nothing is allocated
// for it then.
// Throws ImageError, in words about the zoomed image, unless a width x height image of
// `channels` has samples and fits the limits of every image (kMaxSide, kMaxSamples).
void CheckZoomedSize(int width, int height, int channels);

Image ZoomImage(const Image& source, double zoom, ThreadPool* pool = nullptr);

// The outHeight x outWidth image that the plan makes of the source (of the plan's geometry and
// layout), computed on the pool's threads; its channels, maxval and metadata are the source's.
Image ZoomByPlan(const Image& source, const BilinearPlan& plan, int outHeight, int outWidth,
                 ThreadPool* pool);

// Fills all nOutHeight rows of the flat output from the flat source by the plan, in bands of
// rows shared out to the pool's threads (or on the caller's alone).
void ZoomInBands(const BilinearPlan& plan, const unsigned char* pSource, unsigned char* pOut,
                 int nOutHeight, ThreadPool* pool);
void ZoomInBands(const BilinearPlan& plan, const std::uint16_t* pSource, std::uint16_t* pOut,
                 int nOutHeight, ThreadPool* pool);

#endif
