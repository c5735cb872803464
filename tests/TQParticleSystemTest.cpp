// Particle systems without GL, stepped through the playback step with a
// seeded generator: property text, the playback clock and its bounds,
// emission into the ring, bursts, shapes and the force and gravity modules.
// The frame update and the material are in TQParticleSystemGLTest.cpp.

#include "TQParticleSystem.h"

#include "TQCamera.h"
#include "TQEntity.h"
#include "TQMaterial.h"
#include "TQMeshRenderer.h"
#include "TQFieldControllerWriter.h"
#include "TQMesh.h"
#include "TQRandom.h"
#include "TQSplat.h"
#include "TQStringMap.h"
#include "support/TQTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

class TQParticleSystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        TQHandle::init();
        TQStringMap::init();
        TQEntity::init();
        TQMesh::init();
        TQParticleSystem::init();
        TQRandom_setSeed(99);
    }
    void TearDown() override { TQParticleSystem::init(); }
    TQParticleSystem system()
    {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        return TQParticleSystem(TQParticleSystem::create(e));
    }
    // A system of rate 0 that has just emitted n particles at time 0, with
    // the given properties.
    TQParticleSystem emitted(int n, const std::vector<std::pair<const char*, std::string>>& settings)
    {
        TQParticleSystem s = system();
        s.setRate(0);
        s.setMaxParticles(n);
        for (const auto& kv : settings) s.setProperty(kv.first, kv.second.c_str());
        s.play();
        s.emit(n);
        step(s, 0.0f);
        EXPECT_EQ(s.getNumParticles(), n);
        return s;
    }
    // One playback step of dt, as the frame update takes it.
    static void step(TQParticleSystem& s, float dt, int times = 1)
    {
        for (int i = 0; i < times; ++i) TQParticleSystem_simulate(s.getIndex(), s.imp(), dt, 0.0f);
        ASSERT_EQ(TQParticleSystem::check(), nullptr);
    }
};

} // namespace

TEST_F(TQParticleSystemTest, PropertyTextFollowsItsParseRules)
{
    TQParticleSystem s = system();
    TQParticleSystemImp& r = s.imp();
    struct Row {
        const char* key;
        std::string value;
        std::function<bool()> holds;
    };
    const Row rows[] = {
        {"play_on_awake", "true", [&] { return !r.playOnAwake; }},
        {"play_on_awake", "1", [&] { return r.playOnAwake; }},
        {"simulation_space", "local", [&] { return !r.localSpace; }},
        {"simulation_space", "Local", [&] { return r.localSpace; }},
        {"gr_emission_bursts_0_amount", "2.9", [&] { return r.bursts[0].amount == 2; }},
        {"gr_emission_bursts_3_amount", "1e3", [&] { return r.bursts[3].amount == 1; }},
        {"gr_emission_bursts_3_time", "0.5", [&] { return r.bursts[3].time == 0.5f; }},
        {"max_particles", "2.9", [&] { return r.maxParticles == 2; }},
        {"max_particles", "1e3", [&] { return r.maxParticles == 1000; }},
        {"max_particles", "-5", [&] { return r.maxParticles == 1000; }},
        {"max_particles", "1e9", [&] { return r.maxParticles == TQParticleSystem::MAX_PARTICLES; }},
        {"duration", "-1", [&] { return r.duration == 1.0f; }},
        {"duration", "2.5", [&] { return r.duration == 2.5f; }},
        {"gr_shape_shape", "Box", [&] { return r.shape == TQParticleSystemImp::SHAPE_BOX; }},
        {"gr_shape_shape", "box", [&] { return r.shape == TQParticleSystemImp::SHAPE_BOX; }},
        {"gr_shape_box", "2,4,6", [&] { return r.boxSize.y == 4.0f; }},
        {"gr_color_by_speed_speed_range", "1,3", [&] { return r.colorSpeedRange.y == 3.0f; }},
        {"gr_texture_sheet_animation_tiles_x", "4.7", [&] { return r.tilesX == 4; }},
        {"start_speed", tqfc::constant(7), [&] {
             float v;
             r.startSpeed.eval(s.heap(), 0.5f, &v, 0, false);
             return v == 7.0f;
         }},
        {"no_such_key", "1", [&] { return true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + row.value);
        s.setProperty(row.key, row.value.c_str());
        EXPECT_TRUE(row.holds());
    }
    r.materialValid = true;
    s.setProperty("gr_renderer_render_mode", "StretchedBillboard");
    EXPECT_TRUE(r.materialValid) << "drawn differently, same material";
    s.setProperty("gr_renderer_shader", "Distortion");
    EXPECT_EQ(r.shader, TQParticleSystemImp::SHADER_DISTORTION);
    EXPECT_FALSE(r.materialValid);

    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.setDuration(-1)), "Invalid duration");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.setMaxParticles(-1)), "Invalid number of max particles");
    s.setMaxParticles(50000);
    EXPECT_EQ(s.getMaxParticles(), TQParticleSystem::MAX_PARTICLES);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.pause()), "Not implemented");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQParticleSystem::create(s.imp().pair.self)),
              "Particle Systems can only be attached to entities");
    while (TQParticleSystem::s_count < TQParticleSystem::MAX_SYSTEMS) system();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(system()), "Exceeded maximum Particle System entries");
    EXPECT_EQ(TQParticleSystem::s_count - 1, 1023);
}

