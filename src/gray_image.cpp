/*
 * Refuses an image size that is empty or exceeds kMaxSamples.
 */
#include "gray_image.h"

void CheckImageSize(std::int64_t width, std::int64_t height)
{
    if (width < 1 || height < 1)
        throw ImageError("the image has no samples (" + std::to_string(width) + " x " +
                         std::to_string(height) + ")");
    // Each side is tested first, so only values within the limit are multiplied.
    if (width > kMaxSamples || height > kMaxSamples || width * height > kMaxSamples)
        throw ImageError(std::to_string(width) + " x " + std::to_string(height) +
                         " is too large (at most " + std::to_string(kMaxSamples) + " samples)");
}
