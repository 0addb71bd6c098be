#include "formats/tiff_image.h"

#include "formats/scale_samples.h"
#include "formats/tiff_library.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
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

// Strips larger than this are read a row at a time, and tiles larger than this proved first.
constexpr std::uint64_t kLargeStrip = std::uint64_t{16} << 20;

// The kind of samples a TIFF holds, checked to be one this reader makes an image of.
struct Kind
{
    int channels = 1;
    int maxval = 255;
    bool whiteIsZero = false;
    bool associated = false; // premultiplied alpha
    bool planes = false;     // a plane for each sample
};

Kind KindOf(TIFF* tiff)
{
    const auto samples = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto bits = Field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    const auto format = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    const auto photometric = Field<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, 0xffff);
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
    // JBIG codes black and white: of 8 or 16-bit samples libtiff decodes a part, and says so
    // only in a warning.
    if (compression == COMPRESSION_JBIG)
        throw ImageError("a TIFF of " + std::to_string(bits) +
                         "-bit samples in JBIG, which codes black and white only, is not read");
    Kind kind;
    kind.channels = samples;
    kind.maxval = bits == 16 ? 65535 : 255;
    kind.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    kind.planes = Field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ==
                  PLANARCONFIG_SEPARATE;
    std::uint16_t count = 0;
    std::uint16_t* extra = nullptr;
    if (samples == colours + 1 && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra) == 1 &&
        count >= 1 && extra != nullptr)
        kind.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    return kind;
}

// A premultiplied colour made straight: c x max / a, rounded to nearest, 0 where a is 0: the
// colour scaled from the range of its alpha to the full one.
std::uint32_t Straight(std::uint32_t colour, std::uint32_t alpha, std::uint32_t opaque)
{
    if (alpha == 0)
        return 0;
    return std::min(opaque, ScaleSample(colour, alpha, opaque));
}

// The pixels of a piece (a strip, or a tile, of one plane or of all) into the rows of the
// image that hold it: `rows` rows and `columns` columns from column `x`, each of the piece's
// `inPiece` samples a pixel going to channel `plane` on (all of them for contiguous pieces).
template <typename Sample> struct Placing
{
    const Sample* piece;
    std::size_t pieceWidth;
    std::size_t inPiece;
    Sample* rows;
    std::size_t width;
    std::size_t channels;
};

template <typename Sample>
void Place(const Placing<Sample>& at, std::uint32_t rows, std::uint32_t x, std::uint32_t columns,
           std::uint32_t plane)
{
    for (std::size_t r = 0; r < rows; r++)
    {
        const Sample* from = at.piece + r * at.pieceWidth * at.inPiece;
        Sample* into = at.rows + (r * at.width + x) * at.channels + plane;
        for (std::size_t c = 0; c < columns; c++)
            std::copy_n(from + c * at.inPiece, at.inPiece, into + c * at.channels);
    }
}

