// bilinear-zoom's table of options: the parser it drives, and the manual page and the bash
// completion held to it.
#include "rule/sampling.h"
#include "run_program.h"
#include "tool/options.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

TypedCommand Parsed(std::vector<std::string> words)
{
    words.insert(words.begin(), "bilinear-zoom");
    return ParseArguments(words);
}

// The usage error the words make, or "" where they parse.
std::string Refusal(const std::vector<std::string>& words)
{
    try
    {
        (void)Parsed(words);
    }
    catch (const Failure& failure)
    {
        EXPECT_EQ(failure.status, 2);
        EXPECT_EQ(failure.thing, "");
        return failure.message;
    }
    return "";
}

TEST(Options, EveryFormOfAnOptionAndItsValue)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> words;
        double zoom;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"short, value apart", {"-z", "2", "in.pgm"}, 2, {"in.pgm"}},
        {"long, value apart", {"in.pgm", "--zoom", "1.5", "out.png"}, 1.5, {"in.pgm", "out.png"}},
        {"long, value attached", {"--zoom=3", "in.pgm"}, 3, {"in.pgm"}},
        {"a value that starts with a dash", {"--zoom", "-", "x"}, 0, {}},
        {"\"-\" is a file", {"-z", "2", "-", "-"}, 2, {"-", "-"}},
        {"\"--\" ends the options",
         {"-z", "2", "--", "-z", "--zoom=4", "-"},
         2,
         {"-z", "--zoom=4", "-"}},
        {"the last value counts", {"-z", "2", "--zoom=0.25", "in"}, 0.25, {"in"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.zoom == 0)
        {
            EXPECT_EQ(Refusal(c.words), "--zoom: '-' is not a number (see --help)");
            continue;
        }
        const TypedCommand typed = Parsed(c.words);
        ASSERT_TRUE(typed.zoom);
        EXPECT_EQ(*typed.zoom, c.zoom);
        EXPECT_EQ(typed.files, c.files);
    }

    const TypedCommand all = Parsed({"--size=7x3",
                                     "-t",
                                     "5",
                                     "-f",
                                     "JPG",
                                     "-q",
                                     "80",
                                     "-v",
                                     "--coordinates",
                                     "half-pixel",
                                     "--edges=065535",
                                     "--rounding",
                                     "nearest",
                                     "--explain",
                                     "2,6",
                                     "--lang=en",
                                     "--svg",
                                     "-x.svg",
                                     "-h",
                                     "--version",
                                     "--generate",
                                     "complete-bash"});
    EXPECT_EQ(all.size, std::make_pair(7, 3));
    EXPECT_EQ(all.threads, 5);
    EXPECT_EQ(all.format, ImageFormat::Jpeg);
    EXPECT_EQ(all.quality, 80);
    EXPECT_TRUE(all.verbose);
    EXPECT_EQ(all.coordinates, Coordinates::HalfPixel);
    ASSERT_TRUE(all.edges);
    EXPECT_EQ(all.edges->edges, EdgeRule::Constant);
    EXPECT_EQ(all.edges->constant, 65535);
    EXPECT_EQ(all.rounding, Rounding::Nearest);
    EXPECT_EQ(all.explain, std::make_pair(2, 6));
    EXPECT_EQ(all.language, Language::English);
    EXPECT_EQ(all.svg, "-x.svg");
    EXPECT_TRUE(all.help && all.version);
    EXPECT_EQ(all.generate, "complete-bash");
    EXPECT_TRUE(all.files.empty());
}

TEST(Options, RefusesWhatNoOptionTakes)
{
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--help=yes"}, "unknown option '--help=yes'"},
        {{"-z2"}, "unknown option '-z2'"},
        {{"-z=2"}, "unknown option '-z=2'"},
        {{"-x"}, "unknown option '-x'"},
        {{"---zoom", "2"}, "unknown option '---zoom'"},
        {{"in", "--svg"}, "option --svg needs a value"},
        {{"--lang", "en", "--lang", "de"}, "--lang: 'de' is not ko or en"},
        {{"--format", "bmp"}, "--format: 'bmp' is not png, jpeg, pgm, ppm, webp or tiff"},
        {{"--edges", "+1"}, "--edges: '+1' is not demo, clamp or a whole number from 0 to 65535"},
        {{"--edges", "65536"}, "--edges: '65536' is not"},
        {{"--edges", ""}, "--edges: '' is not"},
        {{"--generate", "complete-zsh"}, "--generate: 'complete-zsh' is not complete-bash"},
        {{"--threads", "1025"}, "--threads: '1025' is not a whole number from 1 to 1024"},
        {{"--quality="}, "--quality: '' is not a whole number from 1 to 100"},
        {{"-t", " 4"}, "--threads: ' 4' is not a whole number from 1 to 1024"},
        {{"-t", "+4"}, "--threads: '+4' is not a whole number from 1 to 1024"},
        {{"-q", "+90"}, "--quality: '+90' is not a whole number from 1 to 100"},
        {{"-z", " 2"}, "--zoom: ' 2' is not a number"},
    };
    for (const auto& [words, message] : cases)
    {
        SCOPED_TRACE(words[0]);
        EXPECT_EQ(Refusal(words).rfind(message, 0), 0u) << Refusal(words);
    }
}

