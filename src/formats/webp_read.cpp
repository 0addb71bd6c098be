/*
 * Reads a still WebP into rows of 8-bit RGB or RGBA. OpenWebp checks the RIFF header, loads the
 * announced bytes and hands them to the reader, whose constructor parses the container for size
 * and metadata without decoding a pixel. The first request for rows decodes the whole picture, and
 * later ones copy from it. At most one long-lived copy is needed at a time: the file's bytes go
 * once decoded, the samples once the last row is read.
 */
#include "formats/webp_image.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// The caller makes sure that four bytes exist from `at` on. For at = 4 the loop visits 7, 6, 5, 4,
// so the bytes 1A 02 00 00 give 0x21A = 538.
std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = at + 4; i-- > at;)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The bytes of a RIFF file whose header announces `size` bytes after its first eight, read as
// they come: a header that promises more than the input holds costs no more than what it holds.
std::string ReadAnnounced(InputStream& input, std::uint64_t size)
{
    std::string bytes;
    std::vector<char> piece(std::size_t{1} << 16);
    while (bytes.size() < size)
    {
        // The last piece asks only for what remains, so bytes after the picture stay in the input.
        // A Read that returns less than asked is fine: the loop goes on.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - bytes.size()));
        const std::size_t got = input.Read(piece.data(), want);
        if (got == 0)
            throw ImageError("truncated WebP data");
        bytes.append(piece.data(), got);
    }
    return bytes;
}

struct DemuxDeleter
{
    void operator()(WebPDemuxer* demux) const
    {
        WebPDemuxDelete(demux);
    }
};

// A chunk's payload, or empty.
std::string Chunk(const WebPDemuxer* demux, const char* name)
{
    WebPChunkIterator chunk;
    std::string payload;
    // Number 1 is the first chunk of that name. The payload is copied because the iterator only
    // points into the file's bytes, which Decode later frees.
    if (WebPDemuxGetChunk(demux, name, 1, &chunk) != 0)
        payload.assign(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return payload;
}

class WebpRowReader : public RowReader
{
public:
    explicit WebpRowReader(std::string bytes) : m_bytes(std::move(bytes))
    {
        // This points into m_bytes without copying, so the string must stay unchanged while the
        // demuxer lives.
        WebPData data{reinterpret_cast<const std::uint8_t*>(m_bytes.data()), m_bytes.size()};
        const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
        if (!demux)
            throw ImageError("damaged WebP data");
        const std::uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
        // The flag is tested as well as the count, since an animation may have a single frame.
        if ((WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0 || frames > 1)
            throw ImageError("an animated WebP (" + std::to_string(frames) +
                             " frames) is not read: only still pictures are");
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data.bytes, data.size, &features) != VP8_STATUS_OK)
            throw ImageError("damaged WebP data");
        // These values come from the bitstream's header alone, so an excessive size is refused
        // before Decode allocates for it.
        m_header.width = features.width;
        m_header.height = features.height;
        m_header.channels = features.has_alpha != 0 ? 4 : 3;
        m_header.maxval = 255;
        CheckImageSize(m_header.width, m_header.height, m_header.channels);
        m_header.metadata.icc = Chunk(demux.get(), "ICCP");
        // An empty or short payload simply compares unequal below and is kept as it is.
        std::string exif = Chunk(demux.get(), "EXIF");
        // Some writers put JPEG's "Exif\0\0" before the TIFF header.
        if (exif.compare(0, 6, std::string("Exif\0\0", 6)) == 0)
            exif.erase(0, 6);
        m_header.metadata.exif = exif;
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        CheckRowsAsked(m_header, m_rows, count, false);
        // Needed beyond saving work: after the last row m_samples is empty again, and a request
        // for 0 rows would start a second decoding of bytes already freed.
        if (count == 0)
            return;
        if (m_samples.empty())
            Decode();
        const std::size_t stride =
            static_cast<std::size_t>(m_header.width) * static_cast<std::size_t>(m_header.channels);
        // m_rows is the next row to give: after 64 rows of 100 RGB pixels the copy starts at
        // sample 64 * 300 = 19200.
        std::copy_n(m_samples.begin() +
                        static_cast<std::ptrdiff_t>(static_cast<std::size_t>(m_rows) * stride),
                    static_cast<std::size_t>(count) * stride, to);
        m_rows += count;
        if (m_rows == m_header.height)
            std::vector<std::uint8_t>().swap(m_samples);
    }

    void ReadRows(int count, std::uint16_t* to) override
    {
        (void)to;
        CheckRowsAsked(m_header, m_rows, count, true); // throws: a WebP has 8-bit samples
    }

private:
    void Decode()
    {
        const std::size_t stride =
            static_cast<std::size_t>(m_header.width) * static_cast<std::size_t>(m_header.channels);
        m_samples.resize(stride * static_cast<std::size_t>(m_header.height));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_bytes.data());
        const auto rowBytes = static_cast<int>(stride);
        // libwebp writes straight into m_samples, sized above to exactly height rows of stride
        // bytes, and returns null when it cannot decode.
        const std::uint8_t* done = m_header.channels == 4
                                       ? WebPDecodeRGBAInto(bytes, m_bytes.size(), m_samples.data(),
                                                            m_samples.size(), rowBytes)
                                       : WebPDecodeRGBInto(bytes, m_bytes.size(), m_samples.data(),
                                                           m_samples.size(), rowBytes);
        if (done == nullptr)
            throw ImageError("damaged or truncated WebP data");
        // The compressed bytes have no further use, so Decode can run only once.
        std::string().swap(m_bytes);
    }

    std::string m_bytes;                 // the file, until it is decoded
    std::vector<std::uint8_t> m_samples; // decoded, until the last row is read
    int m_rows = 0;
};

} // namespace

std::unique_ptr<RowReader> OpenWebp(InputStream& input)
{
    // Peek leaves the twelve bytes in the input, so ReadAnnounced still gets the file from its
    // first byte.
    const std::string head = input.Peek(12);
    if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WEBP") != 0)
        throw ImageError("not a readable WebP image");
    const std::uint32_t size = LittleEndian32(head, 4);
    // The RIFF size counts from the word "WEBP" on, hence at least 4, and it is even because
    // chunks are padded to even lengths.
    if (size < 4 || size % 2 != 0)
        throw ImageError("damaged WebP data: a RIFF size of " + std::to_string(size));
    // The 8 bytes are "RIFF" and the size itself: a size of 538 means 546 bytes to read. Widening
    // first matters, as 4294967294 + 8 would wrap to 6 in 32 bits.
    return std::make_unique<WebpRowReader>(ReadAnnounced(input, std::uint64_t{size} + 8));
}
