// Glyphs rendered into the atlas with DejaVu Sans and with a small bitmap
// font, checked against FreeType's own bitmaps of the same glyphs.

#include "support/TQFontTestSupport.h"

#include "TQ3DTexture.h"
#include "TQGL.h"
#include "TQScript.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

class TQFontRenderTest : public TQFontAtlasTest {};

// A glyph as FreeType renders it by itself: coverage bytes, `width` per row.
struct Reference {
    int width = 0, rows = 0, left = 0, top = 0, advance = 0;
    std::vector<uint8_t> coverage;
    int at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= rows) return 0;
        return coverage[(size_t)y * width + x];
    }
};

// DejaVu Sans's glyph of `code` at `points`, filled, or as the outside border
// of a stroke `stroke` pixels wide with round caps and joins.
Reference reference(int points, int code, int stroke = 0)
{
    Reference r;
    FT_Library lib;
    FT_Face face;
    EXPECT_EQ(0, FT_Init_FreeType(&lib));
    EXPECT_EQ(0, FT_New_Face(lib, TQ_FONT_FIXTURES "/fonts/DejaVuSans.ttf", 0, &face));
    FT_Set_Char_Size(face, points * 64, points * 64, 72, 72);
    EXPECT_EQ(0, FT_Load_Char(face, code, FT_LOAD_DEFAULT));
    r.advance = (int)(face->glyph->advance.x >> 6);
    FT_Glyph glyph;
    EXPECT_EQ(0, FT_Get_Glyph(face->glyph, &glyph));
    FT_Stroker stroker = nullptr;
    if (stroke > 0) {
        FT_Stroker_New(lib, &stroker);
        FT_Stroker_Set(stroker, stroke * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        EXPECT_EQ(0, FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1));
    }
    EXPECT_EQ(0, FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1));
    FT_BitmapGlyph b = (FT_BitmapGlyph)glyph;
    r.width = (int)b->bitmap.width;
    r.rows = (int)b->bitmap.rows;
    r.left = b->left;
    r.top = b->top;
    for (int y = 0; y < r.rows; y++)
        for (int x = 0; x < r.width; x++) r.coverage.push_back(b->bitmap.buffer[y * b->bitmap.pitch + x]);
    FT_Done_Glyph(glyph);
    if (stroker) FT_Stroker_Done(stroker);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return r;
}

// Texel (x, y) of the atlas's CPU copy as red, green, blue, alpha.
std::vector<int> texel(int x, int y)
{
    const uint8_t* t = TQ3DTexture(TQFont::getTexture()).getBacking() + ((size_t)y * TQFont::s_backing_size + x) * 4;
    return {t[0], t[1], t[2], t[3]};
}

// True when no texel of the ring `gap` texels wide around the glyph's
// rectangle has been drawn.
bool gapIsClear(const TQFontGlyph& g, int gap = 2)
{
    for (int y = g.y - gap; y < g.y + g.height + gap; y++)
        for (int x = g.x - gap; x < g.x + g.width + gap; x++) {
            bool inside = x >= g.x && y >= g.y && x < g.x + g.width && y < g.y + g.height;
            if (!inside && texel(x, y) != std::vector<int>{0, 0, 0, 0}) return false;
        }
    return true;
}

TQFontGlyph render(const char* style, int code)
{
    TQFontGlyph g{};
    TQFont::renderGlyph(TQFontStyle::load(style), code, &g);
    return g;
}

