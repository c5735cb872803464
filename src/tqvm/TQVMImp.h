#pragma once

// The VM instance and the records the rest of the VM works on: classes
// (`Module`), functions, variables, interned strings and name pairs.
//
// Names: every text the VM deals with is interned once and known by a dense
// string id; every class, function and variable is named by the interned pair
// (class name id, member name id), whose dense pair id is also the index of
// the record registered under it. A class is the pair (class name id, 0),
// since the empty string has id 0.

#include "tqvm/TQVM.h"
#include "tqvm/TQVMContainers.h"
#include "tqvm/TQVMHeap.h"

#include <cstddef>
#include <cstdint>

namespace tqvm {

// Kind byte that starts every record reachable from the pair table.
enum ItemKind : uint8_t {
    ITEM_MEMBER_VARIABLE = 1,
    ITEM_MEMBER_FUNCTION = 2,
    ITEM_STATIC_VARIABLE = 3,
    ITEM_STATIC_FUNCTION = 4,
    ITEM_MODULE = 5,
    ITEM_STRING_CONSTANT = 6,
};

struct Item {
    uint8_t kind;
};

// Storage classes of variables (and of array elements).
enum StorageClass : uint16_t {
    STORAGE_I8 = 1,
    STORAGE_I16 = 2,
    STORAGE_I32 = 4,
    STORAGE_F64 = 8,
    STORAGE_OBJECT = 16,   // object handle, traced by the collector
    STORAGE_FUNCPTR = 17,  // {object handle, function pair id}, traced
    STORAGE_ENGINE_REF = 18, // engine handle whose references the host counts
};

// Results of class loading. None has a row in the error text table: the
// loader writes its own line into the message buffer (a failed parent or
// referenced class leaves the line of the class that failed).
enum LoadResult {
    LOAD_OK = 0,
    LOAD_FAILED = 1,       // a parent or referenced class failed, or a name names a non-class
    LOAD_NOT_FOUND = 2,    // the open hook has no such class
    LOAD_BAD_VERSION = 3,  // format version other than 6
    LOAD_MALFORMED = 4,    // truncated, or counts, indexes or offsets that do not fit
    LOAD_NAME_MISMATCH = 5, // the file holds a class of another name
    LOAD_PARENT_CYCLE = 6, // the parent chain leads back to a class being loaded
};

constexpr int TQVM_CLASS_VERSION = 6;
constexpr int TQVM_CLASS_HEADER_SIZE = 124;
// Largest class file body (everything after the header) the loader accepts;
// bounds what a corrupt header can make it allocate.
constexpr int64_t TQVM_MAX_CLASS_BODY = 16 * 1024 * 1024;
constexpr uint32_t TQVM_HASH_BUCKETS = 5167;

// ---------------------------------------------------------------------------
// Class file records, as laid out in the file (little-endian).

struct VariableRecord {
    uint32_t nameIndex;
    uint32_t typeIndex;
    uint32_t declaredTypeIndex;
    uint16_t unused;
    uint16_t storageClass;
};
static_assert(sizeof(VariableRecord) == 16, "variable record is 16 bytes in the file");

// A function's header. Its data region, at dataOffset in the code area, holds
// the local defaults (8 bytes per local), the bytecode, then the exception
// (4-byte), debug (8-byte) and jump table (8-byte) entries.
struct FunctionHeader {
    uint32_t nameIndex;
    uint16_t minArguments;
    uint16_t maxArguments;
    uint16_t returnsValue;
    uint16_t unused;
    int32_t dataOffset;
    int32_t dataLength;
    int32_t parameterCount;
    int32_t localCount;
    int32_t codeLength;
    int32_t exceptionCount;
    int32_t debugCount;
    int32_t jumpCount;

    uint8_t* getLocalPointer(uint8_t* base) const { return base + dataOffset; }
    uint8_t* getCodePointer(uint8_t* base) const { return getLocalPointer(base) + 8 * (int64_t)localCount; }
    uint8_t* getExceptionPointer(uint8_t* base) const { return getCodePointer(base) + codeLength; }
    uint8_t* getDebugPointer(uint8_t* base) const { return getExceptionPointer(base) + 4 * (int64_t)exceptionCount; }
    uint8_t* getJumpTablePointer(uint8_t* base) const { return getDebugPointer(base) + 8 * (int64_t)debugCount; }
    // Bytes the sections take; a loaded header never exceeds its dataLength.
    int64_t sectionBytes() const
    {
        return 8 * (int64_t)localCount + codeLength + 4 * (int64_t)exceptionCount + 8 * (int64_t)debugCount +
               8 * (int64_t)jumpCount;
    }
};
static_assert(sizeof(FunctionHeader) == 44, "function header is 44 bytes in the file");

struct Module;

struct Variable : Item {
    VariableRecord record;
    uint32_t pair;          // (class name, variable name)
    uint32_t nameId;
    uint32_t typePair;      // (type name, empty string)
    uint32_t declaredTypeId;
    // Member: byte offset in the object. Static of class 16 or 17: index of its
    // static root. Any other static: byte offset of its 8-byte slot in the
    // static data area.
    int32_t location;

