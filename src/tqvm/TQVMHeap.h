#pragma once

// The script heap: every script object (class instance, array, the 16-bit
// array inside a string) lives behind a 32-bit handle, the index of an entry
// in one global table, so an object can move without its references changing.
//
// The handle table (one per process, used by the active instance):
//   s_handles       1,048,576 entries. A live entry holds the object's memory.
//                   A free entry's low 32 bits hold a signed link: the next
//                   free index is index + link + 1, so an all-zero table is
//                   one free list in index order.
//   s_handles_meta  a byte per entry, 0 for a free one (see META_* below).
//   Handle 0 is the null object: created first, black, without memory, never
//   freed or swept. A handle carries no generation, so a freed index is the
//   next one handed out.
//
// New objects are carved from the nursery by bumping a pointer (small blocks
// only). The collector is an incremental tri-colour mark and sweep: white =
// not reached in this cycle, grey = reached with children still to trace
// (exactly the objects on the grey stack), black = traced. The invariant the
// insertion barrier keeps is that a black object never refers to a white one.
// The sweep frees the white objects, copies survivors out of the nursery
// ("promotes" them), turns every survivor white again and re-greys the roots.
//
// Both phases run in steps of bounded work, so that no frame pays for the
// whole heap: a step does a few units per handle made since the previous
// step (at least TQVM_GC_STEP_WORK), one unit per object traced, per
// reference slot read and per table entry swept, and it also ends once it
// has run for TQVM_GC_STEP_NANOS. A long array is traced in pieces across
// steps (it stays grey, off the grey stack, until its last element is read).
// The sweep walks the table downwards from a cursor; an object given an
// entry the sweep has still to reach is made black, so that it survives it.
// New objects keep coming from the nursery while the sweep is under way: it
// is carved in two halves, and each sweep, as it starts, moves allocation to
// the other half, whose objects the previous sweep has all freed or copied
// out; the objects of the half it leaves are all older than it, and so are
// freed or copied out by its end.
//
// Threads: a collection step may run on a job thread, but never while any
// other thread runs VM code (the frame schedule guarantees it), so nothing
// here takes a lock.

#include "tqvm/TQVM.h"
#include "tqvm/TQVMContainers.h"

#include <cstdint>
#include <cstring>

