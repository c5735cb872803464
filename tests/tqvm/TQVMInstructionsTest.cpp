/*
 * Checks the helpers behind the VM's instructions by calling them straight from C++ with hand-made
 * operands. Helpers that can fail return a Fault and hand their value back through a pointer, so
 * the tests compare both. The first tests need no VM. The next group loads script classes and lays
 * out object and array images in plain vectors for the field, cast, call and array helpers, and
 * the last group repeats the risky accesses on heap objects reached through handles. Within a
 * test, the loaded modules and the host's list of reference swaps are shared state, so the order
 * of stores decides which swap entry is expected where.
 */
#include "tqvm/TQVMInstructions.h"
#include "tqvm/TQVMOpcodes.h"
#include "tqvm/TQVMTestHost.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace tqvm;

// ---------------------------------------------------------------------------
// Arithmetic, comparisons and conversions

TEST(TQVMInstructions, IntegerArithmetic)
{
    // The helpers are called while the table is built, and the loop below only compares. Results
    // keep the low 32 bits: 0x10000 * 0x10000 is 2^32, which leaves 0. Shift counts are taken
    // modulo 32, so 33 acts as 1 and 32 as 0. In the last row 0xFF << 24 puts the field's top bit
    // in the sign position, and shifting back by 24 copies it down to give -1.
    struct Case {
        const char* what;
        int32_t got, expected;
    } cases[] = {
        {"add wraps", addI32(INT32_MAX, 1), INT32_MIN},
        {"sub wraps", subI32(INT32_MIN, 1), INT32_MAX},
        {"mul wraps", mulI32(0x10000, 0x10000), 0},
        {"mla", mlaI32(1, 2, 3), 7},
        {"asr keeps the sign", asrI32(-8, 1), -4},
        {"lsr fills with zeros", lsrI32(-1, 28), 15},
        {"lsl by 33 shifts by 1", lslI32(1, 33), 2},
        {"asr by 32 shifts by 0", asrI32(-5, 32), -5},
        {"lsl then asr extends a field's sign", lslAsrI32(0xFF, 24, 24), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    // Quotients truncate toward zero and the remainder takes the sign of the dividend, so a == q *
    // b + r holds: -7 is -3 * 2 + -1. INT32_MIN / -1 would be 2^31, one more than an int32_t can
    // hold, so the quotient wraps back to INT32_MIN with remainder 0.
    struct Division {
        int32_t a, b, quotient, remainder;
    } divisions[] = {
        {-7, 2, -3, -1},
        {7, -2, -3, 1},
        {INT32_MIN, -1, INT32_MIN, 0}, // no trap
        {INT32_MIN, 1, INT32_MIN, 0},
    };
    for (const Division& d : divisions) {
        int32_t q = 0, r = 0;
        EXPECT_EQ(divI32(d.a, d.b, &q), FAULT_NONE);
        EXPECT_EQ(modI32(d.a, d.b, &r), FAULT_NONE);
        EXPECT_EQ(q, d.quotient) << d.a << " / " << d.b;
        EXPECT_EQ(r, d.remainder) << d.a << " % " << d.b;
    }
    // A zero divisor has to be noticed before the output is written, so the marker 99 must survive
    // both calls.
    int32_t untouched = 99;
    EXPECT_EQ(divI32(1, 0, &untouched), FAULT_DIVIDE_BY_ZERO);
    EXPECT_EQ(modI32(1, 0, &untouched), FAULT_DIVIDE_BY_ZERO);
    EXPECT_EQ(untouched, 99);
}

TEST(TQVMInstructions, DoublesAndConversions)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double r = 0;
    EXPECT_EQ(modF64(7.5, 2.0, &r), FAULT_NONE);
    // The remainder is a - q * b with q truncated to an integer: 7.5 - 3 * 2.0 = 1.5.
    EXPECT_EQ(r, 1.5);
    // The quotient does not fit 32 bits: q is INT32_MIN.
    EXPECT_EQ(modF64(1e10, 3.0, &r), FAULT_NONE);
    // With q stuck at INT32_MIN the same formula still applies, so the result is 16442450944,
    // larger than the dividend. This differs from fmod, which would give 1.
    EXPECT_EQ(r, 1e10 + 2147483648.0 * 3.0);
    EXPECT_EQ(modF64(1.0, 0.0, &r), FAULT_DIVIDE_BY_ZERO);
    // Negative zero compares equal to zero, so it has to fault as well instead of yielding a NaN.
    EXPECT_EQ(modF64(1.0, -0.0, &r), FAULT_DIVIDE_BY_ZERO);
    // The first operand is the addend: 1.0 + 2.0 * 0.25 = 1.5.
    EXPECT_EQ(mlaF64(1.0, 2.0, 0.25), 1.5);

    // The fraction is dropped before the range is judged: 2147483647.9 still fits as INT32_MAX and
    // -2147483648.9 as INT32_MIN. Whatever does not fit after that, in either direction, and NaN
    // become INT32_MIN.
    struct Conversion {
        double in;
        int32_t out;
    } conversions[] = {
        {2.9, 2}, {-2.9, -2}, {2147483647.9, INT32_MAX}, {-2147483648.9, INT32_MIN},
        {2147483648.0, INT32_MIN}, {-1e300, INT32_MIN}, {nan, INT32_MIN},
    };
    for (const Conversion& c : conversions) EXPECT_EQ(f64ToI32(c.in), c.out) << c.in;

    // A comparison with NaN on either side yields 0, even NaN with itself. A branch on a < b
    // therefore cannot be rewritten as the negation of b <= a.
    EXPECT_EQ(cmpLtF64(nan, 1.0), 0);
    EXPECT_EQ(cmpLtF64(1.0, nan), 0);
    EXPECT_EQ(cmpLeF64(nan, nan), 0);
    EXPECT_EQ(cmpEqF64(nan, nan), 0);
    EXPECT_EQ(cmpLeF64(1.0, 1.0), 1);
    EXPECT_EQ(cmpEqF64(0.0, -0.0), 1);

    // CMP_EQ_I64 compares whole slots: function pointers differing only in
    // their pair are different.
    Box a, b;
    // The first halves are both 5, so a comparison of 32 bits alone would call these two equal.
    a.fn = {5, 10};
    b.fn = {5, 11};
    EXPECT_EQ(cmpEqI64(a, b), 0);
    b.fn.pair = 10;
    EXPECT_EQ(cmpEqI64(a, b), 1);
}

TEST(TQVMInstructions, StackShuffles)
{
    // Three values are pushed and each shuffle adds one, so five slots are the exact space needed.
    Box s[5] = {};
    for (int i = 0; i < 3; i++) s[i].i64 = i + 1; // 1 2 3
    Box* sp = &s[2];
    // dup2x inserts a copy of the top value beneath the two values under it and advances sp
    // itself, which is why dup1x can go on from the same variable.
    dup2x(sp); // 3 1 2 3
    EXPECT_EQ(sp, &s[3]);
    EXPECT_EQ((std::vector<int64_t>{s[0].i64, s[1].i64, s[2].i64, s[3].i64}), (std::vector<int64_t>{3, 1, 2, 3}));
    dup1x(sp); // 3 1 2 3 -> 3 1 3 2 3
    EXPECT_EQ((std::vector<int64_t>{s[2].i64, s[3].i64, s[4].i64}), (std::vector<int64_t>{3, 2, 3}));
    // The range starts at 0 and excludes its upper bound. A negative bound contains nothing;
    // comparing both numbers as unsigned would turn -3 into 4294967293 and wrongly accept 0.
    EXPECT_TRUE(inRange0(0, 1));
    EXPECT_FALSE(inRange0(-1, 5));
    EXPECT_FALSE(inRange0(0, -3));
}

// ---------------------------------------------------------------------------
// Instructions on classes loaded from the test scripts, with objects made from
// their default images (the virtual table pointer, then zeros).

namespace {
// Fixture for tests that need script classes but no heap objects. The images it builds live in
// vectors, so their addresses hold only as long as the vector does, and no handle refers to them.
class TQVMInstructionsOn : public TQVMTest {
protected:
    void SetUp() override
    {
        TQVMTest::SetUp();
        // A failed load is a fatal failure in SetUp, so the test body does not run with a class
        // missing.
        for (const char* name : {"test.code.Fields", "test.code.Dog", "test.code.Flow", "tqlang.Array<tqlang.Int>"})
            ASSERT_EQ(VM::loadModule(name), 0) << name;
    }

    // Returns instanceSize bytes copied from the class's default image, followed by extra zero
    // bytes. Leaving extra at 0 makes the buffer end exactly where the object ends.
    std::vector<uint8_t> object(const char* cls, size_t extra = 0)
    {
        Module* m = module(cls);
        std::vector<uint8_t> memory(m->instanceSize + extra);
        memcpy(memory.data(), m->defaultImage, m->instanceSize);
        return memory;
    }

    // An array of the given element storage class and length.
    std::vector<uint8_t> array(int storageClass, int32_t length, int width)
    {
        // The element storage class belongs to the module, not to the array built here. Each call
        // therefore changes what the class holds for the rest of the test, and later checks on the
        // class see the value of the latest call.
        Module* m = module("tqlang.Array<tqlang.Int>");
        m->setElementStorageClass((uint8_t)storageClass);
        // Elements start at byte 16, after the virtual table pointer at 0, the length at 8 and the
        // element width at 12. Three 2-byte elements take 16 + 3 * 2 = 22 bytes.
        std::vector<uint8_t> memory(16 + (size_t)length * width);
        memcpy(memory.data(), m->defaultImage, 8);
        memcpy(memory.data() + 8, &length, 4);
        memcpy(memory.data() + 12, &width, 4); // the element width, as the heap records it
        return memory;
    }

    uint32_t classPair(const char* cls) { return module(cls)->classPair; }
    // The cast is unchecked, so name has to be a method. offset() below makes the same assumption
    // about variables, and resolves names in test.code.Fields whatever object the result is later
    // used on.
    Function* function(const char* cls, const char* name) { return (Function*)member(cls, name); }
    int offset(const char* name) { return ((Variable*)member("test.code.Fields", name))->location; }

    // Sets all 64 bits, so a test can put a pattern into the high half and see whether a 32-bit
    // instruction lets it through.
    static Box box(uint64_t v)
    {
        Box b;
        b.u64 = v;
        return b;
    }
};
} // namespace

TEST_F(TQVMInstructionsOn, FieldsLoadAndStoreTheirWidth)
{
    std::vector<uint8_t> o = object("test.code.Fields");
    Box v;
    // The high half 0xAAAAAAAA must not reach the object: i takes 4 bytes and the bytes after it
    // belong to something else.
    EXPECT_EQ(storeField32(o.data(), offset("i"), box(0xAAAAAAAA12345678ull)), FAULT_NONE);
    EXPECT_EQ(storeField64(o.data(), offset("d"), box(0x1122334455667788ull)), FAULT_NONE);
    EXPECT_EQ(loadField64(o.data(), offset("d"), &v), FAULT_NONE);
    EXPECT_EQ(v.u64, 0x1122334455667788ull);
    // A 32-bit load defines the high half as 0; a store writes only 4 bytes.
    v.u64 = ~0ull;
    // v holds all ones beforehand, so a load that wrote only the low half would leave
    // 0xFFFFFFFF12345678.
    EXPECT_EQ(loadField32(o.data(), offset("i"), &v), FAULT_NONE);
    EXPECT_EQ(v.u64, 0x12345678ull);
    // This is the first byte past i; it would be 0xAA if the store had written the whole slot.
    EXPECT_EQ(o[offset("i") + 4], 0);

    // Engine handles: the host moves its reference before the store.
    EXPECT_EQ(storeFieldRef(*imp(), o.data(), offset("r"), box(5)), FAULT_NONE);
    // The second store replaces the 5 left by the first, so the host has to be told of both
    // handles, 5 to give up and 7 to take.
    EXPECT_EQ(storeFieldRef(*imp(), o.data(), offset("r"), box(7)), FAULT_NONE);
    ASSERT_EQ(host.swaps().size(), 2u);
    EXPECT_EQ(host.swaps()[1].oldValue, 5);
    EXPECT_EQ(host.swaps()[1].newValue, 7);
    EXPECT_TRUE(host.swaps()[1].stored);
    // The pair sits in the high half of the slot: 0x0000000900000003 has pair 9, which a 32-bit
    // store would lose.
    EXPECT_EQ(storeFieldFuncptr(*imp(), 1, o.data(), offset("fp"), box(0x0000000900000003ull)), FAULT_NONE);
    EXPECT_EQ(loadField64(o.data(), offset("fp"), &v), FAULT_NONE);
    EXPECT_EQ(v.fn.pair, 9u);

    // Null objects, and objects too small for the field (another class's
    // offset), fault without touching anything.
    struct Case {
        // Each row is tried with a load and with both kinds of reference store, since all of them
        // need the same checks. b occupies the last 4 bytes, so b + 4 is the first offset past the
        // end. Offset 4 lies inside the 8-byte virtual table pointer, and a store there would
        // corrupt the object's class.
        uint8_t* object;
        int offset;
        Fault fault;
    } cases[] = {
        {nullptr, 8, FAULT_NULL_POINTER},
        {o.data(), offset("b") + 4, FAULT_TYPE_CAST},
        {o.data(), 4, FAULT_TYPE_CAST}, // the virtual table pointer
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loadField32(c.object, c.offset, &v), c.fault) << c.offset;
        EXPECT_EQ(storeFieldRef(*imp(), c.object, c.offset, box(1)), c.fault) << c.offset;
        EXPECT_EQ(storeFieldObject(*imp(), 1, c.object, c.offset, box(1)), c.fault) << c.offset;
    }
    // The limit depends on the width of the access: a 4-byte load at b ends with the object, an
    // 8-byte one runs 4 bytes beyond it.
    EXPECT_EQ(loadField64(o.data(), offset("b"), &v), FAULT_TYPE_CAST); // 8 bytes from the last 4
    std::vector<uint8_t> flow = object("test.code.Flow");
    EXPECT_EQ(storeField32(flow.data(), offset("r"), box(1)), FAULT_TYPE_CAST);
    // Still the two swaps from above. A refused store must not reach the host, or the host would
    // move its reference for a value that was never written.
    EXPECT_EQ(host.swaps().size(), 2u);
}

