// libFuzzer target: the JPEG reader, and writing back what it reads.
#include "formats/jpeg_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        InputStream input(std::string(reinterpret_cast<const char*>(data), size));
        Image image = ReadJpeg(input);
        const std::size_t count = static_cast<std::size_t>(image.width) *
                                  static_cast<std::size_t>(image.height) *
                                  static_cast<std::size_t>(image.channels);
        if (image.samples.size() != count || (image.channels != 1 && image.channels != 3))
            std::abort();
        if (count <= 4096)
        {
            std::FILE* file = std::tmpfile();
            if (file == nullptr)
                return 0;
            WriteJpeg(image, file, 90);
            std::rewind(file);
            InputStream written(file);
            Image back = ReadJpeg(written);
            (void)std::fclose(file);
            if (back.width != image.width || back.height != image.height ||
                back.channels != image.channels || back.metadata.icc != image.metadata.icc ||
                back.metadata.exif != image.metadata.exif)
                std::abort();
        }
    }
    catch (const ImageError&)
    {
        // Refusing malformed input is the reader's job; only crashes and leaks are findings.
    }
    return 0;
}
