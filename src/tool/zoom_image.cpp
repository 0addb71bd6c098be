#include "tool/zoom_image.h"

#include "rule/bilinear.h"
#include "rule/bilinear_fast.h"
#include "tool/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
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
    if (!std::isfinite(zoom) || errno == ERANGE)
        throw ImageError("'" + text + "' is not a finite number");
    if (zoom <= 0)
        throw ImageError("'" + text + "' is not greater than 0");
    return zoom;
}

GrayImage ZoomImage(const GrayImage& source, double zoom, ThreadPool* pool)
{
    // The sides are formed as the demo forms them, but first checked in double precision so
    // that a huge product never reaches the int conversion.
    const double height = source.height * zoom;
    const double width = source.width * zoom;
    if (height >= static_cast<double>(kMaxSamples) || width >= static_cast<double>(kMaxSamples))
        throw ImageError("the zoomed image would be too large");
    GrayImage zoomed;
    zoomed.height = ZoomedLength(source.height, zoom);
    zoomed.width = ZoomedLength(source.width, zoom);
    if (zoomed.height < 1 || zoomed.width < 1)
        throw ImageError("the zoomed image would be " + std::to_string(zoomed.width) + " x " +
                         std::to_string(zoomed.height) + ", with no samples");
    CheckImageSize(zoomed.width, zoomed.height);

    std::vector<const unsigned char*> rows(static_cast<std::size_t>(source.height));
    for (std::size_t r = 0; r < rows.size(); r++)
        rows[r] = source.samples.data() + r * static_cast<std::size_t>(source.width);
    const std::size_t count =
        static_cast<std::size_t>(zoomed.width) * static_cast<std::size_t>(zoomed.height);
    ReserveSamples(zoomed.samples, count);
    zoomed.samples.resize(count);
    const BilinearPlan plan(source.height, source.width, zoom, zoomed.height, zoomed.width);
    ZoomInBands(plan, rows.data(), zoomed.samples.data(), zoomed.height, pool);
    return zoomed;
}

void ZoomInBands(const BilinearPlan& plan, const unsigned char* const* ppSource,
                 unsigned char* pOut, int nOutHeight, ThreadPool* pool)
{
    if (pool == nullptr || pool->Threads() == 1)
    {
        plan.ZoomRows(ppSource, pOut, 0, nOutHeight);
        return;
    }
    // Several bands a thread, so that one slow thread holds up little.
    const int bands = std::min(nOutHeight, pool->Threads() * 8);
    const auto row = [&](int k) { return static_cast<int>(std::int64_t{nOutHeight} * k / bands); };
    pool->Run(bands, [&](int band) { plan.ZoomRows(ppSource, pOut, row(band), row(band + 1)); });
}
