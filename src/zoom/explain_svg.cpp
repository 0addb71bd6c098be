// The explanation as an SVG picture of the unit square.
#include "zoom/explain.h"
#include "zoom/explain_words.h"

#include <algorithm>
#include <cmath>
#include <sstream>

using namespace explain_words;

namespace
{

std::string Escaped(const std::string& text)
{
    std::string escaped;
    for (char ch : text)
    {
        if (ch == '&')
            escaped += "&amp;";
        else if (ch == '<')
            escaped += "&lt;";
        else if (ch == '>')
            escaped += "&gt;";
        else
            escaped += ch;
    }
    return escaped;
}

// A number for the picture, to four decimals at most; the text has every digit.
std::string Short(double v)
{
    char text[400];
#if defined(__cpp_lib_to_chars)
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 4);
    std::string shown(text, result.ptr);
#else
    (void)std::snprintf(text, sizeof text, "%.4f", v);
    std::string shown(text);
#endif
    while (shown.back() == '0')
        shown.pop_back();
    if (shown.back() == '.')
        shown.pop_back();
    return shown == "-0" ? "0" : shown;
}

// Pixel coordinates in the picture, to a tenth.
std::string At(double v)
{
    return Number(std::round(v * 10) / 10);
}

void Text(std::ostringstream& out, double x, double y, const std::string& text,
          const char* anchor = "start", const char* extra = "")
{
    out << "  <text x=\"" << At(x) << "\" y=\"" << At(y) << "\" text-anchor=\"" << anchor << "\""
        << extra << ">" << Escaped(text) << "</text>\n";
}

// About how wide a line of text draws at `size` px of a sans-serif font: Hangul a square a
// syllable, the rest a little over half of one. Enough to keep labels from running together.
double TextWidth(const std::string& text, double size)
{
    double width = 0;
    for (const char c : text)
    {
        const auto ch = static_cast<unsigned char>(c);
        if (ch < 0x80)
            width += 0.62 * size;
        else if (ch >= 0xc0) // the lead byte of a multi-byte character
            width += size;
    }
    return width;
}

// A neighbour's corner label: its samples, or what the edge rule makes of it.
std::string CornerText(const Explanation& e, std::size_t n, const Words& w)
{
    const std::string name = kCorners[n];
    if (!e.at.neighbours[n].outside)
        return name + " = " + PixelText(e, n, w);
    switch (e.settings.sampling.edges)
    {
    case EdgeRule::Clamp:
        return name + w(": 원본 밖, 당겨서 ", ": outside, clamped: ") + PixelText(e, n, w);
    case EdgeRule::Constant:
        return name + w(": 원본 밖, ", ": outside, counts ") + Number(e.settings.sampling.constant);
    case EdgeRule::Demo:
        break;
    }
    return name + w(": 원본 밖", ": outside");
}

// A rectangle of the unit square, in the picture's coordinates.
struct Box
{
    double x0, y0, x1, y1;
};

// The rectangle whose area is neighbour n's weight, shaded in its colour and labelled inside
// with as much as it has room for; the legend has it all.
void WeightBox(std::ostringstream& out, const Box& b, const char* colour, const Explanation& e,
               std::size_t n, const Words& w)
{
    const double boxWidth = b.x1 - b.x0;
    const double boxHeight = b.y1 - b.y0;
    out << "  <rect x=\"" << At(b.x0) << "\" y=\"" << At(b.y0) << "\" width=\"" << At(boxWidth)
        << "\" height=\"" << At(boxHeight) << "\" fill=\"" << colour
        << "\" fill-opacity=\"0.3\"/>\n";
    const double cx = (b.x0 + b.x1) / 2;
    const double cy = (b.y0 + b.y1) / 2;
    const std::string weighs = std::string(w("", "weighs ")) + kCorners[n] + w("의 가중치", "");
    if (boxWidth >= 130 && boxHeight >= 50)
    {
        Text(out, cx, cy - 3, std::string(kWeights[n]) + " = " + Short(e.weights[n]), "middle");
        Text(out, cx, cy + 16, weighs, "middle", " font-size=\"13\"");
    }
    else if (boxWidth >= 70 && boxHeight >= 60)
    {
        Text(out, cx, cy - 12, kWeights[n], "middle");
        Text(out, cx, cy + 6, Short(e.weights[n]), "middle");
        Text(out, cx, cy + 24, weighs, "middle", " font-size=\"13\"");
    }
    else if (boxWidth >= 36 && boxHeight >= 22)
        Text(out, cx, cy + 5, kWeights[n], "middle", " font-size=\"13\"");
}

