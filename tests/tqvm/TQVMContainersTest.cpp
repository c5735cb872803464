/*
 * Pins down how the VM's stack, set, heap and chunk pool grow, reuse memory and hand elements
 * back. The fixture installs the host's memory hooks before any container asks for memory, without
 * starting a VM, and the host's malloc count then shows when a pool really allocates.
 */
#include "support/TQTestSupport.h"
#include "tqvm/TQVMTestHost.h"

using namespace tqvm;

namespace {
// Containers take their memory from the global hooks when no instance runs.
class TQVMContainers : public testing::Test {
protected:
    void SetUp() override
    {
        Config config = host.config();
        ASSERT_EQ(VM::globalInit(&config, NO_DEFAULT_INSTANCE), 0);
    }
    TQVMTestHost host;
};
} // namespace

TEST_F(TQVMContainers, StackGrowsByHalfAndKeepsItsElements)
{
    VMStack<int> stack{};
    stack.init(4);
    std::vector<uint64_t> capacities;
    for (int i = 0; i < 10; i++) {
        stack.push(i);
        capacities.push_back(stack.capacity);
    }
    // Capacities are read after each push, so growth shows at the push that found the stack full:
    // the 5th takes 4 to 6, the 7th takes 6 to 9, and the 10th takes 9 to 13, with 13.5 rounded
    // down.
    EXPECT_EQ(capacities, (std::vector<uint64_t>{4, 4, 4, 4, 6, 6, 9, 9, 9, 13}));
    int out = -1;
    for (int i = 9; i >= 0; i--) {
        ASSERT_TRUE(stack.pop(out));
        EXPECT_EQ(out, i);
    }
    EXPECT_FALSE(stack.pop(out));
    stack.push(7);
    stack.clear();
    EXPECT_EQ(stack.count, 0u);
    // Clearing drops the elements but keeps the memory for later pushes.
    EXPECT_EQ(stack.capacity, 13u);
}

TEST_F(TQVMContainers, PushOnUninitialisedStackIsFatal)
{
    // Zeroed but without init, so it has no storage to grow from.
    VMStack<int> stack{};
    EXPECT_EQ(TQ_FATAL_REPORT(stack.push(1)), "VMStack not initialized\n");
}

TEST_F(TQVMContainers, ArraySetIgnoresDuplicatesAndGrowsByHalf)
{
    VMArraySet<uint32_t> set{};
    set.init(256);
    for (uint32_t i = 0; i < 256; i++) set.push(i);
    // The set is full here, yet a duplicate must not make it grow.
    set.push(17);
    EXPECT_EQ(set.capacity, 256);
    EXPECT_EQ(set.count, 256);
    // The 257th distinct value does: 256 + 128 = 384.
    set.push(1000);
    EXPECT_EQ(set.capacity, 384);
    EXPECT_EQ(set.count, 257);
    for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(set.data[i], i);
}

TEST_F(TQVMContainers, ArraySetTakesOutFirstOrLast)
{
    VMArraySet<uint32_t> set{};
    set.init(4);
    for (uint32_t v : {5u, 7u, 9u}) set.push(v);
    uint32_t out = 0;
    ASSERT_TRUE(set.dequeue(out));
    EXPECT_EQ(out, 5u);
    ASSERT_EQ(set.count, 2);
    // Taking the first element moves the others down and keeps their order.
    EXPECT_EQ(set.data[0], 7u);
    EXPECT_EQ(set.data[1], 9u);
    ASSERT_TRUE(set.pop(out));
    EXPECT_EQ(out, 9u);
    ASSERT_TRUE(set.pop(out));
    EXPECT_FALSE(set.pop(out));
    EXPECT_FALSE(set.dequeue(out));
    // Taken out, an element may come back.
    set.push(7);
    EXPECT_EQ(set.count, 1);
}

TEST_F(TQVMContainers, HeapGrowsToTheLargerOfHalfMoreAndTheNewCount)
{
    HEAP<uint32_t> heap{};
    heap.init(4, 0);
    // The result is the index of the run's first element. Half more than 4 is 6, enough for 5; the
    // next run needs 8, and 6 grows to 9.
    EXPECT_EQ(heap.alloc(5), 0);
    EXPECT_EQ(heap.capacity, 6);
    for (int i = 0; i < 5; i++) *heap[i] = 100 + i;
    EXPECT_EQ(heap.alloc(3), 5);
    EXPECT_EQ(heap.capacity, 9);
    EXPECT_EQ(heap.getCount(), 8);
    for (int i = 0; i < 5; i++) EXPECT_EQ(*heap[i], 100u + i);
}

TEST_F(TQVMContainers, HeapStrideAlignsTheRun)
{
    HEAP<char> bytes{};
    bytes.init(64, 0);
    bytes.alloc(13);
    // 13 is rounded up to 16, the next multiple of 8, and the 8 bytes after it bring the count to
    // 24.
    EXPECT_EQ(bytes.allocWithStride(8, 8), 16);
    EXPECT_EQ(bytes.count, 24);
    EXPECT_EQ(bytes.allocWithStride(8, 8), 24); // already aligned
    // A stride of 1 adds no padding, so the run starts right at the count.
    EXPECT_EQ(bytes.allocWithStride(3, 1), 32);
    *bytes.i64(16) = 0x1122334455667788LL;
    // Relies on little-endian order: the low half lies first and the top byte, 0x11, last.
    EXPECT_EQ(*bytes.i32(16), 0x55667788);
    EXPECT_EQ(bytes.getPointer(16)[7], 0x11);
}

TEST_F(TQVMContainers, ChunkPoolHandsOutAChunkLastRecordFirst)
{
    struct Record {
        void* link;
        int payload[6];
    };
    CHUNK_POOL<Record> pool{};
    pool.init(4);
    uint64_t before = host.mallocCount();
    Record* first[4];
    for (int i = 0; i < 4; i++) first[i] = pool.alloc();
    // The count was taken after init, so the chunk is requested only when records are, once for
    // all four.
    EXPECT_EQ(host.mallocCount(), before + 1);
    for (int i = 1; i < 4; i++) EXPECT_EQ(first[i], first[i - 1] - 1); // 4th, 3rd, 2nd, 1st
    Record* fifth = pool.alloc();
    EXPECT_EQ(host.mallocCount(), before + 2);
    pool.dealloc(first[2]);
    // A returned record is handed out again before the unused ones of the second chunk.
    EXPECT_EQ(pool.alloc(), first[2]);
    EXPECT_NE(fifth, first[2]);
    pool.release();
}
