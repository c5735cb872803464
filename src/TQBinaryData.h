#pragma once

#include "TQHandle.h"
#include "collections/TQArrayManager.h"
#include "tqvm/TQVM.h"

#include <cstdint>

// Binary data assets (handle type 26): the raw bytes of any asset file, handed
// to scripts as "tqlang.ByteArray" objects. Loading records only the path and
// the file's length; the bytes are read when asked for, either into a new
// byte array on every request or into one cached byte array per asset that a
// VM root keeps alive. Assets are shared by path through the string map and
// reload in place: the public handle stays, its record is replaced.
//
// s_entries holds TQBinaryData::CAPACITY records. Record 0 is reserved at
// init, so a record index of 0 means "none" (the facade of the null handle).
// Indexes come from s_slots, an index allocator of its own: its slot words,
// free head, used count and high-water mark. A record is free (null handle),
// loaded (path and length, not rooted), or loaded with a cached byte array
// (rooted, `root` names a VM root slot). Records are never dropped by scene
// changes; only a reload replaces one. Main thread only.

struct TQBinaryDataImp {
    TQHandle handle;  // the asset's handle; null in a free record
    uint64_t length;  // the file's length, measured at load and at each getByteArray
    bool rooted;      // `root` was allocated for the cached byte array
    tqvm::Root root;
    char path[2048];  // the asset path, cut to 2,047 characters
};

class TQBinaryData {
public:
    static constexpr int CAPACITY = 8192;

    static TQBinaryDataImp s_entries[CAPACITY];
    static TQArrayManagerBase s_slots;

    // Binds the facade to the handle's record; the null handle gives record
    // 0. A stale handle, or a live handle of another type, raises.
    explicit TQBinaryData(TQHandle handle);

    // Empties the table, reserves record 0 and registers the load and reload
    // callbacks of type 26.
    static void init();
    // Null for "" and "none"; the cached handle of a path already loaded;
    // otherwise a new asset of the file's length. A missing file raises the
    // resource reader's error, a full table "Exceeded TQBinaryData count".
    static TQHandle load(const char* path);
    // Frees every cached byte array's root; for a VM that is about to be
    // restarted, whose roots go with it. The arrays are rebuilt on demand.
    static void reinit();
    // Replaces the handle's record with a new one for the file as it is now.
    // The handle stays valid and keeps naming the asset; a file that has gone
    // raises and leaves the asset as it was.
    static void reloadCallback(TQHandle handle, const char* path);

    uint64_t getLength() const;
    // A new byte array holding the whole file as read now (the length is
    // measured again); the null value for the null handle's facade.
    tqvm::Box getByteArray() const;
    // The asset's one cached byte array, built on first use, with its read
    // position reset to 0.
    tqvm::Box getCachedByteArray() const;
    // Frees the record: its root, its handle and its index.
    void unsafeDelete();

    // The index allocator. Exhaustion raises "Exceeded TQBinaryData count";
    // freeing an index not in use raises "Can't dealloc unoccupied slot.".
    static int allocSlot();
    static void deallocSlot(int index);

    // Walks the table: the allocator's free list and counts, and every
    // occupied record's handle leading back to it. Null when sound, else the
    // broken rule. For tests.
    static const char* check();

    int getIndex() const { return m_index; }

private:
    int32_t m_index;
};
