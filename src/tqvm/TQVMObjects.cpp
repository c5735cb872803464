// Script objects, arrays and strings: how they are made, resized, filled,
// copied and destroyed, and the embedding interface's access to their data.
//
// Layouts. A class instance starts with a pointer to its class's virtual
// table; its fields follow at the offsets the class assigned. An array is an
// instance of an array class: the virtual table pointer, the element count
// (signed 32-bit) at byte 8, the packed elements from byte 16. A string is a
// "tqlang.String" whose `m_data` holds a "tqlang.Array<tqlang.Short>" of
// UTF-16 code units, without terminator.
//
// Every access from native code checks the object against what it is asked
// for (the field's class, the array flag, the object's size), since the
// handles and offsets it is given come from outside the VM.

#include "tqvm/TQVMImp.h"

#include <cstdio>
#include <cstring>

namespace tqvm {

namespace {

void store32(uint8_t* p, uint32_t v)
{
    memcpy(p, &v, 4);
}

int swapRef(int oldValue, int newValue, bool stored)
{
    return s_imp->m_config.swap_ref_32(s_imp->asInstance(), oldValue, newValue, stored);
}

bool isArray(uint32_t handle)
{
    return handleLive(handle) && (s_handles_meta[handle] & META_ARRAY);
}

// Bytes the object occupies, so native reads and writes stay inside it.
int64_t objectSize(uint32_t handle, const uint8_t* object)
{
    const Module* module = objectClass(object);
    if (isArray(handle))
        return TQVM_ARRAY_DATA_OFFSET + (int64_t)arrayCount(object) * elementSize(module->getElementStorageClass());
    return module->instanceSize;
}

bool interned(const char* text, uint32_t* id)
{
    return text && s_imp->findString(text, (int)strlen(text), id);
}

// The member variable (class, field) of a live instance of that class.
// Returns 0 or the code of getField (81 to 84), recording nothing.
int findField(const char* className, const char* member, uint32_t handle, uint8_t** object, Variable** var)
{
    *object = s_imp->m_heap.getObject(handle);
    if (!*object) return ERR_FIELD_NULL_OBJECT;
    uint32_t classId, memberId;
    bool hasClass = interned(className, &classId), hasMember = interned(member, &memberId);
    if (!hasClass && !hasMember) return ERR_FIELD_NAMES_UNKNOWN;
    if (!hasClass || !hasMember) return ERR_FIELD_NOT_FOUND;
    Item* item = s_imp->getItem(s_imp->constantPair(classId, memberId, false));
    if (!item) return ERR_FIELD_NOT_FOUND;
    if (item->kind != ITEM_MEMBER_VARIABLE) return ERR_FIELD_NOT_VARIABLE;
    // Reading a field of another class would read past a smaller object.
    if (isArray(handle) || !objectClass(*object)->isInstanceOf(s_imp->constantPair(classId, 0, false))) return ERR_FIELD_NOT_FOUND;
    *var = (Variable*)item;
    return 0;
}

// The elements of a live array, with their storage class.
bool arrayView(uint32_t handle, Array* view, int* storageClass)
{
    uint8_t* object = s_imp->m_heap.getObject(handle);
    if (!object || !isArray(handle)) return false;
    view->length = arrayCount(object);
    view->data = object + TQVM_ARRAY_DATA_OFFSET;
    if (storageClass) *storageClass = objectClass(object)->getElementStorageClass();
    return true;
}

// --- UTF-8. Script strings are UTF-16: characters above U+FFFF take a
// surrogate pair. What cannot be represented (malformed UTF-8, a lone
// surrogate, a code unit 0 that would end the C text) becomes U+FFFD.
constexpr uint32_t REPLACEMENT = 0xFFFD;

// Decodes NUL-terminated UTF-8 into code units (counting only, when `out` is
// null); never reads past the terminator. Returns the number of code units.
int64_t decodeUTF8(const uint8_t* text, uint16_t* out)
{
    int64_t n = 0;
    auto emit = [&](uint32_t unit) {
        if (out) out[n] = (uint16_t)unit;
        n++;
    };
    const uint8_t* p = text;
    while (*p) {
        uint32_t lead = *p;
        if (lead < 0x80) {
            emit(lead);
            p++;
            continue;
        }
        int length;
        uint32_t cp, minimum;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0F, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07, minimum = 0x10000;
        else length = 0, cp = 0, minimum = 1;
        // The terminator is no continuation byte, so this stops at it.
        int k = 1;
        while (k < length && (p[k] & 0xC0) == 0x80) cp = (cp << 6) | (p[k++] & 0x3F);
        p += k;
        if (k < length || length == 0 || cp < minimum || cp > 0x10FFFF) {
            emit(REPLACEMENT);
        } else if (cp >= 0x10000) {
            emit(0xD800 + ((cp - 0x10000) >> 10));
            emit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            emit(cp);
        }
    }
    return n;
}

// Encodes code units as UTF-8 into `room` bytes, stopping before a character
// that does not fit whole. Returns the bytes written.
int encodeUTF8(const uint16_t* units, int32_t count, char* out, int room)
{
    int used = 0;
    int32_t i = 0;
    // Most texts natives read are names and paths: a run of one-byte
    // characters, copied as they are.
    for (int32_t run = count < room ? count : room; i < run && units[i] - 1u < 0x7Fu; i++) out[i] = (char)units[i];
    used = i;
    for (; i < count; i++) {
        uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            i++;
        } else if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = REPLACEMENT;
        }
        uint8_t bytes[4];
        int n;
        if (cp <= 0x7F) {
            bytes[0] = (uint8_t)cp, n = 1;
        } else if (cp <= 0x7FF) {
            bytes[0] = (uint8_t)(0xC0 + (cp >> 6)), bytes[1] = (uint8_t)(0x80 | (cp & 0x3F)), n = 2;
        } else if (cp <= 0xFFFF) {
            bytes[0] = (uint8_t)(0xE0 + (cp >> 12)), bytes[1] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = (uint8_t)(0x80 | (cp & 0x3F)), n = 3;
        } else {
            bytes[0] = (uint8_t)(0xF0 + (cp >> 18)), bytes[1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F)), bytes[3] = (uint8_t)(0x80 | (cp & 0x3F)), n = 4;
        }
        if (room - used < n) break;
        memcpy(out + used, bytes, (size_t)n);
        used += n;
    }
    return used;
}

} // namespace

