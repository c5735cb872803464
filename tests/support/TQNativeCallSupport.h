#pragma once

// Calling natives the way scripts do, through VM::call, for the tests of the
// script bindings: argument boxes from C++ values, and the call's result with
// the text a refusal printed.

#include "TQHandle.h"
#include "support/TQTestSupport.h"
#include "tqvm/TQVM.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tqn {

inline tqvm::Box I(int value)
{
    return tqvm::VM::i32Box(value);
}

inline tqvm::Box D(double value)
{
    tqvm::Box box;
    box.f64 = value;
    return box;
}

inline tqvm::Box H(TQHandle handle)
{
    return I(handle.raw_handle());
}

// A script string of the text; null gives the null string.
inline tqvm::Box S(const char* text)
{
    tqvm::Box box = tqvm::VM::nullBox();
    if (text) {
        EXPECT_EQ(0, tqvm::VM::stringFromUTF8Bytes(text, box, false));
    }
    return box;
}

// A new object of a script class, made by its constructor without arguments.
inline tqvm::Box object(const char* className)
{
    tqvm::Box box = tqvm::VM::nullBox();
    EXPECT_EQ(0, tqvm::VM::newObject(className, nullptr, 0, box)) << className;
    return box;
}

// `count` doubles of an object from member "x" (vectors), or writes them.
inline std::vector<double> doubles(const tqvm::Box& object, int offset, int count)
{
    std::vector<double> d((size_t)count, -777.0);
    EXPECT_EQ(0, tqvm::VM::getMemberData(object, offset, count * 8, d.data()));
    return d;
}

inline void setDoubles(const tqvm::Box& object, int offset, std::initializer_list<double> values)
{
    std::vector<double> d(values);
    ASSERT_EQ(0, tqvm::VM::setMemberData(object, offset, (int)(d.size() * 8), d.data()));
}

// What a call gave back: the result box, and when the native refused, the
// refusal's text after its location ("" when it returned).
struct Called {
    tqvm::Box result;
    std::string error;
    int i32() const { return result.i32; }
    double f64() const { return result.f64; }
    TQHandle handle() const { return TQHandle(result.i32); }
};

inline Called call(const char* className, const char* method, std::vector<tqvm::Box> args = {})
{
    Called c;
    c.result.u64 = 0;
    testing::internal::CaptureStdout();
    int status = tqvm::VM::call(className, method, args.data(), (int)args.size(), c.result);
    std::string out = testing::internal::GetCapturedStdout();
    if (status) {
        const std::string marker = "NATIVE-EXCEPTION ";
        size_t at = out.find(marker);
        if (at == std::string::npos) {
            c.error = "<status " + std::to_string(status) + "> " + out;
        } else {
            std::string line = out.substr(at + marker.size());
            line = line.substr(0, line.find('\n'));
            c.error = tqAfterLocation(line.c_str());
        }
    }
    return c;
}

} // namespace tqn
