// The script heap: the handle table, the nursery, the incremental collector
// and the roots. The table's contract is stated in TQVMHeap.h.

#include "tqvm/TQVMHeap.h"

#include "TQAssert.h"
#include "tqvm/TQVMImp.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace tqvm {

HandleEntry s_handles[TQVM_HANDLE_COUNT];
uint8_t s_handles_meta[TQVM_HANDLE_COUNT];
int32_t s_handle_count = 0;
uint32_t s_handle_free = 0;
uint32_t s_handle_max_entry = 0;
uint32_t s_handle_unswept = 0;
uint64_t s_nursery_capacity = TQVM_NURSERY_BYTES;

namespace {

int64_t monotonicNanos()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void setColour(uint32_t handle, Colour colour)
{
    s_handles_meta[handle] = (uint8_t)((s_handles_meta[handle] & ~META_COLOUR_MASK) | colour);
}

uint64_t roundUp8(uint64_t size)
{
    return (size + 7) & ~(uint64_t)7;
}

// The count and the element width of an array's memory, with `flags`.
void setArrayHeader(uint8_t* memory, int64_t count, int elementSize, uint32_t flags)
{
    const int32_t count32 = (int32_t)count;
    const uint32_t width = (uint32_t)elementSize | flags;
    memcpy(memory + TQVM_ARRAY_COUNT_OFFSET, &count32, 4);
    memcpy(memory + TQVM_ARRAY_WIDTH_OFFSET, &width, 4);
}

// Byte size of an array, refused when the count is negative or the size
// does not fit the 32-bit sizes and offsets arrays are addressed with.
uint64_t arrayBytes(int64_t templateSize, int64_t count, int elementSize)
{
    if (count < 0) TQ_RAISE("negative array length %lld", (long long)count);
    int64_t room = TQVM_ARRAY_MAX_BYTES - templateSize - 8;
    if (elementSize > 0 && count > room / elementSize)
        TQ_RAISE("array of %lld elements of %d bytes is too large", (long long)count, elementSize);
    return (uint64_t)(templateSize + 8 + count * elementSize);
}

// A destructor's failure must not leave a sweep or a reinit half done.
void runDestructor(ObjectDestructor destroy, uint32_t handle)
{
    try {
        destroy(handle);
    } catch (const NativeError& e) {
        printf("tqvm: object destructor failed: %s\n", e.message);
    } catch (const char* text) {
        printf("tqvm: object destructor failed: %s\n", text);
    }
}

// Gives a dead entry back: its memory to the host unless it lies in the
// nursery, the entry to the head of the free list `head` (each free entry
// holds the distance to the next, less one).
inline void dropEntry(uint32_t handle, bool inNursery, uint32_t& head)
{
    if (!inNursery) TQVM_FREE(s_handles[handle].memory);
    s_handles_meta[handle] = 0;
    s_handles[handle].bits = (uint32_t)(int32_t)(head - handle - 1);
    head = handle;
}

} // namespace

int64_t (*s_gc_clock)() = monotonicNanos;

// ---------------------------------------------------------------------------
// The nursery

void VMLinearAllocator::init(uint64_t bytes)
{
    capacity = bytes;
    used = 0;
    base = bytes ? (uint8_t*)hostBlock(bytes) : nullptr;
    last = nullptr;
    half = base;
    halfBytes = (bytes / 2) & ~(uint64_t)7;
}

void* VMLinearAllocator::alloc(uint64_t size)
{
    uint64_t rounded = roundUp8(size);
    if (size <= TQVM_NURSERY_BLOCK_MAX && used + 8 + rounded <= halfBytes) {
        uint8_t* header = half + used;
        memcpy(header, &size, 8);
        used += 8 + rounded;
        last = header + 8;
        return last;
    }
    return hostBlock(size);
}

void* VMLinearAllocator::realloc(void* block, uint64_t size)
{
    uint64_t header;
    memcpy(&header, (uint8_t*)block - 8, 8);
    if (block == last) {
        uint64_t offset = (uint64_t)((uint8_t*)block - half);
        uint64_t rounded = roundUp8(size);
        if (offset + rounded <= halfBytes) {
            memcpy((uint8_t*)block - 8, &rounded, 8);
            used = offset + rounded;
            return block;
        }
    }
    void* moved = alloc(size);
    memcpy(moved, block, size < header ? size : header);
    return moved;
}

void VMLinearAllocator::clear()
{
    used = 0;
    last = nullptr;
}

