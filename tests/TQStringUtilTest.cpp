/*
 * Checks the splitting, appending and range-copying helpers on short literal texts, mostly at the
 * limits where a result must be cut yet still end in a terminator.
 */
#include "TQStringUtil.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringUtil, StrtokSplitsInPlaceWithEmptyTokens)
{
    char text[] = "a,,b";
    char* cur = text;
    EXPECT_STREQ(tq_strtok(',', &cur), "a");
    EXPECT_STREQ(tq_strtok(',', &cur), "");
    EXPECT_STREQ(tq_strtok(',', &cur), "b");
    // Once the text is used up, further calls keep giving "", so the result alone does not tell
    // the end from an empty token.
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(tq_strtok(',', &cur), "");
}

TEST(StringUtil, StrcatStaysWithinBuffer)
{
    struct Case { const char* dst; const char* src; int size; const char* want; };
    // size counts the terminator: "ab" plus "cd" in 4 has room for one more character, hence
    // "abc".
    const Case cases[] = {
        {"ab", "cd", 4, "abc"},
        {"abc", "d", 4, "abc"},   // already full
        {"", "hello", 6, "hello"},
        {"x", "", 8, "x"},
    };
    for (const Case& c : cases) {
        char buf[16] = {};
        strcpy(buf, c.dst);
        TQ_STRCAT(buf, c.src, c.size);
        EXPECT_STREQ(buf, c.want) << c.dst << "+" << c.src << " in " << c.size;
    }
}

TEST(StringUtil, StrcpyRangeCutsAndNeverReadsPastSource)
{
    struct Case { int dstSize, pos, count; const char* want; };
    const Case cases[] = {
        {4, 1, 10, "bcd"},
        {16, 2, 2, "cd"},
        {16, 4, 10, "ef"},   // stops at the terminator
        {16, 6, 3, ""},      // pos at the terminator
        {16, 40, 3, ""},     // pos past the terminator
        {16, 0, 0, ""},
        {16, 0, -5, ""},
    };
    // A source with no slack after its terminator, so ASan catches overreads.
    std::string src = "abcdef";
    for (const Case& c : cases) {
        char dst[16];
        // The z fill makes a missing terminator show up as trailing junk instead of being hidden
        // by zero bytes.
        memset(dst, 'z', sizeof(dst));
        TQ_STRCPY_RANGE(dst, src.c_str(), c.dstSize, c.pos, c.count);
        EXPECT_STREQ(dst, c.want) << c.pos << "," << c.count;
    }
}
