// Particle systems: the table, properties, the material and the playback
// clock. The simulation step and emission are in TQParticleSystem_sim.cpp.

#include "TQParticleSystem.h"

#include "TQ3DTexture.h"
#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- tables

TQParticleSystemImp TQParticleSystem::s_entries[MAX_SYSTEMS];
TQMiniHeap TQParticleSystem::s_heaps[MAX_SYSTEMS];
// Doubles as the next free index: create() fills record s_count and then raises it. Starting at 1
// means index 0 is never handed out.
int32_t TQParticleSystem::s_count = 1;

namespace {

using Imp = TQParticleSystemImp;

// Controller text for the lifetime, speed, size and emission rate of a new system. It goes through
// the same set() as values arriving through setProperty.
const char* const kConstantOne = "11baaaaaaipdaaaaaaaaaaaaaaaa#aaaaaipd";
const char* const kOpaqueWhite = "15bbaaaaaaaipdaaaaaipdaaaaaipdaaaaaaaaaaaaaaaaaaaaaipdaaaaaaaaaaaaaaaa";

// The one rule for capacities, from text and from setMaxParticles alike.
int clampedMaxParticles(int n) { return n > TQParticleSystem::MAX_PARTICLES ? TQParticleSystem::MAX_PARTICLES : n; }

// Releases what a record holds; the record is zeroed afterwards.
void releaseRecord(Imp& r, TQMiniHeap& heap)
{
    // The controllers' keys lie in this heap, so from here on no controller of the record may be
    // evaluated or set. The material is not released here because it goes with the system's
    // handle.
    heap.destroy();
    TQ3DTexture::assign(&r.colorTexture, TQHandle::null);
    TQ3DTexture::assign(&r.normalTexture, TQHandle::null);
    TQMesh::assign(&r.mesh, TQHandle::null);
    // The ring pointer is null from create()'s memset until a ring is allocated, so a system can
    // be released without ever having had one.
    if (r.particles) TQ_FREE(r.particles);
    r.particles = nullptr;
}

} // namespace

// Also works as the first call: with s_count at 1 the loop has nothing to release. Released
// records are not zeroed here, since create() clears a record before filling it.
void TQParticleSystem::init()
{
    for (int i = 1; i < s_count; ++i) releaseRecord(s_entries[i], s_heaps[i]);
    s_count = 1;
}

TQHandle TQParticleSystem::create(TQHandle entity)
{
    // The limit counts the reserved record, so at most MAX_SYSTEMS - 1 = 1023 systems exist at
    // once.
    if (s_count >= MAX_SYSTEMS) TQ_RAISE("Exceeded maximum Particle System entries");
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Particle Systems can only be attached to entities");
    entity.refresh();

    int index = s_count;
    Imp& r = s_entries[index];
    TQMiniHeap& heap = s_heaps[index];
    // Zero is the default for every field not set below: state IDLE, World space, sphere shape,
    // Time rate mode, no ring and materialValid false, which makes the first update build the
    // material.
    memset((void*)&r, 0, sizeof(r));
    memset((void*)&heap, 0, sizeof(heap));
    heap.init();
    // Setting a controller stores keys in the heap and may raise. The heap is then the one thing
    // to undo, because the handle is made last and s_count has not moved, so the next create()
    // takes the same index.
    try {
        r.startLifetime.set(heap, kConstantOne);
        r.startSpeed.set(heap, kConstantOne);
        r.startSize.set(heap, kConstantOne);
        r.startColor.set(heap, kOpaqueWhite);
        r.emissionRate.set(heap, kConstantOne);
        r.pair.init(TYPE, index);
    } catch (...) {
        heap.destroy();
        throw;
    }
    r.duration = 1.0f;
    r.looping = true;
    r.maxParticles = 64;
    r.emission = true;
    r.boxSize = vec3(1.0f);
    r.radius = 1.0f;
    r.tilesX = r.tilesY = 1;
    r.cycles = 1;
    r.renderer = true;
    r.lengthScale = 1.0f;
    r.soft = true;
    r.playbackSpeed = 1.0f;
    r.lastPosition = vec3(0.0f);
    // Counted only once the record is complete, so update(), init() and check() never walk over a
    // half-built one.
    s_count++;
    r.pair.setDependency(entity);
    return r.pair.self;
}

