// The frame render at 640 x 360 against a raw-GL reference issuing the same
// passes in the same run: the same programs, framebuffers, textures and
// draws, with uniform locations, texture units and matrices looked up once,
// and none of the engine's bookkeeping (no stage timer, string-map lookups,
// state cache or surface records). The scene is a ground and a box in the
// standard material, drawn in the pre-pass and the g-buffer pass. Reports
// the checked GL calls of one engine frame and the state calls its cache
// sent. Needs a display (scripts/bench starts Xvfb).
//
//   tqpipelinebench [--assets DIR] [--repeat N] [--markdown FILE]

#include "TQBenchSupport.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQCameraSettings.h"
#include "TQEngine.h"
#include "TQEntity.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQHost.h"
#include "TQPipeline.h"
#include "TQShader.h"
#include "TQStringMap.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// main starts the engine with enginePass as the pipeline's mesh pass, runs a few frames, and lets
// buildRaw flatten the live surfaces, programs and camera matrices into a list of RawPass records.
// rawFrame then replays that list with direct GL calls. Both sides draw the triangles in s_meshes,
// so buildScene has to run before the first engine frame, and buildRaw has to run after the
// warm-up frames. The records hold plain GL names and copied values, so a change to the camera or
// the surfaces after buildRaw would not reach the raw side. The two are timed in turn, and the
// ratio of their best times decides the exit code.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 60;
// Largest engine time over raw time that still passes. With a raw frame of 2.00 ms the engine may
// take up to 2.40 ms; beyond that the process exits with 3.
constexpr double kGoal = 1.2;

// The scene: triangles of the ground and the box, one albedo each.
struct Mesh {
    // Parallel arrays without indices, so pos.size() is the vertex count of the draw. GL reads
    // them straight from client memory at a stride of 12 bytes, three packed floats, so they must
    // stay unchanged once drawing has begun.
    std::vector<vec3> pos, norm;
    vec3 albedo;
};
std::vector<Mesh> s_meshes;

// The corners go round the edge of the quad. It is split along the diagonal a-c into a b c and a c
// d, and n is repeated for all six vertices, which gives flat shading normals.
void quad(Mesh& m, vec3 a, vec3 b, vec3 c, vec3 d, vec3 n)
{
    for (vec3 p : {a, b, c, a, c, d}) {
        m.pos.push_back(p);
        m.norm.push_back(n);
    }
}

void buildScene()
{
    Mesh ground;
    ground.albedo = vec3(0.5f, 0.5f, 0.5f);
    quad(ground, vec3(-20, 0, 20), vec3(20, 0, 20), vec3(20, 0, -20), vec3(-20, 0, -20), vec3(0, 1, 0));
    Mesh box;
    box.albedo = vec3(0.8f, 0.4f, 0.2f);
    // Front, right, left and top, 24 vertices in all. The back and the bottom are left out: from
    // the camera that main places at height 3.5 and z 7 they face away.
    quad(box, vec3(-1, 0, 1), vec3(1, 0, 1), vec3(1, 2, 1), vec3(-1, 2, 1), vec3(0, 0, 1));
    quad(box, vec3(1, 0, 1), vec3(1, 0, -1), vec3(1, 2, -1), vec3(1, 2, 1), vec3(1, 0, 0));
    quad(box, vec3(-1, 0, -1), vec3(-1, 0, 1), vec3(-1, 2, 1), vec3(-1, 2, -1), vec3(-1, 0, 0));
    quad(box, vec3(-1, 2, 1), vec3(1, 2, 1), vec3(1, 2, -1), vec3(-1, 2, -1), vec3(0, 1, 0));
    s_meshes = {ground, box};
}

