/*
 * Checks a 32-bit string hash that starts from 0 and, for each byte, XORs it in and then
 * multiplies by 16777619.
 */
#include "TQHash.h"

#include <gtest/gtest.h>

TEST(Hash, KnownValuesAndLength)
{
    struct Case { const char* text; uint32_t want; int length; };
    const Case cases[] = {
        {"", 0u, 0},
        {"a", (uint32_t)(97u * 16777619u), 1},
        // Bytes above 0x7f are taken unsigned: 0xff, not -1, is XORed in.
        {"\xff", (uint32_t)(255u * 16777619u), 1},
        {"ab", (uint32_t)(((97u * 16777619u) ^ 98u) * 16777619u), 2},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that the empty string's 0 shows the length was written.
        int length = -1;
        EXPECT_EQ(TQHash::fnv1_cstr(c.text, &length), c.want) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(TQHash::fnv1_cstr(c.text), c.want) << c.text;
    }
}
