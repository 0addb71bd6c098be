// The zoom of a whole image held in memory, on the pool's threads or the caller's alone.
#ifndef ZOOM_IMAGE_H
#define ZOOM_IMAGE_H

#include "formats/image.h"
#include "zoom/zoom_settings.h"

#include <cstdint>

class BilinearPlan;
class ThreadPool;

// The zoomed image, every output pixel what SamplePixel gives for the settings, computed by the
// fast path in bands of rows on the pool's threads (or on the caller's alone). It keeps the
// source's channels, maxval and metadata. Throws std::bad_alloc when memory runs out.
Image ZoomImage(const Image& source, const ZoomSettings& settings, ThreadPool* pool = nullptr);

// The same by the factor with the demo's conventions: sample for sample what BilinearZoom gives
// (for each channel, with alpha mixed by MixPixel). Throws ImageError as SettingsForZoom does,
// before anything is allocated for the result.
Image ZoomImage(const Image& source, double zoom, ThreadPool* pool = nullptr);

// The outHeight x outWidth image that the plan makes of the source (of the plan's geometry and
// layout), computed on the pool's threads; its channels, maxval and metadata are the source's.
Image ZoomByPlan(const Image& source, const BilinearPlan& plan, int outHeight, int outWidth,
                 ThreadPool* pool);

// Fills all outHeight rows of the flat output from the flat source by the plan, in bands of
// rows shared out to the pool's threads (or on the caller's alone).
void ZoomInBands(const BilinearPlan& plan, const std::uint8_t* source, std::uint8_t* out,
                 int outHeight, ThreadPool* pool);
void ZoomInBands(const BilinearPlan& plan, const std::uint16_t* source, std::uint16_t* out,
                 int outHeight, ThreadPool* pool);

#endif