// The engine side's mesh pass: what the mesh renderer does for the standard
// material, reduced to the two meshes.
void enginePass(int pass, TQCameraSettings* s)
{
    // The low four bits select the pass. Values other than 5 and 6 return before any GL call, so
    // the pipeline's other mesh passes draw nothing here.
    int base = pass & 15;
    if (base != 5 && base != 6) return;
    TQShader shader(TQShader::load("/tqengine/pipeline/standard.shader"));
    // These numbers must match the masks in buildRaw, where 1 goes with the depth pre-pass surface
    // and 2 with the g-buffer. Changing one side alone would make the two timings compare
    // different programs.
    shader.bind(base == 6 ? 1 : 2);
    TQGLState state;
    state.init();
    // rawFrame disables culling too, so both sides rasterise the same triangles whatever their
    // winding.
    state.cull = false;
    state.apply();
    TQ_GL(glViewport(0, 0, (int)s->viewportSize.x, (int)s->viewportSize.y));
    mat4a identity = mat4a::createIdentity();
    shader.setMat4Uniform(TQStringMap::fetchId("u_proj"), s->projection);
    shader.setMat4Uniform(TQStringMap::fetchId("u_view"), s->view);
    shader.setMat4Uniform(TQStringMap::fetchId("u_model"), identity);
    shader.setMat4Uniform(TQStringMap::fetchId("u_model_prev"), identity);
    for (const Mesh& m : s_meshes) {
        shader.setVec4Uniform(TQStringMap::fetchId("u_albedo_color"), vec4(m.albedo.x, m.albedo.y, m.albedo.z, 1));
        // With buffer 0 bound, GL takes the attribute pointers below as client addresses. With a
        // buffer still bound it would read them as offsets into that buffer.
        TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
        shader.setFloatAttribute(TQStringMap::fetchId("a_pos"), 3, 0, 12, m.pos.data());
        shader.setFloatAttribute(TQStringMap::fetchId("a_norm"), 3, 0, 12, m.norm.data());
        TQ_GL(glDrawArrays(GL_TRIANGLES, 0, (GLsizei)m.pos.size()));
    }
}

// ---------------------------------------------------------------------------
// The raw side: one record per pass, filled once from the engine's objects.

struct Uniform {
    GLint location;
    // The kind selects both the number of floats copied in uni and the GL call in rawFrame. Kinds
    // 3 and 5 both hold three floats, but a vec3 goes through glUniform3fv and an array of three
    // floats through glUniform1fv with a count of 3.
    int kind; // 1 float, 2 vec2, 3 vec3, 4 mat4, 5 float[3]
    float v[16];
};

// Everything rawFrame needs for one pass, resolved in advance so that the timed loop does no
// lookups. A program of 0 ends the pass after its clear, and a location of -1 means that the
// variant has no such parameter.
struct RawPass {
    GLuint fbo;
    int width, height;
    GLbitfield clear; // 0: bind only
    vec4 clearColor;
    bool depthTest, depthMask, blend;
    GLuint program;
    GLint aPos, aUv, aNorm;
    std::vector<std::pair<int, GLuint>> textures; // unit, texture
    std::vector<Uniform> uniforms;
    GLint albedo;   // scene passes: u_albedo_color
    bool scene;     // draws the meshes instead of the full-screen triangle
};

struct Raw {
    // Kept in drawing order, since later passes sample textures that earlier ones render.
    std::vector<RawPass> passes;
    std::vector<GLuint> afterFrame; // programs the last pass leaves bound
};

// Turns the name into its string-map id and searches the variant's parameters for it; null when
// the variant lacks it. The result points into v.params and is no copy.
const TQShaderParam* paramOf(const TQShaderVariant& v, const char* name)
{
    int id = TQStringMap::fetchId(name);
    for (int i = 0; i < v.paramCount; i++)
        if ((int)v.params[i].name == id) return &v.params[i];
    return nullptr;
}

// The constructor takes the target and the program from engine objects, then state, tex and uni
// are chained to fill in the rest. Names that the variant lacks are dropped without a message, so
// a misspelt name shows up as a missing texture or uniform and not as an error.
struct PassBuilder {
    RawPass p{};
    const TQShaderVariant* v = nullptr;

