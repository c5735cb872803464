/*
 * Wraps malloc and free with a running total of requested bytes, optional logging of each call and
 * injected failures, and lends out one static load buffer. The string and block copies go through
 * __TQ_MALLOC, so they are counted, logged and failed alike. The counters are relaxed atomics, but
 * the buffer's flag is a plain bool, so borrowing and returning belong on one thread.
 */
#include "TQMemory.h"

#include "tqvm/TQNativeError.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<uint64_t> s_tracking_allocs{0};
std::atomic<int> s_tracking_stack{0};
std::atomic<int64_t> s_fail_after{-1};

alignas(64) char s_load_buffer[TQ_LOAD_BUFFER_SIZE];
bool s_load_buffer_avail = true;

bool injectedFailure()
{
    int64_t left = s_fail_after.load(std::memory_order_relaxed);
    // With 2 left, two calls lower it to 1 and 0 and succeed; 0 is never lowered, so later calls
    // fail. A failed exchange reloads left, and the loop tests it again.
    while (left >= 0) {
        if (left == 0) return true;
        if (s_fail_after.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
    }
    return false;
}
} // namespace

void* __TQ_MALLOC(const char* file, int line, uint64_t size)
{
    // Counted before the attempt, so failed requests add to the total too.
    s_tracking_allocs.fetch_add(size, std::memory_order_relaxed);
    if (s_tracking_stack.load(std::memory_order_relaxed) > 0) {
        printf("__TQ_MALLOC %s: %d> sz: %d\n", file, line, (int)size);
        printStackTrace();
    }
    void* p = injectedFailure() ? nullptr : malloc(size);
    if (!p) printf("OUT OF MEMORY!!!\n");
    return p;
}

void __TQ_FREE(const char*, int, void* ptr)
{
    free(ptr);
}

char* __TQ_STRDUP(const char* file, int line, const char* text)
{
    uint64_t n = strlen(text) + 1;
    char* p = (char*)__TQ_MALLOC(file, line, n);
    if (p) memcpy(p, text, n);
    return p;
}

void* __TQ_MEMDUP(const char* file, int line, const void* data, uint64_t length)
{
    void* p = __TQ_MALLOC(file, line, length);
    if (p && length) memcpy(p, data, length);
    return p;
}

void __TQ_MEMORY_VALIDATE(const char*, int) {}

void TQ_MALLOC_STATS(uint64_t* out)
{
    *out = s_tracking_allocs.load(std::memory_order_relaxed);
}

void TQ_MALLOC_STATS_SWAP(uint64_t* out)
{
    *out = s_tracking_allocs.exchange(0, std::memory_order_relaxed);
}

int TQ_MALLOC_TRACKING_STACK(int delta)
{
    // fetch_add returns the old depth; adding delta again gives the new one.
    return s_tracking_stack.fetch_add(delta, std::memory_order_relaxed) + delta;
}

void printStackTrace() {}

void TQMemory_failAfter(int64_t count)
{
    s_fail_after.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------

char* TQ_LINEAR_ALLOC(uint64_t size)
{
    if (!s_load_buffer_avail) TQ_RAISE("Load buffer occupied");
    if (size > TQ_LOAD_BUFFER_SIZE)
        TQ_RAISE("Exceeded load buffer size of %d requested: %d\n", (int)TQ_LOAD_BUFFER_SIZE, (int)size);
    s_load_buffer_avail = false;
    return s_load_buffer;
}

void TQ_LINEAR_FREE(void* block)
{
    if (s_load_buffer_avail) TQ_RAISE("Load buffer already freed");
    // Tested before the flag changes, so a wrong pointer leaves the buffer lent.
    if (block != s_load_buffer) TQ_RAISE("Invalid memory LINEAR FREE'd");
    s_load_buffer_avail = true;
}
