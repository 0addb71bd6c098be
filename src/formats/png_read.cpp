#include "formats/png_image.h"

#include "formats/png_library.h"
#include "system/large_pages.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using png_detail::PngReader;
using png_detail::ReadEnd;
using png_detail::ReadHeader;
using png_detail::ReadRow;

const char kPngConversion[] =
    "every colour type and bit depth, interlaced or not,\n"
    "        keeping its channels: palettes become RGB, or RGBA where they have transparency;\n"
    "        gray or RGB with a transparent colour gains an alpha channel; samples of 1, 2\n"
    "        and 4 bits become 8-bit (times 255, 85 and 17); 16-bit samples stay 16-bit";

namespace
{

// Where Adam7 interlacing puts the pixels of each of its seven passes: from this row and
// column on, every so many rows and columns.
struct Pass
{
    png_uint_32 row;
    png_uint_32 column;
    png_uint_32 rowStep;
    png_uint_32 columnStep;
};
const Pass kAdam7[] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                       {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

// How many of `length` rows or columns a pass takes from `start` on, every `step`.
png_uint_32 PassLength(png_uint_32 length, png_uint_32 start, png_uint_32 step)
{
    return length > start ? (length - start + step - 1) / step : 0;
}

// Makes room for `count` more samples, growing by doubling but never beyond `total`: the
// samples are held as they are decoded, so a header that promises more than the file holds
// costs no more memory than the file's data gives.
template <typename Sample>
void MakeRoom(std::vector<Sample>& samples, std::size_t count, std::size_t total)
{
    if (samples.size() + count <= samples.capacity())
        return;
    samples.reserve(std::min(total, std::max(samples.size() + count, 2 * samples.capacity())));
    PreferLargePages(samples.data(), samples.capacity() * sizeof(Sample));
}

// Appends the first `count` samples of a row as libpng gives it.
void Append(std::vector<std::uint8_t>& samples, png_const_bytep row, std::size_t count,
            std::size_t total)
{
    MakeRoom(samples, count, total);
    samples.insert(samples.end(), row, row + count);
}

// 16-bit samples come most significant byte first.
void Append(std::vector<std::uint16_t>& samples, png_const_bytep row, std::size_t count,
            std::size_t total)
{
    MakeRoom(samples, count, total);
    for (std::size_t i = 0; i < count; i++)
        samples.push_back(static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]));
}

// The samples of an interlaced PNG, decoded whole: the passes' reduced images one after
// another as they come, then each pixel put in place.
template <typename Sample>
void ReadInterlaced(PngReader& reader, const Image& image, std::vector<Sample>& samples)
{
    const auto width = static_cast<png_uint_32>(image.width);
    const auto height = static_cast<png_uint_32>(image.height);
    const auto channels = static_cast<std::size_t>(image.channels);
    const std::size_t total = std::size_t{width} * height * channels;
    // libpng writes a whole row of the full width each time, even for a pass's shorter rows.
    std::vector<png_byte> row(std::size_t{width} * channels * sizeof(Sample));
    std::vector<Sample> passes;
    for (const Pass& pass : kAdam7)
    {
        const png_uint_32 columns = PassLength(width, pass.column, pass.columnStep);
        const png_uint_32 rows = PassLength(height, pass.row, pass.rowStep);
        // libpng skips the passes that have no pixels.
        for (png_uint_32 r = 0; columns != 0 && r < rows; r++)
        {
            if (!ReadRow(reader.m_png, row.data()))
                reader.Fail();
            Append(passes, row.data(), columns * channels, total);
        }
    }
    samples.resize(total);
    auto from = passes.begin();
    for (const Pass& pass : kAdam7)
    {
        const png_uint_32 columns = PassLength(width, pass.column, pass.columnStep);
        const png_uint_32 rows = PassLength(height, pass.row, pass.rowStep);
        for (png_uint_32 r = 0; r < rows; r++)
            for (png_uint_32 c = 0; c < columns; c++)
            {
                const std::size_t y = pass.row + static_cast<std::size_t>(r) * pass.rowStep;
                const std::size_t x = pass.column + static_cast<std::size_t>(c) * pass.columnStep;
                const std::size_t to = (y * width + x) * channels;
                std::copy_n(from, channels, samples.begin() + static_cast<std::ptrdiff_t>(to));
                from += static_cast<std::ptrdiff_t>(channels);
            }
    }
}

