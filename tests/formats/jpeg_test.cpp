// Reading and writing JPEG: the samples djpeg decodes, images read back close to what was
// written, metadata byte for byte, and the files refused.
#include "formats/jpeg_image.h"
#include "formats/pnm.h"
#include "image_bytes.h"
#include "run_program.h"
#include "zoom/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace
{

// How a test file is encoded by libjpeg itself, for the kinds the project never writes.
struct Encoding
{
    int components = 3;
    J_COLOR_SPACE input = JCS_RGB;
    J_COLOR_SPACE stored = JCS_YCbCr;
    bool progressive = false;
    int quality = 90;
    std::vector<jpeg_scan_info> scans{}; // a scan script of its own, where given
};

// One channel of gray, baseline or progressive.
Encoding Gray(bool progressive = false)
{
    Encoding gray;
    gray.components = 1;
    gray.input = JCS_GRAYSCALE;
    gray.stored = JCS_GRAYSCALE;
    gray.progressive = progressive;
    return gray;
}

// A JPEG of the samples (row by row, `components` to a pixel). libjpeg's default error
// handler ends the test program on a failure, which cannot happen with these settings.
std::string EncodeJpeg(int width, int height, const Encoding& encoding,
                       std::vector<unsigned char> samples)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = encoding.components;
    info.in_color_space = encoding.input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, encoding.stored);
    jpeg_set_quality(&info, encoding.quality, TRUE);
    if (encoding.progressive)
        jpeg_simple_progression(&info);
    if (!encoding.scans.empty())
    {
        info.scan_info = encoding.scans.data();
        info.num_scans = static_cast<int>(encoding.scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width * encoding.components);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = samples.data() + info.next_scanline * stride;
        (void)jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::free(data);
    return bytes;
}

// A picture with smooth parts and edges, so that subsampling and the DCT have work to do.
std::vector<unsigned char> Picture(int width, int height, int channels)
{
    std::vector<unsigned char> samples;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            for (int k = 0; k < channels; k++)
                samples.push_back(static_cast<unsigned char>(
                    (c * 7 + r * 3 + k * 60 + (c / 5 + r / 4) % 2 * 90) % 256));
    return samples;
}

class TemporaryFile
{
public:
    explicit TemporaryFile(const std::string& bytes)
        : m_path((std::filesystem::temp_directory_path() /
                  ("jpeg-test-" + std::to_string(getpid()) + ".jpg"))
                     .string())
    {
        std::ofstream(m_path, std::ios::binary) << bytes;
    }
    ~TemporaryFile()
    {
        std::filesystem::remove(m_path);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string m_path;
};

// What djpeg, libjpeg-turbo's own decoder, makes of the bytes, as PGM or PPM.
Image DecodedByDjpeg(const std::string& bytes)
{
    TemporaryFile file(bytes);
    const std::string command = std::string(BILINEAR_DEMO_DJPEG) + " -pnm '" + file.m_path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw ImageError("cannot run djpeg");
    InputStream input(pipe);
    Image image;
    try
    {
        image = ReadPnm(input);
    }
    catch (const ImageError&)
    {
        (void)pclose(pipe);
        throw;
    }
    (void)pclose(pipe);
    return image;
}

bool HaveDjpeg()
{
    const std::string djpeg = BILINEAR_DEMO_DJPEG;
    return !djpeg.empty() && djpeg.find("NOTFOUND") == std::string::npos;
}

TEST(Jpeg, ReadsTheSamplesDjpegDecodes)
{
    if (!HaveDjpeg())
        GTEST_SKIP() << "djpeg not found (Debian's libjpeg-turbo-progs)";
    struct Case
    {
        const char* name;
        int channels;
        Encoding encoding;
    };
    const Encoding gray = Gray();
    Encoding progressive;
    progressive.progressive = true;
    const Encoding progressiveGray = Gray(true);
    Encoding rgb; // stored as RGB, without the YCbCr transform
    rgb.stored = JCS_RGB;
    const Case cases[] = {
        {"baseline colour, 4:2:0", 3, Encoding{}},
        {"progressive colour", 3, progressive},
        {"baseline gray", 1, gray},
        {"progressive gray", 1, progressiveGray},
        {"colour stored as RGB", 3, rgb},
    };
    // Odd sizes leave partial blocks at the right and bottom.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int width = 37;
        const int height = 21;
        const std::string bytes =
            EncodeJpeg(width, height, c.encoding, Picture(width, height, c.encoding.components));
        const Image image = ReadBytes(ReadJpeg, bytes);
        const Image djpeg = DecodedByDjpeg(bytes);
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(image.maxval, 255);
        EXPECT_EQ(djpeg.channels, c.channels);
        EXPECT_EQ(image.samples, djpeg.samples);
    }
}

