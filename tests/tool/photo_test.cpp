// The sizes that keep the aspect ratio, --keep's and --background's values, and transparency
// flattened, each against numbers worked by hand.
#include "image_bytes.h"
#include "tool/photo.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

TEST(SizeByRule, KeepsTheAspectRatioToTheNearestHalvesUpAndAtLeastOne)
{
    const struct
    {
        SizeRule rule;
        std::pair<int, int> box;
        int width, height; // the source's
        std::pair<std::int64_t, std::int64_t> expected;
    } cases[] = {
        {SizeRule::Exact, {7, 5}, 3, 2, {7, 5}},
        {SizeRule::Width, {800, 0}, 3, 2, {800, 533}}, // 533.33
        {SizeRule::Width, {2, 0}, 4, 3, {2, 2}},       // 1.5: halves up
        {SizeRule::Width, {1, 0}, 4, 1, {1, 1}},       // 0.25, at least 1
        {SizeRule::Width, {3, 0}, 1, 3, {3, 9}},
        {SizeRule::Height, {0, 3}, 3, 2, {5, 3}}, // 4.5
        {SizeRule::Height, {0, 1}, 100, 1, {100, 1}},
        {SizeRule::Height, {0, 1}, 1, 3, {1, 1}}, // 0.33
        {SizeRule::Fit, {100, 100}, 4, 3, {100, 75}},
        {SizeRule::Fit, {100, 100}, 3, 4, {75, 100}},
        {SizeRule::Fit, {5, 5}, 2, 3, {3, 5}},          // 3.33
        {SizeRule::Fit, {3, 1}, 3, 2, {2, 1}},          // 1.5
        {SizeRule::Fit, {8, 4}, 4, 2, {8, 4}},          // the same shape
        {SizeRule::Fit, {1, 1}, 1000, 1, {1, 1}},       // 0.001, at least 1
        {SizeRule::Fill, {100, 100}, 4, 3, {133, 100}}, // 133.33
        {SizeRule::Fill, {100, 100}, 3, 4, {100, 133}},
        {SizeRule::Fill, {3, 3}, 2, 1, {6, 3}},
        {SizeRule::Fill, {1, 1}, 5, 2, {3, 1}}, // 2.5
        {SizeRule::Fill, {8, 4}, 4, 2, {8, 4}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.rule)) + " " + std::to_string(c.box.first) +
                     "x" + std::to_string(c.box.second) + " of " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        EXPECT_EQ(SizeByRule(c.rule, c.box, c.width, c.height), c.expected);
    }
}

TEST(ParseKeep, TakesListsOfTheNamesAndNothingElse)
{
    const struct
    {
        const char* text;
        bool icc, exif, density;
    } taken[] = {
        {"all", true, true, true},         {"none", false, false, false},
        {"icc", true, false, false},       {"exif", false, true, false},
        {"density", false, false, true},   {"icc,density", true, false, true},
        {"exif,exif", false, true, false}, {"icc,all", true, true, true},
    };
    for (const auto& c : taken)
    {
        SCOPED_TRACE(c.text);
        const std::optional<Keep> keep = ParseKeep(c.text);
        ASSERT_TRUE(keep);
        EXPECT_EQ(keep->icc, c.icc);
        EXPECT_EQ(keep->exif, c.exif);
        EXPECT_EQ(keep->density, c.density);
    }
    for (const char* text : {"", "icc,", ",icc", "ICC", "none,icc", "thumbnail", "icc exif"})
        EXPECT_FALSE(ParseKeep(text)) << text;
}

TEST(ParseBackground, TakesWhiteBlackAndSixDigits)
{
    std::string why;
    EXPECT_EQ(ParseBackground("white", why), (Colour{255, 255, 255}));
    EXPECT_EQ(ParseBackground("black", why), (Colour{0, 0, 0}));
    EXPECT_EQ(ParseBackground("#A0b1C2", why), (Colour{160, 177, 194}));
    for (const char* text : {"", "#", "red", "#12345", "#1234567", "#12345g", "White", "123456"})
    {
        why.clear();
        EXPECT_FALSE(ParseBackground(text, why)) << text;
        EXPECT_EQ(why, "is not white, black or #rrggbb") << text;
    }
    EXPECT_FALSE(ParseBackground("#11223344", why));
    EXPECT_NE(why.find("has an alpha"), std::string::npos) << why;
}

Image Wide(int width, int channels, std::vector<std::uint16_t> samples)
{
    Image image;
    image.width = width;
    image.height = 1;
    image.channels = channels;
    image.maxval = 65535;
    image.samples16 = std::move(samples);
    return image;
}

