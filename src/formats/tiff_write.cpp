/*
 * Encodes an image as a little-endian TIFF whose strips are deflated by zlib rather than by
 * libtiff. StartTiff checks the header, warns of metadata it drops and makes the writer, whose
 * constructor sets the tags before a strip is written. A band given to the writer is scaled,
 * differenced and deflated, then passes through m_bands to WriteStrip, which adds it to a TIFF
 * held in memory. Finish must come last: it writes the directory, closes libtiff's handle and only
 * then copies the memory to the output.
 */
#include "formats/tiff_image.h"

#include "formats/bands_in_order.h"
#include "formats/scale_samples.h"
#include "formats/tiff_library.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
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

namespace
{

// A strip's bytes, deflated.
using Piece = std::vector<unsigned char>;

// The rows of a band as the strip holds them before deflate: each sample scaled to the file's
// depth, little-endian, and each minus the same channel of the pixel before it (the horizontal
// predictor, modulo the depth).
template <typename Sample>
std::vector<unsigned char> PredictedRows(const Sample* rows, int count, int width, int channels,
                                         std::uint32_t maxval, bool wide)
{
    // Both values are all one bits, so the target also serves as the mask that takes a difference
    // modulo 256 or 65536.
    const std::uint32_t target = wide ? 65535 : 255;
    const auto stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    const auto bytes = wide ? 2 : 1;
    std::vector<unsigned char> out(stride * static_cast<std::size_t>(count) *
                                   static_cast<std::size_t>(bytes));
    // One running value per channel, so that red is subtracted from red and alpha from alpha.
    std::vector<std::uint32_t> previous(static_cast<std::size_t>(channels));
    for (std::size_t r = 0; r < static_cast<std::size_t>(count); r++)
    {
        // The predictor starts afresh on each row: the first pixel is stored as it is, being
        // subtracted from 0.
        std::fill(previous.begin(), previous.end(), 0);
        for (std::size_t i = 0; i < stride; i++)
        {
            const std::size_t at = r * stride + i;
            const std::uint32_t value = ScaleSample(rows[at], maxval, target);
            std::uint32_t& before = previous[i % static_cast<std::size_t>(channels)];
            // The unsigned subtraction may wrap, and the mask makes that harmless. In 8 bits, 10
            // after 200 gives -190, stored as 66; a reader adds 200 + 66 = 266, which is 10 modulo
            // 256.
            const std::uint32_t difference = (value - before) & target;
            before = value;
            if (wide)
            {
                // Low byte first, as the file is opened little-endian and libtiff does not swap
                // the bytes of raw strips: 0x1234 is stored as 34 12.
                out[2 * at] = static_cast<unsigned char>(difference & 0xff);
                out[2 * at + 1] = static_cast<unsigned char>(difference >> 8);
            }
            else
                out[at] = static_cast<unsigned char>(difference);
        }
    }
    return out;
}

// Gives one complete zlib stream, the form that the Adobe deflate compression tag announces for a
// strip.
Piece Deflated(const std::vector<unsigned char>& bytes)
{
    // The largest size the output can need, so compress2 cannot run out of room on samples that do
    // not shrink.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    Piece piece(size);
    if (compress2(piece.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw ImageError("cannot encode TIFF: zlib failed");
    // compress2 has set size to the length really used; the rest of the buffer must not reach the
    // strip.
    piece.resize(size);
    return piece;
}

// TIFF's resolution of the density, in a unit it has.
void SetResolution(TIFF* tiff, const Metadata& metadata)
{
    // A zero on either axis counts as no density, and then none of the three tags is written.
    if (metadata.densityX == 0 || metadata.densityY == 0)
        return;
    float x = static_cast<float>(metadata.densityX);
    float y = static_cast<float>(metadata.densityY);
    std::uint16_t unit = RESUNIT_NONE;
    if (metadata.unit == DensityUnit::PerInch)
        unit = RESUNIT_INCH;
    else if (metadata.unit == DensityUnit::PerCentimetre)
        unit = RESUNIT_CENTIMETER;
    else if (metadata.unit == DensityUnit::PerMetre)
    {
        // TIFF has no unit of a metre, so the numbers are turned to centimetres: 2835 per metre
        // becomes 28.35 per centimetre.
        unit = RESUNIT_CENTIMETER;
        x /= 100;
        y /= 100;
    }
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(x));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(y));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit);
}

