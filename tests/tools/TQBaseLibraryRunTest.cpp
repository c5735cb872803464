/*
 * Runs the base library's classes inside a real VM and checks their results from C++. The fixture
 * starts the VM before each test; a test then creates strings and objects with string and make,
 * calls script functions by class and function name with call, and reads the returned Box or turns
 * it into text. Calls expected to fail go through thrown, which hands back the error message to
 * search.
 */
#include "tqvm/TQVMTestHost.h"

#include <cstring>
#include <string>
#include <vector>

using namespace tqvm;

// The base library's script bodies (hand-written bytecode), run by the VM
// with its built-in natives bound.
class TQBaseLibrary : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
    // running VM with the natives bound.
    void SetUp() override
    {
        Config config = host.config();
        ASSERT_EQ(VM::init(&config, LOAD_BUILTINS), 0) << VM::getErrorMessage();
    }
    Box string(const char* text)
    {
        Box b = VM::nullBox();
        EXPECT_EQ(VM::stringFromUTF8Bytes(text, b, true), 0);
        return b;
    }
    std::string text(const Box& s)
    {
        // The UTF-8 form has to fit in this buffer. The longest text the tests build is well below
        // that, but a longer one would need more room.
        char buffer[512];
        EXPECT_EQ(VM::UTF8BytesFromString(s, buffer, sizeof(buffer)), 0);
        return buffer;
    }
    // A call that must succeed.
    Box call(const char* cls, const char* fn, std::vector<Box> args)
    {
        Box r = VM::nullBox();
        // For a member function the receiver goes first, as in charAt with {a, i(1)}; a static
        // function gets just its parameters. The arguments are taken by value so that data() gives
        // a pointer to writable boxes.
        int rc = VM::call(cls, fn, args.data(), (int)args.size(), r);
        EXPECT_EQ(rc, 0) << cls << "::" << fn << ": " << VM::getErrorMessage();
        return r;
    }
    // A call that must end in an uncaught script exception.
    std::string thrown(const char* cls, const char* fn, std::vector<Box> args)
    {
        Box r = VM::nullBox();
        int rc = VM::call(cls, fn, args.data(), (int)args.size(), r);
        // The result packs two codes, the low byte and the bits above it: 238 * 256 + 69 = 60997.
        // Both are checked so that a call failing in some other way is not taken for the expected
        // exception.
        EXPECT_EQ(rc & 0xff, 69) << cls << "::" << fn; // VM::call Invoke failed
        EXPECT_EQ(rc >> 8, 238) << cls << "::" << fn;
        return VM::getErrorMessage();
    }
    Box make(const char* cls)
    {
        Box out = VM::nullBox();
        EXPECT_EQ(VM::newObject(cls, nullptr, 0, out), 0) << cls << ": " << VM::getErrorMessage();
        // The tests keep the object only in a C++ variable across many later calls into the VM, so
        // it is registered as a root. The root is not released here.
        Root root = VM::allocRoot();
        VM::setRoot(root, out);
        return out;
    }
    // Fills the double field directly. The caller has to choose between this and i by the type the
    // script expects and read the matching field of the result: clamp takes d and gives f64,
    // minInt takes i and gives i32.
    static Box d(double v)
    {
        Box b;
        b.f64 = v;
        return b;
    }
    static Box i(int v) { return VM::i32Box(v); }

    TQVMTestHost host;
};

TEST_F(TQBaseLibrary, StringsCompareAndHashByCodeUnits)
{
    // The accented letter is two bytes in UTF-8 but one code unit, 0xe9, so the length is 5 and
    // not 6. The hex escape ends before the l, which is not a hex digit.
    Box a = string("h\xc3\xa9llo"), b = string("h\xc3\xa9llo"), c = string("h\xc3\xa9llp"), shorter = string("h\xc3\xa9ll");
    EXPECT_EQ(call("tqlang.String", "length", {a}).i32, 5);
    EXPECT_EQ(call("tqlang.String", "charAt", {a, i(1)}).i32, 0xe9);
    EXPECT_EQ(call("tqlang.String", "equals", {a, a}).i32, 1);
    // Two separately created strings with the same content, where the line before compares a
    // string with itself.
    EXPECT_EQ(call("tqlang.String", "equals", {a, b}).i32, 1);
    EXPECT_EQ(call("tqlang.String", "equals", {a, c}).i32, 0);
    EXPECT_EQ(call("tqlang.String", "equals", {a, shorter}).i32, 0);
    EXPECT_EQ(call("tqlang.String", "equals", {a, VM::nullBox()}).i32, 0);
    EXPECT_EQ(call("tqlang.String", "equals", {a, make("tqlang.StringBuilder")}).i32, 0);
    EXPECT_EQ(call("tqlang.String", "hashCode", {a}).i32, call("tqlang.String", "hashCode", {b}).i32);
    // Each step multiplies by 31 and adds the next code unit: 97 * 31 + 98 = 3105.
    EXPECT_EQ(call("tqlang.String", "hashCode", {string("ab")}).i32, 97 * 31 + 98);
    EXPECT_EQ(text(call("tqlang.String", "toString", {a})), "h\xc3\xa9llo");
    EXPECT_EQ(text(make("tqlang.String")), "");
}

