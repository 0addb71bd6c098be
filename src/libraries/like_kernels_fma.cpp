// PyTorch's fused arithmetic compiled with -mavx2 -mfma, so that each std::fma is one
// instruction (and a loop of them a vector of them) instead of a call into the maths library.
// Each product the code does not fuse is still rounded on its own: the project compiles with
// contraction off, so these give the bits of the same code built plainly. Built plainly
// elsewhere (other processors, MSVC), where HasFusedKernels() keeps them from being called.
#include "libraries/like_kernels.h"

#include <algorithm>
#include <cmath>

#if defined(BILINEAR_AVX2)
#include <immintrin.h>
#endif

namespace
{

// Blends a row by one pass over four samples per output, in double. The column indices are used as
// sample offsets as they stand and each x gives one float, so width counts output samples here,
// where FirstRow counts pixels and multiplies by channels.
template <typename Sample>
void LastRow(const Sample* upper, const Sample* lower, const int* columns,
             const float* columnWeights, float upperWeight, float lowerWeight, std::size_t width,
             float* to)
{
    for (std::size_t x = 0; x < width; ++x)
    {
        const float left = columnWeights[2 * x];
        const float right = columnWeights[2 * x + 1];
        // Each weight product is rounded to float before it widens to double. Widening a factor
        // first would keep more bits and could change the result.
        const double w00 = upperWeight * left;
        const double w01 = upperWeight * right;
        const double w10 = lowerWeight * left;
        const double w11 = lowerWeight * right;
        const double i00 = upper[columns[2 * x]];
        const double i01 = upper[columns[2 * x + 1]];
        const double i10 = lower[columns[2 * x]];
        const double i11 = lower[columns[2 * x + 1]];
        // The order fixes the bits: the upper right product is rounded alone, then the other three
        // are fused in turn. With samples 10, 20 over 30, 40 and all four weights 0.5, each
        // product is 0.25 and the sum goes 5, 7.5, 15, 25.
        double sum = std::fma(i00, w00, i01 * w01);
        sum = std::fma(i10, w10, sum);
        sum = std::fma(i11, w11, sum);
        to[x] = static_cast<float>(sum);
    }
}

// Blends along the row first, then between the rows, all in float, so its last bits can differ
// from LastRow's. Columns hold pixel indices, and width x channels floats are written,
// interleaved.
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
            // Only the left product is fused; the right one is rounded first. Swapping them could
            // change the last bit.
            const float top = std::fma(static_cast<float>(upper[l + c]), left,
                                       static_cast<float>(upper[r + c]) * right);
            const float bottom = std::fma(static_cast<float>(lower[l + c]), left,
                                          static_cast<float>(lower[r + c]) * right);
            to[x * channels + c] = std::fma(top, upperWeight, bottom * lowerWeight);
        }
    }
}

// Rounds under the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5 gives 4.
// The clamp comes before the cast, so maxval must fit Sample. A stride above 1 fills one channel
// of an interleaved row and leaves the samples between untouched.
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

// Each output owns width slots in index and weights, of which the first count weights are used.
// Only the first index is read, so an output's taps must be consecutive samples.
void MixTorchTapsFused(const float* line, const int* index, const float* weights, const int* counts,
                       std::size_t width, std::size_t outputs, float* to)
{
    for (std::size_t x = 0; x < outputs; ++x)
    {
        // The taps follow each other: no index to load for each.
        const float* from = line + index[x * width];
        const float* w = weights + x * width;
        const auto count = static_cast<std::size_t>(counts[x]);
        // The first product and the blocks of four after it plain, the rest fused.
        const std::size_t plain = (std::max<std::size_t>(count, 1) - 1) / 4 * 4 + 1;
        float sum = from[0] * w[0];
        for (std::size_t k = 1; k < plain; ++k)
            sum += from[k] * w[k];
        for (std::size_t k = plain; k < count; ++k)
            sum = std::fma(from[k], w[k], sum);
        to[x] = sum;
    }
}

