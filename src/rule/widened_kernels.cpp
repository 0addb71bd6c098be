/*
 * Blends an alpha-free picture in two passes that share one row of doubles. The down pass mixes
 * several source rows into that row, and the across pass mixes its entries into output pixels and
 * rounds only there, so fractions survive between the passes. The exported overloads forward to
 * one template per pass, which keeps 8 and 16 bit samples on the same arithmetic. Nothing is held
 * between calls: the caller owns the row of means and must fill it before going across.
 */
#include "rule/widened_kernels.h"

#include "rule/bilinear.h"

#include <algorithm>
#include <limits>

namespace
{

// A block of means at a time, every tap row added to all of them before the next block: the
// sums stay in registers instead of going to memory and back once a tap, and the block's loops
// have no dependence between lanes, so the compiler vectorises them.
constexpr std::size_t kBlock = 16;

// `size` must not exceed kBlock, the length of the local arrays; Down passes either kBlock or a
// smaller remainder.
template <typename Sample>
void DownBlock(const Sample* const* rows, const double* weights, std::size_t count, std::size_t n,
               std::size_t size, double* means)
{
    double sum[kBlock] = {};
    double low[kBlock];
    double high[kBlock];
    // Starting the range from row 0 is what requires at least one row. The tap loop visits row 0
    // again, which leaves the range unchanged.
    for (std::size_t k = 0; k < size; k++)
        low[k] = high[k] = rows[0][n + k];
    for (std::size_t t = 0; t < count; t++)
    {
        const Sample* row = rows[t] + n;
        const double weight = weights[t];
        for (std::size_t k = 0; k < size; k++)
        {
            const double v = row[k];
            sum[k] += weight * v;
            low[k] = std::min(low[k], v);
            high[k] = std::max(high[k], v);
        }
    }
    // If every tap reads 200, low and high are both 200, so the mean is exactly 200 however the
    // weights were rounded.
    for (std::size_t k = 0; k < size; k++)
        means[n + k] = std::clamp(sum[k], low[k], high[k]);
}

template <typename Sample>
void Down(const Sample* const* rows, const double* weights, std::size_t count, std::size_t values,
          double* means)
{
    std::size_t n = 0;
    for (; n + kBlock <= values; n += kBlock)
        DownBlock(rows, weights, count, n, kBlock, means);
    // With 40 values the loop covers 0 to 31 and this call the remaining 8.
    if (n < values)
        DownBlock(rows, weights, count, n, values - n, means);
}

template <typename Sample>
void Across(const double* means, const AcrossTaps& across, int channels, int maxval,
            Rounding rounding, Sample* out)
{
    const auto size = static_cast<std::size_t>(channels);
    for (int j = 0; j < across.outWidth; j++)
    {
        Sample* pixel = out + static_cast<std::size_t>(j) * size;
        if (across.outside[j] != 0)
        {
            std::fill(pixel, pixel + size, static_cast<Sample>(maxval));
            continue;
        }
        for (std::size_t e = 0; e < size; e++)
        {
            double sum = 0;
            // The first tap replaces both infinities. A pixel without taps would leave low above
            // high, which std::clamp does not allow, so each pixel not marked outside needs at
            // least one.
            double low = std::numeric_limits<double>::infinity();
            double high = -std::numeric_limits<double>::infinity();
            for (int t = across.first[j]; t < across.first[j + 1]; t++)
            {
                // Means are interleaved by channel: source column 5, channel 1 of 3 is means[16].
                const double v = means[static_cast<std::size_t>(across.index[t]) * size + e];
                sum += across.weight[t] * v;
                low = std::min(low, v);
                high = std::max(high, v);
            }
            pixel[e] = RoundedSample<Sample>(std::clamp(sum, low, high), rounding);
        }
    }
}

} // namespace

void MeansDown(const std::uint8_t* const* rows, const double* weights, std::size_t count,
               std::size_t values, double* means)
{
    Down(rows, weights, count, values, means);
}

void MeansDown(const std::uint16_t* const* rows, const double* weights, std::size_t count,
               std::size_t values, double* means)
{
    Down(rows, weights, count, values, means);
}

void PixelsAcross(const double* means, const AcrossTaps& across, int channels, int maxval,
                  Rounding rounding, std::uint8_t* out)
{
    Across(means, across, channels, maxval, rounding, out);
}

void PixelsAcross(const double* means, const AcrossTaps& across, int channels, int maxval,
                  Rounding rounding, std::uint16_t* out)
{
    Across(means, across, channels, maxval, rounding, out);
}
