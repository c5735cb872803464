// Particle emitters with a seeded generator and set delta times: emission
// rates, prewarm, delay and burst, commands, the shared pool, spawn
// positions, forces and the attractor, editor stepping, the table's life
// with its sibling renderer, bounds on work from outside input, and the
// quads read byte by byte from the mesh's CPU storage.

#include "TQParticleEmitter.h"

#include "TQCamera.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQRandom.h"
#include "TQSplat.h"
#include "TQStringMap.h"
#include "support/TQTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

class TQParticleEmitterTest : public testing::Test {
protected:
    void SetUp() override
    {
        TQHandle::init();
        TQStringMap::init();
        TQEntity::init();
        TQCamera::init(TQEntity::getRoot());
        TQMesh::init();
        TQMeshRenderer::init();
        testing::internal::CaptureStdout();
        TQParticleEmitter::init();
        testing::internal::GetCapturedStdout();
        clearSplats();
        TQRandom_setSeed(1234);
        setDt(1.0f / 60.0f);
    }
    void TearDown() override
    {
        TQEngineState_setDeltaTimes(0, 0, 0);
        clearSplats();
    }
    // The splat queue as a new frame leaves it (the atlas itself needs GL,
    // the reservations do not).
    static void clearSplats()
    {
        memset(TQSplat::s_occupancy, 0, sizeof(TQSplat::s_occupancy));
        TQSplat::s_first_open_row = 1;
        TQSplat::s_backing_count = 0;
    }
    static void setDt(float dt, float editor = 0.0f) { TQEngineState_setDeltaTimes(dt, dt, editor); }
    // A fresh start within one test: every emitter deleted (the tables are
    // not initialised again, which would drop what they hold), the pool
    // empty, the generator seeded and the step back to 1/60 s.
    void reset()
    {
        for (int i = 0; i < TQParticleEmitter::s_count; ++i)
            TQParticleEmitter::s_pairs[i].self.setStateSafe(TQHandle::DE1);
        for (int i = 0; i < 4 && TQParticleEmitter::s_count > 0; ++i) frame();
        ASSERT_EQ(TQParticleEmitter::s_count, 0);
        clearSplats();
        TQRandom_setSeed(1234);
        setDt(1.0f / 60.0f);
    }
    // One frame: entities, then the emitters; what they asked for.
    int frame(int* live = nullptr)
    {
        int rebuilt, concatenated, active, emitted = -1, total = -1;
        TQEntity::update(&rebuilt, &concatenated, &active);
        TQParticleEmitter::update(&emitted, &total);
        EXPECT_EQ(TQParticleEmitter::check(), nullptr);
        if (live) *live = total;
        return emitted;
    }
    // One frame that steps nothing, its quads written: the first emitter's mesh.
    TQMesh drawStill()
    {
        setDt(0);
        frame();
        TQParticleEmitter::perFrameUpdate();
        return TQMesh(TQParticleEmitter::s_meshes[0]);
    }
    TQParticleEmitter emitter(const vec3& at = vec3(0.0f))
    {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(at);
        TQParticleEmitter em(TQParticleEmitter::create(e));
        em.setLife(100, 100);
        return em;
    }
    const TQParticle& particle(const TQParticleEmitter& em, int k)
    {
        return TQParticleEmitter::current()[em.imp().start + k];
    }
};

} // namespace

