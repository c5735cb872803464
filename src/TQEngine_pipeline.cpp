// The deferred pipeline: one view through its passes. The main view (mode 0)
// goes through every pass into the window; a light-probe capture (modes 1 and
// 2) stops after the accumulation, drawn into its target's viewport, and
// leaves every surface of the main view but the pre-pass and the mini
// g-buffer untouched.

#include "TQEngine.h"
#include "TQPipeline.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCameraSettings.h"
#include "TQFont.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQInput.h"
#include "TQJobQueue.h"
#include "TQMeshRenderer.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "TQTimer.h"
#include "TQVideo.h"

#include <cmath>
#include <cstdio>

namespace {

// ---------------------------------------------------------------------------
// State blocks. Culling is off in all of them: the pixel quads of the cursor,
// the overlays and the user interface wind clockwise.

enum Block { PLAIN, BLENDED, DEPTH_WRITING, GROUND };

void applyBlock(Block b)
{
    TQGLState s;
    s.init();
    s.cull = false;
    s.depthTest = b == DEPTH_WRITING || b == GROUND;
    s.depthMask = b == DEPTH_WRITING;
    s.blend = b == BLENDED || b == GROUND;
    if (s.blend) s.blendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    s.apply();
}

int id(const char* name)
{
    return TQStringMap::fetchId(name);
}

TQShader bindShader(const char* name)
{
    char path[96];
    snprintf(path, sizeof path, "/tqengine/pipeline/%s.shader", name);
    TQShader shader(TQShader::load(path));
    shader.bind(0);
    return shader;
}

void meshPass(int pass, TQCameraSettings& settings)
{
    if (TQPipeline_calls.meshPass) TQPipeline_calls.meshPass(pass, &settings);
}

TQHandle colorOf(TQHandle surface, int target = 0)
{
    return TQ3DSurface(surface).getColorTexture(target);
}

// The settings a geometry pass of this view hands to the mesh renderer: the
// main view leaves out what culling found outside the camera; a capture
// draws into the mini g-buffer's size.
TQCameraSettings geometryCopy(const TQCameraSettings& settings, bool mainView)
{
    TQCameraSettings copy = settings;
    if (mainView) {
        copy.frustumCull = 1;
    } else {
        TQ3DSurface mini(s_gbuffer_mini);
        copy.viewportOrigin = vec2(0.0f, 0.0f);
        copy.viewportSize = vec2((float)mini.getWidth(), (float)mini.getHeight());
    }
    return copy;
}

// Maps clip space [-1, 1] to texture space [0, 1] on each axis.
mat4a biasMatrix()
{
    return mat4a(vec3(0.5f, 0.0f, 0.0f), vec3(0.0f, 0.5f, 0.0f), vec3(0.0f, 0.0f, 0.5f), vec3(0.5f, 0.5f, 0.5f));
}

// One blur pass of the ambient occlusion; the plain block of the occlusion
// pass stays in force.
void ssaoBlur(TQ3DSurface& source, TQ3DSurface& destination, bool vertical, const mat4& toWorld, TQHandle depth)
{
    TQShader shader = bindShader("ssao.blur.new");
    static const float coefficients[3] = {0.3125f, 0.375f, 0.3125f};
    shader.setFloatArrayUniform(id("u_coefficients"), coefficients, 3);
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    shader.setFloatAttribute(id("a_pos"), 3, 0, 12, s_fullscreen_pos);
    shader.setFloatAttribute(id("a_uv"), 2, 1, 8, s_fullscreen_uvs);
    shader.setMat4Uniform(id("u_to_world_space"), toWorld);
    shader.setTexture(id("t_depth"), depth);
    shader.setTexture(id("t_texture"), source.getColorTexture(0));
    vec2 offset = vertical ? vec2(0.0f, 1.2f / ((float)source.getHeight() * 0.5f))
                           : vec2(1.2f / ((float)source.getWidth() * 0.5f), 0.0f);
    shader.setVec2Uniform(id("u_offset"), offset);
    destination.bind(true);
    TQ_GL(glDrawArrays(GL_TRIANGLES, 0, 3));
}

// The motion blur's scale divides by the simulation step; a step of 0 (the
// editor, a paused simulation) blurs nothing instead of filling the frame
// with infinities.
float velocityScale(float elapsed)
{
    if (!(elapsed > 0.0f) || !std::isfinite(elapsed)) return 0.0f;
    float s = 0.01f / elapsed;
    return std::isfinite(s) ? s : 0.0f;
}

// The thread profile of the last frame: a bar for 30 ms, the frame's length,
// and one slice per profiler row.
void drawThreadOverlay()
{
    applyBlock(BLENDED);
    TQShader shader = bindShader("cursor");
    const int texture = id("t_texture");
    int bar = (TQEngine_getWidth() - 8) / 3;
    int rows = 0;
    float frame = 0.0f;
    const TQTickerReportEntry* report = TQEngine_getTickerReport(&rows, &frame);
    shader.setTexture(texture, TQ3DTexture::load("/tqengine/white.png"));
    drawPixelQuad(shader, 4, 4, bar, 16);
    shader.setTexture(texture, TQ3DTexture::load("/tqengine/blue.png"));
    drawPixelQuad(shader, 4, 5, (int)(bar * frame / 30.0f), 32);
    TQHandle red = TQ3DTexture::load("/tqengine/red.png");
    TQHandle black = TQ3DTexture::load("/tqengine/black.png");
    // Signed counts: no rows, or one, draw nothing.
    for (int i = 0; i + 1 < rows; i++) {
        const TQTickerReportEntry& row = report[i];
        if (row.mode < 0) continue;
        int x = (int)(bar * row.milliseconds / 30.0f + 4.0f);
        int y = row.thread * 10 + 6;
        int width = (int)((report[i + 1].milliseconds - row.milliseconds) * bar / 30.0f);
        if (TQInput::getMouseX() >= x && TQInput::getMouseX() < x + width && TQInput::getMouseY() >= y &&
            TQInput::getMouseY() < y + 8)
            printf("HOVERING OVER TAG %d\n", row.mode);
        shader.setTexture(texture, (i & 1) ? red : black);
        drawPixelQuad(shader, x, y, width, 8);
    }
}

// The editor's texture tiles down the right-hand fifth of the screen.
void drawDebugTiles(TQHandle ao)
{
    applyBlock(PLAIN);
    TQShader shader = bindShader("fullscreen");
    const int texture = id("t_texture");
    auto tile = [&](int row, int column, int columns, TQHandle t) {
        if (t == TQHandle::null) return;
        shader.setTexture(texture, t);
        drawFullScreenQuadRegion(shader, O1(row, column, columns), O2(row, column, columns));
    };
    TQ3DSurface g(s_gbuffer);
    tile(0, 0, 1, g.getDepthTexture());
    for (int i = 0; i < 4; i++) tile(1 + i, 0, 1, g.getColorTexture(i));
    tile(5, 0, 1, ao);
    for (int slot = 0; slot < 2; slot++)
        if (TQPipeline_calls.shadowDepthTexture) tile(6, slot, 2, TQPipeline_calls.shadowDepthTexture(slot));
    if (TQPipeline_calls.shTexture) tile(7, 0, 1, TQPipeline_calls.shTexture());
    TQHandle video = TQVideo::getTexture();
    if (video != TQHandle::null) {
        // A video's texture row 0 is the top of its picture: the tile's upper
        // edge takes v = 0, with the lower-left corner first.
        shader.setTexture(texture, video);
        vec2 upperLeft = O1(9, 0, 1), lowerRight = O2(9, 0, 1);
        drawFullScreenQuadRegion(shader, vec2(upperLeft.x, lowerRight.y), vec2(lowerRight.x, upperLeft.y));
    } else {
        tile(9, 0, 1, colorOf(s_linear_particles_surface_h));
    }
}

} // namespace

