#include "tool/job.h"

#include "system/platform.h"

#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;

bool IsFolder(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(PathOf(path), error);
}

#if !defined(_WIN32)
// Whether two files' status is one file, open as descriptor `fd`. A device that keeps nothing,
// such as /dev/null, is nobody's file: only a terminal among devices counts.
bool OneFile(const struct stat& first, const struct stat& second, int fd)
{
    if (first.st_dev != second.st_dev || first.st_ino != second.st_ino)
        return false;
    return !S_ISCHR(first.st_mode) || isatty(fd) != 0;
}
#endif

// Whether `path` is the file open as descriptor `fd`.
bool IsOpenAs(const std::string& path, int fd)
{
#if defined(_WIN32)
    (void)path;
    (void)fd;
    return false;
#else
    struct stat named = {};
    struct stat open = {};
    return stat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && OneFile(named, open, fd);
#endif
}

// Whether descriptors `a` and `b` are open on one regular file (a socket or a terminal may well
// be both, as a stream both ways).
bool SameDescriptors(int a, int b)
{
#if defined(_WIN32)
    (void)a;
    (void)b;
    return false;
#else
    struct stat first = {};
    struct stat second = {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && S_ISREG(first.st_mode) &&
           OneFile(first, second, a);
#endif
}

// Whether `path` names the INPUT's file, through links too.
bool SameAsInput(const std::string& path, const std::string& input)
{
    if (input == "-")
        return IsOpenAs(path, 0);
    return SameFile(path, input);
}

Failure QualityNotJpeg(const std::string& output)
{
    return UsageFailure("--quality is only for JPEG output", OutputName(output));
}

// OUTPUT's format, and what is wrong with OUTPUT, told before any work is done.
void ResolveOutput(Job& job, const TypedCommand& typed)
{
    const std::string& output = *job.output;
    job.outputFormat = typed.format;
    if (output != "-")
    {
        if (IsFolder(output))
            throw Failure{output, "is a folder", 1};
        // Replacing the input would lose it before it is read.
        if (SameAsInput(output, job.input))
            throw Failure{output, "is the same file as the input " + InputName(job.input), 1};
        // Messages would go into the image.
        if (IsOpenAs(output, 2))
            throw Failure{output, "is standard error, where messages go; name another file", 1};
        if (!job.outputFormat)
            job.outputFormat = FormatOfExtension(output);
        if (!job.outputFormat)
            throw Failure{output,
                          "unknown format '" + PathOf(output).extension().u8string() +
                              "' (use .png, .jpg, .jpeg, .pgm or .ppm, or --format)",
                          1};
    }
    if (job.outputFormat && !FormatBuiltIn(*job.outputFormat))
        throw Failure{OutputName(output),
                      std::string("this build cannot write ") + FormatName(*job.outputFormat), 1};
    if (job.outputFormat && job.quality && *job.outputFormat != ImageFormat::Jpeg)
        throw QualityNotJpeg(output);
}

// --svg is a second output, beside the explanation's text on standard output.
void CheckSvg(const Job& job)
{
    const std::string& svg = *job.svg;
    if (svg == "-")
        throw UsageFailure("standard output takes the explanation's text; name a file for the "
                           "picture",
                           "--svg -");
    if (SameAsInput(svg, job.input))
        throw Failure{svg, "is the INPUT; --svg would write over it", 1};
    if (IsOpenAs(svg, 2))
        throw Failure{svg, "is standard error, where messages go; name another file", 1};
    if (IsOpenAs(svg, 1))
        throw Failure{svg,
                      "is standard output, where the explanation's text goes; name another "
                      "file for the picture",
                      1};
    if (IsFolder(svg))
        throw Failure{svg, "is a folder", 1};
    if (const std::optional<ImageFormat> format = FormatOfExtension(svg))
        throw Failure{svg,
                      std::string("--svg draws an SVG picture, not ") + FormatName(*format) +
                          " (name it .svg)",
                      1};
}

// --explain and --compare, which print one sample, and what goes with them.
void CheckOneSample(const TypedCommand& typed)
{
    if (typed.explain && typed.compare)
        throw UsageFailure("--explain and --compare both tell one sample; give one");
    if (typed.like && typed.compare)
        throw UsageFailure("--compare sets every library beside the others; leave out --like");
    if (typed.like && typed.svg)
        throw UsageFailure("--svg draws the taught rule's four neighbours; it does not take "
                           "--like");
    if (typed.svg && !typed.explain)
        throw UsageFailure("--svg goes with --explain ROW,COL");
    if (typed.language && !typed.explain && !typed.compare)
        throw UsageFailure("--lang goes with --explain ROW,COL or --compare ROW,COL");
    const bool output = typed.files.size() == 2;
    if (typed.explain && output)
        throw UsageFailure("--explain prints a sample instead of writing OUTPUT; leave OUTPUT out");
    if (typed.compare && output)
        throw UsageFailure("--compare prints a sample instead of writing OUTPUT; leave OUTPUT out");
}

// How the options and files go together: a usage error where they do not.
void CheckTogether(const TypedCommand& typed)
{
    const std::vector<std::string>& files = typed.files;
    if (!typed.zoom && !typed.size)
        throw UsageFailure("the zoom factor is missing (--zoom F, or --size WxH)");
    if (typed.zoom && typed.size)
        throw UsageFailure("--zoom and --size both set the output's size; give one");
    if (typed.like && (typed.coordinates || typed.edges || typed.rounding))
        throw UsageFailure("--like sets the whole computation; leave out --coordinates, --edges "
                           "and --rounding");
    CheckOneSample(typed);
    if (files.empty())
        throw UsageFailure("the INPUT file is missing");
    if (files.size() > 2)
        throw UsageFailure("unexpected argument '" + files[2] + "'");
    if (files[0].empty())
        throw UsageFailure("the INPUT name is empty");
    if (files.size() == 2 && files[1].empty())
        throw UsageFailure("the OUTPUT name is empty");
    if (typed.svg && typed.svg->empty())
        throw UsageFailure("the --svg name is empty");
}

} // namespace

