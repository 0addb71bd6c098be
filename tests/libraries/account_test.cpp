// AccountLike: each library's account of a sample writes what its resize writes, on every
// sample of a table of images, and holds the taps, weights and first pass of cases worked by hand.
#include "libraries/libraries.h"
#include "library_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

Image Gray(int width, int height, std::vector<std::uint8_t> samples)
{
    Image image;
    image.width = width;
    image.height = height;
    image.samples = std::move(samples);
    return image;
}

int SampleOf(const Image& image, int row, int col, int k)
{
    const std::size_t i = (static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width) +
                           static_cast<std::size_t>(col)) *
                              static_cast<std::size_t>(image.channels) +
                          static_cast<std::size_t>(k);
    return image.Wide() ? image.samples16[i] : image.samples[i];
}

// Whether the account's passes, mixed again in double from what it holds, come within a sample
// of what it holds next: the inputs' mix along the first pass's axis (across, or down where the
// library goes down first), held in `between` one per tap of the other axis, and between's mix
// of the value (each library rounds on the way, none by more than one). Where the library makes
// one sum, the inputs' mix of the value. Tells which does not, channel by channel.
bool PassesMixAsHeld(const LikeAccount& a, int channels, int maxval)
{
    const auto n = static_cast<std::size_t>(channels);
    const std::size_t cols = a.cols.weights.size();
    const auto input = [&](std::size_t r, std::size_t col, std::size_t k)
    { return a.inputs[(r * cols + col) * n + k]; };
    // The first pass mixes along `first`, once for each tap of `second`.
    const std::vector<double>& first = a.rowsFirst ? a.rows.weights : a.cols.weights;
    const std::vector<double>& second = a.rowsFirst ? a.cols.weights : a.rows.weights;
    bool near = true;
    for (std::size_t k = 0; k < n; ++k)
    {
        double value = 0;
        for (std::size_t s = 0; s < second.size(); ++s)
        {
            double pass = 0;
            for (std::size_t f = 0; f < first.size(); ++f)
                pass += (a.rowsFirst ? input(f, s, k) : input(s, f, k)) * first[f];
            if (!a.between.empty())
            {
                EXPECT_NEAR(a.between[s * n + k], pass, 1.0)
                    << (a.rowsFirst ? "column tap " : "row tap ") << s << " channel " << k;
                near = near && std::abs(a.between[s * n + k] - pass) <= 1.0;
                pass = a.between[s * n + k];
            }
            value += pass * second[s];
        }
        // libvips' affine holds each of its four weights as the product of the axes' 12-bit
        // fractions, itself cut to 12 bits: by up to 1 / 4096 of the sample range apart from
        // the axes' weights shown.
        const double slack =
            a.library == Library::Vips && a.between.empty() ? 1.0 + 4.0 * maxval / 4096.0 : 1.0;
        EXPECT_NEAR(a.values[k], value, slack) << "channel " << k;
        near = near && std::abs(a.values[k] - value) <= slack;
    }
    return near;
}

// Enlarging, shrinking (0.1 too), halving, a factor, one side kept, one row and one column, in
// every channel count and both depths where the library takes them.
TEST(AccountLike, EverySampleIsTheResizesOwn)
{
    struct Case
    {
        int width, height, channels, maxval;
        int outWidth, outHeight;
        std::optional<double> factor;
    };
    const Case cases[] = {
        {7, 5, 1, 255, 17, 12, {}},  {9, 8, 3, 255, 0, 0, 2.0},     {20, 14, 1, 255, 0, 0, 0.5},
        {21, 15, 2, 255, 0, 0, 0.5}, {50, 40, 4, 255, 0, 0, 0.1},   {23, 17, 3, 255, 0, 0, 1.37},
        {16, 12, 2, 255, 16, 5, {}}, {13, 12, 4, 255, 31, 12, {}},  {17, 1, 1, 255, 40, 3, {}},
        {1, 13, 3, 255, 2, 30, {}},  {11, 7, 1, 65535, 25, 16, {}}, {25, 19, 4, 65535, 0, 0, 0.29},
        {6, 6, 3, 255, 6, 6, {}},    {43, 31, 1, 255, 15, 11, {}},
    };
    std::mt19937 random(1225);
    for (const Case& c : cases)
    {
        const bool alpha = c.channels % 2 == 0;
        const Image source = alpha ? AlphaSource(random, c.width, c.height, c.channels, c.maxval)
                                   : RandomSource(random, c.width, c.height, c.channels, c.maxval);
        for (const std::string& name : LibraryNames())
        {
            const Library library = *ParseLibrary(name);
            std::string why;
            if (!LikeTakes(library, source, why))
                continue;
            LikeRequest request{c.outWidth, c.outHeight, c.factor};
            if (c.factor)
            {
                request.width = LikeLength(library, c.width, *c.factor);
                request.height = LikeLength(library, c.height, *c.factor);
            }
            const Image zoomed = ResizeLike(library, source, request);
            SCOPED_TRACE(name + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                         " to " + std::to_string(zoomed.width) + "x" +
                         std::to_string(zoomed.height) + " " + std::to_string(c.channels) + "ch");
            int wrong = 0;
            for (int row = 0; row < zoomed.height && wrong < 3; ++row)
                for (int col = 0; col < zoomed.width && wrong < 3; ++col)
                {
                    const LikeAccount account = AccountLike(library, source, request, row, col);
                    ASSERT_EQ(account.values.size(), static_cast<std::size_t>(c.channels));
                    for (int k = 0; k < c.channels; ++k)
                        if (account.values[static_cast<std::size_t>(k)] !=
                            SampleOf(zoomed, row, col, k))
                        {
                            ADD_FAILURE()
                                << "row " << row << " column " << col << " channel " << k
                                << ": account " << account.values[static_cast<std::size_t>(k)]
                                << ", resize " << SampleOf(zoomed, row, col, k);
                            ++wrong;
                        }
                    // The inputs: one per row tap and column tap, each with every channel.
                    ASSERT_EQ(account.inputs.size(), account.rows.weights.size() *
                                                         account.cols.weights.size() *
                                                         static_cast<std::size_t>(c.channels));
                    // Pillow's premultiplied passes and ImageMagick's colours weighted by
                    // alpha are no plain mix of the inputs by the weights.
                    const bool weightedByAlpha =
                        (library == Library::Pillow || library == Library::Magick) &&
                        source.HasAlpha();
                    if (!weightedByAlpha)
                        wrong += PassesMixAsHeld(account, c.channels, c.maxval) ? 0 : 1;
                }
        }
    }
}

