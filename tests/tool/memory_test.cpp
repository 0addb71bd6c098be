// bilinear-zoom on a machine with little memory: it starts only the threads that the address
// space holds the work of, and writes what it writes with plenty.
#include "png_bytes.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A folder for one test's files, removed afterwards.
class ZoomMemory : public ScratchFolder
{
};

ProgramRun Zoom(std::vector<std::string> args, long memoryLimit = 0)
{
    RunOptions options;
    options.args = std::move(args);
    options.memoryLimit = memoryLimit;
    return RunProgram(kZoomProgram, options);
}

// Noise, which PNG cannot shrink: its encoder's buffers are as large as they get.
Image Noise(int width, int height, int channels, int maxval)
{
    std::mt19937 random(static_cast<unsigned>(width * 7 + height));
    std::uniform_int_distribution<int> sample(0, maxval);
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.maxval = maxval;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              static_cast<std::size_t>(channels);
    for (std::size_t n = 0; n < count; n++)
    {
        if (maxval > 255)
            image.samples16.push_back(static_cast<std::uint16_t>(sample(random)));
        else
            image.samples.push_back(static_cast<std::uint8_t>(sample(random)));
    }
    return image;
}

struct Squeeze
{
    const char* what;
    Image source;
    std::vector<std::string> zoom; // how it is zoomed
    long memoryLimit;              // bytes of address space
};

// Each case failed for lack of memory with the threads asked for, every one of them started
// and each taking its stack, a malloc arena of its own and a band as wide as the output; with
// one thread each fits. Now the threads are as many as the memory holds, and the file is the
// one written with plenty.
TEST_F(ZoomMemory, ThreadsFitTheAddressSpace)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
    const Squeeze cases[] = {
        // Many threads on a small machine: a picture of 4000 x 3000 under 200 MB.
        {"2000 x 1500 RGB by 2", Noise(2000, 1500, 3, 255), {"--zoom", "2"}, 200000L << 10},
        // Rows of 8 MB each, the band of every thread with the rows its PNG encoder primes
        // itself on and the encoder's copies of them.
        {"1000 x 2 RGBA 16-bit to 1000000 x 16",
         Noise(1000, 2, 4, 65535),
         {"--size", "1000000x16"},
         300000L << 10},
    };
    for (const Squeeze& squeeze : cases)
    {
        SCOPED_TRACE(squeeze.what);
        const std::string input = Write("in.png", PngBytes(squeeze.source));
        std::vector<std::string> args = squeeze.zoom;
        args.insert(args.end(), {input, Path("plenty.png")});
        const ProgramRun plenty = Zoom(args);
        ASSERT_EQ(plenty.exitStatus, 0) << plenty.err;
        const std::string expected = ReadFileBytes(Path("plenty.png"));
        for (const std::vector<std::string>& threads :
             {std::vector<std::string>{}, std::vector<std::string>{"--threads", "1024"}})
        {
            SCOPED_TRACE(threads.empty() ? "default threads" : "1024 threads asked for");
            args = squeeze.zoom;
            args.insert(args.end(), threads.begin(), threads.end());
            args.insert(args.end(), {input, Path("small.png")});
            const ProgramRun small = Zoom(args, squeeze.memoryLimit);
            EXPECT_EQ(small.exitStatus, 0) << small.err;
            EXPECT_EQ(small.err, "");
            if (small.exitStatus == 0)
            {
                EXPECT_TRUE(ReadFileBytes(Path("small.png")) == expected)
                    << "not the file written with plenty of memory";
            }
        }
    }
}

