#include "formats/jpeg_image.h"

#include "formats/jpeg_library.h"

#include "formats/bands_in_order.h"

#include <algorithm>
#include <array>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
// After it: the codes of its messages.
#include <jerror.h>

// libjpeg's errors leave by longjmp to the setjmp of the function that called it (see
// jpeg_library.h).
// NOLINTBEGIN(cert-err52-cpp)

using jpeg_detail::ErrorManager;
using jpeg_detail::kExifSignature;
using jpeg_detail::kExifSignatureSize;
using jpeg_detail::kMaxMarkerData;
using jpeg_detail::SetUpErrors;

namespace
{

// The profile's bytes in one APP2 marker: its 65533 bytes of data less the 14 of
// "ICC_PROFILE\0", the sequence number and the count.
constexpr std::size_t kIccChunk = 65533 - 14;

// libjpeg's encoding state, released on every way out.
struct Encoder
{
    Encoder() = default;
    ~Encoder()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    jpeg_compress_struct info{};
    ErrorManager errors{};
    bool created = false;
};

// One row of samples as 8-bit ones: another maxval is scaled to 0..255, rounding to nearest.
template <typename Sample>
void EightBitRow(const Sample* samples, std::int64_t maxval, std::vector<JSAMPLE>& row)
{
    JSAMPLE* to = row.data();
    const std::size_t count = row.size();
    if (maxval == 255)
    {
        std::copy_n(samples, count, to);
        return;
    }
    for (std::size_t n = 0; n < count; n++)
        to[n] = static_cast<JSAMPLE>((static_cast<std::int64_t>(samples[n]) * 510 + maxval) /
                                     (2 * maxval));
}

// Sets the JFIF density of the metadata's, where it has one that JFIF can hold; returns whether
// it has one and it could not.
bool JfifDensity(const Metadata& metadata, jpeg_compress_struct& info)
{
    std::uint64_t densityX = metadata.densityX;
    std::uint64_t densityY = metadata.densityY;
    UINT8 unit = metadata.unit == DensityUnit::PerInch         ? 1
                 : metadata.unit == DensityUnit::PerCentimetre ? 2
                                                               : 0;
    if (metadata.unit == DensityUnit::PerMetre)
    {
        // JFIF counts per inch or per centimetre; per inch keeps the usual 72 and 300 whole.
        densityX = (densityX * 254 + 5000) / 10000;
        densityY = (densityY * 254 + 5000) / 10000;
        unit = 1;
    }
    if (densityX > 0 && densityY > 0 && densityX <= 0xffff && densityY <= 0xffff)
    {
        info.density_unit = unit;
        info.X_density = static_cast<UINT16>(densityX);
        info.Y_density = static_cast<UINT16>(densityY);
        return false;
    }
    return metadata.densityX != 0 && metadata.densityY != 0;
}

// Tells what of the metadata JPEG cannot hold: PNG's colour chunks, and a density beyond JFIF's.
void TellLeftOut(const Metadata& metadata, const Warn& warn)
{
    if (!warn)
        return;
    if (metadata.srgbIntent >= 0)
        warn("sRGB (rendering intent " + std::to_string(metadata.srgbIntent) +
             ") is left out: JPEG has no such chunk");
    if (metadata.gamma > 0)
        warn("the gamma (gAMA " + std::to_string(metadata.gamma / 100000) + "." +
             std::to_string(metadata.gamma % 100000 + 100000).substr(1) +
             ") is left out: JPEG has no such chunk");
    if (metadata.HasChromaticities())
        warn("the chromaticities (cHRM) are left out: JPEG has no such chunk");
    jpeg_compress_struct info{};
    if (JfifDensity(metadata, info))
    {
        warn(DensityText(metadata) + " is left out: JFIF holds 1 to 65535 per inch or centimetre");
    }
}

// The settings of every encoder of the image: its width, colours, quality and density, and
// `height` rows. libjpeg's defaults otherwise: standard Huffman tables, 2 x 2 chroma.
void Configure(jpeg_compress_struct& info, const Image& image, int height, int quality)
{
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = image.channels;
    info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);

