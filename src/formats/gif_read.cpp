#include "formats/gif_image.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// What giflib's reads met: the input's own failure, or its end.
struct Source
{
    InputStream* input = nullptr;
    bool ended = false;
    std::string failure;
};

// giflib's input. Nothing may be thrown through giflib: a failure is kept and told as a short
// read, which giflib reports as an error.
int ReadBytes(GifFileType* gif, GifByteType* to, int count)
{
    Source& source = *static_cast<Source*>(gif->UserData);
    if (count <= 0)
        return 0;
    try
    {
        const std::size_t got = source.input->Read(to, static_cast<std::size_t>(count));
        if (got < static_cast<std::size_t>(count))
            source.ended = true;
        return static_cast<int>(got);
    }
    catch (const std::exception& error)
    {
        source.failure = error.what();
        return 0;
    }
}

// giflib's state, closed on every way out.
struct GifCloser
{
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        (void)DGifCloseFile(gif, &error); // only read from
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

class GifRowReader : public RowReader
{
public:
    GifRowReader(InputStream& input, Warn warn) : m_warn(std::move(warn))
    {
        m_source.input = &input;
        int error = 0;
        m_gif.reset(DGifOpen(&m_source, ReadBytes, &error));
        if (!m_gif)
            Fail(error);
        GifFileType* gif = m_gif.get();
        FindFirstFrame();
        const GifImageDesc& frame = gif->Image;
        m_left = frame.Left;
        m_top = frame.Top;
        m_frameWidth = frame.Width;
        m_frameHeight = frame.Height;
        CheckImageSize(m_frameWidth, m_frameHeight);
        const ColorMapObject* palette = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (palette == nullptr || palette->Colors == nullptr)
            throw ImageError("not a readable GIF image: its first frame has no palette");
        m_palette.assign(palette->Colors, palette->Colors + std::max(0, palette->ColorCount));
        m_interlaced = frame.Interlace;
        // A screen too small for the frame (of 0 x 0, say) grows to hold it.
        const std::int64_t width = std::max<std::int64_t>(gif->SWidth, m_left + m_frameWidth);
        const std::int64_t height = std::max<std::int64_t>(gif->SHeight, m_top + m_frameHeight);
        CheckImageSize(width, height, 4);
        const bool covers =
            m_left == 0 && m_top == 0 && m_frameWidth == width && m_frameHeight == height;
        m_header.width = static_cast<int>(width);
        m_header.height = static_cast<int>(height);
        m_header.channels = m_transparent >= 0 || !covers ? 4 : 3;
        m_header.maxval = 255;
        m_line.resize(static_cast<std::size_t>(m_frameWidth));
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        CheckRowsAsked(m_header, m_rows, count, false);
        if (count > 0 && m_interlaced && m_whole.empty() && m_frameHeight > 0 && m_frameWidth > 0)
            ReadInterlaced();
        const auto width = static_cast<std::size_t>(m_header.width);
        const auto channels = static_cast<std::size_t>(m_header.channels);
        for (int r = 0; r < count; r++, m_rows++)
        {
            std::uint8_t* row = to + static_cast<std::size_t>(r) * width * channels;
            std::fill(row, row + width * channels, std::uint8_t{0}); // uncovered: transparent
            const int y = m_rows - m_top;
            if (y < 0 || y >= m_frameHeight || m_frameWidth == 0)
                continue;
            const GifPixelType* indices = nullptr;
            if (m_interlaced)
                indices = m_whole.data() + static_cast<std::size_t>(y) * m_line.size();
            else
            {
                GetLine(m_line.data());
                indices = m_line.data();
            }
            Expand(indices, row);
        }
        if (m_rows == m_header.height)
            std::vector<GifPixelType>().swap(m_whole);
    }

    void ReadRows(int count, std::uint16_t* to) override
    {
        (void)to;
        CheckRowsAsked(m_header, m_rows, count, true); // throws: a GIF has 8-bit samples
    }

    // The rows of the frame below the screen, then the rest of the file: the other frames are
    // counted and dropped.
    void Finish() override
    {
        if (m_rows != m_header.height)
            throw std::logic_error("the GIF finished after " + std::to_string(m_rows) + " of " +
                                   std::to_string(m_header.height) + " rows");
        if (!m_interlaced)
            for (int y = std::max(0, m_header.height - m_top); y < m_frameHeight; y++)
                GetLine(m_line.data());
        int others = 0;
        for (;;)
        {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(m_gif.get(), &type) == GIF_ERROR)
                Fail(m_gif->Error);
            if (type == TERMINATE_RECORD_TYPE)
                break;
            if (type == EXTENSION_RECORD_TYPE)
                SkipExtension();
            else if (type == IMAGE_DESC_RECORD_TYPE)
            {
                if (DGifGetImageDesc(m_gif.get()) == GIF_ERROR)
                    Fail(m_gif->Error);
                SkipImage();
                others++;
            }
        }
        if (others > 0 && m_warn)
            m_warn("the animated GIF's " + std::to_string(others) + " other frame" +
                   (others == 1 ? " is" : "s are") + " dropped: only the first is read");
    }

private:
    [[noreturn]] void Fail(int error) const
    {
        if (!m_source.failure.empty())
            throw ImageError(m_source.failure);
        if (m_source.ended)
            throw ImageError("truncated GIF data");
        const char* text = GifErrorString(error);
        if (error == D_GIF_ERR_NOT_GIF_FILE)
            throw ImageError("not a readable GIF image");
        // giflib says so of a code size beyond 8 bits, too, with the input still there.
        if (error == D_GIF_ERR_READ_FAILED)
            throw ImageError("damaged GIF data");
        throw ImageError(std::string("damaged GIF data (giflib: ") +
                         (text != nullptr ? text : "unknown error") + ")");
    }

