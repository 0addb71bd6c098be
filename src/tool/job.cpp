/*
 * Turns a typed command into one Job, or throws a Failure where options clash or a name cannot
 * serve. ResolveJob checks first how the options go together, then copies them into the job, and
 * then looks at the file system: a batch goes through ResolveBatch, a single run through
 * ResolveOutput and CheckSvg. The Job's own methods serve later, when the source image is known:
 * they turn the factor or size rule into real lengths and settle a format the command line left
 * open. They rely on CheckTogether having let through exactly one way of giving the size.
 */
#include "tool/job.h"

#include "system/platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

namespace fs = std::filesystem;

bool IsFolder(const std::string& path)
{
    // With an error code the query does not throw: a path that is missing or cannot be examined
    // counts as no folder, so a new OUTPUT name passes.
    std::error_code error;
    return fs::is_directory(PathOf(path), error);
}

#if !defined(_WIN32)
// Whether two files' status is one file, open as descriptor `fd`. A device that keeps nothing,
// such as /dev/null, is nobody's file: only a terminal among devices counts.
bool OneFile(const struct stat& first, const struct stat& second, int fd)
{
    // An inode number is unique only within its device, so both must agree.
    if (first.st_dev != second.st_dev || first.st_ino != second.st_ino)
        return false;
    // For example, /dev/null as both input and output is allowed, while the same terminal on both
    // sides counts as one file.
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
    // stat follows symbolic links, so a link to the open file is found too. A name that does not
    // exist yet makes stat fail, and the answer is no.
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
    // The test for a regular file comes before OneFile, so its rule for devices is not reached
    // from here.
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && S_ISREG(first.st_mode) &&
           OneFile(first, second, a);
#endif
}

// Whether `path` names the INPUT's file, through links too.
bool SameAsInput(const std::string& path, const std::string& input)
{
    // "-" is no path to look up; standard input is compared through its descriptor, 0, which also
    // finds a file redirected into it.
    if (input == "-")
        return IsOpenAs(path, 0);
    return SameFile(path, input);
}

bool TakesQuality(ImageFormat format)
{
    // Asked in two places: by ResolveOutput when the command line settles the format, and by
    // FormatFor when only the input does.
    return format == ImageFormat::Jpeg || format == ImageFormat::Webp;
}

Failure QualityNotJpeg(const std::string& output)
{
    return UsageFailure("--quality is only for JPEG and WebP output", OutputName(output));
}

// OUTPUT's format, and what is wrong with OUTPUT, told before any work is done.
void ResolveOutput(Job& job, const TypedCommand& typed)
{
    const std::string& output = *job.output;
    // After this function the format is still empty in one case only, "-" without --format. The
    // checks at the end then pass over it, and FormatFor decides once the input's format is known.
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
        // --format goes before the extension: out.png with --format webp stays WebP, and an
        // unknown extension is no error then.
        if (!job.outputFormat)
            job.outputFormat = FormatOfExtension(output);
        if (!job.outputFormat)
            throw Failure{
                output,
                "unknown format '" + PathOf(output).extension().u8string() +
                    "' (use .png, .jpg, .jpeg, .pgm, .ppm, .webp, .tif or .tiff, or --format)",
                1};
    }
    // Knowing a format is not enough, as a build may read it without writing it. GIF gets its own
    // message because no other build would help.
    if (job.outputFormat && !FormatWritable(*job.outputFormat))
        throw Failure{OutputName(output),
                      *job.outputFormat == ImageFormat::Gif
                          ? "GIF is read, never written: name another format"
                          : std::string("this build cannot write ") + FormatName(*job.outputFormat),
                      1};
    if (job.outputFormat && job.quality && !TakesQuality(*job.outputFormat))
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
    // OUTPUT needs no comparison with this name: --svg requires --explain, and CheckOneSample
    // refuses --explain together with an OUTPUT.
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
    // An extension that belongs to an image format is refused, since SVG text under a name such as
    // a.png would mislead whatever opens it. Other extensions, or none, are accepted.
    if (const std::optional<ImageFormat> format = FormatOfExtension(svg))
        throw Failure{svg,
                      std::string("--svg draws an SVG picture, not ") + FormatName(*format) +
                          " (name it .svg)",
                      1};
}