class TiffRowReader : public RowReader
{
public:
    TiffRowReader(std::string bytes, Warn warn) : m_warn(std::move(warn))
    {
        m_file.bytes = std::move(bytes);
        m_tiff.reset(OpenMemory(m_file, "r", m_messages));
        if (!m_tiff)
            Fail("not a readable TIFF image");
        TIFF* tiff = m_tiff.get();
        const auto width = Field<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
        const auto height = Field<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
        m_kind = KindOf(tiff);
        CheckImageSize(width, height, m_kind.channels);
        m_header.width = static_cast<int>(width);
        m_header.height = static_cast<int>(height);
        m_header.channels = m_kind.channels;
        m_header.maxval = m_kind.maxval;
        m_tiled = TIFFIsTiled(tiff) != 0;
        m_pieceWidth = width;
        m_unitRows = std::min(height, Field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, height));
        if (m_tiled)
        {
            m_pieceWidth = Field<std::uint32_t>(tiff, TIFFTAG_TILEWIDTH, 0);
            m_unitRows = Field<std::uint32_t>(tiff, TIFFTAG_TILELENGTH, 0);
            if (m_pieceWidth == 0 || m_unitRows == 0)
                throw ImageError("damaged TIFF: tiles of no size");
            CheckImageSize(m_pieceWidth, m_unitRows, m_kind.channels);
            // A tile may pass the image's edges, but not by far: its memory stays about that of
            // the image (or of a megapixel), whatever the header says.
            const auto rounded = [](std::uint64_t length) { return (length + 15) / 16 * 16; };
            if ((m_pieceWidth > rounded(width) || m_unitRows > rounded(height)) &&
                std::uint64_t{m_pieceWidth} * m_unitRows > (std::uint64_t{1} << 20))
                throw ImageError("damaged TIFF: tiles of " + std::to_string(m_pieceWidth) + " x " +
                                 std::to_string(m_unitRows) + " for an image of " +
                                 std::to_string(width) + " x " + std::to_string(height));
        }
        if (m_unitRows == 0)
            m_unitRows = height;
        // A strip of many megabytes (a small file may claim one of gigabytes) is decoded a row
        // at a time, so that memory follows what the file holds rather than what it claims.
        const std::uint64_t stripBytes =
            std::uint64_t{width} * m_unitRows *
            static_cast<std::uint64_t>(m_kind.planes ? 1 : m_kind.channels) *
            (m_kind.maxval > 255 ? 2 : 1);
        if (!m_tiled && stripBytes > kLargeStrip)
            ReadByScanlines();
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

    // The images after the first are dropped, and told.
    void Finish() override
    {
        if (m_rows != m_header.height)
            throw std::logic_error("the TIFF finished after " + std::to_string(m_rows) + " of " +
                                   std::to_string(m_header.height) + " rows");
        const tdir_t images = TIFFNumberOfDirectories(m_tiff.get());
        if (images > 1 && m_warn)
            m_warn("the TIFF's " + std::to_string(images - 1) + " other image" +
                   (images == 2 ? " is" : "s are") + " dropped: only the first is read");
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        if (m_messages.error.empty())
            throw ImageError(what);
        throw ImageError(what + " (libtiff: " + m_messages.error + ")");
    }

