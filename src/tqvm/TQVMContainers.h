#pragma once

// The VM's own growable containers. All their memory comes from the active
// instance's host hooks (__TQVM_MALLOC / __TQVM_FREE), never from the engine's
// allocator or containers, so a host sees every byte the VM takes.
//
// Elements are plain data copied with memcpy. Any pointer into a container's
// block is invalid after a call that may grow it; the VM keeps indexes and
// offsets into them, never pointers.

#include <cstdint>
#include <cstring>

namespace tqvm {

// Allocate and release through the active instance's hooks (the global hooks
// while no instance is active or initialised). The location is for the
// caller's debugging only; the hooks do not receive it.
void* __TQVM_MALLOC(const char* file, int line, uint64_t size);
void __TQVM_FREE(const char* file, int line, void* block);

[[noreturn]] void dieAPainfullDeath(const char* message);

#define TQVM_MALLOC(size) ::tqvm::__TQVM_MALLOC(__FILE__, __LINE__, (size))
#define TQVM_FREE(block) ::tqvm::__TQVM_FREE(__FILE__, __LINE__, (block))

// A block from the hooks that is never null: a host that cannot provide it
// raises a native error instead (the VM's state is unchanged by the call).
void* hostBlock(uint64_t size);

// Moves the first `keep` elements of *data into a new block of `capacity`
// elements and frees the old one. When the host cannot provide the block it
// raises and *data is left as it was, so a container that fails to grow is
// still whole.
template <typename T> void regrowBlock(T** data, uint64_t keep, uint64_t capacity)
{
    T* block = (T*)hostBlock(capacity * sizeof(T));
    if (keep) memcpy((void*)block, (const void*)*data, keep * sizeof(T));
    TQVM_FREE(*data);
    *data = block;
}

// ---------------------------------------------------------------------------
// A stack that grows by half its capacity when full. Pushing onto a stack
// whose block was never allocated is a broken invariant, not an empty stack.
template <typename T> struct VMStack {
    T* data;
    uint64_t count;
    uint64_t capacity;

    void init(uint64_t initialCapacity)
    {
        data = (T*)TQVM_MALLOC(initialCapacity * sizeof(T));
        count = 0;
        capacity = initialCapacity;
    }

    void push(const T& value)
    {
        if (!data) dieAPainfullDeath("VMStack not initialized");
        if (count == capacity) {
            uint64_t grown = capacity * 3 / 2;
            if (grown <= capacity) grown = capacity + 1; // capacities below 2
            regrowBlock(&data, count, grown);
            capacity = grown;
        }
        data[count++] = value;
    }

    bool pop(T& out)
    {
        if (count == 0) return false;
        out = data[--count];
        return true;
    }

    void clear() { count = 0; }

    // Gives the block back; the stack must be initialised again before use.
    void release()
    {
        TQVM_FREE(data);
        data = nullptr;
        count = capacity = 0;
    }
};

// ---------------------------------------------------------------------------
// A small set without duplicates (membership is a linear search, adequate for
// the few hundred classes of a game), taken out last-in-first-out with `pop`
// or first-in-first-out with `dequeue`.
template <typename T> struct VMArraySet {
    T* data;
    int32_t count;
    int32_t capacity;

    void init(int32_t initialCapacity)
    {
        data = (T*)TQVM_MALLOC((uint64_t)initialCapacity * sizeof(T));
        count = 0;
        capacity = initialCapacity;
    }

    bool contains(const T& value) const
    {
        for (int32_t i = 0; i < count; i++)
            if (data[i] == value) return true;
        return false;
    }

    void push(const T& value)
    {
        if (contains(value)) return;
        if (count == capacity) {
            int32_t grown = (int32_t)(capacity * 1.5);
            resize(grown > capacity ? grown : capacity + 1); // capacities below 2
        }
        data[count++] = value;
    }

    bool pop(T& out)
    {
        if (count == 0) return false;
        out = data[--count];
        return true;
    }

    bool dequeue(T& out)
    {
        if (count == 0) return false;
        out = data[0];
        count--;
        memmove((void*)data, (const void*)(data + 1), (size_t)count * sizeof(T));
        return true;
    }

    void clear() { count = 0; }

    void resize(int32_t newCapacity)
    {
        int32_t keep = count < newCapacity ? count : newCapacity;
        regrowBlock(&data, (uint64_t)keep, (uint64_t)newCapacity);
        count = keep;
        capacity = newCapacity;
    }

    void release()
    {
        TQVM_FREE(data);
        data = nullptr;
        count = capacity = 0;
    }
};

// ---------------------------------------------------------------------------
// An append-only array addressed by index. `alloc(n)` reserves a run of n
// uninitialised elements and returns the index of the first. The limit is
// recorded and not enforced.
template <typename T> struct HEAP {
    T* data;
    int32_t count;
    int32_t capacity;
    int32_t limit;

    void init(int32_t initialCapacity, int32_t maxCount)
    {
        data = (T*)TQVM_MALLOC((uint64_t)initialCapacity * sizeof(T));
        count = 0;
        capacity = initialCapacity;
        limit = maxCount;
    }

    int32_t alloc(int32_t n) { return allocAt(count, n); }

    // Raises the count to the next multiple of `stride` first, so the run
    // starts aligned within the block (blocks from the hooks are 8-aligned).
    int32_t allocWithStride(int32_t n, int32_t stride)
    {
        int64_t start = count;
        if (stride > 1) start = (start + stride - 1) / stride * stride;
        return allocAt(start, n);
    }

    void clear() { count = 0; }

    void resize(int32_t newCapacity)
    {
        int32_t keep = count < newCapacity ? count : newCapacity;
        regrowBlock(&data, (uint64_t)keep, (uint64_t)newCapacity);
        count = keep;
        capacity = newCapacity;
    }

    int32_t getCount() const { return count; }
    T* operator[](int32_t index) { return data + index; }

    // Byte instance: addresses of the byte, 32-bit and 64-bit value at an offset.
    char* getPointer(int32_t offset) { return (char*)data + offset; }
    int32_t* i32(int32_t offset) { return (int32_t*)((char*)data + offset); }
    int64_t* i64(int32_t offset) { return (int64_t*)((char*)data + offset); }

    void release()
    {
        TQVM_FREE(data);
        data = nullptr;
        count = capacity = 0;
    }

private:
    int32_t allocAt(int64_t start, int32_t n)
    {
        int64_t newCount = start + n;
        if (n < 0 || newCount > INT32_MAX) dieAPainfullDeath("HEAP capacity exceeded");
        if (newCount >= capacity) {
            int64_t grown = (int64_t)(capacity * 1.5);
            if (grown < newCount) grown = newCount;
            if (grown > INT32_MAX) grown = INT32_MAX;
            // Only the elements in use before this call hold anything.
            regrowBlock(&data, (uint64_t)count, (uint64_t)grown);
            capacity = (int32_t)grown;
        }
        count = (int32_t)newCount;
        return (int32_t)start;
    }
};

// ---------------------------------------------------------------------------
// A pool of fixed-size records allocated a chunk at a time and linked through
// their first word while free. A fresh chunk pushes its records first to last,
// so its last record is handed out first; a record given back is the next one
// handed out. Chunks stay allocated for the life of the instance (each starts
// with a link to the previous chunk so `release` can give them back).
template <typename T> struct CHUNK_POOL {
    void* head;
    int32_t objectsPerChunk;
    void* chunks;

    static_assert(sizeof(T) >= sizeof(void*), "pooled records carry the free link in their first word");

    void init(int32_t perChunk)
    {
        head = nullptr;
        objectsPerChunk = perChunk;
        chunks = nullptr;
    }

    T* alloc()
    {
        if (!head) {
            char* chunk = (char*)TQVM_MALLOC(kChunkHeader + (uint64_t)objectsPerChunk * sizeof(T));
            *(void**)chunk = chunks;
            chunks = chunk;
            for (int32_t i = 0; i < objectsPerChunk; i++) {
                void* record = chunk + kChunkHeader + (size_t)i * sizeof(T);
                *(void**)record = head;
                head = record;
            }
        }
        void* record = head;
        head = *(void**)record;
        return (T*)record;
    }

    void dealloc(T* record)
    {
        *(void**)record = head;
        head = record;
    }

    void release()
    {
        while (chunks) {
            void* next = *(void**)chunks;
            TQVM_FREE(chunks);
            chunks = next;
        }
        head = nullptr;
    }

private:
    // Keeps records 16-byte aligned after the chunk link.
    static constexpr uint64_t kChunkHeader = 16;
};

} // namespace tqvm