namespace tqvm {

constexpr uint32_t TQVM_HANDLE_COUNT = 1048576;
// More than this many live handles makes every step a full collection.
constexpr int32_t TQVM_STOP_THE_WORLD_HANDLES = 524287;
// More than this many live handles at an allocation forces a full collection
// first; more than TQVM_LAST_HANDLES after it refuses the allocation.
constexpr int32_t TQVM_PRESSURE_HANDLES = 1048567;
constexpr int32_t TQVM_LAST_HANDLES = 1048573;
constexpr uint64_t TQVM_NURSERY_BYTES = 33554432;
// Only blocks up to this size are carved from the nursery.
constexpr uint64_t TQVM_NURSERY_BLOCK_MAX = 256;
// Arrays: the element count (signed 32-bit) at byte 8, the elements from 16.
// The heap also keeps the element width it laid the array out by (u32) at
// byte 12, beside the count, so that element access checks the width with the
// same read as the bound instead of going through the class record.
constexpr int TQVM_ARRAY_COUNT_OFFSET = 8;
constexpr int TQVM_ARRAY_WIDTH_OFFSET = 12;
// The word at byte 12: the width in the low 16 bits, and a flag the VM sets
// on an array it made from a linked class, whose first 8 bytes therefore
// point to a virtual table naming the class; a resize keeps the flag.
constexpr uint32_t TQVM_ARRAY_WIDTH_MASK = 0xFFFF;
constexpr uint32_t TQVM_ARRAY_CLASSED = 0x10000;
constexpr int TQVM_ARRAY_DATA_OFFSET = 16;
// Largest byte size of an array (header included) that may be created.
constexpr int64_t TQVM_ARRAY_MAX_BYTES = INT32_MAX;

// A 32-bit word of object memory (a count, a width word, a handle field or
// element), which need not be aligned.
inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
// The element count of an array's memory.
inline int32_t arrayCount(const uint8_t* array)
{
    return (int32_t)load32(array + TQVM_ARRAY_COUNT_OFFSET);
}

// Meta byte of an entry.
constexpr uint8_t META_LIVE = 0x80;
constexpr uint8_t META_ARRAY = 0x40; // made as an array: count at byte 8, elements from byte 16
constexpr uint8_t META_PROMOTED = 0x20; // memory outside the nursery, for good
constexpr uint8_t META_KIND_MASK = 0x18;
// The object has something to release when it dies (engine handles, a native
// destructor of its class): only those go through the destructor callback.
constexpr uint8_t META_DESTRUCT = 0x04;
constexpr int META_KIND_SHIFT = 3;
constexpr uint8_t META_COLOUR_MASK = 0x03;

enum Colour : uint8_t { WHITE = 0, GREY = 1, BLACK = 3 };

// What the collector traces in an object.
enum HeapKind : uint8_t {
    KIND_LEAF = 0,           // no references
    KIND_INSTANCE = 1,       // reference fields at the offsets its class lists
    KIND_HANDLE_ARRAY = 2,   // 4-byte object handles
    KIND_FUNCPTR_ARRAY = 3,  // 8-byte function pointers, the handle in the low 4 bytes
};

union HandleEntry {
    uint8_t* memory;
    uint64_t bits;
};

extern HandleEntry s_handles[TQVM_HANDLE_COUNT];
extern uint8_t s_handles_meta[TQVM_HANDLE_COUNT];
extern int32_t s_handle_count;      // live handles, handle 0 included
extern uint32_t s_handle_free;      // head of the free list
extern uint32_t s_handle_max_entry; // one above the highest index handed out since init
// While the sweep is under way, the entries [1, s_handle_unswept) it has
// still to visit; 0 while marking. Every new handle is checked against it,
// so it sits with the table's globals.
extern uint32_t s_handle_unswept;

// Collector pacing: a step's work is TQVM_GC_WORK_PER_HANDLE units per
// handle made since the previous step, and at least TQVM_GC_STEP_WORK. A
// step ends at the end of a cycle, so the work left over by earlier steps
// is caught up within that room.
constexpr int64_t TQVM_GC_STEP_WORK = 16384;
constexpr int64_t TQVM_GC_WORK_PER_HANDLE = 8;
// A unit's cost varies a lot: freeing host blocks by the thousand, or entries
// the rest of the frame has pushed out of the caches, cost many times what
// warm ones do. So a step also ends once it has run TQVM_GC_STEP_NANOS (the
// clock read every TQVM_GC_CLOCK_UNITS units) if it has done
// TQVM_GC_FLOOR_PER_HANDLE units per handle made, which keeps the collector
// at the script's pace, and in any case once it has run
// TQVM_GC_STEP_LIMIT_NANOS; it always does TQVM_GC_STEP_WORK units, so every
// cycle ends.
constexpr int64_t TQVM_GC_STEP_NANOS = 1000000;
constexpr int64_t TQVM_GC_STEP_LIMIT_NANOS = 1500000;
constexpr int64_t TQVM_GC_CLOCK_UNITS = 2048;
constexpr int64_t TQVM_GC_FLOOR_PER_HANDLE = 2;
// Giving a large block back may have the host's allocator tidy up every small
// block freed before it, or return pages to the system: that can cost as
// much as a whole step. Past half its time, a step leaves a dead array of at
// least this many bytes to the next one, which starts with it.
constexpr uint64_t TQVM_GC_LARGE_BLOCK = 65536;
// The clock steps are timed by, in nanoseconds (monotonic). Tests replace it.
extern int64_t (*s_gc_clock)();

// The nursery's size at the next heap init. Tests set it to 0 so that every
// block comes from the host's allocator, where AddressSanitizer sees overruns.
extern uint64_t s_nursery_capacity;

inline Colour handleColour(uint32_t handle)
{
    return (Colour)(s_handles_meta[handle] & META_COLOUR_MASK);
}
inline HeapKind handleKind(uint32_t handle)
{
    return (HeapKind)((s_handles_meta[handle] & META_KIND_MASK) >> META_KIND_SHIFT);
}
inline bool handleLive(uint32_t handle)
{
    return handle < TQVM_HANDLE_COUNT && (s_handles_meta[handle] & META_LIVE);
}

// The nursery: one block from the host, never grown, carved in two halves
// of which one hands out blocks at a time. A block is a 64-bit header holding
// the requested length, then the data rounded up to 8 bytes. Blocks are never
// freed one by one; `clear` reuses the current half once every object in it
// has been freed or copied out, `flip` moves to the other half (whose objects
// must all have been).
struct VMLinearAllocator {
    uint64_t capacity; // both halves
    uint64_t used;     // in the current half
    uint8_t* base;
    uint8_t* last; // data of the last block handed out
    uint8_t* half; // the current half
    uint64_t halfBytes;