TEST_F(TQBaseLibrary, StringBuilderAppendsEveryKindOfPiece)
{
    Box sb = make("tqlang.StringBuilder");
    call("tqlang.StringBuilder", "append", {sb, string("x=")});
    call("tqlang.StringBuilder", "appendInt", {sb, i(-42)});
    call("tqlang.StringBuilder", "appendChar", {sb, i(' ')});
    call("tqlang.StringBuilder", "appendDouble", {sb, d(1.5)});
    // A null reference is appended as the word null, which is why the expected text ends that way
    // before the digits.
    call("tqlang.StringBuilder", "append", {sb, VM::nullBox()});
    // Past the first storage of 16 + length code units.
    for (int k = 0; k < 10; k++) call("tqlang.StringBuilder", "append", {sb, string("0123456789")});
    std::string want = "x=-42 1.500000null";
    for (int k = 0; k < 10; k++) want += "0123456789";
    // The pieces give 2 + 3 + 1 + 8 + 4 = 18 code units and the ten appends another 100, so 118.
    EXPECT_EQ(call("tqlang.StringBuilder", "length", {sb}).i32, (int)want.size());
    EXPECT_EQ(text(call("tqlang.StringBuilder", "toString", {sb})), want);
    call("tqlang.StringBuilder", "clear", {sb});
    EXPECT_EQ(text(call("tqlang.StringBuilder", "toString", {sb})), "");
    EXPECT_EQ(text(call("tqlang.StringBuilder", "toString", {make("tqlang.StringBuilder")})), "");
}

// appendInt writes its digits straight into the storage: the sign, every
// digit count and the most negative int, appended after text so the digits
// land at an offset and past growths of the storage.
TEST_F(TQBaseLibrary, StringBuilderAppendIntFormatsLikePercentD)
{
    // The pairs 9 and 10, and 99 and 100, sit on either side of a change in digit count. INT32_MIN
    // has no positive counterpart in 32 bits, so code that only negates and then takes digits
    // would get it wrong.
    const int values[] = {0, 7, -7, 9, 10, -10, 99, 100, 12345, -98765, 1000000000, INT32_MAX, INT32_MIN};
    Box sb = make("tqlang.StringBuilder");
    std::string want;
    for (int v : values) {
        call("tqlang.StringBuilder", "append", {sb, string("<")});
        call("tqlang.StringBuilder", "appendInt", {sb, i(v)});
        want += "<" + std::to_string(v);
    }
    EXPECT_EQ(call("tqlang.StringBuilder", "length", {sb}).i32, (int)want.size());
    EXPECT_EQ(text(call("tqlang.StringBuilder", "toString", {sb})), want);
}

