// Pillow's Image.resize with BILINEAR (no reducing_gap), sample for sample.
#ifndef PILLOW_H
#define PILLOW_H

#include "libraries/libraries.h"

// Pillow's resize takes no factor: the tool's own side, the length times the factor truncated.
int PillowLength(int length, double factor);

// Modes L, LA, RGB and RGBA: 8 bits (maxval 255).
bool PillowTakes(const Image& source, std::string& why);

// Pillow's resize of the source (see libraries.h): the new image. Throws ImageError for a source
// PillowTakes refuses and an output size that is empty or too large. Any thread.
Image ResizePillow(const Image& source, const LikeRequest& request);

// Its plan for a source of `header`'s size and channels, whose bands give every sample
// ResizePillow does. Throws ImageError as ResizePillow does. Any thread.
std::unique_ptr<LikePlan> PlanPillow(const Image& header, const LikeRequest& request);

// How ResizePillow computes its sample (row, col): its taps, weights and passes, and the value it
// writes. Throws ImageError as ResizePillow does, and for a place outside the output. Any thread.
LikeAccount AccountPillow(const Image& source, const LikeRequest& request, int row, int col);

#endif
