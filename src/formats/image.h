// An image as bilinear-zoom holds it, and the errors its readers and writers report.
#ifndef IMAGE_H
#define IMAGE_H

#include "system/error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The unit of a pixel density. None: the two numbers give only the pixels' aspect ratio.
enum class DensityUnit
{
    None,
    PerMetre,
    PerInch,
    PerCentimetre,
};

// What a picture carries besides its samples, kept from input to output where the formats allow.
struct Metadata
{
    std::string icc;  // the ICC colour profile, or empty
    std::string exif; // the Exif block from its TIFF header on, or empty
    // Pixels per unit across and down; 0 when the file gives no density.
    std::uint32_t densityX = 0;
    std::uint32_t densityY = 0;
    DensityUnit unit = DensityUnit::None;
    // PNG's colour chunks, kept where there is no ICC profile (which would govern the colours):
    // sRGB's rendering intent (0 to 3), or -1 for none; and where there is none, gAMA's gamma and
    // cHRM's white point and primaries (x and y of white, red, green, blue), each times 100000,
    // 0 for none.
    int srgbIntent = -1;
    std::int32_t gamma = 0;
    std::array<std::int32_t, 8> chromaticities{};
    // A TIFF's own Orientation tag, 1 to 8 as Exif counts them, or 0 where the file has none
    // (other formats tell it in their Exif).
    int orientation = 0;

    bool HasChromaticities() const
    {
        return chromaticities != std::array<std::int32_t, 8>{};
    }
};

// Samples row by row and, within a pixel, channel by channel: row r, column c, channel k at
// (width * r + c) * channels + k. Alpha, where there is one, is the last channel.
struct Image
{
    int width = 0;
    int height = 0;
    int channels = 1;                     // 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA
    int maxval = 255;                     // the largest sample: white, and opaque
    std::vector<std::uint8_t> samples;    // when maxval is at most 255
    std::vector<std::uint16_t> samples16; // when it is larger
    Metadata metadata;

    bool HasAlpha() const
    {
        return channels == 2 || channels == 4;
    }
    bool Wide() const
    {
        return maxval > 255;
    }
};

// The metadata's density for a message: "the pixel density (300 x 300 per inch)", or without a
// unit "the pixels' aspect ratio (2:1)".
std::string DensityText(const Metadata& metadata);

// The most samples an image may have, read or made: 1 GiB of samples, which also keeps every
// index within an int.
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 30;
// The most columns, and the most rows, an image may have: libpng's own default limit, so that
// every format agrees with it.
constexpr std::int64_t kMaxSide = 1000000;

// Throws ImageError unless a width x height image of `channels` samples a pixel has samples,
// at most kMaxSide columns and rows and at most kMaxSamples samples.
void CheckImageSize(std::int64_t width, std::int64_t height, int channels = 1);

#endif
