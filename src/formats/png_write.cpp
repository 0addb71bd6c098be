#include "formats/png_image.h"

#include "formats/bands_in_order.h"
#include "formats/png_deflate.h"
#include "formats/png_library.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using png_detail::DeflateBand;
using png_detail::Header;
using png_detail::Layout;
using png_detail::LayoutOf;
using png_detail::PackRow;
using png_detail::Piece;
using png_detail::PngWriter;
using png_detail::WindowRows;
using png_detail::WriteEnd;
using png_detail::WriteHeader;
using png_detail::WriteRow;

namespace
{

// A density without a unit as pHYs holds it, or 0 when it does not fit.
std::uint32_t Fitting(std::uint32_t density)
{
    return density <= PNG_UINT_31_MAX ? density : 0;
}

// A PNG pixel density in pixels per metre, or 0 when the unit has no such measure or the
// value does not fit.
std::uint32_t PerMetre(std::uint32_t density, DensityUnit unit)
{
    std::uint64_t perMetre = density;
    if (unit == DensityUnit::PerInch)
        perMetre = (std::uint64_t{density} * 5000 + 63) / 127; // an inch is 127/5000 m
    else if (unit == DensityUnit::PerCentimetre)
        perMetre = std::uint64_t{density} * 100;
    return perMetre <= PNG_UINT_31_MAX ? static_cast<std::uint32_t>(perMetre) : 0;
}

void PutBigEndian32(png_byte* to, std::uint32_t value)
{
    for (int i = 0; i < 4; i++)
        to[i] = static_cast<png_byte>(value >> (24 - 8 * i));
}

void WriteChunk(std::FILE* file, const char* type, const png_byte* data, std::size_t size)
{
    png_byte head[8];
    PutBigEndian32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    png_byte tail[4];
    uLong crc = crc32(0, head + 4, 4);
    if (size != 0) // with no bytes, crc32 would start over
        crc = crc32_z(crc, data, size);
    PutBigEndian32(tail, static_cast<std::uint32_t>(crc));
    WriteBytes(file, head, sizeof head);
    WriteBytes(file, data, size);
    WriteBytes(file, tail, sizeof tail);
}

// The image data of a PNG whose header chunks are written, in bands: each filtered and
// deflated on its own by the thread that gives it, the pieces joined into one zlib stream and
// written as IDAT chunks in order, then IEND.
class PngBandWriter : public BandWriter
{
public:
    PngBandWriter(const Image& header, std::FILE* file, int bandRows, RowsDone rowsDone)
        : m_layout(LayoutOf(header)), m_wide(header.Wide()), m_height(header.height), m_file(file),
          m_bands(
              header.height, bandRows > 0 ? bandRows : BandRowsOf(m_layout),
              [this](int k, Piece& piece) { WritePiece(k, piece); }, std::move(rowsDone))
    {
    }

    int BandRows() const override
    {
        return m_bands.BandRows();
    }

    // The rows whose filtered bytes prime the band's compressor, and the row above them.
    int RowsBefore() const override
    {
        return WindowRows(m_layout) + 1;
    }

    void Band(int k, const std::uint8_t* rows) override
    {
        Add(k, rows);
    }
    void Band(int k, const std::uint16_t* rows) override
    {
        Add(k, rows);
    }

    void Finish() override
    {
        m_bands.Finish();
        WriteChunk(m_file, "IEND", nullptr, 0);
    }

private:
    // About a quarter of a megabyte of filtered bytes.
    static int BandRowsOf(const Layout& layout)
    {
        constexpr std::size_t kBandBytes = std::size_t{1} << 18;
        return static_cast<int>(std::max<std::size_t>(1, kBandBytes / (layout.size + 1)));
    }

    template <typename Sample> void Add(int k, const Sample* rows)
    {
        if (m_wide != (sizeof(Sample) == 2))
            throw std::logic_error("a band of the wrong depth for its PNG");
        m_bands.Add(k,
                    [&](int first, int last)
                    {
                        const int before = std::min(first, RowsBefore());
                        return DeflateBand(
                            m_layout, rows + static_cast<std::size_t>(before) * m_layout.samples,
                            before, last - first, last == m_height);
                    });
    }

    // The zlib header before the first piece, the Adler-32 of them all after the last.
    void WritePiece(int k, Piece& piece)
    {
        const bool first = k == 0;
        const bool last = k + 1 == m_bands.Bands();
        m_adler = first ? piece.adler
                        : adler32_combine(m_adler, piece.adler, static_cast<z_off_t>(piece.length));
        std::vector<png_byte>& data = piece.deflated;
        if (first) // deflate with a 32 KiB window at the default level, and its check bits
            data.insert(data.begin(), {0x78, 0x9c});
        if (last)
        {
            data.resize(data.size() + 4);
            PutBigEndian32(data.data() + data.size() - 4, static_cast<std::uint32_t>(m_adler));
        }
        // A chunk holds at most 2^31 - 1 bytes.
        constexpr std::size_t kMost = std::size_t{1} << 30;
        for (std::size_t at = 0; at < data.size(); at += kMost)
            WriteChunk(m_file, "IDAT", data.data() + at, std::min(kMost, data.size() - at));
    }

