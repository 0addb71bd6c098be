// bilinear-zoom --compare gives each library's own sample (checked against the libraries through
// compare_sample.py, one run for the whole table), and --explain --like the sample that --like
// writes.
#include "formats/image_files.h"
#include "libraries/libraries.h"
#include "library_cases.h"
#include "png_bytes.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string kScript = std::string(BILINEAR_LIBRARY_SCRIPTS) + "/compare_sample.py";
const char kPython[] = "/usr/bin/python3";

// The samples as compare_sample.py reads them: bytes, or 16-bit little-endian words.
std::string RawSamples(const Image& image)
{
    if (!image.Wide())
        return std::string(image.samples.begin(), image.samples.end());
    std::string bytes;
    for (const std::uint16_t sample : image.samples16)
    {
        bytes.push_back(static_cast<char>(sample & 0xFF));
        bytes.push_back(static_cast<char>(sample >> 8));
    }
    return bytes;
}

RunOptions Arguments(std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    return options;
}

// A line of compare_sample.py's table: the raw source, the sample, the library, and the size
// asked for as the command line asks it.
std::string TableLine(const std::string& raw, const Image& source, int row, int col,
                      const std::string& name, const std::vector<std::string>& size)
{
    std::ostringstream line;
    line << raw << ' ' << source.width << ' ' << source.height << ' ' << source.channels << ' '
         << (source.Wide() ? 16 : 8) << ' ' << row << ' ' << col << ' ' << name << ' ';
    if (size[0] == "--size")
    {
        const std::size_t x = size[1].find('x');
        line << "size " << size[1].substr(0, x) << ' ' << size[1].substr(x + 1);
    }
    else if (name == "pillow")
    {
        // Pillow takes no factor: the sides the tool truncates L x F to.
        const double factor = std::stod(size[1]);
        line << "size " << static_cast<int>(source.width * factor) << ' '
             << static_cast<int>(source.height * factor);
    }
    else
        line << "factor " << size[1];
    return line.str() + "\n";
}

// A source, how the output's size is asked for, and the samples to compare.
struct Case
{
    const char* name;
    Image source;
    std::vector<std::string> size; // "--size", "WxH" or "--zoom", "F"
    std::vector<std::pair<int, int>> samples;
};

std::vector<Case> Cases()
{
    std::mt19937 random(2512);
    return {
        {"gray8-enlarge",
         RandomSource(random, 9, 7, 1, 255),
         {"--size", "20x15"},
         {{0, 0}, {7, 11}, {14, 19}}},
        {"rgb8-factor", SmoothSource(13, 11, 3, 255), {"--zoom", "1.37"}, {{5, 6}, {14, 16}}},
        {"rgba8-shrink", AlphaSource(random, 12, 10, 4, 255), {"--size", "5x4"}, {{1, 2}, {3, 4}}},
        {"ga8-halve", AlphaSource(random, 21, 15, 2, 255), {"--zoom", "0.5"}, {{3, 4}, {6, 9}}},
        {"gray16-factor", RandomSource(random, 8, 6, 1, 65535), {"--zoom", "2.5"}, {{4, 7}}},
    };
}

class Compare : public ScratchFolder
{
};

// Each library's line of --compare (in English) for each case's samples, against the value its
// library writes there.
TEST_F(Compare, EachLineHoldsItsLibrarysOwnSample)
{
    struct Line
    {
        std::string where; // for failure messages
        std::string values;
    };
    std::vector<Line> lines;
    std::ofstream table(Path("table.txt"));
    for (const Case& c : Cases())
    {
        const std::string raw = Write(std::string(c.name) + ".raw", RawSamples(c.source));
        const std::string png = Write(std::string(c.name) + ".png", PngBytes(c.source));
        for (const auto& [row, col] : c.samples)
        {
            std::vector<std::string> args = {"--lang", "en", "--compare",
                                             std::to_string(row) + "," + std::to_string(col)};
            args.insert(args.end(), c.size.begin(), c.size.end());
            args.push_back(png);
            const ProgramRun run = RunProgram(kZoomProgram, Arguments(args));
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.err, "");
            std::istringstream out(run.out);
            std::string text;
            bool taught = false;
            std::size_t libraries = 0;
            while (std::getline(out, text))
            {
                std::istringstream words(text);
                std::string name;
                std::string values;
                words >> name >> values;
                taught = taught || text.rfind("(taught rule)", 0) == 0;
                if (!ParseLibrary(name))
                    continue;
                ++libraries;
                lines.push_back({std::string(c.name) + " " + name + " at " + std::to_string(row) +
                                     "," + std::to_string(col),
                                 values});
                table << TableLine(raw, c.source, row, col, name, c.size);
            }
            EXPECT_TRUE(taught) << run.out;
            EXPECT_EQ(libraries, LibraryNames().size()) << run.out;
        }
    }
    table.close();
    const ProgramRun check = RunProgram(kPython, Arguments({kScript, Path("table.txt")}));
    if (check.exitStatus == 3 || check.exitStatus == 127)
        GTEST_SKIP() << check.out << check.err;
    ASSERT_EQ(check.exitStatus, 0) << check.err;
    std::istringstream expected(check.out);
    for (const Line& line : lines)
    {
        std::string value;
        ASSERT_TRUE(std::getline(expected, value)) << line.where;
        if (value != "?") // TensorFlow's own samples are worked by hand in its tests
        {
            EXPECT_EQ(line.values, value) << line.where;
        }
    }
}

