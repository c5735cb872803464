// The built-in classes and the natives the VM binds to them. The classes
// themselves are compiled script assets (the tqlang base library); the VM
// gives only the bodies of the functions they declare native, plus the
// profiling report behind VM::debugConfig.

#include "TQRandom.h"
#include "tqvm/TQVMImp.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tqvm {

namespace {

// ---------------------------------------------------------------------------
// tqlang.Object and tqlang.Error

int Object_toString(const Box* args, Box& result)
{
    char name[TQVM_MAX_PATH];
    if (VM::getClassName(args[0], name, (int)sizeof(name))) return 1;
    char text[TQVM_MAX_PATH + 16];
    snprintf(text, sizeof(text), "%s@%x", name, args[0].handle);
    return VM::stringFromUTF8Bytes(text, result, false) ? 1 : 0;
}

int Object_trace(const Box* args, Box&)
{
    // Longer text is cut at a character boundary by the conversion.
    char text[4096];
    if (VM::UTF8BytesFromString(args[0], text, (int)sizeof(text))) return 1;
    printf("tqvm: %s\n", text);
    return 0;
}

int Object_hashCode(const Box* args, Box& result)
{
    result.u64 = args[0].handle;
    return 0;
}

int Error_debugObject(const Box* args, Box&)
{
    printf("tqvm: debugObject handle: 0x%x ptr: %p\n", args[0].handle, (void*)s_imp->m_heap.getObject(args[0].handle));
    return 0;
}

int Error_debugConfig(const Box* args, Box& result)
{
    VM::debugConfig(args[0].i32);
    result = VM::i32Box(0);
    return 0;
}

// ---------------------------------------------------------------------------
// tqlang.Math: doubles in the whole Box, in and out.

template <double (*F)(double)> int mathUnary(const Box* args, Box& result)
{
    result.f64 = F(args[0].f64);
    return 0;
}

template <double (*F)(double, double)> int mathBinary(const Box* args, Box& result)
{
    result.f64 = F(args[0].f64, args[1].f64);
    return 0;
}

double absBits(double x)
{
    // Clearing the sign bit keeps a NaN's payload and turns -0 into +0.
    Box b;
    b.f64 = x;
    b.u64 &= ~(1ull << 63);
    return b.f64;
}

// Both compare once, so a NaN on either side gives the second argument.
double minOf(double a, double b) { return b > a ? a : b; }
double maxOf(double a, double b) { return a > b ? a : b; }

double sqrtOf(double x) { return std::sqrt(x); }
double tanOf(double x) { return std::tan(x); }
double sinOf(double x) { return std::sin(x); }
double cosOf(double x) { return std::cos(x); }
double asinOf(double x) { return std::asin(x); }
double acosOf(double x) { return std::acos(x); }
double atanOf(double x) { return std::atan(x); }
double atan2Of(double y, double x) { return std::atan2(y, x); }
double floorOf(double x) { return std::floor(x); }
double ceilOf(double x) { return std::ceil(x); }
double roundOf(double x) { return std::round(x); } // halves away from zero
double powOf(double x, double y) { return std::pow(x, y); }

int Math_random(const Box*, Box& result)
{
    // The engine's own 15-bit generator: the platform's rand() reaches far
    // past 32767 and would leave [0, 1].
    result.f64 = TQRandom_next() / 32767.0;
    return 0;
}

// ---------------------------------------------------------------------------
// tqlang.Double

int Double_doubleToIntBits(const Box* args, Box& result)
{
    float narrow = (float)args[0].f64;
    uint32_t bits;
    memcpy(&bits, &narrow, sizeof(bits));
    result.u64 = bits;
    return 0;
}

int Double_intBitsToDouble(const Box* args, Box& result)
{
    float narrow;
    memcpy(&narrow, &args[0].u32, sizeof(narrow));
    result.f64 = (double)narrow;
    return 0;
}

int Double_intPairToDouble(const Box* args, Box& result)
{
    result.u64 = ((uint64_t)args[1].u32 << 32) | args[0].u32;
    return 0;
}

// ---------------------------------------------------------------------------
// tqlang.StringBuilder: numbers as text into a script byte array.

// Copies `text` into the array, at most size - 1 characters and a 0, and
// puts the number of characters written in `result`. The size comes from
// script code, so it is held to the array's length: nothing is written past
// its end, and a size of 0 or below writes nothing (not a 0 before the data).
int writeText(const Box& array, int size, const char* text, Box& result)
{
    Array view;
    if (VM::getArray(array, &view)) return 1;
    int room = size < view.length ? size : view.length;
    int written = 0;
    if (room > 0) {
        int length = (int)strlen(text);
        written = length < room - 1 ? length : room - 1;
        memcpy(view.data, text, (size_t)written);
        ((char*)view.data)[written] = 0;
    }
    result = VM::i32Box(written);
    return 0;
}

int StringBuilder_doubleToByteArray(const Box* args, Box& result)
{
    // "%f" of the largest doubles takes 316 characters.
    char text[400];
    snprintf(text, sizeof(text), "%f", args[0].f64);
    if (writeText(args[1], args[2].i32, text, result) == 0) return 0;
    printf("tqlang_StringBuilder_doubleToByteArray get array failed\n");
    return 1;
}

int StringBuilder_intToByteArray(const Box* args, Box& result)
{
    char text[16];
    snprintf(text, sizeof(text), "%d", args[0].i32);
    return writeText(args[1], args[2].i32, text, result);
}

// ---------------------------------------------------------------------------
// The bindings, in binding order. Each failure number names its row in the
// "TQVM FAILURE" line; loading "tqlang.Object" first is row 0 (2097).

struct BuiltinBinding {
    const char* className;
    const char* function;
    NativeFunction native;
    int failure;
};

constexpr int LOAD_OBJECT_FAILURE = 2097;

const BuiltinBinding s_builtins[] = {
    {"tqlang.Object", "toString", Object_toString, 2099},
    {"tqlang.Object", "trace", Object_trace, 2100},
    {"tqlang.Object", "hashCode", Object_hashCode, 2101},
    {"tqlang.Error", "__tq_debugObject", Error_debugObject, 2102},
    {"tqlang.Math", "sqrt", mathUnary<sqrtOf>, 2103},
    {"tqlang.Math", "tan", mathUnary<tanOf>, 2104},
    {"tqlang.Math", "sin", mathUnary<sinOf>, 2105},
    {"tqlang.Math", "cos", mathUnary<cosOf>, 2106},
    {"tqlang.Math", "abs", mathUnary<absBits>, 2107},
    {"tqlang.Math", "asin", mathUnary<asinOf>, 2108},
    {"tqlang.Math", "acos", mathUnary<acosOf>, 2109},
    {"tqlang.Math", "atan2", mathBinary<atan2Of>, 2110},
    {"tqlang.Math", "atan", mathUnary<atanOf>, 2111},
    {"tqlang.Math", "floor", mathUnary<floorOf>, 2113},
    {"tqlang.Math", "ceil", mathUnary<ceilOf>, 2114},
    {"tqlang.Math", "round", mathUnary<roundOf>, 2115},
    {"tqlang.Math", "min", mathBinary<minOf>, 2116},
    {"tqlang.Math", "max", mathBinary<maxOf>, 2117},
    {"tqlang.Math", "pow", mathBinary<powOf>, 2119},
    {"tqlang.Math", "random", Math_random, 2120},
    {"tqlang.Double", "doubleToIntBits", Double_doubleToIntBits, 2122},
    {"tqlang.Double", "intBitsToDouble", Double_intBitsToDouble, 2123},
    {"tqlang.Double", "intPairToDouble", Double_intPairToDouble, 2124},
    {"tqlang.StringBuilder", "doubleToByteArray", StringBuilder_doubleToByteArray, 2126},
    {"tqlang.StringBuilder", "intToByteArray", StringBuilder_intToByteArray, 2127},
    {"tqlang.Error", "__tq_debugConfig", Error_debugConfig, 2129},
};
static_assert(sizeof(s_builtins) / sizeof(s_builtins[0]) == 26, "26 bindings after loading tqlang.Object");

} // namespace

