/*
 * Checks that the reader takes values low byte first, and that reads, seeks and counts reaching
 * outside the data are refused.
 */
#include "support/TQTestSupport.h"

#include "TQByteReader.h"

TEST(ByteReader, ReadsLittleEndianAndRefusesShortReads)
{
    const uint8_t data[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3f};
    TQByteReader r(data, sizeof(data), "t.bin");
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u16(), 0x1234);
    EXPECT_EQ(r.u32(), 0x12345678u);
    // The last four bytes make 0x3f800000, which is 1.0 as a float.
    EXPECT_EQ(r.f32(), 1.0f);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(r.u8()), "t.bin: truncated data (need 1 bytes at offset 11 of 11)");
    r.seek(9);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(r.u32()), "t.bin: truncated data (need 4 bytes at offset 9 of 11)");
    EXPECT_EQ(r.position(), 9u); // a failed read moves nothing
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(r.seek(12)), "t.bin: offset 12 outside data of 11 bytes");
}

TEST(ByteReader, CountBoundsAreOverflowSafe)
{
    uint8_t data[16] = {};
    TQByteReader r(data, sizeof(data), "c");
    EXPECT_TRUE(r.fits(4, 4));
    EXPECT_FALSE(r.fits(5, 4));
    // The product is 2^64 + 4, which in 64 bits becomes 4 and would seem to fit into the 16 bytes.
    EXPECT_FALSE(r.fits(0x4000000000000001ull, 4)); // count * size would wrap
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(r.require(17, 1)), "c: count 17 of 1-byte records exceeds the 16 bytes left");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(r.view(SIZE_MAX)), "c: truncated data (need 18446744073709551615 bytes at offset 0 of 16)");
}
