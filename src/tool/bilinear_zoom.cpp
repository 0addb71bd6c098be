// bilinear-zoom: the demo's bilinear zoom applied to PNG, JPEG, PGM and PPM pictures.
// Arguments, file names and messages are UTF-8 throughout (tool/platform.h deals with Windows).
#include "demo/grid_dump.h"
#include "demo/standard_output.h"
#include "formats/bands_in_order.h"
#include "formats/image_files.h"
#include "system/cpus.h"
#include "system/output_file.h"
#include "system/platform.h"
#include "tool/progress.h"
#include "zoom/explain.h"
#include "zoom/thread_pool.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"
#include "zoom/zoom_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Prefixed to the messages on standard error, and passed to the progress display and to
// CloseStandardOutput, so that each of them names the program the same way.
const char kProgram[] = "bilinear-zoom";

// At most this many threads, whatever is asked for.
const long kMaxThreads = 1024;

// One thread per CPU that this process may use.
int DefaultThreads()
{
    // The cap keeps the default within the range that ParseThreads accepts for --threads: a
    // machine offering 2000 CPUs gets 1024 threads, not a default that could not be typed by hand.
    return static_cast<int>(std::min<long>(AvailableCpus(), kMaxThreads));
}

// Whether this build has the format, or what it lacked.
std::string Support(ImageFormat format, const char* package)
{
    // PrintHelp puts the result at the end of a format's entry. The text for a missing format
    // starts a new line with eight spaces, to align with the entry's other lines.
    return FormatBuiltIn(format)
               ? "Read and written."
               : std::string("\n        Not in this build (needs ") + package + ").";
}