// ---------------------------------------------------------------------------
// Storage classes and object records

int elementSize(int storageClass)
{
    switch (storageClass) {
    case STORAGE_I8: return 1;
    case STORAGE_I16: return 2;
    case STORAGE_I32: return 4;
    case STORAGE_F64: return 8;
    case STORAGE_OBJECT: return 4;
    case STORAGE_FUNCPTR: return 8;
    case STORAGE_ENGINE_REF: return 4;
    default: return 0;
    }
}

HeapKind arrayKind(int storageClass)
{
    if (storageClass == STORAGE_OBJECT) return KIND_HANDLE_ARRAY;
    if (storageClass == STORAGE_FUNCPTR) return KIND_FUNCPTR_ARRAY;
    return KIND_LEAF;
}

Module* objectClass(const uint8_t* object)
{
    void** vtable;
    memcpy(&vtable, object, sizeof(vtable));
    return (Module*)vtable[1];
}

// ---------------------------------------------------------------------------
// Creation, resizing, fill and copy

namespace {
// Whether the objects of a class release anything when they die (see
// objectDestructor); the others are freed without the call.
bool hasDestructor(const Module* module, int storageClass)
{
    if (storageClass == STORAGE_ENGINE_REF || module->engineRefCount > 0) return true;
    for (const Module* m = module; m; m = m->parent)
        if (m->nativeDestructor) return true;
    return false;
}

void flagDestructor(uint32_t handle, const Module* module, int storageClass)
{
    if (hasDestructor(module, storageClass)) s_handles_meta[handle] |= META_DESTRUCT;
}
} // namespace

