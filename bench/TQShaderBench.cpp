// Draws through the shader binding and the GL state cache against the same
// draws made as raw GL calls, in one run on one context: 10,000 small
// triangles alternating two shaders and their two variants each, three state
// blocks in turn, a matrix, a colour and a texture per draw. The raw side
// sets every state of the block for every draw, as code without a cache
// would; the count of state calls the cache skipped is reported beside the
// times. Needs a display (scripts/bench starts Xvfb).
//
//   tqshaderbench [--repeat N] [--markdown FILE]

#include "TQ3DTexture.h"
#include "TQBenchWindow.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQHandle.h"
#include "TQHost.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQShaderWriter.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDraws = 10000;
constexpr double kGoal = 1.25;


const char* kSource = R"(
feature f_tint
@vertex
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec2 a_uv;
uniform mat4 u_mvp;
out vec2 v_uv;
void main() { v_uv = a_uv; gl_Position = u_mvp * vec4(a_pos, 1.0); }
@fragment
in vec2 v_uv;
uniform vec4 u_color;
uniform sampler2D t_albedo;
out vec4 o_color;
void main()
{
    vec4 c = texture(t_albedo, v_uv);
#ifdef f_tint
    c *= u_color;
#endif
    o_color = c;
}
)";

// A triangle a pixel across, so the draws cost their calls and little else.
const float kPos[9] = {-1, -1, 0, -0.97f, -1, 0, -1, -0.97f, 0};
const float kUv[6] = {0, 0, 1, 0, 0, 1};

struct Scene {
    TQHandle shaders[2];
    TQHandle textures[2];
    TQGLState blocks[3];
    mat4 mvp;
    int aPos, aUv, uMvp, uColor, tAlbedo, fTint;
};

void engineDraws(Scene& s)
{
    for (int i = 0; i < kDraws; ++i) {
        TQShader shader(s.shaders[i & 1]);
        glstate.shader(shader, ((i >> 1) & 1) ? s.fTint : 0);
        shader.setFloatAttribute(s.aPos, 3, 0, 12, kPos);
        shader.setFloatAttribute(s.aUv, 2, 1, 8, kUv);
        shader.setMat4Uniform(s.uMvp, s.mvp);
        shader.setVec4Uniform(s.uColor, vec4(1, (float)(i & 7) / 7, 1, 1));
        shader.setTexture(s.tAlbedo, s.textures[i & 1]);
        glstate.apply(&s.blocks[i % 3]);
        TQ_GL(glDrawArrays(GL_TRIANGLES, 0, 3));
    }
    TQShader::preRenderCleanUp();
}

struct RawProgram {
    GLuint program;
    GLint mvp, color;
};

void setCapability(GLenum cap, bool on)
{
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

void rawDraws(Scene& s, const RawProgram programs[2][2], const GLuint textures[2])
{
    for (int i = 0; i < kDraws; ++i) {
        const RawProgram& p = programs[i & 1][(i >> 1) & 1];
        glUseProgram(p.program);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, kPos);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_TRUE, 8, kUv);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glUniformMatrix4fv(p.mvp, 1, GL_FALSE, s.mvp.data());
        if (p.color >= 0) glUniform4f(p.color, 1, (float)(i & 7) / 7, 1, 1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures[i & 1]);
        const TQGLState& b = s.blocks[i % 3];
        glDepthMask(b.depthMask);
        glFrontFace(b.frontFace);
        setCapability(GL_CULL_FACE, b.cull);
        setCapability(GL_BLEND, b.blend);
        setCapability(GL_DEPTH_TEST, b.depthTest);
        glPolygonOffset(b.offsetFactor, b.offsetUnits);
        glBlendFunc(b.sfactor, b.dfactor);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    TQ_GL_CHECK();
}

template <typename F>
double timed(F&& f)
{
    glFinish();
    double start = tqBenchNow();
    f();
    glFinish();
    return tqBenchNow() - start;
}

