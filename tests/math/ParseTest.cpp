#include "math/matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The text constructors read scene files and editor input, so bad text must
// give zeros, never a crash or a read through an unset component start.

TEST(MathParse, Vec3Texts)
{
    struct Case {
        const char* text;
        float x, y, z;
    } cases[] = {
        {"1,2,3", 1, 2, 3},
        {" 1.5 ,  -2e1,x", 1.5f, -20, 0},
        {"1,2,3,4", 1, 2, 3},     // extra components ignored
        {"7", 7, 0, 0},           // missing components read as 0
        {"1,,3", 1, 0, 3},        // empty component
        {"", 0, 0, 0},
        {",,", 0, 0, 0},
        {"abc,4.5kg,  .25", 0, 4.5f, 0.25f},
        {"1,2,3,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,", 1, 2, 3}, // far more than 16 commas
    };
    for (const Case& c : cases) {
        vec3 v(c.text);
        EXPECT_EQ(v.x, c.x) << c.text;
        EXPECT_EQ(v.y, c.y) << c.text;
        EXPECT_EQ(v.z, c.z) << c.text;
    }
}

TEST(MathParse, EveryTypeReadsItsComponentsInStorageOrder)
{
    vec2 a("3,-4");
    EXPECT_EQ(a.x, 3.0f);
    EXPECT_EQ(a.y, -4.0f);
    vec4 b("1,2,3,4");
    EXPECT_EQ(b.w, 4.0f);
    vec4 b3("1,2,3");
    EXPECT_EQ(b3.z, 3.0f);
    EXPECT_EQ(b3.w, 0.0f);
    quat4 q("0.5,0.25,0.125,1");
    EXPECT_EQ(q.x, 0.5f);
    EXPECT_EQ(q.w, 1.0f);

    mat4 m("1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1");
    for (int i = 0; i < 16; ++i) {
        float want = (i % 5 == 0) ? 1.0f : 0.0f;
        if (i == 12) want = 5;
        if (i == 13) want = 6;
        if (i == 14) want = 7;
        EXPECT_EQ(m[i], want) << i;
    }
}

TEST(MathParse, MatrixWithTooFewOrTooManyComponents)
{
    mat4 few("1,2,3");
    EXPECT_EQ(few[2], 3.0f);
    for (int i = 3; i < 16; ++i) EXPECT_EQ(few[i], 0.0f) << i;

    // 40 components: the first 16 are taken and nothing is written past
    // the table of starts (the sanitizer build checks the stack).
    std::string text;
    for (int i = 1; i <= 40; ++i) text += std::to_string(i) + ",";
    mat4 many(text.c_str());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(many[i], (float)(i + 1)) << i;
}

TEST(MathParse, OnlyTheFirst255CharactersAreRead)
{
    // 252 blanks, then "123456": the copy keeps "123", so the number is cut.
    std::string cut(252, ' ');
    cut += "123456";
    EXPECT_EQ(vec2(cut.c_str()).x, 123.0f);

    // A 300-character text whose second component starts past the limit.
    std::string longText = "1" + std::string(260, ' ') + ",2,3";
    vec3 v(longText.c_str());
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);

    // 255 commas and more: every one lands inside the copy.
    std::string commas(400, ',');
    mat4 m(commas.c_str());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], 0.0f);
}
