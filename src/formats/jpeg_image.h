// JPEG through libjpeg-turbo: gray and colour, baseline and progressive, with the ICC profile,
// Exif and JFIF density.
#ifndef JPEG_IMAGE_H
#define JPEG_IMAGE_H

#include "formats/band_writer.h"
#include "formats/image.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"
#include "formats/run_tasks.h"

#include <cstdio>
#include <memory>

// Opens a gray JPEG as 1 channel and a colour one as 3 (RGB), to be read row by row from the
// input, which must outlive the reader, with libjpeg's default accurate DCT and fancy
// upsampling, so that the samples are djpeg's; the header has the ICC profile, Exif and JFIF
// density. Refuses CMYK and YCCK and images too large to hold at once, and, as the rows are
// read, truncated or damaged data (libjpeg's warnings count as errors) and more than 1000 scans:
// a progressive image's data is all taken in with its first rows. Takes from the input only
// what it holds at once, so that a pipe left open after the end marker is not waited on.
// Damaged metadata alone is dropped and told to `warn` (from the thread that opens the reader):
// an ICC profile whose markers are missing or doubled, a JFIF marker of an unknown version (its
// density). A file that ends where its end marker should be, its image data whole, is read,
// which Finish tells `warn` (from its thread). Throws ImageError.
std::unique_ptr<RowReader> OpenJpeg(InputStream& input, Warn warn = nullptr);

// The same read whole.
inline Image ReadJpeg(InputStream& input)
{
    return ReadToEnd(*OpenJpeg(input));
}

// Starts a gray or RGB baseline JPEG of the header's size and metadata at the quality given
// (1..100), samples of another maxval than 255 scaled to 8 bits with rounding to nearest.
// Refuses alpha, which JPEG cannot hold, and an Exif block too large for its marker, before
// writing the header. The bands, of about a quarter of a megapixel of whole rows of MCUs, are
// encoded each on its own and joined between restart markers: the image data of one encoder, a
// marker every band. An image of one band is the file one encoder writes, without a restart
// interval. Leaves out, telling `warn` in this thread, what JPEG cannot hold: sRGB, gamma and
// chromaticities (PNG's chunks, which JPEG has none of) and a density beyond JFIF's 16 bits.
// Throws ImageError, also when libjpeg fails or a write does.
std::unique_ptr<BandWriter> StartJpeg(const Image& header, std::FILE* file, int quality,
                                      RowsDone rowsDone = nullptr, const Warn& warn = nullptr);

// Writes the image as StartJpeg does, its bands as run's tasks, or one after another here.
void WriteJpeg(const Image& image, std::FILE* file, int quality, const RunTasks& run = nullptr,
               const Warn& warn = nullptr);

#endif