void PrintHelp()
{
    // One call prints the whole help, so the arguments at its end must follow the order of the
    // placeholders: the thread count, then the PNG entry, then the JPEG entry. A literal percent
    // sign added to the text has to be doubled. The strings from Support are temporaries, but they
    // live until the call ends, which keeps their c_str() pointers valid.
    printf("Usage: bilinear-zoom --zoom F INPUT [OUTPUT]\n"
           "   or: bilinear-zoom --size WxH INPUT [OUTPUT]\n"
           "   or: bilinear-zoom (--zoom F | --size WxH) --explain ROW,COL [--svg FILE] INPUT\n"
           "\n"
           "Zooms INPUT by the factor F with the bilinear interpolation of bilinear-demo: output\n"
           "sample (i, j) comes from source position (i / F, j / F), with no half-sample offset;\n"
           "it mixes the four neighbours and truncates the result. Where the upper-left\n"
           "neighbour would be on the last row or column, or beyond, the sample is the maximum\n"
           "value in every channel (opaque white). The output has (rows x F) rows and\n"
           "(columns x F) columns, each truncated. Those are the demo's three choices; the\n"
           "conventions below make others.\n"
           "\n"
           "Channels are kept: gray, gray and alpha, RGB, RGBA, each channel mixed by the same\n"
           "rule. Where all four neighbours are opaque, colours mix alone. Otherwise each colour\n"
           "is truncate(mix(c x a) / mix(a)), 0 where mix(a) is 0, and alpha is truncate(mix(a)),\n"
           "so that the colour of transparent pixels does not bleed into their neighbours.\n"
           "\n"
           "The depth is kept: 16-bit stays 16-bit and a PGM or PPM keeps its maxval (white).\n"
           "Where the output format cannot hold it (JPEG: 8 bits; PNG: 8 or 16 bits), samples are\n"
           "scaled to its range with rounding to nearest. The ICC profile, Exif and pixel density\n"
           "are kept wherever the output format can hold them.\n"
           "\n"
           "Writes OUTPUT, or with no OUTPUT prints the zoomed image on standard output as a grid\n"
           "of cells \"row column value\" separated by tabs, a line per row; a colour cell is\n"
           "\"row column v1,v2,v3\", alpha last. \"-\" as INPUT reads standard input, as OUTPUT\n"
           "writes standard output (never a terminal).\n"
           "\n"
           "Options:\n"
           "  -z, --zoom F       the zoom factor, a number greater than 0 (also --zoom=F)\n"
           "      --size WxH     instead of --zoom: exactly W columns and H rows; each side's\n"
           "                     factor F is its output length over its source length\n"
           "  -t, --threads N    how many threads zoom and encode (default: one per CPU this\n"
           "                     process may use, here %d; also --threads=N); where fewer can\n"
           "                     be started, those do the work; one more thread decodes the\n"
           "                     input beside them\n"
           "  -f, --format FMT   the output's format: png, jpeg, pgm or ppm (default: by the\n"
           "                     OUTPUT's extension; for \"-\", the input's format)\n"
           "  -q, --quality Q    JPEG quality, 1 to 100 (default 90); only for JPEG output\n"
           "  -v, --verbose      tell on standard error how many threads did the work\n"
           "      --coordinates asymmetric|half-pixel|align-corners\n"
           "                     where output index i of a side with L_in source and L_out\n"
           "                     output samples sits: i / F (the default, the demo's),\n"
           "                     (i + 0.5) / F - 0.5, or i x (L_in - 1) / (L_out - 1)\n"
           "      --edges demo|clamp|N\n"
           "                     a neighbour past the edge: demo (the default) makes the whole\n"
           "                     sample the maximum value; clamp takes the nearest row and\n"
           "                     column inside; a number N counts N in every channel (0 is\n"
           "                     black, or transparent black with alpha)\n"
           "      --rounding truncate|nearest\n"
           "                     the mix truncated toward zero (the default), or floor(v + 0.5)\n"
           "      --explain ROW,COL\n"
           "                     instead of writing the image, tell how output sample\n"
           "                     (ROW, COL) is computed, step by step\n"
           "      --lang ko|en   the language of --explain: Korean (the default) or English\n"
           "      --svg FILE     with --explain, also draw the sample's square as an SVG picture\n"
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n"
           "\n"
           "Other programs make other choices, which is why their numbers differ:\n"
           "  half-pixel, clamp, rounded: OpenCV's resize (INTER_LINEAR, in fixed point),\n"
           "    Pillow's resize (BILINEAR, when enlarging)\n"
           "  half-pixel: PyTorch's interpolate with align_corners=False, TensorFlow 2's resize\n"
           "  align-corners: PyTorch's interpolate with align_corners=True\n"
           "  asymmetric: TensorFlow 1's resize_bilinear by default, OpenCV's warpAffine with a\n"
           "    plain scale\n"
           "\n"
           "Formats. The input's is told by its first bytes, never by its name; the output's by\n"
           "--format, else by its extension (.png, .jpg or .jpeg, .pgm, .ppm, in any case).\n"
           "  PNG   gray, gray and alpha, RGB, RGBA; 8 and 16 bits (palettes and\n"
           "        transparency expanded, 1, 2 and 4 bits read as 8); ICC profile, Exif,\n"
           "        density. %s\n"
           "  JPEG  gray and colour, baseline and progressive (CMYK is refused); 8 bits;\n"
           "        ICC profile, Exif, JFIF density. %s\n"
           "  PGM   gray, binary (P5) and ASCII (P2), any maxval 1..65535. Written as P5.\n"
           "  PPM   colour, binary (P6) and ASCII (P3), any maxval 1..65535. Written as P6\n"
           "        (gray as equal red, green and blue).\n"
           "A colour image is not written as PGM, nor transparency as PGM, PPM or JPEG: no\n"
           "silent conversion. An image, read or made, has at most 1,000,000 columns and\n"
           "1,000,000 rows, and at most 2^30 (1,073,741,824) samples in all (columns x rows x\n"
           "channels); a file that declares more is refused before anything is allocated.\n"
           "\n"
           "The output is written to a temporary file beside it, made before INPUT is read,\n"
           "and renamed into place when complete. A file it replaces keeps its mode and owner;\n"
           "a symbolic link is written where it leads; a FIFO or a device is written directly.\n"
           "Exit status: 0 on success; 1 when a file cannot be read, zoomed or written (or\n"
           "memory runs short); 2 for a wrong command line.\n",
           DefaultThreads(), Support(ImageFormat::Png, "libpng-dev").c_str(),
           Support(ImageFormat::Jpeg, "libjpeg62-turbo-dev").c_str());
}

// The formats of this build, for --version.
std::string BuiltInFormats()
{
    std::string names;
    // The separator depends on whether anything has been listed yet, not on the position in the
    // list, so a format that is not built in leaves no stray comma behind.
    for (ImageFormat format :
         {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Pgm, ImageFormat::Ppm})
        if (FormatBuiltIn(format))
            names += std::string(names.empty() ? "" : ", ") + FormatName(format);
    return names;
}

// What ParseCommand collected, before the options are checked against each other. The optional
// members keep "not given" apart from a default: main can refuse --lang without --explain, and a
// quality for PNG output can be refused, although both have defaults that are filled in later.
// Once main's checks have passed, exactly one of zoom and size is set and files holds one or two
// names; with --help or --version neither is certain.
struct Command
{
    std::optional<double> zoom;
    std::optional<std::pair<int, int>> size; // columns, rows
    Sampling sampling;
    std::optional<std::pair<int, int>> explain; // row, column
    std::optional<Language> language;
    std::optional<std::string> svg;
    int threads = DefaultThreads();
    std::optional<ImageFormat> format;
    std::optional<int> quality;
    std::vector<std::string> files; // INPUT [OUTPUT]
    bool verbose = false;
    bool help = false;
    bool version = false;
};

// A wrong command line: the message, then exit status 2.
struct UsageError
{
    std::string message;
};

