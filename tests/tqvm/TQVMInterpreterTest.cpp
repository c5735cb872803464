/*
 * Runs hand-assembled bytecode and checks results, return codes, messages and printed output for
 * calls, dispatch, exceptions, traces, collection and profiling. A test builds functions of test.T
 * with fn, refers to them in bytecode by the pair id from call, and starts an entry function with
 * result or run. A run returns 0 on success, 237 for a stack overflow or a failed debug block, and
 * 238 for an uncaught exception. Natives are plain C++ functions, so they exchange data with their
 * test through file-level variables. After each test the teardown checks that no run has kept its
 * stack.
 */
#include "tqvm/TQVMInterpreterFixture.h"

#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tqvm;

namespace {

// Counts like the fixture's activeStacks, but through the global s_imp, because a native has no
// fixture object to ask.
int activeStackCount()
{
    int n = 0;
    for (Stack* stack = s_imp->m_stackHead; stack; stack = stack->older) n++;
    return n;
}

class TQVMInterpreter : public TQVMInterpreterTest {
protected:
    void SetUp() override
    {
        // The miniature library comes first: test.T looks up its parent tqlang.Object when it is
        // defined.
        TQVMInterpreterTest::SetUp();
        defineClass("test.T", "tqlang.Object", 8);
    }
    void TearDown() override
    {
        // Every run gives its stack (and with it its frames) back.
        EXPECT_EQ(activeStacks(), 0);
        // The base teardown runs last, since the check above still reads the VM's stack list.
        TQVMInterpreterTest::TearDown();
    }
    // A static function of test.T.
    Function* fn(const char* name, const TQCode& code, const TQFnSpec& spec = {})
    {
        return define("test.T", name, code, spec);
    }
    // The pair id exists without the function, so bytecode can call a function that is defined
    // later, or the one being built.
    int call(const char* name) { return (int)pairOf("test.T", name); }
    // Runs an entry function with no arguments; the int result, or the code
    // in `rc`.
    int result(Function* f, int* rc = nullptr)
    {
        Box r;
        // A marker for an unwritten result: tests that expect 0xDEAD show that the run ended
        // without storing anything.
        r.u64 = 0xDEAD;
        int code = run(f, {}, &r);
        if (rc) *rc = code;
        return r.i32;
    }
};

// ---------------------------------------------------------------------------
// Calls and default arguments

TEST_F(TQVMInterpreter, OmittedParametersTakeTheirDeclaredDefaults)
{
    // f(a, b = 7) = a * 10 + b
    fn("f",
       TQCode().op(OP_LL0).op(OP_PUSH_I8).u8(10).op(OP_MUL_I32).op(OP_LL1).op(OP_ADD_I32).op(OP_RET1),
       TQFnSpec().withParams(2).withDefault(1, 7).returning());
    // The byte after the call opcode is the number of arguments passed. With 1, b keeps its
    // default and the result is 3 * 10 + 7 = 37; with 2, the pushed 4 replaces it and gives 34.
    Function* one = fn("one", TQCode().op(OP_PUSH_I8).u8(3).op(OP_CALL_RET1_STATIC).u8(1).i16(call("f")).op(OP_RET1),
                       TQFnSpec().returning());
    Function* two = fn("two",
                       TQCode()
                           .op(OP_PUSH_I8).u8(3)
                           .op(OP_PUSH_I8).u8(4)
                           .op(OP_CALL_RET1_STATIC).u8(2).i16(call("f"))
                           .op(OP_RET1),
                       TQFnSpec().returning());
    EXPECT_EQ(result(one), 37);
    EXPECT_EQ(result(two), 34);
}

Box s_nativeArgs[3];
int recordArgs(const Box* args, Box& result)
{
    for (int i = 0; i < 3; i++) s_nativeArgs[i] = args[i];
    // The offset of 100 tells the native's result from its argument: 1 comes back as 101.
    result = VM::i32Box(args[0].i32 + 100);
    return 0;
}

TEST_F(TQVMInterpreter, NativesSeeDefaultsAndPushOnlyWhatTheirHeaderReturns)
{
    TQFnSpec native = TQFnSpec().withParams(3).withDefault(1, 5).withDefault(2, 6).nativeOf(recordArgs);
    fn("quiet", TQCode(), native);
    fn("loud", TQCode(), TQFnSpec(native).returning());
    // 42 stays on top when the native pushes nothing; the returning one
    // replaces its argument by its result.
    for (const char* name : {"quiet", "loud"}) {
        // OP_CALL_STATIC is used for both, so the header's returnsValue decides whether a result
        // is pushed. The caller is built anew on each pass, under the same name.
        Function* caller = fn("caller",
                              TQCode()
                                  .op(OP_PUSH_I8).u8(42)
                                  .op(OP_PUSH_I8).u8(1)
                                  .op(OP_CALL_STATIC).u8(1).i16(call(name))
                                  .op(OP_RET1),
                              TQFnSpec().returning());
        // Cleared on each pass, or the values recorded for quiet would also satisfy the checks for
        // loud.
        memset(s_nativeArgs, 0, sizeof(s_nativeArgs));
        EXPECT_EQ(result(caller), std::string(name) == "quiet" ? 42 : 101) << name;
        EXPECT_EQ(s_nativeArgs[0].i32, 1);
        EXPECT_EQ(s_nativeArgs[1].i32, 5);
        EXPECT_EQ(s_nativeArgs[2].i32, 6);
    }
}

TEST_F(TQVMInterpreter, NativeDefaultsBeyondTheStackAreAStackOverflow)
{
    // More locals than a stack holds: filling them would run off the block.
    fn("huge", TQCode(), TQFnSpec().withParams(1).withLocals(TQVM_STACK_SLOTS + 10).nativeOf(recordArgs));
    // The call passes no argument, so every local of huge has to come from its defaults. The
    // excess of 10 over TQVM_STACK_SLOTS makes the frame too large whatever that constant is.
    Function* caller = fn("caller", TQCode().op(OP_CALL_STATIC).u8(0).i16(call("huge")).op(OP_RET0));
    int rc;
    testing::internal::CaptureStdout();
    // The marker survives: an overflow leaves the caller's result box as it was.
    EXPECT_EQ(result(caller, &rc), 0xDEAD);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 237);
    EXPECT_NE(out.find("Stack Overflow\n"), std::string::npos);
}