TEST_F(TQParticleEmitterTest, RatesDelayBurstPrewarmAndCommands)
{
    struct Row {
        const char* name;
        float rate, dt;
        std::vector<int> emitted; // per step
    };
    const Row rates[] = {
        {"10 per second at 1/60 s", 10, 1.0f / 60, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {"90 per second at 1/10 s, clamped to 1/30 s", 90, 0.1f, {3, 3, 3}},
        {"no step, no emission", 90, 0.0f, {0, 0}},
    };
    for (const Row& row : rates) {
        SCOPED_TRACE(row.name);
        reset();
        TQParticleEmitter em = emitter();
        em.setRate(row.rate);
        setDt(row.dt);
        std::vector<int> got;
        for (size_t i = 0; i < row.emitted.size(); ++i) got.push_back(frame());
        EXPECT_EQ(got, row.emitted);
    }

    std::vector<int> got;
    reset();
    TQParticleEmitter burst = emitter();
    burst.emit(5); // during the delay: discarded
    burst.setInitialDelay(2.0f);
    burst.setInitialBurst(20);
    burst.emitAt(3, 0, 0, 0); // commands ignore the delay
    setDt(0.5f);
    for (int i = 0; i < 6; ++i) {
        frame();
        got.push_back(burst.imp().count);
    }
    EXPECT_EQ(got, (std::vector<int>{3, 3, 3, 23, 23, 23}));

    reset();
    TQParticleEmitter warm = emitter();
    warm.setRate(30);
    warm.setPrewarm(1.0f);
    EXPECT_EQ(frame(), 31) << "31 passes of 1/30 s, one particle each";
    EXPECT_EQ(warm.imp().count, 31);
    EXPECT_EQ(frame(), 0) << "the prewarm runs once";

    reset();
    TQParticleEmitter off = emitter();
    off.setVenting(false);
    off.emit(5);
    off.emitAt(5, 0, 0, 0);
    EXPECT_EQ(frame(), 5) << "asked for: the discarded ones do not count";
    EXPECT_EQ(off.imp().count, 5) << "made: only the command's";
    EXPECT_EQ(off.imp().firstCommand, nullptr);
}

TEST_F(TQParticleEmitterTest, SettersStoreTheirUnits)
{
    TQParticleEmitter em = emitter();
    em.setStartScale(1, 2);
    em.setStartingRotation(0, 180);
    EXPECT_FLOAT_EQ(em.imp().minimum.startScale, 0.1f);
    EXPECT_FLOAT_EQ(em.imp().maximum.startScale, 0.2f);
    EXPECT_EQ(em.imp().minimum.rotation, 0.0f);
    EXPECT_FLOAT_EQ(em.imp().maximum.rotation, (float)M_PI);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(em.setWorldSpaceForce(2, vec3(1.0f))), "Invalid world space force index.");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQParticleEmitter::create(TQCamera::getActive())),
              "Can only add particle emitters to entities");
    em.setSize(vec3(2, 0, 2));
    EXPECT_EQ(em.getSize().x, 2.0f);
}

TEST_F(TQParticleEmitterTest, PoolIsSharedAndSpawnPositionsAreLocal)
{
    TQParticleEmitter first = emitter();
    TQParticleEmitter second = emitter();
    first.emit(9990);
    second.emit(100);
    int live = 0;
    EXPECT_EQ(frame(&live), 10090);
    EXPECT_EQ(first.imp().count, 9990);
    EXPECT_EQ(second.imp().count, 10) << "what the pool had room for";
    EXPECT_EQ(live, 10000);

    // The runs stay contiguous as the arrays swap; an emitter that does not
    // run keeps its particles as they are.
    TQParticleEmitter::s_pairs[first.getIndex()].self.setStateSafe(TQHandle::I);
    const vec3 before = particle(first, 0).position;
    frame(&live);
    EXPECT_EQ(live, 10000);
    EXPECT_EQ(particle(first, 0).position.x, before.x);
    EXPECT_EQ(particle(first, 0).age, 0.0f) << "born last frame, untouched since";

    reset();
    TQParticleEmitter placed = emitter(vec3(5, 0, 0));
    placed.emitAt(1, 0, 1, 0);
    frame();
    const TQParticle& spawned = particle(placed, 0);
    EXPECT_EQ(spawned.position.x, 5.0f);
    EXPECT_EQ(spawned.position.y, 1.0f);
    EXPECT_EQ(spawned.position.z, 0.0f);
}

