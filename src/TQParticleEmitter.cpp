/*
 * Simulates the particles of a table of emitters and turns them into textured quads. Particles
 * live in two equal pools: each table update reads last frame's pool, steps every emitter it is
 * handed and packs the survivors and new particles into the other pool, one run after another in
 * table order. Setters and emit calls just change an emitter's record or queue commands, which
 * take effect in its next step. That step also clears and sizes the emitter's mesh and raises its
 * rebuild flag, and the per-frame pass then fills flagged meshes from the pool written last, so it
 * has to run after the update.
 */
#include "TQParticleEmitter.h"

#include "TQCamera.h"
#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQRandom.h"
#include "TQSplat.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// ---------------------------------------------------------------- tables

int32_t TQParticleEmitter::s_count = 0;
TQHandleDependencyPair TQParticleEmitter::s_pairs[MAX_EMITTERS];
TQHandle TQParticleEmitter::s_meshes[MAX_EMITTERS];
TQHandle TQParticleEmitter::s_renderers[MAX_EMITTERS];
TQParticleEmitterImp TQParticleEmitter::s_emitters[MAX_EMITTERS];
uint8_t TQParticleEmitter::s_rebuild[MAX_EMITTERS];
TQParticle TQParticleEmitter::s_particles_a[MAX_PARTICLES];
TQParticle TQParticleEmitter::s_particles_b[MAX_PARTICLES];
int32_t TQParticleEmitter::s_particles_source = PARTICLE_SRC_A;

