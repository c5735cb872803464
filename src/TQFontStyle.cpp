#include "TQFontStyle.h"

#include "TQFont.h"
#include "TQReloadInPlace.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstring>

TQFontStyleImp TQFontStyle::s_entries[TQFontStyle::CAPACITY];
TQArrayManagerBase TQFontStyle::s_slots;

namespace {

// Every refusal of a style file's contents, naming the file.
[[noreturn]] void refuse(const TQResourceFile& file, const char* why)
{
    TQ_RAISE("Invalid TQFontStyle '%s': %s", file.getPath(), why);
}

// Gives back a record that no handle names yet.
void releaseRecord(int slot)
{
    TQFontStyle::s_entries[slot] = TQFontStyleImp{};
    TQFontStyle::deallocSlot(slot);
}

} // namespace

TQFontStyle::TQFontStyle(TQHandle handle) : m_slot(handle.resolveAs(TYPE, "Expecting a font style handle")) {}

// ---------------------------------------------------------------------------
// Pool

void TQFontStyle::init()
{
    if (s_slots.slots) TQ_FREE(s_slots.slots);
    s_slots._init("TQFontStyle", CAPACITY);
    for (TQFontStyleImp& e : s_entries) e = TQFontStyleImp{};
    TQHandle::setReloadCallback(TYPE, reloadCallback);
}

int TQFontStyle::allocSlot()
{
    if (s_slots.isFull()) TQ_RAISE("Exceeded texture count");
    return s_slots.alloc();
}

void TQFontStyle::deallocSlot(int slot)
{
    s_slots.dealloc(slot);
}

