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

// OpenCV's INTER_LINEAR horizontal pass of 8-bit samples, `count` of them: to[i] = row[o] x
// left + row[o + channels] x right with o = offsets[i], left the low 16 bits of weights[i] and
// right its high 16 (11-bit weights, so that the sums are exact in int32). The vector build
// takes the samples of each block of four, i to i + 3 from i = 4b, as the 16 bytes from
// row + windows[b] picked by the 16 indices shuffles[16b...] (a window of -1: the block's taps
// do not fit in 16 bytes, mixed one by one); a window's bytes lie within the row. Any thread.
void MixOpenCvColumns8(const std::uint8_t* row, const std::int32_t* offsets,
                       const std::int32_t* weights, const std::int32_t* windows,
                       const std::uint8_t* shuffles, int channels, std::int32_t* to,
                       std::size_t count);

// OpenCV's INTER_LINEAR_EXACT vertical mix of two rows of 8-bit horizontal sums (in 1/256,
// below 2^16): (upper x (256 - lowerWeight) + lower x lowerWeight + 2^15) >> 16, exact in 32
// bits. `count` samples. Any thread.
void MixOpenCvExactRows8(const std::int32_t* upper, const std::int32_t* lower,
                         std::int32_t lowerWeight, std::uint8_t* to, std::size_t count);

// Pillow's horizontal pass of one 8-bit channel: for each of `outputs` samples, start plus
// row[first[x] + k] x weights[x x span + k] for k below counts[x] (int32, as Pillow sums),
// into sums[x]. `span` is a multiple of 8 at least every count, the weights past a count 0;
// the vector build reads `span` bytes from first[x] where the row (rowLength samples) has
// them. Any thread.
void MixPillowColumns8(const std::uint8_t* row, const int* first, const int* counts,
                       const std::int32_t* weights, std::size_t span, std::size_t outputs,
                       std::size_t rowLength, std::int32_t start, std::int32_t* sums);

// Pillow's vertical pass, one tap: sums[i] += row[i] x weight for `count` samples (int32, as
// Pillow sums; integer sums are the same in any order). Any thread.
void AddPillowRow(const std::uint8_t* row, std::int32_t weight, std::int32_t* sums,
                  std::size_t count);

// Whether the processor has AVX2 and FMA and the fused loops below were built for it: PyTorch's
// fused arithmetic in one instruction each. Any thread.
bool HasFusedKernels();

// PyTorch's antialias horizontal pass, fused as its AVX2 build fuses it: for each of `outputs`
// pixels, its `counts[x]` taps (at least one), the samples of `line` from index[x x width] on
// one after the other, with weights[x x width...]; the first product, then blocks of four of
// the rest as rounded products added in order, the products left over fused into the sum.
// Only where HasFusedKernels(). Any thread.
void MixTorchTapsFused(const float* line, const int* index, const float* weights, const int* counts,
                       std::size_t width, std::size_t outputs, float* to);

// The same sums for blocks of eight pixels side by side, each pixel in a lane of its own:
// per block b and tap k (below width), the eight lanes' sample indices into `line`, their
// weights and whether the tap is fused (all bits set) or a rounded product added (0), at
// [(b x width + k) x 8 + lane]. A tap past a lane's own has weight 0, is not fused and reads
// a sample within the line: adding its product 0 leaves the sum as it is. Only where
// HasFusedKernels(). Any thread.
void MixTorchTapBlocksFused(const float* line, const std::int32_t* indices, const float* weights,
                            const std::int32_t* fused, std::size_t width, std::size_t blocks,
                            float* to);

// MixTorchTapsFused's sums for eight rows at once: lines[r] (`length` floats each) into
// to[r] (`outputs` floats each), the rows side by side in the lanes of one vector, so that each
// tap is one load for the eight; `scratch` holds (length + outputs) x 8 floats. Only where
// HasFusedKernels(). Any thread.
void MixTorchTapRowsFused(const float* const* lines, std::size_t length, const int* index,
                          const float* weights, const int* counts, std::size_t width,
                          std::size_t outputs, float* scratch, float* const* to);

// sums[i] = fma(from[i], weight, sums[i]) for `count` floats. Only where HasFusedKernels().
// Any thread.
void FuseTorchRow(const float* from, float weight, float* sums, std::size_t count);

// PyTorch's plain bilinear of one output row, fused, from its two source rows: columns and
// columnWeights hold each pixel's two columns and weights. Channels last (one channel): the
// four weights as products in float kept as double, the sum in double, the last three
// products fused into it; else per channel each row's two columns mixed in float, the first
// product fused, then the two rows the same way. `width` pixels of `channels` floats into
// `to`. Only where HasFusedKernels(). Any thread.
void MixTorchRowFused(const std::uint8_t* upper, const std::uint8_t* lower, const int* columns,
                      const float* columnWeights, float upperWeight, float lowerWeight,
                      std::size_t width, std::size_t channels, bool channelsLast, float* to);
void MixTorchRowFused(const std::uint16_t* upper, const std::uint16_t* lower, const int* columns,
                      const float* columnWeights, float upperWeight, float lowerWeight,
                      std::size_t width, std::size_t channels, bool channelsLast, float* to);

// PyTorch's float results back into samples: each rounded half to even (torch.round) and
// clamped to 0..maxval, value i into to[i x stride]. `count` values. Only where
// HasFusedKernels(), whose build rounds in one instruction. Any thread.
void PutTorchRow(const float* values, std::size_t count, std::size_t stride, float maxval,
                 std::uint8_t* to);
void PutTorchRow(const float* values, std::size_t count, std::size_t stride, float maxval,
                 std::uint16_t* to);

// The same loops as compiled for AVX2; called only where the processor has it.
void MixOpenCvRows8Avx2(const int* upper, const int* lower, int upperWeight, int lowerWeight,
                        std::uint8_t* to, std::size_t count);
void MixOpenCvColumns8Avx2(const std::uint8_t* row, const std::int32_t* offsets,
                           const std::int32_t* weights, const std::int32_t* windows,
                           const std::uint8_t* shuffles, int channels, std::int32_t* to,
                           std::size_t count);
void MixOpenCvExactRows8Avx2(const std::int32_t* upper, const std::int32_t* lower,
                             std::int32_t lowerWeight, std::uint8_t* to, std::size_t count);
void MixPillowColumns8Avx2(const std::uint8_t* row, const int* first, const int* counts,
                           const std::int32_t* weights, std::size_t span, std::size_t outputs,
                           std::size_t rowLength, std::int32_t start, std::int32_t* sums);
void AddPillowRowAvx2(const std::uint8_t* row, std::int32_t weight, std::int32_t* sums,
                      std::size_t count);

#endif