// (c x a + b x (max - a)) / max, rounded to nearest, worked sample by sample.
TEST(Flattened, CompositesOverTheBackgroundExactly)
{
    // Over #ff0000: opaque; half: (0 x 128 + 255 x 127) / 255 = 127, 50 x 128 / 255 = 25.1,
    // 250 x 128 / 255 = 125.5 (not a half: 125.49); clear: the background itself.
    const Image rgba = MakeImage(3, 1, 4, {200, 100, 0, 255, 0, 50, 250, 128, 10, 20, 30, 0});
    const Image red = Flattened(rgba, Colour{255, 0, 0}, "JPEG");
    EXPECT_EQ(red.channels, 3);
    EXPECT_EQ(SamplesOf(red), (std::vector<int>{200, 100, 0, 127, 25, 125, 255, 0, 0}));

    // Gray over a colour becomes colour; over a gray stays gray.
    const Image grayAlpha = MakeImage(2, 1, 2, {100, 0, 100, 51});
    const Image onRed = Flattened(grayAlpha, Colour{255, 0, 0}, "JPEG");
    EXPECT_EQ(onRed.channels, 3);
    // 100 x 51 / 255 = 20; 255 x 204 / 255 = 204 + 20 = 224.
    EXPECT_EQ(SamplesOf(onRed), (std::vector<int>{255, 0, 0, 224, 20, 20}));
    const Image onGray = Flattened(grayAlpha, Colour{64, 64, 64}, "PGM");
    EXPECT_EQ(onGray.channels, 1);
    // 64 x 204 / 255 = 51.2, + 20 = 71.2.
    EXPECT_EQ(SamplesOf(onGray), (std::vector<int>{64, 71}));

    // A maxval of 2: half of 1 over black is 0.5, up to 1; over white (2), 1.5 up to 2.
    Image tiny = MakeImage(1, 1, 2, {1, 1});
    tiny.maxval = 2;
    EXPECT_EQ(SamplesOf(Flattened(tiny, Colour{0, 0, 0}, "PGM")), (std::vector<int>{1}));
    EXPECT_EQ(SamplesOf(Flattened(tiny, Colour{255, 255, 255}, "PGM")), (std::vector<int>{2}));

    // 16 bits over white, 65535: (1000 x 32768 + 65535 x 32767) / 65535 = 33267.0.
    const Image wide = Wide(1, 4, {65535, 0, 1000, 32768});
    EXPECT_EQ(SamplesOf(Flattened(wide, Colour{255, 255, 255}, "PPM")),
              (std::vector<int>{65535, 32767, 33267}));
    // #800000 at 16 bits is 128 x 257 = 32896: (0 x 1 + 32896 x 65534) / 65535 = 32895.5,
    // not quite a half (32895.498): 32895.
    EXPECT_EQ(SamplesOf(Flattened(Wide(1, 2, {0, 1}), Colour{128, 128, 128}, "PGM")),
              (std::vector<int>{32895}));
}

TEST(Flattened, DropsOpaqueAlphaAndRefusesTheRestNamingBackground)
{
    EXPECT_EQ(SamplesOf(Flattened(MakeImage(2, 1, 4, {1, 2, 3, 255, 4, 5, 6, 255}), std::nullopt,
                                  "JPEG")),
              (std::vector<int>{1, 2, 3, 4, 5, 6}));
    const Image gray = Flattened(MakeImage(1, 1, 2, {7, 255}), std::nullopt, "PGM");
    EXPECT_EQ(gray.channels, 1);
    EXPECT_EQ(SamplesOf(gray), (std::vector<int>{7}));
    try
    {
        (void)Flattened(MakeImage(2, 1, 4, {1, 2, 3, 255, 4, 5, 6, 254}), std::nullopt, "JPEG");
        ADD_FAILURE() << "a pixel not opaque was taken";
    }
    catch (const ImageError& error)
    {
        const std::string message = error.what();
        EXPECT_NE(message.find("JPEG"), std::string::npos) << message;
        EXPECT_NE(message.find("--background"), std::string::npos) << message;
    }
}

// A writer that keeps what it is given, to see FlatBands hand on flattened bands.
class Kept : public BandWriter
{
public:
    int BandRows() const override
    {
        return 2;
    }
    int RowsBefore() const override
    {
        return 1;
    }
    void Band(int k, const std::uint8_t* rows) override
    {
        const int first = k == 0 ? 0 : 2 * k - 1;
        const int end = std::min(5, 2 * k + 2);
        bands.emplace_back(rows, rows + (end - first));
    }
    void Band(int, const std::uint16_t*) override {}
    void Finish() override
    {
        finished = true;
    }

    std::vector<std::vector<std::uint8_t>> bands;
    bool finished = false;
};

// Bands of a 1 x 5 gray picture with alpha, each with the row before it that the writer asks.
TEST(FlatBands, HandsOnEachBandWithItsRowsBeforeFlattened)
{
    const Image header = MakeImage(1, 5, 2, {});
    auto kept = std::make_unique<Kept>();
    Kept& inner = *kept;
    FlatBands flat(header, Colour{255, 255, 255}, "PGM", std::move(kept));
    const std::uint8_t rows[] = {10, 255, 20, 0, 30, 255, 40, 255, 50, 0};
    flat.Band(0, rows);     // rows 0 and 1
    flat.Band(1, rows + 2); // rows 1 to 3
    flat.Band(2, rows + 6); // rows 3 and 4
    flat.Finish();
    EXPECT_TRUE(inner.finished);
    EXPECT_EQ(inner.bands,
              (std::vector<std::vector<std::uint8_t>>{{10, 255}, {255, 30, 40}, {40, 255}}));

    // Without a background, the first band that is not opaque fails, and so does every later.
    FlatBands strict(header, std::nullopt, "PGM", std::make_unique<Kept>());
    EXPECT_THROW(strict.Band(1, rows + 2), ImageError);
    EXPECT_THROW(strict.Band(2, rows + 6), ImageError);
    EXPECT_THROW(strict.Finish(), ImageError);
}

} // namespace