TEST_F(TQVMInstructionsOn, CastsAndInstanceTests)
{
    std::vector<uint8_t> dog = object("test.code.Dog");
    // Sixteen zero bytes have a null virtual table pointer, so no class can be found from them.
    // Both helpers have to report that instead of following the pointer.
    std::vector<uint8_t> classless(16, 0);
    int32_t is = -1;
    EXPECT_EQ(castTo(dog.data(), classPair("test.code.Animal")), FAULT_NONE);
    EXPECT_EQ(castTo(dog.data(), classPair("test.code.Fields")), FAULT_TYPE_CAST);
    // A null reference can be cast to any class, whereas instanceOf below treats null as a fault.
    EXPECT_EQ(castTo(nullptr, classPair("test.code.Fields")), FAULT_NONE);
    EXPECT_EQ(castTo(classless.data(), classPair("test.code.Fields")), FAULT_TYPE_CAST);
    EXPECT_EQ(instanceOf(dog.data(), classPair("test.code.Animal"), &is), FAULT_NONE);
    EXPECT_EQ(is, 1);
    EXPECT_EQ(instanceOf(dog.data(), classPair("test.code.Flow"), &is), FAULT_NONE);
    EXPECT_EQ(is, 0);
    EXPECT_EQ(instanceOf(nullptr, classPair("test.code.Animal"), &is), FAULT_NULL_POINTER);
    EXPECT_EQ(instanceOf(classless.data(), classPair("test.code.Animal"), &is), FAULT_TYPE_CAST);
}