    // With bindDefaults the pass clears by the surface's own mask and starts with depth test and
    // depth writes on. Without it nothing is cleared, so the pass draws over what the previous one
    // left on the same surface, as motion_blur and outline do.
    PassBuilder(TQHandle surface, bool bindDefaults, const char* shader, int mask = 0)
    {
        TQ3DSurface s(surface);
        p.fbo = s.imp()->framebuffer;
        p.width = s.getWidth();
        p.height = s.getHeight();
        p.clear = bindDefaults ? s.imp()->clearMask : 0;
        p.clearColor = s.imp()->clearColor;
        p.depthTest = bindDefaults;
        p.depthMask = bindDefaults;
        char path[96];
        snprintf(path, sizeof path, "/tqengine/pipeline/%s.shader", shader);
        // v is used by tex and uni after this temporary TQShader has gone, so it relies on imp()
        // returning a record that outlives the wrapper.
        v = &TQShader(TQShader::load(path)).imp()->variants[mask];
        p.program = v->program;
        // GL ignores a uniform set at location -1, but not an attribute index of -1. rawFrame
        // therefore tests aNorm, while a_pos has to exist in every program that draws, and a_uv in
        // every full-screen one.
        auto loc = [&](const char* n) {
            const TQShaderParam* q = paramOf(*v, n);
            return q ? (GLint)q->location : -1;
        };
        p.aPos = loc("a_pos");
        p.aUv = loc("a_uv");
        p.aNorm = loc("a_norm");
        p.albedo = loc("u_albedo_color");
    }
    PassBuilder& state(bool depthTest, bool depthMask, bool blend)
    {
        p.depthTest = depthTest;
        p.depthMask = depthMask;
        p.blend = blend;
        return *this;
    }
    PassBuilder& tex(const char* name, TQHandle t)
    {
        // A parameter whose name id is 0 counts as absent. The unit is the one the engine assigned
        // to the sampler; rawFrame sends no sampler uniforms, so the program must already hold
        // that unit from the engine's own frames.
        if (const TQShaderParam* q = paramOf(*v, name))
            if (q->name) p.textures.push_back({q->unit, TQ3DTexture(t).getGLHandle()});
        return *this;
    }
    PassBuilder& uni(const char* name, int kind, const float* values)
    {
        const TQShaderParam* q = paramOf(*v, name);
        if (!q || !q->name) return *this;
        Uniform u{q->location, kind, {}};
        // Floats per kind: 1, 2, 3, 16 and 3 for kinds 1 to 5. The values are copied, so callers
        // may pass the address of a parameter or a temporary.
        int n = kind == 1 ? 1 : kind == 2 ? 2 : kind == 3 ? 3 : kind == 4 ? 16 : 3;
        memcpy(u.v, values, sizeof(float) * n);
        p.uniforms.push_back(u);
        return *this;
    }
    PassBuilder& uni(const char* name, float f) { return uni(name, 1, &f); }
    PassBuilder& uni(const char* name, vec2 f) { return uni(name, 2, &f.x); }
    PassBuilder& uni(const char* name, vec3 f) { return uni(name, 3, &f.x); }
    PassBuilder& uni(const char* name, const mat4& m) { return uni(name, 4, m.data()); }
};

// Maps clip space from -1..1 to 0..1 on each axis: -1 gives 0, 0 gives 0.5 and 1 gives 1. Applied
// before the perspective divide it still holds, because the offset is multiplied by w: (0.5x +
// 0.5w) / w is 0.5x/w + 0.5.
mat4a bias()
{
    return mat4a(vec3(0.5f, 0, 0), vec3(0, 0.5f, 0), vec3(0, 0, 0.5f), vec3(0.5f, 0.5f, 0.5f));
}