uint32_t createModuleInstance(Module* module)
{
    HeapKind kind = module->tracedCount > 0 ? KIND_INSTANCE : KIND_LEAF;
    uint32_t handle = s_imp->m_heap.allocHandle(gc_request, module->instanceSize, module->defaultImage, kind);
    flagDestructor(handle, module, -1);
    module->allocationCount += (uint64_t)s_imp->m_profiling;
    return handle;
}

uint32_t createModuleArrayInstance(Module* arrayModule, int32_t count, int storageClass)
{
    // The class remembers what its arrays hold, for destruction and views.
    arrayModule->setElementStorageClass((uint8_t)storageClass);
    // Only the virtual table pointer precedes the fixed array header.
    uint32_t handle = s_imp->m_heap.allocArrayHandle(gc_request, 8, arrayModule->defaultImage, count,
                                                     elementSize(storageClass), arrayKind(storageClass));
    flagDestructor(handle, arrayModule, storageClass);
    // Its virtual table names the class: element access need not look.
    uint8_t* memory = s_imp->m_heap.getObject(handle);
    const uint32_t word = load32(memory + TQVM_ARRAY_WIDTH_OFFSET) | TQVM_ARRAY_CLASSED;
    memcpy(memory + TQVM_ARRAY_WIDTH_OFFSET, &word, 4);
    arrayModule->allocationCount += (uint64_t)s_imp->m_profiling;
    return handle;
}

uint8_t* VMImp::reallocArrayInstance(uint32_t handle, uint8_t* memory, int32_t newCount, int storageClass)
{
    if (newCount < 0) TQ_RAISE("negative array length %d", newCount);
    if (m_heap.destroying) TQ_RAISE("script arrays cannot be resized while objects are being destroyed");
    if (storageClass == STORAGE_ENGINE_REF) {
        int32_t oldCount = arrayCount(memory);
        for (int32_t i = newCount; i < oldCount; i++)
            swapRef((int)load32(memory + TQVM_ARRAY_DATA_OFFSET + 4 * (int64_t)i), 0, false);
    }
    return m_heap.reallocArray(handle, elementSize(storageClass), newCount);
}

void VMImp::fillArray(uint32_t handle, uint8_t* memory, int storageClass, const Box& value)
{
    const int size = elementSize(storageClass);
    const int32_t count = arrayCount(memory);
    uint8_t* data = memory + TQVM_ARRAY_DATA_OFFSET;
    switch (storageClass) {
    case STORAGE_I8:
    case STORAGE_I16:
    case STORAGE_I32:
        if (value.u32 == 0) {
            memset(data, 0, (size_t)count * (size_t)size);
            return;
        }
        break;
    case STORAGE_OBJECT:
    case STORAGE_FUNCPTR:
        if (handleColour(handle) != WHITE) m_heap.whiteToGreyIfValid(value.u32);
        break;
    case STORAGE_ENGINE_REF:
        for (int32_t i = 0; i < count; i++) {
            uint8_t* slot = data + 4 * (int64_t)i;
            swapRef((int)load32(slot), value.i32, true);
            store32(slot, value.u32);
        }
        return;
    default:
        break;
    }
    // The value's low `size` bytes, little-endian.
    for (int32_t i = 0; i < count; i++) memcpy(data + (int64_t)size * i, &value, (size_t)size);
}

void VMImp::copyArray(uint32_t dest, uint8_t* destMemory, int storageClass, uint32_t source, uint8_t* sourceMemory)
{
    (void)source;
    const int size = elementSize(storageClass);
    const int32_t destCount = arrayCount(destMemory), sourceCount = arrayCount(sourceMemory);
    const int32_t n = destCount < sourceCount ? destCount : sourceCount;
    uint8_t* to = destMemory + TQVM_ARRAY_DATA_OFFSET;
    const uint8_t* from = sourceMemory + TQVM_ARRAY_DATA_OFFSET;
    switch (storageClass) {
    case STORAGE_OBJECT:
    case STORAGE_FUNCPTR: {
        const bool barrier = handleColour(dest) != WHITE;
        for (int32_t i = 0; i < n; i++) {
            const int64_t at = (int64_t)size * i;
            if (barrier) m_heap.whiteToGreyIfValid(load32(from + at));
            memcpy(to + at, from + at, (size_t)size);
        }
        return;
    }
    case STORAGE_ENGINE_REF:
        for (int32_t i = 0; i < n; i++) {
            const int64_t at = 4 * (int64_t)i;
            swapRef((int)load32(to + at), (int)load32(from + at), true);
            memcpy(to + at, from + at, 4);
        }
        return;
    default:
        memmove(to, from, (size_t)n * (size_t)size);
    }
}