// strtol stops at the first character it cannot use, so the test on *end refuses "4x". A value too
// large for long comes back clamped with ERANGE, which is why errno is cleared first: strtol does
// not reset it on success. Unlike WholeNumber, this lets a leading plus sign or blank through,
// since strtol skips them.
int ParseThreads(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long threads = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || threads < 1 || threads > kMaxThreads)
        throw UsageError{"--threads: '" + text + "' is not a whole number from 1 to " +
                         std::to_string(kMaxThreads)};
    return static_cast<int>(threads);
}

// Works as ParseThreads does. Only the number is judged here; whether the output is a JPEG at all
// is settled later, by CheckOutput or, for a piped output without --format, by Zoom.
int ParseQuality(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long quality = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || quality < 1 || quality > 100)
        throw UsageError{"--quality: '" + text + "' is not a whole number from 1 to 100"};
    return static_cast<int>(quality);
}

ImageFormat ParseFormat(const std::string& text)
{
    const std::optional<ImageFormat> format = FormatNamed(text);
    if (!format)
        throw UsageError{"--format: '" + text + "' is not png, jpeg, pgm or ppm"};
    return *format;
}

// The value of an option given as "-s VALUE", "--long VALUE" or "--long=VALUE", taking the
// next argument where it is separate; nothing when `arg` is another option.
std::optional<std::string> OptionValue(const std::string& arg, const char* shortName,
                                       const std::string& longName,
                                       const std::vector<std::string>& arguments, std::size_t& n)
{
    // Options without a short form carry an empty shortName. It can never match, because
    // ParseCommand has already put an empty argument among the files.
    if (arg == shortName || arg == longName)
    {
        if (n + 1 == arguments.size())
            throw UsageError{"option " + arg + " needs a value"};
        // Moves the caller's index onto the value, so that ParseCommand's loop does not read it
        // again as an argument. The value is taken whatever it looks like, even when it starts
        // with a dash.
        return arguments[++n];
    }
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. For "--zoom=2" the name has 6 characters and the value starts at 7, giving "2". With
    // "--zoom=" the value is empty but present, and the option's setter has to judge it.
    if (arg.rfind(longName + "=", 0) == 0)
        return arg.substr(longName.size() + 1);
    return std::nullopt;
}

void SetZoom(Command& command, const std::string& text)
{
    try
    {
        // ParseZoom reports a bad factor as an ImageError. Rethrown as a UsageError it reaches
        // main's handler, which prints the hint to --help and exits with 2.
        command.zoom = ParseZoom(text);
    }
    catch (const ImageError& error)
    {
        throw UsageError{std::string("--zoom: ") + error.what()};
    }
}

// A whole number from 0 to `most`, all of `text`; nothing otherwise.
std::optional<int> WholeNumber(const std::string& text, std::int64_t most)
{
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // strtol by itself would skip leading blanks and accept a sign, so the first character has to
    // be a digit: "+3", "-0" and " 3" all give nothing. The caller's `most` must fit in an int, or
    // the cast below could change the number.
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno == ERANGE ||
        number > most)
        return std::nullopt;
    return static_cast<int>(number);
}

// "A,B" or "AxB" as two whole numbers from 0 to `most`.
std::optional<std::pair<int, int>> NumberPair(const std::string& text, char separator,
                                              std::int64_t most)
{
    // Splits at the first separator only. "640x480" gives 640 and 480; in "1x2x3" the second part
    // is "2x3", which WholeNumber refuses, and in "x480" the first part is empty and refused as
    // well.
    const std::size_t at = text.find(separator);
    if (at == std::string::npos)
        return std::nullopt;
    const std::optional<int> first = WholeNumber(text.substr(0, at), most);
    const std::optional<int> second = WholeNumber(text.substr(at + 1), most);
    if (!first || !second)
        return std::nullopt;
    return std::make_pair(*first, *second);
}

// The value that `text` names among `choices`, for the option `option`.
template <typename Value>
Value Choice(const char* option, const std::string& text,
             std::initializer_list<std::pair<const char*, Value>> choices)
{
    // Collects the names passed over, so that the list is complete exactly when no choice matched
    // and the error needs it. With three choices the separators are nothing, ", " and " or ",
    // which reads "asymmetric, half-pixel or align-corners"; with two, the second already gets "
    // or ".
    std::string names;
    std::size_t n = 0;
    for (const std::pair<const char*, Value>& choice : choices)
    {
        if (text == choice.first)
            return choice.second;
        names += (n == 0                    ? ""
                  : n + 1 == choices.size() ? " or "
                                            : ", ") +
                 std::string(choice.first);
        n++;
    }
    throw UsageError{std::string(option) + ": '" + text + "' is not " + names};
}