TEST_F(TQVMInstructionsOn, CalleesOfEachCallKind)
{
    std::vector<uint8_t> dog = object("test.code.Dog"), animal = object("test.code.Animal");
    Function* fn = nullptr;
    // Dog overrides slot 0, inherits slot 1 from Animal and adds slot 2. The slot number alone
    // selects the method, so it must be checked against the table of the object's actual class.
    EXPECT_EQ(virtualCallee(dog.data(), 0, &fn), FAULT_NONE);
    EXPECT_EQ(fn, function("test.code.Dog", "speak"));
    EXPECT_EQ(virtualCallee(dog.data(), 1, &fn), FAULT_NONE);
    EXPECT_EQ(fn, function("test.code.Animal", "eat"));
    EXPECT_EQ(virtualCallee(dog.data(), 2, &fn), FAULT_NONE);
    EXPECT_EQ(fn, function("test.code.Dog", "fetch"));
    // Dog's slot 2 on an Animal would read past Animal's table.
    EXPECT_EQ(virtualCallee(animal.data(), 2, &fn), FAULT_TYPE_CAST);
    EXPECT_EQ(virtualCallee(nullptr, 0, &fn), FAULT_NULL_POINTER);

    // Interface calls find the method by the id of its name. Passing false looks the string up
    // without adding it to the table.
    const uint32_t eat = imp()->constantString("eat", 3, false), woof = imp()->constantString("woof", 4, false);
    EXPECT_EQ(interfaceCallee(*imp(), dog.data(), eat, &fn), FAULT_NONE);
    EXPECT_EQ(fn, function("test.code.Animal", "eat"));
    // A missing interface method is a script error, not the end of the process.
    EXPECT_EQ(interfaceCallee(*imp(), dog.data(), woof, &fn), FAULT_TYPE_CAST);
    EXPECT_EQ(interfaceCallee(*imp(), nullptr, eat, &fn), FAULT_NULL_POINTER);

    Function* make = function("test.code.Animal", "make");
    // This helper has no Fault to return: a pair that names a class, or a negative one, gives
    // nullptr, and the caller has to test for it.
    EXPECT_EQ(pairCallee(*imp(), (int)make->pair), make);
    EXPECT_EQ(pairCallee(*imp(), (int)classPair("test.code.Dog")), nullptr);
    EXPECT_EQ(pairCallee(*imp(), -3), nullptr);

    Function* speak = function("test.code.Dog", "speak");
    // The function comes from the pair without using the object's table, yet a null object still
    // faults, because the method would run without a receiver.
    EXPECT_EQ(nonVirtualCallee(*imp(), dog.data(), (int)speak->pair, &fn), FAULT_NONE);
    EXPECT_EQ(fn, speak);
    EXPECT_EQ(nonVirtualCallee(*imp(), nullptr, (int)speak->pair, &fn), FAULT_NULL_POINTER);

    // A static function pointer: its arguments move down over it.
    Box stack[4];
    // The function pointer lies below its arguments. Being static it has no object to pass, so its
    // slot is given up: {pointer, 11, 22} becomes {11, 22} and argc stays 2.
    stack[0] = funcptrStatic(make->pair);
    stack[1].u64 = 11;
    stack[2].u64 = 22;
    int argc = -1;
    EXPECT_EQ(dynamicCallee(*imp(), stack, 2, &fn, &argc), FAULT_NONE);
    EXPECT_EQ(fn, make);
    EXPECT_EQ(argc, 2);
    EXPECT_EQ(stack[0].u64, 11u);
    EXPECT_EQ(stack[1].u64, 22u);
    // No function, or a member function without its object.
    stack[0].fn = {0, 0};
    EXPECT_EQ(dynamicCallee(*imp(), stack, 0, &fn, &argc), FAULT_NULL_POINTER);
    // The slot is cleared first, so the pointer that funcptrMember builds in it carries a pair but
    // no object.
    stack[0].u64 = 0;
    funcptrMember(&stack[0], speak->pair);
    EXPECT_EQ(dynamicCallee(*imp(), stack, 0, &fn, &argc), FAULT_NULL_POINTER);
}

