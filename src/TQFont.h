#pragma once

#include "TQHandle.h"
#include "collections/TQArrayManager.h"

#include <cstdint>

// Fonts (handle type 25) and the glyph atlas. A font is a FreeType face
// opened from a font file in the asset folder; glyphs are rendered on demand
// for a font style (TQFontStyle) into one shared 2048 x 2048 RGBA texture
// with a CPU copy, and the copy goes to GL at most once per frame. Scripts
// lay out and draw text themselves from the glyph cells they are given.
//
// The pool holds CAPACITY faces. Slot 0 is reserved at init and never handed
// out, so at most 7 fonts load; slots come from s_slots (the free-list
// encoding of TQArrayManagerBase). An occupied slot holds the font's handle
// (value = slot) and an open face; a free slot holds neither. Fonts are not
// counted or swept: a font stays until the process ends, and a reload moves
// it to a new slot under the same handle.
//
// The atlas texture holds colour premultiplied by alpha; texels not drawn
// yet are transparent black. Cells are packed shelf by shelf and never freed
// until reinit; there is no glyph cache, so every request takes a new cell.
//
// Main thread only: one stroker and one face per font serve every style, and
// rendering sets the face's size for each glyph.

typedef struct FT_FaceRec_* FT_Face;
typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_StrokerRec_* FT_Stroker;

struct TQFontStyleImp;

// Where one rendered glyph lies in the atlas and how to place it.
struct TQFontGlyph {
    int16_t x, y;          // top-left texel of the glyph's rectangle
    int16_t width, height; // rectangle size in texels, blur margin included
    int16_t offset_x;      // pen position to the rectangle's left edge
    int16_t offset_y;      // baseline to the rectangle's top edge, downward
    int16_t advance;       // horizontal pen advance in whole pixels
};

// The shelf packer: cells go left to right along the current shelf; a cell
// that does not fit the shelf's remaining width opens a new shelf below the
// tallest cell of the old one.
struct TQBitmapAtlas {
    int32_t size;         // side of the square atlas
    int32_t shelf_top;    // y of the current shelf
    int32_t shelf_height; // tallest cell on the current shelf
    int32_t cursor;       // x where the next cell on the shelf starts

    void init(int size);
    // A place for a width x height cell, or false when none is left. A cell
    // wider or taller than the atlas is refused outright.
    bool add(int width, int height, int* x, int* y);
};

// A glyph bitmap as FreeType hands it out: `rows` rows of `width` pixels,
// each row |pitch| bytes after the one above it; a negative pitch stores the
// rows bottom-up, the top row last in memory. GRAY holds one coverage byte
// per pixel, MONO one bit per pixel, most significant first. The values are
// FreeType's pixel modes.
struct TQFontBitmap {
    enum { MONO = 1, GRAY = 2 };
    int width;
    int rows;
    int pitch;
    int mode;
    const uint8_t* buffer;
};

// A rectangle of RGBA8 texels that glyphs are composited into; drawing is
// clipped to it.
struct TQFontCanvas {
    uint8_t* texels; // top-left texel
    int stride;      // bytes from one row to the next
    int width;
    int height;
};

struct TQFontImp {
    TQHandle handle; // the font's own handle (value = slot); null when free
};

class TQFont {
public:
    static constexpr int TYPE = TQHandle::TYPE_FONT;
    static constexpr int CAPACITY = 8;
    static constexpr int s_backing_size = 2048;
    static constexpr int MAX_KERNEL_TAPS = 65;

    static TQFontImp s_entries[CAPACITY];
    static FT_Face s_ft_faces[CAPACITY];
    static TQArrayManagerBase s_slots;
    static TQHandle s_texture;
    static bool s_texture_modified;
    static TQBitmapAtlas s_atlas;
    static FT_Library s_ft;
    static FT_Stroker s_ft_stroker;

    // Binds to the font's slot; the null handle gives slot 0. A stale handle,
    // or a live handle of another type, raises.
    explicit TQFont(TQHandle handle);
    int operator*() const { return m_slot; }

    // ---- the pool and the faces (TQFont.cpp)

    // The pool and FreeType alone: enough to load fonts and styles without
    // a GL context (the style tests and the style loader's fuzz target).
    // init, which needs GL, calls it first.
    static void initFaces();

    // Null for "" and "none"; the cached handle of a path already loaded;
    // otherwise opens the face. "Failed to load Font" when FreeType cannot
    // open it, "Exceeded texture count" when the pool is full.
    static TQHandle load(const char* path);
    // Opens face 0 of <asset folder>/<path> in a new slot.
    static int loadAsset(const char* path);
    static void reloadCallback(TQHandle handle, const char* path);
    // Closes the face and frees the handle and the slot.
    void destroy();

    static int allocSlot();
    static void deallocSlot(int slot);

    // The face's metrics at a point size (72 dpi: a point is a pixel), in
    // whole pixels rounded down; the descent as a positive number.
    void getMetrics(int pointSize, int* ascent, int* descent, int* height) const;

    // Walks the pool: the free list, and every occupied slot's handle and
    // face. Null when sound, else the broken rule. For tests.
    static const char* check();

    // ---- the atlas (TQFont_atlas.cpp)

    // Start-up: initFaces, then the atlas texture, which keeps one reference
    // for ever, and an empty packer.
    static void init();
    // For the editor's re-initialisation: an empty packer and a cleared CPU
    // copy. Fonts stay loaded; GL keeps the old texels until the next glyph.
    static void reinit();
    // Once per frame: uploads the CPU copy when glyphs were drawn since the
    // last upload.
    static void update();
    static TQHandle getTexture() { return s_texture; }
    // Renders one glyph of a style into a new cell of the atlas. A cell the
    // atlas cannot hold raises "Ran out of Font texture atlas space." before
    // anything is drawn.
    static void renderGlyph(TQHandle style, int code, TQFontGlyph* glyph);

    // ---- glyph drawing, on any canvas (TQFont_glyph.cpp)

    // Refuses a bitmap the compositing cannot read: a pixel mode other than
    // GRAY and MONO, or rows shorter than the width.
    static void checkBitmap(const TQFontBitmap& bitmap);
    // Composites coverage over the canvas at (x, y) in one colour 0xAARRGGBB
    // (premultiplied "over"), integer arithmetic throughout.
    static void renderBitmap(const TQFontBitmap& bitmap, TQFontCanvas& canvas, int x, int y, uint32_t colour);
    // The same with the colour of each row taken from the style's gradient;
    // `top` is the bitmap's top above the baseline.
    static void renderBitmapWithStyle(const TQFontBitmap& bitmap, TQFontCanvas& canvas, int x, int y, int top,
                                      const TQFontStyleImp& style);
    // n taps of a tent of width n whose areas sum to 1.
    static void createTentBlurKernel(float n, float* kernel);

private:
    int32_t m_slot;
};
