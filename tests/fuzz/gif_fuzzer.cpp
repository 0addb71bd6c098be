// libFuzzer target: the GIF reader, whole and row by row, and writing back what it reads.
#include "formats/gif_image.h"
#include "formats/image_files.h"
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
    WriteImage(image, ImageFormat::Png, {}, file); // a throw is a finding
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
