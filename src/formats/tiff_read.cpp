#include "formats/tiff_image.h"

#include "formats/tiff_library.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using tiff_detail::MemoryFile;
using tiff_detail::Messages;
using tiff_detail::OpenMemory;
using tiff_detail::TiffCloser;

const char kTiffConversion[] =
    "gray, gray and alpha, RGB, RGBA of 8 and 16 bits,\n"
    "        strips or tiles, none/LZW/Deflate/PackBits; associated alpha made straight";

namespace
{

std::string ReadWhole(InputStream& input)
{
    std::string bytes;
    std::vector<char> piece(std::size_t{1} << 16);
    for (std::size_t got = 0; (got = input.Read(piece.data(), piece.size())) != 0;)
        bytes.append(piece.data(), got);
    return bytes;
}

template <typename T> T Field(TIFF* tiff, ttag_t tag, T otherwise)
{
    T value = otherwise;
    if (TIFFGetFieldDefaulted(tiff, tag, &value) != 1)
        return otherwise;
    return value;
}

// A density of the TIFF's resolution, or 0.
std::uint32_t DensityOf(float resolution)
{
    if (!(resolution > 0.0F) || resolution > 4294967295.0F)
        return 0;
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(resolution)));
}

class TiffRowReader : public RowReader
{
public:
    explicit TiffRowReader(std::string bytes)
    {
        m_file.bytes = std::move(bytes);
        m_tiff.reset(OpenMemory(m_file, "r", m_messages));
        if (!m_tiff)
            Fail("not a readable TIFF image");
        TIFF* tiff = m_tiff.get();
        const auto width = Field<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
        const auto height = Field<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
        const auto samples = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        const auto bits = Field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        const auto format = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        const auto photometric = Field<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, 0xffff);
        const auto planar = Field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        const auto compression = Field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE &&
            photometric != PHOTOMETRIC_RGB)
            throw ImageError("this TIFF's colours (photometric interpretation " +
                             std::to_string(photometric) +
                             ") are not read: only gray and RGB, with or without alpha");
        const int colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
        if (samples != colours && samples != colours + 1)
            throw ImageError("a TIFF of " + std::to_string(samples) + " samples a pixel " +
                             (colours == 3 ? "in RGB" : "in gray") + " is not read: only " +
                             (colours == 3 ? "3 or 4" : "1 or 2"));
        if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
            throw ImageError("a TIFF of " + std::to_string(bits) + "-bit" +
                             (format == SAMPLEFORMAT_IEEEFP ? " floating-point" : "") +
                             " samples is not read: only 8 and 16-bit whole numbers");
        if (TIFFIsCODECConfigured(compression) == 0)
            throw ImageError("this TIFF's compression (" + std::to_string(compression) +
                             ") is not one libtiff decodes here");
        if (samples == colours + 1)
        {
            std::uint16_t count = 0;
            std::uint16_t* kinds = nullptr;
            if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count >= 1 &&
                kinds != nullptr)
                m_associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        CheckImageSize(width, height, samples);
        m_header.width = static_cast<int>(width);
        m_header.height = static_cast<int>(height);
        m_header.channels = samples;
        m_header.maxval = bits == 16 ? 65535 : 255;
        m_whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
        m_planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        m_tiled = TIFFIsTiled(tiff) != 0;
        if (m_tiled)
        {
            m_tileWidth = Field<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH, 0);
            m_unitRows = Field<std::uint32_t>(tiff, TIFFTAG_TILELENGTH, 0);
            if (m_tileWidth == 0 || m_unitRows == 0)
                throw ImageError("damaged TIFF: tiles of no size");
            CheckImageSize(m_tileWidth, m_unitRows, samples);
        }
        else
        {
            m_tileWidth = width;
            m_unitRows = std::min(height, Field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, height));
            if (m_unitRows == 0)
                m_unitRows = height;
        }
        ReadMetadata();
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        CheckRowsAsked(m_header, m_rows, count, false);
        Serve(m_unit, count, to);
    }

    void ReadRows(int count, std::uint16_t* to) override
    {
        CheckRowsAsked(m_header, m_rows, count, true);
        Serve(m_unit16, count, to);
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        if (m_messages.error.empty())
            throw ImageError(what);
        throw ImageError(what + " (libtiff: " + m_messages.error + ")");
    }

    void ReadMetadata()
    {
        TIFF* tiff = m_tiff.get();
        Metadata& metadata = m_header.metadata;
        std::uint32_t length = 0;
        void* profile = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &profile) == 1 && profile != nullptr)
            metadata.icc.assign(static_cast<const char*>(profile), length);
        float x = 0;
        float y = 0;
        if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 &&
            TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1 && DensityOf(x) != 0 &&
            DensityOf(y) != 0)
        {
            metadata.densityX = DensityOf(x);
            metadata.densityY = DensityOf(y);
            const auto unit = Field<std::uint16_t>(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            metadata.unit = unit == RESUNIT_INCH         ? DensityUnit::PerInch
                            : unit == RESUNIT_CENTIMETER ? DensityUnit::PerCentimetre
                                                         : DensityUnit::None;
        }
        // libtiff's messages about the metadata count for nothing once it is read.
        m_messages.error.clear();
    }

    template <typename Sample> void Serve(std::vector<Sample>& unit, int count, Sample* to)
    {
        const std::size_t stride =
            static_cast<std::size_t>(m_header.width) * static_cast<std::size_t>(m_header.channels);
        for (int r = 0; r < count; r++, m_rows++)
        {
            const auto row = static_cast<std::uint32_t>(m_rows);
            if (unit.empty() || row >= m_unitFirst + m_unitRows)
                Decode(unit, row - row % m_unitRows);
            const std::size_t at = (row - m_unitFirst) * stride;
            std::copy_n(unit.begin() + static_cast<std::ptrdiff_t>(at), stride,
                        to + static_cast<std::size_t>(r) * stride);
        }
        if (m_rows == m_header.height)
            std::vector<Sample>().swap(unit);
    }

    // The strip, or the row of tiles, from row `first` on: every plane's pieces decoded and put
    // in place, then made gray-is-black and straight alpha.
    template <typename Sample> void Decode(std::vector<Sample>& unit, std::uint32_t first)
    {
        TIFF* tiff = m_tiff.get();
        const auto width = static_cast<std::uint32_t>(m_header.width);
        const auto channels = static_cast<std::size_t>(m_header.channels);
        const std::uint32_t rows =
            std::min(m_unitRows, static_cast<std::uint32_t>(m_header.height) - first);
        unit.assign(std::size_t{width} * rows * channels, Sample{0});
        const std::size_t inPiece = m_planes == 1 ? channels : 1; // samples a pixel in a piece
        const std::size_t pieceSamples = std::size_t{m_tileWidth} * m_unitRows * inPiece;
        m_piece.resize(pieceSamples * sizeof(Sample));
        for (std::uint32_t plane = 0; plane < m_planes; plane++)
            for (std::uint32_t x = 0; x < width; x += m_tileWidth)
            {
                const auto sample = static_cast<std::uint16_t>(plane);
                tmsize_t got = 0;
                if (m_tiled)
                    got =
                        TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, first, 0, sample),
                                            m_piece.data(), static_cast<tmsize_t>(m_piece.size()));
                else
                    got =
                        TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, first, sample),
                                             m_piece.data(), static_cast<tmsize_t>(m_piece.size()));
                // A strip's last rows may be left out where the image ends.
                const std::size_t needed = std::size_t{m_tiled ? m_unitRows : rows} *
                                           (m_tiled ? m_tileWidth : width) * inPiece *
                                           sizeof(Sample);
                if (got < 0 || static_cast<std::size_t>(got) < needed)
                    Fail(got < 0 ? "damaged TIFF data" : "truncated TIFF data");
                const std::uint32_t columns = std::min(m_tileWidth, width - x);
                const auto* piece = reinterpret_cast<const Sample*>(m_piece.data());
                for (std::uint32_t r = 0; r < rows; r++)
                    for (std::uint32_t c = 0; c < columns; c++)
                    {
                        const Sample* from = piece + (std::size_t{r} * m_tileWidth + c) * inPiece;
                        Sample* into = unit.data() + (std::size_t{r} * width + x + c) * channels;
                        if (m_planes == 1)
                            std::copy_n(from, channels, into);
                        else
                            into[plane] = *from;
                    }
            }
        m_unitFirst = first;
        Straighten(unit.data(), std::size_t{width} * rows);
    }

    template <typename Sample> void Straighten(Sample* samples, std::size_t pixels) const
    {
        const auto channels = static_cast<std::size_t>(m_header.channels);
        const auto maxval = static_cast<std::uint32_t>(m_header.maxval);
        const std::size_t colours = m_header.HasAlpha() ? channels - 1 : channels;
        for (std::size_t p = 0; p < pixels; p++)
        {
            Sample* pixel = samples + p * channels;
            if (m_whiteIsZero)
                for (std::size_t c = 0; c < colours; c++)
                    pixel[c] = static_cast<Sample>(maxval - pixel[c]);
            if (!m_associated)
                continue;
            const std::uint32_t alpha = pixel[channels - 1];
            for (std::size_t c = 0; c < colours; c++)
                pixel[c] = static_cast<Sample>(
                    alpha == 0 ? 0
                               : std::min<std::uint64_t>(
                                     maxval, (std::uint64_t{pixel[c]} * maxval * 2 + alpha) /
                                                 (std::uint64_t{alpha} * 2)));
        }
    }

    MemoryFile m_file; // first made, last freed
    Messages m_messages;
    std::unique_ptr<TIFF, TiffCloser> m_tiff;
    bool m_associated = false;
    bool m_whiteIsZero = false;
    bool m_tiled = false;
    std::uint32_t m_planes = 1;
    std::uint32_t m_tileWidth = 0; // a strip's: the image's width
    std::uint32_t m_unitRows = 0;  // rows in a strip, or in a tile
    std::uint32_t m_unitFirst = 0; // the first row of the strip or tiles decoded
    int m_rows = 0;
    std::vector<unsigned char> m_piece; // a strip or tile as libtiff decodes it
    std::vector<std::uint8_t> m_unit;   // the rows of a strip or a row of tiles
    std::vector<std::uint16_t> m_unit16;
};

} // namespace

std::unique_ptr<RowReader> OpenTiff(InputStream& input)
{
    const std::string head = input.Peek(4);
    if (head != std::string("II*\0", 4) && head != std::string("MM\0*", 4) &&
        head != std::string("II+\0", 4) && head != std::string("MM\0+", 4))
        throw ImageError("not a readable TIFF image");
    return std::make_unique<TiffRowReader>(ReadWhole(input));
}
