// libFuzzer target: the TIFF reader, whole and row by row, and writing back what it reads.
#include "formats/image_files.h"
#include "formats/tiff_image.h"
#include "row_by_row.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

std::unique_ptr<RowReader> Open(InputStream& input)
{
    return OpenTiff(input, CheckWarning);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Image image;
    try
    {
        InputStream input(bytes);
        image = ReadToEnd(*Open(input));
    }
    catch (const ImageError& error)
    {
        // Refusing malformed input is the reader's job; only crashes, leaks and a row by row
        // read that differs are findings.
        CheckRowByRow(Open, bytes, nullptr, error.what());
        return 0;
    }
    CheckRowByRow(Open, bytes, &image);
    const std::size_t count = static_cast<std::size_t>(image.width) *
                              static_cast<std::size_t>(image.height) *
                              static_cast<std::size_t>(image.channels);
    if ((image.Wide() ? image.samples16.size() : image.samples.size()) != count)
        std::abort();
    if (count > 4096)
        return 0;
    // What was read writes in a format that holds it whole, and reads back the same.
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        return 0;
    WriteImage(image, ImageFormat::Tiff, {}, file); // a throw is a finding
    std::rewind(file);
    InputStream written(file);
    const Image back = ReadToEnd(*OpenImage(written));
    (void)std::fclose(file);
    if (back.width != image.width || back.height != image.height ||
        back.channels != image.channels || back.maxval != image.maxval ||
        back.samples != image.samples || back.samples16 != image.samples16 ||
        back.metadata.icc != image.metadata.icc)
        std::abort();
    return 0;
}