// The last line: how the value comes of the weights, and the value written.
std::string Caption(const Explanation& e, const Words& w)
{
    if (e.filled)
        return std::string(
                   w("가장자리 규칙 demo: 이웃이 원본 밖에 있으므로 값은 ",
                     "Edge rule demo: a neighbour is outside the source, so the value is ")) +
               WrittenText(e, w);
    if (!e.steps.empty() && e.steps[0].weighted)
        return std::string(w("색 = 혼합(색 x 알파) / 혼합(알파), 기록되는 값: ",
                             "colour = mix(colour x alpha) / mix(alpha); written: ")) +
               WrittenText(e, w);
    return std::string(w("값 = w00 p00 + w01 p01 + w11 p11 + w10 p10, 기록되는 값: ",
                         "value = w00 p00 + w01 p01 + w11 p11 + w10 p10; written: ")) +
           WrittenText(e, w);
}

} // namespace

std::string ExplanationSvg(const Explanation& e, Language language)
{
    const Words w{language == Language::Korean};
    if (e.widened)
        return WidenedSvg(e, w);
    // The unit square from p00 (upper left) to p11 (lower right), and the sample's point in it.
    const double left = 150;
    const double top = 160;
    const double side = 360;
    const double right = left + side;
    const double bottom = top + side;
    const double x = left + side * e.at.column.fraction;
    const double y = top + side * e.at.row.fraction;
    const double width = 660;
    const double height = 740;

    // Each neighbour's colour, and the rectangle opposite it, whose area is its weight.
    const char* const colours[4] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759"};
    const Box boxes[4] = {
        {x, y, right, bottom}, {left, y, x, bottom}, {left, top, x, y}, {x, top, right, y}};
    const double cornerX[4] = {left, right, right, left};
    const double cornerY[4] = {top, top, bottom, bottom};

    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height
        << "\" font-family=\"sans-serif\" font-size=\"15\">\n";
    const std::string title = std::string(w("출력 샘플 (", "Output sample (")) +
                              PlaceText(e.row, e.column, w) + w(")의 계산", ")");
    out << "  <title>" << Escaped(title) << "</title>\n";
    out << "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    Text(out, width / 2, 30, title, "middle", " font-size=\"19\" font-weight=\"bold\"");
    Text(out, width / 2, 54,
         std::string(w("좌표 ", "coordinates ")) +
             CoordinatesName(e.settings.sampling.coordinates) + w(", 가장자리 ", ", edges ") +
             EdgesName(e.settings.sampling) + w(", 정수화 ", ", rounding ") +
             RoundingName(e.settings.sampling.rounding),
         "middle");
    Text(out, width / 2, 76,
         std::string(w("원본 위치 ", "source position ")) + "(" + Short(e.at.row.position) + ", " +
             Short(e.at.column.position) + "): r0 = " + Number(e.at.row.base) +
             ", c0 = " + Number(e.at.column.base),
         "middle", " font-size=\"13\"");

    for (std::size_t n = 0; n < 4; n++)
        WeightBox(out, boxes[n], colours[n], e, n, w);
    out << "  <rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << side << "\" height=\""
        << side << "\" fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>\n";
    out << "  <line x1=\"" << At(x) << "\" y1=\"" << top << "\" x2=\"" << At(x) << "\" y2=\""
        << bottom << "\" stroke=\"black\" stroke-dasharray=\"5 4\"/>\n";
    out << "  <line x1=\"" << left << "\" y1=\"" << At(y) << "\" x2=\"" << right << "\" y2=\""
        << At(y) << "\" stroke=\"black\" stroke-dasharray=\"5 4\"/>\n";

    for (std::size_t n = 0; n < 4; n++)
    {
        const Neighbour& neighbour = e.at.neighbours[n];
        out << "  <circle cx=\"" << cornerX[n] << "\" cy=\"" << cornerY[n] << "\" r=\"9\" fill=\""
            << colours[n] << "\""
            << (neighbour.outside
                    ? " fill-opacity=\"0.35\" stroke=\"black\" stroke-dasharray=\"3 2\""
                    : "")
            << "/>\n";
        const bool upper = n < 2;
        const bool leftSide = n == 0 || n == 3;
        const double tx = cornerX[n] + (leftSide ? -32 : 32);
        const double ty = upper ? top - 46 : bottom + 28;
        const char* anchor = leftSide ? "start" : "end";
        // A label too long for its half of the square shows the neighbour's name alone, so
        // that it does not run into the other corner's; the legend has its samples.
        const std::string label = CornerText(e, n, w);
        const bool fits = TextWidth(label, 15) <= side / 2 + 32 - 12;
        Text(out, tx, ty, fits ? label : std::string(kCorners[n]), anchor, " font-weight=\"bold\"");
        Text(out, tx, ty + 18, PlaceText(neighbour.row, neighbour.column, w), anchor,
             " font-size=\"13\"");
    }

    out << "  <circle cx=\"" << At(x) << "\" cy=\"" << At(y) << "\" r=\"6\" fill=\"black\"/>\n";
    // The fractions along the edges, outside the square, where no label is.
    // Kept clear of the corners' dots where the fraction is small.
    const std::string fc = "fc = " + Short(e.at.column.fraction);
    Text(out, std::max((left + x) / 2, left + 14 + TextWidth(fc, 13) / 2), top - 6, fc, "middle",
         " font-size=\"13\"");
    Text(out, left - 14, std::max((top + y) / 2 + 5, top + 24), "fr = " + Short(e.at.row.fraction),
         "end", " font-size=\"13\"");

    // The legend: each weight, the neighbour it weighs, and the sum.
    double line = bottom + 84;
    const char* const formulas[4] = {"(1 - fr) x (1 - fc)", "(1 - fr) x fc", "fr x fc",
                                     "fr x (1 - fc)"};
    for (std::size_t n = 0; n < 4; n++)
    {
        out << "  <rect x=\"" << 60 << "\" y=\"" << At(line - 13)
            << "\" width=\"16\" height=\"16\" fill=\"" << colours[n]
            << "\" fill-opacity=\"0.5\"/>\n";
        // An entry too long for the width goes on two lines, the neighbour on the second.
        const std::string weight =
            std::string(kWeights[n]) + " = " + formulas[n] + " = " + Short(e.weights[n]);
        const std::string weighs = w("가중하는 이웃 ", "weighs ") + CornerText(e, n, w);
        std::string entry = weight;
        entry += ", ";
        entry += weighs;
        if (TextWidth(entry, 15) <= width - 86 - 16)
            Text(out, 86, line, entry);
        else
        {
            Text(out, 86, line, weight + ",");
            line += 20;
            Text(out, 100, line, weighs);
        }
        line += 24;
    }
    // So is the last line, the value written on a line of its own.
    const std::string caption = Caption(e, w);
    const std::string written = WrittenText(e, w);
    line += 10;
    if (TextWidth(caption, 16) <= width - 60 - 16)
        Text(out, 60, line, caption, "start", " font-weight=\"bold\"");
    else
    {
        Text(out, 60, line, caption.substr(0, caption.size() - written.size()), "start",
             " font-weight=\"bold\"");
        line += 22;
        Text(out, 80, line, written, "start", " font-weight=\"bold\"");
    }
    out << "</svg>\n";
    // The picture ends below its last line.
    std::string svg = out.str();
    const std::string fullHeight = "height=\"" + Number(height) + "\"";
    const std::string fullBox = " " + Number(width) + " " + Number(height) + "\"";
    const double needed = std::max(height, line + 30);
    svg.replace(svg.find(fullHeight), fullHeight.size(), "height=\"" + Number(needed) + "\"");
    svg.replace(svg.find(fullBox), fullBox.size(),
                " " + Number(width) + " " + Number(needed) + "\"");
    return svg;
}
