// The row loops of the libraries' integer passes, where the same sums in vector registers give
// the same bits: compiled for AVX2 too, and that build taken on processors that have it.
#ifndef LIKE_KERNELS_H
#define LIKE_KERNELS_H

#include <cstddef>
#include <cstdint>

// OpenCV's INTER_LINEAR vertical mix of two rows of 8-bit horizontal sums (in 1/2048): each
// sum >> 4, times its 11-bit weight, >> 16, the two added, (sum + 2) >> 2, clamped to 0..255.
// `count` samples. Any thread.
void MixOpenCvRows8(const int* upper, const int* lower, int upperWeight, int lowerWeight,
                    std::uint8_t* to, std::size_t count);

// Pillow's vertical pass, one tap: sums[i] += row[i] x weight for `count` samples (int32, as
// Pillow sums; integer sums are the same in any order). Any thread.
void AddPillowRow(const std::uint8_t* row, std::int32_t weight, std::int32_t* sums,
                  std::size_t count);

// The same loops as compiled for AVX2; called only where the processor has it.
void MixOpenCvRows8Avx2(const int* upper, const int* lower, int upperWeight, int lowerWeight,
                        std::uint8_t* to, std::size_t count);
void AddPillowRowAvx2(const std::uint8_t* row, std::int32_t weight, std::int32_t* sums,
                      std::size_t count);

#endif
