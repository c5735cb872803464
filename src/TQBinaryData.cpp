/*
 * Keeps a table of file records in step with a slot allocator, the handle system and the path map.
 * A load measures the file, takes a slot, takes a handle, fills the record and enters the handle
 * under its path; unsafeDelete frees the root, the handle and the slot, then clears the record.
 * Handle and record must lead to each other at all times outside a load or reload, which is what
 * check walks. File bytes are read only when a script asks for an array.
 */
#include "TQBinaryData.h"

#include "TQReloadInPlace.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

TQBinaryDataImp TQBinaryData::s_entries[TQBinaryData::CAPACITY];
TQArrayManagerBase TQBinaryData::s_slots;

namespace {

// Fills a fresh record for `handle` (stored later by the caller).
void fillRecord(int index, const char* path, uint64_t length)
{
    TQBinaryDataImp& e = TQBinaryData::s_entries[index];
    // Clears the handle and the rooted flag too, so a reused record starts without a cached array.
    memset((void*)&e, 0, sizeof(e));
    e.length = length;
    snprintf(e.path, sizeof(e.path), "%s", path);
}

// The file's length without reading it; raises when it is missing.
uint64_t measure(const char* path)
{
    TQResourceFile file(path, TQResourceFile::MEASURE | TQResourceFile::CLOSE);
    return (uint64_t)file.getLength();
}

} // namespace

TQBinaryData::TQBinaryData(TQHandle handle)
{
    m_index = handle.resolveAs(TQHandle::TYPE_BINARY_DATA, "Expecting a binary data handle");
}

// ---------------------------------------------------------------------------
// Table

void TQBinaryData::init()
{
    // A repeated init gives back the slot array of the one before.
    if (s_slots.slots) TQ_FREE(s_slots.slots);
    s_slots._init("TQBinaryData", CAPACITY);
    memset((void*)s_entries, 0, sizeof(s_entries));
    TQHandle::setReloadCallback(TQHandle::TYPE_BINARY_DATA, reloadCallback);
    TQHandle::setLoadCallback(TQHandle::TYPE_BINARY_DATA, load);
}

int TQBinaryData::allocSlot()
{
    if (s_slots.isFull()) TQ_RAISE("Exceeded TQBinaryData count");
    return s_slots.alloc();
}

void TQBinaryData::deallocSlot(int index)
{
    // Index 0 is refused because record 0 stands for the null handle.
    if (index == 0 || !s_slots.isOccupied(index)) TQ_RAISE("Can't dealloc unoccupied slot.");
    s_slots.dealloc(index);
}