TEST_F(TQParticleSystemTest, PlaybackClockAndItsBounds)
{
    // Idle by default; after play, one particle a second living 1 s.
    TQParticleSystem s = system();
    step(s, 1.0f / 60, 60);
    EXPECT_EQ(s.getNumParticles(), 0);
    EXPECT_FALSE(s.isPlaying());
    s.play();
    step(s, 1.0f / 60, 61);
    EXPECT_EQ(s.getNumParticles(), 1);

    // A cycle end inside a step: 0.9 + 0.2 at playback speed 3.
    TQParticleSystemImp& r = s.imp();
    r.cycleTime = 0.9f;
    float total = r.totalTime;
    s.setPlaybackSpeed(3);
    step(s, 1.0f / 15);
    EXPECT_NEAR(r.cycleTime, 0.1f, 1e-5f);
    EXPECT_NEAR(r.totalTime - total, 0.2f, 1e-5f);

    // Speeds: 0 stands still, negative too (no step backwards), a huge one
    // keeps the cycle within its duration.
    s.setPlaybackSpeed(0);
    float cycle = r.cycleTime;
    step(s, 1.0f / 15, 3);
    EXPECT_EQ(r.cycleTime, cycle);
    s.setPlaybackSpeed(-2);
    step(s, 1.0f / 15, 3);
    EXPECT_EQ(r.cycleTime, cycle);
    s.setPlaybackSpeed(100);
    step(s, 1.0f / 15, 5);
    EXPECT_GE(r.cycleTime, 0.0f);
    EXPECT_LE(r.cycleTime, r.duration);

    // setTime: forward simulates the difference, backward restarts; a
    // negative or huge time runs no negative step and at most 60 s.
    s.setPlaybackSpeed(1);
    s.play();
    s.simulate(2.0f);
    s.setTime(5.0f);
    EXPECT_NEAR(s.getTime(), 5.0f, 1e-3f);
    s.setTime(1.0f);
    EXPECT_NEAR(s.getTime(), 1.0f + 1.0f / 30, 1e-3f) << "the step ending the delay counts twice";
    s.setTime(-3.0f);
    EXPECT_EQ(s.getTime(), 0.0f);
    s.setTime(1e9f);
    EXPECT_LE(s.getTime(), 61.0f);
    EXPECT_EQ(TQParticleSystem::check(), nullptr);

    // Duration 0: the cycle stays at 0 and nothing turns NaN.
    TQParticleSystem zero = system();
    zero.setDuration(0);
    zero.play();
    step(zero, 1.0f / 60, 10);
    EXPECT_EQ(zero.imp().cycleTime, 0.0f);
    EXPECT_TRUE(std::isfinite(zero.getTime()));

    // Not looping: stops after one duration; its particles live on.
    TQParticleSystem once = system();
    once.setProperty("looping", "0");
    once.setProperty("start_lifetime", tqfc::constant(5).c_str());
    once.setRate(10);
    once.play();
    step(once, 1.0f / 30, 29);
    EXPECT_TRUE(once.isPlaying());
    step(once, 1.0f / 30, 2);
    EXPECT_FALSE(once.isPlaying());
    int left = once.getNumParticles();
    EXPECT_GT(left, 5);
    step(once, 1.0f / 30, 10);
    EXPECT_EQ(once.getNumParticles(), left) << "no emission once stopped";
}