TEST_F(TQVMInterpreter, EmbeddingCallsRunNativeEntryFunctionsDirectly)
{
    fn("nat", TQCode(), TQFnSpec().withParams(1).returning().nativeOf(recordArgs));
    Box arg = VM::i32Box(5), out;
    ASSERT_EQ(VM::call("test.T", "nat", &arg, 1, out), 0);
    EXPECT_EQ(out.i32, 105);

    // By name through a receiver's virtual table.
    Module* k = defineClass("test.K", "tqlang.Object", 8);
    Function* m = define("test.K", "m", TQCode(), TQFnSpec().withParams(1).asMember().returning().nativeOf(recordArgs));
    // Without this step the class's table has no functions, and callNamed could not find m through
    // the receiver.
    setVirtuals(k, {m});
    Box self;
    self.u64 = createModuleInstance(k);
    ASSERT_EQ(VM::callNamed("m", &self, 1, out), 0);
    // The receiver is argument 0, so the native returns the object's handle plus 100.
    EXPECT_EQ(out.i32, (int)self.u32 + 100);

    // With no script code to throw into, a failing native fails the run.
    fn("bad", TQCode(), TQFnSpec().nativeOf([](const Box*, Box&) -> int { throw "no"; }));
    testing::internal::CaptureStdout();
    // A native that throws counts as code 1, packed to 1 * 256 + 69 = 325. No script function
    // called it, so there is no "NATIVE EC" line either.
    EXPECT_EQ(VM::call("test.T", "bad", nullptr, 0, out), 1 * 256 + 69);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NATIVE-EXCEPTION no\n");
}

// ---------------------------------------------------------------------------
// Dispatch

TEST_F(TQVMInterpreter, VirtualInterfaceStaticVirtualAndDynamicCalls)
{
    Module* base = defineClass("test.Base", "tqlang.Object", 8);
    Module* derived = defineClass("test.Derived", "test.Base", 8);
    TQFnSpec member = TQFnSpec().withParams(1).asMember().returning();
    Function* baseWho = define("test.Base", "who", TQCode().op(OP_PUSH_I8).u8(1).op(OP_RET1), member);
    Function* derivedWho = define("test.Derived", "who", TQCode().op(OP_PUSH_I8).u8(2).op(OP_RET1), member);
    // Base before derived: refilling base's table may move it, and derived's table stores its
    // address.
    setVirtuals(base, {baseWho});
    setVirtuals(derived, {derivedWho});
    fn("st", TQCode().op(OP_PUSH_I8).u8(3).op(OP_RET1), TQFnSpec().returning());
    const int derivedPair = (int)pairOf("test.Derived", "");

    // Every fragment starts with a Derived object on the stack. A lookup by slot or by name finds
    // the override and gives 2; naming test.Base's function directly gives 1. The dynamic member
    // call passes a count of 0 although who has one parameter, its receiver.
    struct Case {
        const char* name;
        TQCode call; // from a Derived object on the stack to an int
        int expected;
    } cases[] = {
        {"vtable", TQCode().op(OP_CALL_RET1_VTABLE).u8(1).i16(0), 2},
        {"interface", TQCode().op(OP_CALL_RET1_INTERFACE).u8(1).i16((int)str("who")), 2},
        {"static vtable", TQCode().op(OP_CALL_RET1_STATIC_VTABLE).u8(1).i16((int)pairOf("test.Base", "who")), 1},
        {"dynamic member",
         TQCode().op(OP_FUNCPTR_MEMBER).i16((int)pairOf("test.Base", "who")).op(OP_CALL_RET1_DYNAMIC).u8(0), 1},
        {"dynamic static",
         TQCode().op(OP_POP).op(OP_FUNCPTR_STATIC).i16(call("st")).op(OP_CALL_RET1_DYNAMIC).u8(0), 3},
    };
    for (Case& c : cases) {
        TQCode code;
        code.op(OP_NEW).i16(derivedPair);
        // The fragment is copied byte by byte behind OP_NEW, which works because its operands do
        // not depend on where it starts.
        for (uint8_t b : c.call.bytes()) code.u8(b);
        code.op(OP_RET1);
        EXPECT_EQ(result(fn("entry", code, TQFnSpec().returning())), c.expected) << c.name;
    }
}

