// OpenCV's cv2.resize, sample for sample: against what Debian's OpenCV itself writes (through
// opencv_reference.py), and on small cases worked out by hand.
#include "libraries/opencv.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

namespace fs = std::filesystem;

const char kPython[] = "/usr/bin/python3";

enum class Pattern
{
    Random, // every sample drawn anew: the weights' every bit shows
    Smooth  // slow waves: the halves and near-halves of gentle slopes
};

// One resize to compare: the source, and either the output size or the factor.
struct Geometry
{
    const char* name;
    int width;
    int height;
    int channels;
    int bits;
    Pattern pattern;
    int outWidth; // with factor 0: the size asked for
    int outHeight;
    double factor; // resize(src, None, fx=factor, fy=factor) where not 0
};

const Geometry kGeometries[] = {
    {"gray8-enlarge", 13, 11, 1, 8, Pattern::Random, 29, 23, 0},
    {"gray8-large-enlarge", 97, 83, 1, 8, Pattern::Random, 211, 157, 0},
    {"gray8-smooth-tenth", 120, 90, 1, 8, Pattern::Smooth, 0, 0, 0.1},
    {"gray8-shrink-sizes", 40, 30, 1, 8, Pattern::Random, 4, 3, 0},
    {"gray8-same-width", 12, 10, 1, 8, Pattern::Random, 12, 25, 0},
    {"gray8-halve", 20, 14, 1, 8, Pattern::Random, 0, 0, 0.5},
    {"gray8-halve-odd", 21, 15, 1, 8, Pattern::Random, 0, 0, 0.5},
    {"gray8-one-row", 37, 1, 1, 8, Pattern::Random, 80, 3, 0},
    {"gray8-one-row-factor", 40, 1, 1, 8, Pattern::Random, 0, 0, 1.37},
    {"gray8-one-column", 1, 23, 1, 8, Pattern::Random, 5, 40, 0},
    {"ga8-mixed-axes", 17, 9, 2, 8, Pattern::Random, 11, 20, 0},
    {"ga8-halve-odd", 21, 15, 2, 8, Pattern::Random, 0, 0, 0.5},
    {"ga8-double", 9, 7, 2, 8, Pattern::Random, 0, 0, 2},
    {"rgb8-factor-1.37", 23, 17, 3, 8, Pattern::Random, 0, 0, 1.37},
    {"rgb8-smooth-double", 20, 14, 3, 8, Pattern::Smooth, 0, 0, 2},
    {"rgb8-halve", 24, 18, 3, 8, Pattern::Random, 12, 9, 0},
    {"rgba8-factor-0.29", 31, 29, 4, 8, Pattern::Random, 0, 0, 0.29},
    {"rgba8-smooth-enlarge", 16, 12, 4, 8, Pattern::Smooth, 41, 30, 0},
    // Positions in steps of 1/256, 1/2048 and 1/65536 of a sample: weights that are exact halves
    // of the last bit of 8-bit and 16-bit fixed point, and of 11 bits.
    {"gray8-weight-halves-256", 3, 2, 1, 8, Pattern::Random, 256, 4, 0},
    {"gray8-weight-halves-2048", 3, 2, 1, 8, Pattern::Random, 2048, 3, 0},
    {"gray16-weight-halves-65536", 3, 1, 1, 16, Pattern::Random, 65536, 2, 0},
    {"gray16-smooth-1.37", 33, 21, 1, 16, Pattern::Smooth, 0, 0, 1.37},
    {"gray16-one-column", 1, 23, 1, 16, Pattern::Random, 4, 9, 0},
    {"ga16-halve-sizes", 18, 12, 2, 16, Pattern::Random, 9, 6, 0},
    {"ga16-enlarge", 11, 7, 2, 16, Pattern::Random, 25, 16, 0},
    {"rgb16-factor-0.29", 25, 19, 3, 16, Pattern::Random, 0, 0, 0.29},
    {"rgb16-tenth", 60, 50, 3, 16, Pattern::Random, 0, 0, 0.1},
    {"rgba16-mixed-axes", 19, 13, 4, 16, Pattern::Random, 50, 7, 0},
    {"rgba16-halve-odd", 15, 9, 4, 16, Pattern::Random, 0, 0, 0.5},
    {"rgba16-double", 10, 6, 4, 16, Pattern::Smooth, 0, 0, 2},
};

std::size_t Count(const Image& image)
{
    return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
           static_cast<std::size_t>(image.channels);
}

Image MakeSource(const Geometry& geometry, unsigned seed)
{
    Image image;
    image.width = geometry.width;
    image.height = geometry.height;
    image.channels = geometry.channels;
    image.maxval = geometry.bits == 16 ? 65535 : 255;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(0, image.maxval);
    const std::size_t count = Count(image);
    for (std::size_t i = 0; i < count; ++i)
    {
        int value = any(random);
        if (geometry.pattern == Pattern::Smooth)
        {
            const auto pixel = static_cast<int>(i) / image.channels;
            const int x = pixel % image.width;
            const int y = pixel / image.width;
            const int k = static_cast<int>(i) % image.channels;
            const double wave = 0.5 + 0.5 * std::sin(0.37 * x + 1.3 * k) * std::cos(0.23 * y);
            value = static_cast<int>(std::lround(wave * image.maxval));
        }
        if (image.Wide())
            image.samples16.push_back(static_cast<std::uint16_t>(value));
        else
            image.samples.push_back(static_cast<std::uint8_t>(value));
    }
    return image;
}

