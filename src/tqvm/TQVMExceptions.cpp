// Script exceptions and traces: the runtime-error functions of the base
// library, native failures caught at the VM boundary, and the stack trace.
// Throwing and unwinding themselves live in the interpreter loop, since they
// move its registers.

#include "TQAssert.h"
#include "tqvm/TQVMInterpreter.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace tqvm {

namespace {
const char* const kErrorClass = "tqlang.Error";
// By fault.
const char* const kErrorFunctions[] = {
    nullptr, "__tq_nullPointerError", "__tq_typeCastError", "__tq_divideByZeroError", "__tq_arrayBoundsError",
    "__tq_nativeError",
};
// Fault values index the table directly. Slot 0 has no name, so a fault passed to
// runtimeErrorFunction must be from 1 to FAULT_NATIVE_ERROR.
static_assert(sizeof(kErrorFunctions) / sizeof(kErrorFunctions[0]) == FAULT_NATIVE_ERROR + 1,
              "one error function per fault");

// Only looks names up and never interns them; the result is null unless the item is a static
// function.
Function* findErrorFunction(VMImp* imp, const char* name)
{
    uint32_t classId, nameId;
    if (!imp->findString(kErrorClass, (int)strlen(kErrorClass), &classId) ||
        !imp->findString(name, (int)strlen(name), &nameId))
        return nullptr;
    Item* item = imp->getItem(imp->constantPair(classId, nameId, false));
    return (item && item->kind == ITEM_STATIC_FUNCTION) ? (Function*)item : nullptr;
}

// Copies the text, cut to fit, because a message such as what() may die with its exception once
// the handler ends. Null becomes an empty string.
void setFailure(NativeFailure& failure, const char* text)
{
    failure.code = 1;
    failure.hasText = true;
    snprintf(failure.text, sizeof(failure.text), "%s", text ? text : "");
}
} // namespace

// Never returns null: a base library without the function ends in dieAPainfullDeath, which does
// not return.
Function* runtimeErrorFunction(VMImp* imp, Fault fault)
{
    Function* fn = findErrorFunction(imp, kErrorFunctions[fault]);
    if (!fn) dieAPainfullDeath("Missing expected builtin");
    return fn;
}

// ---------------------------------------------------------------------------
// Natives

void catchNativeFailure(NativeFailure& failure)
{
    // Rethrows the exception being handled to sort it by type, so this must be called from inside
    // a catch block; with no active exception, `throw;` terminates the program.
    try {
        throw;
    } catch (const NativeError& e) {
        setFailure(failure, e.message);
    } catch (const char* text) {
        setFailure(failure, text);
    } catch (const std::exception& e) {
        // During a fatal unwind the exception has to travel on to the host, not become a script
        // failure.
        if (TQFatal_unwinding()) throw;
        setFailure(failure, e.what());
    } catch (...) {
        if (TQFatal_unwinding()) throw;
        setFailure(failure, "unknown C++ exception");
    }
}

// Non-zero means failure. hasText separates the two sorts: false for a code the native returned
// itself, true for an exception turned into text.
int callNative(NativeFunction native, const Box* args, Box& result, NativeFailure& failure)
{
    failure.hasText = false;
    try {
        failure.code = native(args, result);
    } catch (...) {
        catchNativeFailure(failure);
    }
    return failure.code;
}

// ---------------------------------------------------------------------------
// Stack traces

void VMImp::stackTrace(const StackFrame* frame, const Box* bp, char* buffer, int size)
{
    // Appends to what the buffer already holds, so it must contain a terminated string on entry.
    size_t used = strnlen(buffer, (size_t)size);
    // Each caller's sp was its callee's bp - 1 when it made the call.
    const Box* calleeBp = bp;
    // A callee's frame holds its caller's saved position and bp, so each step reports the function
    // one frame below and stops at the frame entered from the host.
    for (const StackFrame* callee = frame; callee->position != s_returnToHost; callee--) {
        if (used + 1 >= (size_t)size) return;
        const Function* f = (callee - 1)->function;
        // The saved position is just past the instruction that was running;
        // the line is that of the last entry before it.
        int64_t p = callerPosition(callee) - f->code - 1;
        // The last match wins, which relies on entries in ascending offset order. With p at 9,
        // entries at 0, 5 and 12 give the line of the one at 5; with no match the line stays 0.
        int line = 0;
        for (int i = 0; i < f->header.debugCount; i++) {
            const uint8_t* entry = f->debugTable + 8 * i;
            // Entries are 8 bytes; offset and line are 16-bit, low byte first, so 0x34 0x12 reads
            // as 0x1234.
            uint16_t offset = (uint16_t)(entry[0] | entry[1] << 8);
            if (offset < p) line = (uint16_t)(entry[2] | entry[3] << 8);
        }
        uint32_t names[2];
        explodeConstantPair(f->module->classPair, names);
        const char* className = getStringForId(names[0]);
        const char* functionName = getStringForId(f->nameId);
        int n = snprintf(buffer + used, (size_t)size - used, "\tat %s (%s:%d) lc: %d bp: %p space: %d\n",
                         className ? className : "", functionName ? functionName : "", line,
                         f->getLocalCount(), (void*)callee->bp,
                         (int)((const uint8_t*)(calleeBp - 1) - (const uint8_t*)callee->bp));
        calleeBp = callee->bp;
        if (n < 0) return;
        // snprintf returns the length it wanted, not what fitted, so reaching `size` means this
        // line was cut and the trace ends.
        used += (size_t)n;
        if (used >= (size_t)size) return;
    }
}

void printFailureTrace(VMImp* imp, const char* heading, const StackFrame* frame, const Box* bp)
{
    printf("%s\n", heading);
    char buffer[8192] = "\n";
    imp->stackTrace(frame, bp, buffer, (int)sizeof(buffer));
    printf("tqvm-stack-trace\n%s", buffer);
}

} // namespace tqvm
