// The fast path's row loops in WebAssembly's 128-bit SIMD, two samples to a vector of doubles.
// Built only where the compiler targets it (-msimd128), where every engine that loads the
// module runs it.
#if defined(__wasm_simd128__)

#include "rule/bilinear.h"
#include "rule/kernels.h"

#include <wasm_simd128.h>

#include <cstdint>

void InterleaveRowsWasm(const std::uint8_t* upper, const std::uint8_t* lower, int step, int count,
                        std::uint32_t* quads)
{
    int s = 0;
    for (; s + 16 <= count; s += 16)
    {
        // The right neighbours end at upper + count + step, the end of the row.
        const v128_t up = wasm_v128_load(upper + s);
        const v128_t down = wasm_v128_load(lower + s);
        const v128_t upRight = wasm_v128_load(upper + s + step);
        const v128_t downRight = wasm_v128_load(lower + s + step);
        const v128_t left0 =
            wasm_i8x16_shuffle(up, down, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const v128_t left1 = wasm_i8x16_shuffle(up, down, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                                29, 14, 30, 15, 31);
        const v128_t right0 = wasm_i8x16_shuffle(upRight, downRight, 0, 16, 1, 17, 2, 18, 3, 19, 4,
                                                 20, 5, 21, 6, 22, 7, 23);
        const v128_t right1 = wasm_i8x16_shuffle(upRight, downRight, 8, 24, 9, 25, 10, 26, 11, 27,
                                                 12, 28, 13, 29, 14, 30, 15, 31);
        // Each 16-bit lane of left and right is an upper and a lower sample; a quad is one of
        // each.
        wasm_v128_store(quads + s, wasm_i16x8_shuffle(left0, right0, 0, 8, 1, 9, 2, 10, 3, 11));
        wasm_v128_store(quads + s + 4,
                        wasm_i16x8_shuffle(left0, right0, 4, 12, 5, 13, 6, 14, 7, 15));
        wasm_v128_store(quads + s + 8, wasm_i16x8_shuffle(left1, right1, 0, 8, 1, 9, 2, 10, 3, 11));
        wasm_v128_store(quads + s + 12,
                        wasm_i16x8_shuffle(left1, right1, 4, 12, 5, 13, 6, 14, 7, 15));
    }
    InterleaveRows(upper + s, lower + s, step, count - s, quads + s);
}

void InterleaveRowsWasm(const std::uint16_t* upper, const std::uint16_t* lower, int step, int count,
                        std::uint64_t* quads)
{
    int s = 0;
    for (; s + 8 <= count; s += 8)
    {
        const v128_t up = wasm_v128_load(upper + s);
        const v128_t down = wasm_v128_load(lower + s);
        const v128_t upRight = wasm_v128_load(upper + s + step);
        const v128_t downRight = wasm_v128_load(lower + s + step);
        const v128_t left0 = wasm_i16x8_shuffle(up, down, 0, 8, 1, 9, 2, 10, 3, 11);
        const v128_t left1 = wasm_i16x8_shuffle(up, down, 4, 12, 5, 13, 6, 14, 7, 15);
        const v128_t right0 = wasm_i16x8_shuffle(upRight, downRight, 0, 8, 1, 9, 2, 10, 3, 11);
        const v128_t right1 = wasm_i16x8_shuffle(upRight, downRight, 4, 12, 5, 13, 6, 14, 7, 15);
        wasm_v128_store(quads + s, wasm_i32x4_shuffle(left0, right0, 0, 4, 1, 5));
        wasm_v128_store(quads + s + 2, wasm_i32x4_shuffle(left0, right0, 2, 6, 3, 7));
        wasm_v128_store(quads + s + 4, wasm_i32x4_shuffle(left1, right1, 0, 4, 1, 5));
        wasm_v128_store(quads + s + 6, wasm_i32x4_shuffle(left1, right1, 2, 6, 3, 7));
    }
    InterleaveRows(upper + s, lower + s, step, count - s, quads + s);
}

namespace
{

// Two doubles in one vector, which BilinearValue mixes lane by lane with the scalar text.
typedef double Double2 __attribute__((vector_size(16)));

// The quads of four samples as 16-bit parts: those of the first two samples in `first`, four
// parts each, those of the other two in `second`.
struct PartsOfFour
{
    v128_t first;
    v128_t second;
};

PartsOfFour PartsOf(const std::uint32_t* quads, const int* base)
{
    const v128_t four =
        wasm_u32x4_make(quads[base[0]], quads[base[1]], quads[base[2]], quads[base[3]]);
    return {wasm_u16x8_extend_low_u8x16(four), wasm_u16x8_extend_high_u8x16(four)};
}

PartsOfFour PartsOf(const std::uint64_t* quads, const int* base)
{
    return {wasm_u64x2_make(quads[base[0]], quads[base[1]]),
            wasm_u64x2_make(quads[base[2]], quads[base[3]])};
}

// Two samples from the eight parts of their quads, truncated to int in the low two 32-bit
// lanes (the others 0), or rounded to the nearest: a mix is never below 0, so truncating
// v + 0.5 is floor(v + 0.5), as in RowSample. A quad's parts are upper left, lower left, upper
// right and lower right.
template <bool nearest> v128_t MixTwo(v128_t parts, const double* fractions, Double2 fr)
{
    const v128_t one = wasm_u32x4_extend_low_u16x8(parts);
    const v128_t other = wasm_u32x4_extend_high_u16x8(parts);
    // The left neighbours of both samples, upper then lower, and the right ones.
    const v128_t left = wasm_i32x4_shuffle(one, other, 0, 4, 1, 5);
    const v128_t right = wasm_i32x4_shuffle(one, other, 2, 6, 3, 7);
    const auto low = [](v128_t pairs) { return Double2(wasm_f64x2_convert_low_i32x4(pairs)); };
    const auto high = [](v128_t pairs)
    { return Double2(wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(pairs, pairs, 2, 3, 2, 3))); };
    const Double2 fc = Double2(wasm_v128_load(fractions));
    const Double2 v = BilinearValue(low(left), low(right), high(right), high(left), fr, fc);
    return wasm_i32x4_trunc_sat_f64x2_zero(v128_t(nearest ? v + 0.5 : v));
}

// Four output samples from sample j on, as four 32-bit lanes.
template <bool nearest, typename QuadWord>
v128_t MixFour(const QuadWord* quads, const RowColumns& columns, int j, Double2 fr)
{
    const PartsOfFour parts = PartsOf(quads, columns.base + j);
    const v128_t low = MixTwo<nearest>(parts.first, columns.fractions + j, fr);
    const v128_t high = MixTwo<nearest>(parts.second, columns.fractions + j + 2, fr);
    return wasm_i32x4_shuffle(low, high, 0, 1, 4, 5);
}

template <bool nearest>
void Mix8(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
          std::uint8_t* out)
{
    // A copy, which the stores of samples cannot change.
    const RowColumns at = columns;
    const Double2 frs = {fr, fr};
    int j = 0;
    for (; j + 4 <= at.count; j += 4)
    {
        // Every sample is below 256, so the saturating narrows only narrow.
        const v128_t words =
            wasm_u16x8_narrow_i32x4(MixFour<nearest>(quads, at, j, frs), wasm_i32x4_const_splat(0));
        wasm_v128_store32_lane(out + j, wasm_u8x16_narrow_i16x8(words, words), 0);
    }
    const RowColumns rest{at.base + j, at.fractions + j, nullptr, nullptr, at.count - j};
    MixRow(quads, rest, fr, rounding, out + j);
}

template <bool nearest>
void Mix16(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
           std::uint16_t* out)
{
    const RowColumns at = columns;
    const Double2 frs = {fr, fr};
    int j = 0;
    for (; j + 4 <= at.count; j += 4)
    {
        // Every sample is below 65536, so the saturating narrow only narrows.
        const v128_t four = MixFour<nearest>(quads, at, j, frs);
        wasm_v128_store64_lane(out + j, wasm_u16x8_narrow_i32x4(four, four), 0);
    }
    const RowColumns rest{at.base + j, at.fractions + j, nullptr, nullptr, at.count - j};
    MixRow(quads, rest, fr, rounding, out + j);
}

} // namespace

void MixRowWasm(const std::uint32_t* quads, const RowColumns& columns, double fr, Rounding rounding,
                std::uint8_t* out)
{
    if (rounding == Rounding::Nearest)
        Mix8<true>(quads, columns, fr, rounding, out);
    else
        Mix8<false>(quads, columns, fr, rounding, out);
}

void MixRowWasm(const std::uint64_t* quads, const RowColumns& columns, double fr, Rounding rounding,
                std::uint16_t* out)
{
    if (rounding == Rounding::Nearest)
        Mix16<true>(quads, columns, fr, rounding, out);
    else
        Mix16<false>(quads, columns, fr, rounding, out);
}

#endif