const char* TQFontStyle::check()
{
    if (const char* broken = s_slots.check()) return broken;
    if (s_entries[0].handle != TQHandle::null) return "record 0 holds a style";
    for (int i = 1; i < CAPACITY; i++) {
        const TQFontStyleImp& e = s_entries[i];
        if (!s_slots.isOccupied(i)) {
            if (e.handle != TQHandle::null) return "free record holds a style";
            continue;
        }
        if (e.handle == TQHandle::null || !e.handle.isValid()) return "occupied record without a live handle";
        if (e.handle.getType() != TYPE) return "record handle of another type";
        if (*e.handle != i) return "record handle does not lead back to its record";
        if (e.font == TQHandle::null || !e.font.isValid() || e.font.getType() != TQFont::TYPE)
            return "occupied record without a live font";
        if (checkSizes(e)) return "record sizes the glyph code cannot draw";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Loading, reloading, destroying

TQHandle TQFontStyle::load(const char* path)
{
    if (!path || !*path || strcmp(path, "none") == 0) return TQHandle::null;
    TQStringMap::Entry* entry = TQStringMap::fetch(path, true);
    // The path may name an asset of another type: refused by the wrapper,
    // not taken for a slot of this pool.
    if (entry->handle != TQHandle::null && entry->handle.isValid()) {
        (void)TQFontStyle(entry->handle);
        return entry->handle;
    }

    TQResourceFile file(path, 0);
    int slot = loadAsset(file);
    TQHandle handle;
    try {
        handle = TQHandle::alloc(TYPE, slot);
    } catch (...) {
        releaseRecord(slot);
        throw;
    }
    s_entries[slot].handle = handle;
    entry->handle = handle;
    return handle;
}

const char* TQFontStyle::checkSizes(const TQFontStyleImp& e)
{
    // One point is one pixel: an em wider than the atlas leaves no glyph
    // with ink a cell, and larger sizes overflow FreeType's 26.6 arithmetic.
    if (e.point_size < 1 || e.point_size > TQFont::s_backing_size) return "point size outside 1-2048";
    if (e.stroke_size < 0 || e.blur_radius < 0) return "stroke or blur out of range";
    // A stroked glyph is at least twice the stroke wide, and every cell adds
    // the blur margin on both sides and a 2-texel gap around it.
    int64_t margins = 2 * (int64_t)e.stroke_size + 2 * (int64_t)e.blur_radius + 4;
    if (margins > TQFont::s_backing_size) return "stroke and blur leave no glyph room in the atlas";
    return nullptr;
}

int TQFontStyle::loadAsset(TQResourceFile& file)
{
    int slot = allocSlot();
    TQFontStyleImp& e = s_entries[slot];
    e = TQFontStyleImp{};
    // A failed load gives its record back: otherwise 63 bad files would
    // exhaust the pool for good.
    try {
        file.skip(4);
        if (file.readU32() != 0) TQ_RAISE("Invalid TQFontStyle version expecting 0");
        char path[PATH_SIZE];
        file.read(path, PATH_SIZE);
        if (!memchr(path, 0, PATH_SIZE)) refuse(file, "font path not terminated");
        e.point_size = (int32_t)file.readU32();
        e.stroke_size = (int32_t)file.readU32();
        e.stroke_colour = file.readU32() | 0xff000000u;
        e.blur_radius = (int32_t)file.readU32();
        for (TQFontStyleStop& stop : e.gradient) {
            stop.position = (int32_t)file.readU32();
            stop.colour = file.readU32() | 0xff000000u;
        }
        if (const char* why = checkSizes(e)) refuse(file, why);
        // Without a font there is no face to draw from and no metrics.
        if (!path[0] || strcmp(path, "none") == 0) refuse(file, "no font");

        e.font = TQFont::load(path);
        TQFont(e.font).getMetrics(e.point_size, &e.ascent, &e.descent, &e.leading);
    } catch (...) {
        releaseRecord(slot);
        throw;
    }
    return slot;
}

void TQFontStyle::reloadCallback(TQHandle handle, const char* path)
{
    // A file that has gone or is refused, a full pool or no handle left
    // leave the style as it was.
    TQHandle_reloadInPlace(
        handle,
        [&] {
            TQResourceFile file(path, 0);
            return loadAsset(file);
        },
        releaseRecord,
        [&](int old, int fresh, TQHandle temporary) {
            s_entries[fresh].handle = handle;
            s_entries[old].handle = temporary;
        },
        [](TQHandle temporary) { TQFontStyle(temporary).destroy(); });
}

void TQFontStyle::destroy()
{
    TQFontStyleImp& e = s_entries[m_slot];
    if (m_slot == 0 || e.handle == TQHandle::null) TQ_RAISE("Handle failure");
    e.handle.dealloc("TQFontStyle");
    releaseRecord(m_slot);
}

// ---------------------------------------------------------------------------
// Glyphs

TQHandle TQFontStyle::getTexture()
{
    return TQFont::getTexture();
}

void TQFontStyle::loadGlyph(int code, tqvm::Box object) const
{
    // Checked before the glyph takes a cell: a request that cannot be
    // answered must not use up atlas space.
    bool isGlyph = false;
    if (tqvm::VM::isNull(object) || tqvm::VM::objectInstanceOf("tqeng.TQFontGlyph", object, &isGlyph) || !isGlyph)
        TQ_RAISE("TQFontStyle::loadGlyph needs a tqeng.TQFontGlyph");
    TQFontGlyph g;
    TQFont::renderGlyph(record().handle, code, &g);
    const struct {
        const char* name;
        int value;
    } fields[] = {
        {"unicode_id", code}, {"x", g.x},           {"y", g.y},           {"width", g.width},
        {"height", g.height}, {"advance", g.advance}, {"offset_x", g.offset_x}, {"offset_y", g.offset_y},
    };
    for (const auto& f : fields) {
        if (tqvm::VM::setField("tqeng.TQFontGlyph", f.name, object, tqvm::VM::i32Box(f.value)))
            TQ_RAISE("TQFontStyle::loadGlyph could not set %s: %s", f.name, tqvm::VM::getErrorMessage());
    }
}
