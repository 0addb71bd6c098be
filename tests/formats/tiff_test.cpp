// Reading and writing TIFF: the files tiffcp makes of ours in every layout and compression read
// back sample for sample, alpha made straight, the tags written, and the files refused, in one
// line with libtiff's own messages kept off standard error.
#include "format_tools.h"
#include "formats/image_files.h"
#include "formats/tiff_image.h"
#include "image_bytes.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const char kTiffcp[] = "/usr/bin/tiffcp";
const char kTiffinfo[] = "/usr/bin/tiffinfo";

using TiffFiles = ScratchFolder;

// The tags of a TIFF the test makes itself with libtiff: one strip of the samples as given.
struct Made
{
    std::uint32_t width = 2;
    std::uint32_t height = 1;
    std::uint16_t samples = 4;
    std::uint16_t bits = 8;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    int extra = EXTRASAMPLE_UNASSALPHA; // -1: no ExtraSamples tag
    std::vector<unsigned char> bytes{};
    std::uint32_t tile = 0;        // a side of square tiles, one of them the bytes; 0: a strip
    std::uint16_t orientation = 0; // 0: no Orientation tag
    std::uint16_t compression = COMPRESSION_NONE;
};

std::string MakeTiff(const std::string& path, const Made& made)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr)
        return "";
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, made.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, made.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, made.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, made.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, made.format);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, made.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, made.compression);
    if (made.tile == 0)
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, made.height);
    else
    {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, made.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, made.tile);
    }
    if (made.extra >= 0)
    {
        const auto kind = static_cast<std::uint16_t>(made.extra);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), &kind);
    }
    if (made.orientation != 0)
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, made.orientation);
    if (made.photometric == PHOTOMETRIC_PALETTE)
    {
        std::vector<std::uint16_t> map(std::size_t{1} << made.bits, 0);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    std::vector<unsigned char> bytes = made.bytes;
    const auto size = static_cast<tmsize_t>(bytes.size());
    EXPECT_EQ(made.tile == 0 ? TIFFWriteEncodedStrip(tiff, 0, bytes.data(), size)
                             : TIFFWriteEncodedTile(tiff, 0, bytes.data(), size),
              size);
    TIFFClose(tiff);
    return path;
}

std::vector<unsigned char> Bytes16(const std::vector<std::uint16_t>& samples)
{
    std::vector<unsigned char> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size()); // libtiff's native order
    return bytes;
}

TEST_F(TiffFiles, ReadsWhatTiffcpMakesOfOursInEveryLayoutAndCompression)
{
    if (!Installed(kTiffcp))
        GTEST_SKIP() << "tiffcp not found (Debian's libtiff-tools)";
    const std::vector<std::vector<std::string>> copies = {
        {"-c", "none"},
        {"-c", "lzw"},
        {"-c", "lzw:2"},
        {"-c", "zip"},
        {"-c", "packbits"},
        {"-c", "none", "-r", "3"},
        {"-t", "-w", "16", "-l", "16"},
        {"-p", "separate", "-c", "lzw"},
        {"-t", "-w", "32", "-l", "16", "-p", "separate"},
        {"-B", "-c", "zip:2"},
    };
    for (int channels = 1; channels <= 4; channels++)
        for (int maxval : {255, 65535})
        {
            // Tiles of 16 leave a part tile on the right and at the bottom.
            Image image = Noise(41, 35, channels, maxval, static_cast<std::uint32_t>(channels));
            image.metadata.icc = "a profile";
            image.metadata.densityX = 300;
            image.metadata.densityY = 150;
            image.metadata.unit = DensityUnit::PerInch;
            const std::string ours = Path("ours.tif");
            WriteImageFile(ours, image, ImageFormat::Tiff);
            for (const std::vector<std::string>& copy : copies)
            {
                // tiffcp makes planes of 8-bit samples only.
                if (maxval > 255 && std::find(copy.begin(), copy.end(), "separate") != copy.end())
                    continue;
                SCOPED_TRACE(testing::Message() << channels << " channels, maxval " << maxval
                                                << ", tiffcp " << copy[0] << " " << copy.back());
                std::vector<std::string> args = copy;
                args.insert(args.end(), {ours, Path("copy.tif")});
                RunTool(kTiffcp, args);
                ImageFormat format = ImageFormat::Png;
                const Image read = ReadImageFile(Path("copy.tif"), &format);
                EXPECT_EQ(format, ImageFormat::Tiff);
                EXPECT_EQ(read.channels, channels);
                EXPECT_EQ(read.maxval, maxval);
                EXPECT_TRUE(SamplesOf(read) == SamplesOf(image));
                EXPECT_EQ(read.metadata.icc, "a profile");
                EXPECT_EQ(read.metadata.densityX, 300u);
                EXPECT_EQ(read.metadata.densityY, 150u);
                EXPECT_EQ(read.metadata.unit, DensityUnit::PerInch);
                // Strip by strip, or tile row by tile row, as the rows are asked for.
                InputStream input(ReadFileBytes(Path("copy.tif")));
                EXPECT_TRUE(SamplesInRows(*OpenTiff(input), {1, 2, 0, 17}) == SamplesOf(image));
            }
        }
}

