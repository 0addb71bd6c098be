/*
 * Settles the size, side factors and sampling of a zoom, then runs it. SettingsForZoom starts from
 * a factor and SettingsForSize from a size; both end in Checked, which throws ImageError for an
 * output or a constant edge that does not suit the source. The ZoomImage here repeats none of
 * these checks, so its settings should come from one of those two, made for the same source.
 */
#include "tool/zoom_settings.h"

#include "rule/bilinear.h"
#include "rule/bilinear_fast.h"
#include "tool/zoom_image.h"

#include <string>

namespace
{

// The output's sides, checked for size, and the sampling checked against the source.
ZoomSettings Checked(const Image& source, ZoomSettings settings)
{
    CheckZoomedSize(settings.width, settings.height, source.channels);
    // The constant matters only under the Constant edge rule; under another it is not looked at.
    if (settings.sampling.edges == EdgeRule::Constant && settings.sampling.constant > source.maxval)
        throw ImageError("--edges " + std::to_string(settings.sampling.constant) +
                         " is more than its largest sample, " + std::to_string(source.maxval));
    return settings;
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
    // The factor is kept as given, not recomputed from the truncated length: 5 rows at 1.5 make 7
    // rows, and the factor stays 1.5 rather than 7/5.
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
    // The cast comes before the division, which would otherwise drop the fraction: 5 rows to 7
    // gives 1.4, not 1. The two factors may differ, so the proportions can change.
    settings.rowFactor = static_cast<double>(height) / source.height;
    settings.columnFactor = static_cast<double>(width) / source.width;
    settings.sampling = sampling;
    return Checked(source, settings);
}

Side RowSide(const Image& source, const ZoomSettings& settings)
{
    // Source length, output length, factor: the first two are both ints, so a swap would go
    // unnoticed.
    return {source.height, settings.height, settings.rowFactor};
}

Side ColumnSide(const Image& source, const ZoomSettings& settings)
{
    return {source.width, settings.width, settings.columnFactor};
}

Image ZoomImage(const Image& source, const ZoomSettings& settings, ThreadPool* pool)
{
    const BilinearPlan plan({source.height, source.width, settings.rowFactor, settings.columnFactor,
                             settings.height, settings.width},
                            {source.channels, source.maxval}, settings.sampling);
    return ZoomByPlan(source, plan, settings.height, settings.width, pool);
}
