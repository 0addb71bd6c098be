// Images to and from bytes in memory, for the tests of the readers and writers.
#ifndef IMAGE_BYTES_H
#define IMAGE_BYTES_H

#include "formats/image.h"
#include "formats/image_files.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// What a reader makes of the bytes.
Image ReadBytes(Image (*read)(InputStream&), const std::string& bytes);

// What a writer puts in a file.
std::string WrittenBytes(const std::function<void(std::FILE*)>& write);

// Gives the writer the image's bands in a shuffled order from `threads` threads at once, each
// band from a copy of only the rows the writer is owed for it, so that a read outside them is
// caught by the sanitizers. Throws what the writer throws.
void GiveBandsShuffled(BandWriter& writer, const Image& image, int threads);

// Writes the image through StartImage, its bands given as GiveBandsShuffled does, and adds the
// rows reported done to `rowsDone`.
void WriteInBands(const Image& image, ImageFormat format, std::FILE* file, int threads,
                  int* rowsDone = nullptr);

// An 8-bit image of the channels given, its samples listed row by row.
Image MakeImage(int width, int height, int channels, std::vector<std::uint8_t> samples);

// Every sample as an int, whatever the depth.
std::vector<int> SamplesOf(const Image& image);

// The samples a reader gives when asked for its rows `counts` at a time, then for the rest, and
// then finished. Each call's rows go to room of their own with a row to spare after it, which
// must stay as it was.
std::vector<int> SamplesInRows(RowReader& reader, const std::vector<int>& counts);

// A damaged file read: the samples of its first `before` rows, and what asking for the rest
// then throws ("" when nothing is).
struct DamagedRead
{
    std::vector<int> first;
    std::string message;
};
DamagedRead ReadUntilDamaged(RowReader& reader, int before);

// Where each marker segment of the code given (0xe2 for APP2, ...) begins in a JPEG, among
// those before its first scan: the offset of its 0xff.
std::vector<std::size_t> JpegSegments(const std::string& bytes, unsigned char marker);

// The JPEG without the segment that begins at `at`.
std::string WithoutSegment(const std::string& bytes, std::size_t at);

// The largest single allocation made through operator new since ForgetAllocations(), so that a
// test can tell that a reader did not allocate what a file's header promises before the data
// is there.
void ForgetAllocations();
std::size_t LargestAllocation();

#endif
