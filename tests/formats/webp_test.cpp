// Reading and writing WebP: every layout kept by the lossless writer, the samples dwebp decodes
// from files cwebp makes, the quality of a lossy file, the metadata, and the files refused.
#include "format_tools.h"
#include "formats/image_files.h"
#include "formats/webp_image.h"
#include "image_bytes.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Checks WebP reading and writing from several sides: samples worked out here by separate
// arithmetic, the decoding of dwebp, and files made by cwebp, webpmux and img2webp. Noise pictures
// are encoded in memory or into the test's scratch folder, read back, and compared sample by
// sample. The helpers turn what each side gives into the same flat list of 8-bit samples, so that
// lists can be compared directly. Checks that need an outside program run only where it is
// installed; the others need none.
const char kCwebp[] = "/usr/bin/cwebp";
const char kDwebp[] = "/usr/bin/dwebp";
const char kWebpmux[] = "/usr/bin/webpmux";
const char kImg2webp[] = "/usr/bin/img2webp";

// Decodes the whole file held in memory. A refusal comes out as the ImageError the reader throws,
// which the test of damaged files relies on.
Image ReadWebpBytes(const std::string& bytes)
{
    return ReadBytes([](InputStream& input) { return ReadToEnd(*OpenWebp(input)); }, bytes);
}

// The image as a lossless WebP holds it, restated: 8 bits (scaled rounding to nearest), gray as
// equal red, green and blue, and no alpha where it is opaque everywhere.
std::vector<int> AsWebpHoldsIt(const Image& image, int* channels)
{
    const std::vector<int> samples = SamplesOf(image);
    bool opaque = true;
    // Starts at the first pixel's alpha and steps a pixel at a time: samples 1, 3, 5 with two
    // channels, 3, 7, 11 with four. Without alpha the loop never runs and opaque stays true, which
    // gives three channels below.
    for (std::size_t i = static_cast<std::size_t>(image.channels) - 1;
         image.HasAlpha() && i < samples.size(); i += static_cast<std::size_t>(image.channels))
        opaque = opaque && samples[i] == image.maxval;
    *channels = image.HasAlpha() && !opaque ? 4 : 3;
    std::vector<int> held;
    for (std::size_t p = 0; p < samples.size(); p += static_cast<std::size_t>(image.channels))
        for (int c = 0; c < *channels; c++)
        {
            // Gray is repeated: with one or two channels, c of 0 to 2 all take sample 0, and c of
            // 3 takes sample 1, the alpha. c reaches 3 only where the image has alpha, so a
            // one-channel pixel is never read past its end.
            const int from = image.channels >= 3 ? c : (c < 3 ? 0 : 1);
            const std::int64_t value = samples[p + static_cast<std::size_t>(from)];
            // Adding half the divisor before dividing rounds to nearest, halves upward: 500 of
            // 1000 gives (255000 + 1000) / 2000 = 128. With a maxval of 255 each value comes out
            // unchanged.
            held.push_back(static_cast<int>((value * 255 * 2 + image.maxval) / (2 * image.maxval)));
        }
    return held;
}

// RGBA as dwebp -pam writes every picture: alpha 255 added where there is none.
std::vector<int> WithAlpha(const Image& image)
{
    std::vector<int> samples = SamplesOf(image);
    // What is not four channels is taken as three, so a gray image must not be passed: the loop
    // below would group its samples wrongly.
    if (image.channels == 4)
        return samples;
    std::vector<int> rgba;
    for (std::size_t p = 0; p < samples.size(); p += 3)
    {
        rgba.insert(rgba.end(), samples.begin() + static_cast<std::ptrdiff_t>(p),
                    samples.begin() + static_cast<std::ptrdiff_t>(p + 3));
        rgba.push_back(255);
    }
    return rgba;
}

using WebpFiles = ScratchFolder;

// What dwebp makes of a file, as RGBA.
Image DecodedByDwebp(const std::string& path)
{
    // The decoded picture is put beside the WebP file, so the path must lie where the test may
    // write; a second call with the same path uses the same name.
    const std::string pam = path + ".pam";
    RunTool(kDwebp, {"-quiet", "-pam", path, "-o", pam});
    return ReadNetpbm(ReadFileBytes(pam));
}

