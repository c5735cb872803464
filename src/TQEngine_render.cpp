// The frame render: the per-frame work between the update and the drawing,
// then the active camera through the deferred pipeline into the window. At
// most one render follows each completed update, and none while a scene
// switch is pending (the gate is TQEngine_takeRender).

#include "TQEngine.h"
#include "TQPipeline.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQCameraSettings.h"
#include "TQFont.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQInput.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQJobQueue.h"
#include "TQMeshRenderer.h"
#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"
#include "TQScript.h"
#include "TQShader.h"
#include "TQSplat.h"
#include "TQStringMap.h"
#include "TQTimer.h"
#include "TQVideo.h"
#include "lpv/TQLightingVolume.h"

#include <cstdio>

TQHandle s_window;
TQHandle s_gbuffer;
TQHandle s_gbuffer_mini;
TQHandle s_render_surface[2];
TQHandle s_half_particles_surface_h;
TQHandle s_linear_particles_surface_h;
TQHandle s_ssao_surface_h;
TQHandle s_ssao_surface2_h;
TQHandle s_ssao_surface3_h;
TQHandle s_gi_surface_h;
TQHandle s_depth_pre_pass_surface_h;
TQHandle s_bitmap_font_texture_h;
TQEngine_Cursor s_cursor;

// Positional: the entries in the order of TQPipelineCalls.
TQPipelineCalls TQPipeline_calls = {
    &TQMeshRenderer::debugRender,
    &TQMeshRenderer::boneDebug,
    &TQLight::calcShadowFrustums,
    &TQLight::runShadowJobs,
    &TQLight::renderDynamicLights,
    &TQLight::getShadowSurfaceDepthTexture,
    &TQLightProbe::render,
    &TQLightProbe::renderProbes,
    &TQLightProbe::getSHTexture,
    &TQParticleEmitter::perFrameUpdate,
    &TQParticleSystem::perFrameUpdate,
    &TQSplat::perFrameUpdate,
    &TQLightingVolume::perFrameUpdate,
    &TQLightingVolume::renderVolumes,
};

