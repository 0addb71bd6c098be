#include "formats/png_image.h"

#include <png.h>

#include <cstring>

const char kPngConversion[] =
    "colour becomes its luminance, computed by libpng in linear light with the sRGB weights\n"
    "(or those of the file's cHRM chunk); 16-bit samples are taken as sRGB-encoded and scaled\n"
    "to 8 bits; transparency is composited onto white; palettes and 1, 2 and 4-bit gray are\n"
    "expanded";

namespace
{

// Frees libpng's state on every way out.
class PngImage
{
public:
    PngImage()
    {
        std::memset(&m_image, 0, sizeof m_image);
        m_image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage()
    {
        png_image_free(&m_image);
    }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;

    [[noreturn]] void Fail(const char* what) const
    {
        throw ImageError(std::string(what) + ": " + m_image.message);
    }

    png_image m_image;
};

} // namespace

Image ReadPng(InputStream& input)
{
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t got = 0; (got = input.Read(buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, got);
    PngImage png;
    if (png_image_begin_read_from_memory(&png.m_image, bytes.data(), bytes.size()) == 0)
        png.Fail("not a readable PNG image");
    CheckImageSize(png.m_image.width, png.m_image.height);
    // Deflate packs at most 1032 bytes into one, and a row holds at least its filter byte and a
    // byte per 8 samples: a file too short for the size in its header is refused before
    // anything is allocated for it.
    const double leastBytes = png.m_image.height * (1.0 + png.m_image.width / 8.0) / 1032.0;
    if (static_cast<double>(bytes.size()) < leastBytes)
        throw ImageError("truncated: too short for " + std::to_string(png.m_image.width) + " x " +
                         std::to_string(png.m_image.height));
    png.m_image.format = PNG_FORMAT_GRAY;
    png.m_image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

    Image image;
    image.width = static_cast<int>(png.m_image.width);
    image.height = static_cast<int>(png.m_image.height);
    ReserveSamples(image.samples, PNG_IMAGE_SIZE(png.m_image));
    image.samples.resize(PNG_IMAGE_SIZE(png.m_image));
    const png_color white = {255, 255, 255};
    if (png_image_finish_read(&png.m_image, &white, image.samples.data(), 0, nullptr) == 0)
        png.Fail("damaged PNG image");
    return image;
}

void WritePng(const Image& image, std::FILE* file)
{
    if (image.channels != 1 || image.Wide())
        throw ImageError("PNG is written as 8-bit gray only");
    PngImage png;
    png.m_image.width = static_cast<png_uint_32>(image.width);
    png.m_image.height = static_cast<png_uint_32>(image.height);
    png.m_image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    if (png_image_write_get_memory_size(png.m_image, size, 0, image.samples.data(), 0, nullptr) ==
        0)
        png.Fail("cannot encode PNG");
    std::string bytes(size, '\0');
    if (png_image_write_to_memory(&png.m_image, bytes.data(), &size, 0, image.samples.data(), 0,
                                  nullptr) == 0)
        png.Fail("cannot encode PNG");
    if (std::fwrite(bytes.data(), 1, size, file) != size)
        throw ImageError("cannot write PNG");
}