// Each mode's name reads back as that mode, and the names are the ones the options document.
TEST(Options, ModeNamesReadBack)
{
    EXPECT_EQ(CoordinatesNames(),
              (std::vector<std::string>{"asymmetric", "half-pixel", "align-corners"}));
    EXPECT_EQ(RoundingNames(), (std::vector<std::string>{"truncate", "nearest"}));
    EXPECT_EQ(EdgesNames(), (std::vector<std::string>{"demo", "clamp"}));
    for (const std::string& name : CoordinatesNames())
        EXPECT_EQ(CoordinatesName(ParseCoordinates(name).value()), name);
    for (const std::string& name : RoundingNames())
        EXPECT_EQ(RoundingName(ParseRounding(name).value()), name);
    for (const char* name : {"demo", "clamp", "0", "255", "65535"})
    {
        const EdgeChoice choice = ParseEdges(name).value();
        Sampling sampling;
        sampling.edges = choice.edges;
        sampling.constant = choice.constant;
        EXPECT_EQ(EdgesName(sampling), name);
    }
    EXPECT_FALSE(ParseCoordinates("Asymmetric"));
    EXPECT_FALSE(ParseRounding("round"));
    EXPECT_FALSE(ParseEdges(" 1"));
    EXPECT_FALSE(ParseEdges("1 "));
}

// An option's entry in the manual page: its short name, if any, and the line that names it.
struct ManualEntry
{
    std::string shortName;
    std::string line;
};

// Every option of the table, and no other, has its entry in the manual page's OPTIONS, with
// the choices help shows.
TEST(Options, TheManualPageHasEveryOptionOfTheTable)
{
    std::ifstream page(kZoomManualPage);
    ASSERT_TRUE(page) << kZoomManualPage;
    std::map<std::string, ManualEntry> entries;
    std::string line;
    bool entry = false;
    while (std::getline(page, line))
    {
        // An entry's first line: ".B", ".BR" or ".BI", then "\-x ", " " where there is a short
        // name, then "\-\-name", each "-" of the name written "\-".
        const std::size_t space = line.find(' ');
        if (entry && line.rfind(".B", 0) == 0 && space != std::string::npos && space <= 3)
        {
            std::string rest = line.substr(space + 1);
            std::string shortName;
            const std::string between = " \", \" ";
            if (rest.size() > 3 && rest.compare(0, 2, "\\-") == 0 && rest[2] != '\\' &&
                rest.compare(3, between.size(), between) == 0)
            {
                shortName = rest.substr(2, 1);
                rest = rest.substr(3 + between.size());
            }
            std::string name;
            std::size_t n = 4;
            while (rest.compare(0, 4, "\\-\\-") == 0 && n < rest.size())
            {
                if (rest.compare(n, 2, "\\-") == 0)
                {
                    name += '-';
                    n += 2;
                }
                else if (std::islower(static_cast<unsigned char>(rest[n])) != 0)
                    name += rest[n++];
                else
                    break;
            }
            if (!name.empty())
                entries[name] = ManualEntry{shortName, line};
        }
        entry = line == ".TP";
    }
    std::set<std::string> listed;
    for (const OptionSpec& option : Options())
    {
        if (option.hidden)
            continue;
        SCOPED_TRACE(option.longName);
        listed.insert(option.longName);
        const auto found = entries.find(option.longName);
        ASSERT_NE(found, entries.end()) << "the manual page has no entry for it";
        EXPECT_EQ(found->second.shortName,
                  option.shortName == '\0' ? "" : std::string(1, option.shortName));
        if (!option.showChoices)
            continue;
        for (const std::string& choice : option.choices)
        {
            std::string escaped;
            for (const char c : choice)
                escaped += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(found->second.line.find(escaped), std::string::npos) << choice;
        }
    }
    for (const auto& [name, manual] : entries)
        EXPECT_EQ(listed.count(name), 1u) << "the manual page has --" << name << ", unknown";
}

