// TIFF through libtiff: gray, gray and alpha, RGB, RGBA of 8 and 16 bits, with the ICC profile
// and resolution.
#ifndef TIFF_IMAGE_H
#define TIFF_IMAGE_H

#include "formats/band_writer.h"
#include "formats/image.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"
#include "formats/run_tasks.h"

#include <cstdio>
#include <memory>

// How a TIFF's kinds become images, for --help.
extern const char kTiffConversion[];

// Opens the first image of a TIFF to be read row by row: gray (black or white is zero), RGB,
// either with one alpha channel, associated (premultiplied: made straight, c x max / a rounded
// to nearest, 0 where a is 0) or not (an unspecified extra sample counts as straight alpha);
// 8 or 16 bits of unsigned samples; in strips or tiles, contiguous or in planes; in any
// compression this libtiff decodes (none, LZW, Deflate and PackBits among them). The input is
// taken whole into memory, as TIFF's offsets may point anywhere; its samples are decoded a strip
// (or a row of tiles) at a time, as the rows are asked for. The header has the ICC profile and
// the resolution. libtiff's messages are never printed: its first error becomes the ImageError.
// Finish tells `warn` (from its thread), in one line, of the images after the first, dropped.
// Throws ImageError for another kind (palette, CMYK, YCbCr, other depths, floating point), a
// size beyond the limits, and damaged or missing data, from the call whose rows it spoils.
std::unique_ptr<RowReader> OpenTiff(InputStream& input, Warn warn = nullptr);

// Starts a little-endian TIFF of the header's size, channels and metadata: 8 bits a sample for
// a maxval of at most 255, else 16, other maxvals scaled rounding to nearest; alpha as
// unassociated; strips of about a quarter of a megabyte, each a band, Deflate-compressed with
// the horizontal predictor on the thread that gives it. The file is assembled in memory and
// written by Finish. Keeps the ICC profile and the density (per metre as per centimetre);
// leaves out, telling `warn` in this thread, the Exif block and PNG's sRGB, gAMA and cHRM.
// Throws ImageError.
std::unique_ptr<BandWriter> StartTiff(const Image& header, std::FILE* file,
                                      RowsDone rowsDone = nullptr, const Warn& warn = nullptr);

#endif
