// Draws the lesson's test pictures in the folder given on the command line: a small resolution
// chart as chart.pgm and chart.png (a black frame, bars that get finer to the right, a
// checkerboard, a ring and a gradient, all with hard edges for the zoom to soften), and a
// photograph-like colour picture with transparency as photo.png.
#include "formats/image_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

const int kWidth = 120;
const int kHeight = 80;

unsigned char ChartSample(int x, int y)
{
    // The frame shows where the zoom runs out of neighbours: right and bottom turn white.
    if (x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1)
        return 0;
    // Top half: two black and two white bars each of widths 8, 6, 4, 3, 2 and 1.
    if (y < 40)
    {
        const int widths[] = {8, 6, 4, 3, 2, 1};
        int left = 4;
        for (int width : widths)
        {
            int right = left + 4 * width;
            if (x >= left && x < right && y >= 6 && y < 36)
                return (x - left) / width % 2 == 0 ? 0 : 255;
            left = right + 3;
        }
        return 255;
    }
    // Bottom half: a checkerboard, a ring and a gradient.
    if (x < 40)
        return x < 4 || y > 75 || ((x / 4) + (y / 4)) % 2 == 0 ? 255 : 0;
    if (x < 80)
    {
        double distance = std::hypot(x - 60 + 0.5, y - 59 + 0.5);
        return distance > 12 && distance < 16 ? 0 : 255;
    }
    if (x > 115 || y < 44 || y > 75)
        return 255;
    return static_cast<unsigned char>((x - 80) * 255 / 35);
}

const int kPhotoWidth = 160;
const int kPhotoHeight = 120;

struct Colour
{
    double r, g, b, a;
};

Colour Mix(const Colour& from, const Colour& to, double t)
{
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t,
            from.b + (to.b - from.b) * t, from.a + (to.a - from.a) * t};
}

// The photograph-like picture at (x, y), before its noise: a sky darkening upwards, a sun with
// a glow, two hills, a red-roofed house and a pond, in a frame with rounded corners that are
// fully transparent (and black underneath, which the zoom must not let bleed), and a pane of
// half-transparent glass across the lower right.
Colour PhotoPixel(int x, int y)
{
    const double px = x + 0.5;
    const double py = y + 0.5;
    // Rounded corners: outside them nothing shows.
    const double corner = 14;
    const double cx = std::clamp(px, corner, kPhotoWidth - corner);
    const double cy = std::clamp(py, corner, kPhotoHeight - corner);
    if (std::hypot(px - cx, py - cy) > corner)
        return {0, 0, 0, 0};

    const Colour zenith = {40, 80, 170, 255};
    const Colour horizon = {205, 225, 245, 255};
    Colour colour = Mix(zenith, horizon, std::min(1.0, py / 75));
    const double sun = std::hypot(px - 118, py - 28);
    if (sun < 9)
        colour = {255, 236, 160, 255};
    else if (sun < 24)
        colour = Mix({255, 220, 150, 255}, colour, (sun - 9) / 15);

    // Hills: the far one bluish green, the near one a fuller green darkening downwards.
    if (py > 66 + 8 * std::sin(px / 19))
        colour = Mix({90, 140, 110, 255}, {70, 120, 90, 255}, (py - 58) / 40);
    if (py > 80 + 10 * std::sin(px / 27 + 2))
        colour = Mix({80, 160, 60, 255}, {30, 90, 30, 255}, std::min(1.0, (py - 70) / 50));

    // A house: white walls, a red roof, a dark door.
    if (px > 30 && px < 58 && py > 62 && py < 84)
        colour =
            px > 40 && px < 47 && py > 72 ? Colour{70, 45, 30, 255} : Colour{235, 230, 220, 255};
    if (py > 48 && py <= 62 && std::abs(px - 44) < (py - 48) * 1.2)
        colour = {180, 40, 30, 255};

    // A pond, lighter towards its far edge.
    const double pond = std::hypot((px - 100) / 26, (py - 100) / 8);
    if (pond < 1)
        colour = Mix({70, 110, 170, 255}, {150, 190, 225, 255}, 1 - pond);

    // Glass, half transparent, over the lower right.
    if (px > 112 && py > 70 && px < 150 && py < 110)
        colour = Mix(colour, {255, 255, 255, 110}, 0.5);
    return colour;
}

Image Photo()
{
    Image photo;
    photo.width = kPhotoWidth;
    photo.height = kPhotoHeight;
    photo.channels = 4;
    // Light noise, the same on every run: a linear congruential generator.
    std::uint32_t state = 12345;
    for (int y = 0; y < kPhotoHeight; y++)
        for (int x = 0; x < kPhotoWidth; x++)
        {
            const Colour colour = PhotoPixel(x, y);
            for (double value : {colour.r, colour.g, colour.b})
            {
                state = state * 1664525u + 1013904223u;
                const double noise = colour.a > 0 ? static_cast<double>(state >> 24) / 32 - 4 : 0;
                photo.samples.push_back(
                    static_cast<std::uint8_t>(std::clamp(std::lround(value + noise), 0L, 255L)));
            }
            photo.samples.push_back(static_cast<std::uint8_t>(std::lround(colour.a)));
        }
    return photo;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        (void)fprintf(stderr, "usage: draw-chart FOLDER\n");
        return 2;
    }
    Image chart;
    chart.width = kWidth;
    chart.height = kHeight;
    for (int y = 0; y < chart.height; y++)
        for (int x = 0; x < chart.width; x++)
            chart.samples.push_back(ChartSample(x, y));
    try
    {
        WriteImageFile(std::string(argv[1]) + "/chart.pgm", chart, ImageFormat::Pgm);
        WriteImageFile(std::string(argv[1]) + "/chart.png", chart, ImageFormat::Png);
        WriteImageFile(std::string(argv[1]) + "/photo.png", Photo(), ImageFormat::Png);
    }
    catch (const ImageError& error)
    {
        (void)fprintf(stderr, "draw-chart: %s\n", error.what());
        return 1;
    }
    return 0;
}
