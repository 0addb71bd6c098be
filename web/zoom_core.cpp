// The page's way into the project's C++: a plain C interface over ZoomImage and ExplainSample,
// called from JavaScript. The page fills a source buffer, chooses the sampling, asks for a zoom
// and reads the result in place; then it asks why any one output pixel has its value.
#include "rule/sampling.h"
#include "zoom/explain.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace
{

Image g_source;
Sampling g_sampling;
ZoomSettings g_settings;
Image g_result;
Explanation g_explanation;
std::string g_text;
std::string g_svg;
std::string g_error;

// Zooms the source by the settings made by `make`: 1, or 0 with the reason in g_error.
template <typename Make> int ZoomWith(Make make)
{
    g_result = Image{};
    g_explanation = Explanation{};
    try
    {
        g_settings = make();
        // The engine's fast path, whose row loops here are WebAssembly's vectors.
        g_result = ZoomImage(g_source, g_settings);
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
    g_settings = ZoomSettings{};
    return 0;
}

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
            // The picture's own channels, as bilinear-zoom counts them.
            CheckImageSize(width, height, channels);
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

    // The conventions of the zooms that follow, spelt as bilinear-zoom's options take them:
    // --coordinates, --edges (demo, clamp or a number) and --rounding. Returns 1, or 0 with the
    // reason in ZoomError and the conventions unchanged.
    EMSCRIPTEN_KEEPALIVE int SetSampling(const char* coordinates, const char* edges,
                                         const char* rounding)
    {
        const std::optional<Coordinates> coordinatesNamed = ParseCoordinates(coordinates);
        const std::optional<EdgeChoice> edgesNamed = ParseEdges(edges);
        const std::optional<Rounding> roundingNamed = ParseRounding(rounding);
        Sampling sampling;
        if (!coordinatesNamed)
            g_error = std::string("--coordinates: '") + coordinates + "' is not known";
        else if (!edgesNamed)
            g_error = std::string("--edges: '") + edges + "' is not demo, clamp or a whole number";
        else if (!roundingNamed)
            g_error = std::string("--rounding: '") + rounding + "' is not known";
        else
        {
            sampling.coordinates = *coordinatesNamed;
            sampling.edges = edgesNamed->edges;
            sampling.constant = edgesNamed->constant;
            sampling.rounding = *roundingNamed;
            g_sampling = sampling;
            return 1;
        }
        return 0;
    }

    // Zooms the source by the factor, as bilinear-zoom --zoom does. Returns 1, or 0 with the
    // reason in ZoomError; the previous result is gone either way.
    EMSCRIPTEN_KEEPALIVE int Zoom(double zoom)
    {
        return ZoomWith(
            [zoom]
            {
                try
                {
                    CheckZoomFactor(zoom);
                }
                catch (const ImageError& error)
                {
                    throw ImageError(std::string("the factor ") + error.what());
                }
                return SettingsForZoom(g_source, zoom, g_sampling);
            });
    }

    // Zooms the source to exactly width x height, as bilinear-zoom --size WxH does.
    EMSCRIPTEN_KEEPALIVE int ZoomToSize(int width, int height)
    {
        return ZoomWith([width, height]
                        { return SettingsForSize(g_source, width, height, g_sampling); });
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

    // Explains output pixel (row, column) of the last zoom, as bilinear-zoom --explain does,
    // in Korean (0) or English (1). Returns 1, or 0 with the reason in ZoomError.
    EMSCRIPTEN_KEEPALIVE int Explain(int row, int column, int english)
    {
        try
        {
            if (g_result.samples.empty())
                throw ImageError("there is no zoomed picture to explain");
            g_explanation = ExplainSample(g_source, g_settings, row, column);
            const Language language = english != 0 ? Language::English : Language::Korean;
            g_text = ExplanationText(g_explanation, language);
            g_svg = ExplanationSvg(g_explanation, language);
            return 1;
        }
        catch (const ImageError& error)
        {
            g_error = error.what();
        }
        catch (const std::bad_alloc&)
        {
            g_error = "not enough memory to explain it";
        }
        g_explanation = Explanation{};
        return 0;
    }

    EMSCRIPTEN_KEEPALIVE const char* ExplanationText()
    {
        return g_text.c_str();
    }

    EMSCRIPTEN_KEEPALIVE const char* ExplanationPicture()
    {
        return g_svg.c_str();
    }

    // Neighbour n (0 to 3: p00, p01, p11, p10) of the explained pixel: `what` 0 its row, 1 its
    // column, 2 whether it lies outside the source, 3 and 4 the row and column it is read from
    // (clamped into the source), 5 whether anything of it is read at all.
    EMSCRIPTEN_KEEPALIVE int ExplainedNeighbour(int n, int what)
    {
        if (n < 0 || n > 3)
            return -1;
        const Neighbour& neighbour = g_explanation.at.neighbours[std::size_t(n)];
        const EdgeRule edges = g_explanation.settings.sampling.edges;
        switch (what)
        {
        case 0:
            return neighbour.row;
        case 1:
            return neighbour.column;
        case 2:
            return neighbour.outside ? 1 : 0;
        case 3:
            return neighbour.readRow;
        case 4:
            return neighbour.readColumn;
        case 5:
            return !g_explanation.filled && (!neighbour.outside || edges == EdgeRule::Clamp) ? 1
                                                                                             : 0;
        default:
            return -1;
        }
    }

    // The text encoding of the demo's narration in this build: "EUC-KR" or "UTF-8".
    EMSCRIPTEN_KEEPALIVE const char* DemoEncoding()
    {
        return BILINEAR_DEMO_TEXT_ENCODING;
    }
}
