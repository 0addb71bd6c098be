// PGM and PPM, the gray and colour formats of Netpbm: read binary and ASCII, write binary.
#ifndef PNM_H
#define PNM_H

#include "formats/image.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"

#include <cstdio>
#include <memory>

// Opens a P2 or P5 (gray) or P3 or P6 (RGB) image with comments and any maxval from 1 to
// 65535, which it keeps: reads the header, then, row by row, only the bytes it announces, from
// the input, which must outlive the reader. Throws ImageError on anything malformed: the
// header at once, the samples as they are read.
std::unique_ptr<RowReader> OpenPnm(InputStream& input);

// The same read whole; memory grows with the samples actually read.
inline Image ReadPnm(InputStream& input)
{
    return ReadToEnd(*OpenPnm(input));
}

// Writes P5 for gray and P6 for RGB with the image's maxval, two bytes a sample (most
// significant first) when it is above 255. Throws ImageError for an image with alpha, which
// these formats cannot hold; a failed write is left in the file's error flag.
void WritePnm(const Image& image, std::FILE* file);

#endif