class TiffBandWriter : public BandWriter
{
public:
    TiffBandWriter(const Image& header, std::FILE* file, RowsDone rowsDone)
        : m_width(header.width), m_channels(header.channels),
          m_maxval(static_cast<std::uint32_t>(header.maxval)), m_wide(header.Wide()),
          m_output(file),
          m_bands(
              header.height, BandRowsOf(header),
              [this](int k, Piece& piece) { WriteStrip(k, piece); }, std::move(rowsDone))
    {
        // Set before OpenMemory is handed m_file, since the handle is opened for writing.
        m_file.readOnly = false;
        // The "l" asks for a little-endian file on any machine, which the byte order made by
        // PredictedRows depends on.
        m_tiff.reset(OpenMemory(m_file, "wl", m_messages));
        if (!m_tiff)
            Fail();
        TIFF* tiff = m_tiff.get();
        const bool colour = header.channels >= 3;
        // TIFFSetField is variadic, so the compiler converts nothing to the tag's type; the casts
        // here and below do it.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(header.width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(header.height));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(header.channels));
        // The depth stored, not the image's maxval: samples of maxval 1023 are stretched to 65535
        // and those of maxval 15 to 255.
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(m_wide ? 16 : 8));
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(SAMPLEFORMAT_UINT));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     static_cast<std::uint16_t>(colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
        // Raw strips bypass libtiff's codec, so this tag and the predictor only describe what
        // Deflated and PredictedRows have done. They must change together.
        TIFFSetField(tiff, TIFFTAG_COMPRESSION,
                     static_cast<std::uint16_t>(COMPRESSION_ADOBE_DEFLATE));
        // The predictor belongs to the codec, so libtiff knows this tag only once the compression
        // is set.
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(PREDICTOR_HORIZONTAL));
        // A strip has as many rows as a band, so band k can be written as strip k.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(m_bands.BandRows()));
        if (header.HasAlpha())
        {
            // Unassociated alpha: the colours are stored without being multiplied by it.
            const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), &kind);
        }
        const Metadata& metadata = header.metadata;
        if (!metadata.icc.empty())
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.icc.size()),
                         metadata.icc.data());
        SetResolution(tiff, metadata);
        // One check for all the tags above, whose return values are not looked at: libtiff's
        // errors gather in m_messages.
        if (!m_messages.error.empty())
            Fail();
    }

    int BandRows() const override
    {
        return m_bands.BandRows();
    }

    void Band(int k, const std::uint8_t* rows) override
    {
        Add(k, rows);
    }
    void Band(int k, const std::uint16_t* rows) override
    {
        Add(k, rows);
    }

    // The directory after the strips, then the file from memory.
    void Finish() override
    {
        // The strips must be complete first, because the directory records where they lie and how
        // long they are.
        m_bands.Finish();
        if (TIFFWriteDirectory(m_tiff.get()) != 1)
            Fail();
        // Closing may still write to m_file or report an error, so it comes before both the check
        // and the use of the bytes.
        m_tiff.reset();
        if (!m_messages.error.empty())
            Fail();
        WriteBytes(m_output, reinterpret_cast<const unsigned char*>(m_file.bytes.data()),
                   m_file.bytes.size());
        std::string().swap(m_file.bytes);
    }

private:
    // About a quarter of a megabyte of samples.
    static int BandRowsOf(const Image& header)
    {
        const std::size_t rowBytes = static_cast<std::size_t>(header.width) *
                                     static_cast<std::size_t>(header.channels) *
                                     (header.Wide() ? 2 : 1);
        return static_cast<int>(std::max<std::size_t>(1, (std::size_t{1} << 18) / rowBytes));
    }

    [[noreturn]] void Fail() const
    {
        throw ImageError("cannot encode TIFF" + (m_messages.error.empty()
                                                     ? std::string()
                                                     : " (libtiff: " + m_messages.error + ")"));
    }

    template <typename Sample> void Add(int k, const Sample* rows)
    {
        if (m_wide != (sizeof(Sample) == 2))
            throw std::logic_error("a band of the wrong depth for its TIFF");
        // The lambda refers to this call's own parameter, rows, so it must not be run after Add
        // has returned.
        m_bands.Add(k,
                    [&](int first, int last) {
                        return Deflated(PredictedRows(rows, last - first, m_width, m_channels,
                                                      m_maxval, m_wide));
                    });
    }

    void WriteStrip(int k, Piece& piece)
    {
        if (TIFFWriteRawStrip(m_tiff.get(), static_cast<std::uint32_t>(k), piece.data(),
                              static_cast<tmsize_t>(piece.size())) < 0)
            Fail();
        // Swapping with an empty vector releases the memory at once, where clear() could keep it.
        Piece().swap(piece);
    }

    const int m_width;
    const int m_channels;
    const std::uint32_t m_maxval;
    const bool m_wide;
    std::FILE* const m_output;
    // The order of declaration matters: members are destroyed in reverse, so m_tiff is closed
    // while m_file and m_messages, which it was opened with, still exist.
    MemoryFile m_file;
    Messages m_messages;
    std::unique_ptr<TIFF, TiffCloser> m_tiff;
    BandsInOrder<Piece> m_bands;
};

} // namespace

std::unique_ptr<BandWriter> StartTiff(const Image& header, std::FILE* file, RowsDone rowsDone,
                                      const Warn& warn)
{
    if (header.channels < 1 || header.channels > 4 || header.maxval < 1 || header.maxval > 65535)
        throw ImageError("cannot encode TIFF: " + std::to_string(header.channels) +
                         " channels of maxval " + std::to_string(header.maxval));
    CheckImageSize(header.width, header.height, header.channels);
    if (warn)
    {
        const Metadata& metadata = header.metadata;
        if (!metadata.exif.empty())
            warn("the Exif block is left out: this program writes no Exif in TIFF");
        const std::string where = ": TIFF has no place for it";
        if (metadata.srgbIntent >= 0)
            warn("sRGB is left out" + where);
        if (metadata.gamma > 0)
            warn("the gamma (gAMA) is left out" + where);
        if (metadata.HasChromaticities())
            warn("the chromaticities (cHRM) are left out" + where);
    }
    return std::make_unique<TiffBandWriter>(header, file, std::move(rowsDone));
}