TEST_F(TQFontRenderTest, PlainGlyphIsFreeTypesCoverageInTheGradientsColours)
{
    ASSERT_FALSE(TQFont::s_texture_modified);
    TQFontGlyph g = render("/plain.fontstyle", 'A');
    Reference ref = reference(32, 'A');
    EXPECT_EQ(2, g.x);
    EXPECT_EQ(2, g.y);
    EXPECT_EQ(ref.width, g.width);
    EXPECT_EQ(ref.rows, g.height);
    EXPECT_EQ(ref.left, g.offset_x);
    EXPECT_EQ(-ref.top, g.offset_y);
    EXPECT_EQ(ref.advance, g.advance);
    EXPECT_TRUE(TQFont::s_texture_modified);

    // Alpha is the coverage itself; the colour is a grey of the gradient
    // (white at the ascent to 0x40 one point size below), premultiplied, and
    // it never brightens further down.
    int previousGrey = 255;
    for (int y = 0; y < g.height; y++) {
        int rowGrey = -1;
        for (int x = 0; x < g.width; x++) {
            std::vector<int> t = texel(g.x + x, g.y + y);
            int c = ref.at(x, y);
            ASSERT_EQ(c, t[3]) << x << ", " << y;
            ASSERT_TRUE(t[0] == t[1] && t[1] == t[2] && t[0] <= c) << x << ", " << y;
            if (c == 255) rowGrey = t[0];
        }
        if (rowGrey < 0) continue;
        EXPECT_GE(rowGrey, 0x40) << y;
        EXPECT_LE(rowGrey, previousGrey) << y;
        previousGrey = rowGrey;
    }
    EXPECT_LT(previousGrey, 255);
    EXPECT_TRUE(gapIsClear(g));
}

TEST_F(TQFontRenderTest, CellsSitFourTexelsApartAndStartOverAfterReinit)
{
    TQFontGlyph a = render("/plain.fontstyle", 'A');
    TQFontGlyph again = render("/plain.fontstyle", 'A'); // no cache: a new cell
    TQFontGlyph w = render("/plain.fontstyle", 'W');
    EXPECT_EQ(a.x + a.width + 4, again.x);
    EXPECT_EQ(again.x + again.width + 4, w.x);
    EXPECT_EQ(a.y, w.y);

    // A glyph the face lacks draws its missing-glyph shape.
    TQFontGlyph missing = render("/plain.fontstyle", 0x10FFFD);
    EXPECT_GT(missing.width, 0);

    TQFont::reinit();
    const uint8_t* backing = TQ3DTexture(TQFont::getTexture()).getBacking();
    size_t bytes = (size_t)TQFont::s_backing_size * TQFont::s_backing_size * 4;
    EXPECT_TRUE(std::all_of(backing, backing + bytes, [](uint8_t b) { return b == 0; }));
    TQFontGlyph first = render("/plain.fontstyle", 'W');
    EXPECT_EQ(2, first.x);
    EXPECT_EQ(2, first.y);
}

TEST_F(TQFontRenderTest, BlurGrowsTheRectangleAndSpreadsOnlyInsideIt)
{
    Reference ref = reference(20, 'A');
    TQFontGlyph g = render("/blur3.fontstyle", 'A');
    EXPECT_EQ(ref.width + 6, g.width);
    EXPECT_EQ(ref.rows + 6, g.height);
    EXPECT_EQ(ref.left - 3, g.offset_x);
    EXPECT_EQ(-ref.top - 3, g.offset_y);
    EXPECT_TRUE(gapIsClear(g));
    // The blur spreads ink into the margin on every side, where the sharp
    // glyph has none (FreeType's bitmap ends at the ink).
    bool left = false, right = false, top = false, bottom = false;
    for (int i = 0; i < g.height; i++)
        for (int m = 0; m < 3; m++) {
            left = left || texel(g.x + m, g.y + i)[3] > 0;
            right = right || texel(g.x + g.width - 1 - m, g.y + i)[3] > 0;
        }
    for (int i = 0; i < g.width; i++)
        for (int m = 0; m < 3; m++) {
            top = top || texel(g.x + i, g.y + m)[3] > 0;
            bottom = bottom || texel(g.x + i, g.y + g.height - 1 - m)[3] > 0;
        }
    EXPECT_TRUE(left && right && top && bottom);
}

