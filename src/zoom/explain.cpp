#include "zoom/explain.h"

#include "rule/bilinear.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace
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

// The text in the explanation's language.
struct Words
{
    bool korean;
    const char* operator()(const char* ko, const char* en) const
    {
        return korean ? ko : en;
    }
};

const char* const kCorners[4] = {"p00", "p01", "p11", "p10"};
const char* const kWeights[4] = {"w00", "w01", "w11", "w10"};

// One neighbour's term: BilinearValue with that neighbour alone, so that each term is computed
// as the whole mix computes it and the four add up, left to right, to the mix exactly.
double Alone(const Explanation& e, std::size_t n, double v)
{
    std::array<double, 4> one{};
    one[n] = v;
    return BilinearValue(one[0], one[1], one[2], one[3], e.at.row.fraction, e.at.column.fraction);
}

// The mix of channel k, on its own or as a colour weighted by alpha (whose mix is alphaSum).
ChannelSteps MixSteps(const Explanation& e, std::size_t k, bool weighted, double alphaSum)
{
    const std::size_t alpha = std::size_t(e.channels - 1);
    ChannelSteps steps;
    steps.weighted = weighted;
    for (std::size_t n = 0; n < 4; n++)
    {
        const double v = e.values[n][k];
        steps.inputs[n] = weighted ? v * e.values[n][alpha] : v;
        steps.terms[n] = Alone(e, n, steps.inputs[n]);
    }
    const std::array<double, 4>& q = steps.inputs;
    steps.sum = BilinearValue(q[0], q[1], q[2], q[3], e.at.row.fraction, e.at.column.fraction);
    steps.alphaSum = alphaSum;
    steps.value = !weighted ? steps.sum : alphaSum == 0 ? 0 : steps.sum / alphaSum;
    steps.rounded = weighted && alphaSum == 0
                        ? 0
                        : RoundedSample<int>(steps.value, e.settings.sampling.rounding);
    return steps;
}

template <typename Sample>
void Explain(const Image& source, const std::vector<Sample>& samples, Explanation& e)
{
    const SourcePixels<Sample> pixels = PixelsOf(source, samples);
    const Sampling& sampling = e.settings.sampling;
    std::vector<Sample> written(static_cast<std::size_t>(source.channels));
    SamplePixel(sampling, pixels, e.at, written.data());
    e.written.assign(written.begin(), written.end());

    for (std::size_t n = 0; n < 4; n++)
        e.weights[n] = Alone(e, n, 1);
    e.filled = e.at.Filled(sampling);
    const std::array<Sample, 4> constant = PixelOf<Sample>(sampling.constant);
    const Sample* given = sampling.edges == EdgeRule::Constant ? constant.data() : nullptr;
    const std::size_t channels = std::size_t(source.channels);
    bool opaque = true;
    for (std::size_t n = 0; n < 4; n++)
    {
        const Sample* p = NeighbourSamples(pixels, e.at.neighbours[n], given);
        std::copy(p, p + channels, e.values[n].begin());
        if (source.HasAlpha() && e.values[n][channels - 1] != source.maxval)
            opaque = false;
    }
    if (e.filled)
        return;
    if (opaque)
    {
        for (std::size_t k = 0; k < channels; k++)
            e.steps.push_back(MixSteps(e, k, false, 0));
        if (source.HasAlpha())
        {
            e.steps.back().opaque = true;
            e.steps.back().rounded = source.maxval;
        }
        return;
    }
    const ChannelSteps alphaSteps = MixSteps(e, channels - 1, false, 0);
    for (std::size_t k = 0; k + 1 < channels; k++)
        e.steps.push_back(MixSteps(e, k, true, alphaSteps.sum));
    e.steps.push_back(alphaSteps);
}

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