// The numbers after "Value written:" (or its Korean), whatever the channels' names.
std::vector<int> WrittenValues(const std::string& text, const std::string& label)
{
    std::vector<int> values;
    const std::size_t at = text.find(label);
    if (at == std::string::npos)
        return values;
    const std::string line =
        text.substr(at + label.size(), text.find('\n', at) - at - label.size());
    for (std::size_t i = 0; i < line.size();)
    {
        if (line[i] >= '0' && line[i] <= '9')
        {
            std::size_t end = i;
            while (end < line.size() && line[end] >= '0' && line[end] <= '9')
                ++end;
            values.push_back(std::stoi(line.substr(i, end - i)));
            i = end;
        }
        else
            ++i;
    }
    return values;
}

// --explain --like tells the value that --like writes, in English with --lang en and in Korean
// by default.
TEST_F(Compare, ExplainLikeTellsTheWrittenSample)
{
    for (const Case& c : Cases())
    {
        const std::string png = Write(std::string(c.name) + ".png", PngBytes(c.source));
        for (const std::string& name : LibraryNames())
        {
            std::string why;
            if (!LikeTakes(*ParseLibrary(name), c.source, why))
                continue;
            SCOPED_TRACE(std::string(c.name) + " " + name);
            // Written where PNM holds the samples, as ImageMagick's PNM writer rounds them (its
            // PNG writer cuts 8 bits, and so does --like magick into PNG).
            const bool alpha = c.source.HasAlpha();
            if (name == "magick" && alpha && !c.source.Wide())
                continue;
            const std::string out = Path(std::string(c.name) + "-" + name +
                                         (alpha                    ? ".png"
                                          : c.source.channels == 1 ? ".pgm"
                                                                   : ".ppm"));
            std::vector<std::string> zoom = {"--like", name};
            zoom.insert(zoom.end(), c.size.begin(), c.size.end());
            zoom.insert(zoom.end(), {png, out});
            const ProgramRun written = RunProgram(kZoomProgram, Arguments(zoom));
            ASSERT_EQ(written.exitStatus, 0) << written.err;
            const Image image = ReadImageFile(out);
            for (const auto& [row, col] : c.samples)
            {
                if (row >= image.height || col >= image.width)
                    continue;
                std::vector<int> expected;
                for (int k = 0; k < image.channels; ++k)
                {
                    const std::size_t i =
                        (static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width) +
                         static_cast<std::size_t>(col)) *
                            static_cast<std::size_t>(image.channels) +
                        static_cast<std::size_t>(k);
                    expected.push_back(image.Wide() ? image.samples16[i] : image.samples[i]);
                }
                const std::string place = std::to_string(row) + "," + std::to_string(col);
                for (const bool english : {true, false})
                {
                    std::vector<std::string> args = {"--like", name, "--explain", place};
                    if (english)
                        args.insert(args.end(), {"--lang", "en"});
                    args.insert(args.end(), c.size.begin(), c.size.end());
                    args.push_back(png);
                    const ProgramRun run = RunProgram(kZoomProgram, Arguments(args));
                    ASSERT_EQ(run.exitStatus, 0) << run.err;
                    EXPECT_EQ(WrittenValues(run.out, english ? "Value written:" : "기록되는 값:"),
                              expected)
                        << place << "\n"
                        << run.out;
                }
            }
        }
    }
}

