// Another library's sample in words, and the comparison of every library's.
#include "zoom/explain_like.h"

#include "zoom/explain_words.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>

using namespace explain_words;

namespace
{

// The values of a pixel, "12" or "12,40,255" (the comparison's form).
std::string ValuesText(const std::vector<int>& values)
{
    std::string text;
    for (std::size_t k = 0; k < values.size(); k++)
        text += (k == 0 ? "" : ",") + Number(values[k]);
    return text;
}

// The pixel with its channels named: "12", or "R 12, G 40, B 255".
std::string NamedValues(const std::vector<double>& values, std::size_t from, int channels,
                        const Words& w)
{
    // A lone channel needs no name. Otherwise `from` is where the pixel starts in the flat list,
    // so one list can hold many pixels.
    if (channels == 1)
        return Number(values[from]);
    const std::vector<std::string> names = ChannelNames(channels, w);
    std::string text;
    for (std::size_t k = 0; k < std::size_t(channels); k++)
        text += (k == 0 ? "" : ", ") + names[k] + " " + Number(values[from + k]);
    return text;
}

// Joins the words in the order of the list. An empty list is reported as a plain copy, not as
// missing information.
std::string DifferencesText(const std::vector<LikeDifference>& differences, Language language)
{
    if (differences.empty())
        return language == Language::Korean ? "차이 없음 (그대로 복사)" : "none (a plain copy)";
    std::string text;
    for (const LikeDifference difference : differences)
        text += (text.empty() ? "" : ", ") + DifferenceWords(difference, language);
    return text;
}

// A weight as the library holds it: "1536/2048" in fixed point, else its value.
std::string WeightText(double weight, int bits)
{
    if (bits <= 0)
        return Number(weight);
    // Two to the power of bits, exact in double. With 8 bits, a weight of 0.5 prints as 128/256;
    // zero or fewer bits mean the weight is not fixed point.
    const double one = std::ldexp(1.0, bits);
    return Number(weight * one) + "/" + Number(one);
}

// "row 3: weights 0.75, 0.25" for the taps of one axis.
std::string TapsText(const LikeAxis& axis, int bits, const char* what, const Words& w)
{
    // The last index is derived from the number of weights: first 3 with two weights gives 3 + 2 -
    // 1 = 4, so "rows 3 to 4, weights 0.75, 0.25". Indices are printed before clamping and may lie
    // outside the source.
    std::string text = std::string(what) + " " + Number(axis.first);
    if (axis.weights.size() > 1)
        text += std::string(w("부터 ", " to ")) +
                Number(axis.first + static_cast<int>(axis.weights.size()) - 1);
    text += w(", 가중치 ", ", weights ");
    for (std::size_t t = 0; t < axis.weights.size(); t++)
        text += (t == 0 ? "" : ", ") + WeightText(axis.weights[t], bits);
    return text;
}

// A weighted sum written out: "10 x 0.75 + 20 x 0.25 = 12.5" (the sum exact in double).
std::string SumText(const std::vector<double>& values, const std::vector<double>& weights, int bits)
{
    // The fraction is only how a weight is shown; the sum uses its real value, so 10 x 128/256 +
    // 20 x 128/256 ends in 15. There must be at least as many values as weights.
    std::string text;
    double sum = 0;
    for (std::size_t t = 0; t < weights.size(); t++)
    {
        text += (t == 0 ? "" : " + ") + Number(values[t]) + " x " + WeightText(weights[t], bits);
        sum += values[t] * weights[t];
    }
    return text + " = " + Number(sum);
}

// The taps an axis reads past an edge, which the libraries here clamp to it.
void EdgeLines(std::ostringstream& out, const LikeAxis& axis, int length, const char* what,
               const Words& w)
{
    // With first 4, two weights and a length of 5, the last tap is 5, which is past the end, so
    // the line says it reads the edge, 4.
    const int last = axis.first + static_cast<int>(axis.weights.size()) - 1;
    if (axis.first < 0)
        out << "  " << what << " " << axis.first
            << w(": 원본 밖이라 가장자리 0의 값을 쓴다\n",
                 ": outside the source; reads the edge, 0\n");
    if (last >= length)
        out << "  " << what << " " << last
            << w(": 원본 밖이라 가장자리 ", ": outside the source; reads the edge, ") << length - 1
            << w("의 값을 쓴다\n", "\n");
}

// A position for the table: at most four decimals (--explain --like gives every digit).
std::string Short(double v)
{
    // 1.23456 becomes 1.2346. A tiny negative such as -0.00001 rounds to negative zero, whose sign
    // would otherwise show in the table.
    std::string text = Number(std::round(v * 10000) / 10000);
    return text == "-0" ? "0" : text;
}

// The columns a UTF-8 text takes on a terminal: Hangul (three bytes) takes two.
std::size_t Columns(const std::string& text)
{
    std::size_t columns = 0;
    for (const char c : text)
    {
        // Plain char may be signed, which would make bytes from 0x80 up negative and defeat the
        // range tests.
        const auto byte = static_cast<unsigned char>(c);
        // Only lead bytes are counted; continuation bytes (10xxxxxx) match neither branch. "이름" is
        // six bytes, two of them three-byte leads, so it takes 4 columns.
        if (byte >= 0xE0 && byte < 0xF0)
            columns += 2;
        else if ((byte & 0xC0) != 0x80)
            columns += 1;
    }
    return columns;
}

} // namespace

