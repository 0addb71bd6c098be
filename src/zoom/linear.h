// The zoom in linear light: samples decoded from sRGB's curve, mixed there, encoded back.
#ifndef LINEAR_H
#define LINEAR_H

#include "formats/image.h"
#include "zoom/explain.h"
#include "zoom/zoom_settings.h"

#include <vector>

class ThreadPool;

// sRGB's curve (IEC 61966-2-1, the piecewise one) in double: a sample of 0..maxval as linear
// light in [0, 1], and linear light back as the nearest sample (halves up), clamped to
// 0..maxval. Any thread.
double ToLinear(int sample, int maxval);
int FromLinear(double light, int maxval);

// ToLinear of every sample 0..maxval, for a maxval of 1 to 65535.
std::vector<double> LinearTable(int maxval);

// The whole source zoomed in linear light with the settings' size, factors, coordinates and
// edges: every colour sample decoded by ToLinear, alpha (already linear) as sample / maxval;
// the four neighbours mixed by BilinearValue in double, colours weighted by alpha
// (premultiplied) unless all four are opaque, as MixPixel does; colours encoded by FromLinear,
// alpha rounded to nearest. The settings' rounding is not used: the way back rounds to nearest.
// --edges demo fills the sample with maxval, a constant N counts N in every channel, as
// SamplePixel does. The rows are shared out as the pool's tasks where there is one. Keeps the
// metadata. Throws std::bad_alloc.
Image ZoomLinear(const Image& source, const ZoomSettings& settings, ThreadPool* pool = nullptr);

// The plain explanation of a sample turned into its mix in linear light, as ZoomLinear makes it:
// `light` filled channel by channel and `written` set to what ZoomLinear writes. A sample the
// demo's edge rule fills stays as it is. Not for a widened explanation. Any thread.
void ExplainInLinearLight(Explanation& explanation);

#endif
