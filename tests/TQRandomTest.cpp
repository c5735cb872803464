/*
 * Checks the generator's sequence, its range and the order in which vector forms draw. Expected
 * values come from the generator itself, so a test reseeds before it replays a sequence, and an
 * extra draw in between would shift every later value.
 */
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
    // Both ends must really turn up among the 100000 draws; the fixed seed makes that outcome
    // repeatable, while another seed might miss one.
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

TEST(Random, VectorFormsDrawTheLastComponentFirst)
{
    // Scalar draws run w, z, y, x with the ranges the vec4 call gets per component.
    TQRandom_setSeed(99);
    float w = TQRandom_getFloat(0.0f, 1.0f);
    float z = TQRandom_getFloat(10.0f, 20.0f);
    float y = TQRandom_getFloat(-5.0f, 5.0f);
    float x = TQRandom_getFloat(2.0f, 2.0f);
    TQRandom_setSeed(99);
    vec4 v = TQRandom_getFloat(vec4(2, -5, 10, 0), vec4(2, 5, 20, 1));
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.w, w);

    TQRandom_setSeed(99);
    float z3 = TQRandom_getFloat(0.0f, 1.0f);
    float y3 = TQRandom_getFloat(10.0f, 20.0f);
    float x3 = TQRandom_getFloat(-5.0f, 5.0f);
    TQRandom_setSeed(99);
    vec3 u = TQRandom_getFloat(vec3(-5, 10, 0), vec3(5, 20, 1));
    EXPECT_EQ(u.x, x3);
    EXPECT_EQ(u.y, y3);
    EXPECT_EQ(u.z, z3);
}