// Gives one difference in the chosen language, Korean being the first argument of w. The switch
// has no default, so a compiler can warn about an enumerator without words; such a value falls
// through to the empty string.
std::string DifferenceWords(LikeDifference difference, Language language)
{
    const Words w{language == Language::Korean};
    switch (difference)
    {
    case LikeDifference::HalfPixelCentres:
        return w("픽셀 중심 좌표", "half-pixel centres");
    case LikeDifference::AlignCorners:
        return w("모서리를 맞춘 좌표", "corners aligned");
    case LikeDifference::OffsetPositions:
        return w("다른 위치 (오프셋)", "offset positions");
    case LikeDifference::ClampedEdges:
        return w("가장자리 밖은 가장자리 값", "clamped edges");
    case LikeDifference::ReflectedEdges:
        return w("가장자리에서 반사", "edges reflected");
    case LikeDifference::FixedPointWeights:
        return w("고정소수점 가중치", "fixed-point weights");
    case LikeDifference::FloatArithmetic:
        return w("부동소수점 계산", "floating-point sums");
    case LikeDifference::IntermediateRounded:
        return w("두 단계 사이에서 반올림", "the first pass rounded before the second");
    case LikeDifference::WidenedTriangle:
        return w("축소할 때 1/F로 넓힌 삼각형", "the triangle widened to 1/F when shrinking");
    case LikeDifference::GaussianPreBlur:
        return w("축소 전 가우스 블러", "a Gaussian pre-blur when shrinking");
    case LikeDifference::BoxShrink:
        return w("정수배 박스 평균 먼저", "a box average by a whole factor first");
    case LikeDifference::HalfToEven:
        return w("반은 짝수 쪽으로 반올림", "halves rounded to even");
    case LikeDifference::HalfUp:
        return w("반은 올림 (버림이 아님)", "rounded halves up, not truncated");
    case LikeDifference::Premultiplied:
        return w("알파를 곱한 색으로 섞음", "premultiplied alpha");
    case LikeDifference::StraightAlpha:
        return w("알파도 다른 채널처럼 따로 섞음", "straight alpha, each channel on its own");
    }
    return "";
}

namespace
{

// What the narration of one account shares between its parts.
struct Narration
{
    // Both are references, so the account and the source must outlive the Narration;
    // LikeExplanationText builds it as a local from its own arguments.
    const LikeAccount& a;
    const Image& source;
    Words w;
    std::size_t channels;
    std::vector<std::string> names;