void (*TQEngine_renderToSurfaceHook)(TQHandle target, int type, TQCameraSettings& settings) = nullptr;

void TQEngine_renderToSurface(TQHandle target, int mode, TQCameraSettings& settings, TQTimer* timer)
{
    if (mode != 0 && TQEngine_renderToSurfaceHook) {
        TQ3DSurface(target).bind(true);
        TQ_GL(glViewport((int)settings.viewportOrigin.x, (int)settings.viewportOrigin.y,
                         (int)settings.viewportSize.x, (int)settings.viewportSize.y));
        TQEngine_renderToSurfaceHook(target, mode, settings);
        return;
    }
    auto label = [timer](const char* text) {
        if (timer) timer->track(text);
    };
    const bool mainView = mode == 0;
    const int passOffset = mode == 1 ? 32 : mode == 2 ? 16 : 0;
    const TQHandle gbuffer = mainView ? s_gbuffer : s_gbuffer_mini;
    const int W = TQEngine_getWidth(), H = TQEngine_getHeight();
    const vec2 texel((float)(1.0 / W), (float)(1.0 / H));
    const mat4& P = settings.projection;
    const mat4a& V = settings.view;
    TQ3DSurface prepass(s_depth_pre_pass_surface_h);

    // Depth pre-pass: depth and normals for occlusion, fog and the outline.
    label("RENDER-DEPTH PREPASS");
    TQCameraSettings copy = geometryCopy(settings, mainView);
    prepass.bind(true);
    meshPass(6 + passOffset, copy);

    label("RENDER-GEOMETRY");
    copy = geometryCopy(settings, mainView);
    TQ3DSurface(gbuffer).bind(true);
    copy.depthTexture = prepass.getDepthTexture();
    meshPass(5 + passOffset, copy);
    settings.depthTexture = TQ3DSurface(gbuffer).getDepthTexture();

    label("RENDER-SSAO");
    TQHandle ao = TQ3DTexture::white();
    mat4 toScreen = biasMatrix() * P * V;
    mat4 toWorld = invert(toScreen);
    if (mainView) {
        applyBlock(PLAIN);
        TQ3DSurface(s_ssao_surface3_h).bind(true);
        TQShader shader = bindShader("ssao.gen");
        TQHandle noise = TQ3DTexture::load("/tqengine/pipeline/random.png");
        TQ3DTexture n(noise);
        shader.setMat4Uniform(id("u_to_screen_space"), toScreen);
        shader.setMat4Uniform(id("u_to_world_space"), toWorld);
        shader.setTexture(id("t_random"), noise);
        shader.setTexture(id("t_depth"), prepass.getDepthTexture());
        shader.setTexture(id("t_normals"), prepass.getColorTexture(0));
        shader.setVec2Uniform(id("u_random_scale"),
                              vec2((float)W / (float)n.getWidth(), (float)H / (float)n.getHeight()));
        drawFullScreenQuad(shader);
        TQ3DSurface raw(s_ssao_surface3_h), across(s_ssao_surface2_h), done(s_ssao_surface_h);
        ssaoBlur(raw, across, false, toWorld, prepass.getDepthTexture());
        ssaoBlur(across, done, true, toWorld, prepass.getDepthTexture());
        ao = done.getColorTexture(0);
    }

    // Captures render their own shadow maps unless told not to; the main
    // view's were rendered before it.
    if (!timer && settings.skipShadowJobs != 1 && TQPipeline_calls.runShadowJobs) {
        int last = 0;
        TQPipeline_calls.runShadowJobs(0 + passOffset, &last);
    }

    mat4 projViewInverse = invert(P * V);
    mat4a eyeToWorld = invert(V);
    vec3 eye(eyeToWorld.m[12], eyeToWorld.m[13], eyeToWorld.m[14]);

    label("RENDER-LIGHT PROBES");
    TQHandle gi = TQ3DTexture::getBlack();
    if (mainView) {
        // Cleared to the ambient colour, then the probes' light added.
        TQ3DSurface(s_gi_surface_h).bind(true);
        if (!TQEngine_getFlag(64) && TQPipeline_calls.renderProbeVolumes)
            TQPipeline_calls.renderProbeVolumes(s_gbuffer, eye, projViewInverse, P, V);
        if (TQPipeline_calls.renderLightingVolumes)
            TQPipeline_calls.renderLightingVolumes(s_gbuffer, eye, projViewInverse, P, V);
        gi = colorOf(s_gi_surface_h);
    }

    // Accumulation: ambient and probe light on the g-buffer, plus emission.
    if (mainView) {
        TQ3DSurface(s_render_surface[1]).bind(true);
    } else {
        TQ3DSurface(target).bind(true);
        TQ_GL(glViewport((int)settings.viewportOrigin.x, (int)settings.viewportOrigin.y,
                         (int)settings.viewportSize.x, (int)settings.viewportSize.y));
    }
    applyBlock(DEPTH_WRITING);
    {
        TQShader shader = bindShader("deferred.initacc");
        TQEngine_setGBuffer(gbuffer, shader);
        shader.setTexture(id("t_ao"), ao);
        shader.setTexture(id("t_gi"), gi);
        drawFullScreenQuad(shader);
    }

    if (mainView) {
        label("RENDER-DYNAMIC LIGHTS");
        if (!TQEngine_getFlag(32) && TQPipeline_calls.renderDynamicLights)
            TQPipeline_calls.renderDynamicLights(0, s_gbuffer, eye, projViewInverse, V, P, settings.nearPlane);
    }
    if (!mainView) return;

    label("GLOBAL-FOG");
    const TQPipelineSettings& pipeline = TQPipeline_settings();
    if (!TQEngine_getFlag(2048) && pipeline.fogEnabled) {
        applyBlock(BLENDED);
        TQShader shader = bindShader("fog.height");
        shader.setTexture(id("t_depth"), prepass.getDepthTexture());
        shader.setVec3Uniform(id("u_color"), pipeline.fogColor);
        shader.setFloatUniform(id("u_min_y"), pipeline.fogMinY);
        shader.setFloatUniform(id("u_max_y"), pipeline.fogMaxY);
        shader.setVec3Uniform(id("u_eye"), eye);
        shader.setMat4Uniform(id("u_to_world_space"), toWorld);
        drawFullScreenQuad(shader);
    }

    label("RENDER-LINEAR-DEPTH");
    applyBlock(PLAIN);
    {
        TQShader linearize = bindShader("depth.linearize");
        linearize.setFloatUniform(id("u_near"), settings.nearPlane);
        linearize.setFloatUniform(id("u_far"), settings.farPlane);
        TQ3DSurface(s_linear_particles_surface_h).bind(true);
        linearize.setTexture(id("t_depth"), prepass.getDepthTexture());
        drawFullScreenQuad(linearize);
        TQShader downsample = bindShader("depth.downsample");
        TQ3DSurface(s_half_particles_surface_h).bind(true);
        downsample.setTexture(id("t_depth"), colorOf(s_linear_particles_surface_h));
        downsample.setVec2Uniform(id("u_texel_size"), texel);
        drawFullScreenQuad(downsample);
        settings.halfLinearDepthTexture = colorOf(s_half_particles_surface_h);
    }

    // The lit scene with its depth, so forward draws depth-test against it.
    label("RENDER-HEAT-BUFFER");
    TQ3DSurface(s_render_surface[0]).bind(true);
    applyBlock(DEPTH_WRITING);
    {
        TQShader shader = bindShader("deferred.copydepth");
        shader.setTexture(id("t_depth"), settings.depthTexture);
        shader.setTexture(id("t_color"), colorOf(s_render_surface[1]));
        drawFullScreenQuad(shader);
        settings.sceneCopyTexture = colorOf(s_render_surface[1]);
    }

    applyBlock(BLENDED);
    {
        TQShader shader = bindShader("motion_blur");
        float s = velocityScale(TQMeshRenderer::getElapsedTime());
        shader.setVec2Uniform(id("u_texel_size"), texel);
        shader.setVec2Uniform(id("u_velocity_scale"), vec2(s, s));
        shader.setTexture(id("t_color"), colorOf(s_render_surface[1]));
        shader.setTexture(id("t_gbuffer_velocity"), colorOf(s_gbuffer, 4));
        drawFullScreenQuad(shader);
    }

    label("RENDER-FORWARD");
    TQJobQueue::main_ticker.start(304);
    meshPass(1, settings);
    if (TQEngine_getFlag(512) && TQPipeline_calls.boneDebug) TQPipeline_calls.boneDebug();
    if (TQEngine_getFlag(4) && TQEngine_getFlag(1)) {
        applyBlock(GROUND);
        TQShader shader = bindShader("gizmo_groundplane2");
        shader.setMat4Uniform(id("u_proj"), P);
        shader.setMat4Uniform(id("u_view"), V);
        shader.setMat4Uniform(id("u_proj_view_inv"), projViewInverse);
        vec3 corners[4] = {vec3(-100.0f, 0.0f, -100.0f), vec3(100.0f, 0.0f, -100.0f), vec3(100.0f, 0.0f, 100.0f),
                           vec3(-100.0f, 0.0f, 100.0f)};
        vec2 uvs[4] = {vec2(0.0f, 0.0f), vec2(0.0f, 0.0f), vec2(0.0f, 0.0f), vec2(0.0f, 0.0f)};
        drawQuad(shader, corners, uvs);
    }

    label("RENDER-OUTLINE");
    applyBlock(BLENDED);
    {
        TQShader shader = bindShader("outline");
        shader.setTexture(id("t_texture"), prepass.getColorTexture(0));
        shader.setVec3Uniform(id("u_outline_color"), pipeline.outlineColor);
        shader.setVec2Uniform(id("u_offset"), texel);
        drawFullScreenQuad(shader);
    }

    label("RENDER-BLOOM");
    TQPost_apply(s_render_surface[0], target);

    // The user interface over the resolved frame, not depth-tested.
    label("RENDER-UI");
    applyBlock(PLAIN);
    meshPass(2, settings);

    if (s_cursor.texture != TQHandle::null) {
        applyBlock(BLENDED);
        TQShader shader = bindShader("cursor");
        shader.setTexture(id("t_texture"), s_cursor.texture);
        TQ3DTexture t(s_cursor.texture);
        // The hot spot lies under the pointer that hover and clicks use.
        drawPixelQuad(shader, TQInput::getMouseX() - s_cursor.hotX, TQInput::getMouseY() - s_cursor.hotY, t.getWidth(),
                      t.getHeight());
    }

    if (TQEngine_getFlag(8192)) drawThreadOverlay();

    if (TQEngine_getFlag(4096)) {
        applyBlock(PLAIN);
        TQShader shader = bindShader("fullscreen");
        shader.setTexture(id("t_texture"), TQFont::getTexture());
        drawFullScreenQuad(shader);
    }

    if (TQEngine_getFlag(2) && TQEngine_getFlag(1)) {
        drawDebugTiles(ao);
        return;
    }

    // The next frame starts from a known state.
    applyBlock(PLAIN);
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    TQ_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
    bindShader("fullscreen");
}
