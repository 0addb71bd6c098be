// bilinear-zoom as its users run it: files in, files or a grid out, and clear refusals.
#if defined(BILINEAR_HAVE_JPEG)
#include "formats/jpeg_image.h"
#endif
#include "formats/image_files.h"
#include "formats/pnm.h"
#include "grid.h"
#include "image_bytes.h"
#include "pictures.h"
#include "png_bytes.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "system/cpus.h"
#include "zoom/thread_pool.h"
#include "zoom/zoom_image.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

class ZoomTool : public ScratchFolder
{
};

ProgramRun Zoom(std::vector<std::string> args, RunOptions options = {})
{
    options.args = std::move(args);
    return RunProgram(kZoomProgram, options);
}

std::string PnmBytes(const Image& image)
{
    return WrittenBytes([&image](std::FILE* file) { WritePnm(image, file); });
}

Image FromPnm(const std::string& bytes)
{
    return ReadBytes(ReadPnm, bytes);
}

Image ImageOf(const Grid& grid)
{
    Image image;
    image.height = static_cast<int>(grid.size());
    image.width = static_cast<int>(grid[0].size());
    for (const std::vector<int>& row : grid)
        for (int sample : row)
            image.samples.push_back(static_cast<unsigned char>(sample));
    return image;
}

// The samples row by row, every channel of a pixel in turn.
Grid GridOf(const Image& image)
{
    const std::vector<int> samples = SamplesOf(image);
    const int stride = image.width * image.channels;
    Grid grid;
    for (int r = 0; r < image.height; r++)
        grid.emplace_back(samples.begin() + stride * r, samples.begin() + stride * (r + 1));
    return grid;
}

// One grid-dump row: "row column value" cells, each with its tab.
std::string GridRow(int row, const std::vector<int>& samples)
{
    std::ostringstream text;
    for (size_t c = 0; c < samples.size(); c++)
        text << row << ' ' << c << ' ' << (samples[c] < 10 ? " " : "") << samples[c] << '\t';
    return text.str() + "\n";
}

// The walkthrough's image zoomed by 2, as the demo's lesson gives its first rows.
TEST_F(ZoomTool, PrintsTheExampleAsAGrid)
{
    ProgramRun run = Zoom({"--zoom", "2", kCounterExample});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line + "\n");
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0],
              GridRow(0, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 255, 255}));
    EXPECT_EQ(lines[1],
              GridRow(1, {5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 255, 255}));
    EXPECT_EQ(lines[8], GridRow(8, std::vector<int>(20, 255)));
    EXPECT_EQ(lines[9], GridRow(9, std::vector<int>(20, 255)));
}