    std::size_t RowTaps() const
    {
        return a.rows.weights.size();
    }
    std::size_t ColTaps() const
    {
        return a.cols.weights.size();
    }
    // The input at row tap r, column tap c, channel k.
    double Input(std::size_t r, std::size_t c, std::size_t k) const
    {
        // Inputs are stored row tap by row tap, then column tap, then channel. With two column
        // taps and three channels, row tap 1, column tap 0, channel 2 is at (1 x 2 + 0) x 3 + 2 =
        // 8.
        return a.inputs[(r * ColTaps() + c) * channels + k];
    }
    std::string Label(std::size_t k) const
    {
        return channels == 1 ? std::string() : names[k] + ": ";
    }
    bool Premultiplied() const
    {
        // The list of differences is the only record of premultiplication used here; it chooses
        // the heading of the taps and whether the division by alpha is mentioned.
        return std::find(a.differences.begin(), a.differences.end(),
                         LikeDifference::Premultiplied) != a.differences.end();
    }
};

// Prints each axis' position and taps, then the edge notes, then every tap's samples. The samples
// are printed as the account holds them: for premultiplied colours only the heading changes, and
// no multiplication happens here.
void TapLines(std::ostringstream& out, const Narration& n)
{
    const Words& w = n.w;
    out << w("원본에서의 위치와 탭\n", "Position in the source and taps\n");
    out << w("  행: ", "  row:    ") << Number(n.a.rows.position) << "; "
        << TapsText(n.a.rows, n.a.weightBits, w("행", "rows"), w) << "\n";
    out << w("  열: ", "  column: ") << Number(n.a.cols.position) << "; "
        << TapsText(n.a.cols, n.a.weightBits, w("열", "columns"), w) << "\n";
    EdgeLines(out, n.a.rows, n.source.height, w("행", "row"), w);
    EdgeLines(out, n.a.cols, n.source.width, w("열", "column"), w);
    out << "\n"
        << (n.Premultiplied() ? w("탭의 값 (색은 알파를 곱해 255로 나눈 값)\n",
                                  "The taps' samples (colours times alpha over 255)\n")
                              : w("탭의 값\n", "The taps' samples\n"));
    for (std::size_t r = 0; r < n.RowTaps(); r++)
        for (std::size_t c = 0; c < n.ColTaps(); c++)
            out << "  (" << PlaceText(n.a.rows.first + int(r), n.a.cols.first + int(c), w) << "): "
                << NamedValues(n.a.inputs, (r * n.ColTaps() + c) * n.channels,
                               static_cast<int>(n.channels), w)
                << "\n";
}

// One sum of every tap, each weight the product of its row's and its column's.
void OneSumLines(std::ostringstream& out, const Narration& n)
{
    out << "\n"
        << n.w("한 번에 섞는다 (가중치 = 행 가중치 x 열 가중치)\n",
               "One mix of every tap (each weight its row's x its column's)\n");
    for (std::size_t k = 0; k < n.channels; k++)
    {
        // Rebuilt for each channel, with both lists filled in the same loop so that value and
        // weight stay paired.
        std::vector<double> values;
        std::vector<double> weights;
        for (std::size_t r = 0; r < n.RowTaps(); r++)
            for (std::size_t c = 0; c < n.ColTaps(); c++)
            {
                values.push_back(n.Input(r, c, k));
                // A row weight of 0.75 and a column weight of 0.5 give 0.375. SumText gets 0 bits
                // below because a product of two fixed-point weights no longer has their
                // denominator.
                weights.push_back(n.a.rows.weights[r] * n.a.cols.weights[c]);
            }
        out << "  " << n.Label(k) << SumText(values, weights, 0) << "\n";
    }
}

// The first pass along one axis for each tap of the other, what the library keeps, then the
// second pass.
void PassLines(std::ostringstream& out, const Narration& n)
{
    const Words& w = n.w;
    const bool rowsFirst = n.a.rowsFirst;
    // Everything below speaks of a first and a second axis, so one body serves both orders. When
    // rows go first, `first` holds the row taps and each column tap gets its own mean.
    const LikeAxis& first = rowsFirst ? n.a.rows : n.a.cols;
    const LikeAxis& second = rowsFirst ? n.a.cols : n.a.rows;
    const std::size_t secondTaps = second.weights.size();
    out << "\n"
        << (rowsFirst ? w("첫 단계: 세로로, 열마다\n", "First pass: down each column\n")
                      : w("첫 단계: 가로로, 행마다\n", "First pass: along each row\n"));
    for (std::size_t s = 0; s < secondTaps; s++)
    {
        out << "  " << (rowsFirst ? w("열 ", "column ") : w("행 ", "row ")) << second.first + int(s)
            << "\n";
        for (std::size_t k = 0; k < n.channels; k++)
        {
            std::vector<double> values;
            // Input takes the row tap before the column tap, so the loop indices swap places with
            // the order of the passes.
            for (std::size_t f = 0; f < first.weights.size(); f++)
                values.push_back(rowsFirst ? n.Input(f, s, k) : n.Input(s, f, k));
            // The exact sum stands beside the value kept in a.between, so a rounding between the
            // passes shows. That list is laid out by tap of the second axis, then by channel.
            out << "    " << n.Label(k) << SumText(values, first.weights, n.a.weightBits)
                << w(", 라이브러리가 두는 값 ", "; the library keeps ")
                << Number(n.a.between[s * n.channels + k]) << "\n";
        }
    }
    out << (rowsFirst ? w("둘째 단계: 가로로\n", "Second pass: across\n")
                      : w("둘째 단계: 세로로\n", "Second pass: down\n"));
    for (std::size_t k = 0; k < n.channels; k++)
    {
        std::vector<double> values;
        // The second pass starts from the kept values, not from the exact sums printed above. If
        // 10.4 was kept as 10, it is 10 that is multiplied here.
        for (std::size_t s = 0; s < secondTaps; s++)
            values.push_back(n.a.between[s * n.channels + k]);
        out << "  " << n.Label(k) << SumText(values, second.weights, n.a.weightBits) << "\n";
    }
}

} // namespace

