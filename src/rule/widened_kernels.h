// The widened triangle's two passes over pictures without alpha, as loops over whole rows: the
// portable ones and, where the build has them, the same in AVX2, four doubles at a time. Every
// loop forms each mean exactly as MeanOver does (widened_plan.h): the products weight x value
// added one tap after another in tap order from 0, each product rounded before its sum (no fused
// multiply-add: the build forbids contracting them), the mean clamped into the range of its values.
// Lanes hold different means, never parts of one sum, so the doubles are the same bits whichever
// loop runs.
#ifndef WIDENED_KERNELS_H
#define WIDENED_KERNELS_H

#include "rule/sampling.h"

#include <cstddef>
#include <cstdint>

// Step 1 along a row: for each n in [0, values), the mean of rows[t][n] weighted by weights[t]
// over the `count` rows (at least one) in their order, into means[n]. The rows and weights are
// the caller's; any thread.
void MeansDown(const std::uint8_t* const* rows, const double* weights, std::size_t count,
               std::size_t values, double* means);
void MeansDown(const std::uint16_t* const* rows, const double* weights, std::size_t count,
               std::size_t values, double* means);

// The column taps of every output pixel of a row, flat: pixel j mixes the means of the source
// columns index[first[j]] .. index[first[j + 1] - 1] weighted by weight[same]; `outside[j]` set
// makes it maxval throughout (the demo's edge). An index may be the constant's column (one
// past the last). All of it is the plan's.
struct AcrossTaps
{
    const int* first; // outWidth + 1 entries
    const int* index; // a source column, or the width for the constant's column
    const double* weight;
    const unsigned char* outside;
    int outWidth;
};

// Steps 2 to 4 for one output row without alpha: each sample of `channels` (1 or 3) the mean of
// its column means across, rounded; `means` holds each source column's `channels` means one
// after another, and may be read up to 4 doubles past the last column's.
void PixelsAcross(const double* means, const AcrossTaps& across, int channels, int maxval,
                  Rounding rounding, std::uint8_t* out);
void PixelsAcross(const double* means, const AcrossTaps& across, int channels, int maxval,
                  Rounding rounding, std::uint16_t* out);

#if BILINEAR_AVX2
// The same loops in AVX2; only on processors that have it.
void MeansDownAvx2(const std::uint8_t* const* rows, const double* weights, std::size_t count,
                   std::size_t values, double* means);
void MeansDownAvx2(const std::uint16_t* const* rows, const double* weights, std::size_t count,
                   std::size_t values, double* means);
void PixelsAcrossAvx2(const double* means, const AcrossTaps& across, int channels, int maxval,
                      Rounding rounding, std::uint8_t* out);
void PixelsAcrossAvx2(const double* means, const AcrossTaps& across, int channels, int maxval,
                      Rounding rounding, std::uint16_t* out);
#endif

#endif
