#include "grid.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

std::string SideBySide(const Grid& expected, const Grid& actual)
{
    std::ostringstream text;
    text << "expected | actual\n";
    for (size_t r = 0; r < std::max(expected.size(), actual.size()); r++)
    {
        for (int sample : r < expected.size() ? expected[r] : std::vector<int>())
            text << ' ' << std::setw(3) << sample;
        text << " |";
        for (int sample : r < actual.size() ? actual[r] : std::vector<int>())
            text << ' ' << std::setw(3) << sample;
        text << '\n';
    }
    return text.str();
}

Grid RandomImage(std::mt19937& random, int height, int width)
{
    std::uniform_int_distribution<int> sample(0, 255);
    Grid grid(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width)));
    for (std::vector<int>& row : grid)
        for (int& s : row)
            s = sample(random);
    return grid;
}

Grid Reference(const Grid& source, double zoom)
{
    int height = static_cast<int>(source.size());
    int width = static_cast<int>(source[0].size());
    int outHeight = static_cast<int>(height * zoom);
    int outWidth = static_cast<int>(width * zoom);
    Grid out(static_cast<size_t>(outHeight), std::vector<int>(static_cast<size_t>(outWidth)));
    for (int i = 0; i < outHeight; i++)
    {
        for (int j = 0; j < outWidth; j++)
        {
            double r = i / zoom;
            double c = j / zoom;
            int r0 = static_cast<int>(std::floor(r));
            int c0 = static_cast<int>(std::floor(c));
            double fr = r - r0;
            double fc = c - c0;
            int& sample = out[static_cast<size_t>(i)][static_cast<size_t>(j)];
            if (r0 < 0 || r0 >= height - 1 || c0 < 0 || c0 >= width - 1)
            {
                sample = 255;
                continue;
            }
            auto at = [&](int row, int column) {
                return static_cast<double>(
                    source[static_cast<size_t>(row)][static_cast<size_t>(column)]);
            };
            double v = (1 - fr) * at(r0, c0) * (1 - fc) + at(r0, c0 + 1) * fc * (1 - fr) +
                       at(r0 + 1, c0 + 1) * fc * fr + (1 - fc) * at(r0 + 1, c0) * fr;
            sample = static_cast<int>(v);
        }
    }
    return out;
}
