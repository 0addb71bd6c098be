// PNG through libpng: any PNG read as 8-bit gray, 8-bit gray written.
#ifndef PNG_IMAGE_H
#define PNG_IMAGE_H

#include "formats/image.h"
#include "formats/input_stream.h"

#include <cstdio>
#include <string>

// How a PNG that is not 8-bit gray becomes 8-bit gray, for --help.
extern const char kPngConversion[];

// Reads any PNG with libpng's simplified API as 8-bit gray. Throws ImageError.
Image ReadPng(InputStream& input);

// Writes 8-bit gray; throws ImageError for any other image.
void WritePng(const Image& image, std::FILE* file);

#endif