TEST_F(TQParticleEmitterTest, ForcesAttractorAndMassZero)
{
    struct Row {
        const char* name;
        float mass, attractorMass;
        vec3 attractor, force;
        float wantVy; // the particle's y velocity after one pass of 1/30 s
    };
    // A particle born at the entity's origin with no speed; the attractor one
    // unit above pulls with G M / 1 = 0.6673 whatever the mass.
    const Row rows[] = {
        {"attractor pulls whatever the mass", 3, 1e10f, {0, 1, 0}, {0, 0, 0}, 0.6673f / 30},
        {"forces divide by the mass", 2, 0, {0, 1, 0}, {0, 4, 0}, 2.0f / 30},
        {"mass 0: no force, no pull", 0, 1e10f, {0, 1, 0}, {0, 4, 0}, 0},
        // The defaults put every particle on the attractor: no pull, no NaN.
        {"at the attractor", 1, 1e10f, {0, 0, 0}, {0, 0, 0}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        TQParticleEmitter em = emitter();
        em.setMass(row.mass);
        em.setAttractorMass(row.attractorMass);
        em.setAttractorPosition(row.attractor);
        em.setWorldSpaceForce(0, row.force);
        em.emit(1);
        setDt(1.0f / 30);
        frame(); // born
        frame(); // one pass
        const TQParticle& q = particle(em, 0);
        EXPECT_EQ(q.inverseMass, row.mass == 0 ? 0.0f : 1.0f / row.mass);
        EXPECT_NEAR(q.velocity.y, row.wantVy, 1e-6f);
        EXPECT_TRUE(std::isfinite(q.velocity.x) && std::isfinite(q.velocity.z));
    }
}

TEST_F(TQParticleEmitterTest, LifeEditorSteppingAndBounds)
{
    // Life 0 dies at its first pass with dt > 0; at dt 0 it stays, drawn at
    // its end.
    TQParticleEmitter brief = emitter();
    brief.setLife(0, 0);
    brief.emit(2);
    setDt(0);
    frame();
    EXPECT_EQ(brief.imp().count, 2);
    setDt(1.0f / 60);
    frame();
    EXPECT_EQ(brief.imp().count, 0);

    // Editor stepping drops the particles of an unselected emitter and arms
    // its prewarm again.
    reset();
    TQParticleEmitter paused = emitter();
    paused.setPrewarm(0.1f);
    paused.setRate(30);
    frame();
    EXPECT_EQ(paused.imp().count, 4);
    setDt(0, 0.1f);
    frame();
    EXPECT_EQ(paused.imp().count, 0);
    EXPECT_EQ(paused.imp().prewarmDone, 0);

    // Work from outside input stays bounded: prewarm passes, a huge rate and
    // saturating counts.
    reset();
    TQParticleEmitter huge = emitter();
    huge.setPrewarm(1e9f);
    huge.setRate(30);
    setDt(1.0f / 60);
    EXPECT_EQ(frame(), TQParticleEmitter::MAX_PASSES + 1);
    reset();
    TQParticleEmitter flood = emitter();
    flood.setRate(1e30f);
    flood.emit(INT_MAX);
    flood.emit(INT_MAX);
    EXPECT_EQ(flood.imp().pending, INT_MAX);
    flood.emitAt(INT_MAX, 0, 0, 0);
    int live = 0;
    EXPECT_EQ(frame(&live), INT_MAX);
    EXPECT_EQ(live, TQParticleEmitter::MAX_PARTICLES);
    EXPECT_EQ(flood.imp().emissionRemainder, 0.0f);
}

TEST_F(TQParticleEmitterTest, SiblingRendererRemovalAndDeletion)
{
    TQParticleEmitter em = emitter();
    TQHandle self = TQParticleEmitter::s_pairs[0].self;
    TQHandle renderer = TQParticleEmitter::s_renderers[0];
    EXPECT_EQ(TQMeshRenderer::s_flags[*renderer] & TQMeshRenderer::FLAG_WORLD_SPACE,
              (uint32_t)TQMeshRenderer::FLAG_WORLD_SPACE);
    em.emit(3);
    frame();
    testing::internal::CaptureStdout();
    renderer.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 4; ++i) {
        frame();
        TQMeshRenderer::update();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SIBLING mesh renderer removed\n");
    EXPECT_FALSE(self.isValid());
    EXPECT_EQ(TQParticleEmitter::s_count, 0);

    // Deleted on its own, it leaves its renderer drawing nothing and its
    // queued commands freed.
    TQParticleEmitter other = emitter();
    other.emit(4);
    frame();
    TQHandle mesh = TQParticleEmitter::s_meshes[0];
    EXPECT_GT(TQMesh(mesh).getMaxVertexCount(), 0);
    other.emitAt(2, 0, 0, 0);
    TQParticleEmitter::s_pairs[0].self.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(TQParticleEmitter::s_count, 0);
    EXPECT_EQ(TQMesh(mesh).getVertexCount(), 0);
    EXPECT_EQ(TQMesh(mesh).getIndexCount(), 0);
}

TEST_F(TQParticleEmitterTest, FailedCreateChangesNothing)
{
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    // Spread over entities: each attach tells every sibling.
    for (int i = 0; TQMeshRenderer::s_count < TQMeshRenderer::MAX_RENDERERS; ++i)
        TQMeshRenderer::create(i % 32 ? entity : (entity = TQEntity::create(TQEntity::getRoot())));
    int meshes = TQMesh::s_slots.used;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQParticleEmitter::create(entity)), "Exceeded mesh renderer count");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(TQParticleEmitter::s_count, 0);
    EXPECT_EQ(TQMesh::s_slots.used, meshes);
    EXPECT_EQ(TQHandle::check(), nullptr);
    frame();
}

