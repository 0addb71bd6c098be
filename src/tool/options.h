// bilinear-zoom's options, each written once in a table: the parser, --help's list of options
// and the bash completion are all made from it.
#ifndef TOOL_OPTIONS_H
#define TOOL_OPTIONS_H

#include "formats/image.h"
#include "formats/image_files.h"
#include "libraries/libraries.h"
#include "rule/sampling.h"
#include "tool/photo.h"
#include "zoom/explain.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class OptionId
{
    Zoom,
    Size,
    Fit,
    Fill,
    Threads,
    Format,
    Quality,
    Verbose,
    Orientation,
    Keep,
    Background,
    Linear,
    Coordinates,
    Edges,
    Rounding,
    Antialias,
    Like,
    Explain,
    Compare,
    Language,
    Svg,
    OutputDir,
    Help,
    Version,
    Generate
};

struct OptionSpec
{
    OptionId id;
    char shortName;        // '\0' for none
    const char* longName;  // without its dashes
    const char* valueName; // nullptr for an option without a value
    // The values it takes where they are a fixed list, for help, messages and completion.
    std::vector<std::string> choices;
    bool showChoices; // help shows the value as "a|b|c", then "|valueName" where there is one
    bool takesFile;
    bool hidden; // neither in --help nor offered by the completion
    // Help's lines, "\n" between them; "{choices}" stands for "a, b or c", "{threads}" for the
    // default number of threads.
    const char* help;
};

// The table, in the order --help shows it. Built on first use; any thread.
const std::vector<OptionSpec>& Options();

// What stops a run: one line on standard error, "bilinear-zoom: THING: message" (no THING:
// for a wrong command line as a whole), and the exit status.
struct Failure
{
    std::string thing;
    std::string message;
    int status = 1;
};

// A wrong command line: status 2, and a pointer to --help.
Failure UsageFailure(const std::string& message, const std::string& thing = "");

// What was typed, each value checked on its own; how they go together is the job's to judge.
struct TypedCommand
{
    std::optional<double> zoom;
    // Columns, rows; 0 for the side left out of "Wx" or "xH", which follows the aspect ratio.
    std::optional<std::pair<int, int>> size;
    std::optional<std::pair<int, int>> fit;  // columns, rows of the box
    std::optional<std::pair<int, int>> fill; // columns, rows of the box
    std::optional<int> threads;
    std::optional<ImageFormat> format;
    std::optional<int> quality;
    bool verbose = false;
    std::optional<bool> keepOrientation; // --orientation keep, or apply
    std::optional<Keep> keep;
    std::optional<Colour> background;
    bool linear = false;
    std::optional<Coordinates> coordinates;
    std::optional<EdgeChoice> edges;
    std::optional<Rounding> rounding;
    bool antialias = false;
    std::optional<Library> like;
    std::optional<std::pair<int, int>> explain; // row, column
    std::optional<std::pair<int, int>> compare; // row, column
    std::optional<Language> language;
    std::optional<std::string> svg;
    std::optional<std::string> outputDir; // -o DIR: every file given is an INPUT
    bool help = false;
    bool version = false;
    std::optional<std::string> generate; // a choice of --generate
    std::vector<std::string> files;      // INPUT [OUTPUT], and whatever else was given
};

// The most threads asked for that are taken.
constexpr int kMaxThreads = 1024;

// The arguments in UTF-8, the program's name first: "-z F", "--zoom F", "--zoom=F"; "--" ends
// the options; "-" is a file. Throws Failure (a usage error) for an unknown option, a missing
// value or a value the option does not take.
TypedCommand ParseArguments(const std::vector<std::string>& arguments);

// --help's list of options, a line or more each, with `defaultThreads` filled in.
std::string OptionList(int defaultThreads);

// A bash completion for bilinear-zoom that needs nothing from the bash-completion package.
std::string BashCompletion();

#endif
