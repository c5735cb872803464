#pragma once

// What each instruction family does, written once, so that the interpreter
// only reads operands, moves its stack pointer and dispatches.
//
// Values are Boxes (TQVM.h). An operation that cannot complete returns a
// Fault, which the interpreter turns into the call of the matching error
// function of "tqlang.Error" without completing the instruction; nothing here
// changes state before it knows the instruction completes.
//
// Linked code is not type checked: a receiver, array or iterator may be an
// object of any class. Field, slot and element accesses are therefore checked
// against the object actually met, and one of another class raises the
// type-cast error instead of reaching past its memory.
//
// Objects are passed as their memory (null for the null object, or any handle
// that maps to no memory), taken from the heap by the interpreter; the handle
// comes along where the collector's barrier needs it.

#include "tqvm/TQVMImp.h"
#include "tqvm/TQVMOpcodes.h"

#include <cstdint>
#include <cstring>

namespace tqvm {

enum Fault : uint8_t {
    FAULT_NONE = 0,
    FAULT_NULL_POINTER,   // "__tq_nullPointerError"
    FAULT_TYPE_CAST,      // "__tq_typeCastError"
    FAULT_DIVIDE_BY_ZERO, // "__tq_divideByZeroError"
    FAULT_ARRAY_BOUNDS,   // "__tq_arrayBoundsError" (index, length)
};

// ---------------------------------------------------------------------------
// Operands of linked code, little-endian and unaligned.

inline uint16_t operandU16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline int16_t operandI16(const uint8_t* p)
{
    return (int16_t)operandU16(p);
}
inline int32_t operandI32(const uint8_t* p)
{
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}
inline uint64_t operandU64(const uint8_t* p)
{
    return (uint64_t)(uint32_t)operandI32(p) | ((uint64_t)(uint32_t)operandI32(p + 4) << 32);
}
// A linked jump operand counts from its own position.
inline const uint8_t* jumpTarget(const uint8_t* operand)
{
    return operand + operandI16(operand);
}

// ---------------------------------------------------------------------------
// Stack shuffles on the top slots (sp addresses the top value).

inline void dup1x(Box*& sp) // a b -> b a b
{
    Box a = sp[-1], b = sp[0];
    sp[-1] = b;
    sp[0] = a;
    sp[1] = b;
    sp++;
}
inline void dup2x(Box*& sp) // a b c -> c a b c
{
    Box a = sp[-2], b = sp[-1], c = sp[0];
    sp[-2] = c;
    sp[-1] = a;
    sp[0] = b;
    sp[1] = c;
    sp++;
}

// ---------------------------------------------------------------------------
// 32-bit integers: two's complement modulo 2^32; shift counts modulo 32.

inline int32_t addI32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t subI32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t mulI32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t mlaI32(int32_t a, int32_t b, int32_t c) { return addI32(a, mulI32(b, c)); }
inline int32_t asrI32(int32_t a, int32_t n) { return a >> (n & 31); }
inline int32_t lsrI32(int32_t a, int32_t n) { return (int32_t)((uint32_t)a >> (n & 31)); }
inline int32_t lslI32(int32_t a, int32_t n) { return (int32_t)((uint32_t)a << (n & 31)); }
inline int32_t lslAsrI32(int32_t a, int32_t left, int32_t right) { return asrI32(lslI32(a, left), right); }

// Truncates toward zero. INT32_MIN / -1 has no 32-bit quotient: it wraps to
// INT32_MIN (remainder 0) instead of trapping the process.
inline Fault divI32(int32_t a, int32_t b, int32_t* out)
{
    if (b == 0) return FAULT_DIVIDE_BY_ZERO;
    *out = (b == -1) ? subI32(0, a) : a / b;
    return FAULT_NONE;
}
// The remainder takes the sign of a.
inline Fault modI32(int32_t a, int32_t b, int32_t* out)
{
    if (b == 0) return FAULT_DIVIDE_BY_ZERO;
    *out = (b == -1) ? 0 : a % b;
    return FAULT_NONE;
}

// Division and remainder by a constant 2 .. 32767 the linker saw: truncated
// like divI32 and modI32, through the divisor's scaled reciprocal instead of
// a divide. Neither can fault.
inline int32_t divI32By(int32_t a, int d)
{
    // s is all ones for a negative a: (x ^ s) - s negates x without a branch.
    const uint32_t s = (uint32_t)(a >> 31);
    const uint64_t n = ((uint32_t)a ^ s) - s;
    const uint32_t q = (uint32_t)(((unsigned __int128)n * s_div_multiplier[d]) >> 64);
    return (int32_t)((q ^ s) - s);
}
inline int32_t modI32By(int32_t a, int d)
{
    return a - divI32By(a, d) * d;
}

// ---------------------------------------------------------------------------
// Doubles (IEEE binary64) and conversions.

// Truncates toward zero; NaN and values outside the 32-bit range give
// INT32_MIN.
inline int32_t f64ToI32(double d)
{
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return (int32_t)d;
}
// a - q * b with q the truncated quotient as a 32-bit integer (f64ToI32).
inline Fault modF64(double a, double b, double* out)
{
    if (b == 0.0) return FAULT_DIVIDE_BY_ZERO;
    *out = a - (double)f64ToI32(a / b) * b;
    return FAULT_NONE;
}
inline double mlaF64(double a, double b, double c) { return a + b * c; }

// Comparisons give 0 or 1; any comparison with a NaN gives 0.
inline int32_t cmpEqF64(double a, double b) { return a == b; }
inline int32_t cmpLtF64(double a, double b) { return a < b; }
inline int32_t cmpLeF64(double a, double b) { return a <= b; }
// All 8 bytes of both slots (function pointers, raw values).
inline int32_t cmpEqI64(const Box& a, const Box& b) { return a.u64 == b.u64; }

// ---------------------------------------------------------------------------
// Jumps.

// JMP_IN_I32_0RANGE: 0 <= x < n.
inline bool inRange0(int32_t x, int32_t n) { return x >= 0 && x < n; }

// A run of consecutive SWITCH_I32_JMP instructions in one step. `op` is the
// first one's opcode byte; the key stays on the stack. Returns the matching
// case's target, or the instruction after the run.
inline const uint8_t* switchRun(const uint8_t* op, int32_t key)
{
    while (*op == 123) {
        if (operandI32(op + 1) == key) return jumpTarget(op + 5);
        op += 7;
    }
    return op;
}

// ---------------------------------------------------------------------------
// Function pointers: the object handle (0 for a static function) in the low
// half, the function's pair id in the high half.

// FUNCPTR_MEMBER: the object already in the slot gets the function's pair.
inline void funcptrMember(Box* top, uint32_t pair) { top->fn.pair = pair; }
// FUNCPTR_STATIC.
inline Box funcptrStatic(uint32_t pair)
{
    Box b;
    b.fn.handle = 0;
    b.fn.pair = pair;
    return b;
}

// ---------------------------------------------------------------------------
// Objects: fields, type tests, virtual slots.

// The address of a `width`-byte field at `offset`: the null-pointer error for
// a null object, the type-cast error when the field lies outside the
// object's class.
Fault fieldAddress(uint8_t* object, int offset, int width, uint8_t** out);

// MEMBER_LOAD_32 / THIS_LOAD_32 (high half 0) and the plain 8-byte loads.
Fault loadField32(uint8_t* object, int offset, Box* out);
Fault loadField64(uint8_t* object, int offset, Box* out);
// _32 and plain stores.
Fault storeField32(uint8_t* object, int offset, const Box& value);
Fault storeField64(uint8_t* object, int offset, const Box& value);
// _OBJ and _FUNCPTR stores: the collector's barrier for the stored handle,
// then 4 or 8 bytes.
Fault storeFieldObject(VMImp& vm, uint32_t handle, uint8_t* object, int offset, const Box& value);
Fault storeFieldFuncptr(VMImp& vm, uint32_t handle, uint8_t* object, int offset, const Box& value);
// _32_REF stores: the host's swap hook moves the reference, then 4 bytes.
Fault storeFieldRef(VMImp& vm, uint8_t* object, int offset, const Box& value);

// CAST_TO: null passes; otherwise the object must be an instance of the
// class pair. INSTANCE_OF: 0 or 1 into *out; null is the null-pointer error.
// Both: an object without a class record is the type-cast error.
Fault castTo(const uint8_t* object, uint32_t classPair);
Fault instanceOf(const uint8_t* object, uint32_t classPair, int32_t* out);

// CALL_VTABLE and NEXT_IT: the function in `slot` of the receiver's class.
Fault virtualCallee(const uint8_t* receiver, int slot, Function** out);
// CALL_INTERFACE: the first function from slot 0 up whose name has the
// string id. A class without one is the type-cast error.
Fault interfaceCallee(VMImp& vm, const uint8_t* receiver, uint32_t nameId, Function** out);
// CALL_STATIC and CALL_STATIC_VTABLE: the function record of the pair (null
// when the pair names no function).
Function* pairCallee(VMImp& vm, int pair);
// CALL_STATIC_VTABLE: the function of the pair, called without virtual
// dispatch on a receiver that must not be null.
Fault nonVirtualCallee(VMImp& vm, const uint8_t* receiver, int pair, Function** out);
// CALL_DYNAMIC with n arguments above the function pointer at fp: the
// function to call and the argument count it gets. A static function's
// arguments move down over the pointer; a member function gets the
// pointer's object as its receiver in the pointer's slot (high half
// cleared). A pair id of 0, or a member function pointer without an object,
// is the null-pointer error.
Fault dynamicCallee(VMImp& vm, Box* fp, int n, Function** out, int* argc);
// NEXT_IT: *callee null when the iterator's 32-bit member at `offset` is 0
// (the loop is done); otherwise the function in `slot`.
Fault nextIterator(uint8_t* iterator, int offset, int slot, Function** callee);

// ---------------------------------------------------------------------------
// Statics: an 8-byte slot in the static data area, or (object and function
// statics) a root of the collector.

Box* staticSlot(VMImp& vm, int index);
Box* staticRoot(VMImp& vm, int index);
// STATIC_STORE_32_REF: the swap hook with the low halves, then all 8 bytes.
void storeStaticRef(VMImp& vm, int index, const Box& value);
// STATIC_STORE_OBJ / _FUNCPTR: storing through the root greys a non-null
// object.
void storeStaticRoot(VMImp& vm, int index, const Box& value);

// ---------------------------------------------------------------------------
// Arrays: the element count (signed 32-bit) at byte 8, the elements from byte
// 16, packed by the element storage class recorded in the array's class.
// `isArray` says whether the heap made the object as an array; the memory
// alone cannot tell.

// ARRAY_LENGTH.
Fault arrayLength(const uint8_t* array, bool isArray, int32_t* out);
// The loads and stores by opcode (ARRAY_LOAD_8 .. ARRAY_STORE_32_REF). A null
// array is the null-pointer error; an index not below the length (compared
// unsigned) the array-bounds error, with the length in *length; an object
// that is no array, or an element width the array does not have, the
// type-cast error. All of these are decided before anything is stored or the
// swap hook is called.
inline Fault arrayLoad(const uint8_t* array, bool isArray, int32_t index, int op, Box* out, int32_t* length);
// arrayLoad of a handle, out of line: the fault path of the interpreter's
// loads, kept out of the dispatch loop's registers.
Fault arrayLoadChecked(uint32_t handle, int32_t index, int op, Box* out, int32_t* length);
Fault arrayStore(VMImp& vm, uint32_t handle, uint8_t* array, bool isArray, int32_t index, int op,
                 const Box& value, int32_t* length);

// ARRAY_RESIZE, ARRAY_FILL and ARRAY_COPY (each array): the heap lays the
// elements out by the instruction's storage-class operand, so the array must
// hold that kind of element. A null array is the null-pointer error, anything
// else the type-cast error.
Fault arrayOperand(const uint8_t* array, bool isArray, int storageClass);
// ARRAY_NEW and ARRAY_RESIZE: a negative length is the array-bounds error
// (index = the length, length 0); ARRAY_NEW's class must not already hold
// another kind of element (linking keeps scripts to one; this keeps natives
// and scripts apart).
Fault arrayLengthCheck(int32_t length);
Fault arrayNewCheck(const Module* arrayClass, int storageClass, int32_t length);

// ---------------------------------------------------------------------------
// Constants and objects that allocate.

// The record of a string constant (kind 6) under the pair (0, string id).
struct StringConstant : Item {
    uint32_t handle; // the permanently rooted script string
};

// PUSH_STRING: the string object of a string constant, made and rooted on
// first use. 1 when the string cannot be made.
int pushString(VMImp& vm, uint32_t stringId, Box* out);
// NEW: a new instance of the class (linking made sure the pair names one).
// 1 when the heap cannot provide one.
int newObject(VMImp& vm, int classPair, Box* out);

// ---------------------------------------------------------------------------
// Element access, inline: it is the inner loop of most scripts, and a call
// per element costs as much as the access itself.

// The element width an array load or store by opcode moves.
inline int arrayElementWidth(int op)
{
    switch (op) {
    case OP_ARRAY_LOAD_8: case OP_ARRAY_STORE_8: return 1;
    case OP_ARRAY_LOAD_16: case OP_ARRAY_STORE_16: return 2;
    case OP_ARRAY_LOAD_64: case OP_ARRAY_STORE_64: case OP_ARRAY_LOAD_FUNCPTR: case OP_ARRAY_STORE_FUNCPTR: return 8;
    default: return 4;
    }
}

// The checks of arrayLoad and arrayStore; *at is the element's byte offset.
inline Fault arrayElement(const uint8_t* array, bool isArray, int32_t index, int width, int32_t* length, size_t* at)
{
    if (!array) return FAULT_NULL_POINTER;
    // Memory that does not hold a virtual table yet (a zeroed block) has no class.
    void** vtable;
    memcpy(&vtable, array, sizeof(vtable));
    const Module* module = (isArray && vtable) ? (const Module*)vtable[1] : nullptr;
    if (!module) return FAULT_TYPE_CAST;
    // The count and the width the heap laid the elements out by, one read.
    static_assert(TQVM_ARRAY_WIDTH_OFFSET == TQVM_ARRAY_COUNT_OFFSET + 4, "count and width side by side");
    uint64_t header;
    memcpy(&header, array + TQVM_ARRAY_COUNT_OFFSET, 8);
    const uint32_t count = (uint32_t)header;
    *length = (int32_t)count;
    if ((uint32_t)index >= count) return FAULT_ARRAY_BOUNDS;
    if (((uint32_t)(header >> 32) & TQVM_ARRAY_WIDTH_MASK) != (uint32_t)width) return FAULT_TYPE_CAST;
    *at = TQVM_ARRAY_DATA_OFFSET + (size_t)index * (size_t)width;
    return FAULT_NONE;
}

// The common case of an element access decided with the entry's meta byte
// and one read of the array header: the element's address when the handle
// is a live array the VM made from its class (so it has one), of
// `width`-byte elements, and the index is below the count; null otherwise,
// and arrayElement then tells which fault it is. A live array entry always
// has memory (the heap raises rather than make one without).
inline uint8_t* arrayElementFast(uint32_t handle, int32_t index, uint32_t width)
{
    constexpr uint8_t liveArray = META_LIVE | META_ARRAY;
    if (handle >= TQVM_HANDLE_COUNT || (s_handles_meta[handle] & liveArray) != liveArray) return nullptr;
    uint8_t* array = s_handles[handle].memory;
    uint64_t header;
    memcpy(&header, array + TQVM_ARRAY_COUNT_OFFSET, 8);
    if ((uint32_t)index >= (uint32_t)header || (uint32_t)(header >> 32) != (width | TQVM_ARRAY_CLASSED))
        return nullptr;
    return array + TQVM_ARRAY_DATA_OFFSET + (size_t)(uint32_t)index * width;
}

// The element at p, sign-extended to the box for 1 and 2 bytes.
inline void arrayElementRead(const uint8_t* p, int width, Box* out)
{
    switch (width) {
    case 1: out->i64 = (int8_t)p[0]; break;
    case 2: out->i64 = (int16_t)(p[0] | (p[1] << 8)); break;
    case 4: {
        uint32_t v;
        memcpy(&v, p, 4);
        out->u64 = v;
        break;
    }
    default: memcpy(&out->u64, p, 8); break;
    }
}

inline Fault arrayLoad(const uint8_t* array, bool isArray, int32_t index, int op, Box* out, int32_t* length)
{
    const int width = arrayElementWidth(op);
    size_t at;
    Fault f = arrayElement(array, isArray, index, width, length, &at);
    if (f) return f;
    arrayElementRead(array + at, width, out);
    return FAULT_NONE;
}

} // namespace tqvm