void VMLinearAllocator::flip()
{
    half = half == base ? base + halfBytes : base;
    clear();
}

bool VMLinearAllocator::containsPointer(const void* pointer) const
{
    uintptr_t p = (uintptr_t)pointer, b = (uintptr_t)base;
    return base && p >= b && p < b + capacity;
}

void* VMLinearAllocator::instance(void* block)
{
    if (!containsPointer(block)) return block;
    uint64_t header;
    memcpy(&header, (uint8_t*)block - 8, 8);
    void* copy = hostBlock(header);
    memcpy(copy, block, header);
    return copy;
}

void VMLinearAllocator::release()
{
    TQVM_FREE(base);
    base = half = nullptr;
    capacity = used = halfBytes = 0;
    last = nullptr;
}

// ---------------------------------------------------------------------------
// Lifecycle

void TQVMHeap::resetTables()
{
    // Entries at or above the maximum were never handed out, so they are zero.
    memset(s_handles, 0, (size_t)s_handle_max_entry * sizeof(HandleEntry));
    memset(s_handles_meta, 0, s_handle_max_entry);
    s_handle_count = 0;
    s_handle_free = 0;
    s_handle_max_entry = 0;
    cycles = 0;
    s_handle_unswept = 0;
    partial = 0;
    partialNext = 0;
    lastWork = 0;
    largeFreeBy = INT64_MAX;
    largeLeft = false;
    createHandle(nullptr, KIND_LEAF);
    countAfterStep = s_handle_count;
    setColour(0, BLACK);
}

void TQVMHeap::init()
{
    s_handle_max_entry = TQVM_HANDLE_COUNT;
    grey.init(65536);
    roots.init(4096);
    freeRoots.init(1024);
    nursery.init(s_nursery_capacity);
    destroying = 0;
    resetTables();
}

void TQVMHeap::reinit(ObjectDestructor destroy)
{
    printf("TQVMHeap::reinit\n");
    destroying++;
    for (uint32_t h = s_handle_max_entry; h-- > 1;) {
        uint8_t* memory = s_handles[h].memory;
        if (!(s_handles_meta[h] & META_LIVE) || !memory) continue;
        runDestructor(destroy, h);
        if (!nursery.containsPointer(memory)) TQVM_FREE(memory);
    }
    destroying--;
    nursery.clear();
    grey.clear();
    roots.clear();
    freeRoots.clear();
    resetTables();
}

// ---------------------------------------------------------------------------
// Handles

uint32_t TQVMHeap::createHandle(uint8_t* memory, HeapKind kind)
{
    if (s_handle_count > (int32_t)TQVM_HANDLE_COUNT - 1) {
        fprintf(stderr, "Ran out of handles %d of %d\n", s_handle_count, (int)TQVM_HANDLE_COUNT);
        dieAPainfullDeath("Ran out of handles");
    }
    uint32_t index = s_handle_free;
    TQ_ASSERT(index < TQVM_HANDLE_COUNT && s_handles_meta[index] == 0);
    s_handle_free = index + (uint32_t)(int32_t)(uint32_t)s_handles[index].bits + 1;
    s_handle_count++;
    s_handles[index].memory = memory;
    if (index + 1 > s_handle_max_entry) s_handle_max_entry = index + 1;
    // An entry the sweep has still to reach would be freed as white.
    const uint8_t colour = index < s_handle_unswept ? BLACK : WHITE;
    s_handles_meta[index] = (uint8_t)(META_LIVE | (kind << META_KIND_SHIFT) | colour);
    if (s_handle_count > TQVM_LAST_HANDLES)
        printf("potentially do a collection, because we're almost out of handles");
    return index;
}

uint8_t* TQVMHeap::allocMemory(PressureCallback pressure, uint64_t size)
{
    if (!destroying && s_handle_count <= TQVM_PRESSURE_HANDLES) return (uint8_t*)nursery.alloc(size);
    return allocMemoryRarely(pressure, size);
}

uint8_t* TQVMHeap::allocMemoryRarely(PressureCallback pressure, uint64_t size)
{
    // A destructor runs inside the sweep or reinit, which are about to free
    // or move memory (reinit empties the nursery); anything allocated now
    // could be lost with it.
    if (destroying) TQ_RAISE("script objects cannot be allocated while objects are being destroyed");
    if (s_handle_count > TQVM_PRESSURE_HANDLES) {
        pressure();
        if (s_handle_count > TQVM_LAST_HANDLES) {
            printf("FATALITY\n");
            TQ_RAISE("script heap: out of object handles (%d live)", s_handle_count);
        }
    }
    return (uint8_t*)nursery.alloc(size);
}

