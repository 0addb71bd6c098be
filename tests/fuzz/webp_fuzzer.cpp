// libFuzzer target: the WebP reader, whole and row by row, and the writer on what it reads.
#include "formats/image_files.h"
#include "formats/webp_image.h"
#include "row_by_row.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::unique_ptr<RowReader> Open(InputStream& input)
{
    return OpenWebp(input);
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
    // What was read writes as a lossless WebP and reads back the same, metadata and all; an
    // alpha channel opaque everywhere is not stored.
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        return 0;
    WriteImage(image, ImageFormat::Webp, {}, file); // a throw is a finding
    std::rewind(file);
    InputStream written(file);
    const Image back = ReadToEnd(*OpenWebp(written));
    (void)std::fclose(file);
    std::vector<std::uint8_t> expected = image.samples;
    if (back.channels == 3 && image.channels == 4)
    {
        expected.clear();
        for (std::size_t i = 0; i < image.samples.size(); i++)
            if (i % 4 != 3)
                expected.push_back(image.samples[i]);
            else if (image.samples[i] != 255)
                std::abort();
    }
    else if (back.channels != image.channels)
        std::abort();
    if (back.width != image.width || back.height != image.height || back.samples != expected ||
        back.metadata.icc != image.metadata.icc || back.metadata.exif != image.metadata.exif)
        std::abort();
    return 0;
}