TEST_F(TQFontRenderTest, BlurKernelStopsAtSixtyFiveTaps)
{
    // Blur 32 and blur 40 both convolve with 65 taps: the same image, the
    // larger margin aside.
    TQFontGlyph b32 = render("/blur32.fontstyle", 'o');
    TQFontGlyph b40 = render("/blur40.fontstyle", 'o');
    ASSERT_EQ(b32.width + 16, b40.width);
    ASSERT_EQ(b32.height + 16, b40.height);
    int inked = 0;
    for (int y = 0; y < b40.height; y++)
        for (int x = 0; x < b40.width; x++) {
            std::vector<int> t40 = texel(b40.x + x, b40.y + y);
            bool inner = x >= 8 && y >= 8 && x < b32.width + 8 && y < b32.height + 8;
            std::vector<int> want = inner ? texel(b32.x + x - 8, b32.y + y - 8) : std::vector<int>{0, 0, 0, 0};
            ASSERT_EQ(want, t40) << x << ", " << y;
            inked += t40[3] > 0;
        }
    EXPECT_GT(inked, 0);
}

TEST_F(TQFontRenderTest, RectangleTooLargeToBlurStaysDrawnSharp)
{
    // The convolution refuses the rectangle after the glyph is drawn: the
    // error reaches the caller, the cell keeps the sharp glyph, and the
    // FreeType glyphs are freed all the same (the sanitizer build's leak
    // check sees them otherwise).
    Reference ref = reference(400, 'W');
    ASSERT_GT((ref.width + 2) * (ref.rows + 2), TQ3DTexture::CONVOLUTION_TEXELS);
    TQFontGlyph g{};
    std::string error = TQ_NATIVE_ERROR_TEXT(TQFont::renderGlyph(TQFontStyle::load("/bigblur.fontstyle"), 'W', &g));
    EXPECT_EQ("Exceeded buffer size: " + std::to_string(ref.width + 2) + " " + std::to_string(ref.rows + 2) + "\n",
              error);
    EXPECT_TRUE(TQFont::s_texture_modified);
    for (int y = 0; y < ref.rows; y++)
        for (int x = 0; x < ref.width; x++) ASSERT_EQ(ref.at(x, y), texel(g.x + 1 + x, g.y + 1 + y)[3]) << x << ", " << y;
}

TEST_F(TQFontRenderTest, StrokedFillLiesInsideItsStroke)
{
    Reference fill = reference(24, 'O');
    Reference stroke = reference(24, 'O', 2);
    TQFontGlyph g = render("/outlined.fontstyle", 'O');
    EXPECT_EQ(stroke.width, g.width);
    EXPECT_EQ(stroke.rows, g.height);
    EXPECT_EQ(stroke.left, g.offset_x);
    EXPECT_EQ(-stroke.top, g.offset_y);
    ASSERT_GT(stroke.width, fill.width);

    // Where the fill covers fully, its gradient colour; where only the
    // stroke does, the stroke's (0x102030, made opaque).
    int dx = fill.left - stroke.left, dy = stroke.top - fill.top;
    const std::vector<int> strokeColour{0x10, 0x20, 0x30, 255};
    int fillTexels = 0, strokeTexels = 0;
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++) {
            std::vector<int> t = texel(g.x + x, g.y + y);
            int f = fill.at(x - dx, y - dy);
            if (f == 255) {
                EXPECT_EQ(255, t[3]) << x << ", " << y;
                EXPECT_NE(strokeColour, t) << x << ", " << y;
                fillTexels++;
            } else if (f == 0 && stroke.at(x, y) == 255) {
                EXPECT_EQ(strokeColour, t) << x << ", " << y;
                strokeTexels++;
            }
        }
    EXPECT_GT(fillTexels, 20);
    EXPECT_GT(strokeTexels, 20);
    EXPECT_TRUE(gapIsClear(g));
}

// A BDF font of one 10 x 3 glyph 'A', an 8-pixel strike. FreeType hands its
// glyphs out as 1-bit bitmaps, two bytes a row.
const char* const kTinyBDF = R"(STARTFONT 2.1
FONT -tq-tiny-medium-r-normal--8-80-72-72-c-110-iso10646-1
SIZE 8 72 72
FONTBOUNDINGBOX 10 8 0 -2
STARTPROPERTIES 6
PIXEL_SIZE 8
POINT_SIZE 80
FONT_ASCENT 6
FONT_DESCENT 2
CHARSET_REGISTRY "ISO10646"
CHARSET_ENCODING "1"
ENDPROPERTIES
CHARS 1
STARTCHAR A
ENCODING 65
SWIDTH 1000 0
DWIDTH 11 0
BBX 10 3 0 1
BITMAP
C0C0
3F00
AA80
ENDCHAR
ENDFONT
)";

