/*
 * Translates the sampling choices to and from their option texts through small constant tables,
 * and finds the source samples an output sample is mixed from. Parsing and printing search the
 * same table, so a table name that is printed parses back to the same mode. For the geometry, each
 * axis is placed on its own by PlaceOnAxis, which builds on SamplePosition; LocateSample then
 * joins a row place and a column place into four neighbours.
 */
#include "rule/sampling.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace
{

template <typename Mode> struct ModeName
{
    Mode mode;
    const char* name;
};

constexpr ModeName<Coordinates> kCoordinates[] = {
    {Coordinates::Asymmetric, "asymmetric"},
    {Coordinates::HalfPixel, "half-pixel"},
    {Coordinates::AlignCorners, "align-corners"},
};

constexpr ModeName<Rounding> kRoundings[] = {
    {Rounding::Truncate, "truncate"},
    {Rounding::Nearest, "nearest"},
};

// EdgeRule::Constant has no entry because its text is its number, which EdgesName and ParseEdges
// handle themselves. The order matters: NameIn falls back on the first entry, and the lists of
// names keep it.
constexpr ModeName<EdgeRule> kEdges[] = {
    {EdgeRule::Demo, "demo"},
    {EdgeRule::Clamp, "clamp"},
};

// The mode's name; the first entry's (the default) for one the table lacks.
template <typename Mode, std::size_t N>
const char* NameIn(const ModeName<Mode> (&table)[N], Mode mode)
{
    const ModeName<Mode>* found =
        std::find_if(std::begin(table), std::end(table),
                     [&](const ModeName<Mode>& e) { return e.mode == mode; });
    return found != std::end(table) ? found->name : table[0].name;
}

template <typename Mode, std::size_t N>
std::optional<Mode> ModeIn(const ModeName<Mode> (&table)[N], const std::string& text)
{
    // The match is exact, so case and surrounding blanks count.
    const ModeName<Mode>* found =
        std::find_if(std::begin(table), std::end(table),
                     [&](const ModeName<Mode>& e) { return text == e.name; });
    if (found == std::end(table))
        return std::nullopt;
    return found->mode;
}

template <typename Mode, std::size_t N>
std::vector<std::string> NamesIn(const ModeName<Mode> (&table)[N])
{
    std::vector<std::string> names(N);
    std::transform(std::begin(table), std::end(table), names.begin(),
                   [](const ModeName<Mode>& e) { return std::string(e.name); });
    return names;
}

} // namespace

const char* CoordinatesName(Coordinates coordinates)
{
    return NameIn(kCoordinates, coordinates);
}

std::optional<Coordinates> ParseCoordinates(const std::string& text)
{
    return ModeIn(kCoordinates, text);
}

const std::vector<std::string>& CoordinatesNames()
{
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::vector<std::string> names = NamesIn(kCoordinates);
    return names;
}

const char* RoundingName(Rounding rounding)
{
    return NameIn(kRoundings, rounding);
}

std::optional<Rounding> ParseRounding(const std::string& text)
{
    return ModeIn(kRoundings, text);
}

const std::vector<std::string>& RoundingNames()
{
    static const std::vector<std::string> names = NamesIn(kRoundings);
    return names;
}

std::string EdgesName(const Sampling& sampling)
{
    // Tested before the table, where Constant would come out as "demo".
    if (sampling.edges == EdgeRule::Constant)
        return std::to_string(sampling.constant);
    return NameIn(kEdges, sampling.edges);
}

std::optional<EdgeChoice> ParseEdges(const std::string& text)
{
    if (const std::optional<EdgeRule> named = ModeIn(kEdges, text))
        return EdgeChoice{*named, 0};
    // Digits only: no sign, no blank, nothing after.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // "65535" passes and "65536" does not; "12px" fails because end stops at the p.
    if (*end != '\0' || errno == ERANGE || number > kMaxEdgeConstant)
        return std::nullopt;
    return EdgeChoice{EdgeRule::Constant, static_cast<int>(number)};
}

const std::vector<std::string>& EdgesNames()
{
    static const std::vector<std::string> names = NamesIn(kEdges);
    return names;
}

double SamplePosition(Coordinates coordinates, int index, const Side& side)
{
    switch (coordinates)
    {
    case Coordinates::HalfPixel:
        // With factor 2, output 0 lies at 0.5 / 2 - 0.5 = -0.25, before the first source sample.
        return (index + 0.5) / side.factor - 0.5;
    case Coordinates::AlignCorners:
        // A single output sample would make the divisor below 0.
        if (side.lengthOut == 1)
            return 0;
        // The cast comes first so that neither the product nor the division is done in int: index
        // 3 from 5 to 9 samples gives 3 * 4 / 8 = 1.5.
        return static_cast<double>(index) * (side.lengthIn - 1) / (side.lengthOut - 1);
    case Coordinates::Asymmetric:
        break;
    }
    return SourcePosition(index, side.factor);
}

AxisPlace PlaceOnAxis(Coordinates coordinates, int index, const Side& side)
{
    const double position = SamplePosition(coordinates, index, side);
    // A bare cast would round towards zero: -0.25 must give base -1 and fraction 0.75, not base 0
    // and fraction -0.25.
    const int base = static_cast<int>(std::floor(position));
    return {position, base, position - base};
}

SampleSource LocateSample(const AxisPlace& row, const AxisPlace& column, int height, int width)
{
    const auto neighbour = [&](int r, int c)
    {
        // Height and width must be at least 1, or the clamps have no valid range. With height 5,
        // row 5 is outside and read at row 4.
        const bool outside = r < 0 || r >= height || c < 0 || c >= width;
        return Neighbour{r, c, outside, std::clamp(r, 0, height - 1), std::clamp(c, 0, width - 1)};
    };
    const int r0 = row.base;
    const int c0 = column.base;
    return {row,
            column,
            {neighbour(r0, c0), neighbour(r0, c0 + 1), neighbour(r0 + 1, c0 + 1),
             neighbour(r0 + 1, c0)}};
}
