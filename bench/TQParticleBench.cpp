// tqparticlebench: the particle emitter's frame and the particle system's
// step and billboards against plain loops doing the same arithmetic over
// flat arrays, in one run on one machine.
//
//   tqparticlebench [--repeat N] [--frames N] [--markdown FILE]
//
// One emitter holds the whole pool of 10,000 particles (long lives, two
// forces and friction, no emission after the first frame). The step side is
// TQParticleEmitter::update (the copy from one pool array into the other with
// the motion of every particle), the quads side perFrameUpdate (four 48-byte
// vertices per particle into the mutable mesh). The reference loops copy the
// same records between two arrays with the same motion, and write the same
// vertices into a flat buffer. The system of 16,384 particles is measured the
// same way (its step, then its 56-byte billboards). Rates are particles per
// millisecond, best of N runs; the target is at most 1.5 times the
// reference's time.

#include "TQBenchSupport.h"

#include "TQCamera.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"
#include "TQFieldController.h"
#include "TQRandom.h"
#include "TQStringMap.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr float kDt = 1.0f / 60.0f;

// The step's arithmetic for one particle, as the reference does it.
void move(const TQParticle& in, TQParticle& q, const vec3& force, float dt)
{
    q = in;
    q.age += dt;
    q.position = q.position + q.velocity * dt;
    q.velocity = q.velocity + force * (q.inverseMass * dt) + q.acceleration * dt;
    q.velocity = q.velocity * (1.0f - q.properties.friction * dt);
    q.properties.rotation += q.rotationSpeed;
}

struct Result {
    double emitter, reference; // particles per ms
};

Result measureStep(int frames, int repeat, std::vector<TQParticle>& a, std::vector<TQParticle>& b)
{
    Result best = {0, 0};
    const vec3 force(0.5f, -1.0f, 0.25f);
    for (int r = 0; r < repeat; ++r) {
        double t0 = tqBenchNow();
        int live = 0, emitted = 0;
        for (int f = 0; f < frames; ++f) TQParticleEmitter::update(&emitted, &live);
        double t1 = tqBenchNow();
        for (int f = 0; f < frames; ++f) {
            const std::vector<TQParticle>& from = f % 2 ? b : a;
            std::vector<TQParticle>& to = f % 2 ? a : b;
            for (size_t i = 0; i < from.size(); ++i) move(from[i], to[i], force, kDt);
        }
        double t2 = tqBenchNow();
        double n = (double)frames * TQParticleEmitter::MAX_PARTICLES;
        best.emitter = std::max(best.emitter, n / ((t1 - t0) * 1000.0));
        best.reference = std::max(best.reference, n / ((t2 - t1) * 1000.0));
        if (live != TQParticleEmitter::MAX_PARTICLES) fprintf(stderr, "tqparticlebench: the pool lost particles\n");
    }
    return best;
}

Result measureQuads(int frames, int repeat, int emitterIndex, const std::vector<TQParticle>& particles)
{
    Result best = {0, 0};
    std::vector<uint8_t> out((size_t)particles.size() * 4 * TQParticleEmitter::VERTEX_SIZE);
    const vec3 right(1, 0, 0), up(0, 1, 0);
    const int8_t bytes[6] = {0, 0, 127, 127, 0, 0};
    for (int r = 0; r < repeat; ++r) {
        double t0 = tqBenchNow();
        for (int f = 0; f < frames; ++f) {
            TQMesh(TQParticleEmitter::s_meshes[emitterIndex]).clear();
            TQParticleEmitter::s_rebuild[emitterIndex] = 1;
            TQParticleEmitter::perFrameUpdate();
        }
        double t1 = tqBenchNow();
        for (int f = 0; f < frames; ++f) {
            for (size_t k = 0; k < particles.size(); ++k) {
                const TQParticle& q = particles[k];
                const TQEmitterProperties& pr = q.properties;
                float t = pr.life > 0.0f ? q.age / pr.life : 1.0f;
                t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
                vec4 colour(pr.startColor.x * (1 - t) + pr.endColor.x * t, pr.startColor.y * (1 - t) + pr.endColor.y * t,
                            pr.startColor.z * (1 - t) + pr.endColor.z * t, pr.startColor.w * (1 - t) + pr.endColor.w * t);
                float s = pr.startScale * (1 - t) + pr.endScale * t;
                float c = (float)(std::cos((double)pr.rotation) * s);
                float sn = (float)(std::sin((double)pr.rotation) * s);
                for (int v = 0; v < 4; ++v) {
                    float cx = v == 1 || v == 2 ? 1.0f : -1.0f, cy = v >= 2 ? 1.0f : -1.0f;
                    vec3 p = q.position + right * (cx * c + cy * sn) + up * (cy * c - cx * sn);
                    float floats[10] = {p.x, p.y, p.z, 0, 0, 0, colour.x, colour.y, colour.z, colour.w};
                    uint8_t* vtx = &out[(k * 4 + v) * TQParticleEmitter::VERTEX_SIZE];
                    memcpy(vtx, floats, sizeof(floats));
                    memcpy(vtx + 40, bytes, 3);
                    memcpy(vtx + 44, bytes + 3, 3);
                }
            }
        }
        double t2 = tqBenchNow();
        double n = (double)frames * (double)particles.size();
        best.emitter = std::max(best.emitter, n / ((t1 - t0) * 1000.0));
        best.reference = std::max(best.reference, n / ((t2 - t1) * 1000.0));
    }
    if (out[5] == 0xff && out[6] == 0xff) puts(""); // keep the reference's writes
    return best;
}

