// Font and style loading: the style file, its refusals, caching by path, the
// pools' limits, reloads in place and the fonts' metrics.

#include "support/TQFontTestSupport.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class TQFontStyleTest : public TQFontWorldTest {};

// FreeType's own metrics of DejaVu Sans at a point size, at 72 dpi.
void freeTypeMetrics(int points, int* ascent, int* descent, int* height)
{
    FT_Library lib;
    FT_Face face;
    ASSERT_EQ(0, FT_Init_FreeType(&lib));
    ASSERT_EQ(0, FT_New_Face(lib, TQ_FONT_FIXTURES "/fonts/DejaVuSans.ttf", 0, &face));
    FT_Set_Char_Size(face, points * 64, points * 64, 72, 72);
    *ascent = (int)(face->size->metrics.ascender >> 6);
    *descent = -(int)(face->size->metrics.descender >> 6);
    *height = (int)(face->size->metrics.height >> 6);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST_F(TQFontStyleTest, LoadsTheFileWithOpaqueColoursAndTheFontsMetrics)
{
    TQHandle h = TQFontStyle::load("/outlined.fontstyle");
    ASSERT_NE(TQHandle::null, h);
    EXPECT_EQ(TQFontStyle::TYPE, h.getType());
    TQFontStyle style(h);
    EXPECT_EQ(24, style.getPointSize());
    EXPECT_EQ(2, style.getStrokeSize());
    EXPECT_EQ(0, style.getBlurRadius());
    // The file's colour words have top bytes 0x00 and 0x7F.
    EXPECT_EQ(0xFF102030u, style.getStrokeColor());
    EXPECT_EQ(0, style.getGradient(0)->position);
    EXPECT_EQ(0xFFFF0000u, style.getGradient(0)->colour);
    EXPECT_EQ(128, style.getGradient(1)->position);
    EXPECT_EQ(0xFF00FF00u, style.getGradient(1)->colour);
    for (int i = 2; i < 16; i++) {
        EXPECT_EQ(255, style.getGradient(i)->position) << i;
        EXPECT_EQ(0xFF0000FFu, style.getGradient(i)->colour) << i;
    }

    int ascent, descent, height;
    freeTypeMetrics(24, &ascent, &descent, &height);
    EXPECT_EQ(ascent, style.getAscent());
    EXPECT_EQ(descent, style.getDescent());
    EXPECT_EQ(height, style.getLeading());
    EXPECT_GT(style.getDescent(), 0);

    EXPECT_EQ(TQFont::load("/fonts/DejaVuSans.ttf"), style.getFont());
    EXPECT_EQ(TQFont::getTexture(), TQFontStyle::getTexture());
}

TEST_F(TQFontStyleTest, FontMetricsMatchFreeTypeAcrossSizes)
{
    TQFont font(TQFont::load("/fonts/DejaVuSans.ttf"));
    for (int points : {1, 7, 13, 32, 100, 2048}) {
        int want[3], got[3];
        freeTypeMetrics(points, &want[0], &want[1], &want[2]);
        font.getMetrics(points, &got[0], &got[1], &got[2]);
        for (int i = 0; i < 3; i++) EXPECT_EQ(want[i], got[i]) << points << " points, metric " << i;
    }
}

TEST_F(TQFontStyleTest, CachesByPathAndSharesFonts)
{
    serve("/style.fontstyle", "plain.fontstyle");
    TQHandle first = TQFontStyle::load("/style.fontstyle");
    // The file changes; a second load is answered from the cache.
    serve("/style.fontstyle", "outlined.fontstyle");
    EXPECT_EQ(first, TQFontStyle::load("/style.fontstyle"));
    EXPECT_EQ(32, TQFontStyle(first).getPointSize());

    TQHandle other = TQFontStyle::load("/blur3.fontstyle");
    EXPECT_NE(first, other);
    EXPECT_EQ(TQFontStyle(first).getFont(), TQFontStyle(other).getFont());
    EXPECT_EQ(2, TQFont::s_slots.used); // the reserved slot and one face

    EXPECT_EQ(TQHandle::null, TQFontStyle::load(""));
    EXPECT_EQ(TQHandle::null, TQFontStyle::load("none"));
    EXPECT_EQ(TQHandle::null, TQFont::load(""));
    EXPECT_EQ(TQHandle::null, TQFont::load("none"));
}

TEST_F(TQFontStyleTest, RefusesBadFilesAndGivesTheirRecordsBack)
{
    struct Case {
        const char* path;
        std::string error; // the start of the message after its location
    };
    const std::string folder = TQ_FONT_FIXTURES;
    const Case cases[] = {
        {"/version1.fontstyle", "Invalid TQFontStyle version expecting 0"},
        {"/unterminated.fontstyle", "Invalid TQFontStyle '" + folder + "//unterminated.fontstyle': font path not terminated"},
        {"/short.fontstyle", "TQResourceFile Exceeded file size: '" + folder + "//short.fontstyle'"},
        {"/size0.fontstyle", "Invalid TQFontStyle '" + folder + "//size0.fontstyle': point size outside 1-2048"},
        {"/nofont.fontstyle", "Invalid TQFontStyle '" + folder + "//nofont.fontstyle': no font"},
        {"/hugeblur.fontstyle",
         "Invalid TQFontStyle '" + folder + "//hugeblur.fontstyle': stroke and blur leave no glyph room in the atlas"},
        {"/outside.fontstyle", "Failed to load Font"},
        {"/missing.fontstyle", "Failed to load Font"},
        {"/absent.fontstyle", "TQResourceFile File not found: '" + folder + "//absent.fontstyle'"},
    };
    // Many more failures than the pool has records: each gives its record
    // back.
    for (int round = 0; round < 8; round++) {
        for (const Case& c : cases) {
            std::string got = TQ_NATIVE_ERROR_TEXT(TQFontStyle::load(c.path));
            EXPECT_EQ(c.error, got.substr(0, c.error.size())) << c.path;
            EXPECT_EQ(TQHandle::null, TQStringMap::fetch(c.path, true)->handle) << c.path;
            EXPECT_EQ(1, TQFontStyle::s_slots.used) << c.path;
            ASSERT_EQ(nullptr, TQFontStyle::check()) << c.path;
        }
    }
    EXPECT_NE(TQHandle::null, TQFontStyle::load("/plain.fontstyle"));
    // Neither the escaping path nor the missing font took a font slot.
    EXPECT_EQ(2, TQFont::s_slots.used);
}

TEST_F(TQFontStyleTest, FontsOpenOnlyRegularFiles)
{
    // A FIFO would stall FreeType's open for ever; a folder is no font.
    std::string folder = testing::TempDir() + "tqfont-special-" + std::to_string(getpid());
    std::filesystem::create_directories(folder + "/folder.ttf");
    ASSERT_EQ(0, mkfifo((folder + "/fifo.ttf").c_str(), 0600));
    TQResourceFile::setAssetFolder(folder.c_str());
    for (const char* path : {"/fifo.ttf", "/folder.ttf"}) {
        EXPECT_EQ("Failed to load Font", TQ_NATIVE_ERROR_TEXT(TQFont::load(path))) << path;
        EXPECT_EQ(1, TQFont::s_slots.used) << path;
    }
    std::filesystem::remove_all(folder);
}

TEST_F(TQFontStyleTest, PoolsHoldSixtyThreeStylesAndSevenFonts)
{
    std::vector<char> bytes = tqFontFixture("plain.fontstyle");
    for (int i = 1; i <= 63; i++) {
        std::string name = "/s" + std::to_string(i) + ".fontstyle";
        TQResourceFile::override(name.c_str(), bytes.data(), (int)bytes.size());
        ASSERT_NE(TQHandle::null, TQFontStyle::load(name.c_str())) << i;
    }
    TQResourceFile::override("/s64.fontstyle", bytes.data(), (int)bytes.size());
    EXPECT_EQ("Exceeded texture count", TQ_NATIVE_ERROR_TEXT(TQFontStyle::load("/s64.fontstyle")));
    EXPECT_EQ(64, TQFontStyle::s_slots.used);

    // Seven names of the one file are seven fonts (one is already loaded by
    // the styles); the eighth name finds the pool full.
    const char* names[] = {"fonts/DejaVuSans.ttf",   "./fonts/DejaVuSans.ttf",  "//fonts/DejaVuSans.ttf",
                           "/./fonts/DejaVuSans.ttf", "/fonts/./DejaVuSans.ttf", "/fonts//DejaVuSans.ttf"};
    for (const char* name : names) ASSERT_NE(TQHandle::null, TQFont::load(name)) << name;
    EXPECT_EQ("Exceeded texture count", TQ_NATIVE_ERROR_TEXT(TQFont::load("/.//fonts/DejaVuSans.ttf")));
    EXPECT_EQ(TQHandle::null, TQStringMap::fetch("/.//fonts/DejaVuSans.ttf", true)->handle);
}

TEST_F(TQFontStyleTest, RefusesHandlesOfOtherTypes)
{
    TQHandle style = TQFontStyle::load("/plain.fontstyle");
    TQHandle font = TQFontStyle(style).getFont();
    TQHandle data = TQHandle::alloc(TQHandle::TYPE_BINARY_DATA, 1);
    // A path whose cached asset is of another type, and wrappers given one.
    TQStringMap::fetch("/data.bin", true)->handle = data;
    auto expecting = [](const char* what, TQHandle h) {
        char text[64];
        snprintf(text, sizeof(text), "Expecting a %s handle (%x)", what, h.raw_handle());
        return std::string(text);
    };
    EXPECT_EQ(expecting("font style", data), TQ_NATIVE_ERROR_TEXT(TQFontStyle::load("/data.bin")));
    EXPECT_EQ(expecting("font", data), TQ_NATIVE_ERROR_TEXT(TQFont::load("/data.bin")));
    EXPECT_EQ(expecting("font", style), TQ_NATIVE_ERROR_TEXT(TQFont::load("/plain.fontstyle")));
    EXPECT_EQ(expecting("font style", font), TQ_NATIVE_ERROR_TEXT(TQFontStyle{font}));
    EXPECT_EQ(expecting("font", style), TQ_NATIVE_ERROR_TEXT(TQFont{style}));
    TQStringMap::fetch("/data.bin", true)->handle = TQHandle::null;
    data.dealloc();
}

TEST_F(TQFontStyleTest, ReloadsInPlaceUnderTheSameHandle)
{
    serve("/style.fontstyle", "plain.fontstyle");
    TQHandle style = TQFontStyle::load("/style.fontstyle");
    int oldSlot = *TQFontStyle(style);

    serve("/style.fontstyle", "outlined.fontstyle");
    TQHandle::reload("/style.fontstyle");
    EXPECT_TRUE(style.isValid());
    EXPECT_NE(oldSlot, *TQFontStyle(style));
    EXPECT_EQ(24, TQFontStyle(style).getPointSize());
    EXPECT_EQ(2, TQFontStyle::s_slots.used);

    // A reload the loader refuses leaves the style as it was.
    serve("/style.fontstyle", "version1.fontstyle");
    EXPECT_EQ("Invalid TQFontStyle version expecting 0", TQ_NATIVE_ERROR_TEXT(TQHandle::reload("/style.fontstyle")));
    EXPECT_EQ(24, TQFontStyle(style).getPointSize());
    EXPECT_EQ(2, TQFontStyle::s_slots.used);

    // The font reloads into a new slot; the style keeps its handle and can
    // still take metrics from it.
    TQHandle font = TQFontStyle(style).getFont();
    int fontSlot = *TQFont(font);
    TQHandle::reload("/fonts/DejaVuSans.ttf");
    EXPECT_TRUE(font.isValid());
    EXPECT_NE(fontSlot, *TQFont(font));
    EXPECT_EQ(font, TQFont::load("/fonts/DejaVuSans.ttf"));
    int a, d, h;
    TQFont(font).getMetrics(24, &a, &d, &h);
    EXPECT_EQ(TQFontStyle(style).getAscent(), a);
    EXPECT_EQ(2, TQFont::s_slots.used);
}

} // namespace