namespace {

const float kStep = 1.0f / 30.0f; // the longest pass, and a prewarm pass
const float kGravitation = 6.673e-11f;

// Saturating conversions: counts from text and scripts never wrap.
int toCount(double v)
{
    // The range is tested before the cast because converting a double outside int's range is
    // undefined. In range, the fraction is dropped: 2.9 gives 2.
    if (!(v > 0.0)) return 0; // NaN and negatives
    return v >= (double)INT_MAX ? INT_MAX : (int)v;
}

int addSaturated(int a, int b)
{
    // Widened to 64 bits before adding, so the sum itself cannot overflow before it is clamped.
    long long s = (long long)a + b;
    return s > INT_MAX ? INT_MAX : s < INT_MIN ? INT_MIN : (int)s;
}

// Needs a nonzero vector: a zero one becomes 0 times infinity, which is NaN. unitOf further down
// is the variant that tests for this.
vec3 normalized(const vec3& v) { return v * (float)(1.0 / std::sqrt((double)v.magnitudeSquared())); }

// Applies the upper 3x3 of a column-major matrix. The translation in m[12] to m[14] is left out,
// as suits velocities and accelerations, but any scale in the matrix still stretches the result.
vec3 rotate(const mat4a& m, const vec3& v)
{
    return vec3(m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z, m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z,
                m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z);
}

float randomFloatAttribute(float value, float variance)
{
    // The sign of the variance is dropped so that the low bound stays below the high one: value 5
    // with variance -2 draws from 3 to 7.
    float v = std::fabs(variance);
    return TQRandom_getFloat(value - v, value + v);
}

// A random unit vector at most `angle` radians from `direction`; theta is
// uniform in angle, not in solid angle.
vec3 randomSphereAttribute(const vec3& direction, float angle)
{
    angle = std::fabs(angle);
    // A direction shorter than about 0.03 has no usable heading, so +z stands in and the angle is
    // ignored. A freshly created emitter, whose direction is zeroed, takes this path.
    if ((double)direction.magnitudeSquared() < 0.001) return vec3(0, 0, 1);
    vec3 n = normalized(direction);
    if ((double)angle < 0.001) return n;
    vec3 a(1, 0, 0);
    // The helper axis must not be parallel to n, or the cross product below would vanish and
    // normalising it would give NaN. When n lies along x, y is used instead.
    if ((double)cross(a, n).magnitudeSquared() < 0.001) a = vec3(0, 1, 0);
    vec3 b = normalized(cross(n, a));
    a = normalized(cross(n, b));
    double phi = TQRandom_getFloat(0.0f, 6.2831855f);
    double theta = TQRandom_getFloat(0.0f, angle);
    // a and b are unit vectors at right angles to n and to each other, so phi picks a side around
    // n and theta tilts toward it: theta 0 gives n itself, theta of pi/2 gives the side vector.
    vec3 side = a * (float)std::sin(phi) + b * (float)std::cos(phi);
    return normalized(side * (float)std::sin(theta) + n * (float)std::cos(theta));
}

// The spawn settings of the commands being run.
struct Spawn {
    // The flags tell an explicit zero position or velocity apart from one that was not given.
    bool hasPosition = false, hasVelocity = false;
    vec3 position, velocity;
};

void makeParticle(const TQParticleEmitterImp& e, const mat4a& world, float scale, const Spawn& spawn,
                  TQParticle& q)
{
    // One random direction serves both speed and acceleration, so a particle speeds up or slows
    // down along its own path. A velocity from a command replaces the first use but leaves the
    // acceleration random.
    vec3 dir = randomSphereAttribute(e.direction, e.directionVariance);
    q.velocity = spawn.hasVelocity ? spawn.velocity : dir * randomFloatAttribute(e.speed, e.speedVariance);
    float a = randomFloatAttribute(e.acceleration, e.accelerationVariance);
    float m = randomFloatAttribute(e.mass, e.massVariance);
    q.acceleration = dir * a;
    // Mass 0 is stored as inverse mass 0, which makes forces have no effect on the particle; its
    // own acceleration, gravity included, still applies.
    q.inverseMass = m != 0.0f ? (float)(1.0 / (double)m) : 0.0f;
    if (e.inheritRotation) {
        q.velocity = rotate(world, q.velocity);
        q.acceleration = rotate(world, q.acceleration);
    }
    // Gravity is added after the rotation, so it pulls along world -y however the entity is
    // turned. Positive settings pull down.
    q.acceleration = q.acceleration + vec3(0.0f, -TQRandom_getFloat(e.gravityMinimum, e.gravityMaximum), 0.0f);
    TQEmitterProperties& p = q.properties;
    p.friction = TQRandom_getFloat(e.minimum.friction, e.maximum.friction);
    p.rotation = TQRandom_getFloat(e.minimum.rotation, e.maximum.rotation);
    q.rotationSpeed = randomFloatAttribute(e.rotationSpeed, e.rotationVariance);
    p.life = TQRandom_getFloat(e.minimum.life, e.maximum.life);
    p.startColor = TQRandom_getFloat(e.minimum.startColor, e.maximum.startColor);
    p.endColor = TQRandom_getFloat(e.minimum.endColor, e.maximum.endColor);
    // Quads are built in world space, so the entity's scale has to be folded into the size here,
    // at birth. Later changes of scale do not reach living particles.
    p.startScale = TQRandom_getFloat(e.minimum.startScale, e.maximum.startScale) * scale;
    p.endScale = TQRandom_getFloat(e.minimum.endScale, e.maximum.endScale) * scale;
    q.age = 0.0f;
    vec3 o = TQRandom_getFloat(vec3(-1.0f), vec3(1.0f));
    // Shape 0 pushes the point out to the unit sphere, so after scaling by size it lies on an
    // ellipsoid's surface. Other shapes keep it anywhere in the box. A point too near the centre
    // is left as it is, having no reliable direction.
    if (e.shape == 0 && (double)o.magnitudeSquared() > 0.001) o = normalized(o);
    vec3 local = spawn.hasPosition ? spawn.position : vec3(o.x * e.size.x, o.y * e.size.y, o.z * e.size.z);
    // The local point becomes a world position once, so particles already born do not follow the
    // entity when it moves. Size acts as a half extent: 2 spans -2 to 2.
    q.position = world * local;
}

// Makes up to n particles at destination[first + made] while the pool has
// room; returns how many were made. The loop ends with the room, however
// many were asked for.
int makeParticles(const TQParticleEmitterImp& e, const mat4a& world, float scale, const Spawn& spawn, int n,
                  TQParticle* destination, int first)
{
    int made = 0;
    while (made < n && first + made < TQParticleEmitter::MAX_PARTICLES) {
        makeParticle(e, world, scale, spawn, destination[first + made]);
        ++made;
    }
    return made;
}

bool liveMesh(TQHandle mesh) { return mesh != TQHandle::null && mesh.isValid(); }

} // namespace

// ---------------------------------------------------------------- the emitter step

void TQParticleEmitterImp::freeCommands()
{
    for (TQParticleEmitterCommand* c = firstCommand; c;) {
        // The link is read before the node holding it is freed.
        TQParticleEmitterCommand* next = c->next;
        TQ_FREE(c);
        c = next;
    }
    firstCommand = lastCommand = nullptr;
}

