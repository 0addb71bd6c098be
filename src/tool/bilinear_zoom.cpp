// bilinear-zoom: the demo's bilinear zoom applied to PGM and PNG pictures.
#include "demo/grid_dump.h"
#include "demo/standard_output.h"
#include "formats/image_files.h"
#include "formats/png_image.h"
#include "tool/explain.h"
#include "tool/thread_pool.h"
#include "tool/zoom_image.h"
#include "tool/zoom_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

const char kProgram[] = "bilinear-zoom";

unsigned DefaultThreads()
{
    return std::max(1U, std::thread::hardware_concurrency());
}

// At most this many threads, whatever is asked for.
const long kMaxThreads = 1024;

void PrintHelp()
{
    printf("Usage: bilinear-zoom --zoom F INPUT [OUTPUT]\n"
           "   or: bilinear-zoom --size WxH INPUT [OUTPUT]\n"
           "   or: bilinear-zoom (--zoom F | --size WxH) --explain ROW,COL [--svg FILE] INPUT\n"
           "\n"
           "Zooms INPUT by the factor F with the bilinear interpolation of bilinear-demo: output\n"
           "sample (i, j) comes from source position (i / F, j / F), with no half-sample offset;\n"
           "it mixes the four neighbours and truncates the result. Where the upper-left\n"
           "neighbour would be on the last row or column, or beyond, the sample is 255 (white).\n"
           "The output has (rows x F) rows and (columns x F) columns, each truncated.\n"
           "Those are the demo's three choices; the conventions below make others.\n"
           "\n"
           "Writes OUTPUT, or with no OUTPUT prints the zoomed image on standard output as a grid\n"
           "of cells \"row column value\" separated by tabs, a line per row.\n"
           "\n"
           "Options:\n"
           "  -z, --zoom F     the zoom factor, a number greater than 0 (also --zoom=F)\n"
           "      --size WxH   instead of --zoom: exactly W columns and H rows; each side's\n"
           "                   factor F is its output length over its source length\n"
           "  -t, --threads N  how many threads share the work (default: one per hardware\n"
           "                   thread, here %u; also --threads=N)\n"
           "      --coordinates asymmetric|half-pixel|align-corners\n"
           "                   where output index i of a side with L_in source and L_out\n"
           "                   output samples sits: i / F (the default, the demo's),\n"
           "                   (i + 0.5) / F - 0.5, or i x (L_in - 1) / (L_out - 1)\n"
           "      --edges demo|clamp|N\n"
           "                   a neighbour past the edge: demo (the default) makes the whole\n"
           "                   sample the largest value; clamp takes the nearest row and column\n"
           "                   inside; a number N counts N in every channel (0 is black, or\n"
           "                   transparent black with alpha)\n"
           "      --rounding truncate|nearest\n"
           "                   the mix truncated toward zero (the default), or floor(v + 0.5)\n"
           "      --explain ROW,COL\n"
           "                   instead of writing the image, tell how output sample (ROW, COL)\n"
           "                   is computed, step by step\n"
           "      --lang ko|en the language of --explain: Korean (the default) or English\n"
           "      --svg FILE   with --explain, also draw the sample's square as an SVG picture\n"
           "  -h, --help       show this help and exit\n"
           "      --version    show the version and exit\n"
           "\n"
           "Other programs make other choices, which is why their numbers differ:\n"
           "  half-pixel, clamp, rounded: OpenCV's resize (INTER_LINEAR, in fixed point),\n"
           "    Pillow's resize (BILINEAR, when enlarging)\n"
           "  half-pixel: PyTorch's interpolate with align_corners=False, TensorFlow 2's resize\n"
           "  align-corners: PyTorch's interpolate with align_corners=True\n"
           "  asymmetric: TensorFlow 1's resize_bilinear by default, OpenCV's warpAffine with a\n"
           "    plain scale\n"
           "\n"
           "Formats, by file extension:\n"
           "  .pgm  reads binary (P5) and ASCII (P2) PGM with comments and any maxval from 1 to\n"
           "        65535; samples of another maxval than 255 are scaled to 0..255, rounding to\n"
           "        nearest. Writes binary PGM (P5) with maxval 255.\n"
           "  .png  reads any PNG as 8-bit gray: %s.\n"
           "        Writes 8-bit gray PNG.\n"
           "\n"
           "The output is written to a temporary file beside it and renamed into place when\n"
           "complete. Exit status: 0 on success, 1 when a file cannot be read or written,\n"
           "2 for a wrong command line.\n",
           DefaultThreads(), kPngConversion);
}

struct Command
{
    std::optional<double> zoom;
    std::optional<std::pair<int, int>> size; // columns, rows
    Sampling sampling;
    std::optional<std::pair<int, int>> explain; // row, column
    std::optional<Language> language;
    std::optional<std::string> svg;
    int threads = static_cast<int>(std::min<long>(DefaultThreads(), kMaxThreads));
    std::vector<std::string> files; // INPUT [OUTPUT]
    bool help = false;
    bool version = false;
};

