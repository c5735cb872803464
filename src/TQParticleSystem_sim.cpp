// Particle systems: the playback step, the simulation step with its modules,
// and emission into the ring.

#include "TQParticleSystem.h"

#include "TQCamera.h"
#include "TQEntity.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQRandom.h"
#include "TQSplat.h"
#include "TQStringMap.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

using Imp = TQParticleSystemImp;

const float kPi = 3.14159265358979f;
// Prewarm advances in these fixed steps, whatever the frame time or playback speed. A 5 second
// duration takes 40 of them, unless MAX_PREWARM_STEPS ends the loop sooner.
const float kPrewarmStep = 0.125f;

float r01() { return TQParticleSystem_randomFloat0To1(); }

// The mix goes straight to the controller. Emission passes -1, while most modules in the particle
// loop pass the particle's stored random, so one particle keeps the same mix for its whole life.
float evalF(const TQFieldController& c, const TQMiniHeap& heap, float t, float mix)
{
    float v;
    c.eval(heap, t, &v, mix, false);
    return v;
}

vec4 evalC(const TQFieldController& c, const TQMiniHeap& heap, float t, float mix)
{
    vec4 v;
    c.eval(heap, t, &v, mix, false);
    return v;
}

// A controller as the particle loop reads it (T float or vec4): a fixed one
// (see isFixed) is evaluated once per step, and a module that is off is
// never evaluated.
template <typename T>
struct StepValue {
    // Both members are references, so a StepValue must not outlive the controller or the heap it
    // was built from.
    const TQFieldController& c;
    const TQMiniHeap& heap;
    // False for a module that is off as well as for a varying controller, so a test for "varies"
    // has to check the module's switch too, as needLife does.
    bool fixed;
    T value;
    StepValue(bool on, const TQFieldController& c_, const TQMiniHeap& h)
        : c(c_), heap(h), fixed(on && c_.isFixed()), value()
    {
        if (fixed) c.eval(heap, 0.0f, &value, 0.0f, false);
    }
    T at(float t, float mix) const
    {
        if (fixed) return value;
        T v;
        c.eval(heap, t, &v, mix, false);
        return v;
    }
};
using StepScalar = StepValue<float>;
using StepColor = StepValue<vec4>;

// A unit vector, or zero for a vector of no direction (a Box shape whose
// start speed is 0 must give a zero velocity, not NaN).
vec3 unitOrZero(const vec3& v)
{
    double lengthSq = (double)v.magnitudeSquared();
    // The negated comparison also catches NaN, and an infinite squared length is refused because
    // its reciprocal root would be meaningless.
    if (!(lengthSq > 0.0) || !std::isfinite(lengthSq)) return vec3(0.0f);
    return v * (float)(1.0 / std::sqrt(lengthSq));
}

// Uses only the three axis columns and leaves out the translation in m[12] to m[14]. The matrix's
// scale stays in the result, so a unit vector does not necessarily come out with length 1.
vec3 direction(const mat4a& m, const vec3& v)
{
    return vec3(m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z, m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z,
                m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z);
}

mat4a worldOf(const Imp& r)
{
    return r.pair.dependency != TQHandle::null ? *TQEntity(r.pair.dependency).getWorldMatrix()
                                               : mat4a::createIdentity();
}

// s of a speed within a range (a zero-width range gives the last key's
// value at or above it, through the controller's clamping).
float speedFraction(float speed, const vec2& range) { return (speed - range.x) / (range.y - range.x); }

// The cycle time kept within [0, duration]: what a step past the end left
// over, in whole cycles.
float wrapped(float t, float duration)
{
    // This also keeps a zero duration away from fmod, which would return NaN. With a duration of
    // 2, a time of 5 becomes 1 and a time of exactly 2 becomes 0.
    if (!(duration > 0.0f)) return 0.0f;
    if (t >= duration) t = std::fmod(t, duration);
    return t < 0.0f ? 0.0f : t;
}

// The sheet arithmetic divides and takes remainders by these counts, so a count of zero or less is
// read as 1.
int tiles(int n) { return n < 1 ? 1 : n; }

