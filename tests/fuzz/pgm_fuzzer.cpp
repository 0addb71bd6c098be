// libFuzzer target: the PGM reader, and the zoom on what it reads.
#include "formats/pgm.h"
#include "tool/zoom_image.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try
    {
        Image image = ReadPgm(std::string(reinterpret_cast<const char*>(data), size));
        if (image.samples.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
            std::abort();
        if (image.samples.size() <= 4096)
            ZoomImage(image, 1.7);
    }
    catch (const ImageError&)
    {
        // Refusing malformed input is the reader's job; only crashes and leaks are findings.
    }
    return 0;
}
