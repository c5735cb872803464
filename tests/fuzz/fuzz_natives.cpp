// Scripts hand natives whatever their boxes hold. This calls the natives of
// every group (sound and video, textures, font styles, 2D graphics,
// materials, shaders, meshes, decals, gizmos, lights, probes and particles)
// through VM::call, as the interpreter does, with fuzzed boxes: integers
// (extremes included), doubles, null, stale and live handles of every table
// the world has, strings, vectors, and arrays of every kind and of every
// length up to 64, whatever the native expects. Each call must return or be
// refused with a native error; afterwards the tables must keep their
// invariants. The GL-backed groups draw into a small window, so the target
// needs a display (scripts/test starts Xvfb).

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQDecal.h"
#include "TQEntity.h"
#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQGL.h"
#include "TQGizmo.h"
#include "TQGraphics.h"
#include "TQHandle.h"
#include "TQHost.h"
#include "TQJobQueue.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQMeshRenderer.h"
#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQScriptBindings.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "TQVideo.h"
#include "audio/TQAudio.h"
#include "audio/TQAudioSource.h"
#include "audio/TQAudioStream.h"
#include "fuzz/TQFuzzNativeCalls.h"
#include "support/TQDriverLeaks.h"

#include <SDL.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void fail(const char* what, const char* detail = "")
{
    fprintf(stderr, "fuzz_natives: %s %s\n", what, detail);
    abort();
}

const char* const kClasses[] = {
    "tqeng.TQAudio",     "tqeng.TQAudioSample",    "tqeng.TQAudioSource",   "tqeng.TQAudioStream",
    "tqeng.TQMixer",     "tqeng.TQVideo",          "tqeng.TQTexture",       "tqeng.TQFontStyle",
    "tqeng.TQGraphics",  "tqeng.TQMaterial",       "tqeng.TQShader",        "tqeng.TQDecal",
    "tqeng.TQGizmo",     "tqeng.TQMesh",           "tqeng.TQMeshAnimator",  "tqeng.TQMeshRenderer",
    "tqeng.TQLight",     "tqeng.TQLightProbe",     "tqeng.TQParticleEmitter", "tqeng.TQParticleSystem"};

std::vector<const tqvm::NativeBinding*> s_rows;
constexpr int kPool = 24;
tqvm::Root s_roots[kPool];
TQHandle s_stale;

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int i16() { return (int16_t)(byte() | byte() << 8); }
    int integer()
    {
        static const int extremes[] = {INT_MAX, INT_MIN, -1, 0, 1, 2, 3, 4, 5, 13, 65535, 65536};
        uint8_t kind = byte();
        return kind < 64 ? extremes[kind % (sizeof(extremes) / sizeof(extremes[0]))] : i16();
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

using tqfuzz::call;

// A 64 x 64 window with a current GL context for the GL-backed groups. The
// window system and the driver keep allocations of their own for the
// process; opening, and the driver's first texture and draw, are kept out of
// the leak check.
void openWindow()
{
    TQDriverLeakScope driver;
    if (!getenv("DISPLAY")) fail("no DISPLAY:", "the GL-backed natives need one (scripts/test starts Xvfb)");
    if (SDL_Init(SDL_INIT_VIDEO) < 0) fail("SDL_Init failed:", SDL_GetError());
    TQHost_setGLAttributes();
    if (!SDL_SetVideoMode(64, 64, 32, SDL_OPENGL)) fail("no GL window:", SDL_GetError());
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) fail("glewInit failed");
    TQGL_takePendingError();
}

