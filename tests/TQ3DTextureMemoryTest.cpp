// Textures made in memory: one colour, cube maps, 3D, CPU backings and the
// separable convolution.

#include "support/TQTextureTestSupport.h"

#include "TQ3DTexture.h"

#include <string>
#include <vector>

namespace {

class TQ3DTextureMemory : public TQTextureTest {
protected:
    // Reads one level back from GL as unsigned bytes. n has to be the size of that level in the
    // given format, not of the whole texture.
    static std::vector<uint8_t> level(TQHandle t, GLenum imageTarget, int lvl, GLenum format, size_t n)
    {
        TQ3DTexture texture(t);
        return tqReadTextureBytes(texture.getGLTextureType(), texture.getGLHandle(), imageTarget, lvl, format,
                                  GL_UNSIGNED_BYTE, n);
    }
    // Builds the expected bytes of a one-colour level: the texel's channels, count times over.
    static std::vector<uint8_t> repeated(std::vector<uint8_t> texel, int count)
    {
        std::vector<uint8_t> out;
        for (int i = 0; i < count; i++) out.insert(out.end(), texel.begin(), texel.end());
        return out;
    }
};

} // namespace

TEST_F(TQ3DTextureMemory, SharedColoursAreMadeOnceAndKept)
{
    // The getters are kept as function pointers so that each can be called twice, once to create
    // the texture and once to find it again.
    struct Row {
        TQHandle (*get)();
        std::vector<uint8_t> texel;
    };
    const Row rows[] = {
        {TQ3DTexture::getBlack, {0, 0, 0, 255}},
        {TQ3DTexture::getBlue, {0, 0, 255, 255}},
        {TQ3DTexture::getRed, {255, 0, 0, 255}},
        {TQ3DTexture::white, {255, 255, 255, 255}},
    };
    for (const Row& r : rows) {
        int used = TQ3DTexture::s_manager.used;
        TQHandle t = r.get();
        EXPECT_EQ(r.get(), t);
        // Two calls, one slot: the second returned the existing texture. This relies on the colour
        // not having been made earlier in the same test.
        EXPECT_EQ(TQ3DTexture::s_manager.used, used + 1);
        // The shared colour holds its own reference, which is why the sweep below passes it over
        // although no user has called ref().
        EXPECT_EQ(record(t).refCount, 1);
        // 16 bytes are four RGBA texels, the whole of level 0.
        EXPECT_EQ(level(t, GL_TEXTURE_2D, 0, GL_RGBA, 16), repeated(r.texel, 4));
    }
    TQ3DTexture::mark();
    TQ3DTexture::sweep();
    EXPECT_TRUE(alive(TQ3DTexture::getBlack()));
    // The one slot in use from the start plus the four colours; the sweep freed none and nothing
    // was made twice.
    EXPECT_EQ(TQ3DTexture::s_manager.used, 5);
}

// One level only: a mipmapped filter must still sample the colour, not the
// black of an incomplete texture.
TEST_F(TQ3DTextureMemory, OneColourTexturesDrawWithAMipmappedFilter)
{
    TQHandle t = TQ3DTexture::createColored(0xFF20C040); // red 0x40, green 0xC0, blue 0x20
    TQ3DTexture texture(t);
    // The texture has to be bound first, because setSamplerMode changes the filters of the bound
    // texture. Mode 2 is the mipmapped one.
    glBindTexture(GL_TEXTURE_2D, texture.getGLHandle());
    texture.setSamplerMode(2);
    // The framebuffer starts black, so a draw that put nothing on screen would fail the comparison
    // just as an incomplete texture would.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    tqDrawTexture2D(texture.getGLHandle());
    EXPECT_TRUE(tqImageIs(tqReadFramebuffer(), TQRGBA{0x40, 0xC0, 0x20, 255}, 1));
}

