/*
 * Builds the texts for --help and --version as strings and leaves the printing to the caller. Both
 * ask FormatBuiltIn and FormatWritable what this build can do, so their statements about formats
 * follow the libraries it was built with. The help is fixed prose with two kinds of inserts: the
 * option list from OptionList, and a sentence from Support for each format that depends on a
 * package. No state is kept between calls, and the two functions can be called in either order.
 */
#include "tool/help.h"

#include "formats/image_files.h"
#include "tool/options.h"

namespace
{

// Whether this build has the format, or what it lacked.
std::string Support(ImageFormat format, const char* package)
{
    // Three answers are possible: written as well as read, read only, or not built in.
    // FormatWritable is asked only once the format is known to be built in. The last answer starts
    // with a line break and eight spaces, so that it stands on its own line under the format's
    // indented description; the other two continue the line they are added to.
    return FormatBuiltIn(format)
               ? (FormatWritable(format) ? "Read and written." : "Read only.")
               : std::string("\n        Not in this build (needs ") + package + ").";
}

} // namespace

// The thread count only passes through to OptionList, which shows it as the default. The rest of
// the prose is typed by hand: the limits on columns, rows and samples, the exit statuses and the
// list of extensions are plain text here, taken from no constant, so a change to one of them in
// the code has to be repeated in this text.
std::string HelpText(int defaultThreads)
{
    // Neighbouring literals are joined by the compiler before any + is applied, so a missing comma
    // or line break between them shows up only in the printed text. Each + needs a std::string on
    // one side: the first block is wrapped in one for OptionList, and in the last block the result
    // of Support plays that part. PGM and PPM have no Support sentence, as their entries name no
    // package.
    return std::string(
               "Usage: bilinear-zoom --zoom F INPUT [OUTPUT]\n"
               "   or: bilinear-zoom --size WxH|Wx|xH INPUT [OUTPUT]\n"
               "   or: bilinear-zoom --fit WxH | --fill WxH INPUT [OUTPUT]\n"
               "   or: bilinear-zoom [OPTION]... -o DIR INPUT...\n"
               "   or: bilinear-zoom (--zoom F | --size WxH) --explain ROW,COL [--svg FILE] INPUT\n"
               "   or: bilinear-zoom (--zoom F | --size WxH) --compare ROW,COL INPUT\n"
               "\n"
               "Zooms INPUT by the factor F with the bilinear interpolation of bilinear-demo: "
               "output\n"
               "sample (i, j) comes from source position (i / F, j / F), with no half-sample "
               "offset;\n"
               "it mixes the four neighbours and truncates the result. Where the upper-left\n"
               "neighbour would be on the last row or column, or beyond, the sample is the "
               "maximum\n"
               "value in every channel (opaque white). The output has (rows x F) rows and\n"
               "(columns x F) columns, each truncated. Those are the demo's three choices; the\n"
               "conventions below make others.\n"
               "\n"
               "Channels are kept: gray, gray and alpha, RGB, RGBA, each channel mixed by the "
               "same\n"
               "rule. Where all four neighbours are opaque, colours mix alone. Otherwise each "
               "colour\n"
               "is truncate(mix(c x a) / mix(a)), 0 where mix(a) is 0, and alpha is "
               "truncate(mix(a)),\n"
               "so that the colour of transparent pixels does not bleed into their neighbours.\n"
               "\n"
               "The depth is kept: 16-bit stays 16-bit and a PGM or PPM keeps its maxval (white).\n"
               "Where the output format cannot hold it (JPEG: 8 bits; PNG: 8 or 16 bits), samples "
               "are\n"
               "scaled to its range with rounding to nearest. The ICC profile, Exif, pixel "
               "density\n"
               "and PNG's sRGB, gAMA and cHRM are kept wherever the output format can hold them\n"
               "(--keep chooses; Exif's thumbnail is dropped); what it cannot hold, or what was\n"
               "damaged, is left out with a warning line. A picture whose Exif orientation is not\n"
               "1 is turned upright first (--orientation keep: as stored).\n"
               "\n"
               "Writes OUTPUT, or with no OUTPUT prints the zoomed image on standard output as a "
               "grid\n"
               "of cells \"row column value\" separated by tabs, a line per row; a colour cell is\n"
               "\"row column v1,v2,v3\", alpha last. \"-\" as INPUT reads standard input, as "
               "OUTPUT\n"
               "writes standard output (never a terminal).\n"
               "\n"
               "Options:\n") +
           OptionList(defaultThreads) +
           std::string(
               "\n"
               "Other programs make other choices, which is why their numbers differ:\n"
               "  half-pixel, clamp, rounded: OpenCV's resize (INTER_LINEAR, in fixed point),\n"
               "    Pillow's resize (BILINEAR, when enlarging)\n"
               "  half-pixel: PyTorch's interpolate with align_corners=False, TensorFlow 2's "
               "resize\n"
               "  align-corners: PyTorch's interpolate with align_corners=True\n"
               "  asymmetric: TensorFlow 1's resize_bilinear by default, OpenCV's warpAffine with "
               "a\n"
               "    plain scale\n"
               "\n"
               "Formats. The input's is told by its first bytes, never by its name; the output's "
               "by\n"
               "--format, else by its extension (.png, .jpg or .jpeg, .pgm, .ppm, .webp, .tif or\n"
               ".tiff, in any case).\n"
               "  PNG   gray, gray and alpha, RGB, RGBA; 8 and 16 bits (palettes and\n"
               "        transparency expanded, 1, 2 and 4 bits read as 8); ICC profile, Exif,\n"
               "        density, sRGB, gAMA, cHRM. " +
               Support(ImageFormat::Png, "libpng-dev") +
               "\n"
               "  JPEG  gray and colour, baseline and progressive (CMYK is refused); 8 bits;\n"
               "        ICC profile, Exif, JFIF density. " +
               Support(ImageFormat::Jpeg, "libjpeg62-turbo-dev") +
               "\n"
               "  PGM   gray, binary (P5) and ASCII (P2), any maxval 1..65535. Written as P5.\n"
               "  PPM   colour, binary (P6) and ASCII (P3), any maxval 1..65535. Written as P6\n"
               "        (gray as equal red, green and blue).\n"
               "  WebP  lossy and lossless, RGB and RGBA (animations refused); 8 bits; ICC\n"
               "        profile, Exif. Written lossless, or lossy with --quality; gray as RGB.\n"
               "        " +
               Support(ImageFormat::Webp, "libwebp-dev") +
               "\n"
               "  TIFF  gray, gray and alpha, RGB, RGBA (associated alpha made straight); 8 and\n"
               "        16 bits; strips or tiles; none, LZW, Deflate, PackBits; ICC profile,\n"
               "        resolution. Written with Deflate and the predictor. " +
               Support(ImageFormat::Tiff, "libtiff-dev") +
               "\n"
               "  GIF   the first frame (the others dropped, with a warning), its palette and\n"
               "        transparency expanded to RGB or RGBA. " +
               Support(ImageFormat::Gif, "libgif-dev") +
               "\n"
               "A colour image is not written as PGM, nor transparency as PGM, PPM or JPEG, nor\n"
               "anything as GIF: no silent conversion. An image, read or made, has at most\n"
               "1,000,000 columns and 1,000,000 rows, and at most 2^30 (1,073,741,824) samples in\n"
               "all (columns x rows x channels); a file that declares more is refused before\n"
               "anything is allocated (a WebP has at most 16,383 of each).\n"
               "\n"
               "The output is written to a temporary file beside it, made before INPUT is read,\n"
               "and renamed into place when complete. A file it replaces keeps its mode and "
               "owner;\n"
               "a symbolic link is written where it leads; a FIFO or a device is written "
               "directly.\n"
               "Exit status: 0 on success; 1 when a file cannot be read, zoomed or written (or\n"
               "memory runs short); 2 for a wrong command line.\n");
}

