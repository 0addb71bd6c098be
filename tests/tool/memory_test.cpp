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

// A TIFF of 174 bytes that claims a strip of 32771 x 32258 16-bit samples, compressed: its rows
// are decoded one at a time, so that it is told damaged in little memory rather than first
// taking 2 GB for the strip.
TEST_F(ZoomMemory, ATinyTiffClaimingAHugeStripTakesLittleMemory)
{
#if !defined(BILINEAR_HAVE_TIFF)
    GTEST_SKIP() << "this build has no TIFF";
#endif
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
    static const char bytes[] =
        "\x49\x49\x2a\x00\x1c\x00\x00\x00\x78\x9c\x63\x5d\xf0\xd4\xc1\xb7\xe4\x9d\x38\x77\xa0\xf5"
        "\x6d\x00\x20\x65\x05\x03\x0c\x00\x00\x01\x03\x00\x01\x00\x00\x00\x03\x80\x00\x00\x01\x01"
        "\x03\x00\x01\x00\x00\x00\x02\x7e\x00\x00\x02\x01\x03\x00\x01\x00\x00\x00\x10\x00\x00\x00"
        "\x03\x01\x08\x00\x01\x00\x00\x00\x08\x00\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00\x01\x00"
        "\x00\x00\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00\x15\x01\x03\x00\x01\x00\x00\x00"
        "\x01\x00\x00\x00\x16\x01\x03\x00\x01\x00\x00\x00\xaa\xaa\x00\x00\x17\x01\x04\x00\x01\x00"
        "\x14\x00\x1c\x00\x00\x00\x00\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x3d\x26\x43\x00"
        "\x01\x00\x00\x00\x02\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00";
    const std::string input = Write("claims.tif", std::string(bytes, sizeof bytes - 1));
    const ProgramRun run = Zoom({"-z", "0.001", input, Path("out.pgm")}, 300000L << 10);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err.rfind("bilinear-zoom: " + input + ": damaged TIFF data", 0), 0u) << run.err;
}

} // namespace
