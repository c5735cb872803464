#pragma once

// What the interpreter loop (TQVMInterpreter.cpp) shares with its exception
// and trace routines (TQVMExceptions.cpp).

#include "tqvm/TQVMHeap.h"
#include "tqvm/TQVMImp.h"
#include "tqvm/TQVMInstructions.h"

#include <cstdint>

namespace tqvm {

// An object's memory: byte 0 points at its class's virtual table, fields
// follow at the byte offsets linking resolved.
struct Object {
    int32_t* i32(int offset) { return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(this) + offset); }
    int64_t* i64(int offset) { return reinterpret_cast<int64_t*>(reinterpret_cast<uint8_t*>(this) + offset); }
};

// Faults the interpreter hands to the script base library: each has a static
// function of "tqlang.Error" that builds the script's exception and throws
// it. The instruction faults, and a failed native (an optional message).
constexpr Fault FAULT_NATIVE_ERROR = (Fault)(FAULT_ARRAY_BOUNDS + 1);

// The function for a fault, looked up without interning anything. A base
// library without it stops the process ("Missing expected builtin"). It is
// expected to throw; one that returns instead has its result thrown from the
// faulting instruction.
Function* runtimeErrorFunction(VMImp* imp, Fault fault);

// Whether the heap made a handle's object as an array.
inline bool isArrayHandle(uint32_t handle)
{
    return handleLive(handle) && (s_handles_meta[handle] & META_ARRAY);
}

// How a native (or an allocation made for an instruction) failed: its
// non-zero result, and the text of what it threw, if it threw.
struct NativeFailure {
    int code;
    bool hasText;
    char text[1024];
};

// Calls a native and catches what it throws: a tqvm::NativeError, a text
// (const char*) and, so that nothing unwinds through the VM into its host,
// any other C++ exception. Returns the native's result, or 1 when it threw;
// `failure` then holds the text. A fatal stop under a test hook passes through.
int callNative(NativeFunction native, const Box* args, Box& result, NativeFailure& failure);
// Fills `failure` from the exception being handled; rethrows a fatal stop.
void catchNativeFailure(NativeFailure& failure);

// The interpreter's return stubs (RETURN_TO_HOST, THROW_RETURNED): the
// position the entry call's frame and a fault's error call's frame save.
extern const uint8_t s_returnToHost[1];
extern const uint8_t s_throwReturned[1];

// The position where the caller of the function `frame` runs goes on.
inline const uint8_t* callerPosition(const StackFrame* frame)
{
    return frame->position == s_throwReturned ? frame->faultPosition : frame->position;
}

// Prints `heading`, then a trace of the callers from the function `frame`
// runs outward (VMImp::stackTrace) in a buffer that starts with a line end,
// as "tqvm-stack-trace\n%s".
void printFailureTrace(VMImp* imp, const char* heading, const StackFrame* frame, const Box* bp);

} // namespace tqvm