void SetSize(Command& command, const std::string& text)
{
    // The limit applies to each side alone; the product of the sides is not looked at here, since
    // the number of channels is unknown until the input has been opened.
    command.size = NumberPair(text, 'x', kMaxSamples);
    if (!command.size)
        throw UsageError{"--size: '" + text + "' is not WxH, columns x rows, such as 640x480"};
    // NumberPair accepts 0, because --explain needs it for the first row and column. A size of
    // "0x480" therefore gets this far and receives a message of its own.
    if (command.size->first < 1 || command.size->second < 1)
        throw UsageError{"--size: '" + text + "' has no samples; both sides must be at least 1"};
}

void SetCoordinates(Command& command, const std::string& text)
{
    command.sampling.coordinates =
        Choice<Coordinates>("--coordinates", text,
                            {{"asymmetric", Coordinates::Asymmetric},
                             {"half-pixel", Coordinates::HalfPixel},
                             {"align-corners", Coordinates::AlignCorners}});
}

// The largest constant --edges takes: white in 16 bits.
const int kMaxConstant = 65535;

// demo, clamp or a number: what a neighbour past the edge gives.
void SetEdges(Command& command, const std::string& text)
{
    // The number is tried first. Neither name starts with a digit, so WholeNumber gives nothing
    // for them and they fall through to the test below. "65536" and "-1" fail both ways and end in
    // the error.
    if (const std::optional<int> constant = WholeNumber(text, kMaxConstant))
    {
        command.sampling.edges = EdgeRule::Constant;
        command.sampling.constant = *constant;
        return;
    }
    if (text != "demo" && text != "clamp")
        throw UsageError{"--edges: '" + text + "' is not demo, clamp or a whole number from 0 to " +
                         std::to_string(kMaxConstant)};
    // A constant left by an earlier --edges stays in the settings, but the rule set here is no
    // longer Constant. As with the other options that take a value, the last one given decides.
    command.sampling.edges = text == "demo" ? EdgeRule::Demo : EdgeRule::Clamp;
}

void SetRounding(Command& command, const std::string& text)
{
    command.sampling.rounding = Choice<Rounding>(
        "--rounding", text, {{"truncate", Rounding::Truncate}, {"nearest", Rounding::Nearest}});
}

void SetExplain(Command& command, const std::string& text)
{
    // Only the form is checked, as the size of the output is not known yet. A sample that
    // ExplainSample refuses is reported in RunExplain, with the same exit status 2 as a wrong
    // command line.
    command.explain = NumberPair(text, ',', kMaxSamples);
    if (!command.explain)
        throw UsageError{"--explain: '" + text + "' is not ROW,COL, two whole numbers such as 3,5"};
}

void SetLanguage(Command& command, const std::string& text)
{
    command.language =
        Choice<Language>("--lang", text, {{"ko", Language::Korean}, {"en", Language::English}});
}

void SetSvg(Command& command, const std::string& text)
{
    command.svg = text;
}

// The options that take a value.
struct ValueOption
{
    const char* shortName;
    const char* longName;
    void (*set)(Command& command, const std::string& value);
};

void SetThreads(Command& command, const std::string& text)
{
    command.threads = ParseThreads(text);
}

void SetFormat(Command& command, const std::string& text)
{
    command.format = ParseFormat(text);
}

void SetQuality(Command& command, const std::string& text)
{
    command.quality = ParseQuality(text);
}

// An empty first name marks an option that has only its long form. The order of the rows does not
// matter, since OptionValue compares whole names, or a name followed by "=", and so no option can
// be taken for a longer one.
constexpr ValueOption kValueOptions[] = {
    {"-z", "--zoom", SetZoom},     {"-t", "--threads", SetThreads},
    {"-f", "--format", SetFormat}, {"-q", "--quality", SetQuality},
    {"", "--size", SetSize},       {"", "--coordinates", SetCoordinates},
    {"", "--edges", SetEdges},     {"", "--rounding", SetRounding},
    {"", "--explain", SetExplain}, {"", "--lang", SetLanguage},
    {"", "--svg", SetSvg},
};

// Applies the option with a value that `arg` is; throws UsageError when it is none.
void SetOption(Command& command, const std::string& arg, const std::vector<std::string>& arguments,
               std::size_t& n)
{
    for (const ValueOption& option : kValueOptions)
    {
        // A match may already have moved n past a separate value, so the loop must stop at the
        // first hit, and each argument goes to one setter only.
        const std::optional<std::string> value =
            OptionValue(arg, option.shortName, option.longName, arguments, n);
        if (value)
        {
            option.set(command, *value);
            return;
        }
    }
    throw UsageError{"unknown option '" + arg + "'"};
}