TQParticleSystem::TQParticleSystem(TQHandle handle)
    : m_index(handle.resolveAs(TYPE, "Expecting a particle system handle"))
{
}

// ---------------------------------------------------------------- properties

namespace {

// Ties a text key to a member pointer, so one loop in applyProperty serves all keys of a type. A
// new property of a listed type needs just a new row.
template <typename T>
struct Key {
    const char* key;
    T Imp::*field;
};

const Key<float> kFloats[] = {
    {"start_delay", &Imp::startDelay},       {"gravity_multiplier", &Imp::gravityMultiplier},
    {"inherit_velocity", &Imp::inheritVelocity}, {"gr_shape_radius", &Imp::radius},
    {"gr_renderer_speed_scale", &Imp::speedScale}, {"gr_renderer_length_scale", &Imp::lengthScale},
    {"gr_renderer_bend_normal", &Imp::bendNormal},
};
const Key<bool> kBools[] = {
    {"looping", &Imp::looping},
    {"prewarm", &Imp::prewarm},
    {"play_on_awake", &Imp::playOnAwake},
    {"gr_emission", &Imp::emission},
    {"gr_shape", &Imp::shapeModule},
    {"gr_shape_random_direction", &Imp::randomDirection},
    {"gr_shape_emit_from_shell", &Imp::emitFromShell},
    {"gr_force_over_lifetime", &Imp::forceModule},
    {"gr_color_over_lifetime", &Imp::colorOverLifeModule},
    {"gr_color_by_speed", &Imp::colorBySpeedModule},
    {"gr_size_over_lifetime", &Imp::sizeOverLifeModule},
    {"gr_size_by_speed", &Imp::sizeBySpeedModule},
    {"gr_rotation_over_lifetime", &Imp::rotationOverLifeModule},
    {"gr_rotation_by_speed", &Imp::rotationBySpeedModule},
    {"gr_texture_sheet_animation", &Imp::textureSheetModule},
    {"gr_texture_sheet_animation_animation", &Imp::singleRow},
    {"gr_renderer", &Imp::renderer},
    {"gr_renderer_soft", &Imp::soft},
};
const Key<int32_t> kInts[] = {
    {"gr_texture_sheet_animation_tiles_x", &Imp::tilesX},
    {"gr_texture_sheet_animation_tiles_y", &Imp::tilesY},
    {"gr_texture_sheet_animation_row", &Imp::row},
    {"gr_texture_sheet_animation_cycles", &Imp::cycles},
    {"gr_renderer_layer_priority", &Imp::layerPriority},
};
// These fields are set from text into the system's own heap, which is why applyProperty takes the
// heap along with the record.
const Key<TQFieldController> kControllers[] = {
    {"start_lifetime", &Imp::startLifetime},
    {"start_speed", &Imp::startSpeed},
    {"start_size", &Imp::startSize},
    {"start_rotation", &Imp::startRotation},
    {"start_color", &Imp::startColor},
    {"gr_emission_rate", &Imp::emissionRate},
    {"gr_shape_angle", &Imp::coneAngle},
    {"gr_color_over_lifetime_color", &Imp::colorOverLife},
    {"gr_color_by_speed_color", &Imp::colorBySpeed},
    {"gr_size_over_lifetime_size", &Imp::sizeOverLife},
    {"gr_size_by_speed_size", &Imp::sizeBySpeed},
    {"gr_rotation_over_lifetime_rotational_velocity", &Imp::rotationOverLife},
    {"gr_rotation_by_speed_rotational_velocity", &Imp::rotationBySpeed},
    {"gr_texture_sheet_animation_frames_over_time", &Imp::framesOverTime},
};
const Key<vec2> kVec2s[] = {
    {"gr_color_by_speed_speed_range", &Imp::colorSpeedRange},
    {"gr_size_by_speed_speed_range", &Imp::sizeSpeedRange},
    {"gr_rotation_by_speed_speed_range", &Imp::rotationSpeedRange},
};

// For properties given by name. The position of the name in `names` is the number stored, so each
// list must keep the order of its enum: "Cone" is entry 2, the value of SHAPE_CONE.
struct NamedKey {
    const char* key;
    int32_t Imp::*field;
    const char* const* names;
    int count;
};
const char* const kRateModes[] = {"Time", "Distance"};
const char* const kShapes[] = {"Sphere", "Hemisphere", "Cone", "Box", "Mesh", "Circle", "Edge"};
const char* const kRenderModes[] = {"Billboard", "StretchedBillboard", "HorizontalBillboard", "VerticalBillboard"};
const char* const kShaders[] = {"Additive", "SystemLit", "ParticleLit", "Unlit", "Distortion"};
const char* const kSpaces[] = {"World", "Local"};
// The last column is the length of the name list and must change with it, or nameIndex misses the
// last names or reads past the end.
const NamedKey kNamed[] = {
    {"gr_emission_rate_mode", &Imp::rateMode, kRateModes, 2},
    {"gr_shape_shape", &Imp::shape, kShapes, 7},
    {"gr_renderer_render_mode", &Imp::renderMode, kRenderModes, 4},
    {"gr_renderer_shader", &Imp::shader, kShaders, 5},
};

// Exact, case-sensitive match. The -1 for an unknown name tells the caller to keep the current
// value.
int nameIndex(const char* const* names, int count, const char* value)
{
    for (int i = 0; i < count; ++i)
        if (strcmp(names[i], value) == 0) return i;
    return -1;
}

// i32 fields read as atof truncated toward zero, saturating.
int32_t truncated(const char* value)
{
    double v = atof(value);
    // Only NaN differs from itself. It is caught here, and the limits below are tested before the
    // cast, because converting a NaN or out-of-range double to int32_t is undefined. "3.9" gives
    // 3, "-3.9" gives -3 and "1e12" gives INT32_MAX.
    if (!(v == v)) return 0;
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : (int32_t)v;
}

// The renderer keys whose change needs a new material.
bool shapesMaterial(const char* key)
{
    // buildMaterial reads the shader, the soft flag, both textures and the layer priority. A
    // further key it comes to depend on must be added here, or a change to it would not show until
    // something else forces a rebuild.
    static const char* const keys[] = {"gr_renderer_shader",         "gr_renderer_bend_normal",
                                       "gr_renderer_soft",           "gr_renderer_texture_color",
                                       "gr_renderer_texture_normals", "gr_renderer_layer_priority"};
    for (const char* k : keys)
        if (strcmp(k, key) == 0) return true;
    return false;
}

// Returns whether the key is known, not whether the value was taken: a refused value still gives
// true and leaves the field alone. In the one-line returns the comma operator does the assignment
// first and then yields true.
bool applyProperty(Imp& r, TQMiniHeap& heap, const char* key, const char* value)
{
    for (const auto& k : kFloats)
        if (!strcmp(k.key, key)) return r.*k.field = (float)atof(value), true;
    // Only text that atoi reads as 1 switches a flag on; "true" and "2" both switch it off.
    for (const auto& k : kBools)
        if (!strcmp(k.key, key)) return r.*k.field = atoi(value) == 1, true;
    for (const auto& k : kInts)
        if (!strcmp(k.key, key)) return r.*k.field = truncated(value), true;
    for (const auto& k : kControllers)
        if (!strcmp(k.key, key)) return (r.*k.field).set(heap, value), true;
    for (const auto& k : kVec2s)
        if (!strcmp(k.key, key)) return r.*k.field = vec2(value), true;
    for (const auto& k : kNamed) {
        // strcmp is nonzero for a different key, so this skips rows that do not match.
        if (strcmp(k.key, key)) continue;
        int i = nameIndex(k.names, k.count, value);
        if (i >= 0) r.*k.field = i;
        return true;
    }
    if (!strcmp(key, "duration")) {
        // The rule of setDuration: a negative duration is refused.
        float d = (float)atof(value);
        // NaN fails this comparison too. Where setDuration raises, the text path quietly keeps the
        // old duration.
        if (d >= 0.0f) r.duration = d;
        return true;
    }
    if (!strcmp(key, "max_particles")) {
        int32_t n = truncated(value);
        // "20000" is stored as 16384, while "-5" leaves the current limit in place.
        if (n >= 0) r.maxParticles = clampedMaxParticles(n);
        return true;
    }
    if (!strcmp(key, "simulation_space") || !strcmp(key, "gr_force_over_lifetime_space")) {
        int i = nameIndex(kSpaces, 2, value);
        // The first letter tells the two keys apart: 's' for simulation_space, 'g' for the force
        // space. Index 1 is "Local", so the flag is true for local and false for world.
        if (i >= 0) (key[0] == 's' ? r.localSpace : r.forceLocal) = i == 1;
        return true;
    }
    if (!strcmp(key, "gr_shape_box")) return r.boxSize = vec3(value), true;
    // "gr_force_over_lifetime_x", "_y", "_z".
    const char* force = "gr_force_over_lifetime_";
    size_t f = strlen(force);
    // Once the prefix has matched, key[f] is at worst the terminator, which fails the range test
    // before key[f + 1] is read. A key ending in "_y" sets force[1].
    if (!strncmp(key, force, f) && key[f] >= 'x' && key[f] <= 'z' && key[f + 1] == '\0')
        return r.force[key[f] - 'x'].set(heap, value), true;
    if (!strcmp(key, "gr_renderer_texture_color") || !strcmp(key, "gr_renderer_texture_normals")) {
        // Loaded before the assignment, so if the load raises, the record keeps its old texture.
        TQHandle texture = TQ3DTexture::load(value);
        TQ3DTexture::assign(strstr(key, "color") ? &r.colorTexture : &r.normalTexture, texture);
        return true;
    }
    // "gr_emission_bursts_<k>_time" and "..._amount", k = 0..3.
    const char* prefix = "gr_emission_bursts_";
    size_t n = strlen(prefix);
    // The tests run left to right and stop at the terminator, so a short key is never read past
    // its end. For "gr_emission_bursts_2_time" the digit picks bursts[2] and key + n + 2 points at
    // "time". Any other ending falls through to the unknown-key result.
    if (!strncmp(key, prefix, n) && key[n] >= '0' && key[n] <= '3' && key[n + 1] == '_') {
        TQParticleSystemBurst& b = r.bursts[key[n] - '0'];
        if (!strcmp(key + n + 2, "time")) return b.time = (float)atof(value), true;
        if (!strcmp(key + n + 2, "amount")) return b.amount = atoi(value), true;
    }
    return false;
}

} // namespace