void VMImp::objectDestructor(uint32_t handle)
{
    uint8_t* object = s_imp->m_heap.getObject(handle);
    if (!object) return;
    Module* module = objectClass(object);
    if (isArray(handle) && module->getElementStorageClass() == STORAGE_ENGINE_REF) {
        for (int32_t i = 0; i < arrayCount(object); i++)
            swapRef((int)load32(object + TQVM_ARRAY_DATA_OFFSET + 4 * (int64_t)i), 0, false);
    } else {
        for (const int16_t* offset = module->engineRefOffsets; offset && *offset >= 0; offset++)
            swapRef((int)load32(object + *offset), 0, false);
    }
    Box box;
    box.u64 = handle;
    for (Module* m = module; m; m = m->parent)
        if (m->nativeDestructor) m->nativeDestructor(box);
}

void VMImp::forceGC(bool full)
{
    m_heap.gc(full, objectDiscovery, objectDestructor);
}

// ---------------------------------------------------------------------------
// The embedding interface: fields and member data

int VM::getField(const char* className, const char* member, const Box& object, Box* value)
{
    *value = nullBox();
    uint8_t* data;
    Variable* var;
    int rc = findField(className, member, object.u32, &data, &var);
    if (rc) return s_imp->errorOccurred(rc);
    if (var->getStorageSize() == 4) value->u64 = load32(data + var->location);
    else memcpy(value, data + var->location, 8);
    return 0;
}

int VM::setField(const char* className, const char* member, const Box& object, const Box& value)
{
    uint8_t* data;
    Variable* var;
    int rc = findField(className, member, object.u32, &data, &var);
    if (rc) return s_imp->errorOccurred(rc);
    memcpy(data + var->location, &value, (size_t)var->getStorageSize());
    return 0;
}

namespace {
// The object's bytes [offset, offset + length), or null when the object is
// dead or the range leaves it.
uint8_t* memberRange(const Box& object, int offset, int length)
{
    uint8_t* data = s_imp->m_heap.getObject(object.u32);
    if (!data || offset < 0 || length < 0 || (int64_t)offset + length > objectSize(object.u32, data)) return nullptr;
    return data + offset;
}
} // namespace

int VM::getMemberData(const Box& object, int offset, int length, void* destination)
{
    uint8_t* from = memberRange(object, offset, length);
    if (!from) return s_imp->errorOccurred(ERR_GET_MEMBER_DATA);
    memcpy(destination, from, (size_t)length);
    return 0;
}

int VM::setMemberData(const Box& object, int offset, int length, const void* source)
{
    uint8_t* to = memberRange(object, offset, length);
    if (!to) return s_imp->errorOccurred(ERR_SET_MEMBER_DATA);
    memcpy(to, source, (size_t)length);
    return 0;
}

int VM::getMemberVariableOffset(const char* className, const char* member, int* offset)
{
    Item* item = nullptr;
    int rc = s_imp->validatePair(className, member, ITEM_MEMBER_VARIABLE, ITEM_MEMBER_VARIABLE, &item);
    if (rc) return s_imp->errorOccurred(rc * 256 + ERR_OFFSET_NOT_FOUND);
    *offset = ((Variable*)item)->location;
    return 0;
}