// A wrong command line: the message, then exit status 2.
struct UsageError
{
    std::string message;
};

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

// The value of an option given as "-s VALUE", "--long VALUE" or "--long=VALUE", taking the
// next argument where it is separate; nothing when `arg` is another option.
std::optional<std::string> OptionValue(const std::string& arg, const char* shortName,
                                       const std::string& longName, int argc, char** argv, int& n)
{
    if (arg == shortName || arg == longName)
    {
        if (n + 1 == argc)
            throw UsageError{"option " + arg + " needs a value"};
        return std::string(argv[++n]);
    }
    if (arg.rfind(longName + "=", 0) == 0)
        return arg.substr(longName.size() + 1);
    return std::nullopt;
}

// A whole number from 0 to `most`, all of `text`; nothing otherwise.
std::optional<int> WholeNumber(const std::string& text, std::int64_t most)
{
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno == ERANGE ||
        number > most)
        return std::nullopt;
    return static_cast<int>(number);
}

// "A,B" or "AxB" as two whole numbers from 0 to `most`.
std::optional<std::pair<int, int>> NumberPair(const std::string& text, char separator,
                                              std::int64_t most)
{
    const std::size_t at = text.find(separator);
    if (at == std::string::npos)
        return std::nullopt;
    const std::optional<int> first = WholeNumber(text.substr(0, at), most);
    const std::optional<int> second = WholeNumber(text.substr(at + 1), most);
    if (!first || !second)
        return std::nullopt;
    return std::make_pair(*first, *second);
}

std::pair<int, int> ParseSize(const std::string& text)
{
    const std::optional<std::pair<int, int>> size = NumberPair(text, 'x', kMaxSamples);
    if (!size)
        throw UsageError{"--size: '" + text + "' is not WxH, columns x rows, such as 640x480"};
    if (size->first < 1 || size->second < 1)
        throw UsageError{"--size: '" + text + "' has no samples; both sides must be at least 1"};
    return *size;
}

// The largest constant --edges takes: white in 16 bits.
const int kMaxConstant = 65535;

// The value that `text` names among `choices`, for the option `option`.
template <typename Value>
Value Choice(const char* option, const std::string& text,
             std::initializer_list<std::pair<const char*, Value>> choices)
{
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

// demo, clamp or a number: what a neighbour past the edge gives.
void ParseEdges(const std::string& text, Sampling& sampling)
{
    if (const std::optional<int> constant = WholeNumber(text, kMaxConstant))
    {
        sampling.edges = EdgeRule::Constant;
        sampling.constant = *constant;
        return;
    }
    if (text != "demo" && text != "clamp")
        throw UsageError{"--edges: '" + text + "' is not demo, clamp or a whole number from 0 to " +
                         std::to_string(kMaxConstant)};
    sampling.edges = text == "demo" ? EdgeRule::Demo : EdgeRule::Clamp;
}

// --coordinates, --edges, --rounding, --size, --explain, --lang and --svg; false for any other
// option.
bool ParseConventionOption(const std::string& arg, int argc, char** argv, int& n, Command& command)
{
    const auto value = [&](const char* name) { return OptionValue(arg, "", name, argc, argv, n); };
    if (const std::optional<std::string> text = value("--coordinates"))
        command.sampling.coordinates =
            Choice<Coordinates>("--coordinates", *text,
                                {{"asymmetric", Coordinates::Asymmetric},
                                 {"half-pixel", Coordinates::HalfPixel},
                                 {"align-corners", Coordinates::AlignCorners}});
    else if (const std::optional<std::string> edges = value("--edges"))
        ParseEdges(*edges, command.sampling);
    else if (const std::optional<std::string> rounding = value("--rounding"))
        command.sampling.rounding =
            Choice<Rounding>("--rounding", *rounding,
                             {{"truncate", Rounding::Truncate}, {"nearest", Rounding::Nearest}});
    else if (const std::optional<std::string> size = value("--size"))
        command.size = ParseSize(*size);
    else if (const std::optional<std::string> sample = value("--explain"))
    {
        command.explain = NumberPair(*sample, ',', kMaxSamples);
        if (!command.explain)
            throw UsageError{"--explain: '" + *sample +
                             "' is not ROW,COL, two whole numbers such as 3,5"};
    }
    else if (const std::optional<std::string> language = value("--lang"))
        command.language = Choice<Language>("--lang", *language,
                                            {{"ko", Language::Korean}, {"en", Language::English}});
    else if (const std::optional<std::string> svg = value("--svg"))
        command.svg = *svg;
    else
        return false;
    return true;
}

Command ParseCommand(int argc, char** argv)
{
    Command command;
    bool optionsEnded = false;
    for (int n = 1; n < argc; n++)
    {
        const std::string arg = argv[n];
        std::optional<std::string> zoomText;
        std::optional<std::string> threadsText;
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')
            command.files.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "-h" || arg == "--help")
            command.help = true;
        else if (arg == "--version")
            command.version = true;
        else if (!ParseConventionOption(arg, argc, argv, n, command))
        {
            zoomText = OptionValue(arg, "-z", "--zoom", argc, argv, n);
            if (!zoomText)
                threadsText = OptionValue(arg, "-t", "--threads", argc, argv, n);
            if (!zoomText && !threadsText)
                throw UsageError{"unknown option '" + arg + "'"};
        }

        if (threadsText)
            command.threads = ParseThreads(*threadsText);
        if (zoomText)
        {
            try
            {
                command.zoom = ParseZoom(*zoomText);
            }
            catch (const ImageError& error)
            {
                throw UsageError{std::string("--zoom: ") + error.what()};
            }
        }
    }
    return command;
}

