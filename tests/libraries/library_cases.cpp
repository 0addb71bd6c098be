/*
 * Runs a Python script that calls an image library's resize, hands it a table of cases through a
 * temporary folder, and turns the raw files it leaves there back into images. RunLibrary drives
 * this: each source goes out as plain samples, the script runs once, and each result is read back
 * by its case number. The rest builds deterministic or seeded source images and finds the first
 * sample where two images disagree. Sample access goes through helpers that pick the 8-bit or the
 * 16-bit vector, so the other code is the same for both depths.
 */
#include "library_cases.h"

#include "run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// The samples as the script reads them: bytes, or 16-bit little-endian words.
std::string RawSamples(const Image& image)
{
    std::string bytes;
    if (!image.Wide())
        return std::string(image.samples.begin(), image.samples.end());
    for (std::uint16_t sample : image.samples16)
    {
        // The low byte goes first whatever the host's own byte order: 4660 (0x1234) becomes 0x34,
        // then 0x12.
        bytes.push_back(static_cast<char>(sample & 0xFF));
        bytes.push_back(static_cast<char>(sample >> 8));
    }
    return bytes;
}

// An image of the case's size, channels and depth from the script's raw output.
Image FromRaw(const std::string& bytes, const LibraryCase& which)
{
    Image image;
    image.width = which.width;
    image.height = which.height;
    image.channels = which.source.channels;
    image.maxval = which.source.maxval;
    const auto count = static_cast<std::size_t>(image.width) *
                       static_cast<std::size_t>(image.height) *
                       static_cast<std::size_t>(image.channels);
    if (!image.Wide())
    {
        // Output that is too short is filled up with zeros and output that is too long is cut, so
        // the image holds exactly `count` samples and a bad file shows as differing samples.
        image.samples.assign(bytes.begin(), bytes.end());
        image.samples.resize(count);
        return image;
    }
    image.samples16.resize(count);
    // The bound on `bytes` stops at the last whole pair, leaving later samples 0. The casts to
    // unsigned char matter where char is signed: a low byte of 0xFF would otherwise become -1 and
    // set the high bits too.
    for (std::size_t i = 0; i < count && 2 * i + 1 < bytes.size(); ++i)
        image.samples16[i] =
            static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return image;
}

Image NewImage(int width, int height, int channels, int maxval)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.maxval = maxval;
    // Each factor is widened before multiplying, since 30000 x 30000 x 4 is already past the range
    // of a 32-bit int.
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                       static_cast<std::size_t>(channels);
    if (image.Wide())
        image.samples16.resize(count);
    else
        image.samples.resize(count);
    return image;
}

// The value is narrowed without a check, so callers keep it within 0..maxval and the index within
// the image.
void Set(Image& image, std::size_t i, int value)
{
    if (image.Wide())
        image.samples16[i] = static_cast<std::uint16_t>(value);
    else
        image.samples[i] = static_cast<std::uint8_t>(value);
}

int Get(const Image& image, std::size_t i)
{
    return image.Wide() ? image.samples16[i] : image.samples[i];
}

} // namespace

std::vector<Image> RunLibrary(const std::string& script, const std::vector<LibraryCase>& cases,
                              std::string& skipped)
{
    // Debian's Python, where the libraries are installed; another one on the PATH may lack them.
    const std::string python = "/usr/bin/python3";
    std::vector<Image> results;
    if (!fs::exists(python))
    {
        skipped = python + " not found (Debian's python3)";
        return results;
    }
    // The process id and the script's name keep test programs running at once, and different
    // scripts in one program, out of each other's folders.
    const fs::path folder =
        fs::temp_directory_path() /
        ("bilinear-libraries-" + std::to_string(getpid()) + "-" + fs::path(script).stem().string());
    // A folder left by an earlier process with the same id would otherwise offer its old .out
    // files as results.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The table: one line a case, its source beside it.
    std::ofstream table(folder / "cases.txt");
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const LibraryCase& which = cases[i];
        const int bits = which.source.Wide() ? 16 : 8;
        // Fields are parted by single spaces, so an option must be one word. The case's name is
        // not sent; files and results are matched by index alone.
        table << "case" << i << ' ' << which.source.width << ' ' << which.source.height << ' '
              << which.source.channels << ' ' << bits << ' ' << which.width << ' ' << which.height
              << ' ' << which.option << ' ';
        // Hexadecimal keeps every bit of the double: 0.5 goes out exactly, and a third is not cut
        // to the six digits of the default format. A dash holds the field's place when there is no
        // factor.
        if (which.factor)
            table << std::hexfloat << *which.factor << std::defaultfloat;
        else
            table << '-';
        table << '\n';
        std::ofstream(folder / ("case" + std::to_string(i) + ".raw"), std::ios::binary)
            << RawSamples(which.source);
    }
    // Closing flushes the table to disk before the script starts; the .raw streams are
    // temporaries, closed at the end of their own statements.
    table.close();

    RunOptions options;
    options.args = {script, folder.string()};
    const ProgramRun run = RunProgram(python, options);
    // The scripts exit with 3 when their library cannot be imported.
    if (run.exitStatus == 3)
    {
        skipped = run.out + run.err;
        fs::remove_all(folder);
        return results;
    }
    // A failed run is recorded but does not stop here, so the caller still gets one image per
    // case. A missing .out file reads as no bytes and gives an image of zeros.
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const fs::path out = folder / ("case" + std::to_string(i) + ".out");
        std::ifstream file(out, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        results.push_back(FromRaw(bytes.str(), cases[i]));
    }
    fs::remove_all(folder);
    return results;
}