// A sample outside the output, and what does not go with --compare or --explain --like: one
// line each, status 2, nothing on standard output.
TEST_F(Compare, RefusesWhatDoesNotGoWithIt)
{
    std::mt19937 random(5);
    const std::string png = Write("in.png", PngBytes(RandomSource(random, 5, 4, 1, 255)));
    struct Refusal
    {
        std::vector<std::string> args;
        std::string message;
    };
    const Refusal refusals[] = {
        {{"--compare", "8,0", "-z", "2", png},
         "bilinear-zoom: --compare 8,0: row 8 is outside the output, whose rows are 0 to 7\n"},
        {{"--compare", "0,10", "-z", "2", png},
         "bilinear-zoom: --compare 0,10: column 10 is outside the output, whose columns are 0 "
         "to 9\n"},
        {{"--compare", "3", "-z", "2", png},
         "bilinear-zoom: --compare: '3' is not ROW,COL, two whole numbers such as 3,5 (see "
         "--help)\n"},
        {{"--compare", "1,1", "--like", "opencv", "-z", "2", png},
         "bilinear-zoom: --compare sets every library beside the others; leave out --like (see "
         "--help)\n"},
        {{"--compare", "1,1", "-z", "2", png, Path("out.png")},
         "bilinear-zoom: --compare prints a sample instead of writing OUTPUT; leave OUTPUT out "
         "(see --help)\n"},
        {{"--compare", "1,1", "--explain", "1,1", "-z", "2", png},
         "bilinear-zoom: --explain and --compare both tell one sample; give one (see --help)\n"},
        {{"--compare", "1,1", "--svg", Path("a.svg"), "-z", "2", png},
         "bilinear-zoom: --svg goes with --explain ROW,COL (see --help)\n"},
        {{"--explain", "1,1", "--like", "pillow", "--svg", Path("a.svg"), "-z", "2", png},
         "bilinear-zoom: --svg draws the taught rule's four neighbours; it does not take --like "
         "(see --help)\n"},
        // OpenCV rounds 5 x 1.5 up to 8 columns where the tool truncates to 7: (0, 7) is inside
        // opencv's output and outside PyTorch's.
        {{"--explain", "0,7", "--like", "torch", "-z", "1.5", png},
         "bilinear-zoom: --explain 0,7: column 7 is outside the output, whose columns are 0 to "
         "6\n"},
        {{"--lang", "en", "-z", "2", png},
         "bilinear-zoom: --lang goes with --explain ROW,COL or "
         "--compare ROW,COL (see --help)\n"},
    };
    for (const Refusal& refusal : refusals)
    {
        SCOPED_TRACE(refusal.args[0] + " " + refusal.args[1]);
        const ProgramRun run = RunProgram(kZoomProgram, Arguments(refusal.args));
        EXPECT_EQ(run.err, refusal.message);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
    }
    // (0, 7) of a factor 1.5 is opencv's and not the taught rule's: the rule's is refused, and
    // --explain --like opencv tells it.
    const ProgramRun opencv = RunProgram(
        kZoomProgram, Arguments({"--explain", "0,7", "--like", "opencv", "-z", "1.5", png}));
    EXPECT_EQ(opencv.exitStatus, 0) << opencv.err;
}

// A library that does not take the source says why on its line: Pillow and 16 bits.
TEST_F(Compare, TellsWhyALibraryHasNoSample)
{
    std::mt19937 random(6);
    const std::string png = Write("in.png", PngBytes(RandomSource(random, 5, 4, 1, 65535)));
    const ProgramRun run =
        RunProgram(kZoomProgram, Arguments({"--lang", "en", "--compare", "1,1", "-z", "2", png}));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("\npillow               -             -                     -     "
                           "Pillow resizes 8-bit samples only"),
              std::string::npos)
        << run.out;
}