void TQParticleSystem::setProperty(const char* key, const char* value)
{
    if (!key || !value) return;
    // Only marks the material; the next updateRecord rebuilds it, so several changes between two
    // updates cost one rebuild. An unknown key is ignored without an error.
    if (applyProperty(imp(), heap(), key, value) && shapesMaterial(key)) imp().materialValid = false;
}

// ---------------------------------------------------------------- operations

void TQParticleSystem::emitInWorldSpace(int count, const vec3& position, const quat4& rotation)
{
    // Builds the placement matrix with the translation in elements 12 to 14. Unlike emit(), this
    // spawns at once instead of waiting for a simulation step.
    mat4a m;
    m.rotation(rotation);
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    const Imp& r = imp();
    // Start values are drawn at the current point of the cycle as a fraction: 1.5 s into a 5 s
    // cycle gives 0.3. A zero duration uses 0 rather than dividing by it.
    float t = r.duration > 0.0f ? r.cycleTime / r.duration : 0.0f;
    TQParticleSystem_emit(imp(), heap(), t, count, m, 0.0f);
}

void TQParticleSystem::setDuration(float seconds)
{
    if (seconds < 0.0f) TQ_RAISE("Invalid duration");
    imp().duration = seconds;
}

float TQParticleSystem::getRate() const
{
    float v = 0.0f;
    // Takes a single sample at 0, so a rate that varies over the cycle is reported by that one
    // value.
    imp().emissionRate.eval(heap(), 0.0f, &v, 0.0f, false);
    return v;
}

