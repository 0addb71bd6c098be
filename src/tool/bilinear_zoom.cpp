// bilinear-zoom: the demo's bilinear zoom applied to PNG, JPEG, PGM and PPM pictures.
#include "demo/grid_dump.h"
#include "demo/standard_output.h"
#include "formats/image_files.h"
#include "tool/output_file.h"
#include "tool/progress.h"
#include "tool/thread_pool.h"
#include "tool/zoom_image.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace
{

const char kProgram[] = "bilinear-zoom";

// At most this many threads, whatever is asked for.
const long kMaxThreads = 1024;

// One thread per CPU that this process may use.
int DefaultThreads()
{
    return static_cast<int>(std::min<long>(AvailableCpus(), kMaxThreads));
}

// Whether this build has the format, or what it lacked.
std::string Support(ImageFormat format, const char* package)
{
    return FormatBuiltIn(format)
               ? "Read and written."
               : std::string("\n        Not in this build (needs ") + package + ").";
}

void PrintHelp()
{
    printf("Usage: bilinear-zoom --zoom F INPUT [OUTPUT]\n"
           "\n"
           "Zooms INPUT by the factor F with the bilinear interpolation of bilinear-demo: output\n"
           "sample (i, j) comes from source position (i / F, j / F), with no half-sample offset;\n"
           "it mixes the four neighbours and truncates the result. Where the upper-left\n"
           "neighbour would be on the last row or column, or beyond, the sample is the maximum\n"
           "value in every channel (opaque white). The output has (rows x F) rows and\n"
           "(columns x F) columns, each truncated.\n"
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
           "  -t, --threads N    how many threads share the work (default: one per CPU this\n"
           "                     process may use, here %d; also --threads=N); where fewer can\n"
           "                     be started, those do the work\n"
           "  -f, --format FMT   the output's format: png, jpeg, pgm or ppm (default: by the\n"
           "                     OUTPUT's extension; for \"-\", the input's format)\n"
           "  -q, --quality Q    JPEG quality, 1 to 100 (default 90); only for JPEG output\n"
           "  -v, --verbose      tell on standard error how many threads did the work\n"
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n"
           "\n"
           "Formats. The input's is told by its first bytes, never by its name; the output's by\n"
           "--format, else by its extension (.png, .jpg or .jpeg, .pgm, .ppm, in any case).\n"
           "  PNG   gray, gray and alpha, RGB, RGBA; 8 and 16 bits (palettes and\n"
           "        transparency expanded); ICC profile, Exif, density. %s\n"
           "  JPEG  gray and colour, baseline and progressive (CMYK is refused); 8 bits;\n"
           "        ICC profile, Exif, JFIF density. %s\n"
           "  PGM   gray, binary (P5) and ASCII (P2), any maxval 1..65535. Written as P5.\n"
           "  PPM   colour, binary (P6) and ASCII (P3), any maxval 1..65535. Written as P6\n"
           "        (gray as equal red, green and blue).\n"
           "A colour image is not written as PGM, nor transparency as PGM, PPM or JPEG: no\n"
           "silent conversion.\n"
           "\n"
           "The output is written to a temporary file beside it, made before INPUT is read,\n"
           "and renamed into place when complete. A file it replaces keeps its mode and owner;\n"
           "a symbolic link is written where it leads; a FIFO or a device is written directly.\n"
           "Exit status: 0 on success, 1 when a file cannot be read or written, 2 for a wrong\n"
           "command line.\n",
           DefaultThreads(), Support(ImageFormat::Png, "libpng-dev").c_str(),
           Support(ImageFormat::Jpeg, "libjpeg62-turbo-dev").c_str());
}

// The formats of this build, for --version.
std::string BuiltInFormats()
{
    std::string names;
    for (ImageFormat format :
         {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Pgm, ImageFormat::Ppm})
        if (FormatBuiltIn(format))
            names += std::string(names.empty() ? "" : ", ") + FormatName(format);
    return names;
}

struct Command
{
    std::optional<double> zoom;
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

void SetZoom(Command& command, const std::string& text)
{
    try
    {
        command.zoom = ParseZoom(text);
    }
    catch (const ImageError& error)
    {
        throw UsageError{std::string("--zoom: ") + error.what()};
    }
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

constexpr ValueOption kValueOptions[] = {
    {"-z", "--zoom", SetZoom},
    {"-t", "--threads", SetThreads},
    {"-f", "--format", SetFormat},
    {"-q", "--quality", SetQuality},
};

// Applies the option with a value that `arg` is; throws UsageError when it is none.
void SetOption(Command& command, const std::string& arg, int argc, char** argv, int& n)
{
    for (const ValueOption& option : kValueOptions)
    {
        const std::optional<std::string> value =
            OptionValue(arg, option.shortName, option.longName, argc, argv, n);
        if (value)
        {
            option.set(command, *value);
            return;
        }
    }
    throw UsageError{"unknown option '" + arg + "'"};
}

Command ParseCommand(int argc, char** argv)
{
    Command command;
    bool optionsEnded = false;
    for (int n = 1; n < argc; n++)
    {
        const std::string arg = argv[n];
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
            SetOption(command, arg, argc, argv, n);
    }
    return command;
}

// Gray cells as the demo prints them; a cell of several channels as "row column v1,v2,v3".
void PrintGrid(const Image& image)
{
    const auto sample = [&image](std::size_t n)
    { return image.Wide() ? int{image.samples16[n]} : int{image.samples[n]}; };
    std::size_t n = 0;
    for (int i = 0; i < image.height; i++)
    {
        for (int j = 0; j < image.width; j++)
        {
            if (image.channels == 1 && !image.Wide())
                PrintCell(i, j, image.samples[n++]);
            else if (image.channels == 1)
                printf("%d %d %2d\t", i, j, sample(n++));
            else
            {
                printf("%d %d %d", i, j, sample(n++));
                for (int k = 1; k < image.channels; k++)
                    printf(",%d", sample(n++));
                printf("\t");
            }
        }
        printf("\n");
    }
}

int Fail(const std::string& file, const ImageError& error, int status = 1)
{
    const char* name = file == "-" ? "standard input" : file.c_str();
    (void)fprintf(stderr, "%s: %s: %s\n", kProgram, name, error.what());
    return status;
}

int FailOutput(const std::string& file, const ImageError& error, int status = 1)
{
    return Fail(file == "-" ? "standard output" : file, error, status);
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
        return FailOutput(output, ImageError("unknown format '" +
                                             std::filesystem::path(output).extension().string() +
                                             "' (use .png, .jpg, .jpeg, .pgm or .ppm, or "
                                             "--format)"));
    if (format && !FormatBuiltIn(*format))
        return FailOutput(
            output, ImageError(std::string("this build cannot write ") + FormatName(*format)));
    if (format && command.quality && *format != ImageFormat::Jpeg)
        return FailOutput(output, QualityNotJpeg(), 2);
    return 0;
}

int Run(const Command& command)
{
    const auto started = std::chrono::steady_clock::now();
    const std::string& input = command.files[0];
    const std::string* outputPath = command.files.size() == 2 ? &command.files[1] : nullptr;
    // The output is made ready first, so that one that cannot be written is told before any
    // work is done.
    std::optional<ImageFormat> outputFormat;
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

    Image source;
    ImageFormat inputFormat = ImageFormat::Pgm;
    try
    {
        source = ReadImageFile(input, &inputFormat);
    }
    catch (const ImageError& error)
    {
        return discard(Fail(input, error));
    }
    catch (const std::bad_alloc&)
    {
        return discard(Fail(input, ImageError("not enough memory to read it")));
    }

    Image zoomed;
    ThreadPool pool(command.threads);
    try
    {
        if (command.verbose)
        {
            if (pool.Threads() < command.threads)
                (void)fprintf(stderr, "%s: %d threads (%d asked for; no more could be started)\n",
                              kProgram, pool.Threads(), command.threads);
            else
                (void)fprintf(stderr, "%s: %d threads\n", kProgram, pool.Threads());
        }
        zoomed = ZoomImage(source, *command.zoom, &pool);
    }
    catch (const ImageError& error)
    {
        return discard(Fail(input, error));
    }
    catch (const std::bad_alloc&)
    {
        // Within the size limit, but more than this machine can give.
        return discard(Fail(input, ImageError("not enough memory to zoom it")));
    }
    source = Image{};

    if (!output)
    {
        PrintGrid(zoomed);
        return CloseStandardOutput(kProgram);
    }
    const ImageFormat format = outputFormat.value_or(PipedFormat(inputFormat, zoomed));
    if (command.quality && format != ImageFormat::Jpeg)
        return discard(FailOutput(*outputPath, QualityNotJpeg(), 2));
    WriteOptions options;
    options.quality = command.quality.value_or(options.quality);
    options.run = [&pool](int count, const std::function<void(int)>& task)
    { pool.Run(count, task); };
    try
    {
        // Erased before any message below.
        Progress progress(kProgram, zoomed.height, started);
        options.rowsDone = [&progress](int rows) { progress.Add(rows); };
        WriteImage(zoomed, format, options, output->Stream());
        output->Commit();
    }
    catch (const ImageError& error)
    {
        return discard(FailOutput(*outputPath, error));
    }
    catch (const std::bad_alloc&)
    {
        return discard(FailOutput(*outputPath, ImageError("not enough memory to write it")));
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
            if (!command.zoom)
                throw UsageError{"the zoom factor is missing (--zoom F)"};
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
        printf("bilinear-zoom %s\nformats read and written: %s\n", BILINEAR_DEMO_VERSION,
               BuiltInFormats().c_str());
        return CloseStandardOutput(kProgram);
    }
    return Run(command);
}