// Replaces the ring and the mesh together, because the mesh is sized for one quad per ring slot.
// Every live particle is dropped, as the old storage is freed without being copied.
void rebuildRing(Imp& r)
{
    if (r.particles) TQ_FREE(r.particles);
    r.particles = nullptr;
    r.ringCapacity = r.ringStart = r.liveCount = 0;
    int n = r.maxParticles;
    if (n > 0) r.particles = (TQParticleSystemParticle*)TQ_MALLOC(sizeof(TQParticleSystemParticle) * (size_t)n);
    r.ringCapacity = n;
    auto id = [](const char* name) { return TQStringMap::fetchId(name); };
    const TQMeshField fields[6] = {
        {TQMeshField::CPU, 0, 'f', 3, id("a_pos")},   {TQMeshField::CPU, 12, 'f', 1, id("a_splat")},
        {TQMeshField::CPU, 16, 'f', 2, id("a_uv")},   {TQMeshField::CPU, 32, 'f', 4, id("a_mult")},
        {TQMeshField::CPU, 48, 'B', 3, id("a_norm")}, {TQMeshField::CPU, 52, 'B', 3, id("a_tang")},
    };
    // Each quad takes 6 indices and 4 vertices of 56 bytes. The offsets in the field table must
    // match the memcpy targets in perFrameUpdate: position, splat and uv from 0, colour at 32,
    // normal at 48 and tangent at 52.
    TQMesh::assign(&r.mesh, TQMesh::createMutableMesh(n * 6, n * 4, 56, 6, fields, 0));
}

} // namespace

// ---------------------------------------------------------------- emission

