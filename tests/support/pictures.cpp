/*
 * Converts between the nested vectors the tests compute with and the flat sample arrays of Image,
 * and lists and names the conventions to try. Both conversions go by row, then pixel, then
 * channel, so ToPicture undoes ToImage.
 */
#include "pictures.h"

#include <cstdint>
#include <utility>

Image ToImage(const Picture& picture, int maxval)
{
    Image image;
    image.height = static_cast<int>(picture.size());
    // Width and channels come from the first row and pixel, so the picture must not be empty.
    image.width = static_cast<int>(picture[0].size());
    image.channels = static_cast<int>(picture[0][0].size());
    // Set before the loop, where Wide() decides which of the two arrays each sample goes to.
    image.maxval = maxval;
    for (const std::vector<Pixel>& row : picture)
        for (const Pixel& pixel : row)
            for (int sample : pixel)
            {
                if (image.Wide())
                    image.samples16.push_back(static_cast<std::uint16_t>(sample));
                else
                    image.samples.push_back(static_cast<std::uint8_t>(sample));
            }
    return image;
}

Picture ToPicture(const Image& image)
{
    Picture picture(size_t(image.height),
                    std::vector<Pixel>(size_t(image.width), Pixel(size_t(image.channels))));
    // Runs on through the whole picture, as the image stores its samples without gaps.
    size_t n = 0;
    for (std::vector<Pixel>& row : picture)
        for (Pixel& pixel : row)
            for (int& sample : pixel)
            {
                sample = image.Wide() ? image.samples16[n] : image.samples[n];
                n++;
            }
    return picture;
}

std::vector<Sampling> EveryConvention(int maxval)
{
    // 3 coordinate modes x 5 edge cases x 2 roundings make 30. The constant in between is 85 for a
    // maxval of 255.
    std::vector<Sampling> all;
    for (Coordinates coordinates :
         {Coordinates::Asymmetric, Coordinates::HalfPixel, Coordinates::AlignCorners})
        for (const auto& [edges, constant] :
             std::vector<std::pair<EdgeRule, int>>{{EdgeRule::Demo, 0},
                                                   {EdgeRule::Clamp, 0},
                                                   {EdgeRule::Constant, 0},
                                                   {EdgeRule::Constant, maxval},
                                                   {EdgeRule::Constant, maxval / 3}})
            for (Rounding rounding : {Rounding::Truncate, Rounding::Nearest})
                all.push_back({coordinates, edges, constant, rounding});
    return all;
}

std::string Describe(const Sampling& sampling)
{
    // Indexed by the enumerators' values, so both lists must keep the order of their enums.
    const char* coordinates[] = {"asymmetric", "half-pixel", "align-corners"};
    const char* edges[] = {"demo", "clamp", "constant"};
    std::string text = std::string(coordinates[static_cast<int>(sampling.coordinates)]) + ", " +
                       edges[static_cast<int>(sampling.edges)];
    // The constant is named only where the edge rule uses it, as in "constant 85".
    if (sampling.edges == EdgeRule::Constant)
        text += " " + std::to_string(sampling.constant);
    return text + (sampling.rounding == Rounding::Nearest ? ", nearest" : ", truncated");
}
