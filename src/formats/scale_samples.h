// A sample of one maxval in the range of another, for the writers of formats with fixed depths.
#ifndef SCALE_SAMPLES_H
#define SCALE_SAMPLES_H

#include <cstdint>

// value x target / maxval, rounded to nearest (halves up). Any thread.
inline std::uint32_t ScaleSample(std::uint32_t value, std::uint32_t maxval, std::uint32_t target)
{
    if (maxval == target)
        return value;
    return static_cast<std::uint32_t>((std::uint64_t{value} * target * 2 + maxval) /
                                      (std::uint64_t{maxval} * 2));
}

#endif
