#include "tool/zoom_settings.h"

#include "rule/bilinear.h"
#include "tool/zoom_image.h"

#include <string>

namespace
{

// The output's sides, checked for size, and the sampling checked against the source.
ZoomSettings Checked(const Image& source, ZoomSettings settings)
{
    CheckZoomedSize(settings.width, settings.height, source.channels);
    if (settings.sampling.edges == EdgeRule::Constant && settings.sampling.constant > source.maxval)
        throw ImageError("--edges " + std::to_string(settings.sampling.constant) +
                         " is more than its largest sample, " + std::to_string(source.maxval));
    return settings;
}

template <typename Sample>
void ZoomPixels(const Image& source, const std::vector<Sample>& in, const ZoomSettings& settings,
                std::vector<Sample>& out, ThreadPool* pool)
{
    const SourcePixels<Sample> pixels = PixelsOf(source, in);
    const Side rows = RowSide(source, settings);
    const Side columns = ColumnSide(source, settings);
    std::vector<AxisPlace> columnPlaces;
    columnPlaces.reserve(static_cast<std::size_t>(settings.width));
    for (int j = 0; j < settings.width; j++)
        columnPlaces.push_back(PlaceOnAxis(settings.sampling.coordinates, j, columns));
    const auto channels = static_cast<std::size_t>(source.channels);
    RunInBands(settings.height, pool,
               [&](int rowBegin, int rowEnd)
               {
                   for (int i = rowBegin; i < rowEnd; i++)
                   {
                       const AxisPlace row = PlaceOnAxis(settings.sampling.coordinates, i, rows);
                       Sample* to =
                           out.data() + std::size_t(settings.width) * std::size_t(i) * channels;
                       for (const AxisPlace& column : columnPlaces)
                       {
                           SamplePixel(settings.sampling, pixels,
                                       LocateSample(row, column, source.height, source.width), to);
                           to += channels;
                       }
                   }
               });
}

} // namespace

ZoomSettings SettingsForZoom(const Image& source, double zoom, const Sampling& sampling)
{
    // Checked in double first, so that a huge product never reaches the int conversion.
    if (source.height * zoom >= static_cast<double>(kMaxSamples) ||
        source.width * zoom >= static_cast<double>(kMaxSamples))
        throw ImageError("the zoomed image would be too large");
    ZoomSettings settings;
    settings.height = ZoomedLength(source.height, zoom);
    settings.width = ZoomedLength(source.width, zoom);
    settings.rowFactor = zoom;
    settings.columnFactor = zoom;
    settings.sampling = sampling;
    return Checked(source, settings);
}

ZoomSettings SettingsForSize(const Image& source, int width, int height, const Sampling& sampling)
{
    ZoomSettings settings;
    settings.height = height;
    settings.width = width;
    settings.rowFactor = static_cast<double>(height) / source.height;
    settings.columnFactor = static_cast<double>(width) / source.width;
    settings.sampling = sampling;
    return Checked(source, settings);
}

Side RowSide(const Image& source, const ZoomSettings& settings)
{
    return {source.height, settings.height, settings.rowFactor};
}

Side ColumnSide(const Image& source, const ZoomSettings& settings)
{
    return {source.width, settings.width, settings.columnFactor};
}

Image ZoomImage(const Image& source, const ZoomSettings& settings, ThreadPool* pool)
{
    // The demo's choices on the demo's geometry: the fast path has the very same samples.
    if (IsDemoSampling(settings.sampling) && settings.rowFactor == settings.columnFactor &&
        settings.height == ZoomedLength(source.height, settings.rowFactor) &&
        settings.width == ZoomedLength(source.width, settings.columnFactor))
        return ZoomImage(source, settings.rowFactor, pool);

    Image zoomed;
    zoomed.height = settings.height;
    zoomed.width = settings.width;
    zoomed.channels = source.channels;
    zoomed.maxval = source.maxval;
    zoomed.metadata = source.metadata;
    const std::size_t count =
        std::size_t(zoomed.width) * std::size_t(zoomed.height) * std::size_t(zoomed.channels);
    if (source.Wide())
    {
        zoomed.samples16.resize(count);
        ZoomPixels(source, source.samples16, settings, zoomed.samples16, pool);
        return zoomed;
    }
    ReserveSamples(zoomed.samples, count);
    zoomed.samples.resize(count);
    ZoomPixels(source, source.samples, settings, zoomed.samples, pool);
    return zoomed;
}
