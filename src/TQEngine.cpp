// The frame driver: engine state, the initialisation order, the update order,
// scene switching and asset reload requests.

#include "TQEngine.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQAssert.h"
#include "TQAssetDB.h"
#include "TQBinaryData.h"
#include "TQCamera.h"
#include "TQCollider.h"
#include "TQDecal.h"
#include "TQGizmo.h"
#include "TQEntity.h"
#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQGraphics.h"
#include "TQHandle.h"
#include "TQInput.h"
#include "TQJobQueue.h"
#include "TQLight.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQMeshRenderer.h"
#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"
#include "TQPipeline.h"
#include "TQRandom.h"
#include "TQResourceFile.h"
#include "TQScene.h"
#include "TQScript.h"
#include "TQShader.h"
#include "TQSplat.h"
#include "TQStringMap.h"
#include "TQTimeline.h"
#include "TQTimer.h"
#include "TQLightProbe.h"
#include "TQVideo.h"
#include "audio/TQAudio.h"
#include "audio/TQAudioSource.h"
#include "audio/TQAudioStream.h"
#include "collections/TQChunkQueue.h"
#include "lpv/TQLightingVolume.h"
#include "tqvm/TQNativeError.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

// ---------------------------------------------------------------------------
// Engine state. One instance; the thread that drives the engine owns it.