    void init(uint64_t bytes);
    // A nursery block for up to 256 bytes while there is room, otherwise a
    // host block of exactly `size` bytes.
    void* alloc(uint64_t size);
    // Resizes a nursery block: in place when it is the last one and the room
    // allows (at any size), otherwise into a new block from `alloc`.
    void* realloc(void* block, uint64_t size);
    void clear();
    void flip();
    // Whether the pointer lies in either half.
    bool containsPointer(const void* pointer) const;
    // A block that outlives the nursery: the block itself when outside it,
    // otherwise a host copy of it.
    void* instance(void* block);
    void release();
};

typedef void (*PressureCallback)();
// The reference-field offsets of a class instance, ended by -1.
typedef const int16_t* (*DiscoveryCallback)(uint32_t handle);
typedef void (*ObjectDestructor)(uint32_t handle);

// The heap's stacks, roots and nursery. The root table holds Boxes whose low
// halves are read as handles, so only object and function values belong in
// it. Static roots are appended for good: slot 0 is the instance's error
// object, then one per object- or function-typed static variable and per
// permanent string. Dynamic roots (VM::allocRoot) reuse freed indexes first,
// last freed first.
struct TQVMHeap {
    VMStack<uint32_t> grey;
    VMStack<Box> roots;
    VMStack<int> freeRoots;
    VMLinearAllocator nursery;
    // Set while destructors run (sweep and reinit): allocating then is
    // refused, since the memory it would get is about to be reused.
    int32_t destroying;
    // Sweeps since init: a cycle ends with each.
    uint64_t cycles;
    // The array traced in pieces (grey, not on the grey stack), 0 if none,
    // and how many of its elements are still to read (from the last down).
    uint32_t partial;
    int32_t partialNext;
    // The live count at the end of the last step, for pacing.
    int32_t countAfterStep;
    // Work units the last step spent.
    int64_t lastWork;
    // In a timed step, the clock reading past which the sweep leaves a large
    // dead array to the next step (INT64_MAX otherwise), and whether it did.
    int64_t largeFreeBy;
    bool largeLeft;

    void init();
    // Destroys every live object through `destroy`, then resets as init does,
    // keeping the nursery's memory.
    void reinit(ObjectDestructor destroy);