Image RandomSource(std::mt19937& random, int width, int height, int channels, int maxval)
{
    Image image = NewImage(width, height, channels, maxval);
    std::uniform_int_distribution<int> sample(0, maxval);
    const std::size_t count = image.Wide() ? image.samples16.size() : image.samples.size();
    for (std::size_t i = 0; i < count; ++i)
        Set(image, i, sample(random));
    return image;
}

Image SmoothSource(int width, int height, int channels, int maxval)
{
    Image image = NewImage(width, height, channels, maxval);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                // A ramp across, one down, and a slow wave: each channel its own.
                const double u = (x + 0.5) / width;
                const double v = (y + 0.5) / height;
                double value = 0;
                switch (c)
                {
                case 0:
                    value = u;
                    break;
                case 1:
                    value = v;
                    break;
                case 2:
                    value = 0.5 + 0.5 * std::sin(6.0 * u + 4.0 * v);
                    break;
                default:
                    value = 1.0 - 0.8 * u * v;
                    break;
                }
                const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                                   static_cast<std::size_t>(channels) +
                               static_cast<std::size_t>(c);
                // Every formula stays within 0..1, so the rounded sample stays within 0..maxval.
                // With width 4 and maxval 255, the first column of channel 0 is 0.125 x 255 =
                // 31.875, stored as 32.
                Set(image, i, static_cast<int>(std::lround(value * maxval)));
            }
    return image;
}

Image AlphaSource(std::mt19937& random, int width, int height, int channels, int maxval)
{
    Image image = RandomSource(random, width, height, channels, maxval);
    std::uniform_int_distribution<int> kind(0, 2);
    // The range excludes both ends, which the other two kinds cover, and needs maxval to be at
    // least 2.
    std::uniform_int_distribution<int> sample(1, maxval - 1);
    // Alpha is the last channel of each pixel: with 4 channels the loop visits samples 3, 7, 11
    // and so on, replacing the random values already there.
    for (std::size_t i = static_cast<std::size_t>(channels) - 1;
         i < (image.Wide() ? image.samples16.size() : image.samples.size());
         i += static_cast<std::size_t>(channels))
    {
        const int which = kind(random);
        Set(image, i, which == 0 ? 0 : which == 1 ? maxval : sample(random));
    }
    return image;
}

std::string FirstDifferentSample(const Image& expected, const Image& actual)
{
    std::ostringstream text;
    // Shapes are compared first because the loop below indexes both images with one count.
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.channels != actual.channels || expected.maxval != actual.maxval)
    {
        text << "size " << expected.width << "x" << expected.height << "x" << expected.channels
             << " against " << actual.width << "x" << actual.height << "x" << actual.channels;
        return text.str();
    }
    const auto count = static_cast<std::size_t>(expected.width) *
                       static_cast<std::size_t>(expected.height) *
                       static_cast<std::size_t>(expected.channels);
    for (std::size_t i = 0; i < count; ++i)
        if (Get(expected, i) != Get(actual, i))
        {
            // Undoes the interleaved row order: with width 4 and 3 channels, sample 19 is pixel 6,
            // so row 1, column 2, channel 1.
            const std::size_t pixel = i / static_cast<std::size_t>(expected.channels);
            text << "row " << pixel / static_cast<std::size_t>(expected.width) << ", column "
                 << pixel % static_cast<std::size_t>(expected.width) << ", channel "
                 << i % static_cast<std::size_t>(expected.channels) << ": library "
                 << Get(expected, i) << ", ours " << Get(actual, i);
            return text.str();
        }
    return "";
}
