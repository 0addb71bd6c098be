#include "rule/sampling.h"

#include <cmath>

double SamplePosition(Coordinates coordinates, int index, const Side& side)
{
    switch (coordinates)
    {
    case Coordinates::HalfPixel:
        return (index + 0.5) / side.factor - 0.5;
    case Coordinates::AlignCorners:
        if (side.lengthOut == 1)
            return 0;
        return static_cast<double>(index) * (side.lengthIn - 1) / (side.lengthOut - 1);
    case Coordinates::Asymmetric:
        break;
    }
    return SourcePosition(index, side.factor);
}

AxisPlace PlaceOnAxis(Coordinates coordinates, int index, const Side& side)
{
    const double position = SamplePosition(coordinates, index, side);
    const int base = static_cast<int>(std::floor(position));
    return {position, base, position - base};
}

SampleSource LocateSample(const AxisPlace& row, const AxisPlace& column, int height, int width)
{
    const auto neighbour = [&](int r, int c)
    {
        const bool outside = r < 0 || r >= height || c < 0 || c >= width;
        return Neighbour{r, c, outside, std::clamp(r, 0, height - 1), std::clamp(c, 0, width - 1)};
    };
    const int r0 = row.base;
    const int c0 = column.base;
    return {row,
            column,
            {neighbour(r0, c0), neighbour(r0, c0 + 1), neighbour(r0 + 1, c0 + 1),
             neighbour(r0 + 1, c0)}};
}
