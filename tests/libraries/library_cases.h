// Runs a library's own resize on a table of images through a Python script, once for the whole
// table, and gives back what the library wrote, for the tests of src/libraries.
#ifndef LIBRARY_CASES_H
#define LIBRARY_CASES_H

#include "formats/image.h"

#include <optional>
#include <random>
#include <string>
#include <vector>

// One resize to ask of the library: the source, the output size, and the call's options as the
// script reads them (a word such as "align-corners", and the scale_factor where one is given).
struct LibraryCase
{
    std::string name; // for failure messages
    Image source;
    int width = 0;
    int height = 0;
    std::string option = "-";
    std::optional<double> factor;
};

// What the script made of each case, in order; empty with the reason in `skipped` when the
// library is not installed. A script that fails otherwise fails the calling test.
std::vector<Image> RunLibrary(const std::string& script, const std::vector<LibraryCase>& cases,
                              std::string& skipped);

// Samples 0..maxval at random.
Image RandomSource(std::mt19937& random, int width, int height, int channels, int maxval);
// Smooth ramps and waves across the image, a channel each its own, so that neighbours are
// close and roundings of near halves decide samples.
Image SmoothSource(int width, int height, int channels, int maxval);
// Random colours, alpha often 0 and often maxval and otherwise random.
Image AlphaSource(std::mt19937& random, int width, int height, int channels, int maxval);

// Where two images first differ (size, or row, column and channel with both samples), or "".
std::string FirstDifferentSample(const Image& expected, const Image& actual);

#endif
