// Scripts hand natives whatever their boxes hold. This calls the natives of
// entities, cameras, colliders, binary data and views, handles, script
// components, the engine, scenes, input and the quaternion through VM::call,
// as the interpreter does, with boxes the input chooses: integers (extremes
// included), doubles, handles that are null, live (entities, components,
// binary data), stale or made up, strings of any bytes and of lengths on
// both sides of 255, known paths and class names, math and result objects,
// dead objects, and arrays of every kind at lengths to 384. Each call must
// return or be refused with a native error, and the tables must keep their
// invariants through the calls and the frames after them. Natives that end
// or restart the process, start the worker, run arbitrary script functions
// or need GL are left out.

#include "TQBinaryData.h"
#include "TQCamera.h"
#include "TQCollider.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQMesh.h"
#include "TQResourceFile.h"
#include "TQScene.h"
#include "TQScript.h"
#include "TQScriptBindings.h"
#include "TQStringMap.h"
#include "fuzz/TQFuzzNativeCalls.h"
#include "fuzz/TQFuzzScriptWorld.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void fail(const char* what, const char* detail = "")
{
    fprintf(stderr, "fuzz_core_natives: %s %s\n", what, detail);
    abort();
}

const char* const kClasses[] = {"tqeng.TQEntity", "tqeng.TQCamera", "tqeng.TQCollider", "tqeng.TQBinaryData",
                                "tqeng.TQView",   "tqeng.TQHandle", "tqeng.TQScript",   "tqeng.TQEngine",
                                "tqeng.TQScene",  "tqeng.TQInput",  "tqeng.math.TQQuat"};
// exit and setResolutionAndRestart end the process; instantiate and
// invokeStatic0 run whatever script function a text names; addWorkerScript
// starts the worker thread; setCursor loads a GL texture.
const char* const kSkipped[] = {"exit", "setResolutionAndRestart", "instantiate", "invokeStatic0", "addWorkerScript",
                                "setCursor"};

// Texts the natives act on when they name something that exists.
const char* const kTexts[] = {"",
                              "/logo/main.scene",
                              "/scripts/tqlang/Object.tqclass",
                              "/sounds/click.wav",
                              "/missing.scene",
                              "tqlang.Object",
                              "tqeng.math.TQVec3",
                              "hero",
                              "../engine.config"};

std::vector<const tqvm::NativeBinding*> s_rows;

using tqfuzz::Input;

int integer(Input& in)
{
    static const int extremes[] = {INT_MAX, INT_MIN, -1, 0, 1, 2, 3, 7, 8, 14, 255, 256, 65535};
    uint8_t kind = in.byte();
    return kind < 128 ? extremes[kind % (sizeof(extremes) / sizeof(extremes[0]))] : (int)in.word();
}

using tqfuzz::call;

tqvm::Box newObject(const char* className)
{
    tqvm::Box box = tqvm::VM::nullBox();
    if (tqvm::VM::newObject(className, nullptr, 0, box)) fail("cannot make", className);
    return box;
}

void entityUpdate()
{
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);
}

// One frame as the engine runs it: the components update after the entities
// every frame, so each sees its entity going before the next entity update
// frees it.
void frame()
{
    entityUpdate();
    TQScript::update();
    TQCamera::update();
    TQCollider::update();
}

// Handles made once: binary data of a class file (its table never frees),
// and an entity deleted two frames after it was made.
TQHandle s_binary;
TQHandle s_stale;
tqvm::Box s_dead;

constexpr int kRoots = 16;
tqvm::Root s_roots[kRoots];

void setUp()
{
    tqfuzz::serveArrays();
    tqFuzzStartScripts(TQ_FUZZ_CORE_ASSETS);
    TQBinaryData::init();
    TQMesh::init();
    TQMesh::setUploadEnabled(false);
    TQCollider::init();
    TQScene::init();
    for (tqvm::Root& root : s_roots) root = tqvm::VM::allocRoot();
    int count = 0;
    const tqvm::NativeBinding* rows = tqvm::tqvm_wrapper_bindings(&count);
    for (int i = 0; i < count; i++) {
        bool wanted = false;
        for (const char* cls : kClasses) wanted = wanted || strcmp(rows[i].className, cls) == 0;
        for (const char* method : kSkipped) wanted = wanted && strcmp(rows[i].method, method) != 0;
        if (wanted) s_rows.push_back(&rows[i]);
    }
    if (s_rows.empty()) fail("no rows");
    s_binary = TQBinaryData::load("/scripts/tqlang/Object.tqclass");
    s_stale = TQEntity::create(TQEntity::getRoot());
    entityUpdate();
    s_stale.setStateSafe(TQHandle::DE1);
    entityUpdate();
    entityUpdate();
    if (s_stale.isValid()) fail("the deleted entity is live");
    // Unrooted, the object is gone after a full collection; its box stays.
    s_dead = newObject("tqeng.math.TQVec3");
    tqvm::VM::forceGC(true);
}