void TQParticleSystem_emit(Imp& r, TQMiniHeap& heap, float t, int count, const mat4a& matrix, float ageOffset)
{
    // The length of the matrix's x axis stands for the whole scale, so a non-uniform scale affects
    // particle size through x alone.
    float scale = vec3(matrix.m[0], matrix.m[1], matrix.m[2]).magnitude();
    // Runs before the count is checked, so a changed maxParticles takes effect even on a step that
    // emits nothing. processUpdate therefore calls this function with a count of 0 as well.
    if (r.ringCapacity != r.maxParticles || (r.maxParticles > 0 && !r.particles)) rebuildRing(r);
    if (r.ringCapacity <= 0 || count <= 0) return;
    // More than a ring's worth would only overwrite itself.
    if (count > r.ringCapacity) count = r.ringCapacity;
    int tx = tiles(r.tilesX), ty = tiles(r.tilesY);
    for (int k = 0; k < count; ++k) {
        // The start values are evaluated again for each particle, all at the same cycle fraction
        // t, so particles of one batch can still differ.
        float lifetime = evalF(r.startLifetime, heap, t, -1.0f);
        float speed = evalF(r.startSpeed, heap, t, -1.0f);
        float size = evalF(r.startSize, heap, t, -1.0f);
        float rotation = evalF(r.startRotation, heap, t, -1.0f);
        vec4 color = evalC(r.startColor, heap, t, -1.0f);
        vec3 p(0.0f), d(0.0f, 0.0f, 1.0f);
        if (r.shapeModule) {
            const float R = r.radius;
            switch (r.shape) {
            case Imp::SHAPE_SPHERE:
            case Imp::SHAPE_HEMISPHERE: {
                // At most a few draws in practice; a bound keeps a broken
                // generator from spinning.
                for (int tries = 0; tries < 64; ++tries) {
                    float x = r01() - 0.5f, y = r01() - 0.5f;
                    // The hemisphere takes z from 0 to 0.5 only, which keeps its points and
                    // directions on the +z side.
                    float z = r.shape == Imp::SHAPE_SPHERE ? r01() - 0.5f : r01() * 0.5f;
                    p = vec3(x, y, z);
                    if (p.magnitude() <= 0.5f) break;
                }
                if (r.emitFromShell) {
                    // A point almost at the centre has no usable direction, so it is replaced by
                    // one on the y axis before being pushed out to the shell.
                    if (p.magnitude() < 0.0001f) p = vec3(0.0f, 0.5f, 0.0f);
                    p = unitOrZero(p) * 0.5f;
                }
                // Only the direction of d matters, since it is normalised after the switch. The
                // point itself lies within 0.5 of the centre, so doubling it and multiplying by R
                // fills a sphere of radius R.
                d = p * 2.0f;
                p = p * 2.0f * R;
                break;
            }
            case Imp::SHAPE_CONE: {
                float a = evalF(r.coneAngle, heap, t, -1.0f);
                float spread = a > 0.00001f ? std::atan(a * 0.5f * kPi / 180.0f) : 0.0f;
                // The start position lies on the particle's own line of travel, this fraction of R
                // away from the origin.
                float kk = r01();
                float qx = 0, qy = 0;
                if (r.emitFromShell) {
                    float theta = 2.0f * kPi * r01();
                    qx = std::sin(theta);
                    qy = std::cos(theta);
                } else {
                    // Draws points in a square until one falls inside the unit circle, which
                    // spreads them evenly over the disc.
                    for (int tries = 0; tries < 64; ++tries) {
                        qx = (r01() - 0.5f) * 2.0f;
                        qy = (r01() - 0.5f) * 2.0f;
                        if (qx * qx + qy * qy <= 1.0f) break;
                    }
                }
                d = unitOrZero(vec3(spread * qx, spread * qy, 1.0f));
                p = d * kk * R;
                break;
            }
            case Imp::SHAPE_BOX: {
                d = vec3(0.0f, 0.0f, speed);
                float x = r01() - 0.5f, y = r01() - 0.5f, z = r01() - 0.5f;
                p = vec3(x, y, z);
                if (r.emitFromShell) {
                    // Picks one of six faces: face / 2 is the axis and an odd number means the
                    // positive side, so face 3 sets y to 0.5. The clamp below covers a draw of
                    // exactly 1, which would otherwise index past z.
                    int face = (int)(6.0f * r01());
                    if (face > 5) face = 5;
                    (&p.x)[face / 2] = face % 2 ? 0.5f : -0.5f;
                }
                // Scaling comes after the shell step, so the faces at -0.5 and 0.5 land on the
                // box's real sides, half of boxSize from the centre.
                p = vec3(p.x * r.boxSize.x, p.y * r.boxSize.y, p.z * r.boxSize.z);
                break;
            }
            case Imp::SHAPE_CIRCLE:
                if (r.emitFromShell) {
                    float theta = 2.0f * kPi * r01();
                    p = vec3(0.5f * std::sin(theta), 0.5f * std::cos(theta), 0.0f);
                } else {
                    for (int tries = 0; tries < 64; ++tries) {
                        float x = r01() - 0.5f, y = r01() - 0.5f;
                        p = vec3(x, y, 0.0f);
                        if (p.magnitude() <= 0.5f) break;
                    }
                }
                d = vec3(0.0f, 0.0f, 1.0f);
                p = p * 2.0f * R;
                break;
            default: break; // Mesh and Edge: from the origin along +z
            }
            // Replaces only the direction; the start position chosen by the shape stays.
            if (r.randomDirection) {
                float x = r01() - 0.5f, y = r01() - 0.5f, z = r01() - 0.5f;
                d = vec3(x, y, z);
            }
        }
        d = unitOrZero(d) * speed;
        // World-space particles are converted once, at birth, and no longer follow the entity.
        // Local ones stay in entity space and are transformed on each draw in perFrameUpdate, so
        // scaling their size here would count the scale twice.
        if (!r.localSpace) {
            d = direction(matrix, d);
            p = matrix * p;
            size *= scale;
        }
        uint8_t row = 0, frame = 0;
        if (r.textureSheetModule && r.singleRow) {
            // A row setting of 0 picks a random row, and other values count from 1. With 4
            // columns, a setting of 3 chooses row 2, whose first frame is 8.
            int chosen = r.row == 0 ? TQRandom_next() % ty : r.row - 1;
            row = (uint8_t)chosen;
            frame = (uint8_t)(chosen * tx);
        }
        // The next slot after the live run, wrapping round. With capacity 4, start 3 and 2 alive,
        // slots 3 and 0 are taken and slot 1 is next. When the ring is full this is ringStart
        // itself, so the oldest particle is overwritten and the start moves on.
        int slot = (r.ringStart + r.liveCount) % r.ringCapacity;
        if (r.liveCount < r.ringCapacity) ++r.liveCount;
        else r.ringStart = (r.ringStart + 1) % r.ringCapacity;
        TQParticleSystemParticle& q = r.particles[slot];
        // The color and size that perFrameUpdate draws stay zero until the loop in processUpdate
        // derives them from startColor and startSize.
        memset((void*)&q, 0, sizeof(q));
        q.position = p;
        q.velocity = d;
        q.startColor = color;
        q.rotation = rotation * kPi / 180.0f;
        q.lifetime = lifetime;
        // Stored as a half size, because the billboard corners lie at -1 and 1: a start size of 2
        // is stored as 1 and drawn 2 wide.
        q.startSize = size * 0.5f;
        q.row = row;
        q.frame = frame;
        // processUpdate passes its dt here and then adds the same dt in its loop, so a new
        // particle ends its first step at age 0.
        q.age = -ageOffset;
        q.random = r01();
    }
}

