/*
 * Gathers the bands into one 8-bit RGB or RGBA picture and encodes it at the end, since libwebp
 * takes a picture whole. Bands may arrive in any order and on several threads: each claims its
 * number under the mutex, then fills its own rows without it. Finish may be called only after the
 * Band calls have returned. It encodes to memory and writes that as it stands, or first wraps it
 * in a container with the ICC profile and Exif if there are any.
 */
#include "formats/webp_image.h"

#include "formats/bands_in_order.h"
#include "formats/scale_samples.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr int kBandRows = 64;

// What libwebp's encoder said went wrong.
std::string EncodingError(WebPEncodingError error)
{
    // Errors without a wording here fall to the end and are reported by libwebp's number.
    switch (error)
    {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "a size WebP cannot hold";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        return "the picture's data overflows WebP's partitions (try a lower --quality)";
    default:
        break;
    }
    return "error " + std::to_string(static_cast<int>(error));
}

// The picture and the encoder's output, freed on every way out.
struct Encoding
{
    WebPPicture picture;
    WebPMemoryWriter output;
    // Neither call allocates, so from here on the destructor can free both, however far the
    // encoding came.
    Encoding()
    {
        WebPPictureInit(&picture);
        WebPMemoryWriterInit(&output);
    }
    // WebPPictureFree also clears the picture's pointers, so it does no harm that Finish has
    // called it already.
    ~Encoding()
    {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&output);
    }
    // A copy would hold the same buffers and free them a second time.
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;
};

struct MuxDeleter
{
    void operator()(WebPMux* mux) const
    {
        WebPMuxDelete(mux);
    }
};

class WebpBandWriter : public BandWriter
{
public:
    // The number of bands is rounded up: 130 rows give (130 + 63) / 64 = 3 bands, the last of 2
    // rows.
    WebpBandWriter(const Image& header, std::FILE* file, std::optional<int> quality,
                   RowsDone rowsDone)
        : m_header(header), m_file(file), m_quality(quality), m_rowsDone(std::move(rowsDone)),
          m_channels(header.HasAlpha() ? 4 : 3),
          m_given(static_cast<std::size_t>((header.height + kBandRows - 1) / kBandRows))
    {
        m_header.samples.clear();
        m_header.samples16.clear();
        // The picture has its full size before the first band, so no thread can move the buffer
        // under another.
        m_rgba.resize(static_cast<std::size_t>(header.width) *
                      static_cast<std::size_t>(header.height) *
                      static_cast<std::size_t>(m_channels));
    }

    int BandRows() const override
    {
        return kBandRows;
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
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // A flag is set before its band's rows are converted, so this finds a missing band but
            // not one still being written. The caller must wait for its threads first.
            if (std::find(m_given.begin(), m_given.end(), false) != m_given.end())
                throw std::logic_error("a band of the WebP was not given");
        }
        WebPConfig config;
        // It returns 0 when the library's interface does not match the header compiled against.
        if (WebPConfigInit(&config) == 0)
            throw std::logic_error("libwebp's encoder is not the version it was built with");
        // The defaults are lossy, so a quality is all that has to be set here. In the lossless
        // branch the default quality stays, which there governs effort and not loss.
        if (m_quality)
            config.quality = static_cast<float>(std::clamp(*m_quality, 1, 100));
        else
        {
            config.lossless = 1;
            config.exact = 1; // the colours under transparent pixels too
        }
        Encoding encoding;
        WebPPicture& picture = encoding.picture;
        // Makes the import keep the samples as ARGB. Without it they would be turned to YUV at
        // once, and a lossless file would no longer hold the exact colours.
        picture.use_argb = 1;
        picture.width = m_header.width;
        picture.height = m_header.height;
        // WebPMemoryWrite takes custom_ptr to be a WebPMemoryWriter, so these two lines must stay
        // a pair.
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &encoding.output;
        const int stride = m_header.width * m_channels;
        const int imported = m_channels == 4
                                 ? WebPPictureImportRGBA(&picture, m_rgba.data(), stride)
                                 : WebPPictureImportRGB(&picture, m_rgba.data(), stride);
        // The import has made its own copy, so the samples are freed before the encoder needs
        // memory. A second Finish would have no picture left.
        std::vector<std::uint8_t>().swap(m_rgba);
        if (imported == 0)
            throw ImageError("cannot encode WebP: out of memory");
        if (WebPEncode(&config, &picture) == 0)
            throw ImageError("cannot encode WebP: " + EncodingError(picture.error_code));
        // The pixels are not needed once encoded, so they go before the container is built.
        WebPPictureFree(&picture);
        const Metadata& metadata = m_header.metadata;
        if (metadata.icc.empty() && metadata.exif.empty())
        {
            WriteBytes(m_file, encoding.output.mem, encoding.output.size);
            return;
        }
        // The 0 tells the mux not to copy the image. It reads encoding.output until assembled,
        // which works because `encoding` is declared earlier and so destroyed later.
        const WebPData image{encoding.output.mem, encoding.output.size};
        const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 0));
        if (!mux)
            throw ImageError("cannot encode WebP: out of memory");
        const WebPData icc{reinterpret_cast<const std::uint8_t*>(metadata.icc.data()),
                           metadata.icc.size()};
        const WebPData exif{reinterpret_cast<const std::uint8_t*>(metadata.exif.data()),
                            metadata.exif.size()};
        // These chunks are not copied either: the strings in m_header must stay unchanged until
        // WebPMuxAssemble. An empty profile or Exif gets no chunk.
        if ((!metadata.icc.empty() && WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK) ||
            (!metadata.exif.empty() && WebPMuxSetChunk(mux.get(), "EXIF", &exif, 0) != WEBP_MUX_OK))
            throw ImageError("cannot encode WebP: the metadata does not fit");
        WebPData assembled;
        WebPDataInit(&assembled);
        if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        {
            WebPDataClear(&assembled);
            throw ImageError("cannot encode WebP: the metadata does not fit");
        }
        // The assembled bytes have no owner to free them, so they are cleared by hand when
        // WriteBytes throws too.
        try
        {
            WriteBytes(m_file, assembled.bytes, assembled.size);
        }
        catch (...)
        {
            WebPDataClear(&assembled);
            throw;
        }
        WebPDataClear(&assembled);
    }

