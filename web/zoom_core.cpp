// The page's way into the project's C++: a plain C interface over ZoomImage, called from
// JavaScript. The page fills a source buffer, asks for a zoom and reads the result in place.
#include "rgba_zoom.h"
#include "rule/bilinear.h"
#include "tool/zoom_image.h"

#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

namespace
{

Image g_source;
Image g_result;
std::string g_error;

} // namespace

extern "C"
{

    // Room for a width x height source of `channels` 8-bit samples a pixel, for the page to
    // fill; null, with the reason in ZoomError, when it cannot be had.
    EMSCRIPTEN_KEEPALIVE std::uint8_t* SourceBuffer(int width, int height, int channels)
    {
        try
        {
            if (channels < 1 || channels > 4)
                throw ImageError(std::to_string(channels) + " channels (1 to 4 are known)");
            CheckImageSize(std::int64_t{width} * channels, height);
            g_source = Image{};
            g_source.width = width;
            g_source.height = height;
            g_source.channels = channels;
            g_source.samples.resize(std::size_t(width) * std::size_t(height) *
                                    std::size_t(channels));
            return g_source.samples.data();
        }
        catch (const ImageError& error)
        {
            g_error = error.what();
        }
        catch (const std::bad_alloc&)
        {
            g_error = "not enough memory for the picture";
        }
        g_source = Image{};
        return nullptr;
    }

    // Zooms the source by the factor, as bilinear-zoom --zoom does. Returns 1, or 0 with the
    // reason in ZoomError; the previous result is gone either way.
    EMSCRIPTEN_KEEPALIVE int Zoom(double zoom)
    {
        g_result = Image{};
        try
        {
            if (!std::isfinite(zoom) || zoom <= 0)
                throw ImageError("the factor must be a number greater than 0");
            g_result =
                g_source.channels == 4 ? ZoomRgba(g_source, zoom) : ZoomImage(g_source, zoom);
            return 1;
        }
        catch (const ImageError& error)
        {
            g_error = error.what();
        }
        catch (const std::bad_alloc&)
        {
            g_error = "not enough memory for the zoomed picture";
        }
        return 0;
    }

    EMSCRIPTEN_KEEPALIVE const char* ZoomError()
    {
        return g_error.c_str();
    }

    EMSCRIPTEN_KEEPALIVE int ResultWidth()
    {
        return g_result.width;
    }

    EMSCRIPTEN_KEEPALIVE int ResultHeight()
    {
        return g_result.height;
    }

    EMSCRIPTEN_KEEPALIVE const std::uint8_t* ResultSamples()
    {
        return g_result.samples.data();
    }

    // The source row (or column) of output index n's upper-left neighbour, as the zoom
    // places it.
    EMSCRIPTEN_KEEPALIVE int SourceBase(int n, double zoom)
    {
        return static_cast<int>(std::floor(SourcePosition(n, zoom)));
    }

    // The text encoding of the demo's narration in this build: "EUC-KR" or "UTF-8".
    EMSCRIPTEN_KEEPALIVE const char* DemoEncoding()
    {
        return BILINEAR_DEMO_TEXT_ENCODING;
    }
}
