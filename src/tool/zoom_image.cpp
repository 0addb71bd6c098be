/*
 * Turns a zoom factor into a checked output size and fills that output band by band. ZoomImage
 * sizes the output and builds a BilinearPlan, ZoomByPlan allocates the result, and ZoomInBands
 * hands ranges of rows to the pool. The size is checked before the plan is built or samples
 * allocated, and failures up to that point are ImageErrors worded for the user. The threads share
 * the plan and the source read-only, and each band writes output rows of its own, so no locking is
 * needed here.
 */
#include "tool/zoom_image.h"

#include "rule/bilinear.h"
#include "rule/bilinear_fast.h"
#include "tool/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

double ParseZoom(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno only on failure, so a stale ERANGE has to be cleared first.
    errno = 0;
    double zoom = std::strtod(begin, &end);
    if (end == begin)
        throw ImageError("'" + text + "' is not a number");
    if (*end != '\0')
        throw ImageError("'" + text + "' has something after the number");
    // strtod tells a number too close to 0 for a double by ERANGE and a tiny or zero result.
    const bool tooSmall = errno == ERANGE && std::fabs(zoom) <= DBL_MIN;
    // Catches inf and nan as well as overflow: 1e400 gives ERANGE with a huge result. Underflow
    // also gives ERANGE, so it is let through to its own message below.
    if (!std::isfinite(zoom) || (errno == ERANGE && !tooSmall))
        throw ImageError("'" + text + "' is not a finite number");
    // signbit also refuses -0 and a negative underflow such as -1e-400. A plain 0 is refused here,
    // while 1e-400, which may also come back as 0, goes on to the next test.
    if (std::signbit(zoom) || (zoom == 0 && !tooSmall))
        throw ImageError("'" + text + "' is not greater than 0");
    if (tooSmall)
    {
        char least[32];
        (void)std::snprintf(least, sizeof least, "%.17g", DBL_MIN);
        throw ImageError("'" + text + "' is too small to compute with (the least is " + least +
                         ")");
    }
    return zoom;
}

namespace
{

// Runs rows(begin, end) over all nOutHeight rows, in bands shared out to the pool's threads.
template <typename Rows> void InBands(int nOutHeight, ThreadPool* pool, const Rows& rows)
{
    if (pool == nullptr || pool->Threads() == 1)
    {
        rows(0, nOutHeight);
        return;
    }
    // Several bands a thread, so that one slow thread holds up little.
    const int bands = std::min(nOutHeight, pool->Threads() * 8);
    // The product is formed in 64 bits because rows times bands can exceed an int. Each band ends
    // where the next begins, so no row is missed or done twice: 20 rows in 16 bands start at 0, 1,
    // 2, 3, 5, and the last band ends at 20.
    const auto row = [&](int k) { return static_cast<int>(std::int64_t{nOutHeight} * k / bands); };
    pool->Run(bands, [&](int band) { rows(row(band), row(band + 1)); });
}

} // namespace

void CheckZoomedSize(int width, int height, int channels)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (height < 1 || width < 1)
        throw ImageError("the zoomed image would be " + size + ", with no samples");
    if (std::int64_t{width} * height * channels > kMaxSamples)
        throw ImageError("the zoomed image would be " + size + ", more than " +
                         std::to_string(kMaxSamples) + " samples");
    // A long, thin image can be within the sample limit and still have too long a side.
    if (width > kMaxSide || height > kMaxSide)
        throw ImageError("the zoomed image would be " + size + ", more than " +
                         std::to_string(kMaxSide) + " columns or rows");
}

Image ZoomImage(const Image& source, double zoom, ThreadPool* pool)
{
    // The sides are formed as the demo forms them, but first checked in double precision so
    // that a huge product never reaches the int conversion.
    const double height = source.height * zoom;
    const double width = source.width * zoom;
    if (height >= static_cast<double>(kMaxSamples) || width >= static_cast<double>(kMaxSamples))
        throw ImageError("the zoomed image would be too large");
    const int outHeight = ZoomedLength(source.height, zoom);
    const int outWidth = ZoomedLength(source.width, zoom);
    CheckZoomedSize(outWidth, outHeight, source.channels);
    // The geometry takes rows before columns, while CheckZoomedSize takes width first; swapped
    // arguments would still compile.
    const BilinearPlan plan({source.height, source.width, zoom, zoom, outHeight, outWidth},
                            {source.channels, source.maxval});
    return ZoomByPlan(source, plan, outHeight, outWidth, pool);
}

// Trusts the caller for the size: outHeight and outWidth must be those the plan was built with, as
// they alone decide how much is allocated.
Image ZoomByPlan(const Image& source, const BilinearPlan& plan, int outHeight, int outWidth,
                 ThreadPool* pool)
{
    Image zoomed;
    zoomed.height = outHeight;
    zoomed.width = outWidth;
    zoomed.channels = source.channels;
    zoomed.maxval = source.maxval;
    zoomed.metadata = source.metadata;
    const std::size_t count =
        std::size_t(zoomed.width) * std::size_t(zoomed.height) * std::size_t(zoomed.channels);
    // Only the vector matching the source's sample width is filled; the other stays empty.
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

// The lambda can capture by reference because the pool's Run returns only when all bands are done.
void ZoomInBands(const BilinearPlan& plan, const unsigned char* pSource, unsigned char* pOut,
                 int nOutHeight, ThreadPool* pool)
{
    InBands(nOutHeight, pool,
            [&](int rowBegin, int rowEnd) { plan.ZoomRows(pSource, pOut, rowBegin, rowEnd); });
}

void ZoomInBands(const BilinearPlan& plan, const std::uint16_t* pSource, std::uint16_t* pOut,
                 int nOutHeight, ThreadPool* pool)
{
    InBands(nOutHeight, pool,
            [&](int rowBegin, int rowEnd) { plan.ZoomRows(pSource, pOut, rowBegin, rowEnd); });
}