namespace {

// The values components read (size, folder, flags, time steps) are kept
// beneath them, in TQEngineState; this is what only the driver needs.
bool s_initialised = false;

// One render is allowed: set by a completed update, used up by the render.
bool s_should_render = false;

// The scene switch: idle while s_swap_path is null; TQEngine_swap stores the
// path and zeroes the count; the fourth update loads it and returns to idle.
char* s_swap_path = nullptr;
int s_swap_updates = 0;
constexpr int kSwapLoadUpdate = 4;

// Asset reloads asked for since the last update, oldest first. Each request
// owns its path copy until the update drains it.
TQChunkQueue<TQReloadRequest> s_reload_requests = {nullptr, nullptr};

// The thread profile of the previous frame, for the debug overlay.
constexpr int kTickerReportRows = 4096;
TQTickerReportEntry s_ticker_reports[kTickerReportRows];
int s_ticker_count = 0;
float s_ticker_duration = 0;

TQEngineSceneLoader s_scene_loader = nullptr;
TQEngineEventSink s_event_sink = nullptr;

// What an update stage may need beyond the engine state.
struct UpdateContext {
    TQTimer& timer;
    bool pending; // a scene switch was pending when this update began
};

struct InitStep {
    const char* name;
    void (*run)();
};

struct UpdateStage {
    const char* label; // the stage timer's row
    void (*run)(UpdateContext& ctx);
};

// The workers wait on the job queue's condition variable for the life of the
// process, and exit() destroys that variable while they wait: the destruction
// blocks for ever. So every exit (the host's quit, TQEngine_exit, a fatal
// stop) joins them first; registered after the queue's statics were built,
// the handler runs before their destructors.
void startWorkers()
{
    TQJobQueue::init(2);
    static bool s_join_at_exit = false;
    if (!s_join_at_exit) {
        s_join_at_exit = true;
        // A worker script slice that always has more to do would keep its
        // job, and so the join, going for ever: ask it to stop first.
        atexit([] {
            TQScript::requestWorkerStop();
            TQJobQueue::terminate();
        });
    }
}

// The surface of the platform's framebuffer: what the frame is drawn into,
// and what shows until the frame pipeline draws the active camera over it.
void createWindowSurface()
{
    s_window = TQ3DSurface::create(TQEngine_getWidth(), TQEngine_getHeight(), TQ3DSurface::CLEAR_COLOR);
    TQ3DSurface(s_window).setClearColor(vec3(0.25f, 0.0f, 0.0f));
}

// ---------------------------------------------------------------------------
// The initialisation order. Later components rely on earlier ones: handles
// must exist before anything registers a callback or allocates a handle, the
// string map before any asset is named, surfaces before the window surface,
// the root entity before the root camera, and scripts come last because the
// VM's natives reach every other component. A row whose component is not
// built yet has no call; it keeps its place in the order.

const InitStep s_init_order[] = {
    {"reload queue", [] { s_reload_requests.init(); }},
    {"TQInput::init", [] { TQInput::init(); }},
    {"TQHandle::init", [] { TQHandle::init(); }},
    {"TQStringMap::init", [] { TQStringMap::init(); }},
    {"TQBinaryData::init", [] { TQBinaryData::init(); }},
    {"TQ3DSurface::init", [] { TQ3DSurface::init(); }},
    {"window surface", createWindowSurface},
    {"TQJobQueue::init(2)", startWorkers},
    {"TQ3DTexture::init", [] { TQ3DTexture::init(); }},
    {"TQFont::init", [] { TQFont::init(); }},
    {"TQFontStyle::init", [] { TQFontStyle::init(); }},
    {"TQShader::init", [] { TQShader::init(); }},
    {"TQScene::init", [] { TQScene::init(); }},
    {"TQEntity::init", [] { TQEntity::init(); }},
    {"TQTimeline::init", [] { TQTimeline::init(); }},
    {"TQCamera::init(root)", [] { TQCamera::init(TQEntity::getRoot()); }},
    {"TQMesh::init", [] { TQMesh::init(); }},
    {"TQMaterial::init", [] { TQMaterial::init(); }},
    {"TQMeshAnimator::init", [] { TQMeshAnimator::init(); }},
    {"TQMeshRenderer::init", [] { TQMeshRenderer::init(); }},
    {"TQParticleEmitter::init", [] { TQParticleEmitter::init(); }},
    {"TQParticleSystem::init", [] { TQParticleSystem::init(); }},
    {"TQVideo::init", [] { TQVideo::init(); }},
    {"TQCollider::init", [] { TQCollider::init(); }},
    {"TQLight::init", [] { TQLight::init(); }},
    {"TQLightingVolume::init", [] { TQLightingVolume::init(); }},
    {"TQSplat::init", [] { TQSplat::init(); }},
    {"TQDecal::init", [] { TQDecal::init(); }},
    {"TQGraphics::init", [] { TQGraphics::init(); }},
    {"TQGizmo::init", [] { TQGizmo::init(); }},
    {"TQAudio::init", [] { TQAudio::init(); }},
    {"TQAudioStream::init", [] { TQAudioStream::init(); }},
    {"TQAudioSource::init", [] { TQAudioSource::init(); }},
    {"TQRandom_seed", [] { TQRandom_seed(); }},
    {"TQLightProbe::init", [] { TQLightProbe::init(); }},
    {"TQScript::init", [] { TQScript::init(); }},
    {"pipeline surfaces", [] { TQPipeline_createSurfaces(TQEngine_getWidth(), TQEngine_getHeight()); }},
    // Held for the life of the process: no scene sweep releases it.
    {"bitmap font texture",
     [] {
         s_bitmap_font_texture_h = TQ3DTexture::load("/tqengine/pipeline/image.bitmapfont.png");
         TQ3DTexture(s_bitmap_font_texture_h).ref();
     }},
    {"TQPost_init",
     [] {
         TQPost_init(s_window, TQEngine_getWidth(), TQEngine_getHeight());
         TQ3DSurface(s_window).bind(true);
     }},
    {"TQAssetDB::init", [] { TQAssetDB::init(); }},
};

// ---------------------------------------------------------------------------
// The update order, one row per stage of the stage timer. Scripts run first so
// that what they move this frame is seen by the transform rebuild; entities
// rebuild transforms before anything that reads world matrices (cameras,
// lights, colliders, renderers); input is cleared last so every stage sees
// this frame's presses. A row whose component is not built yet has no call.

void updateEntities(UpdateContext& ctx)
{
    int rebuilt = 0, concatenated = 0, active = 0;
    TQEntity::update(&rebuilt, &concatenated, &active);
    ctx.timer.meta("reb", rebuilt);
    ctx.timer.meta(" conc", concatenated);
    ctx.timer.meta(" act", active);
}

const UpdateStage s_update_order[] = {
    {"TQScene::update", [](UpdateContext&) { TQScene::update(); }},
    {"TQScript::update",
     [](UpdateContext&) {
         TQScript::update();
         TQJobQueue::main_ticker.start(5);
     }},
    {"TQMeshAnimator::update", [](UpdateContext&) { TQMeshAnimator::update(); }},
    {"TQScript::gc", [](UpdateContext& ctx) { TQScript::update2(ctx.pending); }},
    {"TQMeshAnimator::updateLocatorNodes", [](UpdateContext&) { TQMeshRenderer::updateLocatorNodes(); }},
    {"TQEntity::update", updateEntities},
    {"TQTimeline::update", [](UpdateContext&) { TQTimeline::update(); }},
    {"TQCamera::update", [](UpdateContext&) { TQCamera::update(); }},
    {"TQGraphics::update", [](UpdateContext&) { TQGraphics::update(); }},
    {"TQMaterial::update", [](UpdateContext&) { TQMaterial::update(); }},
    {"TQLight::update", [](UpdateContext&) { TQLight::update(); }},
    {"TQLightingVolume::update", [](UpdateContext&) { TQLightingVolume::update(); }},
    {"TQLightProbe::update", [](UpdateContext&) { TQLightProbe::update(); }},
    {"TQCollider::update", [](UpdateContext&) { TQCollider::update(); }},
    {"TQDecal::update", [](UpdateContext&) { TQDecal::update(); }},
    {"TQGizmo::update", [](UpdateContext&) { TQGizmo::update(); }},
    {"TQParticleEmitter::update",
     [](UpdateContext& ctx) {
         int emitted = 0, live = 0;
         TQParticleEmitter::update(&emitted, &live);
         ctx.timer.meta("new", emitted);
         ctx.timer.meta(" curr", live);
     }},
    {"TQParticleSystem2::update", [](UpdateContext&) { TQParticleSystem::update(); }},
    {"TQVideo::update", [](UpdateContext&) { TQVideo::update(); }},
    {"TQMeshRenderer::update", [](UpdateContext&) { TQMeshRenderer::update(); }},
    // Sources first: they move their streams' channels to where their
    // entities are this frame before the audio update hands them to OpenAL.
    {"TQAudio::update",
     [](UpdateContext&) {
         TQAudioSource::update();
         TQAudio::update();
     }},
    {"TQFont::update", [](UpdateContext&) { TQFont::update(); }},
    // Hover and press targets in DE2 are forgotten now, before the next
    // update releases their records and their handles go stale.
    {"TQInput::update",
     [](UpdateContext&) {
         TQInput::update();
         TQEngine_eventUpdate();
     }},
};

// ---------------------------------------------------------------------------

void initComponents()
{
    for (const InitStep& step : s_init_order) {
        if (step.run) step.run();
    }
}

void runUpdateStages(UpdateContext& ctx)
{
    for (const UpdateStage& stage : s_update_order) {
        if (!stage.run) continue;
        ctx.timer.track(stage.label);
        stage.run(ctx);
    }
}

void logGLContext()
{
    printf("v:\n%s\nr:\n%s\ne:\n%s\nv:\n%s\n", (const char*)glGetString(GL_VENDOR),
           (const char*)glGetString(GL_RENDERER), (const char*)glGetString(GL_EXTENSIONS),
           (const char*)glGetString(GL_VERSION));
    if (!glTexImage2DMultisample) puts("MSAA not supported");
    if (!glDrawElementsInstancedARB) printf("couldn't find %s\n", "glDrawElementsInstancedARB");
    puts("...");
    puts(glGenSamplers ? "Samplers supported" : "Samplers not supported");

    struct Limit {
        const char* format;
        GLenum name;
    };
    const Limit limits[] = {
        {"GL_MAX_VERTEX_ATTRIBS: %d\n", GL_MAX_VERTEX_ATTRIBS},
        {"GL_MAX_VERTEX_UNIFORM_COMPONENTS: %d\n", GL_MAX_VERTEX_UNIFORM_COMPONENTS},
        {"GL_MAX_VARYING_FLOATS: %d\n", GL_MAX_VARYING_FLOATS},
        {"GL_MAX_3D_TEXTURE_SIZE: %d\n", GL_MAX_3D_TEXTURE_SIZE},
        {"GL_MAX_TEXTURE_SIZE: %d\n", GL_MAX_TEXTURE_SIZE},
        {"GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS: %d\n", GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS},
        {"GL_MAX_DRAW_BUFFERS: %d\n", GL_MAX_DRAW_BUFFERS},
        {"GL_MAX_ARRAY_TEXTURE_LAYERS_EXT: %d\n", GL_MAX_ARRAY_TEXTURE_LAYERS},
    };
    for (const Limit& limit : limits) {
        GLint value = 0;
        glGetIntegerv(limit.name, &value);
        printf(limit.format, value);
    }
    // A limit the context does not know leaves an error flag behind; clear it
    // so the first checked call of a component does not inherit it.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// The engine's own scene loader: the scene is built under the root.
void loadSceneUnderRoot(const char* scenePath)
{
    TQScene::load(scenePath, TQEntity::getRoot());
}

// Frees a path copy taken out of the engine state, however the work on it
// ends.
struct OwnedPath {
    char* path;
    ~OwnedPath() { TQ_FREE(path); }
};

// Takes the pending path out of the engine state before loading, so a load
// that raises leaves the engine idle instead of retrying on every update, and
// a scene that requests another switch while loading keeps that request.
void loadPendingScene()
{
    OwnedPath owned{s_swap_path};
    s_swap_path = nullptr;
    TQEngineSceneLoader loader = s_scene_loader ? s_scene_loader : loadSceneUnderRoot;
    try {
        loader(owned.path);
    } catch (const tqvm::NativeError& e) {
        printf("Loading scene '%s' failed: %s\n", owned.path, e.message);
        throw;
    } catch (const char* text) {
        printf("Loading scene '%s' failed: %s\n", owned.path, text);
        throw;
    }
}

void drainReloadRequests()
{
    TQReloadRequest r;
    while (s_reload_requests.dequeue(&r)) {
        OwnedPath owned{r.path};
        if (r.kind == 0) TQHandle::reload(r.path);
        else TQHandle::reloadRange(r.path, r.offset, r.length);
    }
}

// Queues a reload only for a path whose asset is loaded: -1 for any other
// path, so the caller is never told a reload is coming that cannot happen.
int queueReload(const char* path, int kind, int offset, int length)
{
    if (!path) return -1;
    TQStringMap::Entry* entry = TQStringMap::fetch(path, false);
    if (!entry || entry->handle == TQHandle::null) return -1;
    char* copy = TQ_STRDUP(path);
    if (!copy) TQ_RAISE("TQEngine_reloadAsset: out of memory");
    s_reload_requests.enqueue(TQReloadRequest{copy, offset, length, kind});
    return 0;
}

void processQueuedEvents()
{
    TQEngineEventSink sink = s_event_sink ? s_event_sink : TQEngine_processEvent;
    TQEngineEvent e;
    while (TQEngine_dequeueEvent(&e)) {
        // Events that arrive while a scene is being replaced would reach
        // objects that are on their way out.
        if (s_swap_path) continue;
        sink(e.kind, e.a, e.b, e.c);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Lifecycle

void TQEngine_configure(int width, int height, int fullScreen, const char* assetPath)
{
    if (!assetPath) TQ_RAISE("TQEngine_configure: no asset path");
    TQEngineState_setAssetPath(assetPath);
    TQEngineState_setRenderSize(width, height);
    TQEngineState_setFullScreen(fullScreen != 0);
    TQResourceFile::setAssetFolder(TQEngine_getAssetPath());
}

void TQEngine_init(int width, int height, int fullScreen, const char* assetPath)
{
    TQ_ASSERT_MSG(!s_initialised, "Already initialised");
    printf("TQEngine_init '%s' '%d' '%d' '%d'\n", assetPath, width, height, fullScreen);
    TQEngine_configure(width, height, fullScreen, assetPath);

    TQ_ASSERT_MSG(glewInit() == GLEW_OK, "Glew not found.");
    logGLContext();

    initComponents();

    s_initialised = true;
    TQEngine_setResolution(TQEngine_getFullScreen(), TQEngine_getWidth(), TQEngine_getHeight());
    puts("Initialization complete");
}

void TQEngine_update(double dt)
{
    TQJobQueue::tickerSentinel();
    TQJobQueue::main_ticker.start(1);
    // From here to the end of the update no job touches the script VM.
    TQScript::stopWorkerThread();
    s_ticker_count = TQJobQueue::tickerReport(s_ticker_reports, kTickerReportRows, &s_ticker_duration);

    drainReloadRequests();

    bool pending = s_swap_path != nullptr;
    if (pending) {
        s_swap_updates++;
        if (s_swap_updates >= kSwapLoadUpdate) loadPendingScene();
    }

    if (pending) dt = 0;
    float editorDt = 0;
    if (dt < 0) {
        editorDt = (float)-dt;
        dt = 0;
    }

    TQFLS_step(dt);

    TQTimer timer;
    if (s_swap_path)
        TQEngineState_setDeltaTimes(0, 0, editorDt);
    else
        TQEngineState_setDeltaTimes((float)dt, (float)((double)TQEngine_getSimulationRate() * dt), editorDt);

    timer.track("process-event");
    processQueuedEvents();

    TQJobQueue::main_ticker.start(4);
    UpdateContext ctx{timer, pending};
    runUpdateStages(ctx);

    // No render for an update that began with a scene switch pending.
    s_should_render = !pending;
    TQFLS_addUpdateTime(timer.end());
    TQJobQueue::main_ticker.end();
}

void TQEngine_swap(const char* scenePath)
{
    if (!scenePath) TQ_RAISE("TQEngine_swap: no scene path");
    // The sweep reads script reference counts, which the worker script's
    // jobs change: it must not be running.
    TQScript::stopWorkerThread();
    TQ3DTexture::sweep();
    TQMesh::sweep();
    char* copy = TQ_STRDUP(scenePath);
    if (!copy) TQ_RAISE("TQEngine_swap: out of memory");
    TQ_FREE(s_swap_path);
    s_swap_path = copy;
    TQEntity(TQEntity::getRoot()).removeAllChildren(false);
    s_should_render = false;
    s_swap_updates = 0;
}

void TQEngine_reinit()
{
    TQScript::stopWorkerThread();
    // Before the VM restarts: the cached byte arrays' roots go with it.
    TQBinaryData::reinit();
    TQScript::reinit();
    TQMesh::reinit();
    TQHandle::verifyUserRefsAre0();
    TQFont::reinit();
    TQEntity(TQEntity::getRoot()).removeAllChildren(true);
    s_should_render = false;
}

void TQEngine_quit()
{
    printf("TQEngine_quit started");
    TQAudio::terminate();
    printf("TQEngine_quit complete");
    fflush(stdout);
}

void TQEngine_exit()
{
    if (TQEngine_hasArgs()) {
        fflush(stdout);
        exit(0);
    }
    puts("Would have exited if not in the editor");
}

void TQEngine_report() {}

bool TQEngine_takeRender()
{
    if (!s_should_render) return false;
    s_should_render = false;
    return true;
}

bool TQEngine_isSwapPending()
{
    return s_swap_path != nullptr;
}

TQEngineEventSink TQEngine_setEventSink(TQEngineEventSink sink)
{
    TQEngineEventSink old = s_event_sink;
    s_event_sink = sink;
    return old;
}

TQEngineSceneLoader TQEngine_setSceneLoader(TQEngineSceneLoader loader)
{
    TQEngineSceneLoader old = s_scene_loader;
    s_scene_loader = loader;
    return old;
}

void TQEngine_resize(int width, int height)
{
    // A zero-sized surface cannot be built; the editor's view briefly reports
    // one while it is being laid out.
    if (width <= 0 || height <= 0) return;
    TQEngineState_setRenderSize(width, height);
    TQ3DSurface(s_window).unsafeResize(width, height);
    TQPipeline_resizeSurfaces(width, height);
    TQPost_resize(s_window, width, height);
    TQ3DSurface(s_window).bind(true);
    TQCamera::resizeOccurred();
}

void TQEngine_setCursor(const char* path, int hotX, int hotY)
{
    s_cursor.hotX = hotX;
    s_cursor.hotY = hotY;
    TQ3DTexture::assign(&s_cursor.texture, TQ3DTexture::load(path));
}

// ---------------------------------------------------------------------------
// State access

bool TQEngine_isInitialised() { return s_initialised; }

// ---------------------------------------------------------------------------
// Asset reload requests

int TQEngine_reloadAsset(const char* path)
{
    return queueReload(path, 0, -1, -1);
}

int TQEngine_reloadAssetRange(const char* path, int offset, int length)
{
    return queueReload(path, 1, offset, length);
}

const TQTickerReportEntry* TQEngine_getTickerReport(int* count, float* frameMs)
{
    if (count) *count = s_ticker_count;
    if (frameMs) *frameMs = s_ticker_duration;
    return s_ticker_reports;
}