// A little-endian TIFF of Deflate tiles, every one of them the same few bytes that decode to
// far less than a tile: `planes` > 1 for one plane a sample.
std::string TiffOfTiles(std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth,
                        std::uint32_t tileLength, std::uint16_t samples, std::uint16_t bits,
                        std::uint16_t planes)
{
    // 1000 zero bytes deflated, and a byte more so that the directory starts on a word.
    const std::string data(
        "\x78\x9c\x63\x60\x18\x05\xa3\x60\x14\x0c\x77\x00\x00\x03\xe8\x00\x01\x00", 18);
    const std::uint32_t tiles =
        (width + tileWidth - 1) / tileWidth * (planes > 1 ? samples : std::uint32_t{1});
    std::string out("II*\0", 4);
    const auto put = [&out](std::uint32_t value, int bytes)
    {
        for (int k = 0; k < bytes; k++)
            out += static_cast<char>((value >> (8 * k)) & 0xff);
    };
    const std::uint32_t ifd = 8 + static_cast<std::uint32_t>(data.size());
    put(ifd, 4);
    out += data;
    const struct
    {
        std::uint16_t tag;
        std::uint16_t type; // 3 SHORT, 4 LONG
        std::vector<std::uint32_t> values;
    } entries[] = {{256, 4, {width}},
                   {257, 4, {height}},
                   {258, 3, std::vector<std::uint32_t>(samples, bits)},
                   {259, 3, {8}},
                   {262, 3, {samples >= 3 ? 2U : 1U}},
                   {277, 3, {samples}},
                   {284, 3, {planes > 1 ? 2U : 1U}},
                   {322, 4, {tileWidth}},
                   {323, 4, {tileLength}},
                   {324, 4, std::vector<std::uint32_t>(tiles, 8)},
                   {325, 4, std::vector<std::uint32_t>(tiles, 17)},
                   {338, 3, {2}}};
    const auto count = static_cast<std::uint32_t>(std::size(entries));
    std::uint32_t extra = ifd + 2 + 12 * count + 4;
    std::string values;
    put(count, 2);
    for (const auto& e : entries)
    {
        const int size = e.type == 3 ? 2 : 4;
        put(e.tag, 2);
        put(e.type, 2);
        put(static_cast<std::uint32_t>(e.values.size()), 4);
        if (e.values.size() * static_cast<std::size_t>(size) <= 4)
        {
            for (std::uint32_t v : e.values)
                put(v, size);
            put(0, 4 - static_cast<int>(e.values.size()) * size);
            continue;
        }
        put(extra + static_cast<std::uint32_t>(values.size()), 4);
        std::swap(out, values);
        for (std::uint32_t v : e.values)
            put(v, size);
        std::swap(out, values);
    }
    put(0, 4);
    return out + values;
}