// The arguments in UTF-8, the program's name first.
Command ParseCommand(const std::vector<std::string>& arguments)
{
    Command command;
    bool optionsEnded = false;
    // Starts at 1 to pass over the program's name. SetOption may advance n as well, when the value
    // is the next argument.
    for (std::size_t n = 1; n < arguments.size(); n++)
    {
        const std::string& arg = arguments[n];
        // A lone "-" stands for a standard stream and counts as a file, as does an empty argument.
        // After "--" everything is a file, which is how a name such as "-photo.png" can be given.
        // Without it, such a name would go to SetOption and be refused as an unknown option.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')
            command.files.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "-h" || arg == "--help")
            command.help = true;
        else if (arg == "--version")
            command.version = true;
        else if (arg == "-v" || arg == "--verbose")
            command.verbose = true;
        else
            SetOption(command, arg, arguments, n);
    }
    return command;
}

// Rows from `first` on of the image of `header`'s width and channels, given as ints: gray cells
// as the demo prints them, a cell of several channels as "row column v1,v2,v3".
void PrintGrid(const Image& header, int first, const std::vector<int>& samples)
{
    // The number of rows is worked out from the samples, so a last band that is shorter needs no
    // special care: 24 samples at width 4 with 3 channels make 2 rows. The vector has to hold
    // whole rows, since n runs straight through it.
    const int rows = static_cast<int>(samples.size() / static_cast<std::size_t>(header.width) /
                                      static_cast<std::size_t>(header.channels));
    std::size_t n = 0;
    for (int i = first; i < first + rows; i++)
    {
        for (int j = 0; j < header.width; j++)
        {
            // PrintCell is given an unsigned char, which holds only 8-bit samples. Wide gray takes
            // the branch below, where its value is printed as an int and would otherwise be cut to
            // its low byte.
            if (header.channels == 1 && !header.Wide())
                PrintCell(i, j, static_cast<unsigned char>(samples[n++]));
            else if (header.channels == 1)
                printf("%d %d %2d\t", i, j, samples[n++]);
            else
            {
                printf("%d %d %d", i, j, samples[n++]);
                for (int k = 1; k < header.channels; k++)
                    printf(",%d", samples[n++]);
                printf("\t");
            }
        }
        printf("\n");
    }
}

// Everything said on standard error goes through here: it may name a Korean file.
void Complain(const std::string& message)
{
    (void)WriteText(stderr, std::string(kProgram) + ": " + message + "\n");
}

// Returns the status it was given, so that a caller can report and leave in one statement. Here
// "-" means standard input; for an output, go through FailOutput, which replaces "-" before this
// function sees it.
int Fail(const std::string& file, const ImageError& error, int status = 1)
{
    Complain((file == "-" ? "standard input" : file) + ": " + error.what());
    return status;
}

int FailOutput(const std::string& file, const ImageError& error, int status = 1)
{
    return Fail(file == "-" ? "standard output" : file, error, status);
}

// What a reader or writer of the file left out or mended, told as a warning: the run goes on.
Warn WarnAbout(const std::string& file, const char* standardStream)
{
    // The name is copied into the callable, not referred to, so the warning can still be given
    // after the caller's strings are gone. The text for "-" comes from the caller, because the
    // same function serves both inputs and outputs.
    return [name = file == "-" ? std::string(standardStream) : file](const std::string& message)
    { Complain(name + ": warning: " + message); };
}

// The output's format where the command line or the name tells it; for "-", the input's.
std::optional<ImageFormat> OutputFormat(const Command& command, const std::string& output)
{
    if (command.format)
        return command.format;
    return FormatOfExtension(output);
}

// "-" without --format: the input's format, PGM or PPM by the channels.
ImageFormat PipedFormat(ImageFormat input, const Image& zoomed)
{
    // Formats other than PGM and PPM are kept whatever the channels. Between those two the count
    // decides: 1 or 2 channels give PGM, 3 or 4 give PPM.
    if (input != ImageFormat::Pgm && input != ImageFormat::Ppm)
        return input;
    return zoomed.channels <= 2 ? ImageFormat::Pgm : ImageFormat::Ppm;
}

ImageError QualityNotJpeg()
{
    return ImageError("--quality is only for JPEG output (see --help)");
}

// What is wrong with the output, told before any work is done: its exit status, or 0.
int CheckOutput(const Command& command, const std::string& output,
                std::optional<ImageFormat> format)
{
    if (!format && output != "-")
        return FailOutput(output,
                          ImageError("unknown format '" + PathOf(output).extension().u8string() +
                                     "' (use .png, .jpg, .jpeg, .pgm or .ppm, or "
                                     "--format)"));
    if (format && !FormatBuiltIn(*format))
        return FailOutput(
            output, ImageError(std::string("this build cannot write ") + FormatName(*format)));
    if (format && command.quality && *format != ImageFormat::Jpeg)
        return FailOutput(output, QualityNotJpeg(), 2);
    return 0;
}