TEST_F(TQVMInstructionsOn, IteratorsAndSwitchesOnLinkedCode)
{
    std::vector<uint8_t> it = object("test.code.Flow");
    const int more = ((Variable*)member("test.code.Flow", "more"))->location;
    // Starts as a non-null value, so the nullptr expected below shows that the call wrote it.
    Function* callee = (Function*)1;
    EXPECT_EQ(nextIterator(it.data(), more, 0, &callee), FAULT_NONE);
    EXPECT_EQ(callee, nullptr); // an empty iterator jumps without a call
    it[more] = 1;
    EXPECT_EQ(nextIterator(it.data(), more, 0, &callee), FAULT_NONE);
    EXPECT_EQ(callee, function("test.code.Flow", "next"));
    EXPECT_EQ(nextIterator(nullptr, more, 0, &callee), FAULT_NULL_POINTER);

    // Flow.switch as linked: 0 LL0; 1 and 8 SWITCH_I32_JMP 1 -> 16, 2 -> 20;
    // 15 RET1. A key matching no case continues after the run.
    const uint8_t* code = function("test.code.Flow", "switch")->code;
    // The argument is the address of the first switch instruction. They are 7 bytes apart, so key
    // 5 is compared at 1 and at 8 and then falls out at 15.
    EXPECT_EQ(switchRun(code + 1, 1), code + 16);
    EXPECT_EQ(switchRun(code + 1, 2), code + 20);
    EXPECT_EQ(switchRun(code + 1, 5), code + 15);
    // Flow.branch as linked: the J0_I32 operand at 2 leads to 9.
    const uint8_t* branch = function("test.code.Flow", "branch")->code;
    EXPECT_EQ(jumpTarget(branch + 2), branch + 9);
}

