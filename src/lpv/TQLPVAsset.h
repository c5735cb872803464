#pragma once

#include "TQHandle.h"
#include "collections/TQArrayManager.h"
#include "math/matrix.h"

#include <cstdint>

class TQResourceFile;

// Light propagation volume assets (handle type 27): files listing cells of a
// grid, each with a colour and a facing direction, some marked as light
// sources. Assets are shared by path through the string map and reload in
// place: the public handle stays, its record is replaced. Main thread only.
//
// s_entries holds CAPACITY records; record 0 is reserved at init, so index 0
// is the facade of the null handle. Indexes come from s_slots.

// One cell of a file, exactly as stored (10 bytes).
struct TQLPVEntry {
    int16_t x, y, z;
    uint8_t r, g, b;
    uint8_t flags; // bits 0-2 direction (0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z), bit 3 inject

    int direction() const { return flags & 7; }
    bool inject() const { return (flags & 8) != 0; }
};
static_assert(sizeof(TQLPVEntry) == 10, "the file's entry is 10 bytes");

struct TQLPVAssetImp {
    TQHandle handle; // null in a free record
    vec3 origin;
    float cell_scale;
    int32_t count;
    TQLPVEntry* entries; // owned, count of them
};

class TQLPVAsset {
public:
    static constexpr int CAPACITY = 1024;
    static constexpr int HEADER_SIZE = 28;

    static TQLPVAssetImp s_entries[CAPACITY];
    static TQArrayManagerBase s_slots;

    // The handle's record; the null handle gives record 0. A stale handle or
    // one of another type raises.
    explicit TQLPVAsset(TQHandle handle);

    // Empties the table, reserves record 0 and registers the load and reload
    // callbacks of type 27.
    static void init();
    // Null for "" and "none"; the cached handle of a path already loaded;
    // otherwise a new asset read from the file. A missing or damaged file
    // raises and leaves the table and the string map as they were.
    static TQHandle load(const char* path);
    // Reads a whole file into a fresh record and returns its index. Refused
    // before anything is allocated: a wrong magic or version ("Invalid
    // version of the LPVAsset.  <version>"), a count that is negative or
    // larger than the file holds, an entry facing direction 6 or 7, a file
    // cut short. A refused file gives its record back.
    static int loadAsset(TQResourceFile& file);
    // Reads the file again into a new record and moves the handle onto it;
    // a file that fails leaves the asset as it was.
    static void reloadCallback(TQHandle handle, const char* path);

    // Frees the entries, the handle and the record.
    void unsafeDelete();

    int getCount() const { return s_entries[m_index].count; }
    const TQLPVEntry* getEntries() const { return s_entries[m_index].entries; }
    vec3 getOrigin() const { return s_entries[m_index].origin; }
    float getScale() const { return s_entries[m_index].cell_scale; }
    int getIndex() const { return m_index; }

    // The index allocator: exhaustion raises "Exceeded TQLPVAsset count",
    // freeing an index not in use "Can't dealloc unoccupied slot.".
    static int allocSlot();
    static void deallocSlot(int index);

    // The allocator and every occupied record's handle leading back to it:
    // null when sound, else the broken rule. For tests.
    static const char* check();

private:
    int32_t m_index;
};