void setupWorld()
{
    openWindow();
    TQHandle::init();
    TQStringMap::init();
    TQ3DSurface::init();
    TQ3DTexture::init();
    TQFont::init();
    TQFontStyle::init();
    TQShader::init();
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQResourceFile::setAssetFolder(TQ_FUZZ_NATIVE_ASSETS);
    tqfuzz::serveArrays();
    TQAudio::init();
    TQAudioStream::init();
    TQAudioSource::init();
    TQMaterial::init();
    TQMesh::init();
    TQMesh::setUploadEnabled(false);
    TQJobQueue::init(0);
    TQMeshAnimator::init();
    TQMeshRenderer::init();
    TQParticleEmitter::init();
    TQParticleSystem::init();
    TQVideo::init();
    TQLight::init();
    TQDecal::init();
    TQGraphics::init();
    TQGizmo::init();
    TQLightProbe::init();
    TQScript::init();
    for (tqvm::Root& root : s_roots) root = tqvm::VM::allocRoot();
    int count = 0;
    const tqvm::NativeBinding* rows = tqvm::tqvm_wrapper_bindings(&count);
    for (int i = 0; i < count; i++)
        for (const char* cls : kClasses)
            if (strcmp(rows[i].className, cls) == 0) s_rows.push_back(&rows[i]);
    s_stale = TQHandle(call("tqeng.TQAudioStream", "alloc", {}).i32);
    call("tqeng.TQAudioStream", "dealloc", {tqvm::VM::i32Box(s_stale.raw_handle())});
    if (s_stale.isValid()) fail("the stale stream is live");
}

// Each input's entities hang below one of its own, deleted at its end with
// their components; its streams are given back.
TQHandle s_input_root;
std::vector<TQHandle> s_streams;

// A live handle of one of the world's tables, made now: a component on a
// new entity, a loaded asset, or the entity, a light, a stream or a mutable
// mesh.
TQHandle liveHandle(Input& in)
{
    static const char* const components[] = {
        "tqeng.TQMaterial", "tqeng.TQMeshRenderer", "tqeng.TQMeshAnimator",     "tqeng.TQAudioSource",
        "tqeng.TQGraphics", "tqeng.TQDecal",        "tqeng.TQLightProbe",       "tqeng.TQParticleEmitter",
        "tqeng.TQParticleSystem"};
    static const char* const loads[][2] = {{"tqeng.TQAudioSample", "/sounds/click.wav"},
                                           {"tqeng.TQTexture", "/tqengine/pipeline/error.texture2d.png"},
                                           {"tqeng.TQFontStyle", "/fonts/ui.fontstyle"},
                                           {"tqeng.TQShader", "/tqengine/pipeline/lightprobe.blur.shader"}};
    constexpr int kComponents = sizeof(components) / sizeof(components[0]);
    constexpr int kLoads = sizeof(loads) / sizeof(loads[0]);
    TQHandle owner = TQEntity::create(s_input_root);
    const tqvm::Box ownerBox = tqvm::VM::i32Box(owner.raw_handle());
    int pick = in.byte() % (kComponents + kLoads + 4);
    if (pick < kComponents) return TQHandle(call(components[pick], "create", {ownerBox}).i32);
    pick -= kComponents;
    if (pick < kLoads) {
        tqvm::Box path = tqvm::VM::nullBox();
        tqvm::VM::stringFromUTF8Bytes(loads[pick][1], path, false);
        return TQHandle(call(loads[pick][0], "load", {path}).i32);
    }
    switch (pick - kLoads) {
    case 0: return owner;
    case 1: return TQHandle(call("tqeng.TQLight", "create", {ownerBox, tqvm::VM::i32Box(in.byte() & 1)}).i32);
    case 2: {
        TQHandle stream(call("tqeng.TQAudioStream", "alloc", {}).i32);
        s_streams.push_back(stream);
        return stream;
    }
    default: {
        tqvm::Box key = tqvm::VM::nullBox();
        tqvm::VM::stringFromUTF8Bytes("a_pos", key, false);
        tqvm::Box fieldArgs[4] = {key, tqvm::VM::i32Box(0), tqvm::VM::i32Box('f'), tqvm::VM::i32Box(3)};
        tqvm::Box field = tqvm::VM::nullBox();
        tqvm::VM::newObject("tqeng.TQMeshField", fieldArgs, 4, field);
        tqvm::VM::setRoot(s_roots[kPool - 2], field);
        tqvm::Box fields = call("fuzz.Arrays", "one", {field});
        tqvm::Box args[5] = {tqvm::VM::i32Box(in.byte() % 2 ? 0 : 12), tqvm::VM::i32Box(in.byte() % 16),
                             tqvm::VM::i32Box(12), fields, tqvm::VM::i32Box(in.byte() & 1)};
        tqvm::VM::setRoot(s_roots[kPool - 1], fields);
        return TQHandle(call("tqeng.TQMesh", "createMutableMesh", {args[0], args[1], args[2], args[3], args[4]}).i32);
    }
    }
}

