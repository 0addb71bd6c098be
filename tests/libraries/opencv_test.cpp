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

Image SmallImage(int width, int height, int channels, int maxval, const std::vector<int>& values)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.maxval = maxval;
    for (int value : values)
        if (image.Wide())
            image.samples16.push_back(static_cast<std::uint16_t>(value));
        else
            image.samples.push_back(static_cast<std::uint8_t>(value));
    return image;
}

std::vector<int> SamplesOf(const Image& image)
{
    if (image.Wide())
        return std::vector<int>(image.samples16.begin(), image.samples16.end());
    return std::vector<int>(image.samples.begin(), image.samples.end());
}

// Small cases worked out by hand, each mode's arithmetic step by step.
struct HandCase
{
    const char* name;
    Image source;
    int width;
    int height;
    OpenCvMode mode;
    std::vector<int> expected;
};

// 2 x 2 -> 3 x 3, 8 bits, source [1 2; 3 250]. Positions (i + 0.5) x 2/3 - 0.5: -1/6, 1/2, 7/6.
// Columns: 0 is source 0 (weights 2048, 0), 1 mixes 0 and 1 at 1024 each, 2 is source 1 alone
// (its right neighbour is past the edge), so the horizontal sums, in 1/2048, are
//   row 0: 2048, 3072, 4096      row 1: 6144, 259072, 512000.
// Rows: output row 0 sits at -1/6, floor -1, fraction 5/6 in float, weights round(1/6 x 2048) =
// 341 and round(5/6 x 2048) = 1707 on rows clamped to (0, 0); row 1 mixes rows 0 and 1 at 1024
// each; row 2 (7/6) has weights 1707 and 341 on rows (1, 1). Each output is
//   ((w0 x (h0 >> 4)) >> 16) + ((w1 x (h1 >> 4)) >> 16), then (+ 2) >> 2.
// Output (1, 0): h = 3072, h >> 4 = 192: (341 x 192) >> 16 = 0, (1707 x 192) >> 16 = 5,
//   (0 + 5 + 2) >> 2 = 1, where 1.5 rounded would be 2: the shifts drop the half.
// Output (1, 2): h = 259072, >> 4 = 16192: 1707 x 16192 >> 16 = 421, 341 x 16192 >> 16 = 84,
//   (505 + 2) >> 2 = 126, for 126.5.
// Row 1, at 1024 each, is (h0 >> 10) + (h1 >> 10) + 2 >> 2: (2 + 6 + 2) >> 2 = 2,
//   (3 + 253 + 2) >> 2 = 64, (4 + 500 + 2) >> 2 = 126. The corners come back as 1, 2, 3, 250.
const std::vector<int> kLinear8{1, 1, 2, 2, 64, 126, 3, 126, 250};

// The same with INTER_LINEAR_EXACT. Positions in double; the outputs at -1/6 and 7/6 are the edge
// samples themselves and the one at 0.49999999999999994 has the fraction round(0.5 x 256) = 128.
// Horizontal sums in 1/256: row 0: 256, 384, 512; row 1: 768, 32384, 64000. Output row 0 is row 0
// rounded back, (h + 128) >> 8: 1, (384 + 128) >> 8 = 2, 2 (the halves go up); row 2 is row 1:
// 3, (32384 + 128) >> 8 = 127, 250. Row 1 sums h0 x 128 + h1 x 128 exactly, in 1/65536, and
// rounds once: (256 + 768) x 128 + 32768 >> 16 = 2, (384 + 32384) x 128 + 32768 >> 16 = 64,
// (512 + 64000) x 128 + 32768 >> 16 = 126.
const std::vector<int> kLinearExact8{1, 2, 2, 2, 64, 126, 3, 127, 250};

// 2 x 2 -> 4 x 4, 16 bits, source [1 3; 3 9]. Positions -0.25, 0.25, 0.75, 1.25 both ways, so
// the weights are 1 and 0 at the edges and 0.75 / 0.25 inside, all exact in float; the outside
// rows read the edge row twice. Horizontal rows: 1, 1.5, 2.5, 3 and 3, 4.5, 7.5, 9.
// INTER_LINEAR mixes them in float and rounds halves to even:
//   row 0: 1, 1.5 -> 2, 2.5 -> 2, 3          row 1 (0.75 / 0.25): 1.5 -> 2, 2.25, 3.75, 4.5 -> 4
//   row 2 (0.25 / 0.75): 2.5 -> 2, 3.75, 6.25, 7.5 -> 8     row 3: 3, 4.5 -> 4, 7.5 -> 8, 9
const std::vector<int> kLinear16{1, 2, 2, 3, 2, 2, 4, 4, 2, 4, 6, 8, 3, 4, 8, 9};
// INTER_LINEAR_EXACT takes the same fractions in 16-bit fixed point and rounds halves up:
// 2.5 -> 3, 4.5 -> 5 where the float path went to the even neighbour.
const std::vector<int> kLinearExact16{1, 2, 3, 3, 2, 2, 4, 5, 3, 4, 6, 8, 3, 5, 8, 9};

