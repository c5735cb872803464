#pragma once

// For the targets that hand natives fuzzed boxes: the input's bytes, a call
// through the VM as the interpreter makes it, and script arrays of each
// kind at any length from the class fuzz.Arrays, assembled here and served
// over the asset folder. Call serveArrays before the VM starts.
//   fuzz.Arrays.doubles/ints/bytes/objects(n)  a new array of n elements
//   fuzz.Arrays.one(o)                         an object array holding o

#include "TQAsm.h"
#include "TQResourceFile.h"
#include "tqvm/TQVM.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tqfuzz {
namespace {

const char kArraysClass[] = R"(.class fuzz.Arrays
.extends tqlang.Object
.function static doubles
  .args 1
  .returns
  LL0
  ARRAY_NEW tqlang.Array<tqlang.Double> f64
  RET_OBJ
.end
.function static ints
  .args 1
  .returns
  LL0
  ARRAY_NEW tqlang.Array<tqlang.Int> i32
  RET_OBJ
.end
.function static bytes
  .args 1
  .returns
  LL0
  ARRAY_NEW tqlang.Array<tqlang.Byte> i8
  RET_OBJ
.end
.function static objects
  .args 1
  .returns
  LL0
  ARRAY_NEW tqlang.Array<tqlang.Object> obj
  RET_OBJ
.end
.function static one
  .args 1
  .locals 2 a one
  .returns
  PUSH_I8 1
  ARRAY_NEW tqlang.Array<tqlang.Object> obj
  LOCAL_STORE one
  LOCAL_LOAD one
  PUSH_I8 0
  LOCAL_LOAD a
  ARRAY_STORE_OBJ
  LOCAL_LOAD one
  RET_OBJ
.end
)";

void serveArrays()
{
    tqasm::AssemblyResult arrays = tqasm::assemble(kArraysClass, "fuzz.Arrays");
    if (!arrays.ok) {
        fprintf(stderr, "fuzz: the array class does not assemble\n");
        abort();
    }
    // The override keeps its own copy of the bytes.
    std::string path = "scripts/" + tqasm::classFilePath(arrays.className);
    TQResourceFile::override(path.c_str(), (char*)arrays.bytes.data(), (int)arrays.bytes.size());
}

// The input's bytes in order; zeros once they run out.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++) w = (w << 8) | byte();
        return w;
    }
};

// The result box of the call, zero when the callee refused (the VM printed
// why).
tqvm::Box call(const char* cls, const char* method, std::vector<tqvm::Box> args)
{
    tqvm::Box result;
    result.u64 = 0;
    tqvm::VM::call(cls, method, args.data(), (int)args.size(), result);
    return result;
}

} // namespace
} // namespace tqfuzz
