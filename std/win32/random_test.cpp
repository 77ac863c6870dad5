#include "std/win32/random.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace {

TEST(RandomTest, RangeStaysWithinItsBounds) {
    for (int i = 0; i < 1000; ++i) {
        const int32_t n = QZSTD_RandomRange(-3, 5);
        EXPECT_GE(n, -3);
        EXPECT_LE(n, 5);
        EXPECT_EQ(QZSTD_RandomRange(7, 7), 7);
        EXPECT_EQ(QZSTD_RandomRange(INT_MIN + 1, INT_MIN + 1), INT_MIN + 1);
    }
}

TEST(RandomTest, DefaultSeedUntilReseeded) {
    // The generator's default seed 5489 gives this first output.
    EXPECT_EQ(QZSTD_Random(), 3499211612u);
    // The full range returns the draw offset by its low end.
    const uint32_t nSecond = 581869302u;
    EXPECT_EQ(QZSTD_RandomRange(INT_MIN, INT_MAX),
              static_cast<int32_t>(nSecond + static_cast<uint32_t>(INT_MIN)));
    QZSTD_SeedRandom();
    std::set<uint32_t> setDraws;
    for (int i = 0; i < 16; ++i) {
        setDraws.insert(QZSTD_Random());
    }
    EXPECT_GT(setDraws.size(), 1u);
}

}  // namespace