TEST_F(TQ3DTextureMemory, Backed2DLevels)
{
    // The fill colour has alpha in its high byte, then red, green and blue: 0x80FF0000 becomes the
    // bytes 255, 0, 0, 128. createColored takes red in the low byte instead, so the same number
    // gives another colour there.
    TQHandle t = TQ3DTexture::createBacked2D(4, 4, 65, 2, 0x80FF0000);
    TQ3DTexture texture(t);
    ASSERT_NE(texture.getBacking(), nullptr);
    EXPECT_EQ(record(t).maxMipLevel, 2);
    const std::vector<uint8_t> red = {255, 0, 0, 128};
    // The backing holds all levels back to back: 16 + 4 + 1 = 21 texels of 4 bytes, 84 in total.
    // The fill covers each level, not just the first.
    EXPECT_EQ(std::vector<uint8_t>(texture.getBacking(), texture.getBacking() + 84), repeated(red, 21));
    const int sides[3] = {4, 2, 1};
    for (int l = 0; l < 3; l++)
        EXPECT_EQ(level(t, GL_TEXTURE_2D, l, GL_RGBA, sides[l] * sides[l] * 4), repeated(red, sides[l] * sides[l]));

    // The levels are whatever the backing holds: level 1 starts at texel 16,
    // level 2 at texel 20.
    uint8_t* b = texture.getBacking();
    for (int i = 16; i < 20; i++) memcpy(b + i * 4, "\x00\xff\x00\xff", 4);
    memcpy(b + 20 * 4, "\x00\x00\xff\xff", 4);
    // Changes a single texel of level 0, so its untouched neighbour can be compared below as well.
    memcpy(b, "\x01\x02\x03\x04", 4);
    // Writes to the backing reach GL through this call. It uploads every level as it stands and
    // derives none from level 0, which is why three unrelated colours come back.
    texture.commitBacking();
    std::vector<uint8_t> level0 = level(t, GL_TEXTURE_2D, 0, GL_RGBA, 64);
    EXPECT_EQ(std::vector<uint8_t>(level0.begin(), level0.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4, 255, 0, 0, 128}));
    EXPECT_EQ(level(t, GL_TEXTURE_2D, 1, GL_RGBA, 16), repeated({0, 255, 0, 255}, 4));
    EXPECT_EQ(level(t, GL_TEXTURE_2D, 2, GL_RGBA, 4), (std::vector<uint8_t>{0, 0, 255, 255}));

    // A fill colour of 0 still has to leave the memory cleared: 2 * 2 * 4 = 16 zero bytes.
    TQHandle zero = TQ3DTexture::createBacked2D(2, 2, 65, 0, 0);
    EXPECT_EQ(std::vector<uint8_t>(TQ3DTexture(zero).getBacking(), TQ3DTexture(zero).getBacking() + 16),
              std::vector<uint8_t>(16, 0));
}

TEST_F(TQ3DTextureMemory, Backed3D)
{
    // Format 49 stores three bytes a texel, so the alpha of 0xFF102030 is dropped and 0x10, 0x20,
    // 0x30 remain.
    TQHandle t = TQ3DTexture::createBacked3D(2, 2, 2, 49, 1, 0xFF102030);
    EXPECT_EQ(record(t).glTarget, (GLenum)GL_TEXTURE_3D);
    EXPECT_EQ(record(t).depth, 2);
    // Levels of 8 and 1 texels, 3 bytes each.
    const std::vector<uint8_t> texel = {0x10, 0x20, 0x30};
    EXPECT_EQ(std::vector<uint8_t>(TQ3DTexture(t).getBacking(), TQ3DTexture(t).getBacking() + 27), repeated(texel, 9));
    EXPECT_EQ(level(t, GL_TEXTURE_3D, 0, GL_RGB, 24), repeated(texel, 8));
    // Byte 24 is the first after level 0, 8 texels of 3 bytes, and so the red of the one texel in
    // level 1. The temporary wrappers all reach the same backing through the handle.
    TQ3DTexture(t).getBacking()[24] = 0x99;
    TQ3DTexture(t).commitBacking();
    EXPECT_EQ(level(t, GL_TEXTURE_3D, 1, GL_RGB, 3), (std::vector<uint8_t>{0x99, 0x20, 0x30})) << "level 1 is 1 x 1 x 1";
}

