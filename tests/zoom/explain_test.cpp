// --explain: the steps of one sample, their value the one the zoom writes, in words and as a
// picture; and the refusals of the conventions' options.
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom/explain.h"
#include "zoom/zoom_image.h"
#include "zoom/zoom_settings.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>

#include <unistd.h>

#if BILINEAR_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace
{

// Builds the image one interleaved sample at a time, row by row, so the last sample of each pixel
// is alpha when the layout has it. The generator comes in by reference and moves on with each
// call, so one fixed seed gives a whole series of different images.
Image RandomImage(std::mt19937& random, int height, int width, int channels, int maxval)
{
    Image image;
    image.height = height;
    image.width = width;
    image.channels = channels;
    image.maxval = maxval;
    // Both bounds are included, so 0 and maxval themselves can come up.
    std::uniform_int_distribution<int> sample(0, maxval);
    std::bernoulli_distribution opaque(0.5);
    const std::size_t count = std::size_t(height) * std::size_t(width) * std::size_t(channels);
    for (std::size_t n = 0; n < count; n++)
    {
        // The sample's place within its pixel is n modulo the channel count. With 4 channels, n =
        // 3, 7 and 11 are alpha.
        const bool alpha =
            image.HasAlpha() && n % std::size_t(channels) == std::size_t(channels - 1);
        // About half of the alpha samples are forced to maxval, which a uniform draw would seldom
        // give: 1 in 65536 for 16-bit images. The coin is tossed for alpha samples only, since &&
        // stops early for the others.
        const int v = alpha && opaque(random) ? maxval : sample(random);
        // Only one of the two vectors is filled, and SampleOf makes the same choice when it reads.
        if (image.Wide())
            image.samples16.push_back(static_cast<std::uint16_t>(v));
        else
            image.samples.push_back(static_cast<unsigned char>(v));
    }
    return image;
}

// Flattens row i, column j, channel k into the interleaved index. In an image 4 wide with 3
// channels, row 1, column 2, channel 1 is (4 x 1 + 2) x 3 + 1 = 19. Nothing is checked, so the
// caller must stay within the image.
int SampleOf(const Image& image, int i, int j, int k)
{
    const std::size_t at =
        (std::size_t(image.width) * std::size_t(i) + std::size_t(j)) * std::size_t(image.channels) +
        std::size_t(k);
    return image.Wide() ? image.samples16[at] : image.samples[at];
}

// For every sample of small images of every layout under every convention: the value explained
// is the value written, and the narrated steps lead to it.
TEST(Explain, ItsValueIsTheOneWrittenUnderEveryConvention)
{
    // The seed is fixed, so a failing run can be repeated on the same build.
    std::mt19937 random(21);
    const std::pair<int, int> layouts[] = {{1, 255}, {2, 255}, {3, 255}, {4, 255}, {4, 65535}};
    int run = 0;
    for (const std::pair<int, int>& layout : layouts)
    {
        for (Coordinates coordinates :
             {Coordinates::Asymmetric, Coordinates::HalfPixel, Coordinates::AlignCorners})
        {
            for (EdgeRule edges : {EdgeRule::Demo, EdgeRule::Clamp, EdgeRule::Constant})
            {
                for (Rounding rounding : {Rounding::Truncate, Rounding::Nearest})
                {
                    Sampling sampling;
                    sampling.coordinates = coordinates;
                    sampling.edges = edges;
                    // The constant takes either end of the sample range, black or the layout's
                    // largest value, so it fits 8-bit and 16-bit images alike.
                    sampling.constant = run % 2 == 0 ? 0 : layout.second;
                    sampling.rounding = rounding;
                    // The height goes through 3, 4 and 5 rows as run grows. Images this small have
                    // a large share of their zoomed samples near an edge, where the edge rules
                    // differ.
                    const Image source =
                        RandomImage(random, 3 + run % 3, 4, layout.first, layout.second);
                    const ZoomSettings settings = run % 2 == 0
                                                      ? SettingsForZoom(source, 1.7, sampling)
                                                      : SettingsForSize(source, 5, 9, sampling);
                    // Counted before the trace below is made, so the run named in a failure is one
                    // more than the value that picked the constant, the height and the size.
                    run++;
                    const Image zoomed = ZoomImage(source, settings);
                    for (int i = 0; i < zoomed.height; i++)
                    {
                        for (int j = 0; j < zoomed.width; j++)
                        {
                            SCOPED_TRACE(testing::Message()
                                         << "run " << run << " at " << i << ", " << j);
                            // Image and explanation start from the same source and settings, so a
                            // difference between them comes from the two computations and not from
                            // their input.
                            const Explanation e = ExplainSample(source, settings, i, j);
                            // Must come before the loop below and must be an ASSERT: it leaves the
                            // test on a mismatch, so no index goes past the end of written.
                            ASSERT_EQ(e.written.size(), std::size_t(source.channels));
                            for (int k = 0; k < source.channels; k++)
                                ASSERT_EQ(e.written[std::size_t(k)], SampleOf(zoomed, i, j, k));
                            // Both halves are needed. Under clamp and constant an outside
                            // neighbour still takes part in the weighted sum, and only the demo
                            // rule replaces the whole sample.
                            ASSERT_EQ(e.filled, edges == EdgeRule::Demo && e.at.AnyOutside());
                            // A filled sample gets its value from the edge rule and not from a
                            // sum, so the checks on steps and weights do not apply to it.
                            if (e.filled)
                                continue;
                            ASSERT_EQ(e.steps.size(), std::size_t(source.channels));
                            for (std::size_t k = 0; k < e.steps.size(); k++)
                            {
                                const ChannelSteps& s = e.steps[k];
                                ASSERT_EQ(s.rounded, e.written[k]) << "channel " << k;
                                // Compared exactly, not within a tolerance. Floating-point
                                // addition depends on its order, so the terms have to be added
                                // from 0 to 3 here just as in the explanation.
                                ASSERT_EQ(s.sum, s.terms[0] + s.terms[1] + s.terms[2] + s.terms[3]);
                            }
                            const double weights =
                                e.weights[0] + e.weights[1] + e.weights[2] + e.weights[3];
                            // The four weights are products of rounded fractions, as a factor of
                            // 1.7 has no exact binary form, so their sum may miss 1 by a few last
                            // bits. Hence a tolerance here, where the sums above are compared
                            // exactly.
                            ASSERT_NEAR(weights, 1, 1e-12);
                        }
                    }
                }
            }
        }
    }
}

// The widened triangle's explanation: for every sample of small images of every layout, sides
// shrinking by factors such as 0.37 and enlarging beside them, under every convention, the
// value explained is the one written, each step's sum is its terms added in order, and each
// widened side's weights are its raw weights over their sum.
TEST(Explain, WidenedValueIsTheOneWritten)
{
    // A seed of its own keeps this test's images the same whatever the other test draws.
    std::mt19937 random(22);
    const std::pair<int, int> layouts[] = {{1, 255}, {2, 255}, {3, 255}, {4, 255}, {4, 65535}};
    int run = 0;
    for (const std::pair<int, int>& layout : layouts)
        for (Coordinates coordinates :
             {Coordinates::Asymmetric, Coordinates::HalfPixel, Coordinates::AlignCorners})
            for (EdgeRule edges : {EdgeRule::Demo, EdgeRule::Clamp, EdgeRule::Constant})
                for (Rounding rounding : {Rounding::Truncate, Rounding::Nearest})
                {
                    Sampling sampling;
                    sampling.coordinates = coordinates;
                    sampling.edges = edges;
                    sampling.constant = run % 2 == 0 ? 0 : layout.second;
                    sampling.rounding = rounding;
                    sampling.antialias = true;
                    // 8 rows by 11 columns leave room for a shrunk sample to draw on more than two
                    // source samples along a side.
                    const Image source = RandomImage(random, 8, 11, layout.first, layout.second);
                    // A third of the runs shrink both sides by 0.37. In the others one side
                    // shrinks while the other grows: 4 is below and 13 above both source sides,
                    // and 15 with 3 swaps which side shrinks.
                    const ZoomSettings settings =
                        run % 3 == 0   ? SettingsForZoom(source, 0.37, sampling)
                        : run % 3 == 1 ? SettingsForSize(source, 4, 13, sampling)
                                       : SettingsForSize(source, 15, 3, sampling);
                    run++;
                    const Image zoomed = ZoomImage(source, settings);
                    for (int i = 0; i < zoomed.height; i++)
                        for (int j = 0; j < zoomed.width; j++)
                        {
                            SCOPED_TRACE(testing::Message()
                                         << "run " << run << " at " << i << ", " << j);
                            const Explanation e = ExplainSample(source, settings, i, j);
                            // Holds for every sample, as each size above shrinks at least one
                            // side. The sides are told apart further down by each axis's own flag.
                            ASSERT_TRUE(e.widened);
                            ASSERT_EQ(e.written.size(), std::size_t(source.channels));
                            for (int k = 0; k < source.channels; k++)
                                ASSERT_EQ(e.written[std::size_t(k)], SampleOf(zoomed, i, j, k));
                            const WidenedSteps& w = e.widening;
                            // One axis reaching outside is enough for the demo rule to fill the
                            // sample, even when the other lies wholly inside.
                            ASSERT_EQ(e.filled, edges == EdgeRule::Demo &&
                                                    (w.rows.outside || w.columns.outside));
                            for (const AxisTaps* axis : {&w.rows, &w.columns})
                            {
                                // Raw weights and their total are compared only on an axis that
                                // was widened. In the mixed sizes the growing side is passed over
                                // here.
                                if (!axis->widened)
                                    continue;
                                for (const AxisTap& tap : axis->taps)
                                {
                                    // Exact equality holds only while the weight is this one
                                    // division. Multiplying by a stored 1 / total instead could
                                    // change the last bit and fail the test.
                                    ASSERT_EQ(tap.weight, tap.raw / axis->total);
                                }
                            }
                            if (e.filled)
                                continue;
                            // The number of values carried for each column tap. It is also the
                            // stride of down, where the values of one tap lie side by side: with a
                            // count of 4, value 2 of tap 3 is at 3 x 4 + 2 = 14.
                            const std::size_t count = std::size_t(w.count);
                            ASSERT_EQ(w.across.size(), count);
                            for (std::size_t n = 0; n < count; n++)
                            {
                                // Repeats the second pass: down already holds one mean for each
                                // column tap, and these are weighted across the columns. Starting
                                // at 0 and going in tap order matters, because the result is
                                // compared bit for bit.
                                double sum = 0;
                                for (std::size_t t = 0; t < w.columns.taps.size(); t++)
                                    sum += w.columns.taps[t].weight * w.down[t * count + n].value;
                                ASSERT_EQ(w.across[n].sum, sum);
                            }
                            // Closes the chain: the unrounded value of each channel, rounded by
                            // the run's own rule, must give the sample written.
                            for (std::size_t k = 0; k < std::size_t(source.channels); k++)
                                ASSERT_EQ(RoundedSample<int>(w.value[k], rounding), e.written[k]);
                        }
                }
}

// The zoom run as its users run it, in a fresh folder.
class ExplainTool : public ScratchFolder
{
};

// Takes the arguments by value so that a braced list or a vector the caller goes on using both
// work. The vector passed in is copied and only the copy is moved from, which lets a test append
// options and run again.
ProgramRun Zoom(std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    return RunProgram(kZoomProgram, options);
}

// Sample (i, j) of the grid bilinear-zoom prints without an OUTPUT.
int GridSample(const std::string& grid, int i, int j)
{
    // Reads i + 1 lines to stop at row i, then j + 1 triples of row, column and value to stop at
    // column j. Sample (3, 5) is the sixth triple of the fourth line.
    std::istringstream lines(grid);
    std::string line;
    for (int n = 0; n <= i; n++)
        std::getline(lines, line);
    std::istringstream cells(line);
    // The start values match no real position, so an empty or missing line fails the checks below
    // instead of passing as sample 0.
    int row = -1;
    int column = -1;
    int value = -1;
    for (int n = 0; n <= j; n++)
        cells >> row >> column >> value;
    // The grid states its own positions, so these catch a row that is too short or out of order.
    // They are EXPECTs, as an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(row, i);
    EXPECT_EQ(column, j);
    return value;
}

// The walkthrough's image (sample 10 r + c at row r, column c) zoomed by 2: an inner sample,
// one past the right edge that the edge rule mixes with black, and one in the demo's white.
TEST_F(ExplainTool, TellsAnInnerAnEdgeAndAnOutsideSampleInBothLanguages)
{
    // Each case pins one sample three ways: its number in the plain grid, and lines of the
    // explanation in English and in Korean.
    struct Case
    {
        const char* name;
        std::vector<std::string> conventions;
        int row;
        int column;
        int value;
        std::vector<std::string> english; // lines the text has
        std::vector<std::string> korean;
    };
    // The terms go round the neighbours as p00, p01, p11, p10, so the third term belongs to the
    // diagonal one. A factor of 2 makes the fractions quarters and halves, which binary holds
    // exactly, so the decimals print short. The half-pixel case gives 14.75, which truncation
    // would make 14 and nearest makes 15. The last two cases ask for the same sample, at row 4.5
    // and column 9.5, and differ in the edge rule alone: 49 clamped, 255 under demo.
    const Case cases[] = {
        {"inner: the mean of 12, 13, 23 and 22, truncated",
         {},
         3,
         5,
         17,
         {"Output sample (row 3, column 5)\n",
          "Source: 10 columns x 5 rows; output: 20 columns x 10 rows\n",
          "Coordinates asymmetric, edges demo, rounding truncate\n",
          "  row:    i / F = 3 / 2 = 1.5\n", "  column: j / F = 5 / 2 = 2.5\n",
          "  r0 = floor(1.5) = 1, fr = 1.5 - 1 = 0.5\n",
          "  c0 = floor(2.5) = 2, fc = 2.5 - 2 = 0.5\n", "  p00 (row 1, column 2): 12\n",
          "  p01 (row 1, column 3): 13\n", "  p11 (row 2, column 3): 23\n",
          "  p10 (row 2, column 2): 22\n", "  w00 = (1 - fr) x (1 - fc) = 0.5 x 0.5 = 0.25\n",
          "  (1 - fr) x p00 x (1 - fc) = 0.5 x 12 x 0.5 = 3\n",
          "  p11 x fc x fr = 23 x 0.5 x 0.5 = 5.75\n", "  sum = 3 + 3.25 + 5.75 + 5.5 = 17.5\n",
          "  truncated toward zero: 17\n", "Value written: 17\n"},
         {"출력 샘플 (행 3, 열 5)\n", "원본: 10열 x 5행, 출력: 20열 x 10행\n",
          "  행: i / F = 3 / 2 = 1.5\n", "  p00 (행 1, 열 2): 12\n",
          "  합 = 3 + 3.25 + 5.75 + 5.5 = 17.5\n", "  버림: 17\n", "기록되는 값: 17\n"}},
        {"half-pixel and rounded: 12 x 0.5625 + 13 x 0.1875 + 23 x 0.0625 + 22 x 0.1875",
         {"--coordinates", "half-pixel", "--rounding", "nearest"},
         3,
         5,
         15,
         {"  row:    (i + 0.5) / F - 0.5 = (3 + 0.5) / 2 - 0.5 = 1.25\n",
          "  w00 = (1 - fr) x (1 - fc) = 0.75 x 0.75 = 0.5625\n",
          "  sum = 6.75 + 2.4375 + 1.4375 + 4.125 = 14.75\n",
          "  rounded to nearest: floor(14.75 + 0.5) = 15\n", "Value written: 15\n"},
         {"  반올림: floor(14.75 + 0.5) = 15\n", "기록되는 값: 15\n"}},
        {"edge: the right neighbours count 0, leaving a quarter of 19 and of 29",
         {"--edges", "0"},
         3,
         19,
         12,
         {"  p00 (row 1, column 9): 19\n",
          "  p01 (row 1, column 10): outside the source; counts in every channel as 0\n",
          "  p11 (row 2, column 10): outside the source; counts in every channel as 0\n",
          "  p10 (row 2, column 9): 29\n", "  sum = 4.75 + 0 + 0 + 7.25 = 12\n",
          "Value written: 12\n"},
         {"  p01 (행 1, 열 10): 원본 밖이라 모든 채널에서 상수 값을 쓴다: 0\n",
          "기록되는 값: 12\n"}},
        {"edge, clamped: all four neighbours read the last sample, 49",
         {"--edges", "clamp"},
         9,
         19,
         49,
         {"  p11 (row 5, column 10): outside the source; clamped to row 4, column 9: 49\n",
          "Value written: 49\n"},
         {"  p11 (행 5, 열 10): 원본 밖이라 안쪽의 행 4, 열 9 값을 쓴다: 49\n",
          "기록되는 값: 49\n"}},
        {"outside: the demo's edge rule makes it white",
         {},
         9,
         19,
         255,
         {"  p00 (row 4, column 9): 49\n", "  p01 (row 4, column 10): outside the source\n",
          "  p10 (row 5, column 9): outside the source\n",
          "Edge rule demo: a neighbour lies outside the source, so the whole sample is the "
          "largest value, 255, in every channel.\n",
          "Value written: 255\n"},
         {"  p01 (행 4, 열 10): 원본 밖\n",
          "가장자리 규칙 demo: 원본 밖의 이웃이 있으므로 샘플 전체가 모든 채널에서 "
          "최댓값(255)이 된다.\n",
          "기록되는 값: 255\n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--zoom", "2"};
        // The conventions go into the shared argument list, so the grid and both explanations are
        // computed under the same ones.
        args.insert(args.end(), c.conventions.begin(), c.conventions.end());
        args.push_back(kCounterExample);
        const ProgramRun grid = Zoom(args);
        ASSERT_EQ(grid.exitStatus, 0) << grid.err;
        // Checked on the run without --explain, so the expected value is tied to the ordinary
        // output as well as to the narration.
        EXPECT_EQ(GridSample(grid.out, c.row, c.column), c.value);

        args.push_back("--explain=" + std::to_string(c.row) + "," + std::to_string(c.column));
        // Run before --lang is added: with no language given the text is expected in Korean. The
        // next run differs only in that one option.
        const ProgramRun korean = Zoom(args);
        args.push_back("--lang=en");
        const ProgramRun english = Zoom(args);
        for (const ProgramRun* run : {&korean, &english})
        {
            EXPECT_EQ(run->exitStatus, 0) << run->err;
            EXPECT_EQ(run->err, "");
        }
        // Each line is searched for on its own, so the order of lines is not checked. The newline
        // at the end of an expected line matters: without it, "17" would also be found in "17.5".
        for (const std::string& line : c.english)
            EXPECT_NE(english.out.find(line), std::string::npos) << line << english.out;
        for (const std::string& line : c.korean)
            EXPECT_NE(korean.out.find(line), std::string::npos) << line << korean.out;
        // The Korean text is Korean through and through, bar the formulas and mode names.
        EXPECT_EQ(korean.out.find("row"), std::string::npos) << korean.out;
        EXPECT_EQ(korean.out.find("Value"), std::string::npos) << korean.out;
    }
}

#if BILINEAR_HAVE_LIBXML2
// Every piece of text in the document, in order.
void CollectTexts(const xmlNode* node, std::vector<std::string>& texts)
{
    // Walks the siblings in a loop and goes down into children by recursion, which gives document
    // order. A null node ends both, so an element without children needs no special case.
    for (; node != nullptr; node = node->next)
    {
        if (node->type == XML_ELEMENT_NODE &&
            std::string(reinterpret_cast<const char*>(node->name)) == "text")
        {
            // libxml2 returns a newly allocated string that the caller must free. The vector takes
            // its own copy first, so the texts outlive both this buffer and the document.
            xmlChar* content = xmlNodeGetContent(node);
            texts.emplace_back(reinterpret_cast<const char*>(content));
            xmlFree(content);
        }
        CollectTexts(node->children, texts);
    }
}

// Counts the given node, its later siblings and everything beneath them. From the root element
// that is the whole picture. libxml2 keeps the namespace apart from the name, so the plain "rect"
// matches inside an SVG namespace.
int CountElements(const xmlNode* node, const std::string& name)
{
    int count = 0;
    for (; node != nullptr; node = node->next)
    {
        if (node->type == XML_ELEMENT_NODE &&
            std::string(reinterpret_cast<const char*>(node->name)) == name)
            count++;
        count += CountElements(node->children, name);
    }
    return count;
}
#endif

// Compares whole strings, not parts: a label with anything before or after the expected words does
// not count as found.
bool HasText(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(ExplainTool, DrawsTheSampleAsAWellFormedSvg)
{
#if !BILINEAR_HAVE_LIBXML2
    // Reported as skipped rather than passed, so a build without the parser does not look as if it
    // had checked the picture.
    GTEST_SKIP() << "libxml2 was not found when configuring: the SVG cannot be parsed";
#else
    struct Case
    {
        const char* language;
        std::vector<std::string> texts; // the four values and the weights, among the texts
    };
    // The same sample as the half-pixel case above: row 1.25 and column 2.25 give weights 0.5625,
    // 0.1875, 0.0625 and 0.1875, and 14.75 rounds to 15.
    const Case cases[] = {
        {"en",
         {"Output sample (row 3, column 5)", "p00 = 12", "p01 = 13", "p11 = 23", "p10 = 22",
          "w00 = 0.5625", "weighs p00", "w11 = fr x fc = 0.0625, weighs p11 = 23",
          "w01 = (1 - fr) x fc = 0.1875, weighs p01 = 13",
          "value = w00 p00 + w01 p01 + w11 p11 + w10 p10; written: 15"}},
        {"ko",
         {"출력 샘플 (행 3, 열 5)의 계산", "p00 = 12", "p01 = 13", "p11 = 23", "p10 = 22",
          "w00 = 0.5625", "p00의 가중치", "w10 = fr x (1 - fc) = 0.1875, 가중하는 이웃 p10 = 22"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.language);
        // One file for each language, so the second run cannot pass on a picture left by the
        // first.
        const std::string svg = Path(std::string("sample-") + c.language + ".svg");
        const ProgramRun run =
            Zoom({"--zoom", "2", "--coordinates", "half-pixel", "--rounding", "nearest",
                  "--explain", "3,5", "--svg", svg, "--lang", c.language, kCounterExample});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // Asking for a picture must not silence the text: the value still has to appear on
        // standard output.
        EXPECT_NE(run.out.find("15\n"), std::string::npos) << run.out;

        // The parser returns null for a document that is not well formed, which is the test of the
        // SVG's syntax. The option keeps it from fetching anything over the network.
        xmlDoc* document = xmlReadFile(svg.c_str(), nullptr, XML_PARSE_NONET);
        ASSERT_NE(document, nullptr) << "not well-formed XML";
        const xmlNode* root = xmlDocGetRootElement(document);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->name)), "svg");
        // The unit square, the four weight rectangles and the four neighbours.
        EXPECT_GE(CountElements(root, "rect"), 5);
        EXPECT_EQ(CountElements(root, "circle"), 5);
        std::vector<std::string> texts;
        CollectTexts(root, texts);
        xmlFreeDoc(document);
        for (const std::string& text : c.texts)
        {
            // Gathered only for the failure message, to show what the picture did say.
            std::string all;
            for (const std::string& t : texts)
                all += t + "\n";
            EXPECT_TRUE(HasText(texts, text)) << text << " among\n" << all;
        }
    }
#endif
}

// A sample under the edge rule draws its outside neighbours as such, and nothing is written
// where the picture cannot go.
// The hand-worked 1 x 4 -> 1 x 2 (widened_test.cpp): every tap of column 0 with its raw and
// normalised weight, the sums in order, in both languages, and the triangle drawn over them.
TEST_F(ExplainTool, TellsEveryTapOfAWidenedSample)
{
    // A single row keeps the hand calculation to the columns: the row side stays 1 to 1 while the
    // columns halve.
    const std::string source = Write("row.pgm", "P2\n4 1\n255\n10 20 30 40\n");
    struct Case
    {
        const char* language;
        std::vector<std::string> lines;
        const char* caption; // the picture's
    };
    // Column 0 lands at 0.5, with raw weights 0.75, 0.75 and 0.25. Column -1 would also weigh
    // 0.25, but it lies outside and the total of 1.75 leaves it out. The value is (7.5 + 15 + 7.5)
    // / 1.75 = 17.14..., truncated to 17. The "Columns" line and the "F = 0.5" line form one
    // string with no comma between them, so they must follow each other directly. The line of
    // products stops at "= ", leaving the last digits of the result unpinned.
    const Case cases[] = {
        {"en",
         {"Coordinates half-pixel, edges clamp, rounding truncate, antialias\n",
          "Columns: (j + 0.5) / F - 0.5 = (0 + 0.5) / 0.5 - 0.5 = 0.5\n"
          "  F = 0.5 (below 1): the triangle widened to 1/F = 2 source samples each side\n",
          "  c = 0: 1 - |0 - 0.5| x 0.5 = 0.75\n", "  c = 2: 1 - |2 - 0.5| x 0.5 = 0.25\n",
          "  sum of the weights = 0.75 + 0.75 + 0.25 = 1.75\n",
          "    c = 2: 0.25 / 1.75 = 0.14285714285714285\n", "  r = 0: 10 20 30\n",
          "  0.42857142857142855 x 10 + 0.42857142857142855 x 20 + 0.14285714285714285 x 30 = ",
          "truncated toward zero: 17.", "Value written: 17\n"},
         "value = the mean down each column, then across; written: 17"},
        {"ko",
         {"  F = 0.5 (1 미만): 삼각형을 1/F = 2 원본 샘플까지 넓힌다\n",
          "  가중치의 합 = 0.75 + 0.75 + 0.25 = 1.75\n", "버림: 17.", "기록되는 값: 17\n"},
         "값 = 열마다 아래로, 다음 가로로 섞은 평균; 기록되는 값: 17"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.language);
        const std::string svg = Path(std::string("widened-") + c.language + ".svg");
        // --size takes width before height, so 2x1 is two columns by one row.
        const ProgramRun run =
            Zoom({"--size", "2x1", "--antialias", "--coordinates", "half-pixel", "--edges", "clamp",
                  "--explain", "0,0", "--lang", c.language, "--svg", svg, source});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // Checked in every build; only the picture's checks below need the parser.
        for (const std::string& line : c.lines)
            EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
#if BILINEAR_HAVE_LIBXML2
        xmlDoc* document = xmlReadFile(svg.c_str(), nullptr, XML_PARSE_NONET);
        ASSERT_NE(document, nullptr) << "not well-formed XML";
        const xmlNode* root = xmlDocGetRootElement(document);
        // A triangle for each axis; a dot at the top of each tap's stem (2 rows, 3 columns).
        EXPECT_EQ(CountElements(root, "polyline"), 2);
        EXPECT_EQ(CountElements(root, "circle"), 5);
        std::vector<std::string> texts;
        CollectTexts(root, texts);
        xmlFreeDoc(document);
        // 0.25 / 1.75 cut to four decimals: the picture labels its weights more briefly than the
        // text, which gives all the digits.
        EXPECT_TRUE(HasText(texts, "0.1429"));
        EXPECT_TRUE(HasText(texts, c.caption));
#endif
    }
}

TEST_F(ExplainTool, DrawsOutsideNeighboursAndFailsCleanly)
{
    // The picture is read here as plain bytes, so this test also runs in builds without libxml2.
    const std::string svg = Path("white.svg");
    ProgramRun run =
        Zoom({"--zoom", "2", "--explain", "9,19", "--svg", svg, "--lang", "en", kCounterExample});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string picture = ReadFileBytes(svg);
    // Sample (9, 19) falls at row 4.5, column 9.5, so only p00, the last source sample, is inside.
    // The closing tag after 255 makes sure the number ends there.
    for (const char* text :
         {"p00 = 49", "p01: outside", "p11: outside", "p10: outside",
          "Edge rule demo: a neighbour is outside the source, so the value is ", ">255</text>"})
        EXPECT_NE(picture.find(text), std::string::npos) << text;

    // The folder "none" does not exist, so the file cannot be created. The program must then fail
    // with nothing on standard output, rather than print an explanation without its picture.
    run = Zoom(
        {"--zoom", "2", "--explain", "9,19", "--svg", Path("none/white.svg"), kCounterExample});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("white.svg: cannot create: No such file"), std::string::npos) << run.err;
    // Only the first run's picture is there: the failed run left neither a file nor the missing
    // folder.
    EXPECT_EQ(Files(), std::vector<std::string>{"white.svg"});
}