// Steps one emitter: ages and moves the run at source[start], packs survivors at
// destination[destinationStart], appends new particles, then runs the queued commands and prepares
// the mesh. Afterwards start and count describe the new run. The return value is the number of
// particles asked for, which can exceed the number made when the pool is full.
int TQParticleEmitterImp::update(int index, TQHandle mesh, TQHandle entity, int destinationStart,
                                 const TQParticle* source, TQParticle* destination)
{
    float editorDt = TQEngine_getEditorDeltaTime();
    float dt = TQEngine_getSimulationDeltaTime();
    if (dt > 0.0f) elapsed += dt;
    bool suppressed = !venting || elapsed < initialDelay;
    if (dt > 0.0f && elapsed >= initialDelay) {
        // The burst moves to pending once, when the delay has passed, and is then zeroed so that
        // it cannot fire again.
        pending = addSaturated(pending, initialBurst);
        initialBurst = 0;
    }
    bool skipPrewarm = false;
    // Simulation time stands still while the editor's clock runs. A selected emitter previews on
    // editor time; the others drop their particles and forget their prewarm, so that it runs
    // afresh when time next moves.
    if (dt == 0.0f && editorDt != 0.0f) {
        if (entity != TQHandle::null && TQEntity(entity).isEditorSelected()) {
            dt = editorDt;
        } else {
            count = 0;
            prewarmDone = 0;
            skipPrewarm = true;
        }
    }
    // A long frame is cut to one step of 1/30 s instead of being split up, so a 0.1 s frame
    // advances the particles by a third of that.
    float stepDt = dt < 0.0f ? 0.0f : dt > kStep ? kStep : dt;
    int passes = 0;
    if (prewarmEnabled && !prewarmDone && !skipPrewarm) {
        // Bounded: a prewarm of hours from a text or a script runs MAX_PASSES.
        passes = toCount(30.0 * (double)prewarm);
        // The loop below runs passes + 1 times: a prewarm of 2 s gives 60 here and 61 steps of
        // 1/30 s, while a normal frame has 0 passes and takes one step.
        if (passes > TQParticleEmitter::MAX_PASSES) passes = TQParticleEmitter::MAX_PASSES;
        dt = kStep;
        prewarmDone = 1;
    } else {
        dt = stepDt;
    }

    mat4a world = entity != TQHandle::null ? *TQEntity(entity).getWorldMatrix() : mat4a::createIdentity();
    // The mean length of the matrix's three axes, used as a single size factor: axis scales of 1,
    // 2 and 3 give 2.
    float scale = (float)((std::sqrt((double)vec3(world.m[0], world.m[1], world.m[2]).magnitudeSquared()) +
                           std::sqrt((double)vec3(world.m[4], world.m[5], world.m[6]).magnitudeSquared()) +
                           std::sqrt((double)vec3(world.m[8], world.m[9], world.m[10]).magnitudeSquared())) /
                          3.0);
    vec3 attractorWorld = world * attractor.position;
    float pull = kGravitation * attractorMass;
    const Spawn noSpawn;

    int result = 0;
    for (int p = 0; p <= passes; ++p) {
        // The first pass reads the old pool; later prewarm passes read what the previous pass
        // wrote and compact it in place. That works because kept does not exceed i, so a write
        // cannot overtake a read, and because start is moved to destinationStart at the end of
        // each pass.
        const TQParticle* from = p == 0 ? source : destination;
        int kept = 0;
        for (int i = 0; i < count && destinationStart + kept < TQParticleEmitter::MAX_PARTICLES; ++i) {
            TQParticle q = from[start + i];
            q.age += dt;
            if (q.age > q.properties.life) continue;
            vec3 previous = q.position;
            q.position = q.position + q.velocity * dt;
            vec3 F = forces[0] + forces[1];
            // The attractor: an acceleration of G M / |d|^2 toward it
            // whatever the mass. Skipped without attractor mass, at the
            // attractor itself and for mass 0 (whose inverse mass 0 leaves
            // it untouched by every force).
            vec3 d = attractorWorld - previous;
            double dSq = (double)d.magnitudeSquared();
            if (pull != 0.0f && dSq > 0.0 && q.inverseMass != 0.0f) {
                // Multiplies by the mass because the velocity line below multiplies F by the
                // inverse mass. With mass 2, k is 2 * pull and the later factor 0.5 leaves pull /
                // dSq.
                float k = (float)((1.0 / (double)q.inverseMass) * (double)pull);
                vec3 term = normalized(d) * (float)((double)k / dSq);
                // Very close to the attractor the quotient can overflow. Such a term is dropped,
                // since one infinite or NaN component would spoil the particle's velocity for
                // good.
                if (std::isfinite(term.x) && std::isfinite(term.y) && std::isfinite(term.z)) F = F + term;
            }
            q.velocity = q.velocity + F * (q.inverseMass * dt) + q.acceleration * dt;
            // Friction removes a share of the velocity per second: friction 3 over a step of 1/30
            // s keeps 0.9 of it.
            q.velocity = q.velocity * (1.0f - q.properties.friction * dt);
            q.properties.rotation += q.rotationSpeed;
            destination[destinationStart + kept++] = q;
        }
        // Fractions of a particle are carried to the next step so that low rates still emit. At
        // rate 45 and 1/30 s, 1.5 are wanted: 1 is made and 0.5 kept, and the next step reaches 2.
        double wanted = (double)emissionRemainder + (double)rate * (double)dt;
        int n = toCount(wanted);
        // A negative, NaN or saturated amount leaves no remainder, which keeps one bad rate from
        // affecting later steps.
        emissionRemainder = wanted > 0.0 && wanted < (double)INT_MAX ? (float)(wanted - n) : 0.0f;
        n = addSaturated(n, pending > 0 ? pending : 0);
        pending = 0;
        // Pending requests have already been cleared, so those made while the emitter is
        // suppressed are dropped, not saved up. Queued commands below are not subject to this
        // test.
        if (suppressed) n = 0;
        kept += makeParticles(*this, world, scale, noSpawn, n, destination, destinationStart + kept);
        count = (int16_t)kept;
        start = (int16_t)destinationStart;
        result = addSaturated(result, n);
    }

    Spawn spawn;
    // Position and velocity settings gather in spawn until an EMIT uses them, and are then reset
    // so they do not leak into the next EMIT. New particles go directly after the run built above.
    for (TQParticleEmitterCommand* c = firstCommand; c; c = c->next) {
        const float* v = c->values;
        if (c->op == TQParticleEmitterCommand::SET_POSITION) {
            spawn.hasPosition = true;
            spawn.position = vec3(v[0], v[1], v[2]);
        } else if (c->op == TQParticleEmitterCommand::SET_VELOCITY) {
            spawn.hasVelocity = true;
            spawn.velocity = vec3(v[0], v[1], v[2]);
        } else if (c->op == TQParticleEmitterCommand::EMIT) {
            int m = toCount(v[0]);
            count = (int16_t)(count + makeParticles(*this, world, scale, spawn, m, destination, destinationStart + count));
            start = (int16_t)destinationStart;
            result = addSaturated(result, m);
            spawn = Spawn();
        }
    }
    freeCommands();

    if (liveMesh(mesh)) {
        TQMesh m(mesh);
        m.clear();
        // Room for one quad more than the live count, at 6 indices and 4 vertices each. Growth is
        // by half or to the need, whichever is larger: from 384 indices, 70 particles need 426 and
        // get 576, while 100 need 606 and get exactly that.
        int neededIndices = (count + 1) * 6, neededVertices = (count + 1) * 4;
        int indices = m.getMaxIndexCount(), vertices = m.getMaxVertexCount();
        if (indices < neededIndices) indices = indices * 3 / 2 < neededIndices ? neededIndices : indices * 3 / 2;
        if (vertices < neededVertices)
            vertices = vertices * 3 / 2 < neededVertices ? neededVertices : vertices * 3 / 2;
        m.resizeMutableMesh(indices, vertices);
        // perFrameUpdate fills the mesh just cleared; without the flag it would stay empty.
        TQParticleEmitter::s_rebuild[index] = 1;
    }
    return result;
}

