/*
 * Implements the embedding interface on top of the one active VMImp that s_imp points to.
 * globalInit stores the host hooks and usually makes an instance, init fills that instance's
 * tables, and only then can classes be loaded and called. Calls by name resolve the class and
 * member to an item, check its kind and run it. Failures go through errorOccurred, which adds a
 * line to the instance's message buffer and returns the code, so each level can wrap the code of
 * the level below.
 */
#include "tqvm/TQVM.h"

#include "TQAssert.h"
#include "tqvm/TQVMImp.h"
#include "tqvm/TQVMOpcodes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tqvm {

// Most facade functions use this pointer directly, so an instance must be active and initialised
// before they are called.
VMImp* s_imp = nullptr;
// Hooks used to allocate instances, and for other blocks as long as the active instance has no
// hooks of its own.
Config s_global_config;
int s_global_init = 0;
int s_reinit_count = 0;
int s_reinit_occupied = 0;

// Texts of the embedding interface's codes, looked up by a code's low byte.
const ErrorText error_text[] = {
    {ERR_PAIR_LOAD, "VM::validatePair couldn't load module"},
    {ERR_PAIR_NOT_LOADED, "VM::validatePair module wasn't loaded"},
    {ERR_PAIR_KIND, "VM::validatePair type mismatch"},
    {ERR_NEW_NO_CLASS, "VM::newObject failed to find module"},
    {ERR_NEW_NO_CONSTRUCTOR, "VM::newObject failed to find constructor"},
    {ERR_NEW_TOO_FEW_ARGUMENTS, "VM::newObject too few arguments provided to constructor"},
    {ERR_NEW_TOO_MANY_ARGUMENTS, "VM::newObject too many arguments provided to constructor"},
    {ERR_NEW_CONSTRUCTOR_FAILED, "VM::newObject call to constructor failed"},
    {ERR_CALL_NAMED_NO_NAME, "VM::callNamed Couldn't find string entry"},
    {ERR_CALL_NAMED_NULL_RECEIVER, "VM::callNamed Callee is null"},
    {ERR_CALL_NAMED_NOT_IN_VTABLE, "VM::callNamed Couldn't find function in vtable"},
    {ERR_CALL_NAMED_FAILED, "VM::callNamed Invoke failed"},
    {ERR_CALL_NO_FUNCTION, "VM::call Function doesn't exist"},
    {ERR_CALL_TOO_FEW_ARGUMENTS, "VM::call Too few parameters"},
    {ERR_CALL_TOO_MANY_ARGUMENTS, "VM::call Too many parameters"},
    {ERR_CALL_FAILED, "VM::call Invoke failed"},
    {ERR_FIELD_NULL_OBJECT, "VM:getField field does not exist"},
    {ERR_FIELD_NAMES_UNKNOWN, "VM:getField field does not exist"},
    {ERR_FIELD_NOT_FOUND, "VM:getField field does not exist"},
    {ERR_FIELD_NOT_VARIABLE, "VM:getField field does not exist"},
    {ERR_NATIVE_LOAD, "VM:setNativeFunction failed"},
    {ERR_NATIVE_NAMES_UNKNOWN, "VM:setNativeFunction failed"},
    {ERR_NATIVE_NOT_FOUND, "VM:setNativeFunction failed"},
    {ERR_NATIVE_NOT_FUNCTION, "VM:setNativeFunction failed"},
    {ERR_DESTRUCTOR_LOAD, "VM:setNativeDestructor failed"},
    {ERR_DESTRUCTOR_NAME_UNKNOWN, "VM:setNativeDestructor failed"},
    {ERR_DESTRUCTOR_NO_CLASS, "VM:setNativeDestructor failed"},
    {ERR_DESTRUCTOR_FAILED, "VM:setNativeDestructor failed"},
    {ERR_OFFSET_NOT_FOUND, "VM::getMemberVariableOffset Failed to find member variable"},
    {ERR_SET_MEMBER_DATA, "VM::setMemberData Null object passed."},
    {ERR_GET_MEMBER_DATA, "VM::getMemberData Null object passed."},
    {ERR_DESCRIBE_NAME_UNKNOWN, "VM::describeMemberVariable Couldn't find variable"},
    {ERR_DESCRIBE_NOT_FOUND, "VM::describeMemberVariable Couldn't find variable"},
    {ERR_DESCRIBE_NO_CLASS, "VM::describeMemberVariable Couldn't find module"},
    {ERR_DESCRIBE_NOT_IN_BASES, "VM::describeMemberVariable Couldn't find variable"},
    {ERR_DESCRIBE_EMPTY_NAME, "VM::describeMemberVariable Null or empty klass or field"},
    {ERR_STACK_OVERFLOW, "VMImp::invoke stack overflow."},
    {ERR_UNCAUGHT_EXCEPTION, "VMImp::invoke uncaught exception."},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Memory and the fatal stop

namespace {
// allocInstance hands out zeroed memory, so m_config.malloc stays null until VMImp::init copies
// the hooks in. Up to that point, or with no active instance, the global hooks serve.
const Config& activeHooks()
{
    return (s_imp && s_imp->m_config.malloc) ? s_imp->m_config : s_global_config;
}
} // namespace

void* __TQVM_MALLOC(const char*, int, uint64_t size)
{
    const Config& hooks = activeHooks();
    return hooks.malloc(s_imp ? s_imp->asInstance() : nullptr, size);
}

// Never returns null: a refused allocation leaves as a thrown NativeError, so a caller needs no
// check but must be ready for the unwinding.
void* hostBlock(uint64_t size)
{
    void* block = TQVM_MALLOC(size);
    if (!block) TQ_RAISE("script heap: the host could not provide %llu bytes", (unsigned long long)size);
    return block;
}

// The block goes to the hooks active now, not to those that allocated it. The instance that was
// active at allocation, or one with matching hooks, must therefore be active here.
void __TQVM_FREE(const char*, int, void* block)
{
    if (!block) return;
    const Config& hooks = activeHooks();
    hooks.free(s_imp ? s_imp->asInstance() : nullptr, block);
}

void dieAPainfullDeath(const char* message)
{
    TQFatal_stopBare(message);
}

// ---------------------------------------------------------------------------
// Errors

int VMImp::errorOccurred(int code)
{
    // A code below 256 wraps no inner code, so it starts a fresh message, while a larger one adds
    // to the lines already there. For example, 18 from validatePair becomes 18 * 256 + 65 = 4673
    // in callChecked: the first line is kept, and the low byte 65 selects the second.
    if (code < 256) m_message[0] = 0;
    // The zero row ends the search, so a code that is not in the table adds no line.
    for (const ErrorText* row = error_text; row->code; row++) {
        if (row->code != (code & 0xFF)) continue;
        size_t used = strlen(m_message);
        size_t room = sizeof(m_message) - 1 - used;
        // Cut an over-long line but keep the buffer terminated.
        snprintf(m_message + used, room + 1, "%s\n", row->text);
        break;
    }
    return code;
}

// Replaces the whole message. An errorOccurred call that follows must pass a code of at least 256,
// or it wipes this text again.
void VMImp::setMessage(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(m_message, sizeof(m_message) - 1, fmt, ap);
    va_end(ap);
    m_message[sizeof(m_message) - 1] = 0;
}

// ---------------------------------------------------------------------------
// Instance lifecycle

namespace {
// Ids every instance starts with: string 0 is the empty string, then "bool",
// "int" and "double"; pair 0 is (0, 0), then the three built-in type pairs.
// The 16-bit array class is queued so the first load brings in what script
// strings are made of.
void reserveIds(VMImp* imp)
{
    // The order of these calls fixes the ids, so the string and pair tables must be empty when
    // this runs.
    imp->constantString("", 0, true);
    uint32_t boolId = imp->constantString("bool", 4, true);
    uint32_t intId = imp->constantString("int", 3, true);
    uint32_t doubleId = imp->constantString("double", 6, true);
    imp->constantPair(0, 0, true);
    imp->m_boolPair = imp->constantPair(boolId, 0, true);
    imp->m_intPair = imp->constantPair(intId, 0, true);
    imp->m_doublePair = imp->constantPair(doubleId, 0, true);
    static const char kShortArray[] = "tqlang.Array<tqlang.Short>";
    // sizeof counts the terminating NUL, which is not part of the string's length.
    imp->m_toLoad.push(imp->constantString(kShortArray, (int)sizeof(kShortArray) - 1, true));
}
} // namespace

int VMImp::init(const Config* config)
{
    printf("VM::init\n");
    // The hooks come first, because the allocations of the active instance are served from
    // m_config once it is filled in.
    m_config = *config;
    m_heap.init();
    // Taken right after the heap is set up so that the error object gets root 0, the index
    // hostRoot refuses to hosts.
    m_errorRoot = m_heap.allocAndClearStaticRoot();

    m_pairBucketCount = TQVM_HASH_BUCKETS;
    m_stringBucketCount = TQVM_HASH_BUCKETS;
    m_items.init(1024, 0);
    m_pairEntries.init(1024, 0);
    m_stringBytes.init(131072, 0);
    m_stringOffsets.init(8192, 0);
    m_staticData.init(65536, 0);
    m_stackPool.init(4);
    m_toLoad.init(256);
    m_toLink.init(256);
    m_toInit.init(256);
    m_stackHead = m_stackTail = nullptr;
    m_staticStringId = 0;
    m_loading = nullptr;
    m_message[0] = 0;

    reserveIds(this);
    return 0;
}

// Empties the instance for reuse without allocating a new one. m_config is not touched, so the
// host hooks stay in force. Items and names are dropped, so classes have to be loaded again and
// native functions attached again.
int VMImp::reinit()
{
    s_reinit_count++;
    if (s_reinit_occupied) fputs("VM::reinit() WTF?", stderr);
    s_reinit_occupied = 1;

    // The heap goes before the tables, while the classes and names that the destructor callback
    // may need still exist.
    m_heap.reinit(objectDestructor);
    constantPairReinit();
    constantStringReinit();
    m_stringBytes.clear();
    m_stringOffsets.clear();
    m_staticData.clear();
    m_items.clear();
    m_pairEntries.clear();
    m_toLoad.clear();
    m_toLink.clear();
    m_toInit.clear();
    m_stackHead = m_stackTail = nullptr;
    m_staticStringId = 0;
    m_loading = nullptr;

    // Same order as in init: the error root is the first one taken from the emptied heap, then the
    // fixed ids are entered in the empty tables.
    m_errorRoot = m_heap.allocAndClearStaticRoot();
    reserveIds(this);
    s_reinit_occupied = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// The facade: instance and lifecycle

int VM::globalInit(const Config* config, int flags)
{
    if (!config) return 1;
    // Copied by value, so the caller's Config need not outlive this call.
    s_global_config = *config;
    registerInOps();
    s_global_init = 1;
    // With NO_DEFAULT_INSTANCE the host has to call allocInstance and setActiveInstance itself,
    // since init returns 1 when no instance is active.
    if (!(flags & NO_DEFAULT_INSTANCE)) setActiveInstance(allocInstance());
    return 0;
}

VMInstance* VM::allocInstance()
{
    if (!s_global_config.malloc) return nullptr;
    // No constructor runs: the zeroed block is the starting state. The instance is usable only
    // after VMImp::init, and globalInit must have supplied the malloc hook before.
    VMImp* imp = (VMImp*)s_global_config.malloc(nullptr, sizeof(VMImp));
    memset((void*)imp, 0, sizeof(VMImp));
    imp->m_pairBucketCount = TQVM_HASH_BUCKETS;
    imp->m_stringBucketCount = TQVM_HASH_BUCKETS;
    return imp->asInstance();
}

// Only switches the pointer. A newly allocated instance still needs init while it is active.
void VM::setActiveInstance(VMInstance* instance)
{
    s_imp = reinterpret_cast<VMImp*>(instance);
}

VMInstance* VM::getActiveInstance()
{
    return s_imp ? s_imp->asInstance() : nullptr;
}

void VM::freeInstance(VMInstance* instance)
{
    if (s_global_config.free) s_global_config.free(nullptr, instance);
    if (s_imp == reinterpret_cast<VMImp*>(instance)) s_imp = nullptr;
    dieAPainfullDeath("Haven't properly implemented freeInstance");
}

int VM::init(const Config* config, int flags)
{
    // The first init also does the global set-up, with a default instance. A null config fails
    // there with 1; after a successful globalInit, null is accepted and means the stored global
    // hooks.
    if (s_global_init != 1) {
        int rc = globalInit(config, 0);
        if (rc) return rc;
    }
    if (!s_imp) return 1;
    int rc = s_imp->init(config ? config : &s_global_config);
    if (rc) return rc;
    if (flags & LOAD_BUILTINS) return loadBuiltins();
    return 0;
}

int VM::reinit(int flags)
{
    int rc = s_imp->reinit();
    if (rc) return rc;
    // The built-in classes were dropped with the rest, so a caller that needs them passes
    // LOAD_BUILTINS again.
    if (flags & LOAD_BUILTINS) return loadBuiltins();
    return 0;
}

int VM::loadBuiltins()
{
    return s_imp->loadBuiltins();
}

int VM::loadModule(const char* className)
{
    return s_imp->loadModule(className);
}

// ---------------------------------------------------------------------------
// The facade: calls and objects

namespace {
// Runs `fn` with the caller's arguments; `argc` has been checked against the
// function's bounds.
int runChecked(Function* fn, const Box* args, int count, Box* result)
{
    // run is given a real Box to write to even when the caller wants no result.
    Box ignored;
    return s_imp->run(fn, args, count, result ? result : &ignored);
}

int callChecked(const char* className, const char* function, const Box* args, int count, Box* result)
{
    Item* item = nullptr;
    int rc = s_imp->validatePair(className, function, ITEM_MEMBER_FUNCTION, ITEM_STATIC_FUNCTION, &item);
    if (rc) return s_imp->errorOccurred(rc * 256 + ERR_CALL_NO_FUNCTION);
    Function* fn = (Function*)item;
    // Both bounds include the receiver of a member function, which the caller passes as args[0].
    if (count < fn->header.minArguments) return s_imp->errorOccurred(ERR_CALL_TOO_FEW_ARGUMENTS);
    if (count > fn->header.maxArguments) return s_imp->errorOccurred(ERR_CALL_TOO_MANY_ARGUMENTS);
    rc = runChecked(fn, args, count, result);
    // A run that ends with 238 returns 238 * 256 + 69 = 60997, so the host finds the outer code
    // with & 0xFF and the cause with / 256.
    if (rc) return s_imp->errorOccurred(rc * 256 + ERR_CALL_FAILED);
    return 0;
}
} // namespace

int VM::call(const char* className, const char* function, const Box* args, int count, Box& result)
{
    return callChecked(className, function, args, count, &result);
}

int VM::call(const char* className, const char* function, const Box* args, int count)
{
    return callChecked(className, function, args, count, nullptr);
}

// Dispatches on the class of the receiver in args[0] instead of a class named by the caller, so an
// overriding function in the object's own vtable is the one that runs. No arguments at all counts
// as a null receiver.
int VM::callNamed(const char* function, const Box* args, int count, Box& result)
{
    uint32_t nameId;
    if (!function || !s_imp->findString(function, (int)strlen(function), &nameId)) return s_imp->errorOccurred(ERR_CALL_NAMED_NO_NAME);
    uint8_t* object = count > 0 ? s_imp->m_heap.getObject(args[0].u32) : nullptr;
    if (!object) return s_imp->errorOccurred(ERR_CALL_NAMED_NULL_RECEIVER);
    Module* module = objectClass(object);
    Function* fn = nullptr;
    for (int slot = 0; slot < module->slotCount && !fn; slot++) {
        // Function entries start at index 2 of the vtable. Slots can be null, and the first one
        // with a matching name wins.
        Function* candidate = (Function*)module->vtable[2 + slot];
        if (candidate && candidate->nameId == nameId) fn = candidate;
    }
    if (!fn) return s_imp->errorOccurred(ERR_CALL_NAMED_NOT_IN_VTABLE);
    int rc = runChecked(fn, args, count, &result);
    if (rc) return s_imp->errorOccurred(rc * 256 + ERR_CALL_NAMED_FAILED);
    return 0;
}

int VM::newObject(const char* className, const Box* args, int count, Box& out)
{
    // A failure before the object exists leaves out null. If the constructor itself fails, out
    // already holds the handle.
    out = nullBox();
    Item* item = nullptr;
    int rc = s_imp->validatePair(className, "", ITEM_MODULE, ITEM_MODULE, &item);
    if (rc) return s_imp->errorOccurred(rc * 256 + ERR_NEW_NO_CLASS);
    Module* module = (Module*)item;
    rc = s_imp->validatePair(className, "<constructor>", ITEM_MEMBER_FUNCTION, ITEM_MEMBER_FUNCTION, &item);
    if (rc) return s_imp->errorOccurred(rc * 256 + ERR_NEW_NO_CONSTRUCTOR);
    Function* ctor = (Function*)item;
    // The new object is passed as an extra first argument, so count is compared with one added.
    if (count + 1 < ctor->header.minArguments) return s_imp->errorOccurred(ERR_NEW_TOO_FEW_ARGUMENTS);
    // callArgs has 33 slots: the receiver and up to 32 arguments.
    if (count + 1 > ctor->header.maxArguments || count + 1 > 33) return s_imp->errorOccurred(ERR_NEW_TOO_MANY_ARGUMENTS);

    uint32_t handle;
    // Operations report by return code, so the exception is turned into a message and a code here.
    // The 1 * 256 keeps errorOccurred from clearing the text that setMessage stored.
    try {
        handle = createModuleInstance(module);
    } catch (const NativeError& e) {
        // No object could be made: the reason, then this call's own line.
        s_imp->setMessage("%s\n", e.message);
        return s_imp->errorOccurred(1 * 256 + ERR_NEW_CONSTRUCTOR_FAILED);
    }
    // No root refers to the object yet. Grey counts as reached in tri-colour marking, so the
    // current cycle does not sweep it while the constructor runs. A caller that keeps the object
    // needs a root for it.
    s_imp->m_heap.whiteToGrey(handle);
    // Writing all 64 bits leaves the upper half zero.
    out.u64 = handle;

    Box callArgs[33];
    callArgs[0] = out;
    for (int i = 0; i < count; i++) callArgs[i + 1] = args[i];
    Box ignored;
    rc = s_imp->run(ctor, callArgs, count + 1, &ignored);
    if (rc) return s_imp->errorOccurred(rc * 256 + ERR_NEW_CONSTRUCTOR_FAILED);
    return 0;
}

int VM::setNativeFunction(const char* className, const char* function, NativeFunction fn)
{
    // Loading first enters the class's names and members in the tables searched below. The
    // loader's code is not wrapped, so errorOccurred starts a fresh message here.
    if (s_imp->loadModule(className)) return s_imp->errorOccurred(ERR_NATIVE_LOAD);
    uint32_t classId, nameId;
    if (!function || !s_imp->findString(className, (int)strlen(className), &classId) ||
        !s_imp->findString(function, (int)strlen(function), &nameId))
        return s_imp->errorOccurred(ERR_NATIVE_NAMES_UNKNOWN);
    Item* item = s_imp->getItem(s_imp->constantPair(classId, nameId, false));
    if (!item) return s_imp->errorOccurred(ERR_NATIVE_NOT_FOUND);
    // The cast to Function below is valid for these two kinds only.
    if (item->kind != ITEM_MEMBER_FUNCTION && item->kind != ITEM_STATIC_FUNCTION) return s_imp->errorOccurred(ERR_NATIVE_NOT_FUNCTION);
    ((Function*)item)->native = fn;
    return 0;
}

int VM::setNativeDestructor(const char* className, NativeDestructor fn)
{
    if (s_imp->loadModule(className)) return s_imp->errorOccurred(ERR_DESTRUCTOR_LOAD);
    uint32_t classId;
    if (!s_imp->findString(className, (int)strlen(className), &classId)) return s_imp->errorOccurred(ERR_DESTRUCTOR_NAME_UNKNOWN);
    Module* module = s_imp->findModule(classId);
    if (!module) return s_imp->errorOccurred(ERR_DESTRUCTOR_NO_CLASS);
    module->nativeDestructor = fn;
    // Objects made before know nothing of it.
    s_imp->m_heap.flagAllForDestruction();
    return 0;
}

// A null object is a failure with return value 1, not a successful false. The result is false in
// both cases, so callers must look at the return value to tell them apart.
int VM::objectInstanceOf(const char* className, const Box& object, bool* result)
{
    *result = false;
    uint32_t pair;
    if (s_imp->moduleToPair(className, &pair)) return 1;
    uint8_t* data = s_imp->m_heap.getObject(object.u32);
    if (!data) return 1;
    *result = objectClass(data)->isInstanceOf(pair);
    return 0;
}

int VM::typeExtends(const char* type, const char* base, bool* result)
{
    *result = false;
    uint32_t typePair, basePair;
    if (s_imp->moduleToPair(type, &typePair) || s_imp->moduleToPair(base, &basePair)) return 1;
    Item* item = s_imp->getItem(typePair);
    // A type whose item is not a class, or that has no item, extends nothing: the call succeeds
    // with false.
    if (item && item->kind == ITEM_MODULE) *result = ((Module*)item)->isInstanceOf(basePair);
    return 0;
}

int VM::getClassName(const Box& object, char* buffer, int size)
{
    // snprintf needs at least one byte for the terminator; longer names are cut to size - 1
    // characters.
    if (size < 1) return 1;
    const char* name = "null";
    // The null object succeeds with the text "null", whereas a handle that resolves to no object
    // returns 1 and leaves buffer alone.
    if (object.u32) {
        uint8_t* data = s_imp->m_heap.getObject(object.u32);
        if (!data) return 1;
        uint32_t ids[2];
        // A pair splits into two string ids, and the first is the class name.
        s_imp->explodeConstantPair(objectClass(data)->classPair, ids);
        name = s_imp->getStringForId(ids[0]);
    }
    snprintf(buffer, (size_t)size, "%s", name);
    return 0;
}

int VM::forceGC(bool full)
{
    s_imp->forceGC(full);
    return 0;
}

// ---------------------------------------------------------------------------
// The facade: roots and values

Root VM::allocRoot()
{
    return Root{s_imp->m_heap.allocDynamicRoot()};
}

namespace {
// Root 0 is the error object's and never a host root; an index past the table
// was never handed out. Either is reported and changes nothing.
bool hostRoot(Root root, const char* operation)
{
    if (root.index != 0 && s_imp->m_heap.isRoot(root.index)) return true;
    printf("FAILED VMImp::%s\n", operation);
    return false;
}
} // namespace

int VM::setRoot(Root root, const Box& value)
{
    if (!hostRoot(root, "setRoot")) return 1;
    s_imp->m_heap.setStaticRoot(root.index, value);
    return 0;
}

Box VM::getRoot(Root root)
{
    if (!hostRoot(root, "getRoot")) return nullBox();
    return *s_imp->m_heap.getRoot(root.index);
}

// The root stays allocated and can be set again; freeRoot is what gives up the index.
int VM::clearRoot(Root root)
{
    if (!hostRoot(root, "clearRoot")) return 1;
    *s_imp->m_heap.getRoot(root.index) = nullBox();
    return 0;
}

int VM::freeRoot(Root& root)
{
    if (!hostRoot(root, "freeRoot")) return 1;
    s_imp->m_heap.freeDynamicRoot(root.index);
    // Zero means no root, so a second freeRoot through the same variable is refused. Copies of the
    // Root still hold the old index and must not be used.
    root.index = 0;
    return 0;
}

Box VM::i32Box(int value)
{
    Box box;
    // The cast to unsigned keeps the upper half zero: -1 is stored as 0x00000000FFFFFFFF, not as
    // 64 set bits.
    box.u64 = (uint32_t)value;
    return box;
}

Box VM::nullBox()
{
    Box box;
    box.u64 = 0;
    return box;
}

bool VM::isNull(const Box& value)
{
    // Only the low half counts, so this suits object Boxes. The integer 0 and a static function's
    // Box, whose handle is 0, also test as null.
    return value.u32 == 0;
}

// This can run script code: with an error object in the error root it calls toString and
// overwrites the collected lines with that text. The pointer returned is the instance's own
// buffer, so copy the text before further VM calls.
const char* VM::getErrorMessage()
{
    Box error = *s_imp->m_heap.getRoot(s_imp->m_errorRoot);
    // Scripts may throw any value; only an error object is asked for its
    // text, since toString reads the error class's fields.
    bool isError = false;
    if (error.u32 && objectInstanceOf("tqlang.Error", error, &isError) == 0 && isError) {
        // The most recent uncaught script exception explains every later
        // failure until the VM is re-initialised.
        Box text;
        char* buffer = s_imp->m_message;
        // A failing toString adds its own lines to the same buffer, which is why the other branch
        // empties it.
        if (call("tqlang.Error", "toString", &error, 1, text) == 0)
            UTF8BytesFromString(text, buffer, (int)sizeof(s_imp->m_message));
        else
            buffer[0] = 0;
    }
    return s_imp->m_message;
}

int VM::getArrayDataOffset(int* offset)
{
    *offset = 16;
    return 0;
}

} // namespace tqvm