TEST_F(TQVMInterpreter, MissingInterfaceMethodIsACatchableScriptError)
{
    // OP_NEW takes 3 bytes and the call 4, so OP_RET1 is at 7 and the handler at 8. The range [0,
    // 8) ends where the handler begins, which is where a caught exception resumes.
    Function* f = fn("f",
                     TQCode()
                         .op(OP_NEW).i16((int)pairOf("test.T", ""))
                         .op(OP_CALL_RET1_INTERFACE).u8(1).i16((int)str("nosuch"))
                         .op(OP_RET1)
                         .label("catch")
                         .op(OP_CATCH_ENTRY)
                         .op(OP_RET1),
                     TQFnSpec().withTry(0, 8).returning());
    testing::internal::CaptureStdout();
    EXPECT_EQ(result(f), kTypeCast);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't find function in VTable: nosuch\n");
}

// ---------------------------------------------------------------------------
// Recursion and stack overflow

TEST_F(TQVMInterpreter, RecursionRunsDeepAndOverflowReturns237WithATraceAndNoGrowth)
{
    // down(n) = n == 0 ? 0 : down(n - 1) + 1
    fn("down",
       TQCode()
           .op(OP_LL0).op(OP_JN0_I32).to("more")
           .op(OP_PUSH_I32_0).op(OP_RET1)
           .label("more")
           .op(OP_LL0).op(OP_STACK_INC_I8).u8(0xFF)
           .op(OP_CALL_RET1_STATIC).u8(1).i16(call("down"))
           .op(OP_STACK_INC_I8).u8(1)
           .op(OP_RET1),
       TQFnSpec().withParams(1).returning());
    // The 0xFF operand adds -1 as a signed byte. Starting from 150, down has 151 frames open at n
    // = 0, and each of the 150 returns above it adds 1.
    Function* deep = fn("deep", TQCode().op(OP_PUSH_I16).i16(150).op(OP_CALL_RET1_STATIC).u8(1).i16(call("down")).op(OP_RET1),
                        TQFnSpec().returning());
    EXPECT_EQ(result(deep), 150);

    Function* forever = fn("forever", TQCode().op(OP_CALL_STATIC).u8(0).i16(call("forever")).op(OP_RET0),
                           TQFnSpec().withLine(0, 9));
    int rc;
    testing::internal::CaptureStdout();
    EXPECT_EQ(result(forever, &rc), 0xDEAD) << "the result is not written";
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 237);
    EXPECT_STREQ(message(), "VMImp::invoke stack overflow.\n");
    ASSERT_EQ(out.rfind("Stack Overflow\ntqvm-stack-trace\n\n\tat test.T (forever:9) lc: 0 bp: ", 0), 0u) << out;

    // Repeating it takes nothing more from the host.
    uint64_t blocks = host.liveBlocks();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 100; i++) ASSERT_EQ(run(forever, {}, nullptr), 237);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(host.liveBlocks(), blocks);
    EXPECT_EQ(result(deep), 150) << "the VM stays usable";
}

// ---------------------------------------------------------------------------
// Exceptions

TEST_F(TQVMInterpreter, ExceptionsAreCaughtAtTheLevelThatCoversThemOrEscapeWith238)
{
    // outer -> middle -> inner, inner throws 5. The level named by `catcher`
    // covers its call (or throw) and returns 100 + the exception.
    for (int catcher = 0; catcher <= 3; catcher++) {
        // The handler adds 100 to the exception, so a caught 5 returns 105, which no normal path
        // of the three functions gives.
        TQCode handler = TQCode().op(OP_CATCH_ENTRY).op(OP_PUSH_I8).u8(100).op(OP_ADD_I32).op(OP_RET1);
        auto level = [&](const char* name, TQCode body, int index) {
            // Measured before the handler is appended: the handler starts at the end of the body,
            // which is also the end of the range. All three functions carry the handler, but only
            // the one chosen by catcher gets a range that leads to it.
            int bodyEnd = body.size();
            for (uint8_t b : handler.bytes()) body.u8(b);
            TQFnSpec spec = TQFnSpec().returning();
            if (index == catcher) spec.withTry(0, bodyEnd);
            return fn(name, body, spec);
        };
        // A NOP after the THROW: the position searched is the one after it.
        level("inner", TQCode().op(OP_PUSH_I8).u8(5).op(OP_THROW).op(OP_NOP), 1);
        // The call fills bytes 0 to 3 and returns to 4. The OP_RET1 there keeps that position
        // inside [0, 5), so the exception is found to be covered.
        level("middle", TQCode().op(OP_CALL_RET1_STATIC).u8(0).i16(call("inner")).op(OP_RET1), 2);
        Function* outer =
            level("outer", TQCode().op(OP_PUSH_I8).u8(9).op(OP_CALL_RET1_STATIC).u8(0).i16(call("middle")).op(OP_RET1), 3);
        int rc;
        int r = result(outer, &rc);
        if (catcher == 0) {
            EXPECT_EQ(rc, 238);
            // Unlike an overflow, an uncaught exception does write the result: the marker is
            // replaced by 0, and the exception itself is kept in the error root.
            EXPECT_EQ(r, 0);
            EXPECT_EQ(errorObject().i32, 5);
            EXPECT_STREQ(message(), "VMImp::invoke uncaught exception.\n");
        } else {
            EXPECT_EQ(rc, 0) << catcher;
            EXPECT_EQ(r, 105) << catcher;
        }
    }
}

