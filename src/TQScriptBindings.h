#pragma once

// The natives through which scripts reach the engine, and their registration
// with the VM.

#include "tqvm/TQVM.h"

#include <cstdint>

namespace tqvm {

// One native bound to a declared method of a script class: the boxes it
// reads (its declared slot count, `self` included) and whether the method is
// static. Only natives that touch nothing the main thread changes while it
// renders may run on the worker script's thread; the others are bound
// behind a guard that refuses that thread, naming the native.
struct NativeBinding {
    const char* className;
    const char* method;
    NativeFunction native;
    int boxes;
    bool isStatic;
    bool anyThread;
};

// Byte offsets of member "x" in tqeng.math.TQVec3, TQQuat, TQVec2 and TQVec4,
// looked up by every registration; a class that could not be found leaves
// its offset as it was, and s_mvo_found says which were found.
extern int32_t s_mvo0, s_mvo1, s_mvo2, s_mvo3;
extern bool s_mvo_found[4];

// Binds every native of the engine's script classes, in the registration
// table's order, printing "loading-native: '<class>' '<method>'" for each
// when verbose. A class that cannot be loaded, or that does not declare a
// method, leaves that native unbound; the others are bound all the same.
// Called after every VM start and restart.
void tqvm_wrapper_init(bool verbose);

// The registration table, in binding order, and its length.
const NativeBinding* tqvm_wrapper_bindings(int* count);

} // namespace tqvm