TEST_F(TQVMInstructionsOn, StaticsKeepSlotsAndRoots)
{
    // A static's location is not an offset into an object. For sr it selects a static slot, and
    // for so it is the index of a heap root.
    const int sr = ((Variable*)member("test.code.Fields", "sr"))->location;
    const int so = ((Variable*)member("test.code.Fields", "so"))->location;
    // Only the low 32 bits are the handle, so the host has to hear of 5 and not of 0x100000005.
    // The next store then reports that 5 as the old value.
    storeStaticRef(*imp(), sr, box(0x100000005ull));
    storeStaticRef(*imp(), sr, box(7));
    ASSERT_EQ(host.swaps().size(), 2u);
    EXPECT_EQ(host.swaps()[0].oldValue, 0);
    EXPECT_EQ(host.swaps()[0].newValue, 5);
    EXPECT_EQ(host.swaps()[1].oldValue, 5);
    EXPECT_EQ(staticSlot(*imp(), sr)->u64, 7u);
    storeStaticRoot(*imp(), so, box(42));
    EXPECT_EQ(staticRoot(*imp(), so)->u64, 42u);
    // The same value is reachable through the heap's own root table, which is what keeps an object
    // held by a static alive.
    EXPECT_EQ(imp()->m_heap.getRoot((uint32_t)so)->u64, 42u);
}