TEST_F(TQVMInterpreter, ExceptionRangesAtTheirEdges)
{
    fn("thrower", TQCode().op(OP_PUSH_I8).u8(1).op(OP_THROW));
    // Wraps raw bytes as TQCode, so instructions can be put at exact offsets instead of one after
    // another.
    auto place = [](std::vector<uint8_t> bytes) {
        TQCode code;
        for (uint8_t b : bytes) code.u8(b);
        return code;
    };
    // A 4-byte call at 15 returns to 19, inside [10, 20); at 16 it returns
    // to 20, outside.
    for (int at : {15, 16}) {
        // The rest is NOPs, so execution walks from 0 to the call, and moving the call by one byte
        // changes nothing but its return position.
        std::vector<uint8_t> b(22, OP_NOP);
        const int pair = call("thrower");
        b[at] = OP_CALL_STATIC;
        b[at + 1] = 0;
        // The pair id goes in low byte first, as i16 would write it.
        b[at + 2] = (uint8_t)pair;
        b[at + 3] = (uint8_t)(pair >> 8);
        b[20] = OP_CATCH_ENTRY;
        b[21] = OP_RET1;
        int rc;
        result(fn("f", place(b), TQFnSpec().withTry(10, 20).returning()), &rc);
        EXPECT_EQ(rc, at == 15 ? 0 : 238) << at;
    }
    // Nested [0, 40) and [10, 20), outer first: a throw at 12 resumes at 20,
    // one at 30 at 40.
    for (int at : {12, 30}) {
        // 45 bytes are just enough for the outer handler at 40 to 44.
        std::vector<uint8_t> b(45, OP_NOP);
        b[at - 2] = OP_PUSH_I8;
        b[at - 1] = 7;
        b[at] = OP_THROW;
        for (int handler : {20, 40}) {
            // Each handler adds its own offset to the thrown 7, so the result tells which one ran.
            // Both ranges cover a throw at 12 and the inner one, listed last, wins: 7 + 20 = 27.
            const uint8_t bytes[] = {OP_CATCH_ENTRY, OP_PUSH_I8, (uint8_t)handler, OP_ADD_I32, OP_RET1};
            memcpy(&b[handler], bytes, sizeof(bytes));
        }
        Function* f = fn("g", place(b), TQFnSpec().withTry(0, 40).withTry(10, 20).returning());
        EXPECT_EQ(result(f), at == 12 ? 27 : 47) << at;
    }
}

TEST_F(TQVMInterpreter, RuntimeErrorsCallTheBaseLibraryFromTheFault)
{
    const int arrayPair = (int)pairOf("tqlang.Array<tqlang.Short>", "");
    // Each fragment is meant to fault in its last instruction. The bounds cases carry both numbers
    // in the exception: index 5 with length 5 gives 5005, index -1 with length 3 gives -997.
    struct Case {
        const char* name;
        TQCode code;
        int thrown;
    } cases[] = {
        {"divide", TQCode().op(OP_PUSH_I8).u8(1).op(OP_PUSH_I32_0).op(OP_DIV_I32), kDivideByZero},
        {"modulo", TQCode().op(OP_PUSH_I8).u8(1).op(OP_PUSH_I32_0).op(OP_MOD_I32), kDivideByZero},
        {"mod f64", TQCode().op(OP_PUSH_64).i64(0x4000000000000000ull).op(OP_PUSH_64).i64(0).op(OP_MOD_F64),
         kDivideByZero},
        {"member of null", TQCode().op(OP_PUSH_I32_0).op(OP_MEMBER_LOAD).i16(8), kNullPointer},
        {"this of null", TQCode().op(OP_THIS_LOAD_32).i16(8), kNullPointer},
        {"instance of null", TQCode().op(OP_PUSH_I32_0).op(OP_INSTANCE_OF).i16(arrayPair), kNullPointer},
        {"cast", TQCode().op(OP_NEW).i16((int)pairOf("test.T", "")).op(OP_CAST_TO).i16(arrayPair), kTypeCast},
        {"array index = length",
         TQCode().op(OP_PUSH_I8).u8(5).op(OP_ARRAY_NEW).i16(arrayPair).u8(STORAGE_I16).op(OP_PUSH_I8).u8(5)
             .op(OP_ARRAY_LOAD_16),
         5005},
        {"store at -1",
         TQCode().op(OP_PUSH_I8).u8(3).op(OP_ARRAY_NEW).i16(arrayPair).u8(STORAGE_I16).op(OP_PUSH_I8).u8(0xFF)
             .op(OP_PUSH_I8).u8(1).op(OP_ARRAY_STORE_16),
         -1000 + 3},
        {"array of null", TQCode().op(OP_PUSH_I32_0).op(OP_ARRAY_LENGTH), kNullPointer},
    };
    for (Case& c : cases) {
        // Entry f(this) with a null receiver: the fault escapes as the
        // exception the base library built.
        TQCode code = c.code;
        // Reached only when the fragment does not fault; the run would then return 0 and miss the
        // expected 238.
        code.op(OP_RET0);
        Function* f = fn("f", code, TQFnSpec().withParams(1));
        // The null receiver matters to the "this of null" case, whose fragment loads a field of
        // local 0; the others ignore it.
        Box receiver = VM::nullBox(), r;
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(f, {receiver}, &r), 238) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(errorObject().i32, c.thrown) << c.name;
        // Compares two truth values, so the line must appear for null pointer faults and must be
        // absent for the others.
        EXPECT_EQ(out.find("Null Pointer\n") != std::string::npos, c.thrown == kNullPointer) << c.name;
    }
}