// Small TIFFs that claim a strip or a tile of gigabytes, compressed: a strip's rows are decoded
// one at a time (a plane's through a reading of its own) and a tile in growing parts, so that each
// is told damaged in little memory rather than first taking the strip's or the tile's size.
TEST_F(ZoomMemory, ATinyTiffClaimingAHugeStripTakesLittleMemory)
{
#if !defined(BILINEAR_HAVE_TIFF)
    GTEST_SKIP() << "this build has no TIFF";
#endif
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"32771 x 32258 16-bit samples in one strip (2 GB)",
         std::string(
             "\x49\x49\x2a\x00\x1c\x00\x00\x00\x78\x9c\x63\x5d\xf0\xd4\xc1\xb7\xe4\x9d\x38\x77\xa0"
             "\xf5"
             "\x6d\x00\x20\x65\x05\x03\x0c\x00\x00\x01\x03\x00\x01\x00\x00\x00\x03\x80\x00\x00\x01"
             "\x01"
             "\x03\x00\x01\x00\x00\x00\x02\x7e\x00\x00\x02\x01\x03\x00\x01\x00\x00\x00\x10\x00\x00"
             "\x00"
             "\x03\x01\x08\x00\x01\x00\x00\x00\x08\x00\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00\x01"
             "\x00"
             "\x00\x00\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00\x15\x01\x03\x00\x01\x00\x00"
             "\x00"
             "\x01\x00\x00\x00\x16\x01\x03\x00\x01\x00\x00\x00\xaa\xaa\x00\x00\x17\x01\x04\x00\x01"
             "\x00"
             "\x14\x00\x1c\x00\x00\x00\x00\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x3d\x26\x43"
             "\x00"
             "\x01\x00\x00\x00\x02\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00",
             174)},
        {"64515 x 8194 16-bit samples in the one plane of a planar file (1 GB)",
         std::string("\x49\x49\x2a\x00\x1c\x00\x00\x00\x78\x9c\x63\x5d\xf0\xd4\xc1\xb7\xe4\x9d\x38"
                     "\x77\xa0\xf5"
                     "\x6d\x00\x20\x65\x05\x03\x0c\x00\x00\x01\x03\x00\x01\x00\x00\x00\x03\xfc\xfc"
                     "\xfc\xfc\xfc"
                     "\xfc\xfc\xfc\xfc\xfc\xfc\xfc\x00\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00\x02"
                     "\x20\x00\x00"
                     "\x02\x01\x03\x00\x01\x00\x00\x00\x10\x00\x00\x00\x03\x01\x03\x00\x01\x00\x00"
                     "\x00\x08\x00"
                     "\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x11\x01\x04\x00\x01"
                     "\x00\x00\x00"
                     "\x08\x00\x00\x00\x15\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x16\x01\x03"
                     "\x00\x01\x00"
                     "\x00\x00\xaa\xaa\x00\x00\x17\x01\x04\x00\x01\x00\x00\x00\x14\x00\x00\x00\x1c"
                     "\x01\x03\x00"
                     "\x01\x00\x00\x00\x02\x00\x00\x00\x3d\x01\x03\x00\x01\x00\x00\x00\x02\x00\x00"
                     "\x00\x53\x01"
                     "\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00",
                     190)},
        {"16384 x 16384 RGBA samples in one tile (1 GB)",
         std::string("\x49\x49\x2a\x00\xc6\x00\x00\x00\x80\x1e\x48\x4b\xd7\xf9\xe5\xbe\x49\x40\xa4"
                     "\x8a\xc5\xc3"
                     "\xf9\xb0\xf8\x69\x00\x17\x50\x68\x20\x02\xcd\x14\xb3\x00\x80\x23\x51\xb8\xe4"
                     "\x76\x3d\x1f"
                     "\x90\x47\x02\xa9\xa0\x7a\x01\xba\x2c\x65\x80\x01\xc3\xa1\x32\x02\x38\x84\x6f"
                     "\xa6\x90\x04"
                     "\x16\xa0\xd8\xfe\x3b\x26\x8c\x23\x32\x19\xe4\xf6\x3a\x76\x56\x03\xa4\xcf\xb1"
                     "\x39\xfd\x5a"
                     "\x59\x65\xce\xe3\xc0\xa4\xb3\x69\x00\xf6\x35\x4b\x67\xd5\x39\xe8\xf0\x2c\x17"
                     "\x40\x31\x1d"
                     "\x4e\x99\x74\x6c\x20\x65\x68\x20\x0e\xce\xa2\x28\x00\x34\x69\x18\x80\x0c\x04"
                     "\x85\xd5\x76"
                     "\xa9\x6f\x8e\xb0\x1d\x6c\x57\xf9\xd1\x3e\x17\x00\x11\x42\x00\x34\x08\x88\x26"
                     "\x26\x00\x01"
                     "\x8b\xab\xb3\xfa\x8c\x28\xea\x40\xaf\x1c\x45\x6b\x75\xc3\x1d\x8f\xc8\x64\x72"
                     "\x59\x3c\xa6"
                     "\x57\x2d\x97\xcc\x66\x73\x59\xbc\xe6\x77\x3d\x9f\xd0\x68\x74\x5a\x3d\x26\x97"
                     "\x45\x01\x00"
                     "\x0f\x00\x00\x01\x03\x00\x01\x00\x00\x00\x00\x40\x00\x00\x01\x01\x03\x00\x01"
                     "\x00\x00\x00"
                     "\x00\x40\x00\x00\x02\x01\x03\x00\x04\x00\x00\x00\x80\x01\x00\x00\x03\x01\x03"
                     "\x00\x01\x00"
                     "\x00\x00\x05\x00\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00\x02\x00\x00\x00\x12"
                     "\x01\x03\x00"
                     "\x01\x00\x00\x00\x01\x00\x00\x00\x15\x01\x03\x00\x01\x00\x00\x00\x04\x00\x00"
                     "\x00\x1c\x01"
                     "\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x3d\x01\x03\x00\x01\x00\x00\x00\x02"
                     "\x00\x00\x00"
                     "\x42\x01\x03\x00\x01\x00\x00\x00\x00\x40\x00\x00\x43\x01\x03\x00\x01\x00\x00"
                     "\x00\x00\x40"
                     "\x00\x00\x44\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00\x45\x01\x04\x00\x01"
                     "\x00\x00\x00"
                     "\xbd\x00\x00\x00\x52\x01\x03\x00\x01\x00\x00\x00\x02\x00\x00\x00\x53\x01\x03"
                     "\x00\x04\x00"
                     "\x00\x00\x88\x01\x00\x00\x00\x00\x00\x00\x08\x00\x08\x00\x08\x00\x08\x00\x01"
                     "\x00\x01\x00"
                     "\x01\x00\x01\x00",
                     400)},
        // Tiles that each pass as small, whose row is not: 64 of 16 x 131072 16-bit RGBA pixels.
        {"a row of 64 tiles of 16 MiB each (1 GB)",
         TiffOfTiles(1024, 131072, 16, 131072, 4, 16, 1)},
        {"a row of 2048 tiles in two planes, 512 KiB each (1 GB)",
         TiffOfTiles(16384, 32768, 16, 32768, 2, 8, 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string input = Write("claims.tif", c.bytes);
        const ProgramRun run = Zoom({"-z", "0.001", input, Path("out.tif")}, 300000L << 10);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err.rfind("bilinear-zoom: " + input + ": damaged TIFF data", 0), 0u)
            << run.err;
    }
}

} // namespace