// 4 x 4 -> 2 x 2: exactly half both ways, which OpenCV averages block by block. The blocks of
// [0 0 1 1; 1 1 2 2; 2 3 3 4; 2 3 3 4] sum to 2, 6, 10 and 14: with one channel (and 3 or 4),
// (sum + 2) >> 2 = 1, 2, 3, 4; with two channels the sum x 0.25 goes halves to even: 0.5 -> 0,
// 1.5 -> 2, 2.5 -> 2, 3.5 -> 4. INTER_LINEAR_EXACT keeps two channels out of the block average:
// its own weights, 128 / 128 on both axes, give (sum x 128 x 128 + 32768) >> 16, halves up again.
const std::vector<int> kBlocks{0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 4, 2, 3, 3, 4};

std::vector<int> TwoChannels(const std::vector<int>& values)
{
    std::vector<int> doubled;
    for (int value : values)
    {
        doubled.push_back(value);
        doubled.push_back(value);
    }
    return doubled;
}

TEST(OpenCvByHand, EveryModeArithmeticOnSmallCases)
{
    const Image linear8 = SmallImage(2, 2, 1, 255, {1, 2, 3, 250});
    const Image linear16 = SmallImage(2, 2, 1, 65535, {1, 3, 3, 9});
    const Image blocks = SmallImage(4, 4, 1, 255, kBlocks);
    const Image blocks2 = SmallImage(4, 4, 2, 255, TwoChannels(kBlocks));
    const HandCase cases[] = {
        {"linear-8", linear8, 3, 3, OpenCvMode::Linear, kLinear8},
        {"exact-8", linear8, 3, 3, OpenCvMode::LinearExact, kLinearExact8},
        {"linear-16", linear16, 4, 4, OpenCvMode::Linear, kLinear16},
        {"exact-16", linear16, 4, 4, OpenCvMode::LinearExact, kLinearExact16},
        {"halving-gray", blocks, 2, 2, OpenCvMode::Linear, {1, 2, 3, 4}},
        {"halving-gray-exact", blocks, 2, 2, OpenCvMode::LinearExact, {1, 2, 3, 4}},
        {"halving-two-channels", blocks2, 2, 2, OpenCvMode::Linear, TwoChannels({0, 2, 2, 4})},
        {"halving-two-channels-exact", blocks2, 2, 2, OpenCvMode::LinearExact,
         TwoChannels({1, 2, 3, 4})},
    };
    for (const HandCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        LikeRequest request;
        request.width = test.width;
        request.height = test.height;
        const Image result = ResizeOpenCv(test.source, request, test.mode);
        EXPECT_EQ(result.width, test.width);
        EXPECT_EQ(result.height, test.height);
        EXPECT_EQ(result.maxval, test.source.maxval);
        EXPECT_EQ(SamplesOf(result), test.expected);
    }
}

// resize(src, None, fx=F) rounds each side, halves to even (as cv2 gives: 5 x 0.5 -> 2,
// 7 x 0.5 -> 4), and takes 100 x 0.29 = 28.999999999999996 to 29.
TEST(OpenCvByHand, FactorSidesAreRoundedHalvesToEven)
{
    const struct
    {
        int length;
        double factor;
        int expected;
    } cases[] = {{100, 0.29, 29}, {5, 0.5, 2}, {7, 0.5, 4}, {3, 0.5, 2}, {23, 1.37, 32}};
    for (const auto& test : cases)
        EXPECT_EQ(OpenCvLength(test.length, test.factor), test.expected)
            << test.length << " x " << test.factor;
    EXPECT_THROW(OpenCvLength(1, 0.4), ImageError);
    EXPECT_THROW(OpenCvLength(10, 0), ImageError);
    EXPECT_THROW(OpenCvLength(10, -2), ImageError);
}

TEST(OpenCvByHand, RefusesWhatOpenCvCannotTake)
{
    std::string why;
    EXPECT_TRUE(OpenCvTakes(SmallImage(1, 1, 4, 65535, {1, 2, 3, 4}), why));
    EXPECT_FALSE(OpenCvTakes(SmallImage(1, 1, 1, 1000, {5}), why));
    EXPECT_NE(why.find("1000"), std::string::npos) << why;
    const Image image = SmallImage(1, 1, 1, 15, {5});
    LikeRequest request;
    request.width = 2;
    request.height = 2;
    EXPECT_THROW(ResizeOpenCv(image, request, OpenCvMode::Linear), ImageError);
    // A factor that leaves no pixel is OpenCV's own refusal too.
    request.factor = 0.1;
    EXPECT_THROW(
        ResizeOpenCv(SmallImage(2, 2, 1, 255, {1, 2, 3, 4}), request, OpenCvMode::LinearExact),
        ImageError);
}

} // namespace
