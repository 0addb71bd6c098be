// One run of bilinear-zoom, resolved from what was typed: every check of the command line and
// of the names it gives is made here, before any file is opened.
#ifndef TOOL_JOB_H
#define TOOL_JOB_H

#include "formats/image.h"
#include "formats/image_files.h"
#include "rule/sampling.h"
#include "tool/options.h"
#include "tool/photo.h"
#include "zoom/explain.h"
#include "zoom/zoom_settings.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Job
{
    enum class Action
    {
        Help,
        Version,
        Completion, // print the bash completion
        Zoom,       // write OUTPUT, or print the grid
        Explain,    // tell how one sample is computed
        Compare,    // one sample as the taught rule and every library make it
        Batch       // zoom every INPUT into a folder
    };
    Action action = Action::Zoom;
    std::string input; // "-" for standard input
    // Where the zoom goes: nothing for the grid on standard output, "-" for the image there.
    std::optional<std::string> output;
    // By --format or OUTPUT's extension; nothing for "-" without --format (the input's).
    std::optional<ImageFormat> outputFormat;
    std::optional<int> quality; // JPEG's and WebP's
    std::optional<double> zoom; // or the size by its rule:
    std::optional<SizeRule> sizeRule;
    std::pair<int, int> box{}; // the columns and rows typed for the rule
    bool upright = true;       // the Exif orientation applied first
    Keep keep;
    std::optional<Colour> background; // transparency flattened onto it
    bool linear = false;              // mixed in linear light
    Sampling sampling;
    std::optional<Library> like;   // another library's resize instead of the conventions
    std::pair<int, int> explain{}; // row, column, for Action::Explain and Action::Compare
    Language language = Language::Korean;
    std::optional<std::string> svg; // a file, never standard output
    int threads = 1;
    bool threadsGiven = false; // --threads typed, not the default
    bool verbose = false;
    bool progress = true; // the rows done shown on a terminal
    // For Action::Batch: each INPUT and the file it is zoomed into, in the order given.
    std::vector<std::pair<std::string, std::string>> batch;

    // The output's columns and rows for this source, by the size rule. Throws ImageError for a
    // side too large for an image (std::logic_error without a size rule).
    std::pair<int, int> SizeFor(const Image& source) const;

    // The zoom's size, factors and conventions for this source. Throws ImageError.
    ZoomSettings SettingsFor(const Image& source) const;

    // For --like: what the library's call is asked for with this source (the output's size by
    // the library's own rule for a factor). Throws ImageError.
    LikeRequest LikeRequestFor(const Image& source) const;
    // The same for another library (--compare asks each). Throws ImageError.
    LikeRequest LikeRequestFor(const Image& source, Library library) const;

    // The format OUTPUT is written in, now that the input's is known. Throws Failure.
    ImageFormat FormatFor(ImageFormat inputFormat, const Image& zoomed) const;
};

// Resolves the command; `defaultThreads` where --threads is not given. Throws Failure: a usage
// error (status 2), or a name that cannot be written (status 1; --quality for another format,
// 2). Looks at the file system, not at the files' contents; from the main thread.
Job ResolveJob(const TypedCommand& typed, int defaultThreads);

// The name a message gives a file: "standard input" or "standard output" for "-".
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

#endif
