/*
 * Checks a pool of indices: handing them out until none are left, taking them back, refusing bad
 * frees, and walking the ones in use. Index 0 is never handed out, so a pool of n slots serves n -
 * 1 indices. Each test frees the slot block itself.
 */
#include "support/TQTestSupport.h"

#include "collections/TQArrayManager.h"

#include <string>
#include <vector>

namespace {

void expectSound(const TQArrayManagerBase& m)
{
    // Null means sound; comparing it as an empty string makes a failure print the text check
    // returned.
    const char* broken = m.check();
    EXPECT_STREQ(broken ? broken : "", "");
}

struct Record {
    int a, b;
};

} // namespace

TEST(ArrayManager, AllocationExhaustionReuseAndHighWaterMark)
{
    TQArrayManagerBase m;
    m._init("Pool", 4);
    expectSound(m);
    EXPECT_EQ(m.alloc(), 1);
    EXPECT_EQ(m.alloc(), 2);
    EXPECT_EQ(m.alloc(), 3);
    EXPECT_TRUE(m.isFull());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.alloc()), "Exceeded element count Pool");
    expectSound(m);

    m.dealloc(2);
    EXPECT_EQ(m.alloc(), 2);
    m.dealloc(3);
    // The mark is one past the highest index in use: 3 while 2 is held, whether or not 1 is, and
    // back to 1 when nothing is.
    EXPECT_EQ(m.highWater, 3);
    m.dealloc(1);
    EXPECT_EQ(m.highWater, 3);
    m.dealloc(2);
    EXPECT_EQ(m.highWater, 1);
    expectSound(m);
    // Last in, first out: 2, then 1, then 3.
    EXPECT_EQ(m.alloc(), 2);
    EXPECT_EQ(m.alloc(), 1);
    EXPECT_EQ(m.alloc(), 3);
    expectSound(m);
    TQ_FREE(m.slots);
}

TEST(ArrayManager, DeallocOfAnIndexNotInUseIsRefused)
{
    TQArrayManagerBase m;
    m._init("Pool", 8);
    m.alloc(); // 1
    m.alloc(); // 2
    m.dealloc(2);
    // 2 is already free, 0 is reserved, 5 and 7 were never handed out, and the rest lie outside
    // 0..7.
    for (int bad : {2, 0, 5, 7, 8, -1, 1 << 20}) {
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.dealloc(bad)),
                  "Deallocating an element not in use " + std::to_string(bad) + " Pool");
        expectSound(m);
    }
    // The free list still hands out every index exactly once.
    std::vector<int> got;
    while (!m.isFull()) got.push_back(m.alloc());
    EXPECT_EQ(got, (std::vector<int>{2, 3, 4, 5, 6, 7}));
    TQ_FREE(m.slots);
}

namespace {
// The callback gets only an index, so the manager and the visits reach it through these; set both
// before the walk.
TQArrayManagerBase* s_walked;
std::vector<int> s_visits;
void visit(int index)
{
    s_visits.push_back(index);
    // Freeing the current and the top index during the walk is allowed.
    if (index == 2) {
        s_walked->dealloc(2);
        s_walked->dealloc(5);
    }
}
} // namespace

TEST(ArrayManager, ForEachActiveMayFreeIndices)
{
    TQArrayManagerBase m;
    m._init("Pool", 8);
    for (int i = 0; i < 5; ++i) m.alloc(); // 1..5
    m.dealloc(3);
    s_walked = &m;
    s_visits.clear();
    m.forEachActive(visit);
    // 3 was free beforehand and 5 was freed during the visit to 2, so neither is visited.
    EXPECT_EQ(s_visits, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(m.highWater, 5);
    expectSound(m);
    TQ_FREE(m.slots);
}

TEST(ArrayManager, ManagerWithItsRecords)
{
    Record* records = nullptr;
    TQArrayManager1<Record> m;
    m.init("TQTexture", 3, &records);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records[0].a, 0);
    // The manager keeps the address of the caller's pointer, not of the block.
    EXPECT_EQ(m.elements, &records);
    int i = m.alloc();
    records[i] = {7, 8};
    m.alloc();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.alloc()), "Exceeded element count TQTexture");
    TQ_FREE(records);
    TQ_FREE(m.slots);
}
