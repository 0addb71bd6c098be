// Draws the README's test picture, a small resolution chart, as chart.pgm and chart.png in the
// folder given on the command line: a black frame, bars that get finer to the right, a
// checkerboard, a ring and a gradient, all with hard edges for the zoom to soften.
#include "formats/image_files.h"

#include <cmath>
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
    }
    catch (const ImageError& error)
    {
        (void)fprintf(stderr, "draw-chart: %s\n", error.what());
        return 1;
    }
    return 0;
}
