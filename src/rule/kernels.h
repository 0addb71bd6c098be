// The row loops of the fast path: a portable form; on x86-64 an AVX2 form that is called only
// where the processor has AVX2 (BILINEAR_AVX2 says the build has it); and in WebAssembly builds
// with SIMD (__wasm_simd128__) a form in its 128-bit vectors. Each gives the portable form's
// samples, and may be called from any thread at once.
#ifndef KERNELS_H
#define KERNELS_H

#include "rule/bilinear.h"

#include <cmath>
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
    // 8 bits only: fc of each sample as a float, for the narrow mix (see NarrowValue), or null
    // where every sample goes through the double mix; and whether each fc is a multiple of
    // 1/128, which makes the narrow mix exact wherever fr is one too.
    const float* narrow = nullptr;
    bool narrowExact = false;
    // For the AVX2 loop: whether each pair of groups of four from the first has one groupBase.
    bool eightTogether = false;
    // 8 bits only, where every fc is a multiple of 1/64, or null: the weights of the whole-number
    // mix (see SixBitFraction) of each sample, 64 - 64 fc in the low 16 bits and 64 fc above.
    const std::int32_t* whole = nullptr;
};

// The whole-number mix of 8-bit samples, where fr and every fc are multiples of 1/64: the
// true mix times 4096 is N = (64 - 64 fc) x ((64 - 64 fr) p00 + 64 fr p10) + 64 fc x ((64 -
// 64 fr) p01 + 64 fr p11), a whole number, and the doubles of BilinearValue are exact at such
// fractions (none of their steps needs more than 26 bits), so that the rule's sample is N / 4096
// truncated, or (N + 2048) / 4096 truncated when rounding to the nearest. The inner sums are
// at most 255 x 64, N at most 255 x 4096.
inline bool SixBitFraction(double f)
{
    return f * 64 == std::floor(f * 64);
}

// The narrow mix of 8-bit samples, in floats, as two steps across and one down. It is used only
// where it truncates (or rounds) as BilinearValue's doubles do:
// - Where fr and every fc are multiples of 1/128, every float step is exact (the samples below
//   256 take 8 bits, the fractions 7, no step needs more than 22 of a float's 24), and so is
//   every double step of BilinearValue (at most 32 bits): both give the true mix.
// - Otherwise neither is exact. Each float step is off by at most half a float's step below
//   256, 2^-17, and the fractions by as much again when they become floats: the narrow mix
//   (plus 0.5 when rounding to the nearest) lies within 14 x 2^-17 of the true value, the
//   double mix within 2^-40. Where the narrow mix is at least kNarrowMargin from a whole
//   number, no whole number lies between them and both truncate alike; where it is nearer, as
//   where four equal neighbours mix to themselves or an ulp below, the doubles decide.
// The steps across depend on one source row each, so the row loops take them once per source
// row (Across) for every output row that reads it, and the step down once per output sample
// (Down): the very float operations of NarrowValue, in its order, so the bound holds as it is.
// Where fr is 0, Down(upper, lower, 0) is upper + 0 x (lower - upper), upper exactly whatever
// the (finite) lower, so the lower row's step across need not be taken.
template <typename Real> inline Real Across(Real left, Real right, Real fc)
{
    return left + fc * (right - left);
}

template <typename Real> inline Real Down(Real upper, Real lower, Real fr)
{
    return upper + fr * (lower - upper);
}

template <typename Real>
inline Real NarrowValue(Real p00, Real p01, Real p11, Real p10, Real fr, Real fc)
{
    return Down(Across(p00, p01, fc), Across(p10, p11, fc), fr);
}

// More than 14 x 2^-17, the narrow mix's error bound above.
constexpr float kNarrowMargin = 1.0F / 4096;

// Whether a fraction in [0, 1) is a multiple of 1/128; a product by 128 is exact.
inline bool SevenBitFraction(double f)
{
    return f * 128 == std::floor(f * 128);
}

// The output samples of an 8-bit row that have four neighbours, as the narrow mix in two steps
// reads them: sample j mixes source samples base[j] and base[j] + step of a row at fc.
struct SplitColumns
{
    const int* base;
    const float* fractions;      // fc of each sample as a float
    const double* ruleFractions; // fc of each sample as the rule has it, for the doubles
    int step;                    // the samples of a pixel
    int count;
    bool exact;    // whether every fc is a multiple of 1/128
    int wordCount; // samples [0, wordCount) have four bytes of a row from base on
    // For the AVX2 loops, or null: for each group of four samples from the first, the first
    // of 16 bytes of a source row that hold all their neighbours, or -1 where none do; and the
    // places of their left neighbours among the 16 in bytes 0 to 3, of their right ones in 4 to 7.
    const int* groupBase = nullptr;
    const std::uint64_t* places = nullptr;
};

// Fills across[0, count) with the step across of one source row: Across(row[base[j]],
// row[base[j] + step], fc[j]) in floats.
void MixAcross(const std::uint8_t* row, const SplitColumns& columns, float* across);

// Mixes the samples of one output row at fr from the steps across of its upper and lower
// source rows (lowerAcross may be upperAcross where fr is 0: Down is then upper exactly, as it
// is with any lower row); where the narrow mix is not exact and lies near a whole number, the
// samples go through BilinearValue from the source rows upper and lower.
void MixDown(const float* upperAcross, const float* lowerAcross, const std::uint8_t* upper,
             const std::uint8_t* lower, const SplitColumns& columns, double fr, Rounding rounding,
             std::uint8_t* out);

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

// Mixes the samples of one output row at the row fraction fr, 8-bit rows by the narrow mix where
// columns.narrow is set and it gives the same samples, else by BilinearValue.
void MixRow(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
            std::uint8_t* out);
void MixRow(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
            std::uint16_t* out);

#if BILINEAR_AVX2
// MixAcross and MixDown, eight samples at a time; groups of four whose columns.groupBase is -1
// (or all, where it is null) read their neighbours one by one.
void MixAcrossAvx2(const std::uint8_t* row, const SplitColumns& columns, float* across);
void MixDownAvx2(const float* upperAcross, const float* lowerAcross, const std::uint8_t* upper,
                 const std::uint8_t* lower, const SplitColumns& columns, double fr,
                 Rounding rounding, std::uint8_t* out);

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
