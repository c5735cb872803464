#pragma once

// The embedding interface of the script VM: the only way native code talks to
// it. Every operation is a static member of `tqvm::VM` acting on the one
// active instance, and returns 0 on success or an error code. Codes nest: an
// operation that fails because an inner step failed returns
// inner × 256 + its own code, so the outermost code is the low byte, and the
// message buffer (`getErrorMessage`) holds one line per level, innermost first.
//
// Values cross the boundary as untagged 8-byte Boxes; what a Box holds is
// known from the declared type of the field, parameter or result.

#include "tqvm/TQNativeError.h"

#include <cstdint>

namespace tqvm {

// The codes of the embedding interface: the low byte of what an operation
// returns (see the nesting above); getErrorMessage has a line for each.
enum ErrorCode : int {
    // validatePair, under every operation that names a class member
    ERR_PAIR_LOAD = 17,
    ERR_PAIR_NOT_LOADED = 18,
    ERR_PAIR_KIND = 19,
    // newObject
    ERR_NEW_NO_CLASS = 33,
    ERR_NEW_NO_CONSTRUCTOR = 34,
    ERR_NEW_TOO_FEW_ARGUMENTS = 35,
    ERR_NEW_TOO_MANY_ARGUMENTS = 36,
    ERR_NEW_CONSTRUCTOR_FAILED = 37,
    // callNamed
    ERR_CALL_NAMED_NO_NAME = 49,
    ERR_CALL_NAMED_NULL_RECEIVER = 50,
    ERR_CALL_NAMED_NOT_IN_VTABLE = 51,
    ERR_CALL_NAMED_FAILED = 52,
    // call
    ERR_CALL_NO_FUNCTION = 65,
    ERR_CALL_TOO_FEW_ARGUMENTS = 66,
    ERR_CALL_TOO_MANY_ARGUMENTS = 67,
    ERR_CALL_FAILED = 69,
    // getField and setField
    ERR_FIELD_NULL_OBJECT = 81,
    ERR_FIELD_NAMES_UNKNOWN = 82,
    ERR_FIELD_NOT_FOUND = 83,
    ERR_FIELD_NOT_VARIABLE = 84,
    // setNativeFunction
    ERR_NATIVE_LOAD = 97,
    ERR_NATIVE_NAMES_UNKNOWN = 98,
    ERR_NATIVE_NOT_FOUND = 99,
    ERR_NATIVE_NOT_FUNCTION = 100,
    // setNativeDestructor
    ERR_DESTRUCTOR_LOAD = 106,
    ERR_DESTRUCTOR_NAME_UNKNOWN = 107,
    ERR_DESTRUCTOR_NO_CLASS = 108,
    ERR_DESTRUCTOR_FAILED = 109, // has a message, but no path returns it
    // getMemberVariableOffset, setMemberData, getMemberData
    ERR_OFFSET_NOT_FOUND = 113,
    ERR_SET_MEMBER_DATA = 129,
    ERR_GET_MEMBER_DATA = 130,
    // describeMemberVariable
    ERR_DESCRIBE_NAME_UNKNOWN = 145,
    ERR_DESCRIBE_NOT_FOUND = 146,
    ERR_DESCRIBE_NO_CLASS = 147,
    ERR_DESCRIBE_NOT_IN_BASES = 148,
    ERR_DESCRIBE_EMPTY_NAME = 149,
    // a run: stack overflow or a debug block failure, and an exception
    // no handler caught
    ERR_STACK_OVERFLOW = 237,
    ERR_UNCAUGHT_EXCEPTION = 238,
};

// One untagged value slot.
//   int / bool   low 32 bits (a boolean is 0 or 1)
//   double       all 64 bits
//   object       its 32-bit heap handle in the low half; 0 is null
//   function     low half the object handle (0 for a static function), high
//                half the function's name-pair id
union Box {
    uint64_t u64;
    int64_t i64;
    double f64;
    int32_t i32;
    uint32_t u32;
    uint32_t handle;
    struct {
        uint32_t handle;
        uint32_t pair;
    } fn;
};
static_assert(sizeof(Box) == 8, "a Box is one 8-byte slot");

// Every native: its argument Boxes in declaration order (receiver first for
// member functions) and the result Box; returns 0 on success.
typedef int (*NativeFunction)(const Box* args, Box& result);

// Runs for every collected instance of a class (or of a subclass) with the
// dying object; its memory is still readable.
typedef void (*NativeDestructor)(Box object);

// A garbage-collection root kept by native code. Index 0 is never a host root
// (slot 0 of every instance holds its error object), so 0 means "no root".
struct Root {
    uint32_t index;
};

// Views of a script array and of a "tqlang.ByteArray"; valid only until the
// next collection step or resize of that array.
struct Array {
    int32_t length;
    void* data;
};
struct ByteArray {
    int32_t length;
    uint8_t* data;
};

// The instance, opaque to hosts; hooks receive the calling instance first.
struct VMInstance;

// The six host hooks, copied by value.
//  open         a stream for the compiled class of that dotted name (generic
//               arguments included), or null when there is none
//  read         copies up to `count` bytes into `destination` and returns how
//               many it copied; anything short of `count` means the class
//               file ended early, and the loader refuses it
//  close        releases the stream
//  malloc/free  every block the VM uses; `instance` is null while the
//               instance itself is being allocated
//  swap_ref_32  a slot holding a reference-counted engine handle changes from
//               oldValue to newValue: take a reference on the new value and
//               drop one on the old (each when non-zero). `stored` is 1 for a
//               store, 0 when slots are released with 0. The result is ignored
struct Config {
    void* (*open)(VMInstance* instance, const char* className);
    uint64_t (*read)(VMInstance* instance, void* stream, void* destination, uint64_t count);
    void (*close)(VMInstance* instance, void* stream);
    void* (*malloc)(VMInstance* instance, uint64_t size);
    void (*free)(VMInstance* instance, void* block);
    int (*swap_ref_32)(VMInstance* instance, int oldValue, int newValue, bool stored);
};

// Flags of VM::init and VM::reinit.
constexpr int LOAD_BUILTINS = 1;
// Flag of VM::globalInit.
constexpr int NO_DEFAULT_INSTANCE = 2;
// A class name with its terminator must stay below this.
constexpr int TQVM_MAX_PATH = 4096;

class VM {
public:
    // --- Instance and lifecycle
    static int globalInit(const Config* config, int flags);
    static VMInstance* allocInstance();
    static void setActiveInstance(VMInstance* instance);
    static VMInstance* getActiveInstance();
    // Not supported: releases the block and stops the process.
    [[noreturn]] static void freeInstance(VMInstance* instance);
    static int init(const Config* config, int flags);
    static int reinit(int flags);
    static int loadBuiltins();
    static int loadModule(const char* className);

