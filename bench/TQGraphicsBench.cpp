// tqgraphicsbench: the 2D graphics' polygon input and update, and the splat
// reservations, each against a plain loop writing the same bytes, in one run
// on one machine.
//
//   tqgraphicsbench [--repeat N] [--frames N] [--markdown FILE]
//
// Graphics: 1,024 graphics, each cleared and refilled every frame with 20
// quads through the clipper (clipping on, every quad inside the rectangle),
// then one TQGraphics::update; the plain loop writes the same 1,024 x 80
// vertices of 32 bytes into an array. Splats: 65,280 TQSplat::alloc calls
// (the whole atlas) and the queue reset, against a loop writing the same
// 32-byte records. Needs a GL window (the 2D shader and the splat
// surfaces): scripts/bench runs it under its Xvfb. Times are the best of N
// in the thread's CPU time, which a loaded machine disturbs far less than
// the wall clock.

#include "TQBenchWindow.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQGraphics.h"
#include "TQHandle.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQSplat.h"
#include "TQStringMap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kGraphics = TQGraphics::MAX_GRAPHICS;
constexpr int kQuads = 20;
constexpr int kSplats = 255 * 256;

template <typename F>
double best(int repeat, F run)
{
    double out = 1e30;
    for (int r = 0; r < repeat; ++r) {
        double t0 = tqBenchThreadCpu();
        run();
        out = std::min(out, tqBenchThreadCpu() - t0);
    }
    return out;
}

// Quad q of a graphic: 40 x 20 pixels on a grid inside a 1000 x 1000 clip.
void quadOf(int q, double* v)
{
    double x0 = 10 + 45 * (q % 10), y0 = 10 + 25 * (q / 10), x1 = x0 + 40, y1 = y0 + 20;
    const double c[16] = {x0, y0, 0, 0, x1, y0, 1, 0, x1, y1, 1, 1, x0, y1, 0, 1};
    memcpy(v, c, sizeof(c));
}

void graphicsFrames(const std::vector<TQHandle>& graphics, int frames)
{
    double v[kQuads][16];
    for (int q = 0; q < kQuads; ++q) quadOf(q, v[q]);
    for (int f = 0; f < frames; ++f) {
        for (TQHandle h : graphics) {
            TQGraphics g(h);
            g.clear();
            g.setClip(true, 0, 0, 1000, 1000);
            g.setTint(1, 1, 1, 1, 0);
            for (int q = 0; q < kQuads; ++q) g.addDoublePolygon(v[q], 4);
        }
        TQGraphics::update();
    }
}

// The same vertices, tint and all, written into one array per graphic.
void plainFrames(std::vector<TQGraphicsVertex>& out, int frames)
{
    double v[kQuads][16];
    for (int q = 0; q < kQuads; ++q) quadOf(q, v[q]);
    const vec4 tint(1, 1, 1, 1);
    for (int f = 0; f < frames; ++f) {
        TQGraphicsVertex* w = out.data();
        for (int g = 0; g < kGraphics; ++g)
            for (int q = 0; q < kQuads; ++q)
                for (int k = 0; k < 4; ++k) {
                    const double* p = v[q] + 4 * k;
                    *w++ = TQGraphicsVertex{(float)p[0], (float)p[1], (float)p[2], (float)p[3], tint};
                }
        asm volatile("" : : "r"(out.data()) : "memory");
    }
}

void splatAllocs()
{
    for (int i = 0; i < kSplats; ++i) {
        vec3 p((float)i, 0, 0);
        TQSplat::alloc(p, vec3(0, 1, 0), 0.5f);
    }
    memset(TQSplat::s_occupancy, 0, sizeof(TQSplat::s_occupancy));
    TQSplat::s_backing_count = 0;
    TQSplat::s_first_open_row = 1;
}

void plainSplats(std::vector<TQSplatBacking>& out)
{
    for (int i = 0; i < kSplats; ++i) {
        int r = 1 + i / 256, c = i % 256;
        out[i] = TQSplatBacking{vec3((float)i, 0, 0), (float)c / 256.0f + (float)r, vec3(0, 1, 0), 0.5f};
    }
    asm volatile("" : : "r"(out.data()) : "memory");
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5, frames = 10;
    std::string markdown;
    bool ok = tqBenchArgs(argc, argv, "tqgraphicsbench [--repeat N] [--frames N] [--markdown FILE]", repeat, markdown,
                          [&](int n, char** v, int& i) { return tqBenchIntOption(n, v, i, "--frames", frames, 1); });
    if (!ok) return 2;
    if (!tqBenchOpenWindow("tqgraphicsbench")) return 1;
    TQResourceFile::setAssetFolder(TQ_GRAPHICS_BENCH_ASSETS);
    TQHandle::init();
    TQStringMap::init();
    TQ3DTexture::init();
    TQ3DSurface::init();
    TQShader::init();
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQMesh::init();
    TQMaterial::init();
    TQMeshRenderer::init();
    TQSplat::init();
    TQGraphics::init();
    TQEngineState_setRenderSize(1280, 720);

    std::vector<TQHandle> graphics;
    for (int g = 0; g < kGraphics; ++g) graphics.push_back(TQGraphics::create(TQEntity::create(TQEntity::getRoot())));
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQCamera::update();
    graphicsFrames(graphics, 1); // the meshes reach their working size

    std::vector<TQGraphicsVertex> plainVertices((size_t)kGraphics * kQuads * 4);
    std::vector<TQSplatBacking> plainBacking(kSplats);
    double g = best(repeat, [&] { graphicsFrames(graphics, frames); }) / frames;
    double gp = best(repeat, [&] { plainFrames(plainVertices, frames); }) / frames;
    double s = best(repeat, splatAllocs);
    double sp = best(repeat, [&] { plainSplats(plainBacking); });

    FILE* outs[2] = {stdout, markdown.empty() ? nullptr : fopen(markdown.c_str(), "w")};
    for (FILE* f : outs) {
        if (!f) continue;
        fprintf(f, "| best of %d | engine ms | plain loop ms | engine / plain | goal |\n", repeat);
        fprintf(f, "|---|---:|---:|---:|---:|\n");
        fprintf(f, "| %d graphics x %d clipped quads + update, per frame | %.3f | %.3f | %.2f | 4 |\n", kGraphics,
                kQuads, g * 1e3, gp * 1e3, g / gp);
        fprintf(f, "| %d splat allocs | %.3f | %.3f | %.2f | 1.5 |\n", kSplats, s * 1e3, sp * 1e3, s / sp);
    }
    if (outs[1]) fclose(outs[1]);
    SDL_Quit();
    return 0;
}
