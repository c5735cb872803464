#include "support/TQTestSupport.h"

#include "TQHandle.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Handle : public ::testing::Test {
protected:
    void SetUp() override { TQHandle::init(); }
    void TearDown() override
    {
        const char* broken = TQHandle::check();
        EXPECT_STREQ(broken ? broken : "", "");
    }
};

constexpr int ENTITY = 2;
constexpr int CAMERA = 4;

} // namespace

TEST_F(Handle, AllocatesEverySlotInOrderThenRefusesWithoutTouchingTheFreeList)
{
    for (int slot = 1; slot < TQHandle::SLOT_COUNT; ++slot) {
        TQHandle h = TQHandle::alloc(ENTITY, slot * 3);
        ASSERT_EQ(h.getSlot(), slot);
        ASSERT_EQ(h.getGeneration(), 0);
        ASSERT_EQ(h.getType(), ENTITY);
    }
    EXPECT_EQ(TQHandle::s_free_list, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQHandle::alloc(ENTITY, 0)), "TQHandle::alloc Exceeded handle count");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exceeded handle count");
    EXPECT_EQ(TQHandle::s_free_list, 0);

    // Releasing one slot makes exactly that one available again.
    TQHandle last(TQHandle::s_records[777].handle);
    last.dealloc();
    TQHandle again = TQHandle::alloc(CAMERA, 5);
    EXPECT_EQ(again.getSlot(), 777);
    EXPECT_EQ(again.getGeneration(), 1);
    EXPECT_EQ(*again, 5);
}

TEST_F(Handle, ReleaseAdvancesTheGenerationAndStalesEveryCopy)
{
    TQHandle a = TQHandle::alloc(ENTITY, 11);
    TQHandle b = TQHandle::alloc(ENTITY, 12);
    TQHandle copy = a;
    a.dealloc();
    EXPECT_EQ(a, TQHandle::null);     // the copy it was called on
    EXPECT_FALSE(copy.isValid());     // every other copy
    EXPECT_TRUE(b.isValid());

    // Stale dealloc: no effect, the stale copy is left as it was.
    TQHandle stale = copy;
    int head = TQHandle::s_free_list;
    stale.dealloc();
    EXPECT_EQ(stale, copy);
    EXPECT_EQ(TQHandle::s_free_list, head);

    // Freed slots come back last in, first out, one generation on.
    TQHandle reused = TQHandle::alloc(CAMERA, 13);
    EXPECT_EQ(reused.getSlot(), copy.getSlot());
    EXPECT_EQ(reused.getGeneration(), 1);
    EXPECT_EQ(reused.getType(), CAMERA);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(*copy), "attempting to dereference invalid handle (a) (" +
                                               ([&] { char t[16]; snprintf(t, 16, "%x", copy.raw_handle()); return std::string(t); }()) + ")");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(copy.getValue()).substr(0, 45), "attempting to dereference invalid handle (b) ");
}

TEST_F(Handle, GenerationWrapsAfter1024ReleasesOfOneSlot)
{
    TQHandle first = TQHandle::alloc(ENTITY, 0);
    TQHandle h = first;
    for (int i = 0; i < 1023; ++i) {
        h.dealloc();
        h = TQHandle::alloc(ENTITY, 0);
        ASSERT_EQ(h.getSlot(), first.getSlot());
    }
    EXPECT_EQ(h.getGeneration(), 1023);
    h.dealloc();
    h = TQHandle::alloc(ENTITY, 0);
    EXPECT_EQ(h.getGeneration(), 0);
    EXPECT_EQ(h.raw_handle(), first.raw_handle());
}

TEST_F(Handle, NullIsLiveActiveZeroAndCannotBeChanged)
{
    TQHandle n;
    EXPECT_TRUE(n.isValid());
    EXPECT_EQ(*n, 0);
    EXPECT_EQ(n.getValue(), 0);
    EXPECT_EQ(n.getState(), TQHandle::A);
    n.dealloc();
    EXPECT_EQ(n, TQHandle::null);

    // Setting a state, combining or re-pointing through the null handle
    // must not change what every null dependency reports.
    n.setState(TQHandle::D);
    n.setStateSafe(TQHandle::DE1);
    n.update(42);
    TQHandle dependant = TQHandle::alloc(CAMERA, 0);
    dependant.setState(TQHandle::DE1);
    n.combineState(dependant);
    EXPECT_EQ(TQHandle::null.getState(), TQHandle::A);
    EXPECT_EQ(*TQHandle::null, 0);
    TQHandle component = TQHandle::alloc(CAMERA, 0);
    EXPECT_EQ(component.combineState(TQHandle::null), TQHandle::A);
}

