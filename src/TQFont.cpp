#include "TQFont.h"

#include "TQReloadInPlace.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H

#include <cstdio>
#include <cstring>

TQFontImp TQFont::s_entries[TQFont::CAPACITY];
FT_Face TQFont::s_ft_faces[TQFont::CAPACITY];
TQArrayManagerBase TQFont::s_slots;
FT_Library TQFont::s_ft = nullptr;
FT_Stroker TQFont::s_ft_stroker = nullptr;

namespace {

// Closes every open face and FreeType itself, so that init can run again.
void releaseFreeType()
{
    for (int i = 0; i < TQFont::CAPACITY; i++) {
        if (TQFont::s_ft_faces[i]) FT_Done_Face(TQFont::s_ft_faces[i]);
        TQFont::s_ft_faces[i] = nullptr;
    }
    if (TQFont::s_ft_stroker) FT_Stroker_Done(TQFont::s_ft_stroker);
    if (TQFont::s_ft) FT_Done_FreeType(TQFont::s_ft);
    TQFont::s_ft_stroker = nullptr;
    TQFont::s_ft = nullptr;
}

// Gives back a slot that loadAsset filled but no handle names yet.
void closeSlot(int slot)
{
    FT_Done_Face(TQFont::s_ft_faces[slot]);
    TQFont::s_ft_faces[slot] = nullptr;
    TQFont::deallocSlot(slot);
}

} // namespace

TQFont::TQFont(TQHandle handle) : m_slot(handle.resolveAs(TYPE, "Expecting a font handle")) {}

// ---------------------------------------------------------------------------
// Pool

void TQFont::initFaces()
{
    releaseFreeType();
    if (s_slots.slots) TQ_FREE(s_slots.slots);
    s_slots._init("TQFont", CAPACITY);
    memset((void*)s_entries, 0, sizeof(s_entries));
    TQHandle::setReloadCallback(TYPE, reloadCallback);
    FT_Init_FreeType(&s_ft);
    FT_Stroker_New(s_ft, &s_ft_stroker);
}

int TQFont::allocSlot()
{
    if (s_slots.isFull()) TQ_RAISE("Exceeded texture count");
    return s_slots.alloc();
}

void TQFont::deallocSlot(int slot)
{
    s_slots.dealloc(slot);
}

const char* TQFont::check()
{
    if (const char* broken = s_slots.check()) return broken;
    if (s_entries[0].handle != TQHandle::null || s_ft_faces[0]) return "slot 0 holds a font";
    for (int i = 1; i < CAPACITY; i++) {
        const TQFontImp& e = s_entries[i];
        if (!s_slots.isOccupied(i)) {
            if (e.handle != TQHandle::null || s_ft_faces[i]) return "free slot holds a font";
            continue;
        }
        if (e.handle == TQHandle::null || !e.handle.isValid()) return "occupied slot without a live handle";
        if (e.handle.getType() != TYPE) return "slot handle of another type";
        if (*e.handle != i) return "slot handle does not lead back to its slot";
        if (!s_ft_faces[i]) return "occupied slot without a face";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Loading, reloading, destroying

TQHandle TQFont::load(const char* path)
{
    if (!path || !*path || strcmp(path, "none") == 0) return TQHandle::null;
    TQStringMap::Entry* entry = TQStringMap::fetch(path, true);
    // The path may name an asset of another type: refused by the wrapper,
    // not taken for a slot of this pool.
    if (entry->handle != TQHandle::null && entry->handle.isValid()) {
        (void)TQFont(entry->handle);
        return entry->handle;
    }

    int slot = loadAsset(path);
    TQHandle handle;
    try {
        handle = TQHandle::alloc(TYPE, slot);
    } catch (...) {
        closeSlot(slot);
        throw;
    }
    s_entries[slot].handle = handle;
    entry->handle = handle;
    return handle;
}

int TQFont::loadAsset(const char* path)
{
    int slot = allocSlot();
    s_entries[slot] = TQFontImp{};
    s_ft_faces[slot] = nullptr;

    // FreeType opens the file itself, so the reader's rules are applied
    // here: the path is joined the way readers join theirs, so a style file
    // or a script cannot reach a file outside the asset folder, and a FIFO
    // or a device posing as a font cannot stall the engine.
    char name[TQResourceFile::PATH_CAPACITY];
    bool usable = TQResourceFile::fullPath(path, name) && s_ft;
    if (usable) {
        FILE* f = TQResourceFile::openRegular(name, nullptr);
        usable = f != nullptr;
        if (f) fclose(f);
    }
    FT_Face face = nullptr;
    if (!usable || FT_New_Face(s_ft, name, 0, &face) != 0) {
        deallocSlot(slot);
        TQ_RAISE("Failed to load Font");
    }
    s_ft_faces[slot] = face;
    return slot;
}

void TQFont::reloadCallback(TQHandle handle, const char* path)
{
    // A face that no longer opens, a full pool or no handle left leave the
    // font as it was.
    TQHandle_reloadInPlace(
        handle, [&] { return loadAsset(path); }, closeSlot,
        [&](int old, int fresh, TQHandle temporary) {
            s_entries[fresh].handle = handle;
            s_entries[old].handle = temporary;
        },
        [](TQHandle temporary) { TQFont(temporary).destroy(); });
}

void TQFont::destroy()
{
    TQFontImp& e = s_entries[m_slot];
    if (m_slot == 0 || e.handle == TQHandle::null) TQ_RAISE("Handle failure");
    FT_Done_Face(s_ft_faces[m_slot]);
    s_ft_faces[m_slot] = nullptr;
    e.handle.dealloc("TQFont");
    e = TQFontImp{};
    deallocSlot(m_slot);
}

// ---------------------------------------------------------------------------
// Metrics

void TQFont::getMetrics(int pointSize, int* ascent, int* descent, int* height) const
{
    FT_Face face = s_ft_faces[m_slot];
    if (!face) TQ_RAISE("Handle failure");
    FT_Set_Char_Size(face, (FT_F26Dot6)pointSize * 64, (FT_F26Dot6)pointSize * 64, 72, 72);
    // 26.6 fixed point to whole pixels, toward minus infinity.
    const FT_Size_Metrics& m = face->size->metrics;
    *ascent = (int)(m.ascender >> 6);
    *descent = -(int)(m.descender >> 6);
    *height = (int)(m.height >> 6);
}

// ---------------------------------------------------------------------------
// The shelf packer

void TQBitmapAtlas::init(int side)
{
    size = side;
    shelf_top = 0;
    shelf_height = 0;
    cursor = 0;
}

bool TQBitmapAtlas::add(int width, int height, int* x, int* y)
{
    // A cell wider than the atlas would be placed at x 0 and run past its
    // row, and near the bottom past the atlas itself.
    if (width < 0 || height < 0 || width > size || height > size) return false;
    if (cursor + width > size) {
        shelf_top += shelf_height;
        shelf_height = 0;
        cursor = 0;
    }
    if (shelf_top + height > size) return false;
    *x = cursor;
    *y = shelf_top;
    if (height > shelf_height) shelf_height = height;
    cursor += width;
    return true;
}