const char* TQBinaryData::check()
{
    if (const char* broken = s_slots.check()) return broken;
    if (s_entries[0].handle != TQHandle::null) return "record 0 holds a handle";
    for (int i = 1; i < CAPACITY; i++) {
        const TQBinaryDataImp& e = s_entries[i];
        if (!s_slots.isOccupied(i)) {
            if (e.handle != TQHandle::null) return "free record holds a handle";
            continue;
        }
        if (e.handle == TQHandle::null || !e.handle.isValid()) return "occupied record without a live handle";
        if (e.handle.getType() != TQHandle::TYPE_BINARY_DATA) return "record handle of another type";
        // Dereferencing a handle gives the record index it was allocated with.
        if (*e.handle != i) return "record handle does not lead back to its record";
        if (e.path[sizeof(e.path) - 1] != 0) return "record path not terminated";
        if (!e.rooted && e.root.index != 0) return "unrooted record keeps a root";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Loading, reloading, deleting

TQHandle TQBinaryData::load(const char* path)
{
    if (!path || !*path || strcmp(path, "none") == 0) return TQHandle::null;
    TQStringMap::Entry* cached = TQStringMap::fetch(path, false);
    // A handle that is no longer valid counts as a miss: the path is loaded again and its entry
    // overwritten below.
    if (cached && cached->handle != TQHandle::null && cached->handle.isValid()) return cached->handle;

    // Measured before a slot is taken, so a missing file raises with nothing to give back.
    uint64_t length = measure(path);
    int index = allocSlot();
    TQHandle handle;
    try {
        handle = TQHandle::alloc(TQHandle::TYPE_BINARY_DATA, index);
    } catch (...) {
        // Without this, a full handle table would cost one slot per failed load.
        deallocSlot(index);
        throw;
    }
    fillRecord(index, path, length);
    s_entries[index].handle = handle;
    TQStringMap::fetch(path, true)->handle = handle;
    return handle;
}

void TQBinaryData::reloadCallback(TQHandle handle, const char* path)
{
    // A file that has gone, a full table or no handle left leave the asset as
    // it was.
    TQHandle_reloadInPlace(
        handle,
        [&] {
            // Same order as in load: a missing file raises before the slot is taken. The fresh
            // record has a null handle until the swap below.
            uint64_t length = measure(path);
            int fresh = allocSlot();
            fillRecord(fresh, path, length);
            return fresh;
        },
        [](int fresh) {
            // Cleared because check expects a null handle in a free record.
            memset((void*)&s_entries[fresh], 0, sizeof(s_entries[fresh]));
            deallocSlot(fresh);
        },
        [&](int old, int fresh, TQHandle temporary) {
            // Each record now names the handle that leads to it. The old record, with its root,
            // belongs to the temporary handle, so deleting through that handle passes the check in
            // unsafeDelete and leaves the public one alone.
            s_entries[fresh].handle = handle;
            s_entries[old].handle = temporary;
        },
        [](TQHandle temporary) { TQBinaryData(temporary).unsafeDelete(); });
}

void TQBinaryData::unsafeDelete()
{
    TQBinaryDataImp& e = s_entries[m_index];
    // Tested before anything is freed, so a second delete through the same facade raises instead
    // of freeing twice.
    if (m_index == 0 || e.handle == TQHandle::null || !e.handle.isValid() || *e.handle != m_index)
        TQ_RAISE("Handle failure");
    if (e.rooted) {
        tqvm::VM::freeRoot(e.root);
        e.rooted = false;
    }
    e.handle.dealloc("TQBinaryData");
    deallocSlot(m_index);
    memset((void*)&e, 0, sizeof(e));
}

void TQBinaryData::reinit()
{
    for (int i = 1; i < s_slots.highWater; i++) {
        TQBinaryDataImp& e = s_entries[i];
        if (!s_slots.isOccupied(i) || !e.rooted) continue;
        tqvm::VM::freeRoot(e.root);
        // The next getCachedByteArray then allocates a new root and reads the file again.
        e.rooted = false;
    }
}

// ---------------------------------------------------------------------------
// Bytes for scripts

uint64_t TQBinaryData::getLength() const
{
    return s_entries[m_index].length;
}

tqvm::Box TQBinaryData::getByteArray() const
{
    if (m_index == 0) return tqvm::VM::nullBox();
    TQBinaryDataImp& e = s_entries[m_index];
    TQResourceFile file(e.path, TQResourceFile::MEASURE);
    // The file may have changed size since the load; getLength reports the new size from here on.
    e.length = (uint64_t)file.getLength();

    tqvm::Box length = tqvm::VM::i32Box(file.getLength());
    tqvm::Box bytes, data;
    tqvm::Array view;
    // A true result means failure, and || stops at the first one, so the view is used only after
    // all three steps have worked.
    if (tqvm::VM::call("tqlang.ByteArray", "__tq_createWithCapacity", &length, 1, bytes) ||
        tqvm::VM::getField("tqlang.ByteArray", "m_data", bytes, &data) || tqvm::VM::getArray(data, &view))
        TQ_RAISE("TQBinaryData::getByteArray failure");
    // As many bytes as both the array and the file hold: a base library whose
    // array came out another size must not make the read overrun either.
    int n = view.length < file.getLength() ? view.length : file.getLength();
    // With room for 10 bytes and a file of 12, 10 are read; an empty file skips the read.
    if (n > 0) file.read(view.data, n);
    return bytes;
}

tqvm::Box TQBinaryData::getCachedByteArray() const
{
    // Record 0 is reserved: the null handle has no bytes to cache, and
    // rooting it would leave a root in a record that no handle frees.
    if (m_index == 0) TQ_RAISE("TQBinaryData::getCachedByteArray failure");
    TQBinaryDataImp& e = s_entries[m_index];
    if (!e.rooted) {
        e.root = tqvm::VM::allocRoot();
        e.rooted = true;
    }
    // If getByteArray raises below, the root stays allocated and empty, and the next call tries
    // again without taking another.
    tqvm::Box bytes = tqvm::VM::getRoot(e.root);
    if (tqvm::VM::isNull(bytes)) {
        bytes = getByteArray();
        tqvm::VM::setRoot(e.root, bytes);
    }
    // Callers share this array, so the position left by the last reader must not carry over.
    if (tqvm::VM::setField("tqlang.ByteArray", "m_position", bytes, tqvm::VM::i32Box(0)))
        TQ_RAISE("TQBinaryData::getCachedByteArray failure");
    return bytes;
}