namespace {

TQPipelineSettings s_settings = {false, 0.0f, 0.0f, vec3(0.0f, 0.0f, 0.0f), vec3(1.0f, 1.0f, 1.0f)};

int half(int side)
{
    return side / 2 > 0 ? side / 2 : 1;
}

int atLeast1(int side)
{
    return side > 0 ? side : 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Settings

void TQEngine_setAmbientColor(float r, float g, float b)
{
    printf("TQEngine_setAmbientColor ");
    vec3(r, g, b).debug();
    TQ3DSurface(s_gi_surface_h).setClearColor(vec4(r, g, b, 1.0f));
}

void TQEngine_setFogHeightEnabled(bool enabled) { s_settings.fogEnabled = enabled; }
void TQEngine_setFogHeightMinY(float y) { s_settings.fogMinY = y; }
void TQEngine_setFogHeightMaxY(float y) { s_settings.fogMaxY = y; }
void TQEngine_setFogHeightColor(vec3 colour) { s_settings.fogColor = colour; }
void TQEngine_setOutlineColor(float r, float g, float b) { s_settings.outlineColor = vec3(r, g, b); }
void TQEngine_setupKeyLight() {}

const TQPipelineSettings& TQPipeline_settings()
{
    return s_settings;
}

// ---------------------------------------------------------------------------
// Surfaces

void TQPipeline_createSurfaces(int width, int height)
{
    width = atLeast1(width);
    height = atLeast1(height);
    auto make = [](int w, int h, int type, const vec4* colour) {
        TQHandle s = TQ3DSurface::create(w, h, type);
        if (colour) TQ3DSurface(s).setClearColor(*colour);
        return s;
    };
    const vec4 dim(0.01f, 0.01f, 0.01f, 1.0f), black(0.0f, 0.0f, 0.0f, 1.0f), ao(0.5f, 0.5f, 0.0f, 1.0f);
    s_gbuffer = make(width, height, 0x91F626, nullptr);
    s_gbuffer_mini = make(128, 128, 0x91F626, nullptr);
    s_render_surface[0] = make(width, height, 0x400622, &dim);
    s_render_surface[1] = make(width, height, 0x400622, &dim);
    s_half_particles_surface_h = make(half(width), half(height), 0xD00623, &black);
    s_linear_particles_surface_h = make(width, height, 0xD00623, &black);
    TQ3DSurface(s_render_surface[0]).bind(true);
    TQ3DSurface(s_render_surface[1]).bind(true);
    s_ssao_surface_h = make(width, height, 0x100623, &ao);
    s_ssao_surface2_h = make(width, height, 0x100623, &ao);
    s_ssao_surface3_h = make(width, height, 0x100623, &ao);
    s_gi_surface_h = make(width, height, 0x210621, &black);
    s_depth_pre_pass_surface_h = make(width, height, 0xC00622, &black);
}

void TQPipeline_resizeSurfaces(int width, int height)
{
    width = atLeast1(width);
    height = atLeast1(height);
    const TQHandle full[] = {s_gbuffer,        s_render_surface[0], s_render_surface[1], s_ssao_surface_h,
                             s_ssao_surface2_h, s_ssao_surface3_h,  s_gi_surface_h};
    for (TQHandle s : full) TQ3DSurface(s).unsafeResize(width, height);
    TQ3DSurface(s_half_particles_surface_h).unsafeResize(half(width), half(height));
    TQ3DSurface(s_linear_particles_surface_h).unsafeResize(width, height);
    TQ3DSurface(s_depth_pre_pass_surface_h).unsafeResize(width, height);
}

// ---------------------------------------------------------------------------
// The frame. One row per step, in the order the frame needs: particles write
// their geometry before culling; culling queues the skinning jobs; every job
// is done before the worker script takes the VM and before the skinned
// vertices are uploaded; the shadow maps, splats and light-probe captures are
// ready before the main view reads them. A row whose component is not built
// yet calls nothing and keeps its label and place.

namespace {

struct RenderContext {
    TQTimer& timer;
    plane3 viewPlanes[6];
    TQCameraSettings settings;
};

struct RenderStep {
    int profilerMode; // main ticker mode started before the step; 0: none
    const char* label; // stage timer label; null: none
    void (*run)(RenderContext& ctx);
};

template <typename F, typename... Args>
void callIfBuilt(F f, Args&&... args)
{
    if (f) f(args...);
}

void adoptHostFramebuffer(RenderContext&)
{
    // The host may draw into a framebuffer of its own this frame.
    GLint bound = 0;
    TQ_GL(glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound));
    TQ3DSurface(s_window).setFBO(bound);
    TQGLState::initialize();
    TQShader::perRenderInit();
}

void cullAndSkin(RenderContext& ctx)
{
    int shadowCount = 0;
    plane3* shadowPlanes = nullptr;
    if (TQPipeline_calls.calcShadowFrustums) shadowPlanes = TQPipeline_calls.calcShadowFrustums(&shadowCount);
    int s = 0, r = 0, sx = 0, rx = 0;
    TQMeshRenderer::perframeUpdate(&s, &r, &sx, &rx, ctx.viewPlanes, shadowPlanes, shadowCount);
    ctx.timer.meta("S", s);
    ctx.timer.meta(" R", r);
    ctx.timer.meta(" sX", sx);
    ctx.timer.meta(" rX", rx);
}

void mainViewSettings(RenderContext& ctx)
{
    TQCamera camera(TQCamera::getActive());
    TQCameraSettings& s = ctx.settings;
    s.init();
    s.projection = camera.getProjectionMatrix();
    s.view = camera.getViewMatrix();
    s.viewportOrigin = vec2(0.0f, 0.0f);
    s.viewportSize = vec2((float)TQEngine_getWidth(), (float)TQEngine_getHeight());
    s.nearPlane = camera.getNear();
    s.farPlane = camera.getFar();
}

void shadowJobs(RenderContext& ctx)
{
    int active = 0;
    callIfBuilt(TQPipeline_calls.runShadowJobs, 0, &active);
    ctx.timer.meta("active", active);
}

const RenderStep s_render_order[] = {
    {0, nullptr, adoptHostFramebuffer},
    {0, "RENDER-PS-OLD", [](RenderContext&) { callIfBuilt(TQPipeline_calls.emitterPerFrameUpdate); }},
    {0, "RENDER-PS-NEW", [](RenderContext&) { callIfBuilt(TQPipeline_calls.particleSystemPerFrameUpdate); }},
    {201, nullptr,
     [](RenderContext& ctx) { TQCamera(TQCamera::getActive()).generateFrustumPlanes(ctx.viewPlanes); }},
    {0, "RENDER-SKINNING", cullAndSkin},
    {0, nullptr,
     [](RenderContext&) {
         TQJobQueue::waitTillAllCompleted();
         // The worker script has the VM from here until the next update
         // stops it.
         TQScript::startWorkerThread();
         TQMeshRenderer::commitVBOS();
     }},
    {0, nullptr, mainViewSettings},
    {203, "RENDER-SHADOW JOBS", shadowJobs},
    {204, "RENDER-SPLAT", [](RenderContext&) { callIfBuilt(TQPipeline_calls.splatPerFrameUpdate); }},
    {0, nullptr, [](RenderContext&) { callIfBuilt(TQPipeline_calls.lightingVolumePerFrameUpdate); }},
    {0, "RENDER-D",
     [](RenderContext& ctx) {
         callIfBuilt(TQPipeline_calls.renderLightProbes, ctx.settings.view, ctx.settings.nearPlane);
     }},
    {206, "RENDER-E",
     [](RenderContext& ctx) { TQEngine_renderToSurface(s_window, 0, ctx.settings, &ctx.timer); }},
    {0, nullptr, [](RenderContext&) { TQShader::preRenderCleanUp(); }},
};

} // namespace

void TQEngine_render()
{
    if (!TQEngine_takeRender()) return;
    TQJobQueue::main_ticker.start(200);
    TQTimer timer;
    timer.track("RENDER-A");
    RenderContext ctx{timer, {}, {}};
    for (const RenderStep& step : s_render_order) {
        if (step.profilerMode) TQJobQueue::main_ticker.start(step.profilerMode);
        if (step.label) timer.track(step.label);
        step.run(ctx);
    }
    TQFLS_addRender(timer.end());
    TQJobQueue::main_ticker.end();
}
