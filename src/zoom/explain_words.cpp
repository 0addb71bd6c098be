#include "zoom/explain_words.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace explain_words
{

// The shortest decimal that reads back as the same double, without an exponent, so that every
// number shown is the one computed.
std::string Number(double v)
{
    char text[400];
#if defined(__cpp_lib_to_chars)
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    return std::string(text, result.ptr);
#else
    // A library without to_chars for double (libc++ before 17, as in emscripten): the fewest
    // decimals, each correctly rounded by printf, that read back as the value.
    for (int decimals = 0; decimals < 340; decimals++)
    {
        (void)std::snprintf(text, sizeof text, "%.*f", decimals, v);
        if (std::strtod(text, nullptr) == v)
            break;
    }
    return text;
#endif
}

std::string Number(int v)
{
    return std::to_string(v);
}

const char* const kCorners[4] = {"p00", "p01", "p11", "p10"};
const char* const kWeights[4] = {"w00", "w01", "w11", "w10"};

std::vector<std::string> ChannelNames(int channels, const Words& w)
{
    switch (channels)
    {
    case 2:
        return {w("회색", "gray"), w("알파", "alpha")};
    case 3:
        return {"R", "G", "B"};
    case 4:
        return {"R", "G", "B", w("알파", "alpha")};
    default:
        return {""};
    }
}

// A neighbour's samples: "12", or "R 12, G 40, B 255".
std::string PixelText(const Explanation& e, std::size_t n, const Words& w)
{
    if (e.channels == 1)
        return Number(e.values[n][0]);
    const std::vector<std::string> names = ChannelNames(e.channels, w);
    std::string text;
    for (std::size_t k = 0; k < std::size_t(e.channels); k++)
        text += (k == 0 ? "" : ", ") + names[k] + " " + Number(e.values[n][k]);
    return text;
}

std::string WrittenText(const Explanation& e, const Words& w)
{
    if (e.channels == 1)
        return Number(e.written[0]);
    const std::vector<std::string> names = ChannelNames(e.channels, w);
    std::string text;
    for (std::size_t k = 0; k < std::size_t(e.channels); k++)
        text += (k == 0 ? "" : ", ") + names[k] + " " + Number(e.written[k]);
    return text;
}

// The position formula of one axis with its numbers: "i / F = 3 / 2 = 1.5".
std::string PositionText(Coordinates coordinates, const char* index, int i, const Side& side,
                         double position)
{
    const std::string n = Number(i);
    const std::string f = Number(side.factor);
    std::string text;
    switch (coordinates)
    {
    case Coordinates::Asymmetric:
        text = std::string(index) + " / F = " + n + " / " + f;
        break;
    case Coordinates::HalfPixel:
        text = "(" + std::string(index) + " + 0.5) / F - 0.5 = (" + n + " + 0.5) / " + f + " - 0.5";
        break;
    case Coordinates::AlignCorners:
        if (side.lengthOut == 1)
            return "L_out = 1: 0";
        text = std::string(index) + " x (L_in - 1) / (L_out - 1) = " + n + " x (" +
               Number(side.lengthIn) + " - 1) / (" + Number(side.lengthOut) + " - 1)";
        break;
    }
    return text + " = " + Number(position);
}

// "row 1, column 2"
std::string PlaceText(int row, int column, const Words& w)
{
    return std::string(w("행 ", "row ")) + Number(row) + w(", 열 ", ", column ") + Number(column);
}

} // namespace explain_words