// ---------------------------------------------------------------- init, create

void TQParticleEmitter::init()
{
    // The records own their heap-allocated commands, so these must be freed while s_count still
    // says which records are in use.
    for (int i = 0; i < s_count; ++i) s_emitters[i].freeCommands();
    s_count = 0;
    s_particles_source = PARTICLE_SRC_A;
    TQHandle::setNotifyCallback(TYPE, notifyCallback);
    printf("sizeof TQParticleBuffer: %d\n", VERTEX_SIZE);
    printf("sizeof TQParticle: %d\n", (int)sizeof(TQParticle));
}

namespace {

// The field offsets are a contract with perFrameUpdate, which writes ten floats from byte 0 and
// the normal and tangent at bytes 40 and 44. Change both together. Capacity counts quads.
TQHandle createEmitterMesh(int capacity)
{
    auto id = [](const char* name) { return TQStringMap::fetchId(name); };
    const TQMeshField fields[6] = {
        {TQMeshField::CPU, 0, 'f', 3, id("a_pos")},   {TQMeshField::CPU, 12, 'f', 1, id("a_splat")},
        {TQMeshField::CPU, 16, 'f', 2, id("a_uv")},   {TQMeshField::CPU, 24, 'f', 4, id("a_mult")},
        {TQMeshField::CPU, 40, 'B', 3, id("a_norm")}, {TQMeshField::CPU, 44, 'B', 3, id("a_tang")},
    };
    return TQMesh::createMutableMesh(capacity * 6, capacity * 4, TQParticleEmitter::VERTEX_SIZE, 6, fields, 0);
}

const int kMeshCapacity = 64;

} // namespace