    const Layout m_layout;
    const bool m_wide;
    const int m_height;
    std::FILE* const m_file;
    uLong m_adler = 0; // of the filtered bytes written
    BandsInOrder<Piece> m_bands;
};

// What goes in the header chunks of a PNG of the image, which is checked to fit one; `exif`
// holds the Exif block for as long as the header is used.
Header HeaderOf(const Image& image, std::vector<png_byte>& exif)
{
    if (image.channels < 1 || image.channels > 4 || image.maxval < 1 || image.maxval > 65535)
        throw ImageError("cannot encode PNG: " + std::to_string(image.channels) +
                         " channels of maxval " + std::to_string(image.maxval));
    CheckImageSize(image.width, image.height, image.channels);
    const Metadata& metadata = image.metadata;
    if (metadata.icc.size() > PNG_UINT_31_MAX || metadata.exif.size() > PNG_UINT_31_MAX)
        throw ImageError("cannot encode PNG: metadata too large for a chunk");
    exif.assign(metadata.exif.begin(), metadata.exif.end());
    const int colorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
    const std::uint32_t densityX = PerMetre(metadata.densityX, metadata.unit);
    const std::uint32_t densityY = PerMetre(metadata.densityY, metadata.unit);
    const bool measured = metadata.unit != DensityUnit::None;
    return {static_cast<png_uint_32>(image.width),
            static_cast<png_uint_32>(image.height),
            image.Wide() ? 16 : 8,
            colorTypes[image.channels - 1],
            &metadata.icc,
            &exif,
            measured ? densityX : Fitting(metadata.densityX),
            measured ? densityY : Fitting(metadata.densityY),
            measured ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN,
            metadata.srgbIntent,
            metadata.gamma,
            metadata.HasChromaticities() ? metadata.chromaticities.data() : nullptr};
}

// Writes the header chunks, and tells what of the metadata they could not hold.
void WriteHeaderChunks(PngWriter& writer, const Header& chunks, const Metadata& metadata,
                       const Warn& warn)
{
    if (!WriteHeader(writer.m_png, writer.m_info, chunks))
        writer.Fail();
    if (!warn)
        return;
    if (!metadata.icc.empty() && png_get_valid(writer.m_png, writer.m_info, PNG_INFO_iCCP) == 0)
    {
        const std::string reason = writer.FirstWarning();
        warn("the ICC profile is left out: PNG cannot hold it for this image" +
             (reason.empty() ? std::string() : " (libpng: " + reason + ")"));
    }
    if (metadata.densityX != 0 && metadata.densityY != 0 &&
        (chunks.densityX == 0 || chunks.densityY == 0))
        warn(DensityText(metadata) + " is left out: too large for PNG");
}

} // namespace

std::unique_ptr<BandWriter> StartPng(const Image& header, std::FILE* file, RowsDone rowsDone,
                                     int bandRows, const Warn& warn)
{
    std::vector<png_byte> exif;
    const Header chunks = HeaderOf(header, exif);
    {
        PngWriter writer(file);
        WriteHeaderChunks(writer, chunks, header.metadata, warn);
    }
    return std::make_unique<PngBandWriter>(header, file, bandRows, std::move(rowsDone));
}

void WritePng(const Image& image, std::FILE* file, const PngWriteOptions& options)
{
    std::vector<png_byte> exif;
    const Header header = HeaderOf(image, exif);
    const Layout layout = LayoutOf(image);
    if ((image.Wide() ? image.samples16.size() : image.samples.size()) !=
        layout.samples * static_cast<std::size_t>(image.height))
        throw ImageError("cannot encode PNG: the samples do not fill the image");
    if (options.run)
    {
        WriteAllBands(image,
                      *StartPng(image, file, options.rowsDone, options.bandRows, options.warn),
                      options.run);
        return;
    }

    // Without a runner, libpng's own writer: the file that the banded ones are measured
    // against (bench/libpng_default.cpp, the tests), which must stay libpng's and not ours.
    PngWriter writer(file);
    WriteHeaderChunks(writer, header, image.metadata, options.warn);
    std::vector<png_byte> row(layout.size);
    for (int r = 0; r < image.height; r++)
    {
        const std::size_t at = static_cast<std::size_t>(r) * layout.samples;
        if (image.Wide())
            PackRow(layout, image.samples16.data() + at, row.data());
        else
            PackRow(layout, image.samples.data() + at, row.data());
        if (!WriteRow(writer.m_png, row.data()))
            writer.Fail();
        if (options.rowsDone)
            options.rowsDone(1);
    }
    if (!WriteEnd(writer.m_png))
        writer.Fail();
}
