// libFuzzer target: the PGM and PPM reader, whole and row by row, the zoom on what it reads,
// and writing it back.
#include "formats/pnm.h"
#include "row_by_row.h"
#include "zoom/zoom_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Image image;
    try
    {
        InputStream input(bytes);
        image = ReadPnm(input);
    }
    catch (const ImageError& error)
    {
        // Refusing malformed input is the reader's job; only crashes, leaks and a row by row
        // read that differs are findings.
        CheckRowByRow(OpenPnm, bytes, nullptr, error.what());
        return 0;
    }
    CheckRowByRow(OpenPnm, bytes, &image);
    try
    {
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
        // The zoom or the writer may still refuse what was read; only crashes and leaks are
        // findings.
    }
    return 0;
}