// A 2 x 2 image zoomed by 2, worked out by hand: only the top-left 2 x 2 outputs have a
// neighbour below and to the right; they are the corner, the means of two and of all four.
TEST_F(ZoomTool, ZoomsTinyFilesOfEveryKindAsWorkedOut)
{
    using namespace std::string_literals;
    const Grid expected = {
        {0, 50, 255, 255}, {100, 85, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
    struct Tiny
    {
        const char* name;
        std::string bytes;
    };
    const Tiny inputs[] = {
        {"ascii.pgm", "P2\n# 0 100 / 200 40\n2 2\n255\n0 100\n200 40\n"},
        {"binary.pgm", "P5 2 2 255\n\x00\x64\xc8\x28"s},
        // Named for another format: the content tells.
        {"binary.png", "P5 2 2 255\n\x00\x64\xc8\x28"s},
        {"ascii.jpg", "P2 2 2 255 0 100 200 40"},
        {"gray.pgm", PngBytes(ImageOf({{0, 100}, {200, 40}}))},
        {"gray.png", PngBytes(ImageOf({{0, 100}, {200, 40}}))},
    };
    for (const Tiny& input : inputs)
    {
        SCOPED_TRACE(input.name);
        for (const char* output : {"out.pgm", "out.png"})
        {
            ProgramRun run = Zoom({"--zoom", "2", Write(input.name, input.bytes), Path(output)});
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            std::string bytes = ReadFileBytes(Path(output));
            Grid actual =
                GridOf(output == std::string("out.pgm") ? FromPnm(bytes) : ImageFromPng(bytes));
            EXPECT_EQ(actual, expected) << SideBySide(expected, actual);
        }
    }
}

// Every way in and out gives the samples of the rule itself.
TEST_F(ZoomTool, EveryFormatGivesTheRulesSamples)
{
    struct Route
    {
        const char* input;
        const char* output;
    };
    const Route routes[] = {
        {"in.pgm", "out.pgm"}, {"in.pgm", "out.png"}, {"in.png", "out.pgm"}, {"IN.PNG", "OUT.PNG"}};
    const double zooms[] = {2.5, 7.3, 0.3, 3.0001, 1.0 / 3, 0.999, 1.37};
    std::mt19937 random(5);
    std::uniform_int_distribution<int> side(4, 30);
    int zoomIndex = 0;
    for (const Route& route : routes)
    {
        for (double zoom : zooms)
        {
            Grid source = RandomImage(random, side(random), side(random));
            SCOPED_TRACE(testing::Message()
                         << route.input << " -> " << route.output << " at " << zoom << ", "
                         << source[0].size() << " x " << source.size());
            Image image = ImageOf(source);
            bool png = std::string(route.input).find("PNG") != std::string::npos ||
                       std::string(route.input).find("png") != std::string::npos;
            std::string input = Write(route.input, png ? PngBytes(image) : PnmBytes(image));
            std::ostringstream zoomText;
            zoomText.precision(17);
            zoomText << zoom;
            // Threads share the rows out; every count gives the same file.
            ProgramRun run = Zoom({input, "--zoom=" + zoomText.str(), Path(route.output),
                                   "--threads=" + std::to_string(1 + zoomIndex++ % 4)});
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            std::string bytes = ReadFileBytes(Path(route.output));
            bool pngOut = std::string(route.output).find("PNG") != std::string::npos ||
                          std::string(route.output).find("png") != std::string::npos;
            Grid actual = GridOf(pngOut ? ImageFromPng(bytes) : FromPnm(bytes));
            Grid expected = Reference(source, zoom);
            ASSERT_EQ(actual, expected) << SideBySide(expected, actual);
        }
    }
}

// Streamed through many bands, on any number of threads, the files are byte for byte those of
// the whole zoomed image written at once, and their samples the rule's: bands of rows at every
// factor, source rows skipped below 1, PNG's rows before each band, JPEG's restart intervals.
TEST_F(ZoomTool, StreamedFilesAreThoseOfTheWholeImage)
{
    std::mt19937 random(41);
    const Picture picture = RandomPicture(random, 301, 517, 3, 255);
    const Image source = ToImage(picture, 255);
    const std::string input = Write("in.ppm", PnmBytes(source));
    struct Output
    {
        const char* name;
        ImageFormat format;
    };
    std::vector<Output> outputs = {{"out.png", ImageFormat::Png}, {"out.ppm", ImageFormat::Ppm}};
    if (FormatBuiltIn(ImageFormat::Jpeg))
        outputs.push_back({"out.jpg", ImageFormat::Jpeg});
    for (const char* zoom : {"2", "0.5", "1.37", "0.3"})
    {
        const Image whole = ZoomImage(source, std::atof(zoom));
        const Picture expected = Reference(picture, std::atof(zoom), 255);
        for (const Output& output : outputs)
        {
            const std::string file =
                WrittenBytes([&](std::FILE* to) { WriteImage(whole, output.format, {}, to); });
            for (const char* threads : {"1", "2", "7"})
            {
                SCOPED_TRACE(testing::Message()
                             << output.name << ", zoom " << zoom << ", " << threads << " threads");
                const ProgramRun run = Zoom({"-z", zoom, "-t", threads, input, Path(output.name)});
                ASSERT_EQ(run.exitStatus, 0) << run.err;
                const std::string written = ReadFileBytes(Path(output.name));
                EXPECT_TRUE(written == file) << written.size() << " bytes, not " << file.size();
                if (output.format == ImageFormat::Jpeg)
                    continue;
                const Picture actual = ToPicture(
                    output.format == ImageFormat::Png ? ImageFromPng(written) : FromPnm(written));
                ASSERT_EQ(actual, expected) << FirstDifference(expected, actual);
            }
        }
    }
}

struct Refusal
{
    const char* name;
    std::vector<std::string> args; // "@name" stands for that file in the test's folder
    int exitStatus;
    const char* message; // what stderr's one line says after "bilinear-zoom: "
};

TEST_F(ZoomTool, RefusesBadInputWithOneClearLine)
{
    using namespace std::string_literals;
    Write("good.pgm", "P2 2 2 255 1 2 3 4");
    Write("empty.pgm", "");
    Write("cut.pgm", "P5 4 4 255\n\x01\x02"s);
    Write("header.pgm", "P5 4 four 255\n");
    Write("over.pgm", "P2 2 1 15 3 16");
    Write("huge.pgm", "P5 65536 65536 255\n\x01"s);
    Write("row.pgm", "P5 1000 1 255\n" + std::string(1000, '\x01'));
    Write("fake.png", "\x89PNG\r\n\x1a\n but no more"s);
    Write("fake.jpg", "\xff\xd8\xff"s);
    Write("colour.ppm", "P3 2 2 255 1 2 3 4 5 6 7 8 9 10 11 12");
    Write("image.bmp", "BM");
    Write("counter.pgm", ReadFileBytes(kCounterExample));
    fs::create_directory(Path("folder.pgm"));

    const Refusal cases[] =
    { {"no zoom",
       {"@good.pgm"},
       2,
       "the zoom factor is missing (--zoom F, --size WxH, --fit WxH or --fill WxH) (see --help)"},
      {"zoom not a number", {"--zoom", "two", "@good.pgm"}, 2, "--zoom: 'two' is not a number"},
      {"zoom with junk", {"--zoom=2x", "@good.pgm"}, 2, "--zoom: '2x' has something after"},
      {"zoom infinite", {"--zoom", "inf", "@good.pgm"}, 2, "--zoom: 'inf' is not a finite"},
      {"zoom not a number at all", {"--zoom", "nan", "@good.pgm"}, 2, "is not a finite"},
      {"zoom too large to hold", {"--zoom", "1e400", "@good.pgm"}, 2, "is not a finite"},
      {"zoom too small to hold",
       {"--zoom", "1e-320", "@good.pgm"},
       2,
       "--zoom: '1e-320' is too small to compute with (the least is 2.2250738585072014e-308)"},
      {"zoom over the sample limit",
       {"-z", "30000", "@good.pgm"},
       1,
       "good.pgm: the zoomed image would be 60000 x 60000, more than 1073741824 samples"},
      {"zoom over the side limit, within the sample limit",
       {"-z", "1001", "@row.pgm"},
       1,
       "row.pgm: the zoomed image would be 1001000 x 1001, more than 1000000 columns or rows"},
      {"output folder missing, told before the input",
       {"-z", "2", "@none.pgm", "@no/out.pgm"},
       1,
       "out.pgm: cannot create: No such file"},
      {"zoom zero", {"--zoom", "0", "@good.pgm"}, 2, "--zoom: '0' is not greater than 0"},
      {"zoom negative", {"--zoom", "-2", "@good.pgm"}, 2, "--zoom: '-2' is not greater than 0"},
      {"zoom without value", {"@good.pgm", "--zoom"}, 2, "option --zoom needs a value"},
      {"unknown option", {"--zoom", "2", "--fast", "@good.pgm"}, 2, "unknown option '--fast'"},
      {"threads zero",
       {"-z", "2", "--threads", "0", "@good.pgm"},
       2,
       "--threads: '0' is not a whole number from 1 to 1024"},
      {"threads with junk", {"-z", "2", "--threads=4x", "@good.pgm"}, 2, "--threads: '4x'"},
      {"threads without value", {"-z", "2", "@good.pgm", "-t"}, 2, "option -t needs a value"},
      {"no input", {"--zoom", "2"}, 2, "the INPUT file is missing"},
      {"extra argument", {"-z", "2", "@good.pgm", "@a.pgm", "@b.pgm"}, 2, "unexpected argument"},
      {"missing input", {"-z", "2", "@none.pgm"}, 1, "none.pgm: cannot open: No such file"},
      {"input a folder", {"-z", "2", "@folder.pgm"}, 1, "folder.pgm: is a folder"},
      {"empty input", {"-z", "2", "@empty.pgm"}, 1, "empty.pgm: empty file"},
      {"truncated input", {"-z", "2", "@cut.pgm"}, 1, "cut.pgm: truncated: 2 of 16 bytes"},
      {"malformed header", {"-z", "2", "@header.pgm"}, 1, "header.pgm: malformed height"},
      {"sample over maxval", {"-z", "2", "@over.pgm"}, 1, "over.pgm: sample 16 exceeds maxval"},
      {"header too large", {"-z", "2", "@huge.pgm"}, 1, "huge.pgm: 65536 x 65536 is too large"},
      {"PNG that is not", {"-z", "2", "@fake.png"}, 1, "fake.png: damaged PNG image"},
#if defined(BILINEAR_HAVE_JPEG)
      {"JPEG that is not", {"-z", "2", "@fake.jpg"}, 1, "fake.jpg: truncated JPEG data"},
#else
      {"JPEG without libjpeg", {"-z", "2", "@fake.jpg"}, 1, "fake.jpg: this build has no JPEG"},
      {"JPEG output without libjpeg", {"-z", "2", "@good.pgm", "@o.jpg"}, 1, "cannot write JPEG"},
#endif
      {"unknown input format",
       {"-z", "2", "@image.bmp"},
       1,
       "image.bmp: not an image this program reads (PNG, JPEG, PGM, PPM, WebP, TIFF or GIF)"},
      {"endless zeros", {"-z", "2", "/dev/zero"}, 1, "/dev/zero: not an image this program"},
      {"colour to PGM",
       {"-z", "2", "@colour.ppm", "@out.pgm"},
       1,
       "out.pgm: a colour image cannot be written as PGM"},
      {"colour to PGM by name",
       {"-z", "2", "--format", "pgm", "@colour.ppm", "@out.ppm"},
       1,
       "out.ppm: a colour image cannot be written as PGM"},
      {"unknown format asked", {"-z", "2", "-f", "bmp", "@good.pgm", "@o"}, 2, "'bmp' is not png"},
      {"quality zero", {"-z", "2", "-q", "0", "@good.pgm", "@o.jpg"}, 2, "--quality: '0' is not"},
      {"quality above 100", {"-z", "2", "--quality=101", "@good.pgm", "@o.jpg"}, 2, "'101'"},
      {"quality for PNG",
       {"-z", "2", "-q", "50", "@good.pgm", "@o.png"},
       2,
       "o.png: --quality is only for JPEG and WebP output"},
      {"no extension", {"-z", "2", "@good.pgm", "@out"}, 1, "out: unknown format ''"},
      {"zoom too large for the image", {"-z", "1e9", "@good.pgm"}, 1, "would be too large"},
      {"result with no rows", {"-z", "0.1", "@counter.pgm"}, 1, "would be 1 x 0, with no samples"},
      {"unknown output format", {"-z", "2", "@good.pgm", "@out.bmp"}, 1, "out.bmp: unknown format"},
      {"output folder missing",
       {"-z", "2", "@good.pgm", "@no/out.pgm"},
       1,
       "out.pgm: cannot create: No such file"},
      {"output a folder", {"-z", "2", "@good.pgm", "@folder.pgm"}, 1, "folder.pgm: is a folder"},
      {"output a folder without an extension", {"-z", "2", "@good.pgm", "@."}, 1, ": is a folder"},
      {"output a folder of a format",
       {"-z", "2", "-f", "pgm", "@good.pgm", "/"},
       1,
       "/: is a folder"},
      {"output named empty",
       {"-z", "2", "@good.pgm", ""},
       2,
       "bilinear-zoom: the OUTPUT name is empty (see --help)"},
      {"input named empty", {"-z", "2", ""}, 2, "bilinear-zoom: the INPUT name is empty"},
    };
    const std::vector<std::string> before = Files();
    for (const Refusal& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string& arg : c.args)
            args.push_back(arg[0] == '@' ? Path(arg.substr(1)) : arg);
        ProgramRun run = Zoom(args);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("bilinear-zoom: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(Files(), before);
    }
}

// --svg is a second output: checked as OUTPUT is, and made ready before the input is read.
// Nothing in the folder changes, the input least of all.
TEST_F(ZoomTool, SvgIsCheckedAsAnOutput)
{
    const std::string input = Write("in.pgm", ReadFileBytes(kCounterExample));
    fs::create_symlink(input, Path("link.svg"));
    fs::create_directory(Path("folder.svg"));
    struct SvgCase
    {
        const char* name;
        std::string svg;
        std::string input; // read as standard input where it is "-"
        int exitStatus;
        const char* message;
    };
    const SvgCase cases[] = {
        {"the input itself", input, input, 1, "in.pgm: is the INPUT; --svg would write over it"},
        {"the input through a link", Path("link.svg"), input, 1, "link.svg: is the INPUT"},
        {"the file read as standard input", input, "-", 1, "in.pgm: is the INPUT"},
        {"named as another format", Path("x.png"), input, 1,
         "x.png: --svg draws an SVG picture, not PNG (name it .svg)"},
        {"named as a JPEG in capitals", Path("x.JPG"), input, 1, "not JPEG (name it .svg)"},
        {"standard output, where the text goes", "-", input, 2,
         "--svg -: standard output takes the explanation's text"},
        {"standard output by another name", "/dev/stdout", input, 1,
         "/dev/stdout: is standard output, where the explanation's text goes"},
        {"a folder", Path("folder.svg"), input, 1, "folder.svg: is a folder"},
        {"named empty", "", input, 2, "the --svg name is empty (see --help)"},
        {"in a missing folder, told before the input", Path("none/x.svg"), Path("none.pgm"), 1,
         "x.svg: cannot create: No such file"},
    };
    const std::vector<std::string> before = Files();
    for (const SvgCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunOptions options;
        if (c.input == "-")
            options.stdinFrom = input;
        ProgramRun run =
            Zoom({"-z", "2", "--explain", "1,1", "--svg", c.svg, c.input}, std::move(options));
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("bilinear-zoom: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(Files(), before);
        EXPECT_EQ(ReadFileBytes(input), ReadFileBytes(kCounterExample));
    }
    // A device that keeps nothing is no one's file: the picture may go there beside the text.
    ProgramRun run = Zoom({"-z", "2", "--explain", "1,1", "--svg", "/dev/null", input});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out.rfind("출력 샘플 (행 1, 열 1)\n", 0), 0u) << run.out;
}

// Where the output cannot be had, the message names the part that failed.
TEST_F(ZoomTool, OutputFailuresNameTheirCause)
{
    RunOptions full;
    full.stdoutTo = StdoutTo::DevFull;
    ProgramRun run = Zoom({"--help"}, full);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "bilinear-zoom: write error: No space left on device\n");

    // /proc/self/status is there, but no temporary file can be made beside it.
    run = Zoom({"-z", "2", "-f", "pgm", kCounterExample, "/proc/self/status"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "bilinear-zoom: /proc/self/status: cannot create a temporary file beside "
                       "it: No such file or directory\n");
}

// A disk that fills up while the output is written: the run fails, nothing partial is left,
// and the file that was there before is untouched.
TEST_F(ZoomTool, FailedWriteLeavesTheOldOutput)
{
    std::string input = Write("in.pgm", PnmBytes(ImageOf(Grid(64, std::vector<int>(64, 7)))));
    std::string output = Write("out.pgm", "the old output");
    RunOptions nearlyFull;
    nearlyFull.fileSizeLimit = 4096;
    ProgramRun run = Zoom({"--zoom", "2", input, output}, nearlyFull);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("out.pgm: cannot write: File too large"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(output), "the old output");
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.pgm", "out.pgm"}));

    // Room enough: the output is replaced whole.
    run = Zoom({"--zoom", "2", input, output});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(FromPnm(ReadFileBytes(output)).width, 128);
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
}

// The zoom streams, on as many threads as the memory holds: an output of 2^30 samples, the most
// there may be, is made in 512 MiB of address space, and a source larger than that is read, not
// mapped. What must be held whole and cannot be is told, not a crash.
TEST_F(ZoomTool, TooLittleMemoryIsToldPlainly)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
    std::string input = Write("in.pgm", PnmBytes(ImageOf(Grid(2048, std::vector<int>(2048, 9)))));
    RunOptions smallMachine;
    smallMachine.memoryLimit = 512L << 20;
    // 2048 x 16 = 32768: 2^30 samples, written straight into a device.
    ProgramRun run = Zoom({"--zoom", "16", "--threads", "2", "--format", "pgm", input, "/dev/null"},
                          smallMachine);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // --explain reads the source whole: a 600 MB file (with no blocks on the disk) is too much.
    std::string large = Write("large.pgm", "P5 20000 30000 255\n");
    fs::resize_file(large, 600L << 20);
    run = Zoom({"--zoom", "1", "--explain", "0,0", large}, smallMachine);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "bilinear-zoom: " + large + ": not enough memory to read it\n");
    // Its zoom by 0.5 reads it row by row, where it is too large to be mapped whole.
    run = Zoom({"--zoom", "0.5", "--threads", "1", "--format", "pgm", large, "/dev/null"},
               smallMachine);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Its zoom by 2 is refused by its size before a row is read.
    run = Zoom({"--zoom", "2", large, Path("out.pgm")}, smallMachine);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err,
              "bilinear-zoom: " + large +
                  ": the zoomed image would be 40000 x 60000, more than 1073741824 samples\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.pgm", "large.pgm"}));
}

