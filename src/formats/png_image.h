// PNG through libpng: every kind read with its channels and depth, written the same way.
#ifndef PNG_IMAGE_H
#define PNG_IMAGE_H

#include "formats/band_writer.h"
#include "formats/image.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"
#include "formats/run_tasks.h"

#include <cstdio>
#include <memory>

// How a PNG's kinds become images, for --help.
extern const char kPngConversion[];

// Opens a PNG of any colour type, bit depth and interlacing, to be read row by row (an
// interlaced one is decoded whole with its first rows), taking from the input, which must
// outlive the reader, only the bytes libpng asks for. Palettes become RGB, or RGBA where the
// file gives transparency; gray and RGB with a transparent colour gain an alpha channel;
// samples of 1, 2 and 4 bits become 8-bit (maxval 255); 16-bit samples stay 16-bit (maxval
// 65535). Keeps the ICC profile (iCCP), Exif (eXIf), pixel density (pHYs) and, without a
// profile, sRGB, gAMA and cHRM: those before the image data in the header, an Exif after it once
// the reader is finished. One of those chunks that libpng drops as damaged or out of place is
// told to `warn`, from the thread that opens or finishes the reader. Throws ImageError.
std::unique_ptr<RowReader> OpenPng(InputStream& input, Warn warn = nullptr);

// The same read whole.
inline Image ReadPng(InputStream& input)
{
    return ReadToEnd(*OpenPng(input));
}

// Starts a PNG of the header's size, channels, maxval and metadata, written as WritePng does,
// in bands of `bandRows` rows (0: about a quarter of a megabyte of bytes): writes the header
// chunks, then each band's IDAT chunks once the bands before it are written, and IEND at the
// end. Each band is filtered and deflated on its own, primed with the rows before it, and the
// pieces are joined into one zlib stream. What of the metadata a PNG cannot hold (an ICC
// profile that libpng refuses for the colour type, a density too large for pHYs) is left out
// and told to `warn`, in this thread. Throws ImageError.
std::unique_ptr<BandWriter> StartPng(const Image& header, std::FILE* file,
                                     RowsDone rowsDone = nullptr, int bandRows = 0,
                                     const Warn& warn = nullptr);

struct PngWriteOptions
{
    // Without it, libpng filters and deflates the rows one after another in this thread. With
    // it, the bands of StartPng are filtered and deflated at once as its tasks.
    RunTasks run = nullptr;
    int bandRows = 0;            // rows in a band, as for StartPng
    RowsDone rowsDone = nullptr; // told of the rows as they are written
    Warn warn = nullptr;         // told of the metadata left out, as for StartPng
};

// Writes the image as a PNG of its channels with libpng's default compression (zlib level 6)
// and adaptive filtering (each row with the filter whose bytes, taken as signed, sum to the
// least magnitude): 8 bits a sample for maxval 255, 16 for 65535, and otherwise the samples
// scaled to whichever of the two holds them, rounding to nearest. Writes the metadata that the
// image has, as StartPng does. Throws ImageError; the caller checks the file for write errors.
void WritePng(const Image& image, std::FILE* file, const PngWriteOptions& options = {});

#endif
