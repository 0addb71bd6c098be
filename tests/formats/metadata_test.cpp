// Metadata through bilinear-zoom: what the output's format holds is carried; what it cannot
// hold, or what is damaged, is left out with a warning line for each, and the run succeeds.
#include "formats/image.h"
#include "formats/jpeg_image.h"
#include "image_bytes.h"
#include "png_bytes.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace
{

namespace fs = std::filesystem;

// Runs the bilinear-zoom program on small images built in memory, then compares its exit status,
// its error output and the bytes of the file it wrote with what each case expects. The helpers
// build PNG and JPEG bytes with chosen metadata, and FactsOf reads a written JPEG back through
// libjpeg rather than through the project's own reader. The first two tests are tables: a case's
// input goes to a scratch file, the program zooms it, and the warnings are matched in the order
// they are printed. The last test feeds a named pipe while the program runs.
class MetadataThroughTheProgram : public ScratchFolder
{
};

// The args given replace whatever the options held; options is a copy, so the caller's own is
// unchanged.
ProgramRun Zoom(std::vector<std::string> args, RunOptions options = {})
{
    options.args = std::move(args);
    return RunProgram(kZoomProgram, options);
}

std::string Colour()
{
    std::vector<std::uint8_t> samples;
    // The samples wrap at 256: sample 51 is 255 and sample 52, from 260, is 4.
    for (int i = 0; i < 8 * 6 * 3; i++)
        samples.push_back(static_cast<std::uint8_t>(i * 5 % 256));
    return PngBytes(MakeImage(8, 6, 3, samples));
}

std::string JpegOf(const Image& image)
{
    // The last argument is the JPEG quality. Samples are therefore not kept exactly, so tests
    // compare a JPEG's metadata, or two decodings of the same image data, never its samples with
    // these.
    return WrittenBytes([&image](std::FILE* file) { WriteJpeg(image, file, 90); });
}

// The profile's bytes are stored as given, so a test can attach one that does not suit the image:
// a Lab one, an RGB one on a single channel, or plain filler.
Image Picture(int channels, const std::string& icc = "")
{
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 16 * 16 * channels; i++)
        samples.push_back(static_cast<std::uint8_t>(i * 7 % 256));
    Image image = MakeImage(16, 16, channels, samples);
    image.metadata.icc = icc;
    return image;
}

// The smallest ICC profile: its header, for the colour space given, and no tags.
std::string IccProfile(const char* space)
{
    // The length field counts the whole profile: 4 bytes for itself, 124 of header still zero, and
    // 4 for a tag count of 0 make 132. Each replace below swaps equal lengths, so the offsets and
    // this total stay true.
    std::string profile = BigEndian(132) + std::string(124, '\0') + BigEndian(0);
    // The explicit length 4 keeps the two NULs; without it the literal would end after two bytes
    // and everything behind it would shift.
    profile.replace(8, 4, "\x04\x30\0\0", 4); // version 4.3
    profile.replace(12, 4, "mntr");           // a display's
    profile.replace(16, 4, space);
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    // The white point's X, Y and Z are fixed-point numbers in units of 1/65536: 0xf6d6 is 63190,
    // or about 0.9642, and 0x10000 is 1.
    profile.replace(68, 12, BigEndian(0xf6d6) + BigEndian(0x10000) + BigEndian(0xd32d)); // D50
    return profile;
}

// What libjpeg itself reads of a JPEG's ICC profile and JFIF density.
struct JpegFacts
{
    std::string icc;
    // Stays -1 when there is no JFIF marker, which differs from JFIF's unit 0, an aspect ratio
    // without a density.
    int unit = -1;
    int x = 0;
    int y = 0;
};

// Reads the header only and decodes no samples. The bytes must be a readable JPEG: libjpeg's
// standard error handler ends the process on a fatal error.
JpegFacts FactsOf(const std::string& bytes)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // Set before jpeg_create_decompress, which already reports its errors through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    // ICC profiles travel in APP2 markers, which libjpeg discards unless told to save them before
    // the header is read. The limit 0xffff is above any marker's data length, so none is cut
    // short.
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    (void)jpeg_read_header(&info, TRUE);
    JpegFacts facts;
    JOCTET* icc = nullptr;
    unsigned int length = 0;
    // Joins the saved markers into one block from malloc, which is the caller's to free. Without a
    // usable profile it returns 0, icc stays null, and the free below does nothing.
    if (jpeg_read_icc_profile(&info, &icc, &length) != 0)
        facts.icc.assign(reinterpret_cast<const char*>(icc), length);
    std::free(icc);
    if (info.saw_JFIF_marker != FALSE)
    {
        facts.unit = info.density_unit;
        facts.x = info.X_density;
        facts.y = info.Y_density;
    }
    jpeg_destroy_decompress(&info);
    return facts;
}