TQHandle TQParticleEmitter::create(TQHandle entity)
{
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Can only add particle emitters to entities");
    if (s_count >= MAX_EMITTERS) TQ_RAISE("Exceeded Emitter capacity");
    entity.refresh();

    // Everything that can fail comes before the record is taken, and is
    // undone in reverse when a later step fails: a failed create leaves the
    // table, the pool and the entity as they were.
    int index = s_count;
    TQHandle mesh = createEmitterMesh(kMeshCapacity);
    TQHandleDependencyPair pair;
    try {
        pair.init(TYPE, index);
    } catch (...) {
        TQMesh(mesh).kill();
        throw;
    }
    TQHandle renderer;
    try {
        renderer = TQMeshRenderer::create(entity);
    } catch (...) {
        pair.self.dealloc("TQParticleEmitter::create");
        TQMesh(mesh).kill();
        throw;
    }
    TQMeshRenderer r(renderer);
    // Particle positions are already in world space, so the entity's matrix must not be applied a
    // second time.
    r.setFlag(TQMeshRenderer::FLAG_WORLD_SPACE);
    r.setMesh(mesh, true);

    s_count++;
    TQParticleEmitterImp& e = s_emitters[index];
    // Zero is the default for everything not set below, the emission rate included, so a new
    // emitter makes nothing until told to. Minimum and maximum start equal, which gives fixed
    // values; the size 0.1 is what setStartScale(1, 1) stores.
    memset((void*)&e, 0, sizeof(e));
    for (TQEmitterProperties* p : {&e.minimum, &e.maximum}) {
        p->life = 1.0f;
        p->startColor = p->endColor = vec4(1.0f, 1.0f, 1.0f, 1.0f);
        p->startScale = p->endScale = 0.1f;
    }
    e.inheritRotation = 1;
    e.mass = 1.0f;
    e.venting = 1;
    e.meshCapacity = kMeshCapacity;
    s_rebuild[index] = 0;
    s_renderers[index] = renderer;
    s_meshes[index] = mesh;
    s_pairs[index] = pair;
    s_pairs[index].setDependency(entity);
    return s_pairs[index].self;
}

// The handle becomes a table index once, here. The table update can move records to other slots,
// so an object of this type should not be kept across it.
TQParticleEmitter::TQParticleEmitter(TQHandle handle)
    : m_index(handle.resolveAs(TYPE, "Expecting a particle emitter handle"))
{
}

void TQParticleEmitter::rebuildMesh()
{
    TQHandle mesh = createEmitterMesh(kMeshCapacity);
    imp().meshCapacity = kMeshCapacity;
    s_meshes[m_index] = mesh;
    // The renderer may have been detached, leaving a null handle; the new mesh is then just
    // recorded.
    if (s_renderers[m_index] != TQHandle::null && s_renderers[m_index].isValid())
        TQMeshRenderer(s_renderers[m_index]).setMesh(mesh, true);
}

void TQParticleEmitter::notifyCallback(TQHandle emitter, int message, TQHandle other)
{
    if (message != TQEntity::NOTIFY_SIBLING_DETACHED || other.getType() != TQHandle::TYPE_MESH_RENDERER) return;
    int i = *emitter;
    // An entity may lose some other mesh renderer, so the handle is compared first. Clearing both
    // handles makes later updates skip the mesh and renderer work.
    if (other != s_renderers[i]) return;
    puts("SIBLING mesh renderer removed");
    s_renderers[i] = s_meshes[i] = TQHandle::null;
    emitter.setStateSafe(TQHandle::DE1);
}

// ---------------------------------------------------------------- setters

void TQParticleEmitter::setLife(float min, float max)
{
    imp().minimum.life = min;
    imp().maximum.life = max;
}

void TQParticleEmitter::setFriction(float min, float max)
{
    imp().minimum.friction = min;
    imp().maximum.friction = max;
}

void TQParticleEmitter::setStartingRotation(float min, float max)
{
    // Callers give degrees; the record holds radians, which perFrameUpdate passes straight to cos
    // and sin.
    imp().minimum.rotation = (float)(min * M_PI / 180.0);
    imp().maximum.rotation = (float)(max * M_PI / 180.0);
}

void TQParticleEmitter::setStartScale(float min, float max)
{
    // The stored value is half a quad's width, as the corners run from -1 to 1: a setting of 5 is
    // stored as 0.5 and draws a quad 1 unit wide on an unscaled entity.
    imp().minimum.startScale = min * 0.1f;
    imp().maximum.startScale = max * 0.1f;
}