int VM::describeMemberVariable(const char* className, const char* member, bool searchBases, char* typeClass,
                               int typeClassSize, char* declaredType, int declaredTypeSize, int* offset,
                               int* storageSize)
{
    if (!className || !*className || !member || !*member) return s_imp->errorOccurred(ERR_DESCRIBE_EMPTY_NAME);
    uint32_t memberId;
    if (!interned(member, &memberId)) return s_imp->errorOccurred(ERR_DESCRIBE_NAME_UNKNOWN);
    Item* item = nullptr;
    Variable* var = nullptr;
    if (searchBases) {
        int rc = s_imp->validatePair(className, "", ITEM_MODULE, ITEM_MODULE, &item);
        if (rc) return s_imp->errorOccurred(rc * 256 + ERR_DESCRIBE_NO_CLASS);
        for (Module* m = (Module*)item; m && !var; m = m->parent) {
            uint32_t ids[2];
            s_imp->explodeConstantPair(m->classPair, ids);
            Item* found = s_imp->getItem(s_imp->constantPair(ids[0], memberId, false));
            if (found && found->kind == ITEM_MEMBER_VARIABLE) var = (Variable*)found;
        }
        if (!var) return s_imp->errorOccurred(ERR_DESCRIBE_NOT_IN_BASES);
    } else {
        int rc = s_imp->validatePair(className, member, ITEM_MEMBER_VARIABLE, ITEM_MEMBER_VARIABLE, &item);
        if (rc) return s_imp->errorOccurred(rc * 256 + ERR_DESCRIBE_NOT_FOUND);
        var = (Variable*)item;
    }
    if (offset) *offset = var->location;
    if (storageSize) *storageSize = var->getStorageSize();
    if (typeClass && typeClassSize > 0) {
        uint32_t ids[2];
        s_imp->explodeConstantPair(var->typePair, ids);
        snprintf(typeClass, (size_t)typeClassSize, "%s", s_imp->getStringForId(ids[0]));
    }
    if (declaredType && declaredTypeSize > 0)
        snprintf(declaredType, (size_t)declaredTypeSize, "%s", s_imp->getStringForId(var->declaredTypeId));
    return 0;
}

// ---------------------------------------------------------------------------
// The embedding interface: arrays and byte arrays

int VM::getArray(const Box& array, Array* view)
{
    return arrayView(array.u32, view, nullptr) ? 0 : 1;
}

int VM::getArray(const Box& array, Array* view, int* storageClass)
{
    return arrayView(array.u32, view, storageClass) ? 0 : 1;
}

int VM::getByteArray(const Box& object, ByteArray* view, int size)
{
    int32_t length;
    if (size > 0) {
        Box args[2] = {object, i32Box(size)};
        if (call("tqlang.ByteArray", "ensureCapacity", args, 2)) return 1;
        if (setField("tqlang.ByteArray", "m_position", object, i32Box(0)) ||
            setField("tqlang.ByteArray", "m_length", object, i32Box(size)))
            return 1;
        length = size;
    } else {
        Box value;
        if (getField("tqlang.ByteArray", "m_length", object, &value)) return 1;
        length = value.i32;
    }
    Box data;
    Array bytes;
    int storageClass;
    if (getField("tqlang.ByteArray", "m_data", object, &data) || !arrayView(data.u32, &bytes, &storageClass))
        return 1;
    // A length past the storage would hand the caller memory beyond the array.
    if (length < 0 || (int64_t)length > (int64_t)bytes.length * elementSize(storageClass)) return 1;
    view->length = length;
    view->data = (uint8_t*)bytes.data;
    return 0;
}

// ---------------------------------------------------------------------------
// The embedding interface: strings

