/*
 * Turns the command line into a TypedCommand and makes both the help list and the bash completion,
 * all from one table of OptionSpec entries. ParseArguments finds each option with Named, fetches
 * its value where one is needed and passes both to Apply, which checks the value and stores it in
 * the option's own field. A value that does not pass goes to NotAValue, which throws a Failure, so
 * a TypedCommand is returned only when each value was accepted. How the options go together is not
 * judged here. OptionList and BashCompletion walk the same table and leave out its hidden entries.
 */
#include "tool/options.h"

#include "zoom/zoom_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

namespace
{

// The languages of --explain, as --lang names them.
struct LanguageName
{
    Language language;
    const char* name;
};
// LanguageNames, for help and messages, and Apply's search for --lang both read this array, so a
// language added here is listed and accepted at once.
constexpr LanguageName kLanguages[] = {
    {Language::Korean, "ko"},
    {Language::English, "en"},
};

// The formats --format names, spelled as FormatName does in lower case.
constexpr ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Pgm,
                                    ImageFormat::Ppm, ImageFormat::Webp, ImageFormat::Tiff};

// Changes A to Z by hand and not through the C library's locale-dependent functions, so bytes
// above 127, as UTF-8 has them, pass through untouched.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c)
                   { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// These names serve help, messages and completion. Apply does not compare against them but asks
// FormatNamed, so a format added to kFormats must be known there too.
std::vector<std::string> FormatNames()
{
    std::vector<std::string> names(std::size(kFormats));
    std::transform(std::begin(kFormats), std::end(kFormats), names.begin(),
                   [](ImageFormat format) { return Lower(FormatName(format)); });
    return names;
}

std::vector<std::string> LanguageNames()
{
    std::vector<std::string> names(std::size(kLanguages));
    std::transform(std::begin(kLanguages), std::end(kLanguages), names.begin(),
                   [](const LanguageName& language) { return std::string(language.name); });
    return names;
}

const char kCompleteBash[] = "complete-bash";

// An option without a value.
OptionSpec Flag(OptionId id, char shortName, const char* longName, const char* help)
{
    // The null valueName is what marks a flag: Named then does not match "--verbose=x", and
    // ParseArguments fetches no value. The initialiser is positional and must follow the order of
    // OptionSpec's fields.
    return {id, shortName, longName, nullptr, {}, false, false, false, help};
}

// An option with a value, shown as `valueName`.
OptionSpec Valued(OptionId id, char shortName, const char* longName, const char* valueName,
                  const char* help)
{
    return {id, shortName, longName, valueName, {}, false, false, false, help};
}

// An option whose value is one of `choices`, shown as "a|b|c", then "|more" where `more` is
// not empty: a value beside the choices.
OptionSpec Choosing(OptionId id, const char* longName, std::vector<std::string> choices,
                    const char* more, const char* help)
{
    // `more` becomes valueName even when it is empty: an empty string still says that a value is
    // needed, where nullptr would turn the option into a flag. Synopsis reads its first character,
    // so it must not be null.
    return {id, '\0', longName, more, std::move(choices), true, false, false, help};
}

std::vector<OptionSpec> MakeOptions()
{
    // Options that need more than the helpers set are built first and then placed in the returned
    // list, whose order is also the order of help and completion. Setting choices here leaves
    // showChoices false, so help shows FMT in the synopsis and names the formats through {choices}
    // in the text.
    OptionSpec format = Valued(OptionId::Format, 'f', "format", "FMT",
                               "the output's format: {choices} (default: by the\n"
                               "OUTPUT's extension; for \"-\", the input's format)");
    format.choices = FormatNames();
    OptionSpec keep = Valued(OptionId::Keep, '\0', "keep", "LIST",
                             "the metadata kept in the output, a comma-separated list of\n"
                             "{choices} (default: all); icc also keeps PNG's sRGB, gAMA\n"
                             "and cHRM; Exif's thumbnail is always dropped");
    keep.choices = {"icc", "exif", "density", "all", "none"};
    OptionSpec background = Valued(OptionId::Background, '\0', "background", "COLOR",
                                   "flatten transparency onto white, black or #rrggbb after the\n"
                                   "zoom; without it, alpha that is opaque everywhere is dropped\n"
                                   "for a format without alpha, and any other is refused");
    // Not the whole set of values, since #rrggbb is taken too. The two names are there for
    // completion; ParseBackground decides what is accepted.
    background.choices = {"white", "black"};
    OptionSpec outputDir = Valued(OptionId::OutputDir, 'o', "output-dir", "DIR",
                                  "zoom every file given into DIR, each under its own name (the\n"
                                  "extension of --format where it is given), several at once");
    outputDir.takesFile = true;
    OptionSpec svg = Valued(OptionId::Svg, '\0', "svg", "FILE",
                            "with --explain, also draw the sample's square as an SVG picture");
    svg.takesFile = true;
    // For the build, which makes the completion with it.
    OptionSpec generate =
        Valued(OptionId::Generate, '\0', "generate", "WHAT", "print the bash completion");
    generate.choices = {kCompleteBash};
    // Hidden only keeps the option out of help and completion. Named still finds it, so it can be
    // typed.
    generate.hidden = true;
    return {
        Valued(OptionId::Zoom, 'z', "zoom", "F",
               "the zoom factor, a number greater than 0 (also --zoom=F)"),
        Valued(OptionId::Size, '\0', "size", "WxH",
               "instead of --zoom: exactly W columns and H rows; each side's\n"
               "factor F is its output length over its source length; Wx or\n"
               "xH keeps the aspect ratio (the other side the nearest whole\n"
               "number, halves up, at least 1)"),
        Valued(OptionId::Fit, '\0', "fit", "WxH",
               "instead of --zoom: the largest size inside W x H that keeps the\n"
               "aspect ratio"),
        Valued(OptionId::Fill, '\0', "fill", "WxH",
               "instead of --zoom: the smallest size covering W x H that keeps\n"
               "the aspect ratio (nothing is cut off)"),
        Valued(OptionId::Threads, 't', "threads", "N",
               "how many threads zoom and encode (default: one per CPU this\n"
               "process may use, here {threads}, and no more than the work has\n"
               "bands and 2 million output samples for; also --threads=N); where\n"
               "fewer can be started, those do the work; one more thread decodes\n"
               "the input beside them"),
        format,
        outputDir,
        Valued(OptionId::Quality, 'q', "quality", "Q",
               "JPEG quality, 1 to 100 (default 90); for WebP, lossy at Q\n"
               "(lossless without it); only for JPEG and WebP output"),
        Flag(OptionId::Verbose, 'v', "verbose",
             "tell on standard error how many threads did the work"),
        Choosing(OptionId::Orientation, "orientation", {"apply", "keep"}, "",
                 "apply (the default) turns the picture upright as its Exif\n"
                 "orientation says before the zoom, and writes orientation 1;\n"
                 "keep zooms the pixels as stored, the tag unchanged"),
        keep,
        background,
        Choosing(OptionId::Coordinates, "coordinates", CoordinatesNames(), "",
                 "where output index i of a side with L_in source and L_out\n"
                 "output samples sits: i / F (the default, the demo's),\n"
                 "(i + 0.5) / F - 0.5, or i x (L_in - 1) / (L_out - 1)"),
        Choosing(OptionId::Edges, "edges", EdgesNames(), "N",
                 "a neighbour past the edge: demo (the default) makes the whole\n"
                 "sample the maximum value; clamp takes the nearest row and\n"
                 "column inside; a number N counts N in every channel (0 is\n"
                 "black, or transparent black with alpha)"),
        Choosing(OptionId::Rounding, "rounding", RoundingNames(), "",
                 "the mix truncated toward zero (the default), or floor(v + 0.5)"),
        Flag(OptionId::Antialias, '\0', "antialias",
             "where a side shrinks (F below 1), mix every source sample within\n"
             "1/F of the position, weighted by the triangle widened to 1/F,\n"
             "the weights normalised over the samples inside the source"),
        Flag(OptionId::Linear, '\0', "linear",
             "mix in linear light: samples decoded by sRGB's curve, zoomed\n"
             "with the conventions (alpha premultiplied), encoded back and\n"
             "rounded to nearest; not with --rounding, --like or --antialias"),
        Choosing(OptionId::Like, "like", LibraryNames(), "",
                 "instead of the conventions: the samples of that library's\n"
                 "bilinear resize, bit for bit (see the guide for the call each\n"
                 "name equals); not with --coordinates, --edges, --rounding or\n"
                 "--antialias"),
        Valued(OptionId::Explain, '\0', "explain", "ROW,COL",
               "instead of writing the image, tell how output sample\n"
               "(ROW, COL) is computed, step by step; with --like, as\n"
               "that library computes it"),
        Valued(OptionId::Compare, '\0', "compare", "ROW,COL",
               "instead of writing the image, print output sample (ROW, COL)\n"
               "as the taught rule and every --like library make it, a line\n"
               "each: values, position, taps, arithmetic, what differs"),
        Choosing(OptionId::Language, "lang", LanguageNames(), "",
                 "the language of --explain and --compare: Korean (the\n"
                 "default) or English"),
        svg,
        Flag(OptionId::Help, 'h', "help", "show this help and exit"),
        Flag(OptionId::Version, '\0', "version", "show the version and exit"),
        generate,
    };
}

// "a", "a or b", "a, b or c".
std::string ListOf(const std::vector<std::string>& names)
{
    std::string list;
    // The separator comes before each name, " or " before the last one. A single name comes out
    // bare, and an empty list gives an empty string.
    for (std::size_t n = 0; n < names.size(); n++)
        list += (n == 0 ? "" : n + 1 == names.size() ? " or " : ", ") + names[n];
    return list;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    // The search goes on behind the inserted text. Without that, OptionList's replacement of "\n"
    // by "\n" and blanks would find its own line break again and never end. `what` must not be
    // empty, as find would match it at every position.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// How help shows the option and its value: "-z, --zoom F", "    --lang ko|en".
std::string Synopsis(const OptionSpec& option)
{
    // The four blanks are as wide as "-z, ", so the long names line up whether or not there is a
    // short one.
    std::string text =
        option.shortName != '\0' ? std::string("-") + option.shortName + ", " : std::string("    ");
    text += std::string("--") + option.longName;
    if (option.valueName == nullptr)
        return text;
    std::string value = option.valueName;
    // Without showChoices only valueName is shown, even where the option has choices: --background
    // stays "COLOR".
    if (option.showChoices)
    {
        value.clear();
        for (const std::string& choice : option.choices)
            value += (value.empty() ? "" : "|") + choice;
        if (*option.valueName != '\0')
            value += std::string("|") + option.valueName;
    }
    return text + " " + value;
}

// `expected` goes on with the sentence after the quoted text, so it has to start with a verb:
// --lang fr gives "--lang: 'fr' is not ko or en (see --help)". Because this never returns, callers
// may use their optional right after the check.
[[noreturn]] void NotAValue(const OptionSpec& option, const std::string& text,
                            const std::string& expected)
{
    throw UsageFailure(std::string("--") + option.longName + ": '" + text + "' " + expected);
}

// A whole number from 0 to `most`, all of `text`; nothing otherwise.
std::optional<int> WholeNumber(const std::string& text, std::int64_t most)
{
    // strtol would skip blanks and take a sign, so the first character must be a digit: " 5", "+5"
    // and "" are refused. "007" is 7, as the base is fixed at 10.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    char* end = nullptr;
    // strtol does not reset errno when it succeeds, so an ERANGE left by an earlier call would
    // refuse a good number.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // Text after the number leaves `end` short of the terminator, so "12px" is refused. ERANGE
    // marks a number too large for long, which strtol has cut to the largest long. `most` must fit
    // an int for the cast below to keep the value.
    if (*end != '\0' || errno == ERANGE || number > most)
        return std::nullopt;
    return static_cast<int>(number);
}

// A whole number from `least` to `most`, as --threads and --quality take it.
int Bounded(const OptionSpec& option, const std::string& text, long least, long most)
{
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // Digits only: no blanks or sign before them, as strtol would take.
    const bool digits = !text.empty() && text[0] >= '0' && text[0] <= '9';
    // With 1 to 100, "0", "101", "+5", "50%" and an empty text all end here with the same message.
    // A huge number is caught by ERANGE even where the cut value would happen to lie inside the
    // bounds.
    if (!digits || *end != '\0' || errno == ERANGE || number < least || number > most)
        NotAValue(option, text,
                  "is not a whole number from " + std::to_string(least) + " to " +
                      std::to_string(most));
    return static_cast<int>(number);
}

// "A,B" or "AxB" as two whole numbers from 0 to `most`.
std::optional<std::pair<int, int>> NumberPair(const std::string& text, char separator,
                                              std::int64_t most)
{
    // Splits at the first separator; a second one lands in the right half, where WholeNumber
    // refuses it: "1,2,3" becomes "1" and "2,3". An empty half is refused too. Zero passes and is
    // left to the caller: ParseBox turns it down, --explain and --compare take it.
    const std::size_t at = text.find(separator);
    if (at == std::string::npos)
        return std::nullopt;
    const std::optional<int> first = WholeNumber(text.substr(0, at), most);
    const std::optional<int> second = WholeNumber(text.substr(at + 1), most);
    if (!first || !second)
        return std::nullopt;
    return std::make_pair(*first, *second);
}

// A zoom factor: a number with nothing after it that CheckZoomFactor takes.
double ParseZoom(const OptionSpec& option, const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double zoom = std::strtod(begin, &end);
    // strtod skips blanks before the number; a factor starts with its number.
    if (end == begin || std::isspace(static_cast<unsigned char>(text[0])) != 0)
        NotAValue(option, text, "is not a number");
    if (*end != '\0')
        NotAValue(option, text, "has something after the number");
    // strtod sets ERANGE for results too large and too small alike, and the size of the result
    // tells them apart: "1e999" comes back as infinity and is refused here, while "1e-999" comes
    // back at or near 0 and goes on.
    if (errno == ERANGE && std::fabs(zoom) > DBL_MIN)
        NotAValue(option, text, "is not a finite number");
    // Too close to 0 to hold: below the least, whatever strtod made of it.
    if (errno == ERANGE && !std::signbit(zoom))
        zoom = std::numeric_limits<double>::denorm_min();
    // By now an underflowed positive number has become the smallest positive double, so
    // CheckZoomFactor judges a tiny factor and not a 0 that was never typed; "-1e-999" keeps its
    // sign. The ImageError is turned into a usage failure, so that the message names --zoom and
    // the text, and the exit status is that of a wrong command line.
    try
    {
        CheckZoomFactor(zoom);
    }
    catch (const ImageError& error)
    {
        NotAValue(option, text, error.what());
    }
    return zoom;
}

// --size: "WxH", or "Wx" or "xH", whose missing side, a 0, follows the aspect ratio.
std::pair<int, int> ParseSize(const OptionSpec& option, const std::string& text)
{
    const std::size_t at = text.find('x');
    // Without an "x", `at` is npos and `across` is the whole text; the test for npos below then
    // refuses it, even if it is a plain number such as "640".
    const std::string across = text.substr(0, at);
    const std::string down = at == std::string::npos ? "" : text.substr(at + 1);
    const std::optional<int> columns =
        across.empty() ? std::optional<int>(0) : WholeNumber(across, kMaxSamples);
    const std::optional<int> rows =
        down.empty() ? std::optional<int>(0) : WholeNumber(down, kMaxSamples);
    // Must come before the next test, which reads both optionals. The two empty halves are tested
    // together because each alone is allowed: a bare "x" gives no side to work from.
    if (at == std::string::npos || (across.empty() && down.empty()) || !columns || !rows)
        NotAValue(option, text, "is not WxH, Wx or xH (columns x rows), such as 640x480 or 800x");
    // Separates a typed 0 from a side left out, which is also held as 0: "800x" returns {800, 0},
    // while "800x0" is refused here.
    if ((!across.empty() && *columns < 1) || (!down.empty() && *rows < 1))
        NotAValue(option, text, "has no samples; each side given must be at least 1");
    return {*columns, *rows};
}

// --fit and --fill's WxH, both sides at least 1.
std::pair<int, int> ParseBox(const OptionSpec& option, const std::string& text)
{
    // NumberPair refuses an empty half, so the "Wx" and "xH" of --size are not taken for a box.
    const std::optional<std::pair<int, int>> box = NumberPair(text, 'x', kMaxSamples);
    if (!box)
        NotAValue(option, text, "is not WxH, columns x rows, such as 640x480");
    if (box->first < 1 || box->second < 1)
        NotAValue(option, text, "has no samples; both sides must be at least 1");
    return *box;
}

Colour ParseColour(const OptionSpec& option, const std::string& text)
{
    // ParseBackground fills this in when it refuses the text, in the verb-first form that
    // NotAValue needs.
    std::string why;
    const std::optional<Colour> colour = ParseBackground(text, why);
    if (!colour)
        NotAValue(option, text, why);
    return *colour;
}

// Stores the value in the option's field or throws. An option typed twice replaces its earlier
// value and is not merged with it: after "--keep icc --keep exif" only exif is kept. For flags
// `text` is empty and not looked at.
void Apply(TypedCommand& typed, const OptionSpec& option, const std::string& text)
{
    // Makes the message from the table's choices, so it follows the table when a choice is added.
    // `extra` holds accepted values that are not fixed words.
    const auto choice = [&](const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> names = option.choices;
        names.insert(names.end(), extra.begin(), extra.end());
        return "is not " + ListOf(names);
    };
    // There is no default, so an OptionId without a case here would be parsed and then dropped
    // without a word. A new option needs its enumerator, its entry in MakeOptions and a case.
    switch (option.id)
    {
    case OptionId::Zoom:
        typed.zoom = ParseZoom(option, text);
        return;
    case OptionId::Size:
        typed.size = ParseSize(option, text);
        return;
    case OptionId::Fit:
        typed.fit = ParseBox(option, text);
        return;
    case OptionId::Fill:
        typed.fill = ParseBox(option, text);
        return;
    case OptionId::Orientation:
        if (text != "apply" && text != "keep")
            NotAValue(option, text, choice());
        // Stored for "apply" as well, as false, so that an option typed with its default can be
        // told from one not typed, which leaves the optional empty.
        typed.keepOrientation = text == "keep";
        return;
    case OptionId::Keep:
        typed.keep = ParseKeep(text);
        if (!typed.keep)
            NotAValue(option, text,
                      "is not a list of icc, exif, density, all or none, such as icc,density "
                      "(none alone)");
        return;
    case OptionId::Background:
        typed.background = ParseColour(option, text);
        return;
    case OptionId::Threads:
        typed.threads = Bounded(option, text, 1, kMaxThreads);
        return;
    case OptionId::Format:
        // The parser's answer goes straight into the field, and an empty one means refusal. The
        // cases for --keep, --coordinates, --edges, --rounding, --like, --explain and --compare
        // work the same way.
        typed.format = FormatNamed(text);
        if (!typed.format)
            NotAValue(option, text, choice());
        return;
    case OptionId::Quality:
        typed.quality = Bounded(option, text, 1, 100);
        return;
    case OptionId::Verbose:
        typed.verbose = true;
        return;
    case OptionId::Antialias:
        typed.antialias = true;
        return;
    case OptionId::Linear:
        typed.linear = true;
        return;
    case OptionId::Coordinates:
        typed.coordinates = ParseCoordinates(text);
        if (!typed.coordinates)
            NotAValue(option, text, choice());
        return;
    case OptionId::Edges:
        typed.edges = ParseEdges(text);
        // The number is added to the message only. It is not among the option's choices, so
        // completion offers just the named ones.
        if (!typed.edges)
            NotAValue(option, text,
                      choice({"a whole number from 0 to " + std::to_string(kMaxEdgeConstant)}));
        return;
    case OptionId::Rounding:
        typed.rounding = ParseRounding(text);
        if (!typed.rounding)
            NotAValue(option, text, choice());
        return;
    case OptionId::Like:
        typed.like = ParseLibrary(text);
        if (!typed.like)
            NotAValue(option, text, choice());
        return;
    case OptionId::Explain:
        // Only the form is checked. Whether the row and column lie inside the output depends on
        // its size, which is not known here.
        typed.explain = NumberPair(text, ',', kMaxSamples);
        if (!typed.explain)
            NotAValue(option, text, "is not ROW,COL, two whole numbers such as 3,5");
        return;
    case OptionId::Compare:
        typed.compare = NumberPair(text, ',', kMaxSamples);
        if (!typed.compare)
            NotAValue(option, text, "is not ROW,COL, two whole numbers such as 3,5");
        return;
    case OptionId::Language:
    {
        const LanguageName* found =
            std::find_if(std::begin(kLanguages), std::end(kLanguages),
                         [&](const LanguageName& language) { return text == language.name; });
        if (found == std::end(kLanguages))
            NotAValue(option, text, choice());
        typed.language = found->language;
        return;
    }
    case OptionId::Svg:
        typed.svg = text;
        return;
    case OptionId::OutputDir:
        typed.outputDir = text;
        return;
    case OptionId::Help:
        typed.help = true;
        return;
    case OptionId::Version:
        typed.version = true;
        return;
    case OptionId::Generate:
        if (text != kCompleteBash)
            NotAValue(option, text, choice());
        typed.generate = text;
        return;
    }
}

// The option that `arg` names, and the value given with it after '='.
const OptionSpec* Named(const std::string& arg, std::optional<std::string>& attached)
{
    // Names must match in full: abbreviations are not found, and neither are a value glued to a
    // short name ("-z2") or short names joined together. The pointer returned leads into the
    // static table, so it stays good for the rest of the run.
    for (const OptionSpec& option : Options())
    {
        if (arg.size() == 2 && option.shortName != '\0' && arg[1] == option.shortName)
            return &option;
        const std::string name = std::string("--") + option.longName;
        if (arg == name)
            return &option;
        // The "=" is part of the prefix, so a longer name that merely begins with this one does
        // not match. "--svg=" sets `attached` to an empty string, which counts as a value given,
        // and the next argument is then left alone.
        if (option.valueName != nullptr && arg.rfind(name + "=", 0) == 0)
        {
            attached = arg.substr(name.size() + 1);
            return &option;
        }
    }
    return nullptr;
}

// The words bash offers after the option, or the option as a case pattern.
std::string Pattern(const OptionSpec& option)
{
    // For --zoom this gives "-z | --zoom", bash's form for alternatives in a case; an option
    // without a short name gives its long name alone.
    std::string pattern;
    if (option.shortName != '\0')
        pattern = std::string("-") + option.shortName + " | ";
    return pattern + "--" + option.longName;
}

// The completion's case for the value of an option that takes a file or one of its choices.
std::string ValueCase(const OptionSpec& option)
{
    // Writes one arm of the script's `case $previous in`. takesFile goes before choices. The
    // choices are set between single quotes and split at blanks by compgen -W, so no choice may
    // hold a quote or a blank.
    std::string text = "        " + Pattern(option) + ")\n";
    if (option.takesFile)
        text += "            compopt -o filenames 2>/dev/null\n"
                "            mapfile -t COMPREPLY < <(compgen -f -- \"$current\")\n";
    else
    {
        std::string choices;
        for (const std::string& choice : option.choices)
            choices += (choices.empty() ? "" : " ") + choice;
        text +=
            "            mapfile -t COMPREPLY < <(compgen -W '" + choices + "' -- \"$current\")\n";
    }
    return text + "            return\n"
                  "            ;;\n";
}

} // namespace

const std::vector<OptionSpec>& Options()
{
    // The language builds a local static once, even when several threads arrive together. Named
    // hands out pointers into this vector, so it must never be changed afterwards.
    static const std::vector<OptionSpec> options = MakeOptions();
    return options;
}

// Only builds the Failure; throwing it is up to the caller.
Failure UsageFailure(const std::string& message, const std::string& thing)
{
    return Failure{thing, message + " (see --help)", 2};
}

TypedCommand ParseArguments(const std::vector<std::string>& arguments)
{
    TypedCommand typed;
    bool optionsEnded = false;
    // Starts at 1, since the first argument is the program's name.
    for (std::size_t n = 1; n < arguments.size(); n++)
    {
        const std::string& arg = arguments[n];
        // An empty argument must be sorted out before arg[0] is compared, and "-" before anything
        // that starts with a dash. After "--" every argument is a file, a second "--" included.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')
        {
            typed.files.push_back(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> value;
        const OptionSpec* option = Named(arg, value);
        if (option == nullptr)
            throw UsageFailure("unknown option '" + arg + "'");
        // A value attached with "=" is used first; otherwise the next argument is taken whatever
        // it looks like, so "-z -1" hands "-1" to ParseZoom, and a "--" there is a value and does
        // not end the options.
        if (option->valueName != nullptr && !value)
        {
            if (n + 1 == arguments.size())
                throw UsageFailure("option " + arg + " needs a value");
            value = arguments[++n];
        }
        Apply(typed, *option, value.value_or(""));
    }
    return typed;
}

std::string OptionList(int defaultThreads)
{
    // Help starts in this column; a longer synopsis has a line of its own.
    const std::size_t column = 21;
    std::string list;
    for (const OptionSpec& option : Options())
    {
        if (option.hidden)
            continue;
        // {choices} and {threads} are filled in first and the line breaks indented last, so that
        // every line of the finished text starts in the help column.
        const std::string synopsis = "  " + Synopsis(option);
        std::string help = Replaced(option.help, "{choices}", ListOf(option.choices));
        help = Replaced(help, "{threads}", std::to_string(defaultThreads));
        list += synopsis;
        // At least two blanks stay between synopsis and help. "  -z, --zoom F" has 14 characters
        // and gets 7 blanks; "  -o, --output-dir DIR" has 22 and puts its help on the next line.
        if (synopsis.size() + 2 <= column)
            list += std::string(column - synopsis.size(), ' ');
        else
            list += "\n" + std::string(column, ' ');
        list += Replaced(help, "\n", "\n" + std::string(column, ' ')) + "\n";
    }
    return list;
}

std::string BashCompletion()
{
    std::ostringstream out;
    // The script is written in order: this head, one case arm for each option with files or
    // choices, the arm for free values, then the tail. In these raw strings a closing parenthesis
    // followed directly by a double quote would end the literal, so the script's text must not
    // contain that pair.
    out << R"(# bash completion for bilinear-zoom                                  -*- shell-script -*-
# Made by `bilinear-zoom --generate complete-bash`, from the program's own table of options.
# Plain bash: it needs nothing from the bash-completion package.

_bilinear_zoom()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=""
    ((COMP_CWORD > 0)) && previous=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits "--format=pgm" into three words.
    if [[ $current == = ]]; then
        previous=${COMP_WORDS[COMP_CWORD - 1]}
        current=""
    elif [[ $previous == = ]] && ((COMP_CWORD > 1)); then
        previous=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    local options_ended="" n
    for ((n = 1; n < COMP_CWORD; n++)); do
        [[ ${COMP_WORDS[n]} == -- ]] && options_ended=yes
    done
    COMPREPLY=()

    if [[ -z $options_ended ]]; then
        # The value of an option given separately.
        case $previous in
)";
    // Collected during the loop and written after it, because the arms go straight to `out` while
    // the list of all options belongs behind the case.
    std::string words;
    std::string free; // options whose values are free text, such as numbers
    for (const OptionSpec& option : Options())
    {
        if (option.hidden)
            continue;
        // A line of words at most 80 columns wide, indented under compgen.
        const std::size_t line = words.size() - words.rfind('\n');
        // Until there is a first line break rfind gives npos, and the unsigned subtraction wraps
        // round to size + 1, so the first line is measured too. Breaking the list is harmless, as
        // compgen -W splits at line breaks as well as at blanks.
        words += std::string(words.empty() ? ""
                             : line > 64   ? "\n                "
                                           : " ") +
                 "--" + option.longName;
        if (option.shortName != '\0')
            words += std::string(" -") + option.shortName;
        if (option.valueName == nullptr)
            continue;
        // An option with neither files nor choices to offer joins the one shared arm. Without that
        // arm the script would go on to the file names and offer pictures where a number belongs.
        if (!option.takesFile && option.choices.empty())
            free += (free.empty() ? "" : " | ") + Pattern(option);
        else
            out << ValueCase(option);
    }
    if (!free.empty())
        out << "        " << free << ")\n"
            << "            return # nothing to offer\n"
               "            ;;\n";
    // Reached when the previous word takes no value. A word starting with "-" is completed from
    // the options, with "--" added at the end; any other word, and everything after a typed "--",
    // is completed from folders and picture files. ${name,,} lowers the name first, so "A.PNG"
    // matches too.
    out << R"(        esac
        if [[ $current == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W ')"
        << words << R"( --' -- "$current")
            return
        fi
    fi

    # INPUT and OUTPUT: pictures, and folders to look into.
    compopt -o filenames 2>/dev/null
    local name
    while IFS= read -r name; do
        case ${name,,} in
        *.png | *.jpg | *.jpeg | *.pgm | *.ppm | *.pnm) COMPREPLY+=("$name") ;;
        *) [[ -d $name ]] && COMPREPLY+=("$name") ;;
        esac
    done < <(compgen -f -- "$current")
}
complete -F _bilinear_zoom bilinear-zoom
)";
    return out.str();
}
