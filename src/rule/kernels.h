// The row loops of the fast path: a portable form; on x86-64 an AVX2 form that is called only
// where the processor has AVX2 (BILINEAR_AVX2 says the build has it); and in WebAssembly builds
// with SIMD (__wasm_simd128__) a form in its 128-bit vectors. Each gives the portable form's
// samples, and may be called from any thread at once.
#ifndef KERNELS_H
#define KERNELS_H

#include "rule/bilinear.h"

#include <cstdint>

// A pair of source rows is kept as one quad per sample s that has a right neighbour: the
// samples upper[s], lower[s], upper[s + step] and lower[s + step], where step is the number of
// channels, so that a quad holds all four neighbours of one channel of one pixel. An 8-bit
// quad has them in bytes 0 to 3, a 16-bit quad in its four 16-bit quarters.
inline std::uint32_t Quad(std::uint8_t p00, std::uint8_t p10, std::uint8_t p01, std::uint8_t p11)
{
    return static_cast<std::uint32_t>(p00 | p10 << 8 | p01 << 16) | static_cast<std::uint32_t>(p11)
                                                                        << 24;
}

inline std::uint64_t Quad(std::uint16_t p00, std::uint16_t p10, std::uint16_t p01,
                          std::uint16_t p11)
{
    return std::uint64_t{p00} | std::uint64_t{p10} << 16 | std::uint64_t{p01} << 32 |
           std::uint64_t{p11} << 48;
}

// Quads that a row loop may read past the last one: the AVX2 loop reads eight at a time.
constexpr int kQuadsPadding = 7;

// The output samples of a row that have four neighbours, channel by channel.
struct RowColumns
{
    const int* base;            // the quad of each sample
    const double* fractions;    // fc of each sample
    const int* groupBase;       // for the AVX2 loop, or null; see MixRowAvx2
    const unsigned char* lanes; // likewise
    int count;
};

// Fills quads[0, count) from two source rows.
void InterleaveRows(const std::uint8_t* upper, const std::uint8_t* lower, int step, int count,
                    std::uint32_t* quads);
void InterleaveRows(const std::uint16_t* upper, const std::uint16_t* lower, int step, int count,
                    std::uint64_t* quads);

// A mixed value as a sample, truncated or rounded to the nearest. A mix is never below 0: its
// samples are not, nor are its weights f and 1 - f, f being a position less its floor, in
// [0, 1). So v + 0.5 is positive, and truncating it is RoundedSample's floor(v + 0.5), without
// a call to floor.
template <typename Sample, bool nearest> inline Sample RowSample(double v)
{
    return TruncatedSample<Sample>(nearest ? v + 0.5 : v);
}

// Mixes the samples of one output row at the row fraction fr.
void MixRow(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
            std::uint8_t* out);
void MixRow(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
            std::uint16_t* out);

#if BILINEAR_AVX2
void InterleaveRowsAvx2(const std::uint8_t* upper, const std::uint8_t* lower, int step, int count,
                        std::uint32_t* quads);
void InterleaveRowsAvx2(const std::uint16_t* upper, const std::uint16_t* lower, int step, int count,
                        std::uint64_t* quads);

// Mixes four output samples at a time. For 8 bits, where the quads of every four samples (from
// the first) lie among the eight from some quad, columns.groupBase holds that quad for each
// group of four and columns.lanes the place of each sample's quad among the eight: the eight
// are then read at once and the four picked by one permutation. Otherwise both are null and
// each sample's quad is read apart, as it always is for 16 bits.
void MixRowAvx2(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
                std::uint8_t* out);
void MixRowAvx2(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
                std::uint16_t* out);
#endif

#if defined(__wasm_simd128__)
void InterleaveRowsWasm(const std::uint8_t* upper, const std::uint8_t* lower, int step, int count,
                        std::uint32_t* quads);
void InterleaveRowsWasm(const std::uint16_t* upper, const std::uint16_t* lower, int step, int count,
                        std::uint64_t* quads);

// Mixes two output samples to a vector of doubles, each sample's quad read on its own;
// columns.groupBase and columns.lanes are not read.
void MixRowWasm(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
                std::uint8_t* out);
void MixRowWasm(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
                std::uint16_t* out);
#endif

#endif