// A smooth picture, which JPEG keeps well.
std::vector<unsigned char> Smooth(int width, int height, int channels)
{
    std::vector<unsigned char> samples;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            for (int k = 0; k < channels; k++)
                samples.push_back(static_cast<unsigned char>(c * 3 + r * 2 + k * 40));
    return samples;
}

TEST(Jpeg, WritesWhatReadsBackClose)
{
    for (int channels : {1, 3})
    {
        SCOPED_TRACE(channels);
        const Image image = MakeImage(40, 30, channels, Smooth(40, 30, channels));
        const std::string bytes =
            WrittenBytes([&image](std::FILE* file) { WriteJpeg(image, file, 95); });
        const Image back = ReadBytes(ReadJpeg, bytes);
        ASSERT_EQ(back.channels, channels);
        ASSERT_EQ(back.samples.size(), image.samples.size());
        double error = 0;
        for (std::size_t n = 0; n < image.samples.size(); n++)
            error += std::abs(int{back.samples[n]} - int{image.samples[n]});
        EXPECT_LT(error / static_cast<double>(image.samples.size()), 2.0);
    }
}

// A flat gray image survives JPEG exactly at quality 100, so the scaling to 8 bits shows.
TEST(Jpeg, ScalesOtherDepthsToEightBitsRounding)
{
    struct Case
    {
        int maxval;
        int sample;
        int expected; // sample x 255 / maxval, rounded to nearest
    };
    const Case cases[] = {
        {15, 8, 136},     // 136 exactly
        {1000, 500, 128}, // 127.5 rounds up
        {1000, 2, 1},     // 0.51
        {1000, 1, 0},     // 0.255
        {65535, 32896, 128}, {65535, 65535, 255},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sample << " of " << c.maxval);
        Image image = MakeImage(8, 8, 1, {});
        image.maxval = c.maxval;
        if (image.Wide())
            image.samples16.assign(64, static_cast<std::uint16_t>(c.sample));
        else
            image.samples.assign(64, static_cast<std::uint8_t>(c.sample));
        const Image back = ReadBytes(
            ReadJpeg, WrittenBytes([&image](std::FILE* file) { WriteJpeg(image, file, 100); }));
        EXPECT_EQ(back.maxval, 255);
        EXPECT_EQ(back.samples,
                  std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(c.expected)));
    }
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(Jpeg, KeepsTheIccProfileExifAndDensity)
{
    // A small profile fits one marker; a large one is split over several and joined again.
    const std::string folder = "/usr/share/color/icc/";
    const std::string small = folder + "compatibleWithAdobeRGB1998.icc";
    const std::string large = folder + "ITULab.icc";
    if (!std::filesystem::exists(small) || !std::filesystem::exists(large))
        GTEST_SKIP() << "no ICC profiles in " << folder << " (Debian's icc-profiles-free)";
    // Big-endian TIFF with one entry: orientation 6.
    const std::string exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    struct Case
    {
        const char* name;
        std::string icc;
        std::string exif;
        Metadata density; // the density written, and what reads back
        Metadata expected;
    };
    Metadata dpi;
    dpi.densityX = 300;
    dpi.densityY = 300;
    dpi.unit = DensityUnit::PerInch;
    Metadata perCentimetre;
    perCentimetre.densityX = 40;
    perCentimetre.densityY = 20;
    perCentimetre.unit = DensityUnit::PerCentimetre;
    // JFIF has no metres: 2835 per metre is 72.009 per inch.
    Metadata perMetre;
    perMetre.densityX = 2835;
    perMetre.densityY = 5669;
    perMetre.unit = DensityUnit::PerMetre;
    Metadata perInch72;
    perInch72.densityX = 72;
    perInch72.densityY = 144;
    perInch72.unit = DensityUnit::PerInch;
    Metadata aspect;
    aspect.densityX = 2;
    aspect.densityY = 1;
    const Case cases[] = {
        {"small profile, Exif, dots per inch", ReadWhole(small), exif, dpi, dpi},
        {"large profile, per centimetre", ReadWhole(large), "", perCentimetre, perCentimetre},
        {"per metre becomes per inch", "", exif, perMetre, perInch72},
        {"aspect ratio alone", "", "", aspect, aspect},
        {"nothing", "", "", Metadata{}, Metadata{}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Image image = MakeImage(16, 8, 3, Picture(16, 8, 3));
        image.metadata = c.density;
        image.metadata.icc = c.icc;
        image.metadata.exif = c.exif;
        const Image back = ReadBytes(
            ReadJpeg, WrittenBytes([&image](std::FILE* file) { WriteJpeg(image, file, 90); }));
        EXPECT_EQ(back.metadata.icc, c.icc);
        EXPECT_EQ(back.metadata.exif, c.exif);
        EXPECT_EQ(back.metadata.densityX, c.expected.densityX);
        EXPECT_EQ(back.metadata.densityY, c.expected.densityY);
        EXPECT_EQ(back.metadata.unit, c.expected.unit);
    }
}

// The bytes with the frame's height and width (in its SOF marker) replaced.
std::string WithSize(std::string bytes, int width, int height)
{
    const std::size_t frame = bytes.find("\xff\xc0");
    const std::size_t progressive = bytes.find("\xff\xc2");
    const std::size_t at = frame != std::string::npos ? frame : progressive;
    bytes[at + 5] = static_cast<char>(height >> 8);
    bytes[at + 6] = static_cast<char>(height & 0xff);
    bytes[at + 7] = static_cast<char>(width >> 8);
    bytes[at + 8] = static_cast<char>(width & 0xff);
    return bytes;
}

TEST(Jpeg, RefusesWhatItCannotReadWhole)
{
    Encoding cmyk;
    cmyk.components = 4;
    cmyk.input = JCS_CMYK;
    cmyk.stored = JCS_CMYK;
    Encoding ycck = cmyk;
    ycck.stored = JCS_YCCK;
    const Encoding gray = Gray();
    const Encoding progressiveGray = Gray(true);
    const std::string good = EncodeJpeg(32, 16, Encoding{}, Picture(32, 16, 3));
    const std::string flat = EncodeJpeg(32, 16, gray, Picture(32, 16, 1));
    const std::string layered = EncodeJpeg(32, 16, progressiveGray, Picture(32, 16, 1));
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"CMYK", EncodeJpeg(8, 8, cmyk, std::vector<unsigned char>(256, 9)), "CMYK JPEG is not"},
        {"YCCK", EncodeJpeg(8, 8, ycck, std::vector<unsigned char>(256, 9)), "CMYK JPEG is not"},
        {"cut in the header", good.substr(0, 100), "truncated"},
        {"cut in the samples", good.substr(0, good.size() / 2), "truncated"},
        // Its last scan gone with the end marker: every byte left is whole, but not the image.
        {"progressive, a scan and the end marker missing",
         layered.substr(0, layered.rfind("\xff\xda")), "truncated JPEG data"},
        {"damaged samples", good.substr(0, good.size() - 40) + "\xff\xd9", "Corrupt JPEG data"},
        // Huge sizes declared in tiny files: the rows stop where the data does.
        {"bomb", WithSize(flat, 30000, 30000), "premature end of data"},
        {"progressive bomb", WithSize(layered, 30000, 30000), "premature end of data"},
        {"too large to hold", WithSize(good, 65000, 65000), "too large"},
        {"not a JPEG", "P5 1 1 255\n\x01", "Not a JPEG file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            ReadBytes(ReadJpeg, c.bytes);
            ADD_FAILURE() << "accepted";
        }
        catch (const ImageError& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(Jpeg, RefusesToWriteTransparency)
{
    for (int channels : {2, 4})
    {
        const Image image = MakeImage(
            1, 1, channels, std::vector<std::uint8_t>(static_cast<std::size_t>(channels), 9));
        try
        {
            WrittenBytes([&image](std::FILE* file) { WriteJpeg(image, file, 90); });
            ADD_FAILURE() << channels << " channels written";
        }
        catch (const ImageError& error)
        {
            EXPECT_NE(std::string(error.what()).find("cannot hold transparency"), std::string::npos)
                << error.what();
        }
    }
}

// The settings the writer uses, for libjpeg alone: its defaults at the quality.
Encoding Plain(int channels, int quality)
{
    Encoding encoding;
    encoding.components = channels;
    encoding.input = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    encoding.stored = channels == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    encoding.quality = quality;
    return encoding;
}

// Encoded in bands and joined between restart markers, the image data is what one encoder
// writes: the same samples decode, by ReadJpeg and by djpeg. The bands make the same file on
// any number of threads.
TEST(Jpeg, BandsAtOnceDecodeAsOneEncoderWrites)
{
    struct Case
    {
        int width;
        int height;
        int channels;
    };
    // Three to ten bands, the last short and not of whole MCUs; an odd width pads the right
    // edge; 64 rows of colour are one band, written by one encoder.
    const Case cases[] = {{4096, 150, 1}, {4099, 250, 3}, {4096, 600, 3}, {4096, 64, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.width << " x " << c.height << ", " << c.channels << " channels");
        Image image =
            MakeImage(c.width, c.height, c.channels, Picture(c.width, c.height, c.channels));
        image.metadata.densityX = 300;
        image.metadata.densityY = 300;
        image.metadata.unit = DensityUnit::PerInch;
        image.metadata.exif = std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
        const std::string one = EncodeJpeg(c.width, c.height, Plain(c.channels, 90), image.samples);
        const std::string banded =
            WrittenBytes([&image](std::FILE* file) { WriteJpeg(image, file, 90); });
        const Image back = ReadBytes(ReadJpeg, banded);
        EXPECT_EQ(SamplesOf(back), SamplesOf(ReadBytes(ReadJpeg, one)));
        EXPECT_EQ(back.metadata.exif, image.metadata.exif);
        EXPECT_EQ(back.metadata.densityX, 300u);
        EXPECT_EQ(back.metadata.unit, DensityUnit::PerInch);
        // RST0 to RST7 in turn between the bands: in the image data a 0xff byte is followed by
        // 0, so 0xff 0xd0 + n is a marker.
        std::vector<int> restarts;
        for (std::size_t at = 0; at + 1 < banded.size(); at++)
            if (banded[at] == '\xff' && (banded[at + 1] & 0xf8) == 0xd0)
                restarts.push_back(banded[at + 1] & 7);
        std::vector<int> expected;
        // Bands of a quarter megapixel's worth of whole MCU rows, 8 rows high in gray, 16 in
        // colour.
        const int mcu = c.channels == 1 ? 8 : 16;
        const int bandRows = mcu * std::max(1, (1 << 18) / (c.width * mcu));
        for (int band = 1; band < (c.height + bandRows - 1) / bandRows; band++)
            expected.push_back((band - 1) % 8);
        EXPECT_EQ(restarts, expected);
        if (HaveDjpeg())
        {
            EXPECT_EQ(SamplesOf(DecodedByDjpeg(banded)), SamplesOf(back));
        }
        for (int threads : {2, 7})
        {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            ThreadPool pool(threads);
            const RunTasks run = [&pool](int count, const std::function<void(int)>& task)
            { pool.Run(count, task); };
            EXPECT_TRUE(WrittenBytes([&](std::FILE* file) { WriteJpeg(image, file, 90, run); }) ==
                        banded);
        }
    }
}

// An image of one band is written by one encoder, without a restart interval: byte for byte
// the file of libjpeg alone with the same settings.
TEST(Jpeg, OneBandIsTheFileOfOneEncoder)
{
    struct Case
    {
        int width;
        int height;
        int channels;
        int quality;
    };
    // One row: libjpeg encodes the whole image as soon as it has it.
    const Case cases[] = {{40, 30, 1, 90}, {33, 17, 3, 75}, {4096, 64, 3, 90},
                          {1, 1, 1, 100},  {40, 1, 3, 90},  {40, 1, 1, 90}};
    ThreadPool pool(3);
    const RunTasks run = [&pool](int count, const std::function<void(int)>& task)
    { pool.Run(count, task); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.channels
                                        << " channels, quality " << c.quality);
        const Image image =
            MakeImage(c.width, c.height, c.channels, Picture(c.width, c.height, c.channels));
        const std::string expected =
            EncodeJpeg(c.width, c.height, Plain(c.channels, c.quality), image.samples);
        EXPECT_TRUE(WrittenBytes([&](std::FILE* file) { WriteJpeg(image, file, c.quality); }) ==
                    expected);
        EXPECT_TRUE(WrittenBytes([&](std::FILE* file)
                                 { WriteJpeg(image, file, c.quality, run); }) == expected);
    }
}

// Rows asked for one, three, sixteen (across a row of MCUs) and the rest at a time come out as
// the whole image; the markers are in the header before any row.
TEST(Jpeg, ReadsRowsInAnyCountsAsTheyCome)
{
    const Encoding gray = Gray();
    Encoding progressive;
    progressive.progressive = true;
    const Encoding progressiveGray = Gray(true);
    Image withMarkers = MakeImage(37, 21, 3, Picture(37, 21, 3));
    withMarkers.metadata.exif = std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
    withMarkers.metadata.densityX = 300;
    withMarkers.metadata.densityY = 300;
    withMarkers.metadata.unit = DensityUnit::PerInch;
    const struct
    {
        const char* name;
        std::string bytes;
        int channels;
    } cases[] = {
        {"baseline colour, 4:2:0", EncodeJpeg(37, 21, Encoding{}, Picture(37, 21, 3)), 3},
        {"progressive colour", EncodeJpeg(37, 21, progressive, Picture(37, 21, 3)), 3},
        {"baseline gray", EncodeJpeg(37, 21, gray, Picture(37, 21, 1)), 1},
        {"progressive gray", EncodeJpeg(37, 21, progressiveGray, Picture(37, 21, 1)), 1},
        {"with Exif and density",
         WrittenBytes([&withMarkers](std::FILE* file) { WriteJpeg(withMarkers, file, 90); }), 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Image whole = ReadBytes(ReadJpeg, c.bytes);
        InputStream input(c.bytes);
        const std::unique_ptr<RowReader> reader = OpenJpeg(input);
        const Image& header = reader->Header();
        EXPECT_EQ(header.width, 37);
        EXPECT_EQ(header.height, 21);
        EXPECT_EQ(header.channels, c.channels);
        EXPECT_EQ(header.maxval, 255);
        EXPECT_EQ(header.metadata.exif, whole.metadata.exif);
        EXPECT_EQ(header.metadata.densityX, whole.metadata.densityX);
        std::uint16_t wide[1] = {};
        EXPECT_THROW(reader->ReadRows(0, wide), std::logic_error); // JPEG is 8-bit
        EXPECT_EQ(SamplesInRows(*reader, {1, 3, 16}), SamplesOf(whole));
    }
    EXPECT_EQ(ReadBytes(ReadJpeg, cases[4].bytes).metadata.exif, withMarkers.metadata.exif);
}

// The rows before the damage are served; the error comes with the first row it spoils (for a
// progressive file, whose scans are all taken in at once, with the first row), never when the
// file is opened.
TEST(Jpeg, ADamagedFileFailsAtTheRowsItSpoils)
{
    Encoding progressive;
    progressive.progressive = true;
    const std::string baseline = EncodeJpeg(64, 256, Encoding{}, Picture(64, 256, 3));
    const std::string layered = EncodeJpeg(64, 256, progressive, Picture(64, 256, 3));
    const Image whole = ReadBytes(ReadJpeg, baseline);
    const struct
    {
        const char* name;
        std::string bytes;
        int rowsRead; // before the error
        const char* message;
    } cases[] = {
        {"baseline, cut", baseline.substr(0, baseline.size() / 2), 1, "truncated JPEG data"},
        {"baseline, ending early", baseline.substr(0, baseline.size() / 2) + "\xff\xd9", 1,
         "Corrupt JPEG data"},
        {"progressive, cut", layered.substr(0, layered.size() / 2), 0, "truncated JPEG data"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        InputStream input(c.bytes);
        const std::unique_ptr<RowReader> reader = OpenJpeg(input);
        const DamagedRead read = ReadUntilDamaged(*reader, c.rowsRead);
        const std::vector<int> first = SamplesOf(whole);
        EXPECT_EQ(read.first, std::vector<int>(first.begin(), first.begin() + 64 * 3 * c.rowsRead));
        EXPECT_NE(read.message.find(c.message), std::string::npos) << read.message;
    }
}

// A file that ends where its end marker should be, the image data whole, is what djpeg makes of
// it; the missing marker is told when the reader is finished.
TEST(Jpeg, ReadsAFileMissingOnlyItsEndMarker)
{
    Encoding progressive;
    progressive.progressive = true;
    for (const Encoding& encoding : {Encoding{}, progressive})
    {
        SCOPED_TRACE(encoding.progressive ? "progressive" : "baseline");
        const std::string whole = EncodeJpeg(40, 24, encoding, Picture(40, 24, 3));
        ASSERT_EQ(whole.substr(whole.size() - 2), "\xff\xd9");
        const std::string cut = whole.substr(0, whole.size() - 2);
        std::vector<std::string> told;
        InputStream input(cut);
        const std::unique_ptr<RowReader> reader =
            OpenJpeg(input, [&told](const std::string& message) { told.push_back(message); });
        EXPECT_TRUE(told.empty());
        const Image image = ReadToEnd(*reader);
        EXPECT_EQ(told,
                  std::vector<std::string>{
                      "the end marker (EOI) is missing after the image data, which is whole"});
        EXPECT_EQ(image.samples, ReadBytes(ReadJpeg, whole).samples);
        if (HaveDjpeg())
        {
            EXPECT_EQ(image.samples, DecodedByDjpeg(cut).samples);
        }
    }
}

// An ICC profile over several APP2 markers, one of them lost or given twice, and a JFIF marker
// of a version to come: only that metadata is dropped, with a word, and every sample is read.
TEST(Jpeg, DropsDamagedMetadataAlone)
{
    Image image = MakeImage(24, 16, 3, Picture(24, 16, 3));
    // Three markers: 65519 bytes of profile fit in each.
    image.metadata.icc = std::string(150000, 'p');
    image.metadata.densityX = 300;
    image.metadata.densityY = 300;
    image.metadata.unit = DensityUnit::PerInch;
    const std::string whole =
        WrittenBytes([&image](std::FILE* file) { WriteJpeg(image, file, 90); });
    const std::vector<std::size_t> icc = JpegSegments(whole, 0xe2);
    ASSERT_EQ(icc.size(), 3u);
    const std::vector<std::size_t> jfif = JpegSegments(whole, 0xe0);
    ASSERT_EQ(jfif.size(), 1u);
    // APP2: ff e2, the length, "ICC_PROFILE" and its 0, then the marker's number and the count.
    std::string doubled = whole;
    doubled[icc[1] + 4 + 12] = '\x01';
    // APP0: ff e0, the length, "JFIF" and its 0, then the major version.
    std::string future = whole;
    future[jfif[0] + 4 + 5] = '\x02';
    const std::string damagedIcc =
        "the ICC profile is dropped: its markers are damaged (one missing or given twice)";
    const struct
    {
        const char* name;
        std::string bytes;
        std::string told;
        bool iccKept;
        bool densityKept;
    } cases[] = {
        {"a profile's marker missing", WithoutSegment(whole, icc[1]), damagedIcc, false, true},
        {"a profile's marker number given twice", doubled, damagedIcc, false, true},
        {"JFIF 2.01", future,
         "the pixel density is dropped: the JFIF marker has an unknown version (2.01)", true,
         false},
    };
    const Image intact = ReadBytes(ReadJpeg, whole);
    ASSERT_EQ(intact.metadata.icc, image.metadata.icc);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> told;
        InputStream input(c.bytes);
        const Image read = ReadToEnd(
            *OpenJpeg(input, [&told](const std::string& message) { told.push_back(message); }));
        EXPECT_EQ(told, std::vector<std::string>{c.told});
        EXPECT_EQ(read.samples, intact.samples);
        EXPECT_EQ(read.metadata.icc, c.iccKept ? image.metadata.icc : "");
        EXPECT_EQ(read.metadata.densityX, c.densityKept ? 300u : 0u);
    }
}

// A progressive file of n scans: the DC of every component in one, then each AC coefficient of
// each component on its own, sent at `shift` bits less than whole and refined bit by bit.
std::vector<jpeg_scan_info> ManyScans(int shift)
{
    std::vector<jpeg_scan_info> scans;
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    dc.component_index[1] = 1;
    dc.component_index[2] = 2;
    scans.push_back(dc);
    for (int component = 0; component < 3; component++)
        for (int k = 1; k < 64; k++)
            for (int al = shift; al >= 0; al--)
            {
                jpeg_scan_info ac{};
                ac.comps_in_scan = 1;
                ac.component_index[0] = component;
                ac.Ss = k;
                ac.Se = k;
                ac.Ah = al == shift ? 0 : al + 1;
                ac.Al = al;
                scans.push_back(ac);
            }
    return scans;
}

// 946 scans are read; 1135 are refused before they cost their passes over the image.
TEST(Jpeg, RefusesMoreThanAThousandScans)
{
    for (const int shift : {4, 5})
    {
        Encoding encoding;
        encoding.scans = ManyScans(shift);
        SCOPED_TRACE(std::to_string(encoding.scans.size()) + " scans");
        const std::string bytes = EncodeJpeg(16, 16, encoding, Picture(16, 16, 3));
        if (encoding.scans.size() <= 1000)
        {
            const Image image = ReadBytes(ReadJpeg, bytes);
            if (HaveDjpeg())
            {
                EXPECT_EQ(image.samples, DecodedByDjpeg(bytes).samples);
            }
            continue;
        }
        try
        {
            (void)ReadBytes(ReadJpeg, bytes);
            ADD_FAILURE() << "read";
        }
        catch (const ImageError& error)
        {
            EXPECT_STREQ(error.what(), "more than 1000 scans (a damaged or hostile file)");
        }
    }
}

// 9 x 10^8 samples declared in a file of a few hundred bytes: refused when the data runs out,
// having held no more than a few rows.
TEST(Jpeg, RefusesAHugeDeclaredSizeWithoutAllocatingIt)
{
    const Encoding gray = Gray();
    const Encoding progressiveGray = Gray(true);
    for (const Encoding& encoding : {gray, progressiveGray})
    {
        SCOPED_TRACE(encoding.progressive ? "progressive" : "baseline");
        const std::string bomb =
            WithSize(EncodeJpeg(32, 16, encoding, Picture(32, 16, 1)), 30000, 30000);
        ForgetAllocations();
        EXPECT_THROW(ReadBytes(ReadJpeg, bomb), ImageError);
        EXPECT_LT(LargestAllocation(), std::size_t{1} << 20);
    }
}

#if defined(__GLIBC__)

// libjpeg holds a progressive image's coefficients whole: where the memory for them cannot be
// had, that is said in the program's words, not libjpeg's. Run in a child process with little
// address space.
TEST(Jpeg, TellsRunningOutOfMemory)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
    const std::string bomb =
        WithSize(EncodeJpeg(32, 16, Gray(true), Picture(32, 16, 1)), 30000, 30000);
    int message[2];
    ASSERT_EQ(pipe(message), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const rlimit limit{std::size_t{512} << 20, std::size_t{512} << 20};
        std::string said = "read whole";
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            said = "no limit";
        else
            try
            {
                (void)ReadBytes(ReadJpeg, bomb);
            }
            catch (const ImageError& error)
            {
                said = error.what();
            }
        (void)!write(message[1], said.data(), said.size());
        _exit(0);
    }
    close(message[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = read(message[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    close(message[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(said, "not enough memory to read it");
}

// An input whose read fails once it has given the bytes: the error is told, and libjpeg is left
// only after the exception that told it is handled. A jump out of the handler would leave that
// exception behind as the one being handled.
TEST(Jpeg, TellsAFailingRead)
{
    struct Failing
    {
        std::string bytes;
        std::size_t at = 0;
    } failing{EncodeJpeg(64, 64, Encoding{}, Picture(64, 64, 3)).substr(0, 300)};
    cookie_io_functions_t functions{};
    functions.read = [](void* cookie, char* to, size_t count) -> ssize_t
    {
        Failing& input = *static_cast<Failing*>(cookie);
        if (input.at == input.bytes.size())
        {
            errno = EIO;
            return -1;
        }
        const std::size_t given = std::min(count, input.bytes.size() - input.at);
        std::memcpy(to, input.bytes.data() + input.at, given);
        input.at += given;
        return static_cast<ssize_t>(given);
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fopencookie(&failing, "r", functions),
                                                         std::fclose);
    ASSERT_NE(file, nullptr);
    InputStream input(file.get());
    try
    {
        (void)ReadJpeg(input);
        ADD_FAILURE() << "read";
    }
    catch (const ImageError& error)
    {
        EXPECT_STREQ(error.what(), "cannot read: Input/output error");
    }
    EXPECT_EQ(std::current_exception(), nullptr);
}

#endif

} // namespace