TEST_F(TQParticleEmitterTest, QuadsAreWrittenByteByByte)
{
    TQParticleEmitter em = emitter(vec3(1, 2, 3));
    em.setStartScale(10, 10); // half-size 1
    em.setEndScale(10, 10);
    em.setMinStartColor(vec3(1, 0.5f, 0.25f));
    em.setMaxStartColor(vec3(1, 0.5f, 0.25f));
    em.setLightingType(TQParticleEmitter::LIGHTING_PARTICLE);
    em.emitAt(2, 0, 0, 0);
    TQMesh mesh = drawStill();
    ASSERT_EQ(mesh.getVertexCount(), 8);
    const uint8_t* v = mesh.record().cpuVertices;
    // The root camera looks down -z with +y up: right (1, 0, 0), up (0, 1, 0),
    // normal (0, 0, 1).
    const float corners[4][4] = {{0, 1, 0, 1}, {2, 1, 1, 1}, {2, 3, 1, 0}, {0, 3, 0, 0}}; // x y u v
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        const uint8_t* p = v + 48 * c;
        float f[10];
        memcpy(f, p, sizeof(f));
        EXPECT_EQ(f[0], corners[c % 4][0]);
        EXPECT_EQ(f[1], corners[c % 4][1]);
        EXPECT_EQ(f[2], 3.0f);
        // One splat per particle: texels 0 and 1 of the atlas's row 1.
        EXPECT_EQ(f[3], c < 4 ? 1.0f : 1.0f + 1.0f / 256) << "one splat per particle";
        EXPECT_EQ(f[4], corners[c % 4][2]);
        EXPECT_EQ(f[5], corners[c % 4][3]);
        EXPECT_EQ(std::vector<float>(f + 6, f + 10), (std::vector<float>{1, 0.5f, 0.25f, 1}));
        EXPECT_EQ(std::vector<int>({(int8_t)p[40], (int8_t)p[41], (int8_t)p[42]}), (std::vector<int>{0, 0, 127}));
        EXPECT_EQ(std::vector<int>({(int8_t)p[44], (int8_t)p[45], (int8_t)p[46]}), (std::vector<int>{127, 0, 0}));
    }
    // Only emitters that simulated rewrite their quads.
    TQParticleEmitter::perFrameUpdate();
    EXPECT_EQ(mesh.getVertexCount(), 8);

    // World up, and velocity axes at rest: finite quads along camera x and
    // world y; life 0 is drawn at its end colour.
    struct Row {
        const char* name;
        int x, y;
    };
    for (const Row& row : {Row{"world up", 0, 1}, Row{"velocity at rest", 3, 3}}) {
        SCOPED_TRACE(row.name);
        reset();
        TQParticleEmitter e2 = emitter();
        // A camera tilted 45 degrees about x.
        TQHandle viewer = TQEntity::create(TQEntity::getRoot());
        TQEntity(viewer).setRotation(quat4(0.3826834f, 0, 0, 0.9238795f));
        TQCamera tilted(TQCamera::create(viewer));
        tilted.setActive(true);
        TQCamera::update();
        e2.setXAxis(row.x);
        e2.setYAxis(row.y);
        e2.setLife(0, 0);
        e2.setMinEndColor(vec3(0, 1, 0));
        e2.setMaxEndColor(vec3(0, 1, 0));
        e2.emit(1);
        TQMesh m = drawStill();
        const float* f = (const float*)m.record().cpuVertices;
        for (int k = 0; k < 4 * 12; ++k)
            if (k % 12 < 10) {
                EXPECT_TRUE(std::isfinite(f[k])) << k;
            }
        EXPECT_EQ(f[7], 1.0f) << "end colour";
        float upY = f[12 * 3 + 1] - f[1]; // corner 3 minus corner 0
        if (row.y == 1) {
            EXPECT_NEAR(upY, 0.2f, 1e-6f) << "world +y, whatever the camera's tilt";
        } else {
            EXPECT_LT(upY, 0.19f) << "the tilted camera's up";
        }
    }
}

