// Texture files: the header tables and the layout step (pure), loading each
// kind under Xvfb and reading it back, refusals, caching, overrides, filters
// and 2D textures from memory.

#include "support/TQTextureTestSupport.h"

#include "TQ3DTexture.h"
#include "TQ3DTexture_private.h"
#include "TQGL.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fixed limits keep the layout rows independent of the GL driver. The table goes one past them: a
// side of 16385 is refused, and so is an array of 2049 layers.
const TQTextureLimits kLimits = {16384, 16384, 2048, 2048};

// Builds a header without a file. decode() has to run after the four fields are set, because it
// derives the GL formats and the flags from them. The 4 x 4 default suits the decode rows, which
// look at nothing that depends on size.
TQTextureHeader header(int32_t flags, int32_t width = 4, int32_t height = 4, int32_t depth = 0)
{
    TQTextureHeader h = {};
    h.flags = flags;
    h.width = width;
    h.height = height;
    h.depth = depth;
    h.decode();
    return h;
}

} // namespace

// Decoding is pure arithmetic on the flags, so this needs no GL context. Bit 0x80 gives
// storedMips, 0x40 a cube map and 0x200 isArray; the remaining low bits choose the format. For
// example 0xA8 is 0x80 on top of 0x28: the same RGBA bytes, but with the levels in the file.
TEST(TQTextureHeader, DecodeTable)
{
    struct Row {
        int32_t flags;
        GLenum target, internalFormat, pixelFormat, pixelType;
        int bytes;
        int storedMips, isArray;
    };
    const GLenum UB = GL_UNSIGNED_BYTE;
    // 0x240 sets both the cube and the array bit, and the cube target wins while isArray stays 1.
    // INT_MIN has the same low bits as the valid code 0, so its row shows that the sign alone
    // rejects it. With -1 every bit is set, yet the target stays GL_TEXTURE_2D because the format
    // was rejected first.
    const Row rows[] = {
        {0, GL_TEXTURE_2D, GL_SRGB8_ALPHA8, GL_RGBA, UB, 4, 0, 0},
        {1, GL_TEXTURE_2D, GL_SRGB8, GL_RGB, UB, 3, 0, 0},
        {2, GL_TEXTURE_2D, GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2, 0, 0},
        {3, GL_TEXTURE_2D, GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, 0, 0},
        {6, GL_TEXTURE_2D, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, UB, 2, 0, 0},
        {0x20, GL_TEXTURE_2D, GL_RGB, GL_RGB, UB, 3, 0, 0},
        {0x28, GL_TEXTURE_2D, GL_RGBA, GL_RGBA, UB, 4, 0, 0},
        {0x30, GL_TEXTURE_2D, GL_SRGB8, GL_RGB, UB, 3, 0, 0},
        {0x438, GL_TEXTURE_2D, GL_SRGB8_ALPHA8, GL_RGBA, UB, 4, 0, 0},
        {0x118, GL_TEXTURE_2D, GL_INTENSITY8, GL_RED, UB, 1, 0, 0},
        {0xA8, GL_TEXTURE_2D, GL_RGBA, GL_RGBA, UB, 4, 1, 0},
        {0x68, GL_TEXTURE_CUBE_MAP, GL_RGBA, GL_RGBA, UB, 4, 0, 0},
        {0x240, GL_TEXTURE_CUBE_MAP, GL_RGB, GL_RGB, UB, 3, 0, 1}, // a cube map, not an array
        {0x228, GL_TEXTURE_2D_ARRAY, GL_RGBA, GL_RGBA, UB, 4, 0, 1},
        // Rejected codes, negative flags among them: only target, size 0 and
        // the two flags.
        {4, GL_TEXTURE_2D, 0, 0, 0, 0, 0, 0},
        {5, GL_TEXTURE_2D, 0, 0, 0, 0, 0, 0},
        {7, GL_TEXTURE_2D, 0, 0, 0, 0, 0, 0},
        {31, GL_TEXTURE_2D, 0, 0, 0, 0, 0, 0},
        {-1, GL_TEXTURE_2D, 0, 0, 0, 0, 1, 1},
        {INT_MIN, GL_TEXTURE_2D, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        // The trace prints the flags in decimal, so a failure in the 0xA8 row is reported under
        // 168.
        SCOPED_TRACE(r.flags);
        TQTextureHeader h = header(r.flags);
        EXPECT_EQ(h.glTarget, r.target);
        EXPECT_EQ(h.internalFormat, r.internalFormat);
        EXPECT_EQ(h.pixelFormat, r.pixelFormat);
        EXPECT_EQ(h.pixelType, r.pixelType);
        EXPECT_EQ(h.bytesPerTexel, r.bytes);
        EXPECT_EQ(h.storedMips, r.storedMips);
        EXPECT_EQ(h.isArray, r.isArray);
    }
}

// plan() returns nullptr on success and the error text otherwise. fileBytes is the 20-byte header
// plus every texel the file must hold, which can be more than the listed images cover.
TEST(TQTextureHeader, LayoutTable)
{
    struct Level {
        int width, height, layers;
    };
    // maxLevel is -1 when the file stores no mips, and the index of the last stored level when it
    // does. In the refused rows just the error text is compared, so their images, maxLevel and
    // fileBytes are fillers.
    struct Row {
        int32_t flags, width, height, depth;
        const char* error;
        std::vector<Level> images;
        int maxLevel;
        uint64_t fileBytes;
    };
    // Stored levels halve while both sides are even. 100 x 60 gives 50 x 30 and 25 x 15 and stops
    // at the odd sides; 7 x 8 stops at once with maxLevel 0; 256 x 64 ends at 4 x 1. An array is a
    // column of square layers, so the count is height / width rounded down: 256 / 64 is 4, 100 /
    // 64 is 1, and 32 / 64 is 0, which is refused.
    const Row rows[] = {
        {0x28, 4, 2, 0, nullptr, {{4, 2, 1}}, -1, 20 + 32},
        {0xA8, 100, 60, 0, nullptr, {{100, 60, 1}, {50, 30, 1}, {25, 15, 1}}, 2, 20 + (6000 + 1500 + 375) * 4},
        {0xA8, 256, 64, 0, nullptr,
         {{256, 64, 1}, {128, 32, 1}, {64, 16, 1}, {32, 8, 1}, {16, 4, 1}, {8, 2, 1}, {4, 1, 1}}, 6,
         20 + (16384 + 4096 + 1024 + 256 + 64 + 16 + 4) * 4},
        {0xA8, 7, 8, 0, nullptr, {{7, 8, 1}}, 0, 20 + 56 * 4},
        {0x228, 64, 256, 0, nullptr, {{64, 64, 4}}, -1, 20 + 64 * 256 * 4},
        {0x228, 64, 100, 0, nullptr, {{64, 64, 1}}, -1, 20 + 64 * 100 * 4}, // rows past the last layer are read
        {0x68, 16, 16, 16, nullptr, {{16, 16, 1}, {16, 16, 1}, {16, 16, 1}, {16, 16, 1}, {16, 16, 1}, {16, 16, 1}},
         -1, 20 + 6 * 16 * 16 * 4},
        {4, 4, 4, 0, "Invalid image format", {}, -1, 20},
        {-8, 4, 4, 0, "Invalid image format", {}, -1, 20},
        // Sides that would loop, divide by zero, upload past a face or end
        // the process with a GL error.
        {0xA8, 0, 60, 0, "Invalid image size", {}, -1, 20},
        {0xA8, 60, 0, 0, "Invalid image size", {}, -1, 20},
        {0x28, -4, 4, 0, "Invalid image size", {}, -1, 20},
        {0x228, 0, 64, 0, "Invalid image size", {}, -1, 20},
        {0x228, 64, 32, 0, "Invalid image size", {}, -1, 20},
        {0x228, 1, 2049, 0, "Invalid image size", {}, -1, 20},
        {0x68, 16, 16, 8, "Invalid image size", {}, -1, 20},
        {0x68, 16, 8, 16, "Invalid image size", {}, -1, 20},
        {0x68, 16384 * 2, 16384 * 2, 16384 * 2, "Invalid image size", {}, -1, 20},
        {0x28, 16385, 1, 0, "Invalid image size", {}, -1, 20},
        {0x28, 1, 16385, 0, "Invalid image size", {}, -1, 20},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.flags << std::dec << " " << r.width << "x" << r.height);
        TQTextureLayout layout;
        const char* error = TQTextureLayout::plan(header(r.flags, r.width, r.height, r.depth), kLimits, &layout);
        // EXPECT_STREQ takes two null pointers as equal, so this one line covers the accepted rows
        // as well.
        EXPECT_STREQ(error, r.error);
        if (error) continue;
        // This has to be an ASSERT: the loop below indexes r.images by layout.imageCount, and a
        // larger count would read past the vector.
        ASSERT_EQ(layout.imageCount, (int)r.images.size());
        for (int i = 0; i < layout.imageCount; i++) {
            EXPECT_EQ(layout.images[i].width, r.images[i].width) << i;
            EXPECT_EQ(layout.images[i].height, r.images[i].height) << i;
            EXPECT_EQ(layout.images[i].layers, r.images[i].layers) << i;
        }
        EXPECT_EQ(layout.maxLevel, r.maxLevel);
        // Mips are generated exactly when the file does not store them, so the expectation comes
        // straight from bit 0x80 instead of a column in the table.
        EXPECT_EQ(layout.generateMips, !(r.flags & 0x80));
        EXPECT_EQ(layout.fileBytes, r.fileBytes);
    }

    // Sizes are 64-bit: a 65536 x 65536 RGBA level is 2^34 bytes, not 0, and
    // the load buffer refuses it instead of taking a wrapped size.
    TQTextureLayout big;
    // The limits are raised so that 65536 passes the side check and the size arithmetic itself is
    // reached.
    const TQTextureLimits wide = {65536, 65536, 65536, 65536};
    ASSERT_EQ(TQTextureLayout::plan(header(0x28, 65536, 65536), wide, &big), nullptr);
    EXPECT_EQ(big.bufferBytes, uint64_t(1) << 34);
}

