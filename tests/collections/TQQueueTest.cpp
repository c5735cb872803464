/*
 * Checks the containers that hand elements back in order, and the growable table of parallel
 * columns. The queues are driven to empty and filled again, since that is where their links or
 * indices start over. Dequeue reports an empty queue by returning false.
 */
#include "support/TQTestSupport.h"

#include "TQMemory.h"
#include "collections/TQChunkQueue.h"
#include "collections/TQCircularQueue.h"
#include "collections/TQParallelArray.h"

#include <vector>

TEST(Queue, ChunkQueueAndCountedQueueAreFirstInFirstOut)
{
    TQChunkQueue<int> q;
    q.init();
    int out = -1;
    EXPECT_FALSE(q.dequeue(&out));
    for (int v : {1, 2, 3}) q.enqueue(v);
    ASSERT_TRUE(q.dequeue(&out));
    EXPECT_EQ(out, 1);
    q.enqueue(4);
    std::vector<int> rest;
    while (q.dequeue(&out)) rest.push_back(out);
    EXPECT_EQ(rest, (std::vector<int>{2, 3, 4}));
    // A tail left pointing at the taken node would make the next enqueue link behind it, out of
    // reach of the head.
    EXPECT_EQ(q.tail, nullptr);

    // After the last element is taken the queue links again from empty.
    q.enqueue(5);
    ASSERT_TRUE(q.dequeue(&out));
    EXPECT_EQ(out, 5);
    EXPECT_TRUE(q.isEmpty());

    TQQueue<int> counted;
    counted.enqueue(8);
    counted.enqueue(9);
    EXPECT_EQ(counted.count, 2);
    ASSERT_TRUE(counted.dequeue(&out));
    EXPECT_EQ(out, 8);
    EXPECT_EQ(counted.count, 1);
    ASSERT_TRUE(counted.dequeue(&out));
    EXPECT_FALSE(counted.dequeue(&out));
    EXPECT_EQ(counted.count, 0);
}

TEST(Queue, EnqueueWithoutMemoryRaisesAndLeavesTheQueue)
{
    TQChunkQueue<int> q;
    q.init();
    q.enqueue(1);
    // Makes the next allocation fail; -1 below switches this off again, or later allocations would
    // fail too. Capture also ends before the checks, so their output is not swallowed.
    TQMemory_failAfter(0);
    testing::internal::CaptureStdout();
    std::string text = TQ_NATIVE_ERROR_TEXT(q.enqueue(2));
    testing::internal::GetCapturedStdout();
    TQMemory_failAfter(-1);
    EXPECT_EQ(text, "Out of memory");
    int out;
    ASSERT_TRUE(q.dequeue(&out));
    // The element queued before the failure is still there, and nothing was half added behind it.
    EXPECT_EQ(out, 1);
    EXPECT_FALSE(q.dequeue(&out));
}

TEST(Queue, RingGrowsInQueueOrder)
{
    TQCircularQueue<int> ring;
    ring.init(2);
    int out;
    EXPECT_FALSE(ring.dequeue(&out));
    // Wrap the indices round before filling it.
    for (int v : {1, 2}) ring.enqueue(v);
    ring.dequeue(&out);
    ring.enqueue(3);
    ring.dequeue(&out);
    ring.enqueue(4); // holds 3, 4 with the read index at 1
    EXPECT_EQ(ring.capacity, 2);
    // peek counts from the oldest element, wherever it lies in the ring.
    EXPECT_EQ(*ring.peek(0), 3);
    EXPECT_EQ(*ring.peek(1), 4);
    ring.enqueue(5);
    // The third element does not fit in 2, so the capacity doubles and the order 3, 4, 5 must
    // survive the move.
    EXPECT_EQ(ring.capacity, 4);
    EXPECT_EQ(ring.size(), 3);
    std::vector<int> got;
    while (ring.dequeue(&out)) got.push_back(out);
    EXPECT_EQ(got, (std::vector<int>{3, 4, 5}));
    ring.destroy();

    // A ring set up with no room still takes elements.
    ring.init(0);
    // Doubling a capacity of 0 would stay at 0, so growth must also work from nothing.
    for (int v : {1, 2, 3}) ring.enqueue(v);
    got.clear();
    while (ring.dequeue(&out)) got.push_back(out);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    ring.destroy();
}

TEST(Queue, ParallelArrayGrowthAndSearch)
{
    TQParallelArray<int, int, int> a;
    EXPECT_EQ(a.searchColumn1(5), -1);
    for (int i = 0; i < 17; ++i) {
        int row = a.append();
        ASSERT_EQ(row, i);
        // The columns are read from the array anew for each row, because append may have replaced
        // them while growing.
        a.first[row] = i * 10;
        a.second[row] = i * 100;
        a.third[row] = -i;
        if (i == 15) {
            EXPECT_EQ(a.capacity, 16);
        }
    }
    // Row 15 fills the 16 places exactly; the 17th append grows them by half, to 24.
    EXPECT_EQ(a.capacity, 24);
    EXPECT_EQ(a.searchColumn1(160), 16);
    // The search gives a row, not a value: 30 is in row 3, whose second column holds 300.
    EXPECT_EQ(a.column2(a.searchColumn1(30)), 300);
    EXPECT_EQ(a.third[7], -7);
    EXPECT_EQ(a.searchColumn1(5), -1);
    // Each column is a block of its own.
    TQ_FREE(a.first);
    TQ_FREE(a.second);
    TQ_FREE(a.third);
}
