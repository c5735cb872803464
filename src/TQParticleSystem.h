#pragma once

// Particle systems (handle type 30): module-based particles configured by
// key and value text (setProperty). Curves and gradients are field
// controllers whose keys lie in the system's own mini heap. A playback clock
// (idle, start delay, prewarm, playing, stopped) runs each system in bounded
// steps; each step emits into the system's ring of particles and moves and
// shades the live ones through the enabled modules.
//
// Tables: s_entries and s_heaps, MAX_SYSTEMS each, moved together. Record 0
// is reserved; records 1 .. s_count - 1 are in use, dense and in creation
// order, each own handle's value its record index. A record owns its heap,
// its ring of particles, one reference to each texture and to its mesh, and
// names its material (which follows the system's handle and goes with it).
//
// Main thread only.

#include "TQFieldController.h"
#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

struct TQParticleSystemParticle {
    vec3 position; // world space (World simulation), the entity's (Local)
    vec4 color;    // current, written by each step
    float size;    // current half width, written by each step
    vec3 velocity;
    uint8_t row;   // texture-sheet row chosen at emission
    uint8_t frame; // current texture-sheet tile
    vec4 startColor;
    float random; // the particle's own mix for controllers over its life
    float startSize; // half the start size drawn at emission
    float rotation;  // radians
    float age;
    float lifetime;
};

struct TQParticleSystemBurst {
    float time;
    int32_t amount;
};

struct TQParticleSystemImp {
    enum : uint8_t { IDLE = 0, START_DELAY = 1, PREWARM = 2, PLAYING = 3, STOPPED = 4 };
    enum : int32_t { SHAPE_SPHERE, SHAPE_HEMISPHERE, SHAPE_CONE, SHAPE_BOX, SHAPE_MESH, SHAPE_CIRCLE, SHAPE_EDGE };
    enum : int32_t { RENDER_BILLBOARD, RENDER_STRETCHED, RENDER_HORIZONTAL, RENDER_VERTICAL };
    enum : int32_t { SHADER_ADDITIVE, SHADER_SYSTEM_LIT, SHADER_PARTICLE_LIT, SHADER_UNLIT, SHADER_DISTORTION };

    TQHandleDependencyPair pair;
    float duration;
    bool looping;
    bool prewarm;
    float startDelay;
    TQFieldController startLifetime, startSpeed, startSize, startRotation, startColor;
    float gravityMultiplier;
    float inheritVelocity; // stored only
    bool localSpace;       // simulation space: false World, true Local
    bool playOnAwake;
    int32_t maxParticles;
    bool emission;
    TQFieldController emissionRate;
    int32_t rateMode; // 0 Time, 1 Distance
    TQParticleSystemBurst bursts[4];
    bool shapeModule;
    int32_t shape;
    bool randomDirection;
    TQFieldController coneAngle;
    vec3 boxSize;
    float radius;
    bool emitFromShell;
    bool forceModule;
    TQFieldController force[3];
    bool forceLocal;
    bool colorOverLifeModule;
    TQFieldController colorOverLife;
    bool colorBySpeedModule;
    TQFieldController colorBySpeed;
    vec2 colorSpeedRange;
    bool sizeOverLifeModule;
    TQFieldController sizeOverLife;
    bool sizeBySpeedModule;
    TQFieldController sizeBySpeed;
    vec2 sizeSpeedRange;
    bool rotationOverLifeModule;
    TQFieldController rotationOverLife;
    bool rotationBySpeedModule;
    TQFieldController rotationBySpeed;
    vec2 rotationSpeedRange;
    bool textureSheetModule;
    int32_t tilesX, tilesY;
    bool singleRow;
    int32_t row;
    TQFieldController framesOverTime;
    int32_t cycles;
    bool renderer;
    int32_t renderMode;
    float speedScale, lengthScale;
    int32_t shader;
    float bendNormal;
    bool soft;
    int32_t layerPriority;
    TQHandle colorTexture, normalTexture;
    float cycleTime;
    float totalTime;
    vec3 lastPosition;
    float playbackSpeed;
    uint8_t state;
    float pendingEmission;
    int32_t ringStart, liveCount, ringCapacity;
    bool materialValid;
    TQHandle material;
    TQHandle mesh;
    TQParticleSystemParticle* particles;
};