// The ICC profile, Exif and density that libpng has found so far.
Metadata MetadataOf(png_structp png, png_infop info)
{
    Metadata metadata;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0)
        metadata.icc.assign(reinterpret_cast<const char*>(profile), length);
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &length, &exif) != 0)
        metadata.exif.assign(reinterpret_cast<const char*>(exif), length);
    png_uint_32 densityX = 0;
    png_uint_32 densityY = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    // An ICC profile governs the colours; with sRGB, gAMA and cHRM say nothing more (libpng
    // reports them for sRGB alone, too).
    int intent = 0;
    if (metadata.icc.empty() && png_get_sRGB(png, info, &intent) != 0)
        metadata.srgbIntent = intent;
    else if (metadata.icc.empty())
    {
        png_fixed_point gamma = 0;
        if (png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma > 0)
            metadata.gamma = gamma;
        std::array<png_fixed_point, 8> chromaticities{};
        png_fixed_point* c = chromaticities.data(); // white x and y, red, green, blue
        if (png_get_cHRM_fixed(png, info, c, c + 1, c + 2, c + 3, c + 4, c + 5, c + 6, c + 7) != 0)
            metadata.chromaticities = chromaticities;
    }
    if (png_get_pHYs(png, info, &densityX, &densityY, &unit) != 0)
    {
        metadata.densityX = densityX;
        metadata.densityY = densityY;
        metadata.unit = unit == PNG_RESOLUTION_METER ? DensityUnit::PerMetre : DensityUnit::None;
    }
    return metadata;
}

// A PNG read row by row: the chunks up to the image data when it is made, each row decoded by
// libpng as it is asked for. An interlaced image has no row whole before its last pass, so it
// is decoded whole at the first rows asked for, and then served from memory.
class PngRowReader : public RowReader
{
public:
    PngRowReader(InputStream& input, Warn warn) : m_reader(input), m_warn(std::move(warn))
    {
        png_structp png = m_reader.m_png;
        png_infop info = m_reader.m_info;
        if (!ReadHeader(png, info))
            m_reader.Fail();
        m_header.width = static_cast<int>(png_get_image_width(png, info));
        m_header.height = static_cast<int>(png_get_image_height(png, info));
        m_header.channels = png_get_channels(png, info);
        const int depth = png_get_bit_depth(png, info);
        CheckImageSize(m_header.width, m_header.height, m_header.channels);
        m_header.maxval = depth == 16 ? 65535 : 255;
        m_header.metadata = MetadataOf(png, info);
        m_reader.TellDropped(m_warn);
        m_interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
        if (depth == 16 && !m_interlaced)
            m_row.resize(Stride() * 2);
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        CheckRowsAsked(m_header, m_rows, count, false);
        if (m_interlaced)
            Serve(m_whole, count, to);
        else
            for (std::size_t r = 0; r < static_cast<std::size_t>(count); r++)
                if (!ReadRow(m_reader.m_png, to + r * Stride()))
                    m_reader.Fail();
        m_rows += count;
    }

    // 16-bit samples come most significant byte first.
    void ReadRows(int count, std::uint16_t* to) override
    {
        CheckRowsAsked(m_header, m_rows, count, true);
        if (m_interlaced)
            Serve(m_whole16, count, to);
        else
            for (int r = 0; r < count; r++)
            {
                if (!ReadRow(m_reader.m_png, m_row.data()))
                    m_reader.Fail();
                for (std::size_t i = 0; i < Stride(); i++)
                    *to++ = static_cast<std::uint16_t>(m_row[2 * i] << 8 | m_row[2 * i + 1]);
            }
        m_rows += count;
    }

    // The chunks after the image data, up to the end of the file; an eXIf may come there.
    void Finish() override
    {
        if (m_rows != m_header.height)
            throw std::logic_error("the PNG finished after " + std::to_string(m_rows) + " of " +
                                   std::to_string(m_header.height) + " rows");
        if (!ReadEnd(m_reader.m_png, m_reader.m_info))
            m_reader.Fail();
        m_header.metadata = MetadataOf(m_reader.m_png, m_reader.m_info);
        m_reader.TellDropped(m_warn);
    }

private:
    std::size_t Stride() const
    {
        return static_cast<std::size_t>(m_header.width) *
               static_cast<std::size_t>(m_header.channels);
    }

    // Rows of the interlaced image, decoded whole the first time, let go after the last.
    template <typename Sample> void Serve(std::vector<Sample>& whole, int count, Sample* to)
    {
        if (count == 0)
            return;
        if (whole.empty())
            ReadInterlaced(m_reader, m_header, whole);
        const auto first = whole.begin() +
                           static_cast<std::ptrdiff_t>(static_cast<std::size_t>(m_rows) * Stride());
        std::copy_n(first, static_cast<std::size_t>(count) * Stride(), to);
        if (m_rows + count == m_header.height)
            std::vector<Sample>().swap(whole);
    }

    PngReader m_reader;
    Warn m_warn;
    bool m_interlaced = false;
    int m_rows = 0;                    // rows read
    std::vector<png_byte> m_row;       // a row of 16-bit samples as libpng gives it
    std::vector<std::uint8_t> m_whole; // an interlaced image, decoded
    std::vector<std::uint16_t> m_whole16;
};

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; i++)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

} // namespace

std::unique_ptr<RowReader> OpenPng(InputStream& input, Warn warn)
{
    // The signature, then IHDR's length, name, width and height: the size is checked against
    // the project's limits before libpng allocates anything.
    const std::string head = input.Peek(24);
    if (head.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(head.data()), 0, 8) != 0)
        throw ImageError("not a readable PNG image");
    if (head.size() == 24 && head.compare(12, 4, "IHDR") == 0)
        CheckImageSize(BigEndian32(head, 16), BigEndian32(head, 20));
    return std::make_unique<PngRowReader>(input, std::move(warn));
}