    int getStorageClass() const { return record.storageClass; }
    int getStorageSize() const
    {
        return (record.storageClass == STORAGE_F64 || record.storageClass == STORAGE_FUNCPTR) ? 8 : 4;
    }
    int getHandleOffset() const
    {
        return (record.storageClass == STORAGE_OBJECT || record.storageClass == STORAGE_FUNCPTR) ? location : -1;
    }
};

struct Function : Item {
    FunctionHeader header;
    uint32_t nameId;
    uint32_t pair;       // (class name, function name)
    int32_t slot;        // virtual slot of a member function; 0 for statics
    int32_t frameSize;   // 8 × (locals + maximum operand height, at least 1), set by verification
    Module* module;
    uint64_t instructionCount; // profiling counters, counted only while profiling
    uint64_t allocationCount;
    uint64_t callCount;
    NativeFunction native; // null for script functions
    // Into the linked copy of the code area, set by linking.
    uint8_t* code;
    uint8_t* localDefaults;
    uint8_t* exceptionTable;
    uint8_t* debugTable;

    int getLocalCount() const { return header.localCount; }
    int getParameterCount() const { return header.parameterCount; }
};

// The class record. Its virtual table: [0] the parent's table (null for a
// root class), [1] the class record, [2 .. 2 + slots - 1] the member function
// of each slot, then null. Objects start with a pointer to it.
struct Module : Item {
    int32_t tracedCount;       // members of classes 16 and 17, parent's first
    int16_t* tracedOffsets;    // ... ended by -1
    int32_t engineRefCount;    // members of class 18, parent's first
    int16_t* engineRefOffsets; // ... ended by -1
    NativeDestructor nativeDestructor;
    Module* parent;
    int32_t instanceSize;
    uint8_t* defaultImage;     // virtual table pointer, then zeros
    uint64_t allocationCount;
    uint8_t header[TQVM_CLASS_HEADER_SIZE]; // as read; byte 89 holds an array class's element class
    uint32_t classPair;        // (class name, empty string)
    bool staticsInitialised;
    int32_t slotCount;
    void** vtable;
    Function* functions;       // statics first
    Variable* staticVariables;
    Variable* memberVariables;
    uint32_t* stringIds;       // by file string index
    uint32_t* pairIds;         // by file pair index
    uint8_t* code;             // the code area as read
    uint8_t* linkedCode;       // the linked copy, same size
    Function* staticFunctions;
    Function* memberFunctions;
    // Non-zero once the static initialiser of this class or of an ancestor
    // failed (the interpreter's code), or its code failed to link
    // (LOAD_MALFORMED): such a class never reports itself loaded again.
    int32_t staticsFailure;

    int32_t headerI32(int offset) const
    {
        return (int32_t)((uint32_t)header[offset] | ((uint32_t)header[offset + 1] << 8) |
                         ((uint32_t)header[offset + 2] << 16) | ((uint32_t)header[offset + 3] << 24));
    }
    int32_t getVersion() const { return headerI32(4); }
    uint32_t getNameIndex() const { return (uint32_t)headerI32(8); }
    uint32_t getParentIndex() const { return (uint32_t)headerI32(16); }
    int32_t getStaticVariableCount() const { return headerI32(92); }
    int32_t getMemberVariableCount() const { return headerI32(96); }
    int32_t getStaticFunctionCount() const { return headerI32(100); }
    int32_t getMemberFunctionCount() const { return headerI32(104); }
    int32_t getPairCount() const { return headerI32(108); }
    int32_t getStringCount() const { return headerI32(112); }
    int32_t getStringBytes() const { return headerI32(116); }
    int32_t getCodeLength() const { return headerI32(120); }
    int32_t getFunctionCount() const { return getStaticFunctionCount() + getMemberFunctionCount(); }
    uint8_t getElementStorageClass() const { return header[89]; }
    void setElementStorageClass(uint8_t storageClass) { header[89] = storageClass; }