// One simulation step of the system at `index` from cycle time t lasting dt;
// emitOn false holds back rate and burst emission.
void TQParticleSystem_processUpdate(int index, TQParticleSystemImp& r, float t, float dt, bool emitOn);
// Emits count particles (at most a ring's worth) with start values at
// normalised time t, placed by `matrix` in World space, aged -ageOffset.
void TQParticleSystem_emit(TQParticleSystemImp& r, TQMiniHeap& heap, float t, int count, const mat4a& matrix,
                           float ageOffset);
// The playback step of one system (the clock and its states).
void TQParticleSystem_simulate(int index, TQParticleSystemImp& r, float dt, float editorDt);

class TQParticleSystem {
public:
    static constexpr int TYPE = TQHandle::TYPE_PARTICLE_SYSTEM;
    static constexpr int MAX_SYSTEMS = 1024;
    // The billboards' 16-bit indices name 65,536 vertices: 16,384 quads.
    static constexpr int MAX_PARTICLES = 16384;
    static constexpr float STEP = 1.0f / 15.0f;      // the longest frame step
    static constexpr float SIM_STEP = 1.0f / 30.0f;  // simulate() and setTime()
    // Steps one call may run: simulate() and setTime() cover at most 60 s,
    // a prewarm at most 60 s of its cycle, a frame at most 4 s.
    static constexpr int MAX_SIM_STEPS = 1800;
    static constexpr int MAX_PREWARM_STEPS = 480;
    static constexpr int MAX_FRAME_STEPS = 60;

    static TQParticleSystemImp s_entries[MAX_SYSTEMS];
    static TQMiniHeap s_heaps[MAX_SYSTEMS];
    static int32_t s_count;

    static void init();
    static TQHandle create(TQHandle entity);
    static void update();
    // Writes the billboards of every drawable system into its mesh and
    // injects them as render tags; once per rendered frame.
    static void perFrameUpdate();
    // Walks the table: null when sound, else the broken rule. For tests.
    static const char* check();

    // Resolves a system handle; stale or of another type raises.
    explicit TQParticleSystem(TQHandle handle);

    TQParticleSystemImp& imp() const { return s_entries[m_index]; }
    TQMiniHeap& heap() const { return s_heaps[m_index]; }
    int getIndex() const { return m_index; }
    TQHandle getDependency() const { return imp().pair.dependency; }

    void setProperty(const char* key, const char* value);
    void emitInWorldSpace(int count, const vec3& position, const quat4& rotation);
    void setDuration(float seconds);
    float getDuration() const { return imp().duration; }
    float getRate() const;
    void setRate(float rate);
    void setEmissionEnabled(bool on) { imp().emission = on; }
    bool getEmissionEnabled() const { return imp().emission; }
    void emit(int count);
    int getMaxParticles() const { return imp().maxParticles; }
    void setMaxParticles(int count);
    int getNumParticles() const { return imp().liveCount; }
    void play();
    void pause();
    void stop() { imp().state = TQParticleSystemImp::STOPPED; }
    bool isPlaying() const;
    void setTime(float t);
    float getTime() const { return imp().totalTime; }
    void setPlaybackSpeed(float speed) { imp().playbackSpeed = speed; }
    float getPlaybackSpeed() const { return imp().playbackSpeed; }
    void simulate(float t);
    // The half-size gizmos draw the system's bounds with: the shape's extent.
    vec3 getSize() const;

private:
    void buildMaterial();
    friend void TQParticleSystem_updateRecord(int index);

    int32_t m_index;
};