#if defined(BILINEAR_AVX2)

// Mixes eight outputs at a time, one per lane. Tap k of a block's eight outputs lies together, at
// (b * width + k) * 8. All width taps are gathered for every lane, so unused slots also need an
// index inside the line.
void MixTorchTapBlocksFused(const float* line, const std::int32_t* indices, const float* weights,
                            const std::int32_t* fused, std::size_t width, std::size_t blocks,
                            float* to)
{
    for (std::size_t b = 0; b < blocks; ++b)
    {
        const std::size_t at = b * width * 8;
        __m256 sum = _mm256_mul_ps(
            _mm256_i32gather_ps(
                line, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + at)), 4),
            _mm256_loadu_ps(weights + at));
        for (std::size_t k = 1; k < width; ++k)
        {
            const std::size_t tap = at + k * 8;
            const __m256 sample = _mm256_i32gather_ps(
                line, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + tap)), 4);
            const __m256 weight = _mm256_loadu_ps(weights + tap);
            const __m256 added = _mm256_add_ps(sum, _mm256_mul_ps(sample, weight));
            const __m256 fusedSum = _mm256_fmadd_ps(sample, weight, sum);
            // The blend looks only at the top bit of each entry: -1 picks the fused sum, 0 the
            // plain one. A mask of 1 would pick the plain sum here but the fused one in the scalar
            // version below.
            sum = _mm256_blendv_ps(added, fusedSum,
                                   _mm256_castsi256_ps(_mm256_loadu_si256(
                                       reinterpret_cast<const __m256i*>(fused + tap))));
        }
        _mm256_storeu_ps(to + b * 8, sum);
    }
}