    // --- Handles
    uint32_t createHandle(uint8_t* memory, HeapKind kind);
    // A new white object of `size` bytes (the template copied when given).
    // Raises a native error when no handle is left even after a full
    // collection, or while destructors run.
    uint32_t allocHandle(PressureCallback pressure, int64_t size, const uint8_t* templ, HeapKind kind);
    // An array of templateSize + count × elementSize + 8 bytes, the count at
    // byte 8 and zeroed elements. Raises a native error for a negative count
    // or a size above TQVM_ARRAY_MAX_BYTES, as allocHandle does otherwise.
    uint32_t allocArrayHandle(PressureCallback pressure, int64_t templateSize, const uint8_t* templ, int64_t count,
                              int elementSize, HeapKind kind);
    // Keeps the first elements, zeroes new ones; the handle stays, the memory
    // may move. Raises a native error like allocArrayHandle.
    uint8_t* reallocArray(uint32_t handle, int elementSize, int64_t newCount);
    void freeHandle(uint32_t handle);
    // The memory behind a handle: null for 0, a dead handle or one out of range.
    uint8_t* getObject(uint32_t handle) const
    {
        return (handle != 0 && handleLive(handle)) ? s_handles[handle].memory : nullptr;
    }

    // --- Colours
    // A white object turns grey (and is pushed) when it has references to
    // trace, black otherwise; other colours stay. Only live entries change.
    void whiteToGrey(uint32_t handle);
    // whiteToGrey for a handle that may be anything (a stack slot, a root).
    void whiteToGreyIfValid(uint32_t handle);
    // The insertion barrier for storing `stored` into the object `container`.
    void barrier(uint32_t container, uint32_t stored)
    {
        if (stored && handleColour(container) != WHITE && handleLive(stored) && handleColour(stored) == WHITE)
            whiteToGrey(stored);
    }

    // --- Collection: one step (marking within a budget, then the sweep once
    // nothing grey is left, as far as the budget goes) or a full collection,
    // which ends a sweep under way and then runs a whole cycle. Does nothing
    // while destructors run.
    void gc(bool full, DiscoveryCallback discover, ObjectDestructor destroy);
    // The work the next step may spend, and the work it does whatever the
    // clock says.
    int64_t stepBudget() const;
    int64_t stepFloor() const;
    // Ends a sweep under way, if any (a whole cycle's end).
    void finishSweep(ObjectDestructor destroy);
    bool sweeping() const { return s_handle_unswept != 0; }
    // Flags every live object for the destructor callback (a class gained a
    // native destructor after its objects were made).
    void flagAllForDestruction();

    // --- Roots
    uint32_t allocAndClearStaticRoot();
    Box* getStaticRoot(uint32_t index) { return &roots.data[index]; }
    // Stores the value and greys its object, whatever the colours.
    void setStaticRoot(uint32_t index, const Box& value);
    uint32_t allocDynamicRoot();
    void freeDynamicRoot(uint32_t index);
    bool isRoot(uint32_t index) const { return index < roots.count; }
    Box* getRoot(uint32_t index) { return &roots.data[index]; }

    // Walks the table and the stacks and returns what is broken (free list,
    // live count, grey stack against colours, a black object referring to a
    // white one), or null when everything holds. For tests.
    const char* check(DiscoveryCallback discover) const;

private:
    // Mark and sweep as far as the budget goes; lastWork counts the units.
    // True when the stretch ended the cycle.
    bool advance(int64_t budget, DiscoveryCallback discover, ObjectDestructor destroy);
    // A step: advance in stretches between clock readings.
    void timedStep(DiscoveryCallback discover, ObjectDestructor destroy);
    // Whether the sweep leaves this dead array to the next step.
    bool leaveLarge(uint32_t handle);
    void mark(int64_t budget, DiscoveryCallback discover);
    void reach(uint32_t handle);
    void sweep(int64_t budget, ObjectDestructor destroy);
    void regreyRoots();
    void resetTables();
    uint8_t* allocMemory(PressureCallback pressure, uint64_t size);
    // While destructors run or under handle pressure.
    __attribute__((noinline)) uint8_t* allocMemoryRarely(PressureCallback pressure, uint64_t size);
};

// The VM's callbacks for the heap.
// Handle pressure: the emergency full collection that also keeps whatever the
// active interpreter stacks hold.
void gc_request();
// The reference-field offsets of a class instance's class.
const int16_t* objectDiscovery(uint32_t handle);

} // namespace tqvm
