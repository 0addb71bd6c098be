// The explanation of a sample of the widened triangle: its text and its picture.
#include "zoom/explain.h"
#include "zoom/explain_words.h"

#include <algorithm>
#include <cmath>
#include <sstream>

using namespace explain_words;

namespace
{

// The names of MeanedValues: the channels, then each colour x alpha.
std::vector<std::string> MeanedNames(const Explanation& e, const Words& w)
{
    // For four channels this yields seven names: the four channels, then the first three each
    // multiplied by the fourth. StepLines indexes the means in this same order, so the two must
    // change together.
    std::vector<std::string> names = ChannelNames(e.channels, w);
    if (e.hasAlpha)
        for (int k = 0; k + 1 < e.channels; k++)
            names.push_back(names[std::size_t(k)] + " x " + names[std::size_t(e.channels - 1)]);
    return names;
}

// " [R]" after a tap or before a channel's numbers, nothing for gray alone.
std::string Label(const std::vector<std::string>& names, std::size_t n)
{
    // An empty name marks the single gray channel; callers test the result for empty to leave out
    // the colon as well.
    return names[n].empty() ? std::string() : " [" + names[n] + "]";
}

// A pixel's samples: "12" or "(12, 40, 255)".
std::string PixelOfTaps(const Explanation& e, std::size_t r, std::size_t c)
{
    const WidenedSteps& s = e.widening;
    const std::size_t channels = std::size_t(e.channels);
    // The taps are stored row by row with the channels of a pixel side by side. With 3 column taps
    // and 4 channels, the tap at r = 1, c = 2 starts at (1 x 3 + 2) x 4 = 20.
    const std::size_t at = (r * s.columns.taps.size() + c) * channels;
    if (channels == 1)
        return Number(s.values[at]);
    std::string text = "(";
    for (std::size_t k = 0; k < channels; k++)
        text += (k == 0 ? "" : ", ") + Number(s.values[at + k]);
    return text + ")";
}

// The place a tap is read at: "3", "4 -> 3" (clamped) or "4 -> N" (the constant).
std::string ReadText(const AxisTap& tap)
{
    // at is where the tap falls on the source's grid and index is where it is read. They differ
    // only when the edge rule has stepped in, and kConstantTap marks a tap that is not read from
    // the source at all.
    if (tap.index == tap.at)
        return Number(tap.at);
    return Number(tap.at) + " -> " +
           (tap.index == kConstantTap ? std::string("N") : Number(tap.index));
}

// One axis: how its taps and their weights are formed.
void AxisLines(std::ostringstream& out, const AxisTaps& axis, const Side& side, int index,
               const char* letter, const char* name, const Explanation& e, const Words& w)
{
    // letter is "r" or "c" and also chooses the output index's name, i for rows and j for columns.
    const double factor = side.factor;
    const std::string x = Number(axis.position);
    const std::string f = Number(factor);
    out << name << ": "
        << PositionText(e.settings.sampling.coordinates, letter[0] == 'r' ? "i" : "j", index, side,
                        axis.position)
        << "\n  F = " << f;
    // The two axes are judged separately, so a resize that shrinks only one side shows the plain
    // rule here for the other.
    if (!axis.widened)
    {
        // Base and fraction are recovered from the taps: the first tap sits at the base, and the
        // second tap's raw weight is the fraction. At x = 2.75 the taps are 2 and 3, and the
        // second weighs 1 - |3 - 2.75| = 0.75 = f. This branch therefore needs both taps present.
        const AxisPlace place{axis.position, axis.taps[0].at, axis.taps[1].raw};
        out << w(" (1 이상): 보통 규칙의 두 이웃", " (at least 1): the plain rule's two neighbours")
            << "\n";
        out << "  " << letter << "0 = floor(" << x << ") = " << place.base << ", f = " << x << " - "
            << place.base << " = " << Number(place.fraction) << "\n";
        for (std::size_t n = 0; n < axis.taps.size(); n++)
        {
            const AxisTap& tap = axis.taps[n];
            out << "  " << letter << " = " << ReadText(tap) << ": "
                << (n == 0 ? "1 - f = " : "f = ") << Number(tap.weight)
                << (tap.at != tap.index
                        ? w(" (원본 밖, 가장자리 규칙을 따른다)", " (outside; by the edge rule)")
                        : "")
                << "\n";
        }
        // ReadText writes N for a constant tap, so its value is given only when such a tap can
        // have appeared.
        if (axis.outside && e.settings.sampling.edges == EdgeRule::Constant)
            out << "  N = " << e.settings.sampling.constant << "\n";
        return;
    }
    // The triangle's reach is the inverse of the factor: F = 0.25 mixes source samples up to 4
    // away on each side.
    out << w(" (1 미만): 삼각형을 1/F = ", " (below 1): the triangle widened to 1/F = ")
        << Number(1 / factor) << w(" 원본 샘플까지 넓힌다", " source samples each side") << "\n";
    out << "  " << w("가중치 = 1 - |", "weight = 1 - |") << letter << " - " << x << "| x F, "
        << w("0보다 큰 곳만, 원본 안에서만 (밖은 버린다)",
             "where above 0, inside the source (the rest dropped)")
        << "\n";
    std::string sum;
    // With F = 0.5 and x = 2.5 the taps 1, 2, 3 and 4 get raw weights 0.25, 0.75, 0.75 and 0.25.
    // The sum is collected as text on the way so that it can be printed on one line afterwards.
    for (const AxisTap& tap : axis.taps)
    {
        out << "  " << letter << " = " << tap.at << ": 1 - |" << tap.at << " - " << x << "| x " << f
            << " = " << Number(tap.raw) << "\n";
        sum += (sum.empty() ? "" : " + ") + Number(tap.raw);
    }
    // Inside the source those four weights total 2. At x = 0.5 the tap at -1 is dropped, leaving
    // 0.75 + 0.75 + 0.25 = 1.75, which is why the weights are divided by the actual sum and not
    // simply multiplied by F.
    out << "  " << w("가중치의 합 = ", "sum of the weights = ") << sum << " = "
        << Number(axis.total) << "\n";
    out << "  " << w("정규화 (각각 합으로 나눈다):", "normalised, each divided by the sum:")
        << "\n";
    for (const AxisTap& tap : axis.taps)
        out << "    " << letter << " = " << tap.at << ": " << Number(tap.raw) << " / "
            << Number(axis.total) << " = " << Number(tap.weight) << "\n";
}

// The mean of one step: its terms in order, the sum, and the clamp where it moved the sum.
void MeanLine(std::ostringstream& out, const std::string& head, const AxisTaps& axis,
              const std::vector<double>& values, const Mean& mean, const Words& w)
{
    // values must hold one number per tap of the axis, in the same order. The mean itself is
    // already computed; this only writes it out.
    out << head;
    for (std::size_t t = 0; t < axis.taps.size(); t++)
        out << (t == 0 ? "" : " + ") << Number(axis.taps[t].weight) << " x " << Number(values[t]);
    out << " = " << Number(mean.sum);
    // The exact comparison is intended: the clamp is mentioned only when it changed the sum, if
    // only in its last digit.
    if (mean.value != mean.sum)
        out << w(", 범위 [", ", clamped into [") << Number(mean.low) << ", " << Number(mean.high)
            << w("]로 잘라 ", "]: ") << Number(mean.value);
    out << "\n";
}

// Unlike a full line, this adds no indent or line end, because RoundingLines may already have put
// a division in front and closes the line itself. Truncation repeats v, since the text before it
// need not show it.
void RoundingText(std::ostringstream& out, const Explanation& e, double v, int rounded,
                  const Words& w)
{
    if (e.settings.sampling.rounding == Rounding::Nearest)
        out << w("반올림: ", "rounded to nearest: ") << "floor(" << Number(v)
            << " + 0.5) = " << rounded;
    else
        out << w("버림: ", "truncated toward zero: ") << Number(v) << " -> " << rounded;
}

// Steps 1 and 2, each mean with its terms.
void StepLines(std::ostringstream& out, const Explanation& e, const std::vector<std::string>& names,
               const Words& w)
{
    const WidenedSteps& s = e.widening;
    // count is how many means each column has: the channels, then any colour x alpha products,
    // matching the order of names.
    const std::size_t count = std::size_t(s.count);
    const std::size_t rows = s.rows.taps.size();
    const std::size_t columns = s.columns.taps.size();
    const std::size_t channels = std::size_t(e.channels);
    // For n below channels this is the tap's own sample; above, it is colour n - channels times
    // the same tap's alpha. With 4 channels, n = 5 means channel 1 times channel 3. The product is
    // taken tap by tap, before any averaging, as the alpha weighting requires.
    const auto valueOf = [&](std::size_t r, std::size_t c, std::size_t n)
    {
        const std::size_t at = (r * columns + c) * channels;
        if (n < channels)
            return static_cast<double>(s.values[at + n]);
        return static_cast<double>(s.values[at + n - channels]) * s.values[at + channels - 1];
    };
    out << "\n"
        << w("1단계, 열마다 아래로: 행 탭의 가중치 x 값을 위에서부터 더한다\n",
             "Step 1, down each column: weight x value over the row taps, added top to bottom\n");
    if (e.hasAlpha)
        out << w("  (색 x 알파도 섞는다: 불투명하지 않은 탭이 있으면 색은 알파로 가중한다)\n",
                 "  (colour x alpha too: where a tap is not opaque the colours are weighted by "
                 "alpha)\n");
    // Each column tap is averaged over the row taps first. The results in s.down are grouped by
    // column, count entries each, so mean n of column c is at c * count + n.
    for (std::size_t c = 0; c < columns; c++)
        for (std::size_t n = 0; n < count; n++)
        {
            std::vector<double> values;
            for (std::size_t r = 0; r < rows; r++)
                values.push_back(valueOf(r, c, n));
            MeanLine(out, "  c = " + ReadText(s.columns.taps[c]) + Label(names, n) + ": ", s.rows,
                     values, s.down[c * count + n], w);
        }
    out << "\n"
        << w("2단계, 가로로: 열 탭의 가중치 x 1단계의 값을 왼쪽부터 더한다\n",
             "Step 2, across: weight x the column's step-1 value over the column taps, added "
             "left to right\n");
    for (std::size_t n = 0; n < count; n++)
    {
        std::vector<double> values;
        // The second pass mixes the first pass's clamped means, not their raw sums, and no
        // rounding to integers takes place in between.
        for (std::size_t c = 0; c < columns; c++)
            values.push_back(s.down[c * count + n].value);
        // Label starts with a space of its own, so one more gives the same indent of two that gray
        // gets without a label.
        MeanLine(out, Label(names, n).empty() ? "  " : " " + Label(names, n) + ": ", s.columns,
                 values, s.across[n], w);
    }
    out << w("  (평균은 섞은 값들의 범위를 벗어나지 않는다: 벗어난 반올림 오차는 잘라 낸다)\n",
             "  (a mean never leaves the range of what it mixes: rounding's drift past it is "
             "clamped off)\n");
}

// Step 4: the alpha rule and the rounding, channel by channel.
void RoundingLines(std::ostringstream& out, const Explanation& e,
                   const std::vector<std::string>& names, const Words& w)
{
    const WidenedSteps& s = e.widening;
    const std::size_t channels = std::size_t(e.channels);
    out << "\n" << w("정수화\n", "Rounding\n");
    // Alpha's mean is the last of the channel means, just before the products. The 0 used without
    // alpha has no effect, because the tests below then treat no channel as a colour.
    const double alpha = e.hasAlpha ? s.across[channels - 1].value : 0;
    for (std::size_t k = 0; k < channels; k++)
    {
        out << (Label(names, k).empty() ? "  " : " " + Label(names, k) + ": ");
        const bool colour = e.hasAlpha && k + 1 < channels;
        // Exact equality can be relied on for opaque taps thanks to the clamp: when all of them
        // hold maxval, the range has no width and the mean is exactly maxval.
        if (colour && alpha == e.maxval)
            out << w("모든 탭이 불투명하므로 색을 그대로: ",
                     "every tap is opaque, so the colour as it is: ");
        else if (colour && alpha == 0)
            out << w("알파의 평균이 0이므로 색은 0: ",
                     "the mean of alpha is 0, so the colour is 0: ");
        else if (colour)
            out << Number(s.across[channels + k].value) << " / " << Number(alpha) << " = "
                << Number(s.value[k]) << "; ";
        RoundingText(out, e, s.value[k], e.written[k], w);
        out << "\n";
    }
}

// A number for the picture, to four decimals at most.
std::string Short(double v)
{
    // Fixed notation with four decimals guarantees a decimal point, so stripping zeros cannot
    // reach the integer part: 10.0000 becomes "10." and then "10". A tiny negative such as
    // -0.00001 would be left as "-0", which the last line turns into "0".
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(4);
    text << v;
    std::string shown = text.str();
    while (shown.back() == '0')
        shown.pop_back();
    if (shown.back() == '.')
        shown.pop_back();
    return shown == "-0" ? "0" : shown;
}

std::string Escaped(const std::string& text)
{
    std::string escaped;
    // Each character is replaced in a single pass, so the ampersands added here are not escaped
    // again. Quotes are left alone, which suits text between tags but not attribute values.
    for (char ch : text)
        escaped += ch == '&'   ? "&amp;"
                   : ch == '<' ? "&lt;"
                   : ch == '>' ? "&gt;"
                               : std::string(1, ch);
    return escaped;
}

// Pixel coordinates in the picture, to a tenth.
std::string At(double v)
{
    // For example, 12.34 is scaled to 123.4, rounded to 123 and written as 12.3.
    return Number(std::round(v * 10) / 10);
}

// Only the text is escaped. anchor and extra go into the tag as they are, so extra must be
// finished attributes with a leading space.
void SvgText(std::ostringstream& out, double x, double y, const std::string& text,
             const char* anchor = "start", const char* extra = "")
{
    out << "  <text x=\"" << At(x) << "\" y=\"" << At(y) << "\" text-anchor=\"" << anchor << "\""
        << extra << ">" << Escaped(text) << "</text>\n";
}

void SvgLine(std::ostringstream& out, double x1, double y1, double x2, double y2, const char* style)
{
    out << "  <line x1=\"" << At(x1) << "\" y1=\"" << At(y1) << "\" x2=\"" << At(x2) << "\" y2=\""
        << At(y2) << "\" " << style << "/>\n";
}

// One axis drawn below `top`: the source samples as places along a line, the image's edges,
// the triangle over the taps (half-width 1/F where the side widens, 1 for the plain rule's two
// neighbours), peak 1 at the sample's position, and each tap a stem as tall as its raw weight.
void AxisPanel(std::ostringstream& out, double top, const AxisTaps& axis, double factor, int length,
               const std::string& title, const Words& w)
{
    // The picture's y grows downward, so the baseline lies 190 below top and a weight of 1 rises
    // 140 above it.
    const double left = 60;
    const double right = 620;
    const double base = top + 190;
    const double peak = 140;
    const double half = axis.widened ? 1 / factor : 1;
    const double x = axis.position;
    // The view takes in both the triangle's feet and the outermost taps, with half a sample to
    // spare, since a clamped position may leave taps beyond the feet or the reverse.
    double from = std::min(x - half, static_cast<double>(axis.taps.front().at)) - 0.5;
    double to = std::max(x + half, static_cast<double>(axis.taps.back().at)) + 0.5;
    // The view is then held to the triangle's half-width plus one sample beyond each edge of the
    // image.
    from = std::max(from, -1.5 - half);
    to = std::min(to, length + 0.5 + half);
    // Source positions map linearly, from to the left end and to to the right. Weights map upward
    // from the baseline, so 0.5 is drawn 70 above it.
    const auto px = [&](double v) { return left + (v - from) / (to - from) * (right - left); };
    const auto py = [&](double weight) { return base - weight * peak; };
    SvgText(out, left, top + 20, title, "start", " font-weight=\"bold\"");
    SvgLine(out, left, base, right, base, "stroke=\"black\"");
    // The image's edges, half a sample past its first and last samples.
    for (const double edge : {-0.5, length - 0.5})
        if (edge >= from && edge <= to)
        {
            SvgLine(out, px(edge), base + 10, px(edge), top + 30,
                    "stroke=\"#888\" stroke-dasharray=\"6 4\"");
            SvgText(out, px(edge), base + 26, w("원본 경계", "edge"), "middle",
                    " font-size=\"12\" fill=\"#666\"");
        }
    // Three points make the triangle: its feet on the baseline at x - half and x + half, and its
    // tip at weight 1 over the sample's position.
    out << "  <polyline points=\"" << At(px(x - half)) << "," << At(base) << " " << At(px(x)) << ","
        << At(py(1)) << " " << At(px(x + half)) << "," << At(base)
        << "\" fill=\"#4e79a7\" fill-opacity=\"0.15\" stroke=\"#4e79a7\" stroke-width=\"2\"/>\n";
    SvgLine(out, px(x), base, px(x), py(1), "stroke=\"black\" stroke-dasharray=\"3 3\"");
    SvgText(out, px(x), py(1) - 6, Short(x), "middle", " font-size=\"12\"");
    const std::size_t taps = axis.taps.size();
    // Labels are thinned beyond 12 taps by a division that rounds up: 30 taps give (30 + 11) / 12
    // = 3, so each third one is labelled.
    const std::size_t every = taps <= 12 ? 1 : (taps + 11) / 12;
    for (std::size_t t = 0; t < taps; t++)
    {
        const AxisTap& tap = axis.taps[t];
        // Drawn at the tap's own place, not where the edge rule reads it, so a clamped tap shows
        // outside the image's edge.
        const double at = px(tap.at);
        SvgLine(out, at, base, at, py(tap.raw), "stroke=\"#e15759\" stroke-width=\"3\"");
        out << "  <circle cx=\"" << At(at) << "\" cy=\"" << At(py(tap.raw))
            << "\" r=\"4\" fill=\"#e15759\"/>\n";
        // Thinning affects only the numbers; the stems are all drawn. The last tap is labelled
        // too, so the far end of the range can be read. The stem's height is the raw weight, while
        // the red number is the normalised one.
        if (t % every == 0 || t + 1 == taps)
        {
            SvgText(out, at, base + 16, Number(tap.at), "middle", " font-size=\"12\"");
            SvgText(out, at, py(tap.raw) - 8, Short(tap.weight), "middle",
                    " font-size=\"11\" fill=\"#b03030\"");
        }
    }
}

} // namespace