namespace
{

// The 8 x 8 floats in v, rows to columns.
inline void Transpose(__m256 (&v)[8])
{
    // Writing the rows as a to h, the first step pairs neighbours within each 128-bit half: t[0]
    // is a0 b0 a1 b1, a4 b4 a5 b5.
    __m256 t[8];
    for (std::size_t i = 0; i < 4; ++i)
    {
        t[2 * i] = _mm256_unpacklo_ps(v[2 * i], v[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_ps(v[2 * i], v[2 * i + 1]);
    }
    __m256 u[8];
    for (std::size_t i = 0; i < 2; ++i)
    {
        // Pairs become fours: u[0] is a0 b0 c0 d0, a4 b4 c4 d4, and u[4] the same for e to h.
        u[4 * i] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
        u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
        u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
        u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
    }
    for (std::size_t i = 0; i < 4; ++i)
    {
        // Joining the low halves gives columns 0 to 3, the high halves columns 4 to 7.
        v[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        v[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

} // namespace

// Does eight rows at once with taps they share; lines and to must each hold eight pointers.
// Scratch needs 8 * (length + outputs) floats, the turned samples first and the sums after them,
// with no alignment required.
void MixTorchTapRowsFused(const float* const* lines, std::size_t length, const int* index,
                          const float* weights, const int* counts, std::size_t width,
                          std::size_t outputs, float* scratch, float* const* to)
{
    // The eight rows' samples column by column: column c's eight at columns[8 c].
    float* columns = scratch;
    std::size_t c = 0;
    for (; c + 8 <= length; c += 8)
    {
        __m256 v[8];
        for (std::size_t r = 0; r < 8; ++r)
            v[r] = _mm256_loadu_ps(lines[r] + c);
        Transpose(v);
        for (std::size_t j = 0; j < 8; ++j)
            _mm256_storeu_ps(columns + 8 * (c + j), v[j]);
    }
    // The columns left over when length is no multiple of eight, in the same layout.
    for (; c < length; ++c)
        for (std::size_t r = 0; r < 8; ++r)
            columns[8 * c + r] = lines[r][c];
    // Each output's taps, the eight rows in the lanes, in MixTorchTapsFused's order.
    float* sums = scratch + 8 * length;
    for (std::size_t x = 0; x < outputs; ++x)
    {
        // Consecutive taps are eight floats apart here, since each column holds one sample per
        // row.
        const float* from = columns + 8 * static_cast<std::size_t>(index[x * width]);
        const float* w = weights + x * width;
        const auto count = static_cast<std::size_t>(counts[x]);
        // This split must stay equal to MixTorchTapsFused's, or a row's bits would depend on which
        // of the two mixed it.
        const std::size_t plain = (std::max<std::size_t>(count, 1) - 1) / 4 * 4 + 1;
        __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(from), _mm256_set1_ps(w[0]));
        for (std::size_t k = 1; k < plain; ++k)
            sum = _mm256_add_ps(sum,
                                _mm256_mul_ps(_mm256_loadu_ps(from + 8 * k), _mm256_set1_ps(w[k])));
        for (std::size_t k = plain; k < count; ++k)
            sum = _mm256_fmadd_ps(_mm256_loadu_ps(from + 8 * k), _mm256_set1_ps(w[k]), sum);
        _mm256_storeu_ps(sums + 8 * x, sum);
    }
    // Back to rows.
    std::size_t x = 0;
    // Transposing again undoes the first turn. With 19 outputs, 0 to 15 go through here and 16 to
    // 18 through the loop below.
    for (; x + 8 <= outputs; x += 8)
    {
        __m256 v[8];
        for (std::size_t j = 0; j < 8; ++j)
            v[j] = _mm256_loadu_ps(sums + 8 * (x + j));
        Transpose(v);
        for (std::size_t r = 0; r < 8; ++r)
            _mm256_storeu_ps(to[r] + x, v[r]);
    }
    for (; x < outputs; ++x)
        for (std::size_t r = 0; r < 8; ++r)
            to[r][x] = sums[8 * x + r];
}

#else

// Without AVX2 the rows go one by one, and scratch is left untouched.
void MixTorchTapRowsFused(const float* const* lines, std::size_t /*length*/, const int* index,
                          const float* weights, const int* counts, std::size_t width,
                          std::size_t outputs, float* /*scratch*/, float* const* to)
{
    for (std::size_t r = 0; r < 8; ++r)
        MixTorchTapsFused(lines[r], index, weights, counts, width, outputs, to[r]);
}

void MixTorchTapBlocksFused(const float* line, const std::int32_t* indices, const float* weights,
                            const std::int32_t* fused, std::size_t width, std::size_t blocks,
                            float* to)
{
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t lane = 0; lane < 8; ++lane)
        {
            // The same layout as the vector version: with width 3, tap 1 of lane 5 in block 2 is
            // at (2 * 3 + 1) * 8 + 5 = 61.
            const auto tap = [&](std::size_t k) { return (b * width + k) * 8 + lane; };
            float sum = line[indices[tap(0)]] * weights[tap(0)];
            for (std::size_t k = 1; k < width; ++k)
            {
                const float sample = line[indices[tap(k)]];
                sum = fused[tap(k)] != 0 ? std::fma(sample, weights[tap(k)], sum)
                                         : sum + sample * weights[tap(k)];
            }
            to[b * 8 + lane] = sum;
        }
}

#endif

// Adds one weighted row to sums in place, so the caller sets their starting values, and the order
// of its calls decides the rounding.
void FuseTorchRow(const float* from, float weight, float* sums, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        sums[i] = std::fma(from[i], weight, sums[i]);
}

void MixTorchRowFused(const std::uint8_t* upper, const std::uint8_t* lower, const int* columns,
                      const float* columnWeights, float upperWeight, float lowerWeight,
                      std::size_t width, std::size_t channels, bool channelsLast, float* to)
{
    // The layouts differ in arithmetic as well as in indexing. The first branch ignores channels,
    // so width and columns must already count single samples.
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
