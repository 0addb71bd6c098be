// libvips 8.14's `vips resize IN OUT W/w --vscale H/h --kernel linear`, sample for sample.
#ifndef VIPS_H
#define VIPS_H

#include "libraries/libraries.h"

// The side that `vips resize` makes of `length` for the scale `factor`: enlarging, the product
// rounded half up; shrinking, the length over the shrink 1 / factor, rounded half up; never
// below 1 (vips keeps each side at least 1 pixel). Throws ImageError when the side would be
// too large for an image.
int VipsLength(int length, double factor);

// 8 and 16 bits (maxval 255 or 65535, vips' uchar and ushort), 1 to 4 bands; alpha is a band
// like any other (resize does not premultiply).
bool VipsTakes(const Image& source, std::string& why);

// The resize: the scales are the request's factor on both axes where one is given, else the
// sizes' ratios W / w and H / h, as the command line is given them. Throws ImageError for a
// source VipsTakes refuses, and when the request's size is not the one vips makes of those
// scales. Any thread may call it.
Image ResizeVips(const Image& source, const LikeRequest& request);

// Its plan for a source of `header`'s size, channels and maxval, whose bands give every sample
// ResizeVips does: each pass's positions, restarted where vips starts a region, are fixed by the
// sizes alone. Throws ImageError as ResizeVips does. Any thread.
std::unique_ptr<LikePlan> PlanVips(const Image& header, const LikeRequest& request);

// How vips computes the sample at (row, col): on each axis the weights of its passes (the box
// shrink and the reduce when shrinking, the bilinear affine when enlarging, and the affine's
// half-sample shift of an axis it does not scale) composed down to the source's samples, the
// taps beyond an edge counted on the edge sample they copy. `between` holds reducev's rounded
// results where both axes shrink, and is empty where one pass mixes both axes (the affine) or
// only one axis changes. Computes the whole resize. Throws as ResizeVips does, and for a
// position outside the output. Any thread.
LikeAccount AccountVips(const Image& source, const LikeRequest& request, int row, int col);

#endif
