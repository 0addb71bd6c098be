#include "png_bytes.h"

#include "formats/input_stream.h"
#include "formats/png_image.h"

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