// A failed output ends the run at once, even when the input has stalled: the decoding thread,
// waiting in a read from a pipe that sends no more, is not waited for.
TEST_F(ZoomTool, AFailedOutputDoesNotWaitForAStalledInput)
{
    std::mt19937 random(43);
    const std::string picture = PnmBytes(ToImage(RandomPicture(random, 200, 300, 3, 255), 255));
    ASSERT_EQ(mkfifo(Path("in.ppm").c_str(), 0600), 0);
    bool exitedWhileStalled = false;
    RunOptions options;
    options.whileRunning = [&](int pid)
    {
        // Half the picture, then the pipe is held open without another byte, for up to 20 s.
        const int fifo = open(Path("in.ppm").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        const std::string half = picture.substr(0, picture.size() / 2);
        ASSERT_EQ(write(fifo, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        siginfo_t info{};
        while (!exitedWhileStalled && std::chrono::steady_clock::now() < end)
        {
            info.si_pid = 0;
            exitedWhileStalled =
                waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(fifo);
    };
    const ProgramRun run =
        Zoom({"-z", "2", "-t", "4", "-f", "ppm", Path("in.ppm"), "/dev/full"}, options);
    EXPECT_TRUE(exitedWhileStalled);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "bilinear-zoom: /dev/full: cannot write: No space left on device\n");
}

// Where the system will not start all the threads asked for, those it gives do the work.
TEST_F(ZoomTool, WorksOnTheThreadsThatCanBeHad)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
    std::mt19937 random(3);
    const Grid source = RandomImage(random, 40, 30);
    std::string input = Write("in.pgm", PnmBytes(ImageOf(source)));
    // Too little address space for 1024 threads' stacks.
    RunOptions smallMachine;
    smallMachine.memoryLimit = 256L << 20;
    ProgramRun run = Zoom(
        {"--verbose", "--threads", "1024", "--zoom", "2.5", input, Path("out.pgm")}, smallMachine);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string told =
        "bilinear-zoom: N threads (1024 asked for; no more could be started)\n";
    const std::size_t n = told.find('N');
    ASSERT_GT(run.err.size(), told.size());
    const std::string threads = run.err.substr(n, run.err.size() - told.size() + 1);
    EXPECT_EQ(run.err, told.substr(0, n) + threads + told.substr(n + 1));
    ASSERT_TRUE(std::all_of(threads.begin(), threads.end(),
                            [](unsigned char ch) { return std::isdigit(ch) != 0; }))
        << run.err;
    EXPECT_LT(std::stoi(threads), 1024);
    const Grid expected = Reference(source, 2.5);
    const Grid actual = GridOf(FromPnm(ReadFileBytes(Path("out.pgm"))));
    EXPECT_EQ(actual, expected) << SideBySide(expected, actual);
}

// By default there is a thread for each CPU the process may run on, not for every CPU there is.
TEST_F(ZoomTool, DefaultThreadsFollowTheCpusAllowed)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::ifstream membership("/proc/self/cgroup");
    std::ostringstream groups;
    groups << membership.rdbuf();
    const int quota = CgroupCpuLimit(groups.str(), "/sys/fs/cgroup");
    if (CPU_COUNT(&allowed) < 3 || (quota > 0 && quota < 3))
        GTEST_SKIP() << "fewer than 3 CPUs here: 2 of them would not show";
    const std::pair<int, const char*> cases[] = {{1, "bilinear-zoom: 1 thread\n"},
                                                 {2, "bilinear-zoom: 2 threads\n"}};
    for (const auto& [cpus, told] : cases)
    {
        RunOptions options;
        options.cpus = cpus;
        // Output enough for two threads' work, which a small one would not be given, into a
        // PNG: a PGM's writing would outweigh the zoom, and take one thread beside the writer.
        ProgramRun run = Zoom({"-v", "--zoom", "400", kCounterExample, Path("out.png")}, options);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, told);
    }
}