void TQParticleEmitter::setEndScale(float min, float max)
{
    imp().minimum.endScale = min * 0.1f;
    imp().maximum.endScale = max * 0.1f;
}

void TQParticleEmitter::setStartAlpha(float min, float max)
{
    imp().minimum.startColor.w = min;
    imp().maximum.startColor.w = max;
}

void TQParticleEmitter::setEndAlpha(float min, float max)
{
    imp().minimum.endColor.w = min;
    imp().maximum.endColor.w = max;
}

namespace {
void setRGB(vec4& c, const vec3& rgb)
{
    // Leaves w alone, so colour and alpha can be set in either order.
    c.x = rgb.x;
    c.y = rgb.y;
    c.z = rgb.z;
}
} // namespace

void TQParticleEmitter::setMinStartColor(const vec3& c) { setRGB(imp().minimum.startColor, c); }
void TQParticleEmitter::setMaxStartColor(const vec3& c) { setRGB(imp().maximum.startColor, c); }
void TQParticleEmitter::setMinEndColor(const vec3& c) { setRGB(imp().minimum.endColor, c); }
void TQParticleEmitter::setMaxEndColor(const vec3& c) { setRGB(imp().maximum.endColor, c); }

void TQParticleEmitter::setGravity(float min, float max)
{
    imp().gravityMinimum = min;
    imp().gravityMaximum = max;
}

void TQParticleEmitter::setWorldSpaceForce(int index, const vec3& force)
{
    if (index < 0 || index > 1) TQ_RAISE("Invalid world space force index.");
    imp().forces[index] = force;
}

void TQParticleEmitter::setPrewarm(float seconds)
{
    imp().prewarm = seconds;
    // Zero, negative and NaN turn prewarming off.
    imp().prewarmEnabled = seconds > 0.0f;
}

void TQParticleEmitter::emit(int n) { imp().pending = addSaturated(imp().pending, n); }

void TQParticleEmitter::queue(int op, float a, float b, float c)
{
    TQParticleEmitterCommand* cmd = (TQParticleEmitterCommand*)TQ_MALLOC(sizeof(TQParticleEmitterCommand));
    cmd->op = op;
    cmd->values[0] = a;
    cmd->values[1] = b;
    cmd->values[2] = c;
    cmd->next = nullptr;
    TQParticleEmitterImp& e = imp();
    // Appended at the tail, because settings must reach the update before the EMIT they belong to.
    // The record owns the node until freeCommands.
    if (e.lastCommand) e.lastCommand->next = cmd;
    else e.firstCommand = cmd;
    e.lastCommand = cmd;
}

void TQParticleEmitter::emitAt(int n, float x, float y, float z)
{
    // The position is in the entity's space and goes through its world matrix when the command
    // runs. The count travels as a float, exact up to 16,777,216.
    queue(TQParticleEmitterCommand::SET_POSITION, x, y, z);
    queue(TQParticleEmitterCommand::EMIT, (float)n, 0.0f, 0.0f);
}

void TQParticleEmitter::emitAtVelocity(int n, float x, float y, float z, float vx, float vy, float vz)
{
    queue(TQParticleEmitterCommand::SET_POSITION, x, y, z);
    queue(TQParticleEmitterCommand::SET_VELOCITY, vx, vy, vz);
    queue(TQParticleEmitterCommand::EMIT, (float)n, 0.0f, 0.0f);
}

// ---------------------------------------------------------------- update

TQParticle* TQParticleEmitter::current()
{
    return s_particles_source == PARTICLE_SRC_A ? s_particles_a : s_particles_b;
}

