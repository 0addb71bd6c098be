#include "tool/zoom_image.h"

#include "rule/bilinear.h"
#include "rule/bilinear_fast.h"
#include "tool/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

double ParseZoom(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double zoom = std::strtod(begin, &end);
    if (end == begin)
        throw ImageError("'" + text + "' is not a number");
    if (*end != '\0')
        throw ImageError("'" + text + "' has something after the number");
    // strtod tells a number too close to 0 for a double by ERANGE and a tiny or zero result.
    const bool tooSmall = errno == ERANGE && std::fabs(zoom) <= DBL_MIN;
    if (!std::isfinite(zoom) || (errno == ERANGE && !tooSmall))
        throw ImageError("'" + text + "' is not a finite number");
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
    const auto row = [&](int k) { return static_cast<int>(std::int64_t{nOutHeight} * k / bands); };
    pool->Run(bands, [&](int band) { rows(row(band), row(band + 1)); });
}

// Every layout but 8-bit gray: pixel by pixel, with the rule's own pieces.
template <typename Sample>
void ZoomPixels(const Image& source, const std::vector<Sample>& in, double zoom, Image& zoomed,
                std::vector<Sample>& out, ThreadPool* pool)
{
    const int channels = source.channels;
    const auto pixel = [&](int r, int c)
    {
        return in.data() + (std::size_t(source.width) * std::size_t(r) + std::size_t(c)) *
                               std::size_t(channels);
    };
    InBands(zoomed.height, pool,
            [&](int rowBegin, int rowEnd)
            {
                for (int i = rowBegin; i < rowEnd; i++)
                {
                    Sample* to = out.data() +
                                 std::size_t(zoomed.width) * std::size_t(i) * std::size_t(channels);
                    const double r = SourcePosition(i, zoom);
                    const int r0 = static_cast<int>(std::floor(r));
                    for (int j = 0; j < zoomed.width; j++, to += channels)
                    {
                        const double c = SourcePosition(j, zoom);
                        const int c0 = static_cast<int>(std::floor(c));
                        if (r0 < 0 || r0 >= source.height - 1 || c0 < 0 || c0 >= source.width - 1)
                        {
                            std::fill(to, to + channels, static_cast<Sample>(source.maxval));
                            continue;
                        }
                        MixPixel(pixel(r0, c0), pixel(r0, c0 + 1), pixel(r0 + 1, c0 + 1),
                                 pixel(r0 + 1, c0), r - r0, c - c0, channels, source.HasAlpha(),
                                 source.maxval, to);
                    }
                }
            });
}

} // namespace

Image ZoomImage(const Image& source, double zoom, ThreadPool* pool)
{
    // The sides are formed as the demo forms them, but first checked in double precision so
    // that a huge product never reaches the int conversion.
    const double height = source.height * zoom;
    const double width = source.width * zoom;
    if (height >= static_cast<double>(kMaxSamples) || width >= static_cast<double>(kMaxSamples))
        throw ImageError("the zoomed image would be too large");
    Image zoomed;
    zoomed.height = ZoomedLength(source.height, zoom);
    zoomed.width = ZoomedLength(source.width, zoom);
    zoomed.channels = source.channels;
    zoomed.maxval = source.maxval;
    zoomed.metadata = source.metadata;
    if (zoomed.height < 1 || zoomed.width < 1)
        throw ImageError("the zoomed image would be " + std::to_string(zoomed.width) + " x " +
                         std::to_string(zoomed.height) + ", with no samples");
    const std::int64_t count64 = std::int64_t{zoomed.width} * zoomed.height * zoomed.channels;
    if (count64 > kMaxSamples)
        throw ImageError("the zoomed image would be " + std::to_string(zoomed.width) + " x " +
                         std::to_string(zoomed.height) + ", more than " +
                         std::to_string(kMaxSamples) + " samples");
    const auto count = static_cast<std::size_t>(count64);
    CheckImageSize(zoomed.width, zoomed.height, zoomed.channels);

    if (source.Wide())
    {
        zoomed.samples16.resize(count);
        ZoomPixels(source, source.samples16, zoom, zoomed, zoomed.samples16, pool);
        return zoomed;
    }
    ReserveSamples(zoomed.samples, count);
    zoomed.samples.resize(count);
    // The fast path's white is 255: another maxval goes pixel by pixel.
    if (source.channels != 1 || source.maxval != 255)
    {
        ZoomPixels(source, source.samples, zoom, zoomed, zoomed.samples, pool);
        return zoomed;
    }
    std::vector<const unsigned char*> rows(static_cast<std::size_t>(source.height));
    for (std::size_t r = 0; r < rows.size(); r++)
        rows[r] = source.samples.data() + r * static_cast<std::size_t>(source.width);
    const BilinearPlan plan(source.height, source.width, zoom, zoomed.height, zoomed.width);
    ZoomInBands(plan, rows.data(), zoomed.samples.data(), zoomed.height, pool);
    return zoomed;
}

void ZoomInBands(const BilinearPlan& plan, const unsigned char* const* ppSource,
                 unsigned char* pOut, int nOutHeight, ThreadPool* pool)
{
    InBands(nOutHeight, pool,
            [&](int rowBegin, int rowEnd) { plan.ZoomRows(ppSource, pOut, rowBegin, rowEnd); });
}

void RunInBands(int nOutHeight, ThreadPool* pool, const std::function<void(int, int)>& rows)
{
    InBands(nOutHeight, pool, rows);
}