uint32_t TQVMHeap::allocHandle(PressureCallback pressure, int64_t size, const uint8_t* templ, HeapKind kind)
{
    TQ_ASSERT(size >= 0);
    uint8_t* memory = allocMemory(pressure, (uint64_t)size);
    if (templ) memcpy(memory, templ, (size_t)size);
    else memset(memory, 0, (size_t)size);
    return createHandle(memory, kind);
}

uint32_t TQVMHeap::allocArrayHandle(PressureCallback pressure, int64_t templateSize, const uint8_t* templ,
                                    int64_t count, int elementSize, HeapKind kind)
{
    uint64_t bytes = arrayBytes(templateSize, count, elementSize);
    uint8_t* memory = allocMemory(pressure, bytes);
    if (templ) memcpy(memory, templ, (size_t)templateSize);
    memset(memory + templateSize, 0, (size_t)(bytes - (uint64_t)templateSize));
    setArrayHeader(memory, count, elementSize, 0);
    uint32_t handle = createHandle(memory, kind);
    s_handles_meta[handle] |= META_ARRAY;
    return handle;
}

uint8_t* TQVMHeap::reallocArray(uint32_t handle, int elementSize, int64_t newCount)
{
    uint64_t bytes = arrayBytes(8, newCount, elementSize);
    if (destroying) TQ_RAISE("script arrays cannot be resized while objects are being destroyed");
    uint8_t* old = getObject(handle);
    TQ_ASSERT(old && (s_handles_meta[handle] & META_ARRAY));
    int64_t oldCount = arrayCount(old);
    const uint32_t flags = load32(old + TQVM_ARRAY_WIDTH_OFFSET) & ~TQVM_ARRAY_WIDTH_MASK;
    uint64_t keep = (uint64_t)(TQVM_ARRAY_DATA_OFFSET + elementSize * (oldCount < newCount ? oldCount : newCount));
    uint8_t* memory;
    if (nursery.containsPointer(old)) {
        memory = (uint8_t*)nursery.realloc(old, bytes);
    } else {
        memory = (uint8_t*)hostBlock(bytes);
        memcpy(memory, old, keep);
        TQVM_FREE(old);
    }
    memset(memory + keep, 0, bytes - keep);
    setArrayHeader(memory, newCount, elementSize, flags);
    s_handles[handle].memory = memory;
    return memory;
}

void TQVMHeap::freeHandle(uint32_t handle)
{
    if (handle >= TQVM_HANDLE_COUNT || s_handles_meta[handle] == 0 || !s_handles[handle].memory)
        dieAPainfullDeath("freeing a dead handle. What gives?");
    dropEntry(handle, nursery.containsPointer(s_handles[handle].memory), s_handle_free);
    s_handle_count--;
}

// ---------------------------------------------------------------------------
// Colours

void TQVMHeap::whiteToGrey(uint32_t handle)
{
    TQ_ASSERT(handle < TQVM_HANDLE_COUNT);
    // A destructor that roots an object mid-sweep must not push it: the sweep
    // may still free it or turn it white, leaving a dead or white entry on
    // the grey stack. The roots are re-greyed once the sweep is over.
    if (destroying) return;
    uint8_t meta = s_handles_meta[handle];
    if (!(meta & META_LIVE) || (meta & META_COLOUR_MASK) != WHITE) return;
    if (handleKind(handle) == KIND_LEAF) {
        setColour(handle, BLACK);
    } else {
        setColour(handle, GREY);
        grey.push(handle);
    }
}

void TQVMHeap::whiteToGreyIfValid(uint32_t handle)
{
    if (handle != 0 && handleLive(handle)) whiteToGrey(handle);
}

// ---------------------------------------------------------------------------
// Collection

namespace {
int64_t paced(int64_t made, int64_t perHandle)
{
    const int64_t work = made > 0 ? made * perHandle : 0;
    return work > TQVM_GC_STEP_WORK ? work : TQVM_GC_STEP_WORK;
}
} // namespace

int64_t TQVMHeap::stepBudget() const
{
    return paced((int64_t)s_handle_count - countAfterStep, TQVM_GC_WORK_PER_HANDLE);
}

