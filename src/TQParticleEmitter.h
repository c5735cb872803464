#pragma once

// Particle emitters (handle type 19): particles spawned on a sphere surface
// or in a box around the entity, moved each frame by their velocity and
// acceleration, two world-space forces, a point attractor and friction, and
// shown as quads facing the camera or other axes. Each emitter comes with a
// sibling mesh renderer (flagged world-space) whose mutable mesh receives
// the emitter's quads in world coordinates at each render after the emitter
// simulated.
//
// The pool: MAX_PARTICLES particles shared by all emitters, in two arrays
// that swap roles each update. The update copies every kept particle from
// the source array into the destination, emitter after emitter, so each
// emitter owns one contiguous run (start, count) of the array that holds the
// current particles (s_particles_source) and dead particles vanish without a
// free list.
//
// Tables: parallel arrays of MAX_EMITTERS entries, dense: entries 0 ..
// s_count - 1 are in use, in creation order, each own handle's value its
// entry index. A dropped emitter frees its queued commands and empties its
// mesh; the sibling renderer stays on the entity.
//
// Main thread only.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

// The values a particle takes at birth, drawn between an emitter's minimum
// and maximum sets. In a particle, rotation is the current angle.
struct TQEmitterProperties {
    float friction;
    float rotation;
    float life;
    vec4 startColor; // alpha in w
    vec4 endColor;
    float startScale;
    float endScale;
};

struct TQParticleEmitter_Attractor {
    vec3 position; // in the entity's local space
};

// One queued spawn command, from the counted allocator.
struct TQParticleEmitterCommand {
    enum : int32_t { EMIT = 0, SET_POSITION = 1, SET_VELOCITY = 2 };
    int32_t op;
    float values[3]; // EMIT: the particle count in values[0]
    TQParticleEmitterCommand* next;
};

struct TQParticle {
    TQEmitterProperties properties;
    vec3 acceleration; // world
    vec3 velocity;     // world
    vec3 position;     // world
    float inverseMass; // 0 when the drawn mass is 0
    float rotationSpeed;
    float age;
};

struct TQParticleEmitterImp {
    vec3 size;
    int32_t shape; // 0: sphere surface; else a box
    TQEmitterProperties minimum;
    TQEmitterProperties maximum;
    float prewarm;
    uint8_t prewarmEnabled;
    uint8_t prewarmDone;
    float rate;
    float emissionRemainder;
    uint8_t inheritRotation;
    uint8_t orientToDirection;
    int16_t meshCapacity;
    int16_t count;
    int16_t start;
    vec3 direction;
    float directionVariance;
    float speed, speedVariance;
    float rotationSpeed, rotationVariance;
    float mass, massVariance;
    float acceleration, accelerationVariance;
    vec3 forces[2];
    uint8_t yAxis, xAxis;
    int32_t relative;
    float gravityMinimum, gravityMaximum;
    TQParticleEmitter_Attractor attractor;
    float attractorMass;
    int32_t pending;
    uint8_t venting;
    float initialDelay;
    int32_t initialBurst;
    float elapsed;
    TQParticleEmitterCommand* firstCommand;
    TQParticleEmitterCommand* lastCommand;
    int32_t lightingType;
    float lightingFactor;

    // The step of one active emitter into destination[destinationStart..];
    // returns the particles asked for, made or not.
    int update(int index, TQHandle mesh, TQHandle entity, int destinationStart, const TQParticle* source,
               TQParticle* destination);
    // Frees the queued commands.
    void freeCommands();
};

class TQParticleEmitter {
public:
    static constexpr int TYPE = TQHandle::TYPE_PARTICLE_EMITTER;
    static constexpr int MAX_EMITTERS = 1024;
    static constexpr int MAX_PARTICLES = 10000;
    static constexpr int PARTICLE_SRC_A = 0;
    static constexpr int PARTICLE_SRC_B = 1;
    static constexpr int VERTEX_SIZE = 48;
    // Simulation passes one step may run (a prewarm included): 60 s of
    // prewarm at 30 passes a second, whatever the text or script asked.
    static constexpr int MAX_PASSES = 1800;
    // Lighting type bits.
    enum : int32_t { LIGHTING_SIX = 1, LIGHTING_EMITTER = 0x100, LIGHTING_PARTICLE = 0x200 };
    // Axis modes.
    enum : uint8_t { AXIS_CAMERA = 0, AXIS_WORLD = 1, AXIS_ENTITY = 2, AXIS_VELOCITY = 3 };

