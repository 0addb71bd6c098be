// An 8-bit gray image as bilinear-zoom holds it, and the errors its readers and writers report.
#ifndef GRAY_IMAGE_H
#define GRAY_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct GrayImage
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> samples; // row by row: row r, column c at width * r + c
};

// The most samples an image may have, read or made: 1 GiB of samples, which also keeps every
// index within an int.
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 30;

// A problem with one file or image; the message says what is wrong, without naming the file.
class ImageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws ImageError unless a width x height image fits kMaxSamples.
void CheckImageSize(std::int64_t width, std::int64_t height);

// Asks the system to back the pages of a large buffer that is yet to be written with large
// pages, where it offers them (Linux): faulting tens of megabytes in 4 KiB at a time costs more
// than zooming them. Does nothing for small buffers and elsewhere.
void PreferLargePages(void* data, std::size_t size);

// Reserves room for count samples, in large pages where PreferLargePages gives them.
void ReserveSamples(std::vector<unsigned char>& samples, std::size_t count);

#endif