// A 64 x 64 RGBA array of 4 layers: 16,384 bytes a layer.
TEST(TQTextureHeader, RangeTable)
{
    // A complete file is the header plus four layers, 65556 bytes. Ranges are given as file
    // offsets, so each one in the table has the 20 header bytes added.
    const int64_t file = 20 + 4 * 16384;
    // There are three outcomes. applies means whole layers can be replaced, shapeError means the
    // range does not cover whole layers of an otherwise matching array, and neither means the
    // range cannot be used with this header. applies and shapeError are not set together in any
    // row.
    struct Row {
        int32_t flags, side;
        int64_t offset, length, fileLength;
        bool applies, shapeError;
        int first, count;
        int column, row, layer;
    };
    // On a shape error the start is reported as column, row and layer. Offset 20 + 16388 is 16388
    // bytes into the texels: one layer of 16384, then 4 bytes, which is column 1, row 0, layer 1.
    // Offset 20 + 256 is one row of 64 * 4 bytes, so row 1. A start 2 bytes into a texel rounds
    // down to column 0.
    const Row rows[] = {
        {0x228, 64, 20 + 16384, 32768, file, true, false, 1, 2, 0, 0, 1},
        {0x228, 64, 20, 4 * 16384, file, true, false, 0, 4, 0, 0, 0},
        {0x228, 64, 20 + 16388, 32768, file, false, true, 0, 0, 1, 0, 1},
        {0x228, 64, 20 + 64 * 4, 16384, file, false, true, 0, 0, 0, 1, 0},
        {0x228, 64, 20 + 16384, 32770, file, false, true, 0, 0, 0, 0, 1},    // not whole texels
        {0x228, 64, 22 + 16384, 16384, file, false, true, 0, 0, 0, 0, 1},    // shifted by half a texel
        {0x228, 64, 20 + 3 * 16384, 32768, file, false, true, 0, 0, 0, 0, 3}, // past the last layer
        {0x228, 64, 20 + 16384, 0, file, false, true, 0, 0, 0, 0, 1},
        {0x228, 64, 20 + 2 * 16384, 32768, file - 1, false, true, 0, 0, 0, 0, 2}, // past the end of the file
        {0x228, 64, 19, 16384, file, false, false, 0, 0, 0, 0, 0},            // touches the header
        {0x228, 32, 20 + 16384, 16384, file, false, false, 0, 0, 0, 0, 0},    // the file changed shape
        {4, 64, 20 + 16384, 16384, file, false, false, 0, 0, 0, 0, 0},        // no longer decodes
        {0x28, 64, 20 + 16384, 16384, file, false, false, 0, 0, 0, 0, 0},     // no longer an array
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.offset << " " << r.length);
        // 64 and 4 are the side and layer count to match, while the header describes the file as
        // it is now. With side 32 the header is 32 x 128, still four layers, so it is the side
        // that no longer matches.
        TQTextureRange range = TQTextureRange::plan(header(r.flags, r.side, r.side * 4), 64, 4, r.offset, r.length,
                                                    r.fileLength);
        EXPECT_EQ(range.applies, r.applies);
        EXPECT_EQ(range.shapeError, r.shapeError);
        // The layer numbers mean something just when the range applies, and the position just on a
        // shape error; the zeros in the other rows are not compared.
        if (range.applies) {
            EXPECT_EQ(range.firstLayer, r.first);
            EXPECT_EQ(range.layerCount, r.count);
        }
        if (range.shapeError) {
            EXPECT_EQ(range.column, r.column);
            EXPECT_EQ(range.row, r.row);
            EXPECT_EQ(range.layer, r.layer);
        }
    }
}

