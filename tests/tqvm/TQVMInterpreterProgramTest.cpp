// The interpreter on assembled classes: linked by the VM, with the base
// library's tqlang.Error building the exceptions.

#include "support/TQTestSupport.h"
#include "tqvm/TQVMTestHost.h"

#include <regex>
#include <string>

using namespace tqvm;

namespace {

// Derives from TQVMTest directly, so the miniature tqlang classes of the interpreter fixture do
// not take the place of the base library here.
class TQVMInterpreterProgram : public TQVMTest {
protected:
    std::string text(const Box& string)
    {
        char buffer[1024];
        return VM::UTF8BytesFromString(string, buffer, (int)sizeof(buffer)) ? "<not a string>" : buffer;
    }
};

int failsWithNativeError(const Box*, Box&)
{
    // Leaves by throwing, which is why no return follows. The text gets a source location in
    // front, so the test compares only what comes after it.
    TQ_RAISE("no such entity %d", 12);
}

TEST_F(TQVMInterpreterProgram, FaultsAndNativeFailuresBecomeErrorsOfTheBaseLibrary)
{
    Box args[2] = {VM::i32Box(7), VM::i32Box(2)}, r;
    ASSERT_EQ(VM::call("test.run.Program", "divide", args, 2, r), 0);
    EXPECT_EQ(r.i32, 3);
    // The same function with a zero divisor: its own handler turns the fault into -1, so the call
    // still succeeds with 0.
    args[1] = VM::i32Box(0);
    ASSERT_EQ(VM::call("test.run.Program", "divide", args, 2, r), 0);
    EXPECT_EQ(r.i32, -1) << "caught in the function that divided";

    // Uncaught: the host reads the exception's own text.
    EXPECT_EQ(VM::call("test.run.Program", "pastTheEnd", nullptr, 0, r), 238 * 256 + 69);
    // VM::call puts invoke's code above a low byte of 69: 238 * 256 + 69 = 60997. A failed call
    // also leaves the whole result box zero.
    EXPECT_EQ(r.u64, 0u);
    EXPECT_STREQ(VM::getErrorMessage(), "array index out of bounds");

    // The script function gets its C++ body here, before messageOfFailure runs.
    ASSERT_EQ(VM::setNativeFunction("test.run.Program", "fails", failsWithNativeError), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(VM::call("test.run.Program", "messageOfFailure", nullptr, 0, r), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tqAfterLocation(text(r).c_str()), "no such entity 12");
    EXPECT_TRUE(std::regex_search(out, std::regex("NATIVE-EXCEPTION \\S+:\\d+ no such entity 12\nNATIVE EC: 1\n")))
        << out;
}

TEST_F(TQVMInterpreterProgram, VirtualCallsOnAnObjectOfTheClass)
{
    // The module is looked up directly below, without a VM::call that would name the class first,
    // so it is loaded here.
    ASSERT_EQ(VM::loadModule("test.run.Program"), 0);
    uint32_t id;
    // 16 is the length of the class name and must change with it.
    ASSERT_TRUE(imp()->findString("test.run.Program", 16, &id));
    Box object;
    object.u64 = createModuleInstance(imp()->findModule(id));
    int offset, value = 41;
    ASSERT_EQ(VM::getMemberVariableOffset("test.run.Program", "m_value", &offset), 0);
    ASSERT_EQ(VM::setMemberData(object, offset, 4, &value), 0);
    Box r;
    ASSERT_EQ(VM::call("test.run.Program", "nextOf", &object, 1, r), 0);
    EXPECT_EQ(r.i32, 42);
}

TEST_F(TQVMInterpreterProgram, OverflowAndTracesNameTheSourceLines)
{
    Box r;
    testing::internal::CaptureStdout();
    EXPECT_EQ(VM::call("test.run.Program", "forever", nullptr, 0, r), 237 * 256 + 69);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(message(), "VMImp::invoke stack overflow.\nVM::call Invoke failed\n");
    // rfind with position 0 tests only the start of the output; the frame addresses that follow
    // differ from run to run.
    EXPECT_EQ(out.rfind("Stack Overflow\ntqvm-stack-trace\n\n\tat test.run.Program (forever:40) lc: 0 bp: ", 0), 0u);

    testing::internal::CaptureStdout();
    ASSERT_EQ(VM::call("test.run.Program", "traced", nullptr, 0, r), 0);
    testing::internal::GetCapturedStdout();
    // regex_match has to cover the whole text, so exactly one frame may be listed.
    EXPECT_TRUE(std::regex_match(text(r), std::regex("Error: \n\tat test\\.run\\.Program \\(traced:8\\) lc: 0 "
                                                     "bp: 0x[0-9a-f]+ space: 0\n")))
        << text(r);
}

TEST_F(TQVMInterpreterProgram, AStaticInitialiserThatThrowsFailsTheLoad)
{
    testing::internal::CaptureStdout();
    // loadModule returns the plain 238, not the packed form VM::call gives.
    EXPECT_EQ(VM::loadModule("test.run.BadStatic"), 238);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load statics for module: test.run.BadStatic\n");
    EXPECT_STREQ(VM::getErrorMessage(), "no statics today");
}

} // namespace

namespace {

TEST_F(TQVMInterpreterProgram, EveryInstructionFamilyRunsEndToEnd)
{
    struct Case {
        const char* function;
        int expected;
    } cases[] = {
        {"divNeg", -3},      {"modNeg", -1},   {"divMin", INT32_MIN}, {"lsl33", 2},     {"modF64", 3},
        {"nanCompares", 1},  {"nanToInt", INT32_MIN}, {"locals", 16}, {"dup1x", 3},     {"switchMiss", 5},
        {"logic", 110},      {"statics", 43},  {"sameString", 1},     {"pointer", 7},   {"fields", 12},
        {"arrays", 13},      {"casts", 1},     {"iterate", 6},        {"byName", 4},
    };
    for (const Case& c : cases) {
        Box r;
        // A value no case expects, so a call that leaves the result unwritten cannot pass.
        r.u64 = 0xBAD;
        // A failing call ends the test, while a wrong value is recorded and the remaining cases
        // still run.
        ASSERT_EQ(VM::call("test.run.Families", c.function, nullptr, 0, r), 0) << c.function << ": " << message();
        EXPECT_EQ(r.i32, c.expected) << c.function;
    }
}

} // namespace
