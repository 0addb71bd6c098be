// ns per output sample of the two ways to run the zoom rule, on a 4096 x 4096 random source.
#include "bilinear.h"
#include "bilinear_fast.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

struct Source
{
    Source() : samples(kSide * kSide), rows(kSide)
    {
        std::mt19937 random(1);
        for (unsigned char& sample : samples)
            sample = static_cast<unsigned char>(random());
        for (int r = 0; r < kSide; r++)
            rows[static_cast<size_t>(r)] = samples.data() + static_cast<size_t>(r) * kSide;
    }
    static constexpr int kSide = 4096;
    std::vector<unsigned char> samples;
    std::vector<const unsigned char*> rows;
};

const Source& TheSource()
{
    static const Source source;
    return source;
}

void Report(benchmark::State& state, int outHeight, int outWidth)
{
    const double samples = static_cast<double>(outHeight) * outWidth;
    // Seconds per sample, shown with an SI prefix: 1.2n is 1.2 ns.
    state.counters["per_sample"] = benchmark::Counter(
        samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The demo's per-sample loop.
void Plain(benchmark::State& state, double zoom)
{
    const Source& source = TheSource();
    const int outHeight = ZoomedLength(Source::kSide, zoom);
    const int outWidth = ZoomedLength(Source::kSide, zoom);
    std::vector<unsigned char> out(static_cast<size_t>(outHeight) * static_cast<size_t>(outWidth));
    for (auto _ : state)
    {
        BilinearZoom(source.rows.data(), Source::kSide, Source::kSide, zoom, out.data(), outHeight,
                     outWidth);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, outHeight, outWidth);
}

// bilinear-zoom's path on one thread, planning included.
void Fast(benchmark::State& state, double zoom)
{
    const Source& source = TheSource();
    const int outHeight = ZoomedLength(Source::kSide, zoom);
    const int outWidth = ZoomedLength(Source::kSide, zoom);
    std::vector<unsigned char> out(static_cast<size_t>(outHeight) * static_cast<size_t>(outWidth));
    for (auto _ : state)
    {
        BilinearPlan plan(Source::kSide, Source::kSide, zoom, outHeight, outWidth);
        plan.ZoomRows(source.rows.data(), out.data(), 0, outHeight);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, outHeight, outWidth);
}

} // namespace

BENCHMARK_CAPTURE(Plain, zoom_2, 2.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Plain, zoom_0_5, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Plain, zoom_1_37, 1.37)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fast, zoom_2, 2.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fast, zoom_0_5, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fast, zoom_1_37, 1.37)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