// Bad sizes, formats and mip counts above the range are reported as errors and leave the slot
// count alone. A negative mip level is a failed assertion instead and ends in a fatal report.
TEST_F(TQ3DTextureMemory, RefusedCreationsMakeNothing)
{
    struct Row {
        int width, height, format, maxMip;
        bool is3D;
        const char* error;
    };
    // The two creators take different formats: 65 is accepted in 2D and refused in 3D, 49 the
    // other way round. The mip limit follows the smaller side: 8 x 2 at level 2 would be 2 x 0, so
    // maxMip 2 is refused although the width alone would allow it.
    const Row rows[] = {
        {4, 4, 65, 8, false, "Exceeded max mip"},
        {4, 4, 49, 0, false, "Invalid format"},
        {4, 4, 65, 3, false, "Exceeded max mip"}, // level 3 of 4 x 4 has no texels
        {8, 2, 65, 2, false, "Exceeded max mip"},
        {0, 4, 65, 0, false, "Invalid image size: 0 4 1"},
        {-4, 4, 65, 0, false, "Invalid image size: -4 4 1"},
        {4, 4, 65, 0, true, "Invalid format"},
        {4, 4, 49, 3, true, "Exceeded max mip"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " " << r.format << " " << r.maxMip);
        int used = TQ3DTexture::s_manager.used;
        // The 3D rows use a fixed depth of 4, so with sides of 4 as well, level 3 is the first
        // without texels.
        std::string text = r.is3D ? TQ_NATIVE_ERROR_TEXT(TQ3DTexture::createBacked3D(r.width, r.height, 4, r.format,
                                                                                    r.maxMip, 0))
                                  : TQ_NATIVE_ERROR_TEXT(TQ3DTexture::createBacked2D(r.width, r.height, r.format,
                                                                                    r.maxMip, 0));
        EXPECT_EQ(text, r.error);
        EXPECT_EQ(TQ3DTexture::s_manager.used, used);
    }
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture::createCubeMap(8, 4)), "Exceeded max mip");
    // Depth counts too: 8 x 8 would allow level 2, but a depth of 2 shifted right by 2 is 0.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture::create3D(8, 8, 2, 2)), "Exceeded max mip");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture::createColoredCubeMap(0, 0, 0)), "Invalid image size: 0 0 0");

    // Generic because each lambda passed in has its own type. Both lines are looked for, the
    // general assertion and the reason, since the first alone would not tell which assertion
    // failed.
    auto negative = [](auto make) {
        std::string report = TQ_FATAL_REPORT(make());
        EXPECT_NE(report.find("] Assertion failed.\n"), std::string::npos) << report;
        EXPECT_NE(report.find("] Invalid max mip level\n"), std::string::npos) << report;
    };
    negative([] { TQ3DTexture::createBacked2D(4, 4, 65, -1, 0); });
    negative([] { TQ3DTexture::createCubeMap(4, -1); });
    negative([] { TQ3DTexture::createColoredCubeMap(4, -1, 0); });
    negative([] { TQ3DTexture::create3D(4, 4, 4, -1); });
}

TEST_F(TQ3DTextureMemory, CubeMapsAnd3D)
{
    TQHandle coloured = TQ3DTexture::createColoredCubeMap(4, 2, 0xFF00FF00);
    EXPECT_EQ(record(coloured).width, 4);
    EXPECT_EQ(record(coloured).depth, 4);
    for (int face = 0; face < 6; face++)
        for (int l = 0; l <= 2; l++) {
            // Sides 4, 2 and 1. Every level of every face must hold the colour, not just level 0.
            int side = 4 >> l;
            EXPECT_EQ(level(coloured, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, l, GL_RGBA, side * side * 4),
                      repeated({0, 255, 0, 255}, side * side))
                << face << " " << l;
        }

    // Created without texels. Sides 8, 4, 2 and 1 make 3 the highest level this size allows.
    TQHandle empty = TQ3DTexture::createCubeMap(8, 3);
    TQ3DTexture(empty).generateMipMaps();
    EXPECT_EQ(record(empty).glTarget, (GLenum)GL_TEXTURE_CUBE_MAP);

    TQHandle volume = TQ3DTexture::create3D(8, 4, 2, 1);
    EXPECT_EQ(record(volume).glTarget, (GLenum)GL_TEXTURE_3D);
    EXPECT_EQ(record(volume).depth, 2);
    // Plain 3D textures keep no copy in CPU memory, so getBacking() and commitBacking() are of use
    // just for those made by createBacked3D.
    EXPECT_EQ(record(volume).backing, nullptr);
}

namespace {

// One row of texels, every channel the same value.
struct ConvolutionRow {
    const char* name;
    std::vector<int> values; // the rectangle's texels, row by row
    int width, height;
    std::vector<float> kernel;
    std::vector<int> expected;
};

} // namespace