TEST_F(TQVMInterpreter, ARuntimeErrorInsideATryIsCaughtThereAndAReturningErrorFunctionStillThrows)
{
    // The division is at 3, OP_RET1 at 4 and the handler at 5, so the range [0, 5) covers the
    // faulting instruction.
    Function* f = fn("f",
                     TQCode()
                         .op(OP_PUSH_I8).u8(1).op(OP_PUSH_I32_0).op(OP_DIV_I32)
                         .op(OP_RET1)
                         .label("catch")
                         .op(OP_CATCH_ENTRY)
                         .op(OP_RET1),
                     TQFnSpec().withTry(0, 5).returning());
    EXPECT_EQ(result(f), kDivideByZero);

    // An error function that returns instead of throwing: its result is
    // thrown from the faulting instruction, which does not complete.
    define("tqlang.Error", "__tq_divideByZeroError", TQCode().op(OP_PUSH_I16).i16(777).op(OP_RET1),
           TQFnSpec().returning());
    // The same f runs again without being rebuilt: the replacement error function is found under
    // the old pair at the next fault.
    EXPECT_EQ(result(f), 777);
}

// Natives of every failure kind, and one that calls back into the VM.
int s_mode = 0;
// The test picks the kind of failure through s_mode, as the native takes no arguments. Mode 0 only
// returns a nonzero code; the others throw a formatted error, a C string, a standard exception and
// an int, which carries no text at all.
int failing(const Box*, Box&)
{
    switch (s_mode) {
    case 0: return 3;
    // TQ_RAISE throws, so control does not fall through into the next case.
    case 1: TQ_RAISE("bad handle %d", 4);
    case 2: throw "plain text";
    case 3: throw std::runtime_error("from the standard library");
    default: throw 7;
    }
}

TEST_F(TQVMInterpreter, NativeFailuresBecomeScriptExceptions)
{
    fn("fails", TQCode(), TQFnSpec().nativeOf(failing));
    // The call takes bytes 0 to 3, the normal return 4 and 5, and the handler starts at 6. The
    // handler returns the exception itself, so the test can read its text.
    Function* f = fn("f",
                     TQCode()
                         .op(OP_CALL_STATIC).u8(0).i16(call("fails"))
                         .op(OP_PUSH_I32_0).op(OP_RET1)
                         .label("catch")
                         .op(OP_CATCH_ENTRY).op(OP_RET1),
                     TQFnSpec().withTry(0, 6).returning());
    struct Case {
        int mode;
        const char* printed; // after "NATIVE-EXCEPTION ", as a regular expression
        int code;
        const char* message; // the exception's text, or null for none
    } cases[] = {
        {0, nullptr, 3, nullptr},
        {1, "bad handle 4", 1, "bad handle 4"},
        {2, "plain text", 1, "plain text"},
        {3, "from the standard library", 1, "from the standard library"},
        {4, "unknown C\\+\\+ exception", 1, "unknown C++ exception"},
    };
    for (const Case& c : cases) {
        // Has to be set before the run, because failing reads it when the script calls it.
        s_mode = c.mode;
        Box r;
        testing::internal::CaptureStdout();
        ASSERT_EQ(run(f, {}, &r), 0) << c.mode;
        std::string out = testing::internal::GetCapturedStdout();
        std::string expected = "NATIVE EC: " + std::to_string(c.code) + "\n";
        if (c.printed) {
            // NativeError texts start with their location.
            std::regex line("NATIVE-EXCEPTION (\\S+:\\d+ )?" + std::string(c.printed) + "\n" + expected);
            EXPECT_TRUE(std::regex_search(out, line)) << out;
        } else {
            // An error code without text prints nothing but its own line, so the output is
            // compared exactly.
            EXPECT_EQ(out, expected);
        }
        if (c.message) {
            const std::string thrown = text(r.u32), message = c.message;
            // Compares the end of the text, since a location may stand in front. The min keeps the
            // start from going below zero: a thrown text shorter than the message is compared
            // whole and simply differs.
            EXPECT_EQ(thrown.substr(thrown.size() - std::min(thrown.size(), message.size())), message) << c.mode;
        } else {
            EXPECT_EQ(r.u32, 0u) << c.mode;
        }
    }
}

