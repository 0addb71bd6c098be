// libFuzzer target: the PNG reader, whole and row by row, and writing back what it reads. Nearly
// every mutation of a PNG breaks a chunk's CRC, which libpng checks first; so the mutator mends the
// CRCs after mutating, and the mutations reach the chunks' contents and the image data.
#include "formats/input_stream.h"
#include "formats/png_image.h"
#include "row_by_row.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace
{

std::uint32_t BigEndian(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Recomputes the CRC of every whole chunk after the signature: length, name, data, CRC.
void MendCrcs(std::uint8_t* data, std::size_t size)
{
    std::size_t at = 8;
    while (at + 12 <= size)
    {
        const std::uint32_t length = BigEndian(data + at);
        if (length > size - at - 12)
            break;
        const auto crc = static_cast<std::uint32_t>(
            crc32(crc32(0, nullptr, 0), data + at + 4, static_cast<uInt>(length + 4)));
        std::uint8_t* out = data + at + 8 + length;
        for (int i = 0; i < 4; i++)
            out[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + std::size_t{length};
    }
}

// What WritePng writes for the image, as ReadPng reads it back.
Image RoundTrip(const Image& image)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    if (file == nullptr)
        std::abort();
    WritePng(image, file); // anything the reader gives can be written: a throw is a finding
    if (std::fclose(file) != 0)
        std::abort();
    std::string bytes(buffer, size);
    std::free(buffer);
    InputStream input(bytes);
    return ReadPng(input);
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    // Now and then a broken CRC stays, for the checks of the CRCs themselves.
    if (seed % 16 != 0)
        MendCrcs(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Image image;
    try
    {
        InputStream input(bytes);
        image = ReadPng(input);
    }
    catch (const ImageError& error)
    {
        // Refusing malformed input is the reader's job; only crashes, leaks and a row by row
        // read that differs are findings.
        CheckRowByRow([](InputStream& input) { return OpenPng(input, CheckWarning); }, bytes,
                      nullptr, error.what());
        return 0;
    }
    CheckRowByRow([](InputStream& input) { return OpenPng(input, CheckWarning); }, bytes, &image);
    const std::size_t count =
        std::size_t(image.width) * std::size_t(image.height) * std::size_t(image.channels);
    if ((image.Wide() ? image.samples16.size() : image.samples.size()) != count)
        std::abort();
    if (count > 4096)
        return 0;
    // What was read writes and reads back the same, metadata and all.
    const Image back = RoundTrip(image);
    if (back.width != image.width || back.height != image.height ||
        back.channels != image.channels || back.maxval != image.maxval ||
        back.samples != image.samples || back.samples16 != image.samples16 ||
        back.metadata.icc != image.metadata.icc || back.metadata.exif != image.metadata.exif ||
        back.metadata.densityX != image.metadata.densityX ||
        back.metadata.densityY != image.metadata.densityY ||
        back.metadata.unit != image.metadata.unit)
        std::abort();
    return 0;
}
