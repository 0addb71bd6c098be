// The row loops of the fast path: a portable form, and on x86-64 an AVX2 form that is called
// only where the processor has AVX2 (BILINEAR_AVX2 says the build has it).
#ifndef BILINEAR_ROWS_H
#define BILINEAR_ROWS_H

#include <cstdint>

// A pair of source rows is kept as one word per column: the upper row's sample in bits 0-7,
// the lower row's in bits 8-15 and kWordMark in bits 16-31, so that the four neighbours of
// column c are in the words c and c + 1. The portable loop ignores the mark; the AVX2 loop puts
// a sample below it to read the pair as the double 2^52 + sample.
constexpr std::uint32_t kWordMark = 0x4330;

inline std::uint32_t PairWord(unsigned char upper, unsigned char lower)
{
    return static_cast<std::uint32_t>(upper | lower << 8) | kWordMark << 16;
}

// Fills words[0, count) from two source rows.
void InterleaveRows(const unsigned char* upper, const unsigned char* lower, int count,
                    std::uint32_t* words);

// Mixes count output samples of one row: those whose left neighbours are the columns base[j],
// at the fractions fractions[j] across and fr down.
void MixRow(const std::uint32_t* words, const int* base, const double* fractions, int count,
            double fr, unsigned char* out);

#if BILINEAR_AVX2
void InterleaveRowsAvx2(const unsigned char* upper, const unsigned char* lower, int count,
                        std::uint32_t* words);
void MixRowAvx2(const std::uint32_t* words, const int* base, const double* fractions, int count,
                double fr, unsigned char* out);
#endif

#endif
