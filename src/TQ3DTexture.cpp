// The texture pool: its table, the wrapper, references, use generations and
// the sweep. Files are TQ3DTexture_file.cpp; textures made in memory
// TQ3DTexture_memory.cpp.

#include "TQ3DTexture.h"
#include "TQ3DTexture_private.h"

#include "TQGL.h"
#include "TQMemory.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

// Keeps the fixed table of texture records and decides when each one dies. A texture enters
// through allocSlot and a handle allocation, is reached through a wrapper that points straight at
// its record, and leaves through kill. Two paths lead to kill, both through sweep_attempt:
// dropping the last engine reference to a pathless texture, and a sweep over the whole table. A
// scene change that wants to keep shared textures calls mark, asks again for what it needs, then
// calls sweep. init must run before any other use except sweep, which tolerates a missing table.
TQ3DTextureImp* TQ3DTexture::s_entries = nullptr;
TQArrayManager1<TQ3DTextureImp> TQ3DTexture::s_manager = {};
int32_t TQ3DTexture::s_mark = 1;
TQHandle TQ3DTexture::s_default_black;
TQHandle TQ3DTexture::s_default_blue;
TQHandle TQ3DTexture::s_default_red;
TQHandle TQ3DTexture::s_default_white;

// The wrapper points into s_entries, so a later init, which frees that table, leaves it dangling.
TQ3DTexture::TQ3DTexture(TQHandle handle)
{
    m_texture = &s_entries[handle.resolveAs(TYPE, "Expecting a texture handle")];
}

// ---------------------------------------------------------------------------
// Table

void TQ3DTexture::init()
{
    if (s_entries) {
        TQ_FREE(s_entries);
        TQ_FREE(s_manager.slots);
    }
    s_manager.init("TQTexture", CAPACITY, &s_entries);
    memset((void*)s_entries, 0, sizeof(TQ3DTextureImp) * CAPACITY);
    s_mark = 1;
    s_default_black = s_default_blue = s_default_red = s_default_white = TQHandle::null;
    TQHandle::setReloadCallback(TYPE, reloadCallback);
    TQHandle::setReloadRangeCallback(TYPE, reloadRangeCallback);
    TQHandle::setLoadCallback(TYPE, load);
}

int TQ3DTexture::allocSlot()
{
    int index = s_manager.alloc();
    memset((void*)&s_entries[index], 0, sizeof(TQ3DTextureImp));
    return index;
}

void TQ3DTexture::deallocSlot(int index)
{
    s_manager.dealloc(index);
}

// Records are compared bytewise, padding included, so a freed record has to be cleared with memset
// and not field by field.
const char* TQ3DTexture::check()
{
    if (const char* broken = s_manager.check()) return broken;
    static const TQ3DTextureImp zero = {};
    if (memcmp(&s_entries[0], &zero, sizeof(zero)) != 0) return "record 0 is not zeroed";
    for (int i = 1; i < CAPACITY; i++) {
        const TQ3DTextureImp& e = s_entries[i];
        if (!s_manager.isOccupied(i)) {
            if (memcmp(&e, &zero, sizeof(zero)) != 0) return "free record is not zeroed";
            continue;
        }
        if (e.handle == TQHandle::null || !e.handle.isValid()) return "occupied record without a live handle";
        if (e.handle.getType() != TYPE) return "record handle of another type";
        if (e.handle.getValue() != i) return "record handle does not lead back to its record";
        if (e.glName == 0) return "record without a GL texture";
        if (e.refCount < 0) return "negative reference count";
        if (e.pathKey != 0 && TQStringMap::getHandle(e.pathKey) != e.handle)
            return "path of a record does not cache its handle";
    }
    return nullptr;
}

// Fields not set here stay zero from allocSlot, including the reference count and the path key.
// The current use mark is what protects the texture until its owner refs it: made at mark 3, it
// survives a sweep at 3 but not one at 4 if still unreferenced.
TQHandle TQ3DTexture::create2D(unsigned glName, unsigned glTarget, int width, int height)
{
    int index = allocSlot();
    TQHandle handle = TQTexture_allocHandle(index, deallocSlot);
    TQ3DTextureImp& e = s_entries[index];
    e.handle = handle;
    e.glName = glName;
    e.glTarget = glTarget;
    e.width = width;
    e.height = height;
    e.samplerMode = NO_SAMPLER_MODE;
    e.useMark = s_mark;
    return handle;
}

// ---------------------------------------------------------------------------
// References. Record 0 (the null handle's) is never changed.

void TQ3DTexture::ref()
{
    if (isNull()) return;
    m_texture->refCount++;
}

void TQ3DTexture::unref()
{
    if (isNull()) return;
    if (m_texture->refCount <= 0)
        TQ_RAISE("TQ3DTexture::unref of a texture without references (%x)", m_texture->handle.raw_handle());
    // After this the record may already be zeroed, so the wrapper must not be used again once the
    // last reference is dropped.
    if (--m_texture->refCount == 0 && m_texture->pathKey == 0) attemptKill();
}

TQHandle* TQ3DTexture::assign(TQHandle* variable, TQHandle texture)
{
    // The new reference first: assigning a variable the texture it holds
    // must not let the count touch 0 on the way.
    if (texture != TQHandle::null) TQ3DTexture(texture).ref();
    // The old texture can die inside this call, while the variable still names it until the store
    // below.
    if (*variable != TQHandle::null) TQ3DTexture(*variable).unref();
    *variable = texture;
    return variable;
}

void TQ3DTexture::attemptKill()
{
    if (isNull()) return;
    // A texture with a path keeps its mark, so for it this call succeeds only if it was last asked
    // for in an earlier generation.
    if (m_texture->pathKey == 0) m_texture->useMark = 0;
    sweep_attempt(getIndex());
}

// ---------------------------------------------------------------------------
// Generations and the sweep

void TQ3DTexture::sweep_attempt(int index)
{
    TQ3DTextureImp& e = s_entries[index];
    if (e.handle == TQHandle::null) return;
    if (e.refCount != 0) return;
    // With s_mark at 2, a texture marked 2 stays and one marked 1 goes on to the script check.
    if (e.useMark >= s_mark) return;
    if (e.handle.hasUserRefUnsafe()) return;
    kill(index);
}

void TQ3DTexture::sweep()
{
    // The frame driver sweeps on every scene switch, also in builds and tests
    // that never set the pool up.
    if (!s_entries) return;
    // The callback may release the very slot being visited.
    s_manager.forEachActive(sweep_attempt);
}

void TQ3DTexture::mark()
{
    s_mark++;
}

// Tests none of the sweep conditions itself; callers go through sweep_attempt for that.
void TQ3DTexture::kill(int index)
{
    TQ3DTextureImp& e = s_entries[index];
    TQ_GL(glDeleteTextures(1, &e.glName));
    if (e.backing) TQ_FREE(e.backing);
    if (!e.handle.isValid() || e.handle.getValue() != index) {
        printf("something weird going on in TQ3DTexture::kill");
    }
    // The next load of the path reads the file again.
    if (e.pathKey != 0) TQStringMap::clearHandleForKey(e.pathKey);
    TQHandle handle = e.handle;
    handle.dealloc("TQ3DTexture");
    // Clearing comes after the path key and handle have been used, and before the slot becomes
    // available for reuse.
    memset((void*)&e, 0, sizeof(e));
    deallocSlot(index);
}
