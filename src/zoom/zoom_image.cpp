/*
 * Bilinear zoom of an image in memory. Both ZoomImage overloads end in ZoomByPlan, the one taking
 * a factor by way of SettingsForZoom and its checks. ZoomByPlan sizes the output and passes flat
 * sample pointers to ZoomInBands, whose InBands splits the output rows into ranges for
 * BilinearPlan::ZoomRows. The threads share the plan and the source, and each range covers its own
 * output rows.
 */
#include "zoom/zoom_image.h"

#include "rule/bilinear.h"
#include "rule/bilinear_plan.h"
#include "system/large_pages.h"
#include "zoom/thread_pool.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{

// Runs rows(begin, end) over all outHeight rows, in bands shared out to the pool's threads.
template <typename Rows> void InBands(int outHeight, ThreadPool* pool, const Rows& rows)
{
    // The output is there already: the threads need little more than their stacks.
    if (pool == nullptr || pool->Fit([](int) { return MemoryNeed{}; }) == 1)
    {
        rows(0, outHeight);
        return;
    }
    // Several bands a thread, so that one slow thread holds up little.
    const int bands = std::min(outHeight, pool->Threads() * 8);
    // Neighbouring bands share a boundary, so the rows are covered once with no gap. With 100 rows
    // and 2 threads there are 16 bands, starting at rows 0, 6, 12, 18, 25 and so on, 6 or 7 rows
    // each. The product is formed in 64 bits because outHeight * k can pass an int.
    const auto row = [&](int k) { return static_cast<int>(std::int64_t{outHeight} * k / bands); };
    pool->Run(bands, [&](int band) { rows(row(band), row(band + 1)); });
}

} // namespace

Image ZoomImage(const Image& source, const ZoomSettings& settings, ThreadPool* pool)
{
    const BilinearPlan plan({source.height, source.width, settings.rowFactor, settings.columnFactor,
                             settings.height, settings.width},
                            {source.channels, source.maxval}, settings.sampling);
    return ZoomByPlan(source, plan, settings.height, settings.width, pool);
}

Image ZoomImage(const Image& source, double zoom, ThreadPool* pool)
{
    return ZoomImage(source, SettingsForZoom(source, zoom, Sampling{}), pool);
}

Image ZoomByPlan(const Image& source, const BilinearPlan& plan, int outHeight, int outWidth,
                 ThreadPool* pool)
{
    Image zoomed;
    zoomed.height = outHeight;
    zoomed.width = outWidth;
    zoomed.channels = source.channels;
    zoomed.maxval = source.maxval;
    zoomed.metadata = source.metadata;
    // Each factor is widened before multiplying, so the product is never formed in int.
    const std::size_t count =
        std::size_t(zoomed.width) * std::size_t(zoomed.height) * std::size_t(zoomed.channels);
    // Only one of the two sample vectors is filled, the one that matches the source's sample
    // width.
    if (source.Wide())
    {
        zoomed.samples16.resize(count);
        ZoomInBands(plan, source.samples16.data(), zoomed.samples16.data(), zoomed.height, pool);
        return zoomed;
    }
    ReserveSamples(zoomed.samples, count);
    zoomed.samples.resize(count);
    ZoomInBands(plan, source.samples.data(), zoomed.samples.data(), zoomed.height, pool);
    return zoomed;
}

void ZoomInBands(const BilinearPlan& plan, const std::uint8_t* source, std::uint8_t* out,
                 int outHeight, ThreadPool* pool)
{
    InBands(outHeight, pool,
            [&](int rowBegin, int rowEnd) { plan.ZoomRows(source, out, rowBegin, rowEnd); });
}

void ZoomInBands(const BilinearPlan& plan, const std::uint16_t* source, std::uint16_t* out,
                 int outHeight, ThreadPool* pool)
{
    InBands(outHeight, pool,
            [&](int rowBegin, int rowEnd) { plan.ZoomRows(source, out, rowBegin, rowEnd); });
}
