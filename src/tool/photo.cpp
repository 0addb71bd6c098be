/*
 * Settles what the zoom's surroundings need: the output size, the metadata to keep, the background
 * colour and the removal of alpha. Flattened does that last step on a whole image and FlatBands on
 * bands on their way to another BandWriter; both take the shape of the result from FlatHeader and
 * the arithmetic from FlattenPixels, so they agree sample for sample. FlatBands remembers the
 * first pixel failure under a mutex, and later bands and Finish report it again. ImageRows hands
 * out an image already in memory row by row, in order.
 */
#include "tool/photo.h"

#include "formats/exif.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace
{

// The nearest whole number to numerator / denominator (both positive), halves up, at least 1.
std::int64_t NearestAtLeastOne(std::int64_t numerator, std::int64_t denominator)
{
    // Adding half the denominator before dividing, all doubled to stay whole, rounds halves up: 5
    // / 2 gives (10 + 2) / 4 = 3. 1 / 10 gives 12 / 20 = 0 and is raised to 1.
    return std::max<std::int64_t>(1, (2 * numerator + denominator) / (2 * denominator));
}

// The -1 for anything else lets ParseBackground use this both as the test and as the conversion.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The background's samples at the maxval: each 8-bit value v scaled to v x max / 255, rounded
// to nearest (exact for 255 and 65535).
std::array<std::uint64_t, 3> Scaled(const Colour& colour, int maxval)
{
    std::array<std::uint64_t, 3> scaled{};
    for (std::size_t k = 0; k < 3; k++)
        scaled[k] =
            (static_cast<std::uint64_t>(colour[k]) * static_cast<std::uint64_t>(maxval) * 2 + 255) /
            510;
    return scaled;
}

bool Gray(const Colour& colour)
{
    return colour[0] == colour[1] && colour[1] == colour[2];
}

std::string NotOpaque(const std::string& format)
{
    return "the zoomed picture is not opaque everywhere, and " + format +
           " has no alpha: give --background COLOR (white, black or #rrggbb) to flatten it";
}

// `pixels` pixels of `header`'s channels (with alpha) flattened into `to`, of `outChannels`.
// Throws ImageError without a background at a pixel that is not opaque.
template <typename Sample>
void FlattenPixels(const Sample* from, std::size_t pixels, const Image& header,
                   const std::optional<Colour>& background, int outChannels,
                   const std::string& format, Sample* to)
{
    // Alpha is the last channel, behind one gray or three colour samples. `outChannels` may be 1
    // only for gray input, as FlatHeader sees to.
    const auto channels = static_cast<std::size_t>(header.channels);
    const std::size_t colours = channels - 1;
    const auto out = static_cast<std::size_t>(outChannels);
    const auto max = static_cast<std::uint64_t>(header.maxval);
    const std::array<std::uint64_t, 3> b =
        background ? Scaled(*background, header.maxval) : std::array<std::uint64_t, 3>{};
    for (std::size_t p = 0; p < pixels; p++, from += channels, to += out)
    {
        const std::uint64_t a = from[colours];
        if (!background && a != max)
            throw ImageError(NotOpaque(format));
        for (std::size_t k = 0; k < out; k++)
        {
            // A gray sample is repeated when the output has three channels.
            const std::uint64_t c = from[colours == 1 ? 0 : k];
            if (!background)
            {
                to[k] = static_cast<Sample>(c);
                continue;
            }
            // Mixes in whole numbers and rounds to nearest: c = 200, a = 128 on white at 255 gives
            // 25600 + 32385 = 57985, over 255 that is 227.4, stored as 227. Colours are weighted
            // by alpha here, so they must not be premultiplied already.
            const std::uint64_t mixed = c * a + b[k] * (max - a);
            to[k] = static_cast<Sample>((2 * mixed + max) / (2 * max));
        }
    }
}

} // namespace