TEST_F(TQVMInstructionsOn, ArrayElementsAreCheckedBeforeAnythingChanges)
{
    std::vector<uint8_t> shorts = array(STORAGE_I16, 3, 2);
    // Written to element 1, at 16 + 1 * 2. As a signed 16-bit number 0xFFFE is -2, and loading it
    // must fill the upper 48 bits with ones.
    const uint16_t minusTwo = 0xFFFE;
    memcpy(shorts.data() + 16 + 2, &minusTwo, 2);
    Box v;
    int32_t length = 0;
    EXPECT_EQ(arrayLoad(shorts.data(), true, 1, OP_ARRAY_LOAD_16, &v, &length), FAULT_NONE);
    EXPECT_EQ(v.i64, -2); // sign-extended
    EXPECT_EQ(arrayLength(shorts.data(), true, &length), FAULT_NONE);
    EXPECT_EQ(length, 3);

    // isArray comes from the caller, since the bytes of an ordinary instance could look like an
    // array header. In the last row index 2 is within bounds, so only the width check can refuse
    // it: 8-byte elements would put the access at bytes 32 to 39 of a 22-byte buffer.
    struct Case {
        const uint8_t* array;
        bool isArray;
        int32_t index;
        int op;
        Fault fault;
    } cases[] = {
        {shorts.data(), true, -1, OP_ARRAY_LOAD_16, FAULT_ARRAY_BOUNDS},
        {shorts.data(), true, 3, OP_ARRAY_LOAD_16, FAULT_ARRAY_BOUNDS},
        {nullptr, true, 0, OP_ARRAY_LOAD_16, FAULT_NULL_POINTER},
        {shorts.data(), false, 0, OP_ARRAY_LOAD_16, FAULT_TYPE_CAST}, // not made as an array
        {shorts.data(), true, 2, OP_ARRAY_LOAD_64, FAULT_TYPE_CAST},  // 8 bytes from 2-byte elements
    };
    for (const Case& c : cases) {
        // Reset so that a length left over from the previous row cannot pass for one delivered by
        // this call. It is expected only with a bounds fault, where it tells how long the array
        // was.
        length = 0;
        EXPECT_EQ(arrayLoad(c.array, c.isArray, c.index, c.op, &v, &length), c.fault) << c.index;
        if (c.fault == FAULT_ARRAY_BOUNDS) {
            EXPECT_EQ(length, 3);
        }
    }
    EXPECT_EQ(arrayLength(nullptr, true, &length), FAULT_NULL_POINTER);
    // The class later made arrays of 8-byte elements: the 2-byte array keeps
    // its own width, so an 8-byte access cannot read past its end.
    module("tqlang.Array<tqlang.Int>")->setElementStorageClass(STORAGE_F64);
    EXPECT_EQ(arrayLoad(shorts.data(), true, 2, OP_ARRAY_LOAD_64, &v, &length), FAULT_TYPE_CAST);

    // Engine handle elements: null and bounds are decided before the host
    // hears of a store.
    std::vector<uint8_t> refs = array(STORAGE_ENGINE_REF, 2, 4);
    EXPECT_EQ(arrayStore(*imp(), 1, refs.data(), true, 2, OP_ARRAY_STORE_32_REF, box(9), &length), FAULT_ARRAY_BOUNDS);
    EXPECT_EQ(arrayStore(*imp(), 0, nullptr, true, 0, OP_ARRAY_STORE_32_REF, box(9), &length), FAULT_NULL_POINTER);
    EXPECT_TRUE(host.swaps().empty());
    // The first successful store replaces 0 by 9 and the second 9 by 4, so the second swap shows
    // that the old value is read from the element itself.
    EXPECT_EQ(arrayStore(*imp(), 1, refs.data(), true, 1, OP_ARRAY_STORE_32_REF, box(9), &length), FAULT_NONE);
    EXPECT_EQ(arrayStore(*imp(), 1, refs.data(), true, 1, OP_ARRAY_STORE_32_REF, box(4), &length), FAULT_NONE);
    ASSERT_EQ(host.swaps().size(), 2u);
    EXPECT_EQ(host.swaps()[1].oldValue, 9);
    EXPECT_EQ(host.swaps()[1].newValue, 4);
    EXPECT_EQ(arrayLoad(refs.data(), true, 1, OP_ARRAY_LOAD_32, &v, &length), FAULT_NONE);
    EXPECT_EQ(v.u64, 4u);
    // Element 1 starts at byte 20; a store with a wrong offset could have landed here.
    EXPECT_EQ(refs[16], 0); // element 0 untouched
}

