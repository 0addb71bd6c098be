// PyTorch's fused arithmetic compiled with -mavx2 -mfma, so that each std::fma is one
// instruction (and a loop of them a vector of them) instead of a call into the maths library.
// Each product the code does not fuse is still rounded on its own: the project compiles with
// contraction off, so these give the bits of the same code built plainly.
#include "libraries/like_kernels.h"

#include <algorithm>
#include <cmath>

#if defined(BILINEAR_AVX2)

namespace
{

template <typename Sample>
void LastRow(const Sample* upper, const Sample* lower, const int* columns,
             const float* columnWeights, float upperWeight, float lowerWeight, std::size_t width,
             float* to)
{
    for (std::size_t x = 0; x < width; ++x)
    {
        const float left = columnWeights[2 * x];
        const float right = columnWeights[2 * x + 1];
        const double w00 = upperWeight * left;
        const double w01 = upperWeight * right;
        const double w10 = lowerWeight * left;
        const double w11 = lowerWeight * right;
        const double i00 = upper[columns[2 * x]];
        const double i01 = upper[columns[2 * x + 1]];
        const double i10 = lower[columns[2 * x]];
        const double i11 = lower[columns[2 * x + 1]];
        double sum = std::fma(i00, w00, i01 * w01);
        sum = std::fma(i10, w10, sum);
        sum = std::fma(i11, w11, sum);
        to[x] = static_cast<float>(sum);
    }
}

template <typename Sample>
void FirstRow(const Sample* upper, const Sample* lower, const int* columns,
              const float* columnWeights, float upperWeight, float lowerWeight, std::size_t width,
              std::size_t channels, float* to)
{
    for (std::size_t x = 0; x < width; ++x)
    {
        const float left = columnWeights[2 * x];
        const float right = columnWeights[2 * x + 1];
        const auto l = static_cast<std::size_t>(columns[2 * x]) * channels;
        const auto r = static_cast<std::size_t>(columns[2 * x + 1]) * channels;
        for (std::size_t c = 0; c < channels; ++c)
        {
            const float top = std::fma(static_cast<float>(upper[l + c]), left,
                                       static_cast<float>(upper[r + c]) * right);
            const float bottom = std::fma(static_cast<float>(lower[l + c]), left,
                                          static_cast<float>(lower[r + c]) * right);
            to[x * channels + c] = std::fma(top, upperWeight, bottom * lowerWeight);
        }
    }
}

template <typename Sample>
void Put(const float* values, std::size_t count, std::size_t stride, float maxval, Sample* to)
{
    for (std::size_t i = 0; i < count; ++i)
        to[i * stride] = static_cast<Sample>(std::clamp(std::nearbyint(values[i]), 0.0F, maxval));
}

} // namespace

void PutTorchRow(const float* values, std::size_t count, std::size_t stride, float maxval,
                 std::uint8_t* to)
{
    Put(values, count, stride, maxval, to);
}

void PutTorchRow(const float* values, std::size_t count, std::size_t stride, float maxval,
                 std::uint16_t* to)
{
    Put(values, count, stride, maxval, to);
}

void MixTorchTapsFused(const float* line, const int* index, const float* weights, const int* counts,
                       std::size_t width, std::size_t outputs, float* to)
{
    for (std::size_t x = 0; x < outputs; ++x)
    {
        const int* at = index + x * width;
        const float* w = weights + x * width;
        const auto count = static_cast<std::size_t>(counts[x]);
        const std::size_t blocked = (count - 1) / 4 * 4;
        float sum = line[at[0]] * w[0];
        for (std::size_t k = 1; k < count; ++k)
        {
            if (k - 1 < blocked)
                sum += line[at[k]] * w[k];
            else
                sum = std::fma(line[at[k]], w[k], sum);
        }
        to[x] = sum;
    }
}

void FuseTorchRow(const float* from, float weight, float* sums, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        sums[i] = std::fma(from[i], weight, sums[i]);
}

void MixTorchRowFused(const std::uint8_t* upper, const std::uint8_t* lower, const int* columns,
                      const float* columnWeights, float upperWeight, float lowerWeight,
                      std::size_t width, std::size_t channels, bool channelsLast, float* to)
{
    if (channelsLast)
        LastRow(upper, lower, columns, columnWeights, upperWeight, lowerWeight, width, to);
    else
        FirstRow(upper, lower, columns, columnWeights, upperWeight, lowerWeight, width, channels,
                 to);
}

void MixTorchRowFused(const std::uint16_t* upper, const std::uint16_t* lower, const int* columns,
                      const float* columnWeights, float upperWeight, float lowerWeight,
                      std::size_t width, std::size_t channels, bool channelsLast, float* to)
{
    if (channelsLast)
        LastRow(upper, lower, columns, columnWeights, upperWeight, lowerWeight, width, to);
    else
        FirstRow(upper, lower, columns, columnWeights, upperWeight, lowerWeight, width, channels,
                 to);
}

#endif
