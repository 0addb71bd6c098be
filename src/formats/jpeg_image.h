// JPEG through libjpeg-turbo: gray and colour, baseline and progressive, with the ICC profile,
// Exif and JFIF density.
#ifndef JPEG_IMAGE_H
#define JPEG_IMAGE_H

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
// read, truncated or damaged data (libjpeg's warnings count as errors): a progressive image's
// data is all taken in with its first rows. Throws ImageError.
std::unique_ptr<RowReader> OpenJpeg(InputStream& input);

// The same read whole.
inline Image ReadJpeg(InputStream& input)
{
    return ReadToEnd(*OpenJpeg(input));
}

// Writes gray or RGB at the quality given (1..100), samples of another maxval than 255 scaled
// to 8 bits with rounding to nearest. Throws ImageError for an image with alpha, which JPEG
// cannot hold, and when libjpeg fails. With `run`, bands of rows are encoded at once as its
// tasks and joined between restart markers: the same image data, a marker every band.
void WriteJpeg(const Image& image, std::FILE* file, int quality, const RunTasks& run = nullptr);

#endif