std::string RawBytes(const Image& image)
{
    std::string bytes;
    if (!image.Wide())
        return std::string(image.samples.begin(), image.samples.end());
    for (std::uint16_t sample : image.samples16)
    {
        bytes.push_back(static_cast<char>(sample & 0xff));
        bytes.push_back(static_cast<char>(sample >> 8));
    }
    return bytes;
}

// The samples of a file the script wrote: "W H C\n", then the samples as RawBytes writes them.
Image ReadResult(const std::string& path, int maxval)
{
    const std::string bytes = ReadFileBytes(path);
    Image image;
    image.maxval = maxval;
    std::istringstream header(bytes.substr(0, bytes.find('\n')));
    header >> image.width >> image.height >> image.channels;
    const std::string samples = bytes.substr(bytes.find('\n') + 1);
    for (std::size_t i = 0; i < samples.size(); i += image.Wide() ? 2u : 1u)
    {
        const auto low = static_cast<unsigned char>(samples[i]);
        if (image.Wide())
            image.samples16.push_back(static_cast<std::uint16_t>(
                low | static_cast<unsigned>(static_cast<unsigned char>(samples[i + 1])) << 8u));
        else
            image.samples.push_back(low);
    }
    return image;
}

int SampleAt(const Image& image, std::size_t i)
{
    return image.Wide() ? image.samples16[i] : image.samples[i];
}

RunOptions Arguments(std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    return options;
}

// Every geometry in both modes, run through OpenCV once for all, each result compared sample by
// sample with ResizeOpenCv.
class OpenCvReference : public testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("bilinear-opencv-" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        fs::remove_all(m_folder);
    }

    void CompareEveryGeometry(OpenCvMode mode)
    {
        if (!fs::exists(kPython))
            GTEST_SKIP() << kPython << " is not installed (Debian: python3)";
        const char* modeName = mode == OpenCvMode::Linear ? "linear" : "exact";
        std::ostringstream jobs;
        std::vector<Image> sources;
        unsigned seed = 1;
        for (const Geometry& geometry : kGeometries)
        {
            sources.push_back(MakeSource(geometry, seed++));
            const std::string name = (m_folder / geometry.name).string();
            std::ofstream(name + ".raw", std::ios::binary) << RawBytes(sources.back());
            jobs << name << ".raw " << name << ".out " << geometry.width << ' ' << geometry.height
                 << ' ' << geometry.channels << ' ' << geometry.bits << ' ' << modeName;
            if (geometry.factor != 0)
                jobs << " factor " << std::setprecision(17) << geometry.factor << '\n';
            else
                jobs << " size " << geometry.outWidth << ' ' << geometry.outHeight << '\n';
        }
        const std::string jobsPath = (m_folder / "jobs.txt").string();
        std::ofstream(jobsPath) << jobs.str();

        const ProgramRun run =
            RunProgram(kPython, Arguments({BILINEAR_OPENCV_REFERENCE, jobsPath}));
        if (run.exitStatus == 3)
            GTEST_SKIP() << "OpenCV's Python module is missing: " << run.err;
        ASSERT_EQ(run.exitStatus, 0) << run.err;

        for (std::size_t g = 0; g < std::size(kGeometries); ++g)
        {
            const Geometry& geometry = kGeometries[g];
            SCOPED_TRACE(geometry.name);
            const Image theirs =
                ReadResult((m_folder / geometry.name).string() + ".out", sources[g].maxval);
            LikeRequest request;
            request.width = geometry.outWidth;
            request.height = geometry.outHeight;
            if (geometry.factor != 0)
                request.factor = geometry.factor;
            const Image ours = ResizeOpenCv(sources[g], request, mode);
            ASSERT_EQ(ours.width, theirs.width);
            ASSERT_EQ(ours.height, theirs.height);
            ASSERT_EQ(ours.channels, theirs.channels);
            const std::size_t count = ours.Wide() ? ours.samples16.size() : ours.samples.size();
            ASSERT_EQ(count, Count(theirs));
            std::size_t differ = 0;
            std::string first;
            for (std::size_t i = 0; i < count; ++i)
                if (SampleAt(ours, i) != SampleAt(theirs, i) && differ++ == 0)
                {
                    const std::size_t channels = static_cast<std::size_t>(ours.channels);
                    const std::size_t width = static_cast<std::size_t>(ours.width);
                    const std::size_t pixel = i / channels;
                    first = "first at x " + std::to_string(pixel % width) + ", y " +
                            std::to_string(pixel / width) + ", channel " +
                            std::to_string(i % channels) + ": ours " +
                            std::to_string(SampleAt(ours, i)) + ", OpenCV's " +
                            std::to_string(SampleAt(theirs, i));
                }
            EXPECT_EQ(differ, 0u) << "samples that differ of " << count << "; " << first;
        }
    }

    fs::path m_folder;
};

TEST_F(OpenCvReference, InterLinearEqualsOpenCvEverywhere)
{
    CompareEveryGeometry(OpenCvMode::Linear);
}

TEST_F(OpenCvReference, InterLinearExactEqualsOpenCvEverywhere)
{
    CompareEveryGeometry(OpenCvMode::LinearExact);
}

} // namespace
