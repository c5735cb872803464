/*
 * Exercises the allocation wrappers and the single load buffer, comparing byte counts and message
 * texts exactly. The counter, the injected failure, the tracking depth and the load buffer are
 * shared by the whole process, so a test that changes one has to put it back: failures are
 * switched off with -1, tracking is popped, and a borrowed buffer is returned before the next test
 * borrows it.
 */
#include "support/TQTestSupport.h"

#include "TQMemory.h"

#include <thread>
#include <vector>

TEST(Memory, CounterGrowsOnAllocationAndSwapResets)
{
    uint64_t before;
    // Swap hands out the old total and zeroes it, so the sum counts this test's allocations alone;
    // hello takes 6 bytes with its terminator.
    TQ_MALLOC_STATS_SWAP(&before);
    void* a = TQ_MALLOC(100);
    char* s = TQ_STRDUP("hello");
    void* d = TQ_MEMDUP("abcd", 4);
    TQ_FREE(a);
    uint64_t now;
    TQ_MALLOC_STATS(&now);
    EXPECT_EQ(now, 100u + 6u + 4u); // frees do not lower it
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(memcmp(d, "abcd", 4), 0);
    TQ_FREE(s);
    TQ_FREE(d);
    TQ_MALLOC_STATS_SWAP(&now);
    TQ_MALLOC_STATS(&now);
    EXPECT_EQ(now, 0u);
}

TEST(Memory, InjectedFailureGivesNullAndDupsDoNotWriteThroughIt)
{
    // One allocation succeeds and the ones after it fail until -1 is passed.
    TQMemory_failAfter(1);
    void* ok = TQ_MALLOC(8);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TQ_MALLOC(8), nullptr);
    EXPECT_EQ(TQ_STRDUP("abc"), nullptr);
    EXPECT_EQ(TQ_MEMDUP("abc", 3), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    TQMemory_failAfter(-1);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(out, "OUT OF MEMORY!!!\nOUT OF MEMORY!!!\nOUT OF MEMORY!!!\n");
    TQ_FREE(ok);
}

TEST(Memory, TrackingStackLogsAllocations)
{
    EXPECT_EQ(TQ_MALLOC_TRACKING_STACK(1), 1);
    testing::internal::CaptureStdout();
    void* p = __TQ_MALLOC("src/x.cpp", 12, 33);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(TQ_MALLOC_TRACKING_STACK(-1), 0);
    EXPECT_EQ(out, "__TQ_MALLOC src/x.cpp: 12> sz: 33\n");
    TQ_FREE(p);
}

TEST(MemoryThreads, CounterIsExactUnderConcurrentAllocation)
{
    uint64_t n;
    TQ_MALLOC_STATS_SWAP(&n);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) TQ_FREE(TQ_MALLOC(3));
        });
    for (auto& t : threads) t.join();
    TQ_MALLOC_STATS(&n);
    EXPECT_EQ(n, 4u * 1000u * 3u);
}

TEST(LoadBuffer, LendsOneBorrowerAtATimeWithExactMessages)
{
    char* b = TQ_LINEAR_ALLOC(TQ_LOAD_BUFFER_SIZE);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ_LINEAR_ALLOC(1)), "Load buffer occupied");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ_LINEAR_FREE(b + 1)), "Invalid memory LINEAR FREE'd");
    TQ_LINEAR_FREE(b); // still lent after the bad free
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ_LINEAR_FREE(b)), "Load buffer already freed");
}

TEST(LoadBuffer, OversizeRequestIsRefusedAndLeavesBufferFree)
{
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ_LINEAR_ALLOC(TQ_LOAD_BUFFER_SIZE + 1)),
              "Exceeded load buffer size of 71424016 requested: 71424017\n");
    // Succeeds only if the refused request did not mark the buffer as lent.
    TQ_LINEAR_FREE(TQ_LINEAR_ALLOC(16));
}

TEST(LoadBuffer, GuardReturnsBufferWhenBorrowerRaises)
{
    try {
        TQLinearBuffer buf(1024);
        buf.data()[0] = 1;
        // Unwinding destroys buf, whose destructor has to return the buffer before the handler is
        // entered.
        TQ_RAISE("load failed");
    } catch (const tqvm::NativeError&) {
    }
    TQLinearBuffer again(1024); // not "Load buffer occupied"
    EXPECT_NE(again.data(), nullptr);
}
