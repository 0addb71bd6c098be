// --antialias against a library that widens the same triangle: with half-pixel positions,
// clamped edges and rounding to the nearest, Pillow's BILINEAR has the same taps and weights,
// and differs only by its 22-bit fixed-point weights and the 8-bit image between its passes:
// never by more than 1. A wrong support, normalisation or position moves samples much further.
#include "library_cases.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{

const std::string kScript = std::string(BILINEAR_LIBRARY_SCRIPTS) + "/pillow_resize.py";

TEST(WidenedLikePillow, WithinOneOfEverySamplePillowWrites)
{
    struct Resize
    {
        int width, height, outWidth, outHeight;
    };
    const std::vector<Resize> resizes = {
        {50, 40, 5, 4},   // by 0.1
        {43, 31, 15, 11}, // by about 0.37
        {90, 30, 30, 10}, // by 1/3
        {30, 1, 9, 1},    // one row, shrunk
        {1, 40, 1, 7},    // one column, shrunk
        {40, 9, 11, 25},  // narrower and taller: the rows the plain rule's
        {64, 64, 64, 9},  // only the height
    };
    std::mt19937 random(20261225);
    std::vector<LibraryCase> cases;
    for (int channels : {1, 3})
        for (const Resize& resize : resizes)
            for (const bool smooth : {false, true})
                cases.push_back(
                    {std::string(smooth ? "smooth " : "random ") + std::to_string(channels) +
                         "ch " + std::to_string(resize.width) + "x" +
                         std::to_string(resize.height) + " to " + std::to_string(resize.outWidth) +
                         "x" + std::to_string(resize.outHeight),
                     smooth ? SmoothSource(resize.width, resize.height, channels, 255)
                            : RandomSource(random, resize.width, resize.height, channels, 255),
                     resize.outWidth, resize.outHeight, "-", std::nullopt});
    std::string skipped;
    const std::vector<Image> expected = RunLibrary(kScript, cases, skipped);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    ASSERT_EQ(expected.size(), cases.size());
    Sampling sampling;
    sampling.coordinates = Coordinates::HalfPixel;
    sampling.edges = EdgeRule::Clamp;
    sampling.rounding = Rounding::Nearest;
    sampling.antialias = true;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        const Image& source = cases[i].source;
        const Image ours =
            ZoomImage(source, SettingsForSize(source, cases[i].width, cases[i].height, sampling));
        ASSERT_EQ(ours.samples.size(), expected[i].samples.size());
        for (std::size_t n = 0; n < ours.samples.size(); n++)
        {
            const int difference = std::abs(ours.samples[n] - expected[i].samples[n]);
            ASSERT_LE(difference, 1) << "sample " << n << ": ours " << int(ours.samples[n])
                                     << ", Pillow's " << int(expected[i].samples[n]);
        }
    }
}

} // namespace