    // libtiff decodes a strip's rows only in order, one strip at a time a handle: the rows of
    // each plane after the first come through a handle of their own on the same bytes.
    void ReadByScanlines()
    {
        m_scanlines = true;
        m_unitRows = 1;
        if (!m_kind.planes)
            return;
        for (int plane = 1; plane < m_kind.channels; plane++)
        {
            auto reading = std::make_unique<PlaneReading>();
            reading->file.of = &m_file;
            reading->tiff.reset(OpenMemory(reading->file, "r", m_messages));
            if (!reading->tiff)
                Fail("not a readable TIFF image");
            m_planeReadings.push_back(std::move(reading));
        }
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
        const auto orientation = Field<std::uint16_t>(tiff, TIFFTAG_ORIENTATION, 0);
        if (orientation >= 1 && orientation <= 8)
            metadata.orientation = orientation;
        // libtiff's messages about the tags count for nothing once they are read.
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

    // Decodes the strip, or the tile, of the plane that holds row `first` and column `x` into
    // `to`, `room` bytes, which must take at least `needed` bytes of it.
    void DecodePiece(std::uint32_t x, std::uint32_t first, std::uint32_t plane, void* to,
                     std::size_t room, std::size_t needed)
    {
        TIFF* tiff = m_tiff.get();
        const auto sample = static_cast<std::uint16_t>(plane);
        if (m_scanlines)
        {
            TIFF* own = plane == 0 ? tiff : m_planeReadings[plane - 1]->tiff.get();
            if (TIFFReadScanline(own, to, first, sample) < 0)
                Fail("damaged TIFF data");
            return;
        }
        const auto size = static_cast<tmsize_t>(room);
        const tmsize_t got =
            m_tiled
                ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, first, 0, sample), to, size)
                : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, first, sample), to, size);
        if (got < 0)
            Fail("damaged TIFF data");
        if (static_cast<std::size_t>(got) < needed)
            Fail("truncated TIFF data");
    }

    // A tile of many megabytes (a small file may claim one of gigabytes) is first decoded in
    // parts of growing length, each twice the last, up to half of it, so that the tile and its
    // row of tiles are only taken once the file is seen to hold about as much. libtiff decodes a
    // tile only from its start: the parts cost at most as much again.
    void ProveLargeTile(std::uint32_t x, std::uint32_t first, std::uint32_t plane)
    {
        TIFF* tiff = m_tiff.get();
        const auto rowBytes = static_cast<std::size_t>(TIFFTileRowSize(tiff));
        if (rowBytes == 0)
            Fail("damaged TIFF data");
        const auto tile = TIFFComputeTile(tiff, x, first, 0, static_cast<std::uint16_t>(plane));
        for (auto rows = std::max<std::size_t>(1, static_cast<std::size_t>(kLargeStrip / rowBytes));
             rows < m_unitRows; rows *= 2)
        {
            std::vector<unsigned char> part(rows * rowBytes);
            const auto size = static_cast<tmsize_t>(part.size());
            if (TIFFReadEncodedTile(tiff, tile, part.data(), size) < size)
                Fail("damaged TIFF data");
        }
    }

    // The strip, or the row of tiles, from row `first` on: every plane's pieces decoded and put
    // in place (a strip of every sample straight into the rows), then made gray-is-black and
    // straight alpha.
    template <typename Sample> void Decode(std::vector<Sample>& unit, std::uint32_t first)
    {
        const auto width = static_cast<std::uint32_t>(m_header.width);
        const auto channels = static_cast<std::size_t>(m_header.channels);
        const std::uint32_t rows =
            std::min(m_unitRows, static_cast<std::uint32_t>(m_header.height) - first);
        const std::uint32_t planes = m_kind.planes ? static_cast<std::uint32_t>(channels) : 1;
        if (m_tiled && std::uint64_t{m_pieceWidth} * m_unitRows * (m_kind.planes ? 1 : channels) *
                               sizeof(Sample) >
                           kLargeStrip)
            for (std::uint32_t plane = 0; plane < planes; plane++)
                for (std::uint32_t x = 0; x < width; x += m_pieceWidth)
                    ProveLargeTile(x, first, plane);
        const std::size_t inPiece = m_kind.planes ? 1 : channels;
        // A strip's rows past the image's end may be left out; a tile is always whole.
        const std::size_t needed =
            std::size_t{m_tiled ? m_unitRows : rows} * m_pieceWidth * inPiece * sizeof(Sample);
        const std::size_t length = std::size_t{width} * rows * channels;
        if (!m_tiled && !m_kind.planes)
        {
            unit.assign(length, Sample{0});
            DecodePiece(0, first, 0, unit.data(), unit.size() * sizeof(Sample), needed);
        }
        else
            DecodeAndPlace(unit, length, first, rows, planes, needed);
        m_unitFirst = first;
        Straighten(unit.data(), std::size_t{width} * rows);
    }

    // The pieces of a row of tiles, or of a strip in planes, decoded one after another and put
    // in place in `unit` (`length` samples). A row of tiles of many megabytes (a small file may
    // claim one of gigabytes, in tiles each small enough to pass) is only taken, where the row
    // before has not left room for it, once the tiles decoded so far hold half as much: those
    // are kept until then.
    template <typename Sample>
    void DecodeAndPlace(std::vector<Sample>& unit, std::size_t length, std::uint32_t first,
                        std::uint32_t rows, std::uint32_t planes, std::size_t needed)
    {
        const auto width = static_cast<std::uint32_t>(m_header.width);
        const auto channels = static_cast<std::size_t>(m_header.channels);
        const std::size_t inPiece = m_kind.planes ? 1 : channels;
        const std::size_t pieceBytes =
            std::size_t{m_pieceWidth} * m_unitRows * inPiece * sizeof(Sample);
        struct Held
        {
            std::uint32_t x;
            std::uint32_t plane;
            std::vector<unsigned char> bytes;
        };
        std::vector<Held> held;
        std::uint64_t heldBytes = 0;
        bool taken = false;
        const bool prove = m_tiled && std::uint64_t{length} * sizeof(Sample) > kLargeStrip &&
                           unit.capacity() < length;
        const auto place = [&](const unsigned char* piece, std::uint32_t x, std::uint32_t plane)
        {
            const Placing<Sample> placing{reinterpret_cast<const Sample*>(piece),
                                          m_pieceWidth,
                                          inPiece,
                                          unit.data(),
                                          width,
                                          channels};
            Place(placing, rows, x, std::min(m_pieceWidth, width - x), plane);
        };
        const auto take = [&]
        {
            unit.assign(length, Sample{0});
            for (const Held& h : held)
                place(h.bytes.data(), h.x, h.plane);
            // The last one kept serves for the rest, rather than a buffer more.
            if (!held.empty())
                m_piece.swap(held.back().bytes);
            held.clear();
            m_piece.resize(pieceBytes);
            taken = true;
        };
        if (!prove)
            take();
        for (std::uint32_t plane = 0; plane < planes; plane++)
            for (std::uint32_t x = 0; x < width; x += m_pieceWidth)
            {
                if (!taken)
                {
                    held.push_back({x, plane, std::vector<unsigned char>(pieceBytes)});
                    DecodePiece(x, first, plane, held.back().bytes.data(), pieceBytes, needed);
                    heldBytes += pieceBytes;
                    if (2 * heldBytes >= std::uint64_t{length} * sizeof(Sample))
                        take();
                    continue;
                }
                DecodePiece(x, first, plane, m_piece.data(), m_piece.size(), needed);
                place(m_piece.data(), x, plane);
            }
        if (!taken)
            take();
    }

    template <typename Sample> void Straighten(Sample* samples, std::size_t pixels) const
    {
        const auto channels = static_cast<std::size_t>(m_header.channels);
        const auto maxval = static_cast<std::uint32_t>(m_header.maxval);
        const std::size_t colours = m_header.HasAlpha() ? channels - 1 : channels;
        if (!m_kind.whiteIsZero && !m_kind.associated)
            return;
        for (Sample* pixel = samples; pixel != samples + pixels * channels; pixel += channels)
            for (std::size_t c = 0; c < colours; c++)
            {
                std::uint32_t value = pixel[c];
                if (m_kind.whiteIsZero)
                    value = maxval - value;
                if (m_kind.associated)
                    value = Straight(value, pixel[channels - 1], maxval);
                pixel[c] = static_cast<Sample>(value);
            }
    }

    // A second reading of the file, for one plane's rows.
    struct PlaneReading
    {
        MemoryFile file;
        std::unique_ptr<TIFF, TiffCloser> tiff;
    };

    MemoryFile m_file; // first made, last freed
    Messages m_messages;
    Warn m_warn;
    std::unique_ptr<TIFF, TiffCloser> m_tiff;
    std::vector<std::unique_ptr<PlaneReading>> m_planeReadings; // planes after the first
    Kind m_kind;
    bool m_tiled = false;
    bool m_scanlines = false;       // strips too large to hold, read a row at a time
    std::uint32_t m_pieceWidth = 0; // a tile's, or a strip's: the image's width
    std::uint32_t m_unitRows = 0;   // rows in a strip, or in a tile
    std::uint32_t m_unitFirst = 0;  // the first row of the strip or tiles decoded
    int m_rows = 0;
    std::vector<unsigned char> m_piece; // a strip or tile as libtiff decodes it
    std::vector<std::uint8_t> m_unit;   // the rows of a strip or a row of tiles
    std::vector<std::uint16_t> m_unit16;
};

} // namespace

std::unique_ptr<RowReader> OpenTiff(InputStream& input, Warn warn)
{
    const std::string head = input.Peek(4);
    if (head != std::string("II*\0", 4) && head != std::string("MM\0*", 4) &&
        head != std::string("II+\0", 4) && head != std::string("MM\0+", 4))
        throw ImageError("not a readable TIFF image");
    return std::make_unique<TiffRowReader>(ReadWhole(input), std::move(warn));
}
