#pragma once

// The frame pipeline's shared pieces: its render surfaces and global settings,
// the screen-quad helpers every full-screen pass draws with, bloom, and the
// calls into components that draw inside the frame.
//
// Main (GL) thread only.

#include "TQHandle.h"
#include "math/matrix.h"

class TQShader;
class TQTimer;
struct TQCameraSettings;
struct plane3;

// ---------------------------------------------------------------------------
// Surfaces and built-in textures, made by the frame driver's start-up rows and
// resized with the render size. Null until then.

extern TQHandle s_gbuffer;       // five g-buffer targets, depth-stencil texture
extern TQHandle s_gbuffer_mini;  // the same at 128 x 128, for captures
extern TQHandle s_render_surface[2]; // [1] the lit scene, [0] scene copy onwards (bloom's source)
extern TQHandle s_half_particles_surface_h;   // linear depth at half size
extern TQHandle s_linear_particles_surface_h; // linear depth
extern TQHandle s_ssao_surface_h;  // ambient occlusion after both blurs
extern TQHandle s_ssao_surface2_h; // after the horizontal blur
extern TQHandle s_ssao_surface3_h; // raw ambient occlusion
extern TQHandle s_gi_surface_h;    // indirect light; its clear colour is the ambient colour
extern TQHandle s_depth_pre_pass_surface_h;
extern TQHandle s_bitmap_font_texture_h;

// The software cursor: null texture draws none; the hot spot in pixels from
// the texture's top-left corner.
struct TQEngine_Cursor {
    TQHandle texture;
    int hotX;
    int hotY;
};
extern TQEngine_Cursor s_cursor;
// Stores the hot spot and holds the texture at `path` as the cursor.
void TQEngine_setCursor(const char* path, int hotX, int hotY);

// Start-up: the pipeline surfaces in their order, with their clear colours.
void TQPipeline_createSurfaces(int width, int height);
// The pipeline surfaces at a new render size (the mini g-buffer keeps its
// 128 x 128). Every derived size is at least 1 pixel.
void TQPipeline_resizeSurfaces(int width, int height);

// ---------------------------------------------------------------------------
// Global settings. They take effect at the next render.

// Logged, then made the clear colour of the indirect-light surface, which
// starts every main-view frame cleared to it.
void TQEngine_setAmbientColor(float r, float g, float b);
void TQEngine_setFogHeightEnabled(bool enabled);
void TQEngine_setFogHeightMinY(float y);
void TQEngine_setFogHeightMaxY(float y);
void TQEngine_setFogHeightColor(vec3 colour);
void TQEngine_setOutlineColor(float r, float g, float b);
// Takes nothing and does nothing: the key light is an ordinary light.
void TQEngine_setupKeyLight();

struct TQPipelineSettings {
    bool fogEnabled;
    float fogMinY;
    float fogMaxY;
    vec3 fogColor;
    vec3 outlineColor;
};
const TQPipelineSettings& TQPipeline_settings();

// ---------------------------------------------------------------------------
// Screen quads. Each draws with the shader the caller bound into the
// framebuffer the caller bound, binding buffer 0 and pointing "a_pos" and
// "a_uv" at client memory; no other GL state changes.

// (-1, 3), (-1, -1), (3, -1) with uvs (0, 2), (0, 0), (2, 0): the whole clip
// square with u and v running 0 to 1 across it.
extern const vec3 s_fullscreen_pos[3];
extern const vec2 s_fullscreen_uvs[3];