TEST_F(TQVMInstructionsOn, WholeArrayOperationsMatchTheirElements)
{
    std::vector<uint8_t> shorts = array(STORAGE_I16, 3, 2);
    EXPECT_EQ(arrayOperand(shorts.data(), true, STORAGE_I16), FAULT_NONE);
    EXPECT_EQ(arrayOperand(shorts.data(), true, STORAGE_F64), FAULT_TYPE_CAST); // a fill of 8-byte elements
    EXPECT_EQ(arrayOperand(shorts.data(), false, STORAGE_I16), FAULT_TYPE_CAST);
    EXPECT_EQ(arrayOperand(nullptr, true, STORAGE_I16), FAULT_NULL_POINTER);

    Module* ints = module("tqlang.Array<tqlang.Int>"); // holds i16 since array() above
    // Length 0 is valid and a negative length is a bounds fault. A class that already holds one
    // storage class refuses another.
    EXPECT_EQ(arrayNewCheck(ints, STORAGE_I16, 0), FAULT_NONE);
    EXPECT_EQ(arrayNewCheck(ints, STORAGE_I32, 4), FAULT_TYPE_CAST);
    EXPECT_EQ(arrayNewCheck(ints, STORAGE_I16, -1), FAULT_ARRAY_BOUNDS);
    // Storage class 0 means that no element kind is settled yet, so the I32 request refused above
    // is now accepted.
    ints->setElementStorageClass(0);
    EXPECT_EQ(arrayNewCheck(ints, STORAGE_I32, 4), FAULT_NONE);
}

// ---------------------------------------------------------------------------
// With the heap: objects of exactly their size (no nursery), so that any
// access past an object is an AddressSanitizer report.

namespace {
class TQVMInstructionsHeap : public TQVMInstructionsOn {
protected:
    void SetUp() override
    {
        // Cleared before the base setup runs, so that objects made during that setup already
        // bypass the nursery.
        s_nursery_capacity = 0;
        TQVMInstructionsOn::SetUp();
    }
    void TearDown() override { s_nursery_capacity = TQVM_NURSERY_BYTES; }
    uint8_t* mem(uint32_t handle) { return imp()->m_heap.getObject(handle); }
    // Liveness is tested first, so the metadata table is read only for a handle in use.
    static bool isArray(uint32_t handle) { return handleLive(handle) && (s_handles_meta[handle] & META_ARRAY); }

    // These are static because the native below is registered as a plain function pointer and has
    // no fixture object to read from. The test fills them in before the first call.
    static uint32_t s_stringPair;
    static int s_dataOffset;
    // Makes a string object and stores the array of code units from args[0] in it by reference. It
    // returns 1 when no object could be made, otherwise the fault code of the store.
    static int wrapCodeUnits(const Box* args, Box& result)
    {
        if (newObject(*s_imp, (int)s_stringPair, &result)) return 1;
        return storeFieldObject(*s_imp, result.handle, s_imp->m_heap.getObject(result.handle), s_dataOffset, args[0]);
    }
};
uint32_t TQVMInstructionsHeap::s_stringPair;
int TQVMInstructionsHeap::s_dataOffset;
} // namespace