// Sorts the formats into two lists and puts them under the version. A format that is neither
// writable nor built in is in neither list, so its absence is how the reader learns that this
// build lacks it.
std::string VersionText()
{
    // Both lists start empty, and that emptiness decides the separator: the first name is added
    // bare and the later ones after a comma and a space, so three names A, B and C become "A, B,
    // C" with nothing to trim.
    std::string names;
    std::string readOnly;
    // The formats are listed by hand, in the order they are printed; a new ImageFormat appears in
    // --version only when it is added here. The else belongs to the FormatWritable test, which
    // comes first so that a format that can be written is not listed a second time as read only.
    for (ImageFormat format :
         {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Pgm, ImageFormat::Ppm,
          ImageFormat::Webp, ImageFormat::Tiff, ImageFormat::Gif})
        if (FormatWritable(format))
            names += std::string(names.empty() ? "" : ", ") + FormatName(format);
        else if (FormatBuiltIn(format))
            readOnly += std::string(readOnly.empty() ? "" : ", ") + FormatName(format);
    // The parentheses around the condition are needed, since + binds tighter than ?: and would
    // otherwise join the text to the test. With no read-only format the whole line is left out,
    // its heading and line break included.
    return std::string("bilinear-zoom ") + BILINEAR_DEMO_VERSION +
           "\nformats read and written: " + names + "\n" +
           (readOnly.empty() ? "" : "formats read only: " + readOnly + "\n");
}
