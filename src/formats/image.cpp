/*
 * Judges whether an image's sides and sample count may be used, and words a pixel density for
 * messages.
 */
#include "formats/image.h"

void CheckImageSize(std::int64_t width, std::int64_t height, int channels)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    // Tested first: two negative sides, say -5 x -5, would pass both limits below, their product
    // being positive.
    if (width < 1 || height < 1)
        throw ImageError("the image has no samples (" + size + ")");
    // At the limit the product below is 10^6 * 10^6 * 4 with four channels, far inside 64 bits.
    if (width > kMaxSide || height > kMaxSide)
        throw ImageError(size + " is too large (at most " + std::to_string(kMaxSide) +
                         " columns and as many rows)");
    // Both sides are at most 10^6 here, so the product cannot overflow.
    if (width * height * channels > kMaxSamples)
        throw ImageError(size + " is too large (at most " + std::to_string(kMaxSamples) +
                         " samples)");
}

std::string DensityText(const Metadata& metadata)
{
    const std::string x = std::to_string(metadata.densityX);
    const std::string y = std::to_string(metadata.densityY);
    // There is no default case, so a compiler can point out a new unit that lacks its text.
    switch (metadata.unit)
    {
    case DensityUnit::PerMetre:
        return "the pixel density (" + x + " x " + y + " per metre)";
    case DensityUnit::PerInch:
        return "the pixel density (" + x + " x " + y + " per inch)";
    case DensityUnit::PerCentimetre:
        return "the pixel density (" + x + " x " + y + " per centimetre)";
    case DensityUnit::None:
        break;
    }
    return "the pixels' aspect ratio (" + x + ":" + y + ")";
}