TEST_F(TQFontRenderTest, BitmapFontGlyphsAreDrawnBitForBit)
{
    // The asset folder of this test: the BDF font beside the style.
    std::string folder = testing::TempDir() + "tqfont-bdf-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder + "/tiny.bdf");
        out << kTinyBDF;
    }
    TQResourceFile::setAssetFolder(folder.c_str());
    serve("/bitmap.fontstyle", "bitmap.fontstyle");

    TQFontGlyph g = render("/bitmap.fontstyle", 'A');
    const char* rows[] = {"##......##", "..######..", "#.#.#.#.#."};
    EXPECT_EQ(10, g.width);
    EXPECT_EQ(3, g.height);
    EXPECT_EQ(0, g.offset_x);
    EXPECT_EQ(-4, g.offset_y); // the top row 4 pixels above the baseline
    EXPECT_EQ(11, g.advance);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 10; x++) {
            std::vector<int> t = texel(g.x + x, g.y + y);
            if (rows[y][x] == '#') {
                // Fill over the stroke's copy of the bitmap: the gradient's
                // red-to-blue colour, opaque.
                EXPECT_EQ(255, t[3]) << x << ", " << y;
                EXPECT_EQ(0, t[1]) << x << ", " << y;
                EXPECT_NEAR(255, t[0] + t[2], 2) << x << ", " << y;
            } else {
                EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), t) << x << ", " << y;
            }
        }
    EXPECT_TRUE(gapIsClear(g));
    std::filesystem::remove_all(folder);
}

TEST_F(TQFontRenderTest, CellsTheAtlasCannotHoldRaiseTheAtlasError)
{
    // A glyph whose cell, blur margin included, is wider than the atlas:
    // refused before anything is drawn.
    Reference wide = reference(2048, 'W');
    ASSERT_GT(wide.width + 2 * 100 + 4, TQFont::s_backing_size);
    ASSERT_LE(wide.width + 4, TQFont::s_backing_size);
    TQFontGlyph g{};
    EXPECT_EQ("Ran out of Font texture atlas space.",
              TQ_NATIVE_ERROR_TEXT(TQFont::renderGlyph(TQFontStyle::load("/giant.fontstyle"), 'W', &g)));
    EXPECT_EQ(wide.width, g.width); // FreeType's metrics, but no cell
    EXPECT_EQ(0, g.x);
    EXPECT_EQ(0, TQFont::s_atlas.cursor);
    EXPECT_EQ(0, TQFont::s_atlas.shelf_top);
    EXPECT_FALSE(TQFont::s_texture_modified);

    // Large glyphs until the atlas is full.
    TQHandle large = TQFontStyle::load("/large.fontstyle");
    int placed = 0;
    std::string error;
    while (error.empty() && placed < 16) {
        error = TQ_NATIVE_ERROR_TEXT(TQFont::renderGlyph(large, 'M', &g));
        if (error == "<no error>") {
            error.clear();
            placed++;
        }
    }
    EXPECT_EQ("Ran out of Font texture atlas space.", error);
    EXPECT_GE(placed, 1);
    EXPECT_LE(placed, 4);
}

// ---------------------------------------------------------------------------
// The atlas in GL

// The glyph's rectangle of the atlas, from the CPU copy or from GL.
std::vector<uint8_t> cpuRect(const TQFontGlyph& g)
{
    std::vector<uint8_t> out;
    for (int y = g.y; y < g.y + g.height; y++)
        for (int x = g.x; x < g.x + g.width; x++)
            for (int v : texel(x, y)) out.push_back((uint8_t)v);
    return out;
}

