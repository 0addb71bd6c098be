// The page's way into the project's C++: a plain C interface over ZoomImage and ExplainSample,
// called from JavaScript. The page fills a source buffer, chooses the sampling, asks for a zoom
// and reads the result in place; then it asks why any one output pixel has its value. A worker
// zooms by bands of rows (Settle, ResultBuffer, ZoomRows) so that it can tell its progress; the
// page's own module only settles the settings, which is all an explanation needs.
// One thread calls it: the page's, or a worker's in its own module.
#include "libraries/libraries.h"
#include "rule/bilinear.h"
#include "rule/bilinear_plan.h"
#include "rule/sampling.h"
#include "zoom/explain.h"
#include "zoom/explain_like.h"
#include "zoom/zoom_settings.h"

#include <emscripten/emscripten.h>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

Image g_source;
Sampling g_sampling;
ZoomSettings g_settings;
Image g_result;
std::unique_ptr<BilinearPlan> g_plan; // the settled zoom's, null when none is settled
std::optional<Library> g_like;        // --like's library, or none for the taught rule
std::optional<double> g_factor;       // the settled zoom's factor, none for a size
std::string g_compared;               // the last comparison's lines, for the page's panel
Explanation g_explanation;
std::string g_text;
std::string g_svg;
std::string g_error;

// What the library's resize is asked for by the settled zoom, as bilinear-zoom --like asks:
// the factor's length by the library's own rule, or the size. Throws ImageError.
LikeRequest RequestFor(Library library)
{
    LikeRequest request;
    if (g_factor)
    {
        CheckZoomProduct(g_source, *g_factor);
        request.width = LikeLength(library, g_source.width, *g_factor);
        request.height = LikeLength(library, g_source.height, *g_factor);
        request.factor = g_factor;
    }
    else
    {
        request.width = g_settings.width;
        request.height = g_settings.height;
    }
    CheckZoomedSize(request.width, request.height, g_source.channels);
    std::string why;
    if (!LikeTakes(library, g_source, why))
        throw ImageError(std::string("--like ") + LibraryName(library) + ": " + why);
    return request;
}