int64_t TQVMHeap::stepFloor() const
{
    return paced((int64_t)s_handle_count - countAfterStep, TQVM_GC_FLOOR_PER_HANDLE);
}

void TQVMHeap::gc(bool full, DiscoveryCallback discover, ObjectDestructor destroy)
{
    // From a destructor: the sweep that runs it has turned the survivors it
    // passed white, and a collection now would free them.
    if (destroying) return;
    if (s_handle_count > TQVM_STOP_THE_WORLD_HANDLES) {
        printf(">>>>> GC STOP THE WORLD\n");
        full = true;
    }
    lastWork = 0;
    // A full collection entered mid-sweep ends that cycle, whose marking is
    // older than the objects that died since, then runs one of its own.
    const bool wasSweeping = s_handle_unswept != 0;
    if (full) {
        advance(INT64_MAX, discover, destroy);
        if (wasSweeping) advance(INT64_MAX, discover, destroy);
    } else {
        timedStep(discover, destroy);
    }
    countAfterStep = s_handle_count;
}

void TQVMHeap::timedStep(DiscoveryCallback discover, ObjectDestructor destroy)
{
    const int64_t budget = stepBudget(), floor = stepFloor();
    const int64_t start = s_gc_clock();
    const int64_t deadline = start + TQVM_GC_STEP_NANOS, limit = start + TQVM_GC_STEP_LIMIT_NANOS;
    largeFreeBy = start + TQVM_GC_STEP_NANOS / 2;
    largeLeft = false;
    for (;;) {
        const int64_t stretch = lastWork + TQVM_GC_CLOCK_UNITS;
        if (advance(stretch < budget ? stretch : budget, discover, destroy) || lastWork >= budget || largeLeft) break;
        if (lastWork < TQVM_GC_STEP_WORK) continue;
        const int64_t now = s_gc_clock();
        if (now >= limit || (now >= deadline && lastWork >= floor)) break;
    }
    largeFreeBy = INT64_MAX;
}

bool TQVMHeap::leaveLarge(uint32_t handle)
{
    if (largeFreeBy == INT64_MAX) return false;
    const uint8_t* memory = s_handles[handle].memory;
    if (nursery.containsPointer(memory)) return false;
    const uint64_t width = load32(memory + TQVM_ARRAY_WIDTH_OFFSET) & TQVM_ARRAY_WIDTH_MASK;
    const uint64_t bytes = TQVM_ARRAY_DATA_OFFSET + width * (uint32_t)arrayCount(memory);
    return bytes >= TQVM_GC_LARGE_BLOCK && (largeLeft = s_gc_clock() >= largeFreeBy);
}

bool TQVMHeap::advance(int64_t budget, DiscoveryCallback discover, ObjectDestructor destroy)
{
    if (!s_handle_unswept) {
        mark(budget, discover);
        if (grey.count || partial) return false;
        s_handle_unswept = s_handle_max_entry;
        // Every object made from now on is younger than the sweep.
        nursery.flip();
    }
    sweep(budget, destroy);
    if (s_handle_unswept > 1) return false;
    s_handle_unswept = 0;
    cycles++;
    regreyRoots();
    return true;
}

void TQVMHeap::finishSweep(ObjectDestructor destroy)
{
    if (s_handle_unswept) advance(INT64_MAX, nullptr, destroy);
}

// whiteToGrey for a reference read out of an object, inlined into the
// tracing loops. Values read out of objects are handles the scripts stored;
// checking them like any other keeps a corrupted field from indexing past
// the table.
inline void TQVMHeap::reach(uint32_t handle)
{
    if (handle >= TQVM_HANDLE_COUNT) return;
    const uint8_t meta = s_handles_meta[handle];
    // Dead entries (meta 0) and the black null object drop out here.
    if ((meta & (META_LIVE | META_COLOUR_MASK)) != META_LIVE) return;
    if ((meta & META_KIND_MASK) == (KIND_LEAF << META_KIND_SHIFT)) {
        s_handles_meta[handle] = (uint8_t)(meta | BLACK);
    } else {
        s_handles_meta[handle] = (uint8_t)(meta | GREY);
        grey.push(handle);
    }
}

