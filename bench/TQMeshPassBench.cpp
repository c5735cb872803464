// The deferred pass of the mesh pass drawing against the same draws made as
// raw GL calls, in one run on one context: 4,096 small tags of one mesh in
// runs of 16 (each run its own material), at a 4 x 4 viewport so the draws
// cost their calls and little else. The raw side makes, per run, the
// program, stencil, state, attribute and uniform calls the engine makes, and
// per tag its model matrix and draw; the engine side also works out which
// tags the pass draws and with which variant. CPU time of the call, not the
// GPU's. Needs a display (scripts/bench starts Xvfb).
//
//   tqmeshpassbench [--repeat N] [--markdown FILE]

#include "TQBenchWindow.h"

#include "TQCameraSettings.h"
#include "TQEntity.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQHandle.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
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
#include <ctime>
#include <string>

namespace {

// kRun must divide kTags evenly, as kTags / kRun sizes the material and colour arrays: 4096 / 16 =
// 256 runs.
constexpr int kTags = 4096;
constexpr int kRun = 16;
constexpr double kGoal = 1.5;

// The process clock adds up the CPU time of all its threads, a driver's own threads included,
// while time spent asleep adds nothing.
double cpuNow()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// main looks up f_deferred and the uniform and attribute names by string, so a name changed here
// must change there too.
const char* kSource = R"(
feature f_deferred
feature f_shadow
@vertex
in vec3 a_pos;
uniform mat4 u_proj;
uniform mat4 u_view;
uniform mat4 u_model;
void main() { gl_Position = u_proj * u_view * u_model * vec4(a_pos, 1.0); }
@fragment
uniform vec4 u_color;
out vec4 o_color;
void main() { o_color = u_color; }
)";

struct Scene {
    TQHandle shader;
    TQHandle mesh;
    TQHandle materials[kTags / kRun];
    mat4a worlds[kTags];
    TQCameraSettings settings;
};

// The clean-up belongs to the measured call, just as rawDraws includes the calls that put its own
// state back.
void engineDraws(Scene& s)
{
    TQMeshRenderer::debugRender(TQMeshRenderer::PASS_DEFERRED, &s.settings);
    TQShader::preRenderCleanUp();
}

// What the raw side needs, gathered before timing so that no lookup is measured. The two pointers
// are borrowed from the mesh's record, so the mesh must outlive them and keep its storage.
struct Raw {
    GLuint program;
    GLint proj, view, model, color;
    GLuint aPos;
    const float* positions;
    const void* indices;
    int indexCount;
    float colors[kTags / kRun][4];
};