// "row 1, column 2"
std::string PlaceText(int row, int column, const Words& w)
{
    return std::string(w("행 ", "row ")) + Number(row) + w(", 열 ", ", column ") + Number(column);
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

// What a neighbour outside gives under the edge rule.
std::string OutsideText(const Explanation& e, std::size_t n, const Words& w)
{
    const Neighbour& at = e.at.neighbours[n];
    switch (e.settings.sampling.edges)
    {
    case EdgeRule::Clamp:
        return std::string(w("원본 밖이라 안쪽의 ", "outside the source; clamped to ")) +
               PlaceText(at.readRow, at.readColumn, w) + w(" 값을 쓴다: ", ": ") +
               PixelText(e, n, w);
    case EdgeRule::Constant:
        return std::string(w("원본 밖이라 모든 채널에서 상수 값을 쓴다: ",
                             "outside the source; counts in every channel as ")) +
               Number(e.settings.sampling.constant);
    case EdgeRule::Demo:
        break;
    }
    return w("원본 밖", "outside the source");
}

// The four terms of one channel, as BilinearValue writes them, with their numbers.
void TermLines(std::ostringstream& out, const Explanation& e, const ChannelSteps& s,
               const char* indent)
{
    const double fr = e.at.row.fraction;
    const double fc = e.at.column.fraction;
    const std::string r1 = Number(1 - fr);
    const std::string c1 = Number(1 - fc);
    const std::string r = Number(fr);
    const std::string c = Number(fc);
    const std::string q[4] = {Number(s.inputs[0]), Number(s.inputs[1]), Number(s.inputs[2]),
                              Number(s.inputs[3])};
    const char* const p[4] = {
        s.weighted ? "(p00 x a00)" : "p00", s.weighted ? "(p01 x a01)" : "p01",
        s.weighted ? "(p11 x a11)" : "p11", s.weighted ? "(p10 x a10)" : "p10"};
    out << indent << "(1 - fr) x " << p[0] << " x (1 - fc) = " << r1 << " x " << q[0] << " x " << c1
        << " = " << Number(s.terms[0]) << "\n";
    out << indent << p[1] << " x fc x (1 - fr) = " << q[1] << " x " << c << " x " << r1 << " = "
        << Number(s.terms[1]) << "\n";
    out << indent << p[2] << " x fc x fr = " << q[2] << " x " << c << " x " << r << " = "
        << Number(s.terms[2]) << "\n";
    out << indent << "(1 - fc) x " << p[3] << " x fr = " << c1 << " x " << q[3] << " x " << r
        << " = " << Number(s.terms[3]) << "\n";
}

void RoundingLine(std::ostringstream& out, const Explanation& e, double v, int rounded,
                  const Words& w, const char* indent)
{
    if (e.settings.sampling.rounding == Rounding::Nearest)
        out << indent << w("반올림: ", "rounded to nearest: ") << "floor(" << Number(v)
            << " + 0.5) = " << rounded << "\n";
    else
        out << indent << w("버림: ", "truncated toward zero: ") << rounded << "\n";
}

void ChannelLines(std::ostringstream& out, const Explanation& e, std::size_t k, const Words& w,
                  const char* indent)
{
    const ChannelSteps& s = e.steps[k];
    if (s.weighted)
    {
        const std::size_t alpha = std::size_t(e.channels - 1);
        out << indent;
        for (std::size_t n = 0; n < 4; n++)
            out << (n == 0 ? "" : ", ") << kCorners[n] << " x a" << (kCorners[n] + 1) << " = "
                << e.values[n][k] << " x " << e.values[n][alpha] << " = " << Number(s.inputs[n]);
        out << "\n";
    }
    TermLines(out, e, s, indent);
    out << indent << w("합 = ", "sum = ") << Number(s.terms[0]) << " + " << Number(s.terms[1])
        << " + " << Number(s.terms[2]) << " + " << Number(s.terms[3]) << " = " << Number(s.sum)
        << "\n";
    if (s.weighted)
    {
        if (s.alphaSum == 0)
        {
            out << indent
                << w("알파의 혼합이 0이므로 색은 0이다",
                     "the mix of alpha is 0, so the colour is 0")
                << "\n";
            return;
        }
        out << indent << w("합 / 알파의 혼합 = ", "sum / mix(alpha) = ") << Number(s.sum) << " / "
            << Number(s.alphaSum) << " = " << Number(s.value) << "\n";
    }
    if (s.opaque)
        out << indent
            << w("네 이웃이 모두 불투명하므로 불투명: ",
                 "all four neighbours are opaque, so the pixel is too: ")
            << s.rounded << "\n";
    else
        RoundingLine(out, e, s.value, s.rounded, w, indent);
}

} // namespace