void TQVMHeap::mark(int64_t budget, DiscoveryCallback discover)
{
    int64_t work = lastWork;
    while (work < budget) {
        uint32_t handle;
        int32_t left = -1; // elements of an array still to read; -1 for all
        if (partial) {
            handle = partial;
            left = partialNext;
            partial = 0;
        } else if (!grey.pop(handle)) {
            break;
        } else {
            work++;
        }
        TQ_ASSERT(handleLive(handle) && handleColour(handle) == GREY);
        const uint8_t* object = s_handles[handle].memory;
        const HeapKind kind = handleKind(handle);
        if (kind == KIND_INSTANCE) {
            setColour(handle, BLACK);
            for (const int16_t* offset = discover(handle); *offset >= 0; offset++, work++)
                reach(load32(object + *offset));
            continue;
        }
        if (kind == KIND_LEAF) {
            setColour(handle, BLACK);
            continue;
        }
        // The script may have shrunk the array between two pieces.
        const int32_t count = arrayCount(object);
        int32_t i = (left < 0 || left > count) ? count : left;
        const int64_t stride = kind == KIND_HANDLE_ARRAY ? 4 : 8;
        const uint8_t* data = object + TQVM_ARRAY_DATA_OFFSET;
        for (; i > 0 && work < budget; work++) reach(load32(data + stride * (int64_t)--i));
        if (i > 0) {
            partial = handle;
            partialNext = i;
            break;
        }
        setColour(handle, BLACK);
    }
    lastWork = work;
}

void TQVMHeap::sweep(int64_t budget, ObjectDestructor destroy)
{
    destroying++;
    uint32_t h = s_handle_unswept;
    int64_t work = lastWork;
    // The dead path is freeHandle without its checks (the entry is live, only
    // handle 0 lacks memory), the free-list head and the live count kept in
    // registers and written back around the calls.
    uint32_t freeHead = s_handle_free;
    int32_t live = s_handle_count;
    const uintptr_t nurseryBase = (uintptr_t)nursery.base;
    const uint64_t nurseryBytes = nursery.capacity;
    for (; h > 1 && work < budget; work++) {
        uint8_t meta = s_handles_meta[--h];
        if (!(meta & META_LIVE)) continue;
        if ((meta & META_COLOUR_MASK) == WHITE) {
            if (meta & (META_ARRAY | META_DESTRUCT)) {
                s_handle_free = freeHead;
                s_handle_count = live;
                // Not as the step's first unit: every step frees something.
                if ((meta & META_ARRAY) && work > 0 && leaveLarge(h)) {
                    h++;
                    break;
                }
                if (meta & META_DESTRUCT) {
                    runDestructor(destroy, h);
                    // Whatever the destructor did to the table is kept.
                    freeHead = s_handle_free;
                    live = s_handle_count;
                }
            }
            dropEntry(h, (uintptr_t)s_handles[h].memory - nurseryBase < nurseryBytes, freeHead);
            live--;
            continue;
        }
        if (!(meta & META_PROMOTED)) {
            s_handles[h].memory = (uint8_t*)nursery.instance(s_handles[h].memory);
            meta |= META_PROMOTED;
        }
        s_handles_meta[h] = (uint8_t)((meta & ~META_COLOUR_MASK) | WHITE);
    }
    s_handle_free = freeHead;
    s_handle_count = live;
    lastWork = work;
    s_handle_unswept = h;
    destroying--;
}

void TQVMHeap::flagAllForDestruction()
{
    for (uint32_t h = 1; h < s_handle_max_entry; h++)
        if (s_handles_meta[h] & META_LIVE) s_handles_meta[h] |= META_DESTRUCT;
}

void TQVMHeap::regreyRoots()
{
    for (uint64_t i = 0; i < roots.count; i++) whiteToGreyIfValid(roots.data[i].u32);
}

// ---------------------------------------------------------------------------
// Roots

uint32_t TQVMHeap::allocAndClearStaticRoot()
{
    Box null;
    null.u64 = 0;
    roots.push(null);
    return (uint32_t)(roots.count - 1);
}

void TQVMHeap::setStaticRoot(uint32_t index, const Box& value)
{
    roots.data[index] = value;
    whiteToGreyIfValid(value.u32);
}

uint32_t TQVMHeap::allocDynamicRoot()
{
    int index;
    if (!freeRoots.pop(index)) return allocAndClearStaticRoot();
    roots.data[index].u64 = 0;
    return (uint32_t)index;
}

void TQVMHeap::freeDynamicRoot(uint32_t index)
{
    roots.data[index].u64 = 0;
    freeRoots.push((int)index);
}

// ---------------------------------------------------------------------------
// Checking

