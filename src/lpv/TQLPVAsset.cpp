/*
 * Reads light propagation files into table records and gives each loaded path one handle. parse
 * checks a whole file before loadAsset takes a slot, so a refused file leaves the table unchanged.
 * load then makes the handle, links it with the record and enters it in the string map; a reload
 * fills a second record and exchanges the two under the public handle. init has to come first, as
 * it sets up the slots and the callbacks.
 */
#include "lpv/TQLPVAsset.h"

#include "TQByteReader.h"
#include "TQMemory.h"
#include "TQReloadInPlace.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

TQLPVAssetImp TQLPVAsset::s_entries[TQLPVAsset::CAPACITY];
TQArrayManagerBase TQLPVAsset::s_slots;

namespace {

// Frees the entries and zeroes the record, which is the state check expects of a free one. The
// slot and the handle are left to the caller.
void clearRecord(int index)
{
    TQLPVAssetImp& e = TQLPVAsset::s_entries[index];
    if (e.entries) TQ_FREE(e.entries);
    memset((void*)&e, 0, sizeof(e));
}

// Everything a file holds, checked whole before a record is taken.
struct Parsed {
    vec3 origin;
    float scale;
    int32_t count;
    // Borrowed from the reader's data and not freed; loadAsset copies the entries while the file
    // object is alive.
    const uint8_t* entries;
};

// The header is 4 bytes of magic, 4 of version, 12 of origin, 4 of scale and 4 of count, 28 in
// all; three entries make a file of 58. Bytes after the last entry are ignored.
Parsed parse(TQByteReader& in)
{
    // The magic comes first: a file of another kind must not have its later
    // fields read as ours. The message names the version field, as it always
    // has, when the file is long enough to have one.
    char magic[4];
    in.bytes(magic, 4);
    if (memcmp(magic, "tqVL", 4) != 0)
        TQ_RAISE("Invalid version of the LPVAsset.  %d", in.remaining() >= 4 ? in.i32() : 0);
    int32_t version = in.i32();
    if (version != 0) TQ_RAISE("Invalid version of the LPVAsset.  %d", version);
    Parsed p;
    p.origin.x = in.f32();
    p.origin.y = in.f32();
    p.origin.z = in.f32();
    p.scale = in.f32();
    p.count = in.i32();
    if (p.count < 0 || !in.fits((uint64_t)p.count, sizeof(TQLPVEntry)))
        TQ_RAISE("%s: entry count %d does not fit the %d bytes after the header", in.name(), p.count,
                 (int)in.remaining());
    p.entries = in.view((size_t)p.count * sizeof(TQLPVEntry));
    // The direction tables have six rows: an entry facing 6 or 7 has none.
    for (int32_t i = 0; i < p.count; i++) {
        // Byte 9 is the flags byte, after six bytes of position and three of colour. Flags of 12
        // give direction 4, since the mask drops the inject bit.
        int direction = p.entries[i * sizeof(TQLPVEntry) + 9] & 7;
        if (direction > 5) TQ_RAISE("%s: entry %d faces direction %d, beyond 0 to 5", in.name(), i, direction);
    }
    return p;
}

} // namespace

TQLPVAsset::TQLPVAsset(TQHandle handle)
{
    m_index = handle.resolveAs(TQHandle::TYPE_LPV_ASSET, "Expecting an LPV asset handle");
}

// ---------------------------------------------------------------------------
// Table

void TQLPVAsset::init()
{
    // A repeated init frees the old entries and slots before the pointers to them are overwritten.
    if (s_slots.slots) {
        for (int i = 1; i < CAPACITY; i++)
            if (s_entries[i].entries) TQ_FREE(s_entries[i].entries);
        TQ_FREE(s_slots.slots);
    }
    s_slots._init("TQLPVAsset", CAPACITY);
    memset((void*)s_entries, 0, sizeof(s_entries));
    printf("TQLPVAsset::init sizeof struct 10 expected: %d\n", (int)sizeof(TQLPVEntry));
    TQHandle::setReloadCallback(TQHandle::TYPE_LPV_ASSET, reloadCallback);
    TQHandle::setLoadCallback(TQHandle::TYPE_LPV_ASSET, load);
}

int TQLPVAsset::allocSlot()
{
    if (s_slots.isFull()) TQ_RAISE("Exceeded TQLPVAsset count");
    return s_slots.alloc();
}

void TQLPVAsset::deallocSlot(int index)
{
    if (index == 0 || !s_slots.isOccupied(index)) TQ_RAISE("Can't dealloc unoccupied slot.");
    s_slots.dealloc(index);
}