// Settles the settings made by `make`, and the plan of the zoom, without zooming: 1, or 0 with
// the reason in g_error. The previous result is gone either way.
template <typename Make> int SettleWith(Make make)
{
    g_result = Image{};
    g_plan.reset();
    g_explanation = Explanation{};
    try
    {
        g_settings = make();
        if (g_like)
        {
            const LikeRequest request = RequestFor(*g_like);
            g_settings.width = request.width;
            g_settings.height = request.height;
        }
        g_plan = std::make_unique<BilinearPlan>(
            ZoomGeometry{g_source.height, g_source.width, g_settings.rowFactor,
                         g_settings.columnFactor, g_settings.height, g_settings.width},
            PixelLayout{g_source.channels, g_source.maxval}, g_settings.sampling);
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
    g_plan.reset();
    g_settings = ZoomSettings{};
    return 0;
}

// Room for the settled zoom's result: 1, or 0 with the reason in g_error.
int MakeResult()
{
    try
    {
        g_result = Image{};
        g_result.width = g_settings.width;
        g_result.height = g_settings.height;
        g_result.channels = g_source.channels;
        g_result.samples.resize(std::size_t(g_result.width) * std::size_t(g_result.height) *
                                std::size_t(g_result.channels));
        return 1;
    }
    catch (const std::bad_alloc&)
    {
        g_error = "not enough memory for the zoomed picture";
    }
    g_result = Image{};
    return 0;
}

// Settles by `make` and zooms every row at once: 1, or 0 with the reason in g_error.
template <typename Make> int ZoomWith(Make make)
{
    if (SettleWith(make) == 0 || MakeResult() == 0)
        return 0;
    // The engine's fast path, whose row loops here are WebAssembly's vectors.
    g_plan->ZoomRows(g_source.samples.data(), g_result.samples.data(), 0, g_result.height);
    return 1;
}

ZoomSettings ForFactor(double zoom)
{
    g_factor = zoom;
    try
    {
        CheckZoomFactor(zoom);
    }
    catch (const ImageError& error)
    {
        throw ImageError(std::string("the factor ") + error.what());
    }
    return SettingsForZoom(g_source, zoom, g_sampling);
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
    // --coordinates, --edges (demo, clamp or a number), --rounding, and --antialias where
    // antialias is 1. Returns 1, or 0 with the reason in ZoomError and the conventions
    // unchanged.
    EMSCRIPTEN_KEEPALIVE int SetSampling(const char* coordinates, const char* edges,
                                         const char* rounding, int antialias)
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
            sampling.antialias = antialias != 0;
            g_sampling = sampling;
            return 1;
        }
        return 0;
    }

    // Zooms the source by the factor, as bilinear-zoom --zoom does. Returns 1, or 0 with the
    // reason in ZoomError; the previous result is gone either way.
    EMSCRIPTEN_KEEPALIVE int Zoom(double zoom)
    {
        return ZoomWith([zoom] { return ForFactor(zoom); });
    }

    // Zooms the source to exactly width x height, as bilinear-zoom --size WxH does.
    EMSCRIPTEN_KEEPALIVE int ZoomToSize(int width, int height)
    {
        return ZoomWith(
            [width, height]
            {
                g_factor.reset();
                return SettingsForSize(g_source, width, height, g_sampling);
            });
    }

    // As Zoom and ZoomToSize, but only settling the settings (the result's size, what Explain
    // needs) without any room for the result: 1, or 0 with the reason in ZoomError.
    EMSCRIPTEN_KEEPALIVE int Settle(double zoom)
    {
        return SettleWith([zoom] { return ForFactor(zoom); });
    }

    EMSCRIPTEN_KEEPALIVE int SettleSize(int width, int height)
    {
        return SettleWith(
            [width, height]
            {
                g_factor.reset();
                return SettingsForSize(g_source, width, height, g_sampling);
            });
    }

    // Room for the settled zoom's result, for ZoomRows to fill: 1, or 0 with the reason in
    // ZoomError.
    EMSCRIPTEN_KEEPALIVE int ResultBuffer()
    {
        if (!g_plan)
        {
            g_error = "there are no settled settings to zoom by";
            return 0;
        }
        return MakeResult();
    }

    // The library of the zooms and explanations that follow, by --like's name, or the taught
    // rule for an empty one: 1, or 0 with the reason in ZoomError and the library unchanged.
    EMSCRIPTEN_KEEPALIVE int SetLike(const char* name)
    {
        const std::string named = name;
        if (named.empty())
        {
            g_like.reset();
            return 1;
        }
        const std::optional<Library> library = ParseLibrary(named);
        if (!library)
        {
            g_error = "--like: '" + named + "' is not known";
            return 0;
        }
        g_like = library;
        return 1;
    }

    // The settled zoom's result made as the library of SetLike makes it, all at once, into the
    // result buffer: 1, or 0 with the reason in ZoomError.
    EMSCRIPTEN_KEEPALIVE int ZoomLike()
    {
        try
        {
            if (!g_plan || !g_like)
                throw ImageError("there is no library's zoom settled");
            // The page's result is what Save as PNG writes: ImageMagick's as its PNG writer
            // cuts it, as bilinear-zoom --like magick writes a PNG.
            LikeRequest request = RequestFor(*g_like);
            request.writtenAsPng = true;
            g_result = ResizeLike(*g_like, g_source, request);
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
        g_result = Image{};
        return 0;
    }

    // Zooms output rows begin to end - 1 of the settled zoom into the result buffer, by the
    // taught rule.
    EMSCRIPTEN_KEEPALIVE void ZoomRows(int begin, int end)
    {
        if (!g_plan || g_result.samples.empty() || begin < 0 || end > g_result.height ||
            begin >= end)
            return;
        g_plan->ZoomRows(g_source.samples.data(), g_result.samples.data(), begin, end);
    }

    // Frees the result's samples once the page has its own copy; explanations go on.
    EMSCRIPTEN_KEEPALIVE void ReleaseResult()
    {
        g_result.samples = std::vector<std::uint8_t>();
    }

    EMSCRIPTEN_KEEPALIVE const char* ZoomError()
    {
        return g_error.c_str();
    }

    // The settled zoom's size, 0 x 0 when none is settled.
    EMSCRIPTEN_KEEPALIVE int ResultWidth()
    {
        return g_settings.width;
    }

    EMSCRIPTEN_KEEPALIVE int ResultHeight()
    {
        return g_settings.height;
    }

    // The module's memory in bytes, which grows with the pictures and never shrinks.
    EMSCRIPTEN_KEEPALIVE double HeapBytes()
    {
        return static_cast<double>(__builtin_wasm_memory_size(0)) * 65536.0;
    }

    EMSCRIPTEN_KEEPALIVE const std::uint8_t* ResultSamples()
    {
        return g_result.samples.data();
    }

    // Explains output pixel (row, column) of the last zoom or settled settings, as
    // bilinear-zoom --explain does,
    // in Korean (0) or English (1). Returns 1, or 0 with the reason in ZoomError.
    EMSCRIPTEN_KEEPALIVE int Explain(int row, int column, int english)
    {
        try
        {
            if (!g_plan)
                throw ImageError("there is no zoomed picture to explain");
            const Language language = english != 0 ? Language::English : Language::Korean;
            if (g_like)
            {
                // --explain --like's account; the taught rule's picture has no place in it.
                CheckLikeSample(row, column, g_settings.width, g_settings.height);
                const LikeAccount account =
                    AccountLike(*g_like, g_source, RequestFor(*g_like), row, column);
                g_text = LikeExplanationText(account, g_source, g_settings.width, g_settings.height,
                                             row, column, language);
                g_svg.clear();
                g_explanation = Explanation{};
                return 1;
            }
            g_explanation = ExplainSample(g_source, g_settings, row, column);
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

    // Compares output pixel (row, column) of the settled zoom's taught rule with every
    // library's, as bilinear-zoom --compare does: its table in ExplanationText, and a line per
    // library in ComparedLines. Returns 1, or 0 with the reason in ZoomError.
    EMSCRIPTEN_KEEPALIVE int Compare(int row, int column, int english)
    {
        try
        {
            if (!g_plan)
                throw ImageError("there is no zoomed picture to compare");
            const Language language = english != 0 ? Language::English : Language::Korean;
            // The taught rule's own settings, whatever library the result is made by.
            ZoomSettings taughtSettings = g_settings;
            if (g_like)
                taughtSettings = g_factor ? SettingsForZoom(g_source, *g_factor, g_sampling)
                                          : SettingsForSize(g_source, g_settings.width,
                                                            g_settings.height, g_sampling);
            const Explanation taught = ExplainSample(g_source, taughtSettings, row, column);
            std::vector<LikeComparison> lines;
            std::ostringstream compared;
            // The taught rule's line first, without a name.
            for (std::size_t k = 0; k < taught.written.size(); k++)
                compared << (k > 0 ? " " : "\t") << taught.written[k];
            compared << "\t\n";
            for (const std::string& name : LibraryNames())
            {
                LikeComparison line;
                line.library = *ParseLibrary(name);
                // As --compare: a library that does not take the source, or whose output has
                // no such pixel, says why instead.
                try
                {
                    if (!LikeTakes(line.library, g_source, line.why))
                        throw ImageError(line.why);
                    line.account =
                        AccountLike(line.library, g_source, RequestFor(line.library), row, column);
                }
                catch (const ImageError& error)
                {
                    line.why = error.what();
                }
                compared << name << '\t';
                if (line.account)
                {
                    for (std::size_t k = 0; k < line.account->values.size(); k++)
                        compared << (k > 0 ? " " : "") << line.account->values[k];
                    compared << '\t';
                    for (std::size_t k = 0; k < line.account->differences.size(); k++)
                        compared << (k > 0 ? ", " : "")
                                 << DifferenceWords(line.account->differences[k], language);
                }
                else
                    compared << '\t' << line.why;
                compared << '\n';
                lines.push_back(std::move(line));
            }
            g_text = ComparisonText(taught, lines, language);
            g_compared = compared.str();
            return 1;
        }
        catch (const ImageError& error)
        {
            g_error = error.what();
        }
        catch (const std::bad_alloc&)
        {
            g_error = "not enough memory to compare it";
        }
        return 0;
    }

    // The last comparison's lines: a library's name, its values (space-separated, empty where
    // it has none) and what makes it differ (or why it has no value), tab-separated; the
    // first line is the taught rule's, its name empty.
    EMSCRIPTEN_KEEPALIVE const char* ComparedLines()
    {
        return g_compared.c_str();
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
    // Whether the explained sample was made by the widened triangle (--antialias): its taps,
    // drawn in its picture, are not four neighbours.
    EMSCRIPTEN_KEEPALIVE int ExplainedWidened()
    {
        return g_explanation.widened ? 1 : 0;
    }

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

    // The explained pixel's four neighbours mixed by the taught rule at fractions (fr, fc)
    // of the unit square instead of its own, with its rounding: the page's drag of the sample
    // point. Returns the value of channel `channel`, or -1 where there is no explained pixel
    // (or the demo's edge rule filled it) or no such channel.
    EMSCRIPTEN_KEEPALIVE int MixExplained(double fr, double fc, int channel)
    {
        const int channels = g_explanation.channels;
        if (g_explanation.steps.empty() || g_explanation.filled || channel < 0 ||
            channel >= channels || !(fr >= 0 && fr <= 1) || !(fc >= 0 && fc <= 1))
            return -1;
        std::array<std::array<std::uint8_t, 4>, 4> corners{};
        for (std::size_t n = 0; n < 4; n++)
            for (std::size_t k = 0; k < std::size_t(channels); k++)
                corners[n][k] = static_cast<std::uint8_t>(g_explanation.values[n][k]);
        std::array<std::uint8_t, 4> out{};
        MixPixel(corners[0].data(), corners[1].data(), corners[2].data(), corners[3].data(), fr, fc,
                 channels, channels == 2 || channels == 4, 255, out.data(),
                 g_explanation.settings.sampling.rounding);
        return out[std::size_t(channel)];
    }

    // The explained pixel's fractions in its unit square: `which` 0 its row's (fr), 1 its
    // column's (fc).
    EMSCRIPTEN_KEEPALIVE double ExplainedFraction(int which)
    {
        return which == 0 ? g_explanation.at.row.fraction : g_explanation.at.column.fraction;
    }

    // The names --like takes, one a line, in --compare's order.
    EMSCRIPTEN_KEEPALIVE const char* LikeNames()
    {
        static std::string names;
        names.clear();
        for (const std::string& name : LibraryNames())
            names += name + "\n";
        return names.c_str();
    }

    // The text encoding of the demo's narration in this build: "EUC-KR" or "UTF-8".
    EMSCRIPTEN_KEEPALIVE const char* DemoEncoding()
    {
        return BILINEAR_DEMO_TEXT_ENCODING;
    }
}
