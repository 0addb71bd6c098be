/*
 * Resamples a four-channel, 8-bit image bilinearly, with one factor for both axes. Column
 * positions are worked out once and reused for every output row, while each row finds its own pair
 * of source rows. A pixel whose 2 x 2 neighbourhood does not fit in the source gets the outside
 * value. The rest are mixed in vector lanes when all four neighbours are opaque, and by MixPixel
 * otherwise.
 */
#include "rgba_zoom.h"

#include "rule/bilinear.h"

#include <wasm_simd128.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

// Two doubles in one vector, which BilinearValue mixes lane by lane with the scalar text.
typedef double Double2 __attribute__((vector_size(16)));

Double2 Splat(double v)
{
    return Double2{v, v};
}

// A pixel's four samples as two pairs of doubles: channels 0 and 1, and 2 and 3.
struct Pairs
{
    Double2 low;
    Double2 high;
};

// Widens four bytes to 32-bit integers, then to doubles. The conversion reads only lanes 0 and 1,
// so the shuffle first brings channels 2 and 3 down there.
Pairs PixelPairs(const std::uint8_t* pixel)
{
    const v128_t bytes = wasm_v128_load32_zero(pixel);
    const v128_t words = wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(bytes));
    return {Double2(wasm_f64x2_convert_low_i32x4(words)),
            Double2(wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(words, words, 2, 3, 2, 3)))};
}

// Where each output column's neighbours lie: c0 (or -1 where the column is all white) and fc.
struct Columns
{
    std::vector<int> base;
    std::vector<double> fraction;
};

Columns PlaceColumns(int width, int outWidth, double zoom)
{
    Columns columns;
    columns.base.resize(static_cast<std::size_t>(outWidth));
    columns.fraction.resize(static_cast<std::size_t>(outWidth));
    for (int j = 0; j < outWidth; j++)
    {
        const double c = SourcePosition(j, zoom);
        // The floor matters below zero: -0.25 becomes -1 and counts as outside, where a bare cast
        // would give 0 and let it through.
        const int c0 = static_cast<int>(std::floor(c));
        const auto n = static_cast<std::size_t>(j);
        // Column c0 + 1 is read too, so the last column cannot be a base: with width 4, 0 to 2 are
        // kept and 3 becomes -1.
        columns.base[n] = c0 < 0 || c0 >= width - 1 ? -1 : c0;
        columns.fraction[n] = c - c0;
    }
    return columns;
}

} // namespace

Image ZoomRgba(const Image& source, const ZoomSettings& settings)
{
    // The geometry, and its errors, are SettingsForZoom's.
    const double zoom = settings.rowFactor;
    Image zoomed;
    zoomed.height = settings.height;
    zoomed.width = settings.width;
    zoomed.channels = 4;
    zoomed.maxval = 255;
    zoomed.metadata = source.metadata;
    const auto outRow = std::size_t(zoomed.width) * 4;
    zoomed.samples.resize(outRow * std::size_t(zoomed.height));

    const Columns columns = PlaceColumns(source.width, zoomed.width, zoom);
    const auto inRow = std::size_t(source.width) * 4;
    for (int i = 0; i < zoomed.height; i++)
    {
        std::uint8_t* to = zoomed.samples.data() + outRow * std::size_t(i);
        const double r = SourcePosition(i, zoom);
        const int r0 = static_cast<int>(std::floor(r));
        // The same test for rows keeps `lower` inside the source; a source one row high is filled
        // entirely.
        if (r0 < 0 || r0 >= source.height - 1)
        {
            std::fill(to, to + outRow, BILINEAR_OUTSIDE);
            continue;
        }
        const double fr = r - r0;
        const Double2 fr2 = Splat(fr);
        const std::uint8_t* upper = source.samples.data() + inRow * std::size_t(r0);
        const std::uint8_t* lower = upper + inRow;
        for (int j = 0; j < zoomed.width; j++, to += 4)
        {
            const int c0 = columns.base[std::size_t(j)];
            if (c0 < 0)
            {
                std::fill(to, to + 4, BILINEAR_OUTSIDE);
                continue;
            }
            const double fc = columns.fraction[std::size_t(j)];
            const std::uint8_t* p00 = upper + std::size_t(c0) * 4;
            const std::uint8_t* p01 = p00 + 4;
            const std::uint8_t* p10 = lower + std::size_t(c0) * 4;
            const std::uint8_t* p11 = p10 + 4;
            // The AND is 255 only if each alpha is 255: a single 254 makes it 254.
            if ((p00[3] & p01[3] & p11[3] & p10[3]) != 255)
            {
                MixPixel(p00, p01, p11, p10, fr, fc, 4, true, 255, to);
                continue;
            }
            const Double2 fc2 = Splat(fc);
            const Pairs q00 = PixelPairs(p00);
            const Pairs q01 = PixelPairs(p01);
            const Pairs q11 = PixelPairs(p11);
            const Pairs q10 = PixelPairs(p10);
            // The corners go round the square, p11 before p10, as in the MixPixel call.
            const Double2 low = BilinearValue(q00.low, q01.low, q11.low, q10.low, fr2, fc2);
            const Double2 high = BilinearValue(q00.high, q01.high, q11.high, q10.high, fr2, fc2);
            // Truncated toward zero, as TruncatedSample does; every value lies in 0..255.
            const v128_t low32 = wasm_i32x4_trunc_sat_f64x2_zero(v128_t(low));
            const v128_t high32 = wasm_i32x4_trunc_sat_f64x2_zero(v128_t(high));
            // Takes lanes 0 and 1 of each half, putting the four channels back in order.
            const v128_t all32 = wasm_i32x4_shuffle(low32, high32, 0, 1, 4, 5);
            const v128_t all16 = wasm_u16x8_narrow_i32x4(all32, all32);
            const v128_t all8 = wasm_u8x16_narrow_i16x8(all16, all16);
            // Writes just this pixel's four bytes; a full vector would run over its neighbours or
            // past the buffer's end.
            wasm_v128_store32_lane(to, all8, 0);
            to[3] = 255; // four opaque neighbours: an opaque pixel
        }
    }
    return zoomed;
}