// Counts the state calls the cache sends during one engine pass.
uint64_t s_stateCalls = 0;
void countStateCalls(const char*, const char* file, int)
{
    if (strstr(file, "TQGLState.cpp")) s_stateCalls++;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqshaderbench [--repeat N] [--markdown FILE]", repeat, markdown)) return 2;
    if (!tqBenchOpenWindow("tqshaderbench")) return 1;

    tqshader::WriteResult written = tqshader::write(kSource, "bench.tqsh", {});
    if (!written.ok) {
        fprintf(stderr, "tqshaderbench: %s\n", written.error.c_str());
        return 1;
    }
    TQHandle::init();
    TQStringMap::init();
    TQ3DTexture::init();
    Scene s;
    try {
        for (const char* path : {"/bench/a.shader", "/bench/b.shader"})
            TQResourceFile::override(path, (char*)written.bytes.data(), (int)written.bytes.size());
        s.shaders[0] = TQShader::load("/bench/a.shader");
        s.shaders[1] = TQShader::load("/bench/b.shader");
        s.textures[0] = TQ3DTexture::createColored(0xff00ffffu);
        s.textures[1] = TQ3DTexture::createColored(0xffff00ffu);
    } catch (const tqvm::NativeError& e) {
        fprintf(stderr, "tqshaderbench: %s\n", e.message);
        return 1;
    }
    s.mvp.identity();
    s.aPos = TQStringMap::fetchId("a_pos");
    s.aUv = TQStringMap::fetchId("a_uv");
    s.uMvp = TQStringMap::fetchId("u_mvp");
    s.uColor = TQStringMap::fetchId("u_color");
    s.tAlbedo = TQStringMap::fetchId("t_albedo");
    s.fTint = TQShader(s.shaders[0]).getFeatureBit(TQStringMap::fetchId("f_tint"));
    // An opaque pass, a blended one with its own factors, and a decal-like
    // one with an offset and no depth writes.
    for (TQGLState& b : s.blocks) b.init();
    s.blocks[1].blend = true;
    s.blocks[1].blendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    s.blocks[1].cull = false;
    s.blocks[2].depthMask = false;
    s.blocks[2].offsetFactor = -1;
    s.blocks[2].offsetUnits = -1;

    RawProgram raw[2][2];
    GLuint rawTextures[2];
    for (int k = 0; k < 2; ++k) {
        TQShader shader(s.shaders[k]);
        for (int v = 0; v < 2; ++v) {
            GLuint program = shader.imp()->variants[v].program;
            raw[k][v] = {program, glGetUniformLocation(program, "u_mvp"), glGetUniformLocation(program, "u_color")};
            glUseProgram(program);
            glUniform1i(glGetUniformLocation(program, "t_albedo"), 0);
        }
        rawTextures[k] = TQ3DTexture(s.textures[k]).getGLHandle();
    }
    TQ_GL_CHECK();

    TQGLState::initialize();
    TQShader::perRenderInit();
    // The calls the cache made for the blocks, against the raw side's seven
    // per draw.
    s_stateCalls = 0;
    TQGLRecorder old = TQGL_setRecorder(countStateCalls);
    uint64_t callsBefore = TQGL_callCount();
    engineDraws(s);
    uint64_t engineCalls = TQGL_callCount() - callsBefore;
    TQGL_setRecorder(old);
    uint64_t requested = 7ull * kDraws;
    uint64_t skipped = requested - s_stateCalls;

    double engine = 1e30, reference = 1e30;
    for (int r = 0; r < repeat; ++r) {
        TQGLState::initialize();
        engine = std::min(engine, timed([&] { engineDraws(s); }));
        TQGLState::initialize();
        reference = std::min(reference, timed([&] { rawDraws(s, raw, rawTextures); }));
    }
    double ratio = engine / reference;
    bool met = ratio <= kGoal;
    printf("%d draws: engine %.2f ms, raw GL %.2f ms, ratio %.3f (goal <= %.2f)%s\n", kDraws, engine * 1e3,
           reference * 1e3, ratio, kGoal, met ? "" : "  NOT MET");
    printf("state calls: %llu asked of the cache, %llu sent, %llu skipped; %llu checked GL calls in all\n",
           (unsigned long long)requested, (unsigned long long)s_stateCalls, (unsigned long long)skipped,
           (unsigned long long)engineCalls);
    if (FILE* md = !markdown.empty() ? fopen(markdown.c_str(), "w") : nullptr) {
        fprintf(md, "| draws | engine | raw GL | ratio | goal | state calls asked | sent | skipped |\n");
        fprintf(md, "|---|---|---|---|---|---|---|---|\n");
        fprintf(md, "| %d | %.2f ms | %.2f ms | %.3f | <= %.2f %s | %llu | %llu | %llu |\n", kDraws, engine * 1e3,
                reference * 1e3, ratio, kGoal, met ? "met" : "NOT met", (unsigned long long)requested,
                (unsigned long long)s_stateCalls, (unsigned long long)skipped);
        fclose(md);
    }
    SDL_Quit();
    return met ? 0 : 3;
}
