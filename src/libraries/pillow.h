// Pillow's Image.resize with BILINEAR (no reducing_gap), sample for sample.
#ifndef PILLOW_H
#define PILLOW_H

#include "libraries/libraries.h"

// Pillow's resize takes no factor: the tool's own side, the length times the factor truncated.
int PillowLength(int length, double factor);

// Modes L, LA, RGB and RGBA: 8 bits (maxval 255).
bool PillowTakes(const Image& source, std::string& why);

Image ResizePillow(const Image& source, const LikeRequest& request);

// How ResizePillow computes its sample (row, col): its taps, weights and passes, and the value it
// writes. Throws ImageError as ResizePillow does, and for a place outside the output. Any thread.
LikeAccount AccountPillow(const Image& source, const LikeRequest& request, int row, int col);

#endif