TEST_F(Handle, RawValuesAndMessages)
{
    TQHandle live = TQHandle::alloc(ENTITY, 9);
    TQHandle stale = TQHandle::alloc(CAMERA, 10);
    TQHandle dead = stale;
    dead.dealloc();

    EXPECT_EQ(TQHandle::checked_raw_handle(live.raw_handle()), live);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQHandle::checked_raw_handle(0)), "Null handle");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQHandle::checked_raw_handle(stale.raw_handle())), "Invalid handle");
    EXPECT_EQ(TQHandle::const_resolve_handle(stale.raw_handle()), 0);
    EXPECT_EQ(TQHandle::const_resolve_handle(live.raw_handle()), live.raw_handle());
    EXPECT_EQ(TQHandle::const_resolve(live.raw_handle()).value, 9);

    struct Case { std::string got, want; };
    char set_state[160];
    snprintf(set_state, sizeof set_state,
             "setState on invalid handle. Type: 4 Handle: %08x Found-Handle-In-Slot: %08x",
             (unsigned)stale.raw_handle(), (unsigned)TQHandle::s_records[stale.getSlot()].handle);
    const Case cases[] = {
        {TQ_NATIVE_ERROR_TEXT(stale.refresh()), "Failed to resolve handle. type: 4"},
        {TQ_NATIVE_ERROR_TEXT(stale.update(1)), "update on invalid handle"},
        {TQ_NATIVE_ERROR_TEXT(stale.setState(TQHandle::I)), set_state},
        {TQ_NATIVE_ERROR_TEXT(stale.ref()), "can't inc invalid handle"},
        {TQ_NATIVE_ERROR_TEXT(stale.unref()), "can't dec invalid handle"},
        {TQ_NATIVE_ERROR_TEXT(live.setState(8)), "setState with invalid state 8"},
        {TQ_NATIVE_ERROR_TEXT(live.setStateSafe(3)), "Invalid parameter passed to setStateSafe"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

    TQHandle refreshed = stale;
    EXPECT_EQ(refreshed.refreshNull(), 0);
    EXPECT_EQ(refreshed, TQHandle::null);
    TQHandle kept = live;
    EXPECT_EQ(kept.refreshNull(), live.raw_handle());
    live.update(99);
    EXPECT_EQ(*live, 99);
}

TEST_F(Handle, ForgedTypeZeroValueNeverMatchesAFreeSlot)
{
    TQHandle h = TQHandle::alloc(ENTITY, 0);
    int slot = h.getSlot();
    h.dealloc();
    // The free slot's record holds the next generation and slot with type 0:
    // an integer from a script can spell it exactly.
    TQHandle forged(TQHandle::s_records[slot].handle);
    EXPECT_FALSE(forged.isValid());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQHandle::checked_raw_handle(forged.raw_handle())), "Invalid handle");
    forged.dealloc(); // must not push the slot onto the free list twice
    EXPECT_EQ(forged.raw_handle(), TQHandle::s_records[slot].handle);
}

