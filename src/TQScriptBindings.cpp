// The natives of the engine's script classes and the one registration table
// that binds them, class by class, in binding order. A native unpacks its
// argument boxes, calls one engine operation and packs its result; it keeps
// no state between calls.

#include "TQScriptBindings.h"

#include "TQScript.h"

#include <cstdio>

namespace tqvm {

int32_t s_mvo0 = 0;
int32_t s_mvo1 = 0;
int32_t s_mvo2 = 0;
int32_t s_mvo3 = 0;
bool s_mvo_found[4] = {false, false, false, false};

namespace {

// A script string argument as UTF-8 text, cut at a character boundary to fit
// 255 bytes; null arrives as the empty text.
struct StringArg {
    char text[256];
    explicit StringArg(const Box& string) { VM::UTF8BytesFromString(string, text, (int)sizeof(text)); }
};

void setBool(Box& result, bool value)
{
    result.i32 = value ? 1 : 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQEngine (second run)

int wrapper_tqeng_TQEngine_instantiate(const Box* args, Box& result)
{
    StringArg className(args[0]);
    result = TQScript::instantiateObject(className.text);
    return 0;
}

int wrapper_tqeng_TQEngine_invokeStatic0(const Box* args, Box&)
{
    StringArg className(args[0]);
    StringArg functionName(args[1]);
    TQScript::invokeStatic0(className.text, functionName.text);
    return 0;
}

int wrapper_tqeng_TQEngine_addWorkerScript(const Box* args, Box&)
{
    TQScript::addWorkerScript(args[0]);
    return 0;
}

int wrapper_tqeng_TQEngine_worker_terminate__get(const Box*, Box& result)
{
    setBool(result, TQScript::getWorkerTerminate());
    return 0;
}

// ---------------------------------------------------------------------------
// The registration table. Classes in binding order: tqeng.TQAudio,
// TQAudioSample, TQAudioSource, TQAudioStream, TQMixer, TQTexture,
// TQBinaryData and TQView (alternating), TQCamera, TQCollider, TQDecal,
// TQEngine (first run), TQEntity, TQFontStyle, TQGizmo, TQGraphics, TQHandle,
// TQInput, TQLight, TQLightProbe, TQMaterial, TQMesh, TQMeshAnimator,
// TQMeshRenderer, TQParticleEmitter, TQParticleSystem, TQPersistence,
// TQScene, TQScript (first run), TQEngine (second run), TQScript (second
// run), TQShader, TQVideo, tqeng.math.TQQuat, then the game's
// wexly.game.model.WXPathFinder. Each class's rows go in at its place.

const NativeBinding s_bindings[] = {
    // tqeng.TQEngine (second run)
    {"tqeng.TQEngine", "instantiate", wrapper_tqeng_TQEngine_instantiate},
    {"tqeng.TQEngine", "invokeStatic0", wrapper_tqeng_TQEngine_invokeStatic0},
    {"tqeng.TQEngine", "addWorkerScript", wrapper_tqeng_TQEngine_addWorkerScript},
    {"tqeng.TQEngine", "worker_terminate__get", wrapper_tqeng_TQEngine_worker_terminate__get},
};

// The class loader reads through the engine's open hook, which raises for a
// class file that is not there: that leaves one class out, not the rest.
template <typename Step>
int unlessMissing(Step step)
{
    try {
        return step();
    } catch (const NativeError& e) {
        printf("%s\n", e.message);
    } catch (const char* text) {
        printf("%s\n", text);
    }
    return -1;
}

void cacheOffset(const char* className, int index, int32_t* offset)
{
    int found = *offset;
    s_mvo_found[index] = unlessMissing([&] { return VM::getMemberVariableOffset(className, "x", &found); }) == 0;
    if (s_mvo_found[index]) *offset = found;
}

} // namespace

const NativeBinding* tqvm_wrapper_bindings(int* count)
{
    *count = (int)(sizeof(s_bindings) / sizeof(s_bindings[0]));
    return s_bindings;
}

void tqvm_wrapper_init(bool verbose)
{
    cacheOffset("tqeng.math.TQVec3", 0, &s_mvo0);
    cacheOffset("tqeng.math.TQQuat", 1, &s_mvo1);
    cacheOffset("tqeng.math.TQVec2", 2, &s_mvo2);
    cacheOffset("tqeng.math.TQVec4", 3, &s_mvo3);
    for (const NativeBinding& b : s_bindings) {
        if (verbose) printf("loading-native: '%s' '%s'\n", b.className, b.method);
        unlessMissing([&] { return VM::setNativeFunction(b.className, b.method, b.native); });
    }
}

} // namespace tqvm