// --explain: prints how the one sample is computed, and draws it where --svg asks.
int RunExplain(const Command& command, const Image& source, const ZoomSettings& settings)
{
    Explanation explanation;
    try
    {
        explanation =
            ExplainSample(source, settings, command.explain->first, command.explain->second);
    }
    catch (const ImageError& error)
    {
        Complain("--explain " + std::to_string(command.explain->first) + "," +
                 std::to_string(command.explain->second) + ": " + error.what());
        // The row and column came from the command line, so a sample that cannot be explained
        // counts as a usage error and not as a failure of the input.
        return 2;
    }
    const Language language = command.language.value_or(Language::Korean);
    // The picture comes before the text: if it cannot be written, the run ends with status 1 and
    // prints no explanation.
    if (command.svg)
    {
        try
        {
            OutputFile picture(*command.svg);
            const std::string svg = ExplanationSvg(explanation, language);
            // A short count means the stream did not take all of the picture. Throwing here skips
            // Commit, so an incomplete picture is not put in place as a finished one.
            if (std::fwrite(svg.data(), 1, svg.size(), picture.Stream()) != svg.size())
                throw ImageError(std::string("cannot write: ") + std::strerror(errno));
            picture.Commit();
        }
        catch (const ImageError& error)
        {
            return FailOutput(*command.svg, error);
        }
    }
    const std::string text = ExplanationText(explanation, language);
    // A console gets the Korean as wide characters; a file or a pipe, UTF-8.
    (void)WriteText(stdout, text);
    return CloseStandardOutput(kProgram);
}

// The zoom's output size, factors and conventions for this source. Throws ImageError.
ZoomSettings SettingsOf(const Command& command, const Image& source)
{
    if (command.size)
        return SettingsForSize(source, command.size->first, command.size->second, command.sampling);
    return SettingsForZoom(source, *command.zoom, command.sampling);
}

// --explain on the source read from `input`.
int Explain(const Command& command, const Image& source, const std::string& input)
{
    ZoomSettings settings;
    try
    {
        settings = SettingsOf(command, source);
    }
    catch (const ImageError& error)
    {
        return Fail(input, error);
    }
    return RunExplain(command, source, settings);
}

// -v: how many threads do the work.
void TellThreads(const ThreadPool& pool, int asked)
{
    const char* threads = pool.Threads() == 1 ? "thread" : "threads";
    // The pool may hold fewer threads than asked for when the system would not start more. The
    // work goes on with those there are, and only this message tells of it.
    if (pool.Threads() < asked)
        (void)fprintf(stderr, "%s: %d %s (%d asked for; no more could be started)\n", kProgram,
                      pool.Threads(), threads, asked);
    else
        (void)fprintf(stderr, "%s: %d %s\n", kProgram, pool.Threads(), threads);
}

// A failure of the input, told apart from the output's when the stream passes it on.
class InputError : public ImageError
{
public:
    using ImageError::ImageError;
};

// The input's rows, its failures made InputErrors.
class InputRows : public RowReader
{
public:
    explicit InputRows(std::unique_ptr<RowReader> reader) : m_reader(std::move(reader))
    {
        // The header as it stood before any row was read. It is kept apart from the reader's own,
        // which may gain metadata by the time the last row has been read; ExifCameLate compares
        // the two.
        m_header = m_reader->Header();
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        Tagged([&] { m_reader->ReadRows(count, to); });
    }
    void ReadRows(int count, std::uint16_t* to) override
    {
        Tagged([&] { m_reader->ReadRows(count, to); });
    }
    void Finish() override
    {
        Tagged([&] { m_reader->Finish(); });
    }

    // After Finish: whether an Exif block came after the image data, too late for a header
    // written before it.
    bool ExifCameLate() const
    {
        // Meaningful only after Finish, because the reader can meet the late block as late as
        // that. Before then the two headers may still agree, and the answer would be no too early.
        return m_reader->Header().metadata.exif != m_header.metadata.exif;
    }

private:
    // Runs one call of the wrapped reader and turns its failures into InputErrors. InputError has
    // to be caught before its base ImageError, so that it passes through unchanged. Running out of
    // memory while reading is converted too, so that it is reported as a failure to read and not
    // as one to zoom.
    template <typename Call> static void Tagged(const Call& call)
    {
        try
        {
            call();
        }
        catch (const InputError&)
        {
            throw;
        }
        catch (const ImageError& error)
        {
            throw InputError(error.what());
        }
        catch (const std::bad_alloc&)
        {
            throw InputError("not enough memory to read it");
        }
    }

    std::unique_ptr<RowReader> m_reader;
};

// With no OUTPUT: the grid on standard output, a band of rows at a time, in order.
class GridBands : public BandWriter
{
public:
    // Band k starts at output row k * kRows, and the printing callback depends on that. For 150
    // rows the bands start at 0, 64 and 128, and the last holds 22 rows. The callback captures
    // this object, so it must stay where it was built while m_order may still call it.
    explicit GridBands(const Image& header)
        : m_header(header),
          m_order(
              header.height, kRows,
              [this](int k, std::vector<int>& band) { PrintGrid(m_header, k * kRows, band); },
              nullptr)
    {
    }