    // Whether `pair` is the class pair of this class or of an ancestor.
    bool isInstanceOf(uint32_t pair) const;
};

// ---------------------------------------------------------------------------
// Interned strings and pairs: hash chains over dense ids.

struct StringEntry {
    uint32_t id;
    uint32_t hash;
    int32_t length;
    StringEntry* next;
};

struct PairEntry {
    uint32_t first;
    uint32_t second;
    uint32_t id;
    PairEntry* next;
};

// ---------------------------------------------------------------------------
// Interpreter stacks and their frames.

// One script call in progress, in its stack's frame array: the function it
// runs and where its caller goes on. frames[1] is the run's entry call
// (its caller is the host); frames[0] is the floor below it.
struct StackFrame {
    // The caller's position past the call, or one of the interpreter's two
    // return stubs: the run's end (the entry frame) or the throw of what a
    // runtime-error function returned (a frame of a fault's error call).
    const uint8_t* position;
    Box* bp;            // the caller's local 0
    Function* function; // the function this frame runs
    // Frames of a fault's error call only: the position past the faulting
    // instruction and the caller's sp when the call was made.
    const uint8_t* faultPosition;
    Box* faultSp;
};
static_assert(sizeof(StackFrame) == 40, "a frame is 40 bytes");

constexpr int TQVM_STACK_SLOTS = 8188;
// Every call enters its callee at least one slot above its caller's local 0
// (the call sequence refuses one that would not), so a frame's index never
// exceeds its caller's bp index: the slots bound the calls, and one frame
// more serves a trace of the innermost function.
constexpr int TQVM_STACK_FRAMES = TQVM_STACK_SLOTS + 1;

// slots[0] is the floor: it holds no value (zero) and sp addresses it while
// the stack is empty, so the first push lands in slots[1] and the stack
// pointer never leaves the array.
struct Stack {
    Stack* newer;
    Stack* older;
    uint64_t unused;
    Box* top; // highest live slot (the floor when empty), published before allocations and native calls
    Box slots[TQVM_STACK_SLOTS];
    StackFrame frames[TQVM_STACK_FRAMES];
};
static_assert(offsetof(Stack, frames) == 65536, "a stack's slots are one 64 KiB block");

// ---------------------------------------------------------------------------
// The instance. Allocated as one zeroed block; every member is plain data.

// One class file being read, linked into the chain of classes whose parents
// are still being resolved; a name met twice on that chain is a parent loop.
struct LoadingClass {
    const char* name;
    LoadingClass* outer;
};

struct VMImp {
    // Work sets of class loading: class names still to load (taken LIFO),
    // loaded classes still to link (LIFO), classes whose static initialiser is
    // pending (FIFO, so parents run before children).
    VMArraySet<uint32_t> m_toLoad;
    VMArraySet<Module*> m_toLink;
    VMArraySet<uint32_t> m_toInit;
    char m_message[1024];
    uint32_t m_errorRoot;
    int32_t m_profiling;
    uint32_t m_boolPair;
    uint32_t m_doublePair;
    uint32_t m_intPair;
    uint32_t m_pairBucketCount;
    PairEntry* m_pairBuckets[TQVM_HASH_BUCKETS];
    HEAP<Item*> m_items;            // by pair id: the record the pair names, or null
    HEAP<PairEntry*> m_pairEntries; // by pair id; always as long as m_items
    uint32_t m_stringBucketCount;
    StringEntry* m_stringBuckets[TQVM_HASH_BUCKETS];
    HEAP<char> m_stringBytes;           // every text followed by a NUL
    HEAP<uint32_t> m_stringOffsets;     // by string id: offset in m_stringBytes
    HEAP<char> m_staticData;            // 8-byte slots of non-object statics
    CHUNK_POOL<Stack> m_stackPool;
    Stack* m_stackHead; // newest stack in use
    Stack* m_stackTail; // oldest
    TQVMHeap m_heap;
    Config m_config;
    uint32_t m_staticStringId; // "<static>", interned on first use
    LoadingClass* m_loading;   // innermost class file being read
    char m_codeRefusal[256];   // why processModuleCode last refused a class
    // The string object of the empty string constant. Other constants are
    // recorded under the pair (0, string id), but for the empty string that
    // is pair 0, which lookups return for "not found". Valid while
    // s_reinit_count still equals the epoch it was made in.
    uint32_t m_emptyString;
    int32_t m_emptyStringEpoch;

