#include "image_bytes.h"

#include <gtest/gtest.h>

#include <memory>

Image ReadBytes(Image (*read)(InputStream&), const std::string& bytes)
{
    InputStream input(bytes);
    return read(input);
}

std::string WrittenBytes(const std::function<void(std::FILE*)>& write)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    if (!file)
    {
        ADD_FAILURE() << "no temporary file";
        return "";
    }
    write(file.get());
    std::rewind(file.get());
    std::string bytes;
    char buffer[4096];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        bytes.append(buffer, got);
    return bytes;
}

Image MakeImage(int width, int height, int channels, std::vector<std::uint8_t> samples)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.samples = std::move(samples);
    return image;
}

std::vector<int> SamplesOf(const Image& image)
{
    if (image.Wide())
        return std::vector<int>(image.samples16.begin(), image.samples16.end());
    return std::vector<int>(image.samples.begin(), image.samples.end());
}
