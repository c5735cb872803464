// The instruction families that touch objects, statics, arrays and the heap
// (the pure arithmetic ones are inline in the header).

#include "tqvm/TQVMInstructions.h"

#include "tqvm/TQVMInterpreter.h"
#include "tqvm/TQVMOpcodes.h"

#include <cstdio>
#include <cstring>

namespace tqvm {

namespace {

// objectClass, for memory that may not hold a virtual table yet (a zeroed
// block): such an object has no class.
Module* classOf(const uint8_t* object)
{
    void** vtable;
    memcpy(&vtable, object, sizeof(vtable));
    return vtable ? (Module*)vtable[1] : nullptr;
}

int swapRef(VMImp& vm, uint32_t oldValue, uint32_t newValue)
{
    return vm.m_config.swap_ref_32(vm.asInstance(), (int)oldValue, (int)newValue, true);
}

// The insertion barrier: a handle stored into an object the collector may
// already have traced must not stay white.
void barrier(VMImp& vm, uint32_t container, uint32_t stored)
{
    vm.m_heap.barrier(container, stored);
}

} // namespace

// ---------------------------------------------------------------------------
// Fields

Fault fieldAddress(uint8_t* object, int offset, int width, uint8_t** out)
{
    if (!object) return FAULT_NULL_POINTER;
    const Module* module = classOf(object);
    if (!module || offset < 8 || (int64_t)offset + width > module->instanceSize) return FAULT_TYPE_CAST;
    *out = object + offset;
    return FAULT_NONE;
}

Fault loadField32(uint8_t* object, int offset, Box* out)
{
    uint8_t* p;
    Fault f = fieldAddress(object, offset, 4, &p);
    if (f) return f;
    out->u64 = load32(p);
    return FAULT_NONE;
}

Fault loadField64(uint8_t* object, int offset, Box* out)
{
    uint8_t* p;
    Fault f = fieldAddress(object, offset, 8, &p);
    if (f) return f;
    memcpy(&out->u64, p, 8);
    return FAULT_NONE;
}

Fault storeField32(uint8_t* object, int offset, const Box& value)
{
    uint8_t* p;
    Fault f = fieldAddress(object, offset, 4, &p);
    if (f) return f;
    memcpy(p, &value.u32, 4);
    return FAULT_NONE;
}

Fault storeField64(uint8_t* object, int offset, const Box& value)
{
    uint8_t* p;
    Fault f = fieldAddress(object, offset, 8, &p);
    if (f) return f;
    memcpy(p, &value.u64, 8);
    return FAULT_NONE;
}

Fault storeFieldObject(VMImp& vm, uint32_t handle, uint8_t* object, int offset, const Box& value)
{
    uint8_t* p;
    Fault f = fieldAddress(object, offset, 4, &p);
    if (f) return f;
    barrier(vm, handle, value.handle);
    memcpy(p, &value.u32, 4);
    return FAULT_NONE;
}

Fault storeFieldFuncptr(VMImp& vm, uint32_t handle, uint8_t* object, int offset, const Box& value)
{
    uint8_t* p;
    Fault f = fieldAddress(object, offset, 8, &p);
    if (f) return f;
    barrier(vm, handle, value.fn.handle);
    memcpy(p, &value.u64, 8);
    return FAULT_NONE;
}

Fault storeFieldRef(VMImp& vm, uint8_t* object, int offset, const Box& value)
{
    uint8_t* p;
    Fault f = fieldAddress(object, offset, 4, &p);
    if (f) return f;
    swapRef(vm, load32(p), value.u32);
    memcpy(p, &value.u32, 4);
    return FAULT_NONE;
}

// ---------------------------------------------------------------------------
// Type tests and callees

Fault castTo(const uint8_t* object, uint32_t classPair)
{
    if (!object) return FAULT_NONE;
    const Module* module = classOf(object);
    return (module && module->isInstanceOf(classPair)) ? FAULT_NONE : FAULT_TYPE_CAST;
}

Fault instanceOf(const uint8_t* object, uint32_t classPair, int32_t* out)
{
    if (!object) return FAULT_NULL_POINTER;
    const Module* module = classOf(object);
    if (!module) return FAULT_TYPE_CAST;
    *out = module->isInstanceOf(classPair) ? 1 : 0;
    return FAULT_NONE;
}

Fault virtualCallee(const uint8_t* receiver, int slot, Function** out)
{
    if (!receiver) return FAULT_NULL_POINTER;
    const Module* module = classOf(receiver);
    // A slot of another class's table would be read past this one's end.
    if (!module || slot < 0 || slot >= module->slotCount || !module->vtable[2 + slot]) return FAULT_TYPE_CAST;
    *out = (Function*)module->vtable[2 + slot];
    return FAULT_NONE;
}

Fault interfaceCallee(VMImp& vm, const uint8_t* receiver, uint32_t nameId, Function** out)
{
    if (!receiver) return FAULT_NULL_POINTER;
    const Module* module = classOf(receiver);
    for (int32_t s = 0; module && s < module->slotCount; s++) {
        Function* fn = (Function*)module->vtable[2 + s];
        if (fn && fn->nameId == nameId) {
            *out = fn;
            return FAULT_NONE;
        }
    }
    // The receiver's class lacks the method: an error the script can catch,
    // not the end of the process.
    printf("Couldn't find function in VTable: %s\n", vm.getStringForId(nameId));
    return FAULT_TYPE_CAST;
}

Function* pairCallee(VMImp& vm, int pair)
{
    Item* item = pair > 0 ? vm.getItem((uint32_t)pair) : nullptr;
    if (!item || (item->kind != ITEM_STATIC_FUNCTION && item->kind != ITEM_MEMBER_FUNCTION)) return nullptr;
    return (Function*)item;
}

Fault nonVirtualCallee(VMImp& vm, const uint8_t* receiver, int pair, Function** out)
{
    if (!receiver) return FAULT_NULL_POINTER;
    *out = pairCallee(vm, pair);
    return *out ? FAULT_NONE : FAULT_TYPE_CAST;
}

Fault dynamicCallee(VMImp& vm, Box* fp, int n, Function** out, int* argc)
{
    const uint32_t pair = fp->fn.pair, object = fp->fn.handle;
    Function* fn = pair <= INT16_MAX ? pairCallee(vm, (int)pair) : nullptr;
    if (!fn) {
        printf("InOp:: CALL_DYNAMIC Null Pointer func: %d object: %d \n", (int)pair, (int)object);
        return FAULT_NULL_POINTER;
    }
    if (fn->kind == ITEM_STATIC_FUNCTION) {
        memmove(fp, fp + 1, (size_t)n * sizeof(Box));
        *argc = n;
    } else {
        // The callee's members are reached through its receiver.
        if (!vm.m_heap.getObject(object)) return FAULT_NULL_POINTER;
        fp->fn.pair = 0;
        *argc = n + 1;
    }
    *out = fn;
    return FAULT_NONE;
}

Fault nextIterator(uint8_t* iterator, int offset, int slot, Function** callee)
{
    Box more;
    Fault f = loadField32(iterator, offset, &more);
    if (f) return f;
    *callee = nullptr;
    if (more.u32 == 0) return FAULT_NONE;
    return virtualCallee(iterator, slot, callee);
}

// ---------------------------------------------------------------------------
// Statics

Box* staticSlot(VMImp& vm, int index)
{
    return (Box*)vm.m_staticData.getPointer(index);
}

Box* staticRoot(VMImp& vm, int index)
{
    return vm.m_heap.getRoot((uint32_t)index);
}

void storeStaticRef(VMImp& vm, int index, const Box& value)
{
    Box* slot = staticSlot(vm, index);
    swapRef(vm, slot->u32, value.u32);
    *slot = value;
}

void storeStaticRoot(VMImp& vm, int index, const Box& value)
{
    vm.m_heap.setStaticRoot((uint32_t)index, value);
}

// ---------------------------------------------------------------------------
// Arrays

Fault arrayLength(const uint8_t* array, bool isArray, int32_t* out)
{
    if (!array) return FAULT_NULL_POINTER;
    if (!isArray) return FAULT_TYPE_CAST;
    *out = arrayCount(array);
    return FAULT_NONE;
}

Fault arrayLoadChecked(uint32_t handle, int32_t index, int op, Box* out, int32_t* length)
{
    return arrayLoad(s_imp->m_heap.getObject(handle), isArrayHandle(handle), index, op, out, length);
}

Fault arrayStore(VMImp& vm, uint32_t handle, uint8_t* array, bool isArray, int32_t index, int op,
                 const Box& value, int32_t* length)
{
    const int width = arrayElementWidth(op);
    size_t at;
    Fault f = arrayElement(array, isArray, index, width, length, &at);
    if (f) return f;
    uint8_t* p = array + at;
    if (op == OP_ARRAY_STORE_OBJ || op == OP_ARRAY_STORE_FUNCPTR) barrier(vm, handle, value.handle);
    if (op == OP_ARRAY_STORE_32_REF) swapRef(vm, load32(p), value.u32);
    memcpy(p, &value.u64, (size_t)width);
    return FAULT_NONE;
}

Fault arrayOperand(const uint8_t* array, bool isArray, int storageClass)
{
    if (!array) return FAULT_NULL_POINTER;
    const Module* module = isArray ? classOf(array) : nullptr;
    return (module && module->getElementStorageClass() == storageClass) ? FAULT_NONE : FAULT_TYPE_CAST;
}

Fault arrayLengthCheck(int32_t length)
{
    return length < 0 ? FAULT_ARRAY_BOUNDS : FAULT_NONE;
}

Fault arrayNewCheck(const Module* arrayClass, int storageClass, int32_t length)
{
    const uint8_t held = arrayClass->getElementStorageClass();
    if (held && held != storageClass) return FAULT_TYPE_CAST;
    return arrayLengthCheck(length);
}

// ---------------------------------------------------------------------------
// Constants and new objects

int pushString(VMImp& vm, uint32_t stringId, Box* out)
{
    if (stringId == 0) {
        if (!vm.m_emptyString || vm.m_emptyStringEpoch != s_reinit_count) {
            Box string;
            if (VM::stringFromUTF8Bytes("", string, true) != 0) return 1;
            vm.m_emptyString = string.handle;
            vm.m_emptyStringEpoch = s_reinit_count;
        }
        out->u64 = vm.m_emptyString;
        return 0;
    }
    const uint32_t pair = vm.constantPair(0, stringId, true);
    Item* item = vm.getItem(pair);
    if (item && item->kind == ITEM_STRING_CONSTANT) {
        out->u64 = ((StringConstant*)item)->handle;
        return 0;
    }
    Box string;
    if (VM::stringFromUTF8Bytes(vm.getStringForId(stringId), string, true) != 0) return 1;
    StringConstant* constant = (StringConstant*)TQVM_MALLOC(sizeof(StringConstant));
    constant->kind = ITEM_STRING_CONSTANT;
    constant->handle = string.handle;
    vm.setItem(pair, constant);
    out->u64 = string.handle;
    return 0;
}

int newObject(VMImp& vm, int classPair, Box* out)
{
    Item* item = classPair > 0 ? vm.getItem((uint32_t)classPair) : nullptr;
    if (!item || item->kind != ITEM_MODULE) return 1;
    uint32_t handle;
    try {
        handle = createModuleInstance((Module*)item);
    } catch (const NativeError& e) {
        // No handle left: a failure of the instruction, not a null object.
        printf("tqvm: %s\n", e.message);
        return 1;
    }
    out->u64 = handle;
    return 0;
}

} // namespace tqvm