void TQParticleEmitter::update(int* emitted, int* live)
{
    const TQParticle* source = current();
    // The switch comes before any writing, so current() names the new pool from here on and the
    // old one is read from a pointer taken earlier.
    s_particles_source = s_particles_source == PARTICLE_SRC_A ? PARTICLE_SRC_B : PARTICLE_SRC_A;
    TQParticle* destination = current();
    int total = 0, requested = 0;
    // Looked up only when there are emitters: the frame driver updates the
    // table before anything has named a string too.
    const int splatNormal = s_count > 0 ? TQStringMap::fetchId("f_splat_normal") : 0;
    const int splatSH = s_count > 0 ? TQStringMap::fetchId("f_splat_sh") : 0;

    TQComponentTable_walk(
        s_count, 0, [](int i) -> TQHandleDependencyPair& { return s_pairs[i]; },
        [](int from, int to) {
            // All the per-emitter arrays share one index and have to move together; a new array
            // needs a line here. Particles stay put, since start still points into the old pool.
            s_pairs[to] = s_pairs[from];
            s_meshes[to] = s_meshes[from];
            s_renderers[to] = s_renderers[from];
            s_emitters[to] = s_emitters[from];
            s_rebuild[to] = s_rebuild[from];
        },
        [](int i) {
            // The renderer stays on the entity: leave it nothing to draw.
            s_emitters[i].freeCommands();
            if (liveMesh(s_meshes[i])) TQMesh(s_meshes[i]).clear();
            s_meshes[i] = s_renderers[i] = TQHandle::null;
            s_rebuild[i] = 0;
        },
        [&](int i) {
            TQParticleEmitterImp& e = s_emitters[i];
            requested = addSaturated(requested, e.update(i, s_meshes[i], s_pairs[i].dependency, total, source,
                                                         destination));
            e.start = (int16_t)total;
            total += e.count;
            TQHandle renderer = s_renderers[i];
            if (renderer != TQHandle::null && renderer.isValid() && renderer.getState() == TQHandle::A) {
                bool splats = (e.lightingType & (LIGHTING_EMITTER | LIGHTING_PARTICLE)) != 0;
                bool six = (e.lightingType & LIGHTING_SIX) != 0;
                TQMeshRenderer r(renderer);
                // At most one of the two features is on: six-direction lighting selects the first,
                // single-normal lighting the second, and an emitter without splat lighting turns
                // both off.
                r.setFeatureEnabled(splatSH, splats && six);
                r.setFeatureEnabled(splatNormal, splats && !six);
            }
        },
        [&](int i) {
            TQParticleEmitterImp& e = s_emitters[i];
            int n = e.count;
            if (total + n > MAX_PARTICLES) n = MAX_PARTICLES - total;
            // An emitter that is not stepped still needs its particles carried over, as the pools
            // have switched and the old one is overwritten next time. The run is cut to the room
            // left.
            memcpy((void*)(destination + total), (const void*)(source + e.start), sizeof(TQParticle) * (size_t)n);
            e.count = (int16_t)n;
            e.start = (int16_t)total;
            total += n;
        });
    *emitted = requested;
    *live = total;
}

// ---------------------------------------------------------------- the quads

