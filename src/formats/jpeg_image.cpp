#include "formats/jpeg_image.h"

#include "formats/bands_in_order.h"

#include <algorithm>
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
#include <utility>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
// After it: the codes of its messages.
#include <jerror.h>

// libjpeg is C: it reports an error by calling error_exit, which must not return. Ours leaves
// by longjmp back into the function that called libjpeg. Nothing with a destructor lives in
// the frames it skips: the functions that hold a jmp_buf keep their C++ objects outside it.
// NOLINTBEGIN(cert-err52-cpp)

namespace
{

// Exif in JPEG: "Exif" and two zero bytes (the literal's end is the second), then the TIFF data.
const char kExifSignature[] = "Exif\0";
const std::size_t kExifSignatureSize = sizeof kExifSignature;
const std::size_t kMaxMarkerData = 65533; // a marker's length field counts itself

struct ErrorManager
{
    jpeg_error_mgr library;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

ErrorManager& ErrorsOf(j_common_ptr info)
{
    return *reinterpret_cast<ErrorManager*>(info->err);
}

[[noreturn]] void Leave(j_common_ptr info)
{
    std::longjmp(ErrorsOf(info).jump, 1);
}

[[noreturn]] void ErrorExit(j_common_ptr info)
{
    ErrorManager& errors = ErrorsOf(info);
    if (errors.library.msg_code == JERR_NO_BACKING_STORE)
        (void)std::snprintf(errors.message, sizeof errors.message, "too large to decode");
    else if (errors.library.msg_code == JERR_OUT_OF_MEMORY)
        (void)std::snprintf(errors.message, sizeof errors.message, "not enough memory to %s it",
                            info->is_decompressor != FALSE ? "read" : "write");
    else
        errors.library.format_message(info, errors.message);
    Leave(info);
}

// A warning means damaged data (a premature end among them): refused like an error. Trace
// messages are ignored.
void EmitMessage(j_common_ptr info, int level)
{
    if (level < 0)
        ErrorExit(info);
}

void SetUpErrors(ErrorManager& errors)
{
    jpeg_std_error(&errors.library);
    errors.library.error_exit = ErrorExit;
    errors.library.emit_message = EmitMessage;
    errors.message[0] = '\0';
}

// libjpeg's input, taken from the InputStream a block at a time.
struct Source
{
    jpeg_source_mgr library;
    InputStream* input;
    unsigned char buffer[4096];
};

void InitSource(j_decompress_ptr /*info*/) {}

boolean FillInputBuffer(j_decompress_ptr info)
{
    Source& source = *reinterpret_cast<Source*>(info->src);
    ErrorManager& errors = ErrorsOf(reinterpret_cast<j_common_ptr>(info));
    std::size_t got = 0;
    bool failed = false;
    try
    {
        got = source.input->Read(source.buffer, sizeof source.buffer);
    }
    catch (const std::exception& error)
    {
        (void)std::snprintf(errors.message, sizeof errors.message, "%s", error.what());
        failed = true;
    }
    // Only here, with the exception gone, may the error jump out.
    if (failed)
        Leave(reinterpret_cast<j_common_ptr>(info));
    if (got == 0)
    {
        (void)std::snprintf(errors.message, sizeof errors.message, "truncated JPEG data");
        Leave(reinterpret_cast<j_common_ptr>(info));
    }
    source.library.next_input_byte = source.buffer;
    source.library.bytes_in_buffer = got;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count)
{
    jpeg_source_mgr& source = *info->src;
    while (count > static_cast<long>(source.bytes_in_buffer))
    {
        count -= static_cast<long>(source.bytes_in_buffer);
        (void)FillInputBuffer(info);
    }
    if (count > 0)
    {
        source.next_input_byte += count;
        source.bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

void TermSource(j_decompress_ptr /*info*/) {}

// libjpeg's decoding state, released on every way out.
struct Decoder
{
    Decoder() = default;
    ~Decoder()
    {
        if (created)
            jpeg_destroy_decompress(&info);
        std::free(icc);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    jpeg_decompress_struct info{};
    ErrorManager errors{};
    Source source{};
    bool created = false;
    bool started = false;  // jpeg_start_decompress has run
    JOCTET* icc = nullptr; // the profile as libjpeg joined it
    unsigned int iccLength = 0;
};

// A progressive image is held whole as coefficients while it is decoded, two bytes a sample:
// room for the largest image allowed, and no more, so that a tiny file declaring a huge size
// cannot take the memory.
const std::int64_t kMaxDecoderMemory = 2 * kMaxSamples + (std::int64_t{64} << 20);

DensityUnit UnitOf(UINT8 jfifUnit)
{
    return jfifUnit == 1   ? DensityUnit::PerInch
           : jfifUnit == 2 ? DensityUnit::PerCentimetre
                           : DensityUnit::None;
}

// The header and the checks on it. Returns false with the message in decoder.errors when
// libjpeg fails.
bool Decode(Decoder& decoder, InputStream& input, Image& image)
{
    jpeg_decompress_struct& info = decoder.info;
    SetUpErrors(decoder.errors);
    info.err = &decoder.errors.library;
    if (setjmp(decoder.errors.jump) != 0)
        return false;
    jpeg_create_decompress(&info);
    decoder.created = true;
    info.mem->max_memory_to_use =
        static_cast<long>(std::min<std::int64_t>(LONG_MAX, kMaxDecoderMemory));

    decoder.source.input = &input;
    decoder.source.library.init_source = InitSource;
    decoder.source.library.fill_input_buffer = FillInputBuffer;
    decoder.source.library.skip_input_data = SkipInputData;
    decoder.source.library.resync_to_restart = jpeg_resync_to_restart;
    decoder.source.library.term_source = TermSource;
    info.src = &decoder.source.library;

    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    (void)jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
    {
        (void)std::snprintf(decoder.errors.message, sizeof decoder.errors.message,
                            "CMYK JPEG is not supported (only gray and colour)");
        return false;
    }
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    if (jpeg_read_icc_profile(&info, &decoder.icc, &decoder.iccLength) == 0)
        decoder.icc = nullptr;
    image.width = static_cast<int>(info.image_width);
    image.height = static_cast<int>(info.image_height);
    image.channels = info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    image.maxval = 255;
    return true;
}

// The next `count` rows, `stride` samples apart from `to` on; the first call starts the
// decompression, which takes in a progressive image's every scan at once.
bool DecodeSamples(Decoder& decoder, JSAMPLE* to, std::size_t stride, int count)
{
    jpeg_decompress_struct& info = decoder.info;
    if (setjmp(decoder.errors.jump) != 0)
        return false;
    if (!decoder.started)
    {
        (void)jpeg_start_decompress(&info);
        decoder.started = true;
    }
    for (int r = 0; r < count; r++)
    {
        JSAMPROW row = to + static_cast<std::size_t>(r) * stride;
        (void)jpeg_read_scanlines(&info, &row, 1);
    }
    return true;
}

// After the last row: the rest of the data, up to the end marker.
bool FinishDecoding(Decoder& decoder)
{
    if (setjmp(decoder.errors.jump) != 0)
        return false;
    (void)jpeg_finish_decompress(&decoder.info);
    return true;
}

[[noreturn]] void Fail(const Decoder& decoder)
{
    throw ImageError(decoder.errors.message);
}

// A JPEG read row by row: the markers up to the first scan when it is made, the rows decoded by
// libjpeg as they are asked for.
class JpegRowReader : public RowReader
{
public:
    explicit JpegRowReader(InputStream& input)
    {
        if (!Decode(m_decoder, input, m_header))
            Fail(m_decoder);
        CheckImageSize(m_header.width, m_header.height);
        if (std::int64_t{m_header.width} * m_header.height * m_header.channels > kMaxSamples)
            throw ImageError(std::to_string(m_header.width) + " x " +
                             std::to_string(m_header.height) + " in colour is too large (at most " +
                             std::to_string(kMaxSamples) + " samples)");
        Metadata& metadata = m_header.metadata;
        if (m_decoder.icc != nullptr)
            metadata.icc.assign(reinterpret_cast<const char*>(m_decoder.icc), m_decoder.iccLength);
        for (jpeg_saved_marker_ptr marker = m_decoder.info.marker_list; marker != nullptr;
             marker = marker->next)
            if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= kExifSignatureSize &&
                std::memcmp(marker->data, kExifSignature, kExifSignatureSize) == 0 &&
                metadata.exif.empty())
                metadata.exif.assign(reinterpret_cast<const char*>(marker->data) +
                                         kExifSignatureSize,
                                     marker->data_length - kExifSignatureSize);
        // 1:1 without a unit says nothing; any other JFIF density is kept.
        const jpeg_decompress_struct& info = m_decoder.info;
        if (info.saw_JFIF_marker != FALSE && info.X_density > 0 && info.Y_density > 0 &&
            (info.density_unit != 0 || info.X_density != info.Y_density))
        {
            metadata.densityX = info.X_density;
            metadata.densityY = info.Y_density;
            metadata.unit = UnitOf(info.density_unit);
        }
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        CheckRowsAsked(m_header, m_rows, count, false);
        const std::size_t stride =
            static_cast<std::size_t>(m_header.width) * static_cast<std::size_t>(m_header.channels);
        if (!DecodeSamples(m_decoder, to, stride, count))
            Fail(m_decoder);
        m_rows += count;
    }

    void ReadRows(int count, std::uint16_t* /*to*/) override
    {
        CheckRowsAsked(m_header, m_rows, count, true); // throws: JPEG is 8-bit
    }

    void Finish() override
    {
        if (m_rows != m_header.height)
            throw std::logic_error("the JPEG finished after " + std::to_string(m_rows) + " of " +
                                   std::to_string(m_header.height) + " rows");
        if (!FinishDecoding(m_decoder))
            Fail(m_decoder);
    }

private:
    Decoder m_decoder;
    int m_rows = 0; // rows read
};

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
    const std::size_t count = row.size(); // which the stores to the row cannot change
    for (std::size_t n = 0; n < count; n++)
    {
        const std::int64_t sample = samples[n];
        row[n] = maxval == 255 ? static_cast<JSAMPLE>(sample)
                               : static_cast<JSAMPLE>((sample * 510 + maxval) / (2 * maxval));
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

    const Metadata& metadata = image.metadata;
    std::uint32_t densityX = metadata.densityX;
    std::uint32_t densityY = metadata.densityY;
    UINT8 unit = metadata.unit == DensityUnit::PerInch         ? 1
                 : metadata.unit == DensityUnit::PerCentimetre ? 2
                                                               : 0;
    if (metadata.unit == DensityUnit::PerMetre)
    {
        // JFIF counts per inch or per centimetre; per inch keeps the usual 72 and 300 whole.
        densityX = static_cast<std::uint32_t>((std::uint64_t{densityX} * 254 + 5000) / 10000);
        densityY = static_cast<std::uint32_t>((std::uint64_t{densityY} * 254 + 5000) / 10000);
        unit = 1;
    }
    if (densityX > 0 && densityY > 0 && densityX <= 0xffff && densityY <= 0xffff)
    {
        info.density_unit = unit;
        info.X_density = static_cast<UINT16>(densityX);
        info.Y_density = static_cast<UINT16>(densityY);
    }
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
// headers with the first row; the image data waits for a whole row of MCUs, so one row, of any
// samples, gives all of them.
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
        if (ScanData(start) != start.size())
            throw ImageError("cannot encode JPEG: image data before the first row of MCUs");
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

std::unique_ptr<RowReader> OpenJpeg(InputStream& input)
{
    return std::make_unique<JpegRowReader>(input);
}

std::unique_ptr<BandWriter> StartJpeg(const Image& header, std::FILE* file, int quality,
                                      RowsDone rowsDone)
{
    if (header.channels != 1 && header.channels != 3)
        throw ImageError("JPEG cannot hold transparency (write PNG to keep it)");
    if (header.metadata.exif.size() + kExifSignatureSize > kMaxMarkerData)
        throw ImageError("the Exif block (" + std::to_string(header.metadata.exif.size()) +
                         " bytes) is too large for JPEG");
    return std::make_unique<JpegBandWriter>(header, file, std::clamp(quality, 1, 100),
                                            std::move(rowsDone));
}

void WriteJpeg(const Image& image, std::FILE* file, int quality, const RunTasks& run)
{
    WriteAllBands(image, *StartJpeg(image, file, quality), run);
}

// NOLINTEND(cert-err52-cpp)