std::pair<std::int64_t, std::int64_t> SizeByRule(SizeRule rule, std::pair<int, int> box, int width,
                                                 int height)
{
    // Products of two ints need 64 bits, and so may the result. Width and height must be positive,
    // as they are divided by.
    const std::int64_t w = width;
    const std::int64_t h = height;
    const std::int64_t boxW = box.first;
    const std::int64_t boxH = box.second;
    // Whether the box is wider than the source's shape: W / w > H / h.
    const bool wider = boxW * h > boxH * w;
    // Only Fit and Fill use the comparison. For 640x480 and a box of 100x100, 48000 > 64000 is
    // false: Fit goes by width and gives 100x75, Fill by height and gives 133x100. With equal
    // shapes both give the box itself.
    bool byWidth = true;
    switch (rule)
    {
    case SizeRule::Exact:
        return {boxW, boxH};
    case SizeRule::Width:
        byWidth = true;
        break;
    case SizeRule::Height:
        byWidth = false;
        break;
    case SizeRule::Fit:
        byWidth = !wider;
        break;
    case SizeRule::Fill:
        byWidth = wider;
        break;
    }
    if (byWidth)
        return {boxW, NearestAtLeastOne(h * boxW, w)};
    return {NearestAtLeastOne(w * boxH, h), boxH};
}