TEST_F(TQVMInterpreter, ASwapHookThatThrowsIsANativeErrorOfTheStore)
{
    defineClass("test.Ref", "tqlang.Object", 12);
    // The return type must be written out: the body only throws, so it would be deduced as void
    // and would not fit the hook's type.
    imp()->m_config.swap_ref_32 = [](VMInstance*, int, int, bool) -> int { TQ_RAISE("stale handle"); };
    // The store is at 5 to 7 and the handler at 10. Without the exception the function would
    // return 0 from offset 9, so a readable text shows that the store failed.
    Function* f = fn("f",
                     TQCode()
                         .op(OP_NEW).i16((int)pairOf("test.Ref", ""))
                         .op(OP_PUSH_I8).u8(5)
                         .op(OP_MEMBER_STORE_32_REF).i16(8)
                         .op(OP_PUSH_I32_0).op(OP_RET1)
                         .label("catch")
                         .op(OP_CATCH_ENTRY).op(OP_RET1),
                     TQFnSpec().withTry(0, 10).returning());
    Box r;
    testing::internal::CaptureStdout();
    ASSERT_EQ(run(f, {}, &r), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tqAfterLocation(text(r.u32).c_str()), "stale handle");
}

int s_innerStacks = 0;
// Calls the VM from inside a native. The stacks are counted once the inner run is over, and its
// code is returned unchanged, so an uncaught exception there makes this native fail too.
int callsBack(const Box* args, Box& result)
{
    Box r;
    int rc = VM::call("test.T", "inner", args, 1, r);
    s_innerStacks = activeStackCount();
    result = r;
    return rc;
}
int innerNative(const Box*, Box& result)
{
    // Two runs are under way: the native's and this one's.
    result = VM::i32Box(activeStackCount());
    return 0;
}

TEST_F(TQVMInterpreter, NativesCallBackIntoTheVMOnANewStackAndItsExceptionsComeBackAsNativeErrors)
{
    fn("count", TQCode(), TQFnSpec().returning().nativeOf(innerNative));
    // inner(x): x == 0 ? count() : throw x
    fn("inner",
       TQCode()
           .op(OP_LL0).op(OP_JN0_I32).to("throw")
           .op(OP_CALL_RET1_STATIC).u8(0).i16(call("count")).op(OP_RET1)
           .label("throw")
           .op(OP_LL0).op(OP_THROW),
       TQFnSpec().withParams(1).returning());
    fn("back", TQCode(), TQFnSpec().withParams(1).returning().nativeOf(callsBack));
    // The call returns to 5, inside [0, 6). The handler drops the exception and returns -1, a
    // value inner never returns normally.
    Function* outer = fn("outer",
                         TQCode()
                             .op(OP_LL0)
                             .op(OP_CALL_RET1_STATIC).u8(1).i16(call("back"))
                             .op(OP_RET1)
                             .label("catch")
                             .op(OP_CATCH_ENTRY).op(OP_POP).op(OP_PUSH_I8).u8(-1).op(OP_RET1),
                         TQFnSpec().withParams(1).withTry(0, 6).returning());
    Box r;
    ASSERT_EQ(run(outer, {i32(0)}, &r), 0);
    EXPECT_EQ(r.i32, 2) << "two stacks while the inner run is under way";
    EXPECT_EQ(s_innerStacks, 1) << "the inner one is released first";

    // The inner run's uncaught exception fails the native, and the outer
    // run catches that as a native error.
    testing::internal::CaptureStdout();
    // inner throws 9 and nothing catches it, so its run ends with 238 and VM::call gives 60997.
    // The native returns that as its error code, which outer catches.
    ASSERT_EQ(run(outer, {i32(9)}, &r), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.i32, -1);
    EXPECT_NE(out.find("NATIVE EC: " + std::to_string(238 * 256 + 69) + "\n"), std::string::npos) << out;
}

int fatalInNative(const Box*, Box&)
{
    // Does not return, which is why the function needs no return statement.
    dieAPainfullDeath("Unknown opcode");
}

TEST_F(TQVMInterpreter, AFatalStopPassesThroughNativesAndReleasesEveryRun)
{
    fn("fatal", TQCode(), TQFnSpec().nativeOf(fatalInNative));
    // There is no try range: a fatal stop is to end the run itself, not turn into a script
    // exception. The teardown then checks that the stack was given back.
    Function* f = fn("f", TQCode().op(OP_CALL_STATIC).u8(0).i16(call("fatal")).op(OP_RET0));
    EXPECT_EQ(TQ_FATAL_REPORT(run(f, {}, nullptr)), "Unknown opcode\n");
    // 200 is written where an opcode is expected, behind a NOP, so the run reaches it in the
    // normal way.
    Function* bad = fn("bad", TQCode().op(OP_NOP).u8(200));
    testing::internal::CaptureStdout();
    EXPECT_EQ(TQ_FATAL_REPORT(run(bad, {}, nullptr)), "Unknown opcode\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown opcode in stream: 200\n");
}