namespace {

// Helpers that read a texture back from GL, so the tests compare what was really uploaded and not
// what the record claims.
class TQ3DTextureFile : public TQTextureTest {
protected:
    // Leaves nothing bound to the texture's target. A caller that goes on to set parameters on the
    // bound texture has to bind it again. The -1 start value makes a query that wrote nothing
    // stand out.
    static GLint parameter(TQHandle t, GLenum name)
    {
        TQ3DTexture texture(t);
        GLint value = -1;
        glBindTexture(texture.getGLTextureType(), texture.getGLHandle());
        glGetTexParameteriv(texture.getGLTextureType(), name, &value);
        glBindTexture(texture.getGLTextureType(), 0);
        return value;
    }
    // The image target is passed apart from the binding target because a cube map is bound as a
    // whole, while its levels are queried face by face.
    static GLint levelParameter(TQHandle t, GLenum imageTarget, int level, GLenum name)
    {
        TQ3DTexture texture(t);
        GLint value = -1;
        glBindTexture(texture.getGLTextureType(), texture.getGLHandle());
        glGetTexLevelParameteriv(imageTarget, level, name, &value);
        glBindTexture(texture.getGLTextureType(), 0);
        return value;
    }
    static std::vector<uint8_t> bytesOf(TQHandle t, GLenum imageTarget, int level, GLenum format, size_t n)
    {
        TQ3DTexture texture(t);
        return tqReadTextureBytes(texture.getGLTextureType(), texture.getGLHandle(), imageTarget, level, format,
                                  GL_UNSIGNED_BYTE, n);
    }
    // No bounds check: offset + n must stay within the file, or the iterators run past its end.
    static std::vector<uint8_t> slice(const std::vector<uint8_t>& file, size_t offset, size_t n)
    {
        return std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + n);
    }
};

} // namespace