// cgroup quotas, v2 and v1, in a made-up hierarchy: the least along the way up counts.
TEST(CgroupCpuLimit, TakesTheLeastQuotaOfTheGroupAndThoseAbove)
{
    const fs::path root =
        fs::temp_directory_path() / ("bilinear-zoom-cgroups-" + std::to_string(getpid()));
    const std::pair<const char*, const char*> files[] = {
        {"cpu.max", "max 100000\n"},
        {"a/cpu.max", "250000 100000\n"},
        {"a/b/cpu.max", "max 100000\n"},
        {"a/c/cpu.max", "200000 100000\n"},
        {"half/cpu.max", "50000 100000\n"},
        {"bad/cpu.max", "lots 100000\n"},
        {"cpu/cpu.cfs_quota_us", "-1\n"},
        {"cpu/cpu.cfs_period_us", "100000\n"},
        {"cpu/docker/x/cpu.cfs_quota_us", "150000\n"},
        {"cpu/docker/x/cpu.cfs_period_us", "100000\n"},
    };
    for (const auto& [name, text] : files)
    {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << text;
    }
    struct Membership
    {
        const char* name;
        const char* cgroup; // as /proc/self/cgroup has it
        int cpus;
    };
    const Membership cases[] = {
        {"v2, limited above the group", "0::/a/b\n", 3},
        {"v2, the group's own quota", "0::/a/c\n", 2},
        {"v2, half a CPU rounds up", "0::/half\n", 1},
        {"v2, no quota anywhere", "0::/\n", 0},
        {"v2, the group not seen from here", "0::/elsewhere/c\n", 0},
        {"v2, a quota that is not a number", "0::/bad\n", 0},
        {"v1, cpu with cpuacct", "4:cpu,cpuacct:/docker/x\n1:name=systemd:/\n", 2},
        {"v1, a quota of -1", "4:cpuacct,cpu:/\n", 0},
        {"v1, another controller", "3:cpuset:/docker/x\n", 0},
        {"both, the lesser", "4:cpu:/docker/x\n0::/a/b\n", 2},
        {"nothing", "", 0},
    };
    for (const Membership& c : cases)
        EXPECT_EQ(CgroupCpuLimit(c.cgroup, root.string()), c.cpus) << c.name;
    fs::remove_all(root);
}