namespace explain_words
{

std::string WidenedSvg(const Explanation& e, const Words& w)
{
    // The canvas has a fixed size. A panel's lowest text lies 216 below its top, so the panels at
    // 70 and 320 end at 286 and 536, clear of the two closing lines at 592 and 616. Moving one of
    // these means checking the rest.
    const WidenedSteps& s = e.widening;
    const double width = 680;
    const double height = 640;
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height
        << "\" font-family=\"sans-serif\" font-size=\"15\">\n";
    const std::string title = std::string(w("출력 샘플 (", "Output sample (")) +
                              PlaceText(e.row, e.column, w) + w(")의 계산", ")");
    out << "  <title>" << Escaped(title) << "</title>\n";
    out << "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    SvgText(out, width / 2, 30, title, "middle", " font-size=\"19\" font-weight=\"bold\"");
    SvgText(out, width / 2, 54,
            std::string(w("넓힌 삼각형, 좌표 ", "widened triangle, coordinates ")) +
                CoordinatesName(e.settings.sampling.coordinates) + w(", 가장자리 ", ", edges ") +
                EdgesName(e.settings.sampling) + w(", 정수화 ", ", rounding ") +
                RoundingName(e.settings.sampling.rounding),
            "middle");
    // The title matches the triangle AxisPanel draws: 1/F where the axis widens, otherwise the
    // plain rule's pair.
    const auto axisTitle = [&](const char* name, const AxisTaps& axis, double factor)
    {
        return std::string(name) + ": F = " + Short(factor) + ", " +
               (axis.widened
                    ? std::string(w("삼각형의 반폭 1/F = ", "half-width 1/F = ")) +
                          Short(1 / factor)
                    : std::string(w("보통 규칙의 두 이웃", "the plain rule's two neighbours")));
    };
    AxisPanel(out, 70, s.rows, e.settings.rowFactor, e.sourceHeight,
              axisTitle(w("행", "Rows"), s.rows, e.settings.rowFactor), w);
    AxisPanel(out, 320, s.columns, e.settings.columnFactor, e.sourceWidth,
              axisTitle(w("열", "Columns"), s.columns, e.settings.columnFactor), w);
    // A filled sample still gets both panels; only the caption changes, because the weights shown
    // did not make the written value.
    std::string caption = e.filled ? w("가장자리 규칙 demo: 이웃이 원본 밖, 기록되는 값: ",
                                       "Edge rule demo: a neighbour is outside; written: ")
                                   : w("값 = 열마다 아래로, 다음 가로로 섞은 평균; 기록되는 값: ",
                                       "value = the mean down each column, then across; written: ");
    SvgText(out, 60, height - 48,
            w("막대: 정규화 전 가중치, 빨간 숫자: 정규화한 가중치, 점선: 원본 경계",
              "stems: raw weights; red numbers: normalised weights; dashed: the source's edges"),
            "start", " font-size=\"13\"");
    SvgText(out, 60, height - 24, caption + WrittenText(e, w), "start", " font-weight=\"bold\"");
    out << "</svg>\n";
    return out.str();
}

