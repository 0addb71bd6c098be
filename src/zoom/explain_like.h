// Another library's computation of one output sample in words: --explain --like NAME narrates
// one, --compare sets every library's side by side with the taught rule's.
#ifndef EXPLAIN_LIKE_H
#define EXPLAIN_LIKE_H

#include "formats/image.h"
#include "libraries/libraries.h"
#include "zoom/explain.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A few words for what makes a library's sample differ from the taught rule. Any thread.
std::string DifferenceWords(LikeDifference difference, Language language);

// The library's account of sample (row, col) of its resize of `source` to `width` x `height`,
// step by step: its positions, taps and weights, the first pass and what it keeps, the second,
// the final rounding, and the value written. Any thread.
std::string LikeExplanationText(const LikeAccount& account, const Image& source, int width,
                                int height, int row, int col, Language language);

// One library's line of a comparison: its account, or why it has none (it does not take the
// source, or the sample lies outside its output).
struct LikeComparison
{
    Library library = Library::OpenCv;
    std::optional<LikeAccount> account;
    std::string why; // where there is no account
};

// The words of a comparison's line after its taps: the arithmetic, and what makes the sample
// differ from the taught rule; for a library without an account, no arithmetic and why. They
// are what --compare prints, for a caller that shows them otherwise. Any thread.
struct ComparisonWords
{
    std::string arithmetic;
    std::string reason;
};
ComparisonWords TaughtComparisonWords(const Explanation& taught, Language language);
ComparisonWords LikeComparisonWords(const LikeComparison& line, Language language);

// Where the taught rule's sample sits in the source (row, column) and how many taps each axis
// mixes, as its line of the comparison gives them: the widened triangle's own where it widens,
// no taps where the demo's edge rule gives the sample whole. Any thread.
struct TaughtPlace
{
    double row = 0;
    double column = 0;
    std::optional<std::pair<int, int>> taps; // rows, columns
};
TaughtPlace TaughtComparisonPlace(const Explanation& taught);

// --compare's table: the taught rule's sample with the current conventions, then a line per
// library, each with its values (v1,v2,v3 for colour), where it places the sample, its taps, its
// arithmetic and what differs. Any thread.
std::string ComparisonText(const Explanation& taught, const std::vector<LikeComparison>& lines,
                           Language language);

#endif