TEST_F(Handle, TransitionTableEveryRow)
{
    using H = TQHandle;
    // Rows: own state; columns: the dependency's state A I D PA PI PD DE1 DE2.
    const int want[8][8] = {
        /* A   */ {H::A, H::A, H::PA, H::PA, H::PA, H::PA, H::DE1, H::DE2},
        /* I   */ {H::I, H::I, H::PI, H::PI, H::PI, H::PI, H::DE1, H::DE1},
        /* D   */ {H::D, H::D, H::D, H::PD, H::PD, H::PD, H::DE1, H::DE1},
        /* PA  */ {H::A, H::A, H::PA, H::PA, H::PA, H::PA, H::DE1, H::DE1},
        /* PI  */ {H::I, H::I, H::PI, H::PI, H::PI, H::PI, H::DE1, H::DE1},
        /* PD  */ {H::D, H::D, H::PD, H::PD, H::PD, H::PD, H::DE1, H::DE1},
        /* DE1 */ {H::DE2, H::DE2, H::DE2, H::DE2, H::DE2, H::DE2, H::DE2, H::DE2},
        /* DE2 */ {H::DE2, H::DE2, H::DE2, H::DE2, H::DE2, H::DE2, H::DE2, H::DE2},
    };
    TQHandle own = TQHandle::alloc(CAMERA, 0);
    TQHandle dep = TQHandle::alloc(ENTITY, 0);
    for (int o = 0; o < 8; ++o) {
        for (int d = 0; d < 8; ++d) {
            own.setState(o);
            dep.setState(d);
            EXPECT_EQ(own.combineState(dep), want[o][d]) << own.getStateAsString() << " own, dep " << d;
            EXPECT_EQ(own.getState(), want[o][d]);
            EXPECT_EQ(dep.getState(), d); // the dependency is only read
        }
    }
}

TEST_F(Handle, DeletionWaitsForScriptReferencesOnEveryPathIntoDE2)
{
    TQHandle own = TQHandle::alloc(CAMERA, 0);
    TQHandle dep = TQHandle::alloc(ENTITY, 0);
    own.ref();

    own.setState(TQHandle::DE1);
    EXPECT_EQ(own.combineState(dep), TQHandle::DE1);
    // An active object whose entity is already DE2 is held in DE1 as well.
    own.setState(TQHandle::A);
    dep.setState(TQHandle::DE2);
    EXPECT_EQ(own.combineState(dep), TQHandle::DE1);
    EXPECT_EQ(own.combineState(dep), TQHandle::DE1);
    // A DE2 object stays DE2 whatever its count.
    own.setState(TQHandle::DE2);
    EXPECT_EQ(own.combineState(dep), TQHandle::DE2);

    own.setState(TQHandle::DE1);
    own.unref();
    EXPECT_EQ(own.combineState(dep), TQHandle::DE2);
}

TEST_F(Handle, SetStateSafe)
{
    using H = TQHandle;
    struct Case { int current, requested, stored; };
    const Case cases[] = {
        {H::A, H::I, H::I},     {H::I, H::A, H::A},     {H::A, H::D, H::D},
        {H::PA, H::I, H::PI},   {H::PI, H::A, H::PA},   {H::PD, H::D, H::PD},
        {H::PD, H::DE1, H::DE1}, {H::A, H::DE1, H::DE1},
        {H::DE1, H::A, H::DE1}, {H::DE2, H::I, H::DE2}, {H::DE1, H::DE1, H::DE1},
    };
    TQHandle h = TQHandle::alloc(CAMERA, 0);
    for (const Case& c : cases) {
        h.setState(c.current);
        EXPECT_EQ(h.setStateSafe(c.requested), c.stored) << c.current << " <- " << c.requested;
        EXPECT_EQ(h.getState(), c.stored);
    }
    for (int bad : {3, 4, 5, 7, -1, 8}) {
        h.setState(H::A);
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(h.setStateSafe(bad)), "Invalid parameter passed to setStateSafe");
        EXPECT_EQ(h.getState(), H::A);
    }
    // DE1 and DE2 end the call before the liveness test.
    TQHandle dead = h;
    h.setState(H::DE2);
    h.dealloc();
    EXPECT_EQ(dead.setStateSafe(H::A), H::DE2);
}

TEST_F(Handle, ScriptReferenceLimits)
{
    TQHandle h = TQHandle::alloc(ENTITY, 0);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(h.unref()).substr(0, 25), "ref count less than zero ");
    EXPECT_FALSE(h.hasUserRefUnsafe());
    for (int i = 1; i <= 0x7fff; ++i) ASSERT_EQ(h.ref(), i);
    char want[64];
    snprintf(want, sizeof want, "exceeded ref count capacity %x", (unsigned)h.raw_handle());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(h.ref()), want);
    EXPECT_EQ(TQHandle::s_user_ref_count[h.getSlot()], 0x7fff);
    EXPECT_TRUE(h.hasUserRefUnsafe());
    EXPECT_EQ(h.unref(), 0x7ffe);

    // Releasing a referenced handle leaves the count; the next owner of the
    // slot starts from 0 after a warning.
    TQHandle stale = h;
    h.dealloc();
    EXPECT_TRUE(stale.hasUserRefUnsafe());
    testing::internal::CaptureStdout();
    TQHandle next = TQHandle::alloc(ENTITY, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "looks like a handle was released before its ref count hit 0\n");
    EXPECT_FALSE(next.hasUserRefUnsafe());
    testing::internal::CaptureStdout();
    TQHandle::verifyUserRefsAre0();
    next.ref();
    TQHandle::verifyUserRefsAre0();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "user ref sanity check complete!\ndone messed up user ref count :(\nuser ref sanity check complete!\n");
    next.unref();
}

