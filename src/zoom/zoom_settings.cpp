/*
 * Builds ZoomSettings from a factor or from an exact size, and checks factors and sizes.
 * SettingsForZoom and SettingsForSize both end in Checked, which tests the output's size before
 * the edge constant and throws ImageError when either fails. CheckZoomFactor stands apart: neither
 * builder calls it, so a caller with a factor from outside runs it first.
 */
#include "zoom/zoom_settings.h"

#include "rule/bilinear.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

// The output's sides, checked for size, and the sampling checked against the source.
ZoomSettings Checked(const Image& source, ZoomSettings settings)
{
    CheckZoomedSize(settings.width, settings.height, source.channels);
    // The constant matters only under EdgeRule::Constant; with a maxval of 255, a constant of 300
    // is refused there and ignored under other rules.
    if (settings.sampling.edges == EdgeRule::Constant && settings.sampling.constant > source.maxval)
        throw ImageError("--edges " + std::to_string(settings.sampling.constant) +
                         " is more than its largest sample, " + std::to_string(source.maxval));
    return settings;
}

} // namespace

void CheckZoomProduct(const Image& source, double zoom)
{
    // Checked in double first, so that a huge product never reaches the int conversion.
    if (source.height * zoom >= static_cast<double>(kMaxSamples) ||
        source.width * zoom >= static_cast<double>(kMaxSamples))
        throw ImageError("the zoomed image would be too large");
}

ZoomSettings SettingsForZoom(const Image& source, double zoom, const Sampling& sampling)
{
    // Must come before ZoomedLength, which turns the products into int lengths.
    CheckZoomProduct(source, zoom);
    ZoomSettings settings;
    settings.height = ZoomedLength(source.height, zoom);
    settings.width = ZoomedLength(source.width, zoom);
    // The factor is kept as given, not recomputed from the truncated length: 5 rows by 1.5 give 7
    // rows, yet the factor stays 1.5 and not 7 / 5.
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
    // The cast keeps the fraction: 300 rows from 200 give 1.5, where int division would give 1.
    // The two factors may differ, which stretches the image.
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

void CheckZoomFactor(double zoom)
{
    if (!std::isfinite(zoom))
        throw ImageError("is not a finite number");
    // NaN and infinities are gone by now; signbit catches the negatives.
    if (std::signbit(zoom) || zoom == 0)
        throw ImageError("is not greater than 0");
    // Below DBL_MIN a double is subnormal and loses precision bits.
    if (zoom < DBL_MIN)
    {
        // Seventeen significant digits identify a double exactly, and with the exponent they fit
        // in 32 characters.
        char least[32];
        (void)std::snprintf(least, sizeof least, "%.17g", DBL_MIN);
        throw ImageError(std::string("is too small to compute with (the least is ") + least + ")");
    }
}

void CheckZoomedSize(int width, int height, int channels)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (height < 1 || width < 1)
        throw ImageError("the zoomed image would be " + size + ", with no samples");
    // Multiplied in 64 bits, since 50000 x 50000 alone passes a 32-bit int.
    if (std::int64_t{width} * height * channels > kMaxSamples)
        throw ImageError("the zoomed image would be " + size + ", more than " +
                         std::to_string(kMaxSamples) + " samples");
    if (width > kMaxSide || height > kMaxSide)
        throw ImageError("the zoomed image would be " + size + ", more than " +
                         std::to_string(kMaxSide) + " columns or rows");
}
