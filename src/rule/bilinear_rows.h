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

// Words that a row loop may read past the last column's: the AVX2 loop reads eight at a time.
constexpr int kWordsPadding = 7;

// The output columns of a row that have four neighbours.
struct RowColumns
{
    const int* base;            // c0 of each column
    const double* fractions;    // fc of each column
    const unsigned char* lanes; // for the AVX2 loop, or null; see MixRowAvx2
    int count;
};

// Fills words[0, count) from two source rows.
void InterleaveRows(const unsigned char* upper, const unsigned char* lower, int count,
                    std::uint32_t* words);

// Mixes the samples of one output row at the row fraction fr.
void MixRow(const std::uint32_t* words, const RowColumns& columns, double fr, unsigned char* out);

#if BILINEAR_AVX2
void InterleaveRowsAvx2(const unsigned char* upper, const unsigned char* lower, int count,
                        std::uint32_t* words);

// Mixes four output columns at a time. Where the neighbours of every four columns (from the
// first) lie in the eight words from the first column's c0, columns.lanes holds, for each
// column j, the positions of its words c0 and c0 + 1 among those eight, at 2j and 2j + 1:
// the eight words are then read at once and the lanes picked by one shuffle. Otherwise
// columns.lanes is null and each column's words are read apart.
void MixRowAvx2(const std::uint32_t* words, const RowColumns& columns, double fr,
                unsigned char* out);
#endif

#endif
