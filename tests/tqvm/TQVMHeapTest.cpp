#include "tqvm/TQVMHeapFixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace tqvm;

using TQVMHeap_ = TQVMHeapTest;
TQVM_HEAP_SUITE(TQVMHeap_);

namespace {
std::string captured(const std::function<void()>& run)
{
    testing::internal::CaptureStdout();
    run();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
} // namespace

TEST_P(TQVMHeap_, InitLeavesTheBlackNullObjectAndOneFreeList)
{
    EXPECT_EQ(s_handle_count, 1);
    EXPECT_EQ(s_handles_meta[0], META_LIVE | BLACK);
    EXPECT_EQ(s_handles[0].memory, nullptr);
    EXPECT_EQ(s_handle_free, 1u);
    EXPECT_EQ(s_handle_max_entry, 1u);
    EXPECT_EQ(heap().getObject(0), nullptr);
    // The first object takes entry 1, white, live, of its kind, not promoted,
    // flagged for the destructor for its engine handle field.
    uint32_t node = make("test.Node");
    EXPECT_EQ(node, 1u);
    EXPECT_EQ(s_handles_meta[node], META_LIVE | (KIND_INSTANCE << META_KIND_SHIFT) | META_DESTRUCT);
    EXPECT_EQ(make("test.Leaf"), 2u);
    EXPECT_EQ(s_handles_meta[2], META_LIVE | (KIND_LEAF << META_KIND_SHIFT));
    EXPECT_EQ(s_handle_max_entry, 3u);
    EXPECT_EQ(checkHeap(), "ok");
}

TEST_P(TQVMHeap_, SweepFreesWhiteEntriesAndTheLowestIsReusedFirst)
{
    std::vector<uint32_t> objects;
    for (int i = 0; i < 10; i++) objects.push_back(make("test.Leaf"));
    ASSERT_EQ(objects.back(), 10u);
    // Everything but 7 and 9 is reached in this cycle.
    for (uint32_t h : objects)
        if (h != 7 && h != 9) heap().whiteToGrey(h);
    step();
    EXPECT_EQ(s_handles_meta[7], 0);
    EXPECT_EQ(s_handles_meta[9], 0);
    EXPECT_EQ(s_handle_count, 9);
    EXPECT_EQ(handleColour(8), WHITE); // survivors start the next cycle white
    EXPECT_EQ(make("test.Leaf"), 7u);
    EXPECT_EQ(make("test.Leaf"), 9u);
    EXPECT_EQ(make("test.Leaf"), 11u);
    EXPECT_EQ(checkHeap(), "ok");
}

TEST_P(TQVMHeap_, FreeingADeadHandleIsFatal)
{
    uint32_t leaf = make("test.Leaf");
    heap().freeHandle(leaf);
    EXPECT_EQ(s_handle_free, leaf);
    for (uint32_t h : {leaf, 0u, 5000u})
        EXPECT_EQ(TQ_FATAL_REPORT(heap().freeHandle(h)), "freeing a dead handle. What gives?\n") << h;
}

TEST_P(TQVMHeap_, AStepsWorkFollowsTheHandlesMadeSinceTheLastStep)
{
    const struct {
        int nodes;      // test.Node objects made
        int greyed;     // ... of them greyed: 3 units each to trace
        bool paced;     // false: as if they had existed at the last step
        bool cycleEnds; // in the first step
    } cases[] = {
        {100, 100, false, true},     // a small heap: one step does the whole cycle
        {6000, 6000, false, false},  // 18,000 units of marking: over the floor
        {6000, 3000, true, true},    // 24,000 units for the handles made: 9,000 + 6,000 swept
    };
    for (const auto& c : cases) {
        ASSERT_EQ(VM::reinit(0), 0);
        load("test.Node");
        const int32_t before = s_handle_count;
        std::vector<uint32_t> nodes;
        for (int i = 0; i < c.nodes; i++) nodes.push_back(make("test.Node"));
        for (int i = 0; i < c.greyed; i++) heap().whiteToGrey(nodes[i]);
        heap().countAfterStep = c.paced ? before : s_handle_count;
        const int64_t budget = heap().stepBudget();
        EXPECT_EQ(budget, c.paced ? std::max<int64_t>(TQVM_GC_STEP_WORK, TQVM_GC_WORK_PER_HANDLE * c.nodes)
                                  : TQVM_GC_STEP_WORK);
        uint64_t cycles = heap().cycles;
        step();
        // An instance's fields are read whole: test.Node has two traced.
        EXPECT_LE(heap().lastWork, budget + 2) << c.nodes;
        EXPECT_EQ(heap().cycles != cycles, c.cycleEnds) << c.nodes;
        if (!c.cycleEnds) completeCycle();
        EXPECT_EQ(s_handle_count, before + c.greyed) << "every greyed node survives, the others go";
    }
}

TEST_P(TQVMHeap_, MarkingFollowsFieldsAndArrayElements)
{
    uint32_t a = make("test.Node"), b = make("test.Node"), c = make("test.Leaf");
    uint32_t lost = make("test.Node"), fn = make("test.Leaf");
    uint32_t objects = makeArray("tqlang.Array<tqlang.Object>", 3, STORAGE_OBJECT);
    uint32_t functions = makeArray("tqlang.Array<tqlang.Object>", 2, STORAGE_FUNCPTR);
    uint32_t inArray = make("test.Leaf"), inFnArray = make("test.Leaf");
    EXPECT_EQ(handleKind(objects), KIND_HANDLE_ARRAY);
    EXPECT_EQ(handleKind(functions), KIND_FUNCPTR_ARRAY);

    setU32(a, 8, b);          // a.m_next = b
    setU32(b, 24, fn);        // b.m_fn = {fn, pair}
    setU32(b, 28, 0x1234);
    setU32(a, 16, lost);      // an engine handle field is not traced
    setU32(b, 8, objects);
    setU32(objects, 16 + 4, inArray);
    setU32(objects, 16 + 8, c);
    setU32(c, 8, lost);       // a leaf's fields are not traced
    setU32(objects, 16 + 0, functions);
    setU32(functions, 16 + 8, inFnArray);
    setU32(functions, 16 + 12, lost); // the high half is the function pair
    Root root = VM::allocRoot();
    VM::setRoot(root, box(a));

    completeCycle();
    for (uint32_t h : {a, b, c, fn, objects, functions, inArray, inFnArray}) EXPECT_TRUE(handleLive(h)) << h;
    EXPECT_FALSE(handleLive(lost));
    // The root greyed a again for the next cycle.
    EXPECT_EQ(handleColour(a), GREY);
    completeCycle();
    EXPECT_EQ(s_handle_count, 9);
}

TEST_P(TQVMHeap_, InsertionBarrierKeepsObjectsStoredIntoBlackOnes)
{
    // The container is traced in the first step, the cycle goes on.
    std::vector<uint32_t> filler;
    for (int i = 0; i < 10; i++) filler.push_back(make("test.Leaf"));
    std::vector<uint32_t> greyNodes;
    for (int i = 0; i < 6000; i++) greyNodes.push_back(make("test.Node"));
    for (uint32_t h : greyNodes) heap().whiteToGrey(h);
    uint32_t container = make("test.Node");
    Root root = VM::allocRoot();
    VM::setRoot(root, box(container));
    heap().countAfterStep = s_handle_count; // the smallest step: marking goes on
    step();
    ASSERT_EQ(handleColour(container), BLACK);
    ASSERT_GT(heap().grey.count, 0u);

    uint32_t kept = make("test.Leaf"), dropped = make("test.Node");
    setU32(container, 8, kept);
    heap().barrier(container, kept);
    EXPECT_EQ(handleColour(kept), BLACK); // a leaf has nothing to trace
    // Stored without the barrier: the tri-colour invariant is broken, and the
    // object is lost although it is referenced.
    setU32(container, 24, dropped);
    EXPECT_EQ(checkHeap(), "black object refers to a white one");
    heap().barrier(container, dropped);
    EXPECT_EQ(handleColour(dropped), GREY);
    EXPECT_EQ(checkHeap(), "ok");
    // A white container needs no barrier: it is traced later.
    uint32_t whiteOne = make("test.Node"), stored = make("test.Leaf");
    heap().barrier(whiteOne, stored);
    EXPECT_EQ(handleColour(stored), WHITE);

    completeCycle();
    EXPECT_TRUE(handleLive(kept));
    EXPECT_TRUE(handleLive(dropped));
    EXPECT_FALSE(handleLive(whiteOne));
    EXPECT_FALSE(handleLive(stored));
    for (uint32_t h : filler) EXPECT_FALSE(handleLive(h));
}

TEST_P(TQVMHeap_, RootsKeepObjectsAndUnrootedLocalsAreFreed)
{
    uint32_t local = make("test.Node");
    uint32_t rooted = make("test.Node");
    Root root = VM::allocRoot();
    VM::setRoot(root, box(rooted));
    uint32_t staticRoot = heap().allocAndClearStaticRoot();
    uint32_t held = make("test.Leaf");
    heap().setStaticRoot(staticRoot, box(held));
    EXPECT_EQ(handleColour(held), BLACK);
    // Only the root table's low halves are handles; junk is ignored.
    heap().setStaticRoot(heap().allocAndClearStaticRoot(), box(0xFFFFFFF0u));

    completeCycle();
    EXPECT_FALSE(handleLive(local));
    EXPECT_EQ(make("test.Leaf"), local) << "the freed entry is reused";
    for (int i = 0; i < 3; i++) completeCycle();
    EXPECT_TRUE(handleLive(rooted));
    EXPECT_TRUE(handleLive(held));

    // A cleared root was re-greyed at the last sweep: the object lives through
    // the cycle under way and goes in the one after.
    VM::clearRoot(root);
    completeCycle();
    EXPECT_TRUE(handleLive(rooted));
    completeCycle();
    EXPECT_FALSE(handleLive(rooted));
}

TEST_P(TQVMHeap_, SurvivorsArePromotedOutOfTheNursery)
{
    uint32_t array = makeArray("tqlang.Array<tqlang.Short>", 4, STORAGE_I16);
    Array before;
    ASSERT_EQ(VM::getArray(box(array), &before), 0);
    ((uint16_t*)before.data)[3] = 0xBEEF;
    EXPECT_EQ(heap().nursery.containsPointer(mem(array)), GetParam() != 0);
    heap().whiteToGrey(array);
    step();
    EXPECT_TRUE(s_handles_meta[array] & META_PROMOTED);
    EXPECT_FALSE(heap().nursery.containsPointer(mem(array)));
    Array after;
    ASSERT_EQ(VM::getArray(box(array), &after), 0);
    EXPECT_EQ(after.length, 4);
    EXPECT_EQ(((uint16_t*)after.data)[3], 0xBEEF);
    // A view from before the sweep points at the old nursery copy.
    if (GetParam()) EXPECT_NE(after.data, before.data);
    else EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(heap().nursery.used, 0u);
}

TEST_P(TQVMHeap_, StepsAboveHalfTheTableStopTheWorld)
{
    std::vector<uint32_t> chain;
    for (int i = 0; i < 40; i++) chain.push_back(make("test.Node"));
    for (int i = 0; i + 1 < 40; i++) setU32(chain[i], 8, chain[i + 1]);
    Root root = VM::allocRoot();
    VM::setRoot(root, box(chain[0]));
    Module* leaf = load("test.Leaf");
    while (s_handle_count <= TQVM_STOP_THE_WORLD_HANDLES) createModuleInstance(leaf);
    // One step marks everything and sweeps, whatever the budget.
    std::string out = captured([&] { step(); });
    EXPECT_NE(out.find(">>>>> GC STOP THE WORLD\n"), std::string::npos);
    EXPECT_EQ(heap().grey.count, 1u); // the root, for the next cycle
    EXPECT_EQ(s_handle_count, 41);
    for (uint32_t h : chain) EXPECT_TRUE(handleLive(h));
}

// Steps of the smallest budget over a heap many times larger: the big array
// is traced in pieces, the sweep runs over several steps, and the cycle still
// keeps everything reachable and frees everything else.
TEST_P(TQVMHeap_, ALargeHeapIsCollectedCompletelyInBoundedSteps)
{
    const int32_t before = s_handle_count;
    const int slots = 60000;
    uint32_t array = makeArray("tqlang.Array<tqlang.Object>", slots, STORAGE_OBJECT);
    Root root = VM::allocRoot();
    VM::setRoot(root, box(array));
    std::vector<uint32_t> reachable, garbage;
    for (int i = 0; i < slots; i++) {
        uint32_t h = make(i % 2 ? "test.Leaf" : "test.Node");
        if (!(i % 2)) {
            uint32_t next = make("test.Node");
            setU32(h, 8, next); // reached through a field only
            reachable.push_back(next);
        }
        setU32(array, 16 + 4 * i, h);
        reachable.push_back(h);
        if (i % 3 == 0) garbage.push_back(make("test.Node"));
    }
    heap().countAfterStep = s_handle_count;
    uint64_t cycles = heap().cycles;
    int steps = 0;
    bool inPieces = false, sweptInPieces = false;
    while (heap().cycles == cycles) {
        const int64_t budget = heap().stepBudget();
        ASSERT_EQ(budget, TQVM_GC_STEP_WORK);
        step();
        // An instance's fields are read whole: test.Node has two traced.
        EXPECT_LE(heap().lastWork, budget + 2);
        inPieces |= heap().partial == array;
        sweptInPieces |= heap().sweeping();
        ASSERT_LT(++steps, 100);
    }
    EXPECT_TRUE(inPieces);
    EXPECT_TRUE(sweptInPieces);
    // 60,000 slots and 3 units per node to trace (240,001), 110,001 entries
    // to sweep.
    EXPECT_GE(steps, 350000 / TQVM_GC_STEP_WORK);
    for (uint32_t h : reachable) ASSERT_TRUE(handleLive(h)) << h;
    for (uint32_t h : garbage) ASSERT_FALSE(handleLive(h)) << h;
    EXPECT_EQ(s_handle_count, before + 1 + (int32_t)reachable.size());
    EXPECT_EQ(heap().nursery.used, 0u);
}

// While an array is traced in pieces and while the sweep is under way, the
// script goes on making objects and storing them.
TEST_P(TQVMHeap_, ObjectsMadeAndStoredBetweenStepsSurvive)
{
    uint32_t early[2] = {make("test.Leaf"), make("test.Leaf")}; // two free entries low in the table
    const int slots = 50000;
    uint32_t array = makeArray("tqlang.Array<tqlang.Object>", slots, STORAGE_OBJECT);
    Root root = VM::allocRoot();
    VM::setRoot(root, box(array));
    for (int i = 0; i < slots; i++) setU32(array, 16 + 4 * i, make("test.Leaf"));
    completeCycle();
    ASSERT_FALSE(handleLive(early[0]) || handleLive(early[1]));

    heap().countAfterStep = s_handle_count;
    step();
    ASSERT_EQ(heap().partial, array) << "traced from the last element down, in pieces";
    // Into a slot already read: the array is still grey, so the barrier greys it.
    uint32_t storedWhileMarking = make("test.Node");
    setU32(array, 16 + 4 * (slots - 1), storedWhileMarking);
    heap().barrier(array, storedWhileMarking);
    EXPECT_EQ(handleColour(storedWhileMarking), GREY);

    uint64_t cycles = heap().cycles;
    while (!heap().sweeping()) step();
    ASSERT_EQ(heap().cycles, cycles);
    // Nothing has died, so the lowest free entry is still the early one, which
    // the sweep has still to reach: made black, it is not taken for garbage.
    ASSERT_LT(early[1], s_handle_unswept);
    uint32_t below = make("test.Leaf");
    EXPECT_EQ(below, early[1]);
    EXPECT_EQ(handleColour(below), BLACK);
    uint32_t above = make("test.Node");
    EXPECT_GE(above, s_handle_unswept);
    EXPECT_EQ(handleColour(above), WHITE);
    // New objects still come from the nursery.
    EXPECT_EQ(heap().nursery.containsPointer(mem(below)), GetParam() != 0);
    EXPECT_EQ(heap().nursery.containsPointer(mem(above)), GetParam() != 0);
    // Stored into the array, black until the sweep reaches it.
    setU32(array, 16, above);
    heap().barrier(array, above);
    EXPECT_EQ(handleColour(above), GREY);

    completeCycle();
    for (uint32_t h : {storedWhileMarking, below, above}) EXPECT_TRUE(handleLive(h)) << h;
    completeCycle();
    EXPECT_EQ(heap().nursery.used, 0u) << "a sweep that handed out nothing empties it";
    EXPECT_FALSE(handleLive(below)) << "held by nothing: it goes in the next cycle";
    EXPECT_TRUE(handleLive(storedWhileMarking));
    EXPECT_TRUE(handleLive(above));
}

// An object made while the sweep is under way, on an entry it has passed,
// stays in the nursery past the sweep's end: allocation goes on after it.
TEST_P(TQVMHeap_, TheNurseryOutlivesASweepThatHandedOutBlocks)
{
    uint32_t holder = makeArray("tqlang.Array<tqlang.Object>", 1, STORAGE_OBJECT);
    Root root = VM::allocRoot();
    VM::setRoot(root, box(holder));
    for (int i = 0; i < 40000; i++) make("test.Leaf"); // garbage: a sweep of several steps
    heap().countAfterStep = s_handle_count;
    while (!heap().sweeping() || s_handle_unswept > 20000) step();
    uint32_t kept = make("test.Node");
    ASSERT_GE(kept, s_handle_unswept) << "an entry already swept: white, not promoted";
    setU32(holder, 16, kept);
    heap().barrier(holder, kept);
    setU32(kept, 12, 0xC0FFEE);
    completeCycle();
    EXPECT_EQ(heap().nursery.containsPointer(mem(kept)), GetParam() != 0);
    // New blocks go after it, not over it (as many as came before it).
    for (int i = 0; i < 40010; i++) setU32(make("test.Leaf"), 8, 0xDEAD);
    EXPECT_EQ(u32At(kept, 12), 0xC0FFEEu);
    completeCycle();
    EXPECT_TRUE(s_handles_meta[kept] & META_PROMOTED);
    EXPECT_EQ(u32At(kept, 12), 0xC0FFEEu);
    EXPECT_EQ(heap().nursery.used, 0u);
}

namespace {
int64_t s_clockNow = 0, s_clockTick = 0;
// Each reading s_clockTick after the last.
int64_t tickingClock()
{
    return s_clockNow += s_clockTick;
}
} // namespace

// A step ends on the clock as well as on its budget: past its time once it
// has done its floor of work, past its limit once it has done the least a
// step does; either way the cycle still ends. A large dead array met late in
// a step is left to the next one, which starts with it.
TEST_P(TQVMHeap_, StepsEndOnTheClock)
{
    enum Ends { CYCLE, FLOOR, LEAST };
    const struct {
        int64_t tick;  // nanoseconds per clock reading
        bool large;    // a dead array of a large block, lowest in the table
        Ends firstStep;
    } cases[] = {
        {0, false, CYCLE},         // never late
        {0, true, CYCLE},
        {100000, false, FLOOR},    // past the time after 10 readings, past the limit after 15
        {10000000, false, LEAST},  // past the limit at the first reading
        {10000000, true, LEAST},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(VM::reinit(0), 0);
        const int32_t before = s_handle_count;
        uint32_t bigArray =
            c.large ? makeArray("tqlang.Array<tqlang.Int>", (int32_t)(TQVM_GC_LARGE_BLOCK / 4), STORAGE_I32) : 0;
        const int nodes = 10000;
        uint32_t array = makeArray("tqlang.Array<tqlang.Object>", nodes, STORAGE_OBJECT);
        Root root = VM::allocRoot();
        VM::setRoot(root, box(array));
        std::vector<uint32_t> garbage;
        for (int i = 0; i < nodes; i++) {
            setU32(array, 16 + 4 * i, make("test.Node"));
            garbage.push_back(make("test.Node"));
        }
        heap().countAfterStep = before;
        const int64_t budget = heap().stepBudget(), floor = heap().stepFloor();
        // 4 units per node marked and one per entry swept: more than the
        // floor, within the budget.
        ASSERT_GT(5 * nodes, floor);
        ASSERT_LT(6 * nodes, budget);
        s_clockTick = c.tick;
        s_gc_clock = tickingClock;
        const uint64_t cycles = heap().cycles;
        step();
        const std::string label = std::to_string(c.tick) + (c.large ? ", large" : "");
        EXPECT_EQ(heap().cycles != cycles, c.firstStep == CYCLE) << label;
        if (c.firstStep != CYCLE) {
            const int64_t least = c.firstStep == FLOOR ? floor : TQVM_GC_STEP_WORK;
            EXPECT_GE(heap().lastWork, least) << label;
            EXPECT_LE(heap().lastWork, least + TQVM_GC_CLOCK_UNITS + 2) << label;
        }
        bool left = false;
        int steps = 1;
        while (heap().cycles == cycles) {
            // Swept down to the array, which lives on to the next step.
            left |= c.large && s_handle_unswept == bigArray + 1 && handleLive(bigArray);
            step();
            ASSERT_LT(++steps, 40) << label;
        }
        EXPECT_EQ(left, c.large && c.tick > 0) << label;
        if (c.large) {
            EXPECT_FALSE(handleLive(bigArray)) << label;
        }
        for (uint32_t h : garbage) ASSERT_FALSE(handleLive(h)) << label;
        EXPECT_EQ(s_handle_count, before + 1 + nodes) << label;
        VM::freeRoot(root);
    }
}

TEST_P(TQVMHeap_, AnArrayShrunkBetweenPiecesThenAFullCollectionMidSweep)
{
    const int32_t before = s_handle_count;
    const int slots = 50000, kept = 1000;
    uint32_t array = makeArray("tqlang.Array<tqlang.Object>", slots, STORAGE_OBJECT);
    Root root = VM::allocRoot();
    VM::setRoot(root, box(array));
    std::vector<uint32_t> leaves;
    for (int i = 0; i < slots; i++) {
        leaves.push_back(make("test.Leaf"));
        setU32(array, 16 + 4 * i, leaves.back());
    }
    heap().countAfterStep = s_handle_count;
    step();
    ASSERT_EQ(heap().partial, array);
    // The trace goes on from the new end (a read past it is an overrun the
    // zero-nursery run would show).
    heap().reallocArray(array, 4, kept);
    while (!heap().sweeping()) step();
    uint32_t garbage = make("test.Node");
    // A full collection ends the sweep, then runs a cycle of its own, which
    // frees what the shrink cut off even where the trace had read it.
    step(true);
    EXPECT_FALSE(heap().sweeping());
    EXPECT_FALSE(handleLive(garbage));
    for (int i = 0; i < slots; i++) ASSERT_EQ(handleLive(leaves[i]), i < kept) << i;
    EXPECT_EQ(s_handle_count, before + 1 + kept);
}

TEST_P(TQVMHeap_, NurseryBlocksGrowInPlaceWhileLast)
{
    VMLinearAllocator& n = heap().nursery;
    uint32_t array = makeArray("tqlang.Array<tqlang.Short>", 4, STORAGE_I16);
    uint8_t* first = mem(array);
    ((uint16_t*)(first + 16))[0] = 7;
    // 16 + 2 × 200 bytes: above the nursery's block limit, grown in place.
    uint8_t* grown = heap().reallocArray(array, 2, 200);
    Array view;
    ASSERT_EQ(VM::getArray(box(array), &view), 0);
    EXPECT_EQ(view.length, 200);
    EXPECT_EQ(((uint16_t*)view.data)[0], 7);
    EXPECT_EQ(((uint16_t*)view.data)[199], 0);
    if (GetParam()) {
        EXPECT_EQ(grown, first);
        EXPECT_TRUE(n.containsPointer(grown));
    }
    // Another block follows: the next resize moves it and keeps the handle.
    uint32_t after = make("test.Leaf");
    uint8_t* moved = heap().reallocArray(array, 2, 210);
    EXPECT_NE(moved, grown);
    EXPECT_EQ(mem(array), moved);
    EXPECT_EQ(((uint16_t*)(moved + 16))[0], 7);
    EXPECT_EQ(((uint16_t*)(moved + 16))[209], 0);
    // Shrinking keeps the first elements.
    heap().reallocArray(array, 2, 1);
    ASSERT_EQ(VM::getArray(box(array), &view), 0);
    EXPECT_EQ(view.length, 1);
    EXPECT_EQ(((uint16_t*)view.data)[0], 7);
    EXPECT_TRUE(handleLive(after));
    EXPECT_EQ(checkHeap(), "ok");
}

TEST(TQVMNursery, BlocksAndTheirLimits)
{
    TQVMTestHost host;
    Config config = host.config();
    ASSERT_EQ(VM::init(&config, 0), 0);
    VMLinearAllocator n;
    n.init(128); // two halves of 64 bytes
    // A block is an 8-byte header with the requested size, then the data
    // rounded up to 8.
    uint8_t* a = (uint8_t*)n.alloc(5);
    EXPECT_EQ(a, n.base + 8);
    EXPECT_EQ(*(uint64_t*)n.base, 5u);
    EXPECT_EQ(n.used, 16u);
    uint8_t* big = (uint8_t*)n.alloc(257);
    EXPECT_FALSE(n.containsPointer(big)) << "too big for the nursery";
    EXPECT_EQ(n.instance(big), big);
    // The last block grows in place up to the half's end, then moves.
    EXPECT_EQ(n.realloc(a, 40), a);
    EXPECT_EQ(n.used, 48u);
    memset(a, 0x5A, 40);
    uint8_t* moved = (uint8_t*)n.realloc(a, 60);
    EXPECT_FALSE(n.containsPointer(moved)) << "no room left: a host block";
    EXPECT_EQ(moved[39], 0x5A);
    // Full: small blocks silently come from the host.
    uint8_t* spill = (uint8_t*)n.alloc(16);
    EXPECT_FALSE(n.containsPointer(spill));
    uint8_t* copy = (uint8_t*)n.instance(a);
    EXPECT_FALSE(n.containsPointer(copy));
    EXPECT_EQ(copy[39], 0x5A);
    n.clear();
    EXPECT_EQ(n.alloc(8), n.base + 8);
    // The other half, empty; then back to the first, emptied.
    n.flip();
    EXPECT_EQ(n.used, 0u);
    uint8_t* second = (uint8_t*)n.alloc(8);
    EXPECT_EQ(second, n.base + 64 + 8);
    EXPECT_TRUE(n.containsPointer(second));
    n.flip();
    EXPECT_EQ(n.alloc(8), n.base + 8);
    for (void* block : {(void*)big, (void*)moved, (void*)spill, (void*)copy}) TQVM_FREE(block);
    n.release();
}

TEST_P(TQVMHeap_, ReinitDestroysEveryLiveObjectAndKeepsTheNursery)
{
    uint8_t* base = heap().nursery.base;
    uint32_t node = make("test.Node");
    setU32(node, 16, 41);
    uint32_t child = make("test.Child");
    setU32(child, 16, 42);
    setU32(child, 40, 43);
    uint64_t blocks = host.liveBlocks();
    std::string out = captured([&] { ASSERT_EQ(VM::reinit(0), 0); });
    EXPECT_NE(out.find("TQVMHeap::reinit\n"), std::string::npos);
    ASSERT_EQ(host.swaps().size(), 3u);
    // Highest index first.
    EXPECT_EQ(host.swaps()[0].oldValue, 42);
    EXPECT_EQ(host.swaps()[1].oldValue, 43);
    EXPECT_EQ(host.swaps()[2].oldValue, 41);
    EXPECT_EQ(s_handle_count, 1);
    EXPECT_EQ(s_handle_free, 1u);
    EXPECT_EQ(heap().nursery.base, base);
    if (!GetParam()) {
        EXPECT_LT(host.liveBlocks(), blocks) << "host blocks of the objects were given back";
    }
    EXPECT_EQ(checkHeap(), "ok");
}

// ---------------------------------------------------------------------------
// Running out of handles. These fill the whole table, so they run with the
// normal nursery only.

class TQVMHandlePressure : public TQVMHeapTest {};
INSTANTIATE_TEST_SUITE_P(Nursery, TQVMHandlePressure, testing::Values(TQVM_NURSERY_BYTES),
                         [](const testing::TestParamInfo<uint64_t>&) { return std::string("Normal"); });

TEST_P(TQVMHandlePressure, PressureCollectsAndKeepsWhatTheStacksHold)
{
    Module* leaf = load("test.Leaf");
    uint32_t onStack = make("test.Node");
    uint32_t pointed = make("test.Leaf");
    setU32(onStack, 8, pointed);
    // An interpreter stack in use, its top published at slot 1.
    Stack* stack = imp()->m_stackPool.alloc();
    memset((void*)stack, 0, sizeof(Stack));
    stack->slots[0].u64 = 123456789; // not a live handle: ignored
    stack->slots[1].u64 = onStack;
    stack->slots[2].u64 = make("test.Leaf"); // above the top: not scanned
    stack->top = &stack->slots[1];
    imp()->m_stackHead = imp()->m_stackTail = stack;
    uint32_t aboveTop = stack->slots[2].u32;

    while (s_handle_count <= TQVM_PRESSURE_HANDLES) createModuleInstance(leaf);
    uint32_t made = 0;
    std::string out = captured([&] { made = make("test.Leaf"); });
    EXPECT_NE(out.find("HANDLE STRESS - forcing gc\n"), std::string::npos);
    EXPECT_NE(out.find(">>>>> GC STOP THE WORLD\n"), std::string::npos);
    EXPECT_TRUE(handleLive(onStack));
    EXPECT_TRUE(handleLive(pointed));
    // The object above the top was freed; its entry is the new object's.
    EXPECT_EQ(made, aboveTop);
    EXPECT_EQ(s_handle_count, 4);
    EXPECT_EQ(checkHeap(), "ok");
}

TEST_P(TQVMHandlePressure, ExhaustionIsAnErrorThenAFatalStop)
{
    Module* leaf = load("test.Leaf");
    // Everything stays reachable, so the forced collection frees nothing.
    // Allocating past the pressure mark would collect; the last few handles
    // are made directly.
    static uint8_t image[16];
    memcpy(image, leaf->defaultImage, 8);
    while (s_handle_count <= TQVM_PRESSURE_HANDLES) heap().whiteToGrey(createModuleInstance(leaf));
    captured([&] {
        while (s_handle_count <= TQVM_LAST_HANDLES) heap().whiteToGrey(heap().createHandle(image, KIND_LEAF));
    });
    std::string error;
    std::string out = captured([&] { error = TQ_NATIVE_ERROR_TEXT(createModuleInstance(leaf)); });
    EXPECT_EQ(error, "script heap: out of object handles (1048574 live)");
    EXPECT_NE(out.find("HANDLE STRESS - forcing gc\n"), std::string::npos);
    EXPECT_NE(out.find("FATALITY\n"), std::string::npos);
    EXPECT_EQ(s_handle_count, TQVM_LAST_HANDLES + 1) << "nothing was allocated";
    for (uint32_t h = 1; h < s_handle_max_entry; h++) heap().whiteToGrey(h);

    // The embedding interface reports it as a failure with the reason.
    Box object = VM::i32Box(5);
    int rc = 0;
    captured([&] { rc = VM::newObject("test.Leaf", nullptr, 0, object); });
    EXPECT_EQ(rc, 256 + 37);
    EXPECT_EQ(object.u64, 0u);
    EXPECT_NE(std::string(message()).find("out of object handles"), std::string::npos) << message();
    EXPECT_NE(std::string(message()).find("VM::newObject call to constructor failed\n"), std::string::npos);

    // Handles made directly run out at 1,048,576.
    captured([&] {
        while (s_handle_count < (int32_t)TQVM_HANDLE_COUNT) heap().createHandle(image, KIND_LEAF);
    });
    testing::internal::CaptureStderr();
    std::string fatal = TQ_FATAL_REPORT(heap().createHandle(image, KIND_LEAF));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fatal, "Ran out of handles\n");
    EXPECT_NE(err.find("Ran out of handles 1048576 of 1048576\n"), std::string::npos);
    EXPECT_EQ(checkHeap(), "ok");
}