TEST_F(TQVMInterpreter, NonErrorExceptionsAreNotReadAsErrors)
{
    // An int and a string escape; neither is a tqlang.Error, so the host's
    // message is the interpreter's line.
    Function* throwsInt = fn("i", TQCode().op(OP_PUSH_I8).u8(5).op(OP_THROW));
    // The operand is the constant's string id; the exception thrown is the string made from it.
    Function* throwsString = fn("s", TQCode().op(OP_PUSH_STRING).i16((int)str("text")).op(OP_THROW));
    for (Function* f : {throwsInt, throwsString}) {
        Box r;
        ASSERT_EQ(run(f, {}, &r), 238);
        EXPECT_STREQ(VM::getErrorMessage(), "VMImp::invoke uncaught exception.\n");
    }
}

// ---------------------------------------------------------------------------
// Traces

TEST_F(TQVMInterpreter, StackTraceListsTheCallersWithTheirLines)
{
    // a calls b at line 12; b's STACK_TRACE lists a only.
    fn("b", TQCode().op(OP_STACK_TRACE).u8(0).u8(0).u8(0).op(OP_RET1), TQFnSpec().returning());
    Function* a = fn("a",
                     TQCode()
                         .op(OP_NOP).op(OP_NOP)
                         .op(OP_PUSH_I8).u8(1)
                         .op(OP_CALL_RET1_STATIC).u8(0).i16(call("b"))
                         .op(OP_RET1),
                     TQFnSpec().withParams(1).withLocals(2).withLine(0, 11).withLine(2, 12).withLine(8, 13).returning());
    Box r;
    testing::internal::CaptureStdout();
    ASSERT_EQ(run(a, {i32(0)}, &r), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::regex trace("Error: \n\tat test\\.T \\(a:12\\) lc: 2 bp: 0x[0-9a-f]+ space: 24\n");
    EXPECT_TRUE(std::regex_match(text(r.u32), trace)) << text(r.u32);
    // The text the instruction returns is also printed, behind a heading line.
    EXPECT_EQ(out, "tqvm-stack-trace\n" + text(r.u32));
}

TEST_F(TQVMInterpreter, DebugBlockFailureEndsTheRunWith237)
{
    // The 1 pushed inside the block is still on the stack when the block ends, and the run stops
    // there before it reaches OP_RET1.
    Function* f = fn("blocky",
                     TQCode().op(OP_DEBUG_BLOCK_START).op(OP_PUSH_I8).u8(1).op(OP_DEBUG_BLOCK_END).op(OP_RET1),
                     TQFnSpec().withLine(0, 4).returning());
    int rc;
    testing::internal::CaptureStdout();
    // As with an overflow, the result box is left untouched.
    EXPECT_EQ(result(f, &rc), 0xDEAD);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 237);
    EXPECT_EQ(out.rfind("Block failure\ntqvm-stack-trace\n\n\tat test.T (blocky:4) lc: 0 bp: ", 0), 0u) << out;
}

// ---------------------------------------------------------------------------
// Objects handed to the host, strings and profiling

TEST_F(TQVMInterpreter, ObjectsReturnedToTheHostAreGreyedAndStringConstantsMadeOnce)
{
    // A class with a reference field, so that grey is a colour it can have.
    static const int16_t traced[] = {8, -1};
    Module* holder = defineClass("test.Holder", "tqlang.Object", 12);
    holder->tracedCount = 1;
    // The module keeps only the pointer, so the table is static. The cast is needed because the
    // field is not const, and the count of 1 leaves out the closing -1.
    holder->tracedOffsets = (int16_t*)traced;
    Function* make = fn("make", TQCode().op(OP_NEW).i16((int)pairOf("test.Holder", "")).op(OP_RET_OBJ),
                        TQFnSpec().returning());
    Box object;
    ASSERT_EQ(run(make, {}, &object), 0);
    EXPECT_EQ(handleColour(object.u32), GREY) << "kept through the collection under way";

    // The two escaped bytes are one character in UTF-8, so the text must survive the conversion to
    // 16-bit units and back.
    Function* say = fn("say", TQCode().op(OP_PUSH_STRING).i16((int)str("h\xc3\xa9llo")).op(OP_RET_OBJ),
                       TQFnSpec().returning());
    Box first, second;
    ASSERT_EQ(run(say, {}, &first), 0);
    EXPECT_EQ(text(first.u32), "h\xc3\xa9llo");
    ASSERT_EQ(run(say, {}, &second), 0);
    // Equal handles show that the second run reused the string object instead of making another
    // with the same text.
    EXPECT_EQ(second.u32, first.u32);
}