void PrintGrid(const Image& image)
{
    std::size_t n = 0;
    for (int i = 0; i < image.height; i++)
    {
        for (int j = 0; j < image.width; j++)
            PrintCell(i, j, image.samples[n++]);
        printf("\n");
    }
}

int Fail(const std::string& file, const ImageError& error)
{
    (void)fprintf(stderr, "%s: %s: %s\n", kProgram, file.c_str(), error.what());
    return 1;
}

// Writes the text to a new temporary file beside `path` and renames it into place when complete.
// Throws ImageError saying what went wrong; nothing is left behind then.
void WriteTextFile(const std::string& path, const std::string& text)
{
    std::random_device random;
    std::string temporary;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; attempt++)
    {
        temporary = path + ".tmp" + std::to_string(random() % 1000000);
        file = std::fopen(temporary.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST)
            throw ImageError(std::string("cannot create: ") + std::strerror(errno));
    }
    if (file == nullptr)
        throw ImageError("cannot create a temporary file beside it");
    bool done = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int reason = errno;
    if (std::fclose(file) != 0 && done)
    {
        done = false;
        reason = errno;
    }
    if (done && std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        done = false;
        reason = errno;
    }
    if (!done)
    {
        (void)std::remove(temporary.c_str());
        throw ImageError(std::string("cannot write: ") + std::strerror(reason));
    }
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
        (void)fprintf(stderr, "%s: --explain %d,%d: %s\n", kProgram, command.explain->first,
                      command.explain->second, error.what());
        return 2;
    }
    const Language language = command.language.value_or(Language::Korean);
    if (command.svg)
    {
        try
        {
            WriteTextFile(*command.svg, ExplanationSvg(explanation, language));
        }
        catch (const ImageError& error)
        {
            return Fail(*command.svg, error);
        }
    }
    const std::string text = ExplanationText(explanation, language);
    (void)fwrite(text.data(), 1, text.size(), stdout);
    return CloseStandardOutput(kProgram);
}

int Run(const Command& command)
{
    const std::string& input = command.files[0];
    const std::string* output = command.files.size() == 2 ? &command.files[1] : nullptr;
    // An output that cannot be written is told before any work is done.
    if (output != nullptr)
    {
        try
        {
            FormatOf(*output);
        }
        catch (const ImageError& error)
        {
            return Fail(*output, error);
        }
    }

    Image zoomed;
    try
    {
        const Image source = ReadImageFile(input);
        const ZoomSettings settings =
            command.size ? SettingsForSize(source, command.size->first, command.size->second,
                                           command.sampling)
                         : SettingsForZoom(source, *command.zoom, command.sampling);
        if (command.explain)
            return RunExplain(command, source, settings);
        ThreadPool pool(command.threads);
        zoomed = ZoomImage(source, settings, &pool);
    }
    catch (const ImageError& error)
    {
        return Fail(input, error);
    }
    catch (const std::bad_alloc&)
    {
        // Within the size limit, but more than this machine can give.
        return Fail(input, ImageError("not enough memory to zoom it"));
    }

    if (output == nullptr)
    {
        PrintGrid(zoomed);
        return CloseStandardOutput(kProgram);
    }
    try
    {
        WriteImageFile(*output, zoomed);
    }
    catch (const ImageError& error)
    {
        return Fail(*output, error);
    }
    catch (const std::bad_alloc&)
    {
        return Fail(*output, ImageError("not enough memory to write it"));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Command command;
    try
    {
        command = ParseCommand(argc, argv);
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
        (void)fprintf(stderr, "%s: %s (see --help)\n", kProgram, error.message.c_str());
        return 2;
    }

    if (command.help)
    {
        PrintHelp();
        return CloseStandardOutput(kProgram);
    }
    if (command.version)
    {
        printf("bilinear-zoom %s\n", BILINEAR_DEMO_VERSION);
        return CloseStandardOutput(kProgram);
    }
    return Run(command);
}
