#pragma once

// Helpers for the tests of the natives: a row's native called directly (the
// result box seen as the native leaves it), script objects made by class
// name, member doubles, and calls through the VM with the error text they
// print.

#include "TQScriptBindings.h"
#include "tqvm/TQNativeError.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

inline tqvm::NativeFunction tqNativeOf(const char* className, const char* method)
{
    int count = 0;
    const tqvm::NativeBinding* rows = tqvm::tqvm_wrapper_bindings(&count);
    for (int i = 0; i < count; i++)
        if (std::string(rows[i].className) == className && std::string(rows[i].method) == method)
            return rows[i].native;
    ADD_FAILURE() << className << "::" << method << " has no row";
    return nullptr;
}

// A new script object of the class, made without constructor arguments.
inline tqvm::Box tqNewObject(const char* className)
{
    tqvm::Box name, object;
    object.u64 = 0;
    EXPECT_EQ(0, tqvm::VM::stringFromUTF8Bytes(className, name, false));
    EXPECT_EQ(0, tqvm::VM::call("tqeng.TQEngine", "instantiate", &name, 1, object));
    return object;
}

inline tqvm::Box tqString(const std::string& text)
{
    tqvm::Box s;
    s.u64 = 0;
    EXPECT_EQ(0, tqvm::VM::stringFromUTF8Bytes(text.c_str(), s, false));
    return s;
}

inline void tqSetDoubles(tqvm::Box object, int offset, std::initializer_list<double> values)
{
    std::vector<double> d(values);
    ASSERT_EQ(0, tqvm::VM::setMemberData(object, offset, (int)(d.size() * sizeof(double)), d.data()));
}

inline std::vector<double> tqDoubles(tqvm::Box object, int offset, int count)
{
    std::vector<double> d((size_t)count, -12345.0);
    EXPECT_EQ(0, tqvm::VM::getMemberData(object, offset, count * (int)sizeof(double), d.data()));
    return d;
}

// The text a native raises, or "" when it returns.
inline std::string tqErrorOf(tqvm::NativeFunction native, const tqvm::Box* args, tqvm::Box& result)
{
    try {
        native(args, result);
    } catch (const tqvm::NativeError& e) {
        return e.message;
    }
    return "";
}

// Calls the script function through the VM: "" when it returns, else what
// the VM printed for the failure.
inline std::string tqCall(const char* className, const char* function, const tqvm::Box* args, int count,
                          tqvm::Box& result)
{
    testing::internal::CaptureStdout();
    int rc = tqvm::VM::call(className, function, args, count, result);
    std::string out = testing::internal::GetCapturedStdout();
    return rc == 0 ? std::string() : (out.empty() ? std::string("failed") : out);
}

inline tqvm::Box tqI32(int value)
{
    tqvm::Box b;
    b.u64 = (uint32_t)value;
    return b;
}

inline tqvm::Box tqF64(double value)
{
    tqvm::Box b;
    b.f64 = value;
    return b;
}

// The mesh store without GL and the collider table, with the fixtures' cube
// loaded once; later loads of its path come from the cache while the
// classes go on loading from the demo asset folder.
#include "TQCollider.h"
#include "TQMesh.h"
#include "TQResourceFile.h"

inline TQHandle tqCollidersWithFixtureCube()
{
    TQMesh::init();
    TQMesh::setUploadEnabled(false);
    TQCollider::init();
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/fixtures/meshes");
    TQHandle cube = TQMesh::load("/colliders/cube.obj");
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
    EXPECT_NE(cube, TQHandle::null);
    return cube;
}