// Writes the whole account for one sample: heading, arithmetic, differences, taps, the mix and the
// value written. The width, height, row and col arguments are only printed, neither checked nor
// used to recompute anything, so they must be the ones the account was made for.
std::string LikeExplanationText(const LikeAccount& a, const Image& source, int width, int height,
                                int row, int col, Language language)
{
    const Words w{language == Language::Korean};
    const Narration n{a, source, w, std::size_t(source.channels), ChannelNames(source.channels, w)};
    std::ostringstream out;
    out << w("출력 샘플 (", "Output sample (") << PlaceText(row, col, w) << "), --like "
        << LibraryName(a.library) << "\n";
    out << w("원본: ", "Source: ") << source.width << w("열 x ", " columns x ") << source.height
        << w("행, 출력: ", " rows; output: ") << width << w("열 x ", " columns x ") << height
        << w("행", " rows") << "\n";
    out << w("계산: ", "Arithmetic: ") << a.arithmetic << "\n";
    out << w("배운 규칙과 다른 점: ", "What differs from the taught rule: ")
        << DifferencesText(a.differences, language) << "\n\n";
    TapLines(out, n);
    // An empty `between` is the sign that the library mixes in one step; otherwise it must hold a
    // value for each tap of the second axis and each channel.
    if (a.between.empty())
        OneSumLines(out, n);
    else
        PassLines(out, n);
    out << "\n"
        << w("마지막 정수화는 라이브러리의 방식대로 (", "Final rounding, the library's own (")
        << a.arithmetic << ")\n";
    // For example, a premultiplied colour of 50 at alpha 128 gives 50 x 255 / 128 = 99.6, written
    // as 99.
    if (n.Premultiplied())
        out << w("색은 알파로 다시 나눈다 (x 255 / 알파, 버림)\n",
                 "the colours divided by alpha again (x 255 / alpha, truncated)\n");
    out << "\n" << w("기록되는 값: ", "Value written: ");
    // These come from the account's own result, not from the sums above, so they can differ from
    // the last sum by the library's rounding or its division by alpha.
    for (std::size_t k = 0; k < n.channels; k++)
        out << (k == 0 ? "" : ", ") << (n.channels == 1 ? "" : n.names[k] + " ") << a.values[k];
    out << "\n";
    return out.str();
}

// Describes the taught rule in the same two parts as a library, arithmetic and reason, so that
// both fit the last column of the table. Antialiasing and linear light are named only when they
// are on.
ComparisonWords TaughtComparisonWords(const Explanation& taught, Language language)
{
    const Words w{language == Language::Korean};
    const Sampling& sampling = taught.settings.sampling;
    std::string conventions = std::string(CoordinatesName(sampling.coordinates)) + ", " +
                              EdgesName(sampling) + ", " + RoundingName(sampling.rounding);
    if (sampling.antialias)
        conventions += ", antialias";
    if (taught.linear)
        conventions += ", linear light";
    return {w("double, 정확히", "double, exact"), w("규칙: ", "conventions: ") + conventions};
}

