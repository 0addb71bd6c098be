// The fast path gives the very samples of the demo's loop, whatever the size, factor or split.
#include "grid.h"
#include "rule/bilinear.h"
#include "rule/bilinear_fast.h"
#include "tool/thread_pool.h"
#include "tool/zoom_image.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

struct Zoomed
{
    int height;
    int width;
    std::vector<unsigned char> samples;
};

struct Source
{
    int height;
    int width;
    std::vector<unsigned char> samples;
    std::vector<const unsigned char*> rows;
};

Source RandomSource(std::mt19937& random, int height, int width)
{
    Source source{
        height, width, std::vector<unsigned char>(static_cast<size_t>(height * width)), {}};
    for (unsigned char& sample : source.samples)
        sample = static_cast<unsigned char>(random());
    for (int r = 0; r < height; r++)
        source.rows.push_back(source.samples.data() + static_cast<size_t>(r * width));
    return source;
}

Zoomed Plain(const Source& source, double zoom)
{
    Zoomed out{ZoomedLength(source.height, zoom), ZoomedLength(source.width, zoom), {}};
    out.samples.resize(static_cast<size_t>(out.height * out.width));
    BilinearZoom(source.rows.data(), source.height, source.width, zoom, out.samples.data(),
                 out.height, out.width);
    return out;
}

// The fast path, its rows filled in `bands` separate calls.
Zoomed Fast(const Source& source, double zoom, int bands, MixKernel kernel)
{
    Zoomed out{ZoomedLength(source.height, zoom), ZoomedLength(source.width, zoom), {}};
    out.samples.assign(static_cast<size_t>(out.height * out.width), 0);
    BilinearPlan plan(source.height, source.width, zoom, out.height, out.width, kernel);
    for (int band = 0; band < bands; band++)
        plan.ZoomRows(source.rows.data(), out.samples.data(), out.height * band / bands,
                      out.height * (band + 1) / bands);
    return out;
}

// Where the two differ first, as row, column and both samples.
std::string FirstDifference(const Zoomed& expected, const Zoomed& actual)
{
    for (size_t n = 0; n < expected.samples.size(); n++)
        if (expected.samples[n] != actual.samples[n])
            return testing::PrintToString(n / static_cast<size_t>(expected.width)) + ", " +
                   testing::PrintToString(n % static_cast<size_t>(expected.width)) + ": " +
                   std::to_string(expected.samples[n]) + " expected, " +
                   std::to_string(actual.samples[n]) + " given";
    return "";
}

const double kZooms[] = {2.5, 7.3, 0.3, 3.0001, 1.0 / 3, 0.999, 1.0, 2.0, 0.5, 1.37, 0.1};

// The portable kernel, and the vector one where this build and processor have it.
std::vector<MixKernel> Kernels()
{
    std::vector<MixKernel> kernels{MixKernel::Portable};
    if (BestMixKernel() != MixKernel::Portable)
        kernels.push_back(BestMixKernel());
    return kernels;
}

TEST(BilinearFast, SameSamplesAsThePlainLoop)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> side(1, 60);
    for (double zoom : kZooms)
    {
        // From 1 x 1 up: single rows and columns, which are all white, included.
        for (int n = 0; n < 40; n++)
        {
            const int height = n < 3 ? 1 + n : side(random);
            const int width = n < 3 ? 3 - n : side(random);
            Source source = RandomSource(random, height, width);
            Zoomed expected = Plain(source, zoom);
            for (MixKernel kernel : Kernels())
                for (int bands : {1, 3})
                {
                    SCOPED_TRACE(testing::Message()
                                 << "zoom " << zoom << ", " << width << " x " << height << ", "
                                 << bands << " bands, " << MixKernelName(kernel) << " kernel");
                    Zoomed actual = Fast(source, zoom, bands, kernel);
                    ASSERT_EQ(actual.samples, expected.samples)
                        << FirstDifference(expected, actual);
                }
        }
    }
}

// Wide enough for rows mixed in several pieces, and for both ways of reading the vector
// loops' lanes (0.3 reads them apart); on several threads.
TEST(BilinearFast, ThreadsChangeNothing)
{
    std::mt19937 random(12);
    Source source = RandomSource(random, 157, 301);
    Image image;
    image.width = source.width;
    image.height = source.height;
    image.samples = source.samples;
    for (double zoom : {2.5, 0.3, 1.37, 0.5})
    {
        Zoomed expected = Plain(source, zoom);
        for (int threads : {1, 2, 7})
        {
            SCOPED_TRACE(testing::Message() << "zoom " << zoom << ", " << threads << " threads");
            ThreadPool pool(threads);
            Image zoomed = ZoomImage(image, zoom, &pool);
            Zoomed actual{zoomed.height, zoomed.width, zoomed.samples};
            ASSERT_EQ(actual.samples, expected.samples) << FirstDifference(expected, actual);
            // The pool serves a second image as well as the first.
            ASSERT_EQ(ZoomImage(image, zoom, &pool).samples, expected.samples);
        }
    }
}

TEST(ThreadPool, RunsEveryTaskOnceAndPassesOnErrors)
{
    ThreadPool pool(4);
    std::vector<int> runs(100);
    pool.Run(100, [&](int k) { runs[static_cast<size_t>(k)]++; });
    EXPECT_EQ(runs, std::vector<int>(100, 1));
    EXPECT_THROW(pool.Run(10,
                          [](int k)
                          {
                              if (k == 7)
                                  throw std::runtime_error("task 7");
                          }),
                 std::runtime_error);
    pool.Run(0, [](int) { FAIL() << "no task to run"; });
}

} // namespace
