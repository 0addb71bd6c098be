// PNG files in memory for the tests, through the reader and writer that take streams.
#ifndef PNG_BYTES_H
#define PNG_BYTES_H

#include "formats/image.h"

#include <string>

// The bytes WritePng writes for the image (through a temporary file).
std::string PngBytes(const Image& image);

// The image ReadPng reads from the bytes.
Image ImageFromPng(const std::string& bytes);

#endif