const char* TQVMHeap::check(DiscoveryCallback discover) const
{
    if (s_handle_max_entry > TQVM_HANDLE_COUNT) return "maximum entry beyond the table";
    if (!(s_handles_meta[0] & META_LIVE) || handleColour(0) != BLACK || s_handles[0].memory)
        return "handle 0 is not the black null object";
    int64_t live = 0, greyCount = 0;
    for (uint32_t h = 0; h < TQVM_HANDLE_COUNT; h++) {
        uint8_t meta = s_handles_meta[h];
        if (h >= s_handle_max_entry && (meta || s_handles[h].bits)) return "entry above the maximum was touched";
        if (!(meta & META_LIVE)) {
            if (meta) return "free entry with a non-zero meta byte";
            continue;
        }
        live++;
        Colour colour = handleColour(h);
        if (colour == 2) return "entry with colour 2";
        if (colour == GREY) greyCount++;
        if (h && !s_handles[h].memory) return "live entry without memory";
        if ((meta & META_PROMOTED) && nursery.containsPointer(s_handles[h].memory))
            return "promoted entry in the nursery";
        // Entries the sweep under way has still to reach keep the old cycle's
        // colours, whatever the new objects they now refer to.
        if (colour != BLACK || !h || h < s_handle_unswept) continue;
        // A black object must not refer to a white one.
        const uint8_t* object = s_handles[h].memory;
        HeapKind kind = handleKind(h);
        int64_t n = kind == KIND_INSTANCE ? 0 : kind == KIND_LEAF ? 0 : arrayCount(object);
        if (kind == KIND_INSTANCE) {
            for (const int16_t* offset = discover(h); *offset >= 0; offset++) {
                uint32_t ref = load32(object + *offset);
                if (ref && handleLive(ref) && handleColour(ref) == WHITE) return "black object refers to a white one";
            }
        }
        for (int64_t i = 0; i < n; i++) {
            uint32_t ref = load32(object + TQVM_ARRAY_DATA_OFFSET + (kind == KIND_HANDLE_ARRAY ? 4 : 8) * i);
            if (ref && handleLive(ref) && handleColour(ref) == WHITE) return "black array refers to a white object";
        }
    }
    if (live != s_handle_count) return "live count differs from the live entries";
    if (partial && (!handleLive(partial) || handleColour(partial) != GREY)) return "array traced in pieces is not grey";
    if ((uint64_t)greyCount != grey.count + (partial ? 1 : 0)) return "grey stack differs from the grey entries";
    for (uint64_t i = 0; i < grey.count; i++)
        if (!handleLive(grey.data[i]) || handleColour(grey.data[i]) != GREY) return "grey stack holds a non-grey entry";
    // The free list: every free entry below the maximum, then the untouched rest.
    int64_t freeBelow = 0;
    uint32_t index = s_handle_free;
    while (index < s_handle_max_entry) {
        if (s_handles_meta[index]) return "free list runs through a live entry";
        if (++freeBelow > (int64_t)s_handle_max_entry) return "free list loops";
        index = index + (uint32_t)(int32_t)(uint32_t)s_handles[index].bits + 1;
    }
    if (index != s_handle_max_entry && s_handle_count != (int32_t)TQVM_HANDLE_COUNT)
        return "free list leaves the used part of the table elsewhere than at its end";
    if (freeBelow != (int64_t)s_handle_max_entry - live) return "free list misses free entries";
    return nullptr;
}

// ---------------------------------------------------------------------------
// The VM's callbacks

void gc_request()
{
    printf("HANDLE STRESS - forcing gc\n");
    TQVMHeap& heap = s_imp->m_heap;
    // The slots may hold stale handles of objects the sweep under way has
    // still to free: greyed, they would be kept as survivors.
    heap.finishSweep(VMImp::objectDestructor);
    // Conservative: any slot whose value names a live object keeps it.
    for (Stack* stack = s_imp->m_stackHead; stack; stack = stack->older) {
        if (!stack->top) continue;
        Box* top = stack->top;
        if (top > stack->slots + TQVM_STACK_SLOTS - 1) top = stack->slots + TQVM_STACK_SLOTS - 1;
        for (Box* slot = stack->slots; slot <= top; slot++) heap.whiteToGreyIfValid(slot->u32);
    }
    s_imp->forceGC(true);
}

const int16_t* objectDiscovery(uint32_t handle)
{
    return objectClass(s_handles[handle].memory)->tracedOffsets;
}

} // namespace tqvm
