// PNG files in memory for the tests, through the reader and writer that take streams.
#ifndef PNG_BYTES_H
#define PNG_BYTES_H

#include "formats/image.h"

#include <cstdint>
#include <string>

// The bytes WritePng writes for the image (through a temporary file).
std::string PngBytes(const Image& image);

// The image ReadPng reads from the bytes.
Image ImageFromPng(const std::string& bytes);

// The four bytes of a PNG number, most significant first.
std::string BigEndian(std::uint32_t value);

// A chunk with its length and a correct CRC.
std::string Chunk(const std::string& type, const std::string& data);

// The PNG with chunks put in: `header` after IHDR, `trailer` before IEND.
std::string WithChunks(const std::string& png, const std::string& header,
                       const std::string& trailer = "");

#endif