Raw buildRaw()
{
    Raw r;
    TQCamera c(TQCamera::getActive());
    mat4 P = c.getProjectionMatrix();
    mat4a V = c.getViewMatrix();
    // Column-vector order: view first, then projection, then the bias. The inverse leads from
    // screen coordinates and depth back to the world.
    mat4 toScreen = bias() * P * V, toWorld = invert(toScreen);
    mat4 mV(V);
    vec2 texel(1.0f / kWidth, 1.0f / kHeight);
    // The three weights add up to 1, so a weighted sum of equal samples returns the same value.
    // The ambient occlusion blur and the bloom blur share them.
    const float coefficients[3] = {0.3125f, 0.375f, 0.3125f};
    TQ3DSurface pre(s_depth_pre_pass_surface_h), g(s_gbuffer);
    auto color = [](TQHandle s, int i = 0) { return TQ3DSurface(s).getColorTexture(i); };
    auto add = [&](PassBuilder& b) { r.passes.push_back(b.p); };

    {
        // The model matrices are identity, as in enginePass, because the mesh vertices are already
        // in world coordinates.
        PassBuilder b(s_depth_pre_pass_surface_h, true, "standard", 1);
        b.state(true, true, false).uni("u_proj", P).uni("u_view", mV).uni("u_model", mat4::createIdentity());
        b.uni("u_model_prev", mat4::createIdentity());
        b.p.scene = true;
        add(b);
    }
    {
        PassBuilder b(s_gbuffer, true, "standard", 2);
        b.state(true, true, false).uni("u_proj", P).uni("u_view", mV).uni("u_model", mat4::createIdentity());
        b.uni("u_model_prev", mat4::createIdentity());
        b.p.scene = true;
        add(b);
    }
    TQHandle noise = TQ3DTexture::load("/tqengine/pipeline/random.png");
    {
        PassBuilder b(s_ssao_surface3_h, true, "ssao.gen");
        b.state(false, false, false).uni("u_to_screen_space", toScreen).uni("u_to_world_space", toWorld);
        b.tex("t_random", noise).tex("t_depth", pre.getDepthTexture()).tex("t_normals", pre.getColorTexture(0));
        // One quarter of the frame size, 160 by 90 at 640 x 360.
        b.uni("u_random_scale", vec2(kWidth / 4.0f, kHeight / 4.0f));
        add(b);
    }
    // A separable blur: first from surface3 to surface2 with a horizontal offset of 2.4 / 640 =
    // 0.00375, then from surface2 to surface with a vertical one of 2.4 / 360, about 0.0067. Each
    // step writes to another surface because GL leaves sampling the texture being rendered
    // undefined. The result is bound as t_ao further down.
    for (int pass = 0; pass < 2; pass++) {
        TQHandle from = pass ? s_ssao_surface2_h : s_ssao_surface3_h, to = pass ? s_ssao_surface_h : s_ssao_surface2_h;
        PassBuilder b(to, true, "ssao.blur.new");
        b.state(false, false, false).uni("u_coefficients", 5, coefficients).uni("u_to_world_space", toWorld);
        b.tex("t_depth", pre.getDepthTexture()).tex("t_texture", color(from));
        b.uni("u_offset", pass ? vec2(0, 2.4f / kHeight) : vec2(2.4f / kWidth, 0));
        add(b);
    }
    {
        PassBuilder b(s_gi_surface_h, true, "fullscreen");
        b.p.program = 0; // a clear, nothing drawn
        add(b);
    }
    {
        // Has to follow the ambient occlusion and GI passes, whose textures it samples along with
        // the five g-buffer colours and the depth.
        PassBuilder b(s_render_surface[1], true, "deferred.initacc");
        b.state(true, true, false).tex("t_gbuffer_depth", g.getDepthTexture());
        const char* names[5] = {"t_gbuffer_normals", "t_gbuffer_albedo", "t_gbuffer_substance", "t_gbuffer_emissive",
                                "t_gbuffer_velocity"};
        for (int i = 0; i < 5; i++) b.tex(names[i], g.getColorTexture(i));
        b.tex("t_ao", color(s_ssao_surface_h)).tex("t_gi", color(s_gi_surface_h));
        add(b);
    }
    {
        PassBuilder b(s_linear_particles_surface_h, true, "depth.linearize");
        // Literal copies of the near and far distances that main gives the camera; they have to be
        // changed together.
        b.state(false, false, false).uni("u_near", 0.5f).uni("u_far", 60.0f).tex("t_depth", pre.getDepthTexture());
        add(b);
        PassBuilder d(s_half_particles_surface_h, true, "depth.downsample");
        d.state(false, false, false).tex("t_depth", color(s_linear_particles_surface_h)).uni("u_texel_size", texel);
        add(d);
    }
    {
        // Surface 1 is copied into surface 0 along with the depth. Motion blur and outline then
        // blend onto surface 0 while sampling surface 1 and the pre-pass, so neither reads its own
        // target.
        PassBuilder b(s_render_surface[0], true, "deferred.copydepth");
        b.state(true, true, false).tex("t_depth", g.getDepthTexture()).tex("t_color", color(s_render_surface[1]));
        add(b);
        PassBuilder m(s_render_surface[0], false, "motion_blur");
        m.state(false, false, true).uni("u_texel_size", texel).uni("u_velocity_scale", vec2(0.6f, 0.6f));
        m.tex("t_color", color(s_render_surface[1])).tex("t_gbuffer_velocity", g.getColorTexture(4));
        add(m);
        PassBuilder o(s_render_surface[0], false, "outline");
        o.state(false, false, true).tex("t_texture", pre.getColorTexture(0)).uni("u_outline_color", vec3(1, 1, 1));
        o.uni("u_offset", texel);
        add(o);
    }
    TQCamera cam(TQCamera::getActive());
    // A chain: level 0 filters the finished picture, and levels 1 to 4 each sample the level
    // before, so the order of the loop matters.
    for (int i = 0; i < 5; i++) {
        PassBuilder b(s_bloom_tex_array[i], true, i == 0 ? "post_bloom_highpass" : "fullscreen");
        b.state(false, false, false).tex("t_texture", color(i == 0 ? s_render_surface[0] : s_bloom_tex_array[i - 1]));
        b.uni("u_threshold", cam.getBloomThreshold()).uni("u_exposure", cam.getExposure());
        add(b);
    }
    // The first round blurs textures 0-4 horizontally into 5-9, the second blurs those vertically
    // back into 0-4, where the resolve pass picks them up. The offset follows the size of the
    // source: 1.2 texels of a source 320 wide is 0.00375.
    for (int dir = 0; dir < 2; dir++) {
        for (int i = 0; i < 5; i++) {
            TQHandle from = dir ? s_bloom_tex_array[5 + i] : s_bloom_tex_array[i];
            TQHandle to = dir ? s_bloom_tex_array[i] : s_bloom_tex_array[5 + i];
            TQ3DSurface f(from);
            PassBuilder b(to, true, "post_bloom_blur");
            b.state(false, false, false).uni("u_coefficients", 5, coefficients).tex("t_texture", color(from));
            b.uni("u_offset", dir ? vec2(0, 1.2f / f.getHeight()) : vec2(1.2f / f.getWidth(), 0));
            add(b);
        }
    }
    {
        PassBuilder b(s_window, true, "post_bloom_resolve");
        b.state(false, false, false).uni("u_bloom_intensity", cam.getBloomIntensity()).uni("u_exposure", 1.0f);
        b.uni("u_pixel_size", texel).tex("t_texture0", color(s_render_surface[0]));
        const char* names[5] = {"t_texture1", "t_texture2", "t_texture3", "t_texture4", "t_texture5"};
        for (int i = 0; i < 5; i++) b.tex(names[i], color(s_bloom_tex_array[i]));
        add(b);
    }
    return r;
}