    int BandRows() const override
    {
        return kRows;
    }
    void Band(int k, const std::uint8_t* rows) override
    {
        Put(k, rows);
    }
    void Band(int k, const std::uint16_t* rows) override
    {
        Put(k, rows);
    }
    void Finish() override
    {
        m_order.Finish();
    }

private:
    static constexpr int kRows = 64;

    template <typename Sample> void Put(int k, const Sample* rows)
    {
        m_order.Add(k,
                    [&](int first, int last)
                    {
                        // Both depths are widened to int here, so that one PrintGrid serves 8-bit
                        // and 16-bit images. The count follows the rows actually in the band, not
                        // kRows, or the last band would be read past its end.
                        const std::size_t count = static_cast<std::size_t>(last - first) *
                                                  static_cast<std::size_t>(m_header.width) *
                                                  static_cast<std::size_t>(m_header.channels);
                        return std::vector<int>(rows, rows + count);
                    });
    }

    // A reference, not a copy: the header must outlive this object. In Zoom it is declared before
    // the grid and so is destroyed after it.
    const Image& m_header;
    BandsInOrder<std::vector<int>> m_order;
};

// The zoomed image written to OUTPUT as a file of its format, or printed as a grid; the exit
// status. Progress is shown on a terminal.
int Zoom(const Command& command, InputRows& input, const std::string& inputPath,
         const std::optional<ImageFormat>& outputFormat, ImageFormat inputFormat,
         std::optional<OutputFile>& output, const std::string* outputPath,
         std::chrono::steady_clock::time_point started)
{
    ThreadPool pool(command.threads);
    ZoomSettings settings;
    try
    {
        // Settings that cannot be made for this source are blamed on the input, before -v says
        // anything and before a header is written.
        settings = SettingsOf(command, input.Header());
    }
    catch (const ImageError& error)
    {
        return Fail(inputPath, error);
    }
    if (command.verbose)
        TellThreads(pool, command.threads);
    const Image header = ZoomedHeader(input.Header(), settings);
    const std::string outputName = outputPath != nullptr ? *outputPath : "-";
    try
    {
        // No OutputFile means that no OUTPUT was named, so the grid is printed and the exit status
        // is that of closing standard output. An OUTPUT of "-" does have an OutputFile and takes
        // the path below, which writes an image format.
        if (!output)
        {
            GridBands grid(header);
            ZoomStream(input, settings, grid, pool);
            return CloseStandardOutput(kProgram);
        }
        const ImageFormat format = outputFormat.value_or(PipedFormat(inputFormat, header));
        // CheckOutput could not make this test for "-" without --format, because the format
        // follows from the input. Status 2 makes Run discard the output, as any other failure
        // does.
        if (command.quality && format != ImageFormat::Jpeg)
            return FailOutput(outputName, QualityNotJpeg(), 2);
        WriteOptions options;
        // Without --quality this puts back the default that WriteOptions came with, so that
        // default is kept in one place.
        options.quality = command.quality.value_or(options.quality);
        options.warn = WarnAbout(outputName, "standard output");
        // Erased before any message below.
        Progress progress(kProgram, header.height, started);
        // The disk starts on each 16 MiB or so of samples as they are written, not all at the end.
        const std::size_t rowBytes = static_cast<std::size_t>(header.width) *
                                     static_cast<std::size_t>(header.channels) *
                                     (header.Wide() ? 2 : 1);
        // Bytes written since the last StartWriting. At 4096 columns of 8-bit RGB a row is 12,288
        // bytes, so the 16,777,216 of the threshold are reached with row 1366. The count returns
        // to 0 and does not carry the excess over.
        std::size_t unsynced = 0;
        options.rowsDone = [&](int rows)
        {
            progress.Add(rows);
            unsynced += static_cast<std::size_t>(rows) * rowBytes;
            if (unsynced >= (std::size_t{16} << 20))
            {
                output->StartWriting();
                unsynced = 0;
            }
        };
        // rowsDone refers to progress, unsynced and rowBytes by reference. The writer is declared
        // after them and so destroyed first, which keeps them alive for as long as it may report
        // rows.
        const std::unique_ptr<BandWriter> writer =
            StartImage(header, format, options, output->Stream());
        ZoomStream(input, settings, *writer, pool);
        // Only now has the whole input been read, so only now can a late Exif block be noticed.
        // The image itself is complete, so this is a warning and the output is still committed.
        if (input.ExifCameLate())
            WarnAbout(inputPath, "standard input")(
                "the Exif block after the image data is left out: the output's header was "
                "written before it came");
        // The last step, reached only when reading, zooming and writing have all gone through
        // without an exception. Whatever fails earlier leads to a status other than 0, and Run
        // then discards the output.
        output->Commit();
    }
    catch (const InputError& error)
    {
        return Fail(inputPath, error);
    }
    catch (const ImageError& error)
    {
        return FailOutput(outputName, error);
    }
    catch (const std::bad_alloc&)
    {
        // Within the size limit, but more than this machine can give.
        return Fail(inputPath, ImageError("not enough memory to zoom it"));
    }
    return 0;
}

