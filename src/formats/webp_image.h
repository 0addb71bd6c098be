// WebP through libwebp: lossy and lossless, with alpha, the ICC profile and Exif.
#ifndef WEBP_IMAGE_H
#define WEBP_IMAGE_H

#include "formats/band_writer.h"
#include "formats/image.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"
#include "formats/run_tasks.h"

#include <cstdio>
#include <memory>
#include <optional>

// Opens a still WebP, lossy or lossless, to be read row by row from the input, which must
// outlive the reader: RGB, or RGBA where the file has alpha, 8 bits, decoded by libwebp as dwebp
// decodes it (fancy upsampling of a lossy picture's colours). Takes from the input the bytes
// its RIFF header announces and no more, and decodes them whole with the first rows asked for.
// The header has the ICC profile (ICCP) and Exif (EXIF, from its TIFF header on). Refuses an
// animated WebP in one line naming its frame count, and a file damaged, cut short or too large.
// Throws ImageError.
std::unique_ptr<RowReader> OpenWebp(InputStream& input);

// Starts a WebP of the header's size, channels and metadata: lossless (exactly the samples,
// the colours under transparent pixels too) without a quality, else lossy at the quality
// (1..100). Gray becomes equal red, green and blue; samples of another maxval than 255 are
// scaled to 8 bits, rounding to nearest. An alpha channel opaque everywhere is not stored (a
// WebP has none then). The bands, of 64 rows, are converted on the threads that give them; the
// picture is encoded whole by Finish, which writes the file. Refuses, before anything is
// written, an image larger than WebP's 16383 x 16383; leaves out, telling `warn` in this thread,
// the density and PNG's sRGB, gAMA and cHRM, which WebP has no place for. Throws ImageError.
std::unique_ptr<BandWriter> StartWebp(const Image& header, std::FILE* file,
                                      std::optional<int> quality, RowsDone rowsDone = nullptr,
                                      const Warn& warn = nullptr);

#endif
