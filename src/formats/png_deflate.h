// Inside the PNG writer: rows packed and filtered as libpng's adaptive filtering does, and a
// band of them deflated on its own as a piece of one zlib stream.
#ifndef PNG_DEFLATE_H
#define PNG_DEFLATE_H

#include "formats/image.h"

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <vector>

namespace png_detail
{

// How the image's rows become the bytes PNG filters: each sample scaled from the maxval to the
// depth's (255 or 65535), one byte or two.
struct Layout
{
    std::size_t samples; // in a row: width x channels
    unsigned maxval;
    unsigned target;   // the depth's maxval
    std::size_t size;  // bytes in a row
    std::size_t pixel; // bytes in a pixel
};

// The layout of the image's rows.
Layout LayoutOf(const Image& image);

// A row of samples as PNG stores them, scaled to the target with rounding to nearest: a byte
// each for 255, two (most significant first) for 65535.
// Throws ImageError for a sample above the maxval.
template <typename Sample> void PackRow(const Layout& layout, const Sample* samples, png_byte* row);

// A band's rows filtered and deflated on their own: a piece of the zlib stream.
struct Piece
{
    std::vector<png_byte> deflated;
    uLong adler = 0;        // Adler-32 of the filtered bytes
    std::size_t length = 0; // how many there are
};

// How many rows of filtered bytes fill deflate's window: those that prime a band's compressor.
int WindowRows(const Layout& layout);

// Filters and deflates the `count` rows from `rows` on, which `before` rows of the image
// precede in memory. The deflate stream starts from the last 32 KiB of those rows' filtered
// bytes, so that matches reach across the join as in one stream, and ends on a byte boundary (a
// sync flush) for the next piece to follow, or, for the last, with the final block.
//
// How it deflates is chosen by the band's first 64 KiB, deflated both ways. A photograph's
// filtered rows are small noisy differences: matches save nothing there, and Huffman coding
// each byte alone gives the smallest piece, fastest. Otherwise matches are looked for in 4
// earlier places: on noisy rows the longer searches of level 6 find far matches that cost more
// bits than they save. A band that shrinks to less than an eighth, as graphics do, is deflated
// again with level 6's 128 places, and the smaller piece kept: there the long matches pay, and
// they are found fast.
//
// Any thread may call it, for different bands at once. Throws ImageError when zlib fails,
// std::bad_alloc when it cannot have its memory.
template <typename Sample>
Piece DeflateBand(const Layout& layout, const Sample* rows, int before, int count, bool last);

} // namespace png_detail

#endif