int Run(const Command& command)
{
    // Taken before the output is prepared and the input opened, so the time given to the progress
    // display includes both.
    const auto started = std::chrono::steady_clock::now();
    const std::string& input = command.files[0];
    // Points into command.files, which stays unchanged for the whole run. Null means that there is
    // no OUTPUT; the lambda below may dereference it because output holds a value only when it is
    // not null.
    const std::string* outputPath = command.files.size() == 2 ? &command.files[1] : nullptr;
    // The output is made ready first, so that one that cannot be written is told before any
    // work is done.
    std::optional<ImageFormat> outputFormat;
    // Stays empty when no OUTPUT was named, and also when the constructor throws, so the handler
    // below can return without discarding anything.
    std::optional<OutputFile> output;
    if (outputPath != nullptr)
    {
        outputFormat = OutputFormat(command, *outputPath);
        if (const int status = CheckOutput(command, *outputPath, outputFormat); status != 0)
            return status;
        try
        {
            output.emplace(*outputPath);
        }
        catch (const ImageError& error)
        {
            return FailOutput(*outputPath, error);
        }
    }
    // After a failure: removes the output's temporary file, telling when that fails too.
    const auto discard = [&](int status)
    {
        try
        {
            if (output)
                output->Discard();
        }
        catch (const ImageError& leftOver)
        {
            FailOutput(*outputPath, leftOver);
        }
        return status;
    };

    // An optional, so that it can be built inside the try block, where opening the input may fail,
    // and still be used after it.
    std::optional<InputRows> rows;
    ImageFormat inputFormat = ImageFormat::Pgm;
    try
    {
        rows.emplace(OpenImageFile(input, &inputFormat, WarnAbout(input, "standard input")));
    }
    catch (const ImageError& error)
    {
        return discard(Fail(input, error));
    }
    catch (const std::bad_alloc&)
    {
        return discard(Fail(input, ImageError("not enough memory to read it")));
    }

    // main refuses --explain together with an OUTPUT, so output is empty on this path and its
    // returns need no discard. The source is read whole, because ExplainSample works on a complete
    // image and not on a stream of rows.
    if (command.explain)
    {
        Image source;
        try
        {
            source = ReadToEnd(*rows);
        }
        catch (const ImageError& error)
        {
            return Fail(input, error);
        }
        catch (const std::bad_alloc&)
        {
            return Fail(input, ImageError("not enough memory to read it"));
        }
        return Explain(command, source, input);
    }
    const int status =
        Zoom(command, *rows, input, outputFormat, inputFormat, output, outputPath, started);
    // On success the file is already in place through Commit, or the grid has been printed, and
    // nothing may be discarded.
    return status == 0 ? 0 : discard(status);
}

} // namespace

int main(int argc, char** argv)
{
    Command command;
    try
    {
        command = ParseCommand(Utf8Arguments(argc, argv));
        // With --help or --version the checks on the rest are skipped, so neither needs an INPUT
        // or a factor. A bad option value still fails, since ParseCommand throws before this
        // point. Otherwise the first problem found is the one told: with no arguments at all, that
        // is the missing zoom factor, not the missing INPUT.
        if (!command.help && !command.version)
        {
            if (!command.zoom && !command.size)
                throw UsageError{"the zoom factor is missing (--zoom F, or --size WxH)"};
            if (command.zoom && command.size)
                throw UsageError{"--zoom and --size both set the output's size; give one"};
            if ((command.svg || command.language) && !command.explain)
                throw UsageError{"--svg and --lang go with --explain ROW,COL"};
            if (command.explain && command.files.size() == 2)
                throw UsageError{"--explain prints a sample instead of writing OUTPUT; leave "
                                 "OUTPUT out"};
            if (command.files.empty())
                throw UsageError{"the INPUT file is missing"};
            if (command.files.size() > 2)
                throw UsageError{"unexpected argument '" + command.files[2] + "'"};
        }
    }
    catch (const UsageError& error)
    {
        Complain(error.message + " (see --help)");
        return 2;
    }

    // Tested before --version, so help wins when both are given.
    if (command.help)
    {
        PrintHelp();
        return CloseStandardOutput(kProgram);
    }
    if (command.version)
    {
        printf("bilinear-zoom %s\nformats read and written: %s\n", BILINEAR_DEMO_VERSION,
               BuiltInFormats().c_str());
        return CloseStandardOutput(kProgram);
    }
    return Run(command);
}