// The two files differ in their edges: flags 0x28 clamp and 0x438 repeat. Neither has bit 0x80, so
// the lower levels come from generation.
TEST_F(TQ3DTextureFile, GeneratedMipsAndEdges)
{
    writeTexture("/clamp.png", "flags 0x28\nwidth 4\nheight 4\nimage 4 4 checker 1 ff0000ff 0000ffff\n");
    writeTexture("/repeat.png", tqSolidSource(2, 2, "10203040", 0x438));
    TQHandle clamp = TQ3DTexture::load("/clamp.png");
    TQHandle repeat = TQ3DTexture::load("/repeat.png");

    EXPECT_EQ(record(clamp).glTarget, (GLenum)GL_TEXTURE_2D);
    EXPECT_EQ(parameter(clamp, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(clamp, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(parameter(clamp, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    // 4 x 4 halves to 2 x 2 and then 1 x 1, so level 2 is the last one. With equal numbers of red
    // and blue texels its average is 127.5 in both channels, hence the 128 expected below.
    EXPECT_EQ(levelParameter(clamp, GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH), 1);
    TQImage top = tqReadTexture(GL_TEXTURE_2D, TQ3DTexture(clamp).getGLHandle(), GL_TEXTURE_2D, 2);
    EXPECT_TRUE(tqImageIs(top, TQRGBA{128, 0, 128, 255}, 2)) << "the last level averages the checker";

    EXPECT_EQ(parameter(repeat, GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_EQ(levelParameter(repeat, GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8_ALPHA8);
    // A freshly loaded texture has no stored mode, so the first setSamplerMode counts as a change
    // whatever mode is asked for.
    EXPECT_EQ(record(repeat).samplerMode, TQ3DTexture::NO_SAMPLER_MODE);
    // Loading takes no reference by itself; until someone calls ref(), the texture stays subject
    // to the sweep.
    EXPECT_EQ(record(repeat).refCount, 0);
    EXPECT_EQ(record(repeat).pathKey, TQStringMap::fetchId("/repeat.png"));
}

// Anisotropic filtering at 4 except on the software rasterizer the tests run
// on, whose filter cost grows with the pixel's footprint without bound.
TEST_F(TQ3DTextureFile, AnisotropyIsLeftOffOnTheSoftwareRasterizer)
{
    // Just the software rasterizer's name lowers the value. An empty or null renderer string is
    // treated like hardware and gets 4.
    const struct {
        const char* renderer;
        float anisotropy;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 1.0f},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 4.0f},
        {"", 4.0f},
        {nullptr, 4.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TQTexture_anisotropyFor(c.renderer), c.anisotropy) << (c.renderer ? c.renderer : "(null)");

    // rfind with position 0 is a prefix test. It is an ASSERT because the value expected at the
    // end holds for this renderer alone.
    ASSERT_EQ(std::string((const char*)glGetString(GL_RENDERER)).rfind("llvmpipe", 0), 0u);
    writeTexture("/repeat.png", tqSolidSource(2, 2, "10203040", 0x438));
    TQ3DTexture t(TQ3DTexture::load("/repeat.png"));
    // Starts at 0, which is not a legal anisotropy, so a query that fails cannot pass for the
    // expected 1, the value that means no anisotropic filtering.
    GLfloat anisotropy = 0;
    glBindTexture(GL_TEXTURE_2D, t.getGLHandle());
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, &anisotropy);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(anisotropy, 1.0f);
}

// 100 x 60 stores levels 1 (50 x 30) and 2 (25 x 15); each comes back as
// written, and the texture ends at level 2.
TEST_F(TQ3DTextureFile, StoredMips)
{
    // Each level has its own noise seed, so a level uploaded from the wrong offset or into the
    // wrong slot cannot match by accident.
    const std::string source = "flags 0xA8\nwidth 100\nheight 60\n"
                               "image 100 60 noise 1\nimage 50 30 noise 2\nimage 25 15 noise 3\n";
    writeTexture("/mips.png", source);
    std::vector<uint8_t> file = tqTextureBytes(source);
    TQHandle t = TQ3DTexture::load("/mips.png");
    // GL expects a chain down to 1 x 1 unless the maximum level says otherwise. Without this 2 the
    // texture would be incomplete and would not sample properly with a mipmapped filter.
    EXPECT_EQ(parameter(t, GL_TEXTURE_MAX_LEVEL), 2);
    // The levels follow the header back to back. They take 24000, 6000 and 1500 bytes, so they
    // start at 20, 24020 and 30020.
    size_t at = 20;
    const int sides[3][2] = {{100, 60}, {50, 30}, {25, 15}};
    for (int level = 0; level < 3; level++) {
        size_t n = (size_t)sides[level][0] * sides[level][1] * 4;
        EXPECT_EQ(bytesOf(t, GL_TEXTURE_2D, level, GL_RGBA, n), slice(file, at, n)) << "level " << level;
        at += n;
    }
}

TEST_F(TQ3DTextureFile, CubeFaces)
{
    // Six different colours, so two swapped faces would show up in the comparison below.
    const char* colours[6] = {"ff0000ff", "00ff00ff", "0000ffff", "ffff00ff", "00ffffff", "ff00ffff"};
    // A cube map's depth has to equal its width and height; the layout step refuses any other
    // value.
    std::string source = "flags 0x68\nwidth 4\nheight 4\ndepth 4\n";
    for (const char* c : colours) source += std::string("image 4 4 fill ") + c + "\n";
    writeTexture("/cube.png", source);
    TQHandle t = TQ3DTexture::load("/cube.png");
    ASSERT_EQ(record(t).glTarget, (GLenum)GL_TEXTURE_CUBE_MAP);
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
    std::vector<uint8_t> file = tqTextureBytes(source);
    for (int face = 0; face < 6; face++) {
        // GL numbers the six face targets consecutively from POSITIVE_X, and the file stores the
        // faces in that order, 4 * 4 * 4 = 64 bytes each.
        EXPECT_EQ(bytesOf(t, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, 64), slice(file, 20 + face * 64, 64))
            << "face " << face;
    }
    EXPECT_EQ(levelParameter(t, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 2, GL_TEXTURE_WIDTH), 1) << "mips generated";
}

TEST_F(TQ3DTextureFile, ArrayLayers)
{
    // One noise image spans all four layers, so the layers differ and a wrong order would be
    // noticed. The file height of 256 becomes height 64 and depth 4 in GL.
    const std::string source = "flags 0x228\nwidth 64\nheight 256\nimage 64 256 noise 9\n";
    writeTexture("/array.png", source);
    TQHandle t = TQ3DTexture::load("/array.png");
    ASSERT_EQ(record(t).glTarget, (GLenum)GL_TEXTURE_2D_ARRAY);
    EXPECT_EQ(levelParameter(t, GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH), 4);
    EXPECT_EQ(levelParameter(t, GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_HEIGHT), 64);
    std::vector<uint8_t> file = tqTextureBytes(source);
    EXPECT_EQ(bytesOf(t, GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, 4 * 16384), slice(file, 20, 4 * 16384));
}

// Rows of 15 bytes: with GL's default unpack alignment of 4 the upload would
// read each row from the wrong place (and past the end of the data).
TEST_F(TQ3DTextureFile, PackedRowsComeBackByteForByte)
{
    // The load has to set the alignment it needs; the value left behind by other code must not
    // matter.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4); // as the editor may leave it
    const std::string rgb = "flags 0x20\nwidth 5\nheight 3\nimage 5 3 ramp 1\n";
    // One byte a texel makes rows of 5 bytes, which the default alignment would pad to 8.
    const std::string one = "flags 0x120\nwidth 5\nheight 3\nimage 5 3 ramp 7\n";
    writeTexture("/rgb.png", rgb);
    writeTexture("/one.png", one);
    TQHandle a = TQ3DTexture::load("/rgb.png");
    TQHandle b = TQ3DTexture::load("/one.png");
    EXPECT_EQ(bytesOf(a, GL_TEXTURE_2D, 0, GL_RGB, 45), slice(tqTextureBytes(rgb), 20, 45));
    EXPECT_EQ(levelParameter(b, GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_INTENSITY8);
    EXPECT_EQ(bytesOf(b, GL_TEXTURE_2D, 0, GL_RED, 15), slice(tqTextureBytes(one), 20, 15));

    // A 2D texture from memory, as video frames arrive: RGB rows of 5 texels.
    std::vector<uint8_t> frame(5 * 3 * 3);
    // The largest value is 44 * 3 = 132, so nothing wraps and all 45 bytes differ; a shifted row
    // cannot match.
    for (size_t i = 0; i < frame.size(); i++) frame[i] = (uint8_t)(i * 3);
    TQHandle v = TQ3DTexture::create2DWithData(5, 3, 0x231, frame.data());
    EXPECT_EQ(bytesOf(v, GL_TEXTURE_2D, 0, GL_RGB, frame.size()), frame);
}

// A refusal has to undo everything the load had begun: the texture slot, the handle, the path's
// cached handle and the load buffer.
TEST_F(TQ3DTextureFile, RefusedFilesCreateNothing)
{
    // asOverride hands the bytes over from memory instead of writing them to a file, which is how
    // the short-file error for memory files is reached.
    struct Row {
        const char* source;
        bool asOverride;
        const char* error;
    };
    // The size messages list width, height and depth. The 8192 x 8192 row asks for 8192 * 8192 * 4
    // = 268435456 bytes, more than the load buffer holds. The last row supplies 4 * 3 * 4 = 48
    // bytes of texels where its header calls for 64.
    const Row rows[] = {
        {"raw\nflags 4\nwidth 2\nheight 2\n", false, "Invalid image format"},
        {"raw\nflags -40\nwidth 2\nheight 2\n", false, "Invalid image format"},
        {"raw\nflags 0xA8\nwidth 0\nheight 60\n", false, "Invalid image size: 0 60 0"},
        {"raw\nflags 0x228\nwidth 0\nheight 64\n", false, "Invalid image size: 0 64 0"},
        {"raw\nflags 0x68\nwidth 4\nheight 4\ndepth 2\ntexel 4\nimage 2 12 fill 00000000\n", false,
         "Invalid image size: 4 4 2"},
        {"raw\nflags 0x28\nwidth 8192\nheight 8192\n", false, "Exceeded load buffer size of 71424016 requested: 268435456\n"},
        {"raw\nflags 0x28\nwidth 4\nheight 4\nimage 4 3 fill 01020304\n", true, "Exceeded memory file size."},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.source);
        // Each row has its own path, so nothing remembered for an earlier row can influence the
        // next one.
        std::string path = "/bad" + std::to_string(n++) + ".png";
        if (r.asOverride) overrideTexture(path, r.source);
        else writeTexture(path, r.source);
        // Taken before the load. A handle that was allocated and given back becomes the head of
        // the free list again, so an equal head afterwards means none was lost.
        int32_t handles = TQHandle::s_free_list;
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture::load(path.c_str())), r.error);
        // One slot is in use even when no texture has been made, so 1 is the count with nothing
        // created.
        EXPECT_EQ(TQ3DTexture::s_manager.used, 1);
        EXPECT_EQ(TQHandle::s_free_list, handles);
        // Had the path kept a handle, the next load of it would return that handle from the cache
        // instead of trying the file again.
        EXPECT_EQ(TQStringMap::fetch(path.c_str(), true)->handle, TQHandle::null);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        // A null pointer with length -1 removes the override, so it does not outlive its row.
        TQResourceFile::override(path.c_str(), nullptr, -1);
    }
    std::string missing = TQ_NATIVE_ERROR_TEXT(TQ3DTexture::load("/missing.png"));
    // Just the start is compared, because the rest of the message depends on the path.
    EXPECT_EQ(missing.rfind("TQResourceFile File not found: '", 0), 0u) << missing;
    // The load buffer came back every time.
    writeTexture("/good.png", tqSolidSource(2, 2, "01020304"));
    EXPECT_NE(TQ3DTexture::load("/good.png"), TQHandle::null);
    // An empty path and "none" both mean no texture: the result is the null handle, without an
    // error.
    EXPECT_EQ(TQ3DTexture::load(""), TQHandle::null);
    EXPECT_EQ(TQ3DTexture::load("none"), TQHandle::null);
}

TEST_F(TQ3DTextureFile, LoadIsCachedAndAskingRefreshesTheMark)
{
    writeTexture("/c.png", tqSolidSource(2, 2, "01020304"));
    TQHandle first = TQ3DTexture::load("/c.png");
    std::filesystem::remove(m_dir / "c.png"); // a second read would fail
    // Moves the mark on between the two loads, so the next request has to refresh useMark for the
    // comparison below to hold.
    TQ3DTexture::mark();
    EXPECT_EQ(TQ3DTexture::load("/c.png"), first);
    EXPECT_EQ(record(first).useMark, TQ3DTexture::s_mark);
    EXPECT_EQ(TQHandle::load(TQ3DTexture::TYPE, "/c.png"), first) << "the load callback of type 1";
}

// A texture the editor supplied holds a reference of its own: no sweep and
// no unref kills it, and reloading it keeps that one reference.
TEST_F(TQ3DTextureFile, OverridesAreNeverSwept)
{
    overrideTexture("/o.png", tqSolidSource(2, 2, "ff0000ff"));
    TQHandle t = TQ3DTexture::load("/o.png");
    // Unlike a texture loaded from a file, which starts at 0, this one starts with one reference.
    // That reference is what carries it through the mark and sweep below.
    EXPECT_EQ(record(t).refCount, 1);
    TQ3DTexture::mark();
    TQ3DTexture::sweep();
    EXPECT_TRUE(alive(t));
    // The new source has another size, so the width shows that the reload read the new bytes while
    // the handle stayed the same.
    overrideTexture("/o.png", tqSolidSource(4, 4, "00ff00ff"));
    TQHandle::reload("/o.png");
    EXPECT_TRUE(alive(t));
    EXPECT_EQ(TQ3DTexture(t).getWidth(), 4);
    EXPECT_EQ(record(t).refCount, 1);
    // Overrides are static state and would otherwise reach into later tests.
    TQResourceFile::override("/o.png", nullptr, -1);
}

TEST_F(TQ3DTextureFile, SamplerModesSetFiltersOnlyOnChange)
{
    writeTexture("/s.png", tqSolidSource(2, 2, "01020304"));
    TQHandle t = TQ3DTexture::load("/s.png");
    TQ3DTexture texture(t);
    // setSamplerMode sets its filters on whatever is bound and does no binding of its own, so the
    // caller binds first.
    glBindTexture(GL_TEXTURE_2D, texture.getGLHandle());
    struct Step {
        int mode;
        uint64_t calls;
        GLint mag, min;
    };
    // Each step starts from the mode the previous one stored. The first costs two calls although
    // the filters already have those values, because no mode was stored yet; repeating a mode
    // costs none. Mode 3 is remembered without a GL call, so the filters stay as mode 2 left them.
    const Step steps[] = {
        {2, 2, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
        {2, 0, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
        {3, 0, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR}, // stored, changes no filter
        {1, 2, GL_NEAREST, GL_NEAREST},
        {0, 2, GL_LINEAR, GL_LINEAR},
        {0, 0, GL_LINEAR, GL_LINEAR},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.mode);
        uint64_t before = TQGL_callCount();
        texture.setSamplerMode(s.mode);
        // Taken before the parameter() calls below, whose own GL calls would otherwise be counted.
        EXPECT_EQ(TQGL_callCount() - before, s.calls);
        EXPECT_EQ(record(t).samplerMode, s.mode);
        EXPECT_EQ(parameter(t, GL_TEXTURE_MAG_FILTER), s.mag);
        EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), s.min);
        // parameter() has just unbound the texture, and the next step's filters must land on it.
        glBindTexture(GL_TEXTURE_2D, texture.getGLHandle());
    }
    texture.setPerPixel(true);
    EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(record(t).samplerMode, 0) << "per-pixel leaves the stored mode";
    // Nothing is bound here after parameter(), so setMipLodRange has to bind the texture itself
    // for the value to arrive.
    texture.setMipLodRange(1, 3);
    EXPECT_EQ(parameter(t, GL_TEXTURE_MAX_LOD), 3);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(TQ3DTextureFile, Create2DWithData)
{
    float r32[4] = {0.5f, 1.5f, -2.0f, 4.0f};
    // The filter choice travels in the same integer as the format code, as a bit ORed onto it.
    // Without that bit the filter is linear, as the 'D' texture below shows.
    TQHandle f = TQ3DTexture::create2DWithData(2, 2, 20 | TQ3DTexture::NEAREST, r32);
    EXPECT_EQ(parameter(f, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(parameter(f, GL_TEXTURE_MAX_LEVEL), 0) << "one level, so a mipmapped filter still samples it";
    EXPECT_EQ(levelParameter(f, GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_R32F);
    EXPECT_EQ(record(f).depth, 0);
    // A texture made from memory has no path, so it cannot be found through the load cache.
    EXPECT_EQ(record(f).pathKey, 0);
    // Null data is accepted: the texture is created at the given size without an upload of texels.
    TQHandle empty = TQ3DTexture::create2DWithData(8, 8, 'D', nullptr);
    EXPECT_EQ(parameter(empty, GL_TEXTURE_MAG_FILTER), GL_LINEAR);

    int used = TQ3DTexture::s_manager.used;
    // Both refusals have to come before a slot is taken, or give it back, since the count is
    // compared afterwards. The size message shows a depth of 1 although the record of a 2D texture
    // stores 0.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture::create2DWithData(2, 2, 21, nullptr)), "Invalid pixel format");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture::create2DWithData(0, 2, 'A', nullptr)), "Invalid image size: 0 2 1");
    EXPECT_EQ(TQ3DTexture::s_manager.used, used);

    unsigned internalFormat, pixelFormat, pixelType;
    // A false result does not mean the outputs are unset: code 66 still yields GL_RGBA.
    EXPECT_FALSE(TQ3DTexture::evaluateFormat(66, &internalFormat, &pixelFormat, &pixelType));
    EXPECT_EQ(internalFormat, (unsigned)GL_RGBA);
    EXPECT_TRUE(TQ3DTexture::evaluateFormat(52, &internalFormat, &pixelFormat, &pixelType));
    EXPECT_EQ(internalFormat, (unsigned)GL_RGB32F);
    EXPECT_EQ(pixelType, (unsigned)GL_FLOAT);
}