// The taught rule's line follows --antialias: the widened taps, and the sample the zoom writes.
TEST_F(Compare, TheTaughtLineIsTheZoomsOwnSample)
{
    std::mt19937 random(7);
    const std::string png = Write("in.png", PngBytes(RandomSource(random, 20, 10, 1, 255)));
    const std::string out = Path("out.png");
    const ProgramRun zoom =
        RunProgram(kZoomProgram, Arguments({"--antialias", "-z", "0.3", png, out}));
    ASSERT_EQ(zoom.exitStatus, 0) << zoom.err;
    const Image image = ImageFromPng(ReadFileBytes(out));
    ASSERT_EQ(image.width, 6);
    const ProgramRun run = RunProgram(
        kZoomProgram,
        Arguments({"--lang", "en", "--antialias", "--compare", "1,2", "-z", "0.3", png}));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // 1 / 0.3 source samples each way about the place (3.3333, 6.6667): rows 1 to 6 and
    // columns 4 to 10, column 10's weight 1 - 3.3333 x 0.3 being 0 exactly but 1e-16 in double.
    const std::string expected = "(taught rule)        " +
                                 std::to_string(image.samples[static_cast<std::size_t>(1 * 6 + 2)]);
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3.3333, 6.6667        6x7"), std::string::npos) << run.out;
}

// The README's --compare, pasted from a run: the command it shows gives those names and
// values still, and they are the libraries' own.
TEST_F(Compare, TheReadmesTableIsTheLibrariesOwn)
{
    const std::string root = std::string(BILINEAR_LIBRARY_SCRIPTS) + "/../..";
    std::ifstream readme(root + "/README.md");
    ASSERT_TRUE(readme);
    std::string line;
    std::vector<std::string> args;
    while (std::getline(readme, line))
        if (line.rfind("$ bilinear-zoom ", 0) == 0 && line.find("--compare") != std::string::npos)
        {
            std::istringstream words(line.substr(16));
            for (std::string word; words >> word;)
                args.push_back(word);
            break;
        }
    ASSERT_FALSE(args.empty()) << "no --compare command in the README";
    // The pasted names and values, up to the end of the block.
    std::vector<std::pair<std::string, std::string>> pasted;
    while (std::getline(readme, line) && line.rfind("```", 0) != 0)
    {
        std::istringstream words(line);
        std::string name;
        std::string values;
        words >> name >> values;
        if (ParseLibrary(name) || name == "(taught")
            pasted.emplace_back(name, values);
    }
    EXPECT_EQ(pasted.size(), LibraryNames().size() + 1);

    // Its options: --zoom F or --size WxH, --compare ROW,COL, and the picture last.
    const std::string picture = root + "/" + args.back();
    args.back() = picture;
    std::vector<std::string> size;
    int row = 0;
    int col = 0;
    for (std::size_t n = 0; n + 1 < args.size(); ++n)
    {
        if (args[n] == "--zoom" || args[n] == "-z" || args[n] == "--size")
            size = {args[n] == "--size" ? "--size" : "--zoom", args[n + 1]};
        if (args[n] == "--compare")
        {
            const std::size_t comma = args[n + 1].find(',');
            row = std::stoi(args[n + 1].substr(0, comma));
            col = std::stoi(args[n + 1].substr(comma + 1));
        }
    }
    ASSERT_EQ(size.size(), 2u);
    const ProgramRun run = RunProgram(kZoomProgram, Arguments(args));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::istringstream out(run.out);
    std::vector<std::pair<std::string, std::string>> now;
    while (std::getline(out, line))
    {
        std::istringstream words(line);
        std::string name;
        std::string values;
        words >> name >> values;
        if (ParseLibrary(name) || name == "(taught")
            now.emplace_back(name, values);
    }
    EXPECT_EQ(now, pasted) << run.out;

    const Image source = ImageFromPng(ReadFileBytes(picture));
    const std::string raw = Write("picture.raw", RawSamples(source));
    std::ofstream table(Path("table.txt"));
    std::vector<std::pair<std::string, std::string>> libraries;
    for (const auto& [name, values] : pasted)
        if (ParseLibrary(name))
        {
            table << TableLine(raw, source, row, col, name, size);
            libraries.emplace_back(name, values);
        }
    table.close();
    const ProgramRun check = RunProgram(kPython, Arguments({kScript, Path("table.txt")}));
    if (check.exitStatus == 3 || check.exitStatus == 127)
        GTEST_SKIP() << check.out << check.err;
    ASSERT_EQ(check.exitStatus, 0) << check.err;
    std::istringstream expected(check.out);
    for (const auto& [name, values] : libraries)
    {
        std::string value;
        ASSERT_TRUE(std::getline(expected, value)) << name;
        if (value != "?") // TensorFlow's own samples are worked by hand in its tests
        {
            EXPECT_EQ(values, value) << name;
        }
    }
}

} // namespace