TEST_F(WebpFiles, LosslessKeepsEveryLayoutAndDepthAsDwebpDecodesIt)
{
    struct Case
    {
        int channels;
        int maxval;
        bool opaque;
    };
    // The depths other than 255 exercise the scaling to 8 bits. The last case has an alpha channel
    // that is 255 throughout, so it must come back with three channels.
    const Case cases[] = {{1, 255, false},   {2, 255, false},  {3, 255, false},   {4, 255, false},
                          {3, 65535, false}, {4, 1000, false}, {2, 65535, false}, {4, 255, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, maxval " << c.maxval
                                        << (c.opaque ? ", opaque" : ""));
        // Two bands and a bit: the bands come from threads in any order.
        Image image = Noise(37, 150, c.channels, c.maxval);
        if (c.opaque)
            for (std::size_t i = 3; i < image.samples.size(); i += 4)
                image.samples[i] = 255;
        int rows = 0;
        const std::string banded = WrittenBytes(
            [&](std::FILE* file) { WriteInBands(image, ImageFormat::Webp, file, 3, &rows); });
        EXPECT_EQ(rows, image.height);
        // The RIFF header takes 12 bytes ("RIFF", a four-byte size, "WEBP"), so the first chunk's
        // name is at offset 12.
        EXPECT_EQ(banded.compare(12, 4, "VP8L"), 0) << "not lossless";
        const Image back = ReadWebpBytes(banded);
        int channels = 0;
        const std::vector<int> expected = AsWebpHoldsIt(image, &channels);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.maxval, 255);
        EXPECT_TRUE(SamplesOf(back) == expected);
        if (Installed(kDwebp))
        {
            const std::string path = Write("out.webp", banded);
            // dwebp is held to what our reader gave, not to the source image, so the two decoders
            // must agree on the same bytes.
            EXPECT_TRUE(SamplesOf(DecodedByDwebp(path)) == WithAlpha(back));
        }
    }
}

