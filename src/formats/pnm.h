// PGM and PPM, the gray and colour formats of Netpbm: read binary and ASCII, write binary.
#ifndef PNM_H
#define PNM_H

#include "formats/band_writer.h"
#include "formats/image.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"
#include "formats/run_tasks.h"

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

// Starts P5 (`channels` 1) or P6 (3) with the header's size and maxval, to be written in bands
// of about 256 KiB: two bytes a sample (most significant first) when the maxval is above 255,
// gray samples as equal red, green and blue in P6. Refuses colour for P5 and alpha, which
// these formats cannot hold, before writing the header. Throws ImageError, also for a failed
// write; the caller checks the file for the writes that fail later.
std::unique_ptr<BandWriter> StartPnm(const Image& header, int channels, std::FILE* file,
                                     RowsDone rowsDone = nullptr);

// Writes P5 for gray and P6 for RGB with the image's maxval, as StartPnm does.
void WritePnm(const Image& image, std::FILE* file);

#endif