// The guide's table of options names each option of the table, with its short name and its
// choices, and no other.
TEST(Options, TheGuideHasEveryOptionOfTheTable)
{
    std::ifstream guide(kZoomGuide);
    ASSERT_TRUE(guide) << kZoomGuide;
    std::map<std::string, std::string> rows; // long name, its first row's first cell
    std::string line;
    while (std::getline(guide, line))
    {
        // A row whose first cell, where "\|" stands for a "|" inside it, names an option.
        if (line.rfind("| `-", 0) != 0)
            continue;
        std::size_t end = 2;
        while ((end = line.find('|', end)) != std::string::npos && line[end - 1] == '\\')
            end++;
        const std::string cell = line.substr(2, end == std::string::npos ? end : end - 2);
        const std::size_t at = cell.find("`--");
        std::size_t stop = at == std::string::npos ? at : at + 3;
        while (stop < cell.size() &&
               (std::islower(static_cast<unsigned char>(cell[stop])) != 0 || cell[stop] == '-'))
            stop++;
        if (at != std::string::npos && stop > at + 3)
            rows.emplace(cell.substr(at + 3, stop - at - 3), cell); // the options' table first
    }
    std::set<std::string> listed;
    for (const OptionSpec& option : Options())
    {
        if (option.hidden)
            continue;
        SCOPED_TRACE(option.longName);
        listed.insert(option.longName);
        const auto found = rows.find(option.longName);
        ASSERT_NE(found, rows.end()) << "the guide's table has no row for it";
        if (option.shortName != '\0')
        {
            EXPECT_NE(found->second.find(std::string("`-") + option.shortName), std::string::npos)
                << found->second;
        }
        if (option.showChoices)
        {
            for (const std::string& choice : option.choices)
                EXPECT_NE(found->second.find(choice), std::string::npos) << choice;
        }
    }
    for (const auto& [name, cell] : rows)
        EXPECT_EQ(listed.count(name), 1u) << "the guide has --" << name << ", unknown";
}

// The completion the build made, run by bash on the words typed so far.
class Completion : public testing::Test
{
protected:
    void SetUp() override
    {
        m_folder =
            fs::temp_directory_path() / ("bilinear-zoom-completion-" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "sub");
        for (const char* name :
             {"a.png", "B.JPG", "c.jpeg", "d.pgm", "e.ppm", "f.pnm", "notes.txt"})
            std::ofstream(m_folder / name) << "x";
    }
    void TearDown() override
    {
        fs::remove_all(m_folder);
    }

    // The candidates bash is given for the last of `words`, sorted.
    std::vector<std::string> Candidates(const std::vector<std::string>& words) const
    {
        RunOptions options;
        options.args = {"--norc",
                        "--noprofile",
                        "-c",
                        "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
                        "_bilinear_zoom; printf '%s\\n' \"${COMPREPLY[@]}\"",
                        "bash",
                        kZoomCompletion,
                        "bilinear-zoom"};
        options.args.insert(options.args.end(), words.begin(), words.end());
        const ProgramRun run = RunProgram("/bin/bash", options);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::vector<std::string> candidates;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                candidates.push_back(line);
        std::sort(candidates.begin(), candidates.end());
        return candidates;
    }

    // The folder's path with a slash, and the names in it.
    std::string In(const std::string& name = "") const
    {
        return (m_folder / "").string() + name;
    }

    fs::path m_folder;
};

TEST_F(Completion, OffersWhatEachPlaceTakes)
{
    using Words = std::vector<std::string>;
    struct Case
    {
        const char* name;
        Words words;
        Words expected;
    };
    const Case cases[] = {
        {"a format", {"--format", ""}, {"jpeg", "pgm", "png", "ppm", "tiff", "webp"}},
        {"a format by its short option", {"-f", "p"}, {"pgm", "png", "ppm"}},
        // bash makes three words of "--format=p".
        {"a format after '='", {"--format", "=", "p"}, {"pgm", "png", "ppm"}},
        {"a format right at '='", {"--format", "="}, {"jpeg", "pgm", "png", "ppm", "tiff", "webp"}},
        {"coordinates", {"--coordinates", "h"}, {"half-pixel"}},
        {"edges: the named rules", {"--edges", ""}, {"clamp", "demo"}},
        {"rounding", {"-z", "2", "--rounding", "n"}, {"nearest"}},
        {"language", {"--lang", ""}, {"en", "ko"}},
        {"a number: nothing", {"--zoom", ""}, {}},
        {"threads: nothing", {"-t", "1"}, {}},
        {"options", {"--l"}, {"--lang", "--like", "--linear"}},
        {"the hidden option is not offered", {"--g"}, {}},
        {"the svg picture: any file",
         {"--svg", In()},
         {In("B.JPG"), In("a.png"), In("c.jpeg"), In("d.pgm"), In("e.ppm"), In("f.pnm"),
          In("notes.txt"), In("sub")}},
        {"INPUT: pictures and folders",
         {"-z", "2", In()},
         {In("B.JPG"), In("a.png"), In("c.jpeg"), In("d.pgm"), In("e.ppm"), In("f.pnm"),
          In("sub")}},
        {"after --, no options", {"--", "--"}, {}},
        {"after --, values are files", {"--", "--format", In("a")}, {In("a.png")}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Candidates(c.words), c.expected);
    }

    // Every option of the table but the hidden one, in both its forms, and "--".
    Words options{"--"};
    for (const OptionSpec& option : Options())
        if (!option.hidden)
        {
            options.push_back(std::string("--") + option.longName);
            if (option.shortName != '\0')
                options.push_back(std::string("-") + option.shortName);
        }
    std::sort(options.begin(), options.end());
    EXPECT_EQ(Candidates({"-"}), options);
}

} // namespace