TaughtPlace TaughtComparisonPlace(const Explanation& taught)
{
    // A widened sample tells its own taps; the plain rule always mixes four neighbours.
    const WidenedSteps& widening = taught.widening;
    // Tested first because a widened sample leaves `at` at its defaults, so its position and tap
    // counts have to come from the widening.
    if (taught.widened)
        return {widening.rows.position, widening.columns.position,
                std::make_pair(static_cast<int>(widening.rows.taps.size()),
                               static_cast<int>(widening.columns.taps.size()))};
    // The taps start out absent and stay so for a filled sample, which mixes no neighbours;
    // ComparisonText then prints "-".
    TaughtPlace place{taught.at.row.position, taught.at.column.position, std::nullopt};
    if (!taught.filled)
        place.taps = std::make_pair(2, 2);
    return place;
}

// Without an account the reason it is absent takes the place of the differences, and the
// arithmetic stays empty.
ComparisonWords LikeComparisonWords(const LikeComparison& line, Language language)
{
    if (!line.account)
        return {"", line.why};
    return {line.account->arithmetic, DifferencesText(line.account->differences, language)};
}

// Builds a table with the taught rule first and then one row for each entry of `lines`, in their
// order. Every row, the heading included, goes through the same `line` helper, so the columns
// agree.
std::string ComparisonText(const Explanation& taught, const std::vector<LikeComparison>& lines,
                           Language language)
{
    const Words w{language == Language::Korean};
    std::ostringstream out;
    out << w("출력 샘플 (", "Output sample (") << PlaceText(taught.row, taught.column, w)
        << w("), 원본 ", "), source ") << taught.sourceWidth << " x " << taught.sourceHeight
        << "\n";
    out << w("위치는 원본의 (행, 열), 탭은 행 x 열\n\n",
             "Positions are (row, column) in the source; taps are rows x columns\n\n");
    // The fixed columns padded; the arithmetic and the words after them.
    const auto pad = [](const std::string& text, std::size_t width)
    {
        // Padding counts terminal columns, not bytes: "값" is three bytes but two columns wide, so
        // a width of 14 adds 12 spaces. A text that fills or exceeds its column still gets one
        // space, which shifts the rest of its row but keeps the fields apart.
        const std::size_t shown = Columns(text);
        return shown < width ? text + std::string(width - shown, ' ') : text + " ";
    };
    const auto line = [&](const std::string& name, const std::string& values,
                          const std::string& position, const std::string& taps,
                          const std::string& rest) {
        out << pad(name, 21) << pad(values, 14) << pad(position, 22) << pad(taps, 6) << rest
            << "\n";
    };
    line(w("이름", "name"), w("값", "value"), w("위치", "position"), w("탭", "taps"),
         w("계산; 다른 점", "arithmetic; what differs"));

    const TaughtPlace place = TaughtComparisonPlace(taught);
    const ComparisonWords words = TaughtComparisonWords(taught, language);
    // The values are those in `written`, so the row shows the pixel as the zoom writes it.
    line(w("(배운 규칙)", "(taught rule)"), ValuesText(taught.written),
         Short(place.row) + ", " + Short(place.column),
         place.taps ? Number(place.taps->first) + "x" + Number(place.taps->second) : "-",
         words.arithmetic + "; " + words.reason);
    for (const LikeComparison& c : lines)
    {
        // The account is dereferenced below, so a library without one gets its row here, with
        // dashes for the numbers and its reason at the end, and the loop moves on.
        if (!c.account)
        {
            line(LibraryName(c.library), "-", "-", "-", c.why);
            continue;
        }
        const LikeAccount& a = *c.account;
        const ComparisonWords accountWords = LikeComparisonWords(c, language);
        line(LibraryName(c.library), ValuesText(a.values),
             Short(a.rows.position) + ", " + Short(a.cols.position),
             Number(static_cast<int>(a.rows.weights.size())) + "x" +
                 Number(static_cast<int>(a.cols.weights.size())),
             accountWords.arithmetic + "; " + accountWords.reason);
    }
    return out.str();
}
