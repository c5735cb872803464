/*
 * Prepares a VM for the heap tests: small script classes assembled from source, a nursery sized by
 * the test parameter and a clock that stands still. All of this must be in place before
 * TQVMTest::SetUp runs. The helpers then read and write objects as raw bytes through their
 * handles.
 */
#include "tqvm/TQVMHeapFixture.h"

#include "tqasm/TQAsm.h"

#include <cstring>

using namespace tqvm;

// Read once at program start, before any SetUp replaces the clock.
int64_t (*const TQVMHeapTest::s_savedClock)() = s_gc_clock;

namespace {
const char* const kClasses[][2] = {
    {"test.Node", ".class test.Node\n.extends tqlang.Object\n"
                  ".member m_next test.Node obj\n.member m_value int i32\n.member m_ref int ref\n"
                  ".member m_fn int fnptr\n.member m_d double f64\n"},
    {"test.Child", ".class test.Child\n.extends test.Node\n"
                   ".member m_extra int ref\n.member m_other test.Node obj Node\n"},
    {"test.Leaf", ".class test.Leaf\n.extends tqlang.Object\n.member m_x int i32\n"
                  ".function member <constructor>\n  RET0\n.end\n"},
};
} // namespace

namespace {
int64_t frozenClock()
{
    return 0;
}
} // namespace

void TQVMHeapTest::SetUp()
{
    s_nursery_capacity = GetParam();
    // Steps end on their work alone unless a test moves the clock.
    s_gc_clock = frozenClock;
    for (const auto& c : kClasses) {
        tqasm::AssemblyResult r = tqasm::assemble(c[1], std::string(c[0]) + ".tqs");
        ASSERT_TRUE(r.ok) << c[0];
        host.addClass(c[0], r.bytes);
    }
    TQVMTest::SetUp();
}

void TQVMHeapTest::TearDown()
{
    // Both settings are globals and would otherwise carry over into later tests.
    s_nursery_capacity = TQVM_NURSERY_BYTES;
    s_gc_clock = s_savedClock;
}

Module* TQVMHeapTest::load(const char* className)
{
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(VM::loadModule(className), 0) << className << ": " << message();
    return module(className);
}

uint32_t TQVMHeapTest::u32At(uint32_t handle, int offset)
{
    uint32_t v;
    // The address is looked up on each call because a sweep may move an object out of the nursery.
    memcpy(&v, mem(handle) + offset, 4);
    return v;
}

void TQVMHeapTest::setU32(uint32_t handle, int offset, uint32_t value)
{
    // Writes without the collector's barrier; a test storing into a black object must call it
    // itself.
    memcpy(mem(handle) + offset, &value, 4);
}

std::string TQVMHeapTest::checkHeap()
{
    const char* broken = heap().check(objectDiscovery);
    return broken ? broken : "ok";
}

void TQVMHeapTest::step(bool full)
{
    imp()->forceGC(full);
    EXPECT_EQ(checkHeap(), "ok");
}

void TQVMHeapTest::completeCycle()
{
    // A cycle already under way counts, so an object greyed in it may need a second call to be
    // freed.
    uint64_t cycles = heap().cycles;
    do step();
    while (heap().cycles == cycles);
}
