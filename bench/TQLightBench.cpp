// The CPU cost of drawing 256 point lights over a g-buffer: renderDynamicLights
// (clipping each volume, filling its vertices, the state block, the shader
// bindings, uniforms and attributes through the engine's caches) against a
// reference loop in the same run that submits the same vertex arrays through
// raw GL calls, one program, the same uniforms, textures and attribute
// pointers per light. Times are CPU time of the calling thread; the window is
// small so the GPU side stays cheap. Also reports the allocations a frame of
// lights makes (none expected). Needs a display (scripts/bench starts Xvfb).
//
//   tqlightbench [--repeat N] [--markdown FILE]

#include "TQBenchWindow.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQConvexHull.h"
#include "TQEntity.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQHandle.h"
#include "TQLight.h"
#include "TQMemory.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLights = 256;
constexpr int kFrames = 20;
constexpr int kSize = 64;
constexpr double kGoal = 1.5;

struct Scene {
    mat4a view;
    mat4 projection;
    mat4 reverse;
    vec3 eye;
    float near;
    TQHandle gbuffer;
};

void engineFrames(const Scene& s)
{
    for (int f = 0; f < kFrames; f++) {
        TQLight::renderDynamicLights(0, s.gbuffer, s.eye, s.reverse, s.view, s.projection, s.near);
        glFinish();
    }
}

// What the raw side needs of the point shader's variant 0.
struct RawProgram {
    GLuint program;
    GLint reverse, eye, proj;
    GLint units[3];      // t_gbuffer_depth, t_gbuffer_normals, t_gbuffer_albedo
    GLuint textures[3];
    GLint attributes[7]; // a_pos, a_color, a_center, a_view_x .. a_view_w
};

struct RawLight {
    std::vector<TQAltVertex> vertices;
};

void rawFrames(const Scene& s, const RawProgram& p, const std::vector<RawLight>& lights)
{
    const int stride = (int)sizeof(TQAltVertex);
    for (int f = 0; f < kFrames; f++) {
        TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
        for (const RawLight& light : lights) {
            glUseProgram(p.program);
            for (int t = 0; t < 3; t++) {
                glActiveTexture(GL_TEXTURE0 + p.units[t]);
                glBindTexture(GL_TEXTURE_2D, p.textures[t]);
            }
            glUniformMatrix4fv(p.reverse, 1, GL_FALSE, s.reverse.data());
            glUniform3f(p.eye, s.eye.x, s.eye.y, s.eye.z);
            glUniformMatrix4fv(p.proj, 1, GL_FALSE, s.projection.data());
            const TQAltVertex* v = light.vertices.data();
            const float* fields[7] = {&v->position.x, &v->color.x, &v->center.x, &v->inverseWorld[0],
                                      &v->inverseWorld[4], &v->inverseWorld[8], &v->inverseWorld[12]};
            for (int a = 0; a < 7; a++) {
                if (p.attributes[a] < 0) continue;
                glVertexAttribPointer(p.attributes[a], a == 0 ? 3 : 4, GL_FLOAT, GL_FALSE, stride, fields[a]);
                glEnableVertexAttribArray(p.attributes[a]);
            }
            glDrawArrays(GL_TRIANGLES, 0, (GLsizei)light.vertices.size());
        }
        for (int a = 0; a < 7; a++)
            if (p.attributes[a] >= 0) glDisableVertexAttribArray(p.attributes[a]);
        TQ_GL_CHECK();
        glFinish();
    }
}

template <typename F>
double timed(F&& f)
{
    glFinish();
    double start = tqBenchThreadCpu();
    f();
    return tqBenchThreadCpu() - start;
}

