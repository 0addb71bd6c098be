// The libraries' row loops, whichever build the processor takes (the vector ones here, the plain
// ones elsewhere), against their arithmetic as the header states it: every length, so that a
// vector body, its tail and a fallback each show a wrong sum.
#include "libraries/like_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

// Lengths about the vector widths (4, 8, 16 samples) and one long row.
const std::size_t kLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 1000};

template <typename Value>
std::vector<Value> Random(std::mt19937& random, std::size_t count, int most)
{
    std::uniform_int_distribution<int> pick(0, most);
    std::vector<Value> values(count);
    for (Value& value : values)
        value = static_cast<Value>(pick(random));
    return values;
}

TEST(LikeKernels, OpenCvExactRowsAreOneRoundingOfTheTwoProducts)
{
    std::mt19937 random(23);
    for (const std::size_t count : kLengths)
        for (const std::int32_t weight : {0, 1, 128, 255, 256})
        {
            SCOPED_TRACE(std::to_string(count) + " samples, weight " + std::to_string(weight));
            // Horizontal sums in 1/256 of 8-bit samples: at most 255 x 256.
            const auto upper = Random<std::int32_t>(random, count, 255 * 256);
            const auto lower = Random<std::int32_t>(random, count, 255 * 256);
            std::vector<std::uint8_t> mixed(count + 1, 77);
            MixOpenCvExactRows8(upper.data(), lower.data(), weight, mixed.data(), count);
            for (std::size_t i = 0; i < count; ++i)
            {
                const std::uint64_t sum = std::uint64_t(upper[i]) * std::uint64_t(256 - weight) +
                                          std::uint64_t(lower[i]) * std::uint64_t(weight);
                ASSERT_EQ(mixed[i], (sum + 32768) >> 16) << "sample " << i;
            }
            EXPECT_EQ(mixed[count], 77) << "written past the count";
        }
}

TEST(LikeKernels, PillowColumnsSumEachOutputsTapsAlone)
{
    std::mt19937 random(29);
    const std::int32_t start = 1 << 21;
    for (const std::size_t outputs : kLengths)
        for (const std::size_t span : {8U, 16U, 24U})
        {
            SCOPED_TRACE(std::to_string(outputs) + " outputs, span " + std::to_string(span));
            // A row whose last outputs' spans run past its end, and counts from 1 to the span.
            const std::size_t length = outputs + span / 2 + 1;
            const auto row = Random<std::uint8_t>(random, length, 255);
            std::vector<int> first(outputs);
            std::vector<int> counts(outputs);
            std::vector<std::int32_t> weights(outputs * span, 0);
            for (std::size_t x = 0; x < outputs; ++x)
            {
                first[x] = static_cast<int>(std::min(x, length - 1));
                const std::size_t room = length - static_cast<std::size_t>(first[x]);
                counts[x] = static_cast<int>(
                    std::min<std::size_t>(room, 1 + static_cast<std::size_t>(random()) % span));
                // Weights that sum to at most 1 (2^22), as Pillow's do: no sum leaves int32.
                for (int k = 0; k < counts[x]; ++k)
                    weights[x * span + static_cast<std::size_t>(k)] =
                        static_cast<std::int32_t>(random() % ((1U << 22) / span));
            }
            std::vector<std::int32_t> sums(outputs);
            MixPillowColumns8(row.data(), first.data(), counts.data(), weights.data(), span,
                              outputs, length, start, sums.data());
            for (std::size_t x = 0; x < outputs; ++x)
            {
                std::int64_t sum = start;
                for (int k = 0; k < counts[x]; ++k)
                    sum += std::int64_t{row[static_cast<std::size_t>(first[x] + k)]} *
                           weights[x * span + static_cast<std::size_t>(k)];
                ASSERT_EQ(sums[x], sum) << "output " << x;
            }
        }
}

TEST(LikeKernels, FusedTorchRowsFuseEachProductIntoItsSum)
{
    if (!HasFusedKernels())
        GTEST_SKIP() << "the processor has no FMA, or this build has no fused loops";
    std::mt19937 random(31);
    std::uniform_real_distribution<float> pick(-300.0F, 300.0F);
    for (const std::size_t count : kLengths)
    {
        SCOPED_TRACE(std::to_string(count) + " samples");
        std::vector<float> from(count);
        std::vector<float> sums(count);
        for (std::size_t i = 0; i < count; ++i)
        {
            from[i] = pick(random);
            sums[i] = pick(random);
        }
        const float weight = 0.3183099F;
        std::vector<float> fused = sums;
        FuseTorchRow(from.data(), weight, fused.data(), count);
        // One rounding of the exact product and sum: the double product of two floats is
        // exact, and its sum with a float rounds to float as one fused step does wherever the
        // double sum is not a halfway case, which random values never hit.
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(fused[i],
                      static_cast<float>(double(from[i]) * double(weight) + double(sums[i])))
                << "sample " << i;
        std::vector<std::uint8_t> put(count + 1, 9);
        std::vector<float> values(count);
        for (std::size_t i = 0; i < count; ++i)
            values[i] = pick(random);
        PutTorchRow(values.data(), count, 1, 255.0F, put.data());
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(put[i], std::clamp(std::nearbyint(values[i]), 0.0F, 255.0F))
                << "sample " << i;
        EXPECT_EQ(put[count], 9) << "written past the count";
    }
}

} // namespace
