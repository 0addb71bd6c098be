/*
 * Turns images into PNG bytes and back for tests, and splices hand-made chunks into finished
 * files. Writing goes through an unnamed temporary file, which disappears when its handle closes.
 */
#include "png_bytes.h"

#include "formats/input_stream.h"
#include "formats/png_image.h"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

std::string PngBytes(const Image& image)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    if (file == nullptr)
        throw std::runtime_error("no temporary file");
    WritePng(image, file.get());
    std::string bytes;
    // A stream open for both must be repositioned between writing and reading; this also starts
    // the read at byte 0.
    std::rewind(file.get());
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        bytes.append(buffer, got);
    return bytes;
}

Image ImageFromPng(const std::string& bytes)
{
    InputStream input(bytes);
    return ReadPng(input);
}

std::string BigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xff),
            static_cast<char>(value >> 8 & 0xff), static_cast<char>(value & 0xff)};
}

std::string Chunk(const std::string& type, const std::string& data)
{
    const std::string named = type + data;
    // The CRC covers type and data but not the length, which counts the data alone.
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(named.data()),
                            static_cast<uInt>(named.size()));
    return BigEndian(static_cast<std::uint32_t>(data.size())) + named +
           BigEndian(static_cast<std::uint32_t>(crc));
}

std::string WithChunks(const std::string& png, const std::string& header,
                       const std::string& trailer)
{
    // The signature and IHDR take 33 bytes, IEND the last 12.
    const std::size_t end = png.size() - 12;
    // For 100 bytes, end is 88 and the middle piece holds 55. The input must have at least 45.
    return png.substr(0, 33) + header + png.substr(33, end - 33) + trailer + png.substr(end);
}