// The handles one input works on: its own entities with one component of
// each kind, made new for each input and deleted at its end.
struct World {
    TQHandle handles[9];
    void make()
    {
        TQHandle top = TQEntity::create(TQEntity::getRoot());
        TQHandle e = TQEntity::create(top);
        handles[0] = TQHandle::null;
        handles[1] = top;
        handles[2] = e;
        handles[3] = TQEntity::create(e);
        handles[4] = TQCamera::create(e);
        handles[5] = TQCollider::create(e);
        handles[6] = TQScript::create(e);
        handles[7] = s_binary;
        handles[8] = s_stale;
    }
};
World s_world;

tqvm::Box handleBox(TQHandle h)
{
    return tqvm::VM::i32Box(h.raw_handle());
}

tqvm::Box stringBox(Input& in)
{
    std::string text;
    uint8_t kind = in.byte();
    if (kind < 96) {
        text = kTexts[kind % (sizeof(kTexts) / sizeof(kTexts[0]))];
    } else if (kind < 112) {
        // On either side of the 255-byte bound, in one- and two-byte
        // characters.
        int length = 250 + in.byte() % 12;
        for (int i = 0; i < length; i++) text += kind & 1 ? "\xc3\xa9" : "a";
    } else {
        // Any bytes but NUL, which would end the text early.
        for (int length = in.byte() * 2; length > 0 && in.n; length--) text += (char)(in.byte() | 1);
    }
    tqvm::Box box = tqvm::VM::nullBox();
    tqvm::VM::stringFromUTF8Bytes(text.c_str(), box, false);
    return box;
}

tqvm::Box arrayBox(Input& in)
{
    static const char* const kinds[] = {"ints", "bytes", "doubles", "objects"};
    const char* kind = kinds[in.byte() % 4];
    // Lengths around each multiple of 128 (the path finder's columns) up to
    // three of them, and any length below 64.
    uint8_t pick = in.byte();
    int length = pick < 128 ? pick % 64 : (pick % 4) * 128 + (int)(in.byte() % 5) - 2;
    if (length < 0) length = 0;
    return call("fuzz.Arrays", kind, {tqvm::VM::i32Box(length)});
}

// One argument box of any kind, whatever the native expects there.
tqvm::Box anyBox(Input& in)
{
    static const char* const objects[] = {"tqeng.math.TQVec3", "tqeng.math.TQQuat",          "tqeng.math.TQMat4",
                                          "tqeng.math.TQVec2", "tqlang.Vector<tqlang.Object>", "tqeng.TQColliderResult",
                                          "tqlang.ByteArray"};
    tqvm::Box box;
    box.u64 = 0;
    uint8_t kind = in.byte();
    const World& w = s_world;
    switch (kind % 11) {
    case 0: box = tqvm::VM::i32Box(integer(in)); break;
    case 1: box.f64 = (double)(int16_t)(in.byte() | in.byte() << 8) / 8.0; break;
    case 2: box = tqvm::VM::nullBox(); break;
    case 3:
    case 4: box = handleBox(w.handles[in.byte() % 9]); break;
    case 5: {
        // A live handle's slot under another generation, or any value.
        TQHandle h = w.handles[in.byte() % 9];
        uint8_t step = in.byte();
        box = step < 200 ? tqvm::VM::i32Box((int)(h.raw_handle() + step * TQHandle::GENERATION_STEP))
                         : tqvm::VM::i32Box((int)in.word());
        break;
    }
    case 6: box = stringBox(in); break;
    case 7: box = arrayBox(in); break;
    case 8: box = newObject(objects[in.byte() % 7]); break;
    case 9: box = s_dead; break;
    default: box = tqvm::VM::getRoot(s_roots[in.byte() % kRoots]); break; // kept from earlier
    }
    tqvm::VM::setRoot(s_roots[kind % kRoots], box);
    return box;
}

void checkTables()
{
    const char* broken = TQEntity::check();
    if (!broken) broken = TQCamera::check();
    if (!broken) broken = TQCollider::check();
    if (!broken) broken = TQScript::check();
    if (!broken) broken = TQBinaryData::check();
    if (!broken) broken = TQHandle::check();
    if (broken) fail("a table broke:", broken);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    s_world.make();
    entityUpdate();
    Input in{data, size};
    for (int step = 0; step < 16 && in.n; step++) {
        const tqvm::NativeBinding* row = s_rows[in.byte() % s_rows.size()];
        std::vector<tqvm::Box> args;
        for (int i = 0; i < row->boxes; i++) args.push_back(anyBox(in));
        call(row->className, row->method, args);
        // Now and then a frame passes between calls, so deletions and
        // reparenting settle while the input still holds their handles.
        if (in.byte() < 16) frame();
    }
    // A script may disable or delete the root itself; the next input starts
    // from a live one. Everything below it goes, and three frames free it.
    TQEntity::getRoot().setState(TQHandle::A);
    s_binary.setState(TQHandle::A);
    TQEntity(TQEntity::getRoot()).removeAllChildren(true);
    for (int i = 0; i < 3; i++) frame();
    // The checks walk whole tables: once per input, after the frames that
    // free what its calls left.
    checkTables();
    // Collected now, the input's script objects are freed within it, so the
    // fuzzer's leak check has little to look for.
    for (tqvm::Root& root : s_roots) tqvm::VM::clearRoot(root);
    tqvm::VM::forceGC(true);
    return 0;
}
