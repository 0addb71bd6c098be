// libFuzzer target: the TIFF reader, whole and row by row, and writing back what it reads.
#include "formats/image_files.h"
#include "formats/tiff_image.h"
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
    return OpenTiff(input, CheckWarning);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<Image> image = ReadChecked(Open, bytes);
    if (!image)
        return 0;
    // What was read writes in a format that holds it whole, and reads back the same.
    const std::optional<Image> back = WrittenAndReadBack(*image, ImageFormat::Tiff);
    if (back && !SameImage(*back, *image))
        std::abort();
    return 0;
}