// ---------------------------------------------------------------- the simulation step

void TQParticleSystem_processUpdate(int index, Imp& r, float t, float dt, bool emitOn)
{
    TQMiniHeap& heap = TQParticleSystem::s_heaps[index];
    // The cycle fraction is taken at the end of the step. It can pass 1 when a prewarm step runs
    // over the end of the cycle.
    float nt = r.duration > 0.0f ? (t + dt) / r.duration : 0.0f;
    mat4a M = worldOf(r);
    vec3 P(M.m[12], M.m[13], M.m[14]);
    if (r.emission && emitOn) {
        float rate = evalF(r.emissionRate, heap, nt, -1.0f);
        // Mode 0 emits per second, any other mode per unit of distance moved since the last step.
        // The fraction carries over: at rate 10 and a dt of 0.016, each step adds 0.16 and the
        // first particle comes on the seventh step, with 0.12 left.
        r.pendingEmission += rate * (r.rateMode == 0 ? dt : (P - r.lastPosition).magnitude());
        // The window includes its start and excludes its end, so a burst on the boundary between
        // two adjoining steps fires only in the second. A burst at time 0 fires in the step that
        // starts the cycle.
        for (const TQParticleSystemBurst& b : r.bursts)
            if (b.amount > 0 && t <= b.time && b.time < t + dt) r.pendingEmission += (float)b.amount;
    }
    // Updated even while emission is off, so that distance covered in the meantime is not emitted
    // in one go when it comes back on.
    r.lastPosition = P;
    // Without this, an infinite or NaN amount would survive every later addition and subtraction.
    if (!std::isfinite(r.pendingEmission)) r.pendingEmission = 0.0f;
    double owed = r.pendingEmission > 0.0f ? std::floor((double)r.pendingEmission) : 0.0;
    // Converting a value beyond the int range is undefined, so it is capped first. The full owed
    // amount is still subtracted below, which leaves no backlog when the count was capped.
    int n = owed >= (double)INT_MAX ? INT_MAX : (int)owed;
    // Emission comes before the particle loop, so new particles get their modules, colour and size
    // in this same step.
    TQParticleSystem_emit(r, heap, nt, n, M, dt);
    r.pendingEmission -= (float)owed;

    if (r.liveCount <= 0) return;
    mat4a inverse = invert(M);
    int tx = tiles(r.tilesX), ty = tiles(r.tilesY);
    const StepScalar forceX(r.forceModule, r.force[0], heap), forceY(r.forceModule, r.force[1], heap),
        forceZ(r.forceModule, r.force[2], heap);
    const StepScalar rotationOverLife(r.rotationOverLifeModule, r.rotationOverLife, heap);
    const StepScalar rotationBySpeed(r.rotationBySpeedModule, r.rotationBySpeed, heap);
    const StepColor colorOverLife(r.colorOverLifeModule, r.colorOverLife, heap);
    const StepColor colorBySpeed(r.colorBySpeedModule, r.colorBySpeed, heap);
    const StepScalar sizeOverLife(r.sizeOverLifeModule, r.sizeOverLife, heap);
    const StepScalar sizeBySpeed(r.sizeBySpeedModule, r.sizeBySpeed, heap);
    const StepScalar framesOverTime(r.textureSheetModule, r.framesOverTime, heap);
    // The settings in locals: the particle writes below could otherwise
    // alias the record's fields, and every particle would read them again.
    const bool forceOn = r.forceModule, rotationLifeOn = r.rotationOverLifeModule,
               rotationSpeedOn = r.rotationBySpeedModule, colorLifeOn = r.colorOverLifeModule,
               colorSpeedOn = r.colorBySpeedModule, sizeLifeOn = r.sizeOverLifeModule,
               sizeSpeedOn = r.sizeBySpeedModule, sheetOn = r.textureSheetModule, singleRow = r.singleRow;
    const bool local = r.localSpace, forceLocal = r.forceLocal;
    const float gravity = r.gravityMultiplier, cycles = (float)r.cycles;
    const vec2 rotationRange = r.rotationSpeedRange, colorRange = r.colorSpeedRange, sizeRange = r.sizeSpeedRange;
    // The life fraction and the speed only where a controller reads them.
    const bool needLife = (forceOn && !(forceX.fixed && forceY.fixed && forceZ.fixed)) ||
                          (rotationLifeOn && !rotationOverLife.fixed) || (colorLifeOn && !colorOverLife.fixed) ||
                          (sizeLifeOn && !sizeOverLife.fixed) || (sheetOn && !framesOverTime.fixed);
    const bool needSpeed = rotationSpeedOn || colorSpeedOn || sizeSpeedOn;
    // What the force and gravity add to a velocity; a fixed force and the
    // gravity add the same to every particle.
    auto forceAdded = [&](const vec3& f) {
        return forceLocal == local ? f : forceLocal ? direction(M, f) * dt : direction(inverse, f) * dt;
    };
    const bool forceFixed = forceX.fixed && forceY.fixed && forceZ.fixed;
    // A force that is the same for all particles is converted to the velocity's space once per
    // step, not once per particle.
    const vec3 fixedForce = forceFixed ? forceAdded(vec3(forceX.value, forceY.value, forceZ.value)) : vec3(0.0f);
    const float fall = 9.81f * dt * gravity;
    // Gravity points down in the world, so for local particles it goes through the inverse matrix.
    // Drawing applies the world matrix again, which restores the world direction and strength.
    const vec3 localFall = direction(inverse, vec3(0.0f, -9.81f * gravity, 0.0f)) * dt;
    // Survivors pack from the ring start: the write slot never passes the
    // read slot, and until the first death they are the same.
    TQParticleSystemParticle* const first = r.particles;
    TQParticleSystemParticle* const end = r.particles + r.ringCapacity;
    const int live = r.liveCount;
    int survivors = live;
    // Two forms of the loop: one for systems whose enabled modules all hold
    // one value (no life fraction, speed or fresh draw per particle), the
    // other for everything else.
    auto step = [&](auto perParticle) {
        constexpr bool varying = decltype(perParticle)::value;
        TQParticleSystemParticle* in = r.particles + r.ringStart;
        TQParticleSystemParticle* out = in;
        for (int k = 0; k < live; ++k, in = in + 1 == end ? first : in + 1) {
            float age = in->age + dt;
            // A dead particle is skipped without moving the write slot, so the next survivor is
            // copied into its place. With A, B and C alive, B's death moves C into B's slot and
            // the age order is kept. A lifetime of 0 dies in its first step.
            if (age >= in->lifetime) {
                --survivors;
                continue;
            }
            if (out != in) *out = *in;
            TQParticleSystemParticle& q = *out;
            out = out + 1 == end ? first : out + 1;
            q.age = age;
            vec3 v = q.velocity;
            // Colour and size start again from the birth values each step, so the modules do not
            // compound. Velocity and rotation, in contrast, accumulate in the particle.
            vec4 color = q.startColor;
            float size = q.startSize;
            if constexpr (!varying) {
                if (forceOn) v = v + fixedForce;
                if (!local) v.y -= fall;
                else v = v + localFall;
                if (rotationLifeOn) q.rotation += rotationOverLife.value * dt * kPi / 180.0f;
                if (colorLifeOn) {
                    const vec4& c = colorOverLife.value;
                    color = vec4(color.x * c.x, color.y * c.y, color.z * c.z, color.w * c.w);
                }
                if (sizeLifeOn) size *= sizeOverLife.value;
            } else {
                // A particle that gets here has an age below its lifetime, so one emitted by this
                // step has a positive lifetime to divide by and a fraction from 0 up to, but not
                // including, 1.
                float u = needLife ? age / q.lifetime : 0.0f, m = q.random;
                if (forceOn)
                    v = v + (forceFixed ? fixedForce
                                        : forceAdded(vec3(forceX.at(u, m), forceY.at(u, m), forceZ.at(u, m))));
                if (!local) v.y -= fall;
                else v = v + localFall;
                // Measured after force and gravity, so the by-speed modules see this step's new
                // velocity.
                float speed = needSpeed ? v.magnitude() : 0.0f;
                if (rotationLifeOn) q.rotation += rotationOverLife.at(u, m) * dt * kPi / 180.0f;
                if (rotationSpeedOn)
                    q.rotation += rotationBySpeed.at(speedFraction(speed, rotationRange), m) * dt * kPi / 180.0f;
                if (colorLifeOn) {
                    vec4 c = colorOverLife.at(u, m);
                    color = vec4(color.x * c.x, color.y * c.y, color.z * c.z, color.w * c.w);
                }
                if (colorSpeedOn) {
                    vec4 c = colorBySpeed.at(speedFraction(speed, colorRange), m);
                    color = vec4(color.x * c.x, color.y * c.y, color.z * c.z, color.w * c.w);
                }
                if (sizeLifeOn) size *= sizeOverLife.at(u, m);
                if (sizeSpeedOn) size *= sizeBySpeed.at(speedFraction(speed, sizeRange), m);
                if (sheetOn) {
                    float f = framesOverTime.at(u, -1.0f);
                    f = (f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f) * cycles;
                    // On a sheet of 4 by 2, f = 0.6 gives 8 * 0.6 = 4.8, so frame 4. In single-row
                    // mode it gives 2.4, so column 2 of the particle's row. The remainder makes
                    // further cycles start over: f = 1.2 gives 9, which becomes frame 1.
                    long long frame = singleRow ? ((long long)(tx * f) % tx) + (long long)q.row * tx
                                                : (long long)((float)(tx * ty) * f) % (tx * ty);
                    q.frame = (uint8_t)frame;
                }
            }
            q.velocity = v;
            // The position advances with the velocity just updated, not with the one from the
            // start of the step.
            q.position = q.position + v * dt;
            q.color = color;
            q.size = size;
        }
    };
    // The by-speed and sheet modules exist only in the varying form, so they select it even when
    // their controllers are fixed.
    if (needLife || needSpeed || sheetOn) step(std::true_type());
    else step(std::false_type());
    // ringStart does not move here, because the survivors were packed from that slot onwards.
    r.liveCount = survivors;
}

