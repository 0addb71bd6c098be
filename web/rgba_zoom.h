// The zoom of an 8-bit RGBA picture for the page, organised for WebAssembly's 128-bit vectors,
// with the very samples of ZoomImage.
#ifndef RGBA_ZOOM_H
#define RGBA_ZOOM_H

#include "formats/image.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"

// ZoomImage(source, settings) for an 8-bit RGBA source and settings from SettingsForZoom with
// the demo's sampling, on one thread: the same samples. Pixels whose four neighbours are opaque
// are mixed two channels at a time by BilinearValue on two-lane doubles; the others by MixPixel.
Image ZoomRgba(const Image& source, const ZoomSettings& settings);

#endif
