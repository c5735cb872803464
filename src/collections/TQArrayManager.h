#pragma once

#include "collections/TQContainerAlloc.h"

#include <cstdint>
#include <cstring>

// An index allocator over a record array that lives elsewhere (the texture
// and mesh pools). Index 0 is reserved at init, so 0 can mean "none".
//
// Each slot word is OCCUPIED while its index is in use; while free it holds
// the distance to the next free index minus one (next - index - 1). A zeroed
// array is therefore a free list of all indices in ascending order, and
// setting a pool up costs one zero fill. Freed indices are reused last in,
// first out; fresh ones come in ascending order. `highWater` is one past the
// highest occupied index (never below 1, index 0 being occupied).
struct TQArrayManagerBase {
    static constexpr int32_t OCCUPIED = (int32_t)0x80000000;

    int32_t capacity;
    int32_t* slots;
    int32_t freeHead;
    int32_t used;
    int32_t highWater;
    const char* name; // for the exhaustion message

    void _init(const char* name, int capacity);
    int alloc();
    // Refuses an index that is not in use (free, reserved or out of range):
    // writing a free-list link over a free slot would cut the list or make
    // it hand out one index twice.
    void dealloc(int index);
    bool isFull() const { return used == capacity; }
    bool isOccupied(int index) const
    {
        return index >= 0 && index < capacity && slots[index] == OCCUPIED;
    }
    // Calls fn for every occupied index from 1 up, ascending; the mark is
    // re-read after each call, so fn may free indices.
    void forEachActive(void (*fn)(int));
    // Walks the free list and the counts; null when sound, else the broken
    // rule. For tests.
    const char* check() const;
};

// The manager together with the record array it hands out indices of.
template <typename T>
struct TQArrayManager1 : TQArrayManagerBase {
    T** elements;

    void init(const char* name, int capacity, T** array)
    {
        *array = (T*)TQ_CONTAINER_ALLOC(sizeof(T) * (uint64_t)(capacity > 0 ? capacity : 1));
        elements = array;
        _init(name, capacity);
        memset((void*)&(*array)[0], 0, sizeof(T));
    }
};