// The two sides of the system's measure, apart so that a profile gives each
// its own cycles (the wall clock of a loaded machine varies run to run).
__attribute__((noinline)) void systemFrames(TQParticleSystem& s, int frames)
{
    for (int f = 0; f < frames; ++f) TQParticleSystem_processUpdate(s.getIndex(), s.imp(), 0.0f, kDt, false);
}

__attribute__((noinline)) void referenceSystemFrames(std::vector<TQParticleSystemParticle>& flat, int frames)
{
    for (int f = 0; f < frames; ++f) {
        for (TQParticleSystemParticle& q : flat) {
            q.age += kDt;
            if (q.age >= q.lifetime) continue;
            vec3 v = q.velocity + vec3(0.0f, 1.0f, 0.0f);
            v.y -= 9.81f * kDt * 0.5f;
            (void)v.magnitude();
            q.color = q.startColor;
            q.size = q.startSize;
            q.velocity = v;
            q.position = q.position + v * kDt;
        }
    }
}

// A system's billboards, four 56-byte vertices per particle along the
// camera's axes, written by perFrameUpdate into the mesh and injected; the
// reference writes the same vertices into a flat buffer.
Result measureBillboards(TQParticleSystem& s, int frames, int repeat)
{
    TQParticleSystemImp& sys = s.imp();
    sys.material = TQMaterial::createForParticleSystem(sys.pair.self);
    const std::vector<TQParticleSystemParticle> flat(sys.particles, sys.particles + sys.liveCount);
    std::vector<uint8_t> out(flat.size() * 4 * 56);
    const vec3 X(1, 0, 0), Y(0, 1, 0);
    const int8_t bytes[6] = {0, 0, 127, 127, 0, 0};
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const float uvs[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    Result best = {0, 0};
    for (int r = 0; r < repeat; ++r) {
        double t0 = tqBenchNow();
        for (int f = 0; f < frames; ++f) TQParticleSystem::perFrameUpdate();
        double t1 = tqBenchNow();
        for (int f = 0; f < frames; ++f) {
            for (size_t k = 0; k < flat.size(); ++k) {
                const TQParticleSystemParticle& q = flat[k];
                float c = std::cos(q.rotation) * q.size, n = std::sin(q.rotation) * q.size;
                for (int v = 0; v < 4; ++v) {
                    float cx = corners[v][0], cy = corners[v][1];
                    vec3 p = q.position + X * (cx * c + cy * n) + Y * (cy * c - cx * n);
                    float floats[6] = {p.x, p.y, p.z, 0, uvs[v][0], uvs[v][1]};
                    float colour[4] = {q.color.x, q.color.y, q.color.z, q.color.w};
                    uint8_t* vtx = &out[(k * 4 + v) * 56];
                    memcpy(vtx, floats, sizeof(floats));
                    memcpy(vtx + 32, colour, sizeof(colour));
                    memcpy(vtx + 48, bytes, 3);
                    memcpy(vtx + 52, bytes + 3, 3);
                }
            }
        }
        double t2 = tqBenchNow();
        double n = (double)frames * (double)flat.size();
        best.emitter = std::max(best.emitter, n / ((t1 - t0) * 1000.0));
        best.reference = std::max(best.reference, n / ((t2 - t1) * 1000.0));
    }
    if (out[5] == 0xff && out[6] == 0xff) puts(""); // keep the reference's writes
    return best;
}

// A system of 16,384 particles with force, colour and size over life on
// constant-key curves, stepped by the simulation step; the reference runs
// the same motion, gravity and shading with the values inline. Then the
// same system's billboards.
Result measureSystem(int frames, int repeat, Result* billboards)
{
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQParticleSystem s(TQParticleSystem::create(entity));
    const int n = TQParticleSystem::MAX_PARTICLES;
    s.setMaxParticles(n);
    s.setEmissionEnabled(false);
    const char* one = "11baaaaaaipdaaaaaaaaaaaaaaaa#aaaaaipd"; // the constant 1
    s.setProperty("start_lifetime", "11baaaecehjeaaaaaaaaaaaaaaaa"); // 10^6 s, beyond the run
    s.setProperty("gravity_multiplier", "0.5");
    for (const char* key : {"gr_force_over_lifetime", "gr_color_over_lifetime", "gr_size_over_lifetime"})
        s.setProperty(key, "1");
    s.setProperty("gr_force_over_lifetime_y", one);
    s.setProperty("gr_color_over_lifetime_color",
                  "15bbaaaaaaaipdaaaaaipdaaaaaipdaaaaaaaaaaaaaaaaaaaaaipdaaaaaaaaaaaaaaaa");
    s.setProperty("gr_size_over_lifetime_size", one);
    s.emit(n);
    TQParticleSystem_processUpdate(s.getIndex(), s.imp(), 0.0f, 0.0f, false);
    std::vector<TQParticleSystemParticle> flat(s.imp().particles, s.imp().particles + s.imp().liveCount);
    if ((int)flat.size() != n) fprintf(stderr, "tqparticlebench: the system holds %d\n", (int)flat.size());

    Result best = {0, 0};
    for (int r = 0; r < repeat; ++r) {
        double t0 = tqBenchNow();
        systemFrames(s, frames);
        double t1 = tqBenchNow();
        referenceSystemFrames(flat, frames);
        double t2 = tqBenchNow();
        double count = (double)frames * n;
        best.emitter = std::max(best.emitter, count / ((t1 - t0) * 1000.0));
        best.reference = std::max(best.reference, count / ((t2 - t1) * 1000.0));
    }
    *billboards = measureBillboards(s, frames, repeat);
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5, frames = 120;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqparticlebench [--repeat N] [--frames N] [--markdown FILE]", repeat, markdown,
                     [&](int n, char** v, int& i) { return tqBenchIntOption(n, v, i, "--frames", frames, 1); }))
        return 2;

    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQMesh::init();
    TQMeshRenderer::init();
    TQParticleEmitter::init();
    TQMaterial::init();
    TQParticleSystem::init();
    TQRandom_setSeed(1);
    TQEngineState_setDeltaTimes(kDt, kDt, 0);

    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQParticleEmitter em(TQParticleEmitter::create(entity));
    em.setLife(1e6f, 1e6f);
    em.setSpeed(1);
    em.setDirectionVariance(1);
    em.setFriction(0.1f, 0.2f);
    em.setWorldSpaceForce(0, vec3(0.5f, -1.0f, 0.25f));
    em.emit(TQParticleEmitter::MAX_PARTICLES);
    int rebuilt, concatenated, active, emitted, live;
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQParticleEmitter::update(&emitted, &live);
    std::vector<TQParticle> a(TQParticleEmitter::current(), TQParticleEmitter::current() + live);
    std::vector<TQParticle> b = a;

    Result step = measureStep(frames, repeat, a, b);
    Result quads = measureQuads(frames, repeat, em.getIndex(),
                                std::vector<TQParticle>(TQParticleEmitter::current(),
                                                        TQParticleEmitter::current() + live));

    Result billboards;
    Result system = measureSystem(frames, repeat, &billboards);

    char report[1024];
    snprintf(report, sizeof(report),
             "| particles per ms (best of %d, %d frames) | emitter | plain loop | time ratio |\n"
             "|---|---|---|---|\n"
             "| emitter step, 10,000 particles | %.0f | %.0f | %.2f |\n"
             "| quads written | %.0f | %.0f | %.2f |\n"
             "| particle system step, 16,384 particles, force, colour and size modules | %.0f | %.0f | %.2f |\n"
             "| particle-system billboards written | %.0f | %.0f | %.2f |\n",
             repeat, frames, step.emitter, step.reference, step.reference / step.emitter, quads.emitter,
             quads.reference, quads.reference / quads.emitter, system.emitter, system.reference,
             system.reference / system.emitter, billboards.emitter, billboards.reference,
             billboards.reference / billboards.emitter);
    fputs(report, stdout);
    if (!markdown.empty()) {
        FILE* f = fopen(markdown.c_str(), "w");
        if (f) {
            fputs("# Particles\n\n", f);
            fputs(report, f);
            fclose(f);
        }
    }
    return 0;
}