TEST_F(TQParticleSystemTest, RingBurstsShapesAndModules)
{
    TQParticleSystem s = system();
    s.setEmissionEnabled(false);
    s.setMaxParticles(3);
    s.play();
    s.emit(5);
    step(s, 1.0f / 60);
    EXPECT_EQ(s.getNumParticles(), 3) << "the newest three";
    TQHandle mesh = s.imp().mesh;
    ASSERT_NE(mesh, TQHandle::null);
    EXPECT_EQ(TQMesh(mesh).getMaxVertexCount(), 12);
    s.setMaxParticles(4);
    s.emit(1);
    step(s, 1.0f / 60);
    EXPECT_EQ(s.getNumParticles(), 1) << "a new ring drops every particle";
    EXPECT_EQ(TQMesh(s.imp().mesh).getMaxVertexCount(), 16);
    s.emit(1000000000);
    step(s, 1.0f / 60);
    EXPECT_EQ(s.getNumParticles(), 4) << "a huge request is a ring's worth";

    // A burst at time 0 fires in the first step of every cycle.
    TQParticleSystem b = system();
    b.setRate(0);
    b.setMaxParticles(100);
    b.setProperty("start_lifetime", tqfc::constant(100).c_str());
    b.setProperty("gr_emission_bursts_0_amount", "5");
    b.setProperty("gr_emission_bursts_1_amount", "7");
    b.setProperty("gr_emission_bursts_1_time", "1");
    b.play();
    step(b, 0.125f, 8);
    EXPECT_EQ(b.getNumParticles(), 5) << "the burst at the duration never fires";
    step(b, 0.125f);
    EXPECT_EQ(b.getNumParticles(), 10) << "the next cycle's first step";

    // Box with start speed 0: a zero velocity, not NaN. Forces and gravity.
    struct Row {
        const char* name;
        const char* shape;
        float speed, gravity;
        const char* forceSpace;
        float forceY;
        float wantVy; // after one further step of 0.05 s
    };
    const Row rows[] = {
        {"box at rest", "Box", 0, 0, nullptr, 0, 0},
        {"world force adds once per step", "Sphere", 0, 0, "World", 1, 1},
        {"local force in a world system adds dt", "Sphere", 0, 0, "Local", 1, 0.05f},
        {"gravity", "Sphere", 0, 1, nullptr, 0, -9.81f * 0.05f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TQParticleSystem p = system();
        p.setRate(0);
        p.setProperty("gr_shape", "1");
        p.setProperty("gr_shape_shape", row.shape);
        p.setProperty("start_speed", tqfc::constant(row.speed).c_str());
        p.setProperty("start_lifetime", tqfc::constant(10).c_str());
        p.setProperty("gravity_multiplier", std::to_string(row.gravity).c_str());
        if (row.forceSpace) {
            p.setProperty("gr_force_over_lifetime", "1");
            p.setProperty("gr_force_over_lifetime_space", row.forceSpace);
            p.setProperty("gr_force_over_lifetime_y", tqfc::constant(row.forceY).c_str());
        }
        p.play();
        p.emit(1);
        step(p, 0.0f); // the delay ends and the particle is born
        ASSERT_EQ(p.getNumParticles(), 1);
        float vy0 = p.imp().particles[p.imp().ringStart].velocity.y;
        step(p, 0.05f);
        const TQParticleSystemParticle& q = p.imp().particles[p.imp().ringStart];
        EXPECT_TRUE(std::isfinite(q.velocity.x) && std::isfinite(q.velocity.y) && std::isfinite(q.velocity.z));
        EXPECT_NEAR(q.velocity.y - vy0, row.wantVy, 1e-5f);
    }
}

TEST_F(TQParticleSystemTest, BillboardsAreWrittenByteByByteAndInjected)
{
    TQCamera::init(TQEntity::getRoot());
    TQMaterial::init();
    TQMeshRenderer::init();
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQEntity(e).setTranslation(vec3(1, 2, 3));
    TQParticleSystem s(TQParticleSystem::create(e));
    TQParticleSystemImp& r = s.imp();
    r.material = TQMaterial::createForParticleSystem(r.pair.self);
    r.materialValid = true;
    s.setEmissionEnabled(false);
    s.play();
    s.emit(1);
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);
    step(s, 0.0f);
    ASSERT_EQ(s.getNumParticles(), 1);
    int tags = TQMeshRenderer::s_tag_count;
    TQParticleSystem::perFrameUpdate();
    EXPECT_EQ(TQMeshRenderer::s_tag_count, tags + 1);
    EXPECT_EQ(TQMeshRenderer::s_tags[tags].worldSpace, 1);
    TQMesh mesh(r.mesh);
    ASSERT_EQ(mesh.getVertexCount(), 4);
    const uint8_t* v = mesh.record().cpuVertices;
    // Half width 0.5 around (1, 2, 3), facing the root camera down -z.
    const float want[4][5] = {{0.5f, 1.5f, 0, 0, 1}, {1.5f, 1.5f, 0, 1, 1}, {1.5f, 2.5f, 0, 1, 0}, {0.5f, 2.5f, 0, 0, 0}};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const uint8_t* p = v + 56 * c;
        float f[6], colour[4];
        memcpy(f, p, sizeof(f));
        memcpy(colour, p + 32, sizeof(colour));
        EXPECT_EQ(f[0], want[c][0]);
        EXPECT_EQ(f[1], want[c][1]);
        EXPECT_EQ(f[2], 3.0f);
        EXPECT_EQ(f[3], 0.0f) << "no splat";
        EXPECT_EQ(f[4], want[c][3]);
        EXPECT_EQ(f[5], want[c][4]);
        EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{1, 1, 1, 1}));
        EXPECT_EQ(std::vector<int>({(int8_t)p[48], (int8_t)p[49], (int8_t)p[50]}), (std::vector<int>{0, 0, 127}));
        EXPECT_EQ(std::vector<int>({(int8_t)p[52], (int8_t)p[53], (int8_t)p[54]}), (std::vector<int>{127, 0, 0}));
    }

    // Stretched along a velocity of 2 with speed scale 0.5, length scale 1:
    // twice as long along the velocity as across it.
    s.setProperty("gr_renderer_render_mode", "StretchedBillboard");
    s.setProperty("gr_renderer_speed_scale", "0.5");
    s.setProperty("start_speed", tqfc::constant(2).c_str());
    r.liveCount = 0;
    s.emitInWorldSpace(1, vec3(0.0f), quat4(0, 0.7071068f, 0, 0.7071068f));
    step(s, 0.0f);
    TQParticleSystem::perFrameUpdate();
    const float* f = (const float*)mesh.record().cpuVertices;
    vec3 c0(f[0], f[1], f[2]), c1(f[14], f[15], f[16]), c3(f[42], f[43], f[44]);
    EXPECT_NEAR((c3 - c0).magnitude(), 2.0f, 1e-4f);
    EXPECT_NEAR((c1 - c0).magnitude(), 1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs((c3 - c0).x), 2.0f, 1e-4f) << "along the velocity, +x";

    // Lit shaders: one real splat for the system at its entity, or one per
    // particle at the particle; the injected tag asks for the atlas.
    struct Lit {
        const char* shader;
        float first, second; // "a_splat" of particle 0 and particle 1
        int queued;
    };
    for (const Lit& lit : {Lit{"SystemLit", 1.0f, 1.0f, 1}, Lit{"ParticleLit", 1.0f, 1.0f + 1.0f / 256, 2}}) {
        SCOPED_TRACE(lit.shader);
        memset(TQSplat::s_occupancy, 0, sizeof(TQSplat::s_occupancy));
        TQSplat::s_first_open_row = 1;
        TQSplat::s_backing_count = 0;
        s.setProperty("gr_renderer_render_mode", "Billboard");
        s.setProperty("gr_renderer_shader", lit.shader);
        s.setProperty("gr_renderer_bend_normal", "0.25");
        r.liveCount = 0;
        s.emit(2);
        step(s, 0.0f);
        tags = TQMeshRenderer::s_tag_count;
        TQParticleSystem::perFrameUpdate();
        EXPECT_EQ(TQMeshRenderer::s_tags[tags].splat, 1);
        ASSERT_EQ(mesh.getVertexCount(), 8);
        for (int c = 0; c < 8; ++c) {
            float splat;
            memcpy(&splat, mesh.record().cpuVertices + 56 * c + 12, sizeof(splat));
            EXPECT_EQ(splat, c < 4 ? lit.first : lit.second) << c;
        }
        ASSERT_EQ(TQSplat::s_backing_count, lit.queued);
        EXPECT_EQ(TQSplat::s_backing[0].value, 0.25f);
        EXPECT_EQ(TQSplat::s_backing[0].position.y, 2.0f) << "the entity, or a particle on it";
    }
}

