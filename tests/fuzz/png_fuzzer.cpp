// libFuzzer target: the PNG reader, and writing back what it reads.
#include "formats/png_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        InputStream input(std::string(reinterpret_cast<const char*>(data), size));
        Image image = ReadPng(input);
        if (image.samples.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
            std::abort();
        if (image.samples.size() <= 4096)
        {
            std::FILE* file = std::tmpfile();
            if (file == nullptr)
                return 0;
            WritePng(image, file);
            std::rewind(file);
            InputStream written(file);
            const bool same = ReadPng(written).samples == image.samples;
            (void)std::fclose(file);
            if (!same)
                std::abort();
        }
    }
    catch (const ImageError&)
    {
        // Refusing malformed input is the reader's job; only crashes and leaks are findings.
    }
    return 0;
}