void setCapability(GLenum cap, bool on)
{
    if (on) glEnable(cap);
    else glDisable(cap);
}

// Sets the full state for each pass that draws and compares nothing with the previous pass, so no
// call depends on what the engine's frame left bound.
void rawFrame(const Raw& r)
{
    for (const RawPass& p : r.passes) {
        glBindFramebuffer(GL_FRAMEBUFFER, p.fbo);
        glViewport(0, 0, p.width, p.height);
        if (p.clear) {
            // glClear obeys the depth mask. A previous pass may have turned depth writes off, and
            // the depth buffer would then keep its old contents.
            glDepthMask(GL_TRUE);
            glClearColor(p.clearColor.x, p.clearColor.y, p.clearColor.z, p.clearColor.w);
            glClear(p.clear);
        }
        if (!p.program) continue;
        setCapability(GL_DEPTH_TEST, p.depthTest);
        glDepthMask(p.depthMask ? GL_TRUE : GL_FALSE);
        setCapability(GL_BLEND, p.blend);
        // With blending on, the source is taken as premultiplied: result = source + destination *
        // (1 - source alpha).
        glBlendFunc(GL_ONE, p.blend ? GL_ONE_MINUS_SRC_ALPHA : GL_ZERO);
        glDisable(GL_CULL_FACE);
        glUseProgram(p.program);
        for (const Uniform& u : p.uniforms) {
            switch (u.kind) {
            case 1: glUniform1f(u.location, u.v[0]); break;
            case 2: glUniform2fv(u.location, 1, u.v); break;
            case 3: glUniform3fv(u.location, 1, u.v); break;
            case 4: glUniformMatrix4fv(u.location, 1, GL_FALSE, u.v); break;
            default: glUniform1fv(u.location, 3, u.v); break;
            }
        }
        for (const auto& t : p.textures) {
            glActiveTexture(GL_TEXTURE0 + t.first);
            glBindTexture(GL_TEXTURE_2D, t.second);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (p.scene) {
            glEnableVertexAttribArray(p.aPos);
            if (p.aNorm >= 0) glEnableVertexAttribArray(p.aNorm);
            for (const Mesh& m : s_meshes) {
                glUniform4f(p.albedo, m.albedo.x, m.albedo.y, m.albedo.z, 1);
                glVertexAttribPointer(p.aPos, 3, GL_FLOAT, GL_FALSE, 12, m.pos.data());
                if (p.aNorm >= 0) glVertexAttribPointer(p.aNorm, 3, GL_FLOAT, GL_FALSE, 12, m.norm.data());
                glDrawArrays(GL_TRIANGLES, 0, (GLsizei)m.pos.size());
            }
            // An array left enabled would keep its client pointer, and a later program using the
            // same index for another attribute could read from it.
            glDisableVertexAttribArray(p.aPos);
            if (p.aNorm >= 0) glDisableVertexAttribArray(p.aNorm);
        } else {
            glEnableVertexAttribArray(p.aPos);
            glEnableVertexAttribArray(p.aUv);
            glVertexAttribPointer(p.aPos, 3, GL_FLOAT, GL_FALSE, 12, s_fullscreen_pos);
            glVertexAttribPointer(p.aUv, 2, GL_FLOAT, GL_TRUE, 8, s_fullscreen_uvs);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glDisableVertexAttribArray(p.aPos);
            glDisableVertexAttribArray(p.aUv);
        }
    }
    // One error check for the whole frame, in place of the check around each call that TQ_GL makes
    // on the engine side.
    TQ_GL_CHECK();
}

template <typename F>
double perFrame(F&& f)
{
    // Waits for work still queued by the other side, so that it is not charged to this one. The
    // second glFinish, before the clock is read, brings the GPU's work for these frames into the
    // time. The result is in seconds per frame.
    glFinish();
    double start = tqBenchNow();
    for (int i = 0; i < kFrames; i++) f();
    glFinish();
    return (tqBenchNow() - start) / kFrames;
}

uint64_t s_stateCalls = 0;
// Called for checked GL calls while it is installed as the recorder. It counts those issued from
// the state cache's source file, so renaming that file would leave the count at 0.
void countStateCalls(const char*, const char* file, int)
{
    if (strstr(file, "TQGLState.cpp")) s_stateCalls++;
}

} // namespace

