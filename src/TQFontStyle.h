#pragma once

#include "TQHandle.h"
#include "collections/TQArrayManager.h"
#include "tqvm/TQVM.h"

#include <cstdint>

class TQResourceFile;

// Font styles (handle type 24): how text looks, read from the engine's own
// 408-byte style files and shared by path. A style names a font, a point
// size, an outline stroke, a 16-stop vertical colour gradient and a blur;
// scripts ask it for glyphs, which the fonts render into the shared atlas
// (TQFont), and get each glyph's placement as a "tqeng.TQFontGlyph" object.
//
// The pool holds CAPACITY records; record 0 is reserved at init, so at most
// 63 styles load. Slots come from s_slots (the free-list encoding of
// TQArrayManagerBase). An occupied record holds its handle (value = slot), a
// loaded font and that font's metrics at the point size, fixed at load time.
// Every colour has alpha 0xFF whatever the file says. Styles are not counted
// or swept; a reload moves a style to a new record under the same handle.
//
// Main thread only.

struct TQFontStyleStop {
    int32_t position; // 0 at the line's ascent, 255 one point size below it
    uint32_t colour;  // 0xAARRGGBB, alpha 0xFF
};

struct TQFontStyleImp {
    int32_t point_size;
    int32_t stroke_size;    // 0: no outline
    uint32_t stroke_colour; // 0xAARRGGBB, alpha 0xFF
    int32_t blur_radius;    // 0: no blur
    TQFontStyleStop gradient[16];
    int32_t ascent, descent, leading; // the font's metrics at the point size
    TQHandle font;
    TQHandle handle; // the style's own handle; null when free
};

class TQFontStyle {
public:
    static constexpr int TYPE = TQHandle::TYPE_FONT_STYLE;
    static constexpr int CAPACITY = 64;
    static constexpr int FILE_SIZE = 408;
    static constexpr int PATH_SIZE = 256;

    static TQFontStyleImp s_entries[CAPACITY];
    static TQArrayManagerBase s_slots;

    // Binds to the style's record; the null handle gives record 0. A stale
    // handle, or a live handle of another type, raises.
    explicit TQFontStyle(TQHandle handle);
    int operator*() const { return m_slot; }
    const TQFontStyleImp& record() const { return s_entries[m_slot]; }

    // Empties the pool, reserves record 0 and registers the reload callback
    // of type 24.
    static void init();
    // Null for "" and "none"; the cached handle of a path already loaded;
    // otherwise reads the file through TQResourceFile (editor overrides
    // apply) and loads its font.
    static TQHandle load(const char* path);
    // Reads a style file into a new record. A file the glyph code could not
    // draw from (see the checks in TQFontStyle.cpp) is refused, and the
    // record is given back on every failure.
    static int loadAsset(TQResourceFile& file);
    static void reloadCallback(TQHandle handle, const char* path);
    // Frees the handle and the record; the font stays loaded.
    void destroy();

    static int allocSlot();
    static void deallocSlot(int slot);

    // Renders the glyph of `code` and fills the eight int fields of a
    // "tqeng.TQFontGlyph" object. Anything else (null included) is refused
    // before a cell is taken.
    void loadGlyph(int code, tqvm::Box glyph) const;
    static TQHandle getTexture();

    int getPointSize() const { return record().point_size; }
    int getStrokeSize() const { return record().stroke_size; }
    uint32_t getStrokeColor() const { return record().stroke_colour; }
    int getBlurRadius() const { return record().blur_radius; }
    int getAscent() const { return record().ascent; }
    int getDescent() const { return record().descent; }
    int getLeading() const { return record().leading; }
    TQHandle getFont() const { return record().font; }
    // Stops 0-15; no range test.
    const TQFontStyleStop* getGradient(int stop) const { return &record().gradient[stop]; }

    // Why a record's sizes could not be drawn from, or null: a point size
    // outside 1-2048, or a stroke and blur whose fixed cell margins alone are
    // wider than the atlas. The loader refuses such files; the glyph code
    // relies on this.
    static const char* checkSizes(const TQFontStyleImp& record);

    // Walks the pool: the free list, and every occupied record's handle and
    // font. Null when sound, else the broken rule. For tests.
    static const char* check();

private:
    int32_t m_slot;
};
