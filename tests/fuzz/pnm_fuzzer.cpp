// libFuzzer target: the PGM and PPM reader, the zoom on what it reads, and writing it back.
#include "formats/pnm.h"
#include "tool/zoom_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        InputStream input(std::string(reinterpret_cast<const char*>(data), size));
        Image image = ReadPnm(input);
        const std::size_t count = static_cast<std::size_t>(image.width) *
                                  static_cast<std::size_t>(image.height) *
                                  static_cast<std::size_t>(image.channels);
        if ((image.Wide() ? image.samples16.size() : image.samples.size()) != count)
            std::abort();
        if (count <= 4096)
        {
            ZoomImage(image, 1.7);
            std::FILE* file = std::tmpfile();
            if (file == nullptr)
                return 0;
            WritePnm(image, file);
            std::rewind(file);
            InputStream written(file);
            Image back = ReadPnm(written);
            (void)std::fclose(file);
            if (back.samples != image.samples || back.samples16 != image.samples16 ||
                back.maxval != image.maxval)
                std::abort();
        }
    }
    catch (const ImageError&)
    {
        // Refusing malformed input is the reader's job; only crashes and leaks are findings.
    }
    return 0;
}