    (void)JfifDensity(image.metadata, info);
}

// The Exif and ICC markers, after jpeg_start_compress.
void WriteMetadata(jpeg_compress_struct& info, const Metadata& metadata)
{
    if (!metadata.exif.empty())
    {
        std::vector<JOCTET> exif(kExifSignature, kExifSignature + kExifSignatureSize);
        exif.insert(exif.end(), metadata.exif.begin(), metadata.exif.end());
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    if (!metadata.icc.empty())
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(metadata.icc.data()),
                               static_cast<unsigned>(metadata.icc.size()));
}

// The rows of the image being encoded, from `rows` on, each of row.size() samples.
template <typename Sample>
void WriteRows(jpeg_compress_struct& info, const Sample* rows, std::int64_t maxval,
               std::vector<JSAMPLE>& row)
{
    if constexpr (std::is_same_v<Sample, JSAMPLE>)
    {
        if (maxval == 255)
        {
            // libjpeg's own samples: handed to it where they are, a few rows a call, rather than
            // copied a byte at a time (a fifth of a 4-megapixel run). libjpeg only reads them.
            constexpr JDIMENSION kRowsAtOnce = 16;
            std::array<JSAMPROW, kRowsAtOnce> scanlines{};
            while (info.next_scanline < info.image_height)
            {
                const JDIMENSION count =
                    std::min(kRowsAtOnce, info.image_height - info.next_scanline);
                for (JDIMENSION k = 0; k < count; k++)
                    scanlines[k] = const_cast<JSAMPLE*>(
                        rows + static_cast<std::size_t>(info.next_scanline + k) * row.size());
                (void)jpeg_write_scanlines(&info, scanlines.data(), count);
            }
            return;
        }
    }
    while (info.next_scanline < info.image_height)
    {
        EightBitRow(rows + std::size_t{info.next_scanline} * row.size(), maxval, row);
        JSAMPROW scanlines[] = {row.data()};
        (void)jpeg_write_scanlines(&info, scanlines, 1);
    }
}

// libjpeg's output into memory. libjpeg calls back from C, so running out of room is
// reported as libjpeg's own error rather than thrown through it.
struct Memory
{
    jpeg_destination_mgr library; // first, so that libjpeg's pointer leads here
    std::vector<JOCTET>* bytes;
};

Memory& MemoryOf(j_compress_ptr info)
{
    return *reinterpret_cast<Memory*>(info->dest);
}

