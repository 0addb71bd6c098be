// libFuzzer target: the JPEG reader, whole and row by row, and writing back what it reads.
#include "formats/jpeg_image.h"
#include "row_by_row.h"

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
        image = ReadJpeg(input);
    }
    catch (const ImageError& error)
    {
        // Refusing malformed input is the reader's job; only crashes, leaks and a row by row
        // read that differs are findings.
        CheckRowByRow([](InputStream& input) { return OpenJpeg(input, CheckWarning); }, bytes,
                      nullptr, error.what());
        return 0;
    }
    CheckRowByRow([](InputStream& input) { return OpenJpeg(input, CheckWarning); }, bytes, &image);
    try
    {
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
        // What was read may still be refused by the writer; only crashes and leaks are findings.
    }
    return 0;
}