std::optional<Keep> ParseKeep(const std::string& text)
{
    Keep keep{false, false, false};
    std::size_t begin = 0;
    bool none = false;
    bool others = false;
    while (true)
    {
        const std::size_t comma = text.find(',', begin);
        const std::string item =
            text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        if (item == "icc")
            keep.icc = true;
        else if (item == "exif")
            keep.exif = true;
        else if (item == "density")
            keep.density = true;
        else if (item == "all")
            keep = Keep{};
        else if (item == "none")
            none = true;
        else
            return std::nullopt;
        // "none" alone, even repeated, leaves everything off. An empty item, as in "icc,", has
        // already been refused.
        others = others || item != "none";
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    // "none" with something else says two things at once.
    if (none && others)
        return std::nullopt;
    return keep;
}

Metadata KeptMetadata(const Metadata& metadata, const Keep& keep, bool upright)
{
    Metadata kept;
    if (keep.icc)
    {
        kept.icc = metadata.icc;
        kept.srgbIntent = metadata.srgbIntent;
        kept.gamma = metadata.gamma;
        kept.chromaticities = metadata.chromaticities;
    }
    // What is not kept stays as a new Metadata has it. Exif goes through KeptExif, which is told
    // whether the picture was turned upright.
    if (keep.exif && !metadata.exif.empty())
        kept.exif = KeptExif(metadata.exif, upright);
    if (keep.density)
    {
        kept.densityX = metadata.densityX;
        kept.densityY = metadata.densityY;
        kept.unit = metadata.unit;
    }
    return kept;
}

std::optional<Colour> ParseBackground(const std::string& text, std::string& why)
{
    if (text == "white")
        return Colour{255, 255, 255};
    if (text == "black")
        return Colour{0, 0, 0};
    const bool hex =
        !text.empty() && text[0] == '#' &&
        std::all_of(text.begin() + 1, text.end(), [](char c) { return HexDigit(c) >= 0; });
    // Eight hex digits get a message of their own, before the general test on length.
    if (hex && text.size() == 9)
    {
        why = "has an alpha; the background is opaque (use #rrggbb)";
        return std::nullopt;
    }
    if (!hex || text.size() != 7)
    {
        why = "is not white, black or #rrggbb";
        return std::nullopt;
    }
    Colour colour{};
    // Two digits a channel: "#ff8000" reads "ff", "80", "00" and gives 255, 128, 0.
    for (std::size_t k = 0; k < 3; k++)
        colour[k] = HexDigit(text[1 + 2 * k]) * 16 + HexDigit(text[2 + 2 * k]);
    return colour;
}

Image FlatHeader(const Image& header, const std::optional<Colour>& background)
{
    Image flat;
    flat.width = header.width;
    flat.height = header.height;
    flat.maxval = header.maxval;
    flat.metadata = header.metadata;
    // Gray with alpha stays one channel unless the background has a colour, which one channel
    // could not hold. The input must have an alpha channel.
    flat.channels = header.channels == 2 && (!background || Gray(*background)) ? 1 : 3;
    return flat;
}

Image Flattened(const Image& image, const std::optional<Colour>& background,
                const std::string& format)
{
    Image flat = FlatHeader(image, background);
    const std::size_t pixels =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    const std::size_t samples = pixels * static_cast<std::size_t>(flat.channels);
    if (image.Wide())
    {
        flat.samples16.resize(samples);
        FlattenPixels(image.samples16.data(), pixels, image, background, flat.channels, format,
                      flat.samples16.data());
    }
    else
    {
        flat.samples.resize(samples);
        FlattenPixels(image.samples.data(), pixels, image, background, flat.channels, format,
                      flat.samples.data());
    }
    return flat;
}

FlatBands::FlatBands(const Image& header, const std::optional<Colour>& background,
                     const std::string& format, std::unique_ptr<BandWriter> inner)
    : m_header(header), m_background(background), m_format(format), m_inner(std::move(inner))
{
}

int FlatBands::BandRows() const
{
    return m_inner->BandRows();
}

int FlatBands::RowsBefore() const
{
    return m_inner->RowsBefore();
}

void FlatBands::Band(int k, const std::uint8_t* rows)
{
    Flatten(k, rows);
}

void FlatBands::Band(int k, const std::uint16_t* rows)
{
    Flatten(k, rows);
}

template <typename Sample> void FlatBands::Flatten(int k, const Sample* rows)
{
    {
        // The lock covers only the look at m_failure, so bands can be flattened on several threads
        // at once.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failure)
            throw ImageError(*m_failure);
    }
    const std::int64_t bandRows = BandRows();
    // A band also carries the RowsBefore() rows ahead of it, cut off at the picture's edges. With
    // bands of 16 rows, 1 before and height 40, band 2 runs from row 31 to 40: 9 rows.
    const std::int64_t first = std::max<std::int64_t>(0, k * bandRows - RowsBefore());
    const std::int64_t end = std::min<std::int64_t>(m_header.height, (k + 1) * bandRows);
    if (k < 0 || first >= end)
        throw std::logic_error("FlatBands: no such band");
    const Image flat = FlatHeader(m_header, m_background);
    const std::size_t pixels =
        static_cast<std::size_t>(end - first) * static_cast<std::size_t>(m_header.width);
    std::vector<Sample> to(pixels * static_cast<std::size_t>(flat.channels));
    try
    {
        FlattenPixels(rows, pixels, m_header, m_background, flat.channels, m_format, to.data());
    }
    catch (const ImageError& error)
    {
        // Only the first failure is kept, so later calls repeat the same message.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failure)
            m_failure = error.what();
        throw;
    }
    m_inner->Band(k, to.data());
}

void FlatBands::Finish()
{
    {
        // After a failed band the inner writer is never told to finish.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failure)
            throw ImageError(*m_failure);
    }
    m_inner->Finish();
}

ImageRows::ImageRows(Image image) : m_image(std::move(image))
{
    // The header repeats the image's shape and metadata but not its samples.
    m_header.width = m_image.width;
    m_header.height = m_image.height;
    m_header.channels = m_image.channels;
    m_header.maxval = m_image.maxval;
    m_header.metadata = m_image.metadata;
}

namespace
{

template <typename Sample>
void CopyRows(const std::vector<Sample>& from, const Image& header, int done, int count, Sample* to)
{
    const std::size_t row =
        static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.channels);
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(done)),
                row * static_cast<std::size_t>(count), to);
}

} // namespace

void ImageRows::ReadRows(int count, std::uint8_t* to)
{
    // The check comes before the copy and m_done moves on after it, so each call continues where
    // the last one ended. The last argument tells 8-bit from 16-bit samples.
    CheckRowsAsked(m_header, m_done, count, false);
    CopyRows(m_image.samples, m_header, m_done, count, to);
    m_done += count;
}

void ImageRows::ReadRows(int count, std::uint16_t* to)
{
    CheckRowsAsked(m_header, m_done, count, true);
    CopyRows(m_image.samples16, m_header, m_done, count, to);
    m_done += count;
}