std::string InputName(const std::string& path)
{
    return path == "-" ? "standard input" : path;
}

std::string OutputName(const std::string& path)
{
    return path == "-" ? "standard output" : path;
}

ZoomSettings Job::SettingsFor(const Image& source) const
{
    if (size)
        return SettingsForSize(source, size->first, size->second, sampling);
    return SettingsForZoom(source, *zoom, sampling);
}

LikeRequest Job::LikeRequestFor(const Image& source) const
{
    return LikeRequestFor(source, *like);
}

LikeRequest Job::LikeRequestFor(const Image& source, Library library) const
{
    LikeRequest request;
    if (size)
    {
        request.width = size->first;
        request.height = size->second;
    }
    else
    {
        CheckZoomProduct(source, *zoom);
        request.width = LikeLength(library, source.width, *zoom);
        request.height = LikeLength(library, source.height, *zoom);
        request.factor = zoom;
    }
    CheckZoomedSize(request.width, request.height, source.channels);
    std::string why;
    if (!LikeTakes(library, source, why))
        throw ImageError(std::string("--like ") + LibraryName(library) + ": " + why);
    return request;
}

ImageFormat Job::FormatFor(ImageFormat inputFormat, const Image& zoomed) const
{
    ImageFormat format = inputFormat;
    if (outputFormat)
        format = *outputFormat;
    else if (inputFormat == ImageFormat::Pgm || inputFormat == ImageFormat::Ppm)
        // "-" without --format: PGM or PPM by the channels.
        format = zoomed.channels <= 2 ? ImageFormat::Pgm : ImageFormat::Ppm;
    if (quality && format != ImageFormat::Jpeg)
        throw QualityNotJpeg(output.value_or("-"));
    return format;
}

Job ResolveJob(const TypedCommand& typed, int defaultThreads)
{
    Job job;
    if (typed.help || typed.version || typed.generate)
    {
        job.action = typed.help      ? Job::Action::Help
                     : typed.version ? Job::Action::Version
                                     : Job::Action::Completion;
        return job;
    }
    CheckTogether(typed);
    const std::vector<std::string>& files = typed.files;
    job.action = typed.explain   ? Job::Action::Explain
                 : typed.compare ? Job::Action::Compare
                                 : Job::Action::Zoom;
    job.input = files[0];
    if (files.size() == 2)
        job.output = files[1];
    job.quality = typed.quality;
    job.zoom = typed.zoom;
    job.size = typed.size;
    if (typed.coordinates)
        job.sampling.coordinates = *typed.coordinates;
    if (typed.edges)
    {
        job.sampling.edges = typed.edges->edges;
        job.sampling.constant = typed.edges->constant;
    }
    if (typed.rounding)
        job.sampling.rounding = *typed.rounding;
    job.like = typed.like;
    if (typed.explain)
        job.explain = *typed.explain;
    if (typed.compare)
        job.explain = *typed.compare;
    job.language = typed.language.value_or(Language::Korean);
    job.svg = typed.svg;
    job.threads = typed.threads.value_or(defaultThreads);
    job.threadsGiven = typed.threads.has_value();
    job.verbose = typed.verbose;

    if (job.output)
        ResolveOutput(job, typed);
    // Standard output open on the INPUT's file, for the image, the grid or the explanation, would
    // be written while it is read.
    const bool toStandardOutput = !job.output || *job.output == "-";
    if (toStandardOutput && (job.input == "-" ? SameDescriptors(0, 1) : IsOpenAs(job.input, 1)))
        throw Failure{"standard output", "is the same file as the input " + InputName(job.input),
                      1};
    if (job.svg)
        CheckSvg(job);
    return job;
}
