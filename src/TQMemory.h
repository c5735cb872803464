#pragma once

#include <cstdint>

// The counted allocator. Every heap allocation of the engine goes through it,
// told the calling file and line, so the frame driver can report the bytes
// requested per second. Frees do not lower the count. The counter may be
// bumped from worker threads, so it is atomic; the logging depth likewise.

void* __TQ_MALLOC(const char* file, int line, uint64_t size);
void __TQ_FREE(const char* file, int line, void* ptr);
char* __TQ_STRDUP(const char* file, int line, const char* text);
void* __TQ_MEMDUP(const char* file, int line, const void* data, uint64_t length);
void __TQ_MEMORY_VALIDATE(const char* file, int line);

void TQ_MALLOC_STATS(uint64_t* out);
void TQ_MALLOC_STATS_SWAP(uint64_t* out);
int TQ_MALLOC_TRACKING_STACK(int delta);

// Stack-trace hook called before fatal reports and some handle errors.
void printStackTrace();

// Test seam: the next `count` allocations succeed and every later one fails
// as if the heap were exhausted. A negative count turns failures off.
void TQMemory_failAfter(int64_t count);

#define TQ_MALLOC(size) __TQ_MALLOC(__FILE__, __LINE__, (size))
#define TQ_FREE(ptr) __TQ_FREE(__FILE__, __LINE__, (ptr))
#define TQ_STRDUP(text) __TQ_STRDUP(__FILE__, __LINE__, (text))
#define TQ_MEMDUP(data, length) __TQ_MEMDUP(__FILE__, __LINE__, (data), (length))

// ---------------------------------------------------------------------------
// The shared load buffer: one static block of 71,424,016 bytes lent to one
// borrower at a time for the span of a single load, on the main thread.

constexpr uint64_t TQ_LOAD_BUFFER_SIZE = 71424016;

char* TQ_LINEAR_ALLOC(uint64_t size);
void TQ_LINEAR_FREE(void* block);

// Borrows the load buffer for a scope and returns it on every path, so a load
// that raises half-way does not lock every later load out.
class TQLinearBuffer {
public:
    explicit TQLinearBuffer(uint64_t size) : m_data(TQ_LINEAR_ALLOC(size)) {}
    ~TQLinearBuffer() { TQ_LINEAR_FREE(m_data); }
    TQLinearBuffer(const TQLinearBuffer&) = delete;
    TQLinearBuffer& operator=(const TQLinearBuffer&) = delete;

    char* data() const { return m_data; }

private:
    char* m_data;
};