std::vector<uint8_t> glRect(const TQFontGlyph& g)
{
    TQImage image = tqReadTexture(GL_TEXTURE_2D, TQ3DTexture(TQFont::getTexture()).getGLHandle(), GL_TEXTURE_2D, 0);
    std::vector<uint8_t> out;
    for (int y = g.y; y < g.y + g.height; y++)
        for (int x = g.x; x < g.x + g.width; x++) {
            TQRGBA t = image.at(x, y);
            out.insert(out.end(), {t.r, t.g, t.b, t.a});
        }
    return out;
}

bool allZero(const std::vector<uint8_t>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST_F(TQFontRenderTest, AtlasReachesGLInTheUpdateAfterAGlyphOnly)
{
    TQFontGlyph a = render("/plain.fontstyle", 'A');
    ASSERT_FALSE(allZero(cpuRect(a)));
    EXPECT_TRUE(allZero(glRect(a))); // drawn, not yet uploaded

    uint64_t calls = TQGL_callCount();
    TQFont::update();
    EXPECT_GT(TQGL_callCount(), calls);
    EXPECT_FALSE(TQFont::s_texture_modified);
    EXPECT_EQ(cpuRect(a), glRect(a));

    // Nothing drawn since: no upload. After reinit GL keeps the old texels
    // until the next glyph's update.
    std::vector<uint8_t> uploaded = glRect(a);
    TQFont::reinit();
    calls = TQGL_callCount();
    TQFont::update();
    EXPECT_EQ(calls, TQGL_callCount());
    EXPECT_EQ(uploaded, glRect(a));

    TQFontGlyph w = render("/plain.fontstyle", 'W');
    ASSERT_EQ(a.x, w.x);
    TQFont::update();
    EXPECT_EQ(cpuRect(w), glRect(w));
    EXPECT_NE(uploaded, glRect(a));
}

TEST_F(TQFontRenderTest, TextDrawnFromTheAtlasShowsAtItsPlace)
{
    // "AW" from a pen at (2, 40) in the window, y downward, one textured quad
    // per glyph at the pen plus the glyph's offsets, blended as premultiplied
    // colour. Nearest filtering: every pixel is one atlas texel.
    TQFontGlyph glyphs[2] = {render("/plain.fontstyle", 'A'), render("/plain.fontstyle", 'W')};
    TQFont::update();
    const int side = TQFont::s_backing_size;
    const int width = m_window.width(), height = m_window.height();

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, TQ3DTexture(TQFont::getTexture()).getGLHandle());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);

    // The expected image, composited the same way, top row first.
    std::vector<int> want((size_t)width * height * 3, 0);
    int pen = 2;
    const int baseline = 40;
    for (const TQFontGlyph& g : glyphs) {
        int x0 = pen + g.offset_x, y0 = baseline + g.offset_y;
        glBegin(GL_QUADS);
        glTexCoord2f((float)g.x / side, (float)g.y / side);
        glVertex2f((float)x0, (float)y0);
        glTexCoord2f((float)(g.x + g.width) / side, (float)g.y / side);
        glVertex2f((float)(x0 + g.width), (float)y0);
        glTexCoord2f((float)(g.x + g.width) / side, (float)(g.y + g.height) / side);
        glVertex2f((float)(x0 + g.width), (float)(y0 + g.height));
        glTexCoord2f((float)g.x / side, (float)(g.y + g.height) / side);
        glVertex2f((float)x0, (float)(y0 + g.height));
        glEnd();
        for (int y = 0; y < g.height; y++)
            for (int x = 0; x < g.width; x++) {
                int px = x0 + x, py = y0 + y;
                ASSERT_TRUE(px >= 0 && py >= 0 && px < width && py < height) << "glyph leaves the window";
                std::vector<int> t = texel(g.x + x, g.y + y);
                int* d = &want[((size_t)py * width + px) * 3];
                for (int c = 0; c < 3; c++) d[c] = t[c] + d[c] * (255 - t[3]) / 255;
            }
        pen += g.advance;
    }
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);

    TQImage expected(width, height);
    int inked = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int* d = &want[((size_t)y * width + x) * 3];
            inked += d[0] > 128;
            expected.set(x, height - 1 - y, TQRGBA{(uint8_t)d[0], (uint8_t)d[1], (uint8_t)d[2], 255});
        }
    EXPECT_GT(inked, 50);
    EXPECT_TRUE(tqImageNear(tqReadFramebuffer(), expected, 2));
}

