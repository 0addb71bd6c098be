// A zoom with every choice made: the output's size, each side's factor and the Sampling.
#ifndef ZOOM_SETTINGS_H
#define ZOOM_SETTINGS_H

#include "formats/image.h"
#include "rule/sampling.h"

class ThreadPool;

struct ZoomSettings
{
    int height = 0; // output rows
    int width = 0;  // output columns
    double rowFactor = 1;
    double columnFactor = 1;
    Sampling sampling;
};

// --zoom F: each side of the source times F, truncated as the demo does. Throws ImageError
// when the output would have no samples or be too large, or when the sampling does not suit
// the source (a constant beyond its largest sample).
ZoomSettings SettingsForZoom(const Image& source, double zoom, const Sampling& sampling);

// --size WxH: exactly width x height, each side's factor the output length over the source's.
// Throws ImageError as SettingsForZoom does.
ZoomSettings SettingsForSize(const Image& source, int width, int height, const Sampling& sampling);

// The sides of the zoom, for SamplePosition and PlaceOnAxis.
Side RowSide(const Image& source, const ZoomSettings& settings);
Side ColumnSide(const Image& source, const ZoomSettings& settings);

// The source as SamplePixel reads it.
template <typename Sample>
SourcePixels<Sample> PixelsOf(const Image& source, const std::vector<Sample>& samples)
{
    return {samples.data(),  source.height,     source.width,
            source.channels, source.HasAlpha(), source.maxval};
}

// The zoomed image, every output pixel what SamplePixel gives, computed by the fast path in
// bands of rows on the pool's threads (or on the caller's alone). It keeps the source's
// channels, maxval and metadata.
Image ZoomImage(const Image& source, const ZoomSettings& settings, ThreadPool* pool = nullptr);

#endif