// ---------------------------------------------------------------- the playback step

namespace {

void run(int index, Imp& r, float t, float d, bool emitOn) { TQParticleSystem_processUpdate(index, r, t, d, emitOn); }

} // namespace

void TQParticleSystem_simulate(int index, Imp& r, float dt, float editorDt)
{
    // A negative speed stands still, and no step runs backwards.
    float g = dt * r.playbackSpeed;
    // Written as a negated test so that a NaN step becomes 0 too.
    if (!(g > 0.0f)) g = 0.0f;
    const float duration = r.duration > 0.0f ? r.duration : 0.0f;
    bool preview = false;
    if (editorDt > 0.0f) {
        TQHandle entity = r.pair.dependency;
        preview = entity != TQHandle::null && TQEntity(entity).isEditorHeirarchySelected();
        // While editing, an unselected system is rewound and emptied on every call. Only the count
        // is reset; the ring stays allocated.
        if (!preview) r.cycleTime = r.totalTime = 0.0f, r.liveCount = 0;
    }
    if (r.state == Imp::IDLE && g > 0.0f && r.playOnAwake) {
        r.cycleTime = r.totalTime = 0.0f;
        r.state = Imp::START_DELAY;
    }
    if (r.state == Imp::START_DELAY) {
        r.cycleTime += g;
        r.totalTime += g;
        if (r.cycleTime >= r.startDelay) {
            // The time past the delay is dropped, but control falls through to the next states in
            // the same call. With a delay of 1 reached at 1.05 by a step of 0.1, playback starts
            // at 0 and runs the whole 0.1.
            r.cycleTime = 0.0f;
            r.state = r.prewarm ? Imp::PREWARM : Imp::PLAYING;
        }
    }
    if (r.state == Imp::PREWARM) {
        // Simulates about one full cycle before the first visible step. A duration that is not a
        // multiple of the step runs slightly over, for example three steps for 0.3, and the clock
        // is set back to 0 afterwards. totalTime does not count this.
        float remaining = duration;
        for (int steps = 0; remaining > 0.0f && steps < TQParticleSystem::MAX_PREWARM_STEPS; ++steps) {
            run(index, r, r.cycleTime, kPrewarmStep, true);
            r.cycleTime = wrapped(r.cycleTime + kPrewarmStep, duration);
            remaining -= kPrewarmStep;
        }
        r.cycleTime = 0.0f;
        r.state = Imp::PLAYING;
    }
    if (preview) {
        // The preview runs on the editor's time without the playback speed, wraps whether or not
        // the system loops, and returns before the normal playing and stopped states.
        float e = editorDt;
        if (r.cycleTime + e >= duration) {
            float left = duration - r.cycleTime;
            run(index, r, r.cycleTime, left, true);
            run(index, r, 0.0f, e - left, true);
            r.cycleTime = wrapped(e - left, duration);
        } else {
            run(index, r, r.cycleTime, e, true);
            r.cycleTime += e;
        }
        return;
    }
    if (r.state == Imp::PLAYING) {
        // A step across the end is split there, so bursts and rates at the end of one cycle and
        // the start of the next are both evaluated at their own times. With a duration of 5, a
        // clock at 4.95 and a step of 0.1 run 0.05 on each side.
        if (r.cycleTime + g >= duration) {
            float left = duration - r.cycleTime;
            run(index, r, r.cycleTime, left, true);
            r.totalTime += left;
            if (r.looping) {
                r.cycleTime = 0.0f;
                run(index, r, 0.0f, g - left, true);
                r.cycleTime = wrapped(g - left, duration);
                r.totalTime += g - left;
            } else {
                r.cycleTime = duration;
                r.state = Imp::STOPPED;
                // The rest of the step falls through to the STOPPED branch, which moves the
                // remaining particles on without emitting.
                g -= left;
            }
        } else {
            run(index, r, r.cycleTime, g, true);
            r.cycleTime += g;
            r.totalTime += g;
        }
        if (r.state != Imp::STOPPED) return;
    }
    if (r.state == Imp::STOPPED) {
        // Particles alive at the stop live out their lifetimes, with rate and burst emission
        // switched off.
        if (r.liveCount > 0) run(index, r, r.cycleTime, g, false);
        r.cycleTime = r.cycleTime + g >= duration ? wrapped(r.cycleTime + g - duration, duration) : r.cycleTime + g;
    }
}