    // ---- tables
    static int32_t s_count;
    static TQHandleDependencyPair s_pairs[MAX_EMITTERS];
    static TQHandle s_meshes[MAX_EMITTERS];    // null once the sibling renderer is gone
    static TQHandle s_renderers[MAX_EMITTERS]; // the sibling renderer
    static TQParticleEmitterImp s_emitters[MAX_EMITTERS];
    static uint8_t s_rebuild[MAX_EMITTERS];    // simulated: rewrite the quads at the next render
    static TQParticle s_particles_a[MAX_PARTICLES];
    static TQParticle s_particles_b[MAX_PARTICLES];
    static int32_t s_particles_source;

    static void init();
    // An emitter on `entity` with its sibling renderer and mesh. Another
    // type, a stale entity, a full table or a failure on the way raise with
    // nothing changed.
    static TQHandle create(TQHandle entity);
    // The frame's step of every emitter; the particles asked for this frame
    // and those in the pool afterwards.
    static void update(int* emitted, int* live);
    // Writes the quads of every emitter that simulated since the last call.
    static void perFrameUpdate();
    static void notifyCallback(TQHandle emitter, int message, TQHandle other);
    // The array holding the current particles.
    static TQParticle* current();
    // Walks the table: null when sound, else the broken rule. For tests.
    static const char* check();

    // Resolves an emitter handle; stale or of another type raises.
    explicit TQParticleEmitter(TQHandle handle);

    TQParticleEmitterImp& imp() const { return s_emitters[m_index]; }
    int getIndex() const { return m_index; }
    TQHandle getDependency() const { return s_pairs[m_index].dependency; }

    void setRate(float rate) { imp().rate = rate; }
    float getRate() const { return imp().rate; }
    void setLife(float min, float max);
    void setFriction(float min, float max);
    // Degrees.
    void setStartingRotation(float min, float max);
    // Stored times 0.1.
    void setStartScale(float min, float max);
    void setEndScale(float min, float max);
    void setStartAlpha(float min, float max);
    void setEndAlpha(float min, float max);
    void setMinStartColor(const vec3& c);
    void setMaxStartColor(const vec3& c);
    void setMinEndColor(const vec3& c);
    void setMaxEndColor(const vec3& c);
    void setGravity(float min, float max);
    void setSize(const vec3& size) { imp().size = size; }
    vec3 getSize() const { return imp().size; }
    void setShape(int shape) { imp().shape = shape; }
    void setDirection(const vec3& d) { imp().direction = d; }
    void setDirectionVariance(float radians) { imp().directionVariance = radians; }
    void setSpeed(float v) { imp().speed = v; }
    void setSpeedVariance(float v) { imp().speedVariance = v; }
    void setRotation(float v) { imp().rotationSpeed = v; }
    void setRotationVariance(float v) { imp().rotationVariance = v; }
    void setMass(float v) { imp().mass = v; }
    void setMassVariance(float v) { imp().massVariance = v; }
    void setAcceleration(float v) { imp().acceleration = v; }
    void setAccelerationVariance(float v) { imp().accelerationVariance = v; }
    // Force 0 or 1; another index raises.
    void setWorldSpaceForce(int index, const vec3& force);
    void setXAxis(int mode) { imp().xAxis = (uint8_t)mode; }
    void setYAxis(int mode) { imp().yAxis = (uint8_t)mode; }
    void setRelative(int relative) { imp().relative = relative; }
    void setOrientToDirection(bool on) { imp().orientToDirection = on; }
    void setInheritRotation(bool on) { imp().inheritRotation = on; }
    void setLightingType(int type) { imp().lightingType = type; }
    void setLightingFactor(float f) { imp().lightingFactor = f; }
    void setPrewarm(float seconds);
    void setAttractorPosition(const vec3& p) { imp().attractor.position = p; }
    void setAttractorMass(float m) { imp().attractorMass = m; }
    void setVenting(bool on) { imp().venting = on; }
    void setInitialDelay(float seconds) { imp().initialDelay = seconds; }
    void setInitialBurst(int n) { imp().initialBurst = n; }
    // Pending += n, saturating.
    void emit(int n);
    void emitAt(int n, float x, float y, float z);
    void emitAtVelocity(int n, float x, float y, float z, float vx, float vy, float vz);
    void rebuildMesh();

private:
    void queue(int op, float a, float b, float c);

    int32_t m_index;
};
