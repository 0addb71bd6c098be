// ns per output sample of the two ways to run the zoom rule on a 4096 x 4096 random gray source
// (the fast one also with its portable kernel, on RGB and 16-bit sources, and with half-pixel
// positions, clamped edges and rounding to the nearest), and of OpenCV's
// bilinear warpAffine with the same mapping where OpenCV is installed.
#include "rule/bilinear.h"
#include "rule/bilinear_plan.h"
#include "zoom/thread_pool.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef BILINEAR_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace
{

constexpr int kSide = 4096;

// A random source of kSide x kSide pixels of `channels` samples each.
template <typename Sample> struct Source
{
    explicit Source(int channels) : samples(size_t{kSide} * kSide * size_t(channels)), rows(kSide)
    {
        std::mt19937 random(1);
        for (Sample& sample : samples)
            sample = static_cast<Sample>(random());
        for (int r = 0; r < kSide; r++)
            rows[size_t(r)] = samples.data() + size_t(r) * kSide * size_t(channels);
    }
    std::vector<Sample> samples;
    std::vector<const Sample*> rows;
};

// The sources, each made once: 8-bit gray and RGB, and 16-bit gray.
const Source<std::uint8_t>& TheSource(int channels = 1)
{
    static const Source<std::uint8_t> gray(1);
    static const Source<std::uint8_t> rgb(3);
    return channels == 1 ? gray : rgb;
}

const Source<std::uint16_t>& TheWideSource()
{
    static const Source<std::uint16_t> gray(1);
    return gray;
}

int AllThreads()
{
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

template <typename Sample = std::uint8_t> struct Output
{
    explicit Output(double zoom, int channels = 1)
        : height(ZoomedLength(kSide, zoom)), width(ZoomedLength(kSide, zoom)),
          samples(size_t(height) * size_t(width) * size_t(channels))
    {
    }
    int height;
    int width;
    std::vector<Sample> samples;
};

// Seconds per output sample (of one channel), shown with an SI prefix: 1.2n is 1.2 ns.
template <typename Sample> void Report(benchmark::State& state, const Output<Sample>& out)
{
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(out.samples.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The demo's per-sample loop.
void Plain(benchmark::State& state, double zoom)
{
    const Source<std::uint8_t>& source = TheSource();
    Output out(zoom);
    for (auto _ : state)
    {
        BilinearZoom(source.rows.data(), kSide, kSide, zoom, out.samples.data(), out.height,
                     out.width);
        benchmark::DoNotOptimize(out.samples.data());
    }
    Report(state, out);
}

// bilinear-zoom's path, planning included, on `threads` threads of a pool started once.
template <typename Sample>
void ZoomFast(benchmark::State& state, const Source<Sample>& source, int channels, int maxval,
              double zoom, int threads, MixKernel kernel, const Sampling& sampling = {})
{
    Output<Sample> out(zoom, channels);
    ThreadPool pool(threads);
    for (auto _ : state)
    {
        const BilinearPlan plan({kSide, kSide, zoom, zoom, out.height, out.width},
                                {channels, maxval}, sampling, kernel);
        ZoomInBands(plan, source.samples.data(), out.samples.data(), out.height, &pool);
        benchmark::DoNotOptimize(out.samples.data());
    }
    Report(state, out);
}

// 8-bit gray.
void Fast(benchmark::State& state, double zoom, int threads, MixKernel kernel)
{
    ZoomFast(state, TheSource(), 1, 255, zoom, threads, kernel);
}

// 8-bit gray with the choices of most libraries: half-pixel positions, edges clamped, the mix
// rounded to the nearest.
void FastLibrary(benchmark::State& state, double zoom, int threads, MixKernel kernel)
{
    Sampling sampling;
    sampling.coordinates = Coordinates::HalfPixel;
    sampling.edges = EdgeRule::Clamp;
    sampling.rounding = Rounding::Nearest;
    ZoomFast(state, TheSource(), 1, 255, zoom, threads, kernel, sampling);
}

// 8-bit RGB.
void FastRgb(benchmark::State& state, double zoom, int threads, MixKernel kernel)
{
    ZoomFast(state, TheSource(3), 3, 255, zoom, threads, kernel);
}

// 16-bit gray.
void Fast16(benchmark::State& state, double zoom, int threads, MixKernel kernel)
{
    ZoomFast(state, TheWideSource(), 1, 65535, zoom, threads, kernel);
}

#ifdef BILINEAR_BENCH_OPENCV
// OpenCV's bilinear warp, output (x, y) taken from source (x / zoom, y / zoom) as in the rule.
// It computes in fixed point, so its samples differ from the rule's: the share that differs
// is reported too.
void OpenCv(benchmark::State& state, double zoom, int threads)
{
    const Source<std::uint8_t>& source = TheSource();
    Output out(zoom);
    cv::setNumThreads(threads);
    const cv::Mat src(kSide, kSide, CV_8UC1, const_cast<unsigned char*>(source.samples.data()));
    cv::Mat dst(out.height, out.width, CV_8UC1, out.samples.data());
    const cv::Matx23d toSource(1 / zoom, 0, 0, 0, 1 / zoom, 0);
    for (auto _ : state)
    {
        cv::warpAffine(src, dst, toSource, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_CONSTANT, cv::Scalar(255));
        benchmark::DoNotOptimize(out.samples.data());
    }
    Report(state, out);

    std::vector<unsigned char> rule(out.samples.size());
    BilinearZoom(source.rows.data(), kSide, kSide, zoom, rule.data(), out.height, out.width);
    size_t differ = 0;
    for (size_t n = 0; n < rule.size(); n++)
        differ += rule[n] != out.samples[n];
    state.counters["differ_%"] =
        100.0 * static_cast<double>(differ) / static_cast<double>(rule.size());
}
#endif

#ifdef BILINEAR_BENCH_OPENCV
// How far OpenCV's resize (INTER_LINEAR: half-pixel positions, edges clamped, the mix rounded,
// in fixed point) lies from bilinear-zoom's --coordinates half-pixel --edges clamp --rounding
// nearest at each factor: the share of samples that differ, and by how much at most.
void CompareResize()
{
    const Source<std::uint8_t>& source = TheSource();
    Image image;
    image.height = kSide;
    image.width = kSide;
    image.samples = source.samples;
    Sampling sampling;
    sampling.coordinates = Coordinates::HalfPixel;
    sampling.edges = EdgeRule::Clamp;
    sampling.rounding = Rounding::Nearest;
    ThreadPool pool(AllThreads());
    const cv::Mat src(kSide, kSide, CV_8UC1, image.samples.data());
    for (double zoom : {2.0, 0.5, 1.37})
    {
        const int side = ZoomedLength(kSide, zoom);
        const Image ours = ZoomImage(image, SettingsForSize(image, side, side, sampling), &pool);
        cv::Mat theirs;
        cv::resize(src, theirs, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
        std::size_t differ = 0;
        int most = 0;
        for (int r = 0; r < side; r++)
        {
            for (int c = 0; c < side; c++)
            {
                const int a = ours.samples[std::size_t(side) * std::size_t(r) + std::size_t(c)];
                const int b = theirs.at<unsigned char>(r, c);
                differ += a != b;
                most = std::max(most, std::abs(a - b));
            }
        }
        printf("OpenCV resize against half-pixel, clamp, nearest at zoom %.2f: %.2f %% of "
               "samples differ, by at most %d\n",
               zoom, 100.0 * static_cast<double>(differ) / (double(side) * side), most);
    }
}
#endif

// The least time of the repetitions: the run that the machine's other work disturbed least.
double Least(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

benchmark::internal::Benchmark* Configure(benchmark::internal::Benchmark* bench)
{
    return bench->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("least", Least);
}

// Every case on one thread, then on all. Unless told otherwise (see main), the repetitions of
// all cases run in shuffled order, so that the machine's slow spells fall on all of them alike.
void Register()
{
    const double zooms[] = {2.0, 0.5, 1.37};
    for (int threads : {1, AllThreads()})
    {
        for (double zoom : zooms)
        {
            const std::string suffix = "/zoom:" + std::to_string(zoom).substr(0, 4) +
                                       "/threads:" + std::to_string(threads);
            if (threads == 1)
            {
                Configure(benchmark::RegisterBenchmark(("Plain" + suffix).c_str(), Plain, zoom));
                // The fast path without vector instructions, where it has them.
                if (BestMixKernel() != MixKernel::Portable)
                    Configure(benchmark::RegisterBenchmark(("Portable" + suffix).c_str(), Fast,
                                                           zoom, threads, MixKernel::Portable));
            }
            Configure(benchmark::RegisterBenchmark(("Fast" + suffix).c_str(), Fast, zoom, threads,
                                                   BestMixKernel()));
            // The other layouts and depths, against gray on one thread.
            if (threads == 1)
            {
                Configure(benchmark::RegisterBenchmark(("FastRgb" + suffix).c_str(), FastRgb, zoom,
                                                       threads, BestMixKernel()));
                Configure(benchmark::RegisterBenchmark(("Fast16" + suffix).c_str(), Fast16, zoom,
                                                       threads, BestMixKernel()));
                if (zoom == 2.0)
                    Configure(benchmark::RegisterBenchmark(("FastLibrary" + suffix).c_str(),
                                                           FastLibrary, zoom, threads,
                                                           BestMixKernel()));
            }
#ifdef BILINEAR_BENCH_OPENCV
            Configure(
                benchmark::RegisterBenchmark(("OpenCV" + suffix).c_str(), OpenCv, zoom, threads));
#endif
        }
    }
}

// The usual console report, then a line per goal: the fast path on one thread at most 0.5 ns
// an output sample for gray with a vector kernel, 1.2 with the portable loops; RGB at most 1.2
// times gray's cost per (channel) sample, and 16-bit gray at most 1.5 ns; and the cost of the
// libraries' choices against the demo's. The goals are judged on the least of the repetitions, as
// the code's own cost on a machine shared with other work; the median is shown beside it.
class GoalReporter : public benchmark::ConsoleReporter
{
public:
    GoalReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // Names are KIND/zoom:Z/threads:1/...
            const std::string name = run.benchmark_name();
            const std::size_t slash = name.find('/');
            const std::string kind = name.substr(0, slash);
            if ((kind != "Fast" && kind != "FastRgb" && kind != "Fast16" && kind != "FastLibrary" &&
                 kind != "Portable") ||
                name.find("/threads:1/") == std::string::npos)
                continue;
            const auto counter = run.counters.find("per_sample");
            if (counter == run.counters.end())
                continue;
            const std::string zoom = name.substr(slash + 1, name.find("/threads:") - slash - 1);
            Figures& figures = m_fast[zoom][kind];
            const double ns = counter->second.value * 1e9;
            figures.runs = static_cast<int>(run.repetitions);
            if (run.run_type == Run::RT_Iteration && run.repetitions == 1)
                figures.least = figures.median = ns;
            else if (run.aggregate_name == "least")
                figures.least = ns;
            else if (run.aggregate_name == "median")
                figures.median = ns;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (auto& [zoom, kinds] : m_fast)
        {
            const Figures& gray = kinds["Fast"];
            if (gray.runs == 0)
                continue;
            // The vector kernels at most 0.5 ns a sample, the portable loops 1.2.
            const double goal = BestMixKernel() == MixKernel::Portable ? 1.2 : 0.5;
            printf("Fast/%s on one thread (%s): %.2f ns per output sample (least of %d runs; "
                   "median %.2f), goal <= %.1f: %s\n",
                   zoom.c_str(), MixKernelName(BestMixKernel()), gray.least, gray.runs, gray.median,
                   goal, gray.least <= goal ? "met" : "NOT met");
            const Figures& portable = kinds["Portable"];
            if (portable.runs != 0)
                printf("Portable/%s on one thread: %.2f ns per output sample (least of %d runs; "
                       "median %.2f), goal <= 1.2: %s\n",
                       zoom.c_str(), portable.least, portable.runs, portable.median,
                       portable.least <= 1.2 ? "met" : "NOT met");
            Ratio("RGB per channel sample / gray", zoom, kinds["FastRgb"], gray, 1.2);
            // 16-bit rows keep the doubles, which 8-bit rows leave where whole numbers or floats
            // give the same samples: their goal is the doubles' own, at most 1.5 ns a sample.
            const Figures& wide = kinds["Fast16"];
            if (wide.runs != 0)
                printf("Fast16/%s on one thread: %.2f ns per output sample (%.2f x 8-bit gray; "
                       "median %.2f), goal <= 1.5: %s\n",
                       zoom.c_str(), wide.least, wide.least / gray.least, wide.median,
                       wide.least <= 1.5 ? "met" : "NOT met");
            const Figures& library = kinds["FastLibrary"];
            if (library.runs != 0)
                printf("Half-pixel, clamp, nearest / the demo's choices, %s on one thread: %.2f "
                       "(%.2f / %.2f ns; medians %.2f / %.2f)\n",
                       zoom.c_str(), library.least / gray.least, library.least, gray.least,
                       library.median, gray.median);
        }
    }

private:
    struct Figures
    {
        int runs = 0;
        double least = 0;
        double median = 0;
    };

    static void Ratio(const char* what, const std::string& zoom, const Figures& figures,
                      const Figures& gray, double goal)
    {
        if (figures.runs == 0)
            return;
        const double ratio = figures.least / gray.least;
        printf("%s, %s on one thread: %.2f (%.2f / %.2f ns; medians %.2f / %.2f), goal <= %.1f: "
               "%s\n",
               what, zoom.c_str(), ratio, figures.least, gray.least, figures.median, gray.median,
               goal, ratio <= goal ? "met" : "NOT met");
    }

    std::map<std::string, std::map<std::string, Figures>> m_fast; // by zoom, then kind
};

} // namespace

// Ten repetitions of each case, in shuffled order, and their summaries shown, unless the command
// line says otherwise.
int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    std::string defaults[] = {"--benchmark_repetitions=10",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_display_aggregates_only=true"};
    for (auto it = std::rbegin(defaults); it != std::rend(defaults); ++it)
        args.insert(args.begin() + 1, it->data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Register();
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
#ifdef BILINEAR_BENCH_OPENCV
    CompareResize();
#endif
    return 0;
}