Explanation ExplainSample(const Image& source, const ZoomSettings& settings, int row, int column)
{
    if (row < 0 || row >= settings.height)
        throw ImageError("row " + std::to_string(row) +
                         " is outside the output, whose rows are 0 to " +
                         std::to_string(settings.height - 1));
    if (column < 0 || column >= settings.width)
        throw ImageError("column " + std::to_string(column) +
                         " is outside the output, whose columns are 0 to " +
                         std::to_string(settings.width - 1));
    Explanation e;
    e.sourceHeight = source.height;
    e.sourceWidth = source.width;
    e.channels = source.channels;
    e.hasAlpha = source.HasAlpha();
    e.maxval = source.maxval;
    e.settings = settings;
    e.row = row;
    e.column = column;
    const Coordinates coordinates = settings.sampling.coordinates;
    e.at = LocateSample(PlaceOnAxis(coordinates, row, RowSide(source, settings)),
                        PlaceOnAxis(coordinates, column, ColumnSide(source, settings)),
                        source.height, source.width);
    if (source.Wide())
        Explain(source, source.samples16, e);
    else
        Explain(source, source.samples, e);
    return e;
}

std::string ExplanationText(const Explanation& e, Language language)
{
    const Words w{language == Language::Korean};
    const Sampling& sampling = e.settings.sampling;
    std::ostringstream out;
    out << w("출력 샘플 (", "Output sample (") << PlaceText(e.row, e.column, w) << ")\n";
    out << w("원본: ", "Source: ") << e.sourceWidth << w("열 x ", " columns x ") << e.sourceHeight
        << w("행, 출력: ", " rows; output: ") << e.settings.width << w("열 x ", " columns x ")
        << e.settings.height << w("행", " rows") << "\n";
    out << w("좌표 ", "Coordinates ") << CoordinatesName(sampling.coordinates)
        << w(", 가장자리 ", ", edges ") << EdgesName(sampling) << w(", 정수화 ", ", rounding ")
        << RoundingName(sampling.rounding) << "\n";
    out << w("배율 F: 행 ", "Factor F: rows ") << Number(e.settings.rowFactor)
        << w(", 열 ", ", columns ") << Number(e.settings.columnFactor) << "\n\n";

    const SampleSource& at = e.at;
    const Side rows{e.sourceHeight, e.settings.height, e.settings.rowFactor};
    const Side columns{e.sourceWidth, e.settings.width, e.settings.columnFactor};
    out << w("원본에서의 위치\n", "Position in the source\n");
    out << w("  행: ", "  row:    ")
        << PositionText(sampling.coordinates, "i", e.row, rows, at.row.position) << "\n";
    out << w("  열: ", "  column: ")
        << PositionText(sampling.coordinates, "j", e.column, columns, at.column.position) << "\n";
    out << "  r0 = floor(" << Number(at.row.position) << ") = " << at.row.base
        << ", fr = " << Number(at.row.position) << " - " << at.row.base << " = "
        << Number(at.row.fraction) << "\n";
    out << "  c0 = floor(" << Number(at.column.position) << ") = " << at.column.base
        << ", fc = " << Number(at.column.position) << " - " << at.column.base << " = "
        << Number(at.column.fraction) << "\n\n";

    out << w("이웃\n", "Neighbours\n");
    for (std::size_t n = 0; n < 4; n++)
    {
        const Neighbour& neighbour = at.neighbours[n];
        out << "  " << kCorners[n] << " (" << PlaceText(neighbour.row, neighbour.column, w)
            << "): " << (neighbour.outside ? OutsideText(e, n, w) : PixelText(e, n, w)) << "\n";
    }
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

    out << "\n"
        << w("가중치 (각각 그 이웃의 맞은편 직사각형의 넓이)\n",
             "Weights (each the area of the rectangle opposite its neighbour)\n");
    const std::string r1 = Number(1 - at.row.fraction);
    const std::string c1 = Number(1 - at.column.fraction);
    const std::string r = Number(at.row.fraction);
    const std::string c = Number(at.column.fraction);
    out << "  w00 = (1 - fr) x (1 - fc) = " << r1 << " x " << c1 << " = " << Number(e.weights[0])
        << "\n";
    out << "  w01 = (1 - fr) x fc = " << r1 << " x " << c << " = " << Number(e.weights[1]) << "\n";
    out << "  w11 = fr x fc = " << r << " x " << c << " = " << Number(e.weights[2]) << "\n";
    out << "  w10 = fr x (1 - fc) = " << r << " x " << c1 << " = " << Number(e.weights[3])
        << "\n\n";

    out << w("항 (규칙에 쓰인 순서대로 곱한다)\n",
             "Terms, multiplied in the order the rule writes them\n");
    const bool weighted = !e.steps.empty() && e.steps[0].weighted;
    if (weighted)
        out << w("  불투명하지 않은 이웃이 있으므로 색은 알파로 가중해 섞는다:\n"
                 "  색 = 혼합(색 x 알파) / 혼합(알파)\n",
                 "  Not every neighbour is opaque, so the colours are mixed weighted by alpha:\n"
                 "  colour = mix(colour x alpha) / mix(alpha)\n");
    const std::vector<std::string> names = ChannelNames(e.channels, w);
    for (std::size_t k = 0; k < e.steps.size(); k++)
    {
        if (e.channels == 1)
        {
            ChannelLines(out, e, k, w, "  ");
            continue;
        }
        out << "  " << names[k] << ":\n";
        ChannelLines(out, e, k, w, "    ");
    }
    out << "\n" << w("기록되는 값: ", "Value written: ") << WrittenText(e, w) << "\n";
    return out.str();
}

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
        Text(out, tx, ty, CornerText(e, n, w), anchor, " font-weight=\"bold\"");
        Text(out, tx, ty + 18, PlaceText(neighbour.row, neighbour.column, w), anchor,
             " font-size=\"13\"");
    }

    out << "  <circle cx=\"" << At(x) << "\" cy=\"" << At(y) << "\" r=\"6\" fill=\"black\"/>\n";
    // The fractions along the edges, outside the square, where no label is.
    Text(out, (left + x) / 2, top - 6, "fc = " + Short(e.at.column.fraction), "middle",
         " font-size=\"13\"");
    Text(out, left - 8, (top + y) / 2 + 5, "fr = " + Short(e.at.row.fraction), "end",
         " font-size=\"13\"");

    // The legend: each weight, the neighbour it weighs, and the sum.
    double line = bottom + 84;
    const char* const formulas[4] = {"(1 - fr) x (1 - fc)", "(1 - fr) x fc", "fr x fc",
                                     "fr x (1 - fc)"};
    for (std::size_t n = 0; n < 4; n++)
    {
        out << "  <rect x=\"" << 60 << "\" y=\"" << At(line - 13)
            << "\" width=\"16\" height=\"16\" fill=\"" << colours[n]
            << "\" fill-opacity=\"0.5\"/>\n";
        Text(out, 86, line,
             std::string(kWeights[n]) + " = " + formulas[n] + " = " + Short(e.weights[n]) +
                 w(", 가중하는 이웃 ", ", weighs ") + CornerText(e, n, w));
        line += 24;
    }
    Text(out, 60, line + 10, Caption(e, w), "start", " font-weight=\"bold\"");
    out << "</svg>\n";
    return out.str();
}