TEST_F(Handle, ResolveAsChecksLivenessThenType)
{
    TQHandle entity = TQHandle::alloc(TQHandle::TYPE_ENTITY, 7);
    TQHandle camera = TQHandle::alloc(TQHandle::TYPE_CAMERA, 3);
    TQHandle staleCamera = TQHandle::alloc(TQHandle::TYPE_CAMERA, 5);
    TQHandle copy = staleCamera;
    staleCamera.dealloc();

    EXPECT_EQ(entity.resolveAs(TQHandle::TYPE_ENTITY, "Expecting an entity handle"), 7);
    EXPECT_EQ(TQHandle::null.resolveAs(TQHandle::TYPE_CAMERA, "Expecting a camera handle"), 0);
    char expected[64];
    snprintf(expected, sizeof(expected), "Expecting an entity handle (%x)", (unsigned)camera.raw_handle());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(camera.resolveAs(TQHandle::TYPE_ENTITY, "Expecting an entity handle")), expected);
    // Stale reports as stale, also when its type is another one.
    for (int type : {TQHandle::TYPE_CAMERA, TQHandle::TYPE_ENTITY})
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(copy.resolveAs(type, "Expecting a handle")).substr(0, 44),
                  "attempting to dereference invalid handle (a)")
            << type;
}

TEST_F(Handle, TypeAndStateNames)
{
    struct Case { int type; const char* name; };
    const Case cases[] = {{0, "NULL"}, {1, "TEXTURE"}, {2, "ENTITY"}, {7, "7"}, {27, "LPV_ASSET"},
                          {28, "LIGHTING_VOLUME"}, {29, ""}, {30, ""}, {31, ""}, {32, ""}, {63, ""}};
    for (const Case& c : cases)
        EXPECT_STREQ(TQHandle((int)((uint32_t)c.type << 26)).getTypeAsString(), c.name) << c.type;
    TQHandle h = TQHandle::alloc(ENTITY, 0);
    const char* states[] = {"A", "I", "D", "PA", "PI", "PD", "DE1", "DE2"};
    for (int s = 0; s < 8; ++s) {
        h.setState(s);
        EXPECT_STREQ(h.getStateAsString(), states[s]);
    }
}

TEST_F(Handle, RegisteringOutsideTheTypeRangeIsFatal)
{
    std::string report = TQ_FATAL_REPORT(TQHandle::setNotifyCallback(64, nullptr));
    EXPECT_NE(report.find("Assertion failed."), std::string::npos);
    EXPECT_NE(report.find("Invalid type"), std::string::npos);
    EXPECT_NE(TQ_FATAL_REPORT(TQHandle::setLoadCallback(-1, nullptr)), "<no fatal>");
}

TEST(HandleThreads, ScriptReferencesFromSeveralThreadsAddUp)
{
    TQHandle::init();
    TQHandle h = TQHandle::alloc(1, 0);
    // Two threads take references up to the limit between them; every
    // attempt past it is refused, so exactly 0x7fff succeed.
    std::atomic<int> taken{0};
    auto take = [&] {
        for (int i = 0; i < 20000; ++i) {
            try {
                h.ref();
                ++taken;
            } catch (const tqvm::NativeError&) {
            }
        }
    };
    std::thread a(take), b(take);
    a.join();
    b.join();
    EXPECT_EQ(taken.load(), 0x7fff);
    EXPECT_EQ(TQHandle::userRefCount(h.getSlot()), 0x7fff);
    auto drop = [&] {
        for (int i = 0; i < 0x7fff / 2; ++i) h.unref();
    };
    std::thread c(drop), d(drop);
    c.join();
    d.join();
    EXPECT_EQ(h.unref(), 0);
}