void TQParticleSystem::setRate(float rate) { imp().emissionRate.set1(heap(), rate); }

// Only adds to the pending amount, so repeated calls accumulate; no particle is made here.
void TQParticleSystem::emit(int count) { imp().pendingEmission += (float)count; }

void TQParticleSystem::setMaxParticles(int count)
{
    // A negative count raises here, while the same value as text is ignored. Only the limit
    // changes; the ring is not resized in this call.
    if (count < 0) TQ_RAISE("Invalid number of max particles");
    imp().maxParticles = clampedMaxParticles(count);
}

void TQParticleSystem::play()
{
    // Resets the clock and state alone; particles already in the ring stay. Playback enters
    // through START_DELAY even when the delay is 0.
    Imp& r = imp();
    r.cycleTime = r.totalTime = 0.0f;
    r.state = Imp::START_DELAY;
}

void TQParticleSystem::pause() { TQ_RAISE("Not implemented"); }

// The start delay and prewarm count as playing, so this can be true before the first particle
// appears.
bool TQParticleSystem::isPlaying() const { return imp().state != Imp::IDLE && imp().state != Imp::STOPPED; }

void TQParticleSystem::setTime(float t)
{
    Imp& r = imp();
    // Going forward runs only the difference: from 5 s to 7 s simulates 2 s. Going back, or to the
    // same time, restarts the clock and simulates from zero, so 5 s to 3 s runs 3 s. Either way
    // simulate() caps the span.
    if (t > r.totalTime) {
        simulate(t - r.totalTime);
        return;
    }
    r.cycleTime = r.totalTime = 0.0f;
    r.state = Imp::START_DELAY;
    simulate(t);
}