void rawDraws(Scene& s, const Raw& raw)
{
    mat4 proj = s.settings.projection;
    mat4 view(s.settings.view);
    glViewport(0, 0, 4, 4);
    for (int r = 0; r < kTags / kRun; ++r) {
        // Stencil state persists in the context and is the same for all runs, so it is set once
        // per call.
        if (r == 0) {
            glEnable(GL_STENCIL_TEST);
            glStencilFunc(GL_ALWAYS, 2, 0xFF);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            glStencilMask(0xFF);
        }
        // The program and state are set again for each run though they do not change, to match the
        // engine's calls per material. Leaving out the repeats would make the reference cheaper
        // and raise the ratio.
        glUseProgram(raw.program);
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glFrontFace(GL_CCW);
        glEnable(GL_CULL_FACE);
        glUniformMatrix4fv(raw.proj, 1, GL_FALSE, proj.data());
        glUniformMatrix4fv(raw.view, 1, GL_FALSE, view.data());
        // With no buffer bound, GL takes the pointer as an address in client memory; with one
        // bound it would be read as an offset. The stride of 12 is three floats.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexAttribPointer(raw.aPos, 3, GL_FLOAT, GL_FALSE, 12, raw.positions);
        glEnableVertexAttribArray(raw.aPos);
        glUniform4fv(raw.color, 1, raw.colors[r]);
        // Run 2 draws tags 32 to 47, the same tags that makeTags gives material 2. Three calls per
        // tag make 12,288 for the whole pass, so these dominate the reference.
        for (int t = r * kRun; t < (r + 1) * kRun; ++t) {
            glUniformMatrix4fv(raw.model, 1, GL_FALSE, s.worlds[t].m);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glDrawElements(GL_TRIANGLES, raw.indexCount, GL_UNSIGNED_SHORT, raw.indices);
        }
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisableVertexAttribArray(raw.aPos);
    TQ_GL_CHECK();
}

// The first glFinish keeps earlier work out of the figure. The clock is read before the second, so
// waiting for these draws is not counted, yet they are done before the other side starts.
template <typename F>
double timed(F&& f)
{
    glFinish();
    double start = cpuNow();
    f();
    double cpu = cpuNow() - start;
    glFinish();
    return cpu;
}

// The frame's tags as the renderer's update and sort leave them.
void makeTags(Scene& s)
{
    TQMeshRenderer::s_tag_count = kTags;
    TQMeshRenderer::s_counts[0] = kTags;
    TQMeshRenderer::s_counts[1] = 0;
    for (int t = 0; t < kTags; ++t) {
        TQMeshRendererTag& tag = TQMeshRenderer::s_tags[t];
        memset((void*)&tag, 0, sizeof(tag));
        // The high byte is 4, the number main passes to setLayer, so the two must change together.
        tag.layerKey = (uint16_t)((4 << 8) | 128);
        tag.material = s.materials[t / kRun];
        tag.mesh = s.mesh;
        tag.world = s.worlds[t];
        tag.previousWorld = s.worlds[t];
    }
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqmeshpassbench [--repeat N] [--markdown FILE]", repeat, markdown)) return 2;
    if (!tqBenchOpenWindow("tqmeshpassbench")) return 1;

    tqshader::WriteResult written = tqshader::write(kSource, "bench.tqsh", {});
    if (!written.ok) {
        fprintf(stderr, "tqmeshpassbench: %s\n", written.error.c_str());
        return 1;
    }
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQMesh::init();
    TQMaterial::init();
    TQMeshRenderer::init();
    // The world matrices alone take 4,096 x 64 bytes = 256 KB, so the scene is kept off the stack.
    static Scene s;
    Raw raw;
    int uColor = TQStringMap::fetchId("u_color");
    try {
        TQResourceFile::override("/bench/mesh.shader", (char*)written.bytes.data(), (int)written.bytes.size());
        s.shader = TQShader::load("/bench/mesh.shader");
        TQMeshField position = {TQMeshField::GPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")};
        s.mesh = TQMesh::createMutableMesh(6, 4, 12, 1, &position, 0);
        // With identity matrices these are clip coordinates: a square 0.1 wide covers 0.2 of a
        // pixel in a viewport 4 pixels wide.
        const float corners[12] = {-1, -1, 0, -0.9f, -1, 0, -0.9f, -0.9f, 0, -1, -0.9f, 0};
        TQMesh(s.mesh).addPolygon(corners, 4);
        TQHandle entity = TQEntity::create(TQEntity::getRoot());
        for (int r = 0; r < kTags / kRun; ++r) {
            TQMaterial m(TQMaterial::create(entity));
            m.setShader(s.shader);
            m.setLayer(4);
            // Each of the 256 materials gets its own colour: r = 37 gives 5 / 15 and 2 / 15. The
            // raw side copies the same values.
            float c[4] = {(float)(r & 15) / 15, (float)(r >> 4) / 15, 1, 1};
            m.setVec4Uniform(uColor, vec4(c[0], c[1], c[2], c[3]), 0, 0);
            memcpy(raw.colors[r], c, sizeof(c));
            s.materials[r] = m.getHandle();
        }
    } catch (const tqvm::NativeError& e) {
        fprintf(stderr, "tqmeshpassbench: %s\n", e.message);
        return 1;
    }
    for (int t = 0; t < kTags; ++t) {
        s.worlds[t] = mat4a::createIdentity();
        // The largest offsets are 1.8 and 1.6, which leave the squares' far edges at 0.9 and 0.7,
        // inside the clip range.
        s.worlds[t].translation(vec3((float)(t % 19) * 0.1f, (float)(t % 17) * 0.1f, 0));
    }
    s.settings.init();
    s.settings.view = mat4a::createIdentity();
    s.settings.projection = mat4::createIdentity();
    s.settings.viewportSize = vec2(4, 4);
    s.settings.nearPlane = 0.5f;
    s.settings.farPlane = 100.0f;
    makeTags(s);

    TQShader shader(s.shader);
    int deferredMask = shader.getFeatureBit(TQStringMap::fetchId("f_deferred"));
    // The mask with just the deferred feature's bit set picks the variant, so the raw draws run
    // the deferred program.
    raw.program = shader.imp()->variants[deferredMask].program;
    raw.proj = glGetUniformLocation(raw.program, "u_proj");
    raw.view = glGetUniformLocation(raw.program, "u_view");
    raw.model = glGetUniformLocation(raw.program, "u_model");
    raw.color = glGetUniformLocation(raw.program, "u_color");
    raw.aPos = (GLuint)glGetAttribLocation(raw.program, "a_pos");
    const TQMeshImp& mesh = TQMesh(s.mesh).record();
    raw.positions = (const float*)mesh.cpuVertices;
    raw.indices = mesh.clientIndices;
    raw.indexCount = mesh.indexCount;

    // One untimed pass gives the call count and takes the first-use costs out of the timed runs.
    // Checked calls made by the two set-up functions are counted too.
    uint64_t before = TQGL_callCount();
    TQGLState::initialize();
    TQShader::perRenderInit();
    engineDraws(s);
    uint64_t engineCalls = TQGL_callCount() - before;

    double engine = 1e30, reference = 1e30;
    for (int r = 0; r < repeat; ++r) {
        // The raw side changes GL state by direct calls, so the state is set up afresh before each
        // side, outside the clock. Taking turns spreads a busy spell over both.
        TQGLState::initialize();
        engine = std::min(engine, timed([&] { engineDraws(s); }));
        TQGLState::initialize();
        reference = std::min(reference, timed([&] { rawDraws(s, raw); }));
    }
    double ratio = engine / reference;
    // 3 ms against 2 ms is exactly 1.5 and still meets the goal.
    bool met = ratio <= kGoal;
    printf("%d tags in runs of %d: debugRender(5) %.2f ms, raw GL %.2f ms CPU, ratio %.3f (goal <= %.2f)%s; %llu "
           "checked GL calls\n",
           kTags, kRun, engine * 1e3, reference * 1e3, ratio, kGoal, met ? "" : "  NOT MET",
           (unsigned long long)engineCalls);
    if (FILE* md = !markdown.empty() ? fopen(markdown.c_str(), "w") : nullptr) {
        fprintf(md, "| tags | run | debugRender(5) | raw GL | ratio | goal | GL calls |\n");
        fprintf(md, "|---|---|---|---|---|---|---|\n");
        fprintf(md, "| %d | %d | %.2f ms | %.2f ms | %.3f | <= %.2f %s | %llu |\n", kTags, kRun, engine * 1e3,
                reference * 1e3, ratio, kGoal, met ? "met" : "NOT met", (unsigned long long)engineCalls);
        fclose(md);
    }
    SDL_Quit();
    // The exit code tells the outcomes apart: 0 for the goal met, 3 for missed, 2 for bad
    // arguments and 1 for a failed set-up.
    return met ? 0 : 3;
}