// Stops at the first failure; the bindings made before it stay in place.
int VMImp::loadBuiltins()
{
    int rc = VM::loadModule("tqlang.Object");
    if (rc) {
        printf("TQVM FAILURE: %d\n", LOAD_OBJECT_FAILURE);
        return rc;
    }
    for (const BuiltinBinding& row : s_builtins) {
        rc = VM::setNativeFunction(row.className, row.function, row.native);
        if (rc) {
            printf("TQVM FAILURE: %d\n", row.failure);
            return rc;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Profiling report

namespace {

// Class and member name of a pair, for the report.
void pairNames(VMImp* imp, uint32_t pair, const char** className, const char** memberName)
{
    uint32_t ids[2];
    imp->explodeConstantPair(pair, ids);
    *className = imp->getStringForId(ids[0]);
    *memberName = imp->getStringForId(ids[1]);
    if (!*className) *className = "";
    if (!*memberName) *memberName = "";
}

void reportAndReset(VMImp* imp)
{
    for (int32_t pair = 0; pair < imp->m_items.getCount(); pair++) {
        Item* item = *imp->m_items[pair];
        if (!item) continue;
        const char* className;
        const char* memberName;
        if (item->kind == ITEM_MEMBER_FUNCTION || item->kind == ITEM_STATIC_FUNCTION) {
            Function* fn = (Function*)item;
            if (!fn->instructionCount && !fn->allocationCount && !fn->callCount) continue;
            pairNames(imp, (uint32_t)pair, &className, &memberName);
            printf("'%s'|'%s'|%d|%d|%d\n", className, memberName, (int)fn->instructionCount, (int)fn->allocationCount,
                   (int)fn->callCount);
            fn->instructionCount = fn->allocationCount = fn->callCount = 0;
        } else if (item->kind == ITEM_MODULE) {
            Module* module = (Module*)item;
            if (!module->allocationCount) continue;
            pairNames(imp, (uint32_t)pair, &className, &memberName);
            printf("'%s'|'%s'|0|%d|0\n", className, "", (int)module->allocationCount);
            module->allocationCount = 0;
        }
    }
}

} // namespace

// 0 stops profiling, 1 starts it, 2 prints and zeroes every non-zero counter
// and stops it; any other command does nothing.
int VM::debugConfig(int command)
{
    switch (command) {
    case 0:
        s_imp->m_profiling = 0;
        break;
    case 1:
        s_imp->m_profiling = 1;
        break;
    case 2:
        reportAndReset(s_imp);
        s_imp->m_profiling = 0;
        break;
    default:
        break;
    }
    return 0;
}

} // namespace tqvm