TEST_F(WebpFiles, ReadsWhatDwebpDecodesFromFilesCwebpMakes)
{
    // PNG must be built in because the pictures reach cwebp as PNG files.
    if (!Installed(kCwebp) || !Installed(kDwebp) || !FormatBuiltIn(ImageFormat::Png))
        GTEST_SKIP() << "cwebp and dwebp (Debian's webp) and PNG are needed";
    // The samples are never compared with the source picture, only with those of dwebp, so lossy
    // options can be tested for exact equality too.
    const struct
    {
        int channels;
        std::vector<std::string> options;
    } cases[] = {
        {3, {"-lossless"}},
        {4, {"-lossless", "-exact"}},
        {3, {"-q", "75"}},
        {3, {"-q", "30", "-sharp_yuv"}},
        {4, {"-q", "60", "-alpha_q", "50"}},
        {1, {"-q", "90"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " channels, " << c.options[0] << " " << c.options.back());
        const std::string png = Path("in.png");
        WriteImageFile(png, Noise(45, 29, c.channels, 255, 7), ImageFormat::Png);
        const std::string webp = Path("in.webp");
        std::vector<std::string> args = {"-quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {png, "-o", webp});
        RunTool(kCwebp, args);
        // Starts as another format, so the check below passes only if reading sets it.
        ImageFormat format = ImageFormat::Png;
        const Image read = ReadImageFile(webp, &format);
        EXPECT_EQ(format, ImageFormat::Webp);
        EXPECT_EQ(read.width, 45);
        EXPECT_EQ(read.height, 29);
        // WebP has no gray layout, so the one-channel picture comes back with three channels.
        EXPECT_EQ(read.channels, c.channels == 4 ? 4 : 3);
        EXPECT_TRUE(SamplesOf(DecodedByDwebp(webp)) == WithAlpha(read));
        // Row by row as the pipeline asks, the same.
        InputStream input(ReadFileBytes(webp));
        // The row counts are uneven and include 0, so a request for no rows must not disturb the
        // rows after it.
        EXPECT_TRUE(SamplesInRows(*OpenWebp(input), {1, 5, 0, 10}) == SamplesOf(read));
    }
}

TEST_F(WebpFiles, WritesLossyAtTheQualityGiven)
{
    const Image image = Noise(64, 48, 4, 255, 3);
    std::vector<std::size_t> sizes;
    for (int quality : {10, 60, 95})
    {
        SCOPED_TRACE(testing::Message() << "quality " << quality);
        WriteOptions options;
        options.quality = quality;
        const std::string bytes = WrittenBytes(
            [&](std::FILE* file) { WriteImage(image, ImageFormat::Webp, options, file); });
        // A lossy picture with alpha: VP8X, then ALPH and VP8.
        EXPECT_NE(bytes.find("VP8 "), std::string::npos);
        EXPECT_NE(bytes.find("ALPH"), std::string::npos);
        sizes.push_back(bytes.size());
        const Image back = ReadWebpBytes(bytes);
        EXPECT_EQ(back.channels, 4);
        // Guards against a writer that ignores the quality and stays lossless.
        EXPECT_FALSE(SamplesOf(back) == SamplesOf(image)) << "lossy yet exact";
        if (Installed(kDwebp))
        {
            EXPECT_TRUE(SamplesOf(DecodedByDwebp(Write("q.webp", bytes))) == SamplesOf(back));
        }
    }
    // The sizes stand in the order of the qualities 10, 60 and 95, and all come from the same
    // picture, so a higher quality must give a larger file.
    EXPECT_LT(sizes[0], sizes[1]);
    EXPECT_LT(sizes[1], sizes[2]);
}

TEST_F(WebpFiles, KeepsTheIccProfileAndExif)
{
    Image image = Noise(5, 4, 3, 255);
    // The lengths are given because both blocks hold NUL bytes, at which a plain literal would be
    // cut off. Losing bytes from the first NUL on would therefore show in the comparisons below.
    image.metadata.icc = std::string("not a real profile\0\x01", 20);
    image.metadata.exif = std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
    std::vector<std::string> warnings;
    WriteOptions options;
    options.warn = [&](const std::string& message) { warnings.push_back(message); };
    image.metadata.densityX = 300;
    image.metadata.densityY = 300;
    image.metadata.unit = DensityUnit::PerInch;
    const std::string bytes =
        WrittenBytes([&](std::FILE* file) { WriteImage(image, ImageFormat::Webp, options, file); });
    // Comparing the whole list also shows that the profile and the Exif block cause no warning.
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "the pixel density (300 x 300 per inch) is left out: WebP has no place "
                            "for it"});
    const Image back = ReadWebpBytes(bytes);
    EXPECT_EQ(back.metadata.icc, image.metadata.icc);
    EXPECT_EQ(back.metadata.exif, image.metadata.exif);
    EXPECT_TRUE(SamplesOf(back) == SamplesOf(image));

    // Put in by webpmux, Exif with JPEG's "Exif\0\0" before it as some writers do.
    if (!Installed(kWebpmux))
        GTEST_SKIP() << "webpmux not found (Debian's webp)";
    const Image plain = Noise(5, 4, 3, 255, 9);
    const std::string in =
        Write("plain.webp", WrittenBytes([&](std::FILE* file)
                                         { WriteImage(plain, ImageFormat::Webp, {}, file); }));
    const std::string icc = Write("profile.icc", image.metadata.icc);
    // The two NULs are added as a string of their own, since a literal would end at the first. The
    // reader must drop these six bytes, as the block is compared below without them.
    const std::string exif = Write("exif.bin", "Exif" + std::string(2, '\0') + image.metadata.exif);
    RunTool(kWebpmux, {"-set", "icc", icc, in, "-o", Path("icc.webp")});
    // Works on the output of the run before, so the order matters: both.webp holds the profile and
    // the Exif block.
    RunTool(kWebpmux, {"-set", "exif", exif, Path("icc.webp"), "-o", Path("both.webp")});
    const Image muxed = ReadImageFile(Path("both.webp"));
    EXPECT_EQ(muxed.metadata.icc, image.metadata.icc);
    EXPECT_EQ(muxed.metadata.exif, image.metadata.exif);
    EXPECT_TRUE(SamplesOf(muxed) == SamplesOf(plain));
}

