#pragma once

// A VM on a test host with a few small classes of its own, run once with the
// nursery at its normal size and once with a nursery of 0 bytes, where every
// object is a host block of exactly its size and AddressSanitizer sees every
// overrun.
//
//   test.Node   m_next obj @8, m_value i32 @12, m_ref ref @16, m_fn fnptr @24,
//               m_d f64 @32 (40 bytes, traced)
//   test.Child  extends test.Node: m_extra ref @40, m_other obj @44 (48 bytes)
//   test.Leaf   m_x i32 @8 (12 bytes, nothing to trace)

#include "support/TQTestSupport.h"
#include "tqvm/TQVMTestHost.h"

#include <string>

class TQVMHeapTest : public TQVMTest, public testing::WithParamInterface<uint64_t> {
protected:
    void SetUp() override;
    void TearDown() override;

    // The collector's own clock, put back after each test.
    static int64_t (*const s_savedClock)();

    tqvm::TQVMHeap& heap() { return imp()->m_heap; }
    // Loads a class (the test classes or the base library) and returns it.
    tqvm::Module* load(const char* className);
    uint32_t make(const char* className) { return tqvm::createModuleInstance(load(className)); }
    uint32_t makeArray(const char* className, int32_t count, int storageClass)
    {
        return tqvm::createModuleArrayInstance(load(className), count, storageClass);
    }
    uint8_t* mem(uint32_t handle) { return heap().getObject(handle); }
    uint32_t u32At(uint32_t handle, int offset);
    void setU32(uint32_t handle, int offset, uint32_t value);
    // One collector step, checking the heap's invariants after it.
    void step(bool full = false);
    // Steps until a sweep has run (at least one step).
    void completeCycle();
    // "ok", or what the heap's check found broken.
    std::string checkHeap();
    static tqvm::Box box(uint32_t handle)
    {
        tqvm::Box b;
        b.u64 = handle;
        return b;
    }
};

// "Normal" and "Zero" instances of a TEST_P suite.
#define TQVM_HEAP_SUITE(suite)                                                                              \
    INSTANTIATE_TEST_SUITE_P(Nursery, suite, testing::Values(tqvm::TQVM_NURSERY_BYTES, (uint64_t)0),      \
                             [](const testing::TestParamInfo<uint64_t>& info) {                           \
                                 return std::string(info.param ? "Normal" : "Zero");                        \
                             })
