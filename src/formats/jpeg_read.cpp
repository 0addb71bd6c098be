#include "formats/jpeg_image.h"

#include "formats/jpeg_library.h"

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

// libjpeg's errors leave by longjmp to the setjmp of the function that called it (see
// jpeg_library.h).
// NOLINTBEGIN(cert-err52-cpp)

using jpeg_detail::ErrorManager;
using jpeg_detail::ErrorsOf;
using jpeg_detail::kExifSignature;
using jpeg_detail::kExifSignatureSize;
using jpeg_detail::Leave;
using jpeg_detail::SetUpErrors;

namespace
{

// libjpeg's input, taken from the InputStream as it comes: no more than a pipe holds at once,
// so that once libjpeg has the end marker nothing more is waited for.
struct Source
{
    jpeg_source_mgr library;
    InputStream* input;
    bool mayEnd; // the header is read: an end of the input may stand for the end marker
    unsigned char buffer[65536];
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
        got = source.input->ReadSome(source.buffer, sizeof source.buffer);
    }
    catch (const std::exception& error)
    {
        (void)std::snprintf(errors.message, sizeof errors.message, "%s", error.what());
        failed = true;
    }
    // Only here, with the exception gone, may the error jump out.
    if (failed)
        Leave(reinterpret_cast<j_common_ptr>(info));
    if (got == 0 && (!source.mayEnd || errors.inputEnded))
    {
        (void)std::snprintf(errors.message, sizeof errors.message, "truncated JPEG data");
        Leave(reinterpret_cast<j_common_ptr>(info));
    }
    if (got == 0)
    {
        // The data ends without its end marker: one is put in its place, as libjpeg's own
        // sources do. Where the image data is all there, only the marker is missing; where it
        // is not, libjpeg warns, which the errors then tell as a truncated file.
        errors.inputEnded = true;
        source.buffer[0] = 0xff;
        source.buffer[1] = JPEG_EOI;
        got = 2;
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
    jpeg_progress_mgr progress{};
    bool created = false;
    bool started = false;  // jpeg_start_decompress has run
    JOCTET* icc = nullptr; // the profile as libjpeg joined it
    unsigned int iccLength = 0;
};

// A progressive image is held whole as coefficients while it is decoded, two bytes a sample:
// room for the largest image allowed, and no more, so that a tiny file declaring a huge size
// cannot take the memory.
const std::int64_t kMaxDecoderMemory = 2 * kMaxSamples + (std::int64_t{64} << 20);

// The most scans read. Each scan of a progressive image is a pass over the coefficients of the
// whole image, so a few kilobytes of empty scans can cost seconds and the memory of the whole
// image; a real encoder writes about ten (libjpeg's progressive default), and even one scan for
// each coefficient and bit of refinement of every component stays far below this.
constexpr int kMaxScans = 1000;

// libjpeg's progress hook, called as it takes in the scans: stops at one too many.
void CountScans(j_common_ptr common)
{
    const auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number <= kMaxScans)
        return;
    ErrorManager& errors = ErrorsOf(common);
    (void)std::snprintf(errors.message, sizeof errors.message,
                        "more than %d scans (a damaged or hostile file)", kMaxScans);
    Leave(common);
}

// Whether every coefficient of a progressive image has had all its scans: where the input
// ended early, the last scans may be missing without a warning from libjpeg.
bool ProgressionComplete(const jpeg_decompress_struct& info)
{
    if (info.progressive_mode == FALSE || info.coef_bits == nullptr)
        return true;
    for (int c = 0; c < info.num_components; c++)
        for (int k = 0; k < DCTSIZE2; k++)
            if (info.coef_bits[c][k] != 0)
                return false;
    return true;
}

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
    decoder.progress.progress_monitor = CountScans;
    info.progress = &decoder.progress;

    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    (void)jpeg_read_header(&info, TRUE);
    decoder.source.mayEnd = true;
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
        if (decoder.errors.inputEnded && !ProgressionComplete(info))
        {
            (void)std::snprintf(decoder.errors.message, sizeof decoder.errors.message,
                                "truncated JPEG data");
            return false;
        }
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
    JpegRowReader(InputStream& input, Warn warn) : m_warn(std::move(warn))
    {
        if (!Decode(m_decoder, input, m_header))
            Fail(m_decoder);
        CheckImageSize(m_header.width, m_header.height);
        if (std::int64_t{m_header.width} * m_header.height * m_header.channels > kMaxSamples)
            throw ImageError(std::to_string(m_header.width) + " x " +
                             std::to_string(m_header.height) + " in colour is too large (at most " +
                             std::to_string(kMaxSamples) + " samples)");
        Metadata& metadata = m_header.metadata;
        if (m_decoder.errors.Warned(JWRN_BOGUS_ICC))
            Tell(
                "the ICC profile is dropped: its markers are damaged (one missing or given twice)");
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
        const bool jfifKnown = !m_decoder.errors.Warned(JWRN_JFIF_MAJOR);
        if (!jfifKnown)
            Tell("the pixel density is dropped: the JFIF marker has an unknown version (" +
                 std::to_string(info.JFIF_major_version) + "." +
                 std::to_string(100 + info.JFIF_minor_version).substr(1) + ")");
        if (jfifKnown && info.saw_JFIF_marker != FALSE && info.X_density > 0 &&
            info.Y_density > 0 && (info.density_unit != 0 || info.X_density != info.Y_density))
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
        if (m_decoder.errors.inputEnded)
            Tell("the end marker (EOI) is missing after the image data, which is whole");
    }

private:
    void Tell(const std::string& message) const
    {
        if (m_warn)
            m_warn(message);
    }

    Decoder m_decoder;
    Warn m_warn;
    int m_rows = 0; // rows read
};

} // namespace

std::unique_ptr<RowReader> OpenJpeg(InputStream& input, Warn warn)
{
    return std::make_unique<JpegRowReader>(input, std::move(warn));
}

// NOLINTEND(cert-err52-cpp)
