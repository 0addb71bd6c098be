#include "tool/run.h"

#include "formats/image_files.h"
#include "libraries/libraries.h"
#include "system/cpus.h"
#include "system/output_file.h"
#include "tool/grid.h"
#include "tool/help.h"
#include "tool/progress.h"
#include "tool/text_output.h"
#include "zoom/explain.h"
#include "zoom/explain_like.h"
#include "zoom/thread_pool.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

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
                 ": the work is too small for more)");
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
        return ReadToEnd(input);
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
    std::vector<LikeComparison> lines;
    for (const std::string& name : LibraryNames())
    {
        LikeComparison line;
        line.library = *ParseLibrary(name);
        // A library that does not take the source, or whose output is another size without
        // this sample, says why instead.
        try
        {
            if (!LikeTakes(line.library, *source, line.why))
                throw ImageError(line.why);
            const LikeRequest request = job.LikeRequestFor(*source, line.library);
            line.account =
                AccountLike(line.library, *source, request, job.explain.first, job.explain.second);
        }
        catch (const ImageError& error)
        {
            line.why = error.what();
        }
        lines.push_back(std::move(line));
    }
    PutText(ComparisonText(taught, lines, job.language));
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

// --like: another library's resize of the whole source, written to OUTPUT or printed as a grid.
int ZoomLike(const Job& job, Opened& opened)
{
    Image zoomed;
    try
    {
        const Image source = ReadToEnd(*opened.input);
        zoomed = ResizeLike(*job.like, source, job.LikeRequestFor(source));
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
            GridBands grid(zoomed);
            WriteAllBands(zoomed, grid, nullptr);
            return FinishStandardOutput();
        }
        WriteOptions options;
        options.quality = job.quality.value_or(options.quality);
        options.warn = WarnAbout(OutputName(outputName));
        WriteImage(zoomed, job.FormatFor(opened.inputFormat, zoomed), options,
                   opened.output->Stream());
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

// The zoomed image written to OUTPUT as a file of its format, or printed as a grid; the exit
// status. Progress is shown on a terminal.
int Zoom(const Job& job, Opened& opened, std::chrono::steady_clock::time_point started)
{
    InputRows& input = *opened.input;
    ThreadPool pool(job.threads,
                    job.threadsGiven ? ThreadPool::Count::Asked : ThreadPool::Count::AtMost);
    ZoomSettings settings;
    try
    {
        settings = job.SettingsFor(input.Header());
    }
    catch (const ImageError& error)
    {
        return FailInput(job.input, error);
    }
    // Told once the zoom has started the threads that the memory there is allows.
    const auto tellThreads = [&]
    {
        if (job.verbose)
            TellThreads(pool, job.threads);
    };
    const Image header = ZoomedHeader(input.Header(), settings);
    const std::string outputName = job.output.value_or("-");
    try
    {
        if (!opened.output)
        {
            GridBands grid(header);
            ZoomStream(input, settings, grid, pool);
            tellThreads();
            return FinishStandardOutput();
        }
        const ImageFormat format = job.FormatFor(opened.inputFormat, header);
        WriteOptions options;
        options.quality = job.quality.value_or(options.quality);
        options.warn = WarnAbout(OutputName(outputName));
        // Erased before any message below.
        Progress progress(kProgram, header.height, started);
        // The disk starts on each 16 MiB or so of samples as they are written, not all at the end.
        const std::size_t rowBytes = static_cast<std::size_t>(header.width) *
                                     static_cast<std::size_t>(header.channels) *
                                     (header.Wide() ? 2 : 1);
        std::size_t unsynced = 0;
        OutputFile& output = *opened.output;
        options.rowsDone = [&](int rows)
        {
            progress.Add(rows);
            unsynced += static_cast<std::size_t>(rows) * rowBytes;
            if (unsynced >= (std::size_t{16} << 20))
            {
                output.StartWriting();
                unsynced = 0;
            }
        };
        const std::unique_ptr<BandWriter> writer =
            StartImage(header, format, options, output.Stream());
        ZoomStream(input, settings, *writer, pool);
        tellThreads();
        if (input.ExifCameLate())
            WarnAbout(InputName(job.input))("the Exif block after the image data is left out: "
                                            "the output's header was written before it came");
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
    const int status = job.action == Job::Action::Explain   ? Explain(job, opened)
                       : job.action == Job::Action::Compare ? Compare(job, *opened.input)
                       : job.like                           ? ZoomLike(job, opened)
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
    case Job::Action::Zoom:
    case Job::Action::Explain:
    case Job::Action::Compare:
        break;
    }
    return Run(job);
}