const char* TQLPVAsset::check()
{
    if (const char* broken = s_slots.check()) return broken;
    if (s_entries[0].handle != TQHandle::null || s_entries[0].entries) return "record 0 is in use";
    for (int i = 1; i < CAPACITY; i++) {
        const TQLPVAssetImp& e = s_entries[i];
        if (!s_slots.isOccupied(i)) {
            if (e.handle != TQHandle::null || e.entries) return "free record holds a handle or entries";
            continue;
        }
        if (e.handle == TQHandle::null || !e.handle.isValid()) return "occupied record without a live handle";
        if (e.handle.getType() != TQHandle::TYPE_LPV_ASSET) return "record handle of another type";
        if (*e.handle != i) return "record handle does not lead back to its record";
        // An asset with no entries keeps a null pointer, as loadAsset leaves it.
        if (e.count < 0 || (e.count > 0) != (e.entries != nullptr)) return "record count and entries disagree";
        for (int32_t k = 0; k < e.count; k++)
            if (e.entries[k].direction() > 5) return "record entry faces beyond direction 5";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Loading, reloading, deleting

int TQLPVAsset::loadAsset(TQResourceFile& file)
{
    int length = file.getLength();
    TQByteReader in(length > 0 ? file.map(length) : "", (size_t)(length > 0 ? length : 0), file.getPath());
    Parsed p = parse(in);
    int index = allocSlot();
    TQLPVAssetImp& e = s_entries[index];
    memset((void*)&e, 0, sizeof(e));
    e.origin = p.origin;
    e.cell_scale = p.scale;
    e.count = p.count;
    if (p.count > 0) {
        e.entries = (TQLPVEntry*)TQ_MALLOC((uint64_t)p.count * sizeof(TQLPVEntry));
        for (int32_t i = 0; i < p.count; i++) {
            const uint8_t* b = p.entries + i * sizeof(TQLPVEntry);
            TQLPVEntry& out = e.entries[i];
            // Joining the bytes low first gives the same number on any machine, and the cast
            // restores the sign: FE FF becomes 65534, then -2.
            out.x = (int16_t)(b[0] | b[1] << 8);
            out.y = (int16_t)(b[2] | b[3] << 8);
            out.z = (int16_t)(b[4] | b[5] << 8);
            out.r = b[6];
            out.g = b[7];
            out.b = b[8];
            out.flags = b[9];
        }
    }
    // The record is occupied but has no handle yet. The caller has to give it one or clear it and
    // free the slot.
    return index;
}

TQHandle TQLPVAsset::load(const char* path)
{
    if (!path || !*path || strcmp(path, "none") == 0) return TQHandle::null;
    // Looked up without adding an entry, so a path that fails to load leaves none. The handle may
    // have died through unsafeDelete since, hence the validity test.
    TQStringMap::Entry* cached = TQStringMap::fetch(path, false);
    if (cached && cached->handle != TQHandle::null && cached->handle.isValid()) return cached->handle;

    int index;
    {
        TQResourceFile file(path, TQResourceFile::MEASURE);
        index = loadAsset(file);
    }
    TQHandle handle;
    // The slot is already taken here, so a failed handle allocation has to undo it.
    try {
        handle = TQHandle::alloc(TQHandle::TYPE_LPV_ASSET, index);
    } catch (...) {
        clearRecord(index);
        deallocSlot(index);
        throw;
    }
    s_entries[index].handle = handle;
    TQStringMap::fetch(path, true)->handle = handle;
    return handle;
}

void TQLPVAsset::reloadCallback(TQHandle handle, const char* path)
{
    TQHandle_reloadInPlace(
        handle,
        [&] {
            TQResourceFile file(path, TQResourceFile::MEASURE);
            return loadAsset(file);
        },
        [](int fresh) {
            clearRecord(fresh);
            deallocSlot(fresh);
        },
        [&](int old, int fresh, TQHandle temporary) {
            // The back links follow the exchanged handles. If the public handle moves from record
            // 5 to record 9, the temporary one leads to 5, and deleting it frees the old entries;
            // without this unsafeDelete would raise.
            s_entries[fresh].handle = handle;
            s_entries[old].handle = temporary;
        },
        [](TQHandle temporary) { TQLPVAsset(temporary).unsafeDelete(); });
}

void TQLPVAsset::unsafeDelete()
{
    TQLPVAssetImp& e = s_entries[m_index];
    if (m_index == 0 || e.handle == TQHandle::null || !e.handle.isValid() || *e.handle != m_index)
        TQ_RAISE("Handle failure");
    // clearRecord comes last because it wipes the handle that dealloc needs.
    e.handle.dealloc("TQLPVAsset");
    deallocSlot(m_index);
    clearRecord(m_index);
}