// The rectangle sits at (1, 1) of a 6 x 4 backing whose other texels hold 77:
// nothing outside it is read or written.
TEST_F(TQ3DTextureMemory, ConvolutionTable)
{
    // The kernel runs along the rows and then along the columns, even for a single row. {0, 200,
    // 0} with 0.25, 0.5, 0.25 gives 50, 100, 50, and the column pass, with nothing above or below,
    // halves that to 25, 50, 25. Each pass clamps: with weight -1, 10 becomes -10 and stops at 0,
    // whereas unclamped passes would bring the 10 back. An even kernel of two taps weighs a texel
    // and the one before it.
    const ConvolutionRow rows[] = {
        {"one tap is the identity", {0, 200, 0}, 3, 1, {1.0f}, {0, 200, 0}},
        {"edges are not renormalised", {0, 200, 0}, 3, 1, {0.25f, 0.5f, 0.25f}, {25, 50, 25}},
        {"an even kernel reaches one further back", {0, 100, 0, 0}, 4, 1, {0.5f, 0.5f}, {0, 25, 25, 0}},
        {"weights above 1 saturate", {200, 200, 200}, 3, 1, {1.0f, 1.0f, 1.0f}, {255, 255, 255}},
        {"a negative sum stops at 0", {10, 20}, 2, 1, {-1.0f}, {0, 0}},
        {"columns too", {0, 200, 0}, 1, 3, {0.25f, 0.5f, 0.25f}, {25, 50, 25}},
        {"both passes", {0, 0, 0, 0, 160, 0, 0, 0, 0}, 3, 3, {0.25f, 0.5f, 0.25f}, {10, 20, 10, 20, 40, 20, 10, 20, 10}},
    };
    for (const ConvolutionRow& r : rows) {
        SCOPED_TRACE(r.name);
        // 0x4D is 77, the same in all four bytes, so the channel order does not matter and any
        // stray write shows.
        TQHandle t = TQ3DTexture::createBacked2D(6, 4, 65, 0, 0x4D4D4D4D);
        TQ3DTexture texture(t);
        uint8_t* b = texture.getBacking();
        // Step i lands at column 1 + i % width and row 1 + i / width of the 6-wide backing. With
        // width 3, i = 4 is column 2, row 2, which is texel 14.
        for (int i = 0; i < r.width * r.height; i++)
            memset(b + ((1 + i / r.width) * 6 + 1 + i % r.width) * 4, r.values[i], 4);
        texture.convolveSeparableBacking2D(1, 1, r.width, r.height, (int)r.kernel.size(), r.kernel.data());
        // Goes over the whole backing and not just the rectangle, so a write outside it is caught
        // too.
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 6; x++) {
                bool inside = x >= 1 && x < 1 + r.width && y >= 1 && y < 1 + r.height;
                int want = inside ? r.expected[(y - 1) * r.width + (x - 1)] : 77;
                for (int ch = 0; ch < 4; ch++) EXPECT_EQ(b[(y * 6 + x) * 4 + ch], want) << x << "," << y;
            }
    }
}

TEST_F(TQ3DTextureMemory, ConvolutionRefusals)
{
    const float kernel[1] = {1.0f};
    // 256 x 256 is 65536 texels, exactly what the convolution buffer takes; the 257 x 256 row
    // below is the first width over it.
    TQHandle big = TQ3DTexture::createBacked2D(256, 256, 65, 0, 0xFF808080);
    TQ3DTexture(big).convolveSeparableBacking2D(0, 0, 256, 256, 1, kernel);
    EXPECT_EQ(TQ3DTexture(big).getBacking()[4 * 1000], 0x80);

    TQHandle t = TQ3DTexture::createBacked2D(4, 4, 65, 0, 0xFF102030);
    TQ3DTexture texture(t);
    // A copy of the texels, because the refused calls below must leave the backing as it was.
    std::vector<uint8_t> before(texture.getBacking(), texture.getBacking() + 64);
    struct Row {
        int x, y, width, height;
        const char* error;
    };
    // 257 x 256 does not fit this 4 x 4 texture either, yet the buffer error is the one reported,
    // so that check comes first. -65536 * -2 is a positive 131072, so the signs have to be looked
    // at separately from the product. {3, 0, 2, 1} ends at column 5 and {0, 2, 4, 3} at row 5, one
    // past the edge.
    const Row rows[] = {
        {0, 0, 257, 256, "Exceeded buffer size: 257 256\n"},
        {0, 0, -1, 1, "Invalid convolution rectangle 0 0 -1 1"},
        {0, 0, -65536, -2, "Invalid convolution rectangle 0 0 -65536 -2"},
        {3, 0, 2, 1, "Invalid convolution rectangle 3 0 2 1"},
        {0, -1, 1, 1, "Invalid convolution rectangle 0 -1 1 1"},
        {0, 2, 4, 3, "Invalid convolution rectangle 0 2 4 3"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(texture.convolveSeparableBacking2D(r.x, r.y, r.width, r.height, 1, kernel)),
                  r.error);
    EXPECT_EQ(std::vector<uint8_t>(texture.getBacking(), texture.getBacking() + 64), before);

    // This volume does have a backing, so it is the texture type that causes the refusal.
    TQHandle volume = TQ3DTexture::createBacked3D(2, 2, 2, 49, 0, 0);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture(volume).convolveSeparableBacking2D(0, 0, 1, 1, 1, kernel)),
              "Cannot convolve anything but a 2d texture");
    TQHandle plain = TQ3DTexture::getBlack();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture(plain).convolveSeparableBacking2D(0, 0, 1, 1, 1, kernel)),
              "Cannot convolve a texture without a backing");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture(plain).commitBacking()), "Cannot commit a texture without a backing");
}

TEST_F(TQ3DTextureMemory, KillingABackedTextureFreesItsBacking)
{
    TQHandle t = TQ3DTexture::createBacked2D(8, 8, 65, 3, 0);
    // A new texture has no reference, so one is taken first. Dropping it brings the count to 0 and
    // kills the texture at once, without a sweep.
    TQ3DTexture(t).ref();
    TQ3DTexture(t).unref();
    EXPECT_FALSE(alive(t)); // the allocator's leak check (asan) sees the backing freed
}