    // --- Calls and objects
    static int call(const char* className, const char* function, const Box* args, int count, Box& result);
    static int call(const char* className, const char* function, const Box* args, int count);
    static int callNamed(const char* function, const Box* args, int count, Box& result);
    static int newObject(const char* className, const Box* args, int count, Box& out);
    static int setNativeFunction(const char* className, const char* function, NativeFunction fn);
    static int setNativeDestructor(const char* className, NativeDestructor fn);
    static int objectInstanceOf(const char* className, const Box& object, bool* result);
    static int typeExtends(const char* type, const char* base, bool* result);
    static int getClassName(const Box& object, char* buffer, int size);
    static int forceGC(bool full);
    static int debugConfig(int command);

    // --- Roots and values
    static Root allocRoot();
    // The four below report "FAILED VMImp::<name>" and change nothing when
    // given root 0 or an index the instance never handed out; they return 1
    // then (getRoot returns the null value).
    static int setRoot(Root root, const Box& value);
    static Box getRoot(Root root);
    static int clearRoot(Root root);
    static int freeRoot(Root& root);
    static Box i32Box(int value);
    static Box nullBox();
    static bool isNull(const Box& value);
    static const char* getErrorMessage();

    // --- Data access
    static int getField(const char* className, const char* member, const Box& object, Box* value);
    static int setField(const char* className, const char* member, const Box& object, const Box& value);
    static int getMemberData(const Box& object, int offset, int length, void* destination);
    static int setMemberData(const Box& object, int offset, int length, const void* source);
    static int getMemberVariableOffset(const char* className, const char* member, int* offset);
    static int describeMemberVariable(const char* className, const char* member, bool searchBases,
                                      char* typeClass, int typeClassSize, char* declaredType,
                                      int declaredTypeSize, int* offset, int* storageSize);
    static int getArray(const Box& array, Array* view);
    // The same view with the storage class of the elements, as `.member`
    // declares storage: 1, 2 or 4 for integers of that many bytes, 8 for
    // doubles, 16 and up for references. For natives that write into arrays.
    static int getArray(const Box& array, Array* view, int* storageClass);
    static int getByteArray(const Box& object, ByteArray* view, int size);
    static int getArrayDataOffset(int* offset);
    static int stringFromUTF8Bytes(const char* text, Box& result, bool root);
    static int UTF8BytesFromString(const Box& string, char* buffer, int size);
    // The UTF-16 code units of a live tqlang.String, read in place (valid
    // until the next allocation may move them); 1 when the box names none.
    static int stringUnits(const Box& string, const uint16_t** units, int32_t* count);
};

} // namespace tqvm
