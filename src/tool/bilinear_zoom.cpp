// bilinear-zoom: the demo's bilinear zoom applied to PGM and PNG pictures.
#include "demo/grid_dump.h"
#include "demo/standard_output.h"
#include "formats/image_files.h"
#include "formats/png_image.h"
#include "tool/output_file.h"
#include "tool/thread_pool.h"
#include "tool/zoom_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

void PrintHelp()
{
    printf("Usage: bilinear-zoom --zoom F INPUT [OUTPUT]\n"
           "\n"
           "Zooms INPUT by the factor F with the bilinear interpolation of bilinear-demo: output\n"
           "sample (i, j) comes from source position (i / F, j / F), with no half-sample offset;\n"
           "it mixes the four neighbours and truncates the result. Where the upper-left\n"
           "neighbour would be on the last row or column, or beyond, the sample is 255 (white).\n"
           "The output has (rows x F) rows and (columns x F) columns, each truncated.\n"
           "\n"
           "Writes OUTPUT, or with no OUTPUT prints the zoomed image on standard output as a grid\n"
           "of cells \"row column value\" separated by tabs, a line per row.\n"
           "\n"
           "Options:\n"
           "  -z, --zoom F     the zoom factor, a number greater than 0 (also --zoom=F)\n"
           "  -t, --threads N  how many threads share the work (default: one per CPU this\n"
           "                   process may use, here %d; also --threads=N); where fewer can\n"
           "                   be started, those do the work\n"
           "  -v, --verbose    tell on standard error how many threads did the work\n"
           "  -h, --help       show this help and exit\n"
           "      --version    show the version and exit\n"
           "\n"
           "Formats, by file extension:\n"
           "  .pgm  reads binary (P5) and ASCII (P2) PGM with comments and any maxval from 1 to\n"
           "        65535; samples of another maxval than 255 are scaled to 0..255, rounding to\n"
           "        nearest. Writes binary PGM (P5) with maxval 255.\n"
           "  .png  reads %s.\n"
           "        Writes PNG with the image's channels, at 8 bits or 16.\n"
           "\n"
           "The output is written to a temporary file beside it, made before INPUT is read,\n"
           "and renamed into place when complete. A file it replaces keeps its mode and owner;\n"
           "a symbolic link is written where it leads; a FIFO or a device is written directly.\n"
           "Exit status: 0 on success, 1 when a file cannot be read or written, 2 for a wrong\n"
           "command line.\n",
           DefaultThreads(), kPngConversion);
}

struct Command
{
    std::optional<double> zoom;
    int threads = DefaultThreads();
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
        else if (arg == "-v" || arg == "--verbose")
            command.verbose = true;
        else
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

int Run(const Command& command)
{
    const std::string& input = command.files[0];
    const std::string* outputPath = command.files.size() == 2 ? &command.files[1] : nullptr;
    // The output is made ready first, so that one that cannot be written is told before any
    // work is done.
    std::optional<OutputFile> output;
    ImageFormat format = ImageFormat::Pgm;
    if (outputPath != nullptr)
    {
        try
        {
            format = FormatOf(*outputPath);
            output.emplace(*outputPath);
        }
        catch (const ImageError& error)
        {
            return Fail(*outputPath, error);
        }
    }
    // Tells what went wrong with `file`, and removes the output's temporary file.
    const auto fail = [&](const std::string& file, const ImageError& error)
    {
        Fail(file, error);
        try
        {
            if (output)
                output->Discard();
        }
        catch (const ImageError& leftOver)
        {
            Fail(*outputPath, leftOver);
        }
        return 1;
    };

    Image source;
    try
    {
        source = ReadImageFile(input);
    }
    catch (const ImageError& error)
    {
        return fail(input, error);
    }
    catch (const std::bad_alloc&)
    {
        return fail(input, ImageError("not enough memory to read it"));
    }

    Image zoomed;
    try
    {
        ThreadPool pool(command.threads);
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
        return fail(input, error);
    }
    catch (const std::bad_alloc&)
    {
        // Within the size limit, but more than this machine can give.
        return fail(input, ImageError("not enough memory to zoom it"));
    }
    source = Image{};

    if (!output)
    {
        PrintGrid(zoomed);
        return CloseStandardOutput(kProgram);
    }
    try
    {
        WriteImage(output->Stream(), format, zoomed);
        output->Commit();
    }
    catch (const ImageError& error)
    {
        return fail(*outputPath, error);
    }
    catch (const std::bad_alloc&)
    {
        return fail(*outputPath, ImageError("not enough memory to write it"));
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
        printf("bilinear-zoom %s\n", BILINEAR_DEMO_VERSION);
        return CloseStandardOutput(kProgram);
    }
    return Run(command);
}