    // Reads the records up to the first frame's descriptor, keeping the transparent colour of
    // the graphic control extension before it.
    void FindFirstFrame()
    {
        for (;;)
        {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(m_gif.get(), &type) == GIF_ERROR)
                Fail(m_gif->Error);
            if (type == TERMINATE_RECORD_TYPE)
                throw ImageError("not a readable GIF image: it has no frame");
            if (type == EXTENSION_RECORD_TYPE)
                SkipExtension(true);
            else if (type == IMAGE_DESC_RECORD_TYPE)
            {
                if (DGifGetImageDesc(m_gif.get()) == GIF_ERROR)
                    Fail(m_gif->Error);
                return;
            }
        }
    }

    void SkipExtension(bool keepTransparency = false)
    {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(m_gif.get(), &code, &block) == GIF_ERROR)
            Fail(m_gif->Error);
        if (keepTransparency && code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
        {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                m_transparent = control.TransparentColor;
        }
        while (block != nullptr)
            if (DGifGetExtensionNext(m_gif.get(), &block) == GIF_ERROR)
                Fail(m_gif->Error);
    }

    // A frame's data, not decoded.
    void SkipImage()
    {
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(m_gif.get(), &codeSize, &block) == GIF_ERROR)
            Fail(m_gif->Error);
        while (block != nullptr)
            if (DGifGetCodeNext(m_gif.get(), &block) == GIF_ERROR)
                Fail(m_gif->Error);
    }

    void GetLine(GifPixelType* to)
    {
        if (DGifGetLine(m_gif.get(), to, m_frameWidth) == GIF_ERROR)
            Fail(m_gif->Error);
    }

    // The frame's rows come in four passes: every 8th from 0, every 8th from 4, every 4th from
    // 2, every 2nd from 1. They are held as they come, so that a frame that promises more than
    // the file holds costs no more memory than its data gives.
    void ReadInterlaced()
    {
        struct Pass
        {
            int first;
            int step;
        };
        const Pass passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
        std::vector<GifPixelType> coming;
        for (const Pass& pass : passes)
            for (int y = pass.first; y < m_frameHeight; y += pass.step)
            {
                GetLine(m_line.data());
                coming.insert(coming.end(), m_line.begin(), m_line.end());
            }
        m_whole.resize(coming.size());
        auto from = coming.begin();
        for (const Pass& pass : passes)
            for (int y = pass.first; y < m_frameHeight; y += pass.step)
            {
                std::copy_n(from, m_line.size(),
                            m_whole.begin() + static_cast<std::ptrdiff_t>(
                                                  static_cast<std::size_t>(y) * m_line.size()));
                from += static_cast<std::ptrdiff_t>(m_line.size());
            }
    }

    // A row of the frame's indices into the screen's row, clipped to the screen.
    void Expand(const GifPixelType* indices, std::uint8_t* row) const
    {
        const int channels = m_header.channels;
        for (int x = 0; x < m_frameWidth; x++)
        {
            const int column = m_left + x;
            if (column >= m_header.width)
                break;
            std::uint8_t* pixel =
                row + static_cast<std::size_t>(column) * static_cast<std::size_t>(channels);
            const int index = indices[x];
            if (index < static_cast<int>(m_palette.size()))
            {
                const GifColorType& colour = m_palette[static_cast<std::size_t>(index)];
                pixel[0] = colour.Red;
                pixel[1] = colour.Green;
                pixel[2] = colour.Blue;
            }
            // The transparent colour keeps its palette entry, as a PNG's palette does.
            if (channels == 4)
                pixel[3] = index == m_transparent ? 0 : 255;
        }
    }

    Source m_source;
    GifHandle m_gif;
    Warn m_warn;
    std::vector<GifColorType> m_palette;
    int m_transparent = NO_TRANSPARENT_COLOR;
    int m_left = 0;
    int m_top = 0;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    bool m_interlaced = false;
    int m_rows = 0;                    // rows of the screen read
    std::vector<GifPixelType> m_line;  // a row of the frame's indices
    std::vector<GifPixelType> m_whole; // an interlaced frame's indices, in place
};

} // namespace

std::unique_ptr<RowReader> OpenGif(InputStream& input, Warn warn)
{
    const std::string head = input.Peek(6);
    if (head != "GIF87a" && head != "GIF89a")
        throw ImageError("not a readable GIF image");
    return std::make_unique<GifRowReader>(input, std::move(warn));
}