int unitOf(const TQShaderVariant& v, const char* name)
{
    int id = TQStringMap::fetchId(name);
    for (int i = 0; i < v.paramCount; i++)
        if ((int)v.params[i].name == id) return v.params[i].unit;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqlightbench [--repeat N] [--markdown FILE]", repeat, markdown)) return 2;
    if (!tqBenchOpenWindow("tqlightbench")) return 1;

    Scene s;
    TQResourceFile::setAssetFolder(TQ_BENCH_ASSET_DIR);
    try {
        TQHandle::init();
        TQStringMap::init();
        TQ3DSurface::init();
        TQ3DTexture::init();
        TQShader::init();
        TQEntity::init();
        TQLight::init();
        // A 16 x 16 grid of point lights 20 units in front of the camera,
        // each volume whole in view.
        for (int i = 0; i < kLights; i++) {
            TQHandle e = TQEntity::create(TQEntity::getRoot());
            TQEntity(e).setTranslation(vec3((i % 16) - 7.5f, (i / 16) - 7.5f, -20.0f));
            TQLight light(TQLight::create(e));
            light.setType(TQLight::POINT);
            light.setIntensity(1.0f);
            light.setRadius(0.5f);
        }
        int rebuilt, concatenated, active;
        TQEntity::update(&rebuilt, &concatenated, &active);
        TQLight::update();
        s.gbuffer = TQ3DSurface::create(kSize, kSize, 0x91F626);
        TQHandle target = TQ3DSurface::create(kSize, kSize, 0x200420);
        TQ3DSurface(target).bind(true);
    } catch (const tqvm::NativeError& e) {
        fprintf(stderr, "tqlightbench: %s\n", e.message);
        return 1;
    }
    if (TQLight::s_alt_light_count != kLights) {
        fprintf(stderr, "tqlightbench: %d lights listed\n", TQLight::s_alt_light_count);
        return 1;
    }
    s.view = mat4a::createIdentity();
    s.projection = mat4::createPerspective(0.1f, 0.1f, 0.1f, 100.0f);
    s.reverse = invert(s.projection * s.view);
    s.eye = vec3(0.0f);
    s.near = 0.1f;

    // The raw side's program, units and vertex arrays, built the way the
    // engine builds them.
    TQShader shader(TQShader::load("/tqengine/pipeline/deferred.pointlight.shader"));
    const TQShaderVariant& variant = shader.imp()->variants[0];
    RawProgram p;
    p.program = variant.program;
    p.reverse = glGetUniformLocation(p.program, "u_reverse_matrix");
    p.eye = glGetUniformLocation(p.program, "u_eye");
    p.proj = glGetUniformLocation(p.program, "u_proj");
    const char* samplers[3] = {"t_gbuffer_depth", "t_gbuffer_normals", "t_gbuffer_albedo"};
    TQ3DSurface g(s.gbuffer);
    TQHandle textures[3] = {g.getDepthTexture(), g.getColorTexture(0), g.getColorTexture(1)};
    for (int t = 0; t < 3; t++) {
        p.units[t] = unitOf(variant, samplers[t]);
        p.textures[t] = TQ3DTexture(textures[t]).getGLHandle();
    }
    const char* attributes[7] = {"a_pos", "a_color", "a_center", "a_view_x", "a_view_y", "a_view_z", "a_view_w"};
    for (int a = 0; a < 7; a++) p.attributes[a] = glGetAttribLocation(p.program, attributes[a]);
    std::vector<RawLight> lights(kLights);
    for (int i = 0; i < kLights; i++) {
        const TQAltLight& a = TQLight::s_alt[i];
        TQConvexHull hull;
        hull.setNear((float)(-(double)s.near * 1.001));
        vec3 volume[TQLight::VOLUME_CAPACITY];
        float r = (1.0f / a.invRange) / a.scale;
        int n = hull.clipUnitCube(s.view * invert(a.inverseWorld), vec3(r), volume, TQLight::VOLUME_CAPACITY);
        for (int v = 0; v < n; v++) {
            TQAltVertex out;
            out.position = volume[v];
            out.color = a.color;
            out.spotAngle = a.spotAngle;
            out.center = a.center;
            out.invRange = a.invRange;
            memcpy(out.inverseWorld, a.inverseWorld.m, sizeof out.inverseWorld);
            lights[i].vertices.push_back(out);
        }
    }

    // The first frame builds what the driver keeps; then one frame's
    // allocations through the engine's counter.
    TQGLState::initialize();
    engineFrames(s);
    uint64_t before = 0, after = 0;
    TQ_MALLOC_STATS(&before);
    TQLight::update();
    TQLight::renderDynamicLights(0, s.gbuffer, s.eye, s.reverse, s.view, s.projection, s.near);
    TQ_MALLOC_STATS(&after);

    double engine = 1e30, reference = 1e30;
    for (int r = 0; r < repeat; ++r) {
        TQGLState::initialize();
        engine = std::min(engine, timed([&] { engineFrames(s); }));
        TQGLState::initialize();
        TQShader::preRenderCleanUp();
        reference = std::min(reference, timed([&] { rawFrames(s, p, lights); }));
        TQGLState::initialize();
    }
    engine /= kFrames;
    reference /= kFrames;
    double ratio = engine / reference;
    bool met = ratio <= kGoal;
    printf("%d point lights per frame: engine %.3f ms, raw GL %.3f ms, ratio %.3f (goal <= %.2f)%s; "
           "bytes allocated by a frame: %llu\n",
           kLights, engine * 1e3, reference * 1e3, ratio, kGoal, met ? "" : "  NOT MET",
           (unsigned long long)(after - before));
    if (FILE* md = markdown.empty() ? nullptr : fopen(markdown.c_str(), "w")) {
        fprintf(md, "| lights | engine | raw GL | ratio | goal | bytes allocated per frame |\n");
        fprintf(md, "|---|---|---|---|---|---|\n");
        fprintf(md, "| %d | %.3f ms | %.3f ms | %.3f | <= %.2f %s | %llu |\n", kLights, engine * 1e3,
                reference * 1e3, ratio, kGoal, met ? "met" : "NOT met", (unsigned long long)(after - before));
        fclose(md);
    }
    SDL_Quit();
    return met ? 0 : 3;
}
