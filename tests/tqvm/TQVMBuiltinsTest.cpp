/*
 * Runs the native functions behind the tqlang base library through the virtual machine and checks
 * results, printed text and failure codes. One fixture leaves the built-ins unloaded so that a
 * test can damage a class first; the one derived from it loads them in SetUp, and its callStatic
 * helper carries most of the calls. Arguments and results travel in Box values, whose members are
 * views of the same bits, so a test can pass a double and compare its pattern. Tests that look at
 * printed output start a capture before the call and must end it before starting another.
 */
#include "TQRandom.h"
#include "support/TQTestSupport.h"
#include "tqvm/TQVMTestHost.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace tqvm;

namespace {

Box f64Box(double value)
{
    Box box;
    box.f64 = value;
    return box;
}

Box u64Box(uint64_t bits)
{
    Box box;
    box.u64 = bits;
    return box;
}

// Turns a double into its raw bits, which tells 0.0 from -0.0 where a comparison of doubles would
// call them equal.
uint64_t bitsOf(double value)
{
    return f64Box(value).u64;
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Starts the machine without loading the built-ins, for tests that must change the host's classes
// before VM::loadBuiltins runs.
class TQVMBuiltinsUnloaded : public TQVMTest {
public:
    // Gives null both for a member that is not found and for a function without a native, so a
    // null alone does not prove that the function exists. The name must be that of a function,
    // because the item is cast without a check.
    NativeFunction nativeOf(const char* className, const char* function)
    {
        Item* item = member(className, function);
        return item ? ((Function*)item)->native : nullptr;
    }
};

class TQVMBuiltins : public TQVMBuiltinsUnloaded {
public:
    void SetUp() override
    {
        TQVMTest::SetUp();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // half-loaded built-ins.
        ASSERT_EQ(VM::loadBuiltins(), 0) << message();
    }

    // Calls a static function and returns its result Box (failing the test
    // when the call fails).
    Box callStatic(const char* className, const char* function, std::initializer_list<Box> args)
    {
        // Starts from a pattern that no test expects, so a result that was left unwritten does not
        // pass for a zero.
        Box result = u64Box(0xdeadbeefdeadbeefull);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns a Box. After a failed call the test therefore goes on
        // with whatever result holds.
        EXPECT_EQ(VM::call(className, function, args.begin(), (int)args.size(), result), 0) << message();
        return result;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Binding

TEST_F(TQVMBuiltins, EveryNativeOfTheBaseLibraryIsBound)
{
    const char* bound[][2] = {
        {"tqlang.Object", "toString"},       {"tqlang.Object", "trace"},
        {"tqlang.Object", "hashCode"},       {"tqlang.Error", "__tq_debugObject"},
        {"tqlang.Error", "__tq_debugConfig"}, {"tqlang.Double", "doubleToIntBits"},
        {"tqlang.Double", "intBitsToDouble"}, {"tqlang.Double", "intPairToDouble"},
        {"tqlang.StringBuilder", "doubleToByteArray"}, {"tqlang.StringBuilder", "intToByteArray"},
    };
    for (auto& row : bound) EXPECT_NE(nativeOf(row[0], row[1]), nullptr) << row[0] << "." << row[1];
    for (const char* fn : {"sqrt", "tan", "sin", "cos", "abs", "asin", "acos", "atan2", "atan", "floor", "ceil", "round",
                           "min", "max", "pow", "random"})
        EXPECT_NE(nativeOf("tqlang.Math", fn), nullptr) << fn;
    // Script bodies stay script bodies.
    EXPECT_EQ(nativeOf("tqlang.Math", "clamp"), nullptr);
    // tqlang.Error has both kinds of function: its two debug functions are bound above, while
    // toString has no native.
    EXPECT_EQ(nativeOf("tqlang.Error", "toString"), nullptr);
}

TEST(TQVMBuiltinsLoading, AMissingClassStopsWithItsFailureNumber)
{
    struct Case {
        const char* missing;
        const char* line;
        int code;
    };
    // Loading tqlang.Object fails with the loader's own code (2, not found);
    // a binding fails with setNativeFunction's 97 (its class did not load).
    const Case cases[] = {
        {"tqlang.Object", "TQVM FAILURE: 2097\n", 2},
        {"tqlang.Error", "TQVM FAILURE: 2102\n", 97},
        {"tqlang.Math", "TQVM FAILURE: 2103\n", 97},
        {"tqlang.Double", "TQVM FAILURE: 2122\n", 97},
        {"tqlang.StringBuilder", "TQVM FAILURE: 2126\n", 97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // A fresh host for each case, so that only the class named in this row is replaced by an
        // empty definition.
        TQVMTestHost host;
        host.addClass(c.missing, {});
        Config config = host.config();
        testing::internal::CaptureStdout();
        // With LOAD_BUILTINS the loading happens inside init, which hands the loader's code back
        // as its own result.
        int rc = VM::init(&config, LOAD_BUILTINS);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.code);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // The first and the last occurrence are at the same place only when the text appears once;
        // a second failure line would move rfind further on.
        EXPECT_EQ(out.find("TQVM FAILURE"), out.rfind("TQVM FAILURE")) << "stops at the first failure";
    }
}

TEST_F(TQVMBuiltinsUnloaded, BindingsBeforeAFailureStayInPlace)
{
    // Has to come before loadBuiltins: the empty class takes the place of tqlang.Math, so the
    // Object and Error rows succeed and the first Math row fails.
    host.addClass("tqlang.Math", {});
    testing::internal::CaptureStdout();
    ASSERT_EQ(VM::loadBuiltins(), 97);
    // The text is not needed here, but the capture must be ended before another one can start.
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(message(), "VM:setNativeFunction failed\n");
    EXPECT_NE(nativeOf("tqlang.Object", "hashCode"), nullptr);
    EXPECT_NE(nativeOf("tqlang.Error", "__tq_debugObject"), nullptr);
    // Nothing after the failing row was bound.
    EXPECT_EQ(VM::loadModule("tqlang.Double"), 0);
    // The class was loaded by hand just above, so null here means a function that was not bound
    // and not merely a class that is absent.
    EXPECT_EQ(nativeOf("tqlang.Double", "intPairToDouble"), nullptr);
}

TEST_F(TQVMBuiltins, ReinitWithBuiltinsBindsThemAgain)
{
    ASSERT_EQ(VM::reinit(LOAD_BUILTINS), 0);
    EXPECT_NE(nativeOf("tqlang.Math", "sqrt"), nullptr);
    // A bound pointer alone could still be unusable, so the function is called as well. 2.25 and
    // its root 1.5 are exact in binary, which allows a plain comparison.
    Box r = callStatic("tqlang.Math", "sqrt", {f64Box(2.25)});
    EXPECT_EQ(r.f64, 1.5);
}

// ---------------------------------------------------------------------------
// tqlang.Math, compared by bit pattern so that NaN, the sign of zero and the
// last bit all count.

TEST_F(TQVMBuiltins, MathFunctionsByBitPattern)
{
    // For functions of one argument b is a filler and is not passed on.
    struct Case {
        const char* fn;
        double a, b;
        double expected;
    };
    // Several rows catch shortcuts. Rounding by floor(x + 0.5) would turn 0.49999999999999994 into
    // 1, because the sum rounds up to 1.0, and 4503599627370497 (2^52 + 1) into 4503599627370498,
    // because the half cannot be held and the tie goes to the even neighbour.
    const Case cases[] = {
        {"sqrt", 2.0, 0, std::sqrt(2.0)},
        {"sqrt", -1.0, 0, std::sqrt(-1.0)},
        {"sqrt", -0.0, 0, -0.0},
        {"tan", 0.5, 0, std::tan(0.5)},
        {"sin", -0.0, 0, -0.0},
        {"sin", 1.0, 0, std::sin(1.0)},
        {"cos", 1.0, 0, std::cos(1.0)},
        {"asin", 0.5, 0, std::asin(0.5)},
        {"acos", 0.5, 0, std::acos(0.5)},
        {"atan", 1.0, 0, std::atan(1.0)},
        // (y, x): the first argument is y.
        {"atan2", 1.0, -1.0, std::atan2(1.0, -1.0)},
        {"atan2", -0.0, -1.0, -M_PI},
        {"abs", -3.5, 0, 3.5},
        {"abs", -0.0, 0, 0.0},
        {"abs", -Inf, 0, Inf},
        {"floor", -1.5, 0, -2.0},
        {"floor", -0.0, 0, -0.0},
        {"ceil", -1.5, 0, -1.0},
        {"ceil", -0.5, 0, -0.0},
        {"ceil", 1.25, 0, 2.0},
        // Halves away from zero, both ways.
        {"round", 2.5, 0, 3.0},
        {"round", -2.5, 0, -3.0},
        {"round", 0.49999999999999994, 0, 0.0},
        {"round", -0.4, 0, -0.0},
        {"round", 4503599627370497.0, 0, 4503599627370497.0},
        {"pow", 2.0, 10.0, 1024.0},
        {"pow", NaN, 0.0, 1.0},
        {"pow", -8.0, 1.0 / 3.0, std::pow(-8.0, 1.0 / 3.0)},
        // min gives the first only when the second is greater; max the first
        // only when it is greater. So a NaN anywhere, and a tie of zeros,
        // give the second argument.
        {"min", 1.0, 2.0, 1.0},
        {"min", 2.0, 1.0, 1.0},
        {"min", NaN, 1.0, 1.0},
        {"min", 1.0, NaN, NaN},
        {"min", -0.0, 0.0, 0.0},
        {"min", 0.0, -0.0, -0.0},
        {"max", 2.0, 1.0, 2.0},
        {"max", 1.0, 2.0, 2.0},
        {"max", NaN, 1.0, 1.0},
        {"max", 1.0, NaN, NaN},
        {"max", -0.0, 0.0, 0.0},
        {"max", 0.0, -0.0, -0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")");
        // Decides how many arguments to pass; a new function of two arguments must be added here,
        // or its b is silently dropped.
        bool binary = !strcmp(c.fn, "atan2") || !strcmp(c.fn, "pow") || !strcmp(c.fn, "min") || !strcmp(c.fn, "max");
        Box r = binary ? callStatic("tqlang.Math", c.fn, {f64Box(c.a), f64Box(c.b)})
                       : callStatic("tqlang.Math", c.fn, {f64Box(c.a)});
        // The sign and payload of a computed NaN may differ between math libraries, so for these
        // rows it is enough that the result is some NaN.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r.f64)) << r.f64;
        else
            EXPECT_EQ(r.u64, bitsOf(c.expected)) << r.f64;
    }
}

// Clearing bit 63 turns 0xfff8... into 0x7ff8..., and the payload 0x123 must survive. The table
// above cannot show this, as it accepts whatever NaN comes back.
TEST_F(TQVMBuiltins, AbsClearsOnlyTheSignBitOfANaN)
{
    Box r = callStatic("tqlang.Math", "abs", {u64Box(0xfff8000000000123ull)});
    EXPECT_EQ(r.u64, 0x7ff8000000000123ull);
}

TEST_F(TQVMBuiltins, RandomCoversZeroToOneInclusiveOnTheEngineGenerator)
{
    // The same draws as the engine's generator, divided by 32767: the top
    // value gives exactly 1.0 and nothing lies outside [0, 1].
    TQRandom_setSeed(12345);
    std::vector<int> draws;
    for (int i = 0; i < 200000; i++) draws.push_back(TQRandom_next());
    // Rewinds to the same seed, so that the calls below see the sequence just recorded. Each call
    // must take exactly one draw, or the two would drift apart.
    TQRandom_setSeed(12345);
    bool sawOne = false, sawZero = false;
    for (int draw : draws) {
        double r = callStatic("tqlang.Math", "random", {}).f64;
        // Exact equality is right here, since both sides divide the same integer by the same
        // number.
        ASSERT_EQ(r, draw / 32767.0);
        ASSERT_GE(r, 0.0);
        ASSERT_LE(r, 1.0);
        sawOne |= r == 1.0;
        sawZero |= r == 0.0;
    }
    // 200000 draws over the 32768 values from 0 to 32767 make about six for each, and the fixed
    // seed makes the outcome the same on every run.
    EXPECT_TRUE(sawOne);
    EXPECT_TRUE(sawZero);
}

// ---------------------------------------------------------------------------
// tqlang.Double

TEST_F(TQVMBuiltins, DoubleToIntBitsNarrowsToSinglePrecision)
{
    // The value is rounded to the nearest single-precision number before its bits are taken: 0.1
    // gives 0x3DCCCCCD, 1e300 is too large and becomes infinity, and 1e-50 is too small and
    // becomes zero.
    struct Case {
        double value;
        uint32_t bits;
    };
    const Case cases[] = {
        {0.1, 0x3DCCCCCDu}, {1.0, 0x3F800000u}, {-0.0, 0x80000000u}, {-2.5, 0xC0200000u},
        {1e300, 0x7F800000u}, {-1e300, 0xFF800000u}, {Inf, 0x7F800000u},
        {1e-50, 0x00000000u}, // below the smallest single-precision value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Box r = callStatic("tqlang.Double", "doubleToIntBits", {f64Box(c.value)});
        EXPECT_EQ(r.u32, c.bits);
    }
    Box r = callStatic("tqlang.Double", "doubleToIntBits", {f64Box(NaN)});
    // A NaN has all exponent bits set and a mantissa other than zero. Only that is checked, as the
    // payload left after narrowing is not fixed.
    EXPECT_EQ(r.u32 & 0x7F800000u, 0x7F800000u);
    EXPECT_NE(r.u32 & 0x007FFFFFu, 0u);
}

TEST_F(TQVMBuiltins, IntBitsToDoubleWidensASinglePrecisionPattern)
{
    struct Case {
        uint64_t box; // only the low 32 bits are read
        double value;
    };
    // Widening is exact, so 0x3DCCCCCD does not come back as 0.1 but as the single-precision
    // neighbour 0.10000000149011612. The row with ones in its high half shows that those bits are
    // dropped.
    const Case cases[] = {
        {0x3DCCCCCDu, 0.10000000149011612},
        {0xFFFFFFFF3F800000ull, 1.0},
        {0x80000000u, -0.0},
        {0xFF800000u, -Inf},
        {0x00000001u, 1.401298464324817e-45}, // the smallest subnormal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Box r = callStatic("tqlang.Double", "intBitsToDouble", {u64Box(c.box)});
        // Compared as bits because -0.0 would otherwise also match 0.0.
        EXPECT_EQ(r.u64, bitsOf(c.value));
    }
    EXPECT_TRUE(std::isnan(callStatic("tqlang.Double", "intBitsToDouble", {u64Box(0x7FC00000u)}).f64));
}

TEST_F(TQVMBuiltins, IntPairToDoubleTakesLowThenHighWord)
{
    // High halves of the argument Boxes are ignored.
    Box r = callStatic("tqlang.Double", "intPairToDouble", {u64Box(0xAAAAAAAA00000000ull), u64Box(0x3FF00000u)});
    // Low word 0 and high word 0x3FF00000 join to 0x3FF0000000000000, which is 1.0. Swapped words
    // would give a tiny subnormal number.
    EXPECT_EQ(r.f64, 1.0);
    r = callStatic("tqlang.Double", "intPairToDouble", {u64Box(0x9999999Au), u64Box(0x3FB99999u)});
    EXPECT_EQ(r.f64, 0.1);
    r = callStatic("tqlang.Double", "intPairToDouble", {u64Box(1), u64Box(0x7FF00000u)});
    // This pattern is a signalling NaN. Arithmetic on it would set the quiet bit and give
    // 0x7FF8000000000001, so the words must be joined without any calculation.
    EXPECT_EQ(r.u64, 0x7FF0000000000001ull);
}

// ---------------------------------------------------------------------------
// tqlang.Object: the receiver's handle without any object behind it.

TEST_F(TQVMBuiltins, HashCodeIsTheHandle)
{
    // Ones in the high half show that only the low 32 bits form the handle. No object with this
    // handle is created, so the native must not look one up.
    Box receiver = u64Box(0xFFFFFFFF000001F2ull);
    Box r = callStatic("tqlang.Object", "hashCode", {receiver});
    EXPECT_EQ(r.u32, 0x1F2u);
}

// ---------------------------------------------------------------------------
// Profiling

TEST_F(TQVMBuiltins, DebugConfigSwitchesProfilingAndReportsOnlyWhatWasCounted)
{
    // Command 1 turns counting on, 0 turns it off, and 2 prints the report, zeroes the counters
    // and turns counting off.
    EXPECT_EQ(VM::debugConfig(1), 0);
    EXPECT_EQ(imp()->m_profiling, 1);
    EXPECT_EQ(VM::debugConfig(0), 0);
    EXPECT_EQ(imp()->m_profiling, 0);
    // Switched on first, so that the unknown command has a state it could wrongly change.
    VM::debugConfig(1);
    EXPECT_EQ(VM::debugConfig(7), 0);
    EXPECT_EQ(imp()->m_profiling, 1) << "an unknown command changes nothing";

    // Never counted anything: the report prints nothing.
    testing::internal::CaptureStdout();
    VM::debugConfig(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(imp()->m_profiling, 0);

    Function* sqrtFn = (Function*)member("tqlang.Math", "sqrt");
    Function* clampFn = (Function*)member("tqlang.Math", "clamp");
    Module* math = module("tqlang.Math");
    Module* object = module("tqlang.Object");
    ASSERT_TRUE(sqrtFn && clampFn && math && object);
    // The counters are set by hand to fix the report's numbers without running any script. Each
    // item has a different counter set, which shows the column order: instructions, allocations,
    // calls.
    sqrtFn->callCount = 3;
    clampFn->instructionCount = 40;
    clampFn->allocationCount = 2;
    math->allocationCount = 5;
    testing::internal::CaptureStdout();
    VM::debugConfig(2);
    // A row is printed when at least one of its counters is not zero, and the class's own row has
    // an empty function name. That is why sqrt appears with nothing but its 3 calls, and
    // tqlang.Object does not appear at all.
    std::string out = testing::internal::GetCapturedStdout();
    // Item table order: a class's own pair comes before its members'.
    EXPECT_EQ(out, "'tqlang.Math'|''|0|5|0\n"
                   "'tqlang.Math'|'sqrt'|0|0|3\n"
                   "'tqlang.Math'|'clamp'|40|2|0\n");
    EXPECT_EQ(sqrtFn->callCount, 0u);
    EXPECT_EQ(clampFn->instructionCount + clampFn->allocationCount, 0u);
    EXPECT_EQ(math->allocationCount, 0u);
    testing::internal::CaptureStdout();
    VM::debugConfig(2);
    // The previous report zeroed the counters, so a second one has no rows left to print.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TQVMBuiltins, DebugConfigFromScriptsReturnsZero)
{
    // Only the low half, 1, is the command. The whole result Box is compared with zero, so stray
    // high bits would fail the test.
    Box r = callStatic("tqlang.Error", "__tq_debugConfig", {u64Box(0xFFFFFFFF00000001ull)});
    EXPECT_EQ(r.u64, 0u);
    EXPECT_EQ(imp()->m_profiling, 1);
}
// ---------------------------------------------------------------------------
// tqlang.StringBuilder number writers, on real byte arrays.

namespace {

// A script byte array (storage class 1) of `length` bytes, each `fill`.
Box byteArray(TQVMBuiltins& t, int length, uint8_t fill)
{
    // The array class must already be loaded, since this only looks it up; callers run
    // VM::loadModule first.
    Module* bytes = t.module("tqlang.Array<tqlang.Byte>");
    EXPECT_NE(bytes, nullptr);
    Box array = u64Box(createModuleArrayInstance(bytes, length, STORAGE_I8));
    Array view;
    EXPECT_EQ(VM::getArray(array, &view), 0);
    // Fills the array through the view, so a native that writes less than expected leaves visible
    // fill bytes behind.
    memset(view.data, fill, (size_t)length);
    return array;
}

// Copies by the array's length and not up to the first zero, so the terminator and the untouched
// bytes after it can be compared too.
std::string arrayBytes(const Box& array)
{
    Array view;
    EXPECT_EQ(VM::getArray(array, &view), 0);
    return std::string((const char*)view.data, (size_t)view.length);
}

} // namespace

TEST_F(TQVMBuiltins, NumberWritersStayInsideTheArray)
{
    ASSERT_EQ(VM::loadModule("tqlang.Array<tqlang.Byte>"), 0);
    struct Case {
        const char* fn;
        Box value;
        int arrayLength;
        int size;
        std::string bytes; // the whole array afterwards ('.' = untouched)
        int result;
    };
    // A string holding one zero byte. Written inside a literal, the zero would end the text there
    // and the rest would be lost.
    const std::string z(1, '\0');
    // The room is the smaller of size and array length, with one byte kept for the terminator, and
    // the result counts the characters without it. For -42 with size 3 that leaves \"-4\" and a
    // zero, result 2; for 123456 with size 100 in a 4-byte array it leaves \"123\" and a zero,
    // result 3. Text is cut and not rounded again, so 2/3 in 6 bytes reads 0.666. With no room
    // nothing is written, not even the terminator.
    const Case cases[] = {
        {"intToByteArray", VM::i32Box(-42), 6, 4, "-42" + z + "..", 3},
        {"intToByteArray", VM::i32Box(-42), 6, 3, "-4" + z + "...", 2},
        {"intToByteArray", VM::i32Box(-42), 6, 1, z + ".....", 0},
        // Sizes from script code that the array cannot hold.
        {"intToByteArray", VM::i32Box(-42), 6, 0, "......", 0},
        {"intToByteArray", VM::i32Box(-42), 6, -7, "......", 0},
        {"intToByteArray", VM::i32Box(123456), 4, 100, "123" + z, 3},
        {"doubleToByteArray", f64Box(1e60), 8, 100, "9999999" + z, 7},
        {"intToByteArray", VM::i32Box(INT32_MIN), 12, 12, "-2147483648" + z, 11},
        {"doubleToByteArray", f64Box(1.5), 10, 10, "1.500000" + z + ".", 8},
        {"doubleToByteArray", f64Box(-0.0), 10, 10, "-0.000000" + z, 9},
        {"doubleToByteArray", f64Box(2.0 / 3.0), 6, 6, "0.666" + z, 5},
        {"doubleToByteArray", f64Box(1.0), 0, 5, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " size " + std::to_string(c.size));
        Box array = byteArray(*this, c.arrayLength, '.');
        // The next block in the nursery: a write past the array lands here.
        Box neighbour = byteArray(*this, 16, '#');
        Box r = callStatic("tqlang.StringBuilder", c.fn, {c.value, array, VM::i32Box(c.size)});
        // Compares all 64 bits, so the native must also leave the high half of the result zero.
        EXPECT_EQ(r.u64, (uint64_t)c.result);
        EXPECT_EQ(arrayBytes(array), c.bytes);
        EXPECT_EQ(arrayBytes(neighbour), std::string(16, '#'));
    }
}

TEST_F(TQVMBuiltins, TheLargestDoubleFitsTheBaseLibrarysBuffer)
{
    // StringBuilder.appendDouble passes a 330-byte array.
    ASSERT_EQ(VM::loadModule("tqlang.Array<tqlang.Byte>"), 0);
    // The longest text has a sign, 309 digits, a point and 6 decimals, 317 characters, so 318
    // bytes with the terminator fit into 330.
    Box array = byteArray(*this, 330, 0);
    Box r = callStatic("tqlang.StringBuilder", "doubleToByteArray", {f64Box(-1.7976931348623157e308), array,
                                                                     VM::i32Box(330)});
    char expected[400];
    // The C library's own %f output serves as the reference, which avoids spelling out 309 digits.
    snprintf(expected, sizeof(expected), "%f", -1.7976931348623157e308);
    EXPECT_EQ(r.i32, (int)strlen(expected));
    EXPECT_STREQ((const char*)arrayBytes(array).c_str(), expected);
}

TEST_F(TQVMBuiltins, WritersFailWithoutAnArray)
{
    testing::internal::CaptureStdout();
    Box r;
    // The null Box stands where the array belongs, while the value and the size are valid, so the
    // array is the only reason to fail.
    Box args[3] = {f64Box(1.0), VM::nullBox(), VM::i32Box(8)};
    EXPECT_NE(VM::call("tqlang.StringBuilder", "doubleToByteArray", args, 3, r), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("tqlang_StringBuilder_doubleToByteArray get array failed\n"),
              std::string::npos);
    // Only the value changes to an integer; the null array and the size stay for the second
    // writer.
    args[0] = VM::i32Box(1);
    testing::internal::CaptureStdout();
    EXPECT_NE(VM::call("tqlang.StringBuilder", "intToByteArray", args, 3, r), 0);
    testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------------------
// tqlang.Object and tqlang.Error natives on real objects.

namespace {

// A script string of the UTF-16 code units, built the way the base library
// lays one out (a short array in m_data).
Box makeString(TQVMBuiltins& t, const std::u16string& units)
{
    // Loading tqlang.String must also bring in the short array class, because the next step looks
    // that class up without loading it.
    EXPECT_EQ(VM::loadModule("tqlang.String"), 0);
    Box array = u64Box(createModuleArrayInstance(t.module("tqlang.Array<tqlang.Short>"), (int)units.size(), STORAGE_I16));
    Array view;
    EXPECT_EQ(VM::getArray(array, &view), 0);
    // The array length counts UTF-16 units of two bytes each, hence the factor 2. No terminator is
    // stored.
    memcpy(view.data, units.data(), units.size() * 2);
    Box string = u64Box(createModuleInstance(t.module("tqlang.String")));
    EXPECT_EQ(VM::setField("tqlang.String", "m_data", string, array), 0);
    return string;
}

} // namespace

TEST_F(TQVMBuiltins, TracePrintsTheTextCutAtACharacterBoundary)
{
    Box text = makeString(*this, u"h\u00e9llo \u20ac");
    testing::internal::CaptureStdout();
    Box ignored;
    ASSERT_EQ(VM::call("tqlang.Object", "trace", &text, 1, ignored), 0) << message();
    // The UTF-16 text is printed as UTF-8: U+00E9 becomes the two bytes c3 a9 and U+20AC the three
    // bytes e2 82 ac.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tqvm: h\xc3\xa9llo \xe2\x82\xac\n");

    // 2,048 two-byte characters: only 2,047 fit the 4,095 bytes of room.
    std::string longText;
    // 2047 characters take 4094 bytes. The one byte left cannot hold the next character, and
    // printing half of it would be broken UTF-8, so it is dropped whole.
    for (int i = 0; i < 2047; i++) longText += "\xc3\xa9";
    text = makeString(*this, std::u16string(2048, u'\u00e9'));
    testing::internal::CaptureStdout();
    ASSERT_EQ(VM::call("tqlang.Object", "trace", &text, 1, ignored), 0) << message();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tqvm: " + longText + "\n");
}

TEST_F(TQVMBuiltins, DebugObjectPrintsHandleAndAddress)
{
    Box object = u64Box(createModuleInstance(module("tqlang.Object")));
    ASSERT_NE(object.u32, 0u);
    char expected[128];
    // The expected line is built at run time, because the address changes between runs and the
    // form of %p depends on the platform. The object must stay at this address until the native
    // has printed it.
    snprintf(expected, sizeof(expected), "tqvm: debugObject handle: 0x%x ptr: %p\n", object.u32,
             (void*)imp()->m_heap.getObject(object.u32));
    testing::internal::CaptureStdout();
    Box ignored;
    ASSERT_EQ(VM::call("tqlang.Error", "__tq_debugObject", &object, 1, ignored), 0) << message();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST_F(TQVMBuiltins, ToStringIsClassNameAtHandleInHex)
{
    ASSERT_EQ(VM::loadModule("a.B"), 0);
    Module* b = module("a.B");
    ASSERT_NE(b, nullptr);
    // Handles are handed out in order: make objects up to 0x1f2.
    uint32_t h = 0;
    while (h < 0x1f2) {
        h = createModuleInstance(b);
        // A failed creation returns 0, which would keep the loop running for ever without this
        // check.
        ASSERT_NE(h, 0u);
    }
    // Catches handles that skip 0x1f2, for which the loop would stop at a larger number.
    ASSERT_EQ(h, 0x1f2u);
    Box receiver = u64Box(h), text;
    ASSERT_EQ(VM::call("tqlang.Object", "toString", &receiver, 1, text), 0) << message();
    char utf8[64];
    ASSERT_EQ(VM::UTF8BytesFromString(text, utf8, (int)sizeof(utf8)), 0);
    // The handle is written in lower-case hex without a 0x prefix or padding.
    EXPECT_STREQ(utf8, "a.B@1f2");
    Box hash;
    ASSERT_EQ(VM::call("tqlang.Object", "hashCode", &receiver, 1, hash), 0);
    EXPECT_EQ(hash.u32, 0x1f2u);
}

TEST_F(TQVMBuiltins, ToStringOfADeadObjectFails)
{
    // No object was created with this handle, so toString has no class name to read and the call
    // must fail.
    Box dead = u64Box(0x4242), text;
    testing::internal::CaptureStdout();
    EXPECT_NE(VM::call("tqlang.Object", "toString", &dead, 1, text), 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(TQVMBuiltins, ProfilingCountsWhatRunsAndReportsItOnce)
{
    // Loaded before counting starts, so that the report holds only the two calls below.
    ASSERT_EQ(VM::loadModule("tqlang.ByteArray"), 0);
    VM::debugConfig(1);
    Box length = VM::i32Box(4), bytes;
    ASSERT_EQ(VM::call("tqlang.ByteArray", "__tq_createWithCapacity", &length, 1, bytes), 0) << message();
    Box clampArgs[3] = {f64Box(5.0), f64Box(0.0), f64Box(1.0)}, clamped;
    ASSERT_EQ(VM::call("tqlang.Math", "clamp", clampArgs, 3, clamped), 0) << message();
    testing::internal::CaptureStdout();
    EXPECT_EQ(VM::debugConfig(2), 0);
    std::string report = testing::internal::GetCapturedStdout();
    // In item table order; instructions, creations and calls per function
    // (clamp(5, 0, 1) runs 10 instructions), creations per class.
    EXPECT_EQ(report, "'tqlang.Math'|'clamp'|10|0|1\n"
                      "'tqlang.Array<tqlang.Byte>'|''|0|1|0\n"
                      "'tqlang.ByteArray'|''|0|1|0\n"
                      "'tqlang.ByteArray'|'__tq_createWithCapacity'|11|2|1\n");
    EXPECT_EQ(imp()->m_profiling, 0);
    // Counting stopped with the report, and the counters were zeroed.
    ASSERT_EQ(VM::call("tqlang.Math", "clamp", clampArgs, 3, clamped), 0);
    // The clamp call just before ran with counting off, so an empty report shows both that nothing
    // was added and that the old numbers are gone.
    testing::internal::CaptureStdout();
    VM::debugConfig(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
