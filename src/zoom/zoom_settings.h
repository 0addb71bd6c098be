// A zoom with every choice made: the output's size, each side's factor and the Sampling.
#ifndef ZOOM_SETTINGS_H
#define ZOOM_SETTINGS_H

#include "formats/image.h"
#include "rule/sampling.h"

#include <string>
#include <vector>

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

// Throws ImageError unless each side of the source times `zoom` stays far enough inside an int
// for a zoomed length to be formed from it, whichever way it is rounded.
void CheckZoomProduct(const Image& source, double zoom);

// Throws ImageError, in words about the zoomed image, unless a width x height image of
// `channels` has samples and fits the limits of every image (kMaxSide, kMaxSamples).
void CheckZoomedSize(int width, int height, int channels);

// Throws ImageError unless `zoom` is a factor the zoom computes with: finite, greater than 0
// and at least DBL_MIN. The message goes on from the factor as written, such as "is not greater
// than 0", for a front end to put its own words first. Any thread.
void CheckZoomFactor(double zoom);

#endif
