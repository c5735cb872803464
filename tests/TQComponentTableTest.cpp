#include "support/TQTestSupport.h"

#include "TQComponentTable.h"

#include <string>
#include <vector>

// A small component table run through the owner update contract: records
// move down every frame while the handles held outside stay valid.

namespace {

constexpr int ENTITY = 2;
constexpr int DECAL = 14;

struct FakeImp {
    int payload;
    TQHandleDependencyPair pair;
    int frames; // per-frame work done
};

FakeImp s_entries[16];
int s_count;
std::vector<int> s_released;

TQHandle create(int payload, TQHandle entity)
{
    FakeImp& r = s_entries[s_count];
    r.payload = payload;
    r.frames = 0;
    r.pair.init(DECAL, s_count);
    r.pair.setDependency(entity);
    ++s_count;
    return r.pair.self;
}

void update()
{
    TQComponentTable_update(
        s_entries, s_count, &FakeImp::pair, [](FakeImp& r) { s_released.push_back(r.payload); },
        [](FakeImp& r, int) { ++r.frames; });
}

FakeImp& resolve(TQHandle h)
{
    return s_entries[*h];
}

class ComponentTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQHandle::init();
        s_count = 0;
        s_released.clear();
    }
    void checkTable()
    {
        const char* broken = TQComponentTable_check(s_entries, s_count, &FakeImp::pair);
        EXPECT_STREQ(broken ? broken : "", "");
        EXPECT_STREQ(TQHandle::check() ? TQHandle::check() : "", "");
    }
    std::vector<int> payloads()
    {
        std::vector<int> p;
        for (int i = 0; i < s_count; ++i) p.push_back(s_entries[i].payload);
        return p;
    }
};

} // namespace

