// Images to and from bytes in memory, for the tests of the readers and writers.
#ifndef IMAGE_BYTES_H
#define IMAGE_BYTES_H

#include "formats/image.h"
#include "formats/input_stream.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// What a reader makes of the bytes.
Image ReadBytes(Image (*read)(InputStream&), const std::string& bytes);

// What a writer puts in a file.
std::string WrittenBytes(const std::function<void(std::FILE*)>& write);

// An 8-bit image of the channels given, its samples listed row by row.
Image MakeImage(int width, int height, int channels, std::vector<std::uint8_t> samples);

// Every sample as an int, whatever the depth.
std::vector<int> SamplesOf(const Image& image);

#endif
