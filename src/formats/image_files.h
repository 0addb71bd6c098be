// Image files by their extension, read whole and written whole.
#ifndef IMAGE_FILES_H
#define IMAGE_FILES_H

#include "formats/image.h"

#include <string>

enum class ImageFormat
{
    Pgm,
    Png,
};

// The format named by the file's extension (.pgm or .png, in any case). Throws ImageError.
ImageFormat FormatOf(const std::string& path);

// Throws ImageError saying what is wrong with the file: missing, unreadable, a directory,
// empty, or malformed for its format.
Image ReadImageFile(const std::string& path);

// Writes the image to a temporary file beside `path` and renames it into place only when it
// is complete, so that a failure leaves no partial file and any earlier file untouched.
void WriteImageFile(const std::string& path, const Image& image);

#endif