// A controller that holds one value is evaluated once per step, and when
// every enabled module holds one the step takes a loop of its own. Either
// way the particles must come out bit for bit as when the same values are
// evaluated for each particle: the second run gives each value as a random
// pair of two equal constants (mode 3 with the particle's own mix, which
// draws nothing). Emission, deaths and a full ring run in both.
TEST_F(TQParticleSystemTest, FixedControllersStepBitForBitAsEvaluatedPerParticle)
{
    // The fixed forms: constants, or (singleKeys) curves and gradients of one
    // key at time 0.5 and the zero mode for a value of 0.
    auto fixed = [](float v, bool singleKeys) {
        if (!singleKeys) return tqfc::constant(v);
        return v == 0 ? std::string("10") : tqfc::curve(2, {{v, 0.5f, 0}});
    };
    auto perParticle = [](float v) { return tqfc::curve(3, {{v, 0, 0}}, {{v, 0, 0}}); };
    auto fixedColor = [](bool singleKeys) {
        return singleKeys ? tqfc::gradient(6, {{0.5f, 0.25f, 2.0f, 0.5f}}, {{0.75f, 0.5f}})
                          : tqfc::gradient(5, {{0.5f, 0.25f, 2.0f, 0}}, {{0.75f, 0}});
    };
    auto perParticleColor = [] {
        return tqfc::gradient(7, {{0.5f, 0.25f, 2.0f, 0}}, {{0.75f, 0}}, {{0.5f, 0.25f, 2.0f, 0}}, {{0.75f, 0}});
    };
    struct Row {
        const char* name;
        const char* space;      // simulation space
        const char* forceSpace; // null: no force module
        bool rotation, colorAndSize;
        bool bySpeed; // a module that varies per particle: the general loop either way
        bool singleKeys;
    };
    const Row rows[] = {
        {"world force in a world system", "World", "World", false, false, false, false},
        {"local force in a world system", "World", "Local", false, false, false, false},
        {"world force in a local system, local gravity", "Local", "World", false, false, false, false},
        {"rotation, colour and size over life", "World", nullptr, true, true, false, false},
        {"everything beside a speed module", "World", "Local", true, true, true, false},
        {"single keys and a zero force", "World", "Local", true, true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::vector<uint32_t>> runs;
        for (bool each : {false, true}) {
            auto scalar = [&](float v) { return each ? perParticle(v) : fixed(v, row.singleKeys); };
            TQParticleSystem::init();
            TQRandom_setSeed(7);
            TQHandle e = TQEntity::create(TQEntity::getRoot());
            TQEntity(e).setTranslation(vec3(1, 2, 3));
            TQEntity(e).setRotation(quat4::axisAngle(vec3(0.6f, 0.8f, 0.0f), 0.7f));
            TQEntity(e).setScale(vec3(2, 2, 2));
            int rebuilt, concatenated, active;
            TQEntity::update(&rebuilt, &concatenated, &active);
            TQParticleSystem s(TQParticleSystem::create(e));
            s.setMaxParticles(8);
            s.setRate(40);
            s.setProperty("start_lifetime", tqfc::curve(3, {{0.1f, 0, 0}}, {{0.4f, 0, 0}}).c_str());
            s.setProperty("start_speed", tqfc::constant(2).c_str());
            s.setProperty("gr_shape", "1");
            s.setProperty("gravity_multiplier", "0.5");
            s.setProperty("simulation_space", row.space);
            if (row.forceSpace) {
                s.setProperty("gr_force_over_lifetime", "1");
                s.setProperty("gr_force_over_lifetime_space", row.forceSpace);
                s.setProperty("gr_force_over_lifetime_x", scalar(row.singleKeys ? 0.0f : 0.5f).c_str());
                s.setProperty("gr_force_over_lifetime_y", scalar(-3).c_str());
                s.setProperty("gr_force_over_lifetime_z", scalar(0.25f).c_str());
            }
            if (row.rotation) {
                s.setProperty("gr_rotation_over_lifetime", "1");
                s.setProperty("gr_rotation_over_lifetime_rotational_velocity", scalar(90).c_str());
            }
            if (row.colorAndSize) {
                s.setProperty("gr_color_over_lifetime", "1");
                s.setProperty("gr_color_over_lifetime_color", each ? perParticleColor().c_str() : fixedColor(row.singleKeys).c_str());
                s.setProperty("gr_size_over_lifetime", "1");
                s.setProperty("gr_size_over_lifetime_size", scalar(1.5f).c_str());
            }
            if (row.bySpeed) {
                s.setProperty("gr_size_by_speed", "1");
                s.setProperty("gr_size_by_speed_speed_range", "0,4");
                s.setProperty("gr_size_by_speed_size", tqfc::curve(2, {{1, 0, 0}, {3, 1, 0}}).c_str());
            }
            s.play();
            step(s, 1.0f / 30, 20);
            const TQParticleSystemImp& r = s.imp();
            EXPECT_EQ(r.liveCount, r.ringCapacity) << "the ring is full";
            std::vector<uint32_t> bits = {(uint32_t)r.ringStart, (uint32_t)r.liveCount};
            for (int k = 0; k < r.liveCount; ++k) {
                const TQParticleSystemParticle& q = r.particles[(r.ringStart + k) % r.ringCapacity];
                const float fields[] = {q.position.x, q.position.y, q.position.z, q.color.x,    q.color.y,
                                        q.color.z,    q.color.w,    q.size,       q.velocity.x, q.velocity.y,
                                        q.velocity.z, q.rotation,   q.age,        q.lifetime};
                for (float f : fields) {
                    uint32_t u;
                    memcpy(&u, &f, sizeof(u));
                    bits.push_back(u);
                }
            }
            runs.push_back(bits);
        }
        EXPECT_EQ(runs[0], runs[1]);
    }

    // A random pair of different values stays per particle: each size is its
    // start size times 1 + 2m with the particle's own mix m.
    TQParticleSystem s = system();
    s.setRate(0);
    s.setProperty("gr_size_over_lifetime", "1");
    s.setProperty("gr_size_over_lifetime_size", tqfc::curve(3, {{1, 0, 0}}, {{3, 0, 0}}).c_str());
    s.play();
    s.emit(8);
    step(s, 0.0f);
    ASSERT_EQ(s.getNumParticles(), 8);
    for (int k = 0; k < 8; ++k) {
        const TQParticleSystemParticle& q = s.imp().particles[k];
        EXPECT_EQ(q.size, q.startSize * (1.0f + (3.0f - 1.0f) * q.random)) << k;
    }
}

// Texture sheets of 4 x 2 tiles over a linear frames-over-time curve (the
// fraction is exactly the particle's age over its life of 1 s, here in
// steps of 1/8 s): the frame the step stores at ages 1/8 to 7/8.
TEST_F(TQParticleSystemTest, TextureSheetFramesFollowTheLifeFraction)
{
    struct Row {
        const char* name;
        const char* singleRow;
        const char* row;
        const char* cycles;
        int frames[7];
    };
    const Row rows[] = {
        {"whole sheet", "0", "0", "1", {1, 2, 3, 4, 5, 6, 7}},
        {"second row", "1", "2", "1", {4, 5, 5, 6, 6, 7, 7}},
        {"twice per life", "0", "0", "2", {2, 4, 6, 0, 2, 4, 6}},
        {"tiles below 1 count as 1", "0", "0", "1", {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool flat = row.frames[6] == 0;
        TQParticleSystem s = emitted(1, {{"gr_texture_sheet_animation", "1"},
                                         {"gr_texture_sheet_animation_tiles_x", flat ? "0" : "4"},
                                         {"gr_texture_sheet_animation_tiles_y", flat ? "-3" : "2"},
                                         {"gr_texture_sheet_animation_animation", row.singleRow},
                                         {"gr_texture_sheet_animation_row", row.row},
                                         {"gr_texture_sheet_animation_cycles", row.cycles},
                                         {"gr_texture_sheet_animation_frames_over_time",
                                          tqfc::curve(2, {{0, 0, 1}, {1, 1, 1}})}});
        ASSERT_EQ(s.getNumParticles(), 1);
        const TQParticleSystemParticle& q = s.imp().particles[s.imp().ringStart];
        EXPECT_EQ(q.row, row.singleRow[0] == '1' ? 1 : 0);
        for (int k = 0; k < 7; ++k) {
            step(s, 0.125f);
            EXPECT_EQ(q.frame, row.frames[k]) << "age " << q.age;
        }
        step(s, 0.125f);
        EXPECT_EQ(s.getNumParticles(), 0) << "dies at the end of its life";
    }
    // Row 0 picks a row per particle at random: both rows of the sheet turn up.
    TQParticleSystem s = emitted(40, {{"gr_texture_sheet_animation", "1"},
                                      {"gr_texture_sheet_animation_tiles_x", "4"},
                                      {"gr_texture_sheet_animation_tiles_y", "2"},
                                      {"gr_texture_sheet_animation_animation", "1"}});
    int seen[2] = {0, 0};
    for (int k = 0; k < 40; ++k) {
        ASSERT_LT(s.imp().particles[k].row, 2);
        ++seen[s.imp().particles[k].row];
    }
    EXPECT_GT(seen[0], 5);
    EXPECT_GT(seen[1], 5);
}

// Distance mode owes particles by the distance the entity moved since the
// last step; the first step measures from the world origin.
TEST_F(TQParticleSystemTest, DistanceRateFollowsTheEntitysPath)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQEntity(e).setTranslation(vec3(3, 4, 0));
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQParticleSystem s(TQParticleSystem::create(e));
    s.setProperty("gr_emission_rate_mode", "Distance");
    s.setProperty("start_lifetime", tqfc::constant(100).c_str());
    s.setMaxParticles(100);
    s.setRate(2);
    s.play();
    step(s, 1.0f / 60);
    EXPECT_EQ(s.getNumParticles(), 10) << "5 units from the origin at 2 a unit";
    step(s, 1.0f / 60, 30);
    EXPECT_EQ(s.getNumParticles(), 10) << "standing still emits nothing";
    TQEntity(e).setTranslation(vec3(3, 4, 1.5f));
    TQEntity::update(&rebuilt, &concatenated, &active);
    step(s, 1.0f / 60);
    EXPECT_EQ(s.getNumParticles(), 13);
}

// Prewarm: the step that ends the delay first simulates one whole cycle in
// steps of 1/8 s, then plays on from cycle time 0.
TEST_F(TQParticleSystemTest, PrewarmSimulatesOneCycleBeforePlaying)
{
    TQParticleSystem s = system();
    s.setProperty("prewarm", "1");
    s.setProperty("start_delay", "0.5");
    s.setProperty("start_lifetime", tqfc::constant(5).c_str());
    s.setRate(10);
    s.play();
    step(s, 0.25f);
    EXPECT_EQ(s.imp().state, TQParticleSystemImp::START_DELAY);
    EXPECT_EQ(s.getNumParticles(), 0);
    step(s, 0.25f);
    EXPECT_EQ(s.imp().state, TQParticleSystemImp::PLAYING);
    EXPECT_NEAR(s.imp().cycleTime, 0.25f, 1e-6f) << "played on from 0";
    // A cycle's 10 and 2.5 owed by the first playing step.
    EXPECT_EQ(s.getNumParticles(), 12);
    const TQParticleSystemParticle& oldest = s.imp().particles[s.imp().ringStart];
    EXPECT_NEAR(oldest.age, 1.125f, 1e-5f) << "born in the first prewarm step";
    step(s, 0.25f);
    EXPECT_EQ(s.getNumParticles(), 15) << "the prewarm runs once";
}

// In the editor (editor time advancing, the simulation paused) a system
// previews in a loop while its entity is selected, whatever its state, and
// loses its particles while not.
TEST_F(TQParticleSystemTest, EditorPreviewLoopsOnlyTheSelectedSystem)
{
    TQParticleSystem selected = system(), other = system();
    // The selection comes through the entity's gizmo; a stand-in component
    // of the gizmo type answers it here.
    TQHandleDependencyPair gizmo;
    gizmo.init(TQHandle::TYPE_GIZMO, 0);
    gizmo.setDependency(selected.getDependency());
    TQEntity::s_lookups.gizmoSelected = [](TQHandle) { return true; };
    for (TQParticleSystem* s : {&selected, &other}) {
        s->setProperty("start_lifetime", tqfc::constant(5).c_str());
        s->setRate(10);
    }
    other.play();
    for (int i = 0; i < 15; ++i) {
        TQParticleSystem_simulate(selected.getIndex(), selected.imp(), 0.0f, 0.1f);
        TQParticleSystem_simulate(other.getIndex(), other.imp(), 0.0f, 0.1f);
    }
    EXPECT_NEAR(selected.imp().cycleTime, 0.5f, 1e-5f) << "looped once";
    EXPECT_EQ(selected.getTime(), 0.0f) << "a preview does not advance the total time";
    EXPECT_EQ(selected.imp().state, TQParticleSystemImp::IDLE);
    EXPECT_GE(selected.getNumParticles(), 14);
    EXPECT_EQ(other.getNumParticles(), 0);
    EXPECT_EQ(other.imp().cycleTime, 0.0f);
    TQEntity::s_lookups.gizmoSelected = nullptr;
}

// Emission shapes with radius 2 (or a box of 2 x 4 x 6) at the origin, start
// speed 1: where each puts its particles and where it sends them.
TEST_F(TQParticleSystemTest, ShapesPlaceAndAimTheirParticles)
{
    const float R = 2.0f, eps = 1e-4f;
    const float coneRim = std::atan(std::atan(60.0f * 0.5f * 3.14159265f / 180.0f)); // off +z
    struct Row {
        const char* shape;
        bool shell;
        std::function<bool(const vec3& p, const vec3& v)> holds;
    };
    auto along = [](const vec3& p, const vec3& v) { return cross(p, v).magnitude() < 1e-4f && dot(p, v) >= 0; };
    auto angle = [](const vec3& v) { return std::acos(std::min(1.0f, v.z / v.magnitude())); };
    const Row rows[] = {
        {"Sphere", true, [&](const vec3& p, const vec3& v) { return std::fabs(p.magnitude() - R) < eps && along(p, v); }},
        {"Hemisphere", false,
         [&](const vec3& p, const vec3& v) { return p.z >= 0 && p.magnitude() <= R + eps && along(p, v); }},
        {"Hemisphere", true,
         [&](const vec3& p, const vec3& v) { return p.z >= 0 && std::fabs(p.magnitude() - R) < eps && along(p, v); }},
        {"Cone", false,
         [&](const vec3& p, const vec3& v) { return angle(v) <= coneRim + eps && p.magnitude() <= R + eps && along(p, v); }},
        {"Cone", true, [&](const vec3& p, const vec3& v) { return std::fabs(angle(v) - coneRim) < eps && along(p, v); }},
        {"Circle", false,
         [&](const vec3& p, const vec3& v) { return p.z == 0 && p.magnitude() <= R + eps && v.z == 1.0f; }},
        {"Circle", true,
         [&](const vec3& p, const vec3& v) { return p.z == 0 && std::fabs(p.magnitude() - R) < eps && v.z == 1.0f; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shape) + (row.shell ? " shell" : ""));
        TQParticleSystem s = emitted(300, {{"gr_shape", "1"},
                                           {"gr_shape_shape", row.shape},
                                           {"gr_shape_radius", "2"},
                                           {"gr_shape_angle", tqfc::constant(60)},
                                           {"gr_shape_emit_from_shell", row.shell ? "1" : "0"}});
        ASSERT_EQ(s.getNumParticles(), 300);
        float farthest = 0, lowestZ = 1e9f;
        for (int k = 0; k < 300; ++k) {
            const TQParticleSystemParticle& q = s.imp().particles[k];
            ASSERT_NEAR(q.velocity.magnitude(), 1.0f, eps) << k;
            ASSERT_TRUE(row.holds(q.position, q.velocity)) << k << ": " << q.position.x << ", " << q.position.y
                                                           << ", " << q.position.z;
            farthest = std::max(farthest, q.position.magnitude());
            lowestZ = std::min(lowestZ, q.position.z);
        }
        EXPECT_GT(farthest, 0.9f * R) << "the draws reach the rim";
        if (std::string(row.shape) == "Hemisphere") {
            EXPECT_LT(lowestZ, 0.1f * R) << "and the base";
        }
    }

    // Box shell: every particle on a face, the six faces about equally often.
    TQParticleSystem box = emitted(1200, {{"gr_shape", "1"},
                                          {"gr_shape_shape", "Box"},
                                          {"gr_shape_box", "2,4,6"},
                                          {"gr_shape_emit_from_shell", "1"}});
    int faces[6] = {};
    for (int k = 0; k < 1200; ++k) {
        const vec3& p = box.imp().particles[k].position;
        const float half[3] = {1, 2, 3}, at[3] = {p.x, p.y, p.z};
        int on = -1;
        for (int axis = 0; axis < 3; ++axis)
            if (std::fabs(std::fabs(at[axis]) - half[axis]) < eps) on = 2 * axis + (at[axis] > 0);
        ASSERT_GE(on, 0) << k;
        ++faces[on];
    }
    for (int f = 0; f < 6; ++f) EXPECT_NEAR(faces[f], 200, 60) << "face " << f;
}

// Billboards of one particle of half width 0.5 (start size 1) on an entity
// at (1, 2, 3), read from the mesh: a horizontal one lies in the x-z plane
// still facing the camera's way, a Local-space one goes through the
// entity's matrix (scale 2: twice as wide), and a texture sheet maps its
// tile (frame 5 of 4 x 2: column 1, row 1).
TEST_F(TQParticleSystemTest, HorizontalLocalAndSheetBillboards)
{
    TQCamera::init(TQEntity::getRoot());
    TQMaterial::init();
    TQMeshRenderer::init();
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, std::string>> settings;
        float scale;
        float corners[4][3];
        float uv[4][2];
    };
    const Row rows[] = {
        {"horizontal",
         {{"gr_renderer_render_mode", "HorizontalBillboard"}},
         1,
         {{0.5f, 2, 3.5f}, {1.5f, 2, 3.5f}, {1.5f, 2, 2.5f}, {0.5f, 2, 2.5f}},
         {{0, 1}, {1, 1}, {1, 0}, {0, 0}}},
        {"local space", {{"simulation_space", "Local"}}, 2, {{0, 1, 3}, {2, 1, 3}, {2, 3, 3}, {0, 3, 3}},
         {{0, 1}, {1, 1}, {1, 0}, {0, 0}}},
        {"texture sheet",
         {{"gr_texture_sheet_animation", "1"},
          {"gr_texture_sheet_animation_tiles_x", "4"},
          {"gr_texture_sheet_animation_tiles_y", "2"},
          {"gr_texture_sheet_animation_frames_over_time", tqfc::constant(0.7f)}},
         1,
         {{0.5f, 1.5f, 3}, {1.5f, 1.5f, 3}, {1.5f, 2.5f, 3}, {0.5f, 2.5f, 3}},
         {{0.25f, 1}, {0.5f, 1}, {0.5f, 0.5f}, {0.25f, 0.5f}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(vec3(1, 2, 3));
        TQEntity(e).setScale(vec3(row.scale, row.scale, row.scale));
        int rebuilt, concatenated, active;
        TQEntity::update(&rebuilt, &concatenated, &active);
        TQParticleSystem s(TQParticleSystem::create(e));
        TQParticleSystemImp& r = s.imp();
        r.material = TQMaterial::createForParticleSystem(r.pair.self);
        s.setRate(0);
        s.setProperty("start_speed", tqfc::constant(0).c_str());
        for (const auto& kv : row.settings) s.setProperty(kv.first, kv.second.c_str());
        s.play();
        s.emit(1);
        step(s, 0.0f);
        TQParticleSystem::perFrameUpdate();
        TQMesh mesh(r.mesh);
        ASSERT_EQ(mesh.getVertexCount(), 4);
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(c);
            const uint8_t* p = mesh.record().cpuVertices + 56 * c;
            float f[6];
            memcpy(f, p, sizeof(f));
            EXPECT_EQ(std::vector<float>(f, f + 3), std::vector<float>(row.corners[c], row.corners[c] + 3));
            EXPECT_EQ(std::vector<float>(f + 4, f + 6), std::vector<float>(row.uv[c], row.uv[c] + 2));
            EXPECT_EQ(std::vector<int>({(int8_t)p[48], (int8_t)p[49], (int8_t)p[50]}), (std::vector<int>{0, 0, 127}))
                << "the normal faces the camera";
        }
    }
}