void TQParticleSystem::simulate(float t)
{
    // Never a negative step, and at most MAX_SIM_STEPS of them per call.
    if (!(t > 0.0f)) t = 0.0f;
    // 1800 steps of 1/30 s make 60 s; time asked for beyond that is dropped.
    const float most = MAX_SIM_STEPS * SIM_STEP;
    if (t > most) t = most;
    int steps = 0;
    // A t of 0.05 runs one step of 1/30 s here and leaves about 0.017 s for the call after the
    // loop. The step count guards against rounding in the repeated subtraction adding extra steps.
    while (t > SIM_STEP && steps < MAX_SIM_STEPS) {
        t -= SIM_STEP;
        TQParticleSystem_simulate(m_index, imp(), SIM_STEP, 0.0f);
        ++steps;
    }
    // Runs even when nothing is left, so simulate(0) still makes one step of zero length.
    TQParticleSystem_simulate(m_index, imp(), t, 0.0f);
}

vec3 TQParticleSystem::getSize() const
{
    const Imp& r = imp();
    // Zero extent when the shape module is off. A box gives half its edges, so the default box of
    // 1 yields 0.5 per axis; every other shape gives its radius on all three axes.
    if (!r.shapeModule) return vec3(0.0f);
    if (r.shape == Imp::SHAPE_BOX) return r.boxSize * 0.5f;
    return vec3(r.radius);
}

// ---------------------------------------------------------------- the material

void TQParticleSystem::buildMaterial()
{
    Imp& r = imp();
    // The old material belongs to the system's handle and would live on beside the new one if it
    // were not given up before r.material is overwritten.
    TQComponentTable_requestDeletion(r.material);
    r.material = TQMaterial::createForParticleSystem(r.pair.self);
    TQMaterial m(r.material);
    m.setLayerPriority(r.layerPriority);
    auto id = [](const char* name) { return TQStringMap::fetchId(name); };
    switch (r.shader) {
    case Imp::SHADER_ADDITIVE: m.setShader(TQShader::load("/tqengine/pipeline/particles2.additive.shader")); break;
    // Both lit modes build the same material, with the same shader and feature switches.
    case Imp::SHADER_SYSTEM_LIT:
    case Imp::SHADER_PARTICLE_LIT:
        m.setShader(TQShader::load("/tqengine/pipeline/particles2.lit.shader"));
        m.setFeatureEnabled(id("f_splat_normal"), true);
        m.setFeatureEnabled(id("f_splat_sh"), false);
        break;
    case Imp::SHADER_UNLIT: m.setShader(TQShader::load("/tqengine/pipeline/particles2.simple.shader")); break;
    case Imp::SHADER_DISTORTION:
        m.setShader(TQShader::load("/tqengine/pipeline/particles2.distortion.shader"));
        break;
    default: break;
    }
    if (r.shader != Imp::SHADER_DISTORTION) {
        // The white fallback goes to the material only. r.colorTexture stays null, so the record
        // still shows that no texture was chosen.
        TQHandle color = r.colorTexture != TQHandle::null ? r.colorTexture : TQ3DTexture::load("/tqengine/white.png");
        m.setTexture(id("t_color"), color, 0, 0);
    }
    m.setFeatureEnabled(id("f_soft_particles"), r.soft);
    if (r.shader == Imp::SHADER_SYSTEM_LIT || r.shader == Imp::SHADER_PARTICLE_LIT ||
        r.shader == Imp::SHADER_DISTORTION) {
        TQHandle normals = r.normalTexture != TQHandle::null ? r.normalTexture
                                                             : TQ3DTexture::load("/tqengine/pipeline/zposnormal.png");
        m.setTexture(id("t_normals"), normals, 0, 0);
    }
    // Set last, so if a shader or texture load raises, the flag stays false and the next update
    // tries again.
    r.materialValid = true;
}