TEST_F(TQBaseLibrary, ByteArrayGrowsReadsAndWrites)
{
    Box made = call("tqlang.ByteArray", "__tq_createWithCapacity", {i(3)});
    ByteArray view;
    // With size 0 the view leaves the length as it is, so the 3 comes from the creating call.
    ASSERT_EQ(VM::getByteArray(made, &view, 0), 0);
    EXPECT_EQ(view.length, 3);
    Array storage;
    Box data;
    ASSERT_EQ(VM::getField("tqlang.ByteArray", "m_data", made, &data), 0);
    ASSERT_EQ(VM::getArray(data, &storage), 0);
    EXPECT_EQ(storage.length, 3); // the engine reads a whole file into it

    Box bytes = make("tqlang.ByteArray");
    for (int k = 0; k < 40; k++) call("tqlang.ByteArray", "writeByte", {bytes, i(k * 7)});
    EXPECT_EQ(call("tqlang.ByteArray", "length", {bytes}).i32, 40);
    EXPECT_EQ(call("tqlang.ByteArray", "getPosition", {bytes}).i32, 40);
    call("tqlang.ByteArray", "setPosition", {bytes, i(36)});
    // Bytes come back signed: 36 * 7 = 252 was written and is read as -4.
    EXPECT_EQ(call("tqlang.ByteArray", "readByte", {bytes}).i32, (int8_t)(36 * 7));
    EXPECT_EQ(call("tqlang.ByteArray", "getPosition", {bytes}).i32, 37);
    // Position 40 equals the length, the first place where there is nothing left to read.
    call("tqlang.ByteArray", "setPosition", {bytes, i(40)});
    EXPECT_NE(thrown("tqlang.ByteArray", "readByte", {bytes}).find("array index out of bounds"), std::string::npos);

    // The engine's view with a size runs ensureCapacity, then takes the bytes.
    ASSERT_EQ(VM::getByteArray(bytes, &view, 100), 0);
    EXPECT_EQ(view.length, 100);
    // Byte 5 was written as 5 * 7, so finding 35 shows that growing to 100 kept the old content.
    EXPECT_EQ(view.data[5], 35);
}

TEST_F(TQBaseLibrary, VectorPushesGrowsAndChecksIndexes)
{
    Box v = make("tqlang.Vector<tqlang.Object>");
    std::vector<Box> pushed;
    for (int k = 0; k < 20; k++) {
        pushed.push_back(string(std::to_string(k).c_str()));
        call("tqlang.Vector<tqlang.Object>", "push", {v, pushed.back()});
    }
    EXPECT_EQ(call("tqlang.Vector<tqlang.Object>", "length", {v}).i32, 20);
    // Compares handles, so the vector has to return the very object that was pushed and not just
    // an equal string.
    EXPECT_EQ(call("tqlang.Vector<tqlang.Object>", "get", {v, i(17)}).handle, pushed[17].handle);
    EXPECT_NE(thrown("tqlang.Vector<tqlang.Object>", "get", {v, i(20)}).find("array index out of bounds"),
              std::string::npos);
    call("tqlang.Vector<tqlang.Object>", "clear", {v});
    EXPECT_EQ(call("tqlang.Vector<tqlang.Object>", "length", {v}).i32, 0);
}

TEST_F(TQBaseLibrary, MathAndDoubleHelpers)
{
    EXPECT_EQ(call("tqlang.Math", "clamp", {d(5), d(0), d(1)}).f64, 1.0);
    EXPECT_EQ(call("tqlang.Math", "clamp", {d(-5), d(0), d(1)}).f64, 0.0);
    EXPECT_EQ(call("tqlang.Math", "clamp", {d(0.5), d(0), d(1)}).f64, 0.5);
    EXPECT_EQ(call("tqlang.Math", "minInt", {i(3), i(-4)}).i32, -4);
    EXPECT_EQ(call("tqlang.Math", "maxInt", {i(3), i(-4)}).i32, 3);
    EXPECT_EQ(call("tqlang.Math", "absInt", {i(-7)}).i32, 7);
    // Going to radians and back rounds twice, so this allows a small difference where the other
    // results are compared exactly.
    EXPECT_DOUBLE_EQ(call("tqlang.Math", "toDegrees", {call("tqlang.Math", "toRadians", {d(90)})}).f64, 90.0);
    EXPECT_EQ(call("tqlang.Math", "sqrt", {d(9)}).f64, 3.0);
    EXPECT_EQ(call("tqlang.Double", "isNaN", {d(0.0 / 0.0)}).i32, 1);
    EXPECT_EQ(call("tqlang.Double", "isNaN", {d(1)}).i32, 0);
}

TEST_F(TQBaseLibrary, ErrorsCarryTheirMessage)
{
    EXPECT_NE(thrown("tqlang.Error", "__tq_divideByZeroError", {}).find("divide by zero"), std::string::npos);
    EXPECT_NE(thrown("tqlang.Error", "__tq_nativeError", {string("bad handle")}).find("bad handle"),
              std::string::npos);
    // The argument is optional; without it the function supplies a message of its own.
    EXPECT_NE(thrown("tqlang.Error", "__tq_nativeError", {}).find("native error"), std::string::npos);
    Box e = make("tqlang.Error");
    // An error made without a message prints as its class name alone, with nothing after it.
    EXPECT_EQ(text(call("tqlang.Error", "toString", {e})), "tqlang.Error");
}
