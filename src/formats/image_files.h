// Image files by their extension, read whole (tool/output_file.h writes them).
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

#endif