// -o DIR: files to read, each named.
void CheckBatch(const TypedCommand& typed)
{
    if (typed.explain || typed.compare)
        throw UsageFailure(std::string(typed.explain ? "--explain" : "--compare") +
                           " prints one sample; leave out -o DIR");
    if (typed.outputDir->empty())
        throw UsageFailure("the -o folder's name is empty");
    if (typed.files.empty())
        throw UsageFailure("the INPUT files are missing");
    // Each name must yield an output name of its own, which neither an empty name nor "-" can do.
    for (const std::string& file : typed.files)
    {
        if (file.empty())
            throw UsageFailure("an INPUT name is empty");
        if (file == "-")
            throw UsageFailure("-o DIR zooms files, and standard input has no name to give its "
                               "output; name a file");
    }
}

// The extension a batch gives its outputs for --format.
std::string ExtensionOf(ImageFormat format)
{
    // The characters pass through unsigned char because tolower is undefined for negative values
    // other than EOF. A name that lowers to "jpeg" becomes ".jpg"; the others keep their full
    // name.
    std::string name = FormatName(format);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c)
                   { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return "." + (name == "jpeg" ? std::string("jpg") : name);
}

#if !defined(_WIN32)
// A file's device and inode, where it exists.
std::optional<std::pair<dev_t, ino_t>> IdOf(const std::string& path)
{
    // stat follows links, so two names for one file give the same pair. A file that does not exist
    // has no id, and callers pass over it.
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return std::make_pair(status.st_dev, status.st_ino);
}
#endif

// -o DIR: the folder checked, and each INPUT's output in it, none of them over an input or
// another output.
void ResolveBatch(Job& job, const TypedCommand& typed)
{
    const std::string& folder = *typed.outputDir;
    std::error_code error;
    if (!fs::exists(PathOf(folder), error))
        throw Failure{folder, "no such folder (make it first)", 1};
    if (!IsFolder(folder))
        throw Failure{folder, "is not a folder", 1};
#if !defined(_WIN32)
    // Making a file in a folder takes both write and search permission, so both are asked for,
    // before any image is zoomed.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw Failure{folder, std::string("cannot write in it: ") + std::strerror(errno), 1};
    // Every INPUT is recorded before the first output is looked at, so an output is checked
    // against all of them and not just its own. An INPUT that does not exist gets no entry here.
    std::map<std::pair<dev_t, ino_t>, std::string> inputs;
    for (const std::string& input : typed.files)
        if (const auto id = IdOf(input))
            inputs.emplace(*id, input);
#endif
    std::map<std::string, std::string> outputs; // each output, and its INPUT
    for (const std::string& input : typed.files)
    {
        // Only the last part of the path is kept: a/cat.png and b/cat.png both become cat.png in
        // the folder. With --format the extension is replaced too, so cat.png and cat.jpg also
        // meet in one name.
        fs::path name = PathOf(input).filename();
        if (typed.format)
            name.replace_extension(ExtensionOf(*typed.format));
        const std::string output = (PathOf(folder) / name).u8string();
        // emplace leaves an existing entry as it is, so on a clash `at` still points to the
        // earlier INPUT and the message can name both.
        const auto [at, added] = outputs.emplace(output, input);
        if (!added)
            throw Failure{
                output,
                "would be the output of both " + at->second + " and " + input + "; rename one", 1};
#if !defined(_WIN32)
        // Only an output that already exists has an id. This catches a folder that is the inputs'
        // own, as with -o . cat.png, and links that lead back to an INPUT.
        if (const auto id = IdOf(output))
            if (const auto found = inputs.find(*id); found != inputs.end())
                throw Failure{output, "is the INPUT " + found->second + "; -o would write over it",
                              1};
#else
        const auto same =
            std::find_if(typed.files.begin(), typed.files.end(),
                         [&](const std::string& other) { return SameFile(output, other); });
        if (same != typed.files.end())
            throw Failure{output, "is the INPUT " + *same + "; -o would write over it", 1};
#endif
        job.batch.emplace_back(input, output);
    }
}