private:
    // The band's rows into the picture, as 8-bit RGB or RGBA.
    template <typename Sample> void Add(int k, const Sample* rows)
    {
        if (m_header.Wide() != (sizeof(Sample) == 2))
            throw std::logic_error("a band of the wrong depth for its WebP");
        {
            // Held only to claim the band, so conversions run side by side. It is needed even for
            // different bands, because vector<bool> packs several flags into one byte.
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (k < 0 || static_cast<std::size_t>(k) >= m_given.size() ||
                m_given[static_cast<std::size_t>(k)])
                throw std::logic_error("band " + std::to_string(k) + " given twice or unknown");
            m_given[static_cast<std::size_t>(k)] = true;
        }
        // For 130 rows, band 2 starts at row 128 and has min(64, 2) = 2 rows.
        const int first = k * kBandRows;
        const int count = std::min(kBandRows, m_header.height - first);
        const auto pixels =
            static_cast<std::size_t>(count) * static_cast<std::size_t>(m_header.width);
        const auto from = static_cast<std::size_t>(m_header.channels);
        const auto to = static_cast<std::size_t>(m_channels);
        const auto maxval = static_cast<std::uint32_t>(m_header.maxval);
        // Bands cover separate rows of m_rgba, so writing here takes no lock.
        std::uint8_t* out = m_rgba.data() + static_cast<std::size_t>(first) *
                                                static_cast<std::size_t>(m_header.width) * to;
        for (std::size_t p = 0; p < pixels; p++)
        {
            const Sample* in = rows + p * from;
            // From gray with alpha to RGBA, c = 0, 1, 2 all read sample 0 and c = 3 reads sample
            // 1; plain gray reads sample 0 three times.
            for (std::size_t c = 0; c < to; c++)
            {
                // Gray stands for red, green and blue; alpha is last in both.
                const std::size_t source = from >= 3 ? c : (c < 3 ? 0 : 1);
                out[p * to + c] = static_cast<std::uint8_t>(ScaleSample(in[source], maxval, 255));
            }
        }
        // Called outside the mutex on the thread that gave the band, so calls may overlap.
        if (m_rowsDone)
            m_rowsDone(count);
    }

    Image m_header; // no samples
    std::FILE* const m_file;
    const std::optional<int> m_quality;
    const RowsDone m_rowsDone;
    const int m_channels; // 3 or 4
    std::mutex m_mutex;
    std::vector<bool> m_given;        // the bands given, under the mutex
    std::vector<std::uint8_t> m_rgba; // the picture, each band's rows written by its thread
};

} // namespace

std::unique_ptr<BandWriter> StartWebp(const Image& header, std::FILE* file,
                                      std::optional<int> quality, RowsDone rowsDone,
                                      const Warn& warn)
{
    if (header.channels < 1 || header.channels > 4 || header.maxval < 1 || header.maxval > 65535)
        throw ImageError("cannot encode WebP: " + std::to_string(header.channels) +
                         " channels of maxval " + std::to_string(header.maxval));
    CheckImageSize(header.width, header.height, header.channels);
    // Checked before the writer exists, thus before the picture's memory is allocated.
    if (header.width > WEBP_MAX_DIMENSION || header.height > WEBP_MAX_DIMENSION)
        throw ImageError("a " + std::to_string(header.width) + " x " +
                         std::to_string(header.height) + " image is too large for WebP (at most " +
                         std::to_string(WEBP_MAX_DIMENSION) + " x " +
                         std::to_string(WEBP_MAX_DIMENSION) + ")");
    if (warn)
    {
        const Metadata& metadata = header.metadata;
        const std::string where = ": WebP has no place for it";
        // A density with a zero on either axis counts as none and is dropped without a word.
        if (metadata.densityX != 0 && metadata.densityY != 0)
            warn(DensityText(metadata) + " is left out" + where);
        if (metadata.srgbIntent >= 0)
            warn("sRGB is left out" + where);
        if (metadata.gamma > 0)
            warn("the gamma (gAMA) is left out" + where);
        if (metadata.HasChromaticities())
            warn("the chromaticities (cHRM) are left out" + where);
    }
    return std::make_unique<WebpBandWriter>(header, file, quality, std::move(rowsDone));
}
