// libFuzzer target: the GIF reader, whole and row by row, and writing back what it reads.
#include "formats/gif_image.h"
#include "formats/image_files.h"
#include "row_by_row.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace
{

std::unique_ptr<RowReader> Open(InputStream& input)
{
    return OpenGif(input, CheckWarning);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // A few bytes make a screen of up to 65535 x 65535 whose rows need no data, all transparent
    // but the frame: reading them only slows the search, so such screens are left alone.
    try
    {
        InputStream input(bytes);
        const std::unique_ptr<RowReader> reader = Open(input);
        const Image& header = reader->Header();
        if (std::int64_t{header.width} * header.height > (std::int64_t{1} << 20))
            return 0;
    }
    catch (const ImageError&)
    {
        // Told again below, whole and row by row.
    }
    const std::optional<Image> image = ReadChecked(Open, bytes);
    if (!image)
        return 0;
    // What was read writes in a format that holds it whole, and reads back the same.
    const std::optional<Image> back = WrittenAndReadBack(*image, ImageFormat::Png);
    if (back && !SameImage(*back, *image))
        std::abort();
    return 0;
}