// Searches the raw bytes, so looking for a whole chunk succeeds only if its length, name, data and
// CRC all came through unchanged.
bool Has(const std::string& bytes, const std::string& part)
{
    return bytes.find(part) != std::string::npos;
}

// One warning: of the input or the output, its text whole or (for libpng's words at its end)
// its start.
struct Line
{
    // Chooses which path the warning must name: the input's if true, the output's if false.
    bool input;
    std::string text;
    bool start = false;
};

TEST_F(MetadataThroughTheProgram, CarriesWhatTheOutputHoldsAndWarnsOfTheRest)
{
    const std::string png = Colour();
    // gAMA stores the gamma times 100000, so this is 1.0, which the warning prints as 1.00000.
    const std::string gamma = Chunk("gAMA", BigEndian(100000));
    std::string white;
    // The x and y of white, red, green and blue in that order, each times 100000: 31270 stands for
    // 0.3127.
    for (std::uint32_t value : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        white += BigEndian(value);
    const std::string chromaticities = Chunk("cHRM", white);
    const std::string srgb = Chunk("sRGB", std::string(1, '\0'));
    // The length is given because the block contains NULs: a big-endian TIFF header whose first
    // directory, at offset 8, has no entries, 14 bytes in all.
    const std::string exif("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
    // The final byte 1 means per metre. Per centimetre this is still 20000000, far above the 65535
    // that JFIF's 16-bit fields hold.
    const std::string huge =
        Chunk("pHYs", BigEndian(2000000000) + BigEndian(2000000000) + std::string(1, '\x01'));
    // The final byte 0 means no unit, so the two numbers are only a ratio, and 70000 is above
    // 65535.
    const std::string aspect =
        Chunk("pHYs", BigEndian(70000) + BigEndian(1) + std::string(1, '\0'));
    std::string damaged = Chunk("pHYs", BigEndian(2835) + BigEndian(2835) + "\x01");
    // The CRC is a chunk's last four bytes; flipping one bit there leaves the density itself
    // readable, so only the checksum is wrong.
    damaged[damaged.size() - 1] ^= 1; // its CRC
    const std::string lab = IccProfile("Lab ");
    const std::string outOfPng = "the ICC profile is left out: PNG cannot hold it for this image";
    const std::string noChunk = " is left out: JPEG has no such chunk";
    const std::string noPpm = " is left out: PPM has no place for it";
    const std::string noJfif = " is left out: JFIF holds 1 to 65535 per inch or centimetre";
    const struct
    {
        const char* name;
        std::string input; // PNG, or JPEG
        const char* output;
        // In the order the program prints them; an empty list means that it must print nothing.
        std::vector<Line> lines;
        std::function<void(const std::string& written)> check;
    } cases[] = {
        {"gamma 1.0, PNG to PNG",
         WithChunks(png, gamma),
         "out.png",
         {},
         [&](const std::string& out) { EXPECT_TRUE(Has(out, gamma)); }},
        {"chromaticities, PNG to PNG",
         WithChunks(png, chromaticities),
         "out.png",
         {},
         [&](const std::string& out) { EXPECT_TRUE(Has(out, chromaticities)); }},
        {"sRGB, PNG to PNG",
         WithChunks(png, srgb),
         "out.png",
         {},
         [&](const std::string& out) { EXPECT_TRUE(Has(out, srgb)); }},
        {"gamma, PNG to JPEG",
         WithChunks(png, gamma),
         "out.jpg",
         {{false, "the gamma (gAMA 1.00000)" + noChunk}},
         [](const std::string& out) { EXPECT_EQ(out.substr(0, 2), "\xff\xd8"); }},
        // libpng gives sRGB's gamma and chromaticities too: sRGB alone is told.
        {"sRGB, PNG to JPEG",
         WithChunks(png, srgb),
         "out.jpg",
         {{false, "sRGB (rendering intent 0)" + noChunk}},
         [](const std::string& out) { EXPECT_EQ(out.substr(0, 2), "\xff\xd8"); }},
        {"chromaticities, PNG to JPEG",
         WithChunks(png, chromaticities),
         "out.jpg",
         {{false, "the chromaticities (cHRM) are left out: JPEG has no such chunk"}},
         [](const std::string& out) { EXPECT_EQ(out.substr(0, 2), "\xff\xd8"); }},
        {"a Lab profile, JPEG to PNG",
         JpegOf(Picture(3, lab)),
         "out.png",
         {{false, outOfPng, true}},
         [](const std::string& out) { EXPECT_FALSE(Has(out, "iCCP")); }},
        {"an RGB profile on gray, JPEG to PNG",
         JpegOf(Picture(1, IccProfile("RGB "))),
         "out.png",
         {{false, outOfPng, true}},
         [](const std::string& out) { EXPECT_FALSE(Has(out, "iCCP")); }},
        {"a Lab profile, JPEG to JPEG",
         JpegOf(Picture(3, lab)),
         "out.jpg",
         {},
         [&](const std::string& out) { EXPECT_EQ(FactsOf(out).icc, lab); }},
        {"a density too large for JFIF",
         WithChunks(png, huge),
         "out.jpg",
         {{false, "the pixel density (2000000000 x 2000000000 per metre)" + noJfif}},
         [](const std::string& out)
         {
             // Unit 0 with 1 by 1 is JFIF's way to state no density, so the refused value is
             // neither clamped nor cut to 16 bits.
             const JpegFacts facts = FactsOf(out);
             EXPECT_EQ(facts.unit, 0);
             EXPECT_EQ(facts.x, 1);
             EXPECT_EQ(facts.y, 1);
         }},
        {"an aspect ratio too large for JFIF",
         WithChunks(png, aspect),
         "out.jpg",
         {{false, "the pixels' aspect ratio (70000:1)" + noJfif}},
         [](const std::string& out) { EXPECT_EQ(FactsOf(out).x, 1); }},
        {"Exif after the image data",
         WithChunks(png, "", Chunk("eXIf", exif)),
         "out.png",
         {{true, "the Exif block after the image data is left out: the output's header was "
                 "written before it came"}},
         [](const std::string& out) { EXPECT_FALSE(Has(out, "eXIf")); }},
        {"a damaged pHYs",
         WithChunks(png, damaged),
         "out.png",
         {{true, "the damaged pHYs chunk is dropped (libpng: pHYs: CRC error)"}},
         [](const std::string& out) { EXPECT_FALSE(Has(out, "pHYs")); }},
        {"PNG to PPM",
         WithChunks(png, gamma + Chunk("eXIf", exif) + aspect),
         "out.ppm",
         {{false, "the Exif block" + noPpm},
          {false, "the pixels' aspect ratio (70000:1)" + noPpm},
          {false, "the gamma (gAMA)" + noPpm}},
         [](const std::string& out) { EXPECT_EQ(out.substr(0, 2), "P6"); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string in = Path(c.input.substr(0, 2) == "\xff\xd8" ? "in.jpg" : "in.png");
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the program starts.
        std::ofstream(in, std::ios::binary) << c.input;
        const std::string out = Path(c.output);
        const ProgramRun run = Zoom({"-z", "2", in, out});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::string err = run.err;
        // Each turn compares the first line left in err and then removes it, so a warning that is
        // missing, extra or out of order fails the case.
        for (const Line& line : c.lines)
        {
            const std::string expected =
                "bilinear-zoom: " + (line.input ? in : out) + ": warning: " + line.text;
            const std::size_t end = err.find('\n');
            // Stops the whole test when the lines run out; with npos the erase below would make no
            // sense.
            ASSERT_NE(end, std::string::npos) << "missing: " << expected;
            const std::string told = err.substr(0, end);
            if (line.start)
                EXPECT_EQ(told.substr(0, expected.size()), expected);
            else
                EXPECT_EQ(told, expected);
            err.erase(0, end + 1);
        }
        EXPECT_EQ(err, "");
        c.check(ReadFileBytes(out));
        // Both names are used again by later cases, and a leftover output could pass for one that
        // a failed run never wrote.
        fs::remove(in);
        fs::remove(out);
    }
}

// A JPEG whose metadata is damaged, or that lacks its end marker, zooms as the whole file does:
// the metadata, or the marker, is all that is missing, and that is told.
TEST_F(MetadataThroughTheProgram, ZoomsAJpegWithDamagedMetadataAsTheWholeOne)
{
    // A marker holds at most 65519 profile bytes after its 14 of ICC heading and 2 of length. Two
    // hold 131038, so 150000 need a third.
    Image image = Picture(3, std::string(150000, 'p')); // a profile over three markers
    const std::string whole = JpegOf(image);
    const std::vector<std::size_t> icc = JpegSegments(whole, 0xe2);
    // Guards the use of icc[2] below and confirms that the profile really is split.
    ASSERT_EQ(icc.size(), 3u);
    const std::string reference = Path("whole.ppm");
    std::ofstream(Path("whole.jpg"), std::ios::binary) << whole;
    // The run's warnings are not checked here, since PPM has no place for the profile and even the
    // intact file causes one.
    const ProgramRun intact = Zoom({"-z", "1.5", Path("whole.jpg"), reference});
    ASSERT_EQ(intact.exitStatus, 0) << intact.err;
    const std::string in = Path("in.jpg");
    const std::string out = Path("out.ppm");
    const struct
    {
        const char* name;
        std::string bytes;
        // The whole error output, exactly. With a marker missing, the profile is dropped on
        // reading, so the output has nothing to warn of. Without the end marker, the output's
        // warning comes first, because the missing marker shows only after the image data.
        std::string err;
    } cases[] = {
        {"a profile's marker missing", WithoutSegment(whole, icc[2]),
         "bilinear-zoom: " + in +
             ": warning: the ICC profile is dropped: its markers are damaged (one missing or "
             "given twice)\n"},
        // The profile, whole, is the output's to leave out.
        {"no end marker", whole.substr(0, whole.size() - 2),
         "bilinear-zoom: " + out +
             ": warning: the ICC profile is left out: PPM has no place for it\nbilinear-zoom: " +
             in +
             ": warning: the end marker (EOI) is missing after the image data, which is "
             "whole\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ofstream(in, std::ios::binary) << c.bytes;
        const ProgramRun run = Zoom({"-z", "1.5", in, out});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, c.err);
        // Equal bytes show that the damage changed no sample, as both files hold the same
        // compressed image data.
        EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(reference));
    }
}

// A whole JPEG from a pipe that is then held open: the run ends at the end marker, as it does
// for PNG and PNM, rather than when the pipe closes.
TEST_F(MetadataThroughTheProgram, AJpegOnAPipeHeldOpenEndsAtItsEndMarker)
{
    const std::string jpeg = JpegOf(Picture(3));
    ASSERT_EQ(mkfifo(Path("in.jpg").c_str(), 0600), 0);
    bool exitedWhileHeld = false;
    RunOptions options;
    // The assertions inside return from this lambda only, so the checks after the run still take
    // place.
    options.whileRunning = [&](int pid)
    {
        // Blocks until the program opens the pipe for reading.
        const int fifo = open(Path("in.jpg").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(write(fifo, jpeg.data(), jpeg.size()), static_cast<ssize_t>(jpeg.size()));
        // Held open, without another byte, for up to 20 s.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        siginfo_t info{};
        while (!exitedWhileHeld && std::chrono::steady_clock::now() < end)
        {
            // With WNOHANG, waitid also returns 0 when the child is still running. Clearing si_pid
            // first makes a match with pid mean a real exit. WNOWAIT leaves the child to be waited
            // for again, so its exit status can still be collected.
            info.si_pid = 0;
            exitedWhileHeld =
                waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Closed only after the loop: an earlier close would give the program an end of file, and
        // its exit would prove nothing about the end marker. After 20 s without an exit the flag
        // stays false and the test fails.
        close(fifo);
    };
    const ProgramRun run = Zoom({"-z", "0.5", Path("in.jpg"), Path("out.ppm")}, options);
    EXPECT_TRUE(exitedWhileHeld);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFileBytes(Path("out.ppm")).substr(0, 2), "P6");
}

} // namespace