// One way to give the output's size, and --linear with what it goes with.
void CheckSizeAndLight(const TypedCommand& typed)
{
    // Counting the ways given tells none from several: --zoom with --fit makes 2 and is refused,
    // and exactly 1 goes on.
    const int sizes =
        (typed.zoom ? 1 : 0) + (typed.size ? 1 : 0) + (typed.fit ? 1 : 0) + (typed.fill ? 1 : 0);
    if (sizes == 0)
        throw UsageFailure("the zoom factor is missing (--zoom F, --size WxH, --fit WxH or "
                           "--fill WxH)");
    if (sizes > 1)
        throw UsageFailure("--zoom, --size, --fit and --fill each set the output's size; give "
                           "one");
    if (typed.linear && (typed.like || typed.rounding))
        throw UsageFailure("--linear rounds to nearest on its way back from linear light; leave "
                           "out --like and --rounding");
    if (typed.linear && typed.antialias)
        throw UsageFailure("--linear mixes the four neighbours in linear light; it does not take "
                           "--antialias yet");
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
    // A second file name would be OUTPUT. Three or more names are left to CheckTogether, which
    // reports the third as unexpected.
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
    CheckSizeAndLight(typed);
    if (typed.like && (typed.coordinates || typed.edges || typed.rounding || typed.antialias))
        throw UsageFailure("--like sets the whole computation; leave out --coordinates, --edges, "
                           "--rounding and --antialias");
    // With a folder every name is an INPUT, so the limit of two names below must not apply.
    if (typed.outputDir)
    {
        CheckBatch(typed);
        return;
    }
    CheckOneSample(typed);
    // The order matters: files[0] and files[2] are read only after the size has been tested.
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

// The size rule and its box, where the size is not a factor.
void ResolveSize(Job& job, const TypedCommand& typed)
{
    if (typed.size)
    {
        job.box = *typed.size;
        // A 0 in the box stands for the side left open: (800, 0) gives Width, (0, 600) gives
        // Height and (800, 600) gives Exact.
        job.sizeRule = job.box.second == 0  ? SizeRule::Width
                       : job.box.first == 0 ? SizeRule::Height
                                            : SizeRule::Exact;
    }
    else if (typed.fit || typed.fill)
    {
        job.box = typed.fit ? *typed.fit : *typed.fill;
        job.sizeRule = typed.fit ? SizeRule::Fit : SizeRule::Fill;
    }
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

std::pair<int, int> Job::SizeFor(const Image& source) const
{
    // value() throws std::bad_optional_access, a std::logic_error, when the job has a factor and
    // no rule.
    const auto [columns, rows] = SizeByRule(sizeRule.value(), box, source.width, source.height);
    // The sides are compared before they are narrowed to int, so the message shows the size that
    // was really asked for.
    if (columns > kMaxSamples || rows > kMaxSamples)
        throw ImageError("the zoomed image would be too large (" + std::to_string(columns) + " x " +
                         std::to_string(rows) + ")");
    return {static_cast<int>(columns), static_cast<int>(rows)};
}

ZoomSettings Job::SettingsFor(const Image& source) const
{
    if (sizeRule)
    {
        const auto [columns, rows] = SizeFor(source);
        return SettingsForSize(source, columns, rows, sampling);
    }
    // Without a size rule the factor must be there; CheckSizeAndLight has seen to that for a job
    // made by ResolveJob.
    return SettingsForZoom(source, *zoom, sampling);
}

LikeRequest Job::LikeRequestFor(const Image& source) const
{
    // `like` is read without a test, so call this only for a job that has --like; --compare uses
    // the overload that names the library.
    return LikeRequestFor(source, *like);
}

LikeRequest Job::LikeRequestFor(const Image& source, Library library) const
{
    LikeRequest request;
    if (sizeRule)
        std::tie(request.width, request.height) = SizeFor(source);
    else
    {
        // The product is checked before LikeLength works out the sides. The factor goes into the
        // request on this path only; with a size rule just the two lengths are set.
        CheckZoomProduct(source, *zoom);
        request.width = LikeLength(library, source.width, *zoom);
        request.height = LikeLength(library, source.height, *zoom);
        request.factor = zoom;
    }
    // Sides that are each acceptable can still make too many samples together, so the whole size
    // is checked with the channels, whichever way it was found.
    CheckZoomedSize(request.width, request.height, source.channels);
    std::string why;
    if (!LikeTakes(library, source, why))
        throw ImageError(std::string("--like ") + LibraryName(library) + ": " + why);
    return request;
}

ImageFormat Job::FormatFor(ImageFormat inputFormat, const Image& zoomed) const
{
    // --format or the extension wins; otherwise the input's format is kept, apart from the cases
    // below. A PPM whose zoomed image has 1 channel goes out as PGM.
    ImageFormat format = inputFormat;
    if (outputFormat)
        format = *outputFormat;
    else if (inputFormat == ImageFormat::Pgm || inputFormat == ImageFormat::Ppm)
        // "-" without --format: PGM or PPM by the channels.
        format = zoomed.channels <= 2 ? ImageFormat::Pgm : ImageFormat::Ppm;
    else if (inputFormat == ImageFormat::Gif)
        format = ImageFormat::Png; // GIF is never written
    // ResolveOutput could not test --quality while the format was open: a PNG input written to "-"
    // with --quality is refused only here.
    if (quality && !TakesQuality(format))
        throw QualityNotJpeg(output.value_or("-"));
    return format;
}

namespace
{

// The conventions typed, the rest left as the demo's.
Sampling SamplingOf(const TypedCommand& typed)
{
    // A default Sampling holds the demo's choices, so only what was typed is overwritten. The edge
    // rule and its constant come as a pair and are copied together.
    Sampling sampling;
    if (typed.coordinates)
        sampling.coordinates = *typed.coordinates;
    if (typed.edges)
    {
        sampling.edges = typed.edges->edges;
        sampling.constant = typed.edges->constant;
    }
    if (typed.rounding)
        sampling.rounding = *typed.rounding;
    sampling.antialias = typed.antialias;
    return sampling;
}

} // namespace

Job ResolveJob(const TypedCommand& typed, int defaultThreads)
{
    Job job;
    // These three return before any check, so --help works beside options that would clash and
    // needs no INPUT. Help goes before version, and version before the completion.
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
    // CheckTogether has refused an empty list, in a batch as well, so there is a first file.
    job.input = files[0];
    if (files.size() == 2 && !typed.outputDir)
        job.output = files[1];
    job.quality = typed.quality;
    job.zoom = typed.zoom;
    ResolveSize(job, typed);
    job.upright = !typed.keepOrientation.value_or(false);
    job.keep = typed.keep.value_or(Keep{});
    job.background = typed.background;
    job.linear = typed.linear;
    job.sampling = SamplingOf(typed);
    job.like = typed.like;
    // Both actions share one field for the row and column; they cannot overwrite each other, as
    // giving both was refused earlier.
    if (typed.explain)
        job.explain = *typed.explain;
    if (typed.compare)
        job.explain = *typed.compare;
    job.language = typed.language.value_or(Language::Korean);
    job.svg = typed.svg;
    job.threads = typed.threads.value_or(defaultThreads);
    job.threadsGiven = typed.threads.has_value();
    job.verbose = typed.verbose;

    // A batch replaces the action chosen above and returns here, since the checks that follow
    // concern a single OUTPUT, standard output and --svg.
    if (typed.outputDir)
    {
        job.action = Job::Action::Batch;
        job.outputFormat = typed.format;
        if (job.outputFormat && !FormatBuiltIn(*job.outputFormat))
            throw Failure{"--format",
                          std::string("this build cannot write ") + FormatName(*job.outputFormat),
                          1};
        ResolveBatch(job, typed);
        return job;
    }
    if (job.output)
        ResolveOutput(job, typed);
    // Standard output open on the INPUT's file, for the image, the grid or the explanation, would
    // be written while it is read.
    const bool toStandardOutput = !job.output || *job.output == "-";
    // Appending with a.pgm - >> a.pgm is refused this way. When the input is "-" there is no name
    // to look up, so the two descriptors are compared with each other.
    if (toStandardOutput && (job.input == "-" ? SameDescriptors(0, 1) : IsOpenAs(job.input, 1)))
        throw Failure{"standard output", "is the same file as the input " + InputName(job.input),
                      1};
    if (job.svg)
        CheckSvg(job);
    return job;
}
