// For the tests of WebP, TIFF and GIF: pictures to encode, other programs that make and decode
// those files, and their output read back.
#ifndef FORMAT_TOOLS_H
#define FORMAT_TOOLS_H

#include "formats/image.h"
#include "image_bytes.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// Samples that change from each to the next, not a pattern a codec could guess; the same for the
// same seed. Alpha, where there is one, is 0 and the maxval somewhere too.
inline Image Noise(int width, int height, int channels, int maxval, std::uint32_t seed = 1)
{
    Image image = MakeImage(width, height, channels, {});
    image.maxval = maxval;
    std::uint32_t state = seed;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                       static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < count; i++)
    {
        state = state * 1664525u + 1013904223u;
        auto sample = static_cast<int>((state >> 8) % static_cast<std::uint32_t>(maxval + 1));
        if ((channels == 2 || channels == 4) &&
            i % static_cast<std::size_t>(channels) == static_cast<std::size_t>(channels - 1))
        {
            const std::size_t pixel = i / static_cast<std::size_t>(channels);
            sample = pixel % 7 == 0 ? 0 : pixel % 7 == 1 ? maxval : sample;
        }
        if (image.Wide())
            image.samples16.push_back(static_cast<std::uint16_t>(sample));
        else
            image.samples.push_back(static_cast<std::uint8_t>(sample));
    }
    return image;
}

// Whether the program is there to run.
inline bool Installed(const std::string& program)
{
    return std::filesystem::exists(program);
}

// Runs a program to make or decode a file; a failure fails the test, with what it said.
inline void RunTool(const std::string& program, const std::vector<std::string>& args)
{
    RunOptions options;
    options.args = args;
    const ProgramRun run = RunProgram(program, options);
    std::ostringstream command;
    command << program;
    for (const std::string& arg : args)
        command << ' ' << arg;
    EXPECT_EQ(run.exitStatus, 0) << command.str() << ": " << run.err;
}

// Runs Debian's Python on the script with the arguments (Pillow's work).
inline void RunPython(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", script};
    all.insert(all.end(), args.begin(), args.end());
    RunTool("/usr/bin/python3", all);
}

// A netpbm file with a header of its own kind: P7 (PAM, as dwebp -pam writes it) with its
// WIDTH, HEIGHT, DEPTH and MAXVAL 255 lines, or P6 and P5; 8-bit samples.
inline Image ReadNetpbm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic;
    in >> magic;
    Image image;
    if (magic == "P7")
    {
        std::string key;
        while (in >> key && key != "ENDHDR")
        {
            if (key == "WIDTH")
                in >> image.width;
            else if (key == "HEIGHT")
                in >> image.height;
            else if (key == "DEPTH")
                in >> image.channels;
            else
                in.ignore(1 << 10, '\n');
        }
    }
    else
    {
        image.channels = magic == "P6" ? 3 : 1;
        int maxval = 0;
        in >> image.width >> image.height >> maxval;
    }
    in.get(); // the one white byte after the header
    const auto count = static_cast<std::size_t>(image.width) *
                       static_cast<std::size_t>(image.height) *
                       static_cast<std::size_t>(image.channels);
    const auto at = static_cast<std::size_t>(in.tellg());
    EXPECT_EQ(bytes.size() - at, count);
    image.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return image;
}

#endif