// ---------------------------------------------------------------- update

void TQParticleSystem_updateRecord(int index)
{
    Imp& r = TQParticleSystem::s_entries[index];
    // Covers three cases: no material yet, a material deleted from elsewhere, and a property
    // change that cleared materialValid.
    if (r.material == TQHandle::null || !r.material.isValid() || !r.materialValid)
        TQParticleSystem(r.pair.self).buildMaterial();
    float dt = TQEngine_getSimulationDeltaTime(), e = TQEngine_getEditorDeltaTime();
    if (dt > TQParticleSystem::STEP) {
        // Long frames in steps of 1/15 s, at most MAX_FRAME_STEPS of them.
        float h = dt;
        // 60 steps of 1/15 s make 4 s. A 10 s frame therefore advances the system by 4 s and the
        // rest is dropped.
        const float most = TQParticleSystem::MAX_FRAME_STEPS * TQParticleSystem::STEP;
        if (h > most) h = most;
        // A frame of 0.1 s runs one step of about 0.067 s here and the remaining 0.033 s below.
        // Steps of a split frame pass 0 as the editor time; only an unsplit frame passes e.
        while (h > TQParticleSystem::STEP) {
            h -= TQParticleSystem::STEP;
            TQParticleSystem_simulate(index, r, TQParticleSystem::STEP, 0.0f);
        }
        TQParticleSystem_simulate(index, r, h, 0.0f);
    } else {
        TQParticleSystem_simulate(index, r, dt, e);
    }
}

void TQParticleSystem::update()
{
    // The walk starts at 1 to leave the reserved record alone. It is given the ways to reach a
    // record's pair, move a record, drop one and update one.
    TQComponentTable_walk(
        s_count, 1, [](int i) -> TQHandleDependencyPair& { return s_entries[i].pair; },
        [](int from, int to) {
            // A plain copy duplicates the ring pointer and the heap's pointers. The source is
            // therefore zeroed afterwards, leaving one owner, and the heap must move with its
            // record because both are found by the same index.
            s_entries[to] = s_entries[from];
            s_heaps[to] = s_heaps[from];
            memset((void*)&s_entries[from], 0, sizeof(Imp));
            memset((void*)&s_heaps[from], 0, sizeof(TQMiniHeap));
        },
        [](int i) {
            // Release must come before the memset, which wipes the pointers and handles that it
            // needs.
            releaseRecord(s_entries[i], s_heaps[i]);
            memset((void*)&s_entries[i], 0, sizeof(Imp));
        },
        TQParticleSystem_updateRecord, TQComponentTable_nothing());
}

const char* TQParticleSystem::check()
{
    // The count is tested first because it bounds the loop below. The walk stops at the first
    // broken rule.
    if (s_count < 1 || s_count > MAX_SYSTEMS) return "count outside the table";
    for (int i = 1; i < s_count; ++i) {
        const Imp& r = s_entries[i];
        if (r.pair.self == TQHandle::null || !r.pair.self.isValid()) return "record without a live handle";
        // Handles find their record by this value, so it must follow whenever a record moves to
        // another index.
        if (r.pair.self.getValue() != i) return "handle does not resolve to its record";
        if (r.liveCount < 0 || r.liveCount > r.ringCapacity) return "live count outside the ring";
        // Tested only once a ring exists, since a new system has capacity 0. A full ring, with
        // liveCount equal to the capacity, is valid, but the start must be a real slot.
        if (r.ringCapacity > 0 && (r.ringStart < 0 || r.ringStart >= r.ringCapacity)) return "ring start outside";
        // The end of the cycle is included, so cycleTime may equal duration. With a duration of 0
        // there is no range to test.
        if (r.duration > 0.0f && (r.cycleTime < 0.0f || r.cycleTime > r.duration)) return "cycle time outside";
        if (!s_heaps[i].base) return "record without a heap";
    }
    return nullptr;
}
