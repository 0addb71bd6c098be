// ImageMagick 6.9's convert IN -filter Triangle -resize WxH! OUT (Q16), sample for sample.
#ifndef MAGICK_H
#define MAGICK_H

#include "libraries/libraries.h"

// The side that -resize with a percentage makes of a factor: the length times the factor,
// rounded half up. Throws ImageError for a factor that is not a positive number and where the
// side would be 0 or beyond an int. Any thread.
int MagickLength(int length, double factor);

// 8 and 16 bits (maxval 255 or 65535), gray, gray and alpha, RGB, RGBA; false with the reason
// in `why`.
bool MagickTakes(const Image& source, std::string& why);

// The resize of the source to request.width x request.height (request.factor is not read: the
// positions come from the sizes), every sample the one Debian's ImageMagick 6.9.11 Q16 writes:
// the samples as 16-bit quanta (8 bits times 257); per axis the triangle widened to the ratio
// when shrinking, its weights in double normalised over the taps inside the image; across first
// where the width's ratio out / in is larger than the height's, else down first; each pass
// rounded half up to 16 bits; with alpha, colours weighted by alpha and divided by the sum of
// those weights, alpha (held as opacity) mixed plainly; at 8 bits the quanta scaled back as its
// writers do. The result is a new image of the source's channels, maxval and metadata. Throws
// ImageError for a source MagickTakes refuses and an output size that is empty or too large.
// Any thread.
Image ResizeMagick(const Image& source, const LikeRequest& request);

// Its plan for a source of `header`'s size, channels and maxval, whose bands give every sample
// ResizeMagick does. Throws ImageError as ResizeMagick does. Any thread.
std::unique_ptr<LikePlan> PlanMagick(const Image& header, const LikeRequest& request);

// How ImageMagick computes the sample at (row, col): each axis' taps and normalised weights,
// which pass comes first, the first pass's 16-bit results that the second mixes (alpha as
// alpha, not opacity), and the written values. Throws ImageError as ResizeMagick does, and for
// a position outside the output. Any thread.
LikeAccount AccountMagick(const Image& source, const LikeRequest& request, int row, int col);

#endif
