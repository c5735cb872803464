// The texture writer: its bytes by hand against the format's byte table, and
// the sources it refuses (a mistake there would hide behind a loader test).

#include "TQTextureWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Feeds short text sources to tqtex::write and compares either the finished bytes or the error
// text. A source sets header words and then lists images, whose pixels follow the 20-byte header
// of five little-endian 32-bit words. The first test covers sources that are accepted, the second
// sources that return false with an exact message, so rewording an error breaks it.
TEST(TQTextureWriter, WritesTheHeaderWordsThenThePixels)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(tqtex::write("word0 7 # skipped by readers\nflags 0x120\nwidth 3\nheight 2\ndepth 9\n"
                             "image 3 1 checker 1 aa bb\nimage 3 1 rows\nrow 01 02 03\n",
                             &bytes, &error))
        << error;
    // Flags 0x120 come out low byte first as 20 01 00 00. The checker row gives aa bb aa and the
    // rows image adds 1 2 3, six pixel bytes for width 3 times height 2.
    const std::vector<uint8_t> want = {7, 0, 0, 0, 0x20, 1, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0,
                                       0xaa, 0xbb, 0xaa, 1, 2, 3};
    EXPECT_EQ(bytes, want);

    // A damaged file: whatever the header says, cut where asked.
    ASSERT_TRUE(tqtex::write("raw\nflags -3\nwidth 0\ntexel 2\nimage 2 1 fill 0102\ntruncate 22\n", &bytes, &error));
    // Two texels would end at byte 24 (20 of header, 2 x 2 of pixels), so cutting at 22 keeps just
    // the first. Words the source does not set are zero.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0xfd, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           1, 2}));
}

TEST(TQTextureWriter, RefusesSourcesThatAreNotTextures)
{
    struct Row {
        const char* source;
        const char* error;
    };
    // With flags 0x28 a texel takes 4 bytes, so 2 x 2 needs 16 while a 2 x 1 image brings 8.
    const Row rows[] = {
        {"flags 0x28\nwidth 2\nheight 2\nimage 2 1 fill 01020304\n",
         "the header calls for 16 pixel bytes, the images hold 8"},
        // Stored mips of 4 x 2: levels 2 x 1 follow, 10 texels in all.
        {"flags 0xA8\nwidth 4\nheight 2\nimage 4 2 fill 01020304\n",
         "the header calls for 40 pixel bytes, the images hold 32"},
        {"flags 0x68\nwidth 2\nheight 2\ndepth 2\nimage 2 2 fill 01020304\n",
         "the header calls for 96 pixel bytes, the images hold 16"},
        {"flags 5\nwidth 1\nheight 1\n", "the flags name no format (use 'raw' for a damaged file)"},
        {"flags 0x28\nwidth 1\nheight 1\nimage 1 1 fill 0102\n", "line 4: a texel is 4 bytes of hex, not '0102'"},
        {"flags 0x28\nwidth x\n", "line 2: expected a number"},
        {"flags 0x28\nsize 4\n", "line 2: unknown directive 'size'"},
        {"flags 0x20\nwidth 2\nheight 1\nimage 2 1 rows\nrow 010203\n", "line 5: a row is 6 bytes, not 3"},
        {"flags 0x28\nwidth 1\nheight 1\nimage 1 1 fill 01020304\ntruncate 3\n", "truncate goes with raw"},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(tqtex::write(r.source, &bytes, &error)) << r.source;
        EXPECT_EQ(error, r.error) << r.source;
    }
}