uint32_t s_unreferenced = 0;
// Asks for the collection while the script that called it is still running, so live objects must
// be found on that run's stack.
int emergencyCollection(const Box*, Box&)
{
    gc_request();
    return 0;
}

TEST_F(TQVMInterpreter, AnEmergencyCollectionKeepsWhatTheRunsHoldOnTheirStacks)
{
    static const int16_t traced[] = {8, -1};
    Module* holder = defineClass("test.Holder", "tqlang.Object", 12);
    holder->tracedCount = 1;
    holder->tracedOffsets = (int16_t*)traced;
    fn("collect", TQCode(), TQFnSpec().nativeOf(emergencyCollection));
    // An object only the operand stack holds, across a native that collects.
    Function* f = fn("f",
                     TQCode()
                         .op(OP_NEW).i16((int)pairOf("test.Holder", ""))
                         .op(OP_CALL_STATIC).u8(0).i16(call("collect"))
                         .op(OP_RET_OBJ),
                     TQFnSpec().returning());
    // Made before the run and held only by a C++ variable, so the collection has no reason to keep
    // it.
    s_unreferenced = createModuleInstance(holder);
    Box r;
    testing::internal::CaptureStdout();
    ASSERT_EQ(run(f, {}, &r), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "HANDLE STRESS - forcing gc\n");
    EXPECT_TRUE(handleLive(r.u32)) << "kept by the published stack top";
    // Being live is accepted only if both names stand for the same handle.
    EXPECT_FALSE(handleLive(s_unreferenced) && s_unreferenced != r.u32) << "nothing held it";
}

TEST_F(TQVMInterpreter, ProfilingCountsCallsInstructionsAndAllocations)
{
    // Three instructions per call, one of them an allocation. Two calls from top give 6
    // instructions and 2 allocations, while top itself runs two calls and a return, 3 in all.
    Function* leaf = fn("leaf", TQCode().op(OP_NEW).i16((int)pairOf("test.T", "")).op(OP_POP).op(OP_RET0));
    Function* top = fn("top",
                       TQCode()
                           .op(OP_CALL_STATIC).u8(0).i16(call("leaf"))
                           .op(OP_CALL_STATIC).u8(0).i16(call("leaf"))
                           .op(OP_RET0));
    // The first run must leave the counters at zero, so the exact numbers below come from the
    // second run alone.
    ASSERT_EQ(run(top, {}, nullptr), 0);
    EXPECT_EQ(leaf->callCount, 0u) << "off by default";
    imp()->m_profiling = 1;
    ASSERT_EQ(run(top, {}, nullptr), 0);
    EXPECT_EQ(top->callCount, 1u);
    EXPECT_EQ(top->instructionCount, 3u);
    EXPECT_EQ(leaf->callCount, 2u);
    EXPECT_EQ(leaf->instructionCount, 6u);
    EXPECT_EQ(leaf->allocationCount, 2u);
}

// A native switches profiling (the script's __tq_debugConfig): the same run
// counts from the next instruction on, or stops counting.
int profilingOn(const Box*, Box&)
{
    // Changes the setting in the middle of a run, between two instructions of the calling
    // function.
    VM::debugConfig(1);
    return 0;
}
int profilingOff(const Box*, Box&)
{
    VM::debugConfig(0);
    return 0;
}

TEST_F(TQVMInterpreter, ProfilingSwitchedByANativeTakesEffectInTheSameRun)
{
    fn("on", TQCode(), TQFnSpec().nativeOf(profilingOn));
    fn("off", TQCode(), TQFnSpec().nativeOf(profilingOff));
    // The call to on starts before counting does, so it is left out. The call to off starts while
    // counting is on and is included; the NOP and the return after it are not.
    Function* counted = fn("counted",
                           TQCode()
                               .op(OP_CALL_STATIC).u8(0).i16(call("on"))
                               .op(OP_NOP).op(OP_NOP)
                               .op(OP_CALL_STATIC).u8(0).i16(call("off"))
                               .op(OP_NOP)
                               .op(OP_RET0));
    ASSERT_EQ(run(counted, {}, nullptr), 0);
    // Counted: the two NOPs and the call that switches it off.
    EXPECT_EQ(counted->instructionCount, 3u);
    // The first run left profiling off, so this one counts the same three again, and the counter
    // adds up over runs.
    ASSERT_EQ(run(counted, {}, nullptr), 0);
    EXPECT_EQ(counted->instructionCount, 6u);
    counted->instructionCount = 0;
    // Switched on from the host this time, so counting is already active when the function's first
    // instruction starts.
    imp()->m_profiling = 1;
    Function* plain = fn("plain", TQCode().op(OP_CALL_STATIC).u8(0).i16(call("off")).op(OP_NOP).op(OP_RET0));
    ASSERT_EQ(run(plain, {}, nullptr), 0);
    EXPECT_EQ(plain->instructionCount, 1u) << "only the call made before profiling stopped";
    // The native's switch outlasts the run: profiling is still off here, so the counter does not
    // move.
    ASSERT_EQ(run(plain, {}, nullptr), 0);
    EXPECT_EQ(plain->instructionCount, 1u);
}

} // namespace