TEST_F(TQParticleEmitterTest, LitQuadsCarryRealSplatAddresses)
{
    // Single texels come from row 1 on, runs of six from row 255 down; every
    // reservation queues its samples for the atlas pass.
    const float row1 = 1.0f, run = 255.0f, texel = 1.0f / 256;
    struct Row {
        const char* name;
        int type;
        float first, second; // "a_splat" of particle 0 and particle 1
        int queued;
    };
    const Row rows[] = {
        {"unlit", 0, 0, 0, 0},
        {"one per emitter", 0x100, row1, row1, 1},
        {"six per emitter", 0x101, run, run, 6},
        {"one per particle", 0x200, row1, row1 + texel, 2},
        {"six per particle", 0x201, run, run + 6 * texel, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        TQParticleEmitter em = emitter(vec3(1, 2, 3));
        em.setLightingType(row.type);
        em.setLightingFactor(0.5f);
        em.emitAt(1, 0, 0, 0);
        em.emitAt(1, 1, 0, 0);
        TQMesh mesh = drawStill();
        ASSERT_EQ(mesh.getVertexCount(), 8);
        const uint8_t* v = mesh.record().cpuVertices;
        for (int c = 0; c < 8; ++c) {
            float splat;
            memcpy(&splat, v + 48 * c + 12, sizeof(splat));
            EXPECT_EQ(splat, c < 4 ? row.first : row.second) << c;
        }
        ASSERT_EQ(TQSplat::s_backing_count, row.queued);
        if (row.queued == 0) continue;
        const TQSplatBacking& b = TQSplat::s_backing[0];
        EXPECT_EQ(b.address, row.first);
        EXPECT_EQ(b.value, 0.5f);
        auto xyz = [](const vec3& p) { return std::vector<float>{p.x, p.y, p.z}; };
        EXPECT_EQ(xyz(b.position), xyz(vec3(1, 2, 3))) << "the entity, or the first particle there";
        bool six = row.type & 1;
        EXPECT_EQ(xyz(b.normal), xyz(six ? vec3(1, 0, 0) : vec3(0, 0, 1))) << "+x first, or camera z";
        if (row.type & 0x200) {
            EXPECT_EQ(xyz(TQSplat::s_backing[row.queued / 2].position), xyz(vec3(2, 2, 3)));
        }
    }
}