// A file that is replaced stays its owner's, with its permissions: here a private file of
// another user (the test runs as root to hand it over).
TEST_F(ZoomTool, ReplacedOutputKeepsItsModeAndOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user takes root";
    std::string output = Write("out.pgm", "someone else's");
    ASSERT_EQ(chown(output.c_str(), 12345, 12346), 0);
    ASSERT_EQ(chmod(output.c_str(), 0600), 0);
    ProgramRun run = Zoom({"--zoom", "2", kCounterExample, output});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    struct stat status
    {
    };
    ASSERT_EQ(stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 12345u);
    EXPECT_EQ(status.st_gid, 12346u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(FromPnm(ReadFileBytes(output)).width, 20);
    EXPECT_EQ(Files(), std::vector<std::string>{"out.pgm"});
}

// A symbolic link stays a link and its target gets the image, whether it existed or not; a
// FIFO and a device are written to as they are.
TEST_F(ZoomTool, WritesThroughLinksAndIntoFifosAndDevices)
{
    const Grid expected = Reference(GridOf(FromPnm(ReadFileBytes(kCounterExample))), 2);
    fs::create_directory(Path("real"));
    Write("real/old.pgm", "the old output");
    fs::create_symlink("real/old.pgm", Path("link.pgm"));
    fs::create_symlink("real/new.pgm", Path("dangling.pgm"));
    fs::create_symlink("/dev/null", Path("null.pgm"));
    ASSERT_EQ(mkfifo(Path("fifo.pgm").c_str(), 0600), 0);

    const std::pair<const char*, const char*> links[] = {
        {"link.pgm", "real/old.pgm"}, {"dangling.pgm", "real/new.pgm"}, {"null.pgm", nullptr}};
    for (const auto& [link, target] : links)
    {
        SCOPED_TRACE(link);
        ProgramRun run = Zoom({"--zoom", "2", kCounterExample, Path(link)});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(Path(link)));
        if (target != nullptr)
        {
            const Grid actual = GridOf(FromPnm(ReadFileBytes(Path(target))));
            EXPECT_EQ(actual, expected) << SideBySide(expected, actual);
        }
    }

    // The image is small enough to wait in the FIFO until it is read.
    const int reader = open(Path("fifo.pgm").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ProgramRun run = Zoom({"--zoom", "2", kCounterExample, Path("fifo.pgm")});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::string bytes;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(reader, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    close(reader);
    EXPECT_TRUE(fs::is_fifo(Path("fifo.pgm")));
    ASSERT_FALSE(bytes.empty());
    const Grid actual = GridOf(FromPnm(bytes));
    EXPECT_EQ(actual, expected) << SideBySide(expected, actual);

    EXPECT_EQ(Files(), (std::vector<std::string>{"dangling.pgm", "fifo.pgm", "link.pgm", "null.pgm",
                                                 "real"}));
}

// A standard descriptor left closed by whoever started the program is not where the image goes:
// with standard error closed, --verbose's line is lost rather than written into the image.
TEST_F(ZoomTool, OutputNeverTakesAClosedStandardDescriptor)
{
    const Grid expected = Reference(GridOf(FromPnm(ReadFileBytes(kCounterExample))), 2);
    ASSERT_EQ(mkfifo(Path("fifo.pgm").c_str(), 0600), 0);
    const int reader = open(Path("fifo.pgm").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const char* output : {"out.pgm", "fifo.pgm"})
    {
        SCOPED_TRACE(output);
        RunOptions options;
        options.args = {"-c", "exec \"$0\" \"$@\" 2>&-", kZoomProgram, "-v", "-z",
                        "2",  kCounterExample,           Path(output)};
        ProgramRun run = RunProgram("/bin/sh", options);
        EXPECT_EQ(run.exitStatus, 0);
        std::string bytes;
        if (fs::is_fifo(Path(output)))
        {
            char buffer[4096];
            for (ssize_t n = 0; (n = read(reader, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, static_cast<size_t>(n));
        }
        else
            bytes = ReadFileBytes(Path(output));
        ASSERT_EQ(bytes.substr(0, 3), "P5\n");
        const Grid actual = GridOf(FromPnm(bytes));
        EXPECT_EQ(actual, expected) << SideBySide(expected, actual);
    }
    close(reader);
}

// The temporary file exists from before the input is read (here a FIFO that nobody writes)
// and goes when the run is ended by one of the usual signals.
TEST_F(ZoomTool, TemporaryFileGoesOnSignals)
{
    ASSERT_EQ(mkfifo(Path("in.pgm").c_str(), 0600), 0);
    for (int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
    {
        SCOPED_TRACE(strsignal(signalNumber));
        std::string seen;
        RunOptions options;
        options.whileRunning = [&](int pid)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (seen.empty() && std::chrono::steady_clock::now() < end)
            {
                for (const std::string& name : Files())
                    if (name.rfind("out.pgm.tmp", 0) == 0)
                        seen = name;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            kill(pid, signalNumber);
        };
        ProgramRun run = Zoom({"--zoom", "2", Path("in.pgm"), Path("out.pgm")}, options);
        EXPECT_NE(seen, "") << "no temporary file while the input was awaited";
        EXPECT_EQ(run.signal, signalNumber);
        EXPECT_EQ(Files(), std::vector<std::string>{"in.pgm"});
    }
}

// The longest name a file may have here is a name for the output too.
TEST_F(ZoomTool, TheLongestNameServes)
{
    const std::string name = std::string(251, 'n') + ".pgm";
    ProgramRun run = Zoom({"--zoom", "2", kCounterExample, Path(name)});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(Files(), std::vector<std::string>{name});
}

// In a folder where files can be added but not removed nor renamed, the output cannot be
// replaced and the temporary file stays: both are told.
TEST_F(ZoomTool, TemporaryFileLeftBehindIsTold)
{
    const std::string folder = Path("append-only");
    fs::create_directory(folder);
    Write("append-only/out.pgm", "the old output");
    if (std::system(("chattr +a " + folder + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +a is not available here (it takes root and ext4, XFS or Btrfs)";
    const std::string output = folder + "/out.pgm";
    ProgramRun replaced = Zoom({"--zoom", "2", kCounterExample, output});
    ProgramRun unread = Zoom({"--zoom", "2", Path("none.pgm"), output});
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(std::system(("chattr -a " + folder).c_str()), 0);

    // The temporary file a message names: "cannot remove its temporary file NAME: ...".
    const auto leftOver = [&](const std::string& message)
    {
        const std::string before = "cannot remove its temporary file ";
        const std::size_t start = message.find(before);
        if (start == std::string::npos)
            return std::string();
        const std::size_t end = message.find(": ", start + before.size());
        const std::string name = message.substr(start + before.size(), end - start - before.size());
        // The output's name, ".tmp" and six letters or digits.
        const std::string stem = output + ".tmp";
        EXPECT_EQ(name.size(), stem.size() + 6) << name;
        EXPECT_EQ(name.rfind(stem, 0), 0u) << name;
        EXPECT_TRUE(std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                                [](unsigned char ch)
                                { return std::isdigit(ch) != 0 || std::islower(ch) != 0; }))
            << name;
        return name;
    };
    EXPECT_EQ(replaced.exitStatus, 1);
    EXPECT_EQ(replaced.err, "bilinear-zoom: " + output +
                                ": cannot replace it: Operation not permitted; cannot remove its "
                                "temporary file " +
                                leftOver(replaced.err) + ": Operation not permitted\n");
    EXPECT_EQ(unread.exitStatus, 1);
    EXPECT_EQ(unread.err, "bilinear-zoom: " + Path("none.pgm") +
                              ": cannot open: No such file or directory\nbilinear-zoom: " + output +
                              ": cannot remove its temporary file " + leftOver(unread.err) +
                              ": Operation not permitted\n");
    EXPECT_EQ(ReadFileBytes(output), "the old output");
    EXPECT_EQ(left.size(), 3u); // the output and the two temporary files told of
}

// Colour cells list their channels; wide gray cells print as the demo's, with white at maxval.
TEST_F(ZoomTool, PrintsEveryKindOfCell)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<std::string> cells; // row 0, then row 1; rows 2 and 3 are white
        const char* white;
    };
    const Case cases[] = {
        // Across: the mean of two; across and down: the mean of four.
        {"colour",
         "P3 2 2 255  10 20 30  50 60 70  90 100 110  130 140 150",
         {"10,20,30", "30,40,50", "50,60,70", "70,80,90"},
         "255,255,255"},
        {"16-bit gray",
         "P5 2 2 1000\n\x00\x00\x00\x64\x00\xc8\x03\xe8"s,
         {" 0", "50", "100", "325"},
         "1000"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run = Zoom({"-z", "2", Write("in.pnm", c.bytes)});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        std::string expected;
        for (int r = 0; r < 4; r++)
        {
            for (int col = 0; col < 4; col++)
            {
                const bool mixed = r < 2 && col < 2;
                expected += std::to_string(r) + " " + std::to_string(col) + " " +
                            (mixed ? c.cells[static_cast<std::size_t>(r * 2 + col)] : c.white) +
                            "\t";
            }
            expected += "\n";
        }
        EXPECT_EQ(run.out, expected);
    }
}

// PGM and PPM keep their maxval through the zoom: 16 bits stay 16 bits.
TEST_F(ZoomTool, KeepsTheMaxval)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* output;
        int channels;
        int maxval;
        Grid expected; // the top-left 2 x 2 outputs; the rest is white
    };
    const Case cases[] = {
        {"16-bit gray",
         "P5 2 2 65535\n\x00\x00\x03\xe8\xea\x60\x00\x28"s,
         "out.pgm",
         1,
         65535,
         // 1000 / 2 = 500; 60000 / 2 = 30000; (1000 + 60000 + 40) / 4 = 15260
         {{0, 500}, {30000, 15260}}},
        {"colour, maxval 1000",
         "P3 2 2 1000 0 0 0 1000 1000 1000 0 0 0 7 7 7",
         "out.ppm",
         3,
         1000,
         {{0, 0, 0, 500, 500, 500}, {0, 0, 0, 251, 251, 251}}},
        {"maxval 15 as ASCII", "P2 2 2 15 0 15 15 1", "out.pgm", 1, 15, {{0, 7}, {7, 7}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run = Zoom({"-z", "2", Write("in", c.bytes), Path(c.output)});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const Image out = FromPnm(ReadFileBytes(Path(c.output)));
        EXPECT_EQ(out.maxval, c.maxval);
        EXPECT_EQ(out.channels, c.channels);
        Grid grid = GridOf(out);
        ASSERT_EQ(grid.size(), 4u);
        for (std::size_t r = 0; r < 2; r++)
            EXPECT_EQ(std::vector<int>(grid[r].begin(), grid[r].begin() + 2L * c.channels),
                      c.expected[r]);
        EXPECT_EQ(grid[3], std::vector<int>(4 * static_cast<std::size_t>(c.channels), c.maxval));
    }
}

// "-" reads standard input and writes standard output, in the input's format unless asked.
TEST_F(ZoomTool, PipesBothWays)
{
    using namespace std::string_literals;
    const std::string gray = "P5 2 2 255\n\x00\x64\xc8\x28"s;
    const std::string zoomedGray =
        "P5\n4 4\n255\n"s + "\x00\x32\xff\xff\x64\x55\xff\xff"s + std::string(8, '\xff');
    struct Case
    {
        const char* name;
        std::string input;
        std::vector<std::string> args;
        std::string expectedStart;
    };
    const Case cases[] = {
        {"PGM stays PGM", gray, {"-"}, zoomedGray},
        {"ASCII PPM becomes binary PPM", "P3 1 1 255 1 2 3", {"-"}, "P6\n2 2\n255\n"},
        {"PGM asked as PPM", gray, {"-f", "ppm", "-"}, "P6\n4 4\n255\n\x00\x00\x00\x32\x32\x32"s},
        {"PGM into a file named for PGM", gray, {"@out.pgm"}, ""},
        // Standard output by a name of its own is the pipe itself, not a file beside it.
        {"PGM to /dev/stdout", gray, {"-f", "pgm", "/dev/stdout"}, zoomedGray},
        {"PGM to /dev/fd/1", gray, {"-f", "pgm", "/dev/fd/1"}, zoomedGray},
#if defined(BILINEAR_HAVE_JPEG)
        {"PGM asked as JPEG", gray, {"--format=jpeg", "-"}, "\xff\xd8\xff"},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.stdinFrom = Write("in", c.input);
        std::vector<std::string> args = {"-z", "2", "-"};
        for (const std::string& arg : c.args)
            args.push_back(arg[0] == '@' ? Path(arg.substr(1)) : arg);
        ProgramRun run = Zoom(args, options);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (c.expectedStart.empty())
            EXPECT_EQ(ReadFileBytes(Path("out.pgm")), zoomedGray);
        else
            EXPECT_EQ(run.out.substr(0, c.expectedStart.size()), c.expectedStart);
    }

    // Never an image on a terminal, whatever it is called.
    RunOptions terminal;
    terminal.stdinFrom = Write("in", gray);
    terminal.stdoutTo = StdoutTo::Terminal;
    const std::pair<const char*, const char*> terminals[] = {{"-", "standard output"},
                                                             {"/dev/stdout", "/dev/stdout"}};
    ProgramRun run;
    for (const auto& [output, named] : terminals)
    {
        SCOPED_TRACE(output);
        run = Zoom({"-z", "2", "-f", "pgm", "-", output}, terminal);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "bilinear-zoom: "s + named +
                               ": will not write an image to a terminal (redirect it, or name a "
                               "file)\n");
    }

    // --quality is for JPEG, even where the input's format decides.
    RunOptions quality;
    quality.stdinFrom = terminal.stdinFrom;
    run = Zoom({"-z", "2", "-q", "50", "-", "-"}, quality);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "bilinear-zoom: standard output: --quality is only for JPEG and WebP output (see "
              "--help)\n");
}

// A valid image followed by gigabytes (a sparse file) is read up to its end and no further;
// a header claiming more than the file holds costs no more memory than the file.
TEST_F(ZoomTool, ReadsOnlyWhatTheImageAnnounces)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
    using namespace std::string_literals;
    const std::string padded = Write("padded.pgm", "P5 2 2 255\n\x00\x64\xc8\x28"s);
    fs::resize_file(padded, std::uintmax_t{8} << 30);
    RunOptions fromPadded;
    fromPadded.stdinFrom = padded;
    for (const RunOptions& options : {RunOptions{}, fromPadded})
    {
        ProgramRun run = Zoom({"-z", "2", options.stdinFrom.empty() ? padded : "-"}, options);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, 8), "0 0  0\t0");
    }

    // 2^30 samples declared, a few bytes given, 256 MiB of address space.
    RunOptions smallMachine;
    smallMachine.memoryLimit = 256L << 20;
    ProgramRun run =
        Zoom({"-z", "1", Write("claims.pgm", "P5 32768 32768 255\n\x01\x02\x03"s)}, smallMachine);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("claims.pgm: truncated: 3 of 1073741824 bytes"), std::string::npos)
        << run.err;
}

