/*
 * Hands out and takes back indices through a free list threaded through the slot words. _init must
 * run first, as the other methods use its array; check recomputes what alloc and dealloc maintain.
 */
#include "collections/TQArrayManager.h"

#include "tqvm/TQNativeError.h"

void TQArrayManagerBase::_init(const char* label, int count)
{
    if (count < 1) TQ_RAISE("Invalid element count %d %s", count, label);
    slots = (int32_t*)TQ_CONTAINER_ALLOC(sizeof(int32_t) * (uint64_t)count);
    memset(slots, 0, sizeof(int32_t) * (uint64_t)count);
    capacity = count;
    freeHead = 0;
    used = 0;
    highWater = 0;
    name = label;
    alloc(); // reserves index 0
}

int TQArrayManagerBase::alloc()
{
    int index = freeHead;
    // The last slot's link leads to capacity, which marks the list's end.
    if (index == capacity) TQ_RAISE("Exceeded element count %s", name);
    // Read the link before OCCUPIED overwrites it.
    freeHead = slots[index] + index + 1;
    ++used;
    slots[index] = OCCUPIED;
    if (index >= highWater) highWater = index + 1;
    return index;
}

void TQArrayManagerBase::dealloc(int index)
{
    if (index == 0 || !isOccupied(index)) TQ_RAISE("Deallocating an element not in use %d %s", index, name);
    // Freeing 7 with freeHead 3 stores -5; alloc later recovers -5 + 7 + 1 = 3.
    slots[index] = freeHead - index - 1;
    freeHead = index;
    --used;
    if (highWater == index + 1) {
        // Needs no bounds test: slot 0 stays occupied and stops the scan.
        int below = index - 1;
        while (slots[below] != OCCUPIED) --below;
        highWater = below + 1;
    }
}

void TQArrayManagerBase::forEachActive(void (*fn)(int))
{
    // An index fn allocates above the current one is visited too.
    for (int index = 1; index < highWater; ++index)
        if (slots[index] == OCCUPIED) fn(index);
}

const char* TQArrayManagerBase::check() const
{
    if (slots[0] != OCCUPIED) return "index 0 not reserved";
    int occupied = 0, top = 0;
    for (int i = 0; i < capacity; ++i) {
        if (slots[i] == OCCUPIED) {
            ++occupied;
            top = i + 1;
        }
    }
    if (occupied != used) return "used count does not match the occupied slots";
    if (top != highWater) return "high-water mark is not one past the highest occupied index";
    int free_count = 0;
    for (int i = freeHead; i != capacity; i = slots[i] + i + 1) {
        if (i < 0 || i > capacity) return "free list leaves the array";
        if (slots[i] == OCCUPIED) return "occupied index on the free list";
        // This bound also ends the walk on a cyclic list.
        if (++free_count > capacity - used) return "free list loops or repeats an index";
    }
    if (free_count != capacity - used) return "free list misses free indices";
    return nullptr;
}
