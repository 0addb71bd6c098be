// Rewrites an image as a PNG with libpng alone on one thread, at its default settings: the
// size the format benchmark holds bilinear-zoom's threaded PNG writer to.
//
//   libpng-default INPUT OUTPUT.png
#include "formats/image_files.h"
#include "formats/png_image.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        (void)std::fprintf(stderr, "usage: libpng-default INPUT OUTPUT.png\n");
        return 2;
    }
    try
    {
        const Image image = ReadImageFile(argv[1]);
        std::FILE* file = std::fopen(argv[2], "wb");
        if (file == nullptr)
            throw ImageError("cannot create the output");
        WritePng(image, file);
        if (std::fclose(file) != 0)
            throw ImageError("cannot write the output");
    }
    catch (const ImageError& error)
    {
        (void)std::fprintf(stderr, "libpng-default: %s\n", error.what());
        return 1;
    }
    return 0;
}