// ---------------------------------------------------------------------------
// Glyphs for scripts

// The font world on the demo asset folder (its /fonts/DejaVuSans.ttf, and its
// script classes with "tqeng.TQFontGlyph"), with the VM running.
class TQFontGlyphScriptTest : public TQFontAtlasTest {
protected:
    void SetUp() override
    {
        TQFontAtlasTest::SetUp();
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
        TQScript::init();
    }

    // A new object of a class; fields of a TQFontGlyph start at a value no
    // glyph has, so a field left unset shows.
    static tqvm::Box make(const char* className)
    {
        tqvm::Box object;
        EXPECT_EQ(0, tqvm::VM::newObject(className, nullptr, 0, object));
        if (strcmp(className, "tqeng.TQFontGlyph") == 0)
            for (const char* f : kFields) tqvm::VM::setField(className, f, object, tqvm::VM::i32Box(-12345));
        return object;
    }
    static int field(tqvm::Box object, const char* name)
    {
        tqvm::Box v;
        EXPECT_EQ(0, tqvm::VM::getField("tqeng.TQFontGlyph", name, object, &v)) << name;
        return v.i32;
    }
    static constexpr const char* kFields[8] = {"unicode_id", "x",       "y",        "width",
                                               "height",     "advance", "offset_x", "offset_y"};
};

TEST_F(TQFontGlyphScriptTest, LoadGlyphSetsTheEightFieldsSignExtended)
{
    serve("/blur3.fontstyle", "blur3.fontstyle");
    TQFontStyle style(TQFontStyle::load("/blur3.fontstyle"));
    tqvm::Box first = make("tqeng.TQFontGlyph");
    tqvm::Box second = make("tqeng.TQFontGlyph");
    style.loadGlyph('A', first);
    style.loadGlyph('j', second);

    Reference a = reference(20, 'A'), j = reference(20, 'j');
    const int want[2][8] = {
        {'A', 2, 2, a.width + 6, a.rows + 6, a.advance, a.left - 3, -a.top - 3},
        {'j', 2 + a.width + 6 + 4, 2, j.width + 6, j.rows + 6, j.advance, j.left - 3, -j.top - 3},
    };
    tqvm::Box objects[2] = {first, second};
    for (int o = 0; o < 2; o++)
        for (int f = 0; f < 8; f++) EXPECT_EQ(want[o][f], field(objects[o], kFields[f])) << o << " " << kFields[f];
    // Negative 16-bit offsets stay negative.
    EXPECT_LT(field(first, "offset_y"), 0);
    EXPECT_LT(field(second, "offset_x"), 0);
}

TEST_F(TQFontGlyphScriptTest, LoadGlyphRefusesOtherObjectsBeforeTakingACell)
{
    serve("/plain.fontstyle", "plain.fontstyle");
    TQFontStyle style(TQFontStyle::load("/plain.fontstyle"));
    tqvm::Box objects[] = {tqvm::VM::nullBox(), make("tqeng.TQColliderResult")};
    for (const tqvm::Box& object : objects) {
        EXPECT_EQ("TQFontStyle::loadGlyph needs a tqeng.TQFontGlyph", TQ_NATIVE_ERROR_TEXT(style.loadGlyph('A', object)));
        EXPECT_EQ(0, TQFont::s_atlas.cursor);
        EXPECT_FALSE(TQFont::s_texture_modified);
    }
    // A full atlas leaves the object as it was.
    tqvm::Box glyph = make("tqeng.TQFontGlyph");
    TQFont::s_atlas.shelf_top = TQFont::s_backing_size;
    EXPECT_EQ("Ran out of Font texture atlas space.", TQ_NATIVE_ERROR_TEXT(style.loadGlyph('A', glyph)));
    for (const char* f : kFields) EXPECT_EQ(-12345, field(glyph, f)) << f;
}

} // namespace