// OpenCV, 2 x 1 to 4 x 1: column 1 sits at (1 + 0.5) / 2 - 0.5 = 0.25, weights 0.75 and 0.25 as
// 1536 and 512 of 2048; the row sum 0 x 1536 + 100 x 512 = 51200, 25 in 1/2048. The single row
// sits at 0 and reads row 0 twice (the second clamped) at 2048 and 0; (2048 x (51200 >> 4)) >>
// 16 = 100, and (100 + 2) >> 2 = 25.
TEST(AccountLike, OpenCvHoldsElevenBitWeightsAndTheRowSums)
{
    const LikeAccount account =
        AccountLike(Library::OpenCv, Gray(2, 1, {0, 100}), {4, 1, std::nullopt}, 0, 1);
    EXPECT_EQ(account.values, std::vector<int>{25});
    EXPECT_DOUBLE_EQ(account.cols.position, 0.25);
    EXPECT_EQ(account.cols.first, 0);
    EXPECT_EQ(account.cols.weights, (std::vector<double>{0.75, 0.25}));
    EXPECT_EQ(account.rows.first, 0);
    EXPECT_EQ(account.rows.weights, (std::vector<double>{1, 0}));
    EXPECT_FALSE(account.rowsFirst);
    EXPECT_EQ(account.between, (std::vector<double>{25, 25}));
    EXPECT_EQ(account.inputs, (std::vector<double>{0, 100, 0, 100}));
}

// Pillow's 4 x 4 halved (worked in pillow_test.cpp): output (0, 0) reads rows and columns 0..2
// at 1797559, 1797559 and 599186 of 2^22; the horizontal pass of rows 0..2 gives the 8-bit 17,
// 57 and 97, which the vertical pass mixes to 46.
TEST(AccountLike, PillowHoldsTheEightBitFirstPass)
{
    const Image source =
        Gray(4, 4, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 255, 0, 255, 0});
    const LikeAccount account = AccountLike(Library::Pillow, source, {2, 2, std::nullopt}, 0, 0);
    const double big = 1797559.0 / (1 << 22);
    const double small = 599186.0 / (1 << 22);
    EXPECT_EQ(account.values, std::vector<int>{46});
    EXPECT_EQ(account.rows.first, 0);
    EXPECT_EQ(account.rows.weights, (std::vector<double>{big, big, small}));
    EXPECT_EQ(account.cols.weights, (std::vector<double>{big, big, small}));
    EXPECT_DOUBLE_EQ(account.rows.position, 0.5);
    EXPECT_EQ(account.between, (std::vector<double>{17, 57, 97}));
}

TEST(AccountLike, RefusesAPlaceOutsideTheOutputAndASourceNotTaken)
{
    const Image source = Gray(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (const std::string& name : LibraryNames())
    {
        SCOPED_TRACE(name);
        const Library library = *ParseLibrary(name);
        EXPECT_THROW(AccountLike(library, source, {5, 4, std::nullopt}, 4, 0), ImageError);
        EXPECT_THROW(AccountLike(library, source, {5, 4, std::nullopt}, 0, 5), ImageError);
        EXPECT_THROW(AccountLike(library, source, {5, 4, std::nullopt}, -1, 0), ImageError);
        EXPECT_NO_THROW(AccountLike(library, source, {5, 4, std::nullopt}, 3, 4));
    }
    Image odd = source;
    odd.maxval = 100;
    EXPECT_THROW(AccountLike(Library::Pillow, odd, {5, 4, std::nullopt}, 0, 0), ImageError);
}

} // namespace
