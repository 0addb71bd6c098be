// Images as rows of samples, for tests that a reader can work out by hand.
#ifndef GRID_H
#define GRID_H

#include <random>
#include <string>
#include <vector>

using Grid = std::vector<std::vector<int>>;

// The expected and the actual grid beside each other, for a failure message.
std::string SideBySide(const Grid& expected, const Grid& actual);

// Samples 0..255 at random.
Grid RandomImage(std::mt19937& random, int height, int width);

// The zoom rule written out once more, plainly and on its own, from its description.
Grid Reference(const Grid& source, double zoom);

#endif
