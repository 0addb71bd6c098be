// The pieces of an explanation's words that its text and its picture share.
#ifndef EXPLAIN_WORDS_H
#define EXPLAIN_WORDS_H

#include "zoom/explain.h"

#include <cstddef>
#include <string>
#include <vector>

// Internal to the explanation: shared by its text and its picture.
namespace explain_words
{

// The shortest decimal that reads back as the same double, without an exponent, so that every
// number shown is the one computed.
std::string Number(double v);
std::string Number(int v);

// The text in the explanation's language.
struct Words
{
    bool korean;
    const char* operator()(const char* ko, const char* en) const
    {
        return korean ? ko : en;
    }
};

extern const char* const kCorners[4];
extern const char* const kWeights[4];

// The names of the channels: "" for gray alone, R, G, B and alpha.
std::vector<std::string> ChannelNames(int channels, const Words& w);

// A neighbour's samples: "12", or "R 12, G 40, B 255".
std::string PixelText(const Explanation& e, std::size_t n, const Words& w);

// The pixel as the zoom writes it, in the same way.
std::string WrittenText(const Explanation& e, const Words& w);

// The position formula of one axis with its numbers: "i / F = 3 / 2 = 1.5".
std::string PositionText(Coordinates coordinates, const char* index, int i, const Side& side,
                         double position);

// "row 1, column 2"
std::string PlaceText(int row, int column, const Words& w);

// The explanation of a sample of the widened triangle (Explanation::widened): the text after
// the lines that every explanation begins with, and the whole picture.
std::string WidenedText(const Explanation& e, const Words& w);
std::string WidenedSvg(const Explanation& e, const Words& w);

} // namespace explain_words

#endif