// ---------------------------------------------------------------- billboards

namespace {

void toBytes(const vec3& v, int8_t* out)
{
    // A unit component maps to -127 to 127 and truncates toward zero, so 0.5 becomes 63.
    out[0] = (int8_t)(int)(127.0f * v.x);
    out[1] = (int8_t)(int)(127.0f * v.y);
    out[2] = (int8_t)(int)(127.0f * v.z);
}

vec3 unitOr(const vec3& v, const vec3& fallback)
{
    double lengthSq = (double)v.magnitudeSquared();
    if (!(lengthSq > 0.0) || !std::isfinite(lengthSq)) return fallback;
    return v * (float)(1.0 / std::sqrt(lengthSq));
}

const float kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
// The v coordinate runs opposite to the corner's y, so the lower corners take v = 1.
const float kCornerUV[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};

} // namespace

void TQParticleSystem::perFrameUpdate()
{
    mat4a W = mat4a::createIdentity();
    TQHandle camera = TQCamera::getActive();
    // The inverse of the view matrix is the camera's world matrix, whose columns give its right,
    // up and back axes. Without an active camera the identity makes billboards face +z.
    if (camera != TQHandle::null) W = invert(TQCamera(camera).getViewMatrix());
    const vec3 right = unitOr(vec3(W.m[0], W.m[1], W.m[2]), vec3(1, 0, 0));
    const vec3 up = unitOr(vec3(W.m[4], W.m[5], W.m[6]), vec3(0, 1, 0));
    const vec3 back = unitOr(vec3(W.m[8], W.m[9], W.m[10]), vec3(0, 0, 1));

    for (int i = 1; i < s_count; ++i) {
        Imp& r = s_entries[i];
        if (r.pair.self.getState() != TQHandle::A || r.liveCount <= 0 || !r.renderer) continue;
        if (r.mesh == TQHandle::null || !r.mesh.isValid() || r.material == TQHandle::null || !r.material.isValid())
            continue;
        vec3 X = right, Y = up, Z = back;
        if (r.renderMode == Imp::RENDER_HORIZONTAL) {
            X = vec3(1, 0, 0);
            Y = vec3(0, 0, -1);
        } else if (r.renderMode == Imp::RENDER_VERTICAL) {
            // Only the up axis is fixed; the quad still turns with the camera's right axis.
            Y = vec3(0, 1, 0);
        }
        int8_t normalBytes[3], tangentBytes[3];
        // Shared by every vertex of the system, except in stretched mode, which rewrites both for
        // each particle.
        toBytes(Z, normalBytes);
        toBytes(X, tangentBytes);
        mat4a M = worldOf(r);
        float splat = 0.0f;
        if (r.shader == Imp::SHADER_SYSTEM_LIT) splat = TQSplat::alloc(vec3(M.m[12], M.m[13], M.m[14]), back, r.bendNormal);
        // World-space particles already had the scale applied to their size at emission.
        float scale = r.localSpace ? vec3(M.m[0], M.m[1], M.m[2]).magnitude() : 1.0f;
        int tx = tiles(r.tilesX), ty = tiles(r.tilesY);

        TQMesh mesh(r.mesh);
        mesh.clear();
        uint8_t* out = (uint8_t*)mesh.startDirectAddQuads(r.liveCount);
        for (int k = 0; k < r.liveCount; ++k) {
            // Walks the ring from its start, so quads are written in ring order even when the live
            // run wraps past the last slot.
            const TQParticleSystemParticle& q = r.particles[(r.ringStart + k) % r.ringCapacity];
            vec3 p = q.position, v = q.velocity;
            float s = q.size;
            if (r.localSpace) {
                v = direction(M, v);
                p = M * p;
                s *= scale;
            }
            vec3 N = Z, Xp = X, Yp = Y;
            if (r.renderMode == Imp::RENDER_STRETCHED) {
                // At rest the billboard faces the camera unstretched in
                // direction, its length still scaled.
                Yp = unitOr(v, Y);
                // When the velocity points straight along the view axis the cross product is zero,
                // and the camera's right axis is used.
                Xp = unitOr(cross(Yp, Z), X);
                N = cross(Xp, Yp);
                toBytes(N, normalBytes);
                toBytes(Xp, tangentBytes);
                // Stretching comes last, because the normal above needs Yp at unit length. With a
                // speedScale of 0.1, a speed of 10 and a lengthScale of 2, the length factor is 3.
                Yp = Yp * (r.speedScale * v.magnitude() + r.lengthScale);
            }
            if (r.shader == Imp::SHADER_PARTICLE_LIT) splat = TQSplat::alloc(p, unitOr(N, Z), r.bendNormal);
            // Folding the half size into the sine and cosine lets the corner loop rotate and scale
            // in one step.
            float c = std::cos(q.rotation) * s, n = std::sin(q.rotation) * s;
            vec2 uvScale(1.0f, 1.0f), uvOffset(0.0f, 0.0f);
            if (r.textureSheetModule) {
                // On a sheet of 4 by 2, frame 6 is column 2 of row 1, so its uv offset is (0.5,
                // 0.5) and its scale (0.25, 0.5).
                int column = q.frame % tx, row = q.frame / tx;
                uvScale = vec2(1.0f / tx, 1.0f / ty);
                uvOffset = vec2((float)column / tx, (float)row / ty);
            }
            for (int corner = 0; corner < 4; ++corner) {
                float cx = kCorners[corner][0], cy = kCorners[corner][1];
                // A positive angle turns the quad clockwise as seen with Xp to the right and Yp
                // up: at 90 degrees the corner (1, 1) goes to (1, -1).
                float rx = cx * c + cy * n, ry = cy * c - cx * n;
                vec3 pos = p + Xp * rx + Yp * ry;
                float floats[6] = {pos.x, pos.y, pos.z, splat, kCornerUV[corner][0] * uvScale.x + uvOffset.x,
                                   kCornerUV[corner][1] * uvScale.y + uvOffset.y};
                float colour[4] = {q.color.x, q.color.y, q.color.z, q.color.w};
                uint8_t* vtx = out + (size_t)(4 * k + corner) * 56;
                memcpy(vtx, floats, sizeof(floats));
                memcpy(vtx + 32, colour, sizeof(colour));
                memcpy(vtx + 48, normalBytes, 3);
                memcpy(vtx + 52, tangentBytes, 3);
            }
        }
        mesh.endDirectAddQuads();
        bool lit = r.shader == Imp::SHADER_SYSTEM_LIT || r.shader == Imp::SHADER_PARTICLE_LIT;
        TQMeshRenderer::inject(r.pair.dependency, r.material, r.mesh, true, lit);
    }
}
