#include "TQRandom.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Random, FifteenBitValuesRepeatFromSeed)
{
    TQRandom_setSeed(42);
    std::vector<int> first;
    int lo = TQ_RANDOM_MAX, hi = 0;
    for (int i = 0; i < 100000; ++i) {
        int v = TQRandom_next();
        if (i < 10) first.push_back(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, TQ_RANDOM_MAX);
    TQRandom_setSeed(42);
    for (int v : first) EXPECT_EQ(TQRandom_next(), v);
}

TEST(Random, GetFloatStaysInRange)
{
    TQRandom_setSeed(7);
    EXPECT_EQ(TQRandom_getFloat(2.0f, 2.0f), 2.0f);
    for (int i = 0; i < 100000; ++i) {
        float f = TQRandom_getFloat(-3.0f, 5.0f);
        ASSERT_GE(f, -3.0f);
        ASSERT_LE(f, 5.0f);
    }
}
