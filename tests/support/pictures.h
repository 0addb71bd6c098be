// Pictures of the tests as the program's images, and the conventions to try them under.
#ifndef PICTURES_H
#define PICTURES_H

#include "formats/image.h"
#include "grid.h"
#include "rule/sampling.h"

#include <string>
#include <vector>

// The picture's samples as an image of that maxval (16-bit above 255), and back.
Image ToImage(const Picture& picture, int maxval);
Picture ToPicture(const Image& image);

// Every combination of the conventions: the three position modes, each edge rule (constants 0,
// white and one between), both roundings.
std::vector<Sampling> EveryConvention(int maxval);

// "half-pixel, clamp, nearest", for a failure message.
std::string Describe(const Sampling& sampling);

#endif
