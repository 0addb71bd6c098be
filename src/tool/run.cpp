#include "tool/run.h"

#include "formats/exif.h"
#include "formats/image_files.h"
#include "libraries/libraries.h"
#include "system/cpus.h"
#include "system/output_file.h"
#include "tool/grid.h"
#include "tool/help.h"
#include "tool/photo.h"
#include "tool/progress.h"
#include "tool/text_output.h"
#include "zoom/explain.h"
#include "zoom/explain_like.h"
#include "zoom/like_stream.h"
#include "zoom/linear.h"
#include "zoom/thread_pool.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace
{

int Tell(const Failure& failure)
{
    Complain((failure.thing.empty() ? "" : failure.thing + ": ") + failure.message);
    return failure.status;
}

int FailInput(const std::string& input, const ImageError& error)
{
    return Tell(Failure{InputName(input), error.what(), 1});
}

int FailOutput(const std::string& output, const ImageError& error)
{
    return Tell(Failure{OutputName(output), error.what(), 1});
}

// -v: how many threads do the work.
void TellThreads(const ThreadPool& pool, int asked)
{
    const char* threads = pool.Threads() == 1 ? "thread" : "threads";
    if (pool.Threads() < asked && pool.FewerForTheWork())
        Complain(std::to_string(pool.Threads()) + " " + threads + " (of " + std::to_string(asked) +
                 ": more would not make this work faster)");
    else if (pool.Threads() < asked)
        Complain(std::to_string(pool.Threads()) + " " + threads + " (" + std::to_string(asked) +
                 " asked for; no more could be started)");
    else
        Complain(std::to_string(pool.Threads()) + " " + threads);
}

// A failure of the input, told apart from the output's when the stream passes it on.
class InputError : public ImageError
{
public:
    using ImageError::ImageError;
};

// The input's rows, its failures made InputErrors.
// What a reader or writer of the file left out or mended, told as a warning: the run goes on.
Warn WarnAbout(const std::string& name)
{
    return [name](const std::string& message) { Complain(name + ": warning: " + message); };
}

// The Exif orientation the job applies to the picture: 1 with --orientation keep.
int OrientationFor(const Job& job, const Image& source)
{
    if (!job.upright)
        return 1;
    // A TIFF tells it in a tag of its own; the others in their Exif.
    return source.metadata.orientation != 0 ? source.metadata.orientation
                                            : ExifOrientation(source.metadata.exif);
}

// Whether the zoomed image's alpha is flattened before it is written as `format` (nothing for
// the grid, which shows alpha).
bool Flattens(const Job& job, const Image& zoomed, std::optional<ImageFormat> format)
{
    return zoomed.HasAlpha() && (job.background || (format && !FormatHoldsAlpha(*format)));
}

class InputRows : public RowReader
{
public:
    explicit InputRows(std::unique_ptr<RowReader> reader) : m_reader(std::move(reader))
    {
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
    std::uint64_t BytesInPlace() override
    {
        return m_reader->BytesInPlace();
    }
    const std::uint8_t* RowsInPlace(int count) override
    {
        const std::uint8_t* rows = nullptr;
        Tagged([&] { rows = m_reader->RowsInPlace(count); });
        return rows;
    }
    void Finish() override
    {
        Tagged([&] { m_reader->Finish(); });
    }

    // After Finish: whether an Exif block came after the image data, too late for a header
    // written before it.
    bool ExifCameLate() const
    {
        return m_reader->Header().metadata.exif != m_header.metadata.exif;
    }
    // The Exif block as it stands after Finish, with the one that came late.
    const std::string& FinalExif() const
    {
        return m_reader->Header().metadata.exif;
    }

private:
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

// What a run has open: its outputs, made ready before the input is read, and then the input.
struct Opened
{
    std::optional<OutputFile> output; // OUTPUT, where there is one
    std::optional<OutputFile> svg;    // --svg's picture
    std::optional<InputRows> input;
    ImageFormat inputFormat = ImageFormat::Pgm;
};

// The whole input, or the status of its failure, told.
std::optional<Image> ReadSource(const Job& job, InputRows& input, int& status)
{
    try
    {
        Image source = ReadToEnd(input);
        // The sample is the upright picture's, as the zoom's.
        if (const int orientation = OrientationFor(job, source); orientation != 1)
            source = Upright(source, orientation);
        return source;
    }
    catch (const ImageError& error)
    {
        status = FailInput(job.input, error);
    }
    catch (const std::bad_alloc&)
    {
        status = FailInput(job.input, ImageError("not enough memory to read it"));
    }
    return std::nullopt;
}

// "--explain 3,5" or "--compare 3,5", for a sample outside the output.
Failure OutsideFailure(const char* option, const Job& job, const ImageError& error)
{
    return Failure{std::string(option) + " " + std::to_string(job.explain.first) + "," +
                       std::to_string(job.explain.second),
                   error.what(), 2};
}

// --explain --like: prints how that library computes the one sample.
int ExplainLike(const Job& job, const Image& source)
{
    LikeRequest request;
    try
    {
        request = job.LikeRequestFor(source);
    }
    catch (const ImageError& error)
    {
        return FailInput(job.input, error);
    }
    LikeAccount account;
    try
    {
        CheckLikeSample(job.explain.first, job.explain.second, request.width, request.height);
        account = AccountLike(*job.like, source, request, job.explain.first, job.explain.second);
    }
    catch (const ImageError& error)
    {
        return Tell(OutsideFailure("--explain", job, error));
    }
    PutText(LikeExplanationText(account, source, request.width, request.height, job.explain.first,
                                job.explain.second, job.language));
    return FinishStandardOutput();
}

// --compare: the one sample as the taught rule and then every library make it.
int Compare(const Job& job, InputRows& input)
{
    int status = 0;
    const std::optional<Image> source = ReadSource(job, input, status);
    if (!source)
        return status;
    Explanation taught;
    try
    {
        const ZoomSettings settings = job.SettingsFor(*source);
        try
        {
            taught = ExplainSample(*source, settings, job.explain.first, job.explain.second);
            if (job.linear)
                ExplainInLinearLight(taught);
        }
        catch (const ImageError& error)
        {
            return Tell(OutsideFailure("--compare", job, error));
        }
    }
    catch (const ImageError& error)
    {
        return FailInput(job.input, error);
    }
    // The samples as written to a file of the input's format, as OUTPUT - would be.
    PutText(ComparisonText(taught, CompareLibraries(job, *source), job.language));
    return FinishStandardOutput();
}

// --explain: prints how the one sample is computed, and draws it where --svg asks.
int Explain(const Job& job, Opened& opened)
{
    int status = 0;
    const std::optional<Image> read = ReadSource(job, *opened.input, status);
    if (!read)
        return status;
    const Image& source = *read;
    if (job.like)
        return ExplainLike(job, source);
    ZoomSettings settings;
    try
    {
        settings = job.SettingsFor(source);
    }
    catch (const ImageError& error)
    {
        return FailInput(job.input, error);
    }
    Explanation explanation;
    try
    {
        explanation = ExplainSample(source, settings, job.explain.first, job.explain.second);
        if (job.linear)
            ExplainInLinearLight(explanation);
    }
    catch (const ImageError& error)
    {
        return Tell(OutsideFailure("--explain", job, error));
    }
    if (opened.svg)
    {
        try
        {
            const std::string svg = ExplanationSvg(explanation, job.language);
            if (std::fwrite(svg.data(), 1, svg.size(), opened.svg->Stream()) != svg.size())
                throw ImageError(std::string("cannot write: ") + std::strerror(errno));
            opened.svg->Commit();
        }
        catch (const ImageError& error)
        {
            return FailOutput(*job.svg, error);
        }
    }
    // A console gets the Korean as wide characters; a file or a pipe, UTF-8.
    PutText(ExplanationText(explanation, job.language));
    return FinishStandardOutput();
}

// Whether the ICC profile names itself sRGB, in its description as a v2 (ASCII) or v4 (UTF-16)
// profile writes it.
bool SaysSrgb(const std::string& icc)
{
    return icc.find("sRGB") != std::string::npos ||
           icc.find(std::string("s\0R\0G\0B", 7)) != std::string::npos;
}

// --linear: the whole source zoomed by `zoom`, written to OUTPUT or printed as a grid.
int ZoomWhole(const Job& job, Opened& opened, const std::function<Image(const Image& source)>& zoom)
{
    Image zoomed;
    try
    {
        Image source = ReadToEnd(*opened.input);
        if (const int orientation = OrientationFor(job, source); orientation != 1)
            source = Upright(source, orientation);
        if (job.linear && !source.metadata.icc.empty() && !SaysSrgb(source.metadata.icc))
            WarnAbout(InputName(job.input))("its ICC profile is not sRGB's; --linear used the "
                                            "curve of sRGB");
        zoomed = zoom(source);
        zoomed.metadata = KeptMetadata(source.metadata, job.keep, job.upright);
        zoomed.metadata.exif = WithPixelSize(zoomed.metadata.exif, zoomed.width, zoomed.height);
    }
    catch (const ImageError& error) // the input's, an InputError, or the zoom's
    {
        return FailInput(job.input, error);
    }
    catch (const std::bad_alloc&)
    {
        return FailInput(job.input, ImageError("not enough memory to zoom it"));
    }
    const std::string outputName = job.output.value_or("-");
    try
    {
        if (!opened.output)
        {
            if (Flattens(job, zoomed, std::nullopt))
                zoomed = Flattened(zoomed, job.background, "the grid");
            GridBands grid(zoomed);
            WriteAllBands(zoomed, grid, nullptr);
            return FinishStandardOutput();
        }
        WriteOptions options;
        options.quality = job.quality;
        options.warn = WarnAbout(OutputName(outputName));
        const ImageFormat format = job.FormatFor(opened.inputFormat, zoomed);
        if (Flattens(job, zoomed, format))
            zoomed = Flattened(zoomed, job.background, FormatName(format));
        WriteImage(zoomed, format, options, opened.output->Stream());
        opened.output->Commit();
    }
    catch (const Failure& failure)
    {
        return Tell(failure);
    }
    catch (const ImageError& error)
    {
        return FailOutput(outputName, error);
    }
    catch (const std::bad_alloc&)
    {
        return FailOutput(outputName, ImageError("not enough memory to write it"));
    }
    return 0;
}

// After the zoom: an Exif block that came after the image data, left out, told with the
// orientation it would have applied.
void TellLateExif(const Job& job, const InputRows& input)
{
    if (input.ExifCameLate() && job.keep.exif)
    {
        const int late = job.upright ? ExifOrientation(input.FinalExif()) : 1;
        WarnAbout(InputName(job.input))(
            "the Exif block after the image data is left out: the output's header was "
            "written before it came" +
            (late == 1 ? std::string()
                       : "; its orientation (" + std::to_string(late) + ") is not applied"));
    }
}

// The rows to zoom: the input's, or where its Exif orientation is applied, the picture read
// whole and turned upright into `turned`. Throws what reading throws.
RowReader* UprightRows(const Job& job, InputRows& input, std::optional<ImageRows>& turned)
{
    const int orientation = OrientationFor(job, input.Header());
    if (orientation == 1)
        return &input;
    turned.emplace(Upright(ReadToEnd(input), orientation));
    return &*turned;
}

// The zoomed image written to OUTPUT as a file of its format, or printed as a grid; the exit
// status. Progress is shown on a terminal.
// A zoom made as a stream: the zoomed image's header, and what streams the source's rows into
// a band writer started for it.
struct Streamed
{
    Image header;
    std::function<void(RowReader& source, BandWriter& writer, ThreadPool& pool)> stream;
};

// What the zoom of a source with this header streams; throws ImageError where it cannot be.
using Planner = std::function<Streamed(const Image& sourceHeader)>;

// The zoom streamed, the taught rule's or a library's: the source turned upright first where
// it needs to be, the metadata kept as asked, flattened where asked or where the format holds
// no alpha, written to OUTPUT or printed as a grid.
int ZoomStreamed(const Job& job, Opened& opened, std::chrono::steady_clock::time_point started,
                 const Planner& plan)
{
    InputRows& input = *opened.input;
    ThreadPool pool(job.threads,
                    job.threadsGiven ? ThreadPool::Count::Asked : ThreadPool::Count::AtMost);
    // A picture to turn is read whole first; an upright one streams.
    RowReader* source = nullptr;
    std::optional<ImageRows> turned;
    Streamed streamed;
    try
    {
        source = UprightRows(job, input, turned);
        streamed = plan(source->Header());
    }
    catch (const ImageError& error)
    {
        return FailInput(job.input, error);
    }
    catch (const std::bad_alloc&)
    {
        return FailInput(job.input, ImageError("not enough memory to turn it upright"));
    }
    // Told once the zoom has started the threads that the memory there is allows.
    const auto tellThreads = [&]
    {
        if (job.verbose)
            TellThreads(pool, job.threads);
    };
    Image header = streamed.header;
    header.metadata = KeptMetadata(header.metadata, job.keep, job.upright);
    header.metadata.exif = WithPixelSize(header.metadata.exif, header.width, header.height);
    const std::string outputName = job.output.value_or("-");
    try
    {
        if (!opened.output)
        {
            std::unique_ptr<BandWriter> grid;
            // The grid's header outlives it.
            const Image flat = FlatHeader(header, job.background);
            if (Flattens(job, header, std::nullopt))
                grid = std::make_unique<FlatBands>(header, job.background, "the grid",
                                                   std::make_unique<GridBands>(flat));
            else
                grid = std::make_unique<GridBands>(header);
            streamed.stream(*source, *grid, pool);
            tellThreads();
            return FinishStandardOutput();
        }
        const ImageFormat format = job.FormatFor(opened.inputFormat, header);
        const bool flattens = Flattens(job, header, format);
        const Image written = flattens ? FlatHeader(header, job.background) : header;
        WriteOptions options;
        options.quality = job.quality;
        options.warn = WarnAbout(OutputName(outputName));
        // Erased before any message below.
        std::optional<Progress> progress;
        if (job.progress)
            progress.emplace(kProgram, header.height, started);
        // The disk starts on each 16 MiB or so of samples as they are written, not all at the end.
        const std::size_t rowBytes = static_cast<std::size_t>(written.width) *
                                     static_cast<std::size_t>(written.channels) *
                                     (written.Wide() ? 2 : 1);
        std::size_t unsynced = 0;
        OutputFile& output = *opened.output;
        options.rowsDone = [&](int rows)
        {
            if (progress)
                progress->Add(rows);
            unsynced += static_cast<std::size_t>(rows) * rowBytes;
            if (unsynced >= (std::size_t{16} << 20))
            {
                output.StartWriting();
                unsynced = 0;
            }
        };
        std::unique_ptr<BandWriter> writer = StartImage(written, format, options, output.Stream());
        if (flattens)
            writer = std::make_unique<FlatBands>(header, job.background, FormatName(format),
                                                 std::move(writer));
        streamed.stream(*source, *writer, pool);
        tellThreads();
        TellLateExif(job, input);
        output.Commit();
    }
    catch (const Failure& failure)
    {
        return Tell(failure);
    }
    catch (const InputError& error)
    {
        return FailInput(job.input, error);
    }
    catch (const ImageError& error)
    {
        return FailOutput(outputName, error);
    }
    catch (const std::bad_alloc&)
    {
        // Within the size limit, but more than this machine can give.
        return FailInput(job.input, ImageError("not enough memory to zoom it"));
    }
    return 0;
}

// The taught rule's zoom.
int Zoom(const Job& job, Opened& opened, std::chrono::steady_clock::time_point started)
{
    return ZoomStreamed(job, opened, started,
                        [&](const Image& source)
                        {
                            const ZoomSettings settings = job.SettingsFor(source);
                            return Streamed{
                                ZoomedHeader(source, settings),
                                [settings](RowReader& rows, BandWriter& writer, ThreadPool& pool)
                                { ZoomStream(rows, settings, writer, pool); }};
                        });
}

// --like: another library's resize, its plan making the bands from the source rows they read.
int ZoomLike(const Job& job, Opened& opened, std::chrono::steady_clock::time_point started)
{
    return ZoomStreamed(
        job, opened, started,
        [&](const Image& source)
        {
            LikeRequest request = job.LikeRequestFor(source);
            // The output has the source's channels, and so its format.
            request.writtenAsPng =
                opened.output && job.FormatFor(opened.inputFormat, source) == ImageFormat::Png;
            const std::shared_ptr<const LikePlan> plan = PlanLike(*job.like, source, request);
            return Streamed{LikeHeader(source, *plan),
                            [plan](RowReader& rows, BandWriter& writer, ThreadPool& pool)
                            { LikeStream(rows, *plan, writer, pool); }};
        });
}

// After a failure: removes the outputs' temporary files, telling when that fails too.
int Discard(const Job& job, Opened& opened, int status)
{
    const auto discard = [](std::optional<OutputFile>& file, const std::string& name)
    {
        try
        {
            if (file)
                file->Discard();
        }
        catch (const ImageError& leftOver)
        {
            FailOutput(name, leftOver);
        }
    };
    discard(opened.output, job.output.value_or("-"));
    discard(opened.svg, job.svg.value_or("-"));
    return status;
}

} // namespace

std::vector<LikeComparison> CompareLibraries(const Job& job, const Image& source)
{
    std::vector<LikeComparison> lines;
    for (const std::string& name : LibraryNames())
    {
        LikeComparison line;
        line.library = *ParseLibrary(name);
        // A library that does not take the source, or whose output is another size without
        // this sample, says why instead.
        try
        {
            if (!LikeTakes(line.library, source, line.why))
                throw ImageError(line.why);
            const LikeRequest request = job.LikeRequestFor(source, line.library);
            line.account =
                AccountLike(line.library, source, request, job.explain.first, job.explain.second);
        }
        catch (const ImageError& error)
        {
            line.why = error.what();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

int RunBatch(const Job& job)
{
    const auto started = std::chrono::steady_clock::now();
    const int files = static_cast<int>(job.batch.size());
    const int atOnce = std::max(1, std::min({job.threads, files, kFilesAtOnce}));
    Progress progress(kProgram, files, started, stderr, {}, "files");
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    // What every file's run shares, without the list of files, which each would copy.
    Job each = job;
    each.action = Job::Action::Zoom;
    each.batch.clear();
    // The threads shared out among the files at once; a big file may have more.
    each.threads = std::max(1, job.threads / atOnce);
    each.progress = false;
    each.verbose = false;
    const auto work = [&]
    {
        for (int n = next++; n < files; n = next++)
        {
            Job one = each;
            one.input = job.batch[static_cast<std::size_t>(n)].first;
            one.output = job.batch[static_cast<std::size_t>(n)].second;
            if (!one.outputFormat)
                one.outputFormat = FormatOfExtension(*one.output);
            try
            {
                if (Run(one) != 0)
                    failed = true;
            }
            catch (const std::bad_alloc&)
            {
                FailInput(one.input, ImageError("not enough memory to zoom it"));
                failed = true;
            }
            progress.Add(1);
        }
    };
    std::vector<std::thread> helpers;
    for (int n = 1; n < atOnce; n++)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // those there are do the work
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (job.verbose)
        Complain(std::to_string(files) + (files == 1 ? " file, " : " files, ") +
                 std::to_string(helpers.size() + 1) + " at once");
    return failed ? 1 : 0;
}

int DefaultThreads()
{
    return static_cast<int>(std::min<long>(AvailableCpus(), kMaxThreads));
}

int Run(const Job& job)
{
    const auto started = std::chrono::steady_clock::now();
    // The outputs are made ready first, so that one that cannot be written is told before any
    // work is done.
    Opened opened;
    for (const auto& [name, file] :
         {std::make_pair(&job.output, &opened.output), std::make_pair(&job.svg, &opened.svg)})
    {
        if (!*name)
            continue;
        try
        {
            file->emplace(**name);
        }
        catch (const ImageError& error)
        {
            return Discard(job, opened, FailOutput(**name, error));
        }
    }
    if (job.verbose && opened.output && opened.output->InPlace())
        Complain(OutputName(*job.output) +
                 ": written in place (its folder takes no temporary file)");
    try
    {
        opened.input.emplace(
            OpenImageFile(job.input, &opened.inputFormat, WarnAbout(InputName(job.input))));
    }
    catch (const ImageError& error)
    {
        return Discard(job, opened, FailInput(job.input, error));
    }
    catch (const std::bad_alloc&)
    {
        return Discard(job, opened,
                       FailInput(job.input, ImageError("not enough memory to read it")));
    }
    ThreadPool pool(job.threads);
    const auto linear = [&](const Image& source)
    {
        Image zoomed = ZoomLinear(source, job.SettingsFor(source), &pool);
        if (job.verbose)
            TellThreads(pool, job.threads);
        return zoomed;
    };
    const int status = job.action == Job::Action::Explain   ? Explain(job, opened)
                       : job.action == Job::Action::Compare ? Compare(job, *opened.input)
                       : job.like                           ? ZoomLike(job, opened, started)
                       : job.linear                         ? ZoomWhole(job, opened, linear)
                                                            : Zoom(job, opened, started);
    return status == 0 ? 0 : Discard(job, opened, status);
}

int RunCommandLine(const std::vector<std::string>& arguments)
{
    Job job;
    try
    {
        job = ResolveJob(ParseArguments(arguments), DefaultThreads());
    }
    catch (const Failure& failure)
    {
        return Tell(failure);
    }
    switch (job.action)
    {
    case Job::Action::Help:
        PutText(HelpText(DefaultThreads()));
        return FinishStandardOutput();
    case Job::Action::Version:
        PutText(VersionText());
        return FinishStandardOutput();
    case Job::Action::Completion:
        PutText(BashCompletion());
        return FinishStandardOutput();
    case Job::Action::Batch:
        return RunBatch(job);
    case Job::Action::Zoom:
    case Job::Action::Explain:
    case Job::Action::Compare:
        break;
    }
    return Run(job);
}