TEST_F(TQVMInstructionsHeap, StringConstantsAreMadeOnceAndStayRooted)
{
    // Until the interpreter runs it, the string class's wrapping function is
    // done by a native made of the same instructions (NEW, MEMBER_STORE_OBJ).
    ASSERT_EQ(VM::loadModule("tqlang.String"), 0);
    // The pair and the offset exist only once the class is loaded, and the native reads both, so
    // they are set between the load and the first pushString.
    s_stringPair = classPair("tqlang.String");
    s_dataOffset = ((Variable*)member("tqlang.String", "m_data"))->location;
    ASSERT_EQ(VM::setNativeFunction("tqlang.String", "__tq_shortArrayToStringNoCopy", wrapCodeUnits), 0);
    const uint32_t id = imp()->constantString("woof", 4, true);
    Box first, again;
    ASSERT_EQ(pushString(*imp(), id, &first), 0);
    ASSERT_NE(first.handle, 0u);
    ASSERT_EQ(pushString(*imp(), id, &again), 0);
    EXPECT_EQ(again.handle, first.handle);
    // The constant is recorded under the pair of 0 and the string's id, which is how a second push
    // can find the object made by the first.
    Item* record = imp()->getItem(imp()->constantPair(0, id, false));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, ITEM_STRING_CONSTANT);
    // first is an ordinary local that the collector does not know of, so the object survives only
    // because the VM itself keeps it rooted.
    VM::forceGC(true);
    ASSERT_NE(mem(first.handle), nullptr);
    Box units;
    ASSERT_EQ(loadField32(mem(first.handle), s_dataOffset, &units), FAULT_NONE);
    int32_t length = 0;
    // Follows the string to its array of code units, which had to survive the collection too; woof
    // has 4 of them.
    EXPECT_EQ(arrayLength(mem(units.handle), isArray(units.handle), &length), FAULT_NONE);
    EXPECT_EQ(length, 4);

    // The empty string's pair would be pair 0, which lookups return for
    // "not found": its object is kept apart.
    Box empty, emptyAgain;
    ASSERT_EQ(pushString(*imp(), 0, &empty), 0);
    ASSERT_EQ(pushString(*imp(), 0, &emptyAgain), 0);
    EXPECT_EQ(empty.handle, emptyAgain.handle);
    EXPECT_EQ(imp()->getItem(0), nullptr);
    EXPECT_EQ(VM::loadModule("test.code.Animal"), 0); // a name lookup through pair 0 still finds nothing
}

TEST_F(TQVMInstructionsHeap, NewObjectsAndArraysOfTheHeap)
{
    Box dog;
    ASSERT_EQ(newObject(*imp(), (int)classPair("test.code.Dog"), &dog), 0);
    Function* fn = nullptr;
    EXPECT_EQ(virtualCallee(mem(dog.handle), 2, &fn), FAULT_NONE);
    EXPECT_EQ(fn, function("test.code.Dog", "fetch"));
    int32_t is = 0;
    EXPECT_EQ(instanceOf(mem(dog.handle), classPair("test.code.Animal"), &is), FAULT_NONE);
    EXPECT_EQ(is, 1);
    // A field of a larger class on this object.
    Box v;
    // A Dog has no room for 8 bytes after its virtual table pointer, so the load would leave the
    // object.
    EXPECT_EQ(loadField64(mem(dog.handle), 8, &v), FAULT_TYPE_CAST);

    Module* bytesClass = module("tqlang.Array<tqlang.Int>");
    // The storage class and length are checked before the array is created with the same two
    // values.
    ASSERT_EQ(arrayNewCheck(bytesClass, STORAGE_I32, 3), FAULT_NONE);
    const uint32_t ints = createModuleArrayInstance(bytesClass, 3, STORAGE_I32);
    ASSERT_TRUE(isArray(ints));
    int32_t length = 0;
    Box seven;
    seven.u64 = 7;
    // Index 2 is the last element, at bytes 24 to 27, so the store ends exactly at the end of the
    // object.
    EXPECT_EQ(arrayStore(*imp(), ints, mem(ints), true, 2, OP_ARRAY_STORE_32, seven, &length), FAULT_NONE);
    EXPECT_EQ(arrayLoad(mem(ints), true, 2, OP_ARRAY_LOAD_32, &v, &length), FAULT_NONE);
    EXPECT_EQ(v.u64, 7u);
    // 8-byte elements of a 4-byte array would run past its last element.
    EXPECT_EQ(arrayLoad(mem(ints), true, 2, OP_ARRAY_LOAD_64, &v, &length), FAULT_TYPE_CAST);
    EXPECT_EQ(arrayOperand(mem(ints), isArray(ints), STORAGE_F64), FAULT_TYPE_CAST);
    // An instance is not an array, whatever its bytes say.
    EXPECT_EQ(arrayLoad(mem(dog.handle), isArray(dog.handle), 0, OP_ARRAY_LOAD_32, &v, &length), FAULT_TYPE_CAST);
}