// Follows the calculation's order: the taps of each axis, the samples they read, the mean down,
// the mean across, and the rounding. The result is meant to follow the header that ExplanationText
// has already written.
std::string WidenedText(const Explanation& e, const Words& w)
{
    const WidenedSteps& s = e.widening;
    std::ostringstream out;
    out << w("넓힌 삼각형 (--antialias): 줄어드는 축마다 1/F 원본 샘플까지 섞는다\n\n",
             "The widened triangle (--antialias): a side that shrinks mixes 1/F source samples "
             "each way\n\n");
    AxisLines(out, s.rows, {e.sourceHeight, e.settings.height, e.settings.rowFactor}, e.row, "r",
              w("행", "Rows"), e, w);
    AxisLines(out, s.columns, {e.sourceWidth, e.settings.width, e.settings.columnFactor}, e.column,
              "c", w("열", "Columns"), e, w);
    out << "\n"
        << w("탭의 값 (행 탭마다 한 줄, 열 탭 순서로)\n",
             "Values of the taps (a line for each row tap, the column taps in order)\n");
    // The row's label shows any clamping, while the column order is the one listed under Columns
    // above.
    for (std::size_t r = 0; r < s.rows.taps.size(); r++)
    {
        out << "  r = " << ReadText(s.rows.taps[r]) << ":";
        for (std::size_t c = 0; c < s.columns.taps.size(); c++)
            out << " " << PixelOfTaps(e, r, c);
        out << "\n";
    }
    // The demo rule replaces the whole sample, so the text stops before the means, which play no
    // part in the value written.
    if (e.filled)
    {
        out << "\n"
            << w("가장자리 규칙 demo: 원본 밖의 이웃이 있으므로 샘플 전체가 모든 채널에서 최댓값(",
                 "Edge rule demo: a neighbour lies outside the source, so the whole sample is the "
                 "largest value, ")
            << e.maxval << w(")이 된다.\n\n", ", in every channel.\n\n");
        out << w("기록되는 값: ", "Value written: ") << WrittenText(e, w) << "\n";
        return out.str();
    }
    // StepLines needs the names of the products too; RoundingLines uses just the leading ones, one
    // for each channel written.
    const std::vector<std::string> names = MeanedNames(e, w);
    StepLines(out, e, names, w);
    RoundingLines(out, e, names, w);
    out << "\n" << w("기록되는 값: ", "Value written: ") << WrittenText(e, w) << "\n";
    return out.str();
}

} // namespace explain_words
