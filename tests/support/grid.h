// Images as rows of samples, for tests that a reader can work out by hand, and the zoom rule
// restated from its description, to check the program against.
#ifndef GRID_H
#define GRID_H

#include "rule/sampling.h"

#include <random>
#include <string>
#include <vector>

// A gray image: rows of samples.
using Grid = std::vector<std::vector<int>>;

// An image of any layout: rows of pixels, each pixel its channels (alpha last in 2 and 4).
using Pixel = std::vector<int>;
using Picture = std::vector<std::vector<Pixel>>;

// The expected and the actual grid beside each other, for a failure message.
std::string SideBySide(const Grid& expected, const Grid& actual);

// Where two pictures first differ (size, or row, column and channel with both values), or "".
std::string FirstDifference(const Picture& expected, const Picture& actual);

// Samples 0..255 at random.
Grid RandomImage(std::mt19937& random, int height, int width);

// Samples 0..maxval at random; alpha, where there is one, is often maxval and often 0, so
// that opaque and see-through neighbours both come up.
Picture RandomPicture(std::mt19937& random, int height, int width, int channels, int maxval);

// The zoom rule, written out once more from its description: output pixel (i, j) sits at
// source row i / F and column j / F; where its four neighbours exist they are mixed, else it
// is white (maxval) in every channel. With alpha (2 or 4 channels) and a neighbour that is not
// opaque the colours are mixed premultiplied.
Picture Reference(const Picture& source, double zoom, int maxval);
// The same with rows zoomed by rowZoom and columns by columnZoom.
Picture Reference(const Picture& source, double rowZoom, double columnZoom, int maxval);
Grid Reference(const Grid& source, double zoom);

// A zoom to height x width pixels, rows by rowFactor and columns by columnFactor, under the
// three conventions.
struct Zoom
{
    int height;
    int width;
    double rowFactor;
    double columnFactor;
    Sampling sampling;
};

// The conventions restated plainly from their descriptions, for any layout and depth: where
// each output pixel sits, what a neighbour past the edge gives, the mix with alpha as in
// Reference, and how it becomes a sample.
Picture Restatement(const Picture& source, int maxval, const Zoom& zoom);

#endif
