// The glyph atlas: its texture and CPU copy, the once-a-frame upload, and
// rendering a style's glyph with FreeType into a new cell.

#include "TQFont.h"

#include "TQ3DTexture.h"
#include "TQFontStyle.h"
#include "tqvm/TQNativeError.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <cstring>

TQHandle TQFont::s_texture;
bool TQFont::s_texture_modified = false;
TQBitmapAtlas TQFont::s_atlas;

namespace {

// The glyphs of one request, freed on every exit (a refused bitmap, a full
// atlas, a failed convolution).
struct GlyphPair {
    FT_Glyph fill = nullptr;
    FT_Glyph stroke = nullptr;
    GlyphPair() = default;
    GlyphPair(const GlyphPair&) = delete;
    GlyphPair& operator=(const GlyphPair&) = delete;
    ~GlyphPair()
    {
        if (fill) FT_Done_Glyph(fill);
        if (stroke) FT_Done_Glyph(stroke);
    }
};

// A glyph turned into a bitmap, with its place relative to the pen.
struct Placed {
    TQFontBitmap bitmap;
    int left, top;
};

// FreeType's results are not checked one by one: a glyph that did not end up
// as a bitmap (a failed load, stroke or rendering) draws as an empty one.
Placed toBitmap(FT_Glyph* glyph)
{
    if (*glyph) FT_Glyph_To_Bitmap(glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
    Placed out{TQFontBitmap{0, 0, 0, TQFontBitmap::GRAY, nullptr}, 0, 0};
    if (!*glyph || (*glyph)->format != FT_GLYPH_FORMAT_BITMAP) return out;
    FT_BitmapGlyph b = (FT_BitmapGlyph)*glyph;
    out.bitmap = TQFontBitmap{(int)b->bitmap.width, (int)b->bitmap.rows, b->bitmap.pitch, b->bitmap.pixel_mode,
                              b->bitmap.buffer};
    out.left = b->left;
    out.top = b->top;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// The atlas texture

void TQFont::init()
{
    initFaces();
    // The atlas keeps a reference from birth, so no sweep or unref kills it.
    s_texture = TQ3DTexture::createBacked2D(s_backing_size, s_backing_size, TQ3DTexture::BACKED_2D_FORMAT, 0, 0);
    TQ3DTexture(s_texture).ref();
    s_texture_modified = false;
    s_atlas.init(s_backing_size);
}

void TQFont::reinit()
{
    if (s_texture == TQHandle::null) return; // faces only: no atlas
    s_atlas.init(s_backing_size);
    memset(TQ3DTexture(s_texture).getBacking(), 0, (size_t)s_backing_size * s_backing_size * 4);
}

void TQFont::update()
{
    if (!s_texture_modified || s_texture == TQHandle::null) return;
    TQ3DTexture(s_texture).commitBacking();
    s_texture_modified = false;
}

// ---------------------------------------------------------------------------
// Rendering a glyph into a new cell

void TQFont::renderGlyph(TQHandle styleHandle, int code, TQFontGlyph* glyph)
{
    *glyph = TQFontGlyph{};
    const TQFontStyleImp& style = TQFontStyle(styleHandle).record();
    if (style.handle == TQHandle::null) TQ_RAISE("Handle failure");
    FT_Face face = s_ft_faces[*TQFont(style.font)];
    if (!face || s_texture == TQHandle::null) TQ_RAISE("Handle failure");

    FT_F26Dot6 size = (FT_F26Dot6)style.point_size * 64;
    FT_Set_Char_Size(face, size, size, 72, 72);
    if (style.stroke_size > 0)
        FT_Stroker_Set(s_ft_stroker, (FT_Fixed)style.stroke_size * 64, FT_STROKER_LINECAP_ROUND,
                       FT_STROKER_LINEJOIN_ROUND, 0);

    FT_Load_Glyph(face, FT_Get_Char_Index(face, (FT_ULong)(uint32_t)code), FT_LOAD_DEFAULT);
    glyph->advance = (int16_t)(face->glyph->advance.x >> 6);

    GlyphPair glyphs;
    FT_Get_Glyph(face->glyph, &glyphs.fill);
    Placed fill = toBitmap(&glyphs.fill);
    Placed outer = fill;
    if (style.stroke_size > 0) {
        FT_Get_Glyph(face->glyph, &glyphs.stroke);
        if (glyphs.stroke) FT_Glyph_StrokeBorder(&glyphs.stroke, s_ft_stroker, 0, 1);
        outer = toBitmap(&glyphs.stroke);
    }
    checkBitmap(fill.bitmap);
    checkBitmap(outer.bitmap);
    glyph->width = (int16_t)outer.bitmap.width;
    glyph->height = (int16_t)outer.bitmap.rows;
    glyph->offset_x = (int16_t)outer.left;
    glyph->offset_y = (int16_t)-outer.top;

    // A 2-texel gap on every side keeps neighbours apart under filtering;
    // the blur spreads into a margin of its radius inside the gap.
    int blur = style.blur_radius;
    int pad = 2 * blur;
    int64_t cellWidth = (int64_t)outer.bitmap.width + pad + 4;
    int64_t cellHeight = (int64_t)outer.bitmap.rows + pad + 4;
    int cx = 0, cy = 0;
    if (cellWidth > s_atlas.size || cellHeight > s_atlas.size ||
        !s_atlas.add((int)cellWidth, (int)cellHeight, &cx, &cy))
        TQ_RAISE("Ran out of Font texture atlas space.");

    glyph->x = (int16_t)(cx + 2);
    glyph->y = (int16_t)(cy + 2);
    glyph->width = (int16_t)(outer.bitmap.width + pad);
    glyph->height = (int16_t)(outer.bitmap.rows + pad);
    glyph->offset_x = (int16_t)(outer.left - blur);
    glyph->offset_y = (int16_t)(-outer.top - blur);

    // Drawing is clipped to the glyph's rectangle: nothing reaches a
    // neighbouring cell, whatever FreeType's bitmaps hold.
    TQFontCanvas canvas{TQ3DTexture(s_texture).getBacking() + ((ptrdiff_t)glyph->y * s_atlas.size + glyph->x) * 4,
                        s_atlas.size * 4, glyph->width, glyph->height};
    s_texture_modified = true;
    int ox = blur, oy = blur;
    if (style.stroke_size > 0) {
        renderBitmap(outer.bitmap, canvas, ox, oy, style.stroke_colour);
        ox += fill.left - outer.left;
        oy += outer.top - fill.top;
    }
    renderBitmapWithStyle(fill.bitmap, canvas, ox, oy, fill.top, style);

    if (blur > 0) {
        int taps = 2 * blur + 1 < MAX_KERNEL_TAPS ? 2 * blur + 1 : MAX_KERNEL_TAPS;
        float kernel[MAX_KERNEL_TAPS];
        createTentBlurKernel((float)taps, kernel);
        TQ3DTexture(s_texture).convolveSeparableBacking2D(glyph->x, glyph->y, glyph->width, glyph->height, taps,
                                                          kernel);
    }
}