int VM::stringFromUTF8Bytes(const char* text, Box& result, bool root)
{
    result = nullBox();
    if (!text) return 1;
    int64_t count = decodeUTF8((const uint8_t*)text, nullptr);
    uint32_t nameId;
    Module* shortArray = interned("tqlang.Array<tqlang.Short>", &nameId) ? s_imp->findModule(nameId) : nullptr;
    if (!shortArray || count > INT32_MAX) return 1;
    Box array;
    try {
        array.u64 = createModuleArrayInstance(shortArray, (int32_t)count, STORAGE_I16);
    } catch (const NativeError& e) {
        printf("tqvm: stringFromUTF8Bytes: %s\n", e.message);
        return 1;
    }
    decodeUTF8((const uint8_t*)text, (uint16_t*)(s_imp->m_heap.getObject(array.u32) + TQVM_ARRAY_DATA_OFFSET));
    if (call("tqlang.String", "__tq_shortArrayToStringNoCopy", &array, 1, result) || !result.u32) {
        result = nullBox();
        return 1;
    }
    if (root) s_imp->m_heap.setStaticRoot(s_imp->m_heap.allocAndClearStaticRoot(), result);
    return 0;
}

namespace {
// Where a tqlang.String keeps its code units. Natives read string arguments
// on every call, so the member is looked up by name once and its offset kept
// for the class it was found on; classes are never unloaded, and a VM
// restart (new epoch) or another VM instance looks it up again.
struct StringDataSlot {
    const VMImp* vm = nullptr;
    int epoch = -1;
    const Module* stringClass = nullptr;
    int32_t location = 0;
};
StringDataSlot s_string_data;

// The object of a live tqlang.String and the offset of its "m_data"; false
// when the handle names none. Looked up without recording errors: the
// caller's buffer may be the message buffer.
bool stringDataByName(uint32_t handle, uint8_t** object, int32_t* location);

bool stringData(uint32_t handle, uint8_t** object, int32_t* location)
{
    StringDataSlot& slot = s_string_data;
    *object = s_imp->m_heap.getObject(handle);
    // An array's class is never the string class.
    if (*object && slot.vm == s_imp && slot.epoch == s_reinit_count && objectClass(*object) == slot.stringClass) {
        *location = slot.location;
        return true;
    }
    return stringDataByName(handle, object, location);
}

// Out of line so that the kept offset's path saves no registers for it.
__attribute__((noinline)) bool stringDataByName(uint32_t handle, uint8_t** object, int32_t* location)
{
    Variable* var;
    if (findField("tqlang.String", "m_data", handle, object, &var)) return false;
    // Kept only for the string class itself: a subclass may lay out its
    // members elsewhere.
    const Module* cls = objectClass(*object);
    uint32_t classId;
    if (s_imp->findString("tqlang.String", 13, &classId) && cls->classPair == s_imp->constantPair(classId, 0, false))
        s_string_data = StringDataSlot{s_imp, s_reinit_count, cls, var->location};
    *location = var->location;
    return true;
}
} // namespace

namespace {
// The code units of the string a handle names: 0 when found, 1 when it
// names no live string, 2 when the string's data is not an array of code
// units. Inlined: natives read a string argument on every call.
inline __attribute__((always_inline)) int stringUnitsOf(uint32_t handle, Array* units)
{
    uint8_t* object;
    int32_t location;
    if (!handle || !stringData(handle, &object, &location)) return 1;
    int storageClass;
    if (!arrayView(load32(object + location), units, &storageClass) || storageClass != STORAGE_I16) return 2;
    return 0;
}
} // namespace

int VM::stringUnits(const Box& string, const uint16_t** units, int32_t* count)
{
    Array view;
    if (stringUnitsOf(string.u32, &view)) return 1;
    *units = (const uint16_t*)view.data;
    *count = view.length;
    return 0;
}

int VM::UTF8BytesFromString(const Box& string, char* buffer, int size)
{
    // No room even for the terminator: the buffer is not touched at all.
    if (!buffer || size < 1) return 1;
    buffer[0] = 0;
    Array units;
    switch (stringUnitsOf(string.u32, &units)) {
    case 1: return 1;
    case 2:
        printf("handleToShortArray failed: %d\n", (int)string.u32);
        return 1;
    }
    buffer[size - 1] = 0;
    int used = encodeUTF8((const uint16_t*)units.data, units.length, buffer, size - 1);
    buffer[used] = 0;
    return 0;
}

} // namespace tqvm
