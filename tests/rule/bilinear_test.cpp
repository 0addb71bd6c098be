// The zoom's samples, on images small enough to work out by hand.
#include "grid.h"
#include "rule/bilinear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>
#include <vector>

namespace
{

struct Zoomed
{
    int height;
    int width;
    Grid samples;
};

// Zooms a source given as rows of samples, sized as the demo sizes its output.
Zoomed Zoom(const Grid& source, double zoom)
{
    int height = static_cast<int>(source.size());
    int width = height > 0 ? static_cast<int>(source[0].size()) : 0;
    std::vector<std::vector<unsigned char>> rows;
    std::vector<unsigned char*> pointers;
    for (const std::vector<int>& row : source)
        rows.emplace_back(row.begin(), row.end());
    for (std::vector<unsigned char>& row : rows)
        pointers.push_back(row.data());

    Zoomed zoomed{ZoomedLength(height, zoom), ZoomedLength(width, zoom), {}};
    std::vector<unsigned char> out(static_cast<size_t>(zoomed.height * zoomed.width));
    BilinearZoom(pointers.data(), height, width, zoom, out.data(), zoomed.height, zoomed.width);
    for (int i = 0; i < zoomed.height; i++)
        zoomed.samples.emplace_back(out.begin() + zoomed.width * i,
                                    out.begin() + zoomed.width * (i + 1));
    return zoomed;
}

// The walkthrough's image: a running counter, row by row, kept to 8 bits.
Grid Counter(int height, int width)
{
    Grid grid(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width)));
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            grid[static_cast<size_t>(r)][static_cast<size_t>(c)] = (width * r + c) % 256;
    return grid;
}

struct ZoomCase
{
    const char* name;
    int height;
    int width;
    double zoom;
    int outHeight;
    int outWidth;
    Grid expected;
};

// clang-format off
const ZoomCase kCounterCases[] = {
    // 5 x 0.1 = 0.5 truncates to no rows, 10 x 0.1 to one column.
    {"demo's own values", 5, 10, 0.1, 0, 1, {}},
    // i / 0.1 is exactly 10 i: samples straight from rows 0, 10 and columns 0, 10, 20.
    {"0.1 on 23 x 37", 23, 37, 0.1, 2, 3, {{0, 10, 20}, {370 % 256, 380 % 256, 390 % 256}}},
    {"factor 1", 5, 10, 1.0, 5, 10, {
        { 0,  1,  2,  3,  4,  5,  6,  7,  8, 255},
        {10, 11, 12, 13, 14, 15, 16, 17, 18, 255},
        {20, 21, 22, 23, 24, 25, 26, 27, 28, 255},
        {30, 31, 32, 33, 34, 35, 36, 37, 38, 255},
        std::vector<int>(10, 255)}},
    {"0.5 takes every second sample", 5, 10, 0.5, 2, 5, {
        { 0,  2,  4,  6,  8},
        {20, 22, 24, 26, 28}}},
    // Halfway samples are the truncated means of two or four neighbours.
    {"factor 2", 5, 10, 2.0, 10, 20, {
        { 0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8, 255, 255},
        { 5,  5,  6,  6,  7,  7,  8,  8,  9,  9, 10, 10, 11, 11, 12, 12, 13, 13, 255, 255},
        {10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 255, 255},
        {15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23, 23, 255, 255},
        {20, 20, 21, 21, 22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 28, 28, 255, 255},
        {25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31, 32, 32, 33, 33, 255, 255},
        {30, 30, 31, 31, 32, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37, 38, 38, 255, 255},
        {35, 35, 36, 36, 37, 37, 38, 38, 39, 39, 40, 40, 41, 41, 42, 42, 43, 43, 255, 255},
        std::vector<int>(20, 255),
        std::vector<int>(20, 255)}},
};
// clang-format on

TEST(BilinearZoom, CounterImages)
{
    for (const ZoomCase& c : kCounterCases)
    {
        SCOPED_TRACE(c.name);
        Zoomed zoomed = Zoom(Counter(c.height, c.width), c.zoom);
        EXPECT_EQ(zoomed.height, c.outHeight);
        EXPECT_EQ(zoomed.width, c.outWidth);
        EXPECT_EQ(zoomed.samples, c.expected) << SideBySide(c.expected, zoomed.samples);
    }
}

TEST(BilinearZoom, RandomImagesFollowTheFormula)
{
    const double zooms[] = {1.37, 2.5, 0.3, 7.3, 3.0001, 1.0 / 3, 0.999, 1.0};
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> side(1, 40);
    for (double zoom : zooms)
    {
        for (int n = 0; n < 20; n++)
        {
            Grid source = RandomImage(random, side(random), side(random));
            SCOPED_TRACE(testing::Message()
                         << "zoom " << zoom << ", " << source.size() << " x " << source[0].size());
            Grid expected = Reference(source, zoom);
            Grid actual = Zoom(source, zoom).samples;
            ASSERT_EQ(actual, expected) << SideBySide(expected, actual);
        }
    }
}

// Factor 1 keeps every sample that has a neighbour below and to the right.
TEST(BilinearZoom, FactorOneKeepsEveryInnerSample)
{
    std::mt19937 random(7);
    Grid source = RandomImage(random, 9, 13);
    Grid expected = source;
    for (std::vector<int>& row : expected)
        row.back() = 255;
    expected.back().assign(expected.back().size(), 255);
    Grid actual = Zoom(source, 1.0).samples;
    EXPECT_EQ(actual, expected) << SideBySide(expected, actual);
}

// A single row or column has no neighbour to mix with: everything comes out white.
TEST(BilinearZoom, OneRowOrColumnGivesOnlyWhite)
{
    const Grid sources[] = {{{7}}, {{1, 2, 3, 4}}, {{1}, {2}, {3}}};
    for (const Grid& source : sources)
    {
        Zoomed zoomed = Zoom(source, 2.5);
        Grid expected(static_cast<size_t>(zoomed.height),
                      std::vector<int>(static_cast<size_t>(zoomed.width), 255));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(zoomed.samples, expected) << SideBySide(expected, zoomed.samples);
    }
}

} // namespace