namespace {

const float kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
const float kCornerUV[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
const vec3 kSixNormals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

void toBytes(const vec3& v, int8_t* out)
{
    // Maps -1 to 1 onto -127 to 127, truncating toward zero: 0.5 gives 63. Components must lie in
    // that range to fit a signed byte.
    out[0] = (int8_t)(int)(127.0f * v.x);
    out[1] = (int8_t)(int)(127.0f * v.y);
    out[2] = (int8_t)(int)(127.0f * v.z);
}

float splatAt(const vec3& position, const vec3& normal, bool six, float factor)
{
    return six ? TQSplat::allocContiguous(6, position, kSixNormals, factor) : TQSplat::alloc(position, normal, factor);
}

// Unit vectors of finite length, or false (a zero or non-finite vector).
bool unitOf(const vec3& v, vec3* out)
{
    double lengthSq = (double)v.magnitudeSquared();
    if (!(lengthSq > 0.0) || !std::isfinite(lengthSq)) return false;
    *out = v * (float)(1.0 / std::sqrt(lengthSq));
    return true;
}

} // namespace

void TQParticleEmitter::perFrameUpdate()
{
    const TQParticle* particles = current();
    mat4a inverse = mat4a::createIdentity();
    TQHandle camera = TQCamera::getActive();
    if (camera != TQHandle::null) inverse = invert(TQCamera(camera).getViewMatrix());
    // The columns of the inverse view matrix are the camera's axes in world space. Without an
    // active camera the identity gives plain x, y and z.
    const vec3 camX = normalized(vec3(inverse.m[0], inverse.m[1], inverse.m[2]));
    const vec3 camY = normalized(vec3(inverse.m[4], inverse.m[5], inverse.m[6]));
    const vec3 camZ = normalized(vec3(inverse.m[8], inverse.m[9], inverse.m[10]));

    for (int i = 0; i < s_count; ++i) {
        if (!s_rebuild[i]) continue;
        // The flag is used up here, so a second call without an update between does not add the
        // same quads again.
        s_rebuild[i] = 0;
        if (!liveMesh(s_meshes[i])) continue;
        const TQParticleEmitterImp& e = s_emitters[i];
        TQHandle entity = s_pairs[i].dependency;
        mat4a world = entity != TQHandle::null ? *TQEntity(entity).getWorldMatrix() : mat4a::createIdentity();
        int lt = e.lightingType;
        bool six = (lt & LIGHTING_SIX) != 0;
        float splat = 0.0f;
        // One splat at the entity's origin serves all the particles; per-particle lighting, when
        // also set, replaces the value inside the loop.
        if (lt & LIGHTING_EMITTER) splat = splatAt(vec3(world.m[12], world.m[13], world.m[14]), camZ, six, e.lightingFactor);

        vec3 up = camY, right = camX;
        if (e.yAxis == AXIS_WORLD) up = vec3(0, 1, 0);
        else if (e.yAxis == AXIS_ENTITY) up = normalized(vec3(world.m[4], world.m[5], world.m[6]));
        if (e.xAxis == AXIS_ENTITY) right = normalized(vec3(world.m[0], world.m[1], world.m[2]));
        bool velocityAxes = e.xAxis == AXIS_VELOCITY && e.yAxis == AXIS_VELOCITY;
        vec3 normal = camZ;
        int8_t normalBytes[3], tangentBytes[3];
        toBytes(normal, normalBytes);
        toBytes(right, tangentBytes);

        TQMesh mesh(s_meshes[i]);
        int first = mesh.getVertexCount();
        // Writing starts after the vertices already in the mesh. The step that raised the flag
        // also sized the mesh for this many quads.
        uint8_t* out = (uint8_t*)mesh.startDirectAddQuads(e.count) + (size_t)first * VERTEX_SIZE;
        for (int k = 0; k < e.count; ++k) {
            const TQParticle& q = particles[e.start + k];
            const TQEmitterProperties& p = q.properties;
            // Within [0, 1] whatever age and life hold: life 0 is at its end.
            float t = p.life > 0.0f ? q.age / p.life : 1.0f;
            t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
            vec4 colour(p.startColor.x * (1 - t) + p.endColor.x * t, p.startColor.y * (1 - t) + p.endColor.y * t,
                        p.startColor.z * (1 - t) + p.endColor.z * t, p.startColor.w * (1 - t) + p.endColor.w * t);
            float s = p.startScale * (1 - t) + p.endScale * t;
            if (velocityAxes) {
                // At rest, or moving straight at the camera, the camera's own
                // axes stand in for the velocity's.
                vec3 u, r;
                // Up follows the velocity, and right is at right angles to both it and the view
                // axis. Moving along +y with the camera axis at +z gives right +x and normal +z,
                // so the quad faces the camera.
                if (unitOf(q.velocity, &u) && unitOf(cross(u, camZ), &r)) {
                    up = u;
                    right = r;
                    normal = cross(right, up);
                } else {
                    up = camY;
                    right = camX;
                    normal = camZ;
                }
                toBytes(normal, normalBytes);
                toBytes(right, tangentBytes);
            }
            if (lt & LIGHTING_PARTICLE) splat = splatAt(q.position, normal, six, e.lightingFactor);
            // Size is folded into the sine and cosine, so one rotation also scales. With s = 1 and
            // a quarter turn, corner (1, 1) lands on (1, -1): positive angles turn from up toward
            // right.
            float c = (float)(std::cos((double)p.rotation) * s), sn = (float)(std::sin((double)p.rotation) * s);
            for (int v = 0; v < 4; ++v) {
                float cx = kCorners[v][0], cy = kCorners[v][1];
                float u = cx * c + cy * sn, w = cy * c - cx * sn;
                vec3 pos = q.position + right * u + up * w;
                // Four vertices per particle in corner order: particle 2, corner 3 is vertex 11.
                uint8_t* vtx = out + (size_t)(4 * k + v) * VERTEX_SIZE;
                float floats[10] = {pos.x, pos.y, pos.z, splat, kCornerUV[v][0], kCornerUV[v][1],
                                    colour.x, colour.y, colour.z, colour.w};
                memcpy(vtx, floats, sizeof(floats));
                memcpy(vtx + 40, normalBytes, 3);
                memcpy(vtx + 44, tangentBytes, 3);
            }
        }
        mesh.endDirectAddQuads();
    }
}

// ---------------------------------------------------------------- check

const char* TQParticleEmitter::check()
{
    if (const char* broken = TQComponentTable_checkAt(s_count, [](int i) -> const TQHandleDependencyPair& {
            return s_pairs[i];
        }))
        return broken;
    int end = 0;
    for (int i = 0; i < s_count; ++i) {
        const TQParticleEmitterImp& e = s_emitters[i];
        if (e.count < 0 || e.start < 0 || e.start + e.count > MAX_PARTICLES) return "particle run outside the pool";
        // Runs must follow table order without overlapping, as the update packs them: after a run
        // of 10 from 0, the next may start at 10 but not at 9. Empty runs are passed over, since
        // their start holds no particles.
        if (e.count > 0 && e.start < end) return "particle runs overlap";
        if (e.count > 0) end = e.start + e.count;
    }
    return nullptr;
}
