// The explanation as text, a line for each step.
#include "zoom/explain.h"
#include "zoom/explain_words.h"

#include "rule/bilinear.h"

#include <cmath>
#include <sstream>

using namespace explain_words;

namespace
{

// What a neighbour outside gives under the edge rule.
std::string OutsideText(const Explanation& e, std::size_t n, const Words& w)
{
    const Neighbour& at = e.at.neighbours[n];
    switch (e.settings.sampling.edges)
    {
    // The caller has already printed the neighbour's own place, so this adds the place inside the
    // source that is read in its stead, then the samples found there.
    case EdgeRule::Clamp:
        return std::string(w("원본 밖이라 안쪽의 ", "outside the source; clamped to ")) +
               PlaceText(at.readRow, at.readColumn, w) + w(" 값을 쓴다: ", ": ") +
               PixelText(e, n, w);
    case EdgeRule::Constant:
        return std::string(w("원본 밖이라 모든 채널에서 상수 값을 쓴다: ",
                             "outside the source; counts in every channel as ")) +
               Number(e.settings.sampling.constant);
    // Demo gives an outside neighbour no value of its own, so it leaves the switch for the bare
    // words below.
    case EdgeRule::Demo:
        break;
    }
    return w("원본 밖", "outside the source");
}

// The four terms of one channel, as BilinearValue writes them, with their numbers.
void TermLines(std::ostringstream& out, const Explanation& e, const ChannelSteps& s,
               const char* indent)
{
    // Each line prints its factors in the order they are multiplied. Floating-point products can
    // differ in the last digit when reordered, so the four lines deliberately do not share one
    // layout. With fr = 0.25, fc = 0.5 and p00 = 100 the first reads 0.75 x 100 x 0.5 = 37.5.
    const double fr = e.at.row.fraction;
    const double fc = e.at.column.fraction;
    const std::string r1 = Number(1 - fr);
    const std::string c1 = Number(1 - fc);
    const std::string r = Number(fr);
    const std::string c = Number(fc);
    const std::string q[4] = {Number(s.inputs[0]), Number(s.inputs[1]), Number(s.inputs[2]),
                              Number(s.inputs[3])};
    // The corners run clockwise from the upper left, so index 2 is p11 and index 3 is p10. The
    // inputs, terms and weights use the same order. When weighted, an input is already the product
    // of colour and alpha, hence the bracketed names.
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

// The rounded value is handed in, not worked out here; only the formula is spelled out, as in
// floor(37.5 + 0.5) = 38. The truncating form leaves v out because ChannelLines has just printed
// it as the sum or the quotient.
void RoundingLine(std::ostringstream& out, const Explanation& e, double v, int rounded,
                  const Words& w, const char* indent)
{
    if (e.settings.sampling.rounding == Rounding::Nearest)
        out << indent << w("반올림: ", "rounded to nearest: ") << "floor(" << Number(v)
            << " + 0.5) = " << rounded << "\n";
    else
        out << indent << w("버림: ", "truncated toward zero: ") << rounded << "\n";
}

// Prints one channel in the order of the calculation: products with alpha if weighted, the four
// terms, their sum, the division by alpha's mix, then the rounding. k indexes both the steps and
// the samples within a neighbour's pixel.
void ChannelLines(std::ostringstream& out, const Explanation& e, std::size_t k, const Words& w,
                  const char* indent)
{
    const ChannelSteps& s = e.steps[k];
    if (s.weighted)
    {
        // Alpha is the last sample of a pixel.
        const std::size_t alpha = std::size_t(e.channels - 1);
        out << indent;
        // Adding 1 to the corner's name skips its first letter, so p01 is paired with a01. A
        // colour of 200 under an alpha of 128 gives the input 25600.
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
        // A zero mix of alpha leaves nothing to divide by. The colour is stated as 0 and the
        // method ends here, so no quotient or rounding line follows.
        if (s.alphaSum == 0)
        {
            out << indent
                << w("알파의 혼합이 0이므로 색은 0이다",
                     "the mix of alpha is 0, so the colour is 0")
                << "\n";
            return;
        }
        // Dividing by alpha's mix undoes the weighting: a sum of 12750 over a mix of 127.5 gives
        // the colour 100.
        out << indent << w("합 / 알파의 혼합 = ", "sum / mix(alpha) = ") << Number(s.sum) << " / "
            << Number(s.alphaSum) << " = " << Number(s.value) << "\n";
    }
    // An opaque result is stated directly from the stored integer, in place of the rounding line.
    if (s.opaque)
        out << indent
            << w("네 이웃이 모두 불투명하므로 불투명: ",
                 "all four neighbours are opaque, so the pixel is too: ")
            << s.rounded << "\n";
    else
        RoundingLine(out, e, s.value, s.rounded, w, indent);
}

// One channel's mix in linear light: the neighbours decoded, mixed with the weights, encoded.
void LightLines(std::ostringstream& out, const Explanation& e, std::size_t k, const Words& w,
                const char* indent)
{
    // These steps were computed beforehand; apart from the encoding near the end, the numbers are
    // only printed. The arrow leads from the stored integer to its decoded light value.
    const LightSteps& s = e.light[k];
    out << indent;
    for (std::size_t n = 0; n < 4; n++)
        out << (n == 0 ? "" : ", ") << kCorners[n] << " " << e.values[n][k] << " -> "
            << Number(s.light[n]);
    out << "\n";
    if (s.weighted)
    {
        out << indent << w("알파를 곱하면: ", "times alpha: ");
        for (std::size_t n = 0; n < 4; n++)
            out << (n == 0 ? "" : ", ") << Number(s.inputs[n]);
        out << "\n";
    }
    // The mix takes s.inputs whether or not alpha weighting applies, and multiplies by the
    // finished weights instead of spelling out fr and fc as TermLines does.
    out << indent << w("혼합 = ", "mix = ");
    for (std::size_t n = 0; n < 4; n++)
        out << (n == 0 ? "" : " + ") << Number(e.weights[n]) << " x " << Number(s.inputs[n]);
    out << " = " << Number(s.mix) << "\n";
    // Alpha has no curve to undo, so it is only scaled back: a mix of 0.5 x 255 = 127.5 is written
    // as 128. The return keeps it out of the division and the sRGB encoding below.
    if (s.alpha)
    {
        out << indent << w("알파: ", "alpha: ") << Number(s.mix) << " x " << e.maxval
            << w(", 반올림: ", ", rounded to nearest: ") << s.written << "\n";
        return;
    }
    if (s.weighted)
    {
        // As in ChannelLines, a zero mix of alpha would make the division meaningless, so the
        // colour ends as 0 before any encoding.
        if (s.alphaMix == 0)
        {
            out << indent
                << w("알파의 혼합이 0이므로 색은 0이다",
                     "the mix of alpha is 0, so the colour is 0")
                << "\n";
            return;
        }
        out << indent << w("혼합 / 알파의 혼합 = ", "mix / mix(alpha) = ") << Number(s.mix) << " / "
            << Number(s.alphaMix) << " = " << Number(s.value) << "\n";
    }
    // Recomputed only to show the intermediate number; the integer at the end of the line is
    // s.written. The threshold here and the one choosing the printed formula must stay equal, or
    // formula and number would disagree. For 0.001 the straight part gives 0.01292, x 255 = 3.29,
    // written 3; for 0.5 the power part gives about 0.7354, x 255 = 187.5, written 188.
    const double encoded =
        s.value <= 0.0031308 ? 12.92 * s.value : 1.055 * std::pow(s.value, 1 / 2.4) - 0.055;
    out << indent << w("다시 sRGB로: ", "back to sRGB: ")
        << (s.value <= 0.0031308 ? "12.92 x " + Number(s.value)
                                 : "1.055 x " + Number(s.value) + "^(1/2.4) - 0.055")
        << " = " << Number(encoded) << ", x " << e.maxval << " = " << Number(encoded * e.maxval)
        << w(", 반올림: ", ", rounded to nearest: ") << s.written << "\n";
}

// The mix of every channel in linear light.
void LinearLines(std::ostringstream& out, const Explanation& e, const Words& w)
{
    out << w("선형 광 (sRGB 곡선, IEC 61966-2-1): s = v / ",
             "In linear light (sRGB's curve, IEC 61966-2-1): s = v / ")
        << e.maxval
        << w(", s <= 0.04045 이면 s / 12.92, 아니면 ((s + 0.055) / 1.055)^2.4",
             "; s / 12.92 where s <= 0.04045, else ((s + 0.055) / 1.055)^2.4")
        << "\n";
    if (e.hasAlpha)
        out << w("  알파는 곡선 없이 v / ", "  alpha has no curve: v / ") << e.maxval << "\n";
    const std::vector<std::string> names = ChannelNames(e.channels, w);
    // A single channel needs no heading and is indented by two; with more channels each gets its
    // name on a line and its steps indented by four.
    for (std::size_t k = 0; k < e.light.size(); k++)
    {
        if (e.channels == 1)
        {
            LightLines(out, e, k, w, "  ");
            continue;
        }
        out << "  " << names[k] << ":\n";
        LightLines(out, e, k, w, "    ");
    }
}

} // namespace

// Writes the header, then leaves by one of four ways: the widened triangle's own text, a sample
// filled by the demo rule, a mix in linear light, or the plain terms channel by channel. The order
// of these tests decides which parts of the explanation are read.
std::string ExplanationText(const Explanation& e, Language language)
{
    const Words w{language == Language::Korean};
    const Sampling& sampling = e.settings.sampling;
    std::ostringstream out;
    out << w("출력 샘플 (", "Output sample (") << PlaceText(e.row, e.column, w) << ")\n";
    out << w("원본: ", "Source: ") << e.sourceWidth << w("열 x ", " columns x ") << e.sourceHeight
        << w("행, 출력: ", " rows; output: ") << e.settings.width << w("열 x ", " columns x ")
        << e.settings.height << w("행", " rows") << "\n";
    // In linear light the configured rounding is not named, since LightLines reports rounding to
    // nearest whatever the setting says.
    out << w("좌표 ", "Coordinates ") << CoordinatesName(sampling.coordinates)
        << w(", 가장자리 ", ", edges ") << EdgesName(sampling) << w(", 정수화 ", ", rounding ")
        << (e.linear
                ? std::string(w("선형 광에서, 가장 가까운 값으로", "in linear light, to nearest"))
                : RoundingName(sampling.rounding))
        << (sampling.antialias ? ", antialias" : "") << "\n";
    out << w("배율 F: 행 ", "Factor F: rows ") << Number(e.settings.rowFactor)
        << w(", 열 ", ", columns ") << Number(e.settings.columnFactor) << "\n\n";
    // The widened account lives in e.widening, so this path leaves before the four neighbours and
    // their weights are touched. Only the header above is shared.
    if (e.widened)
        return out.str() + WidenedText(e, w);

    const SampleSource& at = e.at;
    const Side rows{e.sourceHeight, e.settings.height, e.settings.rowFactor};
    const Side columns{e.sourceWidth, e.settings.width, e.settings.columnFactor};
    out << w("원본에서의 위치\n", "Position in the source\n");
    out << w("  행: ", "  row:    ")
        << PositionText(sampling.coordinates, "i", e.row, rows, at.row.position) << "\n";
    out << w("  열: ", "  column: ")
        << PositionText(sampling.coordinates, "j", e.column, columns, at.column.position) << "\n";
    // The fraction is measured from the floor, so it lies from 0 up to 1 even left of or above the
    // source: position 2.75 gives r0 = 2 and fr = 0.75, position -0.25 gives r0 = -1 and fr =
    // 0.75.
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
    // A filled sample mixes nothing, so the text ends here without weights or terms.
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
    // With fr = 0.25 and fc = 0.5 the weights come out as 0.375, 0.375, 0.125 and 0.125, which add
    // up to 1.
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

    // Linear light needs the weights above but keeps its steps in e.light instead of e.steps, so
    // it branches off only now.
    if (e.linear)
    {
        LinearLines(out, e, w);
        out << "\n" << w("기록되는 값: ", "Value written: ") << WrittenText(e, w) << "\n";
        return out.str();
    }
    out << w("항 (규칙에 쓰인 순서대로 곱한다)\n",
             "Terms, multiplied in the order the rule writes them\n");
    // With alpha last, the first channel is a colour, so its flag can speak for the others. The
    // test for empty comes first because steps[0] must exist to be read.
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