int main(int argc, char** argv)
{
    std::string assets = TQ_PIPELINE_BENCH_ASSETS;
    int repeat = 3;
    std::string markdown;
    // Returns false both for another option and for --assets as the last argument with no value
    // after it. Otherwise ++i steps onto the value, so that it is not parsed as an option of its
    // own.
    auto assetsOption = [&](int count, char** args, int& i) {
        if (strcmp(args[i], "--assets") || i + 1 >= count) return false;
        assets = args[++i];
        return true;
    };
    if (!tqBenchArgs(argc, argv, "tqpipelinebench [--assets DIR] [--repeat N] [--markdown FILE]", repeat, markdown,
                     assetsOption))
        return 2;
    // A folder of its own: start-up rewrites engine.config where it runs.
    std::string dir = "/tmp/tqpipelinebench-" + std::to_string(getpid());
    // The process id in the name keeps parallel runs apart. The engine folder is linked, while
    // asset.db is copied, so writes to the database stay in the scratch folder.
    std::string cmd = "mkdir -p '" + dir + "' && ln -sfn '" + assets + "/tqengine' '" + dir + "/tqengine' && cp '" +
                      assets + "/asset.db' '" + dir + "/'";
    if (system(cmd.c_str()) != 0) return 2;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 2;
    }
    // SDL reads the GL attributes when it creates the context, so they have to be set before
    // SDL_SetVideoMode.
    TQHost_setGLAttributes();
    if (!SDL_SetVideoMode(kWidth, kHeight, 32, SDL_OPENGL)) {
        fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
        return 2;
    }
    fflush(stdout);
    // Keeps the real stdout under a second descriptor while the engine's start-up output goes to
    // /dev/null; dup2 brings it back for the report.
    int saved = dup(1);
    if (!freopen("/dev/null", "w", stdout)) return 2;
    TQEngine_init(kWidth, kHeight, 0, dir.c_str());
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQEntity(e).setTranslation(vec3(0.0f, 3.5f, 7.0f));
    TQEntity(e).setRotation(quat4::axisAngle(vec3(1.0f, 0.0f, 0.0f), -0.4f));
    TQHandle camera = TQCamera::create(e);
    TQCamera(camera).setNear(0.5f);
    TQCamera(camera).setFar(60.0f);
    TQCamera(camera).setActive(true);
    buildScene();
    // Installed before the first engine frame, so the warm-up frames already load the standard
    // shader that buildRaw looks up.
    TQPipeline_calls.meshPass = enginePass;
    auto engineFrame = [] {
        TQEngine_update(1.0 / 60.0);
        TQEngine_render();
    };
    for (int i = 0; i < 3; i++) engineFrame(); // shaders and textures loaded
    // Text still in the stdio buffer belongs to the silenced stretch. Without the flush it would
    // come out on the restored stdout.
    fflush(stdout);
    dup2(saved, 1);

    Raw raw = buildRaw();
    s_stateCalls = 0;
    TQGLRecorder old = TQGL_setRecorder(countStateCalls);
    uint64_t before = TQGL_callCount();
    // The update is run on its own and the counters are read after it, so the figures below cover
    // the render alone.
    TQEngine_update(1.0 / 60.0);
    uint64_t afterUpdate = TQGL_callCount();
    uint64_t stateBefore = s_stateCalls;
    uint64_t askedBefore = glstate.asked;
    TQEngine_render();
    uint64_t asked = glstate.asked - askedBefore;
    uint64_t renderCalls = TQGL_callCount() - afterUpdate;
    uint64_t stateCalls = s_stateCalls - stateBefore;
    // Taken out before the timing, so the engine's frames do not carry the cost of the counting
    // callback.
    TQGL_setRecorder(old);
    (void)before;

    double engine = 1e30, reference = 1e30;
    int null = open("/dev/null", O_WRONLY);
    // The sides alternate within each round, so a slow spell of the machine is less likely to hit
    // just one of them. The minimum drops disturbed rounds. Redirecting the output happens outside
    // perFrame and is not timed.
    for (int r = 0; r < repeat; r++) {
        fflush(stdout);
        dup2(null, 1);
        engine = std::min(engine, perFrame(engineFrame));
        fflush(stdout);
        dup2(saved, 1);
        reference = std::min(reference, perFrame([&] { rawFrame(raw); }));
    }
    double ratio = engine / reference;
    bool met = ratio <= kGoal;
    printf("%dx%d frame: engine %.2f ms, raw GL %.2f ms, ratio %.3f (goal <= %.2f)%s\n", kWidth, kHeight,
           engine * 1e3, reference * 1e3, ratio, kGoal, met ? "" : "  NOT MET");
    printf("GL calls per rendered frame (checked): %llu; state changes asked of the cache: %llu, sent %llu, "
           "skipped %llu; raw passes: %zu\n",
           (unsigned long long)renderCalls, (unsigned long long)asked, (unsigned long long)stateCalls,
           (unsigned long long)(asked - stateCalls), raw.passes.size());
    // Without a file name, or when the file can't be opened, the table is skipped and the exit
    // code still follows the ratio.
    if (FILE* md = markdown.empty() ? nullptr : fopen(markdown.c_str(), "w")) {
        fprintf(md, "| size | engine frame | raw GL | ratio | goal | GL calls per frame | state asked | sent | "
                    "skipped |\n");
        fprintf(md, "|---|---|---|---|---|---|---|---|---|\n");
        fprintf(md, "| %dx%d | %.2f ms | %.2f ms | %.3f | <= %.2f %s | %llu | %llu | %llu | %llu |\n", kWidth, kHeight,
                engine * 1e3, reference * 1e3, ratio, kGoal, met ? "met" : "NOT met", (unsigned long long)renderCalls,
                (unsigned long long)asked, (unsigned long long)stateCalls, (unsigned long long)(asked - stateCalls));
        fclose(md);
    }
    (void)system(("rm -rf '" + dir + "'").c_str());
    // _exit runs no exit handlers or static destructors and does not flush stdio, so the report
    // has to be flushed first. The codes are 0 for goal met, 3 for goal missed and 2 for a failed
    // start.
    fflush(stdout);
    _exit(met ? 0 : 3);
}