// Four corners drawn as the triangles 3, 2, 0 and 2, 1, 0.
void drawQuad(TQShader& shader, vec3* positions, vec2* uvs);
void drawFullScreenQuad(TQShader& shader);
// The clip-space rectangle of corners a and b, uvs (0, 1), (1, 1), (1, 0),
// (0, 0) at (a.x, a.y), (b.x, a.y), (b.x, b.y), (a.x, b.y). With a the
// lower-left corner the triangles wind clockwise and v = 0 is the upper edge.
void drawFullScreenQuadRegion(TQShader& shader, const vec2& a, const vec2& b);
// A rectangle in window pixels, origin top-left, v = 0 at its top.
void drawPixelQuad(TQShader& shader, int x, int y, int width, int height);
// The upper-left and lower-right clip corners of a debug tile: rows are
// tenths of the screen height from the top, split into `columns` tiles across
// the right-hand fifth of the screen.
vec2 O1(int row, int column, int columns);
vec2 O2(int row, int column, int columns);
// Binds a g-buffer's depth and five colour textures as "t_gbuffer_depth",
// "t_gbuffer_normals", "_albedo", "_substance", "_emissive", "_velocity".
void TQEngine_setGBuffer(TQHandle gbuffer, TQShader& shader);

// ---------------------------------------------------------------------------
// The deferred pipeline.

// Mode 0: the main view into `target` through every pass; modes 1 (sky) and
// 2 (static scene): a capture into the settings' viewport of `target`, from
// the pre-pass, the mini g-buffer, the shadow maps and the accumulation only.
// Writes the settings' depth texture, and in mode 0 its half linear depth and
// scene copy textures. A timer is given each pass's label.
void TQEngine_renderToSurface(TQHandle target, int mode, TQCameraSettings& settings, TQTimer* timer);

// Bloom: ten surfaces, levels A0..A4 then their partners B0..B4, level i
// (W >> i) x (H >> i) and at least 1 x 1.
extern TQHandle s_bloom_tex_array[10];
void TQPost_init(TQHandle window, int width, int height);
void TQPost_resize(TQHandle window, int width, int height);
void TQPost_preRender();
// The scene in `source`'s colour target 0 with its bloom, into `target`,
// which stays bound; the target's clear colour becomes (0, 0.25, 0).
void TQPost_apply(TQHandle source, TQHandle target);

// ---------------------------------------------------------------------------
// Calls into components that draw or prepare inside the frame. An entry is
// the component's own function once that component is built; a null entry
// is a pass or step that has nothing to draw yet. Tests replace entries to
// put known geometry into a pass.

struct TQPipelineCalls {
    // The mesh renderer's pass (6 pre-pass, 5 g-buffer, 1 forward, 2 user
    // interface, 0 shadow; +32 sky only, +16 static only) and its bones.
    void (*meshPass)(int pass, TQCameraSettings* settings);
    void (*boneDebug)();
    // Lights: the frame's shadow frustums (six planes per slot), the shadow
    // maps, the dynamic lights added into the bound target, a slot's depth.
    plane3* (*calcShadowFrustums)(int* count);
    void (*runShadowJobs)(int pass, int* lastSlot);
    void (*renderDynamicLights)(int mode, TQHandle surface, const vec3& eye, const mat4& inverse,
                                const mat4a& view, const mat4& projection, float near);
    TQHandle (*shadowDepthTexture)(int slot);
    // Light probes: the dirty captures, then the probe volumes added into the
    // bound indirect-light surface.
    void (*renderLightProbes)(const mat4a& view, float near);
    void (*renderProbeVolumes)(TQHandle gbuffer, vec3& eye, const mat4& projViewInverse, const mat4& projection,
                               const mat4a& view);
    TQHandle (*shTexture)();
    // Particles' geometry for this frame, before culling.
    void (*emitterPerFrameUpdate)();
    void (*particleSystemPerFrameUpdate)();
    // The splat pass.
    void (*splatPerFrameUpdate)();
    // Lighting volumes: the point lists and one propagation step (after the
    // splat pass, whose lit atlas they read), then their light added into
    // the bound indirect-light surface.
    void (*lightingVolumePerFrameUpdate)();
    void (*renderLightingVolumes)(TQHandle gbuffer, const vec3& eye, const mat4& projViewInverse,
                                  const mat4& projection, const mat4a& view);
};
extern TQPipelineCalls TQPipeline_calls;