// Points libjpeg at the bytes from `used` on, after making room for as many again.
void OfferRoom(j_compress_ptr info, std::size_t used)
{
    Memory& memory = MemoryOf(info);
    bool grown = true;
    try
    {
        memory.bytes->resize(std::max<std::size_t>(65536, 2 * used));
    }
    catch (const std::bad_alloc&)
    {
        grown = false;
    }
    if (!grown)
    {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    memory.library.next_output_byte = memory.bytes->data() + used;
    memory.library.free_in_buffer = memory.bytes->size() - used;
}

void StartMemory(j_compress_ptr info)
{
    OfferRoom(info, 0);
}

boolean GrowMemory(j_compress_ptr info)
{
    OfferRoom(info, MemoryOf(info).bytes->size()); // called when all of it is used
    return TRUE;
}

// Cuts the bytes down to those written.
void EndMemory(j_compress_ptr info)
{
    Memory& memory = MemoryOf(info);
    memory.bytes->resize(memory.bytes->size() - memory.library.free_in_buffer);
}

void SetMemoryDestination(jpeg_compress_struct& info, Memory& memory, std::vector<JOCTET>& bytes)
{
    memory.bytes = &bytes;
    memory.library.init_destination = StartMemory;
    memory.library.empty_output_buffer = GrowMemory;
    memory.library.term_destination = EndMemory;
    info.dest = &memory.library;
}

// The start of the whole image's file, up to and with its scan header: every marker, and a
// restart interval of `restartInterval` MCUs (0: none). libjpeg writes the frame and scan
// headers with the first row; the image data waits for a whole row of MCUs (unless that row is
// the whole image), so one row, of any samples, gives all of them.
bool EncodeHeader(Encoder& encoder, const Image& header, int quality, unsigned restartInterval,
                  std::vector<JOCTET>& bytes, std::vector<JSAMPLE>& row)
{
    jpeg_compress_struct& info = encoder.info;
    Memory memory{};
    SetUpErrors(encoder.errors);
    info.err = &encoder.errors.library;
    if (setjmp(encoder.errors.jump) != 0)
        return false;
    jpeg_create_compress(&info);
    encoder.created = true;
    SetMemoryDestination(info, memory, bytes);
    Configure(info, header, header.height, quality);
    info.restart_interval = restartInterval;
    jpeg_start_compress(&info, TRUE);
    WriteMetadata(info, header.metadata);
    JSAMPROW rows[] = {row.data()};
    (void)jpeg_write_scanlines(&info, rows, 1);
    EndMemory(&info);
    jpeg_abort_compress(&info);
    return true;
}

// `count` rows from `rows` on encoded as an image of their own, into `bytes`.
template <typename Sample>
bool EncodeBand(Encoder& encoder, const Image& header, const Sample* rows, int count, int quality,
                std::vector<JOCTET>& bytes, std::vector<JSAMPLE>& row)
{
    jpeg_compress_struct& info = encoder.info;
    Memory memory{};
    SetUpErrors(encoder.errors);
    info.err = &encoder.errors.library;
    if (setjmp(encoder.errors.jump) != 0)
        return false;
    jpeg_create_compress(&info);
    encoder.created = true;
    SetMemoryDestination(info, memory, bytes);
    Configure(info, header, count, quality);
    info.write_JFIF_header = FALSE;
    jpeg_start_compress(&info, TRUE);
    WriteRows(info, rows, header.maxval, row);
    jpeg_finish_compress(&info);
    return true;
}

// Where the image data begins: after the scan header (SOS), which follows the other markers.
std::size_t ScanData(const std::vector<JOCTET>& bytes)
{
    std::size_t at = 2; // after SOI
    while (at + 4 <= bytes.size() && bytes[at] == 0xff)
    {
        const std::size_t end = at + 2 + (std::size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
        if (bytes[at + 1] == 0xda)
            return end;
        at = end;
    }
    throw ImageError("cannot encode JPEG: libjpeg wrote no scan header");
}

// The image's size, channels, maxval and metadata, without its samples.
Image HeaderOf(const Image& image)
{
    Image header;
    header.width = image.width;
    header.height = image.height;
    header.channels = image.channels;
    header.maxval = image.maxval;
    header.metadata = image.metadata;
    return header;
}

// The image in bands of whole rows of MCUs, each encoded on its own by the thread that gives
// it, then joined as the intervals between restart markers of one baseline JPEG. A restart
// starts the DC prediction and the bits afresh, as a band's own file does, so each band's image
// data is what one encoder would have written for it. The header, which does not depend on the
// samples, is written first; an image of one band has no restart interval, and is then the
// file that one encoder writes.
class JpegBandWriter : public BandWriter
{
public:
    JpegBandWriter(const Image& header, std::FILE* file, int quality, RowsDone rowsDone)
        : m_header(HeaderOf(header)), m_quality(quality), m_file(file),
          m_bands(
              header.height, BandingOf(header).rows,
              [file](int /*k*/, std::vector<JOCTET>& bytes)
              { WriteBytes(file, bytes.data(), bytes.size()); },
              std::move(rowsDone))
    {
        const unsigned restartInterval = m_bands.Bands() > 1 ? BandingOf(header).mcus : 0;
        std::vector<JOCTET> start;
        Encoder encoder;
        std::vector<JSAMPLE> row(RowSamples());
        if (!EncodeHeader(encoder, m_header, m_quality, restartInterval, start, row))
            throw ImageError(encoder.errors.message);
        // An image of one row is all encoded by that row: its data, of samples that are not
        // the image's, is dropped; the bands' encoders give the image's own.
        start.resize(ScanData(start));
        WriteBytes(file, start.data(), start.size());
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

    void Finish() override
    {
        m_bands.Finish();
        const JOCTET end[] = {0xff, 0xd9}; // EOI
        WriteBytes(m_file, end, sizeof end);
    }

private:
    struct Banding
    {
        int rows;      // in a band
        unsigned mcus; // in a band
    };

    // Bands of about a quarter of a megapixel's whole rows of MCUs, enough for every thread
    // even in a small output, with no more MCUs than a restart interval holds; one band where
    // the image is no larger or its rows are too wide.
    static Banding BandingOf(const Image& header)
    {
        // libjpeg's defaults: gray in 8 x 8 blocks, colour in MCUs of 16 x 16 (chroma halved).
        const int mcuSide = header.channels == 1 ? 8 : 16;
        const long mcusPerRow = (header.width + mcuSide - 1) / mcuSide;
        const long bandMcuRows =
            std::min(65535 / mcusPerRow, std::max(1L, (1L << 18) / (long{header.width} * mcuSide)));
        const int bandRows = static_cast<int>(bandMcuRows) * mcuSide;
        if (bandMcuRows < 1 || header.height <= bandRows)
            return {header.height, 0};
        return {bandRows, static_cast<unsigned>(bandMcuRows * mcusPerRow)};
    }

    std::size_t RowSamples() const
    {
        return static_cast<std::size_t>(m_header.width) *
               static_cast<std::size_t>(m_header.channels);
    }

    template <typename Sample> void Add(int k, const Sample* rows)
    {
        if (m_header.Wide() != (sizeof(Sample) == 2))
            throw std::logic_error("a band of the wrong depth for its JPEG");
        m_bands.Add(
            k,
            [&](int first, int last)
            {
                Encoder encoder;
                std::vector<JSAMPLE> row(RowSamples());
                std::vector<JOCTET> piece;
                if (!EncodeBand(encoder, m_header, rows, last - first, m_quality, piece, row))
                    throw ImageError(encoder.errors.message);
                // Keep the image data alone, without the end marker (EOI).
                piece.erase(piece.begin(),
                            piece.begin() + static_cast<std::ptrdiff_t>(ScanData(piece)));
                if (piece.size() < 2 || piece[piece.size() - 2] != 0xff || piece.back() != 0xd9)
                    throw ImageError("cannot encode JPEG: a band ends without its end marker");
                piece.resize(piece.size() - 2);
                // RST0 to RST7 between the bands, in turn.
                if (last < m_header.height)
                    piece.insert(piece.end(), {0xff, static_cast<JOCTET>(0xd0 + k % 8)});
                return piece;
            });
    }

    Image m_header; // no samples
    int m_quality;
    std::FILE* m_file;
    BandsInOrder<std::vector<JOCTET>> m_bands;
};

} // namespace

std::unique_ptr<BandWriter> StartJpeg(const Image& header, std::FILE* file, int quality,
                                      RowsDone rowsDone, const Warn& warn)
{
    if (header.channels != 1 && header.channels != 3)
        throw ImageError("JPEG cannot hold transparency (write PNG to keep it)");
    if (header.metadata.exif.size() + kExifSignatureSize > kMaxMarkerData)
        throw ImageError("the Exif block (" + std::to_string(header.metadata.exif.size()) +
                         " bytes) is too large for JPEG");
    // A profile is split over at most 255 markers, each numbered in a byte.
    if (header.metadata.icc.size() > std::size_t{255} * kIccChunk)
        throw ImageError("the ICC profile (" + std::to_string(header.metadata.icc.size()) +
                         " bytes) is too large for JPEG (at most " +
                         std::to_string(std::size_t{255} * kIccChunk) + ")");
    TellLeftOut(header.metadata, warn);
    return std::make_unique<JpegBandWriter>(header, file, std::clamp(quality, 1, 100),
                                            std::move(rowsDone));
}

void WriteJpeg(const Image& image, std::FILE* file, int quality, const RunTasks& run,
               const Warn& warn)
{
    WriteAllBands(image, *StartJpeg(image, file, quality, nullptr, warn), run);
}

// NOLINTEND(cert-err52-cpp)
