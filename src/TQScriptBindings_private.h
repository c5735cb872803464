#pragma once

// The argument layer every native goes through, and the row form of the
// registration table, shared by the files that hold the natives of each
// group of classes (TQScriptBindings.cpp and TQScriptBindings_*.cpp).

#include "TQHandle.h"
#include "TQScript.h"
#include "TQScriptBindings.h"
#include "math/matrix.h"
#include "tqvm/TQNativeError.h"
#include "tqvm/TQVMImp.h"

#include <algorithm>
#include <cstring>

namespace tqvm {
namespace bindings {

// A handle argument, refused when null or stale.
inline TQHandle handleArg(const Box& box)
{
    return TQHandle::checked_raw_handle(box.i32);
}

// A handle argument of one component or asset type: also refused when it is
// a live handle of another type, whose value would index another table.
inline TQHandle handleArgOf(const Box& box, int type, const char* expecting)
{
    TQHandle handle = handleArg(box);
    handle.resolveAs(type, expecting);
    return handle;
}

// The entity a new component goes on.
inline TQHandle ownerArg(const Box& box)
{
    return handleArgOf(box, TQHandle::TYPE_ENTITY, "Expecting an entity handle");
}

// A texture argument (materials, graphics, lights).
inline TQHandle textureArg(const Box& box)
{
    return handleArgOf(box, TQHandle::TYPE_TEXTURE, "Expecting a texture handle");
}

// A script string argument as UTF-8 text, cut at a character boundary to fit
// 255 bytes; null arrives as the empty text. For names and other texts.
struct StringArg {
    char text[256];
    explicit StringArg(const Box& string) { VM::UTF8BytesFromString(string, text, (int)sizeof(text)); }
};

// A path or class name argument: cut, it could name another asset or class,
// so text longer than 255 bytes is refused. The buffer has room for one
// character more than fits, so a cut result is always longer than 255.
struct PathArg {
    char text[256 + 3];
    explicit PathArg(const Box& string)
    {
        VM::UTF8BytesFromString(string, text, (int)sizeof(text));
        if (strlen(text) > 255) TQ_RAISE("Text longer than 255 bytes");
    }
};

// The four math classes whose member "x" offset the registration caches.
enum MathClass { VEC3 = 0, QUAT = 1, VEC2 = 2, VEC4 = 3 };
extern const char* const s_math_names[4];

inline int32_t mathOffset(MathClass kind)
{
    static int32_t* const offsets[4] = {&s_mvo0, &s_mvo1, &s_mvo2, &s_mvo3};
    if (!s_mvo_found[kind]) TQ_RAISE("No member offset for %s", s_math_names[kind]);
    return *offsets[kind];
}

// `count` doubles of a vector or quaternion argument. A null or dead object
// gives no values, so it is refused rather than passing garbage on.
inline void readDoubles(const Box& object, int offset, int count, double* out, const char* className)
{
    if (VM::getMemberData(object, offset, count * (int)sizeof(double), out))
        TQ_RAISE("Null or dead %s argument", className);
}

inline void readMath(const Box& object, MathClass kind, int count, double* out)
{
    readDoubles(object, mathOffset(kind), count, out, s_math_names[kind]);
}

inline vec2 vec2Arg(const Box& object)
{
    double d[2];
    readMath(object, VEC2, 2, d);
    return vec2((float)d[0], (float)d[1]);
}

inline vec3 vec3Arg(const Box& object)
{
    double d[3];
    readMath(object, VEC3, 3, d);
    return vec3(d);
}

inline vec4 vec4Arg(const Box& object)
{
    double d[4];
    readMath(object, VEC4, 4, d);
    return vec4((float)d[0], (float)d[1], (float)d[2], (float)d[3]);
}

inline quat4 quatArg(const Box& object)
{
    double d[4];
    readMath(object, QUAT, 4, d);
    return quat4((float)d[0], (float)d[1], (float)d[2], (float)d[3]);
}

// Loose components, one double box each, narrowed to floats.
inline vec3 vec3Boxes(const Box* b)
{
    return vec3((float)b[0].f64, (float)b[1].f64, (float)b[2].f64);
}

inline quat4 quatBoxes(const Box* b)
{
    return quat4((float)b[0].f64, (float)b[1].f64, (float)b[2].f64, (float)b[3].f64);
}

// Out-objects are filled in place; a null one is left alone (getters do
// nothing with it), so the VM's refusal is not looked at.
inline void writeDoubles(const Box& object, int offset, int count, const double* values)
{
    VM::setMemberData(object, offset, count * (int)sizeof(double), values);
}

inline void writeVec2(const Box& object, const vec2& v)
{
    const double d[2] = {v.x, v.y};
    writeDoubles(object, mathOffset(VEC2), 2, d);
}

inline void writeVec3(const Box& object, const vec3& v)
{
    const double d[3] = {v.x, v.y, v.z};
    writeDoubles(object, mathOffset(VEC3), 3, d);
}

inline void writeVec4(const Box& object, const vec4& v)
{
    const double d[4] = {v.x, v.y, v.z, v.w};
    writeDoubles(object, mathOffset(VEC4), 4, d);
}

inline void writeQuat(const Box& object, const quat4& q)
{
    const double d[4] = {q.x, q.y, q.z, q.w};
    writeDoubles(object, mathOffset(QUAT), 4, d);
}

// The offset of a member looked up at each call; a failed look-up is refused.
inline int32_t memberOffset(const char* className, const char* member)
{
    int32_t offset = 0;
    if (VM::getMemberVariableOffset(className, member, &offset))
        TQ_RAISE("No member %s in %s", member, className);
    return offset;
}

// A matrix into a tqeng.math.TQMat4, column by column from "m00".
inline void writeMat4(const Box& object, const mat4& m)
{
    double d[16];
    for (int i = 0; i < 16; i++) d[i] = m[i];
    writeDoubles(object, memberOffset("tqeng.math.TQMat4", "m00"), 16, d);
}

// An array argument with the storage class of its elements (as `.member`
// names them) and its storage's byte bounds. A null array is refused, and so
// is an array of another kind where the native says which it needs: handles
// written into a byte array would run past it, into an object array would
// forge references.
struct ArrayArg {
    Array view;
    int storageClass = 0;
    size_t bytes = 0;
    explicit ArrayArg(const Box& array)
    {
        if (!array.u32 || VM::getArray(array, &view, &storageClass) || !view.data) TQ_RAISE("Null array");
        bytes = view.length > 0 ? (size_t)view.length * (size_t)elementSize(storageClass) : 0;
    }
    ArrayArg(const Box& array, int wanted) : ArrayArg(array) { require(wanted); }
    void require(int wanted) const
    {
        if (storageClass != wanted) TQ_RAISE("Expecting an array of storage class %d", wanted);
    }
    // Arrays of numbers, whose storage may be read as plain bytes.
    void requireNumbers() const
    {
        if (storageClass != STORAGE_I8 && storageClass != STORAGE_I16 && storageClass != STORAGE_I32 &&
            storageClass != STORAGE_F64)
            TQ_RAISE("Expecting an array of numbers");
    }
    // Refuses `count` items of `itemBytes` bytes from the storage's start
    // that are negative or do not all lie inside it.
    void requireBytes(int64_t count, int64_t itemBytes, const char* what) const
    {
        if (count < 0) TQ_RAISE("Negative %s: %lld", what, (long long)count);
        if ((uint64_t)count * (uint64_t)itemBytes > bytes)
            TQ_RAISE("%s of %lld x %lld bytes beyond an array of %zu bytes", what, (long long)count,
                     (long long)itemBytes, bytes);
    }
    // How many 32-bit elements fit, at most `wanted`.
    int fit(int wanted) const { return wanted < 1 ? 0 : (int)std::min<size_t>((size_t)wanted, bytes / 4); }
    int32_t* int32s() const { return (int32_t*)view.data; }
};

// Results touch only the low half, or the whole box for a double.
inline void setInt(Box& result, int value)
{
    result.i32 = value;
}

inline void setBool(Box& result, bool value)
{
    result.i32 = value ? 1 : 0;
}

inline void setHandle(Box& result, TQHandle handle)
{
    result.i32 = handle.raw_handle();
}

inline void setDouble(Box& result, double value)
{
    result.f64 = value;
}

// A new script string of engine text.
inline void setString(Box& result, const char* text)
{
    if (VM::stringFromUTF8Bytes(text ? text : "", result, false)) TQ_RAISE("Cannot make a script string");
}

// The guard for natives that may not run on the worker script's thread.
[[noreturn]] void refuseOnWorker(NativeFunction native);

template <NativeFunction F>
int mainThreadOnly(const Box* args, Box& result)
{
    if (TQScript::onWorkerThread()) refuseOnWorker(mainThreadOnly<F>);
    return F(args, result);
}

// The rows of one group of classes, kept in the group's own file and
// spliced into the registration table where the table names each class.
struct NativeGroup {
    const NativeBinding* rows;
    int count;
};
NativeGroup audioBindings();
NativeGroup renderBindings();
NativeGroup meshBindings();
NativeGroup lightBindings();
NativeGroup particleBindings();

} // namespace bindings
} // namespace tqvm

// A row: class, method, native, boxes, static. MAIN_ROW natives are refused
// on the worker script's thread; ANY_ROW natives may run there. CLASS_ROWS
// marks the place of a class whose rows a group file holds.
#define MAIN_ROW(cls, method, fn, boxes, isStatic) \
    {cls, method, ::tqvm::bindings::mainThreadOnly<fn>, boxes, isStatic, false}
#define ANY_ROW(cls, method, fn, boxes, isStatic) {cls, method, fn, boxes, isStatic, true}
#define CLASS_ROWS(cls) {cls, nullptr, nullptr, 0, false, false}
#define TQ_NATIVE_GROUP(name, rows) \
    NativeGroup name() { return {rows, (int)(sizeof(rows) / sizeof(rows[0]))}; }