TEST_F(ExplainTool, RefusesBadValuesWithOneClearLine)
{
    struct Refusal
    {
        const char* name;
        std::vector<std::string> args;
        int exitStatus;
        const char* message; // what stderr's one line says after "bilinear-zoom: "
    };
    // 65536 x 65536 is 2^32 samples, four times the limit of 2^30. An edge value of 256 is within
    // what the option accepts and is refused only because this image's largest sample is 255,
    // hence status 1 where 70000 gives 2. The 5 x 10 source zoomed by 2 has rows 0 to 9 and
    // columns 0 to 19, so column 20 is the first one outside.
    const Refusal cases[] = {
        {"size without rows", {"--size", "0x5"}, 2, "--size: '0x5' has no samples"},
        {"size of one number", {"--size", "5"}, 2, "--size: '5' is not WxH"},
        {"size with junk", {"--size", "5x5x5"}, 2, "--size: '5x5x5' is not WxH"},
        {"size negative", {"--size", "-5x5"}, 2, "--size: '-5x5' is not WxH"},
        {"size too large",
         {"--size", "65536x65536"},
         1,
         "would be 65536 x 65536, more than 1073741824 samples"},
        {"zoom and size", {"--zoom", "2", "--size", "5x5"}, 2, "give one"},
        {"edges negative",
         {"-z", "2", "--edges", "-1"},
         2,
         "--edges: '-1' is not demo, clamp or a whole number from 0 to 65535"},
        {"edges past 16 bits", {"-z", "2", "--edges", "70000"}, 2, "--edges: '70000' is not"},
        {"edges past 8 bits",
         {"-z", "2", "--edges", "256"},
         1,
         "--edges 256 is more than its largest sample, 255"},
        {"edges unknown", {"-z", "2", "--edges", "wrap"}, 2, "--edges: 'wrap' is not"},
        {"coordinates unknown",
         {"-z", "2", "--coordinates", "centre"},
         2,
         "--coordinates: 'centre' is not asymmetric, half-pixel or align-corners"},
        {"rounding unknown",
         {"-z", "2", "--rounding", "up"},
         2,
         "--rounding: 'up' is not truncate or nearest"},
        {"explain below the output",
         {"-z", "2", "--explain", "99,0"},
         2,
         "--explain 99,0: row 99 is outside the output, whose rows are 0 to 9"},
        {"explain right of the output",
         {"-z", "2", "--explain", "0,20"},
         2,
         "--explain 0,20: column 20 is outside the output, whose columns are 0 to 19"},
        {"explain of one number",
         {"-z", "2", "--explain", "3"},
         2,
         "--explain: '3' is not ROW,COL"},
        {"explain negative", {"-z", "2", "--explain", "-1,3"}, 2, "--explain: '-1,3' is not"},
        {"explain with an output",
         {"-z", "2", "--explain", "1,1", "@out.pgm"},
         2,
         "leave OUTPUT out"},
        {"svg alone", {"-z", "2", "--svg", "@x.svg"}, 2, "--svg goes with --explain"},
        {"language unknown",
         {"-z", "2", "--explain", "1,1", "--lang", "fr"},
         2,
         "--lang: 'fr' is not ko or en"},
    };
    for (const Refusal& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        // A leading @ stands for a file in the test's own scratch folder, whose path the table
        // cannot spell out. The mark is dropped and the rest goes through Path.
        for (const std::string& arg : c.args)
            args.push_back(arg[0] == '@' ? Path(arg.substr(1)) : arg);
        args.push_back(kCounterExample);
        const ProgramRun run = Zoom(args);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(run.out, "");
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the message begins with the program's name.
        EXPECT_EQ(run.err.rfind("bilinear-zoom: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Exactly one newline: a usage text or a second message after the refusal would fail here.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // A refusal must come before any output is created, so the files named with @ must not
        // exist, not even empty.
        EXPECT_EQ(Files(), std::vector<std::string>{});
    }
}

} // namespace