TEST_F(ComponentTable, RecordsMoveWhileHandlesStayValidAcrossUpdates)
{
    TQHandle e1 = TQHandle::alloc(ENTITY, 0);
    TQHandle e2 = TQHandle::alloc(ENTITY, 1);
    std::vector<TQHandle> h;
    for (int i = 0; i < 6; ++i) h.push_back(create(100 + i, i % 2 ? e2 : e1));

    // Frame 1: one component asks for deletion, one is switched off.
    h[1].setStateSafe(TQHandle::DE1);
    h[3].setStateSafe(TQHandle::I);
    update();
    checkTable();
    EXPECT_EQ(payloads(), (std::vector<int>{100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(resolve(h[3]).frames, 0);
    EXPECT_EQ(resolve(h[0]).frames, 1);

    // Frame 2: 101 is released, everything after it moves down one.
    h[4].setStateSafe(TQHandle::DE1);
    update();
    checkTable();
    EXPECT_EQ(s_released, (std::vector<int>{101}));
    EXPECT_EQ(payloads(), (std::vector<int>{100, 102, 103, 104, 105}));
    EXPECT_FALSE(h[1].isValid());
    for (int i : {0, 2, 3, 4, 5}) EXPECT_EQ(resolve(h[i]).payload, 100 + i);

    // Frame 3: 104 goes; a new component is added between updates; entity
    // e2 is deleted, so its components (103, 105) start deleting.
    h.push_back(create(106, e1));
    e2.setState(TQHandle::DE2);
    update();
    checkTable();
    EXPECT_EQ(s_released, (std::vector<int>{101, 104}));
    EXPECT_EQ(payloads(), (std::vector<int>{100, 102, 103, 105, 106}));
    EXPECT_EQ(resolve(h[6]).payload, 106);
    EXPECT_EQ(resolve(h[6]).frames, 1);

    // Frame 4: 105 was active and its entity already DE2, so it went to DE2
    // at once and is released now; 103 was inactive, so it went to DE1 and
    // needs one more frame. 100, 102 and 106 did their work in every frame
    // they were active.
    update();
    checkTable();
    EXPECT_EQ(s_released, (std::vector<int>{101, 104, 105}));
    EXPECT_EQ(payloads(), (std::vector<int>{100, 102, 103, 106}));
    EXPECT_EQ(resolve(h[0]).frames, 4);
    EXPECT_EQ(resolve(h[6]).frames, 2);

    // Frames 5 and 6: 103 is released; then nothing left to change.
    for (int frame = 5; frame <= 6; ++frame) {
        update();
        checkTable();
        EXPECT_EQ(s_released, (std::vector<int>{101, 104, 105, 103}));
        EXPECT_EQ(payloads(), (std::vector<int>{100, 102, 106}));
    }
    for (int i : {1, 3, 4, 5}) EXPECT_FALSE(h[i].isValid());
    EXPECT_EQ(resolve(h[2]).frames, 6);
}

TEST_F(ComponentTable, WorkMayCreateRecordsOfTheSameTable)
{
    TQHandle first = create(1, TQHandle::null);
    TQHandle second = create(2, TQHandle::null);
    first.setStateSafe(TQHandle::DE1);
    update(); // first -> DE2
    static TQHandle s_child;
    TQComponentTable_update(s_entries, s_count, &FakeImp::pair, [](FakeImp&) {},
                            [](FakeImp& r, int) {
                                if (r.payload == 2) s_child = create(3, TQHandle::null);
                                ++r.frames;
                            });
    checkTable();
    EXPECT_FALSE(first.isValid());
    EXPECT_EQ(payloads(), (std::vector<int>{2, 3}));
    EXPECT_EQ(resolve(s_child).frames, 1); // walked in the same pass
    EXPECT_EQ(resolve(second).payload, 2);
}

TEST_F(ComponentTable, ARaisingStepLeavesTheTableDenseAndRepointed)
{
    TQHandle entity = TQHandle::alloc(ENTITY, 0);
    std::vector<TQHandle> h;
    for (int i = 0; i < 5; ++i) h.push_back(create(10 + i, i == 2 ? entity : TQHandle::null));
    h[0].setState(TQHandle::DE2); // released in the walk, before the fault
    TQHandle gone = entity;
    gone.dealloc(); // record 2's dependency is now stale: its update raises

    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(update()), "Failed to resolve handle. type: 2");
    checkTable();
    EXPECT_EQ(payloads(), (std::vector<int>{11, 12, 13, 14}));
    EXPECT_EQ(s_released, (std::vector<int>{10}));
    EXPECT_EQ(resolve(h[4]).payload, 14);
    EXPECT_EQ(resolve(h[3]).frames, 0); // not walked this frame

    // Work that raises: the record is kept, the rest still compacted.
    h[1].setState(TQHandle::DE2);
    s_entries[1].pair.dependency = TQHandle::null; // drop the stale link
    static int s_calls;
    s_calls = 0;
    std::string text = TQ_NATIVE_ERROR_TEXT(TQComponentTable_update(
        s_entries, s_count, &FakeImp::pair, [](FakeImp&) {}, [](FakeImp&, int) {
            if (++s_calls == 1) TQ_RAISE("work failed");
        }));
    EXPECT_EQ(text, "work failed");
    checkTable();
    EXPECT_EQ(payloads(), (std::vector<int>{12, 13, 14}));
}

// A table that reserves record 0 walks from 1: the reserved record is never
// updated, moved or dropped, even when its own state says deleted; records
// skipped this frame get the inactive hook at their new index.
TEST_F(ComponentTable, AWalkFromAFirstIndexKeepsTheReservedRecordAndServesInactiveOnes)
{
    std::vector<TQHandle> h;
    for (int i = 0; i < 5; ++i) h.push_back(create(10 + i, TQHandle::null));
    h[0].setState(TQHandle::DE2); // ignored: record 0 is reserved
    h[1].setState(TQHandle::DE2);
    h[3].setStateSafe(TQHandle::I);
    static std::vector<int> s_inactive;
    s_inactive.clear();
    auto walk = [] {
        TQComponentTable_update(
            s_entries, s_count, &FakeImp::pair, 1, [](FakeImp& r) { s_released.push_back(r.payload); },
            [](FakeImp& r, int) { ++r.frames; },
            [](FakeImp& r, int index) { s_inactive.push_back(r.payload * 100 + index); });
    };
    walk();
    checkTable();
    EXPECT_EQ(payloads(), (std::vector<int>{10, 12, 13, 14}));
    EXPECT_EQ(s_released, (std::vector<int>{11}));
    EXPECT_EQ(s_inactive, (std::vector<int>{1302}));
    EXPECT_EQ(resolve(h[0]).frames, 0);
    EXPECT_EQ(resolve(h[4]).frames, 1);

    // A raising step still leaves the walked part from 1 on dense.
    TQHandle entity = TQHandle::alloc(ENTITY, 0);
    h.push_back(create(15, entity));
    h[2].setState(TQHandle::DE2);
    TQHandle gone = entity;
    gone.dealloc();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(walk()), "Failed to resolve handle. type: 2");
    checkTable();
    EXPECT_EQ(payloads(), (std::vector<int>{10, 13, 14, 15}));
    EXPECT_EQ(resolve(h[0]).payload, 10);
}