TEST_F(WebpFiles, RefusesAnimatedDamagedAndTruncatedFiles)
{
    const Image image = Noise(20, 10, 3, 255);
    const std::string good =
        WrittenBytes([&](std::FILE* file) { WriteImage(image, ImageFormat::Webp, {}, file); });
    // Eleven bytes end inside the 12-byte header, so the data is not known as WebP at all; sixteen
    // end after the first chunk's name. A RIFF size of 3 cannot even cover the four bytes of
    // "WEBP" it counts. The last size, 12, does fit "WEBP" and an empty chunk's 8-byte head, so
    // there the fault is the missing picture.
    std::vector<std::pair<std::string, std::string>> cases = {
        {good.substr(0, 11), "not a readable WebP image"},
        {good.substr(0, 16), "truncated WebP data"},
        {good.substr(0, good.size() / 2), "truncated WebP data"},
        {good.substr(0, good.size() - 1), "truncated WebP data"},
        {std::string("RIFF\x03\0\0\0WEBP", 12), "damaged WebP data: a RIFF size of 3"},
        {std::string("RIFF\x0c\0\0\0WEBPVP8 \0\0\0\0", 20), "damaged WebP data"},
    };
    std::string garbled = good;
    // In a file that starts with VP8L, 12 bytes of RIFF header, 8 of chunk head and 5 of picture
    // header come first. Starting at 25 leaves those whole, so the damage is met in the compressed
    // data.
    for (std::size_t at = 25; at < garbled.size(); at += 3)
        garbled[at] = static_cast<char>(~garbled[at]);
    cases.push_back({garbled, "damaged or truncated WebP data"});
    if (Installed(kImg2webp))
    {
        const std::string one = Write("1.webp", good);
        const std::string two = Write(
            "2.webp",
            WrittenBytes([&](std::FILE* file)
                         { WriteImage(Noise(20, 10, 3, 255, 2), ImageFormat::Webp, {}, file); }));
        // The first picture is used twice, which makes the three frames named in the message, with
        // no two neighbours alike.
        RunTool(kImg2webp, {"-lossless", one, two, one, "-o", Path("anim.webp")});
        cases.push_back({ReadFileBytes(Path("anim.webp")),
                         "an animated WebP (3 frames) is not read: only still pictures are"});
    }
    for (const auto& [bytes, message] : cases)
    {
        SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
        // Only an ImageError with exactly the expected words counts as a refusal; reading without
        // a throw is recorded as a failure, and the remaining cases still run.
        try
        {
            ReadWebpBytes(bytes);
            ADD_FAILURE() << "read";
        }
        catch (const ImageError& error)
        {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// bilinear-zoom writes WebP lossless, or lossy with --quality; a WebP cut short is refused in one
// line, and no output is left.
TEST_F(WebpFiles, TheToolWritesLosslessOrAtTheQualityAndRefusesDamage)
{
    const std::string in = Path("in.webp");
    WriteImageFile(in, Noise(30, 20, 4, 255), ImageFormat::Webp);
    RunOptions options;
    options.args = {"-z", "2", in, Path("lossless.webp")};
    EXPECT_EQ(RunProgram(kZoomProgram, options).exitStatus, 0);
    options.args = {"-z", "2", "-q", "40", in, Path("lossy.webp")};
    EXPECT_EQ(RunProgram(kZoomProgram, options).exitStatus, 0);
    EXPECT_EQ(ReadFileBytes(Path("lossless.webp")).compare(12, 4, "VP8L"), 0);
    // A lossy picture with alpha needs the extended layout, so VP8X comes first and the picture's
    // own chunk later.
    EXPECT_EQ(ReadFileBytes(Path("lossy.webp")).compare(12, 4, "VP8X"), 0);
    // The space belongs to the chunk's name and tells it from VP8L and VP8X.
    EXPECT_NE(ReadFileBytes(Path("lossy.webp")).find("VP8 "), std::string::npos);
    const Image lossless = ReadImageFile(Path("lossless.webp"));
    EXPECT_EQ(lossless.width, 60);
    EXPECT_EQ(lossless.channels, 4);

    const std::string whole = ReadFileBytes(in);
    Write("cut.webp", whole.substr(0, whole.size() - 7));
    options.args = {"-z", "2", Path("cut.webp"), Path("out.png")};
    const ProgramRun run = RunProgram(kZoomProgram, options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "bilinear-zoom: " + Path("cut.webp") + ": truncated WebP data\n");
    // out.png must be missing, and any other file left in the folder would add a name and fail the
    // comparison.
    const std::vector<std::string> left = {"cut.webp", "in.webp", "lossless.webp", "lossy.webp"};
    EXPECT_EQ(Files(), left);
}

} // namespace