// A strip of more than 16 MiB a plane is decoded a row at a time, each plane by a reading of its
// own, and a tile of more than 16 MiB is decoded in growing parts before it is taken whole: the
// samples are the same in every layout, however the rows are asked for.
TEST_F(TiffFiles, ReadsAStripOrTileOfManyMegabytesInEveryLayout)
{
    if (!Installed(kTiffcp))
        GTEST_SKIP() << "tiffcp not found (Debian's libtiff-tools)";
    const int width = 4200;
    const int height = 4100; // a plane of 17.2 MB
    std::vector<std::uint8_t> samples(std::size_t{width} * height * 2);
    for (std::size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<std::uint8_t>(i % 2 == 0 ? i / 2 % 251 : i / 2 / width * 7);
    const Image image = MakeImage(width, height, 2, samples);
    const std::string ours = Path("ours.tif");
    WriteImageFile(ours, image, ImageFormat::Tiff);
    const std::vector<int> expected = SamplesOf(image);
    const std::string strip = std::to_string(height);
    const std::vector<std::vector<std::string>> layouts = {
        {"-p", "contig", "-c", "zip", "-r", strip},
        {"-p", "separate", "-c", "zip", "-r", strip},
        {"-p", "contig", "-c", "zip", "-t", "-w", "4096", "-l", "4096"}, // 32 MiB tiles
    };
    for (const std::vector<std::string>& layout : layouts)
    {
        SCOPED_TRACE(layout[1] + " " + layout.back());
        std::vector<std::string> args = layout;
        args.insert(args.end(), {ours, Path("large.tif")});
        RunTool(kTiffcp, args);
        InputStream input(ReadFileBytes(Path("large.tif")));
        EXPECT_TRUE(SamplesInRows(*OpenTiff(input), {1, 2, 0, 1000}) == expected);
    }
}

TEST_F(TiffFiles, WritesDeflateWithThePredictorAndUnassociatedAlpha)
{
    Image image = Noise(300, 1000, 4, 65535);
    image.metadata.densityX = 1000;
    image.metadata.densityY = 2000;
    image.metadata.unit = DensityUnit::PerMetre;
    const std::string path = Path("out.tif");
    WriteImageFile(path, image, ImageFormat::Tiff);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::uint16_t compression = 0;
    std::uint16_t predictor = 0;
    std::uint16_t bits = 0;
    std::uint16_t count = 0;
    std::uint16_t* extra = nullptr;
    std::uint16_t unit = 0;
    float x = 0;
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression), 1);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor), 1);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits), 1);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra), 1);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x), 1);
    EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
    EXPECT_EQ(bits, 16);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
    EXPECT_EQ(unit, RESUNIT_CENTIMETER);
    EXPECT_FLOAT_EQ(x, 10.0F);
    // Several strips, about a quarter of a megabyte each.
    EXPECT_EQ(TIFFNumberOfStrips(tiff), (1000u + 108) / 109);
    TIFFClose(tiff);
    if (Installed(kTiffinfo))
    {
        RunOptions options;
        options.args = {"-D", path};
        const ProgramRun run = RunProgram(kTiffinfo, options);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(TiffFiles, MakesAssociatedAlphaStraightAndWhiteIsZeroBlack)
{
    struct Case
    {
        const char* what;
        Made made;
        std::vector<int> expected;
    };
    Made associated;
    associated.extra = EXTRASAMPLE_ASSOCALPHA;
    // 64 x 255 / 128 = 127.5 up to 128, 32 x 255 / 128 = 63.75 to 64; under alpha 0 all is 0.
    associated.bytes = {64, 32, 0, 128, 10, 20, 30, 0};
    Made associated16 = associated;
    associated16.bits = 16;
    // 1000 x 65535 / 30000 = 2184.5 up to 2185; 30000 stays.
    associated16.bytes = Bytes16({1000, 30000, 0, 30000, 7, 7, 7, 0});
    Made unassociated = associated;
    unassociated.extra = EXTRASAMPLE_UNASSALPHA;
    Made unspecified = associated;
    unspecified.extra = EXTRASAMPLE_UNSPECIFIED;
    Made whiteIsZero;
    whiteIsZero.samples = 1;
    whiteIsZero.photometric = PHOTOMETRIC_MINISWHITE;
    whiteIsZero.extra = -1;
    whiteIsZero.bytes = {0, 200};
    Made grayAlpha;
    grayAlpha.samples = 2;
    grayAlpha.photometric = PHOTOMETRIC_MINISBLACK;
    grayAlpha.extra = EXTRASAMPLE_ASSOCALPHA;
    grayAlpha.bytes = {100, 200, 255, 255};
    const Case cases[] = {
        {"associated", associated, {128, 64, 0, 128, 0, 0, 0, 0}},
        {"associated, 16 bits", associated16, {2185, 65535, 0, 30000, 0, 0, 0, 0}},
        {"unassociated", unassociated, {64, 32, 0, 128, 10, 20, 30, 0}},
        {"unspecified", unspecified, {64, 32, 0, 128, 10, 20, 30, 0}},
        {"white is zero", whiteIsZero, {255, 55}},
        // 100 x 255 / 200 = 127.5 up to 128.
        {"gray, associated", grayAlpha, {128, 200, 255, 255}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Image read = ReadImageFile(MakeTiff(Path("made.tif"), c.made));
        EXPECT_EQ(read.channels, c.made.samples);
        EXPECT_EQ(SamplesOf(read), c.expected);
    }
}

TEST_F(TiffFiles, RefusesKindsItDoesNotReadInOneLine)
{
    Made palette;
    palette.samples = 1;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.extra = -1;
    palette.bytes = {0, 1};
    Made cmyk;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.extra = -1;
    cmyk.bytes = std::vector<unsigned char>(8);
    Made bits4;
    bits4.samples = 1;
    bits4.bits = 4;
    bits4.photometric = PHOTOMETRIC_MINISBLACK;
    bits4.extra = -1;
    bits4.bytes = {0x12};
    Made floats;
    floats.samples = 1;
    floats.bits = 32;
    floats.format = SAMPLEFORMAT_IEEEFP;
    floats.photometric = PHOTOMETRIC_MINISBLACK;
    floats.extra = -1;
    floats.bytes = std::vector<unsigned char>(8);
    Made twoExtra;
    twoExtra.samples = 5;
    twoExtra.bytes = std::vector<unsigned char>(10);
    // A tile of more than a megapixel far beyond a picture of 2 x 1.
    Made hugeTile;
    hugeTile.samples = 1;
    hugeTile.photometric = PHOTOMETRIC_MINISBLACK;
    hugeTile.extra = -1;
    hugeTile.tile = 1040;
    hugeTile.bytes = std::vector<unsigned char>(1040 * 1040);
    // libtiff decodes 8-bit samples from JBIG in part, with no more than a warning.
    Made jbig;
    jbig.compression = COMPRESSION_JBIG;
    jbig.bytes = std::vector<unsigned char>(8, 200);
    const struct
    {
        Made made;
        const char* message;
    } cases[] = {
        {palette, "this TIFF's colours (photometric interpretation 3) are not read: only gray "
                  "and RGB, with or without alpha"},
        {cmyk, "this TIFF's colours (photometric interpretation 5) are not read: only gray and "
               "RGB, with or without alpha"},
        {bits4, "a TIFF of 4-bit samples is not read: only 8 and 16-bit whole numbers"},
        {floats,
         "a TIFF of 32-bit floating-point samples is not read: only 8 and 16-bit whole numbers"},
        {twoExtra, "a TIFF of 5 samples a pixel in RGB is not read: only 3 or 4"},
        {hugeTile, "damaged TIFF: tiles of 1040 x 1040 for an image of 2 x 1"},
        {jbig, "a TIFF of 8-bit samples in JBIG, which codes black and white only, is not read"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        if (TIFFIsCODECConfigured(c.made.compression) == 0)
            continue; // this libtiff cannot write it either
        try
        {
            ReadImageFile(MakeTiff(Path("made.tif"), c.made));
            ADD_FAILURE() << "read";
        }
        catch (const ImageError& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// A TIFF of several images is read for its first, and the others are told dropped.
TEST_F(TiffFiles, ReadsTheFirstOfSeveralImagesAndSaysTheOthersAreDropped)
{
    if (!Installed(kTiffcp))
        GTEST_SKIP() << "tiffcp not found (Debian's libtiff-tools)";
    const Image first = Noise(9, 7, 3, 255, 1);
    WriteImageFile(Path("1.tif"), first, ImageFormat::Tiff);
    WriteImageFile(Path("2.tif"), Noise(5, 5, 1, 65535, 2), ImageFormat::Tiff);
    const struct
    {
        std::vector<std::string> files;
        std::vector<std::string> warnings;
    } cases[] = {
        {{"1.tif"}, {}},
        {{"1.tif", "2.tif"}, {"the TIFF's 1 other image is dropped: only the first is read"}},
        {{"1.tif", "2.tif", "2.tif"},
         {"the TIFF's 2 other images are dropped: only the first is read"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.files.size() << " images");
        std::vector<std::string> args;
        for (const std::string& file : c.files)
            args.push_back(Path(file));
        args.push_back(Path("pages.tif"));
        RunTool(kTiffcp, args);
        std::vector<std::string> warnings;
        const Image read = ReadImageFile(
            Path("pages.tif"), nullptr, [&](const std::string& line) { warnings.push_back(line); });
        EXPECT_TRUE(SamplesOf(read) == SamplesOf(first));
        EXPECT_EQ(warnings, c.warnings);
        std::filesystem::remove(Path("pages.tif"));
    }
}

// Cut short anywhere, or with its strips garbled, a TIFF is refused by bilinear-zoom in one
// line: libtiff's own messages never reach standard error, and no output is left behind.
TEST_F(TiffFiles, DamagedFilesAreRefusedInOneLineLeavingNothing)
{
    const Image image = Noise(64, 64, 3, 255);
    const std::string path = Path("good.tif");
    WriteImageFile(path, image, ImageFormat::Tiff);
    const std::string good = ReadFileBytes(path);
    std::vector<std::string> damaged;
    for (std::size_t length : {std::size_t{4}, std::size_t{9}, good.size() / 2, good.size() - 20})
        damaged.push_back(good.substr(0, length));
    std::string garbled = good;
    for (std::size_t at = 8; at < good.size() / 2; at += 5)
        garbled[at] = static_cast<char>(garbled[at] ^ 0x5a);
    damaged.push_back(garbled);
    // The directory's offset past the end of the file.
    std::string lost = good;
    lost[4] = lost[5] = lost[6] = '\x7f';
    damaged.push_back(lost);
    for (std::size_t n = 0; n < damaged.size(); n++)
    {
        SCOPED_TRACE(testing::Message() << "case " << n << ", " << damaged[n].size() << " bytes");
        const std::string in = Write("in.tif", damaged[n]);
        RunOptions options;
        options.args = {"-z", "2", in, Path("out.png")};
        const ProgramRun run = RunProgram(kZoomProgram, options);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err.rfind("bilinear-zoom: " + in + ": ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        const std::vector<std::string> left = {"good.tif", "in.tif"};
        EXPECT_EQ(Files(), left);
    }
}

} // namespace

// A TIFF tells its orientation in a tag of its own: read as the Exif's would be, the picture
// turned upright by the program (the stored 1 2 3 / 4 5 6, orientation 6: 4 1 / 5 2 / 6 3,
// worked by hand), and the tag written again where the pixels are kept as stored.
TEST_F(TiffFiles, TheOrientationTagTurnsThePictureUpright)
{
    Made made;
    made.width = 3;
    made.height = 2;
    made.samples = 1;
    made.photometric = PHOTOMETRIC_MINISBLACK;
    made.extra = -1;
    made.bytes = {10, 20, 30, 40, 50, 60};
    made.orientation = ORIENTATION_RIGHTTOP; // 6
    const std::string in = MakeTiff(Path("in.tif"), made);
    const Image stored = ReadImageFile(in);
    EXPECT_EQ(stored.metadata.orientation, 6);
    EXPECT_EQ(stored.samples, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));

    const auto run = [&](std::vector<std::string> args)
    {
        RunOptions options;
        options.args = std::move(args);
        const ProgramRun zoom = RunProgram(kZoomProgram, options);
        EXPECT_EQ(zoom.exitStatus, 0) << zoom.err;
    };
    run({"-z", "1", "--edges", "clamp", in, Path("upright.pgm")});
    const Image upright = ReadImageFile(Path("upright.pgm"));
    EXPECT_EQ(upright.width, 2);
    EXPECT_EQ(upright.samples, (std::vector<std::uint8_t>{40, 10, 50, 20, 60, 30}));

    run({"-z", "1", "--edges", "clamp", "--orientation", "keep", in, Path("kept.tif")});
    TIFF* tiff = TIFFOpen(Path("kept.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    std::uint16_t orientation = 0;
    EXPECT_EQ(TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation), 1);
    EXPECT_EQ(orientation, ORIENTATION_RIGHTTOP);
    TIFFClose(tiff);
    run({"-z", "1", "--edges", "clamp", in, Path("turned.tif")});
    EXPECT_LE(ReadImageFile(Path("turned.tif")).metadata.orientation, 1); // none, or upright
}
