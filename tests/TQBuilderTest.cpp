/*
 * Pins down when the string and byte builders grow and by how much; the string's length counts its
 * terminating zero, so an empty one has length 1.
 */
#include "support/TQTestSupport.h"

#include "TQBuilder.h"

#include <string>

TEST(Builder, StringGrowthAndFormats)
{
    TQStringBuilder b;
    b.initWithCapacity(4);
    EXPECT_STREQ(b.rawPointer(), "");
    EXPECT_EQ(b.getLength(), 1);
    b.appendString("abcdef");
    // Capacity becomes the larger of the length needed and one and a half times the old capacity:
    // 1 + 6 = 7 beats 4 + 2 = 6.
    EXPECT_EQ(b.capacity, 7);
    b.appendString("ghijk");
    EXPECT_STREQ(b.rawPointer(), "abcdefghijk");
    EXPECT_EQ(b.getLength(), 12);
    EXPECT_EQ(b.capacity, 12);
    // Growth by half when that is more than the append needs.
    b.appendInt(-42);
    EXPECT_EQ(b.capacity, 18);
    b.appendFloat(1.5f);
    EXPECT_STREQ(b.rawPointer(), "abcdefghijk-421.500000");
    EXPECT_EQ(b.capacity, 27);
    b.appendString("1");
    EXPECT_EQ(b.capacity, 27);
    testing::internal::CaptureStdout();
    b.debug();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "abcdefghijk-421.5000001\n");
    b.destroy();
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.capacity, 0);
}

TEST(Builder, DataGrowth)
{
    TQDataBuilder d;
    d.initWithCapacity(2);
    d.append("abc", 3);
    EXPECT_EQ(d.capacity, 3);
    d.append("d", 1);
    EXPECT_EQ(d.capacity, 4);
    d.append("", 0);
    d.append("efghij", 6);
    EXPECT_EQ(d.length, 10);
    EXPECT_EQ(d.capacity, 10);
    EXPECT_EQ(std::string((const char*)d.rawPointer(), 10), "abcdefghij");
    // The size has to be refused before any copying, which would read far past the one-letter
    // string.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(d.append("x", (uint64_t)1 << 32)), "Exceeded builder capacity");
    EXPECT_EQ(d.length, 10);
    d.destroy();
    EXPECT_EQ(d.data, nullptr);
}
