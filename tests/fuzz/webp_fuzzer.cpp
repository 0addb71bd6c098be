// libFuzzer target: the WebP reader, whole and row by row, and the writer on what it reads.
#include "formats/image_files.h"
#include "formats/webp_image.h"
#include "row_by_row.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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
    const std::optional<Image> read = ReadChecked(Open, bytes);
    if (!read)
        return 0;
    const Image& image = *read;
    // What was read writes as a lossless WebP and reads back the same, metadata and all; an
    // alpha channel opaque everywhere is not stored.
    const std::optional<Image> written = WrittenAndReadBack(image, ImageFormat::Webp);
    if (!written)
        return 0;
    const Image& back = *written;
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