// One argument box of any kind, whatever the native expects there.
tqvm::Box anyBox(Input& in)
{
    static const char* const vectors[] = {"tqeng.math.TQVec2", "tqeng.math.TQVec3", "tqeng.math.TQVec4",
                                          "tqeng.math.TQQuat"};
    static const char* const arrays[] = {"doubles", "ints", "bytes", "objects"};
    tqvm::Box box;
    box.u64 = 0;
    uint8_t kind = in.byte();
    switch (kind % 10) {
    case 0: box = tqvm::VM::i32Box(in.integer()); break;
    case 1: box.f64 = (double)in.i16() / 8.0; break;
    case 2: box = tqvm::VM::nullBox(); break;
    case 3: box = tqvm::VM::i32Box(s_stale.raw_handle()); break;
    case 4: box = tqvm::VM::i32Box(liveHandle(in).raw_handle()); break;
    case 5: {
        char text[16] = {};
        int n = in.byte() % 12;
        for (int i = 0; i < n; i++) text[i] = (char)(' ' + in.byte() % 90);
        tqvm::VM::stringFromUTF8Bytes(text, box, false);
        break;
    }
    case 6: tqvm::VM::newObject(vectors[in.byte() % 4], nullptr, 0, box); break;
    case 7:
    case 8: box = call("fuzz.Arrays", arrays[in.byte() % 4], {tqvm::VM::i32Box(in.byte() % 65)}); break;
    default: {
        // A box kept from an earlier step of this input.
        box = tqvm::VM::getRoot(s_roots[in.byte() % (kPool - 2)]);
        break;
    }
    }
    tqvm::VM::setRoot(s_roots[kind % (kPool - 2)], box);
    return box;
}

// The handle table's walk covers every slot: once per input.
void checkTables(bool handles)
{
    const char* broken = handles ? TQHandle::check() : nullptr;
    if (!broken) broken = TQMaterial::check();
    if (!broken) broken = TQMesh::check();
    if (!broken) broken = TQMeshRenderer::check();
    if (!broken) broken = TQAudioSource::check();
    if (!broken) broken = TQAudioStream::check();
    if (!broken) broken = TQAudio::check();
    if (!broken) broken = TQ3DTexture::check();
    if (!broken) broken = TQShader::check();
    if (!broken) broken = TQFontStyle::check();
    if (!broken) broken = TQGraphics::check();
    if (!broken) broken = TQDecal::check();
    if (!broken) broken = TQGizmo::check();
    if (!broken) broken = TQLight::check();
    if (!broken) broken = TQLightProbe::check();
    if (!broken) broken = TQParticleEmitter::check();
    if (!broken) broken = TQParticleSystem::check();
    if (broken) fail("a table broke:", broken);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setupWorld();
        ready = true;
    }
    s_input_root = TQEntity::create(TQEntity::getRoot());
    Input in(data, size);
    for (int step = 0; step < 32 && !in.empty(); step++) {
        const tqvm::NativeBinding* row = s_rows[in.byte() % s_rows.size()];
        std::vector<tqvm::Box> args;
        for (int i = 0; i < row->boxes; i++) args.push_back(anyBox(in));
        call(row->className, row->method, args);
        checkTables(false);
    }
    s_input_root.setState(TQHandle::D);
    for (TQHandle stream : s_streams)
        if (stream.isValid()) call("tqeng.TQAudioStream", "dealloc", {tqvm::VM::i32Box(stream.raw_handle())});
    s_streams.clear();
    // The tables' updates in the frame's order, which release the records
    // of the deleted entities.
    for (int frame = 0; frame < 3; frame++) {
        int rebuilt, concatenated, active, emitted, live;
        TQMeshAnimator::update();
        TQEntity::update(&rebuilt, &concatenated, &active);
        TQCamera::update();
        TQGraphics::update();
        TQMaterial::update();
        TQLight::update();
        TQLightProbe::update();
        TQDecal::update();
        TQGizmo::update();
        TQParticleEmitter::update(&emitted, &live);
        TQParticleSystem::update();
        TQVideo::update();
        TQMeshRenderer::update();
        TQAudioSource::update();
        TQAudio::update();
        TQFont::update();
    }
    checkTables(true);
    for (tqvm::Root& root : s_roots) tqvm::VM::clearRoot(root);
    return 0;
}
