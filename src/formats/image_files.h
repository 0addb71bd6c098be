// Image files of every format: the input's format told by its first bytes, the output's by the
// name asked for or the file's extension; "-" for standard input and output.
#ifndef IMAGE_FILES_H
#define IMAGE_FILES_H

#include "formats/band_writer.h"
#include "formats/image.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"
#include "formats/run_tasks.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

enum class ImageFormat
{
    Png,
    Jpeg,
    Pgm,
    Ppm,
    Webp,
    Tiff,
    Gif, // read only
};

// "PNG", "JPEG", "PGM", "PPM", "WebP", "TIFF" or "GIF".
const char* FormatName(ImageFormat format);

// Whether this build reads the format (and writes it, but for GIF): PGM and PPM always, the
// others where their libraries were found.
bool FormatBuiltIn(ImageFormat format);

// Whether the format has a place for an alpha channel: PNG's.
bool FormatHoldsAlpha(ImageFormat format);

// Whether this build writes the format: those it has, but GIF.
bool FormatWritable(ImageFormat format);

// The format named on the command line: png, jpeg (or jpg), pgm, ppm, webp, tiff (or tif) or
// gif; nothing for another.
std::optional<ImageFormat> FormatNamed(const std::string& name);

// The format of a file's extension (.png, .jpg, .jpeg, .pgm, .ppm, .webp, .tif, .tiff, .gif, in
// any case), or nothing.
std::optional<ImageFormat> FormatOfExtension(const std::string& path);

// The format of the bytes at the start of the input, which stay to be read. Throws ImageError
// when they are none of the formats, or one this build lacks.
ImageFormat FormatOfContent(InputStream& input);

// Opens an image of any format, told by its content, to be read row by row; the input must
// outlive the reader. Damaged metadata that the reader drops, and an animated GIF's frames after
// the first (a TIFF's images), are told to `warn` (see OpenPng, OpenJpeg, OpenGif, OpenTiff).
// Throws ImageError for a header that is malformed or too large.
std::unique_ptr<RowReader> OpenImage(InputStream& input, const Warn& warn = nullptr);

// Reads an image of any format, told by its content. Throws ImageError.
inline Image ReadImage(InputStream& input)
{
    return ReadToEnd(*OpenImage(input));
}

struct WriteOptions
{
    // JPEG's, 1..100 (90 when not given); WebP's, lossy at the quality, lossless when not given.
    std::optional<int> quality;
    RunTasks run = nullptr;      // WriteImage's threads for the bands; none: this one alone
    RowsDone rowsDone = nullptr; // told of the rows as they are written
    Warn warn = nullptr;         // told of the metadata the format cannot hold, left out
};

// Writes the image in the format: StartImage, then every band of the image. Gray goes to PPM as
// equal red, green and blue; colour is refused for PGM, and alpha for PGM, PPM and JPEG; GIF is
// never written.
// Throws ImageError, also when the file cannot be written.
void WriteImage(const Image& image, ImageFormat format, const WriteOptions& options,
                std::FILE* file);

// Starts an image of the header's size, channels, maxval and metadata in the format, to be
// written band by band: refuses what the format cannot hold as WriteImage does, before
// anything is written, then writes the file's header. Metadata the format has no place for is
// left out and told to options.warn, a line for each, in this thread: for PGM and PPM all of
// it, for the others as StartPng, StartJpeg, StartWebp and StartTiff tell. The file must outlive
// the writer. Throws ImageError.
std::unique_ptr<BandWriter> StartImage(const Image& header, ImageFormat format,
                                       const WriteOptions& options, std::FILE* file);

// Opens the file, or standard input for "-", to be read row by row; the reader closes the
// file. Tells `warn` as OpenImage does. Throws ImageError as ReadImageFile does.
std::unique_ptr<RowReader> OpenImageFile(const std::string& path, ImageFormat* format = nullptr,
                                         const Warn& warn = nullptr);

// Reads the file, or standard input for "-". Throws ImageError saying what is wrong:
// missing, unreadable, a directory, empty, or malformed for its format.
Image ReadImageFile(const std::string& path, ImageFormat* format = nullptr,
                    const Warn& warn = nullptr);

// Writes the image to `path` through an OutputFile, so that a failure leaves no partial file and
// any earlier file untouched. Throws ImageError.
void WriteImageFile(const std::string& path, const Image& image, ImageFormat format,
                    const WriteOptions& options = {});

#endif