    // --- Lifecycle and errors (TQVM.cpp)
    int init(const Config* config);
    int reinit();
    int loadBuiltins();
    VMInstance* asInstance() { return reinterpret_cast<VMInstance*>(this); }
    // Every code of the embedding interface passes through here: a code below
    // 256 empties the buffer first; the text of its low byte, if it has one,
    // is appended as a line. Returns the code.
    int errorOccurred(int code);
    // Replaces the buffer with one formatted text (no line end) of at most
    // 1,022 characters; error lines of outer levels follow it.
    void setMessage(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // --- Strings and pairs (TQVMConstants.cpp)
    static uint32_t hashString(const char* data, int length);
    uint32_t constantString(const char* text, int length, bool create);
    // Whether the text is interned, and its id; unlike constantString this
    // tells the empty string (id 0) from a text that was never interned.
    bool findString(const char* text, int length, uint32_t* id);
    // Null for an id that was never handed out. Valid until the next string
    // is interned.
    const char* getStringForId(uint32_t id);
    int32_t getStringCount() const { return m_stringOffsets.count; }
    uint32_t constantPair(uint32_t first, uint32_t second, bool create);
    // False (and both ids 0) for a pair id that was never handed out.
    bool explodeConstantPair(uint32_t pair, uint32_t out[2]);
    void constantPairDebug(uint32_t pair, int form);
    int moduleToPair(const char* className, uint32_t* out);
    int validatePair(const char* className, const char* memberName, int kindA, int kindB, Item** out);
    // The record registered under a pair id; null when none is, or the id is
    // out of range.
    Item* getItem(uint32_t pair);
    void setItem(uint32_t pair, Item* item);
    // The class registered under a class name id, or null.
    Module* findModule(uint32_t nameId);
    void constantStringReinit();
    void constantPairReinit();
    // Walks both tables and stops the process unless every chain entry sits
    // in its hash's bucket, every id has exactly one entry, and each text is
    // NUL-ended where its length says. For tests; costs nothing otherwise.
    void checkConstants();

    // --- Class loading (TQVMLoader.cpp)
    int loadModule(const char* name);
    int loadModuleInternal(const char* name, int depth);
    // Frees a class record and every array it owns.
    static void freeModule(Module* module);

    // --- Verification and linking (TQVMLink.cpp): mode 0 verifies, mode 1 links.
    // 0, or LOAD_MALFORMED with the reason in m_codeRefusal: mode 0 refuses
    // code the interpreter could not run safely (the caller frees the class),
    // mode 1 withdraws a class whose names or operands do not link.
    int processModuleCode(Module& module, int mode);

    // --- Objects and arrays (TQVMObjects.cpp)
    // Releases what a dying object holds: its engine handles through
    // swap_ref_32, then the native destructors of its class and ancestors.
    static void objectDestructor(uint32_t handle);
    void forceGC(bool full);
    // The array's memory after the resize; engine handles cut off by a
    // shrink are released first. Raises a native error for a negative count.
    uint8_t* reallocArrayInstance(uint32_t handle, uint8_t* memory, int32_t newCount, int storageClass);
    void fillArray(uint32_t handle, uint8_t* memory, int storageClass, const Box& value);
    // Elements 0 to min(counts) - 1 of the source into the destination.
    void copyArray(uint32_t dest, uint8_t* destMemory, int storageClass, uint32_t source, uint8_t* sourceMemory);

    // --- Interpreter (TQVMInterpreter.cpp)
    // Runs `fn` (script or native) to completion on a stack of its own; the
    // stack argument is always null. 0 with *result set (0 when nothing is
    // returned); ERR_STACK_OVERFLOW on a stack overflow or a debug block
    // failure; ERR_UNCAUGHT_EXCEPTION for an exception no handler caught
    // (*result = 0, the exception in the error root); 1 when a
    // string could not be made. Other failures leave *result unwritten.
    int invoke(Stack* stack, Function* fn, signed char argc, const Box* args, Box* result);
    // invoke for the embedding interface: refuses argument counts that do not
    // fit an invoke with 1.
    int run(Function* fn, const Box* args, int argc, Box* result);
    // Takes a stack from the pool and makes it the newest active one.
    Stack* allocStack();
    // Unlinks a stack from the active list and gives it back to the pool.
    void deallocStack(Stack* stack);

    // --- Exceptions and traces (TQVMExceptions.cpp)
    // Appends one line per caller, from the caller of the function `frame`
    // runs outward to the run's entry function, to the text already in the
    // buffer. `bp` is local 0 of the function `frame` runs.
    void stackTrace(const StackFrame* frame, const Box* bp, char* buffer, int size);
};

// One row of the error text table; the table ends with a zero row.
struct ErrorText {
    int code;
    const char* text;
};
extern const ErrorText error_text[];

// Bytes of one array element of a storage class (0 for a class arrays do
// not hold) and the heap kind of an array of them.
int elementSize(int storageClass);
HeapKind arrayKind(int storageClass);
// The class of a live object: word 1 of the virtual table at its byte 0.
Module* objectClass(const uint8_t* object);
// New white objects, made from the class's instance template. Both raise a
// native error when the heap cannot give one (no handle left, a negative or
// too large count, or called from a destructor).
uint32_t createModuleInstance(Module* module);
uint32_t createModuleArrayInstance(Module* arrayModule, int32_t count, int storageClass);

extern VMImp* s_imp;
extern Config s_global_config;
extern int s_global_init;
extern int s_reinit_count;
extern int s_reinit_occupied;

} // namespace tqvm
