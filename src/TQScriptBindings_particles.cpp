// The natives of the particle classes: tqeng.TQParticleEmitter and
// TQParticleSystem. None may run on the worker script's thread: the emitter
// and system tables belong to the main thread, whose frame jobs step them
// while the worker runs.

#include "TQScriptBindings_private.h"

#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"

namespace tqvm {
namespace {

using namespace bindings;

// ---------------------------------------------------------------------------
// tqeng.TQParticleEmitter (the emitter view refuses a handle of another
// type). Loose numbers where the emitter takes vectors; degrees become
// radians with pi to double precision.

TQParticleEmitter emitterArg(const Box& box)
{
    // Each emitter native except create takes self from box 0 through this view, so a wrong handle
    // is refused before the emitter is changed.
    return TQParticleEmitter(handleArg(box));
}

// Converts script degrees for the two rotation setters.
inline float radiansOf(double degrees)
{
    // The product and the division are done in double and only the result is narrowed, so rounding
    // to single precision happens once: 90 gives about 1.5707964. Angles are not wrapped, so 720
    // gives about 12.566 and not 0.
    return (float)(3.14159265358979323846 * degrees / 180.0);
}

// Static: box 0 is the owner of the new emitter, and the new handle goes back in the result box.
int wrapper_tqeng_TQParticleEmitter_create(const Box* args, Box& result)
{
    setHandle(result, TQParticleEmitter::create(ownerArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQParticleEmitter_getParent(const Box* args, Box& result)
{
    setHandle(result, emitterArg(args[0]).getDependency());
    return 0;
}

// The script's emit switch is the emitter's venting flag; any nonzero box turns it on.
int wrapper_tqeng_TQParticleEmitter_setDoesEmit(const Box* args, Box&)
{
    emitterArg(args[0]).setVenting(args[1].i32 != 0);
    return 0;
}

// The integer is passed on unchanged, with no check here for zero or a negative value.
int wrapper_tqeng_TQParticleEmitter_setInitialBurst(const Box* args, Box&)
{
    emitterArg(args[0]).setInitialBurst(args[1].i32);
    return 0;
}

// Like the other decimal settings of the emitter, the delay arrives as a double and is narrowed to
// single precision.
int wrapper_tqeng_TQParticleEmitter_setInitialDelay(const Box* args, Box&)
{
    emitterArg(args[0]).setInitialDelay((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQParticleEmitter_setRate(const Box* args, Box&)
{
    emitterArg(args[0]).setRate((float)args[1].f64);
    return 0;
}

// The one numeric emitter setting that scripts can read back here. The value was narrowed by
// setRate, so a rate of 0.1 need not compare equal to the script's own 0.1.
int wrapper_tqeng_TQParticleEmitter_getRate(const Box* args, Box& result)
{
    setDouble(result, emitterArg(args[0]).getRate());
    return 0;
}

// Box 1 holds an integer, so it is read from i32; the decimal settings are read from f64. Reading
// the wrong member would give a meaningless number.
int wrapper_tqeng_TQParticleEmitter_emit(const Box* args, Box&)
{
    emitterArg(args[0]).emit(args[1].i32);
    return 0;
}

// Box 1 is the integer that emit also takes; boxes 2 to 4 are three loose numbers, which with self
// makes the 5 boxes of its row.
int wrapper_tqeng_TQParticleEmitter_emitAt(const Box* args, Box&)
{
    emitterArg(args[0]).emitAt(args[1].i32, (float)args[2].f64, (float)args[3].f64, (float)args[4].f64);
    return 0;
}

int wrapper_tqeng_TQParticleEmitter_emitAtVelocity(const Box* args, Box&)
{
    // Two triples follow the integer: boxes 2 to 4 are the same three that emitAt takes, and boxes
    // 5 to 7 are the velocity. Their order must match the script's declaration, since all six are
    // plain doubles and a swap would go unnoticed.
    emitterArg(args[0]).emitAtVelocity(args[1].i32, (float)args[2].f64, (float)args[3].f64, (float)args[4].f64,
                                       (float)args[5].f64, (float)args[6].f64, (float)args[7].f64);
    return 0;
}

int wrapper_tqeng_TQParticleEmitter_setDirection(const Box* args, Box&)
{
    // args + 1 skips self, so the vector is built from boxes 1 to 3 and the row needs 4 boxes.
    emitterArg(args[0]).setDirection(vec3Boxes(args + 1));
    return 0;
}

int wrapper_tqeng_TQParticleEmitter_setSpeed(const Box* args, Box&)
{
    emitterArg(args[0]).setSpeed((float)args[1].f64);
    return 0;
}

// The variance is set apart from the speed, so a script that changes one leaves this native's
// other argument-free setting as it was only if it does not call setSpeed too.
int wrapper_tqeng_TQParticleEmitter_setSpeedVariance(const Box* args, Box&)
{
    emitterArg(args[0]).setSpeedVariance((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQParticleEmitter_setMass(const Box* args, Box&)
{
    emitterArg(args[0]).setMass((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQParticleEmitter_setMassVariance(const Box* args, Box&)
{
    emitterArg(args[0]).setMassVariance((float)args[1].f64);
    return 0;
}

// Scripts give degrees and the emitter takes radians, so the value must pass through radiansOf
// exactly once.
int wrapper_tqeng_TQParticleEmitter_setRotation(const Box* args, Box&)
{
    emitterArg(args[0]).setRotation(radiansOf(args[1].f64));
    return 0;
}

// A spread converts by the same factor as an angle, since the conversion is a pure scale with no
// offset: a rotation of 90 with a variance of 10 becomes about 1.5708 and 0.1745.
int wrapper_tqeng_TQParticleEmitter_setRotationVariance(const Box* args, Box&)
{
    emitterArg(args[0]).setRotationVariance(radiansOf(args[1].f64));
    return 0;
}

// Acceleration is a single number, unlike the force of setWorldSpaceForce, which is a vector.
int wrapper_tqeng_TQParticleEmitter_setAcceleration(const Box* args, Box&)
{
    emitterArg(args[0]).setAcceleration((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQParticleEmitter_setAccelerationVariance(const Box* args, Box&)
{
    emitterArg(args[0]).setAccelerationVariance((float)args[1].f64);
    return 0;
}

// The emitter refuses an index other than 0 and 1.
int wrapper_tqeng_TQParticleEmitter_setWorldSpaceForce(const Box* args, Box&)
{
    // Self is checked in its own statement, before the vector is read. The force comes as one
    // vector object in box 2, not as loose numbers as in setDirection, so the row has 3 boxes and
    // not 5.
    TQParticleEmitter emitter = emitterArg(args[0]);
    emitter.setWorldSpaceForce(args[1].i32, vec3Arg(args[2]));
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQParticleSystem (the system view refuses a handle of another type)

TQParticleSystem systemArg(const Box& box)
{
    // Each system native takes self through this view. There is no create among them, so box 0 is
    // a system in every one.
    return TQParticleSystem(handleArg(box));
}

int wrapper_tqeng_TQParticleSystem_getParent(const Box* args, Box& result)
{
    setHandle(result, systemArg(args[0]).getDependency());
    return 0;
}

// The position and the rotation quaternion from loose numbers, narrowed.
int wrapper_tqeng_TQParticleSystem_emitInWorldSpace(const Box* args, Box&)
{
    // Box 1 is the integer, boxes 2 to 4 the position and boxes 5 to 8 the four quaternion parts;
    // with self that makes the 9 boxes of the row. Moving one offset means moving those after it.
    systemArg(args[0]).emitInWorldSpace(args[1].i32, vec3Boxes(args + 2), quatBoxes(args + 5));
    return 0;
}

// The value is narrowed to single precision on the way in and widened again by duration__get, so
// 0.1 may come back as about 0.100000001.
int wrapper_tqeng_TQParticleSystem_duration__set(const Box* args, Box&)
{
    systemArg(args[0]).setDuration((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQParticleSystem_duration__get(const Box* args, Box& result)
{
    setDouble(result, systemArg(args[0]).getDuration());
    return 0;
}

int wrapper_tqeng_TQParticleSystem_rate__get(const Box* args, Box& result)
{
    setDouble(result, systemArg(args[0]).getRate());
    return 0;
}

int wrapper_tqeng_TQParticleSystem_rate__set(const Box* args, Box&)
{
    systemArg(args[0]).setRate((float)args[1].f64);
    return 0;
}

// The box is compared with 0, so any nonzero value enables emission and the system receives a
// plain bool.
int wrapper_tqeng_TQParticleSystem_enable_emission__set(const Box* args, Box&)
{
    systemArg(args[0]).setEmissionEnabled(args[1].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQParticleSystem_enable_emission__get(const Box* args, Box& result)
{
    setBool(result, systemArg(args[0]).getEmissionEnabled());
    return 0;
}

// The system's own emit takes just the integer; emitInWorldSpace is the one that adds a position
// and a rotation.
int wrapper_tqeng_TQParticleSystem_emit(const Box* args, Box&)
{
    systemArg(args[0]).emit(args[1].i32);
    return 0;
}

int wrapper_tqeng_TQParticleSystem_max_particles__get(const Box* args, Box& result)
{
    setInt(result, systemArg(args[0]).getMaxParticles());
    return 0;
}

// Scripts can only read this number: it has no __set native, unlike max_particles.
int wrapper_tqeng_TQParticleSystem_num_particles__get(const Box* args, Box& result)
{
    setInt(result, systemArg(args[0]).getNumParticles());
    return 0;
}

// The limit is handed over unchanged; zero and negative values are not filtered here.
int wrapper_tqeng_TQParticleSystem_max_particles__set(const Box* args, Box&)
{
    systemArg(args[0]).setMaxParticles(args[1].i32);
    return 0;
}

int wrapper_tqeng_TQParticleSystem_play(const Box* args, Box&)
{
    systemArg(args[0]).play();
    return 0;
}

// The system refuses it on every call.
int wrapper_tqeng_TQParticleSystem_pause(const Box* args, Box&)
{
    systemArg(args[0]).pause();
    return 0;
}

int wrapper_tqeng_TQParticleSystem_stop(const Box* args, Box&)
{
    systemArg(args[0]).stop();
    return 0;
}

// The answer is asked of the system at each call; nothing about play or stop is remembered in
// these natives.
int wrapper_tqeng_TQParticleSystem_isPlaying(const Box* args, Box& result)
{
    setBool(result, systemArg(args[0]).isPlaying());
    return 0;
}

// Narrowed to single precision, so large times lose their fine steps: above 16777216 a float can
// no longer hold every whole number.
int wrapper_tqeng_TQParticleSystem_time__set(const Box* args, Box&)
{
    systemArg(args[0]).setTime((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQParticleSystem_time__get(const Box* args, Box& result)
{
    setDouble(result, systemArg(args[0]).getTime());
    return 0;
}

int wrapper_tqeng_TQParticleSystem_playback_speed__set(const Box* args, Box&)
{
    systemArg(args[0]).setPlaybackSpeed((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQParticleSystem_playback_speed__get(const Box* args, Box& result)
{
    setDouble(result, systemArg(args[0]).getPlaybackSpeed());
    return 0;
}

// The amount to simulate is narrowed like the other numbers and passed on without a check of its
// sign.
int wrapper_tqeng_TQParticleSystem_simulate(const Box* args, Box&)
{
    systemArg(args[0]).simulate((float)args[1].f64);
    return 0;
}

// Each row ties a script method name to its native and its box count, self included. The count
// must cover the highest args index the function reads: emitAtVelocity reads up to args[7], so it
// has 8. E takes an isStatic flag because the emitter's create is static; P has none and passes
// false for each system row.
const NativeBinding s_rows[] = {
#define E(method, fn, boxes, isStatic) MAIN_ROW("tqeng.TQParticleEmitter", method, fn, boxes, isStatic)
    E("create", wrapper_tqeng_TQParticleEmitter_create, 1, true),
    E("getParent", wrapper_tqeng_TQParticleEmitter_getParent, 1, false),
    E("setDoesEmit", wrapper_tqeng_TQParticleEmitter_setDoesEmit, 2, false),
    E("setInitialBurst", wrapper_tqeng_TQParticleEmitter_setInitialBurst, 2, false),
    E("setInitialDelay", wrapper_tqeng_TQParticleEmitter_setInitialDelay, 2, false),
    E("setRate", wrapper_tqeng_TQParticleEmitter_setRate, 2, false),
    E("getRate", wrapper_tqeng_TQParticleEmitter_getRate, 1, false),
    E("emit", wrapper_tqeng_TQParticleEmitter_emit, 2, false),
    E("emitAt", wrapper_tqeng_TQParticleEmitter_emitAt, 5, false),
    E("emitAtVelocity", wrapper_tqeng_TQParticleEmitter_emitAtVelocity, 8, false),
    E("setDirection", wrapper_tqeng_TQParticleEmitter_setDirection, 4, false),
    E("setSpeed", wrapper_tqeng_TQParticleEmitter_setSpeed, 2, false),
    E("setSpeedVariance", wrapper_tqeng_TQParticleEmitter_setSpeedVariance, 2, false),
    E("setMass", wrapper_tqeng_TQParticleEmitter_setMass, 2, false),
    E("setMassVariance", wrapper_tqeng_TQParticleEmitter_setMassVariance, 2, false),
    E("setRotation", wrapper_tqeng_TQParticleEmitter_setRotation, 2, false),
    E("setRotationVariance", wrapper_tqeng_TQParticleEmitter_setRotationVariance, 2, false),
    E("setAcceleration", wrapper_tqeng_TQParticleEmitter_setAcceleration, 2, false),
    E("setAccelerationVariance", wrapper_tqeng_TQParticleEmitter_setAccelerationVariance, 2, false),
    E("setWorldSpaceForce", wrapper_tqeng_TQParticleEmitter_setWorldSpaceForce, 3, false),
#undef E
#define P(method, fn, boxes) MAIN_ROW("tqeng.TQParticleSystem", method, fn, boxes, false)
    P("getParent", wrapper_tqeng_TQParticleSystem_getParent, 1),
    P("emitInWorldSpace", wrapper_tqeng_TQParticleSystem_emitInWorldSpace, 9),
    P("duration__set", wrapper_tqeng_TQParticleSystem_duration__set, 2),
    P("duration__get", wrapper_tqeng_TQParticleSystem_duration__get, 1),
    P("rate__get", wrapper_tqeng_TQParticleSystem_rate__get, 1),
    P("rate__set", wrapper_tqeng_TQParticleSystem_rate__set, 2),
    P("enable_emission__set", wrapper_tqeng_TQParticleSystem_enable_emission__set, 2),
    P("enable_emission__get", wrapper_tqeng_TQParticleSystem_enable_emission__get, 1),
    P("emit", wrapper_tqeng_TQParticleSystem_emit, 2),
    P("max_particles__get", wrapper_tqeng_TQParticleSystem_max_particles__get, 1),
    P("num_particles__get", wrapper_tqeng_TQParticleSystem_num_particles__get, 1),
    P("max_particles__set", wrapper_tqeng_TQParticleSystem_max_particles__set, 2),
    P("play", wrapper_tqeng_TQParticleSystem_play, 1),
    P("pause", wrapper_tqeng_TQParticleSystem_pause, 1),
    P("stop", wrapper_tqeng_TQParticleSystem_stop, 1),
    P("isPlaying", wrapper_tqeng_TQParticleSystem_isPlaying, 1),
    P("time__set", wrapper_tqeng_TQParticleSystem_time__set, 2),
    P("time__get", wrapper_tqeng_TQParticleSystem_time__get, 1),
    P("playback_speed__set", wrapper_tqeng_TQParticleSystem_playback_speed__set, 2),
    P("playback_speed__get", wrapper_tqeng_TQParticleSystem_playback_speed__get, 1),
    P("simulate", wrapper_tqeng_TQParticleSystem_simulate, 2),
#undef P
};

} // namespace

namespace bindings {
// Makes the unnamed namespace's table reachable from outside as particleBindings; a native without
// a row in s_rows is not part of the group.
TQ_NATIVE_GROUP(particleBindings, s_rows)
}

} // namespace tqvm