#if defined(BILINEAR_HAVE_JPEG)
Image FromJpeg(const std::string& bytes)
{
    return ReadBytes(ReadJpeg, bytes);
}

// A smooth colour picture, which JPEG keeps well.
Image SmoothColour(int width, int height)
{
    Image image = MakeImage(width, height, 3, {});
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            for (int k = 0; k < 3; k++)
                image.samples.push_back(static_cast<std::uint8_t>((c * 3 + r * 2 + k * 40) % 256));
    return image;
}

TEST_F(ZoomTool, WritesJpegCloseToTheExactZoom)
{
    const std::string input = Write("in.ppm", PnmBytes(SmoothColour(48, 32)));
    ProgramRun run = Zoom({"-z", "1.37", input, Path("exact.ppm")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Image exact = FromPnm(ReadFileBytes(Path("exact.ppm")));
    std::uintmax_t previous = 0;
    for (const char* quality : {"20", "60", "95"})
    {
        SCOPED_TRACE(quality);
        const std::string output = Path(std::string("q") + quality + ".JPEG");
        run = Zoom({"-z", "1.37", "--quality", quality, input, output});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const Image jpeg = FromJpeg(ReadFileBytes(output));
        ASSERT_EQ(jpeg.samples.size(), exact.samples.size());
        double error = 0;
        for (std::size_t n = 0; n < exact.samples.size(); n++)
            error += std::abs(int{jpeg.samples[n]} - int{exact.samples[n]});
        EXPECT_LT(error / static_cast<double>(exact.samples.size()), 6.0);
        // A higher quality takes more bytes.
        EXPECT_GT(fs::file_size(output), previous);
        previous = fs::file_size(output);
    }
}

TEST_F(ZoomTool, CarriesTheIccProfileAndExifThroughJpeg)
{
    const std::string profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    if (!fs::exists(profile))
        GTEST_SKIP() << "no " << profile << " (Debian's icc-profiles-free)";
    Image image = SmoothColour(16, 16);
    image.metadata.icc = ReadFileBytes(profile);
    image.metadata.exif = std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14);
    image.metadata.densityX = 300;
    image.metadata.densityY = 300;
    image.metadata.unit = DensityUnit::PerInch;
    const std::string input =
        Write("photo.jpg", WrittenBytes([&image](std::FILE* file) { WriteJpeg(image, file, 90); }));
    ProgramRun run = Zoom({"-z", "2", input, Path("zoomed.jpg")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Image zoomed = FromJpeg(ReadFileBytes(Path("zoomed.jpg")));
    EXPECT_EQ(zoomed.width, 32);
    EXPECT_EQ(zoomed.metadata.icc, image.metadata.icc);
    EXPECT_EQ(zoomed.metadata.exif, image.metadata.exif);
    EXPECT_EQ(zoomed.metadata.densityX, 300u);
    EXPECT_EQ(zoomed.metadata.unit, DensityUnit::PerInch);
}
#else
TEST_F(ZoomTool, JpegNeedsLibjpeg)
{
    GTEST_SKIP() << "built without libjpeg (Debian's libjpeg62-turbo-dev): JPEG is not tested";
}
#endif

TEST_F(ZoomTool, GridOnAFullDiskFails)
{
    RunOptions full;
    full.stdoutTo = StdoutTo::DevFull;
    ProgramRun run = Zoom({"--zoom", "2", kCounterExample}, full);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "bilinear-zoom: write error: No space left on device\n");
}

TEST_F(ZoomTool, HelpAndVersion)
{
    ProgramRun help = Zoom({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("Usage: bilinear-zoom --zoom F INPUT [OUTPUT]\n", 0), 0u);
    for (const char* mention :
         {"maxval", "rounding to nearest", "opaque white", "truncate(mix(c x a) / mix(a))",
          "first bytes", "ICC profile", "--quality", "--format", "PPM", "JPEG", "CMYK"})
        EXPECT_NE(help.out.find(mention), std::string::npos) << mention;
    ProgramRun version = Zoom({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("bilinear-zoom ", 0), 0u);
    EXPECT_NE(version.out.find("formats read and written: "), std::string::npos);
    EXPECT_NE(version.out.find("PGM, PPM"), std::string::npos);
}

} // namespace

namespace
{

// The standard streams as the shell hands them over: standard output open on the INPUT, or
// OUTPUT naming standard error. Each is refused before anything is written, and the files stay.
TEST_F(ZoomTool, StandardStreamsThatAreTheInputOrTheMessagesAreRefused)
{
    const std::string bytes = PnmBytes(ImageOf(Grid{{0, 10, 20}, {30, 40, 50}}));
    struct Case
    {
        const char* what;
        const char* script; // run by /bin/sh -c, the program being $0
        const char* message;
    };
    const Case cases[] = {
        {"- to - with standard output open on the input", "\"$0\" -z 2 - - < in.pgm 1<>in.pgm",
         "bilinear-zoom: standard output: is the same file as the input standard input\n"},
        {"the input's file appended to by - ", "\"$0\" -z 2 in.pgm - >> in.pgm",
         "bilinear-zoom: standard output: is the same file as the input in.pgm\n"},
        {"the grid into the input", "\"$0\" -z 2 in.pgm 1<>in.pgm",
         "bilinear-zoom: standard output: is the same file as the input in.pgm\n"},
        {"the grid appended to the input", "\"$0\" -z 2 - < in.pgm >> in.pgm",
         "bilinear-zoom: standard output: is the same file as the input standard input\n"},
        {"the explanation into the input", "\"$0\" -z 2 --explain 1,1 in.pgm 1<>in.pgm",
         "bilinear-zoom: standard output: is the same file as the input in.pgm\n"},
        {"OUTPUT is standard error", "\"$0\" -z 2 -f pgm in.pgm /dev/stderr 2> err.pgm",
         "bilinear-zoom: /dev/stderr: is standard error, where messages go; name another "
         "file\n"},
        {"--svg is standard error", "\"$0\" -z 2 --explain 0,0 --svg /dev/stderr in.pgm 2> err.svg",
         "bilinear-zoom: /dev/stderr: is standard error, where messages go; name another "
         "file\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Write("in.pgm", bytes);
        (void)fs::remove(Path("err.pgm"));
        (void)fs::remove(Path("err.svg"));
        RunOptions options;
        options.args = {"-c", std::string("cd '") + m_folder.string() + "' && " + c.script,
                        kZoomProgram};
        const ProgramRun run = RunProgram("/bin/sh", options);
        EXPECT_EQ(run.exitStatus, 1);
        const std::string errors = fs::exists(Path("err.pgm"))   ? ReadFileBytes(Path("err.pgm"))
                                   : fs::exists(Path("err.svg")) ? ReadFileBytes(Path("err.svg"))
                                                                 : run.err;
        EXPECT_EQ(errors, c.message);
        EXPECT_EQ(ReadFileBytes(Path("in.pgm")), bytes);
    }
}

} // namespace
